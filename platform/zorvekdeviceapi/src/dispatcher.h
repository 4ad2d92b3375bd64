// The control's dispatcher: one thread that delivers every callback from a bounded
// event queue, so that no callback runs on a reader thread or under a lock of the
// interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_sets.h"
#include "zorvekdeviceapi/zvcallback.h"

namespace zvapi {

class Control;

struct Event {
  enum Kind {
    StateChanged,         // a new, b old
    LiveData,             // packet; a 1: first packet of a measurement
    Wakeup,
    Progress,             // a current, b total, text
    Error,                // a result
    NonData,              // msg
    Detected,             // a protocol, bytes
    Received,             // msg
    Sent,                 // msg
    Connectivity,         // a state
    Info,                 // a kind
    Transmission,         // a channel, bytes
    Restore,              // text port, a result
    LinkLost,             // text port name
    BufferedData,         // packet (flushed by a wireless master)
    Barrier
  };
  Kind kind = Barrier;
  ZvDevice* device = nullptr;  // holds a reference
  int64_t postedMs = 0;        // monotonic time of posting
  int a = 0, b = 0;
  ZvDataPacket packet;
  ZvMessage msg;
  ZvByteArray bytes;
  std::string text;
};

class Dispatcher {
 public:
  static constexpr size_t kCapacity = 65536;
  explicit Dispatcher(Control* control);
  ~Dispatcher();
  // Live data beyond the capacity is dropped (false) and shows up as missed packets.
  bool post(Event&& e);
  // Returns once every event posted before has been delivered. From the dispatcher
  // thread itself it returns at once.
  void flush();
  bool onDispatcherThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
  void stop();
  uint64_t dropped() const;
  // Delivers at once on the calling thread (the dispatcher's own, when it must report
  // before it can return to its queue).
  void deliverNow(Event&& e);

 private:
  void run();
  void deliver(Event& e);
  void deliverSets(std::vector<LiveSetAssembler::Set>& sets);

  Control* m_control;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready, m_done;
  std::deque<Event> m_queue;
  uint64_t m_posted = 0, m_delivered = 0, m_dropped = 0;
  bool m_stop = false;
  LiveSetAssembler m_sets;  // dispatcher thread only
  std::thread m_thread;
};

}  // namespace zvapi
