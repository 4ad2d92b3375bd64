// The 3i library's profile index and filter creation over a profile tree of its own:
// which profiles are indexed, which entry serves a device, which record a name selects,
// and the journal lines of the failures in "fusa3i.log".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filterframe.h"
#include "journaller.h"
#include "library_fixture.h"
#include "test_journal_support.h"
#include "unit_record.h"
#include "zvtypes/zvdeviceid.h"

using namespace zorvek;
using namespace zorvek::filterframe;

namespace {

// Families: 0x03000000 (wider) and 0x03780000 hold the fifth-generation unit 0x03780007;
// 0x02780000 its twin.
const char* const kTree =
    "FUSA.scenarios=U:10:FUSA.exact FUSA.wide FUSA.old FUSA.empty FUSA.nodev FUSA.hidden FUSA.noname FUSA.twin "
    "FUSA.codes FUSA.broken\n"
    // Listed first, but its key comes after the wider family's in index order.
    "FUSA.exact.gp.filter=S:FUSA-3i\nFUSA.exact.gp.filterVersion=S:5.1\nFUSA.exact.gp.type=I:39\n"
    "FUSA.exact.gp.scenario=S:general\nFUSA.exact.gp.supportedDevices=L:1: 58195968\n"
    "FUSA.wide.gp.filter=S:FUSA-3i\nFUSA.wide.gp.filterVersion=S:5.1\nFUSA.wide.gp.type=I:38\n"
    "FUSA.wide.gp.version=I:2\nFUSA.wide.gp.kind=S:base line\nFUSA.wide.gp.scenario=S:general\n"
    "FUSA.wide.gp.supportedDevices=L:1: 50331648\n"
    // Another filter version: not indexed.
    "FUSA.old.gp.filter=S:FUSA-3i\nFUSA.old.gp.filterVersion=S:5.0\nFUSA.old.gp.type=I:38\n"
    "FUSA.old.gp.scenario=S:old\nFUSA.old.gp.supportedDevices=L:1: 58195968\n"
    // FUSA.empty holds nothing; FUSA.nodev names no device.
    "FUSA.nodev.gp.filter=S:FUSA-3i\nFUSA.nodev.gp.filterVersion=S:5.1\nFUSA.nodev.gp.type=I:38\n"
    "FUSA.nodev.gp.scenario=S:nodev\n"
    // Type 230: indexed, usable, not listed.
    "FUSA.hidden.gp.filter=S:FUSA-3i\nFUSA.hidden.gp.filterVersion=S:5.1\nFUSA.hidden.gp.type=I:230\n"
    "FUSA.hidden.gp.scenario=S:hidden\nFUSA.hidden.gp.supportedDevices=L:1: 41418752\n"
    // No gp.scenario: the list entry is the label.
    "FUSA.noname.gp.filter=S:FUSA-3i\nFUSA.noname.gp.filterVersion=S:5.1\nFUSA.noname.gp.type=I:38\n"
    "FUSA.noname.gp.supportedDevices=L:1: 41418752\n"
    "FUSA.twin.gp.filter=S:FUSA-3i\nFUSA.twin.gp.filterVersion=S:5.1\nFUSA.twin.gp.type=I:38\n"
    "FUSA.twin.gp.scenario=S:general\nFUSA.twin.gp.supportedDevices=L:1: 41418752\n"
    // A product-code key.
    "FUSA.codes.gp.filter=S:FUSA-3i\nFUSA.codes.gp.filterVersion=S:5.1\nFUSA.codes.gp.type=I:38\n"
    "FUSA.codes.gp.scenario=S:coded\nFUSA.codes.gp.supportedDevices=U:1:KTa-320\n"
    // Indexed with a type that has no parameters.
    "FUSA.broken.gp.filter=S:FUSA-3i\nFUSA.broken.gp.filterVersion=S:5.1\nFUSA.broken.gp.type=I:42\n"
    "FUSA.broken.gp.scenario=S:broken\nFUSA.broken.gp.supportedDevices=L:1: 50331648\n";

std::string describe(const ZvFilterProfileArray& list) {
  std::string text;
  for (const ZvFilterProfile& p : list) {
    char piece[128];
    std::snprintf(piece, sizeof piece, "%s:%s:%d:%d:%c%d.%d ", p.label, p.kind, p.type, p.version, p.filterType,
                  p.filterMajor, p.filterMinor);
    text += piece;
  }
  return text;
}

std::string keyText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  std::string name = text.c_str();
  if (id.productCode[0]) name += std::string("|") + id.productCode;
  return name;
}

// The built-in tree's "general" profile under another type's prefix (that prefix is not
// listed, so not indexed).
void copyGeneralParameters(const SettingsFile& builtIn, int type, SettingsFile& into) {
  SettingsFile::FlatMap flat;
  builtIn.subTree("FUSA.sc38.fv5_1").flattened(flat, "");
  for (const auto& kv : flat)
    into.setSetting("FUSA.sc" + std::to_string(type) + ".fv5_1." + kv.first, kv.second);
}

std::vector<std::string> errorLines(const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& l : journaltest::splitLines(journaltest::readFile(file)))
    if (l.find("[ERROR] ") != std::string::npos) out.push_back(l.substr(l.find("[ERROR] ") + 8));
  return out;
}

class Fusa3iIndex : public ::testing::Test {
 protected:
  void TearDown() override { cleanupJournaller(); }
  journaltest::TempDir dir;
};

}  // namespace

