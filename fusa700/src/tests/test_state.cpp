// The 700 sample, time and state records: persisted forms, initialisation from the first
// sample, reordering.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "fusa700params.h"
#include "fusa700sensordata.h"
#include "fusa700state.h"
#include "fusacommon.h"
#include "zorvek_lists.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

using FlatState = std::map<std::string, Variant>;

// Gives the tree as one ordered map of full key to value, so a single EXPECT_EQ compares two whole
// records and a difference shows up under its key.
FlatState flatOf(const SettingsFile& tree) {
  SettingsFile::FlatMap f;
  tree.flattened(f, "");
  return FlatState(f.begin(), f.end());
}

// A state with every persisted member set to a value of its own.
Fusa700State filledState(unsigned seed) {
  // The same seed gives the same state again, so a failing test can be repeated; the tests differ
  // in seed to work on different numbers.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  Fusa700State s;
  for (int i = 0; i < 18; ++i) s.x[i] = u(rng), s.sx[i] = u(rng);
  // Values go on and below the diagonal, leaving the upper part as constructed. The matrix is a
  // factor: the covariance is sQx times its transpose, as the permutation test computes it.
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j <= i; ++j) s.sQx(i, j) = u(rng);
  for (Vector3* v : {&s.g_l, &s.acc_div, &s.mag_var, &s.mag_avg, &s.magVar, &s.magAvg, &s.v_l_m,
                     &s.magCalibratedRotated, &s.gyrLPF, &s.magAvgVar, &s.bMagIcc, &s.lat_long_alt,
                     &s.lat_long_alt_zero, &s.stillnessDetectorState.dvSum, &s.stillnessDetectorState.dvVar,
                     &s.stillnessDetectorState.yGyrSum, &s.cZruState.dvVar, &s.cZruState.yGyrMean})
    for (int i = 0; i < 3; ++i) (*v)[i] = u(rng);
  for (int i = 0; i < 4; ++i)
    s.stillnessDetectorState.dqSum[i] = u(rng), s.stillnessDetectorState.dqVar[i] = u(rng),
    s.cZruState.dqVar[i] = u(rng);
  // The three quaternions have unit length, for example 0.8² + 0.6² = 1, so normalising on the way
  // through a file would not move them noticeably.
  s.q_ls = Quaternion(0.5, -0.5, 0.5, 0.5);
  s.inputDqIcc = Quaternion(0.8, 0.6, 0.0, 0.0);
  s.stillnessDetectorState.dqWindow = Quaternion(0.6, 0.0, 0.8, 0.0);
  // N lies above 2147483647, the largest signed 32-bit value, so a round trip that narrows it to
  // int would show.
  s.stillnessDetectorState.dt = 0.25, s.stillnessDetectorState.N = 3000000000u;
  s.stillnessDetectorState.yGyrMax = 0.5, s.stillnessDetectorState.yAccMax = 9.0;
  s.cZruState.attemptCZru = true, s.cZruState.yGyrMax = 0.1, s.cZruState.yAccMax = 0.2;
  s.performCZru_on_Y = true;
  s.firstIteration = false, s.firstBarometer = false, s.gnssOutage = true, s.firstGNSS = false;
  s.zruRunStatusFlag = false, s.zruSamplesRejected = true, s.zruCurrentSampleRejected = true;
  s.NR_magCounter = -4, s.accDivMonSamplesAboveThreshold = 7, s.samples_of_zruUpdate_todo = 11;
  s.samples_of_cZruUpdate_below_threshold = 12, s.accDivMon_samples_to_ignore = 13, s.validAge = 14;
  s.magResCountU = 1, s.magResCountD = 2, s.magResWinCountU = 3, s.magResWinCountD = 4;
  s.magResWinCountDelaySamples = 5;
  // The window's size is set at run time, so the reader has to take the row count from the file; 4
  // rows here are looked for again after reading.
  s.magResWin = Matrix(4, 3);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) s.magResWin(i, j) = u(rng);
  s.magDistAvg = 0.125, s.iccDdt = 0.75, s.filterMode = 3;
  s.barometer_baseheight[0] = 12.5, s.barometer_baseheight[1] = -3.0;
  s.coastingGnss = 4007, s.lastKnownGnssTime = 1001;
  s.kMagIcc(0, 1) = 0.5;
  s.lastAiding.gnssValid = true;
  s.lastAiding.gnss_pos = Vector3(52.0, 6.0, 40.0);
  s.lastAiding.magValid = true;
  s.lastAiding.mag = Vector3(0.1, 0.2, 0.3);
  return s;
}

}  // namespace

