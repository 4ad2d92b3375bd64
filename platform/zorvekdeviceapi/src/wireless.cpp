/*
 * Mirrors a master's units as child devices and fetches the data that the radio lost. createUnits
 * asks the master for its list and fills master->children; after that the reader thread hands
 * frames to handleWirelessFrame, which updates the cached fields under the device's mutex and
 * posts events. A flush spans two threads: flushBufferedData sends the request and waits on the
 * calling thread, while bufferedData counts arrivals in master->flushReceived on the reader thread
 * and wakes the waiter. A flush must therefore not run on the reader thread that delivers its
 * packets.
 */
#include "wireless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "apilog.h"
#include "control.h"
#include "device.h"
#include "protocol.h"
#include "recording.h"

namespace zvapi {

namespace {

// Flushing callers wait here for the reader threads' counts.
std::mutex gFlushMutex;
std::condition_variable gFlushed;
std::atomic<int> gFlushIdleTimeoutMs{2000};

// The master's units, each referenced while the caller uses them: a unit that the
// control destroys meanwhile stays allocated until the caller is done with it.
class UnitRefs {
 public:
  // The references are taken under the same lock as the copy, so that no unit can drop out of the
  // list between the two. The loops over the units then run without the master's mutex.
  explicit UnitRefs(ZvDevice* master) {
    std::lock_guard<std::mutex> l(master->mutex);
    m_units = master->children;
    for (ZvDevice* u : m_units) u->addRef();
  }
  ~UnitRefs() {
    for (ZvDevice* u : m_units) u->release();
  }
  UnitRefs(const UnitRefs&) = delete;
  UnitRefs& operator=(const UnitRefs&) = delete;
  std::vector<ZvDevice*>::const_iterator begin() const { return m_units.begin(); }
  std::vector<ZvDevice*>::const_iterator end() const { return m_units.end(); }
  bool empty() const { return m_units.empty(); }

