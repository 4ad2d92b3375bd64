/*
 * Presents the devices known to the control as a tree for Qt's views. reloadList fills the tree
 * anew inside a model reset, main devices first and then those reached through a master, which go
 * beneath the master's row where it has a group for them; refreshList then updates the rows and
 * drops units that are switched off. Later edits go through appendChild and removeChild, which
 * surround them with the signals Qt requires. m_deviceIndex finds a row by id number but doesn't
 * own it, so an entry must be gone before its row is destroyed.
 */
#include "devicemodel.h"

#include <algorithm>

#include "briocontrol.h"
#include "devicecontroller.h"
#include "deviceitem.h"
#include "imaritem.h"
#include "journaller.h"
#include "keldadongleitem.h"
#include "keldastationitem.h"
#include "kta6x0item.h"
#include "ktaitem.h"
#include "ktanitem.h"
#include "ktb2item.h"
#include "ktcitem.h"
#include "measurementpauser.h"
#include "vestpackitem.h"

// The device icons and the wireless pictures live in this library's resources.
static void initDeviceListResources() { Q_INIT_RESOURCE(devicelist); }

DeviceModel::DeviceModel(BrioControl& control, QObject* parent) : QAbstractItemModel(parent), m_control(control) {
  initDeviceListResources();
  clear();
  connect(&m_control, &BrioCallback::batteryLevelChanged, this, &DeviceModel::updateBatteryLevels);
}

DeviceModel::~DeviceModel() {
  m_deviceIndex.clear();
  delete m_root;
}

bool DeviceModel::isPowerable(const ZvDeviceId& id) { return ZvDeviceId_isKeldaX(&id) || ZvDeviceId_isKtc(&id); }

// Climbs the parent links; a row that was built but not yet attached ends at a null parent and
// gives false.
bool DeviceModel::isInTree(DeviceListTreeItem* item) const {
  for (DeviceListTreeItem* p = item; p; p = p->parentItem())
    if (p == m_root) return true;
  return false;
}

// Puts wireless masters last. Together with the stable sort, each group keeps its order: master
// M1, device A, master M2, device B becomes A, B, M1, M2.
bool DeviceModel::before(const ZvDeviceId& a, const ZvDeviceId& b) {
  return !ZvDeviceId_isWirelessMaster(&a) && ZvDeviceId_isWirelessMaster(&b);
}

// Only crossing zero is announced: going from 1 to 2 is silent, going from 1 to 0 emits false. The
// count can't fall below zero. It counts rows rather than units, since a plain row under a
// powerable device reports that device's id too.
void DeviceModel::adjustPowerableDeviceCount(int delta) {
  const int old = m_powerableCount;
  m_powerableCount = std::max(0, old + delta);
  if (old == 0 && m_powerableCount != 0) emit powerableDevicePresenceChanged(true);
  if (old != 0 && m_powerableCount == 0) emit powerableDevicePresenceChanged(false);
}

// Tree edits.

void DeviceModel::appendChild(DeviceListTreeItem* parent, DeviceListTreeItem* child) {
  if (!child) return;
  if (!parent) parent = m_root;
  // A reset announces everything at its end, and a row not yet in the tree has no
  // index that an insertion could name.
  const bool announce = !m_resetting && isInTree(parent);
  // New rows always go last, so the row number is the child count before the insertion.
  const int row = parent->childCount();
  if (announce) beginInsertRows(modelIndex(parent), row, row);
  parent->appendChild(child);
  // Asked only after the child is attached, because a plain row gets its device id through its
  // parent.
  if (isPowerable(child->deviceId())) adjustPowerableDeviceCount(1);
  if (announce) endInsertRows();
}

