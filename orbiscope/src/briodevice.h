// The wrapper of one device of the device programming interface: forwards its settings
// calls, keeps the GUI-level device state and turns the device's callbacks into signals
// on the GUI thread. Handed out by BrioControl, which counts the requests.
#pragma once

#include <atomic>
#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

#include "briocallback.h"
#include "briodevicestate.h"

class BrioControl;
class BrioDeviceObserverBase;

class BrioDevice : public BrioCallback {
  Q_OBJECT

 public:
  // device null: the control's shared invalid wrapper (all-zero id).
  BrioDevice(BrioControl& control, ZvDevice* device);
  ~BrioDevice() override;

  BrioControl& control() const { return m_control; }
  const ZvDeviceId& deviceId() const { return m_deviceId; }
  bool isValid() const;

  // Identity and tree.
  QString productCode() const;
  ZvString portName() const;
  ZvBaudRate serialBaudRate() const;
  bool setSerialBaudRate(ZvBaudRate baud);
  int locationId() const;
  bool setLocationId(int id);
  bool transPortMode() const;
  bool setTransportMode(bool on);
  ZvVersion firmwareVersion() const;
  ZvVersion hardwareVersion() const;
  int busId() const;
  bool isKinetor() const;
  bool isMasterDevice() const;
  ZvDeviceIdArray childDeviceIds() const;
  ZvDeviceId getFirstChildDeviceId() const;
  BrioDevice* childDevice(const ZvDeviceId& id) const;
  ZvDeviceId masterId() const;

  // Modes.
  bool isReadingFromFile() const;
  bool isRecording() const;
  bool isMeasuring() const;
  bool isInStringOutputMode() const;
  bool isInLegacyMode() const;
  // Stops a recording first (not in file mode).
  bool gotoConfig();
  bool gotoMeasurement();
  bool reset();
  bool reinitialize();
  bool restoreFactoryDefaults();
  bool updateCachedDeviceInformation();

  // Output and settings.
  ZvOutputConfigurationArray outputConfiguration() const;
  // On success the cached update rates are computed again.
  bool setOutputConfiguration(ZvOutputConfigurationArray& config);
  int updateRate() const;
  int maximumUpdateRate() const;
  int updateRateForDataIdentifier(ZvDataIdentifier id) const;
  int updateRateForProcessedDataIdentifier(ZvDataIdentifier id) const;
  ZvIntArray supportedUpdateRates(ZvDataIdentifier id) const;
  // Data identifier & 0xFFF0 to its output rate in Hz.
  const QMap<uint16_t, uint16_t>& getUpdateRates() const;
  bool hasDataEnabled(ZvDataIdentifier id) const;
  bool hasProcessedDataEnabled(const ZvDataIdentifier& id) const;
  uint32_t supportedStatusFlags() const;
  ZvSyncSettingArray syncSettings() const;
  bool setSyncSettings(const ZvSyncSettingArray& settings);
  ZvSyncSettingArray supportedSyncSettings() const;
  uint16_t stringOutputType() const;
  uint16_t stringSamplePeriod() const;
  uint16_t stringSkipFactor() const;
  // Switches the string protocol on first when string output starts.
  bool setStringOutputMode(uint16_t type, uint16_t period, uint16_t skip);
  ZvIntArray supportedStringOutputTypes() const;
  ZvCanOutputConfigurationArray canOutputConfiguration() const;
  bool setCanOutputConfiguration(ZvCanOutputConfigurationArray& config);
  uint32_t canConfiguration() const;
  bool setCanConfiguration(uint32_t config);
  ZvIntArray portConfiguration() const;
  bool setPortConfiguration(ZvIntArray& words);
  ZvGnssPlatform gnssPlatform() const;
  bool setGnssPlatform(ZvGnssPlatform platform);
  ZvDeviceOptionFlag deviceOptionFlags() const;
  bool setDeviceOptionFlags(ZvDeviceOptionFlag set, ZvDeviceOptionFlag clear);
  void setOptions(ZvOption enable, ZvOption disable);
  bool setInitialPositionLLA(const ZvVector& lla);
  bool setInitialBiasUpdateEnabled(bool enabled);
  bool setGravityMagnitude(double magnitude);
  bool setAlignmentRotationMatrix(ZvAlignmentFrame frame, const ZvMatrix& m);
  ZvTimeInfo utcTime() const;
  bool setUtcTime(ZvTimeInfo& t);
  bool resetOrientation(ZvResetMethod method);
  bool setNoRotation(uint16_t seconds);
  ZvResultValue createConfigFile(const ZvString& path);
  ZvResultValue applyConfigFile(const ZvString& path);

