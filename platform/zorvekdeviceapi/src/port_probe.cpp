/*
 * Talks to a possible device directly over a transport, with no reader thread: the calling thread
 * sends a request and then reads until the answer comes or time runs out. ProbeLink keeps the
 * parser state and the frames not yet looked at between calls. On top of it, one function
 * identifies a device at the current baud rate and another tries rates in turn until something
 * answers.
 */
#include "port_probe.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

// ---- Probes ----

bool ProbeLink::send(uint8_t mid, const std::vector<uint8_t>& data) {
  ZvMessage m;
  makeFrame(&m, ZV_BUS_MASTER, mid, data);
  return m_t.write(static_cast<const uint8_t*>(m.data), m.size);
}

void ProbeLink::discardInput() {
  uint8_t buffer[1024];
  while (m_t.read(buffer, sizeof buffer, 0) > 0) {
  }
  // A fresh parser also forgets a half-received frame, which would otherwise be joined to the next
  // bytes.
  m_parser = FrameParser();
  m_pending.clear();
}

bool ProbeLink::await(std::initializer_list<uint8_t> mids, int timeoutMs, ZvMessage* frame,
                      const std::atomic<bool>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<FrameParser::Item> items;
  uint8_t buffer[2048];
  for (;;) {
    // Frames left from an earlier call are searched before anything is read. Those after the match
    // stay queued for the next call; if none matches, all are dropped.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      const uint8_t mid = ZvMessage_messageId(&*it);
      const bool wanted = ZvMessage_busId(&*it) == ZV_BUS_MASTER &&
                          std::find(mids.begin(), mids.end(), mid) != mids.end();
      if (wanted) {
        if (frame) *frame = *it;
        m_pending.erase(m_pending.begin(), it + 1);  // what came before is passed over
        return true;
      }
      ++it;
    }
    m_pending.clear();
    if (stop && stop->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      // A simulated device on a busy machine: the time-out counts once the request is
      // handled and its answer read (bounded all the same).
      if (!m_t.answerPending() || now > deadline + std::chrono::seconds(60)) return false;
      left = std::chrono::milliseconds(5);
    }
    // Reads last at most 20 ms, so with 100 ms left the stop flag is still looked at about every
    // 20 ms.
    const int n = m_t.read(buffer, sizeof buffer, static_cast<int>(std::min<int64_t>(left.count(), 20)));
    if (n < 0) return false;
    if (n == 0) continue;
    items.clear();
    m_parser.feed(buffer, static_cast<size_t>(n), items);
    for (const FrameParser::Item& it : items) {
      if (!it.isFrame) continue;
      ZvMessage m;
      ZvMessage_load(&m, it.bytes.size(), it.bytes.data());
      m_pending.push_back(m);
    }
  }
}

bool ProbeLink::exchange(uint8_t mid, const std::vector<uint8_t>& data, int timeoutMs, std::vector<uint8_t>* reply) {
  if (!send(mid, data)) return false;
  ZvMessage frame;
  // An error frame is awaited as well, so a refusal ends the exchange at once instead of using up
  // the time-out.
  if (!await({static_cast<uint8_t>(mid + 1), MID_ERROR}, timeoutMs, &frame) ||
      ZvMessage_messageId(&frame) == MID_ERROR)
    return false;
  if (reply) *reply = frameData(&frame);
  return true;
}

bool probeDevice(Transport& t, int timeoutMs, ZvDeviceId* id) {
  ProbeLink link(t);
  if (!link.exchange(MID_GOTO_CONFIG, {}, timeoutMs, nullptr)) return false;
  // The device has stopped measuring: its answers come without data between them.
  const int wait = std::max(timeoutMs, kSinglePortTimeoutMs);
  std::vector<uint8_t> data;
  if (!link.exchange(MID_REQ_DEVICE_ID, {}, wait, &data) || data.size() < 40) return false;
  Reader r(data);
  ZvDeviceId found = getDeviceId(r);
  // This answer is optional: without it the product code from the device id stands. Clearing the
  // field and copying at most its size less one keeps it null-terminated.
  if (link.exchange(MID_REQ_PRODUCT_CODE, {}, wait, &data) && !data.empty()) {
    std::memset(found.productCode, 0, sizeof found.productCode);
    std::memcpy(found.productCode, data.data(), std::min(data.size(), sizeof found.productCode - 1));
  }
  // The caller's id is written only after this check, so it is untouched on every failure.
  if (!ZvDeviceId_isValid(&found)) return false;
  *id = found;
  return true;
}

ZvBaudRate detectBaudRate(Transport& t, int timeoutMs, const std::atomic<bool>* stop) {
  ProbeLink link(t);
  for (ZvBaudRate baud : kDetectionOrder) {
    if (stop && stop->load()) break;
    if (!t.setBaudRate(baud)) continue;
    // Bytes received at the previous rate must not be parsed along with those of the new one.
    link.discardInput();
    // A failed write ends the whole search, whereas a rate the transport refuses is merely
    // skipped.
    if (!link.send(MID_GOTO_CONFIG)) return ZV_BAUD_AUTO;
    ZvMessage m;
    // On success the transport is left set to the returned rate.
    if (link.await({static_cast<uint8_t>(MID_GOTO_CONFIG + 1)}, timeoutMs, &m, stop)) return baud;
  }
  return ZV_BAUD_AUTO;
}

}  // namespace zvapi
