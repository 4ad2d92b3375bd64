// The 3hm library as the device programming interface loads it: a wired second-
// generation unit lists the 3hm profiles, and with "human" selected its packets carry the
// filter's orientation, which follows the simulator's truth; so do the packets of the
// station's wireless units, each after its own truth.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "devapi_fixture.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath3hm = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

// Wakes a waiting test as live packets arrive (the fixture's recorder keeps them).
class Arrivals : public ZvCallback {
 public:
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override {
    std::lock_guard<std::mutex> l(mutex);
    cv.notify_all();
  }
  // Waits until cond holds, checked at each arrival and at least every 5 ms (the recorder
  // may take a packet after this handler has seen it); false after ms.
  template <typename F>
  bool waitFor(F cond, int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(mutex);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      cv.wait_for(l, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mutex;
  std::condition_variable cv;
};

// A fixture's control with an Arrivals handler beside the recorder.
template <typename Base>
class WithArrivals : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ZvControl_addCallbackHandler(this->control, arrivals.callbackTable(), 1);
  }
  Arrivals arrivals;
};

class UnitHost : public WithArrivals<SimFixture> {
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
    WithArrivals<SimFixture>::SetUp();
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
    ASSERT_TRUE(arrivals.waitFor([&] { return recorder.packetCount() > before; })) << t;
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

namespace {

// sim:3: the built-in station, its radio on from power-on, with its three tumbling KTc2
// units sending calibrated data at 60 Hz (with the built-in noise and the radio's
// losses).
class StationHost : public WithArrivals<SimFixture> {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = w.devices[3];
    d.radioChannel = 11;
    // No onboard orientation: what the packets carry is the host filter's.
    int n = 0;
    for (int i = 0; i < d.outputCount; ++i)
      if (d.output[i].dataIdentifier != ZV_DID_QUATERNION) d.output[n++] = d.output[i];
    d.outputCount = n;
    // The units as their mapping leaves them (the "human" profile estimates no iron in
    // use), at the default user site and date, whose declination the filter takes.
    for (int i = 0; i < 9; ++i) d.softIron[i] = i % 4 == 0 ? 1.0 : 0.0;
    for (int i = 0; i < 3; ++i) d.hardIron[i] = 0.0;
    d.gravity = 9.8125318126811685;
    d.dipDeg = 67.366064466570535;
    d.declinationDeg = 2.165824646694896;
    if (worldSeed()) w.seed = worldSeed();
    // The radio's power-on time is read on the manual clock, so that advancing it
    // connects the units.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  // The built-in world's seed when 0.
  virtual uint64_t worldSeed() const { return 0; }
  void orientsEachUnitAfterItsOwnTruth();
};

// The same station on other draws of the units' noise and the radio's losses.
class StationHostSeeds : public StationHost, public ::testing::WithParamInterface<uint64_t> {
 protected:
  uint64_t worldSeed() const override { return GetParam(); }
};

}  // namespace

TEST_F(StationHost, HumanProfileOrientsEachUnitAfterItsOwnTruth) { orientsEachUnitAfterItsOwnTruth(); }

TEST_P(StationHostSeeds, HumanProfileOrientsEachUnitAfterItsOwnTruth) { orientsEachUnitAfterItsOwnTruth(); }

INSTANTIATE_TEST_SUITE_P(Seeds, StationHostSeeds, ::testing::Values(uint64_t{7}, uint64_t{20261217}));

void StationHost::orientsEachUnitAfterItsOwnTruth() {
  ZvDevice* station = open("sim:3");
  ASSERT_NE(station, nullptr);
  ZvDevicePtrArray units;
  ZvDevice_children(station, &units);
  ASSERT_EQ(units.count(), 3u);
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitFor([&] {
      ZvSimulator_advance(50);
      return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS;
    }));
  // The units answer the hardware-version request.
  {
    ZvMessage req, reply;
    ZvMessage_constructSized(&req, 0);
    ZvMessage_setBusId(&req, 1);
    ZvMessage_setMessageId(&req, 0x1E);
    ASSERT_TRUE(ZvDevice_sendCustomMessage(units[0], &req, 1, &reply, 5000));
    EXPECT_EQ(ZvMessage_messageId(&reply), 0x1F);
    ASSERT_EQ(ZvMessage_dataSize(&reply), 2u);
    EXPECT_EQ(ZvMessage_getDataByte(&reply, 0), 1);  // 1.0
    EXPECT_EQ(ZvMessage_getDataByte(&reply, 1), 0);
  }
  const ZvString name("human");
  std::map<uint64_t, int> slotOf;
  for (size_t i = 0; i < units.count(); ++i) {
    ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(units[i], &name)) << i;
    ZvDevice_setOptions(units[i], ZV_OPTION_ORIENTATION, 0);
    const ZvDeviceId id = ZvDevice_deviceId(units[i]);
    slotOf[id.number] = static_cast<int>(id.number - 0x00B4000A) + 1;
  }
  ASSERT_TRUE(ZvDevice_gotoMeasurement(station));
  for (int t = 0; t < 60000; t += 100) {
    const size_t before = recorder.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(arrivals.waitFor([&] { return recorder.packetCount() > before; })) << t;
  }
  // On a loaded machine the three units' host-processed packets reach the recorder
  // seconds after the clock was advanced.
  ASSERT_TRUE(deliveredSoFar(station, recorder, 60000));
  ASSERT_TRUE(ZvDevice_gotoConfig(station));
  std::lock_guard<std::mutex> l(recorder.mutex);
  struct Run {
    int64_t first = -1;
    double sum = 0.0;
    int n = 0, valid = 0, validEarly = 0;
  };
  std::map<int, Run> runs;
  for (const ZvDataPacket& p : recorder.packets) {
    auto s = slotOf.find(p.deviceId.number);
    if (s == slotOf.end()) continue;
    Run& r = runs[s->second];
    if (r.first < 0) r.first = p.sampleCounter;
    ZvQuaternion q;
    if (!ZvDataPacket_orientationQuaternion(&p, &q, 0)) continue;
    const bool valid = (ZvDataPacket_status(&p) & 0x2u) != 0;
    r.valid += valid;
    // The validity hold: nothing valid in the unit's first second.
    if (p.sampleCounter - r.first < 60) r.validEarly += valid;
    if (p.sampleCounter - r.first < 30 * 60) continue;
    ZvSimTruth truth;
    const std::string port = "sim:3/" + std::to_string(s->second);
    ASSERT_TRUE(ZvSimulator_truth(port.c_str(), p.sampleCounter, &truth));
    const double e = angleDeg(q, truth.orientation);
    r.sum += e * e;
    ++r.n;
  }
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& r : runs) {
    const double rms = std::sqrt(r.second.sum / std::max(1, r.second.n));
    std::printf("unit in slot %d: orientation RMS %.3f deg over %d packets after 30 s\n", r.first, rms, r.second.n);
    EXPECT_GT(r.second.n, 1500) << r.first;
    EXPECT_GT(r.second.valid, 1500) << r.first;
    EXPECT_EQ(r.second.validEarly, 0) << r.first;
    EXPECT_LT(rms, 2.0) << r.first;
  }
}
