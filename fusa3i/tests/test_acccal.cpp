// The 3i accelerometer auto-calibration: the positive/negative and low-pass estimators,
// the ignore timer, the feedback and the calibration of a velocity increment.
#include <gtest/gtest.h>

#include <cmath>

#include "filter_fixture.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

constexpr double kDeg = 0.017453292519943295;

Fusa3iParams calParams() {
  Fusa3iParams p = plausibleParams();
  p.gravity_l = Vector3(0.0, 0.0, -9.8);
  p.doAccAutoCalibration = true;
  p.accCalIgnoreTime = 1.0;
  p.accCalFusaCorrectionThresholdRad = 3 * kDeg;
  p.accCalOmegaStillnessRad = 50 * kDeg;
  // Holds the cosine of 30°, about 0.866, and not an angle, whatever the name says; an angle in
  // radians here would move the limit.
  p.accCalInclinationThresholdRad = std::cos(30 * kDeg);
  // 0.1 s is 10 samples and the low-pass time below is 100, so holding a pose for 20 or for 101
  // samples is enough for the estimator under test.
  p.accCalPosNegEstimationTime = 0.1;
  p.accCalLowPassEstimationTime = 1.0;
  p.accCalMaxUpdates = 10;
  p.accCalMaxGainDiffSanityCheck = 0.05;
  p.accCalGainPosNegEnabledX = true;
  return p;
}

// An initialised filter whose estimators start at once.
struct Cal {
  // Must be declared before f, whose initialiser takes its address: members are built in the order
  // of declaration.
  Fusa3iParams p = calParams();
  Fusa3iFilter f{&p};
  Cal() {
    Fusa3iSensorData d;
    sdiDelta(Vector3(0, 0, 9.8), Vector3(0, 0, 0), d.dq, d.dv, 0.01);
    d.computeGyrAcc(0.01);
    Fusa3iAiding a;
    f.state.initializeFromMeasurement(p, d, a, nullptr);
    f.state.firstIteration = false;
    f.state.accCalIgnoreTime = 0.0;
  }
  // n samples of a constant specific force; a stillness window closes on the last one.
  void hold(const Vector3& acc, int n, uint16_t clip = 0) {
    for (int i = 0; i < n; ++i) {
      f.sensorData.acc = acc;
      for (int k = 0; k < 3; ++k) f.sensorData.dv[k] = acc[k] * 0.01;
      f.sensorData.gyr = Vector3(0, 0, 0);
      f.sensorData.clipAcc = clip;
      // Only the last sample reports a closed window, so one call of hold gives the estimator a
      // single still window; the zero dqVar makes it perfectly quiet.
      f.state.cZruState.attemptCZru = i == n - 1;
      f.state.cZruState.dqVar = VectorF<4>::zeroVec();
      f.doAccAutoCalibration(Quaternion(1, 0, 0, 0));
    }
  }
};

}  // namespace

// The two readings solve for both unknowns: the gain is (9.9 + 9.7) / (2 · 9.8) = 1 and the bias
// (9.9 − 9.7) / 2 = 0.1. Slot 0 keeps the mean of x up and slot 3 that of x down; one side alone
// leaves no update pending.
TEST(Fusa3iAccCal, UpAndDownGiveGainAndBias) {
  Cal c;
  c.hold(Vector3(9.9, 0, 0), 20);
  EXPECT_NEAR(c.f.state.accCalPosNegMeanStore[0], 9.9, 1e-12);
  EXPECT_FALSE(c.f.accCalPosNegUpdatePending);
  c.hold(Vector3(-9.7, 0, 0), 20);
  EXPECT_NEAR(c.f.state.accCalPosNegMeanStore[3], -9.7, 1e-12);
  EXPECT_NEAR(c.f.state.accGainPosNeg[0], 1.0, 1e-12);
  EXPECT_NEAR(c.f.state.accBiasPosNeg[0], 0.1, 1e-12);
  EXPECT_TRUE(c.f.accCalPosNegUpdatePending);
  EXPECT_EQ(c.f.state.accCalPosNegUpdatedChannel, 0u);
  // The feedback takes it once.
  c.f.getAccFeedbackParams();
  EXPECT_NEAR(c.f.estCalAccBias()[0], 0.1, 1e-12);
  EXPECT_NEAR(c.f.estCalAccGain()[0], 1.0, 1e-12);
  EXPECT_NEAR(c.f.state.estCalFeedback.accBiasPrev[0], 0.1, 1e-12);
  EXPECT_FALSE(c.f.accCalPosNegUpdatePending);
}

