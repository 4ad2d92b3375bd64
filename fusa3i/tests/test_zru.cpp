// The 3i stillness detector, zero-rotation decision and update: window tables, the
// variances against a two-pass computation, the update against the covariance form
// (LAPACK) and bias learning on a still synthetic unit.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <array>
#include <cmath>
#include <random>
#include <cstring>
#include <vector>

#include "filter_fixture.h"
#include "synthetic_sensor_stream.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

// Radians per degree. The rates in these tests are rad/s, so the 10 deg/s stillness limit becomes
// about 0.1745.
constexpr double kDeg = 0.017453292519943295;

// Starts from plausible settings and makes the gates easy to reason about: a single still window
// is enough to trigger, an innovation gate of 1e12 rejects nothing in practice, and with a bias
// threshold of 0 no standard deviation lies below it. Tests that need a tighter gate or threshold
// set it afterwards.
Fusa3iParams stillParams(double rate) {
  Fusa3iParams p = plausibleParams();
  p.stillnessDetectionRate = rate;
  p.omegaMaxStillness = 10 * kDeg;
  p.accMaxStillness = 0.5;
  p.sigmaDqStillness = Vector3(1e-6, 1e-6, 1e-6);
  p.sigmaDvStillness = Vector3(1e-3, 1e-3, 1e-3);
  p.m_gyrBiasUncertaintyThreshold = 0.0;
  p.cZruSamplesThreshold = 1;
  p.nrZruCheck = 1e12;
  p.f_cZruNoise = 1.0;
  return p;
}

// Gravity along z with the given turn rate. The increments are derived from the same rate and
// acceleration, so the detector sees sums and peaks that agree with each other.
void stillSample(Fusa3iFilter& f, const Vector3& gyr, double dt) {
  f.sensorData.acc = Vector3(0.0, 0.0, 9.81);
  f.sensorData.gyr = gyr;
  sdiDelta(f.sensorData.acc, gyr, f.sensorData.dq, f.sensorData.dv, dt);
}

}  // namespace

TEST(Fusa3iStillness, WindowsCloseAtTheDetectionRate) {
  struct Case {
    double rate;
    int closesAt;  // 0: never within 200 samples
  };
  // At 0.01 s a sample, 2 Hz asks for 0.5 s or 50 samples and 10 Hz for 10 samples. 100 Hz would
  // ask for one sample, which has no sample variance, so the window closes at the second. Rate 0
  // switches the detector off.
  const Case cases[] = {{0.0, 0}, {2.0, 50}, {10.0, 10}, {100.0, 2}};  // a window needs N > 1
  for (const Case& c : cases) {
    Fusa3iParams p = stillParams(c.rate);
    Fusa3iFilter f(&p);
    int first = 0;
    // Stops at the first closing, so a later window cannot overwrite the index.
    for (int i = 1; i <= 200 && !first; ++i) {
      stillSample(f, Vector3(0.001, 0, 0), 0.01);
      f.updateStillnessDetectorState();
      if (f.state.cZruState.attemptCZru) first = i;
    }
    EXPECT_EQ(first, c.closesAt) << c.rate;
  }
}

