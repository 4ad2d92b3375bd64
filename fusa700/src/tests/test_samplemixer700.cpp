// The stand-alone 700 sample mixer: start values, takeover of filter outputs, the carry
// between them, free acceleration at rest and the 25-output smoothing of corrections.
#include <gtest/gtest.h>

#include <cmath>

#include "fusa700filter.h"
#include "fusa700filteroutput.h"
#include "fusa700samplemixer.h"
#include "fusacommon.h"

using namespace zorvek;

namespace {

Fusa700FilterOutput anOutput(int32_t mode) {
  Fusa700FilterOutput o;
  o.q_ls = Quaternion(0.9, 0.1, -0.2, 0.3, true);
  o.g_l = Vector3(0.0, 0.0, -9.81);
  o.latLongAlt = Vector3(52.0, 6.0, 40.0);
  o.velocity = Vector3(3.0, -1.0, 0.5);
  o.filterMode = mode;
  return o;
}

double angleBetween(const Quaternion& a, const Quaternion& b) {
  const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos(std::min(1.0, d));
}

// −dt·g in the sensor frame of orientation q: the increment of a unit at rest.
Vector3 restDv(const Quaternion& q, const Vector3& g, double dt) {
  Vector3 up(-dt * g[0], -dt * g[1], -dt * g[2]), s;
  s.setRotateVecByInvQuat(up, q);
  return s;
}

const Quaternion kNoTurn(1.0, 0.0, 0.0, 0.0);

}  // namespace

TEST(Fusa700SampleMixer, StartValuesAndReset) {
  Fusa700SampleMixer m;
  Vector3 site(kDefaultLatitudeDeg, kDefaultLongitudeDeg, 0.0);
  double g = 0.0;
  gravityIgf1980(site, g);
  EXPECT_EQ(Fusa700SampleMixer::m_initialLatitude, 51.4779);
  EXPECT_EQ(Fusa700SampleMixer::m_initialLongitude, -0.0015);
  EXPECT_EQ(Fusa700SampleMixer::m_initialGravityZ, g);
  EXPECT_NEAR(g, -9.8119, 1e-3);
  EXPECT_EQ(m.latLongAlt, Vector3(51.4779, -0.0015, 0.0));
  EXPECT_EQ(m.gravity, Vector3(0.0, 0.0, g));
  EXPECT_EQ(m.orientation, kNoTurn);
  EXPECT_EQ(m.smoothing.correction, Quaternion(0.0, 0.0, 0.0, 0.0));
  EXPECT_FALSE(m.smoothing.enabled);
  // Before any output with a position: only rotation and acceleration.
  const Fusa700MixedSample s = m.mix(kNoTurn, Vector3(0.0, 0.0, 0.1), 0.01);
  EXPECT_EQ(s.latLongAlt, m.latLongAltRef);
  EXPECT_EQ(s.velocity, Vector3(0.0, 0.0, 0.0));
  m.enableOrientationSmoothing(true);
  m.setNewFusaSample(anOutput(3));
  m.reset();
  EXPECT_EQ(m.filterMode, 0);
  EXPECT_EQ(m.latLongAlt, Vector3(51.4779, -0.0015, 0.0));
  EXPECT_TRUE(m.smoothing.enabled);  // kept by reset
}

TEST(Fusa700SampleMixer, TakeoverAndCarry) {
  struct Case {
    int32_t mode;
    bool doMagUpdate;
    bool positionTaken;
  } cases[] = {{3, false, true}, {1, true, true}, {0, false, false}};
  for (const Case& c : cases) {
    Fusa700SampleMixer m;
    Fusa700FilterOutput o = anOutput(c.mode);
    o.accBias = Vector3(0.01, 0.02, 0.03);
    o.gyrBias = Vector3(0.001, 0.0, 0.0);
    o.doMagUpdate = c.doMagUpdate;
    m.setNewFusaSample(o);
    EXPECT_EQ(m.orientation, o.q_ls) << c.mode;  // smoothing off: exact
    EXPECT_EQ(m.accBias, c.doMagUpdate ? Vector3(0.0, 0.0, 0.0) : o.accBias);
    EXPECT_EQ(m.gyrBias, o.gyrBias);
    EXPECT_EQ(m.velocity, c.positionTaken ? o.velocity : Vector3(0.0, 0.0, 0.0)) << c.mode;
    EXPECT_EQ(m.latLongAlt, c.positionTaken ? o.latLongAlt : Vector3(51.4779, -0.0015, 0.0)) << c.mode;
    const Vector3 before = m.latLongAlt;
    const Fusa700MixedSample s = m.mix(kNoTurn, restDv(m.orientation, o.g_l, 0.01), 0.01);
    if (!c.positionTaken) {
      EXPECT_EQ(s.latLongAlt, before);  // mode 0: no carry
      EXPECT_EQ(s.velocity, Vector3(0.0, 0.0, 0.0));
    } else {
      // 0.01 s at (3, -1) m/s east-north: about 3 cm east and 1 cm south.
      const double kDeg = 0.017453292519943295;
      EXPECT_NEAR((s.latLongAlt[1] - before[1]) * kDeg * 6378137.0 * std::cos(before[0] * kDeg), 0.03, 2e-3);
      EXPECT_NEAR((s.latLongAlt[0] - before[0]) * kDeg * 6378137.0, -0.01, 2e-3);
    }
  }
}

