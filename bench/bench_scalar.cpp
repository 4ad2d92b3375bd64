// Scalar helpers: cost per call of the near-zero series and the closed forms.
#include <benchmark/benchmark.h>

#include "zorvek_math.h"

static void BM_SincSeries(benchmark::State& state) {
  double x = 0.01;
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::sinc(x));
}
BENCHMARK(BM_SincSeries);

static void BM_SincClosedForm(benchmark::State& state) {
  double x = 0.7;
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::sinc(x));
}
BENCHMARK(BM_SincClosedForm);

static void BM_Digamma(benchmark::State& state) {
  double x = 1.5;
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::digamma(x));
}
BENCHMARK(BM_Digamma);

BENCHMARK_MAIN();
