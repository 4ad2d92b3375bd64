// Recording into log files and reading them back as file devices.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "logfile_format.h"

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

// One packet as the file holds it.
struct Kept {
  uint64_t device;  // device id number
  int64_t sampleCounter;
  uint8_t origin;
  std::vector<uint8_t> items;
};

std::vector<uint8_t> itemsOf(const ZvDataPacket& p) {
  const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
  return std::vector<uint8_t>(b, b + p.items.size);
}

// The packets of a recorded file in file order, read with the format's reader (not
// through a file device).
std::vector<Kept> packetsInFile(const std::string& path) {
  std::vector<Kept> out;
  std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(path);
  if (!src) return out;
  std::map<uint16_t, uint64_t> idOf;
  zvapi::RecordScanner scan(*src);
  uint8_t type;
  const uint8_t* payload;
  uint32_t size;
  while (scan.next(&type, &payload, &size)) {
    if (type == zvapi::REC_DEVICE) {
      zvapi::DeviceRecord r;
      if (zvapi::decodeDeviceRecord(payload, size, &r)) idOf[r.index] = r.id.number;
    } else if (type == zvapi::REC_BLOCK) {
      zvapi::forEachBlockPacket(payload, size, [&](const zvapi::BlockPacket& p) {
        out.push_back({idOf.count(p.device) ? idOf[p.device] : ~0ull, p.sampleCounter, p.origin,
                       std::vector<uint8_t>(p.items, p.items + p.size)});
        return true;
      });
    }
  }
  return out;
}