// A rate of 1 Hz at 0.01 s closes the window on exactly the last of the 100 samples. One sample
// more would start a new window and clear the attempt flag before the assertion reads it.
TEST(Fusa3iStillness, WindowVariancesAreTheSampleVariances) {
  Fusa3iParams p = stillParams(1.0);
  Fusa3iFilter f(&p);
  std::mt19937 rng(4);
  std::normal_distribution<double> g(0.0, 0.01);
  std::vector<std::array<double, 4>> dqs;
  std::vector<std::array<double, 3>> dvs;
  // Turn accumulated since the window opened. It brings the velocity increments into the frame of
  // the first sample, so a slow turn does not count as scatter in dv.
  Quaternion window(1, 0, 0, 0);
  for (int i = 0; i < 100; ++i) {
    f.sensorData.acc = Vector3(g(rng), g(rng), 9.81 + g(rng));
    f.sensorData.gyr = Vector3(g(rng), g(rng), g(rng));
    sdiDelta(f.sensorData.acc, f.sensorData.gyr, f.sensorData.dq, f.sensorData.dv, 0.01);
    const Quaternion& q = f.sensorData.dq;
    dqs.push_back({q.w, q.x, q.y, q.z});
    Vector3 r;
    // Rotates with the turn before this sample and advances the window afterwards. In the other
    // order the first increment would already be turned by its own dq.
    r.setRotateVecByQuat(f.sensorData.dv, window);
    window = window.selfMulQuat(q);
    dvs.push_back({r[0], r[1], r[2]});
    f.updateStillnessDetectorState();
  }
  ASSERT_TRUE(f.state.cZruState.attemptCZru);
  for (int k = 0; k < 4; ++k) {
    double mean = 0, var = 0;
    for (auto& d : dqs) mean += d[k] / dqs.size();
    // Divides by n − 1, the unbiased form, with the mean taken in a pass of its own so that no
    // large sums cancel.
    for (auto& d : dqs) var += (d[k] - mean) * (d[k] - mean) / (dqs.size() - 1);
    // The vector parts have a variance near (0.01 · 0.01 / 2)² = 2.5e-9, well above the 1e-12
    // floor. The scalar part stays so close to 1 that its variance is far below the floor, so k =
    // 0 just checks for a value near zero.
    EXPECT_NEAR(f.state.cZruState.dqVar[k], var, 1e-12 + 1e-6 * var) << k;
  }
  for (int k = 0; k < 3; ++k) {
    double mean = 0, var = 0;
    for (auto& d : dvs) mean += d[k] / dvs.size();
    for (auto& d : dvs) var += (d[k] - mean) * (d[k] - mean) / (dvs.size() - 1);
    EXPECT_NEAR(f.state.cZruState.dvVar[k], var, 1e-14 + 1e-6 * var) << k;
  }
}

