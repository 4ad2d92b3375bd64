// Life cycles, callbacks that call back, reply matching under a data stream.
#include <fstream>
#include <sstream>
#include <thread>

#include "journaller.h"

#include "devapi_fixture.h"

namespace {

using ThreadsTest = SimFixture;

TEST_F(ThreadsTest, DestroyedDeviceAnswersHarmlesslyAlsoMidCall) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  EXPECT_GE(ZvDevice_addRef(d), 2);  // queued events hold references too
  // A blocking call under way on another thread when the control closes.
  ZvSimFault late{ZV_SIM_FAULT_DELAY_REPLIES, 0, 1500};
  ZvSimulator_injectFault("sim:0", &late);
  std::atomic<int> result{-1};
  std::thread caller([&] {
    ZvMessage req, reply;
    ZvMessage_constructSized(&req, 0);
    ZvMessage_setMessageId(&req, 0x62);
    result = ZvDevice_sendCustomMessage(d, &req, 1, &reply, 5000);
  });
  ZvTime_msleep(100);
  ZvControl_close(control);
  caller.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ZvDevice_isValid(d));
  EXPECT_EQ(recorder.destroyed.load(), 1);
  EXPECT_EQ(recorder.destroyedWhileValid.load(), 1);
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_DESTROYED);
  EXPECT_FALSE(ZvDevice_gotoMeasurement(d));
  EXPECT_EQ(ZvDevice_updateRate(d), 0);
  ZvOutputConfigurationArray config;
  ZvDevice_outputConfiguration(d, &config);
  EXPECT_EQ(config.count(), 0u);
  EXPECT_EQ(ZvDevice_deviceId(d).number, 0x02680001u);  // still readable
  EXPECT_EQ(ZvControl_deviceCount(control), 0);
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    ASSERT_FALSE(recorder.states.empty());
    EXPECT_EQ(recorder.states.back().first, ZV_DEVICE_STATE_DESTROYED);
    EXPECT_EQ(recorder.states.back().second, ZV_DEVICE_STATE_CONFIGURATION);
  }
  ZvDevice_release(d);
}

// Calls back into the interface with a blocking call from inside a live-data callback.
class Reentrant : public Recorder {
 public:
  void onLiveDataAvailable(ZvDevice* d, const ZvDataPacket* p) override {
    Recorder::onLiveDataAvailable(d, p);
    if (answered.load() >= 5) return;
    ZvMessage req, reply;
    ZvMessage_constructSized(&req, 0);
    ZvMessage_setMessageId(&req, 0x62);
    if (ZvDevice_sendCustomMessage(d, &req, 1, &reply, 0) && ZvMessage_messageId(&reply) == 0x63) ++answered;
  }
  std::atomic<int> answered{0};
};

TEST_F(ThreadsTest, HandlerMayWaitForARepliesInsideACallback) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  Reentrant own;
  ZvDevice_addCallbackHandler(d, own.callbackTable(), 1);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  EXPECT_TRUE(waitFor([&] { return own.answered.load() >= 5; }));
  EXPECT_TRUE(ZvDevice_gotoConfig(d));
  ZvDevice_removeCallbackHandler(d, own.callbackTable(), 1);
  // Removal does not wait for a delivery under way (the state report of gotoConfig);
  // closing does, so the handler outlives every call.
  ZvControl_close(control);
}

TEST_F(ThreadsTest, ChainZeroReplacesChainOneAppends) {
  Recorder a, b;
  ZvControl_addCallbackHandler(control, a.callbackTable(), 1);
  ZvControl_addCallbackHandler(control, b.callbackTable(), 0);  // only b from now on
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  ZvControl_close(control);
  EXPECT_FALSE(b.states.empty());
  EXPECT_TRUE(a.states.empty());
  EXPECT_TRUE(recorder.states.empty());
  ZvControl_addCallbackHandler(control, a.callbackTable(), 1);
  ZvControl_removeCallbackHandler(control, b.callbackTable(), 1);
  d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvControl_close(control);
  EXPECT_FALSE(a.states.empty());
}

TEST_F(ThreadsTest, RepliesBelongToTheirRequestsWhileDataStreams) {
  ZvDevice* d = open("sim:2");  // 400 Hz
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  // Two threads ask different questions; each reply must answer its own request.
  std::atomic<int> wrong{0}, done{0};
  auto ask = [&](uint8_t mid, uint8_t expectedReply, size_t size) {
    for (int i = 0; i < 500; ++i) {
      ZvMessage req, reply;
      ZvMessage_constructSized(&req, 0);
      ZvMessage_setMessageId(&req, mid);
      if (!ZvDevice_sendCustomMessage(d, &req, 1, &reply, 0) || ZvMessage_messageId(&reply) != expectedReply ||
          ZvMessage_dataSize(&reply) != size)
        ++wrong;
      ++done;
    }
  };
  const int64_t sentBefore = ZvSimulator_framesSent("sim:2");
  std::thread t1(ask, 0x00, 0x01, 40), t2(ask, 0x62, 0x63, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(done.load(), 1000);
  EXPECT_EQ(wrong.load(), 0);
  // Data frames went out between the replies; their reports may still be on the way.
  EXPECT_GT(ZvSimulator_framesSent("sim:2") - sentBefore - 1000, 10);
  EXPECT_TRUE(waitFor([&] { return recorder.packetCount() > 10u; }));
  EXPECT_TRUE(ZvDevice_gotoConfig(d));
}

TEST_F(ThreadsTest, PulledPortDestroysTheDevice) {
  ZvDevice* d = open("sim:1");
  ASSERT_NE(d, nullptr);
  ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 0, 0};
  ZvSimulator_injectFault("sim:1", &pull);
  EXPECT_TRUE(waitFor([&] { return ZvControl_deviceCount(control) == 0; }));
  EXPECT_TRUE(waitFor([&] { return recorder.destroyed.load() == 1; }));
  EXPECT_EQ(recorder.destroyedWhileValid.load(), 1);
  // The port can be opened again.
  EXPECT_NE(open("sim:1"), nullptr);
}

