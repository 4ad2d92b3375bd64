// The library's thread object and condition variable, as behaviour with lower bounds
// on time only (and generous upper bounds where promptness is the point).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "orv_wait.h"
#include "zorvek_threads.h"

namespace {

using orvtest::Clock;
using orvtest::waitUntil;

long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Stepper : zorvek::StandardThread {
  explicit Stepper(int ms) : wait(ms) {}
  ~Stepper() override { stopThread(); }
  void initFunction() override { ++inits; }
  void exitFunction() override { ++exits; }
  int innerFunction() override {
    {
      std::lock_guard<std::mutex> l(mutex);
      calls.push_back(Clock::now());
    }
    if (stopFromInside) stopThread();
    return wait;
  }
  int wait;
  std::atomic<int> inits{0}, exits{0};
  std::atomic<bool> stopFromInside{false};
  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  size_t callCount() {
    std::lock_guard<std::mutex> l(mutex);
    return calls.size();
  }
};

}  // namespace

TEST(StandardThread, StepsAtTheReturnedInterval) {
  Stepper t(250);
  EXPECT_FALSE(t.isAlive());
  t.stopThread();  // not started: nothing
  ASSERT_TRUE(t.startThread("Stepper"));
  EXPECT_FALSE(t.startThread("Other"));
  EXPECT_TRUE(t.isRunning());
  ASSERT_TRUE(waitUntil([&] { return t.callCount() >= 3; }));
  t.stopThread();
  EXPECT_FALSE(t.isAlive());
  EXPECT_TRUE(t.isTerminating());
  EXPECT_EQ(t.inits.load(), 1);
  EXPECT_EQ(t.exits.load(), 1);
  for (size_t k = 1; k < t.calls.size(); ++k)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(t.calls[k] - t.calls[k - 1]).count(), 250);
  // It starts again after it has ended.
  ASSERT_TRUE(t.startThread(nullptr));
  ASSERT_TRUE(waitUntil([&] { return t.inits.load() == 2; }));
  t.stopThread();
  EXPECT_EQ(t.exits.load(), 2);
}

TEST(StandardThread, LongWaitStopsPromptly) {
  Stepper t(60000);
  ASSERT_TRUE(t.startThread("Long"));
  ASSERT_TRUE(waitUntil([&] { return t.callCount() >= 1; }));
  const Clock::time_point start = Clock::now();
  t.stopThread();
  EXPECT_LT(msSince(start), 30000);  // the 60 s wait is cut into 100 ms slices
  EXPECT_EQ(t.exits.load(), 1);
}

TEST(StandardThread, StopFromInsideAndPriority) {
  Stepper t(0);
  EXPECT_FALSE(t.setPriority(5));
  EXPECT_EQ(t.priority(), 5);
  t.stopFromInside = true;
  ASSERT_TRUE(t.startThread("Self"));
  ASSERT_TRUE(waitUntil([&] { return t.exits.load() == 1; }));
  EXPECT_TRUE(t.isTerminating());
  EXPECT_EQ(t.priority(), 6);
  EXPECT_EQ(t.callCount(), 1u);
}

TEST(WaitCondition, TimedWaitAndSignal) {
  zorvek::Mutex mutex;
  zorvek::WaitCondition condition(mutex);
  mutex.claimMutex();
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(condition.wait(50ul));
  EXPECT_GE(msSince(start), 50);
  // The mutex's owner and depth stay as they were through the wait.
  EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
  EXPECT_EQ(mutex.lockCount(), 1);

  std::atomic<bool> ready{false};
  std::thread signaller([&] {
    waitUntil([&] { return ready.load(); });
    zorvek::MutexClaim claim(mutex);
    condition.signal();
  });
  ready = true;
  // Releases the mutex while blocked, so the signaller can claim it.
  EXPECT_TRUE(condition.wait(60000ul));
  mutex.releaseMutex();
  signaller.join();
}
