// The 700 records read from outside input. The input is a text settings tree (.zva)
// holding a profile under "s.", a parameter set under "p.", an aiding record under "a."
// and a fixed set under "f."; its first 264 bytes also serve as a binary scenario page.
// Each read either succeeds or throws a ZvException; what was read writes out and reads
// back into a record that writes the same tree again (the page: the same page again).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fusa700aiding.h"
#include "fusa700fixedparams.h"
#include "fusa700params.h"
#include "fusa700scenarioparams.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

std::string text(const SettingsFile& t) {
  std::string out;
  t.writeZvaString("", out, "fuzz");
  return out;
}

// Read, write, read again, write again: the two written trees agree.
template <typename Record>
void roundTrip(const SettingsFile& in, const std::string& prefix) {
  Record r;
  try {
    r.readFromFile(in, prefix);
  } catch (const ZvException&) {
    return;
  }
  SettingsFile once;
  r.writeToFile(once, prefix);
  Record back;
  back.readFromFile(once, prefix);  // a written record always reads
  SettingsFile twice;
  back.writeToFile(twice, prefix);
  if (text(once) != text(twice)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  SettingsFile tree;
  tree.readZvaString(std::string(reinterpret_cast<const char*>(data), size), "", "");
  roundTrip<Fusa700ScenarioParams>(tree, "s.");
  roundTrip<Fusa700Params>(tree, "p.");
  roundTrip<Fusa700Aiding>(tree, "a.");
  roundTrip<Fusa700FixedParams>(tree, "f.");

  unsigned char page[264] = {0};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);
  Fusa700ScenarioParams s;
  try {
    s.readFromDecryptedScenarioPage(page);
  } catch (const ZvException&) {
    return 0;  // a millisecond slot that is no count
  }
  unsigned char once[264] = {0}, twice[264] = {0};
  s.writeToDecryptedScenarioPage(once);
  Fusa700ScenarioParams back;
  back.readFromDecryptedScenarioPage(once);
  back.writeToDecryptedScenarioPage(twice);
  // The millisecond slots (bytes 82 and 90) may move by the float32 step of their seconds.
  for (size_t b = 0; b < sizeof once; ++b)
    if ((b < 82 || b >= 86) && (b < 90 || b >= 94) && once[b] != twice[b]) std::abort();
  for (const int64_t* ms : {&s.gnssCoastingTime, &s.gnssOutageThreshold}) {
    const int64_t again = ms == &s.gnssCoastingTime ? back.gnssCoastingTime : back.gnssOutageThreshold;
    const double step = std::fabs(static_cast<double>(*ms)) * 1.2e-7 + 1.0;
    if (std::fabs(static_cast<double>(again - *ms)) > step) std::abort();
  }
  return 0;
}
