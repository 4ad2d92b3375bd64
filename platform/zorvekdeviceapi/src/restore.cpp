/*
 * Puts a device back on its factory communication settings over one port, from a background
 * thread. A start opens the port in the caller's thread, so an unusable port fails at once, and
 * hands the transport to a worker kept in a process-wide list under its control. The worker tries
 * the detection speeds in turn until the device acknowledges, the time runs out or a stop is asked
 * for; it then frees the port and posts the outcome to the control as an event. A stop takes the
 * worker off the list, closes its transport to wake it and joins it.
 */
#include "restore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "port_probe.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvtime.h"

namespace zvapi {

namespace {

std::atomic<int> gTimeoutMs{30000};

struct Worker {
  // Compared as an address to find the control's worker; events go through the weak pointer below,
  // which tells when the control is gone.
  const Control* owner;
  std::weak_ptr<Control> control;
  std::string port;
  std::mutex transportMutex;  // the worker lets the port go when it has its outcome
  std::unique_ptr<Transport> transport;
  std::atomic<bool> stop{false};
  std::atomic<bool> reported{false};
  std::thread thread;

  void report(ZvResultValue result) {
    // The exchange lets one caller through, so a stop that races with the worker's own outcome
    // still gives one event.
    if (reported.exchange(true)) return;
    APILOG(WRITE, port << ": restore communication " << ZvResultValue_toString(result));
    if (std::shared_ptr<Control> c = control.lock()) {
      Event e;
      e.kind = Event::Restore;
      e.text = port;
      e.a = result;
      c->post(std::move(e));
    }
  }

  void progress(int current, int total) {
    if (std::shared_ptr<Control> c = control.lock()) {
      Event e;
      e.kind = Event::Progress;
      e.a = current;
      e.b = total;
      e.text = "restoreCommunication";
      c->post(std::move(e));
    }
  }

  void run() {
    zvNameThisThread("zvapi restore");
    const ZvResultValue result = attempt();
    {
      std::lock_guard<std::mutex> lock(transportMutex);
      transport.reset();  // the port is free before the outcome is told
    }
    report(result);
  }

  void closeTransport() {
    std::lock_guard<std::mutex> lock(transportMutex);
    if (transport) transport->close();
  }

  ZvResultValue attempt() {
    const int timeout = gTimeoutMs.load();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout);
    ProbeLink link(*transport);
    // Progress counts whole seconds, with a total of at least 1: 30000 ms gives 30, 500 ms gives
    // 1.
    const int total = std::max(1, timeout / 1000);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      bool dead = false;
      for (ZvBaudRate baud : kDetectionOrder) {
        if (stop || std::chrono::steady_clock::now() >= deadline) break;
        if (!transport->setBaudRate(baud)) continue;
        link.discardInput();
        if (!link.send(MID_GOTO_CONFIG)) {
          dead = true;  // the port went away
          break;
        }
        // A device that starts up announces itself; one that runs acknowledges.
        ZvMessage m;
        if (!link.await({MID_WAKEUP, static_cast<uint8_t>(MID_GOTO_CONFIG + 1)}, kSinglePortTimeoutMs, &m, &stop))
          continue;
        if (ZvMessage_messageId(&m) == MID_WAKEUP) link.send(MID_WAKEUP + 1);
        if (link.send(MID_RESTORE_COMMUNICATION) &&
            link.await({static_cast<uint8_t>(MID_RESTORE_COMMUNICATION + 1)}, 10 * kSinglePortTimeoutMs, &m, &stop)) {
          return ZV_RESULT_OK;
        }
      }
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      progress(static_cast<int>(std::min<int64_t>(elapsed, total)), total);
      // Sends on a vanished port fail at once; without the pause the loop would spin until the
      // deadline.
      if (dead) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until the time-out or a stop
    }
    return stop ? ZV_RESULT_RESTORE_STOPPED : ZV_RESULT_RESTORE_FAILED;
  }
};

std::mutex gRestoreMutex;
std::vector<std::shared_ptr<Worker>>& workers() {
  static auto* list = new std::vector<std::shared_ptr<Worker>>();  // lives to the end of the process
  return *list;
}

// Looks up and removes under one lock, so that two callers cannot both get the same worker to
// finish.
std::shared_ptr<Worker> take(const Control* c) {
  std::lock_guard<std::mutex> lock(gRestoreMutex);
  auto& list = workers();
  auto it = std::find_if(list.begin(), list.end(), [c](const std::shared_ptr<Worker>& w) { return w->owner == c; });
  if (it == list.end()) return nullptr;
  std::shared_ptr<Worker> w = *it;
  list.erase(it);
  return w;
}

void finish(const std::shared_ptr<Worker>& w, bool stop) {
  if (!w) return;
  if (stop && !w->reported) {
    w->stop = true;
    w->closeTransport();
  }
  if (w->thread.joinable()) {
    // A thread cannot join itself. When the call comes from the worker's own thread it is
    // detached, and the reference held by its lambda keeps the worker alive until run() returns.
    if (w->thread.get_id() == std::this_thread::get_id()) w->thread.detach();
    else w->thread.join();
  }
  if (stop) w->report(ZV_RESULT_RESTORE_STOPPED);
}

}  // namespace

void setRestoreTimeoutMs(int ms) { gTimeoutMs = ms > 0 ? ms : 30000; }
int restoreTimeoutMs() { return gTimeoutMs.load(); }

ZvResultValue startRestore(Control* control, const std::string& port) {
  {
    std::lock_guard<std::mutex> lock(gRestoreMutex);
    for (const auto& w : workers())
      if (w->owner == control && !w->reported) return ZV_RESULT_ERROR;
  }
  finish(take(control), false);  // the last one has reported: let it go
  if (port.empty()) return ZV_RESULT_PORT_NOT_OPENED;
  ZvResultValue result = ZV_RESULT_OK;
  // 36 is LINE_DEFAULT of serial.h: DTR high (4) plus RS-485 (32).
  std::unique_ptr<Transport> t = openTransport(port, ZV_BAUD_115200, 36, &result);
  if (!t) return result == ZV_RESULT_OK ? ZV_RESULT_PORT_NOT_OPENED : result;
  auto w = std::make_shared<Worker>();
  w->owner = control;
  w->control = control->shared_from_this();
  w->port = port;
  w->transport = std::move(t);
  {
    std::lock_guard<std::mutex> lock(gRestoreMutex);
    workers().push_back(w);
  }
  // The lambda holds its own reference, so the worker outlives its entry in the list.
  w->thread = std::thread([w] { w->run(); });
  return ZV_RESULT_OK;
}

void stopRestore(const Control* control) { finish(take(control), true); }

}  // namespace zvapi

ZvResultValue ZvControl_startRestoreCommunication(ZvControl* c, const ZvString* port) {
  ZV_CALL_LOG(__func__, c, port);
  if (!c) return ZV_RESULT_ERROR;
  return zvapi::startRestore(c->impl.get(), port ? std::string(port->c_str()) : std::string());
}

void ZvControl_stopRestoreCommunication(ZvControl* c) {
  ZV_CALL_LOG(__func__, c);
  if (c) zvapi::stopRestore(c->impl.get());
}
