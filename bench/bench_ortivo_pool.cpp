// The mapping library's plumbing next to anchors in the same binary: the uncontended
// fan-out of one event to one to three tables against a std::shared_mutex over a
// vector of tables. The counter "allocs" is the number of heap allocations per
// fan-out (counted in unsanitised builds, where this binary interposes malloc).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "bench_alloc_counter.h"
#include "callbackmanagerorv.h"

namespace {

int g_calls = 0;

void countDone(ZvOrvCallbackPlainC*, ZvDeviceId, ZvOrvResultValue) { ++g_calls; }

void BM_FanOut(benchmark::State& state) {
  std::vector<ZvOrvCallbackPlainC> tables(state.range(0), ZvOrvCallbackPlainC{nullptr, countDone, nullptr, nullptr, nullptr});
  CallbackManagerOrv m;
  for (ZvOrvCallbackPlainC& t : tables) m.addCallbackHandler(&t, false);
  const ZvDeviceId id{};
  size_t allocs = 0;
  for (auto _ : state) {
    const size_t before = benchalloc::allocations();
    m.onOrvDone(id, ZvOrvResultGood);
    allocs = benchalloc::allocations() - before;
  }
  benchmark::DoNotOptimize(g_calls);
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(2)->Arg(3);

void BM_FanOutSharedMutex(benchmark::State& state) {
  std::vector<ZvOrvCallbackPlainC> tables(state.range(0), ZvOrvCallbackPlainC{nullptr, countDone, nullptr, nullptr, nullptr});
  std::vector<ZvOrvCallbackPlainC*> list;
  for (ZvOrvCallbackPlainC& t : tables) list.push_back(&t);
  std::shared_mutex mutex;
  const ZvDeviceId id{};
  for (auto _ : state) {
    std::shared_lock<std::shared_mutex> lock(mutex);
    for (ZvOrvCallbackPlainC* t : list)
      if (t->onOrvDone) t->onOrvDone(t, id, ZvOrvResultGood);
  }
  benchmark::DoNotOptimize(g_calls);
}
BENCHMARK(BM_FanOutSharedMutex)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
