// A unit with a satellite receiver.
#pragma once

#include "ktitem.h"

class KtanItem : public KtItem {
 public:
  KtanItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

 private:
  QIcon m_icon;  // chosen once, when the row is built
};
