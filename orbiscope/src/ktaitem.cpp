/*
 * Shows a KTa unit, with label and icon both derived from its identifier; the rows below it come
 * from createKtItems.
 */
#include "ktaitem.h"

#include "devicemodel.h"

KtaItem::KtaItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr(ZvDeviceId_typeName(&id)), QVariant(), id, model), KtItem(model),
      m_icon(QString::fromLatin1(":/orbiscope/Resources/devices/%1").arg(QLatin1String(
          ZvDeviceId_isKtaX(&id) ? "Lumo-Series_16.png" : "KTa16.png"))) {}

DeviceListTreeItem* KtaItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new KtaItem(id, model);
  item->createKtItems(id, model);
  return item;
}

void KtaItem::refresh() { KtItem::refresh(); }

QIcon KtaItem::icon() const { return m_icon; }
