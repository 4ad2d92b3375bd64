// Processing recorded files of simulated devices: the estimate against the simulator's
// distortion, the result file read back by python3, files with too little data, the
// least number of samples, the magnetometer delay of a KTa-6x0 against a numpy slerp,
// the device chosen in a station's file, and the vertical vectors of orientations.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "orv_session_support.h"
#include "processtask.h"

using namespace orvtest;

namespace {

// Shared ground of the recording tests. The base set-up runs before the clock is made manual, and
// the files are removed before the base tear-down. StationFileTest builds on it.
class ProcessingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  void TearDown() override {
    // The result of std::remove is ignored, so a name that was never written, as in the first case
    // of TooLittleDataIsReported, does no harm.
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  // The name is listed for removal before anything is written to it, so TearDown also cleans up
  // after a test that an assertion ended early.
  std::string path(const char* name) {
    files.push_back(tempFile(name));
    return files.back();
  }
  std::vector<std::string> files;
};

// A log file opened as the processing task opens it, and its reprocessing finished.
struct LoadedFile : ZvCallback {
  // The options and the callback handler are set before the file is opened, so they are in place
  // when load() starts. If opening fails, device stays null and load() returns false, while the
  // destructor still releases the control.
  explicit LoadedFile(const std::string& path) : control(ZvControl_construct()) {
    ZvControl_setOptions(control, 16, 3);
    ZvControl_addCallbackHandler(control, callbackTable(), 1);
    const ZvString name(path.c_str());
    if (!ZvControl_openLogFile(control, &name)) return;
    // Id 0 names no particular device and yields the file's main one. For a station's file that is
    // the station itself, not one of its units.
    const ZvDeviceId none = ZvDeviceId_make(0);
    device = ZvControl_device(control, &none);
  }
  // The handler goes first, while this object is still whole, so that no progress call can reach
  // it during the close and destruction of the control.
  ~LoadedFile() override {
    ZvControl_removeCallbackHandler(control, callbackTable(), 1);
    ZvControl_close(control);
    ZvControl_destruct(control);
  }
  bool load() {
    // Starts the load, then waits for the progress callback to report the end. loaded is not set
    // back, so an object serves for one load.
    return device && ZvDevice_loadLogFile(device) && waitUntil([&] { return loaded.load(); }, 120);
  }
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current == total) loaded = true;
  }
  ZvControl* control;
  ZvDevice* device = nullptr;
  // Atomic because the callback may set it on another thread than the one waiting in load().
  std::atomic<bool> loaded{false};
};

// Records the device on the port until it has sent `frames` samples (manual clock, one
// frame per sample) and the host has taken them all in.
bool recordFrames(const char* port, const std::string& path, int frames) {
  ZvControl* c = ZvControl_construct();
  LivePacketCounter counter;
  ZvControl_addCallbackHandler(c, counter.callbackTable(), 0);
  const ZvPortInfo p = portNamed(port);
  bool ok = ZvControl_openPort_1(c, &p, 0, 0) != 0;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(c, &ids);
  // Without an open port or a main device d is null. That makes ok false in the next step, and the
  // function falls through to the release at its end.
  ZvDevice* d = ok && ids.count() ? ZvControl_device(c, &ids[0]) : nullptr;
  const ZvString file(path.c_str());
  ok = d && ZvDevice_gotoMeasurement(d) && ZvDevice_createLogFile(d, &file) == ZV_RESULT_OK &&
       ZvDevice_startRecording(d);
  // Both counters may already stand above zero, so they are read once the recording runs and from
  // then on just their differences count.
  const int64_t sent = ZvSimulator_framesSent(port), received = counter.packets;
  // Advancing in the smallest steps lets the loop stop as soon as the wanted count is reached. The
  // limit of 10000 steps ends it when the device sends too little.
  for (int t = 0; ok && ZvSimulator_framesSent(port) - sent < frames && t < 10000; ++t) ZvSimulator_advance(1);
  // One frame too many is a failure as well, since the callers need an exact count. The recording
  // must not stop before the host has received the last frame, or the file would lack samples.
  ok = ok && ZvSimulator_framesSent(port) - sent == frames &&
       waitForSentFrames(port, sent, [&] { return counter.packets - received; });
  ok = ok && ZvDevice_stopRecording(d) && ZvDevice_closeLogFile(d);
  // Reached on failure too. The handler is removed before counter, a local object, goes out of
  // scope.
  ZvControl_removeCallbackHandler(c, counter.callbackTable(), 0);
  ZvControl_destruct(c);
  return ok;
}

