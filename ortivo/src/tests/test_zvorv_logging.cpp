// Preparing simulated devices for a mapping and putting them back: the profile table,
// the profile exchange, the mapping setup, logging into the masters' files, the
// factory-values reset and the restore of the saved calibration.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "journaller.h"
#include "spexmanager.h"
#include "orv_session_support.h"

using namespace orvtest;

namespace {

// What a device is set to, read back through the interface.
struct Snapshot {
  std::vector<std::pair<uint16_t, uint16_t>> output;
  std::vector<std::pair<int, int>> sync;  // line, function
  std::vector<uint16_t> clockPeriods;
  std::string profile;
  ZvQuaternion alignment[2];
  std::vector<uint8_t> spex;
  bool operator==(const Snapshot& o) const {
    auto same = [](const ZvQuaternion& a, const ZvQuaternion& b) {
      return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
    };
    return output == o.output && sync == o.sync && clockPeriods == o.clockPeriods && profile == o.profile &&
           same(alignment[0], o.alignment[0]) && same(alignment[1], o.alignment[1]) && spex == o.spex;
  }
};

std::vector<uint8_t> readRecord(ZvDevice* d) {
  ZvMessage request, reply;
  ZvMessage_constructSized(&request, 2);
  ZvMessage_setMessageId(&request, 144);
  ZvMessage_setBusId(&request, static_cast<uint8_t>(ZvDevice_busId(d)));
  ZvMessage_setDataByte(&request, 0, 0);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  if (!ZvDevice_sendCustomMessage(d, &request, 1, &reply, 5000)) return {};
  const uint8_t* p = ZvMessage_constData(&reply);
  return std::vector<uint8_t>(p, p + ZvMessage_dataSize(&reply));
}

Snapshot snapshot(ZvDevice* d) {
  Snapshot s;
  ZvDevice_updateCachedDeviceInformation(d);
  ZvOutputConfigurationArray output;
  ZvDevice_outputConfiguration(d, &output);
  for (const ZvOutputConfiguration& c : output) s.output.push_back({c.dataIdentifier, c.frequency});
  ZvSyncSettingArray sync;
  ZvDevice_syncSettings(d, &sync);
  for (const ZvSyncSetting& c : sync) {
    s.sync.push_back({c.line, c.function});
    s.clockPeriods.push_back(c.clockPeriod);
  }
  s.profile = ZvDevice_onboardFilterProfile(d).label;
  s.alignment[0] = ZvDevice_alignmentRotationQuaternion(d, 0);
  s.alignment[1] = ZvDevice_alignmentRotationQuaternion(d, 1);
  s.spex = readRecord(d);
  return s;
}

std::vector<std::string> availableLabels(ZvDevice* d) {
  ZvFilterProfileArray list;
  ZvDevice_availableOnboardFilterProfiles(d, &list);
  std::vector<std::string> labels;
  for (const ZvFilterProfile& p : list) labels.push_back(p.label);
  return labels;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Journal lines of the library written during the test.
class JournalCapture {
 public:
  JournalCapture() : m_path(tempFile("journal.log")) {
    m_previous = gJournal;
    gJournal = new Journaller(ZvString(m_path.c_str()), true, TRACE);
  }
  ~JournalCapture() {
    delete gJournal;
    gJournal = m_previous;
    std::remove(m_path.c_str());
  }
  std::string text() {
    gJournal->flush();
    std::ifstream f(m_path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  size_t count(const std::string& needle) {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string m_path;
  Journaller* m_previous;
};

class LoggingTest : public SessionTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    // sim:2 becomes a KTa whose type has table entries but whose slots hold neither
    // label of its pair (no onboard orientation).
    ZvSimDeviceConfig* d = worldDevice(w, "sim:2");
    d->id = ZvDeviceId_make(0x02600007, "KTa-100-A2G4");
  }
  void SetUp() override {
    SessionTest::SetUp();
    s = session();
    s->scanOrvDevices();
    ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  }
  ZvDevice* device(uint64_t n) {
    OrvInfo* info = s->getInfo(ZvDeviceId_make(n));
    return info ? info->m_device : nullptr;
  }
  std::unique_ptr<ZvOrv> s;
  std::vector<std::string> files;
  void TearDown() override {
    s.reset();
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  ZvString file(const char* name) {
    files.push_back(tempFile(name));
    return ZvString(files.back().c_str());
  }
};

const uint64_t kKta = 0x02680001, kKtan = 0x02880002, kNoLabels = 0x02600007, kKta630 = 0x80000005;

}  // namespace

TEST(ProfileTable, Lookup) {
  struct Case {
    ZvDeviceId id;
    bool empty;
    uint8_t standardType, mappingType;
    const char* mappingLabel;
  };
  const Case cases[] = {
      {ZvDeviceId_make(0x02680001), false, 43, 44, "vru_general_ORV"},
      {ZvDeviceId_make(0x03880005), false, 54, 55, "vru_general_ORV"},
      {ZvDeviceId_make(0x02880002, "KTa-N-710-A2G4"), false, 54, 55, "vru_general_ORV"},
      {ZvDeviceId_make(0x80000005, "KTa-630-A3G6", 0x0100, 4), false, 0, 0, "Responsive/VRU"},
      {ZvDeviceId_make(0x80000006, "KTa-620-A3G6"), false, 0, 0, "Responsive/VRU"},
      {ZvDeviceId_make(0x06780003), true, 0, 0, ""},
      {ZvDeviceId_make(0x80000007, "KTa-640-A3G6"), true, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.number);
    const ProfileList l = ZvOrv::getProfileList(c.id);
    EXPECT_EQ(c.empty, l.isEmpty);
    EXPECT_EQ(c.standardType, l.standard.type);
    EXPECT_EQ(c.mappingType, l.mapping.type);
    EXPECT_STREQ(c.mappingLabel, l.mapping.label);
  }
  // 0x03880005's detailed type is a key of its own: the first try finds it.
  const ZvDeviceId first = deviceTypeOrv(ZvDeviceId_make(0x03880005));
  EXPECT_EQ(1u, ZvOrv::deviceProfilesMap().count(first));
}

TEST_F(LoggingTest, ProfileExchange) {
  // Both parts of "Responsive/VRU" are in the slots: returned without a replace.
  ZvDevice* kta630 = device(kKta630);
  ASSERT_NE(nullptr, kta630);
  const auto before630 = availableLabels(kta630);
  EXPECT_STREQ("Responsive/VRU", ZvOrv::replaceScenarioForORV(kta630, 0).label);
  EXPECT_EQ(before630, availableLabels(kta630));

  // 43 is replaced by 44 and back.
  ZvDevice* kta = device(kKta);
  ASSERT_NE(nullptr, kta);
  ZvFilterProfile p = ZvOrv::replaceScenarioForORV(kta, 0);
  EXPECT_EQ(44, p.type);
  EXPECT_TRUE(has(availableLabels(kta), "vru_general_ORV"));
  EXPECT_FALSE(has(availableLabels(kta), "vru_general"));
  p = ZvOrv::replaceScenarioForORV(kta, 1);
  EXPECT_EQ(43, p.type);
  EXPECT_STREQ("vru_general", p.label);
  EXPECT_TRUE(has(availableLabels(kta), "vru_general"));

  // Neither label: both directions give an empty profile, the configuration fails.
  ZvDevice* none = device(kNoLabels);
  ASSERT_NE(nullptr, none);
  const ZvDeviceId noneId = ZvDevice_deviceId(none);
  ASSERT_TRUE(ZvDeviceId_isKta(&noneId));
  EXPECT_STREQ("", ZvOrv::replaceScenarioForORV(none, 0).label);
  EXPECT_STREQ("", ZvOrv::replaceScenarioForORV(none, 1).label);
  const Snapshot untouched = snapshot(none);
  OrvInfo* info = s->getInfo(ZvDeviceId_make(kNoLabels));
  EXPECT_FALSE(s->configureDevice(info, none));
  EXPECT_EQ(untouched.output, snapshot(none).output);
}

TEST_F(LoggingTest, DeviceLeftInTheMappingProfileSavesItsFirstProfile) {
  ZvDevice* kta = device(kKta);
  ASSERT_EQ(44, ZvOrv::replaceScenarioForORV(kta, 0).type);
  const ZvString orv("vru_general_ORV");
  ASSERT_TRUE(ZvDevice_setOnboardFilterProfile_1(kta, &orv));
  OrvInfo* info = s->getInfo(ZvDeviceId_make(kKta));
  info->m_alignmentSaved = true;
  ASSERT_TRUE(s->configureDevice(info, kta));
  // The first available profile; here the replaced slot itself.
  EXPECT_EQ(availableLabels(kta).front(), info->m_filterProfileName.c_str());
}

TEST_F(LoggingTest, RoundTripOfTheMappingSetup) {
  ZvDevice* kta = device(kKta);
  ZvDevice* ktan = device(kKtan);
  ASSERT_NE(nullptr, ktan);
  // Alignments that are not identity, to see them saved and written back.
  const ZvQuaternion tilt{0.9238795325112867, 0.3826834323650898, 0, 0};
  ASSERT_TRUE(ZvDevice_setAlignmentRotationQuaternion(kta, 1, &tilt));
  const Snapshot before[2] = {snapshot(kta), snapshot(ktan)};
  ASSERT_GE(before[0].spex.size(), 4u * 264);

  // Configured but not recording: the setup can be read back.
  ASSERT_TRUE(s->startLoggingImpl(ZvDeviceId_make(kKta), file("kta.ktb"), false));
  ASSERT_TRUE(s->startLoggingImpl(ZvDeviceId_make(kKtan), file("ktan.ktb"), false));
  const Snapshot during[2] = {snapshot(kta), snapshot(ktan)};
  const std::vector<std::pair<uint16_t, uint16_t>> setup = {{0xC020, 100}, {0xE020, 100}, {0x1060, 100}, {0x2010, 100}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setup, during[i].output);
    EXPECT_EQ(1.0, during[i].alignment[0].w);
    EXPECT_EQ(1.0, during[i].alignment[1].w);
  }
  EXPECT_TRUE(during[0].sync.empty());
  EXPECT_EQ("vru_general_ORV", during[0].profile);
  ASSERT_EQ(1u, during[1].sync.size());
  EXPECT_EQ(std::make_pair(5, 9), during[1].sync[0]);
  const ZvDeviceId ktanId = ZvDevice_deviceId(ktan);
  EXPECT_EQ(ZvDeviceId_isKtMk4(&ktanId) ? 250 : 1000, during[1].clockPeriods[0]);
  EXPECT_EQ("GeneralNoBaro", during[1].profile);

  ZvDeviceIdArray ids;
  for (uint64_t n : {kKta, kKtan}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
  }
  ASSERT_TRUE(s->stopLogging(ids));
  s->restorePreviousResults(ids);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Snapshot after = snapshot(i == 0 ? kta : ktan);
    EXPECT_EQ(before[i].output, after.output);
    EXPECT_EQ(before[i].sync, after.sync);
    EXPECT_EQ(before[i].profile, after.profile);
    EXPECT_EQ(before[i].alignment[1].x, after.alignment[1].x);
    EXPECT_EQ(before[i].spex, after.spex);
  }
}

TEST_F(LoggingTest, UnitsOfOneMasterShareItsFile) {
  ZvDeviceIdArray ids;
  for (uint64_t n : {0x00B4000Au, 0x00B4000Bu}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
  }
  ZvDevice* unit = device(0x00B4000A);
  ZvDevice* station = ZvDevice_master(unit);
  ASSERT_NE(nullptr, station);
  ASSERT_TRUE(ZvDevice_enableRadio(station, 11));
  ZvDevicePtrArray units;
  ZvDevice_children(station, &units);
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitUntil([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  ZvStringArray names, logNames;
  for (const char* n : {"unitA.ktb", "unitB.ktb"}) {
    const ZvString f = file(n);
    ZvArray_append(&names, &f);
  }
  // The steps after the factory-values reset (the reset has tests of its own).
  logNames = names;
  for (ZvSize i = 0; i < 2; ++i) ASSERT_TRUE(s->startLoggingImpl(ids[i], names[i], false));
  for (ZvSize i = 0; i < 2; ++i) ASSERT_TRUE(s->startRecordingImpl(ids[i], logNames[i]));
  ASSERT_EQ(2u, logNames.count());
  EXPECT_STREQ(names[0].c_str(), logNames[0].c_str());
  EXPECT_STREQ(names[0].c_str(), logNames[1].c_str());  // the master's file
  EXPECT_TRUE(ZvDevice_isRecording(station));
  EXPECT_TRUE(s->stopLogging(ids));
  EXPECT_FALSE(ZvDevice_isRecording(station));
  std::ifstream f(names[1].c_str());
  EXPECT_FALSE(f.good());  // never created
}

TEST_F(LoggingTest, SizeMismatchTouchesNothing) {
  JournalCapture journal;
  ZvDevice* kta = device(kKta);
  const Snapshot before = snapshot(kta);
  ZvDeviceIdArray ids;
  const ZvDeviceId id = ZvDeviceId_make(kKta);
  ZvArray_append(&ids, &id);
  ZvStringArray names, logNames;
  EXPECT_FALSE(s->startLogging(ids, names, logNames));
  EXPECT_EQ(1u, journal.count("startLogging Failed to start logging, size mismatch"));
  EXPECT_EQ(before, snapshot(kta));
  // Unknown devices: the reset reports 274, the others only return false.
  EXPECT_FALSE(s->resetOrvResults(ZvDeviceId_make(0x1234)));
  EXPECT_FALSE(s->stopLogging(ZvDeviceId_make(0x1234)));
  EXPECT_FALSE(s->startLoggingImpl(ZvDeviceId_make(0x1234), ZvString("x"), true));
  const auto errors = client.errorList();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(ORV_RESULT_UNKNOWN_DEVICE, errors[0].code);
}

TEST_F(LoggingTest, FailedListStartPutsEveryDeviceBack) {
  JournalCapture journal;
  ZvDevice* kta = device(kKta);
  ZvDevice* ktan = device(kKtan);
  const Snapshot before[2] = {snapshot(kta), snapshot(ktan)};
  ZvDeviceIdArray ids;
  for (uint64_t n : {kKta, kNoLabels, kKtan}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
  }
  ZvStringArray names, logNames;
  for (const char* n : {"a.ktb", "b.ktb", "c.ktb"}) {
    const ZvString f = file(n);
    ZvArray_append(&names, &f);
  }
  EXPECT_FALSE(s->startLogging(ids, names, logNames));
  EXPECT_EQ(1u, journal.count("startLogging Failed to start logging"));
  const auto errors = client.errorList();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(ORV_RESULT_CONFIGURATION_FAILED, errors[0].code);
  EXPECT_EQ("Failed to configure device.", errors[0].text);
  // The first was configured and is put back; the third was never reached.
  EXPECT_EQ(before[0], snapshot(kta));
  EXPECT_EQ(before[1], snapshot(ktan));
  EXPECT_FALSE(ZvDevice_isRecording(kta));
}

TEST_F(LoggingTest, SingleStartRecordsAtOnceAndAFailureUndoes) {
  ZvDevice* kta = device(kKta);
  const Snapshot before = snapshot(kta);
  ASSERT_TRUE(s->startLogging(ZvDeviceId_make(kKta), file("single.ktb")));
  EXPECT_TRUE(ZvDevice_isRecording(kta));
  EXPECT_TRUE(s->stopLogging(ZvDeviceId_make(kKta)));
  EXPECT_EQ(before.output, snapshot(kta).output);
  // A failing single start leaves the device as it was.
  ZvDevice* none = device(kNoLabels);
  const Snapshot noneBefore = snapshot(none);
  EXPECT_FALSE(s->startLogging(ZvDeviceId_make(kNoLabels), file("none.ktb")));
  EXPECT_EQ(noneBefore, snapshot(none));
}

TEST_F(LoggingTest, RestoreOfFileRecordsAndRepeatedRestores) {
  JournalCapture journal;
  s->addDevice(ZvString("file.ktb"), ZvDeviceId_make(0x0268BBBB));
  s->restorePreviousResults(ZvDeviceId_make(0x0268BBBB));  // nothing saved: nothing
  ZvDevice* kta = device(kKta);
  const Snapshot before = snapshot(kta);
  ASSERT_TRUE(s->resetOrvResults(ZvDeviceId_make(kKta)));
  ASSERT_FALSE(s->getInfo(ZvDeviceId_make(kKta))->m_nothingToRestore);
  s->restorePreviousResults(ZvDeviceId_make(kKta));
  s->restorePreviousResults(ZvDeviceId_make(kKta));
  EXPECT_EQ(before.spex, snapshot(kta).spex);
  EXPECT_EQ(0u, journal.count("Settings NOT successfully written"));
  EXPECT_EQ(0u, journal.count("Could not initialize spex"));
}

// Which replies to the record read are a record, and that only whole pages count.
TEST(SpexReply, OnlyWholePagesOfMessage145) {
  SpexManager made;
  made.initialize(6);
  const double offset[3] = {0.25, -0.5, 0.125};
  made.setOffsetMag(zorvek::Vector(3, offset));
  std::vector<unsigned char> record(static_cast<size_t>(made.getEncryptedSpexData(nullptr)));
  made.getEncryptedSpexData(record.data());
  ASSERT_EQ(5u * 264, record.size());
  const auto reply = [&record](uint8_t id, size_t size) {
    ZvMessage m;
    ZvMessage_constructSized(&m, size);
    ZvMessage_setMessageId(&m, id);
    ZvMessage_setDataBuffer(&m, 0, record.data(), std::min(size, record.size()));
    return m;
  };
  const zorvek::Vector full = made.offsetMag();
  struct Case {
    uint8_t id;
    size_t size;
    bool taken;
    bool fifthPage;
  };
  for (const Case& c : {Case{145, 1055, false, false}, Case{145, 1056, true, false}, Case{145, 1100, true, false},
                        Case{145, 1320, true, true}, Case{0x42, 1320, false, false}}) {
    SCOPED_TRACE(c.size);
    SpexManager s;
    EXPECT_EQ(c.taken, ZvOrv::spexFromReply(reply(c.id, c.size), s));
    if (!c.taken) continue;
    EXPECT_EQ(c.fifthPage, s.hasPage5());
    // A partial fifth page reads as none: what is saved is what a restore writes back.
    SpexManager fourPages;
    ASSERT_TRUE(ZvOrv::spexFromReply(reply(145, 1056), fourPages));
    const zorvek::Vector expect = c.fifthPage ? full : fourPages.offsetMag();
    const zorvek::Vector got = s.offsetMag();
    ASSERT_EQ(expect.size, got.size);
    for (size_t i = 0; i < got.size; ++i) EXPECT_EQ(expect[i], got[i]);
  }
}

namespace {

// A clock for the library's waits that moves on 500 ms at every reading.
std::atomic<int64_t> g_loggingTestClockMs{0};
ZvTimeStamp loggingTestClock() { return g_loggingTestClockMs += 500; }

}  // namespace

TEST_F(LoggingTest, RefusedRecordingStartAndStalledFlush) {
  ZvDevice* kta = device(kKta);
  ASSERT_NE(nullptr, kta);
  const Snapshot before = snapshot(kta);
  ZvString port;
  ZvDevice_portName(kta, &port);
  // Every start refused: 258 after the retries, the device put back as it was.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_RECORDING_START, 1000000, 0};
  ASSERT_TRUE(ZvSimulator_injectFault(port.c_str(), &refuse));
  ZvTimeStamp_setClock(loggingTestClock);
  EXPECT_FALSE(s->startLogging(ZvDeviceId_make(kKta), file("refused.ktb")));
  bool timedOut = false;
  for (const auto& e : client.errorList()) timedOut = timedOut || (e.device == kKta && e.code == 258);
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(ZvDevice_isRecording(kta));
  EXPECT_EQ(before, snapshot(kta));
  // A flush that never ends on its own: the stop gives up after its 10 s and closes the file.
  const ZvSimFault clear{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault(port.c_str(), &clear);
  ASSERT_TRUE(s->startLogging(ZvDeviceId_make(kKta), file("stalled.ktb")));
  const ZvSimFault stall{ZV_SIM_FAULT_STALL_FLUSH, 0, 0};
  ASSERT_TRUE(ZvSimulator_injectFault(port.c_str(), &stall));
  const int64_t from = g_loggingTestClockMs.load();
  EXPECT_TRUE(s->stopLogging(ZvDeviceId_make(kKta)));
  EXPECT_GE(g_loggingTestClockMs.load() - from, 10000);
  EXPECT_FALSE(ZvDevice_isRecording(kta));
  ZvString logName;
  ZvDevice_logFileName(kta, &logName);
  EXPECT_TRUE(logName.isEmpty());  // closed
  EXPECT_EQ(before.output, snapshot(kta).output);
  ZvTimeStamp_setClock(nullptr);
  ZvSimulator_injectFault(port.c_str(), &clear);
}

namespace {

// sim:4 (a KTa) serves a record of four pages.
class RestoreCallLogTest : public LoggingTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    LoggingTest::adjustWorld(w);
    worldDevice(w, "sim:4")->spexPages = 4;
  }
  // Messages the call log shows the device on the port (or its unit on bus) received.
  static size_t received(const std::string& port, const char* mid, int bus = 0) {
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    std::string line = port + " received " + mid;
    if (bus) line += " bus " + std::to_string(bus);
    // A record read or block write carries its first data bytes after " data".
    const std::string withData = line + " data";
    size_t n = 0;
    for (const ZvString& l : log) {
      const std::string text = l.c_str();
      n += text == line || text.compare(0, withData.size(), withData) == 0;
    }
    return n;
  }
  bool connectUnits(ZvDevice* unit) {
    ZvDevice* station = ZvDevice_master(unit);
    if (!station || !ZvDevice_enableRadio(station, 11)) return false;
    ZvDevicePtrArray units;
    ZvDevice_children(station, &units);
    for (ZvDevice* u : units)
      if (!waitUntil([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; })) return false;
    return true;
  }
};

}  // namespace

// The restore's record writes (150, seen as 0x96): one per block of every page, the end
// message (data 0xFF) only for a KTa or KTa-N; a refused block does not stop the others.
TEST_F(RestoreCallLogTest, BlockWritesOfTheRestore) {
  ZvDevice* unit = device(0x00B4000A);
  ASSERT_NE(nullptr, unit);
  ASSERT_TRUE(connectUnits(unit));
  struct Case {
    const char* what;
    uint64_t device;
    std::string port;
    int bus;
    int refuseNth;  // 0: every block acknowledged
    size_t writes;
    int restores = 1;
  };
  for (const Case& c : {Case{"KTa, five pages", kKta, "sim:0", 0, 0, 20 + 1},
                        Case{"KTa, four pages", kKta630, "sim:4", 0, 0, 16 + 1},
                        Case{"KTa-N, five pages", kKtan, "sim:1", 0, 0, 20 + 1},
                        Case{"KTc unit, five pages", 0x00B4000A, "sim:3", 1, 0, 20},
                        Case{"KTa, the third block refused", kKta, "sim:0", 0, 3, 20 + 1},
                        Case{"KTa, restored twice", kKta, "sim:0", 0, 0, 2 * (20 + 1), 2}}) {
    SCOPED_TRACE(c.what);
    JournalCapture journal;
    const ZvDeviceId id = ZvDeviceId_make(c.device);
    ASSERT_TRUE(s->resetOrvResults(id));
    ASSERT_FALSE(s->getInfo(id)->m_nothingToRestore);
    if (c.refuseNth) {
      const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_NTH, c.refuseNth, 0x96};
      ASSERT_TRUE(ZvSimulator_injectFault(c.port.c_str(), &refuse));
    }
    ZvSimulator_clearCallLog();
    for (int r = 0; r < c.restores; ++r) s->restorePreviousResults(id);
    EXPECT_EQ(c.writes, received(c.port, "0x96", c.bus));
    EXPECT_EQ(static_cast<size_t>(c.restores), received(c.port, "0x90", c.bus));  // one record read each
    EXPECT_EQ(c.refuseNth ? 1u : 0u, journal.count("restorePreviousResults Settings NOT successfully written"));
    const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
    ZvSimulator_injectFault(c.port.c_str(), &none);
  }
}

// A record read whose reply is cut short is no record: nothing is written back.
TEST_F(RestoreCallLogTest, TruncatedRecordReplyWritesNoBlock) {
  JournalCapture journal;
  const ZvDeviceId id = ZvDeviceId_make(kKta);
  ASSERT_TRUE(s->resetOrvResults(id));
  for (int keep : {0, 100, 1055}) {
    SCOPED_TRACE(keep);
    const ZvSimFault truncate{ZV_SIM_FAULT_TRUNCATE_REPLY, keep, 0x90};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &truncate));
    ZvSimulator_clearCallLog();
    s->restorePreviousResults(id);
    EXPECT_EQ(1u, received("sim:0", "0x90"));
    EXPECT_EQ(0u, received("sim:0", "0x96"));
  }
  EXPECT_EQ(3u, journal.count("restorePreviousResults Could not initialize spex"));
  EXPECT_EQ(0u, journal.count("Settings NOT successfully written"));
}

