// Ordered start and stop of measurement and recording over all devices.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "briocontrol.h"

// What the controller asks of the main window while it starts recordings.
class LogFileNamer {
 public:
  virtual ~LogFileNamer();
  // The log file name for the device's next recording.
  virtual QString logFileName(const BrioDevice& device) = 0;
  // The log file could not be created.
  virtual void reportLogFileError(const BrioDevice& device, const QString& fileName, ZvResultValue result) = 0;
};

QList<ZvDeviceId> toQList(const ZvDeviceIdArray& ids);

class DeviceController : public QObject {
  Q_OBJECT

 public:
  DeviceController(BrioControl& control, LogFileNamer& namer, QObject* parent = nullptr);
  ~DeviceController() override;

  // 0 for a device waiting for an input start trigger, 1 without sync settings or
  // pulses, 2 for a device that sends an output pulse.
  static int syncRole(const BrioDevice& device);
  // The ids sorted by ascending synchronisation role (stable).
  ZvDeviceIdArray sortedBySyncRole(const ZvDeviceIdArray& ids, bool descending) const;

  // Non-blocking: a worker thread starts the devices one after the other.
  void gotoMeasurement(const ZvDeviceIdArray& ids);
  void startRecordingAll();
  void stopRecordingAll();
  void abortFlushingAll();

  // True while a measurement-start worker runs.
  bool isStartingMeasurement() const { return m_workers > 0; }

 signals:
  void error(ZvDeviceId id, ZvResultValue result);
  void measurementStarted();

 private:
  // Asked through the program's prompt.
  bool mayReplace(const QString& fileName);

  BrioControl& m_control;
  LogFileNamer& m_namer;
  int m_workers = 0;
};