// Returns what the command printed to standard output, or an empty string when it could not be
// started. The exit status is dropped, so callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST_F(ProcessingTest, RecordedTumblingDeviceIsMappedToItsDistortion) {
  const std::string file = path("tumbling.ktb");
  ASSERT_TRUE(recordFile("sim:0", file, 90000));  // 9000 samples at 100 Hz
  auto s = session();
  ZvDeviceIdArray found;
  ASSERT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(file.c_str()), ZvDeviceIdArray(), found));
  const ZvDeviceId id = ZvDeviceId_make(0x02680001);
  ASSERT_TRUE(s->startProcessing(id));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 1; }, 300));
  EXPECT_TRUE(client.errorList().empty());
  EXPECT_EQ(ZvOrvResultGood, client.done[0].second);
  ASSERT_TRUE(s->isValid(id));
  const ZvSimDeviceConfig& truth = *worldDevice(world, "sim:0");
  const zorvek::Matrix d = s->getSoftIronCompensation(id);
  const zorvek::Vector o = s->getHardIronCompensation(id);
  ASSERT_EQ(3u, d.rows);
  // The limits apply to the root of the summed squares, not to single entries. Nine matrix entries
  // each off by 0.003 give 0.009 and pass; each off by 0.004 they give 0.012 and fail.
  double dErr = 0, oErr = 0;
  for (int i = 0; i < 3; ++i) {
    oErr += std::pow(o[i] - truth.hardIron[i], 2);
    // The simulator keeps its matrix row by row, so entry (1, 2) is softIron[5].
    for (int j = 0; j < 3; ++j) dErr += std::pow(d(i, j) - truth.softIron[3 * i + j], 2);
  }
  EXPECT_LT(std::sqrt(dErr), 0.01);
  EXPECT_LT(std::sqrt(oErr), 0.01);
  EXPECT_NEAR(1.0, s->getAvgValNormGeoSelMagFieldOrv(id), 0.01);
  EXPECT_GT(s->getMagFieldMeas(id).rows, 6000u);

  // The result file as an independent reader sees it.
  const std::string result = path("result.bin");
  ASSERT_TRUE(s->writeResultToFile(id, ZvString(result.c_str())));
  // Twelve big-endian floats take 48 bytes, from offset 5 up to 53; one more byte follows, which
  // makes 54. They are printed with six decimals, hence the tolerance of 1e-6 below.
  const std::string decoded =
      run("/usr/bin/python3 -c \"import struct,sys; b=open(sys.argv[1],'rb').read(); "
          "print(len(b), ' '.join('%.6f' % v for v in struct.unpack('>9f3f', b[5:53])))\" " + result);
  if (decoded.empty()) GTEST_SKIP() << "no python3";
  std::istringstream in(decoded);
  size_t size = 0;
  in >> size;
  EXPECT_EQ(54u, size);
  double v[12];
  for (double& x : v) in >> x;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(d(r, c), v[3 * c + r], 1e-6);  // column by column
  // The offset follows the nine matrix values, at v[9] to v[11].
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], v[9 + i], 1e-6);
}

TEST_F(ProcessingTest, TooLittleDataIsReported) {
  struct Case {
    const char* name;
    bool record;
    bool dropOrientation;
  };
  for (const Case& c : {Case{"no such file", false, false}, Case{"no orientation in the file", true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.dropOrientation) {
      ZvSimWorld w = baseWorld();
      ZvSimDeviceConfig* d = worldDevice(w, "sim:0");
      int n = 0;
      // Removes the quaternion outputs in place, whatever their low four bits. n never runs ahead
      // of i, so no entry is overwritten before it is read: A, quaternion, B becomes A, B with n =
      // 2.
      for (int i = 0; i < d->outputCount; ++i)
        if ((d->output[i].dataIdentifier & 0xFFF0) != ZV_DID_QUATERNION) d->output[n++] = d->output[i];
      d->outputCount = n;
      d->onboardOrientation = 0;
      ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
      // Chosen again because the simulator has just been configured anew, in the same order as in
      // SetUp.
      ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    }
    const std::string file = path("little.ktb");
    if (c.record) {
      ASSERT_TRUE(recordFile("sim:0", file, 2000));
    }
    // Declared before the session, so it is destroyed after it and outlives any callback the
    // session still makes.
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    const ZvDeviceId id = ZvDeviceId_make(0x02680001);
    s.addDevice(ZvString(file.c_str()), id);
    // Starting succeeds even when the file does not exist; the failure arrives later through the
    // callbacks, as one error followed up by the done event.
    ASSERT_TRUE(s.startProcessing(id));
    ASSERT_TRUE(waitUntil([&] { return events.doneCount() == 1; }, 120));
    const auto errors = events.errorList();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, errors[0].code);
    EXPECT_EQ("Not enough data in file", errors[0].text);
    EXPECT_EQ(ZvOrvResultFailed, events.done[0].second);
    EXPECT_FALSE(s.getInfo(id)->m_hasResult);
  }
}