TEST(Fusa3iAccCal, SlotsTimerAndSanity) {
  {
    SCOPED_TRACE("y down fills slot 4 only");
    Cal c;
    c.hold(Vector3(0, -9.8, 0), 20);
    // The slot is the axis number, plus 3 when the axis points down: 1 + 3 = 4.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.f.state.accCalPosNegMeanStore[k] != 0.0, k == 4) << k;
  }
  {
    SCOPED_TRACE("the ignore timer restarts after a clip and after a large correction");
    Cal c;
    c.hold(Vector3(9.8, 0, 0), 1, 1);
    EXPECT_EQ(c.f.state.accCalIgnoreTime, c.p.accCalIgnoreTime);
    EXPECT_EQ(c.f.state.accCalPosNegAccumulatedTime, 0.0);
    // Cleared so that the restart seen next can come only from the correction.
    c.f.state.accCalIgnoreTime = 0.0;
    c.f.sensorData.clipAcc = 0;
    // The components are those of the half angle, so 2° in z makes a turn of about 4°, above the
    // limit of 3°.
    c.f.doAccAutoCalibration(Quaternion(1.0, 0.0, 0.0, 2 * kDeg, true));  // a 4° correction
    EXPECT_EQ(c.f.state.accCalIgnoreTime, c.p.accCalIgnoreTime);
    // While it runs nothing accumulates; it counts down by the sample time.
    c.hold(Vector3(9.8, 0, 0), 50);
    EXPECT_NEAR(c.f.state.accCalIgnoreTime, 0.5, 1e-9);
    EXPECT_EQ(c.f.state.accCalPosNegMeanStore[0], 0.0);
  }
  {
    SCOPED_TRACE("a gain outside the sanity limit clears the pair");
    Cal c;
    c.hold(Vector3(9.9, 0, 0), 20);
    // The gain would be (9.9 + 8.0) / 19.6 = 0.913, off by 0.087 against a limit of 0.05. Both
    // means go back to 0 and the stillness measure to its starting 1.0, so the pair has to be
    // measured anew.
    c.hold(Vector3(-8.0, 0, 0), 20);
    EXPECT_EQ(c.f.state.accCalPosNegMeanStore[0], 0.0);
    EXPECT_EQ(c.f.state.accCalPosNegMeanStore[3], 0.0);
    EXPECT_EQ(c.f.state.accCalPosNegStillmeasureStore[0], 1.0);
    EXPECT_EQ(c.f.state.accBiasPosNeg[0], 0.0);
    EXPECT_FALSE(c.f.accCalPosNegUpdatePending);
  }
  {
    SCOPED_TRACE("the low-pass estimator weights the k-th update by 1/k");
    Cal c;
    c.f.state.x_acc[2] = 0.2;
    c.hold(Vector3(0, 0, 9.8), 101);  // one evaluation after 1 s
    EXPECT_EQ(c.f.state.nAccCalLowPassUpdates, 1.0);
    EXPECT_NEAR(c.f.state.accBiasLowPass[2], 0.2, 1e-12);
    // The second update has weight 1/2: 0.2 + (0.4 − 0.2) / 2 = 0.3.
    c.f.state.x_acc[2] = 0.4;
    c.hold(Vector3(0, 0, 9.8), 101);
    EXPECT_EQ(c.f.state.nAccCalLowPassUpdates, 2.0);
    EXPECT_NEAR(c.f.state.accBiasLowPass[2], 0.3, 1e-12);
  }
}

TEST(Fusa3iAccCal, CalibratedIncrement) {
  Cal c;
  const Vector3 bias(0.1, -0.05, 0.02), gain(1.01, 0.99, 1.0);
  Quaternion dq;
  Vector3 dv;
  sdiDelta(Vector3(0.3, 0.1, 9.8), Vector3(0.5, -0.2, 0.1), dq, dv, 0.01);
  const Vector3 dv0 = dv;
  Vector3 zeroBias(0, 0, 0);
  c.f.getCalibratedDv(bias, gain, zeroBias, 0.01, dv, dq);
  // The bias is turned by the increment's rotation and taken off first; only then is each axis
  // divided by its gain.
  const Vec expect = (toEigen(dv0) - 0.01 * rotation(dq) * toEigen(bias)).cwiseQuotient(toEigen(gain));
  EXPECT_LT((toEigen(dv) - expect).norm(), 1e-15);
  // The feedback set's version records the uncalibrated force.
  c.f.state.estCalFeedback.accBias = bias;
  c.f.state.estCalFeedback.accGain = gain;
  // A fresh copy, since both calls change the increment in place.
  Vector3 dv2 = dv0;
  c.f.correctDvForAccCal(0.01, dv2, dq);
  EXPECT_NEAR(c.f.state.uncalibratedAcc[2], dv0[2] / 0.01, 1e-12);
  EXPECT_LT((toEigen(dv2) - expect).norm(), 1e-15);
}
