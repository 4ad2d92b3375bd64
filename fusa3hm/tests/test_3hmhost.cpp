// The 3hm library as the device programming interface loads it: a wired second-
// generation unit lists the 3hm profiles, and with "human" selected its packets carry the
// filter's orientation, which follows the simulator's truth.
#include <cmath>
#include <cstdlib>
#include <string>

#include "devapi_fixture.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath3hm = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

class UnitHost : public SimFixture {
 protected:
  // sim:6: sim:2's site as a tumbling KTb2 unit sending calibrated data at 100 Hz.
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig d = w.devices[2];
    std::strncpy(d.port, "sim:6", sizeof d.port - 1);
    d.id = ZvDeviceId_make(0x01200008, "KTb2-A1G2");
    d.hardwareVersion = 0x0100;
    d.maximumRate = 100;
    d.motion = ZV_SIM_MOTION_TUMBLING;
    for (int i = 0; i < 3; ++i) d.ndGyr[i] = d.ndAcc[i] = d.gyrBias[i] = d.hardIron[i] = 0.0;
    for (int i = 0; i < 9; ++i) d.softIron[i] = i % 4 == 0 ? 1.0 : 0.0;  // a clean field
    const ZvDataIdentifier ids[] = {ZV_DID_PACKET_COUNTER, ZV_DID_ACCELERATION, ZV_DID_RATE_OF_TURN,
                                    ZV_DID_MAGNETIC_FIELD, ZV_DID_STATUS_WORD};
    d.outputCount = 5;
    for (int i = 0; i < 5; ++i) {
      d.output[i] = ZvOutputConfiguration();
      d.output[i].dataIdentifier = ids[i];
      d.output[i].frequency = i == 0 ? 0xFFFF : 100;
    }
    w.devices[w.deviceCount++] = d;
  }
  void SetUp() override {
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
};

double angleDeg(const ZvQuaternion& a, const ZvQuaternion& b) {
  const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos(std::min(1.0, d)) * 180.0 / M_PI;
}

}  // namespace

TEST_F(UnitHost, HumanProfileOrientsTheUnitsPackets) {
  (void)kFilterPath3hm;
  ZvDevice* u = open("sim:6");
  ASSERT_NE(u, nullptr);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(u, &list);
  std::string labels;
  for (const ZvFilterProfile& p : list) {
    labels += std::string(p.label) + " ";
    EXPECT_EQ(p.filterType, 'H');
  }
  EXPECT_NE(labels.find("human "), std::string::npos) << labels;
  EXPECT_NE(labels.find("VRU "), std::string::npos) << labels;
  const ZvString name("human");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(u, &name));
  ZvDevice_setOptions(u, ZV_OPTION_ORIENTATION, 0);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(u));
  for (int t = 0; t < 60000; t += 100) {
    const size_t before = recorder.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return recorder.packetCount() > before; })) << t;
  }
  ASSERT_TRUE(ZvDevice_gotoConfig(u));
  std::lock_guard<std::mutex> l(recorder.mutex);
  ASSERT_FALSE(recorder.packets.empty());
  const int64_t first = recorder.packets.front().sampleCounter;
  double sum = 0.0;
  int n = 0, valid = 0;
  for (const ZvDataPacket& p : recorder.packets) {
    ZvQuaternion q;
    if (!ZvDataPacket_orientationQuaternion(&p, &q, 0)) continue;
    valid += (ZvDataPacket_status(&p) & 0x2u) != 0;
    if (p.sampleCounter - first < 3000) continue;
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:6", p.sampleCounter, &truth));
    const double e = angleDeg(q, truth.orientation);
    sum += e * e;
    ++n;
  }
  ASSERT_GT(n, 2000);
  EXPECT_GT(valid, 2000);
  const double rms = std::sqrt(sum / n);
  std::printf("host-processed unit: orientation RMS %.3f deg over %d packets\n", rms, n);
  EXPECT_LT(rms, 2.0);
}
