// Objects bound to one device: they keep a request of its wrapper and are told, on the
// GUI thread, when the device closes.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "briocontrol.h"

class BrioDeviceObserverBase {
 public:
  BrioDeviceObserverBase(BrioControl& control, const ZvDeviceId& id);
  virtual ~BrioDeviceObserverBase();
  BrioDeviceObserverBase(const BrioDeviceObserverBase&) = delete;
  BrioDeviceObserverBase& operator=(const BrioDeviceObserverBase&) = delete;

  // Never null while the observer exists.
  BrioDevice& device();
  const BrioDevice& device() const;
  BrioDevice* devicePtr() const;
  bool isDeviceValid() const;
  const ZvDeviceId& deviceId() const { return m_deviceId; }
  BrioControl& control() const { return m_control; }
  QString productCode() const;

  // Called by the wrapper when the device closes: onDeviceClosed follows through a
  // posted call on the control's thread, unless this observer is gone by then.
  void postDeviceClosed(const ZvDeviceId& id);

 protected:
  virtual void onDeviceClosed(const ZvDeviceId& id) = 0;

 private:
  BrioControl& m_control;
  const ZvDeviceId m_deviceId;
  mutable std::mutex m_mutex;
  BrioDevice* m_device;
  std::shared_ptr<int> m_alive;
};

class BrioDeviceObserver : public QObject, public BrioDeviceObserverBase {
  Q_OBJECT

 public:
  BrioDeviceObserver(BrioControl& control, const ZvDeviceId& id, QObject* parent = nullptr);
  ~BrioDeviceObserver() override;

 signals:
  void observerDestroyed(const ZvDeviceId& id, BrioDeviceObserver* observer);
};