// The reset: a master refusing configuration mode gives 314; a unit's reply within its
// 1000 ms time-out is taken, a later one gives 263.
TEST_F(RestoreCallLogTest, ResetCases) {
  JournalCapture journal;
  ZvDevice* kta = device(kKta);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(kta));
  const ZvSimFault refuseConfig{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x30};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuseConfig));
  EXPECT_FALSE(s->resetOrvResults(ZvDeviceId_make(kKta)));
  EXPECT_EQ(1u, journal.count("resetOrvResults Failed to go to config. Device 02680001"));
  const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault("sim:0", &none);
  ZvDevice_gotoConfig(kta);

  ZvDevice* unit = device(0x00B4000A);
  ASSERT_NE(nullptr, unit);
  ASSERT_TRUE(connectUnits(unit));
  struct Delay {
    int ms;
    bool ok;
  };
  // Margins of 200 ms and more either side of the time-out, for a loaded machine.
  for (const Delay& d : {Delay{800, true}, Delay{1300, false}}) {
    SCOPED_TRACE(d.ms);
    const ZvSimFault delay{ZV_SIM_FAULT_DELAY_REPLIES, 0, d.ms};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &delay));
    EXPECT_EQ(d.ok, s->resetOrvResults(ZvDeviceId_make(0x00B4000A)));
    ZvSimulator_injectFault("sim:3", &none);
  }
  EXPECT_EQ(1u, journal.count("resetOrvResults Failed to send a message to use factory orv calibration values. Device "
                              "00B4000A"));
  const auto errors = client.errorList();
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ(kKta, errors[0].device);
  EXPECT_EQ(ORV_RESULT_CONFIGURATION_NOT_REACHED, errors[0].code);
  EXPECT_EQ("Failed to go to config.", errors[0].text);
  EXPECT_EQ(0x00B4000Au, errors[1].device);
  EXPECT_EQ(ORV_RESULT_NO_ANSWER, errors[1].code);
  EXPECT_EQ("Failed to send a message to use factory orv calibration values.", errors[1].text);
}

