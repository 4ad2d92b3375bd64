// The mapping library's plumbing next to anchors in the same binary:
// - the uncontended fan-out of one event to one to three tables against a
//   std::shared_mutex over a vector of tables; the counter "allocs" is the number of
//   heap allocations of one fan-out (-1 where the counter sees nothing);
// - the task pool against QThreadPool with QtConcurrent::run: the start latency from
//   adding a task to its run (median, counter "median_us"), the throughput of 10^5
//   empty tasks, and the CPU time and wake-ups of twelve idle threads.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "callbackmanagerorv.h"
#include "test_alloc_counter.h"
#include "zorvek_threadpool.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_calls = 0;

void countDone(ZvOrvCallbackPlainC*, ZvDeviceId, ZvOrvResultValue) { ++g_calls; }

void BM_FanOut(benchmark::State& state) {
  std::vector<ZvOrvCallbackPlainC> tables(state.range(0), ZvOrvCallbackPlainC{nullptr, countDone, nullptr, nullptr, nullptr});
  CallbackManagerOrv m;
  for (ZvOrvCallbackPlainC& t : tables) m.addCallbackHandler(&t, false);
  const ZvDeviceId id{};
  for (auto _ : state) m.onOrvDone(id, ZvOrvResultGood);
  benchmark::DoNotOptimize(g_calls);
  const bool counted = alloccount::seesAllocations();
  const long allocs = alloccount::allocationsOf([&] { m.onOrvDone(id, ZvOrvResultGood); });
  state.counters["allocs"] = counted ? static_cast<double>(allocs) : -1.0;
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

// ---- task pool -----------------------------------------------------------------------

struct StampTask : zorvek::ThreadPoolTask {
  explicit StampTask(std::atomic<long>* at) : at(at) {}
  bool exec() override {
    at->store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return true;
  }
  std::atomic<long>* at;
};

std::atomic<int> g_done{0};

// Empty but for counting its run (both pools' tasks do).
struct EmptyTask : zorvek::ThreadPoolTask {
  bool exec() override {
    g_done.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
};

void waitForDone(int n) {
  while (g_done.load(std::memory_order_relaxed) < n) std::this_thread::yield();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits for the stamp; the latency in microseconds.
double latencyUs(std::atomic<long>& at, Clock::time_point start) {
  long t;
  while ((t = at.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
  return (t - start.time_since_epoch().count()) / 1e3;
}

void BM_PoolStartLatency(benchmark::State& state) {
  zorvek::ThreadPool pool;
  pool.setPoolSize(12);
  std::vector<double> latencies;
  for (auto _ : state) {
    std::atomic<long> at{0};
    const Clock::time_point start = Clock::now();
    pool.addTask(new StampTask(&at));
    latencies.push_back(latencyUs(at, start));
  }
  state.counters["median_us"] = median(latencies);
}
BENCHMARK(BM_PoolStartLatency)->UseRealTime();

void BM_QThreadPoolStartLatency(benchmark::State& state) {
  QThreadPool pool;
  pool.setMaxThreadCount(12);
  std::vector<double> latencies;
  for (auto _ : state) {
    std::atomic<long> at{0};
    const Clock::time_point start = Clock::now();
    QtConcurrent::run(&pool, [&at] { at.store(Clock::now().time_since_epoch().count(), std::memory_order_release); });
    latencies.push_back(latencyUs(at, start));
  }
  pool.waitForDone();
  state.counters["median_us"] = median(latencies);
}
BENCHMARK(BM_QThreadPoolStartLatency)->UseRealTime();

const int kThroughputTasks = 100000;

void BM_PoolThroughput(benchmark::State& state) {
  zorvek::ThreadPool pool;
  pool.setPoolSize(12);
  for (auto _ : state) {
    g_done = 0;
    for (int i = 0; i < kThroughputTasks; ++i) pool.addTask(new EmptyTask);
    waitForDone(kThroughputTasks);
  }
  state.SetItemsProcessed(state.iterations() * kThroughputTasks);
}
BENCHMARK(BM_PoolThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QThreadPoolThroughput(benchmark::State& state) {
  QThreadPool pool;
  pool.setMaxThreadCount(12);
  for (auto _ : state) {
    g_done = 0;
    for (int i = 0; i < kThroughputTasks; ++i)
      QtConcurrent::run(&pool, [] { g_done.fetch_add(1, std::memory_order_relaxed); });
    waitForDone(kThroughputTasks);
  }
  pool.waitForDone();
  state.SetItemsProcessed(state.iterations() * kThroughputTasks);
}
BENCHMARK(BM_QThreadPoolThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// Context switches of the threads with the given name; their number in *threads.
long contextSwitches(const std::string& name, int* threads = nullptr) {
  long total = 0;
  if (threads) *threads = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(dir + "/comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    if (threads) ++*threads;
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  closedir(d);
  return total;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time and the threads' wake-ups over range(0) ms while the threads
// are idle (the benchmark's own thread sleeps).
template <class Setup>
void measureIdle(benchmark::State& state, const std::string& threadName, Setup setup) {
  const auto idle = std::chrono::milliseconds(state.range(0));
  double cpu = 0, wakeups = 0;
  int threads = 0;
  for (auto _ : state) {
    auto keep = setup();
    const double cpu0 = processCpuSeconds();
    const long switches0 = contextSwitches(threadName, &threads);
    std::this_thread::sleep_for(idle);
    cpu = processCpuSeconds() - cpu0;
    wakeups = (contextSwitches(threadName) - switches0) / (idle.count() / 1e3);
  }
  state.counters["cpu_s"] = cpu;
  state.counters["wakeups_per_s"] = wakeups;
  state.counters["threads"] = threads;
}

void BM_PoolIdle(benchmark::State& state) {
  measureIdle(state, "Pooled Thread", [] {
    std::unique_ptr<zorvek::ThreadPool> pool(new zorvek::ThreadPool);
    pool->setPoolSize(12);
    return pool;
  });
}
BENCHMARK(BM_PoolIdle)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_QThreadPoolIdle(benchmark::State& state) {
  measureIdle(state, "Thread (pooled)", [] {
    std::unique_ptr<QThreadPool> pool(new QThreadPool);
    pool->setMaxThreadCount(12);
    // Twelve threads started and then idle (they expire after 30 s without work).
    std::atomic<int> started{0};
    for (int i = 0; i < 12; ++i)
      QtConcurrent::run(pool.get(), [&started] {
        ++started;
        while (started.load() < 12) std::this_thread::yield();
      });
    // (waitForDone would end the threads)
    while (pool->activeThreadCount() > 0) std::this_thread::yield();
    return pool;
  });
}
BENCHMARK(BM_QThreadPoolIdle)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
