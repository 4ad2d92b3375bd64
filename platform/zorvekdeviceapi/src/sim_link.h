// The in-process byte link between a port and a simulated device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "transport.h"

namespace zvapi {

// One direction of the link: a byte queue that a reader waits on.
class ByteChannel {
 public:
  // False when the channel is closed.
  bool push(const uint8_t* data, size_t size);
  // Up to capacity bytes; 0 after timeoutMs, -1 once closed and drained.
  int pop(uint8_t* buffer, size_t capacity, int timeoutMs);
  void close();
  bool closed() const;
  // The bytes of the last pop count as in hand until settle: quiet is true only when
  // nothing waits in the queue and nothing taken is still being handled.
  void settle();
  bool quiet() const;
  // Every byte pushed so far.
  uint64_t pushedCount() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<uint8_t> m_bytes;
  bool m_closed = false;
  bool m_inHand = false;
  uint64_t m_pushed = 0;
};

struct SimLink {
  ByteChannel toDevice;
  ByteChannel toHost;
  // The speed the host's side of the line is set to (0: not known, matches any).
  std::atomic<int32_t> hostBaud{0};
  // Each write of the host returns only after this many ms (a stalled line).
  std::atomic<int32_t> writeDelayMs{0};
  // The device has handled what it took from toDevice; its answers are in toHost.
  void deviceHandled() {
    answeredUpTo = toHost.pushedCount();
    toDevice.settle();
  }
  // What the host sent is not yet answered: the device has not handled it, or the host
  // has not yet taken and handled every byte the device answered with.
  // A device stalled on purpose (the late-reply fault) answers nothing in time, as a real
  // one would not: nothing counts as pending then.
  bool answerPending() const {
    return stalls.load() == 0 && (!toDevice.quiet() || hostHandled.load() < answeredUpTo.load());
  }
  std::atomic<int> stalls{0};
  std::atomic<uint64_t> answeredUpTo{0};
  std::atomic<uint64_t> hostHandled{0};
  void close() {
    toDevice.close();
    toHost.close();
  }
};

TransportOpener simulatorTransportOpener();

}  // namespace zvapi
