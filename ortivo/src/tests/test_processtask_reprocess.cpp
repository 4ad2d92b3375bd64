// Processing recordings whose orientation carries 1 rad of noise, so that the recorded
// verticals are useless: the host filter (the interface tests' filter library, found
// through ZORVEK_FILTER_PATH) reprocesses the file at load, its verticals are the true
// ones, also for a station's unit, and each estimate still meets the C client's bounds.
// The call log shows what the task asked of the interface per mapping family.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orv_session_support.h"

using namespace orvtest;

namespace {

const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_TEST_FILTER_DIR, 1), 0);

const char* const kPorts[] = {"sim:0", "sim:1", "sim:3"};

// The vertical of an orientation: the third row of its rotation matrix.
std::array<double, 3> verticalOf(const ZvQuaternion& q) {
  return {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
}

// The KTa-300, the KTa-N and the station tumble at 1.5 rad/s with field noise 0.001, as
// in the C client's world, and report their orientation with 1 rad of noise.
class NoisyOrientationTest : public SessionTest {
 protected:
  void SetUp() override {
    (void)kFilterPath;
    SessionTest::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  void adjustWorld(ZvSimWorld& w) override {
    for (const char* port : kPorts) {
      ZvSimDeviceConfig* d = worldDevice(w, port);
      ASSERT_NE(nullptr, d) << port;
      d->motion = ZV_SIM_MOTION_TUMBLING;
      d->turnRate = 1.5;
      d->magNoise = 0.001;
      d->oriNoise = 1.0;
    }
    // The KTa-N stays in place: the test filter levels by the first velocity increment,
    // which a receiver's circular track would tilt.
    worldDevice(w, "sim:1")->gnss = 0;
  }
  std::string path(const char* name) {
    files.push_back(tempFile(name));
    return files.back();
  }
  std::vector<std::string> files;
};

// The largest difference between the verticals of a file's device and the simulator's
// true ones (truthPort: the device's, "<port>/<slot>" for a unit), read as recorded or,
// with a host profile, reprocessed by the host filter at load.
double verticalError(const std::string& file, const ZvDeviceId& id, const char* truthPort, const char* profile) {
  ZvControl* reader = ZvControl_construct();
  struct Done : ZvCallback {
    void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
      if (current == total) done = true;
    }
    std::atomic<bool> done{false};
  } events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  const ZvString name(file.c_str());
  double worst = -1;
  ZvDevice* f = ZvControl_openLogFile(reader, &name) ? ZvControl_device(reader, &id) : nullptr;
  if (f && profile) {
    const ZvString label(profile);
    ZvDevice_setOptions(f, 19, 0);
    if (!ZvDevice_setBrioFilterProfile_1(f, &label)) f = nullptr;
  }
  // A station's unit is loaded with its file's main device.
  ZvDevice* main = f ? ZvDevice_master(f) : nullptr;
  if (f && ZvDevice_loadLogFile(main ? main : f) && waitUntil([&] { return events.done.load(); }, 120)) {
    const int count = ZvDevice_getDataPacketCount(f);
    for (int i = 0; i < count; ++i) {
      ZvDataPacket p;
      ZvQuaternion q;
      ZvSimTruth truth;
      if (!ZvDevice_getDataPacketByIndex(f, i, &p) || !ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU) ||
          !ZvSimulator_truth(truthPort, p.sampleCounter, &truth))
        continue;
      const std::array<double, 3> v = verticalOf(q), t = verticalOf(truth.orientation);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(v[k] - t[k]));
    }
  }
  ZvControl_removeCallbackHandler(reader, events.callbackTable(), 1);
  ZvControl_close(reader);
  ZvControl_destruct(reader);
  return worst;
}

}  // namespace

TEST_F(NoisyOrientationTest, HostFilterReplacesTheRecordedOrientationOfEachFamily) {
  struct Case {
    const char* name;
    const char* port;
    const char* truth;   // the simulator's truth of the device
    uint64_t device;     // the record's device, whose packets are read
    const char* profile; // null: the mapping profile's label of the device
  };
  const Case cases[] = {
      {"KTa-300", "sim:0", "sim:0", 0x02680001, nullptr},
      {"KTa-N", "sim:1", "sim:1", 0x02880002, "GeneralNoBaro"},
      {"KTc2 unit of a station", "sim:3", "sim:3/2", 0x00B4000B, "VRU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("noisy.ktb");
    ASSERT_TRUE(recordFile(c.port, file, 30000));  // 30 s, as the C client records
    const ZvDeviceId id = ZvDeviceId_make(c.device);
    const std::string profile = c.profile ? c.profile : mappingProfileLabel(id);
    ASSERT_FALSE(profile.empty());
    // As recorded the verticals are useless; reprocessed they are the true ones.
    EXPECT_GT(verticalError(file, id, c.truth, nullptr), 0.5);
    const double reprocessed = verticalError(file, id, c.truth, profile.c_str());
    EXPECT_GE(reprocessed, 0.0);  // read at all
    EXPECT_LT(reprocessed, 1e-3);
    ClientEvents events;
    ZvOrv s;
    ASSERT_TRUE(processRecordedFile(s, events, file, id, 600));
    EXPECT_TRUE(events.errorList().empty());
    EXPECT_EQ(ZvOrvResultGood, events.done[0].second);
    ASSERT_TRUE(s.isValid(id));

    // The simulator's distortion of the device (a station's units share the master's).
    const ZvSimDeviceConfig& truth = *worldDevice(world, c.port);
    const zorvek::Matrix d = s.getSoftIronCompensation(id);
    const zorvek::Vector o = s.getHardIronCompensation(id);
    ASSERT_EQ(3u, d.rows);
    ASSERT_EQ(3u, o.size);
    double dErr = 0, oErr = 0;
    for (int i = 0; i < 3; ++i) {
      oErr += std::pow(o[i] - truth.hardIron[i], 2);
      for (int j = 0; j < 3; ++j) dErr += std::pow(d(i, j) - truth.softIron[3 * i + j], 2);
    }
    EXPECT_LT(std::sqrt(dErr), 1e-3);
    EXPECT_LT(std::sqrt(oErr), 1e-3);

    // The control's options 16 and 3, the device's 19 and the host profile, once each.
    const ReprocessCalls calls = reprocessCalls(id, profile);
    EXPECT_EQ(1, calls.control);
    EXPECT_EQ(1, calls.options);
    EXPECT_EQ(1, calls.profiles) << profile;
    EXPECT_EQ(0, calls.foreign);
  }
}
