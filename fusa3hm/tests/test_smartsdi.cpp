// The smart strapdown integration on synthetic input: when windows close, what they
// sum, the magnetic variance clamp, gyroscope clips and the zero-rotation statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterstate.h"
#include "fusa3hmsmartsdi.h"
#include "sdi_feedback.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

namespace {

FilterParams testParams() {
  FilterParams p;
  // A window needs at least 0.999 / 60 s, about 16.65 ms, so two samples of 1/120 s are enough and
  // one is not.
  p.nominalT = 1.0 / 60;
  p.tauMagVar = 2.0;
  p.magVarInputClamp = 0.01;
  p.magStd = 0.01;
  p.fMagDist = 1.0;
  p.fMagMagAvgVarMin = 1.0;
  p.fMagMagAvgVarExp = 1.0;
  p.initMagVar = Vector3(0.0, 0.0, 0.0);
  p.initMagAvgVar = Vector3(0.0, 0.0, 0.0);
  p.zruDetectionRate = 30.0;
  p.updateRateZru = 0.5;
  // A diagonal matrix with 0.001, 0.002 and 0.003 gives each axis its own noise, so swapped axes
  // would be noticed.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.ndGyrRad(i, j) = i == j ? 0.001 * (i + 1) : 0.0;
  return p;
}

// The shared records are set the way a restore sets them: through the tree.
class Rig {
 public:
  // sdi takes the addresses of params and state. Both are declared before it and are therefore
  // constructed first, an order that has to stay.
  Rig() : sdi(&params, &state) {
    state.zero();
    setFeedback(fusa3hmtest::plainFeedback());
    sdi.coldStart();
  }
  void setFeedback(const FilterState::KalmanFeedback& fb) { fusa3hmtest::setFeedback(state, fb); }
  // Only the sample's subtree is replaced. The rest of the state makes a full trip through the
  // tree at each step, so whatever singleStep() relies on from one call to the next must be among
  // the persisted keys.
  void step(const Fusa3hmFilterInput& in) {
    SettingsFile t;
    state.writeToSettingsFile(t);
    in.writeToSettingsFile(t.subTree("smartSensorSample"));
    state.readFromSettingsFile(t);
    sdi.singleStep();
  }
  FilterParams params = testParams();
  FilterState state;
  SmartSdi sdi;
};

Fusa3hmFilterInput sample(const Quaternion& dq, const Vector3& dv, double dt, bool validMag,
                          bool interp = false, uint16_t clip = 0) {
  Fusa3hmFilterInput in;
  // Starts from the zeroed record and then sets each field, so nothing depends on constructor
  // values.
  in.zero();
  in.sdi.dq = dq;
  in.sdi.dv = dv;
  in.sdi.T = dt;
  in.mag = Vector3(0.3, 0.1, -0.9);
  in.validMag = validMag;
  in.interpSample = interp;
  in.clipFlags.flags = clip;
  return in;
}

Quaternion turn(double rate, double dt) {  // about a fixed tilted axis
  // A quaternion holds half the angle, hence the 0.5. The axis (1, 2, 3) divided by sqrt(14) has
  // length 1, which keeps the result a unit quaternion.
  const double a = 0.5 * rate * dt, n = std::sqrt(1.0 + 4.0 + 9.0);
  return Quaternion(std::cos(a), std::sin(a) / n, 2 * std::sin(a) / n, 3 * std::sin(a) / n);
}

}  // namespace

TEST(SmartSdi, WindowsCloseOnTheMagnetometer) {
  Rig rig;
  const double dt = 1.0 / 120;
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true));  // initialises
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, false));
  ASSERT_TRUE(rig.state.fusaSample->windowComplete);  // the window holds the first field
  const auto& s = rig.state.smartSDIState;
  // These twelve samples last 0.1 s, six nominal periods. The window still stays open, so elapsed
  // time alone does not close it without a field.
  for (int k = 0; k < 12; ++k) {
    rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, false));
    EXPECT_FALSE(rig.state.fusaSample->windowComplete) << k;
  }
  // An interpolated sample with a field is integrated but closes nothing.
  const double before = s.fusaSample.sdi.T;
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true, true));
  EXPECT_NEAR(s.fusaSample.sdi.T, before + dt, 1e-15);
  EXPECT_FALSE(rig.state.fusaSample->windowComplete);
  EXPECT_TRUE(rig.state.fusaSample->interpSample);
  // The first real field after the long gap closes the window at once. Its count is 1, so the
  // interpolated field was not counted.
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true));
  EXPECT_TRUE(rig.state.fusaSample->windowComplete);
  EXPECT_EQ(rig.state.fusaSample->magCounter, 1);
  // The next window opens with the next sample and closes after 0.999 nominal periods.
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true));
  // One sample covers 1/120 s, half a period. The second brings the sum to 1/60 s, and the window
  // closes with two fields.
  EXPECT_FALSE(rig.state.fusaSample->windowComplete);
  EXPECT_NEAR(rig.state.fusaSample->internalImu.T, dt, 1e-15);
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true));
  EXPECT_TRUE(rig.state.fusaSample->windowComplete);
  EXPECT_EQ(rig.state.fusaSample->magCounter, 2);
}

