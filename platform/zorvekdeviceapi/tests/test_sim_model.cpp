// The simulator's sensor model: increment errors, declination, initial attitude and
// still phases, the clip bits of the status word, the shake and the field disturbance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devapi_fixture.h"
#include "sim_motion.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

ZvQuaternion conj(const ZvQuaternion& q) { return ZvQuaternion{q.w, -q.x, -q.y, -q.z}; }

// Unit quaternion of the rotation vector v, with the half angle inside. As a goes to 0, sin(a/2)/a
// tends to 0.5, so the zero vector takes that limit instead of dividing by zero and gives the
// identity.
ZvQuaternion expHalf(const double v[3]) {
  const double a = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double s = a > 0 ? std::sin(a / 2) / a : 0.5;
  return ZvQuaternion{std::cos(a / 2), v[0] * s, v[1] * s, v[2] * s};
}

// Angle of a * b^-1.
double angleBetween(const ZvQuaternion& a, const ZvQuaternion& b) {
  // The conjugate stands in for the inverse, which holds for unit quaternions only. The absolute
  // value of e.w treats q and -q as the same rotation, so the result lies in 0 to pi, and atan2
  // stays accurate for the tiny angles compared below.
  const ZvQuaternion e = zvapi::multiply(a, conj(b));
  return 2.0 * std::atan2(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), std::fabs(e.w));
}

// Base for the packet tests on sim:2. Noise, densities and biases are zeroed on every device, so
// what a packet shows beyond the exact motion comes from what a derived class sets in change().
class SimModelTest : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    w.seed = 5;
    for (int i = 0; i < w.deviceCount; ++i) {
      ZvSimDeviceConfig& d = w.devices[i];
      d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0.0;
      for (int k = 0; k < 3; ++k) d.ndGyr[k] = d.ndAcc[k] = d.gyrBias[k] = d.accBias[k] = 0.0;
      // Called after the zeroing above, so an override can put single errors back without their
      // being wiped.
      if (std::string(d.port) == "sim:2") change(d);
    }
  }
  virtual void change(ZvSimDeviceConfig&) {}
  void SetUp() override {
    SimFixture::SetUp();
    // With the manual clock, simulated time moves by the advance calls in capture(), not by how
    // fast the test machine runs.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  // ms of packets of sim:2 with the given outputs at 400 Hz (float64 increments).
  std::vector<ZvDataPacket> capture(int ms, std::vector<int> ids = {0x1020, 0x8033, 0x4013}) {
    ZvDevice* d = open("sim:2");
    EXPECT_NE(d, nullptr);
    if (!d) return {};
    ZvOutputConfigurationArray config;
    for (int id : ids) {
      ZvOutputConfiguration c;
      c.dataIdentifier = id;
      // The packet counter takes 0xFFFF in place of a rate in Hz; the other outputs run at 400 Hz.
      c.frequency = id == 0x1020 ? 0xFFFF : 400;
      ZvArray_append(&config, &c);
    }
    EXPECT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    // Time moves in whole steps of 100 ms, so an ms that is not a multiple of 100 is rounded up.
    for (int t = 0; t < ms; t += 100) ZvSimulator_advance(100);
    // One packet fewer than the nominal count is enough: 2000 ms gives 800 - 1 = 799.
    const size_t expected = static_cast<size_t>(ms) * 400 / 1000 - 1;
    EXPECT_TRUE(waitFor([&] { return recorder.packetCount() >= expected; }));
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
    // The recorder is shared with packet delivery, so the copy is made while the lock is held.
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.packets;
  }
  // The packet's sample counter picks the instant, so the truth belongs to exactly that sample.
  // The port is fixed, so pass packets of sim:2 only.
  ZvSimTruth truth(const ZvDataPacket& p) {
    ZvSimTruth t{};
    EXPECT_TRUE(ZvSimulator_truth("sim:2", p.sampleCounter, &t));
    return t;
  }
};

const double kGyrBias[3] = {0.004, -0.007, 0.0025};  // rad/s
const double kAccBias[3] = {0.03, -0.02, 0.05};      // m/s2

