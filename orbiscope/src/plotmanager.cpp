/*
 * Keeps one record of available plots per device and combines them into m_available, which
 * viewTypePlotAvailable() answers from. Records are filled when a device starts measuring or a
 * file has finished loading, and removed when the file is closed or the device destroyed. Each of
 * these paths ends in updateAvailablePlots(), which emits a signal only if the combined result
 * differs from the last one.
 */
#include "plotmanager.h"

#include <initializer_list>

#include "briocontrol.h"
#include "fileplaybackmanager.h"
#include "viewtype.h"

namespace {

// The flags of a record, in the record's order.
bool* flags(PlotManager::AvailablePlots& p, int i) {
  // The order has to match the identifier table in updateFlags(): index 5, for example, is
  // position here and {0x5030, 0x5040} there. The index is not checked and must lie in 0 to 10.
  bool* const all[] = {&p.orientation, &p.acceleration, &p.angularVelocity, &p.magnetic, &p.velocity, &p.position,
                       &p.altitude,    &p.satInfo,      &p.utcTime,         &p.status,   &p.temperature};
  return all[i];
}

// Must equal the number of entries in flags(), since it bounds the loops that index it.
const int kFlagCount = 11;

}  // namespace

PlotManager::PlotManager(BrioControl& control, FilePlaybackManager& playback)
    : QObject(nullptr), m_control(control), m_playback(playback) {
  connect(&m_control, &BrioCallback::deviceStateChange, this, &PlotManager::handleDeviceStateChange);
  connect(&m_control, &BrioControl::deviceDestroyedByBrio, this, &PlotManager::handleDeviceDestroyedByBrio);
  connect(&m_playback, &FilePlaybackManager::fileLoadingCompleted, this, &PlotManager::handleFileLoadingCompleted);
  connect(&m_playback, &FilePlaybackManager::fileClosed, this, &PlotManager::handleFileClosed);
}

bool PlotManager::viewTypePlotAvailable(int viewType) const {
  switch (viewType) {
    case ThreeDView:
    case OrientationView: return m_available.orientation;
    case InertialView: return inertialPlotAvailable();
    case StatusView: return m_available.status;
    case PositionView: return m_available.position;
    case AltitudeView: return m_available.altitude;
    case VelocityView: return m_available.velocity;
    case SatelliteInfoView: return m_available.satInfo;
    case UtcTimeView: return m_available.utcTime;
    case TemperatureView: return m_available.temperature;
    case PressureView:
    case BrioDataView:
    case DeviceDataView: return true;
    // The parameter is an int, so values without a case arrive here: those above TemperatureView
    // count as available, others do not.
    default: return viewType > TemperatureView;
  }
}

void PlotManager::updateFlags(const BrioDevice& device) {
  AvailablePlots& record = m_devices[device.deviceId()];
  const bool stringOutput = device.stringOutputType() != 0;
  const std::initializer_list<ZvDataIdentifier> asked[kFlagCount] = {
      {0x2000}, {0x4000}, {0x8000}, {0xC000}, {0xD000}, {0x5030, 0x5040},
      {0x5010, 0x5020}, {0x7020}, {0x1010, 0x7010}, {0xE000}, {0x0810}};
  for (int i = 0; i < kFlagCount; ++i) {
    // String output turns on every flag. Otherwise one enabled identifier of a group is enough:
    // 0x5040 alone sets position.
    bool on = stringOutput;
    for (ZvDataIdentifier id : asked[i]) on = on || device.hasProcessedDataEnabled(id);
    *flags(record, i) = on;
  }
}

void PlotManager::updateAvailablePlots() {
  AvailablePlots all;
  // A plot is available if at least one device has it. Rebuilding from the records, instead of
  // adding to m_available, lets flags drop when a device goes.
  for (auto& entry : m_devices)
    for (int i = 0; i < kFlagCount; ++i) *flags(all, i) = *flags(all, i) || *flags(entry.second, i);
  bool changed = false;
  for (int i = 0; i < kFlagCount; ++i) changed = changed || *flags(all, i) != *flags(m_available, i);
  if (!changed) return;
  m_available = all;
  emit plotAvailibilityChanged();
}

void PlotManager::handleDeviceStateChange(const ZvDeviceId& deviceId, BrioDeviceState::Type newState,
                                          BrioDeviceState::Type oldState) {
  // Only the step into measuring counts. Leaving it keeps the record, so the plots stay available.
  if (!BrioControl::isMeasuring(newState) || BrioControl::isMeasuring(oldState)) return;
  m_devices[deviceId];
  const BrioDevice* device = m_control.getExistingConstDevice(deviceId);
  if (!device) return;
  updateFlags(*device);
  updateAvailablePlots();
}

void PlotManager::handleFileLoadingCompleted(BrioDevice& device) {
  m_devices[device.deviceId()];
  updateFlags(device);
  for (const ZvDeviceId& id : device.childDeviceIds()) {
    const BrioDevice* child = device.childDevice(id);
    // An invalid child gets no record; the remaining children are still handled.
    if (!child || !child->isValid()) continue;
    m_devices[id];
    updateFlags(*child);
  }
  // Called once after the parent and its children, so a file with many devices causes at most one
  // signal.
  updateAvailablePlots();
}

void PlotManager::handleFileClosed(const ZvDeviceId& deviceId) {
  // Every record equal to the id, whatever its place in the order.
  bool removed = false;
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    if (it->first == deviceId) {
      // erase() returns the next element, so the iterator advances only in the other branch.
      it = m_devices.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) updateAvailablePlots();
}

void PlotManager::handleDeviceDestroyedByBrio(const ZvDeviceId& deviceId) { handleFileClosed(deviceId); }
