// Hardware, profile and filter parameters: their keys against the published tables
// (tests/data), prefixes, reads that must fail, and the derivation of the filter set.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterprofileparams.h"
#include "fusa3hmhardwareparams.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "tree_keys.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using zorvek::fusa3hm::FilterParams;
using zorvek::fusa3hm::FilterProfileParams;
using zorvek::fusa3hm::HardwareParams;
using fusa3hmtest::keysOf;

namespace {

// Pi / 180, the factor from degrees to radians used in the expected values.
const double kDeg = 0.017453292519943295;

// (key, kind) rows: F real, B boolean, I integer, V3 3-vector, M33 3x3 matrix.
std::vector<std::pair<std::string, std::string>> table(const char* file) {
  // Fields are split at whitespace. An unopened file gives an empty list, which the row counts
  // asserted by the key tests catch.
  std::ifstream in(std::string(ZV_TEST_SOURCE_DIR) + "/tests/data/" + file);
  std::vector<std::pair<std::string, std::string>> rows;
  std::string k, t;
  while (in >> k >> t) rows.emplace_back(k, t);
  return rows;
}

// Turns a table kind into the letter that Variant::type() is compared with: "V3" gives 'V', "M33"
// gives 'M', and "F", "B" and "I" stand for themselves.
char letterOf(const std::string& kind) {
  if (kind == "V3") return 'V';
  if (kind == "M33") return 'M';
  return kind[0];
}

// Returns the result value, a space and the message, for example "262 ... Setting tauVel not
// found", or an empty text when the read succeeds. Callers test for "262 " at position 0 to check
// the code. Only ZvException is caught; another exception type ends the test.
std::string failureOf(SettingsAwareObject& o, const SettingsFile& tree) {
  try {
    o.readFromSettingsFile(tree);
  } catch (const ZvException& e) {
    return std::to_string(e.resultValue()) + " " + e.what();
  }
  return "";
}

// Rebuilds the tree key by key and leaves one out, so the full tree can be reused for the next
// key.
SettingsFile without(const SettingsFile& full, const std::string& key) {
  SettingsFile out;
  for (const auto& k : keysOf(full))
    if (k != key) out.setSetting(k, full.setting(k));
  return out;
}

// A profile whose every registered value differs; the integers are whole.
SettingsFile distinctProfile() {
  SettingsFile tree;
  // x grows by 0.25 before each use, so the first row gets 0.75 and the second 1.0. Multiples of
  // 0.25 are exact in binary, which lets the round trip be compared with tolerance 0.
  double x = 0.5;
  for (const auto& r : table("profile_keys.txt")) {
    x += 0.25;
    if (r.second == "F") tree.setSetting(r.first, Variant(x));
    // Four times x is whole: 0.75 gives 3, 1.0 gives 4, and so on by one per row.
    if (r.second == "I") tree.setSetting(r.first, Variant(static_cast<int>(x * 4)));
    // Booleans follow the parity of the same number, so 3 gives false and 4 gives true.
    if (r.second == "B") tree.setSetting(r.first, Variant(static_cast<int>(x * 4) % 2 == 0));
    if (r.second == "V3") tree.setSetting(r.first, Variant(static_cast<const ZvVector&>(Vector3(x, -x, 2 * x))));
  }
  // The three texts are not rows of the table but are needed for a complete read, so they are
  // added by hand.
  tree.setSetting("gp.scenario", Variant("general"));
  tree.setSetting("gp.filter", Variant("FUSA3hm"));
  tree.setSetting("gp.filterVersion", Variant("1.0"));
  return tree;
}

}  // namespace

