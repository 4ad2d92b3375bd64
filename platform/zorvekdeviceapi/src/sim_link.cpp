/*
 * Moves bytes in memory between a host port and a simulated device, and presents the host's end as
 * a Transport. Two queues, one per direction, sit in a shared SimLink: writes go into toDevice and
 * reads come out of toHost. Each read first reports the bytes of the read before it as handled,
 * which is how the link knows whether an answer is still outstanding. Closing the transport closes
 * both queues and wakes their waiting readers.
 */
#include "sim_link.h"

#include <chrono>
#include <thread>

#include "sim_world.h"

namespace zvapi {

bool ByteChannel::push(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_bytes.insert(m_bytes.end(), data, data + size);
    m_pushed += size;
  }
  // Notified after the lock is released, so a woken reader does not run straight into a held
  // mutex.
  m_ready.notify_all();
  return true;
}

int ByteChannel::pop(uint8_t* buffer, size_t capacity, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A negative timeout is treated as 0, which only polls. The predicate also ends the wait at once
  // on a closed channel.
  if (!m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                        [this] { return !m_bytes.empty() || m_closed; }))
    return 0;
  // Bytes queued before close are still delivered; -1 comes only when none are left.
  if (m_bytes.empty()) return -1;
  size_t n = 0;
  while (n < capacity && !m_bytes.empty()) {
    buffer[n++] = m_bytes.front();
    m_bytes.pop_front();
  }
  if (n) m_inHand = true;
  return static_cast<int>(n);
}

void ByteChannel::settle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inHand = false;
}

bool ByteChannel::quiet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes.empty() && !m_inHand;
}

uint64_t ByteChannel::pushedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pushed;
}

void ByteChannel::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

bool ByteChannel::closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

namespace {

class SimTransport : public Transport {
 public:
  SimTransport(std::string name, std::shared_ptr<SimLink> link, ZvBaudRate baud)
      : m_name(std::move(name)), m_link(std::move(link)), m_baud(baud) {
    m_link->hostBaud = baud;
  }
  ~SimTransport() override { close(); }
  std::string name() const override { return m_name; }
  bool write(const uint8_t* data, size_t size) override {
    const bool sent = m_link->toDevice.push(data, size);
    // The delay follows the push, so the device can already answer while the host's write is still
    // blocked.
    if (const int delay = m_link->writeDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return sent;
  }
  int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    // The reader reads again once it has handled what the last read gave it.
    m_link->hostHandled += m_taken;
    // Cleared before the wait, so that a read that times out or finds the link closed cannot count
    // the same bytes twice.
    m_taken = 0;
    const int n = m_link->toHost.pop(buffer, capacity, timeoutMs);
    if (n > 0) m_taken = static_cast<uint64_t>(n);
    return n;
  }
  bool answerPending() const override { return m_link->answerPending(); }
  void close() override { m_link->close(); }
  ZvBaudRate baudRate() const override { return m_baud; }
  bool setBaudRate(ZvBaudRate baud) override {
    // Speed 0 becomes 115200 here, because a hostBaud of 0 would match any device speed.
    m_baud = baud ? baud : ZV_BAUD_115200;
    m_link->hostBaud = m_baud;
    return true;
  }

 private:
  std::string m_name;
  std::shared_ptr<SimLink> m_link;
  ZvBaudRate m_baud;
  uint64_t m_taken = 0;  // bytes of the last read, not yet handled by the reader
};

bool claimsSim(const std::string& name) { return name.compare(0, 4, "sim:") == 0; }

std::unique_ptr<Transport> openSim(const std::string& name, ZvBaudRate baud, int, ZvResultValue* result) {
  std::shared_ptr<SimLink> link = Simulator::instance().connect(name, result);
  if (!link) return nullptr;
  *result = ZV_RESULT_OK;
  return std::unique_ptr<Transport>(new SimTransport(name, link, baud ? baud : ZV_BAUD_115200));
}

}  // namespace

TransportOpener simulatorTransportOpener() { return TransportOpener{claimsSim, openSim}; }

}  // namespace zvapi