namespace {

// As waitUntil, the manual clock moved on by 100 ms at each look (no step on the real clock).
template <class F>
bool waitAdvancing(F f, int seconds = 30) {
  return waitUntil(
      [&] {
        if (f()) return true;
        ZvSimulator_advance(100);
        return false;
      },
      seconds);
}

// sim:0 with a record calibration R = 2 D, c = 2 o: through its record the field is 2 u
// (norm 2); on factory values it is the raw D^-1 (u - o). The devices sample on the
// manual clock, moved on while the test waits for field samples.
class FieldRoundTripTest : public LoggingTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    LoggingTest::adjustWorld(w);
    ZvSimDeviceConfig* d = worldDevice(w, "sim:0");
    d->magNoise = 0.0005;
    d->recordCalibration = 1;
    for (int i = 0; i < 9; ++i) d->recordRMag[i] = 2 * d->softIron[i];
    for (int i = 0; i < 3; ++i) d->recordOffsetMag[i] = 2 * d->hardIron[i];
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  struct Norms : ZvCallback {
    void onLiveDataAvailable(ZvDevice*, const ZvDataPacket* p) override {
      ZvVector3 m;
      if (!ZvDataPacket_calibratedMagneticField(p, &m)) return;
      std::lock_guard<std::mutex> l(mutex);
      values.push_back(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
    }
    std::vector<double> take(size_t n) {
      EXPECT_TRUE(waitAdvancing([&] {
        std::lock_guard<std::mutex> l(mutex);
        return values.size() >= n;
      }));
      std::lock_guard<std::mutex> l(mutex);
      std::vector<double> v;
      v.swap(values);
      return v;
    }
    std::mutex mutex;
    std::vector<double> values;
  };
  // Field norms of a short measurement (the device is left in configuration mode).
  std::vector<double> measure(ZvDevice* d) {
    norms.take(0);
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    std::vector<double> v = norms.take(100);
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
    return v;
  }
  static double worst(const std::vector<double>& v, double value) {
    double w = 0;
    for (double n : v) w = std::fmax(w, std::fabs(n - value));
    return v.empty() ? INFINITY : w;
  }
  Norms norms;
};

}  // namespace

