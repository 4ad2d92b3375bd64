// The model of the device list: one tree of rows per device, rebuilt from the control's
// device lists, following removals, power-offs and the units' battery reports.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QModelIndexList>

#include "devicelisttreeitem.h"
#include "ktcinfo.h"

class BrioControl;

class DeviceModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit DeviceModel(BrioControl& control, QObject* parent = nullptr);
  ~DeviceModel() override;

  BrioControl& brioControl() const { return m_control; }
  DeviceListTreeItem* rootItem() const { return m_root; }

  // Removes the item's rows deepest first, then the item (null parent: the root).
  void removeChild(DeviceListTreeItem* parent, DeviceListTreeItem* item);
  ZvDeviceId deviceId(const QModelIndex& index) const;
  DeviceListTreeItem* indexToItem(const QModelIndex& index) const;
  QMenu* contextMenu(const QModelIndex& index) const;
  // Column 0; invalid for the root and for rows not in the tree.
  QModelIndex modelIndex(DeviceListTreeItem* item) const;
  QModelIndex getModelIndex(const ZvDeviceId& id, int column) const;
  void setBatteryLevel(const ZvDeviceId& id, int level);
  // Every view repaints.
  void emitDeviceDataChanged();
  void emitDeviceDataChanged(const ZvDeviceId& id, int column);
  // Wireless units whose last refresh found them switched off.
  QList<DeviceListTreeItem*> devicesInTransportMode() const;
  QModelIndexList itemsToExpand(const QModelIndex& index = QModelIndex()) const;
  // Orders every device that is not a wireless master before the masters.
  static bool before(const ZvDeviceId& a, const ZvDeviceId& b);
  void adjustPowerableDeviceCount(int delta);
  int powerableRowCount() const { return m_powerableCount; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void userChangedData();
  void deviceAboutToBeRemoved(const QModelIndex& index, const ZvDeviceId& id);
  void deviceRemoved(const QModelIndex& index, const ZvDeviceId& id);
  void powerableDevicePresenceChanged(bool available);
  // A unit refused to go to configuration or transport mode; it stays on and listed.
  void powerOffFailed(const ZvDeviceId& id);

 public slots:
  void reloadList();
  void refreshList();
  void clear();
  void emitUserChangedData();
  void disconnectDevice(const QString& deviceId);
  void removeDevice(const ZvDeviceId& deviceId);
  void powerOff(int deviceId);
  void appendChild(DeviceListTreeItem* parent, DeviceListTreeItem* child);

 private slots:
  void updateBatteryLevels(KtcInfo info);

 private:
  static bool isPowerable(const ZvDeviceId& id);
  // The row is the root or hangs below it.
  bool isInTree(DeviceListTreeItem* item) const;
  DeviceListTreeItem* deviceRow(const ZvDeviceId& id) const;
  void placeDevice(DeviceListTreeItem* parent, DeviceListTreeItem* row, const ZvDeviceId& id);
  void collectTransportMode(DeviceListTreeItem* item, QList<DeviceListTreeItem*>& out) const;

  BrioControl& m_control;
  DeviceListTreeItem* m_root = nullptr;
  QHash<unsigned long, DeviceListTreeItem*> m_deviceIndex;
  int m_powerableCount = 0;
  bool m_resetting = false;
};
