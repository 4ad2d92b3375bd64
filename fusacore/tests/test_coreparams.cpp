// Pipeline and Kalman parameters over the default profile tree: every profile loads,
// every key is needed, the derived values of the edge cases, the rules of the values
// the filter divides by, published gravity and magnetic values, and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "corekalmanparams.h"
#include "coresmartsdi.h"
#include "pipelineparams.h"
#include "test_journal_support.h"
#include "zorvek_settings.h"
#include "zorvek_variant.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using namespace zorvek::fusacore;
using coretest::Inputs;
using coretest::defaultTree;

namespace {

const double kPi = 3.14159265358979323846;

std::string what(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string loadError(const Inputs& in) {
  return what([&] {
    PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
    CoreKalmanParams k(p);
    zorvek::fusacore::FusaCoreSmartSdi::Params sdi(p);
  });
}

// Setting names of a tree, relative to it.
std::vector<std::string> keysOf(const SettingsFile& tree) {
  SettingsFile::SortedMap all;
  tree.getAll(all, "");
  std::vector<std::string> keys;
  for (const auto& e : all) keys.push_back(e.first);
  return keys;
}

const char* const kSmallTooText = "256: Error. zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 3ul] Source vector too small";
const char* const kLargeTooText = "256: Error. zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 3ul] Source vector too large";

}  // namespace

TEST(PipelineParams, EveryProfileOfTheDefaultTreeLoads) {
  const SettingsFile& t = defaultTree();
  const LabelList keys = t.setting("FUSA.scenarios").toLabelList();
  int loaded = 0;
  for (const Label& key : keys) {
    const SettingsFile& profile = t.subTree(key.c_str());
    if (profile.setting("gp.filter").toStdString() != "FUSA-Core") continue;
    Inputs in;
    const std::string kind = profile.setting("gp.kind").toStdString();
    if (kind == "additional") in.additional = profile;
    if (kind == "heading") in.heading = profile;
    EXPECT_EQ(loadError(in), "") << key.c_str();
    ++loaded;
  }
  EXPECT_EQ(loaded, 4);
}

TEST(PipelineParams, EveryParameterKeyIsNeeded) {
  // Read by the user fuser, whose loader comes later.
  const std::set<std::string> later = {"validityCounter", "doStableHorizon"};
  const Inputs pristine;
  ASSERT_EQ(loadError(pristine), "");
  int swept = 0;
  for (const std::string& key : keysOf(pristine.base)) {
    if (key.compare(0, 3, "gp.") == 0 || later.count(key)) continue;
    Inputs in;
    in.base.clear(key);
    EXPECT_NE(loadError(in), "") << key;
    ++swept;
  }
  for (const std::string& key : keysOf(pristine.hw)) {
    Inputs in;
    in.hw.clear(key);
    const std::string e = loadError(in);
    if (key == "magDelay")
      EXPECT_EQ(e, "");
    else
      EXPECT_NE(e, "") << key;
    ++swept;
  }
  EXPECT_GT(swept, 120);
}

TEST(HardwareInfo, TypeTextSelectsTheSubtrees) {
  struct Row {
    const char* type;
    const char* acc;
    const char* gyr;
  };
  const Row rows[] = {{"A3G5", "A3", "G5"}, {"G5A3", "A3", "G5"}, {"A12G3", "A12", "G3"}, {"AG5", "A0", "G5"},
                      {"G4A", "A0", "G4"},  {"AXA3", "A0", "G0"}, {"", "A0", "G0"},         {"KTa-X-A2G4", "A2", "G4"}};
  for (const Row& r : rows) {
    EXPECT_EQ(HardwareInfo::parseCompoundHwSubTree('A', r.type), r.acc) << r.type;
    EXPECT_EQ(HardwareInfo::parseCompoundHwSubTree('G', r.type), r.gyr) << r.type;
  }
  SettingsFile hw;
  hw.setSetting("A12.clipAcc", Variant(1.0));
  hw.setSetting("G3.clipGyr", Variant(2.0));
  hw.setSetting("sdMag", Variant(3.0));
  HardwareInfo info;
  info.setup("A12G3", hw);
  EXPECT_EQ(info.accSettings.setting("clipAcc").toZvReal(), 1.0);
  EXPECT_EQ(info.gyrSettings.setting("clipGyr").toZvReal(), 2.0);
  EXPECT_EQ(info.hwSettings.count(), 3u);
  info.setup("A5G5", hw);
  EXPECT_EQ(info.accSettings.count(), 0u) << "a missing subtree is empty";
}

TEST(PipelineParams, MergeAndNoiseDensity) {
  Inputs in;
  in.base.setSetting("shared", Variant(1));
  in.heading.setSetting("shared", Variant(2));
  in.additional.setSetting("onlyAdditional", Variant(3));
  PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  EXPECT_EQ(p.settings.setting("shared").toInt32(), 2);
  EXPECT_EQ(p.settings.setting("onlyAdditional").toInt32(), 3);
  EXPECT_EQ(p.settings.count(), in.base.count() + 1);
  // A second merge drops what the new parts do not hold.
  SettingsFile base2 = in.base, none;
  base2.clear("shared");
  p.setSettingsFile(in.hw, in.type, base2, none, none);
  EXPECT_FALSE(p.settings.hasSetting("shared"));
  EXPECT_FALSE(p.settings.hasSetting("onlyAdditional"));
  EXPECT_EQ(p.settings.count(), base2.count());

  struct Row {
    std::vector<double> nd;
    const char* error;
  };
  const Row rows[] = {{{1, 2, 3}, ""}, {{1, 2}, kSmallTooText}, {{1, 2, 3, 4}, kLargeTooText}};
  for (const Row& r : rows) {
    SettingsFile hw = in.hw;
    hw.setSetting("G4.ndGyr", Variant(r.nd.data(), r.nd.size()));
    PipelineParams q(in.user, in.hw, in.type, in.base, in.additional, in.heading);
    const double before = q.globalParams.ndGyrRad(0, 0);
    EXPECT_EQ(what([&] { q.setSettingsFile(hw, in.type, in.base, in.additional, in.heading); }), r.error);
    if (*r.error) {
      EXPECT_EQ(q.globalParams.ndGyrRad(0, 0), before);
      continue;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(q.globalParams.ndGyrRad(i, j), i == j ? (i + 1) * 0.017453292519943295 : 0.0);
  }
}

TEST(PipelineParams, UserDataAgainstPublishedValues) {
  Inputs in;
  // GRS80 normal gravity (Somigliana) from the published equatorial and polar values.
  const double ge = 9.7803267715, gp = 9.8321863685, a = 6378137.0, b = 6356752.3141, e2 = 0.00669438002290;
  const double k = b * gp / (a * ge) - 1.0;
  for (double lat : {0.0, 45.0, 90.0}) {
    in.user.storedLatLongAlt = Vector3(lat, 6.8937, 0.0);
    PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
    const double s2 = std::sin(lat * kPi / 180) * std::sin(lat * kPi / 180);
    const double somigliana = ge * (1 + k * s2) / std::sqrt(1 - e2 * s2);
    EXPECT_NEAR(p.globalParams.gravity[2], -somigliana, 1e-6) << lat;
    EXPECT_EQ(p.globalParams.gravity[0], 0.0);
    EXPECT_EQ(p.globalParams.gravity[1], 0.0);
    if (lat == 0.0) {
      EXPECT_NEAR(p.globalParams.gravity[2], -9.780327, 1e-12);
      in.user.storedLatLongAlt = Vector3(0.0, 6.8937, 1000.0);
      PipelineParams high(in.user, in.hw, in.type, in.base, in.additional, in.heading);
      EXPECT_NEAR(high.globalParams.gravity[2] - p.globalParams.gravity[2], 1000 * 3.086e-6, 1e-12);
    }
  }
  // The 2015 model's published test point: 2015.0, latitude 0, longitude 120, 100 km:
  // declination 0.54, inclination 15.98 up, intensity 39048.9 nT.
  in.user.storedYear = 2015, in.user.storedMonth = 1, in.user.storedDay = 1;
  in.user.storedLatLongAlt = Vector3(0, 120, 100000);
  PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  EXPECT_NEAR(p.globalParams.decAngleRad, 0.54 * kPi / 180, 0.01 * kPi / 180);
  const Vector3& f = p.globalParams.earthMagField;
  EXPECT_NEAR(std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 39048.9, 0.1);
  EXPECT_LT(f[2], 0.0) << "the field points up at this point (negative down component)";
  CoreKalmanParams kp(p);
  EXPECT_NEAR(kp.kalman.dipAngleRad, 15.98 * kPi / 180, 0.01 * kPi / 180);
  // The declination rotation turns by -declination about the vertical.
  const Quaternion& q = p.globalParams.declinationRotation;
  EXPECT_NEAR(q.w, std::cos(-p.globalParams.decAngleRad / 2), 1e-15);
  EXPECT_NEAR(q.z, std::sin(-p.globalParams.decAngleRad / 2), 1e-15);
  EXPECT_EQ(q.x, 0.0);
  EXPECT_EQ(q.y, 0.0);
  // Positions the model and the formula cannot take.
  for (const Vector3& bad : {Vector3(91, 0, 0), Vector3(NAN, 0, 0), Vector3(0, INFINITY, 0), Vector3(-90.5, 0, 0)}) {
    in.user.storedLatLongAlt = bad;
    EXPECT_EQ(what([&] { p.setUserData(in.user); }),
              "storedLatLongAlt must be finite with a latitude within 90 degrees");
  }
}

TEST(CoreKalmanParams, DerivedValuesOfTheEdgeCases) {
  Inputs in;
  in.base.setSetting("sdInitOrientDeg", Variant(180.0));
  in.hw.setSetting("G4.clipGyr", Variant(2000.0));
  in.base.setSetting("nominalT", Variant(0.0025));
  in.base.setSetting("magResTimeUp", Variant(1.0));
  in.base.setSetting("magResTimeDown", Variant(0.0012));
  in.base.setSetting("magResWinCountDelayTime", Variant(0.00125));
  in.base.setSetting("initialFAccBoostMax", Variant(4.0));
  in.base.setSetting("initialFAccBoostMin", Variant(1.0));
  in.base.setSetting("fAccBoostDecreaseTime", Variant(10.0));
  const double coeff[3] = {0.01, 0.01, 0.01}, tau[3] = {300, 300, 300}, sd[3] = {3, 3, 3};
  in.hw.setSetting("G4.biasCoeffGyr", Variant(coeff, 3));
  in.hw.setSetting("G4.biasTauGyr", Variant(tau, 3));
  in.hw.setSetting("sdMag", Variant(sd, 3));
  in.base.setSetting("sQvMagRandomWalk", Variant(4.0));
  in.user.storedLatLongAlt = Vector3(0, 6.8937, 0);
  PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  CoreKalmanParams k(p);
  EXPECT_DOUBLE_EQ(k.kalman.sdInitOrientRad, kPi);
  EXPECT_EQ(k.predict.clipGyr, 34.90658503988659);
  EXPECT_EQ(k.mag.magResCountUp, 400);
  EXPECT_EQ(k.mag.magResWinCountUp, 400);
  EXPECT_EQ(k.mag.magResCountDown, 0);
  EXPECT_EQ(k.mag.magResWinCountDown, 0);
  EXPECT_EQ(k.mag.magResWinCountDelay, 1) << "halves round up";
  EXPECT_DOUBLE_EQ(k.predict.fAccBoostDecreaseRate, 0.3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(k.predict.gyrBiasProcessNoise(i, i), 1.7453292519943296e-05);
    EXPECT_EQ(k.mag.magNoiseRandomWalk(i, i), 5.0);
    for (int j = 0; j < 3; ++j)
      if (i != j) {
        EXPECT_EQ(k.predict.gyrBiasProcessNoise(i, j) + k.mag.magNoiseRandomWalk(i, j), 0.0);
      }
  }
  EXPECT_EQ(k.predict.earthRate[0], 0.0);
  EXPECT_EQ(k.predict.earthRate[1], 7.27220521664304e-5);
  EXPECT_EQ(k.predict.earthRate[2], 0.0);
  EXPECT_EQ(k.predict.onesVector[2], 1.0);
  EXPECT_EQ(k.predict.kalmanParams, &k.kalman);
  EXPECT_EQ(k.headingRedef.kalmanParams, &k.kalman);
  EXPECT_EQ(k.pipelineParams, &p.globalParams);
  EXPECT_EQ(k.dominantFieldLearning.tauM0AvgSlow, k.mag.tauM0AvgSlow);

  for (double angle : {-30.0, 30.0}) {
    in.base.setSetting("magVerticalAngleThresholdDeg", Variant(angle));
    PipelineParams q(in.user, in.hw, in.type, in.base, in.additional, in.heading);
    EXPECT_EQ(CoreKalmanParams(q).headingRedef.magVerticalAngleThresholdSin, 0.49999999999999994);
  }
  in.user.storedLatLongAlt = Vector3(90, 0, 0);
  PipelineParams pole(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  CoreKalmanParams kPole(pole);
  EXPECT_EQ(kPole.predict.earthRate[1], 4.452941420652291e-21);
  EXPECT_EQ(kPole.predict.earthRate[2], 7.27220521664304e-5);

  // Declination 0 and 90 degrees (set on the global values the loaders read).
  struct Dec {
    double rad;
    double x, y;
  };
  for (const Dec& d : {Dec{0.0, 0.0, 1.0}, Dec{kPi / 2, 1.0, 6.123233995736766e-17}}) {
    p.globalParams.decAngleRad = d.rad;
    k.load(p);
    EXPECT_EQ(k.kalman.declinationDirection[0], d.x);
    EXPECT_EQ(k.kalman.declinationDirection[1], d.y);
    EXPECT_NEAR(k.headingRedef.headingReference[0], 0.0, 1e-16);
    EXPECT_NEAR(k.headingRedef.headingReference[1], 1.0, 1e-16);
  }
  // A load with a second set points at its global values.
  k.load(pole);
  EXPECT_EQ(k.pipelineParams, &pole.globalParams);
}

TEST(CoreKalmanParams, MissingAndBrokenValues) {
  struct Row {
    const char* key;  // base key, or hw key after "hw:"
    std::function<Variant()> value;  // null: removed
    const char* error;
  };
  const double two[2] = {1, 2};
  const double tauZero[3] = {300, 0, 300};
  const Row rows[] = {
      {"tauVel", nullptr, "Type does not allow conversion to scalar"},
      {"hw:A2.ndAcc", [&] { return Variant(two, 2); }, kSmallTooText},
      {"doZru", nullptr, "Type does not allow conversion to bool"},
      {"hw:sdMag", nullptr, "Type does not allow conversion to Vector"},
      // The rules of values the filter divides by or counts with.
      {"nominalT", [] { return Variant(0.0); }, "nominalT must be finite and above 0"},
      {"nominalT", [] { return Variant(-0.01); }, "nominalT must be finite and above 0"},
      {"fAccBoostDecreaseTime", [] { return Variant(0.0); }, "fAccBoostDecreaseTime must be finite and above 0"},
      {"fAccBoostIncreaseTime", [] { return Variant(INFINITY); }, "fAccBoostIncreaseTime must be finite and above 0"},
      {"pMagSpat", [] { return Variant(0.0); }, "pMagSpat must be finite and above 0"},
      {"tauAcc", [] { return Variant(NAN); }, "tauAcc must be finite and above 0"},
      {"tauM0AvgFast", [] { return Variant(0.0); }, "tauM0AvgFast must be finite and above 0"},
      {"tauRedefineSdHeading", [] { return Variant(-1.0); }, "tauRedefineSdHeading must be finite and above 0"},
      {"hw:G4.biasTauGyr", [&] { return Variant(tauZero, 3); }, "biasTauGyr must be finite and above 0"},
      {"magResTimeUp", [] { return Variant(1000.0); }, "magResTimeUp gives a count outside 0 to 32767"},
      {"magResTimeDown", [] { return Variant(-1.0); }, "magResTimeDown gives a count outside 0 to 32767"},
      {"minNumberOfZruSamples", [] { return Variant(40000); }, "minNumberOfZruSamples must lie in 0 to 32767"},
      {"minNumberOfZruSamples", [] { return Variant(-1); }, "minNumberOfZruSamples must lie in 0 to 32767"},
      {"gyrBiasStdMinDeg", [] { return Variant(0.5); },
       "gyrBiasStdMinDeg and gyrBiasStdMaxDeg must satisfy 0 < min < max"},
      {"gyrBiasStdMinDeg", [] { return Variant(0.0); },
       "gyrBiasStdMinDeg and gyrBiasStdMaxDeg must satisfy 0 < min < max"},
      {"magDistAvgMin", [] { return Variant(0.3); }, "magDistAvgMin and magDistAvgMax must satisfy 0 < min < max"},
  };
  for (const Row& r : rows) {
    Inputs in;
    std::string key = r.key;
    SettingsFile& tree = key.compare(0, 3, "hw:") == 0 ? in.hw : in.base;
    if (&tree == &in.hw) key = key.substr(3);
    if (r.value)
      tree.setSetting(key, r.value());
    else
      tree.clear(key);
    EXPECT_EQ(loadError(in), r.error) << r.key;
  }
  // Loading before the user data is set.
  Inputs in;
  PipelineParams p;
  p.setSettingsFile(in.hw, in.type, in.base, in.additional, in.heading);
  EXPECT_EQ(what([&] { CoreKalmanParams k(p); }), "user parameters not set");
}

TEST(PipelineParams, SavedFormReadsBackFromAFile) {
  Inputs in;
  in.additional.setSetting("extra", Variant(7.5));
  in.heading.setSetting("tauAcc", Variant(3.0));
  const PipelineParams p(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  SettingsFile out;
  p.writeToFile(out, "s.");
  journaltest::TempDir dir;
  const std::string path = dir.file("pipeline.zva");
  ASSERT_EQ(out.writeZva(path.c_str(), "", "test"), 0);
  SettingsFile file;
  ASSERT_EQ(file.readZva(path.c_str(), "", ""), 0);
  // Exactly the keys of the saved form.
  std::set<std::string> groups;
  for (const std::string& key : keysOf(file)) {
    std::string head = key.substr(0, key.find('.', 2));
    if (head == "s.hardwareFile") head = key.substr(0, key.find('.', std::string("s.hardwareFile.").size()));
    groups.insert(head);
  }
  const std::set<std::string> want = {"s.additionalParams", "s.baseParams", "s.global", "s.hardwareFile.hwParams",
                                      "s.hardwareFile.hwType", "s.headingParams", "s.scParams"};
  EXPECT_EQ(groups, want);
  EXPECT_EQ(keysOf(file.subTree("s.global")),
            (std::vector<std::string>{"decAngleRad", "doICC", "gravity", "ndGyrRad"}));
  PipelineParams back;
  EXPECT_EQ(what([&] { back.readFromFile(file, "s."); }), "");
  EXPECT_EQ(back.hardwareInfo.hwType, "A2G4");
  EXPECT_EQ(back.hardwareInfo.gyrSettings.setting("clipGyr").toZvReal(), 520.0);
  EXPECT_EQ(keysOf(back.hardwareInfo.hwSettings), keysOf(p.hardwareInfo.hwSettings));
  EXPECT_EQ(keysOf(back.settings), keysOf(p.settings));
  EXPECT_EQ(back.settings.setting("tauAcc").toZvReal(), 3.0);
  EXPECT_EQ(back.settings.setting("extra").toZvReal(), 7.5);
  EXPECT_EQ(back.globalParams.gravity[2], p.globalParams.gravity[2]);
  EXPECT_EQ(back.globalParams.decAngleRad, p.globalParams.decAngleRad);
  EXPECT_EQ(back.globalParams.doICC, p.globalParams.doICC);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back.globalParams.ndGyrRad.flatRow(i), p.globalParams.ndGyrRad.flatRow(i));
  EXPECT_EQ(back.globalParams.significantBiasChange, 0.0) << "not saved";
}
