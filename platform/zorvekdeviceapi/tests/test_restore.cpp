// Restore communication: a bricked device behind a pseudo-terminal is found at its odd
// speed and restored; a silent port times out; a stop is reported as such.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "devapi_fixture.h"
#include "ports_fixture.h"
#include "restore.h"
#include "zorvek_settings.h"

namespace {

// Exercises restore communication through the control's start and stop calls, with the outcome
// arriving later through a callback on another thread. The fixture adds a bricked device to the
// simulated world, registers a recorder and picks the device's pseudo-terminal; the tests start a
// restore, wait until the recorder's count changes, then read the report. The restore time-out is
// not tied to a control, so it has to be put back after each change. The world file test has no
// fixture and does its own set-up and clean-up.
class RestoreRecorder : public ZvCallback {
 public:
  void onRestoreCommunication(const ZvString* port, ZvResultValue result) override {
    std::lock_guard<std::mutex> l(mutex);
    reports.push_back({port->c_str(), result});
  }
  void onProgressUpdated(ZvDevice* d, int, int, const ZvString* id) override {
    if (!d && std::strcmp(id->c_str(), "restoreCommunication") == 0) ++progress;
  }
  // Takes the lock itself, so it must not be called while the caller holds the mutex; such places
  // read reports directly.
  size_t count() {
    std::lock_guard<std::mutex> l(mutex);
    return reports.size();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, ZvResultValue>> reports;
  std::atomic<int> progress{0};
};

// A pseudo-terminal that nobody answers on.
struct SilentPty {
  // On failure path stays empty, which a test can check, and the destructor still closes a master
  // that was opened. The terminal can only be opened by name after grantpt and unlockpt, and each
  // of the calls returns 0 on success.
  SilentPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) || unlockpt(master) || ptsname_r(master, name, sizeof name)) return;
    path = name;
  }
  ~SilentPty() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string path;
};

class RestoreTest : public SimFixture {
 protected:
  // The copy goes in at the end of the list because SetUp takes the last pseudo-terminal as the
  // bricked one. Its own id tells it apart from device 0, whose other settings it shares.
  void adjustWorld(ZvSimWorld& w) override {
    // A device whose communication settings are lost: it listens at 38400 and answers
    // nothing but its start-up announcement.
    ZvSimDeviceConfig b = w.devices[0];
    std::strcpy(b.port, "pty");
    b.id = ZvDeviceId_make(0x02680008, "KTa-300-A2G4");
    b.lineBaud = ZV_BAUD_38400;
    b.bricked = 1;
    w.devices[w.deviceCount++] = b;
  }
  // A skip here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    SimFixture::SetUp();
    ZvControl_addCallbackHandler(control, restore.callbackTable(), 1);
    const std::vector<std::string> ptys = simulatorPtys();
    if (!ptys.empty()) bricked = ptys.back();  // the one added last
    if (bricked.empty()) GTEST_SKIP() << "no pseudo-terminals here";
  }
  // Puts back the time-out that a test shortened, or it would carry over into later tests. The
  // recorder is a member, so it outlives the base TearDown.
  void TearDown() override {
    zvapi::setRestoreTimeoutMs(30000);
    SimFixture::TearDown();
  }
  RestoreRecorder restore;
  std::string bricked;
};

TEST_F(RestoreTest, BrickedDeviceIsRestored) {
  ZvPortInfo port;
  std::strncpy(port.portName, bricked.c_str(), sizeof port.portName - 1);
  EXPECT_FALSE(ZvScanner_scanPort(&port, ZV_BAUD_AUTO, 50, 0));  // it answers no scan
  // The wait below is twice the restore's own time-out, so a restore that gives up shows as a
  // wrong result and not as a missing report.
  zvapi::setRestoreTimeoutMs(3 * kPtyAnswerMs);
  const ZvString name(bricked.c_str());
  ASSERT_EQ(ZvControl_startRestoreCommunication(control, &name), ZV_RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return restore.count() == 1; }, 6 * kPtyAnswerMs));
  {
    // The block frees the lock before count() is called again further down.
    std::lock_guard<std::mutex> l(restore.mutex);
    EXPECT_EQ(restore.reports[0].first, bricked);
    EXPECT_EQ(restore.reports[0].second, ZV_RESULT_OK);
  }
  ZvControl_stopRestoreCommunication(control);  // after the outcome: nothing more
  ZvTime_msleep(50);
  EXPECT_EQ(restore.count(), 1u);
  // Back at the factory speed and answering.
  ASSERT_TRUE(ZvScanner_scanPort(&port, ZV_BAUD_AUTO, kPtyAnswerMs, 0));
  EXPECT_EQ(port.baudrate, ZV_BAUD_115200);
  EXPECT_EQ(port.deviceId.number, 0x02680008u);
}