TEST(HardwareParams, PrefixesOfTheHardwareTypeCode) {
  struct Row {
    const char* code;
    const char* acc;
    const char* gyr;
  };
  // The digits after the first 'A' and the first 'G' form the prefixes, in whichever order the
  // letters come. "A1A2G0G9" gives A1 and G0, as later letters are ignored. A letter that is
  // missing or has no digit after it gives 0, as in "AXG7". "sdMag" carries no prefix under any of
  // these codes.
  const Row rows[] = {{"", "A0.", "G0."},          {"A1G2", "A1.", "G2."},      {"A123G45M1", "A123.", "G45."},
                      {"AXG7", "A0.", "G7."},       {"A1A2G0G9", "A1.", "G0."},  {"G3xA", "A0.", "G3."},
                      {"M1", "A0.", "G0."}};
  for (const auto& r : rows) {
    HardwareParams hw;
    hw.setHardwareType(r.code);
    SettingsFile tree;
    hw.writeToSettingsFile(tree);
    const std::string a = r.acc, g = r.gyr;
    EXPECT_EQ(keysOf(tree), (std::set<std::string>{a + "clipAcc", a + "ndAcc", g + "biasCoeffGyr", g + "biasTauGyr",
                                                   g + "clipGyr", g + "ndGyr", "sdMag"}))
        << r.code;
  }
  // The constructor registers under the empty code.
  HardwareParams plain;
  SettingsFile tree;
  plain.writeToSettingsFile(tree);
  EXPECT_TRUE(tree.hasSetting("A0.clipAcc"));
  EXPECT_TRUE(tree.hasSetting("G0.ndGyr"));
}

TEST(HardwareParams, SecondTypeReplacesTheKeysKeepsValuesAndNeedsSdMag) {
  HardwareParams hw;
  hw.setHardwareType("A1G1");
  hw.clipAcc = 160;
  // Registering again must swap the key names only: clipAcc keeps its 160, now under "A2.", and
  // the "A1." keys disappear instead of staying beside the new ones.
  hw.setHardwareType("A2G3");
  EXPECT_EQ(hw.clipAcc, 160);
  hw.ndAcc = Vector3(1, 2, 3);
  hw.biasCoeffGyr = Vector3(0.1, 0, 0);
  hw.biasTauGyr = Vector3(100, 0, 0);
  hw.clipGyr = 2000;
  hw.ndGyr = Vector3(0.01, 0.02, 0.03);
  hw.sdMag = Vector3(0.004, 0, 0);
  SettingsFile tree;
  hw.writeToSettingsFile(tree);
  EXPECT_EQ(keysOf(tree).size(), 7u);
  EXPECT_FALSE(tree.hasSetting("A1.clipAcc"));
  EXPECT_EQ(tree.setting("A2.clipAcc").toDouble(), 160);

  HardwareParams back;
  // The type is set before the read, because it decides which prefixed keys the read looks up.
  back.setHardwareType("A2G3");
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(hw, 0.0, &why)) << why;
  // The copy must carry the type code as well as the values, since its key names depend on that
  // code.
  const HardwareParams copy(back);
  EXPECT_EQ(copy.hardwareType(), "A2G3");
  EXPECT_TRUE(copy.isEqual(hw, 0.0, &why)) << why;

  // Every key is required, "sdMag" too although the prefixed ones are all there.
  for (const auto& key : keysOf(tree)) {
    HardwareParams r;
    r.setHardwareType("A2G3");
    EXPECT_EQ(failureOf(r, without(tree, key)).rfind("262 ", 0), 0u) << key;
    EXPECT_NE(failureOf(r, without(tree, key)).find("Setting " + key + " not found"), std::string::npos);
  }
  // A value of the wrong kind fails in its conversion.
  SettingsFile bad = tree;
  bad.setSetting("sdMag", Variant("text"));
  HardwareParams r;
  r.setHardwareType("A2G3");
  // Only the fact of a failure is checked, not its code or text.
  EXPECT_NE(failureOf(r, bad), "");
}

TEST(ProfileParams, KeysAndKindsAreThePublishedTable) {
  const auto rows = table("profile_keys.txt");
  ASSERT_EQ(rows.size(), 114u);
  FilterProfileParams p;
  SettingsFile tree;
  p.writeToSettingsFile(tree);
  // The three texts lie outside the 114 rows, and the exact set comparison below would report them
  // as surplus if they were left out.
  std::set<std::string> expected = {"gp.scenario", "gp.filter", "gp.filterVersion"};
  for (const auto& r : rows) {
    expected.insert(r.first);
    EXPECT_EQ(tree.setting(r.first).type(), letterOf(r.second)) << r.first;
  }
  EXPECT_EQ(keysOf(tree), expected);
  // A new object writes zeros, false, a zero vector and empty texts, and reads back so.
  FilterProfileParams back;
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(p, 0.0, &why)) << why;
  EXPECT_EQ(back.fClipSolveBoost[1], 0.0);
  EXPECT_EQ(back.scenario, "");
}