class BiasedIncrementsTest : public SimModelTest {
  void change(ZvSimDeviceConfig& d) override {
    d.motion = ZV_SIM_MOTION_TUMBLING;
    for (int k = 0; k < 3; ++k) d.gyrBias[k] = kGyrBias[k], d.accBias[k] = kAccBias[k];
  }
};

}  // namespace

TEST_F(BiasedIncrementsTest, ErrorAgainstTheTruthIsTheBias) {
  const auto packets = capture(2000);
  ASSERT_GT(packets.size(), 700u);
  const double dt = 1.0 / 400;
  // Rotation vector the bias adds in one interval: 0.004 rad/s over 1/400 s is 1e-5 rad about x.
  const double b[3] = {kGyrBias[0] * dt, kGyrBias[1] * dt, kGyrBias[2] * dt};
  const ZvQuaternion expected = expHalf(b);
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  const double gravity = w.devices[2].gravity;
  // Starts at 1 because an increment covers the time from the previous packet to this one and
  // needs the truth at both ends.
  for (size_t i = 1; i < packets.size(); ++i) {
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&packets[i], &sdi));
    const ZvSimTruth t0 = truth(packets[i - 1]), t1 = truth(packets[i]);
    // Also proves that no packet is missing between the two; a gap would show as 2 dt or more.
    ASSERT_NEAR(t1.timeSeconds - t0.timeSeconds, dt, 1e-12);
    // truth increment^-1 ⊗ dq = exp(½ b Δt)
    const ZvQuaternion exact = zvapi::multiply(conj(t0.orientation), t1.orientation);
    ZvQuaternion err = zvapi::multiply(conj(exact), sdi.dq);
    // q and -q are the same rotation, so the sign with w >= 0 is chosen before comparing component
    // by component.
    if (err.w < 0) err = ZvQuaternion{-err.w, -err.x, -err.y, -err.z};
    ASSERT_NEAR(err.w, expected.w, 1e-12) << i;
    ASSERT_NEAR(err.x, expected.x, 1e-12) << i;
    ASSERT_NEAR(err.y, expected.y, 1e-12) << i;
    ASSERT_NEAR(err.z, expected.z, 1e-12) << i;
    // dv = R^T(q0) g Δt e_z + accBias Δt (no track)
    double g[3] = {0, 0, gravity * dt}, exactDv[3];
    // The velocity increment is expressed in the sensor frame at the start of the interval, hence
    // t0 and not t1.
    zvapi::rotateInverse(t0.orientation, g, exactDv);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(sdi.dv[k] - exactDv[k], kAccBias[k] * dt, 1e-12) << i;
  }
}

TEST(SimIncrementErrors, NoiseVarianceIsTheDensitySquaredTimesTheInterval) {
  ZvSimDeviceConfig c{};
  const double ndGyr[3] = {0.007, 0.01, 0.02}, ndAcc[3] = {0.0006, 0.0006, 0.0008};
  for (int k = 0; k < 3; ++k) c.ndGyr[k] = ndGyr[k], c.ndAcc[k] = ndAcc[k];
  const double dt = 1.0 / 400;
  const int n = 100000;
  double sq[6] = {}, sum[6] = {};
  for (int i = 0; i < n; ++i) {
    ZvQuaternion dq{1, 0, 0, 0};
    double dv[3] = {0, 0, 0};
    // The time argument differs in each round and does not wrap: the largest is 2500 * 99999 =
    // 249997500, well within 32 bits.
    zvapi::addIncrementErrors(c, 11, 2500u * i, dt, &dq, dv);
    ASSERT_NEAR(dq.w * dq.w + dq.x * dq.x + dq.y * dq.y + dq.z * dq.z, 1.0, 1e-15);
    // The rotation vector of dq.
    const double s = std::sqrt(dq.x * dq.x + dq.y * dq.y + dq.z * dq.z);
    const double f = s > 0 ? 2.0 * std::atan2(s, dq.w) / s : 2.0;
    const double v[6] = {dq.x * f, dq.y * f, dq.z * f, dv[0], dv[1], dv[2]};
    for (int k = 0; k < 6; ++k) sum[k] += v[k], sq[k] += v[k] * v[k];
  }
  for (int k = 0; k < 6; ++k) {
    const double mean = sum[k] / n, var = sq[k] / n - mean * mean;
    // Gyroscope densities are configured in degrees and converted here, while accelerometer
    // densities are used as they stand. For normal noise the sample variance of 100000 draws
    // scatters by about sqrt(2/n) = 0.0045, so 0.03 leaves ample room.
    const double nd = k < 3 ? ndGyr[k] * kPi / 180.0 : ndAcc[k - 3];
    EXPECT_NEAR(var / (nd * nd * dt), 1.0, 0.03) << k;
  }
  // Without densities or biases nothing changes.
  ZvSimDeviceConfig none{};
  ZvQuaternion dq{0.6, 0.8, 0, 0};
  double dv[3] = {1, 2, 3};
  zvapi::addIncrementErrors(none, 11, 7, dt, &dq, dv);
  // Exact comparison on purpose: with nothing to add, the values must come back without even a
  // rounding change.
  EXPECT_EQ(dq.w, 0.6);
  EXPECT_EQ(dq.x, 0.8);
  EXPECT_EQ(dv[2], 3.0);
}

