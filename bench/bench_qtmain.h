// The main function of a benchmark of Qt widgets: an application on the offscreen
// platform (unless another is asked for) around the benchmark run.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

// Under LeakSanitizer: fontconfig keeps its caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

#ifdef ZV_BENCH_OWN_ARGUMENTS
// Defined by the benchmark: true for an argument of its own, which the benchmark library
// then does not see.
bool zvBenchOwnArgument(const char* arg);
#endif

int main(int argc, char** argv) {
#ifdef ZV_BENCH_OWN_ARGUMENTS
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (!zvBenchOwnArgument(argv[i])) argv[kept++] = argv[i];
  argc = kept;
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Kept until the process ends: the offscreen platform of Qt 5.15 does not free its
  // screen when the application is destroyed.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