TEST(ProfileParams, RoundTripAndFailures) {
  const SettingsFile tree = distinctProfile();
  FilterProfileParams p;
  p.readFromSettingsFile(tree);
  // This holds as long as "gp.type" is the first table row, where x is 0.75 and the integer is 3.
  // Reordering the table changes the expected number.
  EXPECT_EQ(p.gpType, static_cast<int>(0.75 * 4));
  EXPECT_EQ(p.filterType, "FUSA3hm");
  SettingsFile again;
  p.writeToSettingsFile(again);
  // Asserted before the values are compared, so that the loop looks up keys that both trees have.
  ASSERT_EQ(keysOf(again), keysOf(tree));
  for (const auto& k : keysOf(tree)) EXPECT_TRUE(again.setting(k).fuzzyIsEqual(tree.setting(k), 0.0)) << k;
  // An integer must be written as an integer, not as a real of equal value.
  EXPECT_EQ(again.setting("gp.type").type(), 'I');
  EXPECT_EQ(again.setting("minNumberOfSamples").toInt32(), p.minNumberOfSamples);

  // Copy and zero: the texts follow the copy and survive the zero.
  FilterProfileParams copy(p);
  EXPECT_EQ(copy.scenario, "general");
  // zero() clears the registered values only, and the texts are not among them.
  copy.zero();
  EXPECT_EQ(copy.filterVersion, "1.0");
  EXPECT_EQ(copy.nominalT, 0.0);

  // Without "gp.filterVersion" the read fails after all registered values were taken.
  FilterProfileParams r;
  // A read takes the registered values first and then the texts, and a failure does not roll back.
  // The object therefore keeps what was read before the missing key, here including the scenario.
  EXPECT_NE(failureOf(r, without(tree, "gp.filterVersion")).find("Setting gp.filterVersion not found"),
            std::string::npos);
  EXPECT_EQ(r.fOriBoostDynamicInit, p.fOriBoostDynamicInit);
  EXPECT_EQ(r.scenario, "general");
  // A missing registered key fails naming it; the texts are not read.
  FilterProfileParams s;
  EXPECT_EQ(failureOf(s, without(tree, "tauVel")).rfind("262 ", 0), 0u);
  EXPECT_EQ(s.scenario, "");
}

namespace {

// Input for the derivation tests. It starts from the distinct profile and overrides the values
// whose results are worked out by hand below.
struct Sets {
  HardwareParams hw;
  FilterProfileParams profile;
  FusaUserParams user;
  Sets() {
    profile.readFromSettingsFile(distinctProfile());
    profile.nominalT = 0.01;
    // Divided by the nominal 0.01 these times give 10.5, 50 and 3.1 samples, so two of the three
    // counts depend on the rounding rule.
    profile.magResTimeUp = 0.105;
    profile.magResTimeDown = 0.5;
    profile.magResWinCountDelayTime = 0.031;
    profile.nEstimates = 4;
    profile.nDisturbanceCheck = 5;
    profile.sQvMag = 0.3;
    hw.clipAcc = 156.9;
    hw.ndAcc = Vector3(0.002, 0.003, 0.004);
    // The later elements differ from the first, so a derivation that took the wrong element of the
    // coefficient would miss the expected ndGyrBias.
    hw.biasCoeffGyr = Vector3(1, 9, 9);
    hw.biasTauGyr = Vector3(3, 9, 9);
    hw.clipGyr = 2000;
    hw.ndGyr = Vector3(0.01, 0.02, 0.03);
    // With sQvMag = 0.3 the first element forms a 3-4-5 triangle. The 7 and 11 would spoil the
    // result if they were used.
    hw.sdMag = Vector3(0.4, 7, 11);
    user.storedLatLongAlt = Vector3(52.2, 6.9, 10);
    user.storedYear = 2017;
    user.storedMonth = 6;
    user.storedDay = 1;
  }
};

}  // namespace

TEST(FilterParams, KeysAndKindsAreThePublishedTable) {
  const auto rows = table("filterparams_keys.txt");
  ASSERT_EQ(rows.size(), 128u);
  Sets s;
  FilterParams f;
  f.zero();
  f.initialize(s.hw, s.profile, s.user);
  SettingsFile tree;
  f.writeToSettingsFile(tree);
  // No key is added by hand here: the 128 rows must be the complete set.
  std::set<std::string> expected;
  for (const auto& r : rows) {
    expected.insert(r.first);
    EXPECT_EQ(tree.setting(r.first).type(), letterOf(r.second)) << r.first;
    // The type letter 'M' says nothing about size, so the row count is checked as well.
    if (r.second == "M33") EXPECT_EQ(tree.setting(r.first).toMatrix().rows, 3u) << r.first;
  }
  EXPECT_EQ(keysOf(tree), expected);  // axisRedefFrame has no key
}