TEST(SimDeclination, LevelDeviceFieldPointsDeclinationEastOfNorth) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig c = w.devices[2];
  c.motion = ZV_SIM_MOTION_STILL;
  c.magNoise = 0.0;
  for (int k = 0; k < 9; ++k) c.softIron[k] = k % 4 == 0 ? 1.0 : 0.0;
  for (int k = 0; k < 3; ++k) c.hardIron[k] = 0.0;
  for (double dec : {0.0, 2.25, -14.5, 120.0}) {
    c.declinationDeg = dec;
    c.dipDeg = 67.0;
    double m[3];
    ASSERT_TRUE(ZvSimulator_sensorSamples(&c, 1, 100, 1, m, nullptr));
    // x is east and y is north, so atan2(x, y) is the angle from north towards east. For 120
    // degrees, x = 0.391 * 0.866 = 0.338 and y = 0.391 * -0.5 = -0.195, which gives 120 again. A
    // positive dip points down, hence the negative z below.
    EXPECT_NEAR(std::atan2(m[0], m[1]) * 180.0 / kPi, dec, 1e-12);
    EXPECT_NEAR(std::hypot(m[0], m[1]), std::cos(67.0 * kPi / 180.0), 1e-12);
    EXPECT_NEAR(m[2], -std::sin(67.0 * kPi / 180.0), 1e-12);
  }
}

namespace {
class PhasedMotionTest : public SimModelTest {
 protected:
  void change(ZvSimDeviceConfig& d) override {
    d.motion = ZV_SIM_MOTION_TUMBLING;
    d.turnRate = 0.8;
    d.orientation0 = ZvQuaternion{2.0, 0.4, -1.0, 0.6};  // normalised by the model
    // 0.7 s of motion, then 0.45 s of standing still, repeated every 1.15 s.
    d.stillCycle[0] = 0.7;
    d.stillCycle[1] = 0.45;
  }
};
}  // namespace