// Compares the packets of a file device with the live ones, in order; "" when equal.
std::string compareLoaded(ZvDevice* f, const std::vector<ZvDataPacket>& live, size_t count) {
  if (static_cast<size_t>(ZvDevice_getDataPacketCount(f)) != count)
    return "count " + std::to_string(ZvDevice_getDataPacketCount(f)) + " instead of " + std::to_string(count);
  ZvDataPacket p;
  for (size_t k = 0; k < count; ++k) {
    if (!ZvDevice_getDataPacketByIndex(f, static_cast<int>(k), &p)) return "packet " + std::to_string(k) + " missing";
    if (p.sampleCounter != live[k].sampleCounter) return "sample counter of packet " + std::to_string(k);
    if (itemsOf(p) != itemsOf(live[k])) return "items of packet " + std::to_string(k);
    if (!(p.deviceId == live[k].deviceId)) return "device of packet " + std::to_string(k);
  }
  return "";
}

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
  // 60 s at 100 Hz and at 400 Hz, all of it delivered before recording stops.
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 6000 + 24000; }, 20000));
  for (ZvDevice* d : devs) ASSERT_TRUE(deliveredSoFar(d, recorder));
  for (ZvDevice* d : devs) {
    ASSERT_TRUE(ZvDevice_stopRecording(d));
    EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
    ASSERT_TRUE(ZvDevice_closeLogFile(d));
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
  }
  // What live delivery gave while recording, per device, in order.
  std::map<uint64_t, std::vector<ZvDataPacket>> live;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    for (size_t i = before; i < recorder.packets.size(); ++i)
      live[recorder.packets[i].deviceId.number].push_back(recorder.packets[i]);
  }
  for (int i = 0; i < 2; ++i) {
    const uint64_t number = ZvDevice_deviceId(devs[i]).number;
    const std::vector<ZvDataPacket>& expected = live[number];
    ASSERT_EQ(expected.size(), i == 0 ? 6000u : 24000u);
    // The file holds every live packet of its device, in order, as delivered.
    const std::vector<Kept> inFile = packetsInFile(paths[i].c_str());
    ASSERT_EQ(inFile.size(), expected.size());
    for (size_t k = 0; k < inFile.size(); ++k) {
      ASSERT_EQ(inFile[k].device, number) << k;
      ASSERT_EQ(inFile[k].sampleCounter, expected[k].sampleCounter) << k;
      ASSERT_EQ(inFile[k].origin, zvapi::ORIGIN_LIVE) << k;
      ASSERT_EQ(inFile[k].items, itemsOf(expected[k])) << k;
    }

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
    // The file device gives back what was delivered live, packet by packet.
    EXPECT_EQ(compareLoaded(f, expected, expected.size()), "");
    ZvDataPacket p;
    EXPECT_FALSE(ZvDevice_getDataPacketByIndex(f, ZvDevice_getDataPacketCount(f), &p));
    // Runs fetched at once equal the single fetches; a run past the last packet stops
    // there and leaves the rest of the caller's packets as they were.
    const int n = ZvDevice_getDataPacketCount(f);
    struct Run {
      int first, count, copied;
    };
    for (const Run r : {Run{0, n, n}, Run{n - 3, 8, 3}, Run{n, 4, 0}, Run{-1, 4, 0}, Run{2, 0, 0}}) {
      SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
      std::vector<ZvDataPacket> run(size_t(std::max(r.count, 1)));
      for (ZvDataPacket& q : run) q.sampleCounter = -7;
      ASSERT_EQ(ZvDevice_getDataPacketsByIndex(f, r.first, r.count, run.data()), r.copied);
      for (int k = 0; k < int(run.size()); ++k) {
        if (k >= r.copied) {
          EXPECT_EQ(run[size_t(k)].sampleCounter, -7);
          EXPECT_TRUE(ZvDataPacket_empty(&run[size_t(k)]));
          continue;
        }
        ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, r.first + k, &p));
        EXPECT_EQ(run[size_t(k)].sampleCounter, p.sampleCounter);
        EXPECT_EQ(itemsOf(run[size_t(k)]), itemsOf(p));
        EXPECT_TRUE(run[size_t(k)].deviceId == p.deviceId);
        EXPECT_EQ(ZvDataPacket_packetCounter(&run[size_t(k)]), ZvDataPacket_packetCounter(&p));
      }
    }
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
  const size_t before = recorder.packetCount();
  ASSERT_TRUE(ZvDevice_startRecording(d));
  for (int t = 0; t < 20000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 8000; }, 20000));
  ASSERT_TRUE(deliveredSoFar(d, recorder));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));  // stops the recording first
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  std::vector<ZvDataPacket> live;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    live.assign(recorder.packets.begin() + static_cast<std::ptrdiff_t>(before), recorder.packets.end());
  }
  ASSERT_EQ(live.size(), 8000u);

  FileReader reader(path);
  FileRecorder& events = reader.events;
  ZvDevice* f = reader.device;
  ASSERT_NE(f, nullptr);
  // The load is held once it has read 2000 packets, and aborted there.
  ZvSimulator_holdLogFileLoads(2000);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([] { return ZvSimulator_heldLogFileLoads() == 1; }, 10000));
  const int kept = ZvDevice_getDataPacketCount(f);
  ASSERT_GE(kept, 2000);
  ASSERT_LT(kept, 8000);
  EXPECT_FALSE(ZvDevice_loadLogFile(f));  // one load at a time
  ASSERT_TRUE(ZvDevice_abortLoadLogFile(f));
  EXPECT_EQ(ZvSimulator_heldLogFileLoads(), 0);
  ZvSimulator_holdLogFileLoads(-1);
  EXPECT_FALSE(ZvDevice_abortLoadLogFile(f));  // nothing loading any more
  // What was loaded is kept as it was read: the first packets, in order.
  EXPECT_EQ(compareLoaded(f, live, static_cast<size_t>(kept)), "");
  // No completion follows: a second, whole load reports once, and its report comes
  // through the same dispatcher after anything the aborted load had posted.
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return ZvDevice_getDataPacketCount(f) == 8000 && events.finished(); }, 10000));
  // Everything posted so far has been delivered once the answer to a request read from
  // the file has: it comes through the same dispatcher after them.
  const size_t answers = events.receivedCount(0x91);
  ZvMessage read, reply;
  const uint8_t which[] = {0x00, 0xFF};
  ZvMessage_constructSized(&read, 2);
  ZvMessage_setMessageId(&read, 0x90);
  ZvMessage_setDataBuffer(&read, 0, which, 2);
  ASSERT_TRUE(ZvDevice_sendCustomMessage(f, &read, 1, &reply, 0));
  ASSERT_TRUE(waitFor([&] { return events.receivedCount(0x91) > answers; }));
  {
    std::lock_guard<std::mutex> l(events.mutex);
    EXPECT_EQ(std::count(events.progress.begin(), events.progress.end(), std::make_pair(100, 100)), 1);
    EXPECT_TRUE(events.errors.empty());
  }
  EXPECT_EQ(compareLoaded(f, live, live.size()), "");
  std::remove(path.c_str());
}