// The list start resets the device to factory values before the mapping setup; the stop
// and the restore bring back its settings, its record and the field through the record.
TEST_F(FieldRoundTripTest, ListStartWithTheResetAndBack) {
  ZvDevice* kta = device(kKta);
  ASSERT_NE(nullptr, kta);
  ZvDevice_addCallbackHandler(kta, norms.callbackTable(), 1);
  const Snapshot before = snapshot(kta);
  const auto stringOutput = [kta] {
    return std::vector<int>{ZvDevice_isInStringOutputMode(kta), ZvDevice_stringOutputType(kta),
                            ZvDevice_stringSamplePeriod(kta), ZvDevice_stringSkipFactor(kta)};
  };
  const std::vector<int> stringBefore = stringOutput();
  EXPECT_LT(worst(measure(kta), 2.0), 0.01);  // through the record

  ZvDeviceIdArray ids;
  const ZvDeviceId id = ZvDeviceId_make(kKta);
  ZvArray_append(&ids, &id);
  ZvStringArray names, logNames;
  const ZvString name = file("roundtrip.ktb");
  ZvArray_append(&names, &name);
  norms.take(0);
  ASSERT_TRUE(s->startLogging(ids, names, logNames));
  EXPECT_TRUE(ZvDevice_isRecording(kta));
  // Factory values: the raw field, whose norm follows the distortion (far from 2 and not 1).
  const std::vector<double> raw = norms.take(200);
  EXPECT_GT(worst(raw, 2.0), 0.5);
  EXPECT_GT(worst(raw, 1.0), 0.05);
  ASSERT_TRUE(s->stopLogging(ids));
  const Snapshot stopped = snapshot(kta);
  EXPECT_EQ(before.output, stopped.output);
  EXPECT_EQ(before.profile, stopped.profile);
  EXPECT_EQ(before.alignment[0].w, stopped.alignment[0].w);
  EXPECT_EQ(stringBefore, stringOutput());
  s->restorePreviousResults(ids);
  EXPECT_EQ(before.spex, snapshot(kta).spex);
  EXPECT_LT(worst(measure(kta), 2.0), 0.01);  // through the record again
  ZvDevice_removeCallbackHandler(kta, norms.callbackTable(), 1);
}

