/*
 * Opens, raises and closes dialogs per device, with one map from id to a set of dialog pointers as
 * the shared state. openDialog stores what createDialog returns and connects its observerDestroyed
 * signal to handleObserverDestroyed, which takes the pointer out again. The closing paths only
 * delete dialogs and leave the map to that handler. The settings manager supplies createDialog and
 * passes its dialogs' signals on as its own.
 */
#include "devicedialogmanager.h"

#include <QApplication>

#include "deviceobserverdialog.h"
#include "ktsettingsdialog.h"
#include "zvtypes/zvdeviceid.h"

namespace {
bool isValidId(const ZvDeviceId& id) { return ZvDeviceId_isValid(&id) != 0; }
}  // namespace

DeviceDialogManager::DeviceDialogManager(BrioControl& control, QWidget& parent)
    : QObject(nullptr), m_control(control), m_parent(parent) {}

DeviceDialogManager::~DeviceDialogManager() {
  // Walk a copy: each deletion reports back through handleObserverDestroyed.
  const auto held = m_dialogs;
  for (const auto& entry : held)
    for (BrioDeviceObserverDialog* d : entry.second) delete d;
}

bool DeviceDialogManager::isDialogOpen(const ZvDeviceId& id) const {
  return isValidId(id) && m_dialogs.count(id) != 0;
}

BrioDeviceObserverDialog* DeviceDialogManager::dialog(const ZvDeviceId& id) const {
  const auto it = m_dialogs.find(id);
  return it == m_dialogs.end() || it->second.empty() ? nullptr : *it->second.begin();
}

void DeviceDialogManager::openDialog(const ZvDeviceId& id) {
  if (!isValidId(id)) return;
  auto it = m_dialogs.find(id);
  if (it == m_dialogs.end()) {
    BrioDeviceObserverDialog* d = createDialog(id, &m_parent);
    m_dialogs[id].insert(d);
    connect(d, &BrioDeviceObserverDialog::observerDestroyed, this, &DeviceDialogManager::handleObserverDestroyed);
    d->show();
    emit dialogOpened(id);
    return;
  }
  if (it->second.empty()) return;
  BrioDeviceObserverDialog* first = *it->second.begin();
  // A dialog that is already the active window is left alone, and no dialogActivated is emitted.
  if (QApplication::activeWindow() != first) {
    activate(first);
    emit dialogActivated(id);
  }
}

void DeviceDialogManager::activate(BrioDeviceObserverDialog* dialog) {
  dialog->raise();
  dialog->activateWindow();
}

void DeviceDialogManager::closeDialog(const ZvDeviceId& id) {
  const auto it = m_dialogs.find(id);
  if (it == m_dialogs.end()) return;
  // Each deletion makes the handler erase from this set, and the last one erases the map entry, so
  // a loop over it->second itself would use dead iterators.
  const auto copy = it->second;
  for (BrioDeviceObserverDialog* d : copy) delete d;
}

void DeviceDialogManager::closeAndReopenDialog(const ZvDeviceId& id) {
  if (!isDialogOpen(id)) return;
  // The deletion has to clear the entry first; with it still there, openDialog would raise the old
  // dialog instead of creating one.
  closeDialog(id);
  openDialog(id);
}

void DeviceDialogManager::handleObserverDestroyed(const ZvDeviceId& id, BrioDeviceObserverDialog* dialog) {
  const auto it = m_dialogs.find(id);
  if (it == m_dialogs.end()) return;
  // Only a pointer still held leads to dialogClosed, so a repeated report stays silent. The entry
  // is erased before the signal, so listeners see isDialogOpen(id) as false after the last dialog.
  if (it->second.erase(dialog)) {
    if (it->second.empty()) m_dialogs.erase(it);
    emit dialogClosed(id);
  } else if (it->second.empty()) {
    m_dialogs.erase(it);
  }
}

KtSettingsDialogManager::KtSettingsDialogManager(BrioControl& control, QWidget& parent)
    : DeviceDialogManager(control, parent) {}

BrioDeviceObserverDialog* KtSettingsDialogManager::createDialog(const ZvDeviceId& id, QWidget* parent) {
  auto* d = new KtSettingsDialog(control(), id, parent);
  connect(d, &KtSettingsDialog::configurationSaved, this, &KtSettingsDialogManager::configurationSaved);
  connect(d, &KtSettingsDialog::deviceChanged, this, &KtSettingsDialogManager::deviceChanged);
  connect(d, &KtSettingsDialog::onboardScenariosChanged, this, &KtSettingsDialogManager::onboardScenariosChanged);
  connect(d, &KtSettingsDialog::filterOptionsShortcutTriggered, this,
          &KtSettingsDialogManager::filterOptionsShortcutTriggered);
  connect(d, &KtSettingsDialog::filterChanged, this, &KtSettingsDialogManager::filterChanged);
  return d;
}