TEST_F(PhasedMotionTest, IncrementsIntegrateToTheTruthAcrossPhases) {
  const auto packets = capture(4000);
  ASSERT_GT(packets.size(), 1500u);
  ZvQuaternion q = truth(packets[0]).orientation;
  double maxError = 0.0;
  int still = 0, moving = 0;
  for (size_t i = 1; i < packets.size(); ++i) {
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&packets[i], &sdi));
    // Increments are in the sensor frame, so they multiply from the right. Errors add up over the
    // whole run, which makes the final bound a check on every increment together.
    q = zvapi::multiply(q, sdi.dq);
    const ZvSimTruth t = truth(packets[i]);
    maxError = std::max(maxError, angleBetween(q, t.orientation));
    const double rate = std::sqrt(t.rateOfTurn[0] * t.rateOfTurn[0] + t.rateOfTurn[1] * t.rateOfTurn[1] +
                                  t.rateOfTurn[2] * t.rateOfTurn[2]);
    const double phase = std::fmod(t.timeSeconds, 1.15);
    // The 1e-6 margins leave out samples on a phase boundary, where rounding would decide the
    // side.
    if (phase > 0.7 + 1e-6 && phase < 1.15 - 1e-6) {
      ++still;
      EXPECT_EQ(rate, 0.0) << t.timeSeconds;
      // An interval wholly inside a still phase turns by nothing.
      if (phase > 0.7 + 1.0 / 400 + 1e-6) {
        EXPECT_LT(angleBetween(sdi.dq, ZvQuaternion{1, 0, 0, 0}), 1e-15);
      }
    } else if (phase > 1e-6 && phase < 0.7 - 1e-6) {
      ++moving;
      EXPECT_GT(rate, 0.1) << t.timeSeconds;
    }
  }
  EXPECT_LT(maxError, 1e-9);
  // Four seconds from time 0 hold 1.35 s of standing still and 2.65 s of motion, about 540 and
  // 1060 samples; the limits leave slack.
  EXPECT_GT(still, 400);
  EXPECT_GT(moving, 700);
}

TEST(SimAttitude, InitialAttitudeIsNormalisedOrTheIdentity) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig c = w.devices[2];
  c.motion = ZV_SIM_MOTION_TURNING;
  c.orientation0 = ZvQuaternion{0.0, 3.0, 0.0, 4.0};
  const ZvQuaternion q = zvapi::MotionModel(c).orientation(0.0);
  EXPECT_NEAR(q.x, 0.6, 1e-15);
  EXPECT_NEAR(q.z, 0.8, 1e-15);
  for (const ZvQuaternion bad : {ZvQuaternion{0, 0, 0, 0}, ZvQuaternion{NAN, 0, 0, 0}}) {
    c.orientation0 = bad;
    const ZvQuaternion r = zvapi::MotionModel(c).orientation(0.0);
    EXPECT_EQ(r.w, 1.0);
    EXPECT_EQ(r.x * r.x + r.y * r.y + r.z * r.z, 0.0);
  }
  // The trajectory stands still during the still phases: the orientation at the end
  // of a still phase is the one at its start.
  c.orientation0 = ZvQuaternion{1, 0, 0, 0};
  c.stillCycle[0] = 1.0;
  c.stillCycle[1] = 0.5;
  const zvapi::MotionModel m(c);
  EXPECT_EQ(m.trajectoryTime(1.2), 1.0);
  // One full cycle of 1.5 s contributes 1.0 s of motion, and the remaining 0.5 s is all motion:
  // 1.5.
  EXPECT_EQ(m.trajectoryTime(2.0), 1.5);
  EXPECT_DOUBLE_EQ(angleBetween(m.orientation(1.49), m.orientation(1.0)), 0.0);
}

namespace {
class ClipBitsTest : public SimModelTest {
  void change(ZvSimDeviceConfig& d) override {
    d.id = ZvDeviceId_make(d.id.number, "KTa-X-A1G1");
    d.motion = ZV_SIM_MOTION_TURNING;
    // 3.5 rad/s is about 200.5 deg/s, against a limit of 180.
    d.turnRate = 3.5;  // rad/s, over 1.2 x 150 deg/s about z
  }
};
}  // namespace

TEST_F(ClipBitsTest, OnlyTheClippedAxisAndTheValidityBit) {
  const auto packets = capture(1000, {0x1020, 0xE020});
  ASSERT_GT(packets.size(), 300u);
  // The mask keeps bits 8 to 19 and the comparison is for equality, so a clip bit of another axis
  // fails the test too.
  for (const ZvDataPacket& p : packets) ASSERT_EQ(ZvDataPacket_status(&p) & 0xFFF00u, 0x2000u | 0x80000u);
}

TEST_F(SimModelTest, UnclippedStatusWordCarriesTheValidityBitOnly) {
  const auto packets = capture(500, {0x1020, 0xE020});
  ASSERT_GT(packets.size(), 150u);
  for (const ZvDataPacket& p : packets) ASSERT_EQ(ZvDataPacket_status(&p), 0x80003u);
}

