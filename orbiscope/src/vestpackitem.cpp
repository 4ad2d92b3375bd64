/*
 * Builds and refreshes the device-tree branch of a Vestpack. The constructor makes the rows,
 * createItem() hangs them into the model, and refresh() reads the update rate from the device
 * again.
 */
#include "vestpackitem.h"

#include "briodevice.h"
#include "devicemodel.h"

// The battery level starts at -1 and the update rate as a text, until real values are set.
VestpackItem::VestpackItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr("Vestpack"), QVariant(), id, model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/Vestpack16.png")),
      m_updateRate(ownRow(new DeviceListTreeItem(tr("Update Rate"), tr("N/A"), ReadOnly, model))),
      m_statusGroup(ownRow(new DeviceListTreeItem(tr("Status Information"), model))),
      m_batteryLevel(ownRow(new DeviceListTreeItem(tr("Battery Level"), -1, Percentage, model))) {
  setConnectedDevicesGroupItem(ownRow(new DeviceListTreeItem(tr("Connected Devices"), model)));
}

DeviceListTreeItem* VestpackItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new VestpackItem(id, model);
  item->createDeviceItems(id, model);
  model.appendChild(item->deviceInformationGroupItem(), item->m_updateRate);
  model.appendChild(item, item->m_statusGroup);
  // The status group has joined the tree just before, so its child can follow.
  model.appendChild(item->m_statusGroup, item->m_batteryLevel);
  model.appendChild(item, item->connectedDevicesGroupItem());
  return item;
}

void VestpackItem::refresh() {
  DeviceItem::refresh();
  m_updateRate->setValue(device().updateRate());
  refreshConnectedDevices();
}

QIcon VestpackItem::icon() const { return m_icon; }
