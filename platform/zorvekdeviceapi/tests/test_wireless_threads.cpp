// Wireless units from several threads: battery requests and getters while the units
// stream, are rejected and accepted, and the recording stops with flushing; then the
// port closes under the callers.
#include <thread>

#include "devapi_fixture.h"
#include "ports_fixture.h"

namespace {

// Both tests run a simulated master with wireless units and call the library from several threads
// at once. In the first, three callers each poll one unit while another thread rejects and accepts
// the third, and the main thread records, stops and closes the port. In the second, a helper
// thread sits in stopRecording until the main thread aborts the flush. Callbacks only add to
// counters, which the main thread reads. Each test destructs its control before it resets the
// simulator.
class Counting : public ZvCallback {
 public:
  void onInfoResponse(ZvDevice*, ZvInfoRequest) override { ++info; }
  // One call can carry several packets, so the array's count is added rather than one.
  void onAllLiveDataAvailable(ZvDevicePtrArray*, const ZvDataPacketPtrArray* p) override { packets += p->count(); }
  void onBufferedDataAvailable(ZvDevice*, const ZvDataPacket*) override { ++buffered; }
  // Atomic, since the main thread polls the counters through waitFor while callbacks may still be
  // adding to them.
  std::atomic<int> info{0};
  std::atomic<size_t> packets{0};
  std::atomic<int> buffered{0};
};

TEST(WirelessThreads, UnitsUnderConcurrentCallers) {
  ASSERT_EQ(configureStationWorld(0.05), ZV_RESULT_OK);
  ZvControl* control = ZvControl_construct();
  Counting counting;
  ZvControl_addCallbackHandler(control, counting.callbackTable(), 1);
  const ZvPortInfo p = simPort("sim:3");
  ASSERT_TRUE(ZvControl_openPort_1(control, &p, 0, 0));
  const ZvDeviceId masterId = ZvDeviceId_make(0x00C20004);
  ZvDevice* master = ZvControl_device(control, &masterId);
  ASSERT_NE(master, nullptr);
  // The master is used once more after closePort, so the test holds its own reference until the
  // end.
  ZvDevice_addRef(master);
  ZvDevicePtrArray kids;
  ZvDevice_children(master, &kids);
  ASSERT_EQ(kids.count(), 3u);
  std::vector<ZvDevice*> units(kids.begin(), kids.end());
  for (ZvDevice* u : units) ZvDevice_addRef(u);  // kept beyond the port's closing
  ASSERT_TRUE(ZvDevice_enableRadio(master, 12));
  // Measurement starts only once each unit reports a wireless connection, as enabling the radio
  // does not by itself show that they have joined.
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));

  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::vector<std::thread> callers;
  // t is captured by value because the loop changes it while earlier threads run; the count of 3
  // asserted above keeps units[t] in range.
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&, t] {
      while (!stop) {
        ZvDevice* u = units[static_cast<size_t>(t)];
        // Only accepted requests count; a refusal is no failure here, since a unit may be rejected
        // or its port closed at that moment.
        if (ZvDevice_requestBatteryLevel(u)) ++asked;
        (void)ZvDevice_batteryLevel(u);
        (void)ZvDevice_lastKnownRssi(u);
        (void)ZvDevice_connectivityState(u);
        (void)ZvDevice_deviceState(u);
        ZvTime_msleep(5);
      }
    });
  // Three rounds of 30 + 30 ms sleep about 180 ms, well within the 600 ms recording. Each round
  // ends with an accept, so the third unit is not left rejected.
  std::thread decider([&] {
    const ZvDeviceId third = ZvDevice_deviceId(units[2]);
    for (int i = 0; i < 3 && !stop; ++i) {
      ZvDevice_rejectDevice(master, &third);
      ZvTime_msleep(30);
      ZvDevice_acceptDevice(master, &third);
      ZvTime_msleep(30);
    }
  });
  const std::string path = startRecordingIntoTempFile(master);
  ASSERT_FALSE(path.empty());
  ZvTime_msleep(600);
  ZvDevice_stopRecording(master);
  ZvDevice_closeLogFile(master);
  decider.join();
  ASSERT_TRUE(waitFor([&] { return counting.info.load() > 0 && counting.packets.load() > 50; }));
  ZvControl_closePort(control, &masterId);  // while the callers go on
  ZvTime_msleep(30);
  // With 5 ms between passes, the 30 ms before this give the callers several passes over units
  // whose port has closed.
  stop = true;
  // The callers use the unit pointers, so they must end before the references are released below.
  for (auto& t : callers) t.join();
  for (ZvDevice* u : units) {
    EXPECT_FALSE(ZvDevice_isValid(u));
    EXPECT_FALSE(ZvDevice_requestBatteryLevel(u));
    ZvDevice_release(u);
  }
  EXPECT_FALSE(ZvDevice_enableRadio(master, 11));
  ZvDevice_release(master);
  EXPECT_GT(asked.load(), 0);
  ZvControl_destruct(control);
  std::remove(path.c_str());
  ZvSimulator_reset();
}