TEST_F(RestoreTest, SilentPortTimesOutAndStopIsReported) {
  SilentPty silent;
  ASSERT_FALSE(silent.path.empty());
  const ZvString name(silent.path.c_str());
  zvapi::setRestoreTimeoutMs(400);
  ASSERT_EQ(ZvControl_startRestoreCommunication(control, &name), ZV_RESULT_OK);
  // Relies on the first restore still running within its 400 ms. The refused start must add no
  // report, so the count of 1 awaited next belongs to the first one.
  EXPECT_EQ(ZvControl_startRestoreCommunication(control, &name), ZV_RESULT_ERROR);  // one at a time
  ASSERT_TRUE(waitFor([&] { return restore.count() == 1; }));
  {
    std::lock_guard<std::mutex> l(restore.mutex);
    EXPECT_EQ(restore.reports[0].second, ZV_RESULT_RESTORE_FAILED);
  }
  EXPECT_GT(restore.progress.load(), 0);

  // Started again, then stopped: 319, once.
  zvapi::setRestoreTimeoutMs(30000);
  ASSERT_EQ(ZvControl_startRestoreCommunication(control, &name), ZV_RESULT_OK);
  // 150 ms is far below the 30000 ms time-out, so the second report can only come from the stop.
  ZvTime_msleep(150);
  ZvControl_stopRestoreCommunication(control);
  ZvControl_stopRestoreCommunication(control);
  ASSERT_TRUE(waitFor([&] { return restore.count() == 2; }));
  ZvTime_msleep(50);
  std::lock_guard<std::mutex> l(restore.mutex);
  ASSERT_EQ(restore.reports.size(), 2u);
  EXPECT_EQ(restore.reports[1].second, ZV_RESULT_RESTORE_STOPPED);
  EXPECT_EQ(restore.reports[1].first, silent.path);
}

TEST_F(RestoreTest, PortsThatCannotBeOpenedFailAtOnce) {
  const ZvString missing("/dev/does-not-exist"), empty("");
  EXPECT_EQ(ZvControl_startRestoreCommunication(control, &missing), ZV_RESULT_PORT_NOT_OPENED);
  EXPECT_EQ(ZvControl_startRestoreCommunication(control, &empty), ZV_RESULT_PORT_NOT_OPENED);
  EXPECT_EQ(ZvControl_startRestoreCommunication(control, nullptr), ZV_RESULT_PORT_NOT_OPENED);
  // A port another control holds.
  ZvControl* other = ZvControl_construct();
  ZvResultValue r;
  {
    // The terminal must outlive the other control's worker, so that control is destroyed inside
    // the block, before the master is closed.
    SilentPty silent;
    const ZvString name(silent.path.c_str());
    ASSERT_EQ(ZvControl_startRestoreCommunication(other, &name), ZV_RESULT_OK);
    r = ZvControl_startRestoreCommunication(control, &name);
    ZvControl_destruct(other);  // stops its worker
  }
  EXPECT_EQ(r, ZV_RESULT_PORT_IN_USE);
  ZvTime_msleep(20);
  EXPECT_EQ(restore.count(), 0u);  // the other control's report went to its own handlers
}

// The same device from a world file: port "pty", the speed in bits per second.
TEST(RestoreWorld, BrickedDeviceFromAWorldFile) {
  const std::string path = ::testing::TempDir() + "restore_world.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("world.base", zorvek::Variant("empty"));
    w.setSetting("world.device0.port", zorvek::Variant("pty"));
    w.setSetting("world.device0.number", zorvek::Variant(0x02680009));
    w.setSetting("world.device0.productCode", zorvek::Variant("KTa-300-A2G4"));
    w.setSetting("world.device0.lineBaud", zorvek::Variant(19200));
    w.setSetting("world.device0.bricked", zorvek::Variant(1));
    ASSERT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
  }
  ZvSimulator_reset();
  // Configuring with null takes the world from this variable. It is unset before the result is
  // checked, so a failed check cannot leave it set for later tests.
  setenv("ZORVEK_SIM", path.c_str(), 1);
  const ZvResultValue r = ZvSimulator_configure(nullptr);
  unsetenv("ZORVEK_SIM");
  ASSERT_EQ(r, ZV_RESULT_OK);
  ZvStringArray ports;
  ZvSimulator_portNames(&ports);
  if (ports.count() != 1) GTEST_SKIP() << "no pseudo-terminals here";
  ZvControl* c = ZvControl_construct();
  RestoreRecorder rec;
  ZvControl_addCallbackHandler(c, rec.callbackTable(), 1);
  zvapi::setRestoreTimeoutMs(3 * kPtyAnswerMs);
  ASSERT_EQ(ZvControl_startRestoreCommunication(c, &ports[0]), ZV_RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return rec.count() == 1; }, 6 * kPtyAnswerMs));
  EXPECT_EQ(rec.reports[0].second, ZV_RESULT_OK);
  // No stop needed: the port is free once the outcome is known.
  ZvPortInfo port;
  std::strncpy(port.portName, ports[0].c_str(), sizeof port.portName - 1);
  ASSERT_TRUE(ZvScanner_scanPort(&port, ZV_BAUD_AUTO, kPtyAnswerMs, 0));
  EXPECT_EQ(port.deviceId.number, 0x02680009u);
  // The control goes first, while the recorder it reports to and the simulated port still exist.
  ZvControl_destruct(c);
  zvapi::setRestoreTimeoutMs(30000);
  ZvSimulator_reset();
}

}  // namespace
