#!/usr/bin/env bash
# Time-bound fuzzing, for looking for new faults (CI does not run this: it runs a fixed
# number of inputs per target, see scripts/test.sh).
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (no target: every fuzz_* target in turn)
# Builds the libFuzzer tree build-fuzz, then runs each target for SECONDS from a random
# seed, starting from a scratch copy of its committed corpus. New inputs and crashes are
# left in build-fuzz/explore/<target>/; an input that crashed a target goes into the
# target's corpus folder with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"; shift
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_BUILD_GUI=OFF >/dev/null
if [ $# -gt 0 ]; then
  for t in "$@"; do
    grep -q "^$t " build-fuzz/fuzzers.txt || { echo "no fuzz target $t" >&2; exit 2; }
  done
  cmake --build build-fuzz -j "${ZV_JOBS:-$(nproc)}" --target "$@"
else
  cmake --build build-fuzz -j "${ZV_JOBS:-$(nproc)}" --target fuzzers
fi
status=0
while read -r name corpus options; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  echo "Fuzzing $name for $seconds s"
  ZV_FUZZ_SECONDS="$seconds" scripts/fuzz-run.sh build-fuzz "$name" "$corpus" "$options" || status=1
done < build-fuzz/fuzzers.txt
exit $status
