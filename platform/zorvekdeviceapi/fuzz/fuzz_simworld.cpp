// Reads any text as a simulator world file. Whatever it gives is a world the
// simulator can set up: at most sixteen devices with distinct, terminated, non-empty
// port names, at most sixteen outputs and four units each, rate lists within their
// bounds; and reading the same text again gives the same world.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_world.h"

namespace {

bool sameBits(const double* a, const double* b, size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// Expects worlds that checkWorld has passed, since strcmp needs terminated ports and the counts
// serve as loop limits.
bool same(const ZvSimDeviceConfig& a, const ZvSimDeviceConfig& b) {
  if (std::strcmp(a.port, b.port) != 0 || a.id.number != b.id.number || a.hardwareVersion != b.hardwareVersion ||
      a.maximumRate != b.maximumRate || a.onboardOrientation != b.onboardOrientation || a.gnss != b.gnss ||
      a.motion != b.motion || a.outputCount != b.outputCount || a.unitCount != b.unitCount ||
      a.lineBaud != b.lineBaud || a.bricked != b.bricked ||
      std::strncmp(a.firmwareExtra, b.firmwareExtra, sizeof a.firmwareExtra) != 0)
    return false;
  if (!sameBits(&a.turnRate, &b.turnRate, 1) || !sameBits(a.softIron, b.softIron, 9) ||
      !sameBits(a.hardIron, b.hardIron, 3) || !sameBits(a.accBias, b.accBias, 3) || !sameBits(a.gyrBias, b.gyrBias, 3))
    return false;
  // These single fields are gathered into arrays so that one byte comparison covers the seven of
  // them.
  const double na[] = {a.dipDeg, a.gravity, a.accNoise, a.gyrNoise, a.magNoise, a.oriNoise, a.dropRate};
  const double nb[] = {b.dipDeg, b.gravity, b.accNoise, b.gyrNoise, b.magNoise, b.oriNoise, b.dropRate};
  if (!sameBits(na, nb, 7)) return false;
  if (!sameBits(a.gyrBiasStep, b.gyrBiasStep, 4) || !sameBits(a.accGain, b.accGain, 3) ||
      !sameBits(&a.dwellSeconds, &b.dwellSeconds, 1))
    return false;
  if (a.rateListCount != b.rateListCount || std::memcmp(a.stringMode, b.stringMode, sizeof a.stringMode) != 0)
    return false;
  // The counts were found equal above, so a's count limits both sides. Only the used part of each
  // rate list is compared; the rateCounts test comes first and stops memcmp when the lengths
  // differ.
  for (int i = 0; i < a.rateListCount; ++i)
    if (a.rateKinds[i] != b.rateKinds[i] || a.rateCounts[i] != b.rateCounts[i] ||
        std::memcmp(a.rateLists[i], b.rateLists[i], sizeof(uint16_t) * a.rateCounts[i]) != 0)
      return false;
  for (int i = 0; i < a.outputCount; ++i)
    if (a.output[i].dataIdentifier != b.output[i].dataIdentifier || a.output[i].frequency != b.output[i].frequency)
      return false;
  return true;
}

// Aborts on a broken bound, which the fuzzer reports as a crash. Each count is checked before it
// is used as a loop limit.
void checkWorld(const ZvSimWorld& w) {
  if (w.deviceCount < 0 || w.deviceCount > ZV_SIM_MAX_DEVICES) std::abort();
  for (int i = 0; i < w.deviceCount; ++i) {
    const ZvSimDeviceConfig& d = w.devices[i];
    // memchr stays within the array, so a missing terminator is found without reading past it, and
    // the strcmp below can rely on one.
    if (!std::memchr(d.port, 0, sizeof d.port) || d.port[0] == 0) std::abort();
    // Looking only at earlier devices covers each pair once, with ports whose terminators are
    // already checked.
    for (int j = 0; j < i; ++j)
      if (std::strcmp(d.port, w.devices[j].port) == 0) std::abort();
    if (d.outputCount < 0 || d.outputCount > 16 || d.unitCount < 0 || d.unitCount > 4) std::abort();
    if (!std::memchr(d.firmwareExtra, 0, sizeof d.firmwareExtra)) std::abort();  // a terminated text
    if (d.rateListCount < 0 || d.rateListCount > 8) std::abort();
    for (int k = 0; k < d.rateListCount; ++k)
      if (d.rateCounts[k] < 0 || d.rateCounts[k] > ZV_SIM_MAX_RATES) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Both worlds start out value-initialised, so fields the reader leaves alone compare equal.
  ZvSimWorld first{}, second{};
  const ZvResultValue a = zvapi::readWorldText(text, &first);
  const ZvResultValue b = zvapi::readWorldText(text, &second);
  // A text is either read or refused as unreadable, and both readings must agree on which.
  if (a != b || (a != ZV_RESULT_OK && a != ZV_RESULT_UNREADABLE)) std::abort();
  if (a != ZV_RESULT_OK) return 0;
  // Has to come before the comparison, which trusts the counts and terminators checked here.
  checkWorld(first);
  if (first.seed != second.seed || first.deviceCount != second.deviceCount) std::abort();
  for (int i = 0; i < first.deviceCount; ++i)
    if (!same(first.devices[i], second.devices[i])) std::abort();
  return 0;
}