namespace {

// sim:3's units undistorted and tumbling fast; the station's record (which its units
// share) has R = 2 I: through it their field has norm 2, on factory values norm 1.
class UnitsRestoreTest : public FieldRoundTripTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    LoggingTest::adjustWorld(w);
    ZvSimDeviceConfig* d = worldDevice(w, "sim:3");
    d->turnRate = 1.5;
    d->magNoise = 0.0005;
    d->dropRate = 0;
    d->recordCalibration = 1;
    for (int i = 0; i < 9; ++i) d->recordRMag[i] = i % 4 == 0 ? 2.0 : 0.0;
    for (int u = 0; u < 3; ++u) {
      d->unitIron[u] = 1;
      for (int i = 0; i < 9; ++i) d->unitSoftIron[u][i] = i % 4 == 0 ? 1.0 : 0.0;
      std::fill(d->unitHardIron[u], d->unitHardIron[u] + 3, 0.0);
    }
  }
  struct UnitNorms : ZvCallback {
    void onLiveDataAvailable(ZvDevice*, const ZvDataPacket* p) override {
      ZvVector3 m;
      if (!ZvDataPacket_calibratedMagneticField(p, &m)) return;
      std::lock_guard<std::mutex> l(mutex);
      values[p->deviceId.number].push_back(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
    }
    std::mutex mutex;
    std::map<uint64_t, std::vector<double>> values;
  };
  // Each unit's field norms over a short measurement of the station.
  std::map<uint64_t, std::vector<double>> measureUnits(ZvDevice* station) {
    {
      std::lock_guard<std::mutex> l(unitNorms.mutex);
      unitNorms.values.clear();
    }
    EXPECT_TRUE(ZvDevice_gotoMeasurement(station));
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> l(unitNorms.mutex);
      if (unitNorms.values.size() < 3) return false;
      for (const auto& v : unitNorms.values)
        if (v.second.size() < 50) return false;
      return true;
    }));
    EXPECT_TRUE(ZvDevice_gotoConfig(station));
    std::lock_guard<std::mutex> l(unitNorms.mutex);
    return unitNorms.values;
  }
  UnitNorms unitNorms;
};

}  // namespace

