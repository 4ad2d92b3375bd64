// Recording into log files and reading them back as file devices.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "devapi_fixture.h"

namespace {

class FileRecorder : public Recorder {
 public:
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString* id) override {
    std::lock_guard<std::mutex> l(mutex);
    if (std::string(id->c_str()) == "loadLogFile") progress.push_back({current, total});
  }
  void onError(ZvDevice*, ZvResultValue r) override {
    std::lock_guard<std::mutex> l(mutex);
    errors.push_back(r);
  }
  bool finished() {
    std::lock_guard<std::mutex> l(mutex);
    return !progress.empty() && progress.back().first == progress.back().second;
  }
  std::vector<std::pair<int, int>> progress;
  std::vector<int> errors;
};

std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(::getpid()) + ".ktb";
}

class RecordingTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
};

// A control of its own with a log file open; device is the file's main device.
struct FileReader {
  explicit FileReader(const ZvString& path) : control(ZvControl_construct()) {
    ZvControl_addCallbackHandler(control, events.callbackTable(), 1);
    if (ZvControl_openLogFile(control, &path)) {
      const ZvDeviceId none = ZvDeviceId_make(0);
      device = ZvControl_device(control, &none);
    }
  }
  ~FileReader() { ZvControl_destruct(control); }
  FileRecorder events;
  ZvControl* control;
  ZvDevice* device = nullptr;
};

struct Live {
  size_t count = 0;
  size_t bytes = 0;
};

}  // namespace

TEST_F(RecordingTest, SixtySecondsOfTwoDevicesReadBackAsTheyWereDelivered) {
  ZvDevice* devs[2] = {open("sim:0"), open("sim:2")};
  ASSERT_NE(devs[0], nullptr);
  ASSERT_NE(devs[1], nullptr);
  const ZvString paths[2] = {ZvString(tempPath("rec_a").c_str()), ZvString(tempPath("rec_b").c_str())};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ZvDevice_createLogFile(devs[i], &paths[i]), ZV_RESULT_OK);
    // A second file for the same device is refused.
    EXPECT_EQ(ZvDevice_createLogFile(devs[i], &paths[i]), ZV_RESULT_ERROR);
    EXPECT_EQ(ZvDevice_startRecording(devs[i]), 0);  // not measuring yet
    ASSERT_TRUE(ZvDevice_gotoMeasurement(devs[i]));
    ASSERT_TRUE(ZvDevice_startRecording(devs[i]));
    EXPECT_EQ(ZvDevice_deviceState(devs[i]), ZV_DEVICE_STATE_RECORDING);
    ZvString name;
    ZvDevice_logFileName(devs[i], &name);
    EXPECT_STREQ(name.c_str(), paths[i].c_str());
  }
  const size_t before = recorder.packetCount();
  for (int t = 0; t < 60000; t += 100) ZvSimulator_advance(100);
  // 60 s at 100 Hz and at 400 Hz.
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 6000 + 24000; }, 20000));
  for (ZvDevice* d : devs) {
    ASSERT_TRUE(ZvDevice_stopRecording(d));
    EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
    ASSERT_TRUE(ZvDevice_closeLogFile(d));
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
  }
  // What live delivery gave while recording, per device.
  std::map<uint64_t, Live> live;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    for (size_t i = before; i < recorder.packets.size(); ++i) {
      Live& e = live[recorder.packets[i].deviceId.number];
      ++e.count;
      e.bytes += recorder.packets[i].items.size;
    }
  }
  for (int i = 0; i < 2; ++i) {
    FileReader reader(paths[i]);
    FileRecorder& events = reader.events;
    ZvDevice* f = reader.device;
    ASSERT_NE(f, nullptr) << ZvControl_lastResult(reader.control);
    EXPECT_TRUE(waitFor([&] { return ZvDevice_deviceState(f) == ZV_DEVICE_STATE_FILE; }));
    EXPECT_TRUE(ZvDevice_isReadingFromFile(f));
    const ZvDeviceId id = ZvDevice_deviceId(f);
    EXPECT_TRUE(id == ZvDevice_deviceId(devs[i]));
    EXPECT_EQ(ZvDevice_updateRate(f), ZvDevice_updateRate(devs[i]));
    ZvString port;
    ZvDevice_portName(f, &port);
    EXPECT_STREQ(port.c_str(), i == 0 ? "sim:0" : "sim:2");
    // The specification record is answered from the file; writes are refused.
    ZvMessage read, reply;
    const uint8_t which[] = {0x00, 0xFF};
    ZvMessage_constructSized(&read, 2);
    ZvMessage_setMessageId(&read, 0x90);
    ZvMessage_setDataBuffer(&read, 0, which, 2);
    EXPECT_TRUE(ZvDevice_sendCustomMessage(f, &read, 1, &reply, 0))
        << int(ZvMessage_messageId(&reply)) << " " << reply.size << " " << int(ZvMessage_busId(&reply));
    EXPECT_GE(ZvMessage_dataSize(&reply), 1056u);
    ZvMessage write;
    ZvMessage_constructSized(&write, 1);
    ZvMessage_setMessageId(&write, 0x96);
    EXPECT_FALSE(ZvDevice_sendCustomMessage(f, &write, 1, &reply, 0));
    EXPECT_GT(ZvDevice_logFileSize(f), 0);

    ASSERT_TRUE(ZvDevice_loadLogFile(f));
    ASSERT_TRUE(waitFor([&] { return events.finished(); }, 10000));
    EXPECT_EQ(ZvDevice_lastResult(f), ZV_RESULT_OK);
    const Live& expected = live[id.number];
    ASSERT_EQ(static_cast<size_t>(ZvDevice_getDataPacketCount(f)), expected.count);
    size_t bytes = 0;
    int64_t last = -1;
    ZvDataPacket p;
    for (int k = 0; k < ZvDevice_getDataPacketCount(f); ++k) {
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, k, &p));
      bytes += p.items.size;
      EXPECT_GT(p.sampleCounter, last);
      last = p.sampleCounter;
    }
    EXPECT_EQ(bytes, expected.bytes);
    EXPECT_FALSE(ZvDevice_getDataPacketByIndex(f, ZvDevice_getDataPacketCount(f), &p));
    {
      std::lock_guard<std::mutex> l(events.mutex);
      EXPECT_EQ(events.progress.back(), std::make_pair(100, 100));
      EXPECT_TRUE(events.errors.empty());
    }
    // Nothing loading now.
    EXPECT_FALSE(ZvDevice_abortLoadLogFile(f));
    std::remove(paths[i].c_str());
  }
}

