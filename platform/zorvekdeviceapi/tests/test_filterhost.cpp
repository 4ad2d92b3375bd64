// The filter host: discovery of the test filter library, profiles, selection, live
// host processing and reprocessing of a recording.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

TEST_F(FilterHostTest, ProfilesAreListedForTheIncrementDeviceAndTheMappingFamilies) {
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
  // The KTa-300: the labels the mapping library selects.
  ZvDevice_availableBrioFilterProfiles(other, &list);
  ASSERT_EQ(list.count(), 4u);
  const char* const mapping[] = {"vru_general_ORV", "GeneralNoBaro", "VRU", "Responsive"};
  for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(list[i].label, mapping[i]);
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
  // The test filter lists the file's entries instead of its own (the key as label
  // without gp.scenario); the refused file left them; the empty path brings its own back.
  ZvDevice_availableBrioFilterProfiles(x, &list);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_STREQ(list[0].label, "FUSA.exact");
  ZvDevice_availableBrioFilterProfiles(other, &list);
  EXPECT_EQ(list.count(), 1u);
  zorvek::SettingsFile kinds;
  kinds.setSetting("FUSA.scenarios", zorvek::Variant(zorvek::LabelList(ZvString("P.a P.h"))));
  kinds.setSetting("P.a.gp.type", zorvek::Variant(7));
  kinds.setSetting("P.a.gp.version", zorvek::Variant(2));
  kinds.setSetting("P.a.gp.kind", zorvek::Variant("base"));
  kinds.setSetting("P.a.gp.scenario", zorvek::Variant("general"));
  kinds.setSetting("P.h.gp.type", zorvek::Variant(8));
  kinds.setSetting("P.h.gp.kind", zorvek::Variant("heading"));
  kinds.setSetting("P.h.gp.scenario", zorvek::Variant("north"));
  ZvIntArray xFamily;
  const int32_t xNumber = 0x06780000;
  ZvArray_append(&xFamily, &xNumber);
  kinds.setSetting("P.h.gp.supportedDevices", zorvek::Variant(xFamily));
  ASSERT_EQ(kinds.writeZva(goodPath, "", "test"), ZV_RESULT_OK);
  ASSERT_EQ(ZvControl_loadFilterProfiles(control, &goodPath), ZV_RESULT_OK);
  ZvDevice_availableBrioFilterProfiles(x, &list);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_STREQ(list[0].label, "general");
  EXPECT_STREQ(list[0].kind, "base");
  EXPECT_EQ(list[0].type, 7);
  EXPECT_EQ(list[0].version, 2);
  EXPECT_STREQ(list[1].label, "north");
  EXPECT_STREQ(list[1].kind, "heading");
  ZvDevice_availableBrioFilterProfiles(other, &list);  // not of the X family: the first only
  ASSERT_EQ(list.count(), 1u);
  EXPECT_STREQ(list[0].label, "general");
  ASSERT_EQ(ZvControl_loadFilterProfiles(control, &builtIn), ZV_RESULT_OK);
  ZvDevice_availableBrioFilterProfiles(x, &list);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_STREQ(list[0].label, "exact");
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

namespace {

// The vertical of an orientation: the third row of its rotation matrix.
std::array<double, 3> verticalOf(const ZvQuaternion& q) {
  return {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
}

// The KTa-300 records an orientation with 1 rad of noise.
class MappingReprocessTest : public FilterHostTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:0") == 0) w.devices[i].oriNoise = 1.0;
  }
  // Records the KTa-300 for one second.
  std::string record() {
    ZvDevice* d = open("sim:0");
    if (!d) return "";
    const std::string path = std::string(::testing::TempDir()) + "/mapping_" + std::to_string(::getpid()) + ".ktb";
    const ZvString name(path.c_str());
    const size_t before = host.packetCount();
    if (ZvDevice_createLogFile(d, &name) != ZV_RESULT_OK || !ZvDevice_gotoMeasurement(d) || !ZvDevice_startRecording(d))
      return "";
    for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
    if (!waitFor([&] { return host.packetCount() >= before + 100; }, 10000) || !ZvDevice_closeLogFile(d)) return "";
    return path;
  }
};

}  // namespace

