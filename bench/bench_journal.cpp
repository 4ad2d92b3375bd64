// Journal throughput: 1, 4 and 8 threads writing lines to one file, against spdlog's
// synchronous file sink; and the cost of a statement below both thresholds.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journaller.h"

namespace {

#if defined(ZV_ASAN) || defined(ZV_TSAN)
const int kLines = 10000;  // sanitizer builds only check that the benchmark runs
#else
// Both values of kLines divide evenly by 1, 4 and 8, so no line is lost in kLines / n: 8 threads
// write 125000 lines each.
const int kLines = 1000000;
#endif

struct ScratchDir {
  ScratchDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zvbenchjournalXXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made ? made : "/tmp";
  }
  ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// Runs body(lines) on n threads that share kLines lines between them.
template <typename Body>
void onThreads(int n, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body, kLines / n);
  for (std::thread& t : threads) t.join();
}

void writeLines(int lines) {
  for (int i = 0; i < lines; ++i) JLOG(DEBUG, "line " << i << " value " << 0.5 * i);
}

void BM_JournalLines(benchmark::State& state) {
  ScratchDir dir;
  const std::string file = dir.path + "/journal.log";
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each iteration opens and closes its own journal, so setup and the final flush are part of
    // the measured time.
    gJournal = new Journaller(file.c_str(), true, DEBUG);
    gJournal->setDebugLevel(WRITE);
    onThreads(n, writeLines);
    jlTerminate(&gJournal);  // the last flush and close count
  }
  state.SetItemsProcessed(state.iterations() * (kLines / n) * n);
}
// The lines are written by other threads while the main one waits in join, so wall time is the
// measure, not the main thread's CPU time.
BENCHMARK(BM_JournalLines)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpdlogLines(benchmark::State& state) {
  ScratchDir dir;
  const std::string file = dir.path + "/spdlog.log";
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto logger = std::make_shared<spdlog::logger>(
        "bench", std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true));
    logger->set_pattern("%E.%e <%t> [%l] %v");
    logger->set_level(spdlog::level::debug);
    // Debug lines lie below warn and so never force a flush; buffered text goes out as the buffer
    // fills or the file closes.
    logger->flush_on(spdlog::level::warn);
    onThreads(n, [&logger](int lines) {
      for (int i = 0; i < lines; ++i) logger->debug("{} line {} value {}", "writeLines", i, 0.5 * i);
    });
    // The logger is not registered with spdlog, so this drops the last reference and closes the
    // file within the timing, matching jlTerminate in BM_JournalLines.
    logger.reset();
  }
  state.SetItemsProcessed(state.iterations() * (kLines / n) * n);
}
BENCHMARK(BM_SpdlogLines)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SilencedStatement(benchmark::State& state) {
  ScratchDir dir;
  gJournal = new Journaller((dir.path + "/silent.log").c_str(), true, ERROR);
  int i = 0;
  for (auto _ : state) {
    // The increment stands outside the macro, so i advances even when the statement is dropped.
    JLOG(DEBUG, "line " << i << " value " << 0.5 * i);
    benchmark::DoNotOptimize(++i);
  }
  jlTerminate(&gJournal);
}
BENCHMARK(BM_SilencedStatement);

// Creates no journal, so gJournal stays as start-up or an earlier benchmark's jlTerminate left it.
void BM_StatementWithoutJournal(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    JLOG(WRITE, "line " << i << " value " << 0.5 * i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_StatementWithoutJournal);

void BM_SpdlogSilenced(benchmark::State& state) {
  ScratchDir dir;
  // Declared after dir, so the logger closes its file before the folder is removed.
  auto logger = std::make_shared<spdlog::logger>(
      "silent", std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.path + "/silent.log", true));
  logger->set_level(spdlog::level::err);
  int i = 0;
  for (auto _ : state) {
    // spdlog checks the level before formatting, so this times the check and the passing of
    // arguments.
    logger->debug("{} line {} value {}", "writeLines", i, 0.5 * i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_SpdlogSilenced);

}  // namespace

BENCHMARK_MAIN();
