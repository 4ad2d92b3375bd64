#!/usr/bin/env bash
# Runs one libFuzzer target of a fuzz tree; called by scripts/test.sh (one line of
# <build>/fuzzers.txt each) and by scripts/fuzz.sh.
# Usage: scripts/fuzz-run.sh BUILD NAME CORPUS|- OPTIONS|-
# The committed corpus is copied to a fresh scratch folder, so the source tree is never
# written and every run starts from the same inputs, in the same order. By default the run is CI's: a fixed
# number of inputs ("runs", default ZV_FUZZ_RUNS or 40000) from the fixed seed
# ZV_FUZZ_SEED (1), which makes the verdict the same on every machine. With
# ZV_FUZZ_SECONDS set it runs for that time from a random seed instead (scripts/fuzz.sh).
# OPTIONS is the target's <name>.options file: "runs=N" and "max_len=BYTES" lines.
set -euo pipefail
build="$1" name="$2" corpus="$3" options="$4"

runs="${ZV_FUZZ_RUNS:-40000}"
# Large enough to reach the count checks and depth limits of the text readers.
max_len=262144
if [ "$options" != "-" ]; then
  while IFS='=' read -r key value; do
    key="$(echo "${key%%#*}" | xargs)"; value="$(echo "${value%%#*}" | xargs)"
    case "$key" in
      runs) runs="$value" ;;
      max_len) max_len="$value" ;;
      "") ;;
      *) echo "$options: unknown key '$key'" >&2; exit 2 ;;
    esac
  done < "$options"
fi

if [ -n "${ZV_FUZZ_SECONDS:-}" ]; then
  out="$build/explore/$name"
  limit=(-max_total_time="$ZV_FUZZ_SECONDS")
else
  out="$build/ci/$name"
  limit=(-runs="$runs" -seed="${ZV_FUZZ_SEED:-1}")
fi
rm -rf "$out"
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts"
if [ "$corpus" != "-" ]; then
  cp -R "$corpus/." "$out/seeds/"
fi
# The seeds are named to libFuzzer in one fixed order (a folder's listing order differs
# between file systems); new inputs go to the empty scratch corpus.
find "$out/seeds" -type f | LC_ALL=C sort | paste -sd, - | tr -d "\n" > "$out/seeds.txt"
seeds=()
[ -s "$out/seeds.txt" ] && seeds=(-seed_inputs=@"$out/seeds.txt")

log="$out/log.txt"
start=$SECONDS
# Without address-space randomisation, with Qt's hash seed fixed and in one fixed
# environment: the readers' coverage must not depend on where the heap and the stack lie
# (the environment's size moves the stack; the variables read at start-up, such as the
# sanitizers' options and the OpenMP thread count, change the heap's layout) or on hash
# order.
fixed_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C TMPDIR=/tmp HOME=/nonexistent QT_HASH_SEED=0
           OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
           ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=1
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
if ! "${fixed_env[@]}" setarch "$(uname -m)" -R "$build/fuzzers/$name" "${limit[@]}" -max_len="$max_len" \
    -reload=0 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/artifacts/" "${seeds[@]}" "$out/corpus" \
    < /dev/null > "$log" 2>&1; then
  tail -60 "$log"
  echo "Fuzzer $name failed: the input is in $out/artifacts/; add it to the target's corpus once mended."
  exit 1
fi
# The summary: inputs run and what they reached, to compare runs on different machines
# (all but the time in brackets is the same on every machine).
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | tr -s ' \t' '  ' || true)"
same="$(echo "$done_line" | sed -E 's/ (exec\/s|rss): [^ ]*//g')"
varies="$(echo "$done_line" | grep -oE '(exec/s|rss): [^ ]*' | paste -sd' ' -)"
echo "$name: ${same:-$(tail -1 "$log")} [$varies, $((SECONDS - start)) s]"
