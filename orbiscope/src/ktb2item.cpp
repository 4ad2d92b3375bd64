/*
 * Shows a KTb2 unit under a fixed label and icon; createKtItems and KtItem::refresh do the rest.
 */
#include "ktb2item.h"

#include "devicemodel.h"

Ktb2Item::Ktb2Item(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr("KTb2"), QVariant(), id, model), KtItem(model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KTb16.png")) {}

DeviceListTreeItem* Ktb2Item::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new Ktb2Item(id, model);
  item->createKtItems(id, model);
  return item;
}

void Ktb2Item::refresh() { KtItem::refresh(); }

QIcon Ktb2Item::icon() const { return m_icon; }