TEST(Fusa700SampleRecords, PersistedFormsAndConversions) {
  Fusa700SensorData d;
  d.time = 1001;
  d.clipAcc = 3;
  d.dq = Quaternion(0.6, 0.8, 0.0, 0.0);
  d.dv = Vector3(0.02, 0.0, 0.0);
  SettingsFile t;
  d.writeToFile(t, "s.");
  Fusa700SensorData r;
  r.readFromFile(t, "s.");
  EXPECT_EQ(r.time, 1001);  // rounded, not truncated to 1000
  EXPECT_EQ(r.clipAcc, 3);
  EXPECT_EQ(r.dq, d.dq);
  // A clip value wider than its 16-bit field is accepted and reduced modulo 65536: 70000 - 65536 =
  // 4464.
  t.setSetting("s.", "eventData.clip.gyr", Variant(static_cast<long>(70000)));
  r.readFromFile(t, "s.");
  EXPECT_EQ(r.clipGyr, 4464);
  // The sample's time has no fallback, so a record without it is refused instead of being read
  // with a default time.
  t.erase("s.time");
  EXPECT_THROW(r.readFromFile(t, "s."), ZvException);

  Fusa700SensorData c;
  c.dv = Vector3(0.02, 0.0, 0.0);
  // The velocity increment is divided by the sample time: 0.02 / 0.01 = 2.0. The rotation
  // increment was left as constructed and must give zero rates.
  c.computeGyrAcc(0.01);
  EXPECT_NEAR(c.acc[0], 2.0, 1e-15);
  EXPECT_EQ(c.acc[1], 0.0);
  EXPECT_EQ(c.gyr[0], 0.0);
  EXPECT_EQ(c.gyr[2], 0.0);

  // The time record: read resets the strapdown time; a copy changes the base time.
  Fusa700Time a, b;
  a.T_KF = 2.5, a.T_SDI = 1.0;
  SettingsFile tt;
  a.writeToFile(tt, "");
  // Under the prefix "x." neither time key exists, and that is an error; a single one of the two
  // is enough, as the next read shows.
  EXPECT_THROW(b.readFromFile(tt, "x."), ZvException);
  b.readFromFile(tt, "");  // only "T_KF" written: read as the fallback
  EXPECT_EQ(b.T_KF, 2.5);
  EXPECT_EQ(b.T_SDI, 0.0);
  // With both keys present T_fusa wins, so the result is 4.0 and not the 2.5 still stored as T_KF.
  // T_SDI is made non-zero first so that its reset can be seen.
  tt.setSetting("", "T_fusa", Variant(4.0));
  b.T_SDI = 3.0;
  b.readFromFile(tt, "");
  EXPECT_EQ(b.T_KF, 4.0);
  EXPECT_EQ(b.T_SDI, 0.0);
  Fusa700Time c2;
  c2 = a;
  // Seen through the base class, the assigned record carries a's T_KF of 2.5 and not its T_SDI of
  // 1.0.
  EXPECT_EQ(static_cast<FusaTime&>(c2).T_int, 2.5);
}

// Writes, reads and writes again, then compares the two trees, so a new persisted member is
// covered once filledState sets it. The literal checks that follow are needed too: a value spoiled
// equally by both writes would leave the trees equal.
TEST(Fusa700StateRecord, WriteReadEqualForEveryMember) {
  const Fusa700State s = filledState(7);
  SettingsFile t;
  s.writeToFile(t, "st.");
  Fusa700State r;
  r.readFromFile(t, "st.");
  SettingsFile back;
  r.writeToFile(back, "st.");
  EXPECT_EQ(flatOf(t), flatOf(back));
  EXPECT_EQ(r.coastingGnss, 4007);
  EXPECT_EQ(r.lastKnownGnssTime, 1001);
  EXPECT_EQ(r.stillnessDetectorState.N, 3000000000u);
  EXPECT_TRUE(r.cZruState.attemptCZru);
  EXPECT_EQ(r.magResWin.rows, 4u);
  EXPECT_TRUE(r.restoredFromFile);
  // Views follow the receiver's own vector, also after assignment and copy.
  Fusa700State c(r), d;
  d = r;
  // The gyroscope bias view begins at x[9], so its element 1 is x[10].
  EXPECT_EQ(c.stateGyrBias[1], r.x[10]);
  // Changing d's vector must show in d's view and leave r's alone. An assignment that copied the
  // view's target would leave d looking into r.
  d.x[10] = 99.0;
  EXPECT_EQ(d.stateGyrBias[1], 99.0);
  EXPECT_NE(r.stateGyrBias[1], 99.0);
  // Self-assignment must keep both the values and the view's binding.
  d = d;
  EXPECT_EQ(d.stateGyrBias[1], 99.0);
}

