/*
 * Builds and refreshes the two rows this base adds to a device's entry, one under the device
 * information group and the other directly under the item itself.
 */
#include "ktitem.h"

#include "briodevice.h"
#include "devicemodel.h"

KtItem::KtItem(DeviceModel& model)
    : DeviceItem(QString(), QVariant(), ZvDeviceId_make(0), model),
      m_locationId(ownRow(new DeviceListTreeItem(tr("Location ID"), tr("fakeLocation"), ReadOnly, model))),
      m_settingsProfile(ownRow(new DeviceListTreeItem(tr("Filter Settings profile"), QString(), ReadOnly, model))) {}

void KtItem::createKtItems(const ZvDeviceId& id, DeviceModel& model) {
  createDeviceItems(id, model);
  model.appendChild(deviceInformationGroupItem(), m_locationId);
  model.appendChild(this, m_settingsProfile);
}

void KtItem::refresh() {
  DeviceItem::refresh();
  m_locationId->setValue(device().locationId());
  m_settingsProfile->setValue(getBrioFilterProfileName());
  // Sent last, so that listeners find both rows with their new values.
  model().emitDeviceDataChanged();
}