// Destroys a row with everything beneath it, from the bottom up, so that each descendant gets its
// own removal signals and its own share in the powerable count. Taking the last child first leaves
// the row numbers of its siblings unchanged. An item that is not a direct child of the parent is
// ignored.
void DeviceModel::removeChild(DeviceListTreeItem* parent, DeviceListTreeItem* item) {
  if (!item) return;
  if (!parent) parent = m_root;
  const int row = parent->indexOf(item);
  if (row < 0) return;
  while (item->childCount() > 0) removeChild(item, item->child(item->childCount() - 1));
  const bool announce = !m_resetting && isInTree(parent);
  if (announce) beginRemoveRows(modelIndex(parent), row, row);
  // The id has to be read while the item exists and is still linked to its parent.
  if (isPowerable(item->deviceId())) adjustPowerableDeviceCount(-1);
  // Every device row of a destroyed subtree leaves the index.
  if (dynamic_cast<DeviceItem*>(item)) {
    // The search goes by row and not by id, so every entry pointing to this item is dropped,
    // whatever its key, before the item is deleted.
    for (auto it = m_deviceIndex.begin(); it != m_deviceIndex.end();) {
      if (it.value() == item) it = m_deviceIndex.erase(it);
      else ++it;
    }
  }
  parent->removeChild(item);
  if (announce) endRemoveRows();
}

void DeviceModel::placeDevice(DeviceListTreeItem* parent, DeviceListTreeItem* row, const ZvDeviceId& id) {
  appendChild(parent, row);
  m_deviceIndex.insert(id.number, row);
}

// Reloads.

void DeviceModel::clear() {
  beginResetModel();
  m_deviceIndex.clear();
  DeviceListTreeItem* old = m_root;
  // The new root is in place before the old tree is destroyed, so m_root never points to a deleted
  // item.
  m_root = new DeviceListTreeItem(QStringLiteral("Root"), *this);
  delete old;
  if (m_powerableCount != 0) {
    m_powerableCount = 0;
    emit powerableDevicePresenceChanged(false);
  }
  endResetModel();
}

void DeviceModel::reloadList() {
  BrioMeasurementPauser pauser(m_control);
  // This performs a complete reset of its own, so attached views first see an empty tree and then,
  // after the second reset, the filled one.
  clear();
  beginResetModel();
  // Holds back the insertion signals of appendChild, which must not occur inside a reset.
  m_resetting = true;
  QList<ZvDeviceId> mains = toQList(m_control.mainDeviceIds());
  std::stable_sort(mains.begin(), mains.end(), &DeviceModel::before);
  const bool fromFile = m_control.isReadingFromFile();
  for (const ZvDeviceId& id : mains) {
    DeviceListTreeItem* row = nullptr;
    bool expand = false;
    // The first match wins, so narrow tests stand before wide ones: a KeldaX dongle is a wireless
    // master as well and has to be caught before the general master branch.
    if (ZvDeviceId_isVestpack(&id)) {
      row = VestpackItem::createItem(id, *this);
      expand = true;
    } else if (ZvDeviceId_isWirelessMaster(&id) && ZvDeviceId_isKeldaXDongle(&id)) {
      row = KeldaDongleItem::createItem(id, *this);
      expand = true;
    } else if (ZvDeviceId_isWirelessMaster(&id)) {
      row = KeldaStationItem::createItem(id, *this);
      expand = true;
    } else if (ZvDeviceId_isKtc(&id)) {
      // With live devices, a unit in transport mode gets no row and its port is closed. When
      // reading from a file, the mode isn't asked for and the row is always requested.
      if (fromFile || !m_control.isInTransportMode(id)) row = KtcItem::createItem(id, *this);
      else m_control.closePort(id);
    } else if (ZvDeviceId_isKtb2(&id)) {
      row = Ktb2Item::createItem(id, *this);
    } else if (ZvDeviceId_isKta6X0(&id)) {
      row = Kta6x0Item::createItem(id, *this);
    } else if (ZvDeviceId_isGnss(&id)) {
      row = KtanItem::createItem(id, *this);
    } else if (ZvDeviceId_isKta(&id)) {
      // The order matters for the next test too, which looks only at bits 20 to 23 of the number:
      // 0xE12345 matches, 0xF12345 doesn't.
      row = KtaItem::createItem(id, *this);
    } else if ((id.number & 0xF00000u) == 0xE00000u) {
      row = ImarItem::createItem(id, *this);
    } else if (ZvDeviceId_isPulsebayX(&id)) {
      row = KeldaStationItem::createItem(id, *this);
    }
    if (!row) continue;
    row->setExpandByDefault(expand);
    placeDevice(m_root, row, id);
  }
  // This pass has to follow the first one, since it looks up the masters' rows in m_deviceIndex.
  // Devices that already have a row are skipped.
  for (const ZvDeviceId& id : toQList(m_control.ktDeviceIds())) {
    if (m_deviceIndex.contains(id.number)) continue;
    const ZvDeviceId master = m_control.getMasterId(id);
    DeviceListTreeItem* row = nullptr;
    // Transport mode only matters for a unit that is its own master; one reached through another
    // device is listed without asking.
    if (ZvDeviceId_isKtc(&id) && (!(id == master) || !m_control.isInTransportMode(id)))
      row = KtcItem::createItem(id, *this);
    else if (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id))
      row = KtaItem::createItem(id, *this);
    else if (ZvDeviceId_isKtb2(&id))
      row = Ktb2Item::createItem(id, *this);
    if (!row) continue;
    // The top level is the fallback when the master has no row, or has one without a group for
    // connected devices.
    DeviceListTreeItem* parent = m_root;
    if (auto* masterRow = dynamic_cast<DeviceItem*>(m_deviceIndex.value(master.number)))
      if (masterRow->connectedDevicesGroupItem()) parent = masterRow->connectedDevicesGroupItem();
    placeDevice(parent, row, id);
  }
  // Cleared before the reset ends, so that edits made by a handler of modelReset are announced
  // again. The removals in refreshList below depend on this as well.
  m_resetting = false;
  endResetModel();
  refreshList();
}

