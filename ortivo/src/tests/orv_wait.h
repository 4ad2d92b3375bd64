// Waiting for a condition in the thread tests: the time-out is an upper bound only.
#pragma once

#include <chrono>
#include <thread>

namespace orvtest {

using Clock = std::chrono::steady_clock;

// Looks at the condition every millisecond: a waiter that only yielded kept one of the
// two cores busy, slowing the threads it waited for.
template <class F>
bool waitUntil(F f, int seconds = 30) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvtest
