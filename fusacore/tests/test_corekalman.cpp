// The core Kalman filter's state records, initialisation and prediction: the
// initialisation table, the prediction rows, the time update against the covariance
// form in Eigen, the 100 s heading decay without magnetometer, and no allocation.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <random>

#include "test_alloc_counter.h"
#include "core_fixture.h"
#include "corekalmanfilter.h"
#include "coreroutines.h"
#include "zorvek_variant.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

typedef Eigen::Matrix<double, 12, 12, Eigen::RowMajor> Mat12;

// Copies element by element through operator(), so the result does not depend on how Matrix12
// stores its rows.
Mat12 toEigen(const Matrix12& m) {
  Mat12 e;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) e(i, j) = m(i, j);
  return e;
}

Eigen::Matrix<double, 12, 1> toEigen(const Vector12& v) {
  Eigen::Matrix<double, 12, 1> e;
  for (int i = 0; i < 12; ++i) e(i) = v[i];
  return e;
}

// A still window of a level device: dv along +z, field north and down.
SmartSdiOutput stillWindow(double dt = 0.01) {
  // dv is a velocity increment, so it scales with dt: 9.8125 m/s2 over 0.01 s gives 0.098125 m/s,
  // and a dt of 0 gives no increment at all.
  SmartSdiOutput w;
  w.imu.dq = Quaternion(1, 0, 0, 0);
  w.imu.dv = Vector3(0, 0, 9.8125 * dt);
  w.imu.deltaT = dt;
  w.hasMag = true;
  w.mag = Vector3(0, 0.37, -0.93);
  w.magVar = Vector3(0.001, 0.001, 0.001);
  w.magDistUnclamped = 0.05;
  return w;
}

// A filter over the default profile with some keys changed.
struct FilterSetup {
  explicit FilterSetup(std::initializer_list<std::pair<const char*, Variant>> changes = {}) {
    // The changes must be in the inputs before the parameters are built from them, and the filter
    // comes last because it is built from the parameters. A test that alters a setting afterwards
    // has to rebuild both.
    for (const auto& c : changes) in.base.setSetting(c.first, c.second);
    params.reset(new PipelineParams(in.user, in.hw, in.type, in.base, in.additional, in.heading));
    filter.reset(new FusaCoreKalmanFilter(*params));
  }
  // The filter initialised on a still window.
  FusaCoreKalmanFilter& started() {
    filter->states.kalmanState.sdi = stillWindow();
    filter->initialize();
    return *filter;
  }
  // Members are destroyed in reverse order: the filter goes first, then the parameters it was
  // built from, then the inputs.
  coretest::Inputs in;
  std::unique_ptr<PipelineParams> params;
  std::unique_ptr<FusaCoreKalmanFilter> filter;
};

// One prediction over the window.
void run(FusaCoreKalmanFilter& f, const SmartSdiOutput& w, KalmanFeedback& fb) {
  // predict takes no window argument; it reads the one stored in the state, so the window has to
  // be placed there first.
  f.states.kalmanState.sdi = w;
  f.predict(fb);
}

// The yaw is in degrees, as the comparisons with 90.0 and with the converted declination require.
double yawOf(const Quaternion& q) {
  Vector3 e;
  q.toEuler(e);
  return e[2];
}

}  // namespace

TEST(CoreKalmanFilter, Initialisation) {
  FilterSetup s;
  FusaCoreKalmanFilter& f = *s.filter;
  EXPECT_FALSE(f.isInitialized());
  // The refusal is not permanent: the same filter initialises below as soon as it holds a window
  // with a duration.
  f.states.kalmanState.sdi = stillWindow(0.0);
  f.initialize();
  EXPECT_FALSE(f.isInitialized()) << "a window of no duration";
  f.states.kalmanState.sdi = stillWindow();
  f.initialize();
  EXPECT_TRUE(f.isInitialized());
  const KalmanState& k = f.states.kalmanState;
  const CoreKalmanParams& p = f.params;
  for (int i = 0; i < 3; ++i) {
    // The root starts with these deviations on its diagonal, in blocks of three: acceleration at
    // 0, gyroscope bias at 3, magnetic field at 6, orientation at 9. Equality is exact because the
    // parameters are taken over unchanged.
    EXPECT_EQ(k.covSqrt(i, i), p.kalman.sdInitAcc);
    EXPECT_EQ(k.covSqrt(3 + i, 3 + i), p.kalman.sdInitGyrBiasRad);
    EXPECT_EQ(k.covSqrt(6 + i, 6 + i), p.kalman.sdInitMag);
    EXPECT_EQ(k.covSqrt(9 + i, 9 + i), p.kalman.sdInitOrientRad);
  }
  EXPECT_EQ(k.magDistAvg, p.kalman.magDistAvgMax);
  EXPECT_EQ(f.states.predictState.fAccBoostCurrent, p.predict.fAccBoost);
  // The window length in samples is rounded to the nearest integer, halves upwards: a ratio of 2.5
  // gives 3.
  EXPECT_EQ(f.states.magState.magResWindow.capacity(),
            static_cast<size_t>(std::trunc(p.mag.magResWinTime / p.mag.nominalT + 0.5)));
  // y = S^-1 x and the field states hold the navigation-frame field direction.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(k.stateNorm[i] * k.covSqrt(i, i), k.state[i], 1e-15);
  const double n = std::sqrt(0.37 * 0.37 + 0.93 * 0.93);
  // With the magnetometer: the heading follows the field and the declination.
  double ws[kQuatAccMagWorkspaceSize];
  Quaternion q0;
  quatAccMag(q0, k.sdi.imu.dv, k.sdi.mag, ws, MechanizationEnu);
  // The declination rotation multiplies from the left, so it turns the result about the navigation
  // frame's axes and not the sensor's. Swapping the factors would matter for a tilted device.
  const Quaternion expected = quatMul(p.pipelineParams->declinationRotation, q0);
  EXPECT_NEAR(k.orientation.w, expected.w, 1e-15);
  EXPECT_NEAR(k.orientation.z, expected.z, 1e-15);
  // With the field along sensor y the yaw before the declination is zero, so only the declination
  // remains, with its sign reversed.
  EXPECT_NEAR(yawOf(k.orientation), -p.pipelineParams->decAngleRad * 180 / M_PI, 1e-9);
  // The declination splits the horizontal field between states 6 and 7; hypot gives its length
  // whatever the split. The states are normalised: 0.37 / 1.0009 is about 0.3697.
  EXPECT_NEAR(std::hypot(k.state[6], k.state[7]), 0.37 / n, 1e-12);
  EXPECT_NEAR(k.state[8], -0.93 / n, 1e-12);

  // Without the m0 update the initial yaw is zero whatever the field says.
  FilterSetup off({{"doM0Update", Variant(false)}});
  SmartSdiOutput w = stillWindow();
  w.mag = Vector3(0.37, 0, -0.93);  // north along sensor x: a yaw of 90 degrees
  off.filter->states.kalmanState.sdi = w;
  off.filter->initialize();
  EXPECT_NEAR(yawOf(off.filter->states.kalmanState.orientation), 0.0, 1e-12);
  s.filter->states.kalmanState.sdi = w;
  s.filter->initialize();
  EXPECT_NEAR(yawOf(s.filter->states.kalmanState.orientation), 90.0 - p.pipelineParams->decAngleRad * 180 / M_PI,
              1e-9);

  // The dominant field starts from the sample, or from the model.
  for (bool start : {true, false}) {
    FilterSetup d({{"startInDominantField", Variant(start)}});
    SmartSdiOutput wm = stillWindow();
    // Twice the field of stillWindow. The stored norm must double to 2n, about 2.0018, while the
    // horizontal and vertical parts stay those of a unit vector.
    wm.mag = Vector3(0, 0.74, -1.86);
    d.filter->states.kalmanState.sdi = wm;
    d.filter->initialize();
    const MagState& m = d.filter->states.magState;
    // The direction is a horizontal unit vector, east component first, turned from true north by
    // the declination. It is the same for both starts.
    EXPECT_NEAR(m.domFieldDir[0], std::sin(d.params->globalParams.decAngleRad), 1e-12);
    EXPECT_NEAR(m.domFieldDir[1], std::cos(d.params->globalParams.decAngleRad), 1e-12);
    if (start) {
      EXPECT_NEAR(m.domFieldNorm, 2 * n, 1e-12);
      EXPECT_NEAR(m.domFieldHorVert[0], 0.37 / n, 1e-12);
      EXPECT_NEAR(m.domFieldHorVert[1], -0.93 / n, 1e-12);
    } else {
      const Vector3& e = d.params->globalParams.earthMagField;
      const double en = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      EXPECT_EQ(m.domFieldNorm, 1.0);
      EXPECT_NEAR(m.domFieldHorVert[0], std::hypot(e[0], e[1]) / en, 1e-12);
      // The model's third component has the opposite sign to the filter's vertical one, hence the
      // minus.
      EXPECT_NEAR(m.domFieldHorVert[1], -e[2] / en, 1e-12);
    }
  }
}

