#!/usr/bin/env bash
# Installs what is missing, then builds and runs the two trees of CI, both clang:
#   asan  build-asan  everything, the benchmarks and the libFuzzer targets too, with
#                     AddressSanitizer and UndefinedBehaviorSanitizer, all code
#                     instrumented for coverage; every test (the allocation tests count
#                     through the sanitizer's hooks) and one very short run of each
#                     benchmark
#   tsan  build-tsan  the thread tests (test_*_threads.cpp, GUI ones too) with
#                     ThreadSanitizer, under the offscreen Qt platform
#   fuzz              the libFuzzer targets of build-asan, each a fixed number of inputs
#                     from a fixed seed and its committed corpus, so the verdict is the
#                     same on every machine
# Usage: scripts/test.sh [asan] [tsan] [fuzz]   (no argument: all three, in order; fuzz
# needs the asan tree built)
# ZV_JOBS sets the parallelism (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan fuzz)
for s in "${stages[@]}"; do
  case "$s" in asan|tsan|fuzz) ;; *) echo "unknown stage: $s" >&2; exit 2 ;; esac
done

jobs="${ZV_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
# detect_odr_violation=1: a shared library keeps its own copy of the static libraries it
# links, by design, so the same global (a vtable, say) is registered by the program and by
# the library; two definitions of different sizes are still reported.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_odr_violation=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# One thread in CHOLMOD's OpenMP and the BLAS: spinning worker threads on a machine whose
# cores are all taken by the parallel tests made a benchmark smoke run take minutes.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

# Both trees clang (its front end takes about half of GCC's time on these sources), the
# code under test -O1 with line tables, the test sources -O0 (they are compiled once and
# run once: optimising them costs more than it gains).
sanitizer_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
                 -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZV_TEST_COMPILE_OPTIONS=-O0
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

stage_asan() {
  cmake -S . -B build-asan "${sanitizer_flags[@]}" -DZV_SANITIZE="address;undefined" -DZV_FUZZ=ON
  cmake --build build-asan -j "$jobs"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600
  # The core filter's side-by-side report (a passing test prints nothing of its own).
  grep -E '^(world  |(still|turn|tumble|mixed|disturbed|iron) +(fusacore|Madgwick|Mahony) )' \
    build-asan/Testing/Temporary/LastTest.log || true
}

stage_tsan() {
  cmake -S . -B build-tsan "${sanitizer_flags[@]}" -DZV_SANITIZE=thread -DZV_THREAD_TESTS_ONLY=ON \
    -DZV_BUILD_BENCH=OFF
  cmake --build build-tsan -j "$jobs" --target thread_tests
  # Without address-space randomisation: the ThreadSanitizer of this compiler needs it
  # on kernels with a large mmap randomisation.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan_qt.supp" \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads --timeout 600
}

stage_fuzz() {
  # One target per core at a time; each runs a fixed number of inputs, so the
  # parallelism changes only the time taken.
  local list=build-asan/fuzzers.txt
  [ -s "$list" ] || { echo "no fuzz targets: build the asan stage first"; return 1; }
  cmake --build build-asan -j "$jobs" --target fuzzers
  if ! xargs -P "$jobs" -L 1 scripts/fuzz-run.sh build-asan < "$list"; then
    echo "A fuzz target failed (its log is printed above)."
    return 1
  fi
}

for s in "${stages[@]}"; do
  start=$SECONDS
  echo "=== stage $s"
  "stage_$s"
  echo "=== stage $s done in $((SECONDS - start)) s"
done
echo "All tests passed."