TEST(Fusa700StateRecord, MissingAndMisshapenKeys) {
  const Fusa700State s = filledState(9);
  SettingsFile t;
  s.writeToFile(t, "");
  {
    SettingsFile u = t;
    // This key is optional: the member reads as 0.0, and the other members still come from the
    // file.
    u.erase("iccDdt");
    Fusa700State r;
    r.readFromFile(u, "");
    EXPECT_EQ(r.iccDdt, 0.0);
    EXPECT_EQ(r.lastKnownGnssTime, 1001);
  }
  {
    SettingsFile u = t;
    // This key is required, and the exception text has to name it. Reading is not all-or-nothing:
    // after the throw, members read earlier hold the file's values and later ones those they had
    // before.
    u.erase("validAge");
    Fusa700State r;
    try {
      r.readFromFile(u, "");
      ADD_FAILURE();
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find("validAge"), std::string::npos);
    }
    EXPECT_EQ(r.iccDdt, 0.75);  // read before it
    EXPECT_EQ(r.barometer_baseheight[0], 0.0);  // after it: untouched
  }
  struct Bad {
    const char* key;
    Variant value;
  };
  // Each entry misses the expected shape by one: 3 base heights for 2, 4 window columns for 3, 17
  // states for 18, and 17 factor rows for 18. All must fail with result 256 and the key in the
  // text.
  const Bad bad[] = {{"barometer_baseheight", Variant(Vector(3))},
                     {"magResWin", Variant(Matrix(2, 4))},
                     {"x", Variant(Vector(17))},
                     {"sQx", Variant(Matrix(17, 18))}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.key);
    SettingsFile u = t;
    u.setSetting("", b.key, b.value);
    Fusa700State r;
    try {
      r.readFromFile(u, "");
      ADD_FAILURE();
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find(b.key), std::string::npos);
    }
  }
}

