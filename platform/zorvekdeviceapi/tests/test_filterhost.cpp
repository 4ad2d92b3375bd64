// The filter host: discovery of the test filter library, profiles, selection, live
// host processing and reprocessing of a recording.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "devapi_fixture.h"
#include "zorvek_settings.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_TEST_FILTER_DIR, 1), 0);

class HostRecorder : public Recorder {
 public:
  void onError(ZvDevice*, ZvResultValue r) override {
    std::lock_guard<std::mutex> l(mutex);
    errors.push_back(r);
  }
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current == total) done = true;
  }
  std::vector<int> errors;
  std::atomic<bool> done{false};
};

class FilterHostTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ZvControl_addCallbackHandler(control, host.callbackTable(), 1);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  void measure(ZvDevice* d, int ms) {
    const size_t before = host.packetCount();
    ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
    for (int t = 0; t < ms; t += 100) ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return host.packetCount() >= before + size_t(ms) * 400 / 1000; }, 10000));
    ASSERT_TRUE(ZvDevice_gotoConfig(d));
  }
  HostRecorder host;
};

// The orientation each packet should carry: the product of the increments so far.
void expectExactIntegration(const std::vector<ZvDataPacket>& packets, size_t from) {
  ZvQuaternion q{1, 0, 0, 0};
  size_t checked = 0;
  for (size_t i = from; i < packets.size(); ++i) {
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&packets[i], &sdi));
    ZvQuaternion next;
    ZvQuaternion_multiply(&q, &sdi.dq, &next);
    q = next;
    ZvQuaternion out;
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&packets[i], &out, ZV_CS_ENU)) << i;
    ASSERT_NEAR(out.w, q.w, 1e-12);
    ASSERT_NEAR(out.x, q.x, 1e-12);
    ASSERT_NEAR(out.y, q.y, 1e-12);
    ASSERT_NEAR(out.z, q.z, 1e-12);
    ++checked;
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace

TEST_F(FilterHostTest, ProfilesAreListedForTheIncrementDeviceOnly) {
  (void)kFilterPath;
  ZvDevice* x = open("sim:2");
  ZvDevice* other = open("sim:0");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(other, nullptr);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(x, &list);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_STREQ(list[0].label, "exact");
  EXPECT_STREQ(list[1].label, "refuse");
  EXPECT_EQ(list[0].filterType, 'T');
  ZvDevice_availableBrioFilterProfiles(other, &list);
  EXPECT_EQ(list.count(), 0u);
  const ZvString vru("VRU"), exact("exact/extra");
  EXPECT_FALSE(ZvDevice_setBrioFilterProfile_1(x, &vru));
  EXPECT_FALSE(ZvDevice_setBrioFilterProfile_1(other, &exact));
  EXPECT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &exact));
  EXPECT_STREQ(ZvDevice_brioFilterProfile(x).label, "exact");
  // A profile file must be readable and a profile tree.
  const ZvString missing("/nonexistent/profiles.zva");
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &missing), ZV_RESULT_CANNOT_CREATE);
  const ZvString builtIn("");
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &builtIn), ZV_RESULT_OK);
  // A settings tree with a profile list is handed on; one without is refused.
  const std::string dir = ::testing::TempDir() + "/profiles_" + std::to_string(::getpid());
  zorvek::SettingsFile good, noProfiles;
  good.setSetting("FUSA.scenarios", zorvek::Variant("FUSA.exact"));
  noProfiles.setSetting("something.else", zorvek::Variant(1));
  const ZvString goodPath((dir + "_good.zva").c_str()), otherPath((dir + "_other.zva").c_str());
  ASSERT_EQ(good.writeZva(goodPath, "", "test"), ZV_RESULT_OK);
  ASSERT_EQ(noProfiles.writeZva(otherPath, "", "test"), ZV_RESULT_OK);
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &goodPath), ZV_RESULT_OK);
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &otherPath), ZV_RESULT_UNREADABLE);
  std::remove(goodPath.c_str());
  std::remove(otherPath.c_str());
}

TEST_F(FilterHostTest, LiveHostProcessingAddsTheExactIntegration) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString exact("exact");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &exact));
  ZvDevice_setOptions(x, ZV_OPTION_ORIENTATION, 0);
  EXPECT_FALSE(ZvDevice_hasDataEnabled(x, 0x2000));
  const size_t from = host.packetCount();
  measure(x, 2000);
  std::lock_guard<std::mutex> l(host.mutex);
  expectExactIntegration(host.packets, from);
  EXPECT_TRUE(ZvDevice_hasProcessedDataEnabled(x, 0x2010));
  EXPECT_FALSE(ZvDevice_hasDataEnabled(x, 0x2010));
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(FilterHostTest, ARefusedProfileGives325AndNoOrientation) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString refuse("refuse");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &refuse));
  ZvDevice_setOptions(x, ZV_OPTION_ORIENTATION, 0);
  const size_t from = host.packetCount();
  measure(x, 500);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(host.mutex);
    return !host.errors.empty();
  }));
  std::lock_guard<std::mutex> l(host.mutex);
  EXPECT_EQ(host.errors[0], ZV_RESULT_NO_FILTER_LIBRARY);
  for (size_t i = from; i < host.packets.size(); ++i) EXPECT_FALSE(ZvDataPacket_containsOrientation(&host.packets[i]));
  EXPECT_FALSE(ZvDevice_hasProcessedDataEnabled(x, 0x2010));
}