// A good mapping of the station's units, not written: the restore gives each its
// record's calibration back.
TEST_F(UnitsRestoreTest, UnitsGetTheirRecordsCalibrationBackAfterAGoodMapping) {
  ZvDeviceIdArray ids;
  ZvStringArray names, logNames;
  for (uint64_t n : {0x00B4000Au, 0x00B4000Bu, 0x00B4000Cu}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
    const ZvString f = file(("unit" + std::to_string(n) + ".ktb").c_str());
    ZvArray_append(&names, &f);
  }
  ZvDevice* station = ZvDevice_master(device(0x00B4000A));
  ASSERT_NE(nullptr, station);
  ZvDevice_addCallbackHandler(station, unitNorms.callbackTable(), 1);
  ZvDevicePtrArray units;
  ZvDevice_children(station, &units);
  for (ZvDevice* u : units) ZvDevice_addCallbackHandler(u, unitNorms.callbackTable(), 1);
  ASSERT_TRUE(ZvDevice_enableRadio(station, 11));
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitUntil([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  for (const auto& v : measureUnits(station)) EXPECT_LT(worst(v.second, 2.0), 0.01) << std::hex << v.first;
  {
    std::lock_guard<std::mutex> l(unitNorms.mutex);
    unitNorms.values.clear();
  }
  ASSERT_TRUE(s->startLogging(ids, names, logNames));
  // Recorded until every unit has sent 400 samples.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> l(unitNorms.mutex);
    for (uint64_t n : {0x00B4000Au, 0x00B4000Bu, 0x00B4000Cu})
      if (unitNorms.values[n].size() < 400) return false;
    return true;
  }, 60));
  {
    std::lock_guard<std::mutex> l(unitNorms.mutex);
    for (const auto& v : unitNorms.values) EXPECT_LT(worst(v.second, 1.0), 0.01) << "factory values " << std::hex << v.first;
  }
  ASSERT_TRUE(s->stopLogging(ids));
  ASSERT_TRUE(s->startProcessing(ids));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 3; }, 120));
  {
    std::lock_guard<std::mutex> l(client.mutex);
    for (const auto& d : client.done) EXPECT_EQ(ZvOrvResultGood, d.second) << std::hex << d.first;
  }
  s->restorePreviousResults(ids);
  for (const auto& v : measureUnits(station)) EXPECT_LT(worst(v.second, 2.0), 0.01) << "restored " << std::hex << v.first;
  for (ZvDevice* u : units) ZvDevice_removeCallbackHandler(u, unitNorms.callbackTable(), 1);
  ZvDevice_removeCallbackHandler(station, unitNorms.callbackTable(), 1);
}

