// The 3i scenario and fixed parameters (settings trees and binary pages, the page floats
// decoded by Python's struct) and the parameter derivation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fusa3ifixedparams.h"
#include "fusa3iparams.h"
#include "fusa3iscenarioparams.h"
#include "fusacommon.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "hardwareparams.h"
#include "key_tables.h"
#include "scenario_page_decoder.h"
#include "scenariopage.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

// Page bytes of the scenario values (the page layout of the profile record).
const std::vector<std::pair<const char*, int>> kScenarioBytes = {
    {"dp_boost", 22}, {"f_acc_clip", 26}, {"f_acc_dynamic", 30}, {"f_clipSolve_boost#0", 34},
    {"f_clipSolve_boost#1", 38}, {"f_clipSolve_boost#2", 42}, {"f_clipSolve_boost#3", 46}, {"f_gyr_clip", 50},
    {"f_gyr_dynamic", 54}, {"f_mag_temporal_max", 58}, {"f_mag_temporal_min", 62}, {"f_magvar", 66},
    {"nrMagCheck#0", 70}, {"nrMagCheck#1", 74}, {"p_mag_spat", 78}, {"sd_v_accLowPass", 82},
    {"sd_w_mag_spat", 86}, {"sd_w_mag", 90}, {"stab.sd_v_mag", 94}, {"tau_acc", 98}, {"tau_mag_local", 102},
    {"tau_mag_max", 106}, {"tau_magavg", 110}, {"tau_magvar", 114}, {"tau_vel", 118},
    {"validity.accThreshold", 122}, {"validity.magThreshold", 126}, {"validity.gyroBiasThreshold", 130},
    {"validity.angularUncertaintyThreshold", 134}, {"zruDuration", 138}, {"f_zruThreshold", 142},
    {"omegaRedefTyp", 146}, {"maxRedefRate", 150}, {"delta_x0_threshold", 154}, {"sdHeading_threshold", 158},
    {"magDist_threshold", 162}, {"magVerticalAngle", 166}, {"magDistNorm_max", 170},
    {"tau_redefine_temporal", 174}, {"tau_redefine_delta_x0", 178}, {"tau_redefine_sdHeading", 182},
    {"omegaRedefMin", 186}, {"accDivMon_threshold", 190}, {"accDivMon_tauDecay", 202}, {"accDivMon_time", 194},
    {"accDivMon_time_above_threshold", 198}, {"f_acc_boost", 206}, {"f_zruNoise", 210}, {"f_cZruNoise", 214},
    {"cZruSamplesThreshold", 218}, {"orv_C", 222}, {"orv_N_ratio", 226}, {"orv_threshold_b", 230},
    {"orv_threshold_MM", 234}, {"orv_f_gyrRange", 238}, {"sd_init_acc", 242}, {"sd_init_gyrBias", 246},
    {"sd_init_mag", 250}, {"sd_init_magvar", 254}, {"sd_init_orient", 258}};

// Page bytes of the fixed values (the page layout of the product parameters).
const std::vector<std::pair<const char*, int>> kFixedBytes = {
    {"accCalIgnoreTime", 22}, {"accCalInclinationThreshold", 26}, {"accCalLowPassEstimationTime", 30},
    {"accCalMaxGainDiffSanityCheck", 34}, {"accCalMaxUpdates", 38}, {"accCalOmegaStillness", 42},
    {"accCalPosNegEstimationTime", 46}, {"accCalFusaCorrectionThreshold", 50},
    {"accDivMon_threshold_highBoost", 54}, {"accMaxStillness", 58}, {"angleDiffFromModelMax", 62},
    {"dipDiffFromModelMax", 66}, {"f_acc_boost_decrease_time", 70}, {"f_acc_boost_increase_time", 74},
    {"f_gyrLPF_dynamic", 78}, {"f_mag_gyrBiasStd_exp", 82}, {"f_mag_gyrBiasStdMax", 86},
    {"f_mag_gyrBiasStdMin", 90}, {"f_mag_magAvgVar_exp", 94}, {"f_mag_magAvgVarMin", 98}, {"f_magDist", 102},
    {"f_tau_gyrBiasStdMax", 106}, {"f_tau_gyrBiasStdMin", 110}, {"f_tau_magDistAvgMax", 114},
    {"f_tau_magDistAvgMin", 118}, {"gyrBiasStdMax", 122}, {"gyrBiasStdMin", 126}, {"gyrBiasUncertainty_th", 130},
    {"initial_f_acc_boost_max", 134}, {"initial_f_acc_boost_min", 138}, {"m0defNorm", 142},
    {"magDistAvgMax", 146}, {"magDistAvgMin", 150}, {"magDistMax", 154}, {"magDistMin", 158}, {"magResTh", 162},
    {"magResThGyrBias", 166}, {"magResTimeD", 170}, {"magResTimeU", 174}, {"magResWinCountDelayTime", 178},
    {"magResWinTh", 182}, {"magResWinTime", 186}, {"magVarInputClamp", 190}, {"normDiffFromModelMax", 194},
    {"nrZruCheck", 198}, {"omegaMaxStillness", 202}, {"sd_v_m0def", 206}, {"sd_v_mag", 210},
    {"sigmaDqZruThreshold", 214}, {"sigmaDvZruThreshold", 218}, {"stillnessDetectionRate", 222},
    {"tau_f_gyrLPF_dynamic", 226}, {"tauMagAvg0", 230}, {"tauMagDistAvgD", 234}, {"tauMagDistAvgU", 238},
    {"tauMagVar", 242}};

