#!/usr/bin/env bash
# Installs what is missing, then builds and runs the three trees of CI:
#   asan  build-asan  everything, the benchmarks too, with AddressSanitizer and
#                     UndefinedBehaviorSanitizer (clang); every test, the allocation-
#                     counting tests (they count through the sanitizer's hooks) and one
#                     very short run of each benchmark among them
#   tsan  build-tsan  the thread tests (test_*_threads.cpp, GUI ones too) with
#                     ThreadSanitizer (clang), under the offscreen Qt platform
#   fuzz  build-asan  the libFuzzer targets (built in the asan tree), each a fixed number
#                     of inputs from a fixed seed and its committed corpus, so the verdict
#                     is the same on every machine
# Not run by default: rel  build-rel  Release at -O1, the allocation tests and the
#                     benchmarks' smoke runs in an optimised build.
# Usage: scripts/test.sh [asan] [tsan] [fuzz] [rel]   (no argument: asan tsan fuzz)
# ZV_JOBS sets the parallelism (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan fuzz)
for s in "${stages[@]}"; do
  case "$s" in asan|tsan|rel|fuzz) ;; *) echo "unknown stage: $s" >&2; exit 2 ;; esac
done

jobs="${ZV_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
# detect_odr_violation=1: a shared library keeps its own copy of the static libraries it
# links, by design, so the same global (a vtable, say) can be registered by the program and
# by the library; two definitions of different sizes are still reported.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_odr_violation=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# One thread in CHOLMOD's OpenMP and the BLAS: spinning worker threads on a machine whose
# cores are all taken by the parallel tests made a benchmark smoke run take minutes.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

# Sanitizer trees: clang (its front end takes about half of GCC's time on these sources,
# and its precompiled headers are read lazily, so every Qt test reuses one with the common
# widget classes); the code under test -O1 with line tables, the test sources -O0 (they
# are compiled once and run once: optimising them costs more than it gains).
sanitizer_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
                 -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZV_TEST_COMPILE_OPTIONS=-O0
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

configure_asan() {
  # The benchmarks are built here too: their smoke runs cost far less than a tree of their own.
  # So are the fuzz targets, from the same objects: the libraries carry edge counters only
  # (ZV_FUZZ_COVERAGE=edges, a few per cent of the tests' run time), each target's own source
  # libFuzzer's whole instrumentation. scripts/fuzz.sh's long runs use build-fuzz, instrumented
  # throughout.
  cmake -S . -B build-asan "${sanitizer_flags[@]}" -DZV_SANITIZE="address;undefined" -DZV_BUILD_BENCH=ON \
    -DZV_FUZZ=ON -DZV_FUZZ_COVERAGE=edges
}

stage_asan() {
  configure_asan
  cmake --build build-asan -j "$jobs"
  # A failed test runs again, up to three times in all: a few tests of whole programs on the
  # simulated devices still miss their time-outs when every core runs a sanitized test.
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3
  # The core and 700 filters' side-by-side reports (a passing test prints nothing of its own).
  grep -E '^(world  |(still|turn|tumble|mixed|disturbed|iron|sim7) +(fusacore|fusa700|Madgwick|Mahony) )' \
    build-asan/Testing/Temporary/LastTest.log || true
}

stage_tsan() {
  # The thread tests only, with the libraries they link.
  cmake -S . -B build-tsan "${sanitizer_flags[@]}" -DZV_SANITIZE=thread -DZV_THREAD_TESTS_ONLY=ON \
    -DZV_BUILD_BENCH=OFF
  cmake --build build-tsan -j "$jobs" --target thread_tests
  # Without address-space randomisation: the ThreadSanitizer of this compiler needs it
  # on kernels with a large mmap randomisation. A failed test runs again, up to three times
  # in all: Qt is not built with ThreadSanitizer, and on two loaded cores it can report
  # Qt's own event queue (two of its accesses under its futex mutex, both made inside Qt)
  # when another thread posts an event; such a report has no frame of ours to suppress by.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan_qt.supp" \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads --timeout 600 \
    --repeat until-pass:3
}

stage_rel() {
  # -O1: the benchmarks run only a smoke pass here, and the allocation counts do not depend
  # on the optimisation; timing figures come from a release tree built as the README says.
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_ALLOC_TESTS_ONLY=ON \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
  cmake --build build-rel -j "$jobs" --target alloc_tests benchmarks
  ctest --test-dir build-rel --output-on-failure -j "$jobs" -L 'alloc|bench' --timeout 600
}

stage_fuzz() {
  configure_asan
  cmake --build build-asan -j "$jobs" --target fuzzers
  # One target per core at a time; each runs a fixed number of inputs, so the
  # parallelism changes only the time taken.
  local list=build-asan/fuzzers.txt
  [ -s "$list" ] || { echo "no fuzz targets"; return 0; }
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
