/*
 * Shows a unit with a satellite receiver, named after its identifier's type, and leaves its rows
 * to createKtItems.
 */
#include "ktanitem.h"

#include "devicemodel.h"

KtanItem::KtanItem(const ZvDeviceId& id, DeviceModel& model)
    : DeviceItem(tr(ZvDeviceId_typeName(&id)), QVariant(), id, model), KtItem(model),
      m_icon(QString::fromLatin1(":/orbiscope/Resources/devices/%1").arg(QLatin1String(
          ZvDeviceId_isKtaX(&id) && ZvDeviceId_isGnss(&id) ? "Lumo-Series_16.png" : "KTa-N16.png"))) {}

DeviceListTreeItem* KtanItem::createItem(const ZvDeviceId& id, DeviceModel& model) {
  auto* item = new KtanItem(id, model);
  item->createKtItems(id, model);
  return item;
}

void KtanItem::refresh() { KtItem::refresh(); }

QIcon KtanItem::icon() const { return m_icon; }
