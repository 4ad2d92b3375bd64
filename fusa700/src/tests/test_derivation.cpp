// Derivation of the 700 parameter set from profile, hardware, user and fixed parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fusa700fixedparams.h"
#include "fusa700params.h"
#include "fusa700scenarioparams.h"
#include "fusacommon.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "hardwareparams.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::Fusa700FilterSteps;
using zorvek::Fusa700Params;
using zorvek::Fusa700ScenarioParams;
using zorvek::Vector3;

namespace {

// Derives the filter's parameter set from a small, complete set of inputs and checks the results,
// the defaults and the refusals. The constructor fills in values that initialize accepts, a test
// changes one or a few of them, and derive runs initialize on a fresh parameter object. Because
// the baseline is valid, a changed result or an exception can be traced to the change. The
// expected numbers below follow from these baseline values, so editing one here means recomputing
// them.
struct DerivationInputs {
  Fusa700ScenarioParams scenario;
  KtMk4_700HardwareParams hw;
  FusaUserParams user;
  zorvek::MKIV700FixedParams fixed;
  Fusa700FilterSteps steps;
  DerivationInputs() {
    scenario.sd_v_accLowPass = 0.5;
    scenario.sd_holonomic = 0.1;
    scenario.f_cZruNoise = 2.0;
    scenario.accDivMon_time = 1.0;
    scenario.accDivMon_time_above_threshold = 0.2;
    scenario.tau_acc = 0.5;
    scenario.gnssCoastingTime = 20000;
    scenario.gnssOutageThreshold = 1000;
    hw.ndAcc = Vector3(0.002, 0.002, 0.002);
    hw.ndGyr = Vector3(0.01, 0.01, 0.01);
    hw.biasCoeffGyr = Vector3(0.1, 0.1, 0.1);
    hw.biasTauGyr = Vector3(100, 100, 100);
    hw.biasCoeffAcc = Vector3(1e-4, 1e-4, 1e-4);
    hw.biasTauAcc[0] = 100.0;
    hw.sdMag = Vector3(0.001, 0.002, 0.003);
    hw.sdBarometer = 0.5;
    hw.clipAcc = 160;
    hw.clipGyr = 2000;
    hw.magDelay = 0.01;
    user.sampleRate = 100.0;
    user.storedLatLongAlt = Vector3(52.0, 6.0, 45.0);
    user.storedYear = 2015;
    user.storedMonth = 1;
    user.storedDay = 1;
    fixed.f_accBias_boost = 0.0;
  }
  Fusa700Params derive() const {
    Fusa700Params p;
    p.initialize(scenario, hw, user, fixed, steps);
    return p;
  }
};

// Pi / 180, for expected values given in degrees while the derived angles are in radians.
constexpr double kDegDeriv = 0.017453292519943295;

// A longitude on the equator where the magnetic model of the inputs' date (2015-01-01, sea
// level) gives declination 0: the first sign change eastwards from 180° W, bisected to the
// last bit.
double agonicLongitudeOnTheEquator() {
  // Only the longitude varies; date, latitude and altitude are fixed to those of the case that
  // uses the result, since another date would move the zero.
  const auto dec = [](double lon) { return estimateDeclination(2015, 1, 1, 0.0, lon, 0.0); };
  double lo = -180.0, hi = lo;
  while (hi < 180.0) {
    hi = lo + 5.0;
    // Stops with lo and hi on either side of the zero. Otherwise lo moves up, so the bracket is
    // never wider than 5 degrees.
    if ((dec(lo) < 0.0) != (dec(hi) < 0.0)) break;
    lo = hi;
  }
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    // When the midpoint rounds to one of the ends, no double lies between them and the bracket
    // cannot shrink further. Until then the end whose sign equals that of the midpoint is
    // replaced, which keeps the sign change inside.
    if (mid == lo || mid == hi) break;
    ((dec(mid) < 0.0) == (dec(lo) < 0.0) ? lo : hi) = mid;
  }
  // The zero lies between two neighbouring doubles, so the one with the smaller declination is
  // taken.
  return std::fabs(dec(lo)) < std::fabs(dec(hi)) ? lo : hi;
}

}  // namespace

