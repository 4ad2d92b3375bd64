// The wireless units reported by the masters as a table: unit and master id,
// connectivity state, rejection mark and signal strength, polled while shown.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndex>
#include <QTimer>

#include "briocallback.h"
#include "ktcinfo.h"
#include "wirelessmastertablemodel.h"

class BrioControl;

class KtcTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Marks a row without a usable signal strength. It is stored in the same field as real readings,
  // so a reading of exactly -128 could not be told from it.
  static constexpr int16_t INVALID_RSSI = -128;

  explicit KtcTableModel(BrioControl& control, QObject* parent = nullptr);
  ~KtcTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Reads every unit's signal strength from its device.
  virtual void updateRssi();

  void setWirelessMasterModel(WirelessMasterTableModel* model);
  void setDevicePollingEnabled(bool on);
  bool isDevicePollingEnabled() const { return m_polling; }
  void reloadModel();
  void reloadModelForMaster(const ZvDeviceId& master, WirelessMasterTableModel::KeldaStatus status);
  bool setInvalidRssi(const ZvDeviceId& unit);
  bool setState(const ZvDeviceId& unit, ZvConnectivityState state);
  void clearRssiColumn(const ZvDeviceId& master);
  int connectedKtcCount() const;
  QList<ZvDeviceId> deviceIds() const;
  QList<ZvDeviceId> deviceIds(const QList<QModelIndex>& indexes) const;
  ZvDeviceId masterDeviceId(const ZvDeviceId& unit) const;
  ZvDeviceId deviceIdAt(int row) const;
  ZvDeviceId masterDeviceIdAt(int row) const;
  ZvConnectivityState stateAt(int row) const;
  int rssiAt(int row) const;
  int batteryLevelAt(int row) const;

 signals:
  // Raised when a rejection mark changes and also when setData() or a merged list changes a unit's
  // state; a single report does not raise it.
  void rejectionChanged(int row);
  // Raised when rows are inserted and when a single report changes a known unit's state. A merged
  // list that only alters existing rows does not raise it.
  void stateChanged();
  void ktcConnected(KtcInfo info);
  void ktcDisconnected(KtcInfo info);
  void ktcRejected(KtcInfo info);
  void ktcDeviceStateChange(ZvDeviceId id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);

 public slots:
  void updateKtcList(KtcInfo info);
  void updateKtcList(const KtcInfoList& list);
  void clear();

 private slots:
  void handleKTcConnected(KtcInfo info);
  void handleKTcDisconnected(KtcInfo info);
  void handleKTcRejected(KtcInfo info);
  void handleScanForHardwareCompleted();
  void handleKTcDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                  BrioDeviceState::Type oldState);
  void handleStationStatusChanged(ZvDeviceId master, WirelessMasterTableModel::KeldaStatus status);
  void handlePollingTimerTimout();

 private:
  int findRow(const ZvDeviceId& unit) const;
  void appendRow(const KtcInfo& info);
  void emitCellChanged(int row, int column);
  bool masterMeasuring(const KtcInfo& info) const;
  QString toolTip(const KtcInfo& info) const;

  // Held by reference, so the control must outlive the model.
  BrioControl& m_control;
  // Optional and not owned. Without it no master counts as measuring, and reloadModel() leaves the
  // states as they are.
  WirelessMasterTableModel* m_masterModel = nullptr;
  std::vector<KtcInfo> m_rows;
  // Entry i belongs to m_rows[i]. A mark can be set through setData() as well as from a report, so
  // it may differ from the row's connectivity state.
  QList<bool> m_rejected;
  // A child of the model, so Qt deletes it together with the model. Its timeout is connected only
  // while polling is on.
  QTimer* m_pollingTimer;
  bool m_polling = false;
};
