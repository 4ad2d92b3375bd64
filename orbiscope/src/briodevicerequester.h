// Holds one request of a device wrapper for its scope.
#pragma once

#include "briocontrol.h"

class BrioDeviceRequester {
 public:
  BrioDeviceRequester(BrioControl& control, const ZvDeviceId& id)
      : m_control(control), m_device(control.requestDevice(id)) {}
  ~BrioDeviceRequester() { m_control.releaseDevice(*m_device); }
  BrioDeviceRequester(const BrioDeviceRequester&) = delete;
  BrioDeviceRequester& operator=(const BrioDeviceRequester&) = delete;

  bool isValid() const { return m_device->isValid(); }
  // Never null.
  BrioDevice* device() const { return m_device; }

 private:
  BrioControl& m_control;
  BrioDevice* m_device;
};
