// Sends one battery-level request for a unit off the GUI thread.
#pragma once

#include <QThread>

#include <atomic>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioControl;

class RequestBatteryThread : public QThread {
 public:
  RequestBatteryThread(const ZvDeviceId& unit, BrioControl* control, QObject* parent = nullptr);
  const ZvDeviceId& unit() const { return m_unit; }
  // The request has returned; what run() did is visible to the caller from then on.
  bool isDone() const { return m_done.load(std::memory_order_acquire); }

 protected:
  void run() override;

 private:
  const ZvDeviceId m_unit;
  BrioControl* const m_control;
  bool m_result = false;
  std::atomic<bool> m_done{false};
};
