/*
 * Shows a KTa-6x0 unit, labelled with the type name derived from its identifier; createKtItems
 * adds the rows below it.
 */
#include "kta6x0item.h"

#include "devicemodel.h"

Kta6x0Item::Kta6x0Item(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr(ZvDeviceId_typeName(&id)), QVariant(), id, model), KtItem(model),
      m_icon(QStringLiteral(":/orbiscope/Resources/devices/KTa6x016.png")) {}

DeviceListTreeItem* Kta6x0Item::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new Kta6x0Item(id, model);
  item->createKtItems(id, model);
  return item;
}

void Kta6x0Item::refresh() { KtItem::refresh(); }

QIcon Kta6x0Item::icon() const { return m_icon; }