// A list start whose second device's recording is refused: 258 for it, and every listed
// device stopped and put back (the first had started recording already).
TEST_F(LoggingTest, RefusedRecordingStartStopsEveryListedDevice) {
  ZvDevice* kta = device(kKta);
  ZvDevice* ktan = device(kKtan);
  ASSERT_TRUE(kta && ktan);
  const Snapshot before[2] = {snapshot(kta), snapshot(ktan)};
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_RECORDING_START, 1000000, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &refuse));
  ZvDeviceIdArray ids;
  ZvStringArray names, logNames;
  for (uint64_t n : {kKta, kKtan}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
  }
  for (const char* n : {"first.ktb", "second.ktb"}) {
    const ZvString f = file(n);
    ZvArray_append(&names, &f);
  }
  ZvTimeStamp_setClock(loggingTestClock);
  EXPECT_FALSE(s->startLogging(ids, names, logNames));
  ZvTimeStamp_setClock(nullptr);
  const ZvSimFault clear{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault("sim:1", &clear);
  const auto errors = client.errorList();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(kKtan, errors[0].device);
  EXPECT_EQ(258, errors[0].code);
  EXPECT_FALSE(ZvDevice_isRecording(kta));
  EXPECT_FALSE(ZvDevice_isRecording(ktan));
  const Snapshot after[2] = {snapshot(kta), snapshot(ktan)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(before[i].output, after[i].output);
    EXPECT_EQ(before[i].sync, after[i].sync);
    EXPECT_EQ(before[i].profile, after[i].profile);
    EXPECT_EQ(before[i].spex, after[i].spex);
  }
}

namespace {

// sim:3's second unit is a KTb.
class UnitSettingsTest : public RestoreCallLogTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    RestoreCallLogTest::adjustWorld(w);
    worldDevice(w, "sim:3")->units[1] = ZvDeviceId_make(0x0120000B, "KTb2-A1G2");
  }
};

}  // namespace

// The stop writes no output configuration or synchronisation back to a KTc unit or a KTb
// that is not a master (the call log of the stop holds no such call for them).
TEST_F(UnitSettingsTest, UnitsGetNoSettingsBack) {
  ZvDevice* ktc = device(0x00B4000A);
  ZvDevice* ktb = device(0x0120000B);
  ASSERT_TRUE(ktc && ktb);
  const ZvDeviceId ktbId = ZvDevice_deviceId(ktb);
  ASSERT_TRUE(ZvDeviceId_isKtb(&ktbId));
  ASSERT_FALSE(ZvDevice_isMasterDevice(ktb));
  ASSERT_TRUE(connectUnits(ktc));
  ZvDeviceIdArray ids;
  ZvStringArray names, logNames;
  // The KTa beside them gets its settings back: the call log shows such calls.
  for (uint64_t n : {uint64_t{0x00B4000A}, uint64_t{0x0120000B}, kKta}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&ids, &id);
    const ZvString f = file(("settings" + std::to_string(n) + ".ktb").c_str());
    ZvArray_append(&names, &f);
  }
  ASSERT_TRUE(s->startLogging(ids, names, logNames));
  ZvSimulator_clearCallLog();
  ASSERT_TRUE(s->stopLogging(ids));
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  size_t stops = 0;
  std::vector<std::string> settings;
  for (const ZvString& l : log) {
    const std::string line = l.c_str();
    stops += line.rfind("ZvDevice_stopRecording", 0) == 0;
    for (const char* call : {"ZvDevice_setOutputConfiguration ", "ZvDevice_setSyncSettings "})
      if (line.rfind(call, 0) == 0) settings.push_back(line.substr(0, line.find(' ', std::strlen(call))));
  }
  EXPECT_GE(stops, 2u);  // the stop reached the station and the KTa
  EXPECT_EQ((std::vector<std::string>{"ZvDevice_setOutputConfiguration 02680001", "ZvDevice_setSyncSettings 02680001"}),
            settings);
}