// A resent packet that never arrives keeps the master flushing until abortFlushing,
// called from another thread, ends the wait; the recording then finalises.
TEST(WirelessThreads, AbortFlushingFromAnotherThread) {
  ASSERT_EQ(configureStationWorld(0.2), ZV_RESULT_OK);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvControl* control = ZvControl_construct();
  struct States : ZvCallback {
    void onDeviceStateChanged(ZvDevice*, ZvDeviceState n, ZvDeviceState) override {
      if (n == ZV_DEVICE_STATE_FLUSHING) ++flushing;
    }
    std::atomic<int> flushing{0};
  } states;
  ZvControl_addCallbackHandler(control, states.callbackTable(), 1);
  const ZvPortInfo p = simPort("sim:3");
  ASSERT_TRUE(ZvControl_openPort_1(control, &p, 0, 0));
  ZvDevice* master = ZvControl_device(control, nullptr);
  ASSERT_NE(master, nullptr);
  ASSERT_TRUE(ZvDevice_enableRadio(master, 11));
  ZvSimulator_advance(250);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  const std::string path = startRecordingIntoTempFile(master);
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 10; ++i) ZvSimulator_advance(100);
  ZvTime_msleep(100);
  // The reply announcing the resends is frame 1, the second resend frame 3.
  ZvSimFault drop{ZV_SIM_FAULT_DROP_FRAME, 3, 0};
  // Set before stopRecording is called, because the frame numbers refer to the traffic that the
  // stop sets off.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &drop));
  std::atomic<bool> stopped{false};
  // stopRecording does not return while the master flushes, so it needs its own thread; stopped
  // turns true only after it returns.
  std::thread stopper([&] {
    ZvDevice_stopRecording(master);
    stopped = true;
  });
  // Waiting for the flushing state makes the abort meet a flush in progress; outside one it
  // returns false, as checked further down.
  ASSERT_TRUE(waitFor([&] { return ZvDevice_deviceState(master) == ZV_DEVICE_STATE_FLUSHING; }));
  EXPECT_FALSE(stopped.load());
  EXPECT_TRUE(ZvDevice_abortFlushing(master));
  ASSERT_TRUE(waitFor([&] { return stopped.load(); }, 1000));  // well before the idle time-out
  stopper.join();
  EXPECT_EQ(ZvDevice_deviceState(master), ZV_DEVICE_STATE_MEASUREMENT);
  EXPECT_FALSE(ZvDevice_abortFlushing(master));  // no longer flushing
  EXPECT_TRUE(ZvDevice_closeLogFile(master));
  EXPECT_GE(states.flushing.load(), 1);
  ZvControl_destruct(control);
  std::remove(path.c_str());
  ZvSimulator_reset();
}

}  // namespace