TEST(SmartSdi, ZeroBiasWindowIsTheCompositionOfIncrements) {
  Rig rig;
  const double dt = 1.0 / 600;
  // The first two samples initialise and close the opening window, so that the window measured
  // below starts empty.
  rig.step(sample(turn(1.0, 1.0 / 120), Vector3(0.01, 0, 0.016), 1.0 / 120, true));
  rig.step(sample(turn(1.0, 1.0 / 120), Vector3(0.01, 0, 0.016), 1.0 / 120, false));
  ASSERT_TRUE(rig.state.fusaSample->windowComplete);
  // Build a window of 20 increments with varying rates, field only at the end.
  Quaternion q(1, 0, 0, 0);
  double v[3] = {0, 0, 0};
  for (int k = 0; k < 20; ++k) {
    // The rate changes with k, so an error in the order or the weighting of the increments cannot
    // cancel out.
    const Quaternion dq = turn(0.3 + 0.1 * k, dt);
    const Vector3 dv(0.001 * k, -0.002, 0.0163);
    rig.step(sample(dq, dv, dt, k == 19));
    // The velocity increment is rotated by the attitude before this sample's turn, and only then
    // is q advanced. Swapping the two steps would turn each dv by one increment too many.
    const ZvQuaternion r = quatMul(quatMul(q, ZvQuaternion{0, dv[0], dv[1], dv[2]}), quatConj(q));
    v[0] += r.x, v[1] += r.y, v[2] += r.z;
    q.setNormalizeQuat(quatMul(q, dq));
  }
  const FusaSample& out = rig.state.fusaSample.get();
  ASSERT_TRUE(out.windowComplete);
  EXPECT_NEAR(out.internalImu.dq.w, q.w, 1e-12);
  EXPECT_NEAR(out.internalImu.dq.x, q.x, 1e-12);
  EXPECT_NEAR(out.internalImu.dq.y, q.y, 1e-12);
  EXPECT_NEAR(out.internalImu.dq.z, q.z, 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.internalImu.dv[i], v[i], 1e-12);
  EXPECT_NEAR(out.internalImu.T, 20 * dt, 1e-14);

  // At a constant rate about a fixed axis the window is the closed-form rotation.
  for (int k = 0; k < 12; ++k) rig.step(sample(turn(0.8, dt), Vector3(0, 0, 0), dt, k == 11));
  ASSERT_TRUE(rig.state.fusaSample->windowComplete);
  const Quaternion exact = turn(0.8, 12 * dt);
  const Quaternion& got = rig.state.fusaSample->internalImu.dq;
  EXPECT_NEAR(got.w, exact.w, 1e-12);
  EXPECT_NEAR(got.x, exact.x, 1e-12);
  EXPECT_NEAR(got.y, exact.y, 1e-12);
  EXPECT_NEAR(got.z, exact.z, 1e-12);
}