void DeviceModel::refreshList() {
  BrioMeasurementPauser pauser(m_control);
  m_root->refresh();
  // The rows are collected before the first one is removed, as removing them during the walk would
  // shift the children being counted.
  for (DeviceListTreeItem* row : devicesInTransportMode()) {
    // Copied because the row, which supplies the id, is destroyed by removeChild.
    const ZvDeviceId id = row->deviceId();
    m_control.closePort(id);
    if (m_deviceIndex.value(id.number) == row) m_deviceIndex.remove(id.number);
    removeChild(row->parentItem(), row);
  }
}

// Walks depth first and picks the KtcItem rows whose powerOn() is false, wherever they stand in
// the tree.
void DeviceModel::collectTransportMode(DeviceListTreeItem* item, QList<DeviceListTreeItem*>& out) const {
  if (auto* ktc = dynamic_cast<KtcItem*>(item))
    if (!ktc->powerOn()) out.append(item);
  for (int i = 0; i < item->childCount(); ++i) collectTransportMode(item->child(i), out);
}

QList<DeviceListTreeItem*> DeviceModel::devicesInTransportMode() const {
  QList<DeviceListTreeItem*> out;
  collectTransportMode(m_root, out);
  return out;
}

// Devices leaving.

void DeviceModel::removeDevice(const ZvDeviceId& deviceId) {
  DeviceListTreeItem* row = m_deviceIndex.value(deviceId.number);
  if (!row) return;
  const QModelIndex index = modelIndex(row);
  if (!index.isValid()) return;
  const ZvDeviceId id = deviceId;  // the argument may live in the row
  emit deviceAboutToBeRemoved(index, id);
  removeChild(row->parentItem(), row);
  m_deviceIndex.remove(id.number);
  emit deviceRemoved(index, id);
}

void DeviceModel::disconnectDevice(const QString& deviceId) {
  const QByteArray text = deviceId.toUtf8();
  const ZvDeviceId id = ZvDeviceId_fromDeviceTypeString(text.constData());
  if (!ZvDeviceId_isValid(&id)) return;
  // The port is closed even if the device has no row, in which case removeDevice does nothing.
  m_control.closePort(id);
  removeDevice(id);
}