// A single start whose synchronisation write (0x2C) is refused: false, and the device
// keeps its alignments, profile and settings.
TEST_F(LoggingTest, SingleStartFailingAtTheSynchronisationWriteKeepsTheAlignments) {
  ZvDevice* kta = device(kKta);
  ASSERT_NE(nullptr, kta);
  const ZvQuaternion tilt{0.9238795325112867, 0.3826834323650898, 0, 0};
  ASSERT_TRUE(ZvDevice_setAlignmentRotationQuaternion(kta, 1, &tilt));
  const Snapshot before = snapshot(kta);
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x2C};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  ZvSimulator_clearCallLog();
  EXPECT_FALSE(s->startLogging(ZvDeviceId_make(kKta), file("sync.ktb")));
  const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault("sim:0", &none);
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  bool syncSent = false;
  for (const ZvString& l : log) syncSent = syncSent || std::strncmp(l.c_str(), "ZvDevice_setSyncSettings 02680001", 33) == 0;
  EXPECT_TRUE(syncSent);  // the start got as far as the synchronisation write
  const auto errors = client.errorList();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(ORV_RESULT_CONFIGURATION_FAILED, errors[0].code);
  EXPECT_FALSE(ZvDevice_isRecording(kta));
  const Snapshot after = snapshot(kta);
  EXPECT_EQ(before.alignment[1].x, after.alignment[1].x);
  EXPECT_EQ(before.alignment[1].w, after.alignment[1].w);
  EXPECT_EQ(before, after);
}

// The reset of a device whose bus identifier is 0xFD (a recording's main device): false
// with only the journal line "Invalid bus ID!", no callback.
TEST_F(SessionTest, ResetOfADeviceWithoutABusIdentifier) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string kta = tempFile("reset_bus.ktb");
  ASSERT_TRUE(recordFile("sim:0", kta));
  ZvControl* c = ZvControl_construct();
  const ZvString path(kta.c_str());
  ASSERT_TRUE(ZvControl_openLogFile(c, &path));
  const ZvDeviceId zero = ZvDeviceId_make(0);
  ZvDevice* recorded = ZvControl_device(c, &zero);
  ASSERT_NE(nullptr, recorded);
  ASSERT_EQ(0xFD, ZvDevice_busId(recorded));
  {
    JournalCapture journal;
    auto s = session();
    s->addDevice(recorded);
    const ZvDeviceId id = ZvDevice_deviceId(recorded);
    ASSERT_NE(nullptr, s->getInfo(id));
    EXPECT_FALSE(s->resetOrvResults(id));
    EXPECT_EQ(1u, journal.count("resetOrvResults Invalid bus ID!"));
    EXPECT_EQ(0u, journal.count("[ERROR]") - journal.count("Invalid bus ID!"));
    EXPECT_TRUE(client.errorList().empty());
    s.reset();
  }
  ZvControl_destruct(c);
  std::remove(kta.c_str());
}

// A station switched on with its radio on: its units join 200 ms later on the manual
// clock, which moves only when the test moves it.
class UnitsJoiningLateTest : public LoggingTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    LoggingTest::adjustWorld(w);
    worldDevice(w, "sim:3")->radioChannel = 11;
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  static size_t received(const std::string& line) {
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    size_t n = 0;
    for (const ZvString& l : log) n += std::string(l.c_str()).compare(0, line.size(), line) == 0;
    return n;
  }
};

// The reset reads the unit's record while the unit has not joined yet; the unit joins
// after that read reached the station and before its time-out: the record is read
// (from the unit that has now joined) and the reset goes on.
TEST_F(UnitsJoiningLateTest, RecordReadBeforeTheUnitJoinedIsAnsweredOnceItHas) {
  JournalCapture journal;
  const ZvDeviceId id = ZvDeviceId_make(0x00B4000A);
  ZvDevice* unit = device(id.number);
  ASSERT_NE(nullptr, unit);
  ASSERT_NE(ZV_CONNECTIVITY_WIRELESS, ZvDevice_connectivityState(unit));
  ZvSimulator_clearCallLog();
  std::atomic<int> result{-1};
  std::thread reset([&] { result = s->resetOrvResults(id) ? 1 : 0; });
  // The station took the first read while its units were still off the radio.
  const bool readSent = waitUntil([] { return received("sim:3 received 0x90 bus 1") >= 1; }, 60);
  ZvSimulator_advance(250);
  reset.join();
  ASSERT_TRUE(readSent);
  EXPECT_EQ(ZV_CONNECTIVITY_WIRELESS, ZvDevice_connectivityState(unit));
  EXPECT_EQ(1, result.load());
  EXPECT_EQ(0u, journal.count("Could not initialize spex"));
  EXPECT_FALSE(s->getInfo(id)->m_nothingToRestore);  // the record's calibration is kept
  EXPECT_EQ(1u, received("sim:3 received 0xDE bus 1"));  // then the factory-values reset
  EXPECT_TRUE(client.errorList().empty());
}
