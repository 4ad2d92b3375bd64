/*
 * Groups packets by master and 16-bit counter in a pending list ordered by first arrival. Each set
 * is moved to the caller's list once, by add when it is full or a unit repeats, otherwise by
 * expire or drain.
 */
#include "live_sets.h"

#include <algorithm>

namespace zvapi {

namespace {
uint16_t counterOf(const ZvDataPacket& p) {
  // Without a packet counter the low 16 bits of the sample counter stand in, so 65537 matches as
  // 1.
  return ZvDataPacket_containsPacketCounter(&p) ? ZvDataPacket_packetCounter(&p)
                                                : static_cast<uint16_t>(p.sampleCounter);
}
}  // namespace

void LiveSetAssembler::add(ZvDevice* master, size_t units, ZvDevice* unit, const ZvDataPacket& packet, int64_t nowMs,
                           std::vector<Set>& out) {
  const uint16_t counter = counterOf(packet);
  auto it = std::find_if(m_pending.begin(), m_pending.end(),
                         [&](const Pending& p) { return p.set.master == master && p.counter == counter; });
  if (it != m_pending.end() &&
      std::find(it->set.devices.begin(), it->set.devices.end(), unit) != it->set.devices.end()) {
    // The counter came round again for this unit: the old set is as complete as it gets.
    out.push_back(std::move(it->set));
    m_pending.erase(it);
    it = m_pending.end();
  }
  if (it == m_pending.end()) {
    m_pending.push_back(Pending{Set{master, {}, {}}, counter, nowMs});
    // push_back invalidates deque iterators, so the new entry is looked up again.
    it = m_pending.end() - 1;
  }
  it->set.devices.push_back(unit);
  it->set.packets.push_back(packet);
  // With one unit the set leaves at once; >= also closes it when units has dropped since it began.
  if (it->set.devices.size() >= units) {
    out.push_back(std::move(it->set));
    m_pending.erase(it);
  }
}

void LiveSetAssembler::expire(int64_t nowMs, std::vector<Set>& out) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    // Age runs from the set's first packet and later ones do not extend it: begun at 1000, it
    // stays at 1099 and leaves at 1100.
    if (nowMs - it->startMs >= kMaxAgeMs) {
      out.push_back(std::move(it->set));
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
}

void LiveSetAssembler::drain(std::vector<Set>& out) {
  for (Pending& p : m_pending) out.push_back(std::move(p.set));
  m_pending.clear();
}

}  // namespace zvapi