TEST(ProcessTaskVertical, ThirdRowOfTheRotation) {
  const double h = std::sqrt(0.5);
  zorvek::Matrix q(3, 4);
  // Rows are w, x, y, z: no turn, 90 degrees about x, 90 degrees about y. For the second, 2(yz +
  // wx) = 2 · 0.5 = 1 and the other two terms vanish, giving (0, 1, 0); for the third, 2(xz - wy)
  // = -1.
  const double rows[3][4] = {{1, 0, 0, 0}, {h, h, 0, 0}, {h, 0, h, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) q(i, j) = rows[i][j];
  OrvInfo info;
  ProcessTask task(nullptr, &info);
  zorvek::Matrix z;
  task.convertQlsToYz(q, z);
  ASSERT_EQ(3u, z.rows);
  const double expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(expected[i][j], z(i, j), 1e-15) << i << "," << j;
}

TEST_F(ProcessingTest, SixUsableSamplesAreTheLeast) {
  struct Case {
    int samples;
    bool processed;
  };
  // One count on each side of the limit, so that a shift of it by one in either direction fails a
  // case.
  for (const Case& c : {Case{5, false}, Case{6, true}}) {
    SCOPED_TRACE(c.samples);
    const std::string file = path("few.ktb");
    ASSERT_TRUE(recordFrames("sim:0", file, c.samples));
    {
      LoadedFile f(file);  // every recorded packet holds a field and an orientation
      ASSERT_TRUE(f.load());
      // Proves that the file holds exactly the wanted number of samples, so the outcome below
      // depends on the limit and not on a lost packet. The block closes this reader before the
      // task opens the file.
      ASSERT_EQ(c.samples, ZvDevice_getDataPacketCount(f.device));
    }
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    const ZvDeviceId id = ZvDeviceId_make(0x02680001);
    s.addDevice(ZvString(file.c_str()), id);
    ASSERT_TRUE(s.startProcessing(id));
    ASSERT_TRUE(waitUntil([&] { return events.doneCount() == 1; }, 120));
    const auto errors = events.errorList();
    if (c.processed) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(6u, s.getInfo(id)->m_magFieldMeas.rows);
      EXPECT_EQ(6u, s.getInfo(id)->m_verticalMeas.rows);
      // Six samples promise no particular grade, so the test asks just that the event and the
      // record agree.
      EXPECT_EQ(s.getInfo(id)->m_resultValue, events.done[0].second);
    } else {
      ASSERT_EQ(1u, errors.size());
      EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, errors[0].code);
      EXPECT_EQ(ZvOrvResultFailed, events.done[0].second);
      EXPECT_FALSE(s.getInfo(id)->m_hasResult);
    }
  }
}

