// The serial driver and restore communication from several threads: requests through
// termios while data streams and the port closes, and a restore stopped from two
// threads at once.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "devapi_fixture.h"
#include "ports_fixture.h"

namespace {

// Puts the serial driver and restore communication under calls from several threads at once, on
// pseudo-terminals. One test closes the port while two threads keep sending requests and
// measurement data streams; the other lets two threads stop the same restore and counts the
// reports. Threads are joined before what they use is released.
class SerialThreads : public SimFixture {};

TEST_F(SerialThreads, RequestsWhileStreamingAndClosing) {
  const std::string pty = firstPty();
  if (pty.empty()) GTEST_SKIP() << "no pseudo-terminals here";
  const ZvPortInfo port = simPort(pty.c_str());
  ASSERT_TRUE(ZvControl_openPort_1(control, &port, 0, 0));
  ZvDevice* d = ZvControl_device(control, nullptr);
  ASSERT_NE(d, nullptr);
  // The asking threads go on using d after the port is closed, so the test needs its own reference
  // until they are joined.
  ZvDevice_addRef(d);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 2; ++t)
    askers.emplace_back([&] {
      ZvMessage req;
      ZvMessage_constructSized(&req, 0);
      ZvMessage_setBusId(&req, 0xFF);
      ZvMessage_setMessageId(&req, 0x1C);  // product code
      while (!stop) {
        ZvMessage reply;
        // Only a reply with the expected id counts. Once the port is closed the calls may fail,
        // and the loop simply goes on until stop is set.
        if (ZvDevice_sendCustomMessage(d, &req, 1, &reply, 500) && ZvMessage_messageId(&reply) == 0x1D) ++answered;
      }
    });
  ASSERT_TRUE(waitFor([&] { return answered.load() >= 20 && recorder.packetCount() >= 20; }));
  const ZvDeviceId id = ZvDevice_deviceId(d);
  ZvControl_closePort(control, &id);
  // Gives the threads time to send requests to a device whose port is already closed.
  ZvTime_msleep(20);
  stop = true;
  for (auto& t : askers) t.join();
  EXPECT_FALSE(ZvDevice_isValid(d));
  ZvDevice_release(d);
  // The port is free again.
  ASSERT_TRUE(ZvControl_openPort_1(control, &port, 0, 0));
}

TEST_F(SerialThreads, RestoreStoppedFromTwoThreadsReportsOnce) {
  struct Reports : ZvCallback {
    void onRestoreCommunication(const ZvString*, ZvResultValue r) override {
      // Counted before all, because the test waits on all: once that has risen, stopped is up to
      // date too.
      if (r == ZV_RESULT_RESTORE_STOPPED) ++stopped;
      ++all;
    }
    std::atomic<int> stopped{0}, all{0};
  } reports;
  ZvControl_addCallbackHandler(control, reports.callbackTable(), 1);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master) | unlockpt(master) | ptsname_r(master, name, sizeof name), 0);
  const ZvString port(name);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ZvControl_startRestoreCommunication(control, &port), ZV_RESULT_OK);
    // Pauses of 0, 30 and 60 ms let the stops meet the restore at different points, the first
    // right after its start.
    ZvTime_msleep(30 * round);
    std::thread a([&] { ZvControl_stopRestoreCommunication(control); });
    std::thread b([&] { ZvControl_stopRestoreCommunication(control); });
    a.join();
    b.join();
    // Each round waits for its report before the next start, as a control runs one restore at a
    // time.
    ASSERT_TRUE(waitFor([&] { return reports.all.load() == round + 1; }));
  }
  ZvTime_msleep(30);
  EXPECT_EQ(reports.stopped.load(), 3);
  EXPECT_EQ(reports.all.load(), 3);
  // reports is local to this test while the control lives on, so the handler has to go before the
  // function returns.
  ZvControl_removeCallbackHandler(control, reports.callbackTable(), 1);
  ::close(master);
}

}  // namespace
