// The callback manager across threads: fan-outs run side by side, registration waits
// for a running fan-out, and events reach every table registered throughout while
// other tables come and go. The lock's write claim belongs to its writer thread.
#include <gtest/gtest.h>
#include <pthread.h>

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
  // Each side takes the next tick when its event happens, so the order is on record.
  std::atomic<int> ticks{0};
  struct Blocking : ZvOrvCallback {
    explicit Blocking(std::atomic<int>& t) : ticks(t) {}
    void onScanDone(const ZvDeviceIdArray*) override {
      entered = true;
      waitUntil([&] { return release.load(); });
      finished = true;
      finishedAt = ++ticks;
    }
    std::atomic<int>& ticks;
    std::atomic<bool> entered{false}, release{false}, finished{false};
    std::atomic<int> finishedAt{0};
  } blocking(ticks);
  ZvOrvCallback other;
  CallbackManagerOrv m;
  m.addCallbackHandler(&blocking, false);
  std::thread fan([&] { m.onScanDone(nullptr); });
  EXPECT_TRUE(waitUntil([&] { return blocking.entered.load(); }));
  std::atomic<bool> added{false};
  std::atomic<int> addedAt{0};
  std::thread adder([&] {
    m.addCallbackHandler(&other, false);
    addedAt = ++ticks;
    added = true;
  });
  // The adder queues as a writer behind the handler's read claim; an add that does not
  // wait returns here instead.
  EXPECT_TRUE(waitUntil([&] { return added.load() || m.lock().waitingWriters() == 1; }));
  EXPECT_FALSE(added.load());
  // Let the handler go; only then may the add return.
  blocking.release = true;
  adder.join();
  fan.join();
  EXPECT_TRUE(blocking.finished.load());
  EXPECT_TRUE(added.load());
  EXPECT_EQ(1, blocking.finishedAt.load());
  EXPECT_EQ(2, addedAt.load());
  EXPECT_EQ(0, m.lock().waitingWriters());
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

TEST(MutexReadWriteThreads, NonWriterCannotReleaseTheWriteClaim) {
  zorvek::MutexReadWrite lock;
  std::atomic<int> step{0};
  std::thread writer([&] {
    lock.claimMutex(true);
    lock.claimMutex(true);
    step = 1;
    waitUntil([&] { return step.load() == 2; });
    // Both claims are still there: the other thread's releases took none of them.
    EXPECT_TRUE(lock.releaseMutex(true));
    EXPECT_TRUE(pthread_equal(lock.writer(), pthread_self()));
    EXPECT_TRUE(lock.releaseMutex(true));
    EXPECT_EQ(lock.writer(), pthread_t(0));
  });
  EXPECT_TRUE(waitUntil([&] { return step.load() == 1; }));
  const pthread_t writerThread = writer.native_handle();
  EXPECT_FALSE(lock.releaseMutex(true));
  EXPECT_FALSE(lock.releaseMutex(true));
  EXPECT_FALSE(lock.releaseMutex(false));  // holds no read claim either
  EXPECT_TRUE(pthread_equal(lock.writer(), writerThread));
  step = 2;
  writer.join();
  EXPECT_FALSE(lock.releaseMutex(true));
}
