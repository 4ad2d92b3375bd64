// The core library as the device programming interface loads it: the profiles of the
// simulated X-series device and the filter's orientation in its packets.
#include <cstdlib>
#include <string>

#include "devapi_fixture.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

class HostRecorder : public Recorder {
 public:
  void onError(ZvDevice*, ZvResultValue r) override {
    std::lock_guard<std::mutex> l(mutex);
    errors.push_back(r);
  }
  std::vector<int> errors;
};

class HostProfiles : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ZvControl_addCallbackHandler(control, host.callbackTable(), 1);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  HostRecorder host;
};

}  // namespace

TEST_F(HostProfiles, XSeriesDeviceListsTheCoreProfiles) {
  (void)kFilterPath;
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(x).number, 0x06780003u);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(x, &list);
  std::string labels;
  for (const ZvFilterProfile& p : list) {
    labels += std::string(p.label) + " ";
    EXPECT_EQ(p.filterType, 'C');
    EXPECT_EQ(p.filterMajor, 1);
    EXPECT_EQ(p.filterMinor, 0);
  }
  EXPECT_EQ(labels, "responsive highdynamic relativeheading ");
  // The built-in profiles again, and a file without a profile list refused.
  const ZvString builtIn("");
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &builtIn), ZV_RESULT_OK);
  ZvDevice_availableBrioFilterProfiles(x, &list);
  EXPECT_EQ(list.count(), 3u);
}

TEST_F(HostProfiles, ASelectedProfileGivesTheFiltersOrientation) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString name("responsive");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &name));
  EXPECT_STREQ(ZvDevice_brioFilterProfile(x).label, "responsive");
  ZvDevice_setOptions(x, ZV_OPTION_ORIENTATION, 0);
  const size_t from = host.packetCount();
  ASSERT_TRUE(ZvDevice_gotoMeasurement(x));
  auto oriented = [&] {
    std::lock_guard<std::mutex> l(host.mutex);
    for (size_t i = from; i < host.packets.size(); ++i)
      if (ZvDataPacket_containsOrientation(&host.packets[i])) return true;
    return false;
  };
  for (int t = 0; t < 20000 && !oriented(); t += 100) {
    const size_t before = host.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return host.packetCount() > before; })) << t;
  }
  ASSERT_TRUE(ZvDevice_gotoConfig(x));
  std::lock_guard<std::mutex> l(host.mutex);
  EXPECT_TRUE(host.errors.empty());
  size_t withOrientation = 0;
  for (size_t i = from; i < host.packets.size(); ++i) {
    ZvQuaternion q;
    if (!ZvDataPacket_orientationQuaternion(&host.packets[i], &q, 0)) continue;
    ++withOrientation;
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-9);
  }
  EXPECT_GT(withOrientation, 0u);
}
