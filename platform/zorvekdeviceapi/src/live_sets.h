// Completes the sets of live data of a master's units: one packet per unit with the
// same packet counter. A set still incomplete after kMaxAgeMs goes out partial. Used by
// the dispatcher thread only; the devices are opaque here (the caller keeps them alive
// while their packets wait).
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "zvtypes/zvdatapacket.h"

struct ZvDevice;

namespace zvapi {

class LiveSetAssembler {
 public:
  static constexpr int64_t kMaxAgeMs = 100;
  struct Set {
    ZvDevice* master = nullptr;
    std::vector<ZvDevice*> devices;
    std::vector<ZvDataPacket> packets;
  };
  // Adds the packet of a unit whose master has `units` units; completed sets are
  // appended to out (oldest first). A second packet of the same unit and counter
  // closes the waiting set first.
  void add(ZvDevice* master, size_t units, ZvDevice* unit, const ZvDataPacket& packet, int64_t nowMs,
           std::vector<Set>& out);
  // Sets that waited kMaxAgeMs or longer, partial.
  void expire(int64_t nowMs, std::vector<Set>& out);
  // Everything still waiting (closing down, or the master's units changed).
  void drain(std::vector<Set>& out);
  bool empty() const { return m_pending.empty(); }

 private:
  struct Pending {
    Set set;
    uint16_t counter;
    int64_t startMs;
  };
  std::deque<Pending> m_pending;
};

}  // namespace zvapi