TEST(Fusa700StateRecord, InitialisationEdgeCases) {
  struct Init {
    const char* what;
    Vector3 acc;
    bool magUpdate;
    bool heading;
    double headingDeg;
    // Holds what is particular to one case; the expectations in the loop below apply to every row
    // of the table.
    std::function<void(const Fusa700State&, const Vector3&)> check;
  };
  const Init cases[] = {
      {"level without field: identity", Vector3(0, 0, 9.81), false, false, 0.0,
       [](const Fusa700State& s, const Vector3& up) {
         EXPECT_NEAR(s.q_ls.w, 1.0, 1e-15);
         EXPECT_NEAR(s.q_ls.z, 0.0, 1e-15);
         EXPECT_NEAR(up[2], 1.0, 1e-15);
       }},
      {"initial heading 90", Vector3(0, 0, 9.81), false, true, 90.0,
       [](const Fusa700State& s, const Vector3&) {
         Vector3 e;
         s.q_ls.toEuler(e);
         EXPECT_NEAR(e[2], 90.0, 1e-9);
       }},
      {"initial heading overrides the field", Vector3(0, 0, 9.81), true, true, 90.0,
       [](const Fusa700State& s, const Vector3&) {
         Vector3 e;
         s.q_ls.toEuler(e);
         EXPECT_NEAR(e[2], 90.0, 1e-9);
         EXPECT_NE(s.sx[6], 0.0);  // field state whitened
       }},
      {"zero acceleration", Vector3(0, 0, 0), false, false, 0.0,
       [](const Fusa700State&, const Vector3& up) {
         // Without acceleration there is no vertical to find. The up vector must come out as exact
         // zeros, not as the NaN that dividing by a zero length would give.
         EXPECT_EQ(up[0], 0.0);
         EXPECT_EQ(up[1], 0.0);
         EXPECT_EQ(up[2], 0.0);
       }},
  };
  for (const Init& c : cases) {
    SCOPED_TRACE(c.what);
    Fusa700Params p;
    p.sampleTime = 0.01;
    p.magResWinTime = 1.0;
    p.doMagUpdate = c.magUpdate;
    p.gnssCoastingTime = 20000;
    p.sdMag = Vector3(0.01, 0.01, 0.01);
    p.magDistAvgMax = 3.0;
    p.storedGyrBias = Vector3(0.1, 0.2, 0.3);
    p.storedLatLongAlt = Vector3(52.0, 6.0, 0.0);
    p.initialConditions.sd_init_pos = 10.0;
    p.initialConditions.sd_init_mag = 0.5;
    p.initialConditions.sd_init_accBias = 0.25;
    p.initialConditions.sd_init_orient = Vector3(0.1, 0.2, 0.3);
    p.initSpeedups();
    Fusa700SensorData d;
    d.acc = c.acc;
    Fusa700Aiding a;
    a.mag = Vector3(0.0, 0.5, -0.8);
    a.hasInitialHeading = c.heading;
    a.initialHeading = c.headingDeg;
    Fusa700State s;
    Vector3 up;
    s.initializeFromMeasurement(p, d, a, 0.01, up);
    c.check(s, up);
    EXPECT_EQ(s.validAge, 200u);
    // 1.0 s of window at 0.01 s per sample makes 100 rows.
    EXPECT_EQ(s.magResWin.rows, 100u);
    EXPECT_EQ(s.coastingGnss, 20000);
    EXPECT_TRUE(s.firstGNSS && s.gnssOutage && s.firstBarometer);
    EXPECT_EQ(s.x[10], 0.2);
    EXPECT_EQ(s.sQx(0, 0), 10.0);
    EXPECT_EQ(s.sQx(17, 17), 0.3);
    // States 6 to 8 have two uses, and element 7 shows which: with the field update on it starts
    // from sd_init_mag, 0.5, otherwise from sd_init_accBias, 0.25.
    EXPECT_EQ(s.sQx(7, 7), c.magUpdate ? 0.5 : 0.25);
    EXPECT_EQ(s.magDistAvg, 3.0);
    // The starting variance is the square of the configured deviation, 0.01² = 1e-4.
    EXPECT_NEAR(s.magAvgVar[0], 1e-4, 1e-18);
    double g = 0.0;
    gravityIgf1980(p.storedLatLongAlt, g);
    EXPECT_EQ(s.g_l[2], g);
  }
  Fusa700Params p;
  p.sampleTime = 0.1;
  p.magResWinTime = 0.25;
  // 0.25 s at 0.1 s per sample is 2.5 rows and becomes 3, so the window is not shorter than asked
  // for.
  EXPECT_EQ(Fusa700State::magResWinRows(p), 3u);
}

TEST(Fusa700StateRecord, PermuteKeepsTheCovariance) {
  Fusa700State s = filledState(3);
  const Fusa700State before = s;
  Vector id(18), swap(18);
  // Entry i names the old index that moves into place i, held as a double because permute takes a
  // Vector.
  for (int i = 0; i < 18; ++i) id[i] = i, swap[i] = i;
  s.permute(id);
  SettingsFile a, b;
  s.writeToFile(a, "");
  before.writeToFile(b, "");
  // The identity order must leave the persisted form exactly as it was, without even a rounding
  // difference in the factor.
  EXPECT_EQ(flatOf(a), flatOf(b));
  // Exchange the position and velocity blocks: P permutes alike, x and sx follow.
  for (int i = 0; i < 3; ++i) swap[i] = 3 + i, swap[3 + i] = i;
  s.permute(swap);
  for (int i = 0; i < 18; ++i) {
    const int pi = static_cast<int>(swap[i]);
    EXPECT_EQ(s.x[i], before.x[pi]);
    for (int j = 0; j < 18; ++j) {
      const int pj = static_cast<int>(swap[j]);
      double pNew = 0.0, pOld = 0.0;
      // Compares covariances, not factors, since reordered rows need not stay triangular. For i =
      // 0 and j = 4 the old indices are 3 and 1, so new P(0,4) must equal old P(3,1).
      for (int k = 0; k < 18; ++k) pNew += s.sQx(i, k) * s.sQx(j, k), pOld += before.sQx(pi, k) * before.sQx(pj, k);
      EXPECT_NEAR(pNew, pOld, 1e-12);
    }
  }
  // The exchange is its own inverse, so a second pass must restore the record exactly; a permute
  // that recomputed the factor with rounding would fail here.
  s.permute(swap);
  SettingsFile c;
  s.writeToFile(c, "");
  EXPECT_EQ(flatOf(c), flatOf(b));
}
