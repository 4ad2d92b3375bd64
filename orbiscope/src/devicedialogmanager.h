// Keeps the dialogs opened per device: opening again raises the open one; dialogs are
// forgotten when they close or their device goes away.
#pragma once

#include <QObject>

#include <map>
#include <set>

#include "briocallback.h"

class BrioControl;
class BrioDeviceObserverDialog;
class QWidget;

class DeviceDialogManager : public QObject {
  Q_OBJECT

 public:
  DeviceDialogManager(BrioControl& control, QWidget& parent);
  ~DeviceDialogManager() override;

  BrioControl& control() const { return m_control; }
  bool isDialogOpen(const ZvDeviceId& id) const;
  // The first dialog held for the id, or null.
  BrioDeviceObserverDialog* dialog(const ZvDeviceId& id) const;

 public slots:
  void openDialog(const ZvDeviceId& id);
  void closeDialog(const ZvDeviceId& id);
  void closeAndReopenDialog(const ZvDeviceId& id);
  void handleObserverDestroyed(const ZvDeviceId& id, BrioDeviceObserverDialog* dialog);

 signals:
  void dialogOpened(const ZvDeviceId& id);
  void dialogClosed(const ZvDeviceId& id);
  void dialogActivated(const ZvDeviceId& id);

 protected:
  // A new dialog for the id with the given parent, not shown.
  virtual BrioDeviceObserverDialog* createDialog(const ZvDeviceId& id, QWidget* parent) = 0;
  // Raises a dialog; tests see the call.
  virtual void activate(BrioDeviceObserverDialog* dialog);

 private:
  BrioControl& m_control;
  QWidget& m_parent;
  std::map<ZvDeviceId, std::set<BrioDeviceObserverDialog*>, ZvDeviceIdTotalOrder> m_dialogs;
};

class KtSettingsDialogManager : public DeviceDialogManager {
  Q_OBJECT

 public:
  KtSettingsDialogManager(BrioControl& control, QWidget& parent);

 signals:
  void configurationSaved(const ZvDeviceId& id);
  void deviceChanged(const ZvDeviceId& id);
  void onboardScenariosChanged(const ZvDeviceId& id);
  void filterOptionsShortcutTriggered(const ZvDeviceId& id);
  void filterChanged(const ZvDeviceId& id);

 protected:
  BrioDeviceObserverDialog* createDialog(const ZvDeviceId& id, QWidget* parent) override;
};