TEST(Fusa700SampleMixer, FreeAccelerationAtRestIsZero) {
  Fusa700SampleMixer m;
  const Fusa700FilterOutput o = anOutput(3);
  m.setNewFusaSample(o);
  const double dt = 0.0025;
  const Fusa700MixedSample s = m.mix(kNoTurn, restDv(o.q_ls, o.g_l, dt), dt);
  EXPECT_LT(angleBetween(s.orientation, o.q_ls), 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.acceleration[i], 0.0, 1e-12) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.velocity[i], o.velocity[i], 1e-12) << i;
}

TEST(Fusa700SampleMixer, BiasesAreRemovedFromTheIncrements) {
  Fusa700SampleMixer m;
  Fusa700FilterOutput o = anOutput(3);
  o.gyrBias = Vector3(0.0, 0.0, 0.02);
  o.accBias = Vector3(0.1, 0.0, 0.0);
  m.setNewFusaSample(o);
  const double dt = 0.01;
  // An increment that is exactly the biases: what is left is of the order of the rotation
  // over the increment times its velocity part (2e-4 x 1e-3).
  Quaternion dq(1.0, 0.0, 0.0, 0.5 * dt * 0.02, true);
  Vector3 dv(0.1 * dt, 0.0, 0.0);
  Quaternion dqOut;
  Vector3 dvOut;
  m.correctDqDv(dq, dv, dt, dqOut, dvOut);
  EXPECT_LT(angleBetween(dqOut, kNoTurn), 1e-9);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dvOut[i], 0.0, 1e-6) << i;
  // With the field estimated the output carries no accelerometer bias.
  o.doMagUpdate = true;
  m.setNewFusaSample(o);
  m.correctDqDv(dq, dv, dt, dqOut, dvOut);
  EXPECT_NEAR(dvOut[0], 0.1 * dt, 1e-9);
}

TEST(Fusa700SampleMixer, SmoothingOfSatelliteCorrections) {
  Fusa700SampleMixer m;
  m.enableOrientationSmoothing(true);
  Fusa700FilterOutput o = anOutput(3);
  const Quaternion qc(std::cos(0.05), 0.0, 0.0, std::sin(0.05));  // 0.1 rad about up
  o.qCorrection = qc;
  o.gnssUpdate = true;
  m.setNewFusaSample(o);
  Quaternion inv, expected;
  inv.setInverseOf(qc);
  expected.setQuatMulQuat(o.q_ls, inv);
  EXPECT_LT(angleBetween(m.orientation, expected), 1e-12);
  EXPECT_EQ(m.smoothing.count, 25);
  o.gnssUpdate = false;
  for (int k = 1; k <= 25; ++k) {
    m.setNewFusaSample(o);
    EXPECT_EQ(m.smoothing.count, 25 - k);
    EXPECT_NEAR(angleBetween(m.orientation, o.q_ls), 0.1 * (25 - k) / 25.0, 1e-9) << k;
  }
  EXPECT_LT(angleBetween(m.orientation, o.q_ls), 1e-12);
  // A second correction during a fade restarts it at 25 with that correction alone.
  o.gnssUpdate = true;
  m.setNewFusaSample(o);
  o.gnssUpdate = false;
  for (int k = 0; k < 5; ++k) m.setNewFusaSample(o);
  o.qCorrection = Quaternion(std::cos(0.1), 0.0, 0.0, std::sin(0.1));
  o.gnssUpdate = true;
  m.setNewFusaSample(o);
  EXPECT_EQ(m.smoothing.count, 25);
  EXPECT_NEAR(angleBetween(m.orientation, o.q_ls), 0.2, 1e-9);
  // Four increments without rotation apply one output's share of the fade.
  const double before = angleBetween(m.orientation, o.q_ls);
  for (int k = 0; k < 4; ++k) m.mix(kNoTurn, restDv(m.orientation, o.g_l, 0.0025), 0.0025);
  EXPECT_NEAR(before - angleBetween(m.orientation, o.q_ls), 0.2 / 25.0, 1e-9);
  // Switched off: the next output is taken as it is.
  m.enableOrientationSmoothing(false);
  m.setNewFusaSample(o);
  EXPECT_EQ(m.orientation, o.q_ls);
}