TEST(FilterParams, Derivation) {
  Sets s;
  FilterParams f;
  EXPECT_EQ(f.axisRedefFrame, FilterParams::EastNorthUp);
  f.zero();
  f.initialize(s.hw, s.profile, s.user);

  // Gravity: the International Gravity Formula 1980 with the free-air gradient.
  const double phi = 52.2 * M_PI / 180;
  // At 52.2 degrees the formula gives about 9.81265, and the height of 10 m takes off 0.00003. The
  // z axis points up, so the expected component is about -9.8126.
  const double igf = 9.780327 * (1 + 0.0053024 * std::pow(std::sin(phi), 2) - 0.0000058 * std::pow(std::sin(2 * phi), 2));
  EXPECT_NEAR(f.gravity_l[2], 3.086e-6 * 10 - igf, 1e-12);
  EXPECT_EQ(f.gravity_l[0], 0.0);
  EXPECT_NEAR(f.decAngleRad, kDeg * estimateDeclination(2017, 6, 1, 52.2, 6.9, 10), 1e-15);
  // The horizontal field direction is (sin d, cos d) for declination d, in east and north
  // components. Zero declination would give (0, 1), due north.
  EXPECT_NEAR(f.m0[0], std::sin(f.decAngleRad), 1e-15);
  EXPECT_NEAR(f.m0[1], std::cos(f.decAngleRad), 1e-15);
  EXPECT_NEAR(f.axisRedef[1], 1.0, 1e-15);
  EXPECT_NEAR(f.axisRedef[0], 0.0, 1e-15);
  EXPECT_EQ(f.axisRedefFrame, FilterParams::EastNorthUp);

  // Noise and clipping.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(f.ndGyrBias(i, i), kDeg);
  EXPECT_EQ(f.ndGyrBias(0, 1), 0.0);
  // The two magnetic deviations add as variances: sqrt(0.3 * 0.3 + 0.4 * 0.4) = 0.5.
  EXPECT_DOUBLE_EQ(f.sQvMag(2, 2), 0.5);
  EXPECT_EQ(f.sQvMag(1, 2), 0.0);
  EXPECT_EQ(f.ndAcc(1, 1), 0.003);
  EXPECT_DOUBLE_EQ(f.ndGyrRad(2, 2), 0.03 * kDeg);
  EXPECT_DOUBLE_EQ(f.clipGyrRad, 2000 * kDeg);
  EXPECT_EQ(f.magStd, 0.4);
  // The starting variance is the square of magStd, 0.4 * 0.4 = 0.16, on each axis.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(f.initMagAvgVar[i], 0.16);
  EXPECT_EQ(f.sQvAccLowPass.rows, 3u);
  // The profile holds a single number here; the filter set holds a 3x3 matrix with that number on
  // the diagonal.
  EXPECT_EQ(f.sQvAccLowPass(1, 1), s.profile.sQvAccLowPass);
  EXPECT_EQ(f.sQvAccLowPass(0, 1), 0.0);
  EXPECT_EQ(f.cGyrBias, 1.0);
  EXPECT_EQ(f.headingOffsetDeg, 0.0);
  // The boolean of the profile becomes a real 1 or 0.
  EXPECT_EQ(f.coordinateNWU, s.profile.coordinateNWU ? 1.0 : 0.0);
  EXPECT_EQ(f.omegaRedefMinDeg, s.profile.omegaRedefMinDeg);
  EXPECT_DOUBLE_EQ(f.omegaInitMinRad, kDeg * s.profile.omegaInitMinDeg);
  EXPECT_EQ(f.initMagDistAvg, s.profile.magDistAvgMax);

  // Counts in samples.
  EXPECT_EQ(f.magResCountUpThreshold, 11);
  EXPECT_EQ(f.magResWinCountUpThreshold, 11);
  EXPECT_EQ(f.magResCountDown0, 50);
  EXPECT_EQ(f.magResWinCountDown0, 50);
  // 0.031 s is 3.1 samples and must give 4, so the delay is rounded up; rounding to nearest would
  // give 3.
  EXPECT_EQ(f.magResWinCountDelaySamples, 4);

  // nEstimates goes to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives
  // -3. Negative results pass here, because initialize() does not apply the limits that
  // checkRanges() enforces.
  const std::pair<double, int> nEstimates[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {0.5, 1}, {-0.49, 0}};
  for (const auto& r : nEstimates) {
    s.profile.nEstimates = r.first;
    f.initialize(s.hw, s.profile, s.user);
    EXPECT_EQ(f.nEstimates, r.second) << r.first;
  }
  // Unlike nEstimates, this count drops its fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
  const std::pair<double, int> nDisturbance[] = {{3.9, 3}, {-3.9, -3}, {2.0, 2}};
  for (const auto& r : nDisturbance) {
    s.profile.nDisturbanceCheck = r.first;
    f.initialize(s.hw, s.profile, s.user);
    EXPECT_EQ(f.nDisturbanceCheck, r.second) << r.first;
  }

  // Whatever the declination, axisRedef points north in east-north-up.
  for (const auto& pos : {Vector3(80, -100, 0), Vector3(-60, 140, 0), Vector3(0, 0, 0)}) {
    s.user.storedLatLongAlt = pos;
    f.initialize(s.hw, s.profile, s.user);
    EXPECT_NEAR(f.axisRedef[1], 1.0, 1e-15);
    EXPECT_EQ(f.axisRedefFrame, FilterParams::EastNorthUp);
  }
}

