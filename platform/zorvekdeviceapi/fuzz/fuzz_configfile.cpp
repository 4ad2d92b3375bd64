// Reads any text as a device's configuration file. A file that is taken gives a
// configuration that writes a file reading back into the same configuration; a file
// that is refused gives 278 and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configfile_form.h"
#include "zorvek_settings.h"

namespace {

using zvapi::DeviceConfig;

bool same(const ZvOutputConfiguration& a, const ZvOutputConfiguration& b) {
  return a.dataIdentifier == b.dataIdentifier && a.frequency == b.frequency;
}
bool same(const ZvSyncSetting& a, const ZvSyncSetting& b) {
  return a.line == b.line && a.function == b.function && a.polarity == b.polarity && a.pulseWidth == b.pulseWidth &&
         a.offset == b.offset && a.skipFirst == b.skipFirst && a.skipFactor == b.skipFactor &&
         a.clockPeriod == b.clockPeriod && a.triggerOnce == b.triggerOnce;
}
bool same(const ZvCanOutputConfiguration& a, const ZvCanOutputConfiguration& b) {
  return a.frameFormat == b.frameFormat && a.canDataIdentifier == b.canDataIdentifier && a.canId == b.canId &&
         a.frequency == b.frequency;
}
bool same(int32_t a, int32_t b) { return a == b; }

template <typename T>
bool sameList(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool same(const DeviceConfig& a, const DeviceConfig& b) {
  return a.type == b.type && sameList(a.output, b.output) && sameList(a.sync, b.sync) &&
         a.hasStringMode == b.hasStringMode && a.stringType == b.stringType && a.stringPeriod == b.stringPeriod &&
         a.stringSkip == b.stringSkip && a.hasOptionFlags == b.hasOptionFlags && a.optionFlags == b.optionFlags &&
         a.profile == b.profile && sameList(a.portWords, b.portWords) &&
         a.hasCanConfiguration == b.hasCanConfiguration && a.canConfiguration == b.canConfiguration &&
         sameList(a.can, b.can) && a.hasLocation == b.hasLocation && a.location == b.location;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  zorvek::SettingsFile tree;
  tree.readZvaString(std::string(reinterpret_cast<const char*>(data), size), "", "");
  DeviceConfig config;
  const ZvResultValue read = zvapi::configFromTree(tree, config);
  if (read != ZV_RESULT_OK) {
    if (read != ZV_RESULT_UNREADABLE) std::abort();
    return 0;
  }
  zorvek::SettingsFile written;
  zvapi::configToTree(config, written);
  std::string text;
  // Texts the file form cannot hold (a line feed inside a type or profile) are refused.
  if (written.writeZvaString("", text, "fuzz") != ZV_RESULT_OK) return 0;
  zorvek::SettingsFile back;
  back.readZvaString(text, "", "");
  DeviceConfig again;
  if (zvapi::configFromTree(back, again) != ZV_RESULT_OK || !same(config, again)) std::abort();
  return 0;
}
