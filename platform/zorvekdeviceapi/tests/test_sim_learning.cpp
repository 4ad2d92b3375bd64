// The simulator's errors that filters learn while they run (a gyroscope bias step, an
// accelerometer gain), the six-position motion, the built-in fifth-generation unit on
// sim:5 and worlds of sixteen devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "sim_motion.h"

namespace {

constexpr double kPiL = 3.14159265358979323846;

// A world read from a world file of this text.
ZvResultValue worldFromText(const std::string& text, ZvSimWorld* w) {
  const std::string path = ::testing::TempDir() + "sim_learning_world.zva";
  std::ofstream(path) << text;
  const ZvResultValue r = ZvSimulator_loadWorld(path.c_str(), w);
  std::remove(path.c_str());
  return r;
}

// The rotation vector of a unit quaternion.
void rotationVector(const ZvQuaternion& q, double v[3]) {
  const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  const double f = s > 0 ? 2.0 * std::atan2(s, q.w) / s : 2.0;
  v[0] = q.x * f, v[1] = q.y * f, v[2] = q.z * f;
}

// Packets of sim:5 in manual clock mode, with the world changed by `change`.
class Sim5Test : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::string(w.devices[i].port) == "sim:5") change(w.devices[i]);
  }
  virtual void change(ZvSimDeviceConfig&) {}
  void SetUp() override {
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  std::vector<ZvDataPacket> capture(int ms) {
    ZvDevice* d = device = open("sim:5");
    EXPECT_NE(d, nullptr);
    if (!d) return {};
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    for (int t = 0; t < ms; t += 100) ZvSimulator_advance(100);
    const size_t expected = static_cast<size_t>(ms) * 400 / 1000 - 1;
    EXPECT_TRUE(waitFor([&] { return recorder.packetCount() >= expected; }));
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.packets;
  }
  ZvDevice* device = nullptr;
  ZvSimTruth truth(const ZvDataPacket& p) {
    ZvSimTruth t{};
    EXPECT_TRUE(ZvSimulator_truth("sim:5", p.sampleCounter, &t));
    return t;
  }
};

class Sim5AtRest : public Sim5Test {
  void change(ZvSimDeviceConfig& d) override { d.motion = ZV_SIM_MOTION_STILL; }
};

const double kBiasBefore[3] = {0.004, -0.007, 0.0025}, kBiasAfter[3] = {-0.003, 0.0065, 0.009};  // rad/s
const double kGain[3] = {1.01, 0.995, 1.0};
const double kStepAt = 1.3011;  // s, inside an increment

class Sim5LearningErrors : public Sim5Test {
  void change(ZvSimDeviceConfig& d) override {
    d.motion = ZV_SIM_MOTION_STILL;
    d.orientation0 = ZvQuaternion{0.9155, 0.2012, -0.1294, 0.3231};
    d.magNoise = 0.0;
    for (int k = 0; k < 3; ++k) {
      d.ndGyr[k] = d.ndAcc[k] = 0.0;
      d.gyrBias[k] = kBiasBefore[k];
      d.gyrBiasStep[1 + k] = kBiasAfter[k];
      d.accBias[k] = 0.01 * (k + 1);
      d.accGain[k] = kGain[k];
    }
    d.gyrBiasStep[0] = kStepAt;
  }
};

}  // namespace

TEST_F(Sim5AtRest, FifthGenerationUnitIncrementNoiseIsItsHardwareDensity) {
  const auto packets = capture(20000);
  ASSERT_GT(packets.size(), 7900u);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(device).number, 0x03780007u);
  EXPECT_STREQ(ZvDevice_deviceId(device).productCode, "KTa-320-A2G4");
  // Sample variances of the rotation vector and of dv less its mean, against density²·Δt.
  const double dt = 1.0 / 400, ndGyr = 0.0347 * kPiL / 180.0, ndAcc = 0.002;
  double sum[6] = {}, sq[6] = {};
  int n = 0, fields = 0;
  for (const ZvDataPacket& p : packets) {
    EXPECT_FALSE(ZvDataPacket_containsOrientation(&p));
    if (ZvDataPacket_containsCalibratedMagneticField(&p)) ++fields;
    ZvSdiData sdi;
    if (!ZvDataPacket_sdiData(&p, &sdi)) continue;
    double v[6];
    rotationVector(sdi.dq, v);
    for (int k = 0; k < 3; ++k) v[3 + k] = sdi.dv[k];
    for (int k = 0; k < 6; ++k) sum[k] += v[k], sq[k] += v[k] * v[k];
    ++n;
  }
  ASSERT_GT(n, 7900);
  EXPECT_NEAR(fields, n / 4, 2);  // the field at 100 Hz
  for (int k = 0; k < 6; ++k) {
    const double mean = sum[k] / n, var = (sq[k] - n * mean * mean) / (n - 1);
    const double nd = k < 3 ? ndGyr : ndAcc;
    EXPECT_NEAR(var / (nd * nd * dt), 1.0, 0.08) << k;
  }
}