// The decoder's lines: type, version, label, 60 slots, flags.
std::vector<std::string> decode(const unsigned char* page) {
  // The page passes through a file in the test's temporary directory to the shared Python script.
  // Going outside the C++ reader means that a layout error made alike in writer and reader still
  // shows.
  return testsupport::decodeScenarioPage(page, ::testing::TempDir() + "fusa3i_page.bin",
                                         std::string(ZV_TEST_SOURCE_DIR) +
                                             "/../filtercommon/tests/decode_scenario_page.py");
}

// The tree value under prefix of a key, "#i" selecting element i of a vector.
double treeValue(const SettingsFile& tree, const std::string& prefix, const std::string& key) {
  // "f_clipSolve_boost#2" becomes the setting "f_clipSolve_boost" and element 2 of its vector; a
  // key without '#' is read as a plain number.
  const size_t hash = key.find('#');
  if (hash == std::string::npos) return tree.setting(prefix + key).toDouble();
  return tree.setting(prefix + key.substr(0, hash)).toVector()[std::stoi(key.substr(hash + 1))];
}

// Gives a complete tree, which the tests then alter in single keys. Completeness matters because
// reading throws on a missing required key.
SettingsFile defaultScenarioTree(const std::string& prefix) {
  Fusa3iScenarioParams s;
  s.initHardCoded();
  SettingsFile tree;
  s.writeToFile(tree, prefix);
  return tree;
}

}  // namespace

TEST(Fusa3iScenario, EveryPageFloatIsTheFloat32OfItsField) {
  // Distinct values for every key, set in the tree; then read, paged and decoded.
  SettingsFile tree = defaultScenarioTree("p.");
  int n = 0;
  for (const auto& kb : kScenarioBytes) {
    const std::string key = kb.first;
    // The counter rises before use, so the first key gets 1.37 and the second 1.74. As no two
    // slots share a value, a pair of swapped page positions cannot go unnoticed.
    const double v = 1.0 + 0.37 * ++n;
    const size_t hash = key.find('#');
    if (hash == std::string::npos) {
      // Reading rounds this setting to whole samples, so it gets 123, which rounding leaves alone;
      // a fraction would make the page differ from the tree.
      tree.setSetting("p.", key, Variant(key == "cZruSamplesThreshold" ? 123.0 : v));
    } else {
      // The elements of a vector arrive as separate table rows. Reading the stored vector back
      // before changing one element keeps those set by earlier rows.
      Vector vec = tree.setting("p." + key.substr(0, hash)).toVector();
      vec[std::stoi(key.substr(hash + 1))] = v;
      tree.setSetting("p.", key.substr(0, hash), Variant(vec));
    }
  }
  tree.setSetting("p.", "gp.type", Variant(300));
  tree.setSetting("p.", "gp.scenario", Variant("abc"));
  tree.setSetting("p.", "doClipSolve", Variant(true));
  tree.setSetting("p.", "doIcc", Variant(true));
  Fusa3iScenarioParams s;
  s.readFromFile(tree, "p.");
  unsigned char page[264];
  // A non-zero fill makes a slot that the writer skips decode to something other than its expected
  // value.
  std::memset(page, 0xEE, sizeof page);
  s.writeToDecryptedScenarioPage(page);
  const std::vector<std::string> lines = decode(page);
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[0], "44");  // 300 modulo 256
  EXPECT_EQ(lines[2], "abc                 ");
  for (const auto& kb : kScenarioBytes) {
    const float expect = static_cast<float>(treeValue(tree, "p.", kb.first));
    char text[32];
    // Nine significant digits tell any two float32 values apart, so equal text means an equal
    // float.
    std::snprintf(text, sizeof text, "%.9g", expect);
    EXPECT_EQ(lines[3 + (kb.second - 22) / 4], text) << kb.first;
  }
  // Flags: bits 0, 2, 3, 9 of the default set plus 1 (clip solve) and 14 (ICC).
  EXPECT_EQ(lines[63], std::to_string((1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 9) | (1 << 14)));

  // Back from the page: float32 values, identity kept.
  Fusa3iScenarioParams back;
  // The page read does not replace type and label, so they must be set beforehand. Below they are
  // still 38 and "demo", although the page carries 44 and "abc".
  back.initHardCoded();
  back.readFromDecryptedScenarioPage(page);
  EXPECT_EQ(back.type, 38);
  EXPECT_STREQ(back.label(), "demo");
  // In the page this value sits at byte 202, behind accDivMon_time at 194 and
  // accDivMon_time_above_threshold at 198. Checking it together with accDivMon_time catches a
  // reader that takes them in the order of the table above.
  EXPECT_EQ(back.accDivMon_tauDecay, static_cast<float>(treeValue(tree, "p.", "accDivMon_tauDecay")));
  EXPECT_EQ(back.accDivMon_time, static_cast<float>(treeValue(tree, "p.", "accDivMon_time")));
  EXPECT_EQ(back.initialConditions.sd_init_orient, static_cast<float>(treeValue(tree, "p.", "sd_init_orient")));
  EXPECT_EQ(back.flags, s.flags);
}

