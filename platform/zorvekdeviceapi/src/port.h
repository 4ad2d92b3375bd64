// A port: one transport, its reader thread, and the matching of replies to requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "transport.h"

namespace zvapi {

class Port;

// Told of what the reader finds. Called on the reader thread: must not block.
class PortListener {
 public:
  virtual ~PortListener() = default;
  // Every frame with a good checksum; matched when it answered a waiting request.
  virtual void onFrame(Port* port, const ZvMessage& frame, bool matched) = 0;
  virtual void onSentence(Port* port, const std::vector<uint8_t>& line) = 0;
  virtual void onLinkLost(Port* port) = 0;
};

class Port {
 public:
  Port(std::unique_ptr<Transport> transport, PortListener* listener);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const std::string& name() const { return m_name; }
  Transport& transport() { return *m_transport; }
  void start();
  // Stops the reader (joined unless called from it), ends the link and fails every
  // waiting request.
  void close();
  bool isOpen() const { return !m_closed.load(); }
  void setSentences(bool on);

  bool send(const ZvMessage& frame);
  // Sends the request and waits for the first later frame from its bus id with message
  // id + 1 or 0x42. False on time-out, closed port or error reply (*error set, the
  // error frame in *reply).
  bool exchange(const ZvMessage& request, ZvMessage* reply, int timeoutMs, bool* error);
  uint64_t badFrames() const { return m_badFrames.load(); }

 private:
  struct Waiter {
    uint8_t bus;
    uint8_t mid;
    bool done = false;
    ZvMessage reply;
  };
  void readLoop();
  bool match(const ZvMessage& frame);

  std::unique_ptr<Transport> m_transport;
  PortListener* m_listener;
  std::string m_name;
  std::mutex m_writeMutex;
  std::mutex m_waitMutex;
  std::condition_variable m_replied;
  std::list<Waiter*> m_waiters;
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_sentences{false};
  std::atomic<uint64_t> m_badFrames{0};
  std::thread m_reader;
};

}  // namespace zvapi
