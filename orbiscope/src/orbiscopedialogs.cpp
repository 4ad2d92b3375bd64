// The main window's dialogs and device commands: the wireless configuration with the
// battery polling beside it, the preferences, the manual gyroscope bias estimation and
// the power-off menu with the device list's selection.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include "batterytimer.h"
#include "briocontrol.h"
#include "devicelist.h"
#include "devicemodel.h"
#include "filteroptionspage.h"
#include "journaller.h"
#include "ktcitem.h"
#include "loggingoptionspage.h"
#include "manualgyrbiasestimationdialog.h"
#include "miscellaneousoptionspage.h"
#include "orbifilteroptionscallback.h"
#include "orbiscope.h"
#include "plottingoptionspage.h"
#include "settingsdialog.h"
#include "shellwidgets.h"
#include "userprompt.h"
#include "wirelessconfigdialog.h"

// The checkable action and the dialog follow each other: toggling the action shows or hides the
// dialog, and the dialog's finished signal unchecks the action again. That unchecking comes back
// as a hide of an already hidden dialog, which does nothing, so the two cannot loop. The menu, the
// tool bar, the control and the device controller must exist before this runs.
void Orbiscope::constructWirelessConfigDialog() {
  m_wirelessConfigAction = new QAction(QIcon(QStringLiteral(":/orbiscope/Resources/misc/Wireless.png")),
                                       tr("&Wireless Configuration..."), this);
  m_wirelessConfigAction->setObjectName(QStringLiteral("actionWirelessConfiguration"));
  m_wirelessConfigAction->setCheckable(true);
  m_devicesMenu->addAction(m_wirelessConfigAction);
  m_deviceToolBar->addAction(m_wirelessConfigAction);

  m_wirelessConfigDialog = new WirelessConfigDialog(*m_control, *m_deviceController, this);
  m_wirelessConfigDialog->setModal(true);
  connect(m_wirelessConfigDialog, &QDialog::finished, m_wirelessConfigAction,
          [this]() { m_wirelessConfigAction->setChecked(false); });
  // Queued, so the scan starts from the event loop after the dialog's own click handling has
  // returned, not in the middle of it.
  connect(m_wirelessConfigDialog, &WirelessConfigDialog::scanAllPortsClicked, this, &Orbiscope::doScanAllPorts,
          Qt::QueuedConnection);
  connect(m_control, &BrioControl::closed, m_wirelessConfigDialog, &WirelessConfigDialog::handleBrioClosed);
  // This uses toggled, not triggered, so a change made by setChecked() moves the dialog as well as
  // a click does.
  connect(m_wirelessConfigAction, &QAction::toggled, m_wirelessConfigDialog, &QWidget::setVisible);
}

// Needs the tools and devices menus, the device model and the device list in place, since it adds
// to or connects each of them without a null check.
void Orbiscope::constructDialogActions() {
  m_optionsAction = m_toolsMenu->addAction(tr("&Preferences..."));
  m_optionsAction->setObjectName(QStringLiteral("actionPreferences"));
  // On macOS this role moves the entry into the application menu, whatever its translated text is.
  m_optionsAction->setMenuRole(QAction::PreferencesRole);
  connect(m_optionsAction, &QAction::triggered, this, &Orbiscope::showOptions);

  // Acts on the devices the orientation reset's device choice names.
  m_gyroBiasAction = m_toolsMenu->addAction(tr("Manual &Gyro Bias Estimation..."));
  m_gyroBiasAction->setObjectName(QStringLiteral("actionManualGyroBiasEstimation"));
  connect(m_gyroBiasAction, &QAction::triggered, this, &Orbiscope::doManualGyroBiasEstimation);
  // The tool bar is found by its object name. If it has not been built yet, the action is left in
  // the menu only, without any message.
  if (auto* bar = findChild<QToolBar*>(QStringLiteral("orientationResetToolBar"))) bar->addAction(m_gyroBiasAction);

  m_powerOffMenu = new QMenu(tr("Power Off"), this);
  m_powerOffMenu->setObjectName(QStringLiteral("menuPowerOff"));
  m_powerOffAction = m_powerOffMenu->addAction(tr("Selected Docked KTc"));
  m_powerOffAction->setObjectName(QStringLiteral("actionPowerOffSelected"));
  // Nothing is known about the selection yet; handleSelectionChanged() enables the action once a
  // docked unit comes first in it.
  m_powerOffAction->setEnabled(false);
  connect(m_powerOffAction, &QAction::triggered, this, &Orbiscope::powerOffSelectedDevice);
  m_devicesMenu->addMenu(m_powerOffMenu);
  // The model's signal reports later changes only, so the state at start is read from the row
  // count here. A submenu is hidden through its menuAction(), which is the entry the parent menu
  // shows.
  m_powerOffMenu->menuAction()->setVisible(m_deviceModel->powerableRowCount() > 0);
  connect(m_deviceModel, &DeviceModel::powerableDevicePresenceChanged, this,
          &Orbiscope::powerableDevicePresenceChanged);
  connect(m_deviceList, &DeviceList::selectionChanged, this, &Orbiscope::handleSelectionChanged);
}

// The timer is made on the first call and reused by later ones. After deleteDialogs() the pointer
// is null, so another call would build a new timer.
void Orbiscope::startBatteryTimer() {
  if (!m_batteryTimer) m_batteryTimer = new BatteryTimer(*m_control, this);
  m_batteryTimer->start(m_batteryTimer->interval());
}

