// The mapping library's plumbing next to anchors in the same binary: the uncontended
// fan-out of one event to one to three tables against a std::shared_mutex over a
// vector of tables. The counter "allocs" is the number of heap allocations per
// fan-out (counted in unsanitised builds, where this binary interposes malloc).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "callbackmanagerorv.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORV_COUNT_ALLOCS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
namespace {
size_t g_allocs = 0;
}
extern "C" void* malloc(size_t n) {
  ++g_allocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t k) {
  ++g_allocs;
  return __libc_calloc(n, k);
}
extern "C" void* realloc(void* p, size_t n) {
  ++g_allocs;
  return __libc_realloc(p, n);
}
#endif

namespace {

size_t allocations() {
#ifdef ORV_COUNT_ALLOCS
  return g_allocs;
#else
  return 0;
#endif
}

int g_calls = 0;

void countDone(ZvOrvCallbackPlainC*, ZvDeviceId, ZvOrvResultValue) { ++g_calls; }

void BM_FanOut(benchmark::State& state) {
  std::vector<ZvOrvCallbackPlainC> tables(state.range(0), ZvOrvCallbackPlainC{nullptr, countDone, nullptr, nullptr, nullptr});
  CallbackManagerOrv m;
  for (ZvOrvCallbackPlainC& t : tables) m.addCallbackHandler(&t, false);
  const ZvDeviceId id{};
  size_t allocs = 0;
  for (auto _ : state) {
    const size_t before = allocations();
    m.onOrvDone(id, ZvOrvResultGood);
    allocs = allocations() - before;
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
