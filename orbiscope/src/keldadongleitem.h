// A wireless dongle and the units connected through it.
#pragma once

#include "deviceitem.h"

// Labels of the wireless master rows.
extern const char* const DEVICE_ID_KEY;
extern const char* const CONNECTED_DEVICES_KEY;

class KeldaDongleItem : public DeviceItem {
 public:
  KeldaDongleItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

 private:
  QIcon m_icon;
};
