/*
 * Adds an update rate row to the rows of a KtItem; the row starts as "N/A" and gets the device's
 * rate on each refresh.
 */
#include "imaritem.h"

#include "briodevice.h"
#include "devicemodel.h"

// DeviceItem is a virtual base, so the most derived class has to initialise it here itself.
ImarItem::ImarItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr("iMAR"), QVariant(), id, model),
      KtItem(model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KTb16.png")),
      m_updateRate(ownRow(new DeviceListTreeItem(tr("Update Rate"), tr("N/A"), ReadOnly, model))) {}

DeviceListTreeItem* ImarItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new ImarItem(id, model);
  item->createKtItems(id, model);
  model.appendChild(item->deviceInformationGroupItem(), item->m_updateRate);
  return item;
}

void ImarItem::refresh() {
  KtItem::refresh();
  m_updateRate->setValue(device().updateRate());
}

QIcon ImarItem::icon() const { return m_icon; }
