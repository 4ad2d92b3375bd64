// Typed values: the cost of the text and binary forms that every settings file read
// and write goes through, and of copying and converting values.
#include <benchmark/benchmark.h>

#include <string>

#include "zorvek_variant.h"

namespace {

// Times a Variant's text and binary forms, copying and conversion, with values prepared before
// each loop. The matrix cases share this 3 x 3 sample, whose elements run from -0.35 to 0.45 and
// so cover both signs. Write loops reuse one output buffer, and read loops parse the same text
// again and again into one Variant.
zorvek::Variant sampleMatrix() {
  zorvek::Matrix m(3, 3);
  for (ZvSize k = 0; k < 9; ++k) m.data[k] = 0.1 * static_cast<double>(k) - 0.35;
  return zorvek::Variant(m);
}

}  // namespace

static void BM_DoubleWriteText(benchmark::State& state) {
  const zorvek::Variant v(0.1234567890123);
  std::string text;
  for (auto _ : state) {
    text.clear();
    v.writeToString(text);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_DoubleWriteText);

static void BM_DoubleReadText(benchmark::State& state) {
  zorvek::Variant v;
  for (auto _ : state) benchmark::DoNotOptimize(v.readFromString("F:0.1234567890123"));
}
BENCHMARK(BM_DoubleReadText);

static void BM_MatrixWriteText(benchmark::State& state) {
  const zorvek::Variant v = sampleMatrix();
  std::string text;
  for (auto _ : state) {
    text.clear();
    v.writeToString(text);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_MatrixWriteText);

static void BM_MatrixReadText(benchmark::State& state) {
  std::string text;
  // The text to parse comes from the writer itself, so the read benchmark handles exactly the form
  // that BM_MatrixWriteText produces.
  sampleMatrix().writeToString(text);
  zorvek::Variant v;
  for (auto _ : state) benchmark::DoNotOptimize(v.readFromString(text.c_str()));
}
BENCHMARK(BM_MatrixReadText);

static void BM_MatrixBinaryRoundTrip(benchmark::State& state) {
  const zorvek::Variant v = sampleMatrix();
  ZvByteArray bytes;
  zorvek::Variant back;
  for (auto _ : state) {
    // Emptied on each pass so that the fresh record starts at offset 0, where deserialize() reads.
    ZvArray_resize(&bytes, 0);
    v.serialize(bytes);
    benchmark::DoNotOptimize(back.deserialize(bytes, 0));
  }
}
BENCHMARK(BM_MatrixBinaryRoundTrip);

static void BM_CopyString(benchmark::State& state) {
  const zorvek::Variant v("a short setting text");
  for (auto _ : state) {
    zorvek::Variant copy(v);
    benchmark::DoNotOptimize(copy.getData());
  }
}
BENCHMARK(BM_CopyString);

static void BM_TextToDouble(benchmark::State& state) {
  const zorvek::Variant v("2.5");
  for (auto _ : state) benchmark::DoNotOptimize(v.toDouble());
}
BENCHMARK(BM_TextToDouble);

static void BM_ReferenceStoreConverted(benchmark::State& state) {
  double x = 0;
  // r is bound to x, so x must outlive it. Assigning the integer 7 has to be converted to the
  // double behind r, which is why the loop observes x and not r.
  zorvek::Variant r = zorvek::Variant::fromReference(x);
  const zorvek::Variant offered(7);
  for (auto _ : state) {
    r = offered;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ReferenceStoreConverted);

BENCHMARK_MAIN();
