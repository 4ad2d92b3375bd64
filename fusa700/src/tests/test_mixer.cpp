// The output mixer of the 700 filter object: takeover, smoothing of corrections, the
// bias-corrected carry of orientation, position and velocity, free acceleration.
#include <gtest/gtest.h>

#include <cmath>

#include "mk4_700samplemixer.h"

using namespace zorvek;

namespace {

Mk4_700SampleMixerInput restInput() {
  Mk4_700SampleMixerInput in;
  in.sampleRate = 400.0;
  in.dq = Quaternion(1.0, 0.0, 0.0, 0.0);
  in.gravity = Vector3(0.0, 0.0, -9.81);
  in.dv = Vector3(0.0, 0.0, 9.81 / 400.0);
  in.filterOrientation = Quaternion(0.9, 0.1, -0.2, 0.3, true);
  in.filterPosition = Vector3(52.0, 6.0, 40.0);
  in.filterMode = 3;
  in.sdiValid = in.filterValid = in.orientationValid = true;
  return in;
}

double angleBetween(const Quaternion& a, const Quaternion& b) {
  const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos(std::min(1.0, d));
}

}  // namespace

TEST(Fusa700Mixer, TakeoverCarryAndFreeAcceleration) {
  Mk4_700SampleMixer m;
  Mk4_700SampleMixerOutput out;
  Mk4_700SampleMixerInput in = restInput();
  in.filterValid = false;
  EXPECT_FALSE(m.processSample(in, out, true));
  EXPECT_FALSE(out.produced);
  in = restInput();
  in.filterOrientation = Quaternion(1.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(m.processSample(in, out, true));
  EXPECT_EQ(out.orientation, in.filterOrientation);  // smoothing off: exact
  EXPECT_EQ(out.position[0], 52.0);                   // zero displacement: the anchor
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.freeAcceleration[i], 0.0, 1e-12);  // at rest
  // Increments at rest keep position and the free acceleration zero.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(m.processSample(in, out, false));
  EXPECT_NEAR(out.position[0], 52.0, 1e-12);
  EXPECT_NEAR(out.velocity[2], 0.0, 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.freeAcceleration[i], 0.0, 1e-12);
  // noAccBias: the bias has no effect; otherwise it does.
  Mk4_700SampleMixer a, b;
  Mk4_700SampleMixerInput withBias = in, none = in;
  withBias.accBias = Vector3(0.5, 0.0, 0.0);
  withBias.noAccBias = true;
  Mk4_700SampleMixerOutput oa, ob;
  a.processSample(withBias, oa, true), b.processSample(none, ob, true);
  for (int k = 0; k < 8; ++k) a.processSample(withBias, oa, false), b.processSample(none, ob, false);
  EXPECT_EQ(oa.velocity[0], ob.velocity[0]);
  EXPECT_EQ(oa.freeAcceleration[0], ob.freeAcceleration[0]);
  withBias.noAccBias = false;
  a.processSample(withBias, oa, false);
  EXPECT_LT(oa.freeAcceleration[0], -0.4);
  // Mode 0: position and velocity neither anchored nor carried.
  Mk4_700SampleMixer c;
  Mk4_700SampleMixerInput m0 = in;
  m0.filterMode = 0;
  m0.filterPosition = Vector3(1.0, 2.0, 3.0);
  Mk4_700SampleMixerOutput oc;
  c.processSample(m0, oc, true);
  EXPECT_EQ(oc.position[0], 0.0);
  EXPECT_EQ(oc.filterMode, 0);
}

TEST(Fusa700Mixer, SmoothingSpreadsACorrectionOver25Outputs) {
  Mk4_700SampleMixer m;
  m.enableOrientationSmoothing(true);
  Mk4_700SampleMixerOutput out;
  Mk4_700SampleMixerInput in = restInput();
  in.dq = Quaternion(1.0, 0.0, 0.0, 0.0);
  const Quaternion qc(std::cos(0.05), 0.0, 0.0, std::sin(0.05));  // 0.1 rad about z
  in.correction = qc;
  in.correctionApplied = true;
  ASSERT_TRUE(m.processSample(in, out, true));
  Quaternion expected;
  Quaternion qcInv = qc;
  qcInv.setInverseSelf();
  expected.setQuatMulQuat(in.filterOrientation, qcInv);
  EXPECT_LT(angleBetween(out.orientation, expected), 1e-12);
  EXPECT_EQ(m.smoothing.count, 25);
  in.correctionApplied = false;
  for (int k = 1; k <= 25; ++k) {
    for (int j = 0; j < 4; ++j) m.processSample(in, out, false);
    m.processSample(in, out, true);
    EXPECT_EQ(m.smoothing.count, 25 - k);
    // The remaining share: c/25 of the correction still hidden.
    EXPECT_NEAR(angleBetween(out.orientation, in.filterOrientation), 0.1 * (25 - k) / 25.0, 1e-9);
  }
  EXPECT_LT(angleBetween(out.orientation, in.filterOrientation), 1e-12);
  // A second correction during a smoothing restarts at 25 with that correction only.
  in.correctionApplied = true;
  m.processSample(in, out, true);
  in.correctionApplied = false;
  for (int k = 0; k < 5; ++k) m.processSample(in, out, true);
  const Quaternion q2(std::cos(0.1), std::sin(0.1), 0.0, 0.0);
  in.correction = q2;
  in.correctionApplied = true;
  m.processSample(in, out, true);
  EXPECT_EQ(m.smoothing.count, 25);
  EXPECT_NEAR(angleBetween(out.orientation, in.filterOrientation), 0.2, 1e-9);
  // Four increments between outputs apply one output's share: a quarter each.
  in.correctionApplied = false;
  const double before = angleBetween(out.orientation, in.filterOrientation);
  m.processSample(in, out, false);
  EXPECT_NEAR(before - angleBetween(out.orientation, in.filterOrientation), 0.2 / 25.0 / 4.0, 1e-9);
}