TEST(Fusa3iScenario, SettingsRules) {
  const SettingsFile base = defaultScenarioTree("s.");
  {
    SCOPED_TRACE("older zero-rotation key");
    SettingsFile t = base;
    // Only the older spelling is left in the tree. It must still be read, while writing the set
    // out again uses the current spelling alone.
    t.erase("s.f_zruThreshold");
    t.setSetting("s.", "f_zruTheshold", Variant(4.5));
    Fusa3iScenarioParams s;
    s.readFromFile(t, "s.");
    EXPECT_EQ(s.f_zruThreshold, 4.5);
    SettingsFile out;
    s.writeToFile(out, "");
    EXPECT_TRUE(out.hasSetting("f_zruThreshold"));
    EXPECT_FALSE(out.hasSetting("f_zruTheshold"));
    t.erase("s.f_zruTheshold");
    try {
      s.readFromFile(t, "s.");
      ADD_FAILURE();
    } catch (const ZvException& e) {
      // With both spellings gone, the exception names the older one.
      EXPECT_NE(std::string(e.what()).find("s.f_zruTheshold"), std::string::npos) << e.what();
    }
  }
  {
    SCOPED_TRACE("labels of 19 and 20 characters");
    SettingsFile t = base;
    // Nineteen characters are kept whole. The twenty-character label below loses its last letter,
    // 'j', without an exception.
    t.setSetting("s.", "gp.scenario", Variant("0123456789abcdefghi"));
    Fusa3iScenarioParams s;
    s.readFromFile(t, "s.");
    EXPECT_STREQ(s.label(), "0123456789abcdefghi");
    t.setSetting("s.", "gp.scenario", Variant("0123456789abcdefghij"));
    s.readFromFile(t, "s.");
    EXPECT_STREQ(s.label(), "0123456789abcdefghi");
  }
  {
    SCOPED_TRACE("no filter type");
    SettingsFile t = base;
    t.erase("s.gp.filter");
    t.setSetting("s.", "tau_vel", Variant(7.5));
    Fusa3iScenarioParams s;
    // Zeroed so that the 0x49 found afterwards can only come from the read, which fills in the
    // type and version 5.1.0 (5 · 100 + 1 · 10 + 0 = 510) when the tree names no filter.
    s.filterTypeVersion.filterType = 0;
    s.readFromFile(t, "s.");
    EXPECT_EQ(s.filterTypeVersion.filterType, 0x49);
    EXPECT_EQ(s.filterTypeVersion.versionMajor * 100 + s.filterTypeVersion.versionMinor * 10 +
                  s.filterTypeVersion.versionRevision,
              510);
    // A missing filter type must not end the read early: the other settings still arrive.
    EXPECT_EQ(s.tau_vel, 7.5);
  }
  {
    SCOPED_TRACE("whole samples and the 3i type read back");
    SettingsFile t = base;
    t.setSetting("s.", "cZruSamplesThreshold", Variant(100.7));
    Fusa3iScenarioParams s;
    s.readFromFile(t, "s.");
    // 100.7 is rounded to the nearest whole sample, not cut down to 100.
    EXPECT_EQ(s.cZruSamplesThreshold, 101.0);
    EXPECT_EQ(base.setting("s.gp.filter").toStdString(), "FUSA-3i");
    EXPECT_EQ(s.filterTypeVersion.filterType, 0x49);
  }
  {
    SCOPED_TRACE("a missing key names prefix + key; short arrays are refused");
    SettingsFile t = base;
    t.erase("s.tau_magvar");
    Fusa3iScenarioParams s;
    EXPECT_FALSE(s.readFromFileNoThrow(t, "s."));
    SettingsFile u = base;
    // The setting has exactly two elements, so a vector of three is refused as well.
    u.setSetting("s.", "nrMagCheck", Variant(Vector(3)));
    try {
      s.readFromFile(u, "s.");
      ADD_FAILURE();
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find("s.nrMagCheck"), std::string::npos);
    }
  }
}

TEST(Fusa3iFixed, ProductSetsRoundTripAndPage) {
  struct Case {
    Fusa3iFixedParams* set;
    int type, version, flagWord;
  };
  MkIV1FixedParams a;
  MkIV10FixedParams b;
  MkIV100FixedParams c;
  MkV10FixedParams d;
  MkV100FixedParams e;
  // Each row gives the set, its page type and version, and the flag word expected as the last
  // decoded line.
  const Case cases[] = {{&a, 203, 13, 140}, {&b, 202, 14, 132}, {&c, 201, 13, 148}, {&d, 207, 3, 132}, {&e, 206, 4, 148}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    SettingsFile tree;
    k.set->writeToFile(tree, "FUSA.sc201.fv5_1.");
    Fusa3iFixedParams r;
    r.readFromFile(tree, "FUSA.sc201.fv5_1.");
    SettingsFile again;
    r.writeToFile(again, "FUSA.sc201.fv5_1.");
    SettingsFile::FlatMap fa, fb;
    tree.flattened(fa, "");
    again.flattened(fb, "");
    EXPECT_EQ(fa.size(), 69u);
    // Equal sizes are asserted first; only then does looking up the keys of fa in fb also prove
    // that fb holds nothing extra.
    ASSERT_EQ(fa.size(), fb.size());
    for (const auto& kv : fa) EXPECT_TRUE(fb.count(kv.first) && fb.at(kv.first) == kv.second) << kv.first;
    EXPECT_EQ(r.gp_supportedDevices.count(), 2u);

    unsigned char page[264];
    std::memset(page, 0x5A, sizeof page);
    k.set->writeToDecryptedScenarioPage(page);
    EXPECT_EQ(page[0], k.type);
    EXPECT_EQ(page[1], k.version);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 2), 20), "fixed               ");
    // The last fixed value starts at byte 242 and ends at 245, and the flags start at 262. The
    // writer must leave the bytes between them as it found them, hence the 0x5A fill.
    for (int i = 246; i < 262; ++i) EXPECT_EQ(page[i], 0x5A) << i;
    const std::vector<std::string> lines = decode(page);
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[63], std::to_string(k.flagWord));
    for (const auto& kb : kFixedBytes) {
      char text[32];
      // The tree holds doubles and the page float32, so the expected value is narrowed before it
      // is printed.
      std::snprintf(text, sizeof text, "%.9g", static_cast<float>(tree.setting(std::string("FUSA.sc201.fv5_1.") + kb.first).toDouble()));
      EXPECT_EQ(lines[3 + (kb.second - 22) / 4], text) << kb.first;
    }
    if (k.type == 203) {
      // nrZruCheck 1e12: nine digits name the float32 999999995904 uniquely.
      EXPECT_EQ(static_cast<double>(static_cast<float>(std::stod(lines[3 + (198 - 22) / 4]))), 999999995904.0);
    }
  }
  EXPECT_EQ(c.gp_supportedDevices[0], 0x02700000u);
  EXPECT_EQ(e.gp_supportedDevices[1], 0x03780000u);
  unsigned char page[264];
  c.writeToDecryptedScenarioPage(page);
  // The same type 201 and version 13 as in the table, written in hexadecimal.
  EXPECT_EQ(page[0], 0xC9);
  EXPECT_EQ(page[1], 0x0D);
}

