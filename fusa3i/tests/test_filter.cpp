// The 3i step driver, state initialisation, residual monitors and clipping handler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filter_fixture.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

constexpr double kDeg = 0.017453292519943295;

// One starting pose with its settings and the expected return value. declination is in radians,
// sdGyrBias in degrees and the two times in seconds.
struct InitCase {
  const char* name;
  bool heading;
  Vector3 acc, mag, gyr;
  double declination;
  double sdGyrBias;
  bool biasPeriod;
  double zruDuration;
  double magResWinTime;
  bool ok;
};

}  // namespace

TEST(Fusa3iInit, FromOneMeasurement) {
  const double I = 60 * kDeg, D = 10 * kDeg;
  const Vector3 level(0, 0, 9.81), still(0, 0, 0), dip(0, std::cos(I), -std::sin(I));
  const InitCase cases[] = {
      {"heading off", false, level, Vector3(0.1, 0.2, 0.3), still, 0, 1, false, 100, 0.5, true},
      {"heading on, dip -I", true, level, dip, still, 0, 1, false, 100, 0.5, true},
      {"declination D", true, level, dip, still, D, 1, false, 100, 0.5, true},
      {"zero field, heading off", false, level, still, still, 0, 1, false, 100, 0.5, true},
      {"bias period", false, level, still, Vector3(0.01, 0, 0), 0, 1, true, 100, 0.5, true},
      {"bias period 700 s", false, level, still, Vector3(0.01, 0, 0), 0, 1, true, 700, 0.5, true},
      {"w·w at the threshold", false, level, still, Vector3(0.05, 0, 0), 0, 1, true, 100, 0.5, true},
      {"no window", false, level, still, still, 0, 1, false, 100, 0.0, true},
      {"zero acceleration", false, still, dip, still, 0, 1, false, 100, 0.5, false},
      {"field along up", true, level, Vector3(0, 0, 0.5), still, 0, 1, false, 100, 0.5, false},
      {"zero field, heading on", true, level, still, still, 0, 1, false, 100, 0.5, false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fusa3iParams p = plausibleParams();
    p.doMagAidedUpdate = c.heading;
    p.declination_angle_rad = c.declination;
    p.initialConditions.sd_init_gyrBias = c.sdGyrBias;
    p.doInitialGyroBiasUpdate = c.biasPeriod;
    p.zruThreshold = 0.0025;  // (0.05 rad/s)²
    p.zruDuration = c.zruDuration;
    p.magResWinTime = c.magResWinTime;
    p.storedGyrBias = Vector3(0.001, 0.002, 0.003);
    p.sQvGyr.setIdentity(0.004);
    Fusa3iState s;
    // A marker: it stays 9 when initialisation fails and becomes 0 when it succeeds.
    s.isValidAge = 9;
    Fusa3iSensorData d;
    d.acc = c.acc;
    d.gyr = c.gyr;
    Fusa3iAiding a;
    a.mag = c.mag;
    const Fusa3iState before(s);
    ASSERT_EQ(s.initializeFromMeasurement(p, d, a, nullptr), c.ok);
    // A refused measurement must leave the orientation and the age as they were.
    if (!c.ok) {
      SettingsFile t0, t1;
      before.writeToFile(t0, "");
      s.writeToFile(t1, "");
      EXPECT_TRUE(t0.findValue("q_ls") && *t0.findValue("q_ls") == *t1.findValue("q_ls"));
      EXPECT_EQ(s.isValidAge, 9);
      continue;
    }
    // Orientation: identity for the level pose, a turn about up by the declination.
    const Mat R = rotation(s.q_ls);
    Mat expectR = Mat::Identity(3, 3);
    if (c.heading && c.declination != 0) {
      // A turn by −D about up takes a north of (0, 1, 0) to (sin D, cos D, 0) = (0.174, 0.985, 0),
      // so the measured field ends up D to the east in the local frame.
      expectR << std::cos(-D), -std::sin(-D), 0, std::sin(-D), std::cos(-D), 0, 0, 0, 1;
    }
    EXPECT_LT(relErr(R, expectR), 1e-14);
    EXPECT_LT(relErr(toEigen(s.x_mag), expectR * toEigen(c.mag)), 1e-14);
    if (std::string(c.name) == "heading on, dip -I") {
      EXPECT_NEAR(s.magFieldDipAngleRad, -I, 1e-14);
      EXPECT_NEAR(s.normMag, 1.0, 1e-14);
    }
    // A zero field has no direction; both values must come out as plain zeros and not as the
    // result of a division by zero.
    if (c.mag.l2Norm() == 0) {
      EXPECT_EQ(s.magFieldDipAngleRad, 0.0);
      EXPECT_EQ(s.normMag, 0.0);
    }
    // Repeats the rule the state has to follow: the period runs only when w·w is strictly below
    // the threshold. 0.01² = 0.0001 passes, 0.05² does not.
    const bool periodRuns = c.biasPeriod && c.gyr.l2Norm() * c.gyr.l2Norm() < p.zruThreshold;
    // The factor's diagonal runs in blocks of three: accelerometer from 0, gyroscope bias from 3,
    // field from 6, orientation from 9. A running period replaces the configured bias deviation by
    // the gyroscope noise, 0.004.
    EXPECT_NEAR(s.sQx(3, 3), periodRuns ? 0.004 : kDeg * c.sdGyrBias, 1e-18);
    EXPECT_NEAR(s.sQx(9, 9), kDeg * 5.0, 1e-18);
    EXPECT_EQ(s.sQx(0, 0), 0.5);
    EXPECT_EQ(s.sQx(7, 7), 0.2);
    // The still rate itself becomes the bias; otherwise the stored bias stays in use.
    EXPECT_EQ(s.x_gyrBias[0], periodRuns ? c.gyr[0] : 0.001);
    // 100 s over 0.01 s is 10000 samples; 700 s would be 70000 and is capped at the 16-bit
    // maximum.
    EXPECT_EQ(s.zruSamplesToProcess, periodRuns ? (c.zruDuration == 700 ? 65535u : 10000u) : 0u);
    // False as soon as a period is requested, even one refused at once; zruSamplesRejected tells
    // the two apart.
    EXPECT_EQ(s.zruRunStatusFlag, !c.biasPeriod);
    EXPECT_EQ(s.zruSamplesRejected, c.biasPeriod && !periodRuns);
    EXPECT_EQ(s.magResWin.rows, c.magResWinTime > 0 ? 50u : 0u);
    if (s.magResWin.rows) {
      EXPECT_EQ(s.magResWin.cols, 3u);
    }
    EXPECT_EQ(s.accCalPosNegStillmeasureStore.size, 6u);
    EXPECT_EQ(s.accCalPosNegStillmeasureStore[5], 1.0);
    EXPECT_EQ(s.accCalPosNegMeanStore.size, 6u);
    EXPECT_TRUE(s.sizesFit(p));
    EXPECT_EQ(s.isValidAge, 0);
    EXPECT_EQ(s.q_redefine.w, 1.0);
    // sQx·sx = x (sx formed before the bias period's block).
    for (int i = 0; i < 12; ++i)
      if (!periodRuns || i < 3 || i > 5) {
        EXPECT_NEAR(s.sQx(i, i) * s.sx[i], s.x[i], 1e-15);
      }
  }
  // A window of 0.5 s at 100 Hz.
  Fusa3iParams p = plausibleParams();
  p.magResWinTime = 0.5;
  EXPECT_EQ(Fusa3iState::magResWinRows(p), 50u);
}

TEST(Fusa3iInit, PermuteReordersTheState) {
  Fusa3iParams p = plausibleParams();
  Fusa3iFilter f(&p);
  randomise(f, 3);
  Fusa3iState s = f.state;
  Vector id(12), swap(12);
  // The first and last six states trade places: new element i is old element (i + 6) % 12, so 0
  // takes 6 and 6 takes 0.
  for (int i = 0; i < 12; ++i) id[i] = i, swap[i] = (i + 6) % 12;
  Fusa3iState same = s;
  same.permute(id);
  // The identity order has to leave the bits alone, so even a change by rounding fails here.
  EXPECT_EQ(std::memcmp(same.sQx.data, s.sQx.data, 144 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(same.x.data, s.x.data, 12 * sizeof(double)), 0);
  Fusa3iState t = s;
  t.permute(swap);
  const Mat L0 = toEigen(s.sQx), L1 = toEigen(t.sQx);
  Mat Pperm(12, 12);
  const Mat P0 = L0 * L0.transpose();
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) Pperm(i, j) = P0((i + 6) % 12, (j + 6) % 12);
  // Swapped rows are no longer triangular and a new factor has to be formed, so the test compares
  // the covariance L·Lᵀ, which does not depend on the choice of factor.
  EXPECT_LT(relErr(L1 * L1.transpose(), Pperm), 1e-14);
  EXPECT_EQ(t.x_acc[0], s.x[6]);
}

namespace {

Fusa3iSensorData levelSample(double dt) {
  Fusa3iSensorData d;
  sdiDelta(Vector3(0, 0, 9.81), Vector3(0, 0, 0), d.dq, d.dv, dt);
  return d;
}

}  // namespace

TEST(Fusa3iDriver, Flows) {
  const double dt = 0.01;
  Fusa3iAiding withField, noField;
  withField.mag = Vector3(0, 0.5, -0.8);
  Fusa3iRealTimeParameters rt;
  Fusa3iFilterOutput out;
  {
    SCOPED_TRACE("init and predict only");
    Fusa3iParams p = plausibleParams();
    LabelList steps;
    steps.append(Label("init"));
    steps.append(Label("predict"));
    // With only these two steps enabled no correction follows the prediction, and the filter goes
    // on counting as uninitialised.
    ASSERT_TRUE(p.steps()->enableSteps(steps));
    Fusa3iFilter f(&p);
    for (int i = 0; i < 5; ++i) f.doOneKalmanStep(levelSample(dt), withField, rt, out);
    EXPECT_FALSE(f.isInitialized());
    EXPECT_FALSE(out.orientationValid);
    EXPECT_NEAR(out.q_ls.w, 1.0, 1e-9);  // re-initialised and propagated each sample
  }
  {
    SCOPED_TRACE("field required");
    Fusa3iParams p = plausibleParams();
    p.doMagUpdate = p.doMagAidedUpdate = true;
    Fusa3iFilter f(&p);
    for (int i = 0; i < 5; ++i) f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    EXPECT_FALSE(f.isInitialized());
    f.doOneKalmanStep(levelSample(dt), withField, rt, out);
    EXPECT_TRUE(f.isInitialized());
    EXPECT_TRUE(out.orientationValid);
    // A sample without a field still predicts and corrects.
    const Quaternion before = f.state.q_ls;
    Fusa3iSensorData turning;
    sdiDelta(Vector3(0, 0, 9.81), Vector3(0, 0, 1.0), turning.dq, turning.dv, dt);
    f.doOneKalmanStep(turning, noField, rt, out);
    // 1 rad/s over 0.01 s turns by 0.01 rad, which moves z by about 0.005.
    EXPECT_GT(std::fabs(f.state.q_ls.z - before.z), 1e-3);
  }
  {
    SCOPED_TRACE("field not required");
    Fusa3iParams p = plausibleParams();
    Fusa3iFilter f(&p);
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    EXPECT_TRUE(f.isInitialized());
    EXPECT_EQ(out.sampleTime, dt);
    EXPECT_EQ(f.getFilterParameters(), f.params);
  }
  {
    SCOPED_TRACE("a zero first acceleration waits");
    Fusa3iParams p = plausibleParams();
    Fusa3iFilter f(&p);
    // Without a specific force there is no vertical to level on, so this sample leaves the filter
    // uninitialised and the next one starts it.
    Fusa3iSensorData zero;
    f.doOneKalmanStep(zero, noField, rt, out);
    EXPECT_FALSE(f.isInitialized());
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    EXPECT_TRUE(f.isInitialized());
  }
  {
    SCOPED_TRACE("validity age 3");
    Fusa3iParams p = plausibleParams();
    p.isValidAgeInit = 3;
    Fusa3iFilter f(&p);
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    ASSERT_TRUE(out.orientationValid);
    Fusa3iSensorData clipped = levelSample(dt);
    clipped.clipAcc = 1;  // the time update sets the age to 3
    f.doOneKalmanStep(clipped, noField, rt, out);
    // The results fit an age that falls by one with each sample, the clipped one included: 3
    // becomes 2, then 1, then 0, and only 0 counts as valid. Hence two invalid outputs and a valid
    // third.
    EXPECT_FALSE(out.orientationValid);
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    EXPECT_FALSE(out.orientationValid);
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    EXPECT_TRUE(out.orientationValid);
  }
  {
    SCOPED_TRACE("restart");
    Fusa3iParams p = plausibleParams();
    Fusa3iFilter f(&p);
    f.doOneKalmanStep(levelSample(dt), noField, rt, out);
    // Restarting on the filter's own set, or on null, keeps that set in place.
    Fusa3iParams* own = f.params;
    f.restart(own);
    EXPECT_EQ(f.params, own);
    EXPECT_FALSE(f.isInitialized());
    f.restart(static_cast<FusaParams*>(nullptr));
    EXPECT_EQ(f.params, own);
    Fusa3iParams q = plausibleParams();
    q.sampleTime = 0.02;
    // Values are taken over but not the address: the filter's set stays a separate object and now
    // has the new sample time.
    f.restart(&q);
    EXPECT_NE(f.params, &q);
    EXPECT_EQ(f.params->sampleTime, 0.02);
    // Full state: null target gives the own record; set from a copy rebuilds R_ls.
    EXPECT_EQ(f.getFullState(nullptr), &f.state);
    Fusa3iState copy;
    EXPECT_EQ(f.getFullState(&copy), &copy);
    // Half a turn about z, so R_ls(0, 0) = −1 proves that the matrix follows the new orientation.
    copy.q_ls = Quaternion(0.0, 0.0, 0.0, 1.0);
    EXPECT_FALSE(f.setFullState(nullptr));
    EXPECT_TRUE(f.setFullState(&copy));
    EXPECT_NEAR(f.R_ls(0, 0), -1.0, 1e-15);
  }
  int major = 0, minor = 0, revision = 0;
  Fusa3iParams p = plausibleParams();
  Fusa3iFilter f(&p);
  f.getVersion(major, minor, revision);
  EXPECT_EQ(major * 100 + minor * 10 + revision, 510);
  EXPECT_EQ(f.type(), 'I');
}

TEST(Fusa3iDriver, LongNoRotationCountsSaturate) {
  Fusa3iParams p = plausibleParams();
  p.zruThreshold = 1.0;
  Fusa3iState s;
  s.startNoRotation(p, Vector3(0, 0, 0), 700.0);
  EXPECT_EQ(s.zruSamplesToProcess, 65535u);
  s.startNoRotation(p, Vector3(0, 0, 0), 3.0);
  EXPECT_EQ(s.zruSamplesToProcess, 300u);
  EXPECT_FALSE(s.zruRunStatusFlag);
  // w·w = 1 equals the threshold, which is already too much, and the refusal also clears the 300
  // samples of the period before.
  s.startNoRotation(p, Vector3(1, 0, 0), 3.0);
  EXPECT_EQ(s.zruSamplesToProcess, 0u);
  EXPECT_TRUE(s.zruSamplesRejected);
  Fusa3iFilter f(&p);
  // Set past the cap on purpose: the output must limit it to 65535, while a plain cut to 16 bits
  // would give 70000 − 65536 = 4464.
  f.state.zruSamplesToProcess = 70000;
  Fusa3iFilterOutput out;
  f.getLastOutput(out);
  EXPECT_EQ(out.zruSamplesToProcess, 65535);
}

TEST(Fusa3iMonitors, FieldAidedRejectionCounts) {
  struct Case {
    double threshold, limit;
    const char* sequence;  // R rejected, A accepted
  };
  // Threshold 0 never rejects; limit L rejects L in a row and accepts the next.
  const Case cases[] = {{0.0, 5, "AAAAAA"}, {1e-9, 3, "RRRARR"}, {1e-9, 0, "AAAAAA"}, {1e9, 3, "AAAAAA"}};
  for (const Case& c : cases) {
    Fusa3iParams p = plausibleParams();
    p.doMagAidedUpdate = p.doMagUpdate = true;
    p.nrMagCheck[0] = c.threshold, p.nrMagCheck[1] = c.limit;
    Fusa3iFilter f(&p);
    std::string seq;
    for (int k = 0; k < 6; ++k) {
      // Renews state and sample with another seed but leaves the count of rejections alone, so the
      // count carries over from one round to the next.
      randomise(f, 5 + k);
      const MatrixF<12, 12> before(f.state.sQx);
      f.doMagAidedUpdate();
      // A rejected update leaves the factor bit for bit as it was; a difference means that the
      // update ran. With a limit of 3 the fourth sample is taken although its residual is too
      // large as well, and the count then begins again: RRRARR.
      seq += std::memcmp(before.data, f.state.sQx.data, 144 * sizeof(double)) == 0 ? 'R' : 'A';
    }
    EXPECT_EQ(seq, c.sequence) << c.threshold << " " << c.limit;
  }
}

TEST(Fusa3iMonitors, VerticalReferenceResidualTests) {
  // Residual test: count up to the threshold (rejecting), then accept for D0 samples.
  Fusa3iParams p = plausibleParams();
  p.doMagAidedVruUpdate = p.doMagUpdate = true;
  p.magResTh = 0.0;  // every residual flagged
  p.magResCountUpTh = 3;
  p.magResCountD0 = 2;
  // The limits of 1e9 keep the window test quiet and let the bias count as certain, so that only
  // the residual test decides.
  p.magResWinTh = 1e9;
  p.magResThGyrBias = 1e9;
  // Three samples at 100 Hz, the row count given to magResWin below; the two have to agree.
  p.magResWinTime = 0.03;
  Fusa3iFilter f(&p);
  randomise(f, 1);
  f.state.magResWin = Matrix(3, 3);
  std::string seq;
  for (int k = 0; k < 8; ++k) {
    const MatrixF<12, 12> before(f.state.sQx);
    f.doMagAidedVruUpdate();
    seq += std::memcmp(before.data, f.state.sQx.data, 144 * sizeof(double)) == 0 ? 'R' : 'A';
  }
  // U counts 1, 2, 3 (the third reaching the threshold sets D = 2); D counts down.
  EXPECT_EQ(seq, "RRRAARRR");

  // The window test with a delay: one flagged window sample, then the delay keeps rejecting.
  Fusa3iParams w = p;
  // The roles swap: the residual test is now quiet and the window test flags the sample. The count
  // can't reach 100 in this run, so the change to accepting never comes.
  w.magResTh = 1e9;
  w.magResWinTh = 0.0;
  w.magResWinCountUpTh = 100;
  w.magResWinCountDelaySamples = 2;
  Fusa3iFilter g(&w);
  randomise(g, 2);
  g.state.magResWin = Matrix(3, 3);
  g.doMagAidedVruUpdate();
  EXPECT_EQ(g.state.magResWinCountU, 1);
  EXPECT_EQ(g.state.magResWinCountDelaySamples, 2);
  g.params->magResWinTh = 1e9;  // the window is quiet now: the delay counts down
  g.doMagAidedVruUpdate();
  EXPECT_EQ(g.state.magResWinCountDelaySamples, 1);
  // The count rises although the window is quiet, since a running delay counts like a flagged
  // sample. Only with the delay used up does a quiet sample clear it.
  EXPECT_EQ(g.state.magResWinCountU, 2);
  g.doMagAidedVruUpdate();
  g.doMagAidedVruUpdate();
  EXPECT_EQ(g.state.magResWinCountU, 0);

  // No rejection while the bias is uncertain or the gyroscope clips.
  for (int k = 0; k < 2; ++k) {
    Fusa3iParams q = p;
    // In the first round the bias uncertainty lies above the limit of 1e-9; in the second the
    // gyroscope clips instead. Either one alone must let the flagged sample through.
    q.magResThGyrBias = k == 0 ? 1e-9 : 1e9;
    Fusa3iFilter h(&q);
    randomise(h, 4);
    h.state.magResWin = Matrix(3, 3);
    if (k == 1) h.sensorData.clipGyr = 2;
    const MatrixF<12, 12> before(h.state.sQx);
    h.doMagAidedVruUpdate();
    EXPECT_NE(std::memcmp(before.data, h.state.sQx.data, 144 * sizeof(double)), 0) << k;
    EXPECT_EQ(h.state.magResCountU, 1);  // flagged all the same
  }
  // A window without rows sees aw = 0.
  Fusa3iFilter e(&w);
  randomise(e, 6);
  e.params->magResWinTh = 0.5;
  e.doMagAidedVruUpdate();
  EXPECT_EQ(e.state.magResWinCountU, 0);
}

TEST(Fusa3iClipping, HandlerTable) {
  struct Case {
    uint16_t acc, gyr, mag;
    bool clipSolve, result;
    double acc00, acc11, gyr00;
  };
  Fusa3iParams p = plausibleParams();
  // 0.1 · 160 = 16 for the accelerometer and 0.01 · 2000° = 20°, about 0.349 rad/s, for the
  // gyroscope.
  const double a = p.f_acc_oor * p.accRange, g = p.f_gyr_oor * p.gyrRange * kDeg;
  const double a0 = p.sQvAcc(0, 0), g0 = p.sQvGyr(0, 0);
  const Case cases[] = {
      {0, 0, 0, false, false, a0, a0, g0},     {2, 0, 0, false, true, a0, a0 + a, g0},
      {0, 4, 0, false, true, a0 + a, a0 + a, g0 + g}, {0, 4, 0, true, true, a0 + a, a0 + a, g0 + g},
      {1, 1, 0, false, true, a0 + a, a0 + a, g0 + g}, {0, 0, 7, false, false, a0, a0, g0},
  };
  // acc and gyr are bit masks with bit 0 for x: an acc of 2 raises y alone. A clipped gyroscope
  // raises all axes of both sensors, whichever bit is set; if the accelerometer clips too, its
  // share is still added only once. A clipped magnetometer alone changes nothing and returns
  // false.
  for (const Case& c : cases) {
    Fusa3iParams q = p;
    q.doClipSolve = c.clipSolve;
    Fusa3iFilter f(&q);
    randomise(f, 1);
    f.sensorData.clipAcc = c.acc, f.sensorData.clipGyr = c.gyr, f.sensorData.clipMag = c.mag;
    Matrix3x3 gn, an;
    EXPECT_EQ(f.clipHandler(gn, an), c.result);
    EXPECT_DOUBLE_EQ(an(0, 0), c.acc00);
    EXPECT_DOUBLE_EQ(an(1, 1), c.acc11);
    EXPECT_DOUBLE_EQ(an(2, 2), c.gyr ? a0 + a : a0);
    EXPECT_DOUBLE_EQ(gn(0, 0), c.gyr00);
    EXPECT_DOUBLE_EQ(gn(2, 2), c.gyr00);
    EXPECT_EQ(gn(0, 1), 0.0);
  }
}

TEST(Fusa3iClipping, MixSamples) {
  const Quaternion q(0.9, 0.1, 0.2, 0.3, true), dq(0.99, 0.01, 0.0, 0.1, true);
  Fusa3iSensorData d;
  d.dq = dq;
  d.dv = Vector3(0.1, 0.2, 0.3);
  const Vector3 v(1, 2, 3), bias(0.01, 0.0, 0.0), vB(0, 0, 1);
  Quaternion qOut(0, 0, 0, 0), dqOut(0.5, 0.5, 0.5, 0.5);
  Vector3 vOut;
  // A factor of 0 is the pass-through: q and v come out unchanged in spite of the bias and vB, and
  // dqOut keeps the value it had before the call.
  Fusa3iFilter::mixSamples(q, v, d, bias, vB, 0.0, qOut, vOut, dqOut);
  EXPECT_EQ(std::memcmp(&qOut, &q, sizeof q), 0);
  EXPECT_TRUE(vOut == v);
  EXPECT_EQ(dqOut.w, 0.5);
  // Without a bias the increment passes unchanged; vOut = f·dv turned by qOut + vB.
  Fusa3iFilter::mixSamples(q, v, d, Vector3(0, 0, 0), vB, 100.0, qOut, vOut, dqOut);
  // q and −q are the same rotation, so it is the absolute dot product that has to be 1.
  EXPECT_NEAR(std::fabs(dqOut.w * dq.w + dqOut.x * dq.x + dqOut.y * dq.y + dqOut.z * dq.z), 1.0, 1e-14);
  const Mat R = rotation(qOut);
  // The factor scales the increment to (10, 20, 30) before the turn; vB is added afterwards and is
  // not turned.
  const Vec expect = R * (100.0 * toEigen(d.dv)) + toEigen(vB);
  EXPECT_LT((toEigen(vOut) - expect).norm(), 1e-12);
  Quaternion prod;
  Fusa3iFilter::mixSamples(q, dq, prod);
  EXPECT_NEAR(prod.w, q.selfMulQuat(dq).w, 0.0);
}

TEST(Fusa3iUserMagModel, RedefinitionTable) {
  struct Case {
    const char* name;
    double fieldTurnDeg;  // measured north turned from the reference about up
    double dipDeg;
    bool redefine;
    double expectTurnDeg;  // of q_redefine about up
    // The disturbance floor: on when doRedefineMagDist is false. The field's norm is 1;
    // the variance limit max(2·0.01, 0.001) = 0.02.
    bool floor = false;
    double normMax = 0.0;    // magDistNorm_max
    double sdMagVar = 0.0;
  };
  // maxRedefAngleRad 0.5° per sample; the reference north (0, 1, 0).
  const Case cases[] = {
      {"field on the reference", 0.0, -60.0, true, 0.0},
      {"small turn followed", 0.3, -60.0, true, 0.3},
      {"large turn limited", 20.0, -60.0, true, 0.5},
      {"negative turn limited", -20.0, -60.0, true, -0.5},
      {"vertical field stops", 20.0, -89.0, true, 0.0},
      {"redefinition off", 20.0, -60.0, false, 0.0},
      {"floor: field norm above its limit", 20.0, -60.0, true, 0.0, true, 0.9, 0.01},
      {"floor: field variance above its limit", 20.0, -60.0, true, 0.0, true, 1.1, 0.03},
      {"floor: quiet field redefines", 20.0, -60.0, true, 0.5, true, 1.1, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fusa3iParams p = plausibleParams();
    p.doMagAidedUpdate = p.doMagUpdate = true;
    p.doRedefine = c.redefine;
    p.m0 = Vector3(0, 1, 0);
    p.axis_redef = Vector3(0, 1, 0);
    p.c_mag_local = 0.0;  // the model follows the sample at once
    // The row with a dip of −89° runs into this limit: so near the vertical the reference must not
    // be turned.
    p.magVerticalAngle = 85.0 * kDeg;
    p.maxRedefAngleRad = 0.5 * kDeg;
    p.doRedefineMagDist = !c.floor;
    p.magDistNorm_max = c.normMax;
    p.magDist_threshold = 2.0;
    p.sd_w_mag_temporal_max = 0.01;
    p.sd_w_mag_temporal_min = 0.001;
    p.doRedefineTemporal = true;  // weight 0: the axis follows the measured north
    p.c_redefine_temporal = 0.0;
    Fusa3iFilter f(&p);
    f.state.m0_proj_def = Vector3(0, 1, 0);
    f.state.magFieldDipAngleRad = c.dipDeg * kDeg;
    f.state.mag_avg = Vector3(0.0, 0.5, 0.0);
    f.state.x_mag = Vector3(0.0, 0.5, -0.7);
    f.state.sdMagVar = c.sdMagVar;
    const double t = c.fieldTurnDeg * kDeg, dip = c.dipDeg * kDeg;
    // Measured horizontal north at azimuth t east of the reference.
    f.aiding.mag = Vector3(std::sin(t) * std::cos(dip), std::cos(t) * std::cos(dip), std::sin(dip));
    f.R_ls.setIdentity(1.0);
    f.userMagModel();
    const Quaternion& q = f.state.q_redefine;
    // For a pure turn about z this is the whole angle; the two checks after it prove that no tilt
    // comes in. 0.3° is below the limit per sample and is followed in full, 20° is cut to 0.5°.
    EXPECT_NEAR(2.0 * std::atan2(q.z, q.w) / kDeg, c.expectTurnDeg, 1e-9);
    EXPECT_NEAR(q.x, 0.0, 1e-15);
    EXPECT_NEAR(q.y, 0.0, 1e-15);
    // The reference field: the reference north at the measured horizontal strength, the
    // vertical from the state.
    EXPECT_NEAR(f.state.m0_def[0], 0.0, 1e-15);
    // The 0.5 must come from the state and not from the sample: in the row with a dip of −89° the
    // sample's horizontal part is only cos 89° = 0.017.
    EXPECT_NEAR(f.state.m0_def[1], 0.5, 1e-15);
    EXPECT_EQ(f.state.m0_def[2], -0.7);
  }
}
