/*
 * Keeps a tree of rows in which each parent owns its children: appendChild takes a row over and
 * sets its parent link, while removeChild and the destructor delete. Refreshing and searching
 * recurse down the tree, and the device id is asked for upwards. No view is told of changes made
 * here; DeviceModel puts the needed signals around them.
 */
#include "devicelisttreeitem.h"

// The identity is the object's own address. DeviceModel puts it into its indexes and compares it
// without following the pointer.
DeviceListTreeItem::DeviceListTreeItem(const QString& key, const QVariant& value, Type type, DeviceModel& model)
    : m_identity(this), m_key(key), m_value(value), m_type(type), m_model(model), m_grouping(false) {}

DeviceListTreeItem::DeviceListTreeItem(const QString& key, DeviceModel& model)
    : m_identity(this), m_key(key), m_type(ReadOnly), m_model(model), m_grouping(true) {}

DeviceListTreeItem::~DeviceListTreeItem() {
  // Taken out first, so that a child destroyed later never sees a half-destroyed list.
  const QList<DeviceListTreeItem*> children = m_children;
  m_children.clear();
  qDeleteAll(children);
}

void DeviceListTreeItem::refresh() {
  for (int i = 0; i < m_children.size(); ++i) m_children.at(i)->refresh();
}

// Each plain row asks its parent, until an override supplies an id or the top of the tree is
// reached.
ZvDeviceId DeviceListTreeItem::deviceId() const { return m_parent ? m_parent->deviceId() : ZvDeviceId_make(0); }

DeviceListTreeItem* DeviceListTreeItem::child(int row) {
  return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

int DeviceListTreeItem::childCount() const { return m_children.size(); }

int DeviceListTreeItem::columnCount() const { return 2; }

bool DeviceListTreeItem::contains(DeviceListTreeItem* item) const { return m_children.contains(item); }

void DeviceListTreeItem::setParent(DeviceListTreeItem* parent) { m_parent = parent; }

void DeviceListTreeItem::appendChild(DeviceListTreeItem* child) {
  m_children.append(child);
  child->setParent(this);
}

void DeviceListTreeItem::removeChild(DeviceListTreeItem* child) {
  if (!child || !m_children.removeOne(child)) return;
  delete child;
}

QList<QVariant> DeviceListTreeItem::enumItems() const { return m_enumItems; }

void DeviceListTreeItem::setEnumItems(const QList<QVariant>& items) { m_enumItems = items; }

QIcon DeviceListTreeItem::icon() const { return m_icon; }

void DeviceListTreeItem::setIcon(const QIcon& icon) { m_icon = icon; }

QMenu* DeviceListTreeItem::contextMenu() { return nullptr; }

bool DeviceListTreeItem::isReadOnly() const { return true; }

DeviceListTreeItem* DeviceListTreeItem::find(void* identity) {
  if (identity == m_identity) return this;
  for (DeviceListTreeItem* c : m_children)
    if (DeviceListTreeItem* found = c->find(identity)) return found;
  return nullptr;
}

Qt::ItemFlags DeviceListTreeItem::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Type, column and isReadOnly() must all agree: a YesNo row is editable only in column 1 and
  // only if a subclass declares it writable.
  const bool editableType = m_type == Choice || m_type == StrictChoice || m_type == YesNo || m_type == FilterProfile;
  if (!isReadOnly() && index.column() == 1 && editableType) f |= Qt::ItemIsEditable;
  return f;
}

void DeviceListTreeItem::setValue(const QVariant& value) {
  // A refused value is dropped silently and the old one stays: with items A and B, setting C
  // changes nothing.
  if (m_type == StrictChoice && !m_enumItems.isEmpty() && !m_enumItems.contains(value)) return;
  m_value = value;
}