TEST_F(RecordingTest, LoadsHeldAfterTheirFirstProgressOrBeforeTheirFinalReport) {
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  const ZvString path(tempPath("rec_holdmodes").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  const size_t before = recorder.packetCount();
  ASSERT_TRUE(ZvDevice_startRecording(d));
  for (int t = 0; t < 5000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 2000; }, 20000));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));

  FileReader reader(path);
  FileRecorder& events = reader.events;
  ZvDevice* f = reader.device;
  ASSERT_NE(f, nullptr);
  auto reports = [&] {
    std::lock_guard<std::mutex> l(events.mutex);
    return events.progress;
  };
  // Mode 1: one progress report, then the wait; an abort ends the load without a report.
  ZvSimulator_holdFileLoads(1);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([] { return ZvSimulator_heldLogFileLoads() == 1; }, 10000));
  ASSERT_TRUE(waitFor([&] { return reports().size() == 1; }, 10000));
  EXPECT_LT(reports()[0].first, 100);
  EXPECT_FALSE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(ZvDevice_abortLoadLogFile(f));
  EXPECT_EQ(ZvSimulator_heldLogFileLoads(), 0);
  EXPECT_EQ(reports().size(), 1u);

  // Mode 2: the whole file is read, the final report waits and an abort is refused;
  // the refused abort releases the report.
  events.progress.clear();
  ZvSimulator_holdFileLoads(2);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([] { return ZvSimulator_heldLogFileLoads() == 1; }, 10000));
  EXPECT_GE(ZvDevice_getDataPacketCount(f), 2000);
  EXPECT_FALSE(events.finished());
  EXPECT_FALSE(ZvDevice_loadLogFile(f));  // still the one load
  EXPECT_FALSE(ZvDevice_abortLoadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return events.finished(); }, 10000));
  EXPECT_EQ(ZvSimulator_heldLogFileLoads(), 0);

  // Mode 0 releases a held report as well.
  events.progress.clear();
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([] { return ZvSimulator_heldLogFileLoads() == 1; }, 10000));
  ZvSimulator_holdFileLoads(0);
  ASSERT_TRUE(waitFor([&] { return events.finished(); }, 10000));
  {
    std::lock_guard<std::mutex> l(events.mutex);
    EXPECT_EQ(std::count(events.progress.begin(), events.progress.end(), std::make_pair(100, 100)), 1);
    EXPECT_TRUE(events.errors.empty());
  }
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

// The simulator's recording faults: refused starts, and a flush that lasts until the
// file is closed or the flush aborted.
TEST_F(RecordingTest, RefusedStartsAndAStalledFlush) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  const ZvString path(tempPath("rec_faults").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_RECORDING_START, 2, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  EXPECT_FALSE(ZvDevice_startRecording(d));
  EXPECT_FALSE(ZvDevice_startRecording(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  ASSERT_TRUE(ZvDevice_startRecording(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_RECORDING);
  const ZvSimFault stall{ZV_SIM_FAULT_STALL_FLUSH, 0, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &stall));
  for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(ZvDevice_stopRecording(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_FLUSHING);
  ZvSimulator_advance(5000);
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_FLUSHING);
  // Closing the file ends the flush; the file holds the recording.
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  {
    FileReader reader(path);
    ASSERT_NE(reader.device, nullptr);
  }
  // An aborted flush, then the close: measuring again, not left flushing.
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_startRecording(d));
  ASSERT_TRUE(ZvDevice_stopRecording(d));
  ASSERT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_FLUSHING);
  ASSERT_TRUE(ZvDevice_abortFlushing(d));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  // Cleared: a stop goes straight back to measuring.
  const ZvSimFault clear{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault("sim:0", &clear);
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_startRecording(d));
  ASSERT_TRUE(ZvDevice_stopRecording(d));
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_MEASUREMENT);
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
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