TEST(Fusa3iFixed, ReadStopsAtTheMissingKeyAndPagesThreeEnableBits) {
  MkIV1FixedParams src;
  // All eight low bits are set, to show where the two forms part: the page keeps only the lowest
  // three, while the tree keeps the full 255.
  src.accCalEnableGainBitfield = 255;
  SettingsFile tree;
  src.writeToFile(tree, "f.");
  unsigned char page[264];
  src.writeToDecryptedScenarioPage(page);
  EXPECT_EQ(page[262] & 7, 7);
  EXPECT_EQ(tree.setting("f.accCalEnableGainBitfield").toInt32(), 255);
  {
    SettingsFile t = tree;
    // The read assigns fields as it goes and does not roll back. A set whose read threw therefore
    // holds a mixture: new values before the missing key and previous ones from it on.
    t.erase("f.tauMagVar");
    Fusa3iFixedParams r;
    try {
      r.readFromFile(t, "f.");
      ADD_FAILURE();
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find("f.tauMagVar"), std::string::npos);
    }
    EXPECT_EQ(r.tauMagVar, 0.0);
    EXPECT_EQ(r.tauMagDistAvgU, 1000.0);  // the one before it was assigned
  }
  {
    SettingsFile t = tree;
    t.erase("f.accCalEnableGainBitfield");
    Fusa3iFixedParams r;
    EXPECT_FALSE(r.readFromFileNoThrow(t, "f."));
    // The bit field is read before accCalIgnoreTime, so this field still has its initial 0
    // although the tree holds a value for it.
    EXPECT_EQ(r.accCalIgnoreTime, 0.0);
  }
  Fusa3iFixedParams empty;
  // A freshly constructed set has no label, and the page field is then filled with 20 spaces.
  empty.writeToDecryptedScenarioPage(page);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 2), 20), std::string(20, ' '));
}

namespace {

// A value of v's kind that differs from it (k keeps the values of different keys apart).
Variant otherValue(const Variant& v, int k) {
  switch (v.type()) {
    case Variant::TypeBool:
      return Variant(!v.toBool());
    case Variant::TypeInt32:
      // Adding at least 1 guarantees a change even for k = 0; the double case adds at least 0.5
      // for the same reason.
      return Variant(v.toInt32() + 1 + k);
    case Variant::TypeDouble:
      return Variant(v.toDouble() + 0.5 + k);
    case Variant::TypeString:
      return Variant(v.toStdString() + "-" + std::to_string(k));
    case Variant::TypeIntList: {
      IntList l = v.toIntList();
      // The list grows by one entry, so it differs from the old one whatever that held; k makes
      // the entry distinct for each key.
      l.append(static_cast<unsigned>(0x01000000 + k));
      return Variant(l);
    }
    default:
      // A kind not handled above fails the test here, since returning v unchanged would break the
      // promise of a differing value.
      ADD_FAILURE() << "unexpected kind " << static_cast<int>(v.type());
      return v;
  }
}

}  // namespace

TEST(Fusa3iFixed, AReadStoppedByAMissingKeyChangesExactlyTheFieldsBeforeIt) {
  // The set read into holds a product set; the tree holds another value for every one of
  // the 69 keys. Lacking key i, the read throws naming it and has assigned keys 0..i-1:
  // lacking the first changes nothing, lacking the last changes the other 68.
  const std::vector<std::string>& keys = fusa3itest::fixedKeys();
  // The keys must be listed in the order in which the reader takes them, because the checks below
  // treat index i as the position in that order. A new setting has to be inserted at its place in
  // the list and the count raised.
  ASSERT_EQ(keys.size(), 69u);
  // The same product set as r in the loop below, so a field that the read did not reach can be
  // compared with oldValues.
  const MkIV10FixedParams before;
  SettingsFile old;
  before.writeToFile(old, "f.");
  SettingsFile::FlatMap flat;
  old.flattened(flat, "");
  ASSERT_EQ(flat.size(), keys.size());
  std::vector<Variant> oldValues, newValues;
  for (size_t j = 0; j < keys.size(); ++j) {
    ASSERT_TRUE(old.hasSetting("f." + keys[j])) << keys[j];
    oldValues.push_back(old.setting("f." + keys[j]));
    newValues.push_back(otherValue(oldValues.back(), static_cast<int>(j)));
    // A value equal to the old one would not be counted as changed, and the count at the end of
    // the loop would come out too low.
    EXPECT_TRUE(newValues.back() != oldValues.back()) << keys[j];
  }
  for (size_t missing = 0; missing < keys.size(); ++missing) {
    SCOPED_TRACE("missing " + keys[missing]);
    SettingsFile t;
    for (size_t j = 0; j < keys.size(); ++j)
      if (j != missing) t.setSetting("f." + keys[j], newValues[j]);
    // A new object for every missing key; otherwise the values assigned in the previous pass would
    // pass for old ones.
    MkIV10FixedParams r;
    try {
      r.readFromFile(t, "f.");
      ADD_FAILURE() << "no exception";
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find("f." + keys[missing]), std::string::npos) << e.what();
    }
    SettingsFile after;
    r.writeToFile(after, "f.");
    size_t changed = 0;
    for (size_t j = 0; j < keys.size(); ++j) {
      const Variant got = after.setting("f." + keys[j]);
      // With missing = 2, keys 0 and 1 must hold new values and keys 2 to 68 the old ones, which
      // makes two changes. Comparing values as well as the count shows that the right fields
      // changed.
      EXPECT_TRUE(got == (j < missing ? newValues[j] : oldValues[j])) << keys[j];
      changed += got != oldValues[j];
    }
    EXPECT_EQ(changed, missing);
  }
}