TEST_F(FilterHostTest, ReprocessingARecordingGivesTheSameOrientation) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString path((std::string(::testing::TempDir()) + "/reprocess_" + std::to_string(::getpid()) + ".ktb").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(x, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(x));
  ASSERT_TRUE(ZvDevice_startRecording(x));
  for (int t = 0; t < 2000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return host.packetCount() >= 800; }, 10000));
  ASSERT_TRUE(ZvDevice_closeLogFile(x));
  ZvControl* reader = ZvControl_construct();
  HostRecorder events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  ZvControl_setOptions(reader, 0x13, 0);
  ASSERT_TRUE(ZvControl_openLogFile(reader, &path));
  const ZvDeviceId none = ZvDeviceId_make(0);
  ZvDevice* f = ZvControl_device(reader, &none);
  EXPECT_FALSE(ZvDevice_hasDataEnabled(f, 0x2000));  // the file holds no orientation
  const ZvString exact("exact");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(f, &exact));
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return events.done.load(); }, 10000));
  std::vector<ZvDataPacket> loaded(static_cast<size_t>(ZvDevice_getDataPacketCount(f)));
  for (size_t i = 0; i < loaded.size(); ++i) ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, int(i), &loaded[i]));
  expectExactIntegration(loaded, 0);
  EXPECT_TRUE(ZvDevice_hasProcessedDataEnabled(f, 0x2010));
  EXPECT_FALSE(ZvDevice_hasDataEnabled(f, 0x2010));
  ZvOutputConfigurationArray processed;
  ZvDevice_processedOutputConfiguration(f, &processed);
  bool orientation = false;
  for (const ZvOutputConfiguration& e : processed) orientation |= e.dataIdentifier == 0x2010;
  EXPECT_TRUE(orientation);
  ZvControl_destruct(reader);
  std::remove(path.c_str());
}

TEST_F(FilterHostTest, AFileDeviceKeepsOptionFlagsAndAResetForItsNextLoad) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(ZvDevice_setDeviceOptionFlags(x, 0x80, 0x10));
  const ZvString path((std::string(::testing::TempDir()) + "/fileflags_" + std::to_string(::getpid()) + ".ktb").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(x, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(x));
  ASSERT_TRUE(ZvDevice_startRecording(x));
  for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return host.packetCount() >= 400; }, 10000));
  ASSERT_TRUE(ZvDevice_closeLogFile(x));
  ZvControl* reader = ZvControl_construct();
  HostRecorder events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  ZvControl_setOptions(reader, 0x13, 0);
  ASSERT_TRUE(ZvControl_openLogFile(reader, &path));
  const ZvDeviceId none = ZvDeviceId_make(0);
  ZvDevice* f = ZvControl_device(reader, &none);
  // The recorded flags, then the host's changes of them.
  EXPECT_EQ(ZvDevice_deviceOptionFlags(f) & 0x90u, 0x80u);
  ASSERT_TRUE(ZvDevice_setDeviceOptionFlags(f, 0x10, 0x80));
  EXPECT_EQ(ZvDevice_deviceOptionFlags(f) & 0x90u, 0x10u);
  ASSERT_TRUE(ZvDevice_resetOrientation(f, ZV_RESET_HEADING));
  const ZvString exact("exact");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(f, &exact));
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return events.done.load(); }, 10000));
  EXPECT_TRUE(events.errors.empty());
  std::vector<ZvDataPacket> loaded(static_cast<size_t>(ZvDevice_getDataPacketCount(f)));
  for (size_t i = 0; i < loaded.size(); ++i) ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, int(i), &loaded[i]));
  // The reset is taken at the load's first step, where the filter starts anyway.
  expectExactIntegration(loaded, 0);
  EXPECT_EQ(ZvDevice_deviceOptionFlags(f) & 0x90u, 0x10u);
  ZvControl_destruct(reader);
  std::remove(path.c_str());
}

TEST_F(FilterHostTest, AnOrientationResetReachesTheFilterOnce) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString exact("exact");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &exact));
  ZvDevice_setOptions(x, ZV_OPTION_ORIENTATION, 0);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(x));
  ZvSimulator_advance(500);
  ASSERT_TRUE(waitFor([&] { return host.packetCount() >= 200; }));
  const size_t before = host.packetCount();
  ASSERT_TRUE(ZvDevice_resetOrientation(x, ZV_RESET_HEADING));
  ZvSimulator_advance(500);
  ASSERT_TRUE(waitFor([&] { return host.packetCount() >= before + 200; }));
  ASSERT_TRUE(ZvDevice_gotoConfig(x));
  std::lock_guard<std::mutex> l(host.mutex);
  // The test filter starts again from the identity at the reset: the first packet
  // after it carries its own increment, and the integration runs on from there.
  expectExactIntegration(host.packets, before);
}
