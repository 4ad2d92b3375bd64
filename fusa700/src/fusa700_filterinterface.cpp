// What the frame needs of the 700 library: its identity, the filter factory and the
// binary profile writer.
#include <cstdio>
#include <cstring>

#include "filterframe.h"
#include "fusa700filterimplementation.h"
#include "fusa700scenarioparams.h"
#include "scenariopage.h"

namespace zorvek {
namespace fusa700 {

namespace {

// Returns a newly allocated filter that nothing here deletes, so ownership passes to the caller.
AbstractFilter* createFusa700Filter(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                                    const ZvString& profile, const SettingsFile& userSettings,
                                    const SettingsFile& savedState) {
  return new Fusa700FilterImplementation(profiles, record, sampleRate, profile, userSettings, savedState);
}

// Returns 1 on success and 0 for a null page or an unreadable scenario. The scenario is read
// before the page is touched, so a failure leaves the caller's bytes as they were. The page must
// hold kPageSize bytes.
int writeFusa700Page(const SettingsFile& profiles, int profileType, void* page) {
  if (!page) return 0;
  char prefix[64];
  // Scenario type 7 reads the keys under "EMBER.FUSA700.sc7.fv5_1.".
  std::snprintf(prefix, sizeof prefix, "EMBER.FUSA700.sc%u.fv5_1.", static_cast<unsigned>(profileType));
  Fusa700ScenarioParams scenario;
  if (!scenario.readFromFileNoThrow(profiles, prefix)) return 0;
  std::memset(page, 0, DecryptedScenarioPage::kPageSize);
  scenario.writeToDecryptedScenarioPage(page);
  return 1;
}

}  // namespace

// Without extern, a const at namespace scope would have internal linkage.
extern const filterframe::LibraryTraits kTraits700 = {
    "fusa700", "FUSA700", "5.1", 5, 1, 0, '7', 5, 1, {}, 0, {"EMBER.FUSA700", "FUSA"},
    createFusa700Filter, nullptr, writeFusa700Page,
};

}  // namespace fusa700
}  // namespace zorvek

namespace zorvek {
namespace filterframe {
// Refers to a constant with static lifetime, so callers may keep the reference.
const LibraryTraits& libraryTraits() { return fusa700::kTraits700; }
}  // namespace filterframe
}  // namespace zorvek
