// A Vestpack: its update rate, battery level and the units on its bus.
#pragma once

#include "deviceitem.h"

// Holds the rows that a Vestpack adds to a device item. The setters write into a row and the
// getters read it back, so the row itself is the only store of these values.
class VestpackItem : public DeviceItem {
 public:
  VestpackItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

  // Stored as reported.
  void setBatteryLevel(int level) { m_batteryLevel->setValue(level); }
  int batteryLevel() const { return m_batteryLevel->value().toInt(); }
  DeviceListTreeItem* updateRateItem() const { return m_updateRate; }
  DeviceListTreeItem* statusGroupItem() const { return m_statusGroup; }
  DeviceListTreeItem* batteryLevelItem() const { return m_batteryLevel; }
  // The initial text N/A is no number, so toInt() gives 0 until a rate is set.
  int updateRate() const { return m_updateRate->value().toInt(); }
  void setUpdateRate(int hz) { m_updateRate->setValue(hz); }

 private:
  QIcon m_icon;
  DeviceListTreeItem* m_updateRate;
  DeviceListTreeItem* m_statusGroup;
  DeviceListTreeItem* m_batteryLevel;
};
