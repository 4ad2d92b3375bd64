// A KTb2 unit.
#pragma once

#include "ktitem.h"

// Unlike Kta6x0Item, it does not take its label from the identifier.
class Ktb2Item : public KtItem {
 public:
  Ktb2Item(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

 private:
  QIcon m_icon;
};