// sim:4 is a KTa-630 at 100 Hz whose record carries no magnetometer delay: t = 100 · 0.005.
TEST_F(ProcessingTest, Kta6x0OrientationsAreSlerpedHalfWayTowardThePrevious) {
  const std::string file = path("kta630.ktb");
  ASSERT_TRUE(recordFile("sim:4", file, 1000));
  LoadedFile f(file);
  ASSERT_TRUE(f.load());
  OrvInfo info;
  ProcessTask task(nullptr, &info);
  bool apply = false;
  double delay = 0;
  // apply and delay start at false and 0, so the values checked next must come from this call. The
  // delay counts in sample intervals: 0.005 at 100 Hz is half of one.
  task.setupMagDelay(f.device, apply, delay);
  EXPECT_TRUE(apply);
  EXPECT_EQ(0.5, delay);

  // The packets' own orientations and fields.
  const std::string quats = path("quats.txt");
  std::vector<std::array<double, 3>> fields;
  {
    // The stream is closed at the end of this block, so the file is complete when the script reads
    // it.
    std::ofstream out(quats);
    // Seventeen significant digits bring a double back unchanged, which the exact comparisons of
    // the first vertical rely on.
    out << std::setprecision(17);
    ZvDataPacket packet;
    for (int i = 0; i < ZvDevice_getDataPacketCount(f.device); ++i) {
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f.device, i, &packet));
      ZvQuaternion q{};
      double m[3];
      // v is a view of m, so the field read from the packet lands in m.
      ZvVector v{m, 3, ZV_DATA_FIXED};
      // Asking for the packet's own coordinate system avoids a conversion that would alter the
      // numbers.
      ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&packet, &q, ZvDataPacket_coordinateSystemOrientation(&packet)));
      ASSERT_TRUE(ZvDataPacket_calibratedMagneticField(&packet, &v));
      out << q.w << ' ' << q.x << ' ' << q.y << ' ' << q.z << '\n';
      fields.push_back({m[0], m[1], m[2]});
    }
  }
  ASSERT_GT(fields.size(), 90u);
  zorvek::Matrix field, vertical;
  task.readSamples(f.device, field, vertical);
  // No packet may be dropped, and the fields must come through bit for bit: the delay is made up
  // for in the orientations alone.
  ASSERT_EQ(fields.size(), field.rows);
  ASSERT_EQ(fields.size(), vertical.rows);
  for (size_t i = 0; i < fields.size(); ++i)
    for (int j = 0; j < 3; ++j) ASSERT_EQ(fields[i][j], field(i, j)) << i;

  // Each orientation from the second on slerped half way toward the one before it, as
  // that one was replaced, on the shorter arc and normalised; the verticals of those.
  const std::string script =
      "import numpy as np, sys\n"
      "q = np.loadtxt(sys.argv[1], ndmin=2)\n"
      "def slerp(a, b, t):\n"
      "    d = np.dot(a, b)\n"
      "    if d < 0: b, d = -b, -d\n"
      "    w = np.arccos(np.clip(d, -1.0, 1.0))\n"
      "    if not w > 1e-16: return a\n"
      "    r = (np.sin((1 - t) * w) * a + np.sin(t * w) * b) / np.sin(w)\n"
      "    return r / np.linalg.norm(r)\n"
      "for i in range(1, len(q)): q[i] = slerp(q[i], q[i - 1], 0.5)\n"
      "w, x, y, z = q.T\n"
      "for r in np.stack([2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z], 1):\n"
      "    print('%.17g %.17g %.17g' % tuple(r))\n";
  const std::string scriptFile = path("slerp.py");
  // The temporary stream closes at the end of this statement, before python3 opens the script.
  std::ofstream(scriptFile) << script;
  // The script works in place, so each step leans on an already moved predecessor: turns of 0, 10
  // and 20 degrees about one axis become 0, 5 and 12.5, not 15. Error output is merged in so that
  // a failing script shows its message in the assertion below.
  const std::string out = run("/usr/bin/python3 " + scriptFile + " " + quats + " 2>&1");
  std::istringstream in(out);
  double maxDiff = 0, moved = 0;
  // Reads the first orientation from the file as the packet gave it, untouched by the script.
  std::ifstream q0(quats);
  double w, x, y, z;
  q0 >> w >> x >> y >> z;
  for (size_t i = 0; i < vertical.rows; ++i) {
    double r[3];
    ASSERT_TRUE(in >> r[0] >> r[1] >> r[2]) << out.substr(0, 300);
    for (int j = 0; j < 3; ++j) maxDiff = std::max(maxDiff, std::fabs(r[j] - vertical(i, j)));
  }
  // The two sides compute their sines and arc cosines separately, so the last digits may differ.
  EXPECT_LT(maxDiff, 1e-12);
  // The first orientation is the packet's own.
  EXPECT_EQ(2 * (x * z - w * y), vertical(0, 0));
  EXPECT_EQ(2 * (y * z + w * x), vertical(0, 1));
  EXPECT_EQ(w * w - x * x - y * y + z * z, vertical(0, 2));
  // The orientations do move from sample to sample, so the slerp is seen.
  for (size_t i = 1; i < vertical.rows; ++i)
    for (int j = 0; j < 3; ++j) moved = std::max(moved, std::fabs(vertical(i, j) - vertical(i - 1, j)));
  // Between equal orientations a slerp changes nothing, and the comparison above would then pass
  // without one.
  EXPECT_GT(moved, 1e-4);
}

// A station's file: the record's unit when the file has it, else the first unit; the host
// profile "VRU" only for a KTc2.
class StationFileTest : public ProcessingTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig* d = worldDevice(w, "sim:3");
    if (units) {
      // Gives the three units the ids 0x0010000A to 0x0010000C, so the first one is the fallback
      // expected in the last case.
      for (int i = 0; i < 3; ++i) d->units[i] = ZvDeviceId_make(0x0010000A + i, units);
    }
  }
  const char* units = nullptr;  // product code of KTb units replacing the world's KTc2
};