// A station recorded with its radio off: its units never joined and recorded nothing,
// so its file device has no children. With the radio on they are all there.
TEST_F(MasterRecordingTest, UnitsThatNeverJoinedAreNoPartOfTheFile) {
  ZvDevice* master = open("sim:3");
  ASSERT_NE(master, nullptr);
  for (bool radio : {false, true}) {
    SCOPED_TRACE(radio);
    if (radio) {
      ASSERT_TRUE(ZvDevice_enableRadio(master, 11));
      ZvSimulator_advance(250);
      ZvDevicePtrArray kids;
      ZvDevice_children(master, &kids);
      for (ZvDevice* u : kids)
        ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
    }
    const ZvString path(tempPath(radio ? "rec_radio_on" : "rec_radio_off").c_str());
    ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
    ASSERT_EQ(ZvDevice_createLogFile(master, &path), ZV_RESULT_OK);
    ASSERT_TRUE(ZvDevice_startRecording(master));
    for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);
    ASSERT_TRUE(ZvDevice_stopRecording(master));
    ASSERT_TRUE(ZvDevice_closeLogFile(master));
    ASSERT_TRUE(ZvDevice_gotoConfig(master));
    {
      FileReader reader(path);
      ASSERT_NE(reader.device, nullptr);
      ZvDevicePtrArray children;
      ZvDevice_children(reader.device, &children);
      EXPECT_EQ(children.count(), radio ? 3u : 0u);
      EXPECT_EQ(ZvControl_deviceCount(reader.control), radio ? 4 : 1);
    }
    std::remove(path.c_str());
  }
}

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
  // Per unit, the file holds the live packets as delivered, in order, and the flushed
  // ones are exactly those the radio lost.
  const std::vector<Kept> inFile = packetsInFile(path.c_str());
  for (ZvDevice* u : kids) {
    const uint64_t number = ZvDevice_deviceId(u).number;
    std::vector<ZvDataPacket> delivered;
    {
      std::lock_guard<std::mutex> l(recorder.mutex);
      for (const ZvDataPacket& p : recorder.packets)
        if (p.deviceId.number == number) delivered.push_back(p);
    }
    std::vector<const Kept*> liveInFile;
    std::vector<int64_t> flushed;
    for (const Kept& k : inFile) {
      if (k.device != number) continue;
      if (k.origin == zvapi::ORIGIN_LIVE) liveInFile.push_back(&k);
      else if (k.origin == zvapi::ORIGIN_FLUSHED) flushed.push_back(k.sampleCounter);
      else ADD_FAILURE() << "origin " << int(k.origin);
    }
    ASSERT_EQ(liveInFile.size(), delivered.size()) << number;
    std::vector<int64_t> all = flushed;
    for (size_t k = 0; k < delivered.size(); ++k) {
      ASSERT_EQ(liveInFile[k]->sampleCounter, delivered[k].sampleCounter) << k;
      ASSERT_EQ(liveInFile[k]->items, itemsOf(delivered[k])) << k;
      all.push_back(delivered[k].sampleCounter);
    }
    // Together the 120 samples, each once.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 120u) << number;
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k], all[0] + static_cast<int64_t>(k)) << number;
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

