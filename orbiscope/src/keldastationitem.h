// A wireless station (or a synchronisation station) and the units connected through it.
#pragma once

#include "deviceitem.h"

class KeldaStationItem : public DeviceItem {
 public:
  KeldaStationItem(const ZvDeviceId& id, DeviceModel& model);
  static DeviceListTreeItem* createItem(const ZvDeviceId& id, DeviceModel& model);
  void refresh() override;
  QIcon icon() const override;

  DeviceListTreeItem* comPortItem() const { return m_stationPort; }
  QString portName() const { return m_stationPort->value().toString(); }
  void setPortName(const QString& name) { m_stationPort->setValue(name); }

 private:
  QIcon m_icon;
  DeviceListTreeItem* m_stationPort;
};