TEST(SmartSdi, SampleOfNoDurationKeepsTheWindowFinite) {
  Rig rig;
  FilterState::KalmanFeedback fb;
  fb.zero();
  fb.tauMagAvg = 1.0;
  // The bias is nonzero on purpose: correcting it over a duration of 0 must give exactly the
  // identity, with no division by zero spreading into the window.
  fb.bGyr = Vector3(0.01, 0.02, -0.01);
  rig.setFeedback(fb);
  const double dt = 1.0 / 120;
  rig.step(sample(turn(0.5, dt), Vector3(0, 0, 0.08), dt, true));
  rig.step(sample(Quaternion(1, 0, 0, 0), Vector3(0, 0, 0), 0.0, true));
  const Quaternion& q = rig.state.fusaSample->internalImu.dq;
  EXPECT_TRUE(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
  EXPECT_EQ(rig.state.fusaSample->calibratedImu.dq.w, 1.0);
}

TEST(SmartSdi, MagneticVarianceInputIsClampedPerAxis) {
  Rig rig;
  const double dt = 1.0 / 60;
  Fusa3hmFilterInput first = sample(Quaternion(1, 0, 0, 0), Vector3(0, 0, 0), dt, true);
  // A first field of 0 starts the mean at 0, which makes the deviations in the next step easy to
  // work out by hand.
  first.mag = Vector3(0.0, 0.0, 0.0);
  rig.step(first);
  Fusa3hmFilterInput second = first;
  second.mag = Vector3(0.5, 0.01, 0.0);  // x far beyond the clamp, y within it
  rig.step(second);
  const auto& s = rig.state.smartSDIState;
  // k and kv are the shares of the old mean and the old variance that remain after one sample,
  // about 0.9835 and 0.9917.
  const double k = std::exp(-dt / 1.0), kv = std::exp(-dt / rig.params.tauMagVar);
  // The deviation is taken from the updated mean, so k times the jump is left. For y its square is
  // about 9.7e-5, below the clamp of 0.01. For x it is about 0.24, so the clamp is used.
  const double dy = k * 0.01;
  EXPECT_NEAR(s.magVar[0], (1 - kv) * rig.params.magVarInputClamp, 1e-15);
  EXPECT_NEAR(s.magVar[1], (1 - kv) * dy * dy, 1e-15);
  EXPECT_EQ(s.magVar[2], 0.0);
  EXPECT_NEAR(s.magAvgVar[0], (1 - k) * rig.params.magVarInputClamp, 1e-15);
}

TEST(SmartSdi, GyroscopeClipRestartsTheIntegrationFrame) {
  Rig rig;
  const double dt = 1.0 / 120;
  rig.step(sample(turn(2.0, dt), Vector3(0, 0, 0.08), dt, true));
  rig.step(sample(turn(2.0, dt), Vector3(0, 0, 0.08), dt, false));
  const auto& s = rig.state.smartSDIState;
  // Confirms that the frame has turned before the clip. Otherwise finding the identity afterwards
  // would prove nothing.
  EXPECT_NE(s.qInt.w, 1.0);
  Fusa3hmFilterInput clipped = sample(turn(2.0, dt), Vector3(0, 0, 0.08), dt, true, false, Fusa3hmClipFlags::GyrMask & 0x10);
  // A field unlike the 0.3 of the earlier samples shows that the mean restarts from this value and
  // does not blend it in.
  clipped.mag = Vector3(0.7, 0.0, 0.0);
  rig.step(clipped);
  EXPECT_EQ(s.qInt.w, 1.0);
  EXPECT_EQ(s.magAvg[0], 0.7);
  // The field after a clip is the window mean with weight 1.
  EXPECT_EQ(rig.state.fusaSample->internalMag[0], 0.7);
  EXPECT_EQ(s.magCounter, 1);
}

TEST(SmartSdi, ZeroRotationStatistics) {
  Rig rig;
  const double dt = 1.0 / 120;  // four samples per detection interval at 30 Hz
  // A still unit whose increments are all the same: cancellation must never give a
  // negative variance.
  const Quaternion still = turn(1e-4, dt);
  for (int k = 0; k < 60; ++k) {
    rig.step(sample(still, Vector3(0, 0, 0.08), dt, true));
    const FusaSample& out = rig.state.fusaSample.get();
    // A spread needs at least two detection intervals. Until then the variance is exactly 0.
    if (out.dqCounter < 2) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out.dqVar[i], 0.0) << k;
    }
    for (int i = 0; i < 4; ++i) EXPECT_GE(out.dqVar[i], 0.0) << k << " " << i;
    if (out.dqCounter >= 1) {
      for (int i = 0; i < 3; ++i) {
        // Expected noise over one interval: density times the square root of 4 / 120 s, halved
        // because quaternion parts hold half angles. Axis 0 gives about 9.1e-5, squared about
        // 8.3e-9.
        const double e = 0.001 * (i + 1) * 0.5 * std::sqrt(4 * dt);
        EXPECT_NEAR(out.expectedVarMean[i], e * e, 1e-18) << k;
      }
    }
  }
  // Makes sure the run got as far as real variances, so the checks inside the loop were not all on
  // the trivial zero case.
  EXPECT_GE(rig.state.fusaSample->dqCounter, 2);
}