TEST(Fusa3iStillness, DecisionTable) {
  // A request of 3 s: 300 sub-steps; a second request while it runs is ignored.
  Fusa3iParams p = stillParams(10.0);
  Fusa3iFilter f(&p);
  Fusa3iRealTimeParameters rt;
  rt.noRotationDuration = 3;
  f.decisionLogicZruUpdate(rt);
  // 3 s / 0.01 s gives 300 steps, and the call that accepts the request already counts one of
  // them.
  EXPECT_EQ(f.state.zruSamplesToProcess, 299u);
  EXPECT_FALSE(f.state.zruRunStatusFlag);
  rt.noRotationDuration = 10;
  f.decisionLogicZruUpdate(rt);
  // Had the 10 s request been accepted, the counter would read 999. It reads one less than before
  // instead.
  EXPECT_EQ(f.state.zruSamplesToProcess, 298u);

  // cZruSamplesThreshold 1 with the continuous update: every still window triggers.
  Fusa3iParams c = stillParams(10.0);
  c.doCZruUpdate = true;
  Fusa3iFilter g(&c);
  int triggered = 0;
  Fusa3iRealTimeParameters none;
  // 100 samples in windows of 10 give ten closings. The decision follows the detector within the
  // same sample, because the attempt flag lasts until the detector runs again.
  for (int i = 0; i < 100; ++i) {
    stillSample(g, Vector3(0.0005, 0, 0), 0.01);
    g.updateStillnessDetectorState();
    g.decisionLogicZruUpdate(none);
    if (g.state.zruRunning) ++triggered;
  }
  EXPECT_EQ(triggered, 10);

  // Per axis: a well-known bias qualifies only with accelerometer stillness.
  struct Axis {
    double sigmaDeg;       // of the bias state
    double threshold;      // m_gyrBiasUncertaintyThreshold
    bool accelerating;
    bool qualifies;
  };
  // A sigma of 0.1 deg/s is above the threshold of 0.05, so acceleration does no harm. At 0.01
  // deg/s the bias counts as known, and the outcome then depends on the accelerometer.
  const Axis axes[] = {{0.1, 0.05, true, true}, {0.01, 0.05, true, false}, {0.01, 0.05, false, true}};
  for (const Axis& a : axes) {
    Fusa3iParams q = stillParams(10.0);
    q.m_gyrBiasUncertaintyThreshold = a.threshold;
    Fusa3iFilter h(&q);
    h.state.sQx.setIdentity(1.0);
    // Rows 3 to 5 of the covariance root belong to the gyroscope bias. With a diagonal root the
    // entry is the standard deviation itself, here converted to rad/s.
    h.state.sQx.setSub_identity(a.sigmaDeg * kDeg, 3, 3, 3, 3);
    for (int i = 0; i < 10; ++i) {
      stillSample(h, Vector3(0.0005, 0, 0), 0.01);
      // Swings by ±1 m/s² around gravity, twice the 0.5 limit of stillParams(), while the
      // gyroscope stays still. The increments have to be formed again below, since stillSample()
      // built them from the steady acceleration.
      if (a.accelerating) h.sensorData.acc = Vector3(0.0, 0.0, 9.81 + (i % 2 ? 1.0 : -1.0));
      sdiDelta(h.sensorData.acc, h.sensorData.gyr, h.sensorData.dq, h.sensorData.dv, 0.01);
      h.updateStillnessDetectorState();
    }
    // Checked first because determineStillness() consumes the window: it clears the flag and
    // leaves the mean rate in sensorData for the update.
    ASSERT_TRUE(h.state.cZruState.attemptCZru);
    EXPECT_EQ(h.determineStillness(), a.qualifies);
    EXPECT_EQ(h.state.performCZru_on_Y, a.qualifies);
    EXPECT_FALSE(h.state.cZruState.attemptCZru);
    EXPECT_NEAR(h.sensorData.yGyrMean[0], 0.0005, 1e-12);
  }
}

TEST(Fusa3iStillness, UpdateEqualsTheCovarianceFormAndRejects) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Fusa3iParams p = stillParams(10.0);
    Fusa3iFilter f(&p);
    randomise(f, seed);
    // Odd seeds leave the Y axis out and even seeds use all three, so both forms of the
    // measurement noise are covered.
    f.state.performCZru_on_X = true, f.state.performCZru_on_Y = seed % 2 == 0, f.state.performCZru_on_Z = true;
    f.sensorData.yGyrMean = Vector3(0.01, -0.02, 0.005);
    const Mat L = toEigen(f.state.sQx);
    const Vec sx = toEigen(f.state.sx);
    const Mat R = toEigen(f.R_ls);
    // Earth rotation seen in the sensor frame. A still gyroscope reads this plus its bias, so it
    // is subtracted from the mean rate below.
    const Vec wE = R.transpose() * toEigen(p.earthRotation_l);
    Mat H = Mat::Zero(3, 12);
    H.block(0, 3, 3, 3) = Mat::Identity(3, 3);
    // An orientation error changes how Earth rotation projects onto the sensor axes, which gives
    // the update a weak hold on orientation besides the bias block.
    H.block(0, 9, 3, 3) = -cross(wE);
    Mat sR = p.f_cZruNoise * toEigen(p.sQvGyr);
    // An axis that did not qualify keeps its row but gets a standard deviation of 100 rad/s, which
    // leaves it practically no weight.
    if (!f.state.performCZru_on_Y) sR(1, 1) = 100.0;
    const Vec y = toEigen(f.sensorData.yGyrMean) - wE;
    // Covariance form with LAPACK.
    const Mat P = L * L.transpose();
    const Vec x = L * sx;
    Mat S = H * P * H.transpose() + sR * sR.transpose();
    // Thirteen right-hand sides solved at once: twelve columns for the covariance reduction and
    // the innovation in the last.
    Mat B(3, 13);
    B.block(0, 0, 3, 12) = H * P;
    B.col(12) = y - H * x;
    std::vector<lapack_int> piv(3);
    // Solves in place: B becomes S⁻¹·B and S is overwritten by its LU factors, so neither holds
    // its former value below.
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, 3, 13, S.data(), 3, piv.data(), B.data(), 13), 0);
    const Mat P1 = P - (H * P).transpose() * B.block(0, 0, 3, 12);
    const Vec x1 = x + (H * P).transpose() * B.col(12);
    f.doZeroRotationUpdate();
    const Mat L1 = toEigen(f.state.sQx);
    // Compares L·Lᵀ rather than L, because a covariance root is unique only up to an orthogonal
    // factor such as column signs.
    EXPECT_LT(relErr(L1 * L1.transpose(), P1), 1e-12);
    EXPECT_LT(relErr(L1 * toEigen(f.state.sx), x1), 1e-12);

    // A gate below the innovation restores bit for bit.
    f.params->nrZruCheck = 1e-9;
    // Copied after the first update, so the comparison is with the state right before the rejected
    // one. Equal bytes show that the saved root came back, not a recomputed one.
    const MatrixF<12, 12> before(f.state.sQx);
    const VectorF<12> sxBefore(f.state.sx);
    f.doZeroRotationUpdate();
    EXPECT_EQ(std::memcmp(before.data, f.state.sQx.data, 144 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(sxBefore.data, f.state.sx.data, 12 * sizeof(double)), 0);
  }
}

