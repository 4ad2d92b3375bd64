/*
 * Runs one link: a reader thread turns incoming bytes into frames and sentences, hands them to the
 * listener, and wakes threads that wait in exchange() for a reply. A waiting call puts a Waiter
 * from its own stack in m_waiters; match() fills it in under m_waitMutex and signals m_replied.
 * Writes are serialised by a separate mutex, so sending does not hold up reply matching. Nothing
 * is read, and so no exchange can succeed, until start() has been called.
 */
#include "port.h"

#include <chrono>

#include "apilog.h"
#include "zvtypes/zvtime.h"

namespace zvapi {

// The name is read through m_transport because the parameter has already been moved from; this
// relies on m_transport being declared before m_name.
Port::Port(std::unique_ptr<Transport> transport, PortListener* listener)
    : m_transport(std::move(transport)), m_listener(listener), m_name(m_transport->name()) {}

Port::~Port() { close(); }

void Port::start() { m_reader = std::thread([this] { readLoop(); }); }

void Port::setSentences(bool on) { m_sentences = on; }

void Port::close() {
  m_closed = true;
  m_transport->close();
  {
    // Taking the mutex keeps the wake-up from falling between a waiter's check of m_closed and its
    // sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_replied.notify_all();
  }
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
}

bool Port::send(const ZvMessage& frame) {
  if (m_closed) return false;
  std::lock_guard<std::mutex> lock(m_writeMutex);
  return m_transport->write(static_cast<const uint8_t*>(frame.data), frame.size);
}

bool Port::exchange(const ZvMessage& request, ZvMessage* reply, int timeoutMs, bool* error) {
  *error = false;
  Waiter w;
  w.bus = ZvMessage_busId(&request);
  // A request with id 0x30 waits for 0x31; the cast makes 0xFF wrap to 0x00.
  w.mid = static_cast<uint8_t>(ZvMessage_messageId(&request) + 1);
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    if (m_closed) return false;
    // Registered before sending, since the reader may see the reply before send() returns.
    m_waiters.push_back(&w);
  }
  bool answered = false;
  if (send(request)) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    const auto replied = [&] { return w.done || m_closed; };
    answered = m_replied.wait_for(lock, std::chrono::milliseconds(timeoutMs), replied) && w.done;
    // A simulated device on a busy machine: the time-out counts once the request is
    // handled and its answer read (bounded all the same).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // (Not on the reader's own thread, which cannot read the answer while it waits.)
    const bool reader = std::this_thread::get_id() == m_reader.get_id();
    while (!answered && !reader && !m_closed && m_transport->answerPending() &&
           std::chrono::steady_clock::now() < limit)
      answered = m_replied.wait_for(lock, std::chrono::milliseconds(5), replied) && w.done;
    // The list points to this stack frame, so the entry must be gone, under the lock, before the
    // function returns.
    m_waiters.remove(&w);
  } else {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_waiters.remove(&w);
  }
  if (!answered) return false;
  if (reply) *reply = w.reply;
  if (ZvMessage_messageId(&w.reply) == 0x42) {
    *error = true;
    return false;
  }
  return true;
}

bool Port::match(const ZvMessage& frame) {
  const uint8_t bus = ZvMessage_busId(&frame), mid = ZvMessage_messageId(&frame);
  std::lock_guard<std::mutex> lock(m_waitMutex);
  for (Waiter* w : m_waiters) {
    // The longest-waiting open request wins. One already answered is skipped, so a second equal
    // reply goes to the next waiter.
    if (w->done || w->bus != bus || (w->mid != mid && mid != 0x42)) continue;
    w->reply = frame;
    w->done = true;
    m_replied.notify_all();
    return true;
  }
  return false;
}

void Port::readLoop() {
  zvNameThisThread("zvapi reader");
  FrameParser parser;
  std::vector<uint8_t> buffer(8192);
  std::vector<FrameParser::Item> items;
  uint64_t reportedBad = 0;
  while (!m_closed) {
    const int n = m_transport->read(buffer.data(), buffer.size(), 50);
    if (n < 0) {
      // Only the first to set m_closed reports the loss, so a read that fails because of close()
      // stays silent.
      if (!m_closed.exchange(true)) {
        {
          std::lock_guard<std::mutex> lock(m_waitMutex);
          m_replied.notify_all();
        }
        APILOG(ALERT, m_name << ": link lost");
        m_listener->onLinkLost(this);
      }
      break;
    }
    if (n == 0) continue;
    parser.setSentences(m_sentences);
    items.clear();
    parser.feed(buffer.data(), static_cast<size_t>(n), items);
    if (parser.badFrames() != reportedBad) {
      APILOG(ALERT, m_name << ": " << parser.badFrames() - reportedBad << " frame(s) with a bad checksum dropped");
      reportedBad = parser.badFrames();
      m_badFrames = reportedBad;
    }
    for (const FrameParser::Item& it : items) {
      if (!it.isFrame) {
        m_listener->onSentence(this, it.bytes);
        continue;
      }
      ZvMessage frame;
      ZvMessage_load(&frame, it.bytes.size(), it.bytes.data());
      const bool matched = ZvMessage_messageId(&frame) != 0x36 && match(frame);
      m_listener->onFrame(this, frame, matched);
    }
  }
}

}  // namespace zvapi
