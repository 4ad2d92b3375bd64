// Ordered start and stop of measurement and recording over all devices.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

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
  // Non-blocking: a worker thread stops the recordings (and their flushes) one after the
  // other; the devices' states tell when each is done.
  void stopRecordingAll();
  // Aborts the flushes under way; stopping, configuration and the new measurement start
  // follow once the stops under way have ended.
  void abortFlushingAll();
  // True while a recording-stop worker runs.
  bool isStoppingRecording() const { return !m_stopWorkers.isEmpty(); }
  // Blocks until the recording stops under way (flushes included) have ended.
  void waitForStops();

  // True while a measurement-start worker runs.
  bool isStartingMeasurement() const { return m_workers > 0; }

 signals:
  void error(ZvDeviceId id, ZvResultValue result);
  void measurementStarted();

 private:
  // Asked through the program's prompt.
  bool mayReplace(const QString& fileName);
  // After an abort: once the stops have ended and the devices' states show it, stops,
  // configures and restarts every main device.
  void maybeFinishAbort();
  void finishAbort();

  BrioControl& m_control;
  LogFileNamer& m_namer;
  int m_workers = 0;
  QList<QThread*> m_stopWorkers;  // running recording-stop workers
  bool m_abortPending = false;
};
