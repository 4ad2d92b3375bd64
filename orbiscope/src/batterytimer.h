// Asks the wireless units for their battery level, one unit per tick: every 500 ms for
// the first pass, every 30 s after it. Each request runs on a short worker thread.
#pragma once

#include <QList>
#include <QTimer>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioControl;
class RequestBatteryThread;

class BatteryTimer : public QTimer {
  Q_OBJECT

 public:
  static constexpr int SHORT_INTERVAL = 500;
  static constexpr int LONG_INTERVAL = 30000;

  explicit BatteryTimer(BrioControl& control, QObject* parent = nullptr);
  // Stops and waits for the requests still under way.
  ~BatteryTimer() override;

  const ZvDeviceId& lastRequested() const { return m_last; }
  // The requests started and not yet deleted (finished ones go at the next tick).
  const QList<RequestBatteryThread*>& pendingRequests() const { return m_pending; }

 private slots:
  void requestBatteryLevel();

 private:
  void deleteFinishedRequests();

  BrioControl& m_control;
  ZvDeviceId m_last = ZvDeviceId_make(0);
  QList<RequestBatteryThread*> m_pending;
};
