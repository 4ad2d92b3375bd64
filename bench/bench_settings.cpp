// Settings tree: reading and writing a 10,000-line text file, serialising and
// deserialising 10,000 and 1,000 settings, and dotted lookups three levels deep;
// nlohmann-json parsing, dumping and looking up the same content as the anchor.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "zorvek_settings.h"

namespace {

using zorvek::SettingsFile;
using zorvek::Variant;

#if defined(ZV_ASAN)
const int kLookups = 10000;  // sanitizer builds only check that the benchmark runs
#else
// This makes 100 passes over the 10,000 names; the sanitizer count makes exactly one.
const int kLookups = 1000000;
#endif

// groups x 10 subtrees x 100 keys: doubles, integers, short texts and 3-vectors.
struct Content {
  // Each value is drawn once and stored under the same name in both trees, so the two libraries
  // handle equal content. The fixed seed repeats that content in every run.
  explicit Content(int settings) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
    for (int n = 0; n < settings; ++n) {
      // The digits of n give the path: 1234 becomes group1.sub2.key34. Names are therefore unique,
      // and 1,000 settings fill group0 alone.
      const std::string g = "group" + std::to_string(n / 1000), s = "sub" + std::to_string(n / 100 % 10),
                        k = "key" + std::to_string(n % 100);
      const std::string name = g + "." + s + "." + k;
      names.push_back(name);
      // Indexing creates the missing objects on the way, and the reference is then assigned the
      // leaf value.
      nlohmann::json& slot = json[g][s][k];
      // Two cases of five are doubles, so 10,000 settings hold 4,000 doubles and 2,000 each of
      // integers, texts and vectors.
      switch (n % 5) {
        case 0:
        case 1: {
          const double d = uniform(rng);
          tree.setSetting(name, Variant(d));
          slot = d;
          break;
        }
        case 2: {
          const int i = static_cast<int>(rng() % 100000);
          tree.setSetting(name, Variant(i));
          slot = i;
          break;
        }
        case 3: {
          const std::string t = "text value " + std::to_string(n);
          tree.setSetting(name, Variant(t));
          slot = t;
          break;
        }
        default: {
          const double v[3] = {uniform(rng), uniform(rng), uniform(rng)};
          tree.setSetting(name, Variant(v, 3));
          slot = nlohmann::json::array({v[0], v[1], v[2]});
          break;
        }
      }
    }
    // The texts and the binary image are taken once the tree is complete; the reading benchmarks
    // use them as input.
    tree.writeZvaString("", zva, "bench");
    jsonText = json.dump();
    tree.serialize(image);
  }
  SettingsFile tree;
  nlohmann::json json;
  std::vector<std::string> names;
  std::string zva, jsonText;
  ZvByteArray image;
};

// The first call builds both sizes, whichever is asked for. The benchmarks call this ahead of
// their timed loops, so the building is not measured. Any size other than 10000 gets the small
// content.
const Content& content(int settings) {
  static const Content big(10000), small(1000);
  return settings == 10000 ? big : small;
}

void BM_ZvaRead10k(benchmark::State& state) {
  const Content& c = content(10000);
  for (auto _ : state) {
    // A new tree for each iteration means that reading always starts from empty; its construction
    // and destruction are part of the time.
    SettingsFile tree;
    tree.readZvaString(c.zva, "", "");
    benchmark::DoNotOptimize(tree.count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.zva.size()));
}
BENCHMARK(BM_ZvaRead10k)->Unit(benchmark::kMillisecond);

void BM_JsonParse10k(benchmark::State& state) {
  const Content& c = content(10000);
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(c.jsonText);
    benchmark::DoNotOptimize(j.size());
  }
  // Each reader counts the bytes of its own format, so for the same settings compare the times,
  // not the byte rates.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.jsonText.size()));
}
BENCHMARK(BM_JsonParse10k)->Unit(benchmark::kMillisecond);

void BM_ZvaWrite10k(benchmark::State& state) {
  const Content& c = content(10000);
  // The string outlives the iterations, while in BM_JsonDump10k each dump returns a new one that
  // is allocated and freed within the timing.
  std::string text;
  for (auto _ : state) {
    c.tree.writeZvaString("", text, "bench");
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ZvaWrite10k)->Unit(benchmark::kMillisecond);

void BM_JsonDump10k(benchmark::State& state) {
  const Content& c = content(10000);
  for (auto _ : state) {
    std::string text = c.json.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_JsonDump10k)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  const Content& c = content(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ZvByteArray out;
    c.tree.serialize(out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_Serialize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Deserialize(benchmark::State& state) {
  const Content& c = content(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SettingsFile tree;
    benchmark::DoNotOptimize(tree.deserialize(c.image, 0));
  }
}
BENCHMARK(BM_Deserialize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// kLookups lookups of group.sub.key names per iteration.
void BM_Lookup3Deep(benchmark::State& state) {
  const Content& c = content(10000);
  for (auto _ : state) {
    double sum = 0;
    // The result is dereferenced unchecked, which relies on every name having been set in this
    // tree. Adding up the types makes each lookup's result count.
    for (int n = 0; n < kLookups; ++n) sum += c.tree.findValue(c.names[static_cast<size_t>(n) % c.names.size()])->type();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup3Deep)->Unit(benchmark::kMillisecond);

void BM_JsonLookup3Deep(benchmark::State& state) {
  const Content& c = content(10000);
  // The names are split before timing starts, so the JSON side pays for three keyed lookups but
  // not for parsing the dots, whereas findValue receives the whole name.
  std::vector<std::vector<std::string>> parts;
  for (const std::string& name : c.names) {
    // For group1.sub2.key34 the dots are at 6 and 11, so the middle part starts at 7 and has 11 -
    // 6 - 1 = 4 characters.
    const size_t a = name.find('.'), b = name.find('.', a + 1);
    parts.push_back({name.substr(0, a), name.substr(a + 1, b - a - 1), name.substr(b + 1)});
  }
  for (auto _ : state) {
    size_t sum = 0;
    for (int n = 0; n < kLookups; ++n) {
      const auto& p = parts[static_cast<size_t>(n) % parts.size()];
      // The comparison binds before the addition, so this counts the texts: one name in five, or
      // 200,000 of 1,000,000 lookups. A missing key would make at() throw.
      sum += c.json.at(p[0]).at(p[1]).at(p[2]).type() == nlohmann::json::value_t::string;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_JsonLookup3Deep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
