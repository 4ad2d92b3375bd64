/*
 * Shows a wireless station with its port and connected units. The constructor creates both extra
 * rows, createItem decides which of them enter the model, and refresh fills in the port name.
 */
#include "keldastationitem.h"

#include "briodevice.h"
#include "devicemodel.h"

KeldaStationItem::KeldaStationItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr("Kelda Station"), QVariant(), id, model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KeldaStation16.png")),
      m_stationPort(ownRow(new DeviceListTreeItem(tr("Communication Port"), tr("fakeComPort"), ReadOnly, model))) {
  auto* group = ownRow(new DeviceListTreeItem(tr("Connected Devices"), model));
  group->setExpandByDefault(true);
  setConnectedDevicesGroupItem(group);
}

DeviceListTreeItem* KeldaStationItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new KeldaStationItem(id, model);
  item->createDeviceItems(id, model);
  // A recording has no live port, so its port row stays out of the model; the row object still
  // exists, which keeps refresh and portName() working.
  if (!item->device().isReadingFromFile()) model.appendChild(item->deviceInformationGroupItem(), item->m_stationPort);
  model.appendChild(item, item->connectedDevicesGroupItem());
  return item;
}

void KeldaStationItem::refresh() {
  DeviceItem::refresh();
  m_stationPort->setValue(QString::fromUtf8(device().portName().c_str()));
  refreshConnectedDevices();
}

QIcon KeldaStationItem::icon() const { return m_icon; }