namespace {

// One valid set of the five sources that initialize() takes. Tests build a new one and alter
// single members, so an effect can be traced to that member.
struct Inputs {
  Fusa3iScenarioParams scenario;
  KtMk4HardwareParams hw;
  FusaUserParams user;
  MkIV100FixedParams fixed;
  Fusa3iFilterSteps steps;
  Inputs() {
    scenario.initHardCoded();
    hw.ndAcc = Vector3(0.002, 0.002, 0.002);
    hw.ndGyr = Vector3(0.0347, 0.0347, 0.0347);
    hw.sdMag = Vector3(0.001, 0.001, 0.001);
    hw.biasCoeffGyr = Vector3(0.1, 0.1, 0.1);
    hw.biasTauGyr = Vector3(100, 100, 100);
    hw.clipAcc = 160;
    hw.clipGyr = 2000;
    user.sampleRate = 100.0;
    // On the equator but at longitude 10, because the position (0, 0, 0) counts as not set and
    // would be replaced by the default site.
    user.storedLatLongAlt = Vector3(0.0, 10.0, 0.0);
  }
};

}  // namespace

TEST(Fusa3iDerivation, EdgeCasesOfTheDerivation) {
  Inputs in;
  Fusa3iParams p;
  p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
  EXPECT_EQ(p.sampleTime, 0.01);
  // 0.02 is the density 0.002 times √100 for the 100 Hz rate; sigmaDv below is that value times
  // the sample time of 0.01 s, 0.0002.
  EXPECT_NEAR(p.sQvAcc(0, 0), 0.02, 1e-17);
  EXPECT_EQ(p.sQvAcc(0, 1), 0.0);
  EXPECT_NEAR(p.sigmaDv[1], 0.0002, 1e-18);
  // The z axis points up, so gravity is negative; the size is normal gravity at the equator.
  EXPECT_NEAR(p.gravity_l[2], -9.780327, 1e-12);
  EXPECT_NEAR(p.earthRotation_l[0], 0.0, 1e-19);
  // 2π / 86400 s. On the equator the rotation axis lies level and points north, which is the y
  // axis here, so the other two components vanish.
  EXPECT_NEAR(p.earthRotation_l[1], 7.27220521664304e-05, 1e-19);
  EXPECT_NEAR(p.earthRotation_l[2], 0.0, 1e-19);
  // w = z = √0.5 is a quarter turn about the vertical, the angle between a frame with x to the
  // north and one with x to the east.
  EXPECT_NEAR(p.q_NWU2ENU.w, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(p.q_NWU2ENU.z, std::sqrt(0.5), 1e-15);
  // The default of this matrix is the identity, so the zero shows that the derivation really
  // cleared the vertical element.
  EXPECT_EQ(p.RnMagUpdate(2, 2), 0.0);
  // Declination of the model at the site; m0 and axis_redef follow it.
  const double dec = 0.017453292519943295 * estimateDeclination(2015, 1, 1, 0.0, 10.0, 0.0);
  EXPECT_EQ(p.declination_angle_rad, dec);
  // The reference field is turned east by the declination, which gives its east component the sine
  // of that angle.
  EXPECT_NEAR(p.m0[0], std::sin(dec), 1e-15);
  // At 100 samples per second, 60 samples last 0.6 s, 5 last 0.05 s and 300 last 3 s.
  EXPECT_EQ(p.magResCountUpTh, 60);
  EXPECT_EQ(p.magResWinCountUpTh, 60);
  EXPECT_EQ(p.magResWinCountDelaySamples, 5);
  EXPECT_EQ(p.magResCountD0, 300);
  EXPECT_TRUE(p.accCalGainPosNegEnabledX);
  EXPECT_FALSE(p.accCalGainPosNegEnabledY || p.accCalGainPosNegEnabledZ);
  EXPECT_DOUBLE_EQ(p.m_f_acc_boost_delta_increase, 140.0);
  EXPECT_DOUBLE_EQ(p.m_f_acc_boost_delta_decrease, 700.0 / 60.0);
  EXPECT_TRUE(p.doMagAidedUpdate);
  EXPECT_TRUE(p.doMagUpdate);
  EXPECT_TRUE(p.doRedefineMagDist);
  EXPECT_EQ(p.accDivMonIgnoreSamples, 100u);
  EXPECT_EQ(p.cZruSamplesThreshold, 100u);
  // The scenario supplies a threshold of 6, which replaces the 5 that a new parameter set starts
  // with.
  EXPECT_NEAR(p.zruGyrThresholdSquared, std::pow(p.sQvGyr(0, 0) * 6.0, 2), 1e-18);
  EXPECT_NE(p.filterSteps(), nullptr);
  // The parameters keep a copy of the step set, so later changes to the caller's object do not
  // reach them.
  EXPECT_NE(p.filterSteps(), &in.steps);

  // Position (0, 0, 0) is replaced by the default site before anything uses it.
  Inputs zero;
  zero.user.storedLatLongAlt = Vector3(0, 0, 0);
  Fusa3iParams z;
  z.initialize(zero.scenario, zero.hw, zero.user, zero.fixed, zero.steps);
  EXPECT_NEAR(z.storedLatLongAlt[0], ::kDefaultLatitudeDeg, 1e-12);
  EXPECT_LT(z.gravity_l[2], -9.81);  // 51° north: stronger than at the equator

  // Switch tables.
  struct Sw {
    bool mag, vru, czru, altFixed, noRedefMagDist;
    bool aided, vruOut, magOut, czruOut, redefMagDist;
  };
  // The first five columns are switches put in, the last five what is derived. In these rows the
  // magnetically aided update runs when mag is on and vru is off, so vru displaces it in the first
  // row. doCZruUpdate is on if either the scenario switch or the fixed set's alternative flag is
  // on, and doRedefineMagDist is the inverse of its "no" flag.
  const Sw sw[] = {{true, true, false, true, true, false, true, true, true, false},
                   {true, false, false, true, false, true, false, true, false, true},
                   {false, false, true, false, false, false, false, false, true, true}};
  for (const Sw& c : sw) {
    // New inputs for each row, since a switch that one row sets would otherwise carry over into
    // the next.
    Inputs s;
    s.scenario.setFlag(Fusa3iScenarioParams::DoMagUpdate, c.mag);
    s.scenario.setFlag(Fusa3iScenarioParams::DoMagAidedVruUpdate, c.vru);
    s.scenario.setFlag(Fusa3iScenarioParams::DoCZruUpdate, c.czru);
    s.scenario.setFlag(Fusa3iScenarioParams::NoRedefineMagDist, c.noRedefMagDist);
    s.fixed.doAccDivMon_alternative = c.altFixed;
    Fusa3iParams q;
    q.initialize(s.scenario, s.hw, s.user, s.fixed, s.steps);
    EXPECT_EQ(q.doMagAidedUpdate, c.aided);
    EXPECT_EQ(q.doMagAidedVruUpdate, c.vruOut);
    EXPECT_EQ(q.doMagUpdate, c.magOut);
    EXPECT_EQ(q.doCZruUpdate, c.czruOut);
    EXPECT_EQ(q.doRedefineMagDist, c.redefMagDist);
  }
}

TEST(Fusa3iDerivation, RefusedInputsNameTheirParameter) {
  struct Case {
    const char* name;
    void (*spoil)(Inputs&);
  };
  // Each row spoils otherwise valid inputs and names the parameter that the message must contain.
  // The lambdas capture nothing, as they have to convert to plain function pointers. The sdMag row
  // also zeroes stab_sd_v_mag, and the 1e300 row asks for a time whose number of samples fits no
  // integer.
  const Case cases[] = {
      {"sampleRate", [](Inputs& i) { i.user.sampleRate = 0.0; }},
      {"sampleRate", [](Inputs& i) { i.user.sampleRate = -100.0; }},
      {"ndAcc", [](Inputs& i) { i.hw.ndAcc[1] = 0.0; }},
      {"ndGyr", [](Inputs& i) { i.hw.ndGyr[2] = NAN; }},
      {"sdMag", [](Inputs& i) { i.hw.sdMag = Vector3(0, 0, 0), i.scenario.stab_sd_v_mag = 0.0; }},
      {"sd_v_accLowPass", [](Inputs& i) { i.scenario.sd_v_accLowPass = 0.0; }},
      {"f_cZruNoise", [](Inputs& i) { i.scenario.f_cZruNoise = 0.0; }},
      {"sd_v_mag", [](Inputs& i) { i.fixed.sd_v_mag = 0.0; }},
      {"accDivMon_time", [](Inputs& i) { i.scenario.accDivMon_time = -1.0; }},
      {"accDivMon_time_above_threshold", [](Inputs& i) { i.scenario.accDivMon_time_above_threshold = INFINITY; }},
      {"magResTimeU", [](Inputs& i) { i.fixed.magResTimeU = 1e300; }},
      {"cZruSamplesThreshold", [](Inputs& i) { i.scenario.cZruSamplesThreshold = -5.0; }},
  };
  for (const Case& c : cases) {
    Inputs in;
    c.spoil(in);
    Fusa3iParams p;
    try {
      p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
      ADD_FAILURE() << c.name;
    } catch (const ZvException& e) {
      // Every refusal in the table carries the same result value; the parameter is told apart only
      // by the text.
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

namespace {

// The written set, plus the two things the written form leaves out: the squared
// zero-rotation threshold and the switched-on steps.
SettingsFile::FlatMap derivedSet(const Fusa3iParams& p) {
  SettingsFile tree;
  p.writeToFile(tree, "");
  // Stored under a prefix of its own, so these extra entries cannot collide with a real setting.
  tree.setSetting("notWritten.zruGyrThresholdSquared", Variant(p.zruGyrThresholdSquared));
  LabelList on;
  // Without a step set the list stays empty, so a set that lost its steps differs from one that
  // has some switched on.
  if (p.filterSteps()) p.filterSteps()->enabledSteps(on);
  tree.setSetting("notWritten.steps", Variant(on));
  SettingsFile::FlatMap flat;
  tree.flattened(flat, "");
  return flat;
}

// Keys whose values differ (or that only one side has).
std::vector<std::string> differingKeys(const SettingsFile::FlatMap& a, const SettingsFile::FlatMap& b) {
  std::vector<std::string> out;
  for (const auto& kv : a)
    if (!b.count(kv.first) || !(b.at(kv.first) == kv.second)) out.push_back(kv.first);
  // The first loop already covers keys present in both maps and those missing from b. This one
  // adds only what b has alone, so no key is listed twice.
  for (const auto& kv : b)
    if (!a.count(kv.first)) out.push_back(kv.first);
  return out;
}

// Turns the list into text, so that a failing comparison with "" prints the names of the keys
// concerned.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& k : v) s += k + " ";
  return s;
}

}  // namespace

TEST(Fusa3iDerivation, InitializeTwiceGivesTheSameSet) {
  Inputs in;
  in.user.storedLatLongAlt = Vector3(47.5, 8.2, 420.0);
  Fusa3iParams once;
  // The reference is a new object initialised once; the cases below must arrive at the same set by
  // longer ways.
  once.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
  const SettingsFile::FlatMap expected = derivedSet(once);

  // Other inputs in every source: what they leave must not show after the second call.
  Inputs other;
  other.scenario.setFlag(Fusa3iScenarioParams::DoMagUpdate, false);
  other.scenario.setFlag(Fusa3iScenarioParams::DoCZruUpdate, true);
  other.scenario.setFlag(Fusa3iScenarioParams::DoIcc, true);
  other.scenario.tau_vel *= 3.0;
  other.scenario.cZruSamplesThreshold = 37.0;
  other.hw.ndGyr = Vector3(0.01, 0.02, 0.03);
  other.hw.clipAcc = 80;
  other.user.sampleRate = 400.0;
  other.user.storedLatLongAlt = Vector3(-33.9, 18.4, 1500.0);
  other.user.storedYear = 2011;
  other.user.storedGyrBias = Vector3(0.01, -0.02, 0.03);
  other.fixed.accCalEnableGainBitfield = 7;
  other.fixed.doAccelerometerAutoCalibration = true;
  other.fixed.magResTimeU = 2.5;
  other.steps.defaultFlow = false;
  other.steps.init = other.steps.predict = true;
  Fusa3iParams probe;
  probe.initialize(other.scenario, other.hw, other.user, other.fixed, other.steps);
  // Guards the test itself: if the other inputs led to nearly the same set, values left over from
  // them could not be noticed below.
  EXPECT_GT(differingKeys(expected, derivedSet(probe)).size(), 30u);

  struct Case {
    const char* name;
    bool againSame;    // initialise with the same inputs once more
    bool firstOther;   // the object was initialised from the other inputs first
  } const cases[] = {{"the same inputs twice", true, false},
                     {"after other inputs", false, true},
                     {"other inputs, then the same twice", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fusa3iParams p;
    // This first call fills the object with foreign values. A member that initialize() sets only
    // under some condition, or adds to instead of assigning, would keep a trace of them.
    if (c.firstOther) p.initialize(other.scenario, other.hw, other.user, other.fixed, other.steps);
    p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
    if (c.againSame) p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
    EXPECT_EQ(joined(differingKeys(expected, derivedSet(p))), "");
  }
}

TEST(Fusa3iDerivation, GravityIsTheNormalGravityOfTheEllipsoid) {
  // Somigliana's closed form γ(φ) = (a·γe·cos²φ + b·γp·sin²φ) / √(a²·cos²φ + b²·sin²φ)
  // with the published semi-axes and normal gravity at equator and pole; on the
  // ellipsoid (height 0).
  struct Ellipsoid {
    const char* name;
    double a, b, gammaE, gammaP, tolerance;
  };
  // The derivation's series is GRS80's (IGF 1980): within 1e-6 m/s² of it. WGS84's normal
  // gravity lies 1.3e-6 to 1.4e-6 m/s² below GRS80's, so the series is held to 2.5e-6 there.
  const Ellipsoid ellipsoids[] = {{"GRS80", 6378137.0, 6356752.3141, 9.7803267715, 9.8321863685, 1e-6},
                                  {"WGS84", 6378137.0, 6356752.3142, 9.7803253359, 9.8321849378, 2.5e-6}};
  auto somigliana = [](const Ellipsoid& e, double latDeg) {
    // c and s are the squares of cosine and sine, as the formula needs them. At the equator c = 1
    // and s = 0, so the result is gammaE; at the pole it is gammaP.
    const double phi = latDeg * M_PI / 180.0, c = std::cos(phi) * std::cos(phi), s = std::sin(phi) * std::sin(phi);
    return (e.a * e.gammaE * c + e.b * e.gammaP * s) / std::sqrt(e.a * e.a * c + e.b * e.b * s);
  };
  // The closed form here reproduces GRS80's published value at 45°.
  EXPECT_NEAR(somigliana(ellipsoids[0], 45.0), 9.8061992025, 1e-10);
  for (const double lat : {0.0, 45.0, 90.0}) {
    Inputs in;
    // Longitude 10 keeps the equator case from being taken for the unset position (0, 0, 0).
    in.user.storedLatLongAlt = Vector3(lat, 10.0, 0.0);
    Fusa3iParams p;
    p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
    EXPECT_EQ(p.gravity_l[0], 0.0);
    EXPECT_EQ(p.gravity_l[1], 0.0);
    for (const Ellipsoid& e : ellipsoids) {
      // gravity_l points down, so its z element is negated for the comparison. At the equator it
      // gives 9.780327, which is about 2.3e-7 above the GRS80 value and 1.7e-6 above the WGS84
      // one, each within its tolerance.
      const double gamma = somigliana(e, lat);
      std::printf("latitude %4.0f: gravity_l %.10f, %s %.10f (difference %.2e m/s2)\n", lat, -p.gravity_l[2], e.name,
                  gamma, -p.gravity_l[2] - gamma);
      EXPECT_NEAR(-p.gravity_l[2], gamma, e.tolerance) << e.name << " at " << lat;
    }
  }
}

TEST(Fusa3iDerivation, DeclinationOfTheMagneticModel) {
  // Against wmm_declination.py, an evaluation of the model straight from its coefficient
  // files, at dates in each of the three sets (altitudes in metres), and against the
  // published test values of the 2015 release at its two 100 km points.
  struct Point {
    int year, month, day;
    double lat, lon, alt;
    const char* cof;
    double published;  // degrees; NaN where none is published
  };
  // Each row names the coefficient file that the reference must use for its date. The last days of
  // 2009, 2014 and 2019 and the first of 2015 lie at the edges of the five-year sets, where
  // choosing the wrong neighbour would show.
  const Point points[] = {
      {2015, 1, 1, 0.0, 120.0, 100000.0, "WMM2015v2.COF", 0.54},
      {2015, 1, 1, -80.0, 240.0, 100000.0, "WMM2015v2.COF", 69.22},
      {2017, 7, 2, 80.0, 0.0, 0.0, "WMM2015v2.COF", NAN},
      {2019, 6, 1, 52.2215, 6.8937, 45.0, "WMM2015v2.COF", NAN},
      {2019, 12, 31, -33.9, 18.4, 1500.0, "WMM2015v2.COF", NAN},
      {2016, 3, 1, 0.0, 0.0, 0.0, "WMM2015v2.COF", NAN},  // the origin: the default site
      {2012, 3, 15, 48.1, 11.6, 50.0, "WMM2010.COF", NAN},
      {2014, 12, 31, -60.0, -120.0, 300000.0, "WMM2010.COF", NAN},
      {2007, 7, 1, 60.0, -150.0, 0.0, "WMM2005.COF", NAN},
      {2009, 12, 31, 10.0, 10.0, 0.0, "WMM2005.COF", NAN},
  };
  const std::string dataDir = std::string(ZV_TEST_SOURCE_DIR) + "/../filtercommon/data/";
  const std::string script = std::string(ZV_TEST_SOURCE_DIR) + "/tests/wmm_declination.py";
  for (const Point& pt : points) {
    SCOPED_TRACE(std::to_string(pt.year) + "-" + std::to_string(pt.month) + "-" + std::to_string(pt.day) + " at " +
                 std::to_string(pt.lat) + ", " + std::to_string(pt.lon) + ", " + std::to_string(pt.alt) + " m");
    Inputs in;
    in.user.storedLatLongAlt = Vector3(pt.lat, pt.lon, pt.alt);
    in.user.storedYear = static_cast<uint16_t>(pt.year);
    in.user.storedMonth = static_cast<uint8_t>(pt.month);
    in.user.storedDay = static_cast<uint8_t>(pt.day);
    Fusa3iParams p;
    p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
    // initialize() swaps an all-zero position for the default site, so the reference has to be
    // computed there too; otherwise the two would describe different places.
    const bool origin = pt.lat == 0.0 && pt.lon == 0.0 && pt.alt == 0.0;
    const double lat = origin ? ::kDefaultLatitudeDeg : pt.lat, lon = origin ? ::kDefaultLongitudeDeg : pt.lon;

    const std::string input = ::testing::TempDir() + "fusa3i_wmm_points.txt";
    {
      // The inner block closes the stream, which writes the line to disk before the script opens
      // the file.
      std::ofstream f(input);
      char line[160];
      // With 17 significant digits a double survives the way through text unchanged, so both sides
      // evaluate exactly the same point.
      std::snprintf(line, sizeof line, "%d %d %d %.17g %.17g %.17g\n", pt.year, pt.month, pt.day, lat, lon, pt.alt);
      f << line;
    }
    FILE* py = popen(("/usr/bin/python3 " + script + " " + dataDir + pt.cof + " < " + input).c_str(), "r");
    ASSERT_NE(py, nullptr);
    char out[64] = {0};
    // The outcome is kept and asserted only after the pipe is closed and the input file removed,
    // so a script that prints nothing does not leave them behind.
    const bool got = std::fgets(out, sizeof out, py) != nullptr;
    ASSERT_EQ(pclose(py), 0);
    std::remove(input.c_str());
    ASSERT_TRUE(got);
    const double reference = std::stod(out);
    // Degrees are for the printed line only; the checks compare radians, with the reference and
    // tolerances converted.
    const double deg = p.declination_angle_rad * 180.0 / M_PI;
    std::printf("%d-%02d-%02d %8.4f %9.4f %8.0f m: declination %.6f deg, reference %.6f deg\n", pt.year, pt.month,
                pt.day, lat, lon, pt.alt, deg, reference);
    // The reference follows the same model at full precision, so 1e-4 degrees is allowed. The
    // published values have two decimals and may be off by 0.005 degrees from rounding alone,
    // hence the wider 0.01 below.
    EXPECT_NEAR(p.declination_angle_rad, reference * M_PI / 180.0, 1e-4 * M_PI / 180.0);
    if (!std::isnan(pt.published)) {
      EXPECT_NEAR(p.declination_angle_rad, pt.published * M_PI / 180.0, 0.01 * M_PI / 180.0);
    }
  }
}
