// Base of the rows of the inertial units: a "Location ID" row in the device information
// and the device's PC-side filter profile.
#pragma once

#include "deviceitem.h"

class KtItem : public virtual DeviceItem {
 public:
  DeviceListTreeItem* locationIdItem() const { return m_locationId; }
  DeviceListTreeItem* settingsProfileItem() const { return m_settingsProfile; }
  int locationId() const { return m_locationId->value().toInt(); }
  void setLocationId(int id) { m_locationId->setValue(id); }
  QString settingsProfile() const { return m_settingsProfile->value().toString(); }
  void setBrioFilterProfileName(const QString& name) { m_settingsProfile->setValue(name); }

  void refresh() override;
  // The base rows, then "Location ID" and "Filter Settings profile".
  void createKtItems(const ZvDeviceId& id, DeviceModel& model);

 protected:
  // The most derived class builds the DeviceItem base.
  explicit KtItem(DeviceModel& model);

 private:
  DeviceListTreeItem* m_locationId;
  DeviceListTreeItem* m_settingsProfile;
};