TEST_F(StationFileTest, RecordsUnitOrTheFirstAndTheProfileOfAKtc2) {
  struct Case {
    const char* name;
    const char* units;  // product code of the units (null: the world's KTc2)
    uint64_t record;
    uint64_t chosen;
    bool profile;
  };
  const Case cases[] = {
      {"the record's unit", nullptr, 0x00B4000B, 0x00B4000B, true},
      {"no unit of the record's id", nullptr, 0x00B40099, 0x00B4000A, true},
      {"units that are not KTc2", "KTb-A1G2", 0x00100099, 0x0010000A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the base set-up runs again, because adjustWorld reads it to build the
    // world of this case.
    units = c.units;
    SessionTest::SetUp();
    // The qualified call above bypasses ProcessingTest::SetUp, so the manual clock has to be
    // chosen here.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    const std::string file = path("station.ktb");
    ASSERT_TRUE(recordFile("sim:3", file, 1000));
    LoadedFile f(file);
    // The file is opened but not loaded: the device and its profile are chosen before the load
    // that is to use them.
    ASSERT_NE(nullptr, f.device);
    const ZvDeviceId fileId = ZvDevice_deviceId(f.device);
    ASSERT_TRUE(ZvDeviceId_isWirelessMaster(&fileId));
    OrvInfo info;
    info.m_deviceId = ZvDeviceId_make(c.record);
    ProcessTask task(nullptr, &info);
    // Drops the calls made by recording and opening, so the counts below belong to setupDevice.
    ZvSimulator_clearCallLog();
    ZvDevice* chosen = nullptr;
    task.setupDevice(f.device, chosen);
    ASSERT_NE(nullptr, chosen);
    // In the second case no unit has the id 0x00B40099, so the first unit, 0x00B4000A, is taken.
    EXPECT_EQ(c.chosen, ZvDevice_deviceId(chosen).number);
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    ZvString idText;
    const ZvDeviceId chosenId = ZvDevice_deviceId(chosen);
    ZvDeviceId_toString(&chosenId, &idText);
    int profiles = 0, options = 0;
    for (const ZvString& line : log) {
      const std::string l = line.c_str();
      if (l.find("ZvDevice_setBrioFilterProfile_1") == 0) {
        ++profiles;
        // Compares the beginning of the line, function and device id; the label after them is left
        // open. The options line below is compared whole.
        EXPECT_EQ(0u, l.find(std::string("ZvDevice_setBrioFilterProfile_1 ") + idText.c_str())) << l;
      }
      if (l.find("ZvDevice_setOptions") == 0) {
        ++options;
        EXPECT_EQ(std::string("ZvDevice_setOptions ") + idText.c_str() + " 19 0", l);
      }
    }
    // For units other than KTc2 neither call may appear, not even with a different profile.
    EXPECT_EQ(c.profile ? 1 : 0, profiles);
    EXPECT_EQ(c.profile ? 1 : 0, options);
  }
}

// What the task asks of the device interface, per family, from its call log: the
// control's options 16 and 3, the device options 19 and the host profile, once each.
TEST_F(ProcessingTest, CallLogOfTheReprocessingPerFamily) {
  struct Case {
    const char* name;
    const char* port;
    uint64_t record;   // the record's device
    uint64_t subject;  // the device whose packets are read
    const char* profile;
  };
  const Case cases[] = {
      {"KTa-300", "sim:0", 0x02680001, 0x02680001, nullptr},  // its mapping profile's label
      {"KTa-N with a receiver", "sim:1", 0x02880002, 0x02880002, "GeneralNoBaro"},
      {"KTc2 unit of a station", "sim:3", 0x00B4000B, 0x00B4000B, "VRU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("family.ktb");
    ASSERT_TRUE(recordFile(c.port, file, 1000));
    const ZvDeviceId id = ZvDeviceId_make(c.record);
    const std::string profile = c.profile ? c.profile : mappingProfileLabel(id);
    // With an empty label the count of profile calls would prove nothing.
    ASSERT_FALSE(profile.empty());
    ClientEvents events;
    ZvOrv s;
    ASSERT_TRUE(processRecordedFile(s, events, file, id, 120));
    // The calls are looked up under the unit's own id for the station, not under that of the
    // station.
    const ReprocessCalls calls = reprocessCalls(ZvDeviceId_make(c.subject), profile);
    EXPECT_EQ(1, calls.control);
    EXPECT_EQ(1, calls.options);
    EXPECT_EQ(1, calls.profiles) << profile;
    EXPECT_EQ(0, calls.foreign);
  }
}