namespace {

// One packet of the listing an independent writer gives with its file.
struct Listed {
  int device;
  int64_t sampleCounter;
  int64_t arrival;
  std::string items;  // hex
};

std::string hexOf(const ZvDataPacket& p) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
  for (ZvSize i = 0; i < p.items.size; ++i) {
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

// Writes a file of n packets with the Python writer of the format description
// (tests/make_ktb_seed.py: struct and zlib) and reads its listing of what a loader
// must hold, per device in sample order.
void writeByPython(const std::string& file, int n, std::vector<std::vector<Listed>>* expected) {
  const std::string listing = file + ".txt";
  const std::string command = "python3 '" + std::string(ZV_TEST_SOURCE_DIR) + "/tests/make_ktb_seed.py' '" + file +
                              "' --packets " + std::to_string(n) + " '" + listing + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  expected->assign(2, {});
  std::FILE* f = std::fopen(listing.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    Listed p;
    int origin, used = 0;
    long long counter, arrival;
    ASSERT_EQ(std::sscanf(line, "%d %lld %lld %d %n", &p.device, &counter, &arrival, &origin, &used), 4) << line;
    p.sampleCounter = counter;
    p.arrival = arrival;
    p.items.assign(line + used);
    while (!p.items.empty() && (p.items.back() == '\n' || p.items.back() == ' ')) p.items.pop_back();
    ASSERT_TRUE(p.device == 0 || p.device == 1);
    (*expected)[static_cast<size_t>(p.device)].push_back(p);
  }
  std::fclose(f);
  std::remove(listing.c_str());
}

// Every packet of the two devices as listed: items, sample counter, arrival time.
void expectAsListed(ZvDevice* const (&devices)[2], const std::vector<std::vector<Listed>>& expected) {
  for (size_t d = 0; d < 2; ++d) {
    const std::vector<Listed>& want = expected[d];
    ASSERT_EQ(ZvDevice_getDataPacketCount(devices[d]), static_cast<int>(want.size())) << "device " << d;
    ZvDataPacket p;
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(devices[d], static_cast<int>(i), &p));
      if (p.sampleCounter != want[i].sampleCounter || p.arrivalTime != want[i].arrival || hexOf(p) != want[i].items) {
        if (++wrong <= 3)
          ADD_FAILURE() << "device " << d << " packet " << i << ": counter " << p.sampleCounter << " arrival "
                        << p.arrivalTime << " items " << hexOf(p) << ", written " << want[i].sampleCounter << " "
                        << want[i].arrival << " " << want[i].items;
      }
    }
    EXPECT_EQ(wrong, 0) << "device " << d;
  }
}

}  // namespace

// A long file written from the format description by Python's struct and zlib
// (tests/make_ktb_seed.py) loads through the interface byte for byte: every packet's
// items, sample counter and arrival time, per device in sample order, the packets of
// its damaged record left out. Its blocks are of many lengths, one longer than the
// reader's window, and flushed copies come out of order.
TEST(LogFileLoad, ReadsBackAFileOfAnotherWriterByteForByte) {
  const std::string file = tempPath("python_writer");
  std::vector<std::vector<Listed>> expected;
  ASSERT_NO_FATAL_FAILURE(writeByPython(file, 20000, &expected));
  ASSERT_GT(expected[0].size() + expected[1].size(), 18000u);
  FileReader reader{ZvString(file.c_str())};
  ASSERT_NE(reader.device, nullptr);
  ZvDevicePtrArray kids;
  ZvDevice_children(reader.device, &kids);
  std::vector<ZvDevice*> units;
  for (ZvDevice* k : kids) units.push_back(k);
  ASSERT_EQ(units.size(), 1u);
  ZvDevice* const devices[2] = {reader.device, units[0]};
  ASSERT_TRUE(ZvDevice_loadLogFile(reader.device));
  ASSERT_TRUE(waitFor([&] { return reader.events.finished(); }, 60000));
  expectAsListed(devices, expected);
  std::remove(file.c_str());
}

// The memory a load reads into serves the next load: a file rewritten shorter, then
// longer, between loads of the same open file reads back as its new listing, with
// nothing of the earlier contents left.
TEST(LogFileLoad, ReloadsOfAFileRewrittenShorterAndLongerReadItsNewBytes) {
  const std::string file = tempPath("python_rewritten");
  std::vector<std::vector<Listed>> expected;
  ASSERT_NO_FATAL_FAILURE(writeByPython(file, 12000, &expected));
  FileReader reader{ZvString(file.c_str())};
  ASSERT_NE(reader.device, nullptr);
  ZvDevicePtrArray kids;
  ZvDevice_children(reader.device, &kids);
  ASSERT_EQ(kids.count(), 1u);
  ZvDevice* const devices[2] = {reader.device, kids[0]};
  for (int n : {12000, 3000, 30000}) {
    SCOPED_TRACE(n);
    if (n != 12000) ASSERT_NO_FATAL_FAILURE(writeByPython(file, n, &expected));
    {
      std::lock_guard<std::mutex> l(reader.events.mutex);
      reader.events.progress.clear();
    }
    ASSERT_TRUE(ZvDevice_loadLogFile(reader.device));
    ASSERT_TRUE(waitFor([&] { return reader.events.finished(); }, 60000));
    expectAsListed(devices, expected);
  }
  std::remove(file.c_str());
}