TEST(Fusa700Derivation, EdgeCasesAsOneTable) {
  struct Case {
    const char* what;
    std::function<void(DerivationInputs&)> change;
    std::function<void(const Fusa700Params&)> check;
  };
  // Computed once, before the table, and captured by value in the case that needs it.
  const double agonic = agonicLongitudeOnTheEquator();
  const Case cases[] = {
      {"period and inertial noise", [](DerivationInputs&) {},
       [](const Fusa700Params& p) {
         EXPECT_EQ(p.sampleTime, 0.01);
         // Noise density times the root of the rate: 0.002 * sqrt(100) = 0.02. Over one period of
         // 0.01 s this gives the 0.0002 of sigmaDv. The tolerances only leave room for rounding.
         EXPECT_NEAR(p.sQwAcc(0, 0), 0.02, 1e-17);
         EXPECT_EQ(p.sQwAcc(0, 1), 0.0);
         EXPECT_NEAR(p.sigmaDv[2], 0.0002, 1e-18);
         // Gyroscope densities are in degrees: 0.01 * sqrt(100) = 0.1 degrees, or 0.001745 rad.
         // sigmaDq is that times the period and a half, 0.001745 * 0.01 / 2 = 8.73e-6, and sR is
         // that times f_cZruNoise, here 2.
         EXPECT_NEAR(p.sQwGyr(1, 1), 0.0017453292519943296, 1e-18);
         EXPECT_NEAR(p.sigmaDq[0], 8.726646259971648e-06, 1e-20);
         EXPECT_NEAR(p.sR(2, 2), 2.0 * 0.0017453292519943296, 1e-18);
         EXPECT_NEAR(p.sQwAccBias(0, 0), 3.179858487417325e-06, 1e-20);
         EXPECT_EQ(p.sQwAccBias(1, 0), 0.0);
         EXPECT_NEAR(p.sQwAccBias(2, 2), 3.179858487417325e-06, 1e-20);
         EXPECT_NEAR(p.sQvMag(1, 1), 0.002, 1e-18);  // stab.sd_v_mag 0
         EXPECT_EQ(p.sQwBarometer(0, 0), 0.5);
         // Times become sample counts by dividing by the period and rounding: 1.0 s / 0.01 s = 100
         // and 0.2 s gives 20. The later cases pin the rounding: 0.004 s is 0.4 of a sample and
         // gives 0, 0.005 s is half a sample and gives 1.
         EXPECT_EQ(p.accDivMonSamples, 100u);
         EXPECT_EQ(p.accDivMonSamplesAboveThresholdPreset, 20u);
         EXPECT_EQ(p.magResCountUpTh, 60.0);
         EXPECT_EQ(p.magResWinCountUpTh, 60.0);
         EXPECT_EQ(p.gnssCoastingTime, 20000);
         EXPECT_EQ(p.gnssOutageTimeThreshold, 1000);
         EXPECT_NEAR(p.c_acc, std::exp(-0.01 / 0.5), 1e-15);
         // Two seconds' worth of samples, so it follows the rate: 200 at 100 Hz and 800 at 400 Hz.
         EXPECT_EQ(p.validAgeReset, 200);
         EXPECT_EQ(p.hBarometer(0, 2), 1.0);
         EXPECT_DOUBLE_EQ(p.magStd, 0.002);
         EXPECT_EQ(p.RnMagUpdate(2, 2), 0.0);
         EXPECT_EQ(p.RnMagUpdate(1, 1), 1.0);
         EXPECT_TRUE(p.hasMagDelay);
       }},
      {"400 Hz", [](DerivationInputs& in) { in.user.sampleRate = 400.0; },
       [](const Fusa700Params& p) {
         EXPECT_EQ(p.validAgeReset, 800);
         EXPECT_EQ(p.accDivMonSamples, 400u);
       }},
      {"barometer 0 keeps 2.0", [](DerivationInputs& in) { in.hw.sdBarometer = 0.0; },
       [](const Fusa700Params& p) { EXPECT_EQ(p.sQwBarometer(0, 0), 2.0); }},
      {"switch bits 4 and 5",
       [](DerivationInputs& in) {
         in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
         in.scenario.setFlag(Fusa700ScenarioParams::DoMagAidedVruUpdate, true);
       },
       [](const Fusa700Params& p) {
         // With both switches set the aided update wins and the plain magnetic update is turned
         // off; the two are not active together.
         EXPECT_FALSE(p.doMagUpdate);
         EXPECT_TRUE(p.doMagAidedVruUpdate);
       }},
      {"switch bit 4 alone and the rest", [](DerivationInputs& in) { in.scenario.flags = 0xDF; },
       [](const Fusa700Params& p) {
         // 0xDF is 1101 1111 in binary: bit 5 is clear and the other low bits are set, so the
         // magnetic update is no longer suppressed.
         EXPECT_TRUE(p.doMagUpdate && p.doAccUpdate && p.doBaroUpdate && p.doGnssUpdate &&
                     p.doHolonomicConstraintUpdate && p.doCZruUpdate && p.doIcc);
         EXPECT_FALSE(p.doMagAidedVruUpdate);
       }},
      {"accDivMon_time 0.004", [](DerivationInputs& in) { in.scenario.accDivMon_time = 0.004; },
       [](const Fusa700Params& p) { EXPECT_EQ(p.accDivMonSamples, 0u); }},
      {"accDivMon_time 0.005", [](DerivationInputs& in) { in.scenario.accDivMon_time = 0.005; },
       [](const Fusa700Params& p) { EXPECT_EQ(p.accDivMonSamples, 1u); }},
      {"magDelay -1", [](DerivationInputs& in) { in.hw.magDelay = -1.0; },
       [](const Fusa700Params& p) {
         // The negative delay is passed on unchanged; only the flag says that there is none to
         // apply.
         EXPECT_EQ(p.magDelay, -1.0);
         EXPECT_FALSE(p.hasMagDelay);
       }},
      {"position (0, 0, 0) takes the default site",
       [](DerivationInputs& in) { in.user.storedLatLongAlt = Vector3(0, 0, 0); },
       [](const Fusa700Params& p) {
         // A position of three zeros counts as not set. The next case has latitude and altitude 0
         // but a real longitude and keeps its position, so one zero coordinate is not enough to
         // bring in the default.
         EXPECT_EQ(p.storedLatLongAlt[0], ::kDefaultLatitudeDeg);
         EXPECT_EQ(p.storedLatLongAlt[1], ::kDefaultLongitudeDeg);
         EXPECT_EQ(p.storedLatLongAlt[2], 0.0);
         // The projected field is the horizontal unit vector (sin d, cos d, 0) for declination d,
         // with the second axis pointing north.
         EXPECT_NEAR(p.projectedMagEarth[0], std::sin(p.declinationAngleRad), 1e-15);
         EXPECT_NEAR(p.projectedMagEarth[1], std::cos(p.declinationAngleRad), 1e-15);
         EXPECT_EQ(p.projectedMagEarth[2], 0.0);
       }},
      {"declination 0 points the projected field north",
       [agonic](DerivationInputs& in) { in.user.storedLatLongAlt = Vector3(0.0, agonic, 0.0); },
       [](const Fusa700Params& p) {
         EXPECT_LT(std::fabs(p.declinationAngleRad), 1e-13);
         EXPECT_NEAR(p.projectedMagEarth[0], 0.0, 1e-13);
         // Exact equality holds although the angle is not quite zero: for 1e-13 rad the cosine
         // differs from 1 by about 5e-27, far below the resolution of a double.
         EXPECT_EQ(p.projectedMagEarth[1], 1.0);
         EXPECT_EQ(p.projectedMagEarth[2], 0.0);
       }},
      {"latitude 95 takes the default site", [](DerivationInputs& in) { in.user.storedLatLongAlt[0] = 95.0; },
       [](const Fusa700Params& p) { EXPECT_EQ(p.storedLatLongAlt[0], ::kDefaultLatitudeDeg); }},
      // Published test value of the 2015 magnetic model: 80° S 240° E at 100 km, epoch
      // 2015.0, declination 69.22°.
      {"published declination",
       [](DerivationInputs& in) { in.user.storedLatLongAlt = Vector3(-80.0, 240.0, 100000.0); },
       [](const Fusa700Params& p) {
         // The published value has two decimals, hence the tolerance of 0.01 degrees. The altitude
         // is in metres, and the longitude of 240 is kept as given, not wrapped to -120.
         EXPECT_NEAR(p.declinationAngleRad, 69.22 * kDegDeriv, 0.01 * kDegDeriv);
         EXPECT_EQ(p.storedLatLongAlt[1], 240.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh inputs, so changes do not pile up from row to row.
    DerivationInputs in;
    c.change(in);
    c.check(in.derive());
  }
}

TEST(Fusa700Derivation, TwiceGivesTheSameSetWithItsOwnSteps) {
  DerivationInputs in;
  in.steps.magUpdate = false;
  in.steps.noRotationUpdate = true;
  Fusa700Params b;
  b.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
  // The second call on the same object must overwrite and not accumulate; c, derived once from the
  // same inputs, is the reference.
  b.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
  const Fusa700Params c = in.derive();
  zorvek::SettingsFile tb, tc;
  b.writeToFile(tb, "p.");
  c.writeToFile(tc, "p.");
  // Comparing the flattened key and value maps covers each parameter that writeToFile emits,
  // without listing them here.
  zorvek::SettingsFile::FlatMap fb, fc;
  tb.flattened(fb, "");
  tc.flattened(fc, "");
  EXPECT_EQ(fb, fc);
  ASSERT_NE(b.steps(), nullptr);
  EXPECT_NE(b.steps(), &in.steps);
  EXPECT_TRUE(b.steps()->noRotationUpdate);
  EXPECT_FALSE(b.steps()->magUpdate);
  // Changing the caller's steps afterwards must not reach b, which keeps its own copy from the
  // time of initialize.
  in.steps.noRotationUpdate = false;
  EXPECT_TRUE(b.steps()->noRotationUpdate);
}

TEST(Fusa700Derivation, RefusedInputsNameTheirParameter) {
  struct Refused {
    const char* name;
    std::function<void(DerivationInputs&)> spoil;
  };
  // Each row spoils one input. Where two inputs are combined before the check, the message names
  // both. Negative zero counts as zero, NaN and infinity are refused, and 1e300 s would be far
  // more samples than an integer count can hold.
  const Refused cases[] = {
      {"sampleRate", [](DerivationInputs& i) { i.user.sampleRate = 0.0; }},
      {"sampleRate", [](DerivationInputs& i) { i.user.sampleRate = NAN; }},
      {"sdMag and stab.sd_v_mag", [](DerivationInputs& i) { i.hw.sdMag[1] = 0.0; }},
      {"sdMag and stab.sd_v_mag", [](DerivationInputs& i) { i.scenario.stab_sd_v_mag = INFINITY; }},
      {"sd_v_accLowPass", [](DerivationInputs& i) { i.scenario.sd_v_accLowPass = 0.0; }},
      {"f_cZruNoise and ndGyr", [](DerivationInputs& i) { i.scenario.f_cZruNoise = 0.0; }},
      {"f_cZruNoise and ndGyr", [](DerivationInputs& i) { i.hw.ndGyr[2] = NAN; }},
      {"sd_v_mag", [](DerivationInputs& i) { i.fixed.sd_v_mag = 0.0; }},
      {"sd_holonomic", [](DerivationInputs& i) { i.scenario.sd_holonomic = -0.0; }},
      {"accDivMon_time", [](DerivationInputs& i) { i.scenario.accDivMon_time = -1.0; }},
      {"accDivMon_time", [](DerivationInputs& i) { i.scenario.accDivMon_time = 1e300; }},
      {"accDivMon_time_above_threshold",
       [](DerivationInputs& i) { i.scenario.accDivMon_time_above_threshold = NAN; }},
      {"biasTauAcc", [](DerivationInputs& i) { i.hw.biasTauAcc = zorvek::Vector(); }},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    DerivationInputs in;
    c.spoil(in);
    Fusa700Params p;
    try {
      p.initialize(in.scenario, in.hw, in.user, in.fixed, in.steps);
      // Reached only if initialize did not throw, so an accepted bad input fails the row.
      ADD_FAILURE() << "accepted";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      // The ". " before and the space after the name make the match exact. Without them
      // "accDivMon_time" would also be found in "accDivMon_time_above_threshold", and "sd_v_mag"
      // in "stab.sd_v_mag".
      EXPECT_NE(std::string(e.what()).find(std::string(". ") + c.name + " "), std::string::npos) << e.what();
    }
  }
}