TEST(FilterParams, AxisCheckOnReadAndNonFiniteDeclination) {
  Sets s;
  FilterParams f;
  f.zero();
  f.initialize(s.hw, s.profile, s.user);
  SettingsFile tree;
  f.writeToSettingsFile(tree);
  // Compared in full, including the function signature at the front, so renaming the method or
  // changing its signature also changes this text.
  const std::string text =
      "void zorvek::fusa3hm::FilterParams::checkAxisRedef() First or second element of axis_redef should be the "
      "maximum value (resp. NorthWestUp and EastNorthUp)";
  struct Row {
    Vector3 axis;
    int frame;  // -1: refused
  };
  // The largest element picks the frame: the first gives 0, the second 1, and the third is
  // refused. A tie of the first two goes to the first, but a tie with the third is refused, as in
  // (1, 0, 1) and (0, 0, 0). Signs count: (-1, -2, -3) gives 0 because -1 is the largest, although
  // -3 has the greatest magnitude.
  const Row rows[] = {{{1, 0, 0}, 0}, {{0.5, 0.5, 0}, 0}, {{0, 1, 0}, 1}, {{0, 0, 1}, -1},
                      {{1, 0, 1}, -1}, {{0, 0, 0}, -1}, {{-1, -2, -3}, 0}};
  for (const auto& r : rows) {
    tree.setSetting("axisRedef", Variant(static_cast<const ZvVector&>(r.axis)));
    FilterParams g;
    // 7 is none of the expected frames, so it shows whether the read assigned the member or left
    // it alone.
    g.axisRedefFrame = 7;
    if (r.frame < 0) {
      try {
        g.readFromSettingsFile(tree);
        ADD_FAILURE() << r.axis;
      } catch (const ZvException& e) {
        EXPECT_EQ(e.resultValue(), 256);
        EXPECT_EQ(std::string(e.what()), text);
      }
      EXPECT_EQ(g.axisRedefFrame, 7);
      EXPECT_EQ(g.nominalT, 0.01);  // every value was read before the check
    } else {
      g.readFromSettingsFile(tree);
      EXPECT_EQ(g.axisRedefFrame, r.frame) << r.axis;
    }
  }

  // A declination that is not finite refuses the derivation, naming the member.
  s.user.storedLatLongAlt = Vector3(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  FilterParams n;
  n.zero();
  try {
    n.initialize(s.hw, s.profile, s.user);
    ADD_FAILURE() << "NaN declination accepted";
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    EXPECT_NE(std::string(e.what()).find("decAngleRad"), std::string::npos) << e.what();
  }
  EXPECT_EQ(n.axisRedefFrame, FilterParams::EastNorthUp);
  // m0 still has the value from zero(), so the refusal comes before the field direction is stored.
  EXPECT_EQ(n.m0[1], 0.0);
}

TEST(FilterParams, CloneAndRoundTripKeepEveryMember) {
  Sets s;
  FilterParams f;
  f.zero();
  f.initialize(s.hw, s.profile, s.user);
  // Set against axisRedef, which points to EastNorthUp. The clone must copy the member as it
  // stands; deriving it again would give the other frame.
  f.axisRedefFrame = FilterParams::NorthWestUp;
  const auto c = f.clone();
  // The cast checks that the clone has the derived type and not just a base object.
  const auto* cf = dynamic_cast<const FilterParams*>(c.get());
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(cf->axisRedefFrame, FilterParams::NorthWestUp);
  std::string why;
  EXPECT_TRUE(cf->isEqual(f, 0.0, &why)) << why;
  f.tauVel = -1;  // independent of its source
  EXPECT_NE(cf->tauVel, -1);

  SettingsFile tree;
  cf->writeToSettingsFile(tree);
  FilterParams back;
  // An arbitrary start value that the read has to replace.
  back.axisRedefFrame = 5;
  back.readFromSettingsFile(tree);
  // Equal although the frames differ, NorthWestUp in the clone and EastNorthUp here: isEqual()
  // does not compare axisRedefFrame, so that member needs its own check.
  EXPECT_TRUE(back.isEqual(*cf, 0.0, &why)) << why;
  EXPECT_EQ(back.axisRedefFrame, FilterParams::EastNorthUp);  // recomputed from axisRedef
  EXPECT_EQ(back.sQvAccLowPass.rows, 3u);
  // A missing key fails naming it.
  FilterParams m;
  EXPECT_EQ(failureOf(m, without(tree, "tauM0AvgFast")).rfind("262 ", 0), 0u);
}

TEST(FilterParams, DecayCoefficientsAndRangeChecks) {
  FilterParams f;
  f.zero();
  f.tauAcc = 1;
  f.tauVel = 2;
  struct Row {
    double dt, elapsed, expected;
  };
  // The expected values equal the smaller of 1 - dt / elapsed and exp(-dt / tauAcc). Early on the
  // first term rules: at 0.02 it is 1 - 0.01 / 0.02 = 0.5. At 10 it would be 0.999, so exp(-0.01),
  // about 0.99005, takes over.
  const Row rows[] = {{0.01, 0.01, 0.0}, {0.01, 0.02, 0.5}, {0.01, 0.03, 2.0 / 3}, {0.01, 10, 0.9900498337491681}};
  for (const auto& r : rows) EXPECT_NEAR(f.c_acc(r.dt, r.elapsed), r.expected, 1e-15) << r.elapsed;
  // With no time passed nothing decays. Below, 0.02 over tauVel = 2 gives the exponent -0.01.
  EXPECT_EQ(f.c_vel(0), 1.0);
  EXPECT_DOUBLE_EQ(f.c_vel(0.02), std::exp(-0.01));

  f.nominalT = 0.01;
  // 0 estimates and a disturbance check of 2 are the lowest accepted values; the rows below refuse
  // -1 and 1.
  f.nEstimates = 0;
  f.nDisturbanceCheck = 2;
  EXPECT_NO_THROW(f.checkRanges());
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    double nominalT;
    int nEstimates, nDisturbanceCheck;
    const char* key;
  };
  // Each row breaks one value and keeps the other two valid, so the key named in the message can
  // only be the broken one. The period must be positive and finite: zero, negative, NaN and
  // infinity are all refused.
  const Bad bad[] = {{0, 0, 2, "nominalT"},  {-0.01, 0, 2, "nominalT"}, {nan, 0, 2, "nominalT"},
                     {inf, 0, 2, "nominalT"}, {0.01, -1, 2, "nEstimates"}, {0.01, 0, 1, "nDisturbanceCheck"},
                     {0.01, 0, -3, "nDisturbanceCheck"}};
  for (const auto& b : bad) {
    // All three members are set for each row, so a bad value from the row before does not linger.
    f.nominalT = b.nominalT;
    f.nEstimates = b.nEstimates;
    f.nDisturbanceCheck = b.nDisturbanceCheck;
    try {
      f.checkRanges();
      ADD_FAILURE() << b.key;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find(std::string("Setting ") + b.key), std::string::npos) << e.what();
    }
  }
}
