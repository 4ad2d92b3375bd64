#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then builds and runs the thread tests
# with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZV_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZV_SANITIZE=thread -DZV_THREAD_TESTS_ONLY=ON \
  -DZV_BUILD_BENCH=OFF -DZV_BUILD_GUI=OFF
cmake --build build-tsan -j "$jobs" --target thread_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads --timeout 600
# libFuzzer targets of the text and binary readers, each for a short fixed time from a fixed
# seed (ZV_FUZZ_SEED), so that a run is reproducible.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzzers
while read -r name corpus; do
  [ -z "$name" ] && continue
  work="build-fuzz/corpus/$name"; mkdir -p "$work"
  exe="$(find build-fuzz -name "$name" -type f -perm -u+x | head -1)"
  echo "Fuzzing $name for ${ZV_FUZZ_SECONDS:-10} s"
  if ! "$exe" -seed="${ZV_FUZZ_SEED:-1}" -max_total_time="${ZV_FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -artifact_prefix=build-fuzz/$name- "$work" $corpus < /dev/null \
      > "build-fuzz/$name.log" 2>&1; then
    tail -60 "build-fuzz/$name.log"
    echo "Fuzzer $name failed"; exit 1
  fi
  tail -1 "build-fuzz/$name.log"
done < build-fuzz/fuzzers.txt
echo "All tests passed."
