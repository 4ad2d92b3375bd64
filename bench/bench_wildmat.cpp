// The container's wildcard matcher (SettingsFileContainer::wildMat) against fnmatch(3) of
// the C library, both on the same pattern and text: stars that a backtracking matcher
// retries (six and thirty stars before a letter the text lacks), classes with escapes, and
// a growth series of k stars over 8k characters.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>

#include "settingsfilecontainer.h"

namespace {

struct Input {
  std::string pattern, text;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Input input(int which) {
  switch (which) {
    case 0: return {"*a*a*a*a*a*a*b", std::string(60, 'a')};
    case 1: return {repeat("*a", 30) + "b", std::string(200, 'a')};
    default:
      // Classes, a negated class, ranges and quoted wildcards; the text ends so that the
      // last element fails and every star is retried.
      return {"*[a-f][^0-9]\\*[x-z]*\\?[0-9][0-9]q", repeat("ab*x?12", 28) + "ab*y?34"};
  }
}

const char* const kNames[] = {"six stars, 60 characters", "thirty stars, 200 characters", "classes and escapes"};

void BM_WildMat(benchmark::State& state) {
  const Input in = input(static_cast<int>(state.range(0)));
  bool r = false;
  for (auto _ : state) {
    r = zorvek::SettingsFileContainer::wildMat(in.text, in.pattern);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + (r ? ": match" : ": no match"));
}

void BM_Fnmatch(benchmark::State& state) {
  const Input in = input(static_cast<int>(state.range(0)));
  int r = 0;
  for (auto _ : state) {
    r = fnmatch(in.pattern.c_str(), in.text.c_str(), 0);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + (r == 0 ? ": match" : ": no match"));
}

// k stars over 8k characters: the work of wildMat grows with k x 8k at most.
void BM_WildMatGrowth(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const std::string pattern = repeat("*a", k) + "b", text(8 * k, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(zorvek::SettingsFileContainer::wildMat(text, pattern));
  state.SetComplexityN(static_cast<int64_t>(k) * 8 * k);
}

void BM_FnmatchGrowth(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const std::string pattern = repeat("*a", k) + "b", text(8 * k, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch(pattern.c_str(), text.c_str(), 0));
  state.SetComplexityN(static_cast<int64_t>(k) * 8 * k);
}

}  // namespace

BENCHMARK(BM_WildMat)->DenseRange(0, 2);
BENCHMARK(BM_Fnmatch)->DenseRange(0, 2);
BENCHMARK(BM_WildMatGrowth)->RangeMultiplier(2)->Range(4, 64)->Complexity();
BENCHMARK(BM_FnmatchGrowth)->RangeMultiplier(2)->Range(4, 64)->Complexity();
BENCHMARK_MAIN();
