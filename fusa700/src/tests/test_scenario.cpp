// The 700 filter-profile record: settings tree, binary page (decoded by Python's struct).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fusa700scenarioparams.h"
#include "paramio.h"
#include "scenario_page_decoder.h"
#include "scenariopage.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

// Page byte of every value key ("#i" selects element i of a vector).
const std::vector<std::pair<const char*, int>> kPageBytes = {
    {"accDivMon_tauDecay", 22}, {"accDivMon_threshold", 26}, {"accDivMon_time", 30},
    {"accDivMon_time_above_threshold", 34}, {"c_baroadaptation", 38}, {"f_acc_boost", 42}, {"f_acc_clip", 46},
    {"f_gyr_clip", 50}, {"f_magvar", 78}, {"cZruSamplesThreshold", 54}, {"f_cZruNoise", 58},
    {"f_mag_temporal_min", 62}, {"f_mag_temporal_max", 66}, {"nrMagCheck#0", 70}, {"nrMagCheck#1", 74},
    {"gnssCoastingTime", 82}, {"gnssLocalConstant", 86}, {"gnssOutageThreshold", 90},
    {"gnssPositionAccuracyThreshold", 94}, {"sd_holonomic", 98}, {"sd_v_accLowPass", 102},
    {"sd_w_mag_spat", 106}, {"sd_w_mag", 110}, {"stab.sd_v_mag", 114}, {"p_mag_spat", 118}, {"dp_boost", 122},
    {"tau_acc", 126}, {"tau_magavg", 130}, {"tau_magvar", 134}, {"tau_vel", 138}, {"tau_mag_max", 142},
    {"velocity_holonomic", 146}, {"velocity_zero_rotation", 150}, {"gnssPlatform", 194}, {"sd_init_acc", 154},
    {"sd_init_accBias", 158}, {"sd_init_mag", 162}, {"sd_init_gyrBias", 166}, {"sd_init_magVar", 170},
    {"sd_init_orient#0", 174}, {"sd_init_orient#1", 178}, {"sd_init_orient#2", 182}, {"sd_init_pos", 186},
    {"sd_init_vel", 190}};

// The position in this list is the flag's bit number: profileTree switches entries 0, 2, 5 and 7
// on and the tests expect 1 + 4 + 32 + 128 = 0xA5. Reordering the names breaks that match.
const char* const kFlags[] = {"doAccUpdate",    "barometerUpdate",     "gnssUpdate",            "holonomicUpdate",
                              "magFieldUpdate", "doMagAidedVruUpdate", "doContinuousZruUpdate", "doIcc"};

// Looks up the value a kPageBytes row stands for. A key such as "nrMagCheck#1" is cut at the '#':
// the vector setting "nrMagCheck" is read and its element 1 returned. A plain key is read as a
// scalar.
double treeValue(const SettingsFile& tree, const std::string& prefix, const std::string& key) {
  const size_t hash = key.find('#');
  if (hash == std::string::npos) return tree.setting(prefix + key).toDouble();
  return tree.setting(prefix + key.substr(0, hash)).toVector()[std::stoi(key.substr(hash + 1))];
}

// A complete profile under prefix: distinct values, flags 0, 2, 5 and 7 on.
SettingsFile profileTree(const std::string& prefix) {
  SettingsFile t;
  // The series rises strictly (0.125, 0.18225, ...), so two exchanged fields can't go unnoticed.
  // Element keys are skipped without advancing it; their vectors are set whole below.
  double v = 0.125;
  for (const auto& kb : kPageBytes) {
    const std::string key = kb.first;
    if (key.find('#') != std::string::npos) continue;
    t.setSetting(prefix, key, Variant(v));
    v = v * 1.37 + 0.011;
  }
  // These two replace values the loop has already stored. The record keeps both times as integer
  // milliseconds, so a value with a finer fraction would not come back equal; 1.5 s and 4.007 s
  // do.
  t.setSetting(prefix, "gnssCoastingTime", Variant(1.5));
  t.setSetting(prefix, "gnssOutageThreshold", Variant(4.007));
  const double nrMag[2] = {3.5, 12.0};
  t.setSetting(prefix, "nrMagCheck", Variant(Vector(2, nrMag)));
  t.setSetting(prefix, "sd_init_orient", Variant(Vector3(0.5, 0.75, 1.25)));
  for (int b = 0; b < 8; ++b) t.setSetting(prefix, kFlags[b], Variant(b == 0 || b == 2 || b == 5 || b == 7));
  // 300 needs more than one byte, which lets the page test see that just the low byte arrives
  // there: 300 - 256 = 44.
  t.setSetting(prefix, "gp.type", Variant(int32_t(300)));
  t.setSetting(prefix, "gp.version", Variant(int32_t(7)));
  t.setSetting(prefix, "gp.scenario", Variant("general"));
  t.setSetting(prefix, "gp.filter", Variant("FUSA700"));
  t.setSetting(prefix, "gp.filterVersion", Variant("1.2.3"));
  return t;
}

}  // namespace

