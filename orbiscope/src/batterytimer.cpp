/*
 * Runs a round robin over the wireless units: each tick first clears finished worker threads, then
 * rebuilds the list of candidates and starts a thread for the one after m_last. The list is made
 * afresh each time, so m_last is the only memory of where the pass stands.
 */
#include "batterytimer.h"

#include "briocontrol.h"
#include "requestbatterythread.h"

BatteryTimer::BatteryTimer(BrioControl& control, QObject* parent) : QTimer(parent), m_control(control) {
  setInterval(SHORT_INTERVAL);
  connect(this, &QTimer::timeout, this, &BatteryTimer::requestBatteryLevel);
}

BatteryTimer::~BatteryTimer() {
  stop();
  for (RequestBatteryThread* thread : m_pending) {
    thread->wait();
    thread->isDone();  // orders the request's own work before the deletion
    delete thread;
  }
}

void BatteryTimer::deleteFinishedRequests() {
  // Walks backwards so that removeAt does not shift the indices still to be visited.
  for (int i = m_pending.size() - 1; i >= 0; --i) {
    RequestBatteryThread* thread = m_pending[i];
    if (!thread->isDone()) continue;
    thread->wait();
    delete thread;
    m_pending.removeAt(i);
  }
}

void BatteryTimer::requestBatteryLevel() {
  deleteFinishedRequests();
  QList<ZvDeviceId> candidates;
  for (const ZvDeviceId& id : m_control.ktDeviceIds())
    if (ZvDeviceId_isKtc(&id) && (m_control.isMasterDevice(id) || m_control.isMeasuring(id))) candidates.append(id);
  if (candidates.isEmpty()) {
    setInterval(LONG_INTERVAL);
    return;
  }
  ZvDeviceId next = candidates.first();
  const int k = ZvDeviceId_isValid(&m_last) ? candidates.indexOf(m_last) : -1;
  // With three candidates, k = 2 slows the timer and next stays the first, so the pass wraps; k =
  // -1 also starts at the first.
  if (k == candidates.size() - 1) setInterval(LONG_INTERVAL);
  else if (k >= 0) next = candidates[k + 1];
  // Kept until it has finished, so that no request outlives the timer; finished ones go
  // at the next tick.
  auto* thread = new RequestBatteryThread(next, &m_control);
  m_pending.append(thread);
  thread->start();
  m_last = next;
}
