// The wireless masters of the device control as a table: id, radio status, network
// rate and radio channel. Also the wireless dialog's road to the masters: radios,
// starts of measurement, accepting and rejecting units, and the stored channels.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndex>
#include <QTimer>
#include <QVariantMap>

#include "briocallback.h"
#include "briodevicestate.h"

// Forward declarations are enough here, because both classes appear in this header only as
// references.
class BrioControl;
class DeviceController;

// Keeps references to the control and the controller for its whole life, so both must outlive the
// model.
class WirelessMasterTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The values are written out, so a new state belongs at the end: inserting one in between would
  // shift numbers that may be compared or kept as integers. Q_ENUM makes the names available
  // through Qt's meta-object.
  enum class KeldaStatus { RadioEnabled = 0, RadioDisabled = 1, Measuring = 2, Error = 3, Unknown = 4 };
  Q_ENUM(KeldaStatus)

  struct DevConfig {
    // A plain aggregate with no default values, so a new row should name its four members. A
    // status left out of a braced initialiser becomes 0, which is RadioEnabled and not Unknown.
    ZvDeviceId deviceId;
    KeldaStatus status;
    int channel;
    int updateRate;
  };

  static const char* const SETTINGS_CHANNEL_NAME;
  // With both ends counted, 11 to 25 gives 15 channels.
  static constexpr int FIRST_CHANNEL = 11;
  static constexpr int LAST_CHANNEL = 25;

  // Control and controller come as references, so there is no null case for either; parent may be
  // null, and then the caller owns the model.
  WirelessMasterTableModel(BrioControl& control, DeviceController& controller, QObject* parent = nullptr);
  ~WirelessMasterTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void reloadModel();
  void saveSettings();
  void restoreSettings();

  // Unlike the two overloads below, this one returns nothing, so a caller who needs a result must
  // pass ids.
  void setRadioState(bool on);
  bool setRadioState(const QList<ZvDeviceId>& ids, bool on);
  bool setRadioState(const ZvDeviceId& id, bool on);
  bool setRadioChannel(const ZvDeviceId& id, int channel);
  bool enableRadio(const ZvDeviceId& id, int channel);
  bool disableRadio(const ZvDeviceId& id);

  bool startMeasurement();
  bool startMeasurement(const QList<ZvDeviceId>& ids);
  bool startMeasurement(const ZvDeviceId& id);

  // Master and unit have the same type, so swapped arguments compile without a warning. The order
  // is master first, here and in the three functions below.
  bool accept(const ZvDeviceId& master, const ZvDeviceId& unit);
  bool accept(const ZvDeviceId& master, const QList<ZvDeviceId>& units);
  bool reject(const ZvDeviceId& master, const ZvDeviceId& unit);
  bool reject(const ZvDeviceId& master, const QList<ZvDeviceId>& units);

  bool containsEnabledRadio(const QList<ZvDeviceId>& ids) const;
  bool containsDisabledRadio(const QList<ZvDeviceId>& ids) const;
  bool containsMeasuringRadio(const QList<ZvDeviceId>& ids) const;
  bool containsRadioStatus(const QList<ZvDeviceId>& ids, KeldaStatus status) const;

  QList<ZvDeviceId> deviceIds() const;
  QList<ZvDeviceId> deviceIds(const QList<QModelIndex>& indexes) const;
  KeldaStatus status(const ZvDeviceId& id) const;
  int channel(const ZvDeviceId& id) const;
  int updateRate(const ZvDeviceId& id) const;
  int findDevById(const ZvDeviceId& id) const;
  int findDevByChannel(int channel) const;
  bool isChannelInUse(int channel, const ZvDeviceId& id) const;
  int firstFreeChannel(int start) const;

  bool setStatus(const ZvDeviceId& id, KeldaStatus status);
  // Channel and update rate are both plain ints; their order follows DevConfig, and swapping them
  // would go unnoticed by the compiler.
  void insertOrUpdate(const ZvDeviceId& id, KeldaStatus status, int channel, int updateRate);
  void clear();

  // The text of a device id, as shown in column 0 and used as the settings key.
  static QString idText(const ZvDeviceId& id);

 signals:
  // The signals pass their arguments by value. A queued connection copies them, which requires the
  // argument types to be known to Qt's meta-type system.
  void enablingRadio(ZvDeviceId stationId, int channel);
  void disablingRadio(ZvDeviceId stationId);
  void configuringUpdateRate(ZvDeviceId stationId, int updateRate);
  void configuredUpdateRate(ZvDeviceId stationId, int updateRate);
  void startingMeasurement(ZvDeviceId stationId);
  // The enum is written with its class name because Qt matches signatures as text in string-based
  // connections, where the short name would be a different type.
  void statusChanged(ZvDeviceId stationId, WirelessMasterTableModel::KeldaStatus status);
  void readyIndication(ZvDeviceId deviceId, uint8_t indication);
  void rejectingDevice(ZvDeviceId stationId, ZvDeviceId ktcId);
  void deviceRejected(ZvDeviceId stationId, ZvDeviceId ktcId, bool success);
  void acceptingDevice(ZvDeviceId stationId, ZvDeviceId ktcId);
  void deviceAccepted(ZvDeviceId stationId, ZvDeviceId ktcId, bool success);
  void deviceStateChange(ZvDeviceId id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  void error(ZvDeviceId id, ZvResultValue result);
  void scanForHardwareCompleted();

 public slots:
  void checkUpdateRates();

 private slots:
  void handleReadyIndication(ZvDeviceId id, uint8_t indication);
  void handlePollingTimerTimout();
  void handleScanForHardwareCompleted();
  void handleError(ZvDeviceId id, ZvResultValue result);
  // Taking the id by const reference still fits a signal that passes it by value, since Qt treats
  // both forms as the same argument type.
  void handleDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                               BrioDeviceState::Type oldState);
  void updateRadioEnabledState();

 private:
  void emitCellChanged(int row, int column);

  BrioControl& m_control;
  DeviceController& m_controller;
  QList<DevConfig> m_rows;
  QVariantMap m_savedChannels;
  // A raw pointer without an initialiser: the constructor has to set it before anything uses the
  // timer.
  QTimer* m_pollingTimer;
};

// Lets the status travel in a QVariant. The macro has to stand at global scope and after the
// class, where the nested enum is complete.
Q_DECLARE_METATYPE(WirelessMasterTableModel::KeldaStatus)
