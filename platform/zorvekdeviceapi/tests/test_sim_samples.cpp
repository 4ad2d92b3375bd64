// The simulator's sensor samples of a device configuration are exactly what such a
// device sends: measured in manual clock mode from the moment it was switched on, with
// the field and the orientation in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "devapi_fixture.h"

namespace {

// Checks simulated sensor output in two ways. The first test compares measured packets with
// samples that the simulator computes directly for the same device and seed, and the second
// compares satellite fixes and pressure with the simulated truth over a minute. Both run on the
// manual clock: a test configures the output, starts measuring, advances the clock in steps and
// then waits until the recorder has collected enough packets. The packets are read under the
// recorder's mutex.
class SensorSamplesTest : public SimFixture {
 protected:
  void SetUp() override {
    // The manual clock stands still from the world's start to the start of measuring,
    // so the device measures from its power-on.
    ZvSimulator_reset();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    ZvSimulator_defaultWorld(&world);
    // A failed assertion leaves SetUp here, so no control is built on a world the simulator
    // refused.
    ASSERT_EQ(ZvSimulator_configure(&world), ZV_RESULT_OK);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, recorder.callbackTable(), 1);
  }
  // Kept as a member because the test derives the device configuration and the seed from the same
  // world that was configured.
  ZvSimWorld world;
};

}  // namespace

TEST_F(SensorSamplesTest, EqualTheMeasuredPacketsBitForBit) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray config;
  for (int id : {int(ZV_DID_PACKET_COUNTER), ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64, ZV_DID_MAGNETIC_FIELD | ZV_FORMAT_FLOAT64}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = id;
    // The counter entry carries 0xFFFF instead of a rate. The other two run at 100 Hz, the rate
    // passed to the sample call below.
    c.frequency = id == ZV_DID_PACKET_COUNTER ? 0xFFFF : 100;
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  // Ten steps of 100 ms make one second, which at 100 Hz gives the 100 packets awaited next.
  for (int t = 0; t < 10; ++t) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 100; }));

  const int count = 100;
  // Three values per sample lie side by side: the second component of sample 2 is at index 3 * 2 +
  // 1 = 7.
  std::vector<double> field(3 * count);
  std::vector<ZvQuaternion> q(count);
  ASSERT_EQ(ZvSimulator_sensorSamples(&world.devices[0], ZvSimulator_deviceSeed(&world, 0), 100, count, field.data(),
                                      q.data()),
            1);
  std::lock_guard<std::mutex> l(recorder.mutex);
  ASSERT_GE(recorder.packets.size(), static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const ZvDataPacket& p = recorder.packets[k];
    ZvVector3 m;
    ASSERT_TRUE(ZvDataPacket_calibratedMagneticField(&p, &m));
    ZvQuaternion pq;
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &pq, ZV_CS_ENU));
    // The comparison is exact, without a tolerance, so even a difference in the last bit fails.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], field[3 * k + i]) << k;
    EXPECT_EQ(pq.w, q[k].w) << k;
    EXPECT_EQ(pq.x, q[k].x) << k;
    EXPECT_EQ(pq.y, q[k].y) << k;
    EXPECT_EQ(pq.z, q[k].z) << k;
  }
  // Bad arguments.
  EXPECT_EQ(ZvSimulator_sensorSamples(nullptr, 1, 100, 1, field.data(), nullptr), 0);
  // The third argument is the rate and the fourth the sample count; each is set to zero in turn.
  EXPECT_EQ(ZvSimulator_sensorSamples(&world.devices[0], 1, 0, 1, field.data(), nullptr), 0);
  EXPECT_EQ(ZvSimulator_sensorSamples(&world.devices[0], 1, 100, 0, field.data(), nullptr), 0);
  EXPECT_EQ(ZvSimulator_loadWorld("/nonexistent/world.zva", &world) != ZV_RESULT_OK, true);
}

namespace {

// The built-in sim:7 with a 10 s satellite outage from 20 s on.
class SatelliteUnitTest : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    // Element 0 is the start and element 1 the length, not the end: 20 and 10 cover 20 s up to 30
    // s.
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::string(w.devices[i].port) == "sim:7") w.devices[i].gnssOutage[0] = 20.0, w.devices[i].gnssOutage[1] = 10.0;
  }
};

// Gathers mean and standard deviation from running sums, without storing the values. For 1 and 3
// the sums are 4 and 10, so the mean is 2 and the deviation sqrt(10 / 2 - 4) = 1. With no values
// both results are NaN.
struct Spread {
  double sum = 0, sum2 = 0;
  int n = 0;
  void add(double v) { sum += v, sum2 += v * v, ++n; }
  double mean() const { return sum / n; }
  double sd() const { return std::sqrt(sum2 / n - mean() * mean()); }
};

}  // namespace

