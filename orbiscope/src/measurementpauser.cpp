/*
 * Takes devices out of measurement in the constructors and sends them back in the destructors, so
 * a pause lasts as long as its guard object. One guard handles a whole set in synchronisation
 * order, the other a single target whose earlier state it remembers. Both keep their device
 * requesters for that whole time.
 */
#include "measurementpauser.h"

#include <algorithm>

#include "briodevicerequester.h"
#include "devicecontroller.h"

BrioMeasurementPauser::BrioMeasurementPauser(BrioControl& control) : m_control(control) {
  std::vector<std::unique_ptr<BrioDeviceRequester>> measuring;
  for (const ZvDeviceId& id : control.mainDeviceIds()) {
    auto r = std::make_unique<BrioDeviceRequester>(control, id);
    if (r->isValid() && r->device()->isMeasuring() && !r->device()->isReadingFromFile())
      measuring.push_back(std::move(r));
  }
  std::stable_sort(measuring.begin(), measuring.end(), [](const auto& a, const auto& b) {
    return DeviceController::syncRole(*a->device()) < DeviceController::syncRole(*b->device());
  });
  // Walks the ascending list backwards: devices ranked 0, 1, 2 leave measurement as 2, 1, 0 and
  // return from the destructor as 0, 1, 2.
  for (auto it = measuring.rbegin(); it != measuring.rend(); ++it) (*it)->device()->gotoConfig();
  m_paused = std::move(measuring);
}

BrioMeasurementPauser::~BrioMeasurementPauser() {
  for (auto& r : m_paused) r->device()->gotoMeasurement();
}

BrioDeviceMeasurementPauser::BrioDeviceMeasurementPauser(BrioDevice& device, bool pause) {
  BrioControl& control = device.control();
  const ZvDeviceId master = device.masterId();
  m_target = std::make_unique<BrioDeviceRequester>(control, ZvDeviceId_isValid(&master) ? master : device.deviceId());
  BrioDevice* target = m_target->device();
  // Both flags stay false for an invalid target, so the destructor does nothing.
  if (!target->isValid()) return;
  m_wasMeasuring = target->isMeasuring();
  if (pause && m_wasMeasuring) {
    if (target->isRecording()) target->stopRecording();
    m_paused = target->gotoConfig();
  } else {
    m_paused = !m_wasMeasuring && !target->isReadingFromFile();
  }
}

BrioDeviceMeasurementPauser::~BrioDeviceMeasurementPauser() {
  BrioDevice* target = m_target->device();
  // With pause false this also restarts a target that was measuring at the start and was stopped
  // by other code meanwhile.
  if (m_wasMeasuring && target->isValid() && !target->isMeasuring()) target->gotoMeasurement();
}
