// Battery polling over measuring wireless units: which unit each tick asks, the two
// intervals, and a timer destroyed while its request is still being written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>

#include "batterytimer.h"
#include "brio_test_helpers.h"
#include "requestbatterythread.h"
#include "wireless_test_helpers.h"

namespace {

class BatteryTimerTest : public BrioFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override { w.devices[w.deviceCount++] = wirelessSecondStation(); }
  void TearDown() override {
    timer.reset();
    BrioFixture::TearDown();
  }
  // The station's units connected and measuring.
  void measure(const char* port, uint64_t station) {
    ASSERT_TRUE(open(port));
    BrioDeviceRequester r(*control, briotestId(station));
    ASSERT_TRUE(r.device()->enableRadio(11));
    const ZvDeviceIdArray units = r.device()->childDeviceIds();
    ASSERT_EQ(units.count(), 3u);
    ASSERT_TRUE(briotestWait([&] {
      for (const ZvDeviceId& u : units) {
        BrioDeviceRequester unit(*control, u);
        if (unit.device()->connectivityState() != ZV_CONNECTIVITY_WIRELESS) return false;
      }
      return true;
    }));
    ASSERT_TRUE(r.device()->gotoMeasurement());
    ASSERT_TRUE(briotestWait([&] { return control->isMeasuring(units[2]); }));
  }
  void stopMeasuring(uint64_t station) {
    BrioDeviceRequester r(*control, briotestId(station));
    ASSERT_TRUE(r.device()->gotoConfig());
  }
  // One tick, as the timer's timeout gives it.
  ZvDeviceId tick() {
    QMetaObject::invokeMethod(timer.get(), "requestBatteryLevel");
    return timer->lastRequested();
  }
  ZvDeviceIdArray unitsOf(uint64_t station) {
    BrioDeviceRequester r(*control, briotestId(station));
    return r.device()->childDeviceIds();
  }
  std::unique_ptr<BatteryTimer> timer;
};

TEST_F(BatteryTimerTest, TicksWalkTheCandidatesThenSlowDown) {
  timer = std::make_unique<BatteryTimer>(*control);
  EXPECT_EQ(timer->interval(), BatteryTimer::SHORT_INTERVAL);
  EXPECT_FALSE(timer->isActive());
  // Nothing measuring: the long interval, no request.
  ASSERT_TRUE(open("sim:0"));
  EXPECT_EQ(tick().number, 0u);
  EXPECT_EQ(timer->interval(), BatteryTimer::LONG_INTERVAL);
  EXPECT_TRUE(timer->pendingRequests().isEmpty());

  timer = std::make_unique<BatteryTimer>(*control);
  measure("sim:3", kSim3);
  const ZvDeviceIdArray units = unitsOf(kSim3);
  std::vector<uint64_t> asked;
  std::vector<int> intervals;
  for (int i = 0; i < 5; ++i) {
    asked.push_back(tick().number);
    intervals.push_back(timer->interval());
  }
  const uint64_t a = units[0].number, b = units[1].number, c = units[2].number;
  EXPECT_EQ(asked, (std::vector<uint64_t>{a, b, c, a, b}));
  EXPECT_EQ(intervals, (std::vector<int>{500, 500, 500, 30000, 30000}));
  // A restart keeps the long interval.
  timer->start();
  EXPECT_EQ(timer->interval(), BatteryTimer::LONG_INTERVAL);
  timer->stop();
  // The answers arrive as the control's signal.
  std::set<uint64_t> answered;
  QObject::connect(control.get(), &BrioCallback::batteryLevelChanged,
                   [&](KtcInfo info) { answered.insert(info.deviceId.number); });
  EXPECT_TRUE(briotestWait([&] { return answered.size() == 3; }));
  for (RequestBatteryThread* t : timer->pendingRequests()) EXPECT_TRUE(t->wait());
  // The next tick deletes the finished requests.
  tick();
  EXPECT_EQ(timer->pendingRequests().size(), 1);

  // The last unit asked is no candidate any more: the first is asked.
  measure("sim:8", kSim8);
  const ZvDeviceIdArray second = unitsOf(kSim8);
  for (int i = 0; i < 10 && timer->lastRequested().number != second[0].number; ++i) tick();
  ASSERT_EQ(timer->lastRequested().number, second[0].number);
  stopMeasuring(kSim8);
  ASSERT_TRUE(briotestWait([&] { return !control->isMeasuring(second[0]); }));
  EXPECT_EQ(tick().number, a);
  stopMeasuring(kSim3);
}

TEST_F(BatteryTimerTest, DestroyingTheTimerWaitsForItsRequest) {
  measure("sim:3", kSim3);
  timer = std::make_unique<BatteryTimer>(*control);
  const ZvSimFault slow{ZV_SIM_FAULT_SLOW_WRITES, 0, 300};
  ASSERT_EQ(ZvSimulator_injectFault("sim:3", &slow), 1);
  QElapsedTimer elapsed;
  elapsed.start();
  tick();
  ASSERT_EQ(timer->pendingRequests().size(), 1);
  ASSERT_FALSE(timer->pendingRequests().first()->isDone());
  // The request's frame takes 300 ms to write: a destructor that returned before it ended
  // would return at once.
  timer.reset();
  EXPECT_GE(elapsed.elapsed(), 300);
  control.reset();  // right after: nothing calls into it any more
  QCoreApplication::processEvents();
}

}  // namespace