// Mode changes of a station running on another thread while the control closes: the
// units that a change makes follow are never reached after the control released them.
TEST_F(ThreadsTest, StationModeChangesDuringTheCloseLeaveItsUnitsAlone) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZvDevice* d = open("sim:3");
    ASSERT_NE(d, nullptr);
    ZvDevice_addRef(d);
    std::atomic<int> changes{0};
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
      for (bool measure = true; !stop.load(); measure = !measure) {
        if (!(measure ? ZvDevice_gotoMeasurement(d) : ZvDevice_gotoConfig(d))) break;
        ++changes;
      }
    });
    const bool changing = waitFor([&] { return changes.load() >= 1 + round % 3; });
    ZvControl_close(control);
    stop = true;
    toggler.join();
    EXPECT_TRUE(changing);
    EXPECT_FALSE(ZvDevice_isValid(d));
    ZvDevice_release(d);
  }
}

TEST_F(ThreadsTest, ControlsAreIndependent) {
  ZvControl* second = ZvControl_construct();
  const ZvPortInfo p = simPort("sim:4");
  ASSERT_TRUE(ZvControl_openPort_1(second, &p, 0, 0));
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  std::thread t([&] { ZvControl_destruct(second); });
  EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
  t.join();
  EXPECT_TRUE(ZvDevice_isValid(d));
  EXPECT_TRUE(ZvDevice_gotoConfig(d));
}

TEST_F(ThreadsTest, LoggerWritesFromInterfaceThreadsUntilReset) {
  const std::string path = ::testing::TempDir() + "devapi_logger.log";
  auto* journal = new Journaller(ZvString(path.c_str()), true, ALERT);
  brioSetLogger(journal);
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimFault f{ZV_SIM_FAULT_CORRUPT_FRAME, 3, 0};
  ZvSimulator_injectFault("sim:0", &f);
  // Data keeps flowing on the reader thread while the journal is taken away.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      ZvSimulator_advance(10);
      ZvTime_msleep(1);
    }
  });
  EXPECT_TRUE(waitFor([&] { return recorder.missed.load() >= 1; }));
  brioSetLogger(nullptr);
  delete journal;  // no interface thread may be inside a write now
  ZvSimFault again{ZV_SIM_FAULT_CORRUPT_FRAME, 2, 0};
  ZvSimulator_injectFault("sim:0", &again);
  ZvTime_msleep(50);
  stop = true;
  feeder.join();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("bad checksum"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[ALERT]"), std::string::npos) << text.str();
}

TEST_F(ThreadsTest, TerminateClosesEveryControl) {
  ZvControl* second = ZvControl_construct();
  Recorder other;
  ZvControl_addCallbackHandler(second, other.callbackTable(), 1);
  const ZvPortInfo p = simPort("sim:1");
  ASSERT_TRUE(ZvControl_openPort_1(second, &p, 0, 0));
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvDevice_addRef(d);  // kept beyond the control's hold
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  brioTerminate();
  EXPECT_FALSE(ZvDevice_isValid(d));
  ZvDevice_release(d);
  EXPECT_EQ(ZvControl_deviceCount(control), 0);
  EXPECT_EQ(ZvControl_deviceCount(second), 0);
  EXPECT_EQ(recorder.destroyed.load(), 1);
  EXPECT_EQ(other.destroyed.load(), 1);
  EXPECT_FALSE(ZvSimulator_isEnabled());
  ZvControl_destruct(second);
}

// Destroys its control from inside a callback.
class SelfDestruct : public ZvCallback {
 public:
  void onDeviceStateChanged(ZvDevice*, ZvDeviceState n, ZvDeviceState) override {
    if (n == ZV_DEVICE_STATE_MEASUREMENT && control) {
      ZvControl* c = control;
      control = nullptr;
      ZvControl_destruct(c);
      done = true;
    }
  }
  ZvControl* control = nullptr;
  std::atomic<bool> done{false};
};

TEST_F(ThreadsTest, ControlMayBeDestroyedFromItsOwnCallback) {
  SelfDestruct handler;
  handler.control = ZvControl_construct();
  ZvControl_addCallbackHandler(handler.control, handler.callbackTable(), 1);
  const ZvPortInfo p = simPort("sim:2");
  ASSERT_TRUE(ZvControl_openPort_1(handler.control, &p, 0, 0));
  ZvDevice* d = ZvControl_device(handler.control, nullptr);
  ASSERT_NE(d, nullptr);
  ZvDevice_addRef(d);
  ZvDevice_gotoMeasurement(d);
  EXPECT_TRUE(waitFor([&] { return handler.done.load(); }));
  EXPECT_TRUE(waitFor([&] { return !ZvDevice_isValid(d); }));
  // The control is let go on a thread of its own, which delivers what was still queued
  // to the handler; each queued report holds a reference to the device until delivered.
  EXPECT_TRUE(waitFor([&] {
    const int refs = ZvDevice_addRef(d);
    ZvDevice_release(d);
    return refs == 2;  // ours and this probe's
  }, 10000));
  ZvDevice_release(d);
  // The port is free again.
  EXPECT_NE(open("sim:2"), nullptr);
}

}  // namespace