void DeviceModel::powerOff(int deviceId) {
  // The int is widened with its sign: 5 stays 5, while -1 becomes a number with all 64 bits set.
  const ZvDeviceId id = ZvDeviceId_make(static_cast<uint64_t>(static_cast<int64_t>(deviceId)));
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  // A unit that refuses stays on: its row stays and the user is told.
  if (!m_control.gotoConfig(id) || !m_control.setInTransportMode(id, true)) {
    JLOG(ALERT, "WARNING: device " << text.c_str() << " refused to power off; it stays on");
    emit powerOffFailed(id);
    return;
  }
  // Reached only when the unit accepted both steps, first the configuration state and then
  // transport mode; the second isn't tried if the first fails.
  m_control.closePort(id);
  removeDevice(id);
}

// Battery levels and change notifications.

void DeviceModel::updateBatteryLevels(KtcInfo info) { setBatteryLevel(info.deviceId, info.batteryLevel); }

// Passes the level to the device's row and repaints only its battery cell. A KtcItem that already
// has this level stops early. For a device of another kind batteryRow stays null, modelIndex gives
// an invalid index and nothing is emitted.
void DeviceModel::setBatteryLevel(const ZvDeviceId& id, int level) {
  DeviceListTreeItem* row = m_deviceIndex.value(id.number);
  if (!row) return;
  DeviceListTreeItem* batteryRow = nullptr;
  if (auto* ktc = dynamic_cast<KtcItem*>(row)) {
    if (level == ktc->batteryLevel()) return;
    ktc->setBatteryLevel(level);
    batteryRow = ktc->batteryLevelItem();
  } else if (auto* vestpack = dynamic_cast<VestpackItem*>(row)) {
    vestpack->setBatteryLevel(level);
    batteryRow = vestpack->batteryLevelItem();
  }
  const QModelIndex index = modelIndex(batteryRow);
  if (!index.isValid()) return;
  // modelIndex refers to column 0, but the level is shown in column 1.
  const QModelIndex cell = index.sibling(index.row(), 1);
  emit dataChanged(cell, cell);
}

void DeviceModel::emitDeviceDataChanged() {
  // The whole top level, so that attached views repaint everything; a range of
  // invalid indexes is outside the model's contract.
  const int rows = m_root->childCount();
  if (rows == 0) return;
  emit dataChanged(index(0, 0), index(rows - 1, 3));
}

void DeviceModel::emitDeviceDataChanged(const ZvDeviceId& id, int column) {
  // The valid columns are the four that columnCount reports; any other is ignored.
  if (column < 0 || column > 3) return;
  const QModelIndex cell = getModelIndex(id, column);
  if (cell.isValid()) emit dataChanged(cell, cell);
}

void DeviceModel::emitUserChangedData() { emit userChangedData(); }

// Lookups.

DeviceListTreeItem* DeviceModel::indexToItem(const QModelIndex& index) const {
  // An index of another model is refused, because its internal pointer has nothing to do with
  // these items.
  if (!index.isValid() || index.model() != this) return nullptr;
  // The pointer is only compared with the identities in the tree, so an index that outlived its
  // row finds nothing instead of reaching into freed memory. The price is a walk through the tree
  // for each lookup.
  return m_root->find(index.internalPointer());
}

ZvDeviceId DeviceModel::deviceId(const QModelIndex& index) const {
  DeviceListTreeItem* item = indexToItem(index);
  return item ? item->deviceId() : ZvDeviceId_make(0);
}

QMenu* DeviceModel::contextMenu(const QModelIndex& index) const {
  DeviceListTreeItem* item = indexToItem(index);
  return item ? item->contextMenu() : nullptr;
}

QModelIndex DeviceModel::modelIndex(DeviceListTreeItem* item) const {
  if (!item || item == m_root) return QModelIndex();
  // Found by identity, so a row that is gone is never touched.
  DeviceListTreeItem* found = m_root->find(static_cast<void*>(item));
  if (!found || !found->parentItem()) return QModelIndex();
  return createIndex(found->parentItem()->indexOf(found), 0, found->id());
}

