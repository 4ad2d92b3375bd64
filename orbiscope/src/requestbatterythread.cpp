/*
 * Makes one battery request in run() and then sets the done flag, whose release store publishes
 * the result.
 */
#include "requestbatterythread.h"

#include "briocontrol.h"

RequestBatteryThread::RequestBatteryThread(const ZvDeviceId& unit, BrioControl* control, QObject* parent)
    : QThread(parent), m_unit(unit), m_control(control) {}

void RequestBatteryThread::run() {
  m_result = m_control->requestBatteryLevel(m_unit);
  m_done.store(true, std::memory_order_release);
}
