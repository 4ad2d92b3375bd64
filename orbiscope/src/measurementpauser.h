// Scoped guards that hold devices out of measurement and restore it when they end.
#pragma once

#include <memory>
#include <vector>

#include "briocontrol.h"

class BrioDeviceRequester;

// Every main device that measures and does not read a file goes to configuration mode,
// in descending synchronisation role; at the end back to measurement, ascending.
class BrioMeasurementPauser {
 public:
  explicit BrioMeasurementPauser(BrioControl& control);
  ~BrioMeasurementPauser();
  BrioMeasurementPauser(const BrioMeasurementPauser&) = delete;
  BrioMeasurementPauser& operator=(const BrioMeasurementPauser&) = delete;

 private:
  BrioControl& m_control;
  std::vector<std::unique_ptr<BrioDeviceRequester>> m_paused;  // ascending role
};

// Holds one device's master (or the device itself when it has none) out of measurement.
class BrioDeviceMeasurementPauser {
 public:
  BrioDeviceMeasurementPauser(BrioDevice& device, bool pause);
  ~BrioDeviceMeasurementPauser();
  BrioDeviceMeasurementPauser(const BrioDeviceMeasurementPauser&) = delete;
  BrioDeviceMeasurementPauser& operator=(const BrioDeviceMeasurementPauser&) = delete;

  // The target was taken out of measurement or already was in configuration mode.
  bool isPaused() const { return m_paused; }

 private:
  std::unique_ptr<BrioDeviceRequester> m_target;
  bool m_wasMeasuring = false;
  bool m_paused = false;
};