TEST(Fusa3iStillness, BiasLearntOnAStillUnit) {
  const double b = 0.5 * kDeg;
  // Learns the same bias in two ways: by a single 10 s request and by the continuous update
  // without a request.
  for (bool continuous : {false, true}) {
    Fusa3iParams p = stillParams(10.0);
    p.sigmaDqStillness = Vector3(1e-8, 1e-8, 1e-8);
    p.doCZruUpdate = continuous;
    Fusa3iFilter f(&p);
    testsupport::SyntheticStreamConfig cfg;
    cfg.motion = testsupport::SyntheticStreamConfig::Static;
    cfg.gyrNoise = 0.001;
    cfg.seed = 5;
    testsupport::SyntheticSensorStream stream(cfg);
    Fusa3iRealTimeParameters rt;
    Fusa3iFilterOutput out;
    for (int i = 0; i < 1500; ++i) {
      const testsupport::SyntheticSample& s = stream.next();
      Fusa3iSensorData d;
      Quaternion exact, biasTurn;
      sdiDelta(s.acc, s.gyr, exact, d.dv, 0.01);
      biasTurn.setHelical(Vector3(b * 0.01, b * 0.01, b * 0.01));
      // The unit is still, so the bias enters as an extra turn of 0.005 degrees per axis and
      // sample. The quaternion from sdiDelta() is discarded; that call serves for dv.
      d.dq = s.dq.selfMulQuat(biasTurn);
      Fusa3iAiding a;
      a.mag = s.mag;  // the detector runs on samples with a field
      // Requested once, after 1 s. Its 1000 steps end near sample 1100, inside the run of 1500.
      rt.noRotationDuration = (!continuous && i == 100) ? 10 : 0;
      f.doOneKalmanStep(d, a, rt, out);
    }
    std::printf("%s: bias (%.4f %.4f %.4f) deg/s for 0.5\n", continuous ? "continuous" : "requested 10 s",
                out.gyrBias[0] / kDeg, out.gyrBias[1] / kDeg, out.gyrBias[2] / kDeg);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.gyrBias[i], b, 0.02 * kDeg) << continuous << " axis " << i;
  }
}

