// What the frame needs of the 3i library: its identity, the filter factory and the
// binary profile writer.
#include <cstdio>
#include <cstring>

#include "filterframe.h"
#include "fusa3ifilterimplementation.h"
#include "fusa3iscenarioparams.h"
#include "scenariopage.h"

namespace zorvek {
namespace fusa3i {

namespace {

// The filter comes from new, so whoever receives the pointer has to delete it.
AbstractFilter* createFusa3iFilter(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                                   const ZvString& profile, const SettingsFile& userSettings,
                                   const SettingsFile& savedState) {
  return new Fusa3iFilterImplementation(profiles, record, sampleRate, profile, userSettings, savedState);
}

// Returns 1 once the page is filled, 0 for a null page or a profile that can't be read.
int writeFusa3iPage(const SettingsFile& profiles, int profileType, void* page) {
  if (!page) return 0;
  char prefix[64];
  // Profile type 7 gives the key prefix "FUSA.sc7.fv5_1.".
  std::snprintf(prefix, sizeof prefix, "FUSA.sc%d.fv5_1.", profileType);
  Fusa3iScenarioParams scenario;
  if (!scenario.readFromFileNoThrow(profiles, prefix)) return 0;
  // Cleared only after a successful read, so a failed one leaves the caller's page untouched; the
  // page needs room for kPageSize bytes.
  std::memset(page, 0, DecryptedScenarioPage::kPageSize);
  scenario.writeToDecryptedScenarioPage(page);
  return 1;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes it external.
extern const filterframe::LibraryTraits kTraits = {
    "fusa3i", "FUSA-3i", "5.1", 5, 1, 0, 'I', 5, 1, {}, 0, {"FUSA", nullptr},
    createFusa3iFilter, nullptr, writeFusa3iPage,
};

}  // namespace fusa3i

namespace filterframe {
const LibraryTraits& libraryTraits() { return fusa3i::kTraits; }
}  // namespace filterframe

}  // namespace zorvek