// Fixes carry their accuracies and noise of that spread, none during the outage; the
// pressure is the standard atmosphere at the track's 45 m.
TEST_F(SatelliteUnitTest, FixesPressureAndOutage) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvDevice* d = open("sim:7");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(d).number, 0x07880009u);
  EXPECT_STREQ(ZvDevice_deviceId(d).productCode, "KTa-N-760-A2G4");
  ZvOutputConfigurationArray config;
  ZvDevice_outputConfiguration(d, &config);
  std::map<int, int> rates;
  // The mask drops the format bits, so a rate is found by its kind whatever number format is
  // configured.
  for (const ZvOutputConfiguration& c : config) rates[c.dataIdentifier & ZV_DID_KIND_MASK] = c.frequency;
  EXPECT_EQ(rates[ZV_DID_DELTA_Q], 400);
  EXPECT_EQ(rates[ZV_DID_DELTA_V], 400);
  EXPECT_EQ(rates[ZV_DID_MAGNETIC_FIELD], 100);
  EXPECT_EQ(rates[ZV_DID_PRESSURE], 100);
  EXPECT_EQ(rates[ZV_DID_GNSS_PVT_DATA], 4);
  // Uses count because operator[] would insert a zero entry for a missing kind.
  EXPECT_EQ(rates.count(ZV_DID_QUATERNION), 0u);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  const int seconds = 60;
  for (int t = 0; t < 10 * seconds; ++t) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= size_t(400 * seconds); }));
  std::lock_guard<std::mutex> l(recorder.mutex);
  const double kDeg = 3.14159265358979323846 / 180.0, kR = 6378137.0;
  Spread north, east, up, vel[3], height;
  int fixes = 0, outageFixes = 0, pressures = 0;
  for (const ZvDataPacket& p : recorder.packets) {
    ZvSimTruth tr;
    // The truth is taken at the packet's own sample, so the differences below hold noise and
    // rounding, not motion.
    ASSERT_TRUE(ZvSimulator_truth("sim:7", p.sampleCounter, &tr));
    const bool outage = tr.timeSeconds >= 20.0 && tr.timeSeconds < 30.0;
    const uint32_t status = ZvDataPacket_status(&p);
    EXPECT_EQ((status & 0x4u) != 0, !outage) << tr.timeSeconds;
    ZvPressure pa;
    if (ZvDataPacket_pressure(&p, &pa)) {
      // The standard atmosphere's published form, h = 44330.8 (1 - (p/p0)^0.190263).
      height.add(44330.8 * (1.0 - std::pow(pa.pascal / 101325.0, 0.190263)));
      ++pressures;
    }
    ZvRawGnssPvtData pvt;
    if (!ZvDataPacket_rawGnssPvtData(&p, &pvt)) continue;
    if (outage) {
      const int fixType = pvt.fixType, latitude = pvt.latitude;
      EXPECT_EQ(fixType, 0);
      EXPECT_EQ(latitude, 0);
      ++outageFixes;
      continue;
    }
    ++fixes;
    const int fixType = pvt.fixType;
    EXPECT_EQ(fixType, 3);
    // The record is packed: its fields are copied before they are compared.
    const uint32_t hAcc = pvt.horizontalAccuracy, vAcc = pvt.verticalAccuracy, sAcc = pvt.speedAccuracy;
    // Accuracies are in millimetres and mm/s: 1500 is the 1.5 m and 100 the 0.1 m/s expected of
    // the spreads below.
    EXPECT_EQ(hAcc, 1500u);
    EXPECT_EQ(vAcc, 1500u);
    EXPECT_EQ(sAcc, 100u);
    north.add((pvt.latitude * 1e-7 - tr.latLonAlt[0]) * kDeg * kR);
    // A degree of longitude shrinks with the cosine of the latitude; without the factor the east
    // spread would come out too large.
    east.add((pvt.longitude * 1e-7 - tr.latLonAlt[1]) * kDeg * kR * std::cos(tr.latLonAlt[0] * kDeg));
    up.add(pvt.height * 1e-3 - tr.latLonAlt[2]);
    vel[0].add(pvt.velocityEast * 1e-3 - tr.velocity[0]);
    vel[1].add(pvt.velocityNorth * 1e-3 - tr.velocity[1]);
    // The record counts down as positive and the truth counts up, hence the minus sign.
    vel[2].add(-pvt.velocityDown * 1e-3 - tr.velocity[2]);
  }
  EXPECT_NEAR(fixes, 4 * (seconds - 10), 2);
  EXPECT_NEAR(outageFixes, 40, 1);
  EXPECT_NEAR(pressures, 100 * seconds, 2);
  // 200 fixes: the spread within 20 % and the mean within four standard errors.
  for (const Spread* s : {&north, &east, &up}) {
    EXPECT_NEAR(s->sd(), 1.5, 0.3);
    // With 200 fixes the bound is 4 * 1.5 / sqrt(200), about 0.42 m.
    EXPECT_NEAR(s->mean(), 0.0, 4 * 1.5 / std::sqrt(s->n));
  }
  for (const Spread& s : vel) {
    EXPECT_NEAR(s.sd(), 0.1, 0.02);
    EXPECT_NEAR(s.mean(), 0.0, 4 * 0.1 / std::sqrt(s.n));
  }
  EXPECT_NEAR(height.mean(), 45.0, 1.0);
  std::printf("fix noise sd %.3f %.3f %.3f m, %.3f %.3f %.3f m/s; barometric height %.3f m sd %.3f\n", north.sd(),
              east.sd(), up.sd(), vel[0].sd(), vel[1].sd(), vel[2].sd(), height.mean(), height.sd());
}