 private:
  std::vector<ZvDevice*> m_units;
};

// The result carries no reference of its own: it may be used only while units lives.
ZvDevice* unitWithNumber(const UnitRefs& units, uint32_t number) {
  for (ZvDevice* c : units) {
    std::lock_guard<std::mutex> l(c->mutex);
    if (static_cast<uint32_t>(c->id.number) == number) return c;
  }
  return nullptr;
}

// Unit event: id u32, state, reason, rssi (i8), firmware (3 bytes), then (ours) the
// unit's slot and product code.
void unitEvent(ZvDevice* master, const std::vector<uint8_t>& data) {
  // The fixed part is 4 + 1 + 1 + 1 + 3 = 10 bytes; the slot and product code behind it may be
  // absent.
  if (data.size() < 10) return;
  Reader r(data);
  const uint32_t number = r.u32();
  const ZvConnectivityState state = r.u8();
  const uint8_t reason = r.u8();
  const int rssi = static_cast<int8_t>(r.u8());
  ZvVersion fw;
  fw.major = r.u8();
  fw.minor = r.u8();
  fw.revision = r.u8();
  char code[24] = {};
  if (r.remaining() >= 1) r.u8();  // slot
  // At most 23 bytes are taken, so the zero-filled buffer keeps its terminator however long the
  // code is.
  if (r.remaining() > 0) r.raw(code, std::min<size_t>(r.remaining(), sizeof code - 1));
  const UnitRefs units(master);
  ZvDevice* unit = unitWithNumber(units, number);
  if (!unit) {
    APILOG(ALERT, "unit " << std::hex << number << " is not in the master's list");
    return;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> l(unit->mutex);
    changed = unit->connectivity != state;
    unit->connectivity = state;
    unit->rejectReason = state == ZV_CONNECTIVITY_REJECTED ? reason : 0;
    unit->rssi = rssi;
    // The firmware bytes count only once the unit is connected by radio; in other states the known
    // version stays.
    if (state == ZV_CONNECTIVITY_WIRELESS) unit->firmware = fw;
    if (code[0]) std::memcpy(unit->id.productCode, code, sizeof code);
  }
  // A repeated state still refreshes the signal strength above but posts no event.
  if (!changed) return;
  Event e;
  e.kind = Event::Connectivity;
  e.a = state;
  unit->post(std::move(e));
}

// Buffered data: u16 total, u16 index, packet items. The sample counter is placed
// behind the unit's live counter, where the packet was lost.
void bufferedData(ZvDevice* unit, const ZvMessage& frame) {
  const std::vector<uint8_t> data = frameData(&frame);
  if (data.size() < 4) return;
  ZvMessage live;
  // The items behind the two leading u16 values are wrapped as a live data frame, so that the
  // ordinary packet parser can read them.
  makeFrame(&live, ZvMessage_busId(&frame), MID_LIVE_DATA, data.data() + 4, data.size() - 4);
  Event e;
  e.kind = Event::BufferedData;
  ZvDataPacket_fromMessage(&e.packet, &live);
  ZvDevice* master;
  {
    std::lock_guard<std::mutex> l(unit->mutex);
    e.packet.deviceId = unit->id;
    master = unit->master;
  }
  e.packet.arrivalTime = ZvTimeStamp_now();
  if (ZvDataPacket_containsPacketCounter(&e.packet)) {
    // The signed 16-bit difference also works across a wrap: with sampleCounter 65541, lastCounter
    // 5 and c 65534, the difference is -7 and the packet gets 65534. The unit's own counters stay
    // as they are, so live counting goes on undisturbed.
    const uint16_t c = ZvDataPacket_packetCounter(&e.packet);
    // Reader thread fields: this is the unit's reader.
    // Lost before or after the last live packet: within half the counter's range.
    e.packet.sampleCounter = unit->counterStarted
                                 ? unit->sampleCounter + static_cast<int16_t>(static_cast<uint16_t>(c - unit->lastCounter))
                                 : static_cast<int64_t>(c);
  }
  std::shared_ptr<RecordingState> rec;
  {
    std::lock_guard<std::mutex> l(unit->mutex);
    rec = unit->recording;
  }
  // Written before the post, which moves the packet away. The shared pointer keeps the recording
  // state alive without the unit's mutex.
  if (rec && rec->writer) rec->writer->packet(rec->index, ORIGIN_FLUSHED, e.packet);
  unit->post(std::move(e));
  if (master) {
    {
      std::lock_guard<std::mutex> l(master->mutex);
      ++master->flushReceived;
    }
    std::lock_guard<std::mutex> l(gFlushMutex);
    gFlushed.notify_all();
  }
}

}  // namespace

std::vector<ZvDevice*> createUnits(ZvDevice* master) {
  std::vector<ZvDevice*> units;
  ZvDeviceId id;
  std::string portName;
  ZvOption options;
  std::shared_ptr<Port> port;
  {
    // Copied out so that the request below runs unlocked: the reader thread takes this mutex for
    // some frames, and holding it while waiting for a reply could stall the reader.
    std::lock_guard<std::mutex> l(master->mutex);
    id = master->id;
    portName = master->portName;
    options = master->options;
    port = master->port;
  }
  const bool wired = ZvDeviceId_isVestpack(&id) != 0;  // units on its bus, by bus id
  if ((!ZvDeviceId_isWirelessMaster(&id) && !wired) || !port) return units;
  std::vector<uint8_t> list;
  if (!master->request(MID_UNIT_LIST, {}, &list)) {
    APILOG(ALERT, portName << ": the master did not list its units");
    return units;
  }
  Reader r(list);
  // Each entry is a 4-byte id and its position gives the slot, from 1 to 32; a shorter rest is
  // ignored.
  for (uint8_t slot = 1; r.remaining() >= 4 && slot <= 32; ++slot) {
    const uint32_t number = r.u32();
    ZvDevice* u = new ZvDevice(master->control, port, slot);
    {
      std::lock_guard<std::mutex> l(u->mutex);
      u->master = master;
      u->id = ZvDeviceId_make(number);
      u->portName = portName;
      u->options = options;
      u->connectivity = wired ? ZV_CONNECTIVITY_DOCKED : ZV_CONNECTIVITY_DISCONNECTED;
    }
    // Units on a bus answer at once; radio units tell who they are when they connect.
    if (wired) u->readIdentity();
    units.push_back(u);
  }
  // The list is published once it is complete; a unit event that arrives earlier finds no unit and
  // is just logged.
  std::lock_guard<std::mutex> l(master->mutex);
  master->children = units;
  return units;
}

bool handleWirelessFrame(ZvDevice* d, const ZvMessage& frame) {
  const uint8_t mid = ZvMessage_messageId(&frame);
  switch (mid) {
    case MID_UNIT_EVENT:
      unitEvent(d, frameData(&frame));
      return false;
    case MID_BATTERY_LEVEL + 1: {
      const std::vector<uint8_t> data = frameData(&frame);
      if (data.size() != 1) return false;
      {
        std::lock_guard<std::mutex> l(d->mutex);
        d->batteryLevel = data[0];
      }
      Event e;
      e.kind = Event::Info;
      e.a = ZV_INFO_BATTERY_LEVEL;
      d->post(std::move(e));
      return false;
    }
    case MID_SIGNAL_STRENGTH: {
      const std::vector<uint8_t> data = frameData(&frame);
      if (data.size() != 2) return false;
      std::lock_guard<std::mutex> l(d->mutex);
      // High byte first and signed: FF C4 gives -60.
      d->rssi = static_cast<int16_t>(data[0] << 8 | data[1]);
      return false;
    }
    case MID_BUFFERED_DATA: {
      bool unit;
      {
        std::lock_guard<std::mutex> l(d->mutex);
        unit = d->master != nullptr;
      }
      // A device without a master ignores the frame, yet it still counts as consumed.
      if (unit) bufferedData(d, frame);
      return true;
    }
    default: return false;
  }
}

void restartUnitCounters(ZvDevice* master) {
  for (ZvDevice* u : UnitRefs(master)) {
    std::lock_guard<std::mutex> l(u->mutex);
    // Just a request flag, because the counters themselves belong to the reader thread.
    u->restartCounter = true;
  }
}

void unitsFollow(ZvDevice* master, int state) {
  for (ZvDevice* u : UnitRefs(master)) u->setState(state);
}

void setFlushIdleTimeoutMs(int ms) { gFlushIdleTimeoutMs = ms > 0 ? ms : 2000; }
int flushIdleTimeoutMs() { return gFlushIdleTimeoutMs.load(); }

bool flushBufferedData(ZvDevice* master, int idleTimeoutMs) {
  if (idleTimeoutMs < 0) idleTimeoutMs = flushIdleTimeoutMs();
  if (UnitRefs(master).empty()) return false;
  {
    std::lock_guard<std::mutex> l(master->mutex);
    // Cleared before the request, since packets may arrive before this thread has looked at the
    // reply; clearing later would lose their count.
    master->flushReceived = 0;
  }
  std::vector<uint8_t> data;
  if (!master->request(MID_BUFFERED_DATA, {}, &data) || data.size() != 2) return false;
  const int total = data[0] << 8 | data[1];
  if (total == 0) return false;
  master->setState(ZV_DEVICE_STATE_FLUSHING);
  auto progress = [master, total](int current) {
    Event e;
    e.kind = Event::Progress;
    e.a = current;
    e.b = total;
    e.text = "flushing";
    master->post(std::move(e));
  };
  // Reports start with the first packet: a report of 0 would read as a flush with
  // nothing to wait for.
  int reported = 0;
  auto lastChange = std::chrono::steady_clock::now();
  for (;;) {
    int received;
    {
      std::lock_guard<std::mutex> l(master->mutex);
      received = master->flushReceived;
    }
    if (received != reported) {
      reported = std::min(received, total);
      lastChange = std::chrono::steady_clock::now();
      progress(reported);
    }
    // An abort shows here as a state other than flushing. The time-out below runs from the last
    // counted packet, not from the start, so a long flush may exceed it in total.
    if (received >= total || !master->isValid() || master->currentState() != ZV_DEVICE_STATE_FLUSHING) break;
    if (std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(idleTimeoutMs)) {
      APILOG(ALERT, "flushing ended with " << received << " of " << total << " packets");
      break;
    }
    std::unique_lock<std::mutex> l(gFlushMutex);
    // The count is not guarded by gFlushMutex, so a notification may slip in between the check and
    // this wait, and a state change sends none here. The 20 ms bound makes the loop look again in
    // both cases.
    gFlushed.wait_for(l, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zvapi
