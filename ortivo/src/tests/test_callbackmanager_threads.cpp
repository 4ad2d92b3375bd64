// The callback manager across threads: fan-outs run side by side, registration waits
// for a running fan-out, and events reach every table registered throughout while
// other tables come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "callbackmanagerorv.h"
#include "orv_wait.h"

namespace {

using orvtest::Clock;
using orvtest::waitUntil;

}  // namespace

TEST(CallbackManagerThreads, FanOutsRunSideBySide) {
  // Each handler waits until both threads are inside a handler at once.
  struct Meeting : ZvOrvCallback {
    void onScanDone(const ZvDeviceIdArray*) override {
      ++inside;
      met = waitUntil([&] { return inside.load() >= 2; }) || met;
    }
    std::atomic<int> inside{0};
    std::atomic<bool> met{false};
  } meeting;
  CallbackManagerOrv m;
  m.addCallbackHandler(&meeting, false);
  std::thread a([&] { m.onScanDone(nullptr); }), b([&] { m.onScanDone(nullptr); });
  a.join();
  b.join();
  EXPECT_TRUE(meeting.met);
}

TEST(CallbackManagerThreads, RegistrationWaitsForTheRunningFanOut) {
  struct Blocking : ZvOrvCallback {
    void onScanDone(const ZvDeviceIdArray*) override {
      entered = true;
      waitUntil([&] { return release.load(); });
      finished = true;
    }
    std::atomic<bool> entered{false}, release{false}, finished{false};
  } blocking;
  ZvOrvCallback other;
  CallbackManagerOrv m;
  m.addCallbackHandler(&blocking, false);
  std::thread fan([&] { m.onScanDone(nullptr); });
  ASSERT_TRUE(waitUntil([&] { return blocking.entered.load(); }));
  std::atomic<bool> added{false};
  std::thread adder([&] {
    m.addCallbackHandler(&other, false);
    added = true;
  });
  // The add cannot return while the handler runs; let the handler go and it does.
  EXPECT_FALSE(added.load());
  blocking.release = true;
  adder.join();
  fan.join();
  EXPECT_TRUE(blocking.finished.load());
  EXPECT_TRUE(added.load());
}

TEST(CallbackManagerThreads, StableTablesSeeEveryEvent) {
  struct Counter : ZvOrvCallback {
    void onOrvDone(ZvDeviceId, ZvOrvResultValue) override { ++count; }
    std::atomic<int> count{0};
  };
  CallbackManagerOrv m;
  Counter stable1, stable2;
  std::vector<Counter> churn(8);
  m.addCallbackHandler(&stable1, false);
  m.addCallbackHandler(&stable2, false);
  const int perThread = 2000;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int k = 0; !done; ++k) {
      Counter& c = churn[k % churn.size()];
      m.addCallbackHandler(&c, false);
      m.removeCallbackHandler(&churn[(k + 3) % churn.size()], false);
    }
  });
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t)
    raisers.emplace_back([&] {
      ZvDeviceId id{};
      for (int k = 0; k < perThread; ++k) m.onOrvDone(id, ZvOrvResultGood);
    });
  for (std::thread& t : raisers) t.join();
  done = true;
  changer.join();
  EXPECT_EQ(stable1.count.load(), 4 * perThread);
  EXPECT_EQ(stable2.count.load(), 4 * perThread);
}
