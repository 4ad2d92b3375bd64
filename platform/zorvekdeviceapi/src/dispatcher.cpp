/*
 * Runs one thread that takes events off a mutex-guarded queue in posting order and turns each into
 * calls on the handlers registered at the device and at the control. Producers hand over an event
 * together with its device reference, and that reference is given back after delivery or on
 * refusal. Packets of units that have a master are also gathered into sets, which go out when
 * complete or when they have waited too long. Posted and delivered counts let a caller wait for
 * the queue to catch up, and stopping drains the queue before the thread ends.
 */
#include "dispatcher.h"

#include <chrono>

#include "control.h"
#include "zvtypes/zvtime.h"

namespace zvapi {

Dispatcher::Dispatcher(Control* control) : m_control(control) {
  // m_thread is the last member declared, so the mutex, queue and sets already exist when run()
  // starts using them.
  m_thread = std::thread([this] { run(); });
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_ready.notify_all();
  // A handler may call stop() on the dispatcher thread, which cannot join itself; there only the
  // flag is set.
  if (m_thread.joinable() && !onDispatcherThread()) m_thread.join();
}

uint64_t Dispatcher::dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

bool Dispatcher::post(Event&& e) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only live data is bounded by kCapacity; other kinds are queued even beyond it. After a stop
    // every kind is refused, and refused live data still counts as dropped.
    if (m_stop || (e.kind == Event::LiveData && m_queue.size() >= kCapacity)) {
      if (e.kind == Event::LiveData) ++m_dropped;
      if (e.device) e.device->release();
      return false;
    }
    // Stamped under the lock, so times in the queue never run backwards.
    e.postedMs = ZvTime_monotonicMs();
    try {
      m_queue.push_back(std::move(e));
    } catch (...) {
      // Not queued (out of memory): the event's reference is given back here.
      if (e.device) e.device->release();
      throw;
    }
    ++m_posted;
  }
  m_ready.notify_one();
  return true;
}

void Dispatcher::flush() {
  // The event being handled is counted only after its handlers return, so waiting here would never
  // end.
  if (onDispatcherThread()) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  // Later posts don't prolong the wait: with 10 posted and 7 delivered, it ends at 10 even if more
  // arrive. A stop can end it earlier.
  const uint64_t target = m_posted;
  m_done.wait(lock, [&] { return m_delivered >= target || m_stop; });
}

void Dispatcher::deliverNow(Event&& e) {
  // Bypasses the queue and both counters, so it can overtake queued events and flush() takes no
  // account of it.
  deliver(e);
  if (e.device) e.device->release();
}

void Dispatcher::run() {
  zvNameThisThread("zvapi dispatch");
  for (;;) {
    Event e;
    bool have = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto ready = [this] { return m_stop || !m_queue.empty(); };
      // Waiting unit sets are looked at every 20 ms.
      if (m_sets.empty()) m_ready.wait(lock, ready);
      else m_ready.wait_for(lock, std::chrono::milliseconds(20), ready);
      if (m_queue.empty() && m_stop) break;  // stopping and drained
      if (!m_queue.empty()) {
        e = std::move(m_queue.front());
        m_queue.pop_front();
        have = true;
      }
    }
    if (!m_sets.empty()) {
      // Ages count in posting time: a packet that was queued in time still completes its
      // set however long the handlers kept this thread.
      std::vector<LiveSetAssembler::Set> old;
      m_sets.expire(have ? e.postedMs : ZvTime_monotonicMs(), old);
      deliverSets(old);
    }
    // Woken only to age the sets; no event was taken.
    if (!have) continue;
    deliver(e);
    if (e.device) e.device->release();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_delivered;
    }
    m_done.notify_all();
  }
  // Sets still incomplete at shutdown are discarded without a callback, but their references must
  // be returned.
  std::vector<LiveSetAssembler::Set> rest;
  m_sets.drain(rest);
  for (auto& set : rest)
    for (ZvDevice* d : set.devices) {
      d->release();
      set.master->release();
    }
  std::lock_guard<std::mutex> lock(m_mutex);
  // stop() signals only m_ready, so this wakes any flush() still waiting once the queue is empty.
  m_done.notify_all();
}

void Dispatcher::deliverSets(std::vector<LiveSetAssembler::Set>& sets) {
  for (auto& set : sets) {
    std::vector<ZvCallbackPlainC*> hs;
    set.master->handlersInto(hs);
    m_control->handlersInto(hs);
    ZvDevicePtrArray devices;
    ZvDataPacketPtrArray packets;
    for (size_t i = 0; i < set.devices.size(); ++i) {
      // The arrays point into the set, which must outlive the handler calls.
      ZvDataPacket* p = &set.packets[i];
      ZvArray_append(&devices, &set.devices[i]);
      ZvArray_append(&packets, &p);
    }
    for (auto* h : hs)
      if (h->m_onAllLiveDataAvailable) h->m_onAllLiveDataAvailable(h, &devices, &packets);
    // Each entry carries one reference to its unit and one to the master, so the master is
    // released once per entry.
    for (ZvDevice* d : set.devices) {
      d->release();
      set.master->release();
    }
  }
}

