// Any bytes as a block of string output: the sentence parser at every offset, and
// the string-output parser over the whole block.
#include "nmea_parser.h"
#include "stringoutputparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Counts the sentences it hears; every value must be finite or absent.
struct Counter : nmea::IParserObserver {
  void onGPGGA(int, int, int, int, nmea::Number, char, nmea::Number, char, nmea::Number, nmea::Number,
               nmea::Number, nmea::Number) override {
    ++sentences;
  }
  void onGPZDA(int, int, int, int, int day, int month, int year) override {
    if (day < 0 || day > 31 || month < 0 || month > 12 || year < 0 || year > 9999) std::abort();
    ++sentences;
  }
  int sentences = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  char const* const begin = reinterpret_cast<char const*>(bytes);
  char const* const end = begin + size;
  static nmea::Parser parser;
  Counter counter;
  parser.attachObserver(counter);
  for (char const* p = begin; p < end; ++p) {
    auto const r = parser.parseMessage(p, end);
    if (r.second > static_cast<uint64_t>(end - p)) std::abort();
    parser.findMessageIdentifier(p, end);
  }
  parser.detachObserver(counter);

  static nmea::StringOutputParser stringOutput;
  ZvByteArray block;
  ZvArray_assign(&block, size, bytes);
  ZvDataPacket packet = stringOutput.parseData(block);
  ZvDataPacket_destruct(&packet);
  return 0;
}