TEST(CoreKalmanFilter, ColdStartReseedsAndKeepsTheCachedNormal) {
  FilterSetup s;
  Rng& rng = s.filter->states.magState.rng;
  for (int i = 0; i < 5; ++i) rng.getNormal();  // an odd count leaves one cached
  ASSERT_TRUE(rng.hasCachedNormal());
  const double cached = rng.cachedNormal();
  s.filter->coldStart();
  const Rng fresh(0);
  EXPECT_EQ(rng.jsr(), fresh.jsr());
  EXPECT_EQ(rng.jcong(), fresh.jcong());
  EXPECT_EQ(rng.z(), fresh.z());
  EXPECT_EQ(rng.w(), fresh.w());
  // A value drawn before the reseeding is still returned first, so the draws after a cold start
  // depend on more than the seed.
  EXPECT_EQ(rng.getNormal(), cached) << "the cached normal comes first";
  // coldStart with parameters re-initialises from the window held.
  s.filter->states.kalmanState.sdi = stillWindow();
  s.filter->coldStart(*s.params);
  EXPECT_TRUE(s.filter->isInitialized());
  EXPECT_EQ(s.filter->states.magState.rng.z(), fresh.z());
}

TEST(CoreKalmanFilter, TimeUpdateIsTheCovarianceForm) {
  // Switch combinations of the default profiles and the other branches.
  const std::vector<std::vector<std::pair<const char*, Variant>>> combos = {
      {},
      {{"doMagnetometerUpdate", Variant(false)}, {"doM0Update", Variant(false)}},
      {{"doMagneticRandomWalk", Variant(false)}},
      {{"doProjectMagOnHoriPlane", Variant(true)}, {"doAdaptiveInitAcc", Variant(false)}},
      {{"doAccDivMonHMScenario", Variant(true)}, {"doAdaptiveMagnetometerTau", Variant(false)}},
      {{"doMagneticRandomWalk", Variant(false)}, {"doMagnetometerUpdate", Variant(false)}},
  };
  // The fixed seed makes a failing window repeatable by its number.
  std::mt19937_64 rng(62);
  std::normal_distribution<double> N(0.0, 1.0);
  const uint32_t clips[] = {0, ClipFlags::AccY, ClipFlags::GyrZ, ClipFlags::MagX, ClipFlags::AccX | ClipFlags::GyrX};
  int windows = 0;
  for (const auto& combo : combos) {
    FilterSetup s;
    // The combinations are run-time vectors, which the initializer_list constructor cannot take.
    // The settings are therefore changed afterwards, and the parameters and filter rebuilt.
    for (const auto& c : combo) s.in.base.setSetting(c.first, c.second);
    s.params.reset(new PipelineParams(s.in.user, s.in.hw, s.in.type, s.in.base, s.in.additional, s.in.heading));
    s.filter.reset(new FusaCoreKalmanFilter(*s.params));
    FusaCoreKalmanFilter& f = *s.filter;
    f.states.kalmanState.sdi = stillWindow();
    f.initialize();
    TimeUpdateRecord record;
    // The filter receives a pointer, so the record has to outlive the predictions that fill it.
    f.setTimeUpdateRecord(&record);
    KalmanFeedback fb;
    for (int w = 0; w < 170; ++w, ++windows) {
      SmartSdiOutput win = stillWindow(0.01 + 0.002 * std::fabs(N(rng)));
      const double dt = win.imu.deltaT;
      // The angles scale with dt, so the spread of the rotation rate stays the same for windows of
      // different lengths.
      Vector3 rot(0.5 * N(rng) * dt, 0.5 * N(rng) * dt, 2.0 * N(rng) * dt);
      win.imu.dq.setHelical(rot);
      win.imu.dv = Vector3(N(rng) * dt, N(rng) * dt, (9.8125 + N(rng)) * dt);
      win.mag = Vector3(0.1 * N(rng), 0.37 + 0.1 * N(rng), -0.93 + 0.1 * N(rng));
      win.magVar = Vector3(0.01 * std::fabs(N(rng)), 0.01 * std::fabs(N(rng)), 0.01);
      win.magDistUnclamped = 0.1 * std::fabs(N(rng));
      win.clipFlags.flags = clips[w % 5];
      run(f, win, fb);
      ASSERT_TRUE(record.valid);
      const Mat12 S = toEigen(f.states.kalmanState.covSqrt), S0 = toEigen(record.covSqrtBefore);
      const Mat12 F = toEigen(record.F), Q = toEigen(record.Q);
      // The root must stay lower triangular, with exact zeros above the diagonal and not merely
      // small values.
      for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j) ASSERT_EQ(S(i, j), 0.0);
      // Q is a root too, so the noise enters as Q Q^T. The products are compared because a root is
      // not unique: flipping the sign of a column leaves S S^T unchanged.
      const Mat12 want = F * S0 * S0.transpose() * F.transpose() + Q * Q.transpose();
      ASSERT_LT((S * S.transpose() - want).norm(), 1e-10 * want.norm()) << windows;
      const auto x = toEigen(f.states.kalmanState.state), y = toEigen(f.states.kalmanState.stateNorm);
      // The normalised state must still satisfy x = S y with the new root. The comparison allows
      // equality, so a state of exact zeros passes.
      ASSERT_LE((S * y - x).norm(), 1e-12 * x.norm()) << windows;
      ASSERT_TRUE(std::isfinite(fb.tauMagAvg) && std::isfinite(fb.fMagGyrBiasStd));
    }
  }
  // Six combinations of 170 windows give 1020.
  EXPECT_GE(windows, 1000);
}

