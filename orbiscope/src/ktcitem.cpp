/*
 * Shows a wireless unit with its power state and battery level, and offers to switch it off.
 * refresh derives the power text and the connection type from the device and the control;
 * contextMenu then depends on that stored type, so it reflects the last refresh or
 * setConnectionType call.
 */
#include "ktcitem.h"

#include <QMenu>
#include <QSignalMapper>

#include <algorithm>

#include "briodevice.h"
#include "devicemodel.h"

KtcItem::KtcItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr("KTc"), QVariant(), id, model),
      KtItem(model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KT-c16.png")),
      m_statusGroup(ownRow(new DeviceListTreeItem(tr("Status Information"), model))),
      m_power(ownRow(new DeviceListTreeItem(tr("Power"), tr("Power On"), ReadOnly, model))),
      m_batteryLevel(ownRow(new DeviceListTreeItem(tr("Battery Level"), -1, Percentage, model))) {
  m_statusGroup->setExpandByDefault(true);
  m_power->setToolTip(tr("Right-click to turn off."));
}

DeviceListTreeItem* KtcItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new KtcItem(id, model);
  item->createKtItems(id, model);
  model.appendChild(item, item->m_statusGroup);
  model.appendChild(item->m_statusGroup, item->m_power);
  model.appendChild(item->m_statusGroup, item->m_batteryLevel);
  return item;
}

void KtcItem::refresh() {
  KtItem::refresh();
  const BrioDevice& d = device();
  const bool fromFile = d.isReadingFromFile();
  // Off is shown for a live device in transport mode; a recording shows on.
  setPowerOn(!(d.transPortMode() && !fromFile));
  // The file test comes first, so the control is not asked about a recorded unit.
  if (fromFile) m_connectionType = FromFile;
  else if (control().isDeviceWireless(deviceId())) m_connectionType = Wireless;
  else m_connectionType = Docked;
}

QIcon KtcItem::icon() const { return m_icon; }

void KtcItem::setPowerOn(bool on) {
  m_powerOn = on;
  m_power->setValue(on ? tr("Power On") : tr("Power Off"));
}

// -5 becomes 0 and 130 becomes 100.
void KtcItem::setBatteryLevel(int level) { m_batteryLevel->setValue(std::min(100, std::max(0, level))); }

QMenu* KtcItem::contextMenu() {
  switch (m_connectionType) {
    case FromFile: return nullptr;
    case Wireless: {
      auto* menu = new QMenu();
      menu->addAction(tr("Power Off (only for docked KTcs)"))->setEnabled(false);
      return menu;
    }
    case Docked: break;
  }
  auto* menu = new QMenu();
  QAction* action = menu->addAction(tr("Power Off"));
  // The mapper turns the click into the device number that powerOff takes; as a child of the menu
  // it is deleted with it.
  auto* mapper = new QSignalMapper(menu);
  mapper->setMapping(action, static_cast<int>(deviceId().number));
  connect(action, &QAction::triggered, mapper, QOverload<>::of(&QSignalMapper::map));
  connect(mapper, &QSignalMapper::mappedInt, &model(), &DeviceModel::powerOff);
  // The menu has no parent, so the caller must dispose of it.
  return menu;
}
