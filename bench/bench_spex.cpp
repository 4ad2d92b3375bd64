// Device-specification record: loading and storing a scrambled block, field access
// in place, and the FastFloat conversions and sine the records and devices use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fast_float.h"
#include "spex3.h"
#include "spex5.h"
#include "spexmanager.h"

namespace {

// Times record load and store, the two coders, single field reads and FastFloat arithmetic, each
// against prepared input. This helper supplies the load benchmark with a 1320-byte block: it fills
// a fixed byte pattern, puts the requested version in, and runs the result through codeSpex. The
// other benchmarks use default-constructed records, a constant buffer or plain numbers.
std::vector<unsigned char> scrambledBlock(int version) {
  std::vector<unsigned char> plain(1320);
  for (int i = 0; i < 1320; ++i) plain[i] = static_cast<unsigned char>(i * 37 + 11);
  // Must follow the pattern fill, which would otherwise leave 60 here (29 * 37 + 11 = 1084, modulo
  // 256), and precede the coding.
  plain[29] = static_cast<unsigned char>(version);
  std::vector<unsigned char> out(1320);
  zorvek::Spex::codeSpex(plain.data(), out.data(), 1320, 0);
  return out;
}

void BM_ManagerLoadAndStore(benchmark::State& state) {
  const std::vector<unsigned char> block = scrambledBlock(5);
  std::vector<unsigned char> out(1320);
  SpexManager m;
  for (auto _ : state) {
    m.initializeFromBuffer(block.data(), 1320, true);
    benchmark::DoNotOptimize(m.getEncryptedSpexData(out.data()));
  }
  // Counts the block twice, once for the load and once for the store: 2640 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * 1320);
}
BENCHMARK(BM_ManagerLoadAndStore);

// In place over one block: the byte coder (arg 0) and the word coder (arg 1).
void BM_CodeSpex(benchmark::State& state) {
  std::vector<unsigned char> buffer(1320, 0x5A);
  const auto coder = state.range(0) ? &zorvek::Spex::codeSpex32 : &zorvek::Spex::codeSpex;
  for (auto _ : state) {
    // Source and destination are the same buffer, so each pass codes the output of the previous
    // one.
    coder(buffer.data(), buffer.data(), 1320, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1320);
}
BENCHMARK(BM_CodeSpex)->Arg(0)->Arg(1);

void BM_FastFloatMatrixGetter(benchmark::State& state) {
  zorvek::Spex3 r;
  const zorvek::Spex& s = r;
  for (auto _ : state) benchmark::DoNotOptimize(s.rAcc());
}
BENCHMARK(BM_FastFloatMatrixGetter);

void BM_Float32VectorGetter(benchmark::State& state) {
  zorvek::Spex5 r;
  const zorvek::Spex& s = r;
  for (auto _ : state) benchmark::DoNotOptimize(s.offsetAcc());
}
BENCHMARK(BM_Float32VectorGetter);

void BM_FastFloatFromAndToDouble(benchmark::State& state) {
  double x = 0.123456789;
  for (auto _ : state) {
    FastFloat f;
    f = x;
    // Feeding the result back makes each conversion depend on the last, so none can be skipped or
    // moved out of the loop.
    x = double(f) + 1e-9;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_FastFloatFromAndToDouble);

void BM_FastFloatSin(benchmark::State& state) {
  FastFloat f;
  f = 2.5;
  for (auto _ : state) benchmark::DoNotOptimize(sin(f));
}
BENCHMARK(BM_FastFloatSin);

void BM_LibmSin(benchmark::State& state) {
  double x = 2.5;
  for (auto _ : state) {
    // Hides the value of x from the compiler, which could otherwise compute sin(2.5) once at
    // compile time.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(std::sin(x));
  }
}
BENCHMARK(BM_LibmSin);

}  // namespace

BENCHMARK_MAIN();
