// An iMAR unit: also its update rate in the device information.
#pragma once

#include "ktitem.h"

class ImarItem : public KtItem {
 public:
  ImarItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

  DeviceListTreeItem* updateRateItem() const { return m_updateRate; }
  int updateRate() const { return m_updateRate->value().toInt(); }
  void setUpdateRate(int hz) { m_updateRate->setValue(hz); }

 private:
  QIcon m_icon;
  DeviceListTreeItem* m_updateRate;
};