TEST(Fusa700ScenarioParams, PageAgainstStruct) {
  const std::string P = "FUSA.sc300.";
  const SettingsFile tree = profileTree(P);
  Fusa700ScenarioParams s;
  s.readFromFile(tree, P);
  EXPECT_EQ(s.filterTypeVersion.filterType, '7');
  EXPECT_EQ(s.flags, 0xA5);
  EXPECT_EQ(s.gnssCoastingTime, 1500);
  EXPECT_EQ(s.gnssOutageThreshold, 4007);  // rounded

  unsigned char page[264];
  // The fill pattern shows which bytes the writer leaves alone. The last value, at byte 194, takes
  // four bytes, so the untouched range checked below starts at 198.
  std::memset(page, 0xAB, sizeof page);
  s.writeToDecryptedScenarioPage(page);
  for (int b = 198; b < 262; ++b) ASSERT_EQ(page[b], 0xAB) << b;
  const std::vector<std::string> lines = testsupport::decodeScenarioPage(
      page, ::testing::TempDir() + "fusa700_page.bin",
      std::string(ZV_TEST_SOURCE_DIR) + "/../../filtercommon/tests/decode_scenario_page.py");
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[0], "44");  // 300 & 0xFF
  EXPECT_EQ(lines[1], "7");
  EXPECT_EQ(lines[2], "general             ");
  EXPECT_EQ(lines[63], std::to_string(0xA5));
  // One row for each 4-byte slot from byte 22 to byte 194: (194 - 22) / 4 + 1 = 44. A new value in
  // the page needs a new row and a new count here.
  ASSERT_EQ(kPageBytes.size(), 44u);
  for (const auto& kb : kPageBytes) {
    // "%.9g" carries a float32 exactly.
    const float expected = static_cast<float>(treeValue(tree, P, kb.first));
    // Three lines for type, version and label precede the values, which follow in page order. For
    // tau_vel at byte 138 the line is 3 + 116 / 4 = 32.
    EXPECT_EQ(static_cast<float>(std::stod(lines[3 + (kb.second - 22) / 4])), expected) << kb.first;
  }

  // Back from the page: float32 values, identity kept.
  Fusa700ScenarioParams r;
  // The record starts complete, then type and tau_vel are spoiled: reading the page must leave the
  // type at 1, although the page holds 44, and must replace the 99.
  r.readFromFile(tree, P);
  r.type = 1;
  r.tau_vel = 99.0;
  r.readFromDecryptedScenarioPage(page);
  EXPECT_EQ(r.type, 1);
  EXPECT_STREQ(r.label(), "general");
  EXPECT_EQ(r.tau_vel, static_cast<double>(static_cast<float>(s.tau_vel)));
  EXPECT_EQ(r.initialConditions.sd_init_orient[2], 1.25);
  EXPECT_EQ(r.gnssCoastingTime, 1500);
  EXPECT_EQ(r.gnssOutageThreshold, 4007);
  EXPECT_EQ(r.flags, 0xA5);
  Fusa700ScenarioParams ten;
  // 0.01 s as a float32 is slightly below 0.01, so cutting off after the conversion to
  // milliseconds would give 9. The field is zeroed before reading so that the 10 can come from the
  // page alone.
  ten.gnssCoastingTime = 10;
  std::memset(page, 0, sizeof page);
  ten.writeToDecryptedScenarioPage(page);
  ten.gnssCoastingTime = 0;
  ten.readFromDecryptedScenarioPage(page);
  EXPECT_EQ(ten.gnssCoastingTime, 10);  // not 9 (mend)
}

