// Starts and stops recordings of every main device, makes sure the recording folder
// exists, counts the devices that record, wait for their start or flush, and shows the
// flushing progress with an Abort button.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <map>
#include <set>

#include "briodevicestate.h"
#include "progressdialog.h"
#include "zvtypes/zvdeviceid.h"

class BrioControl;
class DeviceController;
class QWidget;

class FileRecordManager : public QObject {
  Q_OBJECT

 public:
  struct FlushingProgress {
    int current = 0;
    int total = 0;
  };
  struct RecordError {
    enum Type { Unknown = 0 };
  };

  FileRecordManager(BrioControl& control, DeviceController& controller, QWidget* parent = nullptr);
  ~FileRecordManager() override;

  // False when nothing was started (the folder declined or not creatable).
  bool startRecording();
  void stopRecording();
  // Devices that still wait for their start count as recording, but devices that only flush do
  // not: with 0 recording, 1 waiting and 0 flushing the result is true, with 0, 0 and 2 it is
  // false.
  bool recordingState() const { return !m_recording.empty() || !m_waiting.empty(); }
  QString currentDirectory() const { return m_currentDirectory; }
  void createProgressDialog();
  void signalRecordError(RecordError::Type type, const QString& text);

  size_t recordingDeviceCount() const { return m_recording.size(); }
  size_t flushingDeviceCount() const { return m_flushing.size(); }
  size_t waitingDeviceCount() const { return m_waiting.size(); }
  ProgressDialog* flushingDialog() const { return m_flushingDialog; }

 public slots:
  void setCurrentDirectory(const QString& path);
  void handleDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  void handleAbortFlushing();
  void handleFlushingProgress(int current, int total, ZvDeviceId id, const QString& identifier);
  void handleAboutToCloseDevice(const ZvDeviceId& id);

 signals:
  // The enum is spelled with its class because Qt's meta-object system compares signatures as
  // text, so string-based connections need the full name.
  void recordError(FileRecordManager::RecordError::Type type, const QString& text);
  void numberOfRecordingDevicesChanged(size_t newCount, size_t oldCount);
  void numberOfFlushingDevicesChanged(size_t newCount, size_t oldCount);
  void numberOfWaitingForRecordingStartDevicesChanged(size_t newCount, size_t oldCount);
  void recordingStateChanged(bool recording);

 protected:
  virtual void onNumberOfRecordingDevicesChanged(size_t newCount, size_t oldCount);
  virtual void onNumberOfFlushingDevicesChanged(size_t newCount, size_t oldCount);
  virtual void onNumberOfWaitingForRecordingStartDevicesChanged(size_t newCount, size_t oldCount);

 private:
  using IdSet = std::set<ZvDeviceId, ZvDeviceIdTotalOrder>;
  // Held by value, so the numbers stay fixed while the sets they were read from change.
  struct Sizes {
    size_t recording, flushing, waiting;
    bool state;
  };
  // Take this before touching the sets: notifyChanges can tell old from new only by the copy it is
  // given.
  Sizes sizes() const { return {m_recording.size(), m_flushing.size(), m_waiting.size(), recordingState()}; }
  // Signals what changed since the sizes were taken.
  void notifyChanges(const Sizes& before);
  void deleteFlushingDialog();

  // Kept as a reference, like the device controller, so both objects must outlive this manager.
  BrioControl& m_control;
  QWidget* m_parentWidget;
  DeviceController& m_controller;
  // QPointer turns null by itself once the dialog is destroyed, also when a parent widget deletes
  // it.
  QPointer<ProgressDialog> m_flushingDialog;
  bool m_dialogArmed = false;
  QString m_currentDirectory;
  // Being a set, it counts a device once however often its id is inserted; the same holds for the
  // two sets below.
  IdSet m_recording;
  IdSet m_flushing;
  IdSet m_waiting;
  std::map<ZvDeviceId, FlushingProgress, ZvDeviceIdTotalOrder> m_flushingProgress;
};