TEST(CoreKalmanFilter, PredictionRows) {
  // Gyroscope clipping holds the disturbance value while the field norm stays.
  FilterSetup s;
  FusaCoreKalmanFilter& f = s.started();
  KalmanFeedback fb;
  SmartSdiOutput w = stillWindow();
  w.magDistUnclamped = 0.05;
  run(f, w, fb);
  EXPECT_EQ(f.states.predictState.magDist, 0.05);
  w.clipFlags.flags = ClipFlags::GyrY;
  w.magDistUnclamped = 0.4;
  run(f, w, fb);
  EXPECT_EQ(f.states.predictState.magDist, 0.05) << "held at the value before the clip";
  // The flag is cleared, but the hold goes on until its timer or a change of the field norm ends
  // it.
  w.clipFlags.flags = 0;
  w.magDistUnclamped = 0.3;
  run(f, w, fb);
  EXPECT_EQ(f.states.predictState.magDist, 0.05) << "still held";
  // The norm goes from about 1.001 to about 1.545.
  w.mag = Vector3(0, 0.37, -1.5);  // a jump of the norm ends the hold at once
  run(f, w, fb);
  EXPECT_EQ(f.states.predictState.magDist, 0.3);
  EXPECT_EQ(f.states.predictState.gyrClipHoldTime, 0.0);

  // The hold ends after magIndicatorGyroClipTimer seconds.
  FilterSetup t;
  FusaCoreKalmanFilter& g = t.started();
  w = stillWindow();
  w.clipFlags.flags = ClipFlags::GyrX;
  run(g, w, fb);
  w.clipFlags.flags = 0;
  w.magDistUnclamped = 0.2;
  int held = 0;
  // The count includes the window that releases the value, so the tolerance is a little over one
  // window of 0.01 s. The limit of 1000 only stops the loop if the hold never ends.
  for (int i = 0; i < 1000 && g.states.predictState.magDist != 0.2; ++i, ++held) {
    run(g, w, fb);
  }
  EXPECT_NEAR(held * 0.01, g.params.predict.magIndicatorGyroClipTimer, 0.011);

  // The adaptive start of the acceleration low-pass: (t - dt) / t, one half.
  FilterSetup a({{"doAdaptiveInitAcc", Variant(true)}, {"tauAcc", Variant(100.0)}});
  // The initialising window and one prediction make t = 0.02 s, so (0.02 - 0.01) / 0.02 = 0.5.
  // With a time constant of 100 s the settled factor would be close to 1, so the two cannot be
  // confused.
  a.filter->states.kalmanState.sdi = stillWindow();
  a.filter->initialize();
  a.filter->states.kalmanState.sdi = stillWindow();
  a.filter->predict(fb);
  EXPECT_DOUBLE_EQ(a.filter->states.predictState.alphaAcc, 0.5);

  // Sustained unexplained acceleration starts a boost, which then decays.
  FilterSetup b;
  FusaCoreKalmanFilter& h = b.started();
  const CoreKalmanParams::PredictParams& p = h.params.predict;
  SmartSdiOutput push = stillWindow();
  push.imu.dv = Vector3(3.0 * 0.01, 0, 9.8125 * 0.01);  // 3 m/s2 east
  double first = 0;
  int steps = 0;
  // The push has to last before a boost starts, so the loop runs until time is left on it, for at
  // most 2000 windows or 20 s.
  for (; steps < 2000 && h.states.predictState.boostTimeLeft == 0.0; ++steps) {
    run(h, push, fb);
  }
  ASSERT_GT(h.states.predictState.boostTimeLeft, 0.0);
  run(h, push, fb);
  first = h.states.predictState.accBoostFactor;
  EXPECT_GT(first, 1.0);
  EXPECT_LE(first, p.initialFAccBoostMax);
  // The push continues for these ten windows, so the decay does not depend on the acceleration
  // ending.
  for (int i = 0; i < 10; ++i) {
    run(h, push, fb);
  }
  EXPECT_LT(h.states.predictState.accBoostFactor, first) << "the boost decays";
}

