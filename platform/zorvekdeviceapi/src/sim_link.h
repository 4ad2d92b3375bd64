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

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<uint8_t> m_bytes;
  bool m_closed = false;
};

struct SimLink {
  ByteChannel toDevice;
  ByteChannel toHost;
  // The speed the host's side of the line is set to (0: not known, matches any).
  std::atomic<int32_t> hostBaud{0};
  // Each write of the host returns only after this many ms (a stalled line).
  std::atomic<int32_t> writeDelayMs{0};
  void close() {
    toDevice.close();
    toHost.close();
  }
};

TransportOpener simulatorTransportOpener();

}  // namespace zvapi
