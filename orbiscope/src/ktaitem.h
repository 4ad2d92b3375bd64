// A KTa unit (also one with a satellite receiver under a master).
#pragma once

#include "ktitem.h"

class KtaItem : public KtItem {
 public:
  KtaItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

 private:
  QIcon m_icon;  // chosen once, when the row is built
};
