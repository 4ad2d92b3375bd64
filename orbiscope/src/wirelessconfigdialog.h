// The wireless configuration dialog: the wireless masters with their radios, rates and
// channels, the units they see, and accepting or rejecting units. Every device
// operation goes through the master table model.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include "briocallback.h"
#include "ktcinfo.h"
#include "wirelessmastertablemodel.h"

// Declares a dialog that puts two table models, two sort and filter proxies and a set of item
// delegates behind one window. Radio and measurement requests come in three widths: all masters, a
// list, or a single one. The forms without a target return nothing, while the list and single
// forms return a bool. Private slots take button presses and menu choices on one side, and status
// changes, errors and device states on the other. Two flags and the progress window are the state
// the dialog keeps for itself.
class BrioControl;
class DeviceController;
class DropDownDelegate;
class KtcListRssiDelegate;
class KtcListStateDelegate;
class KtcTableModel;
class QProgressDialog;
class QSortFilterProxyModel;
class Ui_WirelessConfigDialogClass;
class WirelessAnimation;

// The control is held by reference, so it has to outlive the dialog. The reference from ui() and
// the pointers from the other getters must not be used after the dialog is gone.
class WirelessConfigDialog : public QDialog {
  Q_OBJECT

 public:
  WirelessConfigDialog(BrioControl& control, DeviceController& controller, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());
  ~WirelessConfigDialog() override;

  virtual void startMeasurement();
  // In the master table model a master that cannot be configured is reported through its error
  // signal, not through the returned bool.
  virtual bool startMeasurement(const QList<ZvDeviceId>& ids);
  virtual bool startMeasurement(const ZvDeviceId& id);
  virtual void setRadioState(bool on);
  virtual bool setRadioState(const QList<ZvDeviceId>& ids, bool on);
  virtual bool setRadioState(const ZvDeviceId& id, bool on);
  // For the master table model a channel of -1 means radio off.
  virtual bool setRadioChannel(const ZvDeviceId& id, int channel);
  virtual bool canEnable() const;
  virtual bool canEnable(const QList<ZvDeviceId>& ids) const;
  virtual bool canDisable() const;
  virtual bool canDisable(const QList<ZvDeviceId>& ids) const;
  virtual bool canStartMeasurement() const;
  virtual bool canStartMeasurement(const QList<ZvDeviceId>& ids) const;
  virtual bool isRescanRequired() const;
  virtual bool accept(const ZvDeviceId& master, const QList<ZvDeviceId>& units);
  virtual bool reject(const ZvDeviceId& master, const QList<ZvDeviceId>& units);
  virtual void updateDialogState();
  virtual void updateDialogState(const QList<ZvDeviceId>& masters);
  virtual void showMessageBox(QMessageBox::Icon icon, const QString& text, const QString& title,
                              const QString& detailedText);
  virtual void showDeviceMessage(const ZvDeviceId& id, const QString& text);
  virtual void showProgress(const QString& title, const QString& text);
  virtual void hideProgress();

  QList<ZvDeviceId> getSelectedWirelessMasters() const;
  QList<ZvDeviceId> getSelectedKtcs() const;
  QList<ZvDeviceId> getDevicesAffectedByButtons() const;
  void clearEventViewer() {}

  WirelessMasterTableModel* masterModel() const { return m_masterModel; }
  KtcTableModel* ktcModel() const { return m_ktcModel; }
  WirelessAnimation* animation() const { return m_animation; }
  const Ui_WirelessConfigDialogClass& ui() const { return *m_ui; }
  // The busy window; null until first shown.
  QProgressDialog* progressDialog() const { return m_progress; }

  static const char* const SETTINGS_GROUP;

 signals:
  void scanAllPortsClicked();

 public slots:
  // Shares its name with the overload that accepts units, so a connect by member pointer has to
  // pick the overload explicitly.
  void accept() override;
  // QDialog also ends up here when the user closes a visible window from its title bar, so this is
  // not tied to a button alone.
  void reject() override;
  void handleBrioClosed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Qt sends hide events for a minimised window too, so a hide does not mean that the dialog is
  // finished.
  void hideEvent(QHideEvent* event) override;
  // The master table's header state that a hide stores; an empty one is not stored.
  virtual QByteArray masterHeaderState() const;

 private slots:
  void handleStartMeasurementButtonPressed();
  void handleRadioOnButtonPressed();
  void handleRadioOffButtonPressed();
  void handleShowContextMenu(const QPoint& pos);
  void handleStationSelectionChanged();
  // The enum is written with its class name, which is also the name the model registers it under
  // for queued delivery.
  void handleKeldaStatusChanged(ZvDeviceId id, WirelessMasterTableModel::KeldaStatus status);
  void handleMasterInserted();
  void handleMasterDataChanged();
  void handleDeviceStateChange(ZvDeviceId id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  void handleError(ZvDeviceId id, ZvResultValue result);
  void handleRescanButtonPressed();
  void handleAllMastersRadioOn();
  void handleAllMastersRadioOff();
  void handleAllMastersStartMeasurement();
  void handleSelectedMastersRadioOn();
  void handleSelectedMastersRadioOff();
  void handleSelectedMastersStartMeasurement();

 private:
  void setRescanRequired(bool required);
  void makeStationTableDelegateEditorsPersistent();
  void radioButtonPressed(bool on);
  void saveSettings();
  void restoreSettings();

  // The type is only forward declared here; code that reads members through ui() must include the
  // form's header.
  Ui_WirelessConfigDialogClass* m_ui;
  BrioControl& m_control;
  WirelessAnimation* m_animation;
  WirelessMasterTableModel* m_masterModel;
  KtcTableModel* m_ktcModel;
  // Indexes of a proxy count sorted and filtered rows. Map them with mapToSource before handing
  // them to the source model, or they may name another device.
  QSortFilterProxyModel* m_ktcProxy;
  QSortFilterProxyModel* m_masterProxy;
  DropDownDelegate* m_dropDownDelegate;
  KtcListStateDelegate* m_stateDelegate;
  KtcListRssiDelegate* m_rssiDelegate;
  QProgressDialog* m_progress = nullptr;
  bool m_rescanRequired = false;
  bool m_openingEditors = false;
};
