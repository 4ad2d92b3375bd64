// What the frame needs of the FUSA-Core library: its data and its filter factory.
#include "fusacore_library.h"

#include "corefilter.h"

namespace zorvek {
namespace fusacore {

namespace {

AbstractFilter* createCoreFilter(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                                 const ZvString& profile, const SettingsFile& userSettings,
                                 const SettingsFile& savedState) {
  return new FusaCoreFilterImplementation(profiles, record, sampleRate, profile, userSettings, savedState);
}

}  // namespace

const filterframe::LibraryTraits kTraits = {
    "fusacore", "FUSA-Core", "1.0", 1, 0, 0, 'C', 1, 0, {0x06780000}, 1, {"FUSA", "FUSA"},
    createCoreFilter, nullptr, nullptr,
};

}  // namespace fusacore

namespace filterframe {
const LibraryTraits& libraryTraits() { return fusacore::kTraits; }
}  // namespace filterframe

}  // namespace zorvek