void Dispatcher::deliver(Event& e) {
  std::vector<ZvCallbackPlainC*> hs;
  // Device handlers come before the control's. An event without a device reaches only the latter.
  // The event's own reference stays with the caller.
  if (e.device) e.device->handlersInto(hs);
  m_control->handlersInto(hs);
  ZvDevice* d = e.device;
  switch (e.kind) {
    case Event::StateChanged:
      for (auto* h : hs)
        if (h->m_onDeviceStateChanged) h->m_onDeviceStateChanged(h, d, e.a, e.b);
      break;
    case Event::LiveData: {
      const int64_t sc = e.packet.sampleCounter;
      // A gap is reported before the packet that reveals it, but not for a measurement's first
      // packet or while lastDelivered is negative. After 65534, counter 65538 gives count 3, first
      // 65535 and last 1, as the bounds wrap at 16 bits.
      if (!e.a && d->lastDelivered >= 0 && sc > d->lastDelivered + 1) {
        const int count = static_cast<int>(sc - d->lastDelivered - 1);
        const int first = static_cast<int>((d->lastDelivered + 1) & 0xFFFF), last = static_cast<int>((sc - 1) & 0xFFFF);
        for (auto* h : hs)
          if (h->m_onMissedPackets) h->m_onMissedPackets(h, d, count, first, last);
      }
      d->lastDelivered = sc;
      for (auto* h : hs)
        if (h->m_onLiveDataAvailable) h->m_onLiveDataAvailable(h, d, &e.packet);
      ZvDevice* master;
      {
        // The device lock is released before the master's is taken, so the two are never held
        // together.
        std::lock_guard<std::mutex> l(d->mutex);
        master = d->master;
      }
      if (master) {
        // A unit's packet joins its master's set; both stay referenced while it waits.
        size_t units;
        {
          std::lock_guard<std::mutex> l(master->mutex);
          units = master->children.size();
        }
        std::vector<LiveSetAssembler::Set> done;
        d->addRef();
        master->addRef();
        // postedMs is still 0 for an event that came through deliverNow() without being posted, so
        // the current time stands in.
        m_sets.add(master, units, d, e.packet, e.postedMs ? e.postedMs : ZvTime_monotonicMs(), done);
        deliverSets(done);
        break;
      }
      // A standalone device completes its set with one packet.
      ZvDevicePtrArray devices;
      ZvDataPacketPtrArray packets;
      ZvDataPacket* p = &e.packet;
      ZvArray_append(&devices, &d);
      ZvArray_append(&packets, &p);
      for (auto* h : hs)
        if (h->m_onAllLiveDataAvailable) h->m_onAllLiveDataAvailable(h, &devices, &packets);
      break;
    }
    case Event::Wakeup:
      for (auto* h : hs)
        if (h->m_onWakeupReceived) h->m_onWakeupReceived(h, d);
      break;
    case Event::Progress: {
      ZvString id(e.text.c_str());
      for (auto* h : hs)
        if (h->m_onProgressUpdated) h->m_onProgressUpdated(h, d, e.a, e.b, &id);
      break;
    }
    case Event::Error:
      for (auto* h : hs)
        if (h->m_onError) h->m_onError(h, d, e.a);
      break;
    case Event::NonData:
      for (auto* h : hs)
        if (h->m_onNonDataMessage) h->m_onNonDataMessage(h, d, &e.msg);
      break;
    case Event::Detected:
      for (auto* h : hs)
        if (h->m_onMessageDetected) h->m_onMessageDetected(h, d, e.a, &e.bytes);
      break;
    case Event::Received:
      for (auto* h : hs)
        if (h->m_onMessageReceivedFromDevice) h->m_onMessageReceivedFromDevice(h, d, &e.msg);
      break;
    case Event::Sent:
      for (auto* h : hs)
        if (h->m_onMessageSentToDevice) h->m_onMessageSentToDevice(h, d, &e.msg);
      break;
    case Event::Connectivity:
      for (auto* h : hs)
        if (h->m_onConnectivityChanged) h->m_onConnectivityChanged(h, d, e.a);
      break;
    case Event::Info:
      for (auto* h : hs)
        if (h->m_onInfoResponse) h->m_onInfoResponse(h, d, e.a);
      break;
    case Event::Transmission:
      for (auto* h : hs)
        if (h->m_onTransmissionRequest) h->m_onTransmissionRequest(h, e.a, &e.bytes);
      break;
    case Event::Restore: {
      ZvString port(e.text.c_str());
      for (auto* h : hs)
        if (h->m_onRestoreCommunication) h->m_onRestoreCommunication(h, &port, e.a);
      break;
    }
    case Event::LinkLost:
      // No handler is called here; the port is dropped in queue order, after the events posted
      // before it.
      m_control->dropPort(e.text);
      break;
    case Event::BufferedData:
      for (auto* h : hs)
        if (h->m_onBufferedDataAvailable) h->m_onBufferedDataAvailable(h, d, &e.packet);
      break;
    // Nothing to deliver, yet a posted one still counts towards flush().
    case Event::Barrier: break;
  }
}

}  // namespace zvapi
