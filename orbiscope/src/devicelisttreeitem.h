// One row of the device tree: a name, a value of a kind, an icon, a tool tip, the values
// a choice may take, and the owned rows beneath it.
#pragma once

#include <QIcon>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include "zvtypes/zvdeviceid.h"

class DeviceModel;
class QMenu;

class DeviceListTreeItem {
 public:
  enum Type { Choice = 0, StrictChoice = 1, Text = 2, Percentage = 3, ReadOnly = 4, YesNo = 5, FilterProfile = 6 };
  enum Role { TypeRole = Qt::UserRole, EnumItemsRole = Qt::UserRole + 1, DeviceIdRole = Qt::UserRole + 2 };

  // A value row.
  DeviceListTreeItem(const QString& key, const QVariant& value, Type type, DeviceModel& model);
  // A group row: no value, read-only.
  DeviceListTreeItem(const QString& key, DeviceModel& model);
  DeviceListTreeItem(const DeviceListTreeItem&) = delete;
  DeviceListTreeItem& operator=(const DeviceListTreeItem&) = delete;

  virtual ~DeviceListTreeItem();
  virtual void refresh();
  // The id of the device row above (all-zero without one).
  virtual ZvDeviceId deviceId() const;
  virtual DeviceListTreeItem* child(int row);
  virtual int childCount() const;
  virtual int columnCount() const;
  virtual bool contains(DeviceListTreeItem* item) const;
  virtual void setParent(DeviceListTreeItem* parent);
  virtual void appendChild(DeviceListTreeItem* child);
  // Destroys a direct child; anything else is left alone.
  virtual void removeChild(DeviceListTreeItem* child);
  virtual QList<QVariant> enumItems() const;
  virtual void setEnumItems(const QList<QVariant>& items);
  virtual QIcon icon() const;
  virtual void setIcon(const QIcon& icon);
  // A new menu owned by the caller, or null.
  virtual QMenu* contextMenu();
  virtual bool isReadOnly() const;

  void* id() const { return m_identity; }
  // This row or the first row of its subtree (depth first) with the identity.
  DeviceListTreeItem* find(void* identity);
  Qt::ItemFlags flags(const QModelIndex& index) const;
  QString key() const { return m_key; }
  QVariant value() const { return m_value; }
  // A strict choice with items takes only one of them.
  void setValue(const QVariant& value);
  Type type() const { return m_type; }
  void setType(Type type) { m_type = type; }
  DeviceListTreeItem* parentItem() const { return m_parent; }
  int indexOf(DeviceListTreeItem* child) const { return m_children.indexOf(child); }
  DeviceModel& model() const { return m_model; }
  bool isGroupingItem() const { return m_grouping; }
  void setExpandByDefault(bool expand) { m_expandByDefault = expand; }
  bool expandByDefault() const { return m_expandByDefault; }
  void setToolTip(const QString& text) { m_toolTip = text; }
  QString toolTip() const { return m_toolTip; }

 private:
  void* m_identity;
  QString m_key;
  QVariant m_value;
  Type m_type;
  DeviceListTreeItem* m_parent = nullptr;
  DeviceModel& m_model;
  QList<QVariant> m_enumItems;
  QIcon m_icon;
  QList<DeviceListTreeItem*> m_children;
  bool m_grouping;
  bool m_expandByDefault = false;
  QString m_toolTip;
};
