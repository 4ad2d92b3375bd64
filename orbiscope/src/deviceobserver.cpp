/*
 * Holds a requested device wrapper for as long as an observer lives and forwards its close notice
 * to the control's thread. Construction requests the device and then registers with it;
 * destruction expires the alive token, deregisters and releases the device. The wrapper pointer is
 * read under the mutex.
 */
#include "deviceobserver.h"

#include <QMetaObject>

#include "briodevicerequester.h"

BrioDeviceObserverBase::BrioDeviceObserverBase(BrioControl& control, const ZvDeviceId& id)
    : m_control(control), m_deviceId(id), m_device(control.requestDevice(id)), m_alive(std::make_shared<int>(0)) {
  m_device->addObserver(this);
}

BrioDeviceObserverBase::~BrioDeviceObserverBase() {
  // Dropped first, so a close notice still in the queue finds its weak pointer expired and leaves
  // the destroyed observer alone.
  m_alive.reset();
  BrioDevice* device;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    device = m_device;
  }
  device->removeObserver(this);
  m_control.releaseDevice(*device);
}

BrioDevice& BrioDeviceObserverBase::device() { return *devicePtr(); }
const BrioDevice& BrioDeviceObserverBase::device() const { return *devicePtr(); }

BrioDevice* BrioDeviceObserverBase::devicePtr() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_device;
}

bool BrioDeviceObserverBase::isDeviceValid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_device && m_device->isValid();
}

QString BrioDeviceObserverBase::productCode() const {
  BrioDeviceRequester requester(m_control, m_deviceId);
  return requester.device()->productCode();
}

void BrioDeviceObserverBase::postDeviceClosed(const ZvDeviceId& id) {
  // Held weakly: a strong copy in the queued call would keep the token alive and defeat the check.
  std::weak_ptr<int> alive = m_alive;
  QMetaObject::invokeMethod(
      &m_control,
      [this, alive, id]() {
        if (alive.lock()) onDeviceClosed(id);
      },
      Qt::QueuedConnection);
}

BrioDeviceObserver::BrioDeviceObserver(BrioControl& control, const ZvDeviceId& id, QObject* parent)
    : QObject(parent), BrioDeviceObserverBase(control, id) {}

BrioDeviceObserver::~BrioDeviceObserver() { emit observerDestroyed(deviceId(), this); }