TEST_F(RecordingTest, AbortKeepsWhatWasLoadedAndSendsNoCompletion) {
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  const ZvString path(tempPath("rec_abort").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_startRecording(d));
  for (int t = 0; t < 20000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 8000; }, 20000));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));  // stops the recording first
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  int aborted = 0;
  for (int round = 0; round < 5; ++round) {
    FileReader reader(path);
    FileRecorder& events = reader.events;
    ZvDevice* f = reader.device;
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ZvDevice_loadLogFile(f));
    if (ZvDevice_abortLoadLogFile(f)) {
      ++aborted;
      const int kept = ZvDevice_getDataPacketCount(f);
      EXPECT_LE(kept, 8000 + 400);
      ZvTime_msleep(100);
      std::lock_guard<std::mutex> l(events.mutex);
      for (auto& p : events.progress) EXPECT_LT(p.first, 100) << "completion after abort";
      EXPECT_EQ(ZvDevice_getDataPacketCount(f), kept);
    } else {
      EXPECT_TRUE(waitFor([&] { return events.finished(); }));
    }
  }
  std::printf("aborted %d of 5 loads before they ended\n", aborted);
  std::remove(path.c_str());
}

TEST_F(RecordingTest, ClosingTheControlMidLoadStillEndsTheLoad) {
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  const ZvString path(tempPath("rec_close").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_startRecording(d));
  for (int t = 0; t < 5000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 2000; }, 20000));
  // The control goes while recording: the file still gets its trailer.
  ZvControl_close(control);
  ZvControl* reader = ZvControl_construct();
  FileRecorder events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  ASSERT_TRUE(ZvControl_openLogFile(reader, &path)) << ZvControl_lastResult(reader);
  const ZvDeviceId none = ZvDeviceId_make(0);
  ZvDevice* f = ZvControl_device(reader, &none);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ZvDevice_addRef(f);
  ZvControl_close(reader);
  // Whether it ended by itself or by the close, the last report is the completion.
  EXPECT_TRUE(events.finished());
  EXPECT_FALSE(ZvDevice_isValid(f));
  ZvDevice_release(f);
  ZvControl_destruct(reader);
  std::remove(path.c_str());
}

