/*
 * Shows a wireless dongle as a device row with a group for the units connected through it. The
 * constructor builds the group and createItem links it into the model.
 */
#include "keldadongleitem.h"

#include "devicemodel.h"

const char* const DEVICE_ID_KEY = QT_TRANSLATE_NOOP("DeviceItem", "Kelda Dongle");
const char* const CONNECTED_DEVICES_KEY = QT_TRANSLATE_NOOP("DeviceItem", "Connected Devices");

KeldaDongleItem::KeldaDongleItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr(DEVICE_ID_KEY), QVariant(), id, model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KeldaDongle16.png")) {
  setConnectedDevicesGroupItem(ownRow(new DeviceListTreeItem(tr(CONNECTED_DEVICES_KEY), model)));
}

DeviceListTreeItem* KeldaDongleItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new KeldaDongleItem(id, model);
  item->createDeviceItems(id, model);
  // Appended after createDeviceItems, so the group follows the rows added there.
  model.appendChild(item, item->connectedDevicesGroupItem());
  return item;
}

// The base values are refreshed before the connected units.
void KeldaDongleItem::refresh() {
  DeviceItem::refresh();
  refreshConnectedDevices();
}

QIcon KeldaDongleItem::icon() const { return m_icon; }