TEST_F(Fusa3iIndex, ProfilesEntriesAndCreationFailures) {
  fusa3itest::Library lib;
  const ProfileIndex builtIn = lib.registry.index();
  SettingsFile tree;
  ASSERT_EQ(tree.readZvaString(kTree, "", ""), ZV_RESULT_OK);
  copyGeneralParameters(lib.registry.tree(), 38, tree);
  copyGeneralParameters(lib.registry.tree(), 230, tree);
  // The user parameters' defaults.
  SettingsFile::FlatMap user;
  lib.registry.tree().subTree("FUSA.user").flattened(user, "");
  for (const auto& kv : user) tree.setSetting("FUSA.user." + kv.first, kv.second);
  lib.registry.setFilterProfiles(tree);

  // Keys in the frame's order: legacy numbers by value, then the product-code keys.
  const struct {
    const char* key;
    const char* records;
  } entries[] = {
      {"02780000", "hidden::230:0:I5.1 FUSA.noname::38:0:I5.1 general::38:0:I5.1 "},
      {"03000000", "general:base:38:2:I5.1 broken::42:0:I5.1 "},
      {"03780000", "general::39:0:I5.1 "},
      {"80000000|KTa-320", "coded::38:0:I5.1 "},
  };
  const ProfileIndex& index = lib.registry.index();
  ASSERT_EQ(index.size(), sizeof entries / sizeof entries[0]);
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(keyText(index[i].first), entries[i].key) << i;
    EXPECT_EQ(describe(index[i].second), entries[i].records) << entries[i].key;
  }

  // profilesForDevice: the first containing entry, types above 200 left out.
  const struct {
    ZvDeviceId device;
    const char* records;
  } lists[] = {
      {ZvDeviceId_make(0x03780007), "general:base:38:2:I5.1 broken::42:0:I5.1 "},
      {ZvDeviceId_make(0x02780007), "FUSA.noname::38:0:I5.1 general::38:0:I5.1 "},
      {ZvDeviceId_make(0x06780003), ""},
      {ZvDeviceId_make(ZvDeviceId_legacyBit(0x1234), "KTa-320-A2G4"), "coded::38:0:I5.1 "},
      {ZvDeviceId_make(ZvDeviceId_legacyBit(0x1234), "KTa-330"), ""},
  };
  for (const auto& row : lists) EXPECT_EQ(describe(lib.api.profilesForDevice(row.device)), row.records) << keyText(row.device);

  // createFilter, with the library's own journal in the folder.
  const std::string folder = dir.file("");
  lib.api.setLogPath(folder.c_str());
  const std::string log = folder + "fusa3i.log";
  EXPECT_NE(journaltest::readFile(log).find("fusa3i 5.1.0 / 95750 build 4006"), std::string::npos);
  fusa3itest::UnitRecord unit(0x03780007), twin(0x02780007), other(0x06780003), noCode(0x03780007, "KTa-320");
  const SettingsFile empty;
  const struct {
    Spex* record;
    int rate;
    const char* profile;
    const char* error;  // null: a filter is made
  } creations[] = {
      // The wider family's entry serves the unit; the exact family's type 39 (no
      // parameters) is never read.
      {&unit, 400, "", nullptr},
      {&unit, 400, "general", nullptr},
      {&twin, 100, "hidden", nullptr},
      {&twin, 400, "FUSA.noname", nullptr},
      {&unit, 400, "General", "device 03780007 profile General because: Filter Profile not found"},
      {&unit, 400, "nodev", "device 03780007 profile nodev because: Filter Profile not found"},
      {&unit, 400, "old", "device 03780007 profile old because: Filter Profile not found"},
      {&other, 400, "", "device 06780003 profile  because: No profiles available for device"},
      {&unit, 40, "", "device 03780007 profile  because: Unsupported sample rate"},
      {&noCode, 400, "", "device 03780007 profile  because: Unknown product"},
      {&unit, 400, "broken", "device 03780007 profile broken because: "},
  };
  std::vector<std::string> want;
  for (const auto& c : creations) {
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(c.record, c.rate, ZvString(c.profile), empty, empty));
    EXPECT_EQ(f != nullptr, c.error == nullptr) << c.profile << " at " << c.rate;
    if (c.error) want.push_back(std::string("createFilter Could not create filter for ") + c.error);
  }
  gJournal->flush();
  const std::vector<std::string> got = errorLines(log);
  ASSERT_EQ(got.size(), want.size()) << [&] { std::string t; for (auto& l : got) t += l + "\n"; return t; }();
  for (size_t i = 0; i + 1 < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  // A missing parameter names its key.
  EXPECT_EQ(got.back().compare(0, want.back().size(), want.back()), 0) << got.back();
  EXPECT_NE(got.back().find("FUSA.sc42.fv5_1."), std::string::npos) << got.back();

  // The tree itself changes nothing; an empty name brings the built-in set back, twice
  // the same.
  lib.registry.setFilterProfiles(lib.registry.tree());
  EXPECT_EQ(lib.registry.index().size(), 4u);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(lib.api.loadFilterProfiles(ZvString()), 0);
    ASSERT_EQ(lib.registry.index().size(), builtIn.size());
    for (size_t i = 0; i < builtIn.size(); ++i) {
      EXPECT_EQ(keyText(lib.registry.index()[i].first), keyText(builtIn[i].first));
      EXPECT_EQ(describe(lib.registry.index()[i].second), describe(builtIn[i].second));
    }
  }
}
