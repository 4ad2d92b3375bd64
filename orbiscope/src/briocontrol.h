// The one device control of the program: owns the interface's control object, hands out
// reference-counted device wrappers by id, runs the hardware scan thread and opens log
// files as devices.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include "briocallback.h"
#include "briodevice.h"

class BrioScanForHardwareThread;

class BrioControl : public BrioCallback {
  Q_OBJECT

 public:
  explicit BrioControl(QObject* parent = nullptr);
  ~BrioControl() override;

  ZvControl* zvControl() const { return m_control; }

  // Queries.
  ZvDeviceIdArray deviceIds() const;
  ZvDeviceIdArray mainDeviceIds() const;
  ZvDeviceIdArray ktDeviceIds() const;
  ZvDeviceIdArray wirelessMasterIds() const;
  ZvDeviceId getMasterId(const ZvDeviceId& id) const;
  BrioDevice* getExistingDevice(const ZvDeviceId& id);
  const BrioDevice* getExistingConstDevice(const ZvDeviceId& id) const;
  bool isValidExistingDevice(const ZvDeviceId& id) const;
  BrioDevice& getInvalidDevice() const { return *m_invalidDevice; }
  bool isReadingFromFile() const;
  static bool isMeasuring(BrioDeviceState::Type state);
  bool isMeasuring(const ZvDeviceId& id) const;
  bool isMasterDevice(const ZvDeviceId& id) const;
  bool isDeviceWireless(const ZvDeviceId& id) const;
  bool isInTransportMode(const ZvDeviceId& id) const;
  bool isRadioEnabled(const ZvDeviceId& id) const;
  bool deviceUsesUsb(const ZvDeviceId& id) const;
  ZvIntArray supportedUpdateRates(const ZvDeviceId& id, ZvDataIdentifier dataId) const;
  bool isVizAndLogAllowedForDevice(const ZvDeviceId& id) const;
  int deviceCount() const;
  static ZvVersion version();
  // The request count of the id's wrapper; 0 without one (for diagnostics and tests).
  int requestCount(const ZvDeviceId& id) const;

  // Wrappers. Never null: the invalid wrapper stands in for an id without a device.
  BrioDevice* requestDevice(const ZvDeviceId& id);
  void releaseDevice(const BrioDevice& device);
  BrioDevice* requestFileDevice(const QString& fileName);
  // GUI thread. Announces and detaches the wrapper; it is freed at its last release.
  void deleteDevice(const ZvDeviceId& id);
  void deleteDeviceAndChildren(const ZvDeviceId& id);

  // Commands.
  void close();
  bool closePort(const ZvDeviceId& id);
  bool gotoConfig(const ZvDeviceId& id);
  bool setInTransportMode(const ZvDeviceId& id, bool on);
  bool setDeviceAccepted(const ZvDeviceId& master, const ZvDeviceId& unit);
  bool setDeviceRejected(const ZvDeviceId& master, const ZvDeviceId& unit);
  bool requestBatteryLevel(const ZvDeviceId& id);
  bool loadAltFilterProfiles(const QString& path);
  void scanForHardware(const QString& portName, int baudRate);
  void abortScanForHardware();
  bool isScanning() const;
  ZvResultValue startRestoreCommunication(const QString& portName);
  void stopRestoreCommunication();

  // State-change predicates on (new, old).
  static bool recordingStopped(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  static bool flushingStarted(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  static bool flushingStopped(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  static bool waitingForRecordingStart(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);

  // Called by a wrapper whose GUI-level state changed.
  void notifyDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                               BrioDeviceState::Type oldState);

 signals:
  void flushingProgress(int current, int total, ZvDeviceId id, const QString& identifier);
  void aboutToCloseDevice(const ZvDeviceId& id);
  void aboutToClose();
  void closed();
  void deviceDestroyedByBrio(ZvDeviceId id);
  void scanForHardwareStarted();
  void scanForHardwareCompleted();
  void scanForHardwareAborted();
  void scanForHardwareProgressChanged(int progress);
  void scanForHardwareScanningPorts();
  void scanForHardwareOpeningPort(const QString& port, int baudRate);
  void scanLogEvent(const QString& text);

 protected:
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override {}
  void handleDeviceState(const ZvDeviceId& id, ZvDeviceState newState, ZvDeviceState oldState) override;
  void handleProgress(const ZvDeviceId& id, int current, int total, const QString& identifier) override;
  bool event(QEvent* e) override;

 private:
  static QEvent::Type deletionEventType();
  struct Entry {
    ZvDeviceId id;
    BrioDevice* device;
    int count;
  };
  Entry* findLocked(const ZvDeviceId& id);
  const Entry* findLocked(const ZvDeviceId& id) const;
  // A referenced interface device of the id, or null; release with ZvDevice_release.
  ZvDevice* referencedDevice(const ZvDeviceId& id) const;
  void destroyWrapper(BrioDevice* device);
  void detachWrapper(BrioDevice* device);
  void deletePendingWrappers();
  void collectTree(const ZvDeviceId& id, std::vector<ZvDeviceId>& out);

  ZvControl* m_control;
  BrioDevice* m_invalidDevice;
  mutable std::mutex m_mapMutex;  // the three lists below
  std::vector<Entry> m_entries;   // live wrappers by id
  std::vector<Entry> m_detached;  // deleted wrappers still held by someone
  std::vector<BrioDevice*> m_pendingDeletion;  // released to 0 on another thread
  std::vector<std::shared_ptr<BrioCallbackRelay>> m_retiredTables;
  bool m_closing = false;
  QPointer<BrioScanForHardwareThread> m_scanThread;
};
