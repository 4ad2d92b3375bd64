// What the frame needs of the FUSA-Core library: its data and its filter factory.
#include "fusacore_library.h"

#include "zvtypes/zvexception.h"

namespace zorvek {
namespace fusacore {

namespace {

AbstractFilter* createCoreFilter(const filterframe::ProfileRegistry&, Spex*, int sampleRate, const ZvString&,
                                 const SettingsFile&, const SettingsFile&) {
  if (sampleRate != 400) throw ZvException("Only 400 Hz SDI data allowed for fusacore");
  throw ZvException("FUSA-Core filter not available");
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