// With host orientation on and a host profile selected a file with orientation is
// reprocessed: the filter's orientation, levelled by the first velocity increment, has the
// true vertical. Without either the recorded orientation stays.
TEST_F(MappingReprocessTest, ASelectedProfileReplacesTheRecordedOrientation) {
  const std::string path = record();
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* name;
    uint32_t options;
    const char* profile;  // null: none selected
    bool reprocessed;
  };
  const Case cases[] = {
      {"host orientation and a mapping profile", 0x13, "VRU", true},
      {"the profile's label with a kind", 0x13, "Responsive/VRU", true},
      {"no profile selected", 0x13, nullptr, false},
      {"a profile without host orientation", 0x10, "vru_general_ORV", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvControl* reader = ZvControl_construct();
    HostRecorder events;
    ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
    const ZvString name(path.c_str());
    ASSERT_TRUE(ZvControl_openLogFile(reader, &name));
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(reader, &none);
    ASSERT_NE(f, nullptr);
    ZvDevice_setOptions(f, c.options, ~c.options & 0x13);
    if (c.profile) {
      const ZvString profile(c.profile);
      ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(f, &profile));
    }
    ASSERT_TRUE(ZvDevice_loadLogFile(f));
    ASSERT_TRUE(waitFor([&] { return events.done.load(); }, 30000));
    EXPECT_TRUE(events.errors.empty());
    const int count = ZvDevice_getDataPacketCount(f);
    ASSERT_GE(count, 100);
    double worst = 0;
    for (int i = 0; i < count; ++i) {
      ZvDataPacket p;
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, i, &p));
      ZvSdiData sdi;
      ASSERT_TRUE(ZvDataPacket_sdiData(&p, &sdi)) << i;  // recorded with the orientation
      ZvQuaternion q;
      ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU)) << i;
      ZvSimTruth truth;
      ASSERT_TRUE(ZvSimulator_truth("sim:0", ZvDataPacket_packetCounter(&p), &truth));
      const std::array<double, 3> v = verticalOf(q), t = verticalOf(truth.orientation);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(v[k] - t[k]));
    }
    if (c.reprocessed) EXPECT_LT(worst, 1e-5);  // increments in single precision
    else EXPECT_GT(worst, 0.5);  // the recorded orientation with its noise
    ZvControl_destruct(reader);
  }
  std::remove(path.c_str());
}

// Live packets of the mapping families that hold an orientation hold the increments over
// the packet interval too; without an orientation there are none.
TEST_F(FilterHostTest, MappingFamiliesSendTheIncrementsOfTheirOrientationInterval) {
  struct Case {
    const char* port;
    bool fieldOnly;  // output configuration of the field alone
    bool increments;
  };
  const Case cases[] = {{"sim:0", false, true}, {"sim:1", false, true}, {"sim:0", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + (c.fieldOnly ? " field only" : ""));
    ZvDevice* d = open(c.port);
    ASSERT_NE(d, nullptr);
    if (c.fieldOnly) {
      ZvOutputConfigurationArray output;
      for (const ZvOutputConfiguration e : {ZvOutputConfiguration{ZV_DID_PACKET_COUNTER, 0xFFFF},
                                            ZvOutputConfiguration{ZV_DID_MAGNETIC_FIELD, 100}})
        ZvArray_append(&output, &e);
      ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &output));
    }
    const size_t from = host.packetCount();
    ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
    for (int t = 0; t < 500; t += 100) ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return host.packetCount() >= from + 50; }, 10000));
    ASSERT_TRUE(ZvDevice_gotoConfig(d));
    std::vector<ZvDataPacket> packets;
    {
      std::lock_guard<std::mutex> l(host.mutex);
      packets.assign(host.packets.begin() + static_cast<std::ptrdiff_t>(from), host.packets.end());
    }
    size_t checked = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      const ZvDataPacket& p = packets[i];
      ZvSdiData sdi;
      const bool has = ZvDataPacket_sdiData(&p, &sdi) != 0;
      ASSERT_EQ(has, c.increments) << i;
      ASSERT_EQ(has, ZvDataPacket_containsOrientation(&p) != 0) << i;
      const int k = ZvDataPacket_packetCounter(&p);
      ZvSimTruth t0, t1;
      if (!has || k == 0 || !ZvSimulator_truth(c.port, k - 1, &t0) || !ZvSimulator_truth(c.port, k, &t1)) continue;
      ZvQuaternion inverse, expected;
      ZvQuaternion_inverse(&t0.orientation, &inverse);
      ZvQuaternion_multiply(&inverse, &t1.orientation, &expected);
      const double sign = expected.w < 0 ? -1 : 1;
      EXPECT_NEAR(sdi.dq.w, sign * expected.w, 1e-6) << k;  // single precision
      EXPECT_NEAR(sdi.dq.x, sign * expected.x, 1e-6) << k;  // single precision
      EXPECT_NEAR(sdi.dq.y, sign * expected.y, 1e-6) << k;  // single precision
      EXPECT_NEAR(sdi.dq.z, sign * expected.z, 1e-6) << k;  // single precision
      ++checked;
    }
    EXPECT_EQ(checked > 0, c.increments);
    ZvControl_close(control);
  }
}