// While a zero-rotation update runs, the correction drops the orientation error and the
// heading redefinition: the orientation stays as the time update left it, and the other
// states and their covariance are not turned. Otherwise q_ls = q_redefine·q_ls·(1, −x_ori/2).
TEST(Fusa3iStillness, CorrectionDuringTheUpdateKeepsTheOrientation) {
  for (bool zru : {true, false})
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << (zru ? "zero rotation" : "no zero rotation") << " seed " << seed);
      Fusa3iParams p = stillParams(10.0);
      p.doMagAidedUpdate = p.doMagUpdate = true;
      p.doRedefine = true;
      Fusa3iFilter f(&p);
      randomise(f, seed);
      f.state.zruRunning = zru;
      // A heading turn of about 16.2 degrees, 2·atan(0.141 / 0.99), large enough that applying or
      // dropping it cannot be mistaken.
      f.state.q_redefine = Quaternion(0.99, 0.0, 0.0, 0.141, true);
      const Mat L0 = toEigen(f.state.sQx);
      const Vec x0 = L0 * toEigen(f.state.sx);
      // With a tiny orientation error the two cases would hardly differ, and keeping the
      // orientation would prove nothing.
      ASSERT_GT(x0.segment(9, 3).norm(), 1e-3);
      // Taken by value before correct(), because the references below show the state after it.
      const Quaternion q0 = f.state.q_ls, r0 = f.state.q_redefine;
      f.correct();
      const Quaternion& q = f.state.q_ls;
      const Quaternion& r = f.state.q_redefine;
      const Eigen::Quaterniond e0(q0.w, q0.x, q0.y, q0.z), eR(r0.w, r0.x, r0.y, r0.z);
      const Eigen::Quaterniond fed(1.0, -x0[9] / 2, -x0[10] / 2, -x0[11] / 2);
      const Eigen::Quaterniond expect = zru ? e0 : (eR * e0 * fed.normalized()).normalized();
      // The absolute dot product is 1 for equal rotations, including q and −q, which describe the
      // same orientation.
      EXPECT_NEAR(std::fabs(expect.w() * q.w + expect.x() * q.x + expect.y() * q.y + expect.z() * q.z), 1.0, 1e-14);
      if (zru) {
        EXPECT_EQ(r.w, 1.0);
        EXPECT_EQ(r.x, 0.0);
        EXPECT_EQ(r.y, 0.0);
        EXPECT_EQ(r.z, 0.0);
      } else {
        EXPECT_EQ(std::memcmp(&r, &r0, sizeof r), 0);
        // The redefinition turned q_ls away from q0 by its angle and more.
        EXPECT_LT(std::fabs(e0.w() * q.w + e0.x() * q.x + e0.y() * q.y + e0.z() * q.z), std::cos(0.141 / 2));
      }
      for (int i = 9; i < 12; ++i) EXPECT_EQ(f.state.x[i], 0.0);
      const Mat L = toEigen(f.state.sQx);
      // T maps the old error state to the new one. Identity is the zero-rotation case. Otherwise
      // blocks 0 and 6 turn with the heading and block 9 gets the reset for the orientation error,
      // while the gyroscope bias in rows 3 to 5 stays in the sensor frame.
      Mat T = Mat::Identity(12, 12);
      if (!zru) {
        T.block(9, 9, 3, 3) = Mat::Identity(3, 3) + 0.5 * cross(x0.segment(9, 3));
        const Mat Rr = rotation(r0);
        T.block(0, 0, 3, 3) = Rr;
        T.block(6, 6, 3, 3) = Rr;
      }
      EXPECT_LT(relErr(L * L.transpose(), T * L0 * L0.transpose() * T.transpose()), 1e-12);
      const Vec x = toEigen(f.state.x);
      const Vec x9 = T.block(0, 0, 9, 9) * x0.segment(0, 9);
      if (zru) {
        EXPECT_LT(relErr(x.segment(0, 9), x9), 1e-12);
      }
    }
}