namespace {
ZvSimDeviceConfig cleanConfig() {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig c = w.devices[2];
  for (int k = 0; k < 9; ++k) c.softIron[k] = k % 4 == 0 ? 1.0 : 0.0;
  for (int k = 0; k < 3; ++k) c.hardIron[k] = 0.0;
  c.motion = ZV_SIM_MOTION_TUMBLING;
  c.orientation0 = ZvQuaternion{0.9, 0.1, -0.3, 0.2};
  return c;
}
}  // namespace

TEST(SimShake, FreeAccelerationAndVelocityIncrements) {
  ZvSimDeviceConfig c = cleanConfig();
  // The displacement is A sin(wt) along east, so the peak acceleration is A w² = 0.05 * 39.5 =
  // 1.97 m/s2.
  const double A = 0.05, P = 1.0, w = 2 * kPi / P;  // about 2 m/s2
  c.shakeAmplitude = A;
  c.shakePeriod = P;
  const zvapi::MotionModel m(c);
  for (double t : {0.0, 0.13, 0.5, 2.71, 10.02}) {
    ZvSimTruth truth;
    m.truth(t, &truth);
    EXPECT_NEAR(truth.freeAcceleration[0], -A * w * w * std::sin(w * t), 1e-12) << t;
    EXPECT_EQ(truth.freeAcceleration[1], 0.0);
    EXPECT_EQ(truth.freeAcceleration[2], 0.0);
    // The specific force is the free acceleration plus the support against gravity.
    double nav[3];
    zvapi::rotate(truth.orientation, truth.specificForce, nav);
    EXPECT_NEAR(nav[0], truth.freeAcceleration[0], 1e-12);
    EXPECT_NEAR(nav[2], c.gravity, 1e-12);
  }
  // dv, turned into ENU, less gravity: the velocity change.
  for (double t0 = 0.0; t0 < 3.0; t0 += 0.1) {
    const double t1 = t0 + 0.0025;
    ZvQuaternion dq;
    double dv[3], nav[3];
    m.increments(t0, t1, &dq, dv);
    zvapi::rotate(m.orientation(t0), dv, nav);
    // The velocity is A w cos(wt), and its difference over the interval is the exact integral of
    // the acceleration.
    EXPECT_NEAR(nav[0], A * w * (std::cos(w * t1) - std::cos(w * t0)), 1e-9) << t0;
    EXPECT_NEAR(nav[1], 0.0, 1e-9);
    EXPECT_NEAR(nav[2], c.gravity * 0.0025, 1e-9);
  }
  // No shake without a positive period.
  c.shakePeriod = 0.0;
  ZvSimTruth still;
  zvapi::MotionModel(c).truth(0.3, &still);
  EXPECT_EQ(still.freeAcceleration[0], 0.0);
}

TEST(SimMagneticDisturbance, AddedToTheFieldOnlyInsideItsInterval) {
  ZvSimDeviceConfig c = cleanConfig();
  const zvapi::MotionModel clean(c);
  const double d[3] = {0.3, -0.1, 0.05};
  // Start time, duration and then the added field vector in the fixed frame.
  c.magDisturbance[0] = 2.0;
  c.magDisturbance[1] = 1.5;
  for (int k = 0; k < 3; ++k) c.magDisturbance[2 + k] = d[k];
  const zvapi::MotionModel disturbed(c);
  for (double t : {0.0, 1.99, 2.0, 2.7, 3.49, 3.5, 8.0}) {
    double m0[3], m[3], rd[3];
    clean.magneticField(t, m0);
    disturbed.magneticField(t, m);
    // The disturbance is fixed in space while the device tumbles, so it is turned into the sensor
    // frame at each instant.
    zvapi::rotateInverse(disturbed.orientation(t), d, rd);
    // The interval is half open: 2.0 and 3.49 are inside, 3.5 is already outside.
    const bool inside = t >= 2.0 && t < 3.5;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k] - m0[k], inside ? rd[k] : 0.0, 1e-12) << t << " " << k;
  }
}