namespace {

// The station's units record their orientation with 1 rad of noise; its radio loses
// samples, which the master resends after the stop, so their copies come later in the file.
class StationReprocessTest : public FilterHostTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) {
        w.devices[i].oriNoise = 1.0;
        if (w.devices[i].dropRate <= 0) w.devices[i].dropRate = 0.05;
      }
  }
  // Records the station for ten seconds.
  std::string record() {
    ZvDevice* m = open("sim:3");
    if (!m || !ZvDevice_enableRadio(m, 11)) return "";
    ZvSimulator_advance(250);
    ZvDevicePtrArray units;
    ZvDevice_children(m, &units);
    for (ZvDevice* u : units)
      if (!waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; })) return "";
    const std::string path = std::string(::testing::TempDir()) + "/station_" + std::to_string(::getpid()) + ".ktb";
    const ZvString name(path.c_str());
    if (!ZvDevice_gotoMeasurement(m) || ZvDevice_createLogFile(m, &name) != ZV_RESULT_OK || !ZvDevice_startRecording(m))
      return "";
    for (int t = 0; t < 10000; t += 100) ZvSimulator_advance(100);
    // A second more for the resent copies of the last lost frames, and the stop only once
    // everything sent has been read: a frame still in the link is missing from the file,
    // and the filter would step over its gap.
    for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
    if (!deliveredSoFar(m, recorder, 30000)) return "";
    if (!ZvDevice_stopRecording(m) || !ZvDevice_closeLogFile(m)) return "";
    return path;
  }
};

}  // namespace

// A unit of a station's file lists no output of its own: with host orientation and a
// profile selected it takes its master's recorded list, and the filter steps its packets
// in sample order, the resent copies in their place. Without a profile the recorded
// orientation stays.
TEST_F(StationReprocessTest, AUnitWithAProfileIsReprocessedInSampleOrder) {
  const std::string path = record();
  ASSERT_FALSE(path.empty());
  const ZvDeviceId unitId = ZvDeviceId_make(0x00B4000B);  // slot 2
  for (const bool reprocessed : {true, false}) {
    SCOPED_TRACE(reprocessed ? "profile" : "no profile");
    ZvControl* reader = ZvControl_construct();
    HostRecorder events;
    ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
    const ZvString name(path.c_str());
    ASSERT_TRUE(ZvControl_openLogFile(reader, &name));
    ZvDevice* unit = ZvControl_device(reader, &unitId);
    ASSERT_NE(unit, nullptr);
    ZvDevice* station = ZvDevice_master(unit);
    ASSERT_NE(station, nullptr);
    if (reprocessed) {
      ZvDevice_setOptions(unit, 0x13, 0);
      const ZvString vru("VRU");
      ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(unit, &vru));
    }
    ASSERT_TRUE(ZvDevice_loadLogFile(station));
    ASSERT_TRUE(waitFor([&] { return events.done.load(); }, 30000));
    EXPECT_TRUE(events.errors.empty());
    const int count = ZvDevice_getDataPacketCount(unit);
    ASSERT_GE(count, 100);
    double worst = 0;
    int64_t previous = -1;
    for (int i = 0; i < count; ++i) {
      ZvDataPacket p;
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(unit, i, &p));
      EXPECT_GT(static_cast<int64_t>(p.sampleCounter), previous);  // each frame once, in order
      previous = static_cast<int64_t>(p.sampleCounter);
      ZvQuaternion q;
      ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU)) << i;
      ZvSimTruth truth;
      ASSERT_TRUE(ZvSimulator_truth("sim:3/2", p.sampleCounter, &truth));
      const std::array<double, 3> v = verticalOf(q), t = verticalOf(truth.orientation);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(v[k] - t[k]));
    }
    if (reprocessed) EXPECT_LT(worst, 1e-4);  // increments in single precision
    else EXPECT_GT(worst, 0.5);  // the recorded orientation with its noise
    ZvControl_destruct(reader);
  }
  std::remove(path.c_str());
}
