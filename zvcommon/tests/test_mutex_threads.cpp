/*
 * Checks that one thread can claim the mutex repeatedly and that other threads stay out until its
 * last claim is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zorvek_mutex.h"

namespace {

TEST(Mutex, RecursiveHoldBlocksSecondThread) {
  zorvek::Mutex m;
  EXPECT_EQ(m.lockCount(), 0);
  m.claimMutex();
  m.claimMutex();
  EXPECT_EQ(m.lockCount(), 2);
  EXPECT_TRUE(pthread_equal(m.owner(), pthread_self()));

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    zorvek::MutexClaim claim(m);
    acquired = true;
  });
  // The pause gives the other thread time to reach its claim, so that a mutex letting it through
  // would be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  EXPECT_TRUE(m.releaseMutex());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load());  // still held once
  EXPECT_EQ(m.lockCount(), 1);
  EXPECT_TRUE(m.releaseMutex());
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(m.lockCount(), 0);
  EXPECT_EQ(m.owner(), pthread_t());
}

TEST(Mutex, ProtectsACounterUnderContention) {
  zorvek::Mutex m;
  // The counter is deliberately not atomic: without mutual exclusion, lost increments would leave
  // it below 4 * 20000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        zorvek::MutexClaim outer(m);
        zorvek::MutexClaim inner(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