QModelIndex DeviceModel::getModelIndex(const ZvDeviceId& id, int column) const {
  DeviceListTreeItem* row = m_deviceIndex.value(id.number);
  // A missing entry gives null, which fails the cast just as a row that isn't a DeviceItem does.
  if (!dynamic_cast<DeviceItem*>(row)) return QModelIndex();
  const QModelIndex index = modelIndex(row);
  return index.isValid() ? createIndex(index.row(), column, row->id()) : QModelIndex();
}

// An invalid index stands for the root, which is never listed itself. A parent comes before its
// children in the result, so the view opens the outer rows first.
QModelIndexList DeviceModel::itemsToExpand(const QModelIndex& index) const {
  QModelIndexList out;
  DeviceListTreeItem* item = index.isValid() ? indexToItem(index) : m_root;
  if (!item) return out;
  if (index.isValid() && item->expandByDefault()) out.append(index);
  for (int i = 0; i < item->childCount(); ++i) out += itemsToExpand(this->index(i, 0, index));
  return out;
}

// The item model.

QModelIndex DeviceModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return QModelIndex();
  DeviceListTreeItem* p = parent.isValid() ? indexToItem(parent) : m_root;
  DeviceListTreeItem* c = p ? p->child(row) : nullptr;
  return c ? createIndex(row, column, c->id()) : QModelIndex();
}

QModelIndex DeviceModel::parent(const QModelIndex& index) const {
  DeviceListTreeItem* item = indexToItem(index);
  DeviceListTreeItem* p = item ? item->parentItem() : nullptr;
  // Top-level rows have the root as parent, and the root is represented by an invalid index.
  if (!p || p == m_root || !p->parentItem()) return QModelIndex();
  // The parent is always given in column 0, the only column for which rowCount reports children.
  return createIndex(p->parentItem()->indexOf(p), 0, p->id());
}

int DeviceModel::rowCount(const QModelIndex& parent) const {
  // Only the first column has children: a tree view and the model contract agree on that.
  if (parent.column() > 0) return 0;
  DeviceListTreeItem* p = parent.isValid() ? indexToItem(parent) : m_root;
  return p ? p->childCount() : 0;
}

int DeviceModel::columnCount(const QModelIndex&) const { return 4; }

QVariant DeviceModel::data(const QModelIndex& index, int role) const {
  DeviceListTreeItem* item = indexToItem(index);
  if (!item) return QVariant();
  auto* device = dynamic_cast<DeviceItem*>(item);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0: return item->key();
        case 1: return item->value();
        case 2: return device ? QVariant(BrioDeviceState::toString(device->state())) : QVariant();
        case 3:
          // Requiring a total of at least 1 rules out a division by zero. The cast cuts off the
          // fraction: 2 of 3 gives 66.67 and shows "66%".
          if (device && device->progressTotal() >= 1)
            return QStringLiteral("%1%").arg(
                static_cast<int>(static_cast<double>(device->progressCurrent()) / device->progressTotal() * 100.0));
          return QVariant();
        default: return tr("Invalid model index (%1,%2)").arg(index.row()).arg(index.column());
      }
    case Qt::DecorationRole: return index.column() == 0 ? item->icon() : QIcon();
    case Qt::ToolTipRole: return item->toolTip();
    case DeviceListTreeItem::TypeRole: return static_cast<int>(item->type());
    case DeviceListTreeItem::EnumItemsRole: return QVariant(item->enumItems());
    case DeviceListTreeItem::DeviceIdRole:
      // Only the low 32 bits of the number are passed on, so ids that differ above them look the
      // same through this role.
      if (device) return static_cast<unsigned int>(device->deviceId().number & 0xFFFFFFFFu);
      return QVariant();
    default: return QVariant();
  }
}

bool DeviceModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

QVariant DeviceModel::headerData(int, Qt::Orientation orientation, int role) const {
  // The empty title replaces the column numbers that the base class would return.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return QString();
  return QVariant();
}

Qt::ItemFlags DeviceModel::flags(const QModelIndex& index) const {
  DeviceListTreeItem* item = indexToItem(index);
  if (!item) return Qt::NoItemFlags;
  // The name column is never editable; for the others the item decides, and it allows editing in
  // column 1 only.
  if (index.column() == 0) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return item->flags(index);
}