TEST_F(RecordingTest, BadFilesAreRefusedAtOpen) {
  ZvControl* reader = ZvControl_construct();
  const ZvString missing("/nonexistent/x.ktb");
  EXPECT_FALSE(ZvControl_openLogFile(reader, &missing));
  EXPECT_EQ(ZvControl_lastResult(reader), ZV_RESULT_CANNOT_CREATE);
  const std::string p = tempPath("bad");
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fputs("this is not a log file at all, it is text long enough for a header.......", f);
  std::fclose(f);
  const ZvString bad(p.c_str());
  EXPECT_FALSE(ZvControl_openLogFile(reader, &bad));
  EXPECT_EQ(ZvControl_lastResult(reader), ZV_RESULT_NOT_A_LOG_FILE);
  EXPECT_EQ(ZvControl_deviceCount(reader), 0);
  ZvControl_destruct(reader);
  std::remove(p.c_str());
  // An unwritable path cannot be recorded.
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  const ZvString nowhere("/nonexistent/folder/x.ktb");
  EXPECT_EQ(ZvDevice_createLogFile(d, &nowhere), ZV_RESULT_CANNOT_CREATE);
}

namespace {

class MasterRecordingTest : public RecordingTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) w.devices[i].dropRate = 0.05;
  }
};

}  // namespace

TEST_F(MasterRecordingTest, FlushedUnitPacketsFallIntoTheirPlaceInTheFile) {
  ZvDevice* master = open("sim:3");
  ASSERT_NE(master, nullptr);
  ZvDevicePtrArray kids;
  ZvDevice_children(master, &kids);
  ASSERT_EQ(kids.count(), 3u);
  ASSERT_TRUE(ZvDevice_enableRadio(master, 11));
  ZvSimulator_advance(250);
  for (ZvDevice* u : kids)
    ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  const ZvString path(tempPath("rec_master").c_str());
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  ASSERT_EQ(ZvDevice_createLogFile(master, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_startRecording(master));
  for (int i = 0; i < 20; ++i) ZvSimulator_advance(100);  // 120 samples per unit
  ASSERT_TRUE(deliveredSoFar(master, recorder));  // and recorded, what the radio did not lose
  // Stopping resends what the radio lost (state 5), then finalises (8) and measures on.
  ASSERT_TRUE(ZvDevice_stopRecording(master));
  EXPECT_EQ(ZvDevice_deviceState(master), ZV_DEVICE_STATE_MEASUREMENT);
  ASSERT_TRUE(ZvDevice_closeLogFile(master));
  // State reports arrive through the dispatcher, possibly after the calls returned.
  const auto reported = [&](int state) {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return std::any_of(recorder.states.begin(), recorder.states.end(),
                       [state](const std::pair<int, int>& s) { return s.first == state; });
  };
  ASSERT_TRUE(waitFor([&] { return reported(ZV_DEVICE_STATE_FINALISING_RECORDING); }));
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    std::vector<int> seen;
    for (auto& s : recorder.states) seen.push_back(s.first);
    const auto at = [&seen](int s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    ASSERT_LT(at(ZV_DEVICE_STATE_RECORDING), static_cast<long>(seen.size()));
    EXPECT_LT(at(ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START), at(ZV_DEVICE_STATE_RECORDING));
    EXPECT_LT(at(ZV_DEVICE_STATE_FLUSHING), at(ZV_DEVICE_STATE_FINALISING_RECORDING));
    EXPECT_LT(at(ZV_DEVICE_STATE_FINALISING_RECORDING), static_cast<long>(seen.size()));
  }
  FileReader reader(path);
  FileRecorder& events = reader.events;
  ZvDevice* f = reader.device;
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(ZvDevice_deviceId(f) == ZvDevice_deviceId(master));
  ZvDevicePtrArray fileKids;
  ZvDevice_children(f, &fileKids);
  ASSERT_EQ(fileKids.count(), 3u);
  EXPECT_EQ(ZvControl_deviceCount(reader.control), 4);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return events.finished(); }, 10000));
  for (size_t k = 0; k < fileKids.count(); ++k) {
    ZvDevice* u = fileKids[k];
    EXPECT_TRUE(ZvDevice_deviceId(u) == ZvDevice_deviceId(kids[k]));
    EXPECT_EQ(ZvDevice_busId(u), ZvDevice_busId(kids[k]));
    EXPECT_TRUE(ZvDevice_master(u) == f);
    // Live and flushed packets together, in sample order without a gap.
    const int n = ZvDevice_getDataPacketCount(u);
    EXPECT_EQ(n, 120) << k;
    ZvDataPacket p;
    int64_t first = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(u, i, &p));
      if (i == 0) first = p.sampleCounter;
      EXPECT_EQ(p.sampleCounter, first + i);
    }
  }
  std::remove(path.c_str());
}