TEST(CoreKalmanFilter, HeadingDecaysWithOneHundredSecondsWithoutMagnetometer) {
  FilterSetup s({{"doMagnetometerUpdate", Variant(false)},
           {"doMagneticRandomWalk", Variant(false)},
           {"sdInitGyrBiasDeg", Variant(1e-9)}});  // zero in effect; an exact 0 makes S singular
  const double zero[3] = {0, 0, 0};
  // Without gyroscope noise and bias drift, next to nothing feeds the heading uncertainty, and its
  // decay can be measured alone.
  s.in.hw.setSetting("G4.ndGyr", Variant(zero, 3));
  s.in.hw.setSetting("G4.biasCoeffGyr", Variant(zero, 3));
  s.params.reset(new PipelineParams(s.in.user, s.in.hw, s.in.type, s.in.base, s.in.additional, s.in.heading));
  s.filter.reset(new FusaCoreKalmanFilter(*s.params));
  FusaCoreKalmanFilter& f = s.started();
  auto headingSd = [&] {
    const Mat12 S = toEigen(f.states.kalmanState.covSqrt);
    // The heading variance is the sum of squares over the last row of S; the diagonal element
    // alone would miss the correlations with the other states.
    return std::sqrt((S * S.transpose())(11, 11));
  };
  const double start = headingSd();
  KalmanFeedback fb;
  for (int i = 0; i < 10000; ++i) {
    run(f, stillWindow(), fb);
  }
  // 10000 windows of 0.01 s are 100 s, one time constant, so the deviation must fall to about
  // 0.368 of its start, within one percent of that value.
  EXPECT_NEAR(headingSd() / start, std::exp(-1.0), 0.01 * std::exp(-1.0));
}

TEST(CoreKalmanFilter, PredictionAllocatesNothing) {
  FilterSetup s;
  FusaCoreKalmanFilter& f = s.started();
  KalmanFeedback fb;
  // One prediction runs before the counting, on the window held since initialisation, so anything
  // done only on the first call is not counted.
  f.predict(fb);
  SmartSdiOutput w = stillWindow();
  // Both clip flags are set so that the counted predictions also handle clipped windows.
  w.clipFlags.flags = ClipFlags::GyrX | ClipFlags::AccZ;
  // Without a working counter, the zero below would prove nothing.
  ASSERT_TRUE(alloccount::seesAllocations());
  const long n = alloccount::allocationsOf([&] {
    for (int i = 0; i < 100; ++i) {
      run(f, w, fb);
    }
  });
  EXPECT_EQ(n, 0);
}
