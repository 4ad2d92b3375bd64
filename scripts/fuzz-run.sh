#!/usr/bin/env bash
# Runs one libFuzzer target of a fuzz tree; called by scripts/test.sh (one line of
# <build>/fuzzers.txt each) and by scripts/fuzz.sh.
# Usage: scripts/fuzz-run.sh BUILD NAME CORPUS|- OPTIONS|-
# The committed corpus is copied to a fresh scratch folder, so the source tree is never
# written and every run starts from the same inputs. By default the run is CI's: a fixed
# number of inputs ("runs", default ZV_FUZZ_RUNS or 20000) from the fixed seed
# ZV_FUZZ_SEED (1), which makes the verdict the same on every machine. With
# ZV_FUZZ_SECONDS set it runs for that time from a random seed instead (scripts/fuzz.sh).
# OPTIONS is the target's <name>.options file: "runs=N" and "max_len=BYTES" lines.
set -euo pipefail
build="$1" name="$2" corpus="$3" options="$4"

runs="${ZV_FUZZ_RUNS:-20000}"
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
mkdir -p "$out/corpus" "$out/artifacts"
if [ "$corpus" != "-" ]; then
  cp -R "$corpus/." "$out/corpus/"
fi

log="$out/log.txt"
if ! "$build/fuzzers/$name" "${limit[@]}" -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" < /dev/null > "$log" 2>&1; then
  tail -60 "$log"
  echo "Fuzzer $name failed: the input is in $out/artifacts/; add it to the target's corpus once mended."
  exit 1
fi
# The summary: inputs run and what they reached, to compare runs on different machines.
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)"
echo "$name: ${done_line:-$(tail -1 "$log")} $(grep -E 'stat::number_of_executed_units' "$log" | tr -s ' ')"