  // Filter profiles.
  ZvFilterProfile brioFilterProfile() const;
  // The device's list, else that of its first child.
  ZvFilterProfileArray availableBrioFilterProfiles() const;
  // The device and then each child.
  bool setBrioFilterProfile(const ZvString& name);
  ZvFilterProfile onboardFilterProfile() const;
  ZvFilterProfileArray availableOnboardFilterProfiles() const;
  bool setOnboardFilterProfile(const ZvString& name);
  bool replaceFilterProfile(const ZvFilterProfile& from, const ZvFilterProfile& to);

  // Messages.
  bool sendCustomMessage(const ZvMessage& message, bool waitForReply, ZvMessage& reply, int timeout) const;
  bool sendRawMessage(const ZvMessage& message) const;

  // Wireless.
  bool isRadioEnabled() const;
  bool enableRadio(int channel);
  bool disableRadio();
  ZvConnectivityState connectivityState() const;
  int16_t lastKnownRssi() const;
  // The connectivity state and, unless disconnected, the signal strength (else rssi is
  // left as it is), read under one device reference; false when the device is gone.
  bool readLink(ZvConnectivityState& state, int16_t& rssi) const;
  bool requestBatteryLevel();

  // Recording.
  ZvResultValue createLogFile(const ZvString& path);
  bool startRecording();
  bool stopRecording();
  bool closeLogFile();
  // Emits flushingAborted when the device accepts.
  bool abortFlushing();

  // File devices.
  bool loadLogFile();
  bool abortLoadFile();
  ZvString logFileName() const;
  QByteArray fileName() const;
  int64_t logFileSize() const;
  unsigned int queueLength() const;
  ZvDataPacket dataPacketByIndex(unsigned int index) const;
  // The same packet fetched into out, whose storage is reused; false (and out empty) when
  // there is none.
  bool dataPacketByIndex(unsigned int index, ZvDataPacket& out) const;
  // Makes out the count packets from index first on, fetched into out's packets (their
  // storage is reused) under one device reference; it stops before the first empty
  // packet, and then answers false.
  bool readDataPackets(uint64_t first, uint64_t count, std::vector<ZvDataPacket>& out) const;

  // GUI-level state.
  BrioDeviceState::Type brioDeviceState() const;
  void setBrioDeviceState(BrioDeviceState::Type state);
  bool recordingStarted(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  static bool recordingStopped(BrioDeviceState::Type newState, BrioDeviceState::Type oldState);

  // Observers (registered by BrioDeviceObserverBase).
  void addObserver(BrioDeviceObserverBase* observer);
  void removeObserver(BrioDeviceObserverBase* observer);

 signals:
  void closed(const ZvDeviceId& id);
  void aboutToClose(BrioDevice& device);
  void fileLoadingStarted(BrioDevice& device);
  void fileLoadingProgressChanged(BrioDevice& device, int current, int total);
  void fileLoadingCompleted(BrioDevice& device, int result);
  void progressChanged(BrioDevice& device, int current, int total);
  void progressCompleted(BrioDevice& device, int result);
  void flushingAborted(BrioDevice& device);

 protected:
  void onDeviceStateChanged(ZvDevice*, ZvDeviceState, ZvDeviceState) override {}
  void handleProgress(const ZvDeviceId& id, int current, int total, const QString& identifier) override;
  // The host filter's outputs are known from its first packets on: a packet with an
  // orientation or free acceleration that the update rates lack updates them first.
  void handlePacket(const ZvDataPacket& packet) override;

 private:
  friend class BrioControl;
  // A referenced handle for one call, taken under the pointer lock and used without it.
  class Handle {
   public:
    explicit Handle(const BrioDevice& w);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return m_device != nullptr; }
    ZvDevice* get() const { return m_device; }

   private:
    ZvDevice* m_device = nullptr;
  };

  // Called by the control on the GUI thread with the interface's state change.
  void applyInterfaceState(ZvDeviceState newState);
  // Marks the wrapper invalid, unregisters its table and drops its device reference;
  // emits closed and tells the observers. Returns the table, which must stay alive.
  std::shared_ptr<BrioCallbackRelay> detach();
  void computeUpdateRates();

  BrioControl& m_control;
  const ZvDeviceId m_deviceId;

  mutable std::mutex m_deviceMutex;  // device pointer and validity
  ZvDevice* m_device;
  bool m_valid;

  mutable std::mutex m_stateMutex;  // GUI-level state
  BrioDeviceState::Type m_state;
  ZvDeviceState m_interfaceState;

  mutable std::mutex m_memberMutex;  // the other shared members
  QMap<uint16_t, uint16_t> m_updateRates;
  std::atomic<bool> m_hostOutputsInRates{false};  // the rates hold what the host filter adds
  std::vector<BrioDeviceObserverBase*> m_observers;
  bool m_loading = false;
};
