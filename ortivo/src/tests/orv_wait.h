// Waiting for a condition in the thread tests: the time-out is an upper bound only.
#pragma once

#include <chrono>
#include <thread>

namespace orvtest {

using Clock = std::chrono::steady_clock;

template <class F>
bool waitUntil(F f, int seconds = 30) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace orvtest
