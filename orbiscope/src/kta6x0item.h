// A KTa-6x0 unit.
#pragma once

#include "ktitem.h"

// The label follows the identifier's type name, while the icon is the same for all units.
class Kta6x0Item : public KtItem {
 public:
  Kta6x0Item(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

 private:
  QIcon m_icon;
};
