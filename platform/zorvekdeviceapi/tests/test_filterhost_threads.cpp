// Host processing in two controls at once (each reprocessing the same recording),
// and the hand-over of the journal while filters run.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "devapi_fixture.h"
#include "journaller.h"

namespace {

const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_TEST_FILTER_DIR, 1), 0);

class Done : public ZvCallback {
 public:
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current == total) done = true;
  }
  std::atomic<bool> done{false};
};

}  // namespace

TEST(FilterHostThreads, TwoControlsReprocessInParallel) {
  (void)kFilterPath;
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const ZvString path((std::string(::testing::TempDir()) + "/parallel_" + std::to_string(::getpid()) + ".ktb").c_str());
  {
    Recorder live;
    ZvControl* c = ZvControl_construct();
    ZvControl_addCallbackHandler(c, live.callbackTable(), 1);
    const ZvPortInfo p = simPort("sim:2");
    ASSERT_TRUE(ZvControl_openPort_1(c, &p, 0, 0));
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* d = ZvControl_device(c, &none);
    ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
    ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
    ASSERT_TRUE(ZvDevice_startRecording(d));
    for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
    // A delivered packet has been recorded: 1 s at 400 Hz.
    ASSERT_TRUE(waitFor([&] { return live.packetCount() >= 400; }, 10000));
    ASSERT_TRUE(ZvDevice_closeLogFile(d));
    ZvControl_destruct(c);
  }
  Journaller journal(ZvString((::testing::TempDir() + "/parallel_journal.log").c_str()), true, ALERT);
  brioSetLogger(&journal);
  auto run = [&path](int* packets) {
    ZvControl* c = ZvControl_construct();
    Done done;
    ZvControl_addCallbackHandler(c, done.callbackTable(), 1);
    ZvControl_setOptions(c, ZV_OPTION_ORIENTATION, 0);
    if (!ZvControl_openLogFile(c, &path)) return;
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(c, &none);
    const ZvString exact("exact");
    ZvDevice_setBrioFilterProfile_1(f, &exact);
    ZvFilterProfileArray list;
    for (int i = 0; i < 3; ++i) {
      done.done = false;
      if (!ZvDevice_loadLogFile(f)) break;
      waitFor([&] { return done.done.load(); }, 10000);
      ZvDevice_availableBrioFilterProfiles(f, &list);
    }
    ZvDataPacket p;
    int withOrientation = 0;
    for (int i = 0; i < ZvDevice_getDataPacketCount(f); ++i)
      if (ZvDevice_getDataPacketByIndex(f, i, &p) && ZvDataPacket_containsOrientation(&p)) ++withOrientation;
    *packets = withOrientation;
    ZvControl_destruct(c);
  };
  int a = 0, b = 0;
  std::thread t1(run, &a), t2(run, &b);
  t1.join();
  t2.join();
  // The journal may be deleted as soon as the call returns.
  brioSetLogger(nullptr);
  EXPECT_GT(a, 300);
  EXPECT_EQ(a, b);
  std::remove(path.c_str());
  ZvSimulator_reset();
}

// A control closed while its port's reader thread runs the host filter over live
// packets: the close waits for the step under way before it ends the filter.
TEST(FilterHostThreads, CloseDuringLiveHostProcessingWaitsForTheStep) {
  (void)kFilterPath;
  for (int round = 0; round < 10; ++round) {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    Recorder live;
    ZvControl* c = ZvControl_construct();
    ZvControl_addCallbackHandler(c, live.callbackTable(), 1);
    const ZvPortInfo p = simPort("sim:2");
    ASSERT_TRUE(ZvControl_openPort_1(c, &p, 0, 0));
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* d = ZvControl_device(c, &none);
    const ZvString exact("exact");
    ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(d, &exact));
    ZvDevice_setOptions(d, ZV_OPTION_ORIENTATION, 0);
    ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return live.packetCount() > 0; }, 10000));
    // Two seconds of packets in the link, and the close at once.
    for (int t = 0; t < 2000; t += 100) ZvSimulator_advance(100);
    ZvControl_destruct(c);
  }
  ZvSimulator_reset();
}