TEST(Fusa700ScenarioParams, SettingsRoundTripAndFailures) {
  const std::string P = "p.";
  const SettingsFile tree = profileTree(P);
  Fusa700ScenarioParams s;
  s.readFromFile(tree, P);
  SettingsFile out;
  s.writeToFile(out, P);
  SettingsFile::FlatMap a, b;
  tree.flattened(a, "");
  out.flattened(b, "");
  // Equal sizes, together with finding each key of the input in the output, prove that the two
  // trees have the same keys: none lost and none added.
  EXPECT_EQ(a.size(), b.size());
  for (const auto& kv : a) {
    ASSERT_TRUE(out.hasSetting(kv.first)) << kv.first;
    EXPECT_TRUE(out.setting(kv.first) == kv.second) << kv.first;
  }

  struct Ms {
    double s;
    int64_t ms;
  };
  // Halves round away from zero: 1.5 ms gives 2 and -1.5 ms gives -2, where adding a half and
  // rounding down would give -1. The 0.0019 case rules out truncation.
  for (const Ms& c : {Ms{1.5, 1500}, Ms{0.0019, 2}, Ms{0.0015, 2}, Ms{-0.0015, -2}, Ms{0.0014, 1}}) {
    SettingsFile t = profileTree(P);
    t.setSetting(P, "gnssOutageThreshold", Variant(c.s));
    Fusa700ScenarioParams r;
    r.readFromFile(t, P);
    EXPECT_EQ(r.gnssOutageThreshold, c.ms) << c.s;
  }

  // Labels: 19 characters stored; 20 throw after gp.type and gp.version were stored.
  {
    SettingsFile t = profileTree(P);
    t.setSetting(P, "gp.scenario", Variant("abcdefghijklmnopqrs"));
    Fusa700ScenarioParams r;
    r.readFromFile(t, P);
    EXPECT_STREQ(r.label(), "abcdefghijklmnopqrs");
    t.setSetting(P, "gp.scenario", Variant("abcdefghijklmnopqrst"));
    t.setSetting(P, "gp.type", Variant(int32_t(12)));
    t.setSetting(P, "gp.version", Variant(int32_t(13)));
    // Cleared as a marker: if it is still 0 after the exception, the read stopped at the label
    // before reaching gp.filter.
    r.filterTypeVersion.filterType = 0;
    try {
      r.readFromFile(t, P);
      ADD_FAILURE() << "no exception";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_EQ(e.text(), "strcpy failed");
    }
    // A failed read is not rolled back. The record now mixes the new type and version with the old
    // label, so a caller that catches the exception must not take it for either profile.
    EXPECT_EQ(r.type, 12);
    EXPECT_EQ(r.version, 13);
    EXPECT_STREQ(r.label(), "abcdefghijklmnopqrs");
    EXPECT_EQ(r.filterTypeVersion.filterType, 0);  // not read
  }
  // No gp.filter, a missing value, a 3-element nrMagCheck: the read fails naming the key.
  for (const char* key : {"gp.filter", "tau_vel", "gnssPlatform", "sd_init_vel", "nrMagCheck"}) {
    SettingsFile t = profileTree(P);
    if (std::string(key) == "nrMagCheck")
      t.setSetting(P, key, Variant(Vector3(1, 2, 3)));
    else
      t.erase(P + key);
    Fusa700ScenarioParams r;
    try {
      r.readFromFile(t, P);
      ADD_FAILURE() << key;
    } catch (const ZvException& e) {
      // The message must hold the full key with its prefix, for example "p.tau_vel", so that the
      // user can find the entry in the file.
      EXPECT_NE(std::string(e.what()).find(P + key), std::string::npos) << e.what();
    }
  }
}