// Can be called twice: the second time no settings dialog is found, deleting a null timer does
// nothing, and the wireless part is skipped.
void Orbiscope::deleteDialogs() {
  // The pages' callback and a closing dialog's notice point back at this window.
  for (SettingsDialog* dialog : findChildren<SettingsDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Deleting a dialog emits destroyed, which showOptionsByName() ties to settingsChanged().
    // Without this cut the teardown would apply the settings once for each open dialog.
    disconnect(dialog, nullptr, this, nullptr);
    delete dialog;
  }
  // No battery request may run on a closed control: the timer waits for its request.
  JLOG(ALERT, "deleting the battery timer");
  delete m_batteryTimer;
  m_batteryTimer = nullptr;
  if (m_wirelessConfigDialog) {
    // The action outlives the dialog, so its link is cut first and a later toggle cannot reach a
    // dialog that is being destroyed.
    disconnect(m_wirelessConfigAction, nullptr, m_wirelessConfigDialog, nullptr);
    disconnect(m_wirelessConfigDialog, nullptr, this, nullptr);
    JLOG(ALERT, "deleting the wireless configuration dialog");
    delete m_wirelessConfigDialog;
    m_wirelessConfigDialog = nullptr;
  }
}

// Builds new pages on each call, so no two dialogs share one. The filter page gets a bare pointer
// to the callback, which stays owned by this window and must outlive the page.
QList<AbstractOptionsPage*> Orbiscope::optionsPages() {
  return {new PlottingOptionsPage(), new MiscellaneousOptionsPage(),
          new FilterOptionsPage(m_filterOptionsCallback.get()), new LoggingOptionsPage()};
}

void Orbiscope::showOptions() { showOptionsByName(QString()); }

// An empty name leaves the dialog on its own first choice of page.
void Orbiscope::showOptionsByName(const QString& pageName) {
  if (m_shutDown) return;
  auto* dialog = new SettingsDialog(optionsPages(), this);
  // Since the dialog is deleted on close, destroyed marks its end however it was closed. The slot
  // runs after the dialog's own destructor body, so it must not use the dialog.
  connect(dialog, &QObject::destroyed, this, &Orbiscope::settingsChanged);
  if (!pageName.isEmpty()) dialog->selectPage(pageName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  UserPrompt::instance().open(dialog);
}

void Orbiscope::handleFilterOptionsShortcutTriggered() { showOptionsByName(QStringLiteral("BRIO Options")); }

// Works on one device or on many: with the current device chosen, the selected id must be valid
// and not a container, otherwise a message is shown and nothing starts. In the other case the list
// is what the control reports, without that check.
void Orbiscope::doManualGyroBiasEstimation() {
  if (m_shutDown) return;
  // The dialog reads the ids while it runs.
  ZvDeviceIdArray ids;
  if (m_deviceSelectionWidget->currentChecked()) {
    const ZvDeviceId id = m_deviceList->currentlySelectedDeviceId();
    const bool valid = ZvDeviceId_isValid(&id) != 0;
    if (!valid || ZvDeviceId_isContainerDevice(&id)) {
      UserPrompt::Box box;
      box.icon = QMessageBox::Information;
      box.title = tr("No KT Selected");
      box.text = valid ? tr("A manual gyro bias estimation can only be done for KT devices.")
                       : tr("To perform a manual gyro bias estimation for the current device, a device must be "
                            "selected in the Device List");
      UserPrompt::instance().messageBox(this, box);
      return;
    }
    ZvArray_append(&ids, &id);
  } else {
    ids = m_control->ktDeviceIds();
  }
  // The guarded pointer turns null if the dialog is deleted while it runs, which makes the delete
  // below harmless in that case.
  QPointer<ManualGyrBiasEstimationDialog> dialog = new ManualGyrBiasEstimationDialog(*m_control, ids, this);
  dialog->setObjectName(QStringLiteral("manualGyroBiasEstimationDialog"));
  UserPrompt::instance().exec(dialog);
  // Closing deletes it; one that was not closed must not outlive the ids.
  delete dialog.data();
}

void Orbiscope::powerableDevicePresenceChanged(bool available) {
  if (m_powerOffMenu) m_powerOffMenu->menuAction()->setVisible(available);
}

// The id's type is tested before the model is searched. A row that is not found or is of another
// item class gives a null cast and so false.
bool Orbiscope::isDockedKtc(const ZvDeviceId& id) const {
  if (!ZvDeviceId_isKtc(&id)) return false;
  // The unit's own row knows how it is connected.
  const auto* row = dynamic_cast<const KtcItem*>(m_deviceModel->indexToItem(m_deviceModel->getModelIndex(id, 0)));
  return row && row->connectionType() == KtcItem::Docked;
}

void Orbiscope::handleSelectionChanged(const std::vector<ZvDeviceId>& newSelection,
                                       const std::vector<ZvDeviceId>&) {
  // Only the first selected device counts: with a docked unit first and another device second the
  // action is enabled, in the reverse order it follows the other device.
  if (m_powerOffAction) m_powerOffAction->setEnabled(!newSelection.empty() && isDockedKtc(newSelection.front()));
}

void Orbiscope::powerOffSelectedDevice() {
  if (m_shutDown) return;
  const ZvDeviceId id = m_deviceList->currentlySelectedDeviceId();
  // Checked again because a unit can be undocked while it stays selected, and the action's state
  // is only renewed when the selection changes.
  if (isDockedKtc(id)) m_deviceModel->powerOff(static_cast<int>(id.number));
}

void Orbiscope::handleDeviceConfigurationChanged() {
  if (m_deviceList && !m_shutDown) m_deviceList->refreshList();
}