TEST_F(Sim5LearningErrors, BiasStepAndAccelerometerGainInTheIncrements) {
  const auto packets = capture(3000);
  ASSERT_GT(packets.size(), 1100u);
  int before = 0, after = 0, straddling = 0;
  for (size_t i = 1; i < packets.size(); ++i) {
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&packets[i], &sdi));
    const ZvSimTruth t0 = truth(packets[i - 1]), t1 = truth(packets[i]);
    const double dt = t1.timeSeconds - t0.timeSeconds;
    // Still: the increment is the bias integrated over the interval.
    double v[3];
    rotationVector(sdi.dq, v);
    const double share = std::min(1.0, std::max(0.0, (kStepAt - t0.timeSeconds) / dt));
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(v[k] / dt, kBiasBefore[k] * share + kBiasAfter[k] * (1 - share), 1e-9) << t1.timeSeconds;
    if (share == 1.0) ++before;
    else if (share == 0.0) ++after;
    else ++straddling;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(t1.gyroscopeBias[k], t1.timeSeconds >= kStepAt ? kBiasAfter[k] : kBiasBefore[k]);
    // Mean specific force over the interval: gain·true + bias (dv travels in single
    // precision).
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(sdi.dv[k] / dt, kGain[k] * t0.specificForce[k] + 0.01 * (k + 1), 1e-6) << k;
  }
  EXPECT_GT(before, 500);
  EXPECT_GT(after, 600);
  EXPECT_EQ(straddling, 1);
}

TEST(SimSixPosition, EachAxisUpThenDownWithTurnsBetween) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig c = w.devices[6];
  ASSERT_STREQ(c.port, "sim:5");
  ASSERT_EQ(worldFromText("world.device0.port=S:sim:5\nworld.device0.motion=I:3\nworld.device0.dwell=F:4\n"
                                 "world.device0.turnRate=F:0.5\n",
                                 &w),
            ZV_RESULT_OK);
  c = w.devices[6];
  EXPECT_EQ(c.motion, ZV_SIM_MOTION_SIX_POSITION);
  EXPECT_EQ(c.dwellSeconds, 4.0);
  const zvapi::MotionModel m(c);
  // Positions in order: x, y, z up and down; the sensor-frame up vector R^T e_z during
  // each dwell, found by walking the time on from each turn's end.
  const double expected[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  double t = 0.0;
  int dwellsSeen = 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int k = 0; k < 6; ++k) {
      const double up[3] = {0, 0, 1};
      for (double into : {0.01, 2.0, 3.99}) {
        double u[3], wr[3];
        zvapi::rotateInverse(m.orientation(t + into), up, u);
        for (int i = 0; i < 3; ++i) ASSERT_NEAR(u[i], expected[k][i], 1e-12) << cycle << " " << k << " " << into;
        m.rateOfTurn(t + into, wr);
        EXPECT_EQ(wr[0] * wr[0] + wr[1] * wr[1] + wr[2] * wr[2], 0.0);
      }
      ++dwellsSeen;
      // The turn to the next position at 0.5 rad/s: the rate agrees with the attitude's
      // change, and the turn ends when the next position is reached.
      double tt = t + 4.0 + 1e-3, angle = 0.0;
      for (;; tt += 0.01) {
        double wr[3];
        m.rateOfTurn(tt + 0.005, wr);
        const double rate = std::sqrt(wr[0] * wr[0] + wr[1] * wr[1] + wr[2] * wr[2]);
        if (rate == 0.0) break;
        EXPECT_NEAR(rate, 0.5, 1e-12);
        double wEnd[3];
        m.rateOfTurn(tt + 0.01, wEnd);
        if (wEnd[0] == wr[0] && wEnd[1] == wr[1] && wEnd[2] == wr[2]) {
          ZvQuaternion dq;
          double dv[3];
          m.increments(tt, tt + 0.01, &dq, dv);
          double v[3];
          rotationVector(dq, v);
          for (int i = 0; i < 3; ++i) ASSERT_NEAR(v[i], wr[i] * 0.01, 1e-12) << tt;
        }
        angle += 0.01 * rate;
        ASSERT_LT(tt - t, 20.0);
      }
      EXPECT_GT(angle, kPiL / 2 - 0.02);
      EXPECT_LT(angle, kPiL + 0.02);
      // The next dwell starts where the turn ended.
      t += 4.0 + angle / 0.5;
      t = std::round(t * 1000.0) / 1000.0;
      // Find the exact start: the first time the rate is zero again after the turn.
      double lo = t - 0.02, hi = t + 0.02;
      for (int it = 0; it < 60; ++it) {
        double wr[3];
        m.rateOfTurn(0.5 * (lo + hi), wr);
        (wr[0] == 0.0 && wr[1] == 0.0 && wr[2] == 0.0 ? hi : lo) = 0.5 * (lo + hi);
      }
      t = hi;
    }
  }
  EXPECT_EQ(dwellsSeen, 12);
}

TEST(SimWorld, SixteenDevicesInAWorldFile) {
  std::string text = "world.base=S:empty\nworld.seed=I:3\n";
  for (int n = 0; n < 17; ++n)
    text += "world.device" + std::to_string(n) + ".port=S:sim:" + std::to_string(n) + "\nworld.device" +
            std::to_string(n) + ".number=I:" + std::to_string(0x03780100 + n) + "\n";
  ZvSimWorld w;
  ASSERT_EQ(worldFromText(text, &w), ZV_RESULT_OK);
  // Keys beyond device15 are not read.
  ASSERT_EQ(w.deviceCount, ZV_SIM_MAX_DEVICES);
  EXPECT_STREQ(w.devices[15].port, "sim:15");
  EXPECT_EQ(w.devices[15].id.number, 0x0378010Fu);
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  ZvStringArray names;
  ZvSimulator_portNames(&names);
  ASSERT_EQ(names.count(), 16u);
  EXPECT_STREQ(names[15].c_str(), "sim:15");
  // A built-in world with a device added on top of the sixteen is refused.
  ZvSimulator_defaultWorld(&w);
  std::string more;
  for (int n = 0; n < 10; ++n) more += "world.device" + std::to_string(n) + ".port=S:extra:" + std::to_string(n) + "\n";
  EXPECT_EQ(worldFromText(more, &w), ZV_RESULT_UNREADABLE);
  ZvSimulator_reset();
}
