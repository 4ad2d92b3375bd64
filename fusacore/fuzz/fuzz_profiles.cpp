// Bytes as a profile file (first byte: text or binary form) loaded into the core
// library's registry. A load that fails keeps the profiles it had; whatever is loaded,
// the index stays sorted with one entry per id, and every record handed out is a
// core record of type 200 or below with terminated texts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filterframe.h"
#include "fusacore_library.h"

using namespace zorvek::filterframe;

namespace {

const ZvDeviceId kDevices[] = {
    ZvDeviceId_make(0x06780003), ZvDeviceId_make(0x01100001), ZvDeviceId_make(0x00B40002),
    ZvDeviceId_make(0xFFFFFFFF80000000ull), ZvDeviceId_make(ZvDeviceId_legacyBit(7), "KTa-630-A5G4"),
};

void checkRecords(const ZvFilterProfileArray& list) {
  for (const ZvFilterProfile& p : list) {
    if (p.type > 200 || p.filterType != 'C' || p.filterMajor != 1 || p.filterMinor != 0) std::abort();
    if (std::memchr(p.kind, 0, sizeof p.kind) == nullptr || std::memchr(p.label, 0, sizeof p.label) == nullptr)
      std::abort();
    if (std::strchr(p.kind, ' ') || std::strchr(p.label, ' ')) std::abort();
  }
}

void checkIndex(const ProfileIndex& index) {
  for (size_t i = 1; i < index.size(); ++i)
    if (!ZvDeviceIdTotalOrder()(index[i - 1].first, index[i].first)) std::abort();
  for (size_t i = 0; i < index.size(); ++i)
    for (size_t j = i + 1; j < index.size(); ++j)
      if (ZvDeviceId_equal(&index[i].first, &index[j].first)) std::abort();
}

bool sameRecords(const ZvFilterProfileArray& a, const ZvFilterProfileArray& b) {
  return a.count() == b.count() && (a.count() == 0 || std::memcmp(a.data, b.data, a.count() * sizeof(ZvFilterProfile)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static ProfileRegistry* registry = new ProfileRegistry(zorvek::fusacore::kTraits);
  // The process id at a fixed width: the name's length reaches the readers' loops, and a
  // run's coverage must not depend on how many digits the id has.
  static const std::string base = [] {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/fuzz_profiles_%010ld", static_cast<long>(::getpid()));
    return std::string(name);
  }();
  const std::string path = base + ((data[0] & 1) ? ".zva" : ".zvb");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  if (registry->loadFilterProfiles(ZvString()) != 0) std::abort();
  ZvFilterProfileArray before[sizeof kDevices / sizeof kDevices[0]];
  for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) before[i] = registry->profilesForDevice(kDevices[i]);
  const int32_t rc = registry->loadFilterProfiles(ZvString(path.c_str()));
  std::remove(path.c_str());
  checkIndex(registry->index());
  for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) {
    const ZvFilterProfileArray now = registry->profilesForDevice(kDevices[i]);
    checkRecords(now);
    if (rc != 0 && !sameRecords(now, before[i])) std::abort();
  }
  return 0;
}
