// String-output blocks through the string-output parser: one block per sentence
// kind, a heading sentence behind 0, 3 and 2000 bytes of noise, and behind 2 KiB of
// noise packed with start bytes ("$", "$GP", NUL) beside 2 KiB of plain letters
// (bench_nmea_pynmea2.py times pynmea2 on the same blocks).
#include "nmea_parser.h"
#include "stringoutputparser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Frames a body as a sentence whose checksum is the XOR of the characters between "$" and "*", in
// two uppercase hex digits. "HEHDT,123.4,T" gives 2B, hence "$HEHDT,123.4,T*2B" and a line end.
std::string sentence(std::string const& body) {
  unsigned c = 0;
  // Going through unsigned char keeps c within 0 to 255. A negative char would be sign-extended
  // and no longer fit the two digits.
  for (unsigned char ch : body) c ^= ch;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", c);
  return "$" + body + "*" + digits + "\r\n";
}

// The name ends up in the benchmark's name; the block holds raw bytes and may contain NULs, as the
// EM1000 entry does, which is why that one is built with an explicit length of 10.
struct Kind {
  char const* name;
  std::string block;
};

std::vector<Kind> const& kinds() {
  // Built on the first call, which comes from registerKinds before main runs. As a function-local
  // static it is ready by then, and references into it stay valid for the whole run.
  static std::vector<Kind> const all = {
      {"HCHDM", sentence("HCHDM,238.5,M")},
      {"HCHDG", sentence("HCHDG,101.1,2.5,E,3.5,W")},
      {"PHTRO", sentence("PHTRO,10.37,P,177.62,T")},
      {"HCMTW", sentence("HCMTW,-12.5,C")},
      {"PRDID", "$PRDID,-1.25,+2.5,359.75\r\n"},
      {"PSONCMS", sentence("PSONCMS,0.5,0.5,-0.5,0.5,0.1,0.2,9.8,0.01,0.02,0.03,0.4,0.5,0.6,25.5")},
      {"TSS2", ":001234 -0012S-0345  0678F\r\n"},
      {"EM1000", std::string("\x00\x90\xe8\x03\x0c\xfe\x07\x00\xb8\x88", 10)},
      {"HEHDT", sentence("HEHDT,123.4,T")},
      {"HEROT", sentence("HEROT,-60.5,A")},
      {"PTCF", sentence("PTCF,1234,T, 100,-200, 3.5,4.5")},
      {"ZVVEL", sentence("ZVVEL,1.5,-2.5,0.25")},
      {"GPGGA", sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"GPZDA", sentence("GPZDA,201530.25,04,07,2002,00,00")},
      {"GPRMC", sentence("GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A")},
  };
  return all;
}

void parseBlock(benchmark::State& state, std::string const& text) {
  nmea::StringOutputParser parser;
  ZvByteArray block;
  ZvArray_assign(&block, text.size(), text.data());
  for (auto _ : state) {
    ZvDataPacket packet = parser.parseData(block);
    benchmark::DoNotOptimize(packet.items.size);
    // Each call returns a new packet, and its contents have to be released here or memory would
    // grow with the iteration count.
    ZvDataPacket_destruct(&packet);
  }
}

void BM_SentenceKind(benchmark::State& state) { parseBlock(state, kinds()[state.range(0)].block); }

// The sentence parser alone, with an observer that takes the values and does nothing.
void BM_ParseOnly(benchmark::State& state) {
  // Overrides nothing, so the observer's default handlers take the values. It is declared before
  // the parser and thus outlives it, since the parser is attached to it by reference.
  struct Sink : nmea::IParserObserver {
  } sink;
  nmea::Parser parser;
  parser.attachObserver(sink);
  std::string const& text = kinds()[state.range(0)].block;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parseMessage(text.data(), text.data() + text.size()));
}

void BM_NoiseBeforeSentence(benchmark::State& state) {
  std::string noise;
  // Cycles through a to z, so a range of 3 gives "abc" and 0 leaves the sentence at the very start
  // of the block.
  for (int i = 0; i < state.range(0); ++i) noise.push_back(static_cast<char>('a' + i % 26));
  parseBlock(state, noise + sentence("HEHDT,123.4,T"));
}

// 2 KiB of noise of one kind: plain letters, or packed with sentence start bytes.
std::string noiseOf(int kind) {
  static char const* const patterns[] = {"abcdefghijklmnopqrstuvwxyz", "$", "$GP"};
  // The NUL pattern needs an explicit length: made from a C string it would be empty, and the loop
  // below would never reach 2048 bytes.
  std::string const pattern = kind == 3 ? std::string(1, '\0') : std::string(patterns[kind]);
  std::string noise;
  while (noise.size() < 2048) noise += pattern;
  // Cuts the overshoot of the last repeat: "$GP" reaches 2049 bytes after 683 repeats, so the
  // noise ends in "$G".
  noise.resize(2048);
  return noise;
}

void BM_StartByteNoise(benchmark::State& state) {
  std::string const block = noiseOf(static_cast<int>(state.range(0))) + sentence("HEHDT,123.4,T");
  parseBlock(state, block);
  // Counts noise and sentence together, 2048 + 19 = 2067 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

// Registers from a constructor of a namespace-scope object, so the benchmarks exist before main
// looks for them. The argument passed on is the index into kinds(), or the noise kind.
struct Register {
  Register() {
    for (size_t i = 0; i < kinds().size(); ++i)
    {
      benchmark::RegisterBenchmark((std::string("BM_SentenceKind/") + kinds()[i].name).c_str(), BM_SentenceKind)
          ->Arg(static_cast<int>(i));
      benchmark::RegisterBenchmark((std::string("BM_ParseOnly/") + kinds()[i].name).c_str(), BM_ParseOnly)
          ->Arg(static_cast<int>(i));
    }
    // The order must match the kinds in noiseOf(): 0 letters, 1 "$", 2 "$GP", 3 NUL. Swapping
    // names here would mislabel the results.
    char const* const noise[] = {"letters", "dollars", "dollarGP", "nul"};
    for (int k = 0; k < 4; ++k)
      benchmark::RegisterBenchmark((std::string("BM_StartByteNoise/") + noise[k]).c_str(), BM_StartByteNoise)->Arg(k);
  }
} const registerKinds;

}  // namespace

BENCHMARK(BM_NoiseBeforeSentence)->Arg(0)->Arg(3)->Arg(2000);

BENCHMARK_MAIN();
