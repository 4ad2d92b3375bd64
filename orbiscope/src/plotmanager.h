// Which kinds of data view the devices' data allows: eleven flags per device seen measuring
// or loaded from a file, published as their OR over all devices.
#pragma once

#include <QObject>

#include <map>

#include "briodevicestate.h"
#include "zvtypes/zvdeviceid.h"

class BrioControl;
class BrioDevice;
class FilePlaybackManager;

class PlotManager : public QObject {
  Q_OBJECT

 public:
  struct AvailablePlots {
    bool orientation = false;
    bool acceleration = false;
    bool angularVelocity = false;
    bool magnetic = false;
    bool velocity = false;
    bool position = false;
    bool altitude = false;
    bool satInfo = false;
    bool utcTime = false;
    bool status = false;
    bool temperature = false;
  };

  PlotManager(BrioControl& control, FilePlaybackManager& playback);

  bool orientationPlotAvailable() const { return m_available.orientation; }
  bool inertialPlotAvailable() const {
    return m_available.acceleration || m_available.angularVelocity || m_available.magnetic;
  }
  bool statusPlotAvailable() const { return m_available.status; }
  bool velocityPlotAvailable() const { return m_available.velocity; }
  bool positionPlotAvailable() const { return m_available.position; }
  bool altitudePlotAvailable() const { return m_available.altitude; }
  bool satInfoPlotAvailable() const { return m_available.satInfo; }
  bool utcTimePlotAvailable() const { return m_available.utcTime; }
  bool temperaturePlotAvailble() const { return m_available.temperature; }
  // By the value of a view type (0 3-D view ... 12 device data view).
  bool viewTypePlotAvailable(int viewType) const;
  // The number of devices with a record (for diagnostics and tests).
  size_t deviceCount() const { return m_devices.size(); }

 signals:
  void plotAvailibilityChanged();

 public slots:
  void handleDeviceStateChange(const ZvDeviceId& deviceId, BrioDeviceState::Type newState,
                               BrioDeviceState::Type oldState);
  void handleDeviceDestroyedByBrio(const ZvDeviceId& deviceId);
  void handleFileLoadingCompleted(BrioDevice& device);
  void handleFileClosed(const ZvDeviceId& deviceId);

 private:
  void updateFlags(const BrioDevice& device);
  void updateAvailablePlots();

  BrioControl& m_control;
  FilePlaybackManager& m_playback;
  // Ordered by the total order: legacy and product-code ids mix.
  std::map<ZvDeviceId, AvailablePlots, ZvDeviceIdTotalOrder> m_devices;
  AvailablePlots m_available;
};
