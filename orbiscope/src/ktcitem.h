// A wireless unit: its power and battery level under "Status Information", and a menu
// that switches a docked unit off.
#pragma once

#include "ktitem.h"

class KtcItem : public KtItem {
 public:
  enum ConnectionType { Docked = 0, Wireless = 1, FromFile = 2 };

  KtcItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;
  QMenu* contextMenu() override;

  bool powerOn() const { return m_powerOn; }
  void setPowerOn(bool on);
  ConnectionType connectionType() const { return m_connectionType; }
  void setConnectionType(ConnectionType type) { m_connectionType = type; }
  // Clamped to 0..100.
  void setBatteryLevel(int level);
  int batteryLevel() const { return m_batteryLevel->value().toInt(); }

  DeviceListTreeItem* statusGroupItem() const { return m_statusGroup; }
  DeviceListTreeItem* powerItem() const { return m_power; }
  DeviceListTreeItem* batteryLevelItem() const { return m_batteryLevel; }

 private:
  QIcon m_icon;
  DeviceListTreeItem* m_statusGroup;
  DeviceListTreeItem* m_power;
  DeviceListTreeItem* m_batteryLevel;
  bool m_powerOn = true;
  ConnectionType m_connectionType = Docked;
};
