// The simulator's sensor samples of a device configuration are exactly what such a
// device sends: measured in manual clock mode from the moment it was switched on, with
// the field and the orientation in double precision.
#include <gtest/gtest.h>

#include <vector>

#include "devapi_fixture.h"

namespace {

class SensorSamplesTest : public SimFixture {
 protected:
  void SetUp() override {
    // The manual clock stands still from the world's start to the start of measuring,
    // so the device measures from its power-on.
    ZvSimulator_reset();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    ZvSimulator_defaultWorld(&world);
    ASSERT_EQ(ZvSimulator_configure(&world), ZV_RESULT_OK);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, recorder.callbackTable(), 1);
  }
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
    c.frequency = id == ZV_DID_PACKET_COUNTER ? 0xFFFF : 100;
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  for (int t = 0; t < 10; ++t) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 100; }));

  const int count = 100;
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
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], field[3 * k + i]) << k;
    EXPECT_EQ(pq.w, q[k].w) << k;
    EXPECT_EQ(pq.x, q[k].x) << k;
    EXPECT_EQ(pq.y, q[k].y) << k;
    EXPECT_EQ(pq.z, q[k].z) << k;
  }
  // Bad arguments.
  EXPECT_EQ(ZvSimulator_sensorSamples(nullptr, 1, 100, 1, field.data(), nullptr), 0);
  EXPECT_EQ(ZvSimulator_sensorSamples(&world.devices[0], 1, 0, 1, field.data(), nullptr), 0);
  EXPECT_EQ(ZvSimulator_sensorSamples(&world.devices[0], 1, 100, 0, field.data(), nullptr), 0);
  EXPECT_EQ(ZvSimulator_loadWorld("/nonexistent/world.zva", &world) != ZV_RESULT_OK, true);
}
