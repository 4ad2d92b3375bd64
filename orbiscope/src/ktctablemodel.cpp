/*
 * Keeps one row per unit, keyed by device id, and turns reports from the control, the master model
 * and a polling timer into cell changes for the views. Single reports and whole lists pass through
 * the two updateKtcList() overloads, a status change of a master rewrites the states of its rows,
 * and the timer refreshes the signal strength. Rows and rejection marks are two parallel lists
 * indexed by row, so both must grow and shrink together. Changes within a row go out as
 * dataChanged, new rows through the insert calls, and bulk rewrites as a model reset.
 */
#include "ktctablemodel.h"

#include <QColor>

#include <algorithm>
#include <memory>

#include "briocontrol.h"
#include "briodevicerequester.h"

namespace {

// A new column needs a number here, a case in data() and headerData(), and a higher count in
// columnCount().
constexpr int kUnitColumn = 0, kMasterColumn = 1, kUnitStateColumn = 2, kRejectedColumn = 3, kRssiColumn = 4;

QString idText(const ZvDeviceId& id) { return WirelessMasterTableModel::idText(id); }

}  // namespace

KtcTableModel::KtcTableModel(BrioControl& control, QObject* parent) : QAbstractTableModel(parent), m_control(control) {
  // Rows added by appendRow() raise stateChanged() through this link; a model reset inserts no
  // rows and so does not raise it.
  connect(this, &QAbstractItemModel::rowsInserted, this, &KtcTableModel::stateChanged);
  connect(&m_control, &BrioControl::scanForHardwareCompleted, this, &KtcTableModel::handleScanForHardwareCompleted);
  connect(&m_control, &BrioCallback::ktcConnected, this, &KtcTableModel::handleKTcConnected);
  connect(&m_control, &BrioCallback::ktcDisconnected, this, &KtcTableModel::handleKTcDisconnected);
  connect(&m_control, &BrioCallback::ktcRejected, this, &KtcTableModel::handleKTcRejected);
  connect(&m_control, &BrioCallback::deviceStateChange, this, &KtcTableModel::handleKTcDeviceStateChange);
  m_pollingTimer = new QTimer(this);
}

KtcTableModel::~KtcTableModel() { m_pollingTimer->stop(); }

int KtcTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KtcTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

// Without a master model no unit counts as measuring, so wireless units then read "Connected" and
// show the lighter green.
bool KtcTableModel::masterMeasuring(const KtcInfo& info) const {
  return m_masterModel && m_masterModel->status(info.masterId) == WirelessMasterTableModel::KeldaStatus::Measuring;
}

QString KtcTableModel::toolTip(const KtcInfo& info) const {
  switch (info.connectivityState) {
    case ZV_CONNECTIVITY_DISCONNECTED: return tr("Disconnected");
    case ZV_CONNECTIVITY_DOCKED: return tr("Docked");
    case ZV_CONNECTIVITY_WIRELESS: return masterMeasuring(info) ? tr("Operational") : tr("Connected");
    case ZV_CONNECTIVITY_REJECTED: {
      QString reason;
      switch (info.rejectReason) {
        case 1: {
          ZvString version;
          ZvVersion_toString(&info.firmwareVersion, &version);
          reason = QStringLiteral("Version mismatch with %1)").arg(QString::fromUtf8(version.c_str()));
          break;
        }
        case 2: reason = tr("Blacklisted"); break;
        case 3: reason = tr("Station is disconnecting"); break;
        case 4: reason = tr("System is operational"); break;
        default: reason = tr("Unknown"); break;
      }
      return tr("Rejected: ") + reason;
    }
    default: return {};
  }
}

QVariant KtcTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const KtcInfo& info = m_rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case kUnitColumn: return idText(info.deviceId);
        case kMasterColumn: return idText(info.masterId);
        // Handed out as the number, not as text; KtcListStateDelegate::label() maps such numbers
        // to words.
        case kUnitStateColumn: return static_cast<int>(info.connectivityState);
        case kRssiColumn: return static_cast<int>(info.lastKnownRssi);
        default: return {};
      }
    case Qt::CheckStateRole:
      if (index.column() != kRejectedColumn) return {};
      return m_rejected[index.row()] ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
      if (index.column() != kUnitColumn) return {};
      switch (info.connectivityState) {
        case ZV_CONNECTIVITY_DISCONNECTED: return QColor(Qt::gray);
        case ZV_CONNECTIVITY_REJECTED: return QColor(Qt::red);
        case ZV_CONNECTIVITY_DOCKED: return QColor(Qt::white);
        case ZV_CONNECTIVITY_WIRELESS: return QColor(masterMeasuring(info) ? Qt::darkGreen : Qt::green);
        default: return QColor(Qt::black);
      }
    case Qt::ToolTipRole:
      if (index.column() != kUnitColumn) return {};
      if (QString tip = toolTip(info); !tip.isEmpty()) return tip;
      return {};
    default: return {};
  }
}

// An unchanged state returns true and an unchanged rejection mark false, both without signals; a
// signal strength is stored and announced even when it is equal.
bool KtcTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return false;
  const int row = index.row();
  KtcInfo& info = m_rows[static_cast<size_t>(row)];
  if (role == Qt::EditRole && index.column() == kRssiColumn) {
    info.lastKnownRssi = static_cast<int16_t>(value.toInt());
    emitCellChanged(row, kRssiColumn);
    return true;
  }
  if (role == Qt::EditRole && index.column() == kUnitStateColumn) {
    const auto state = static_cast<ZvConnectivityState>(value.toInt());
    if (state == info.connectivityState) return true;
    info.connectivityState = state;
    emitCellChanged(row, kUnitStateColumn);
    // The unit column takes its colour and tooltip from the state, so that cell must be repainted
    // too.
    emitCellChanged(row, kUnitColumn);
    emit rejectionChanged(row);
    return true;
  }
  if (role == Qt::CheckStateRole && index.column() == kRejectedColumn) {
    // Qt::Checked is 2, so both 0 and 1 (partially checked) clear the mark.
    const bool checked = value.toInt() == Qt::Checked;
    if (checked == m_rejected[row]) return false;
    m_rejected[row] = checked;
    emitCellChanged(row, kRejectedColumn);
    emit rejectionChanged(row);
    return true;
  }
  return false;
}

QVariant KtcTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kUnitColumn: return tr("Device ID");
    case kMasterColumn: return tr("Station ID");
    case kUnitStateColumn: return tr("State");
    case kRejectedColumn: return tr("Rejected");
    case kRssiColumn: return tr("Signal Strength (dBm)");
    default: return {};
  }
}

// No column carries Qt::ItemIsEditable, which a view's usual edit triggers require; setData()
// itself does not look at the flags.
Qt::ItemFlags KtcTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.column() == kRejectedColumn) return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void KtcTableModel::emitCellChanged(int row, int column) {
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
}

// Linear search by id, -1 when the unit has no row. The result holds only until rows are added or
// cleared.
int KtcTableModel::findRow(const ZvDeviceId& unit) const {
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].deviceId == unit) return static_cast<int>(i);
  return -1;
}

// ---- Master model and polling ----

void KtcTableModel::setWirelessMasterModel(WirelessMasterTableModel* model) {
  // The old model is disconnected first, or its status changes would go on rewriting the rows
  // here. Passing null just ends the link.
  if (m_masterModel)
    disconnect(m_masterModel, &WirelessMasterTableModel::statusChanged, this, &KtcTableModel::handleStationStatusChanged);
  m_masterModel = model;
  if (m_masterModel)
    connect(m_masterModel, &WirelessMasterTableModel::statusChanged, this, &KtcTableModel::handleStationStatusChanged);
}

void KtcTableModel::setDevicePollingEnabled(bool on) {
  // Without this test a second switch-on would connect the timeout twice and read each unit twice
  // per tick of 100 ms.
  if (on == m_polling) return;
  if (on) {
    connect(m_pollingTimer, &QTimer::timeout, this, &KtcTableModel::handlePollingTimerTimout);
    m_pollingTimer->start(100);
  } else {
    disconnect(m_pollingTimer, &QTimer::timeout, this, &KtcTableModel::handlePollingTimerTimout);
    m_pollingTimer->stop();
  }
  m_polling = on;
}

void KtcTableModel::handlePollingTimerTimout() { updateRssi(); }

void KtcTableModel::updateRssi() {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const ZvDeviceId unit = m_rows[i].deviceId;
    // A wrapper held elsewhere is used as it is: wrappers are freed on this thread only,
    // so it stays alive for these calls. Otherwise one is taken for the poll.
    BrioDevice* device = m_control.getExistingDevice(unit);
    // Declared inside the loop but outside the if, so that the requester lives as long as the
    // device pointer is used for this row.
    std::unique_ptr<BrioDeviceRequester> requester;
    if (!device) {
      requester = std::make_unique<BrioDeviceRequester>(m_control, unit);
      device = requester->device();
    }
    // One device reference for both reads.
    ZvConnectivityState state = ZV_CONNECTIVITY_UNKNOWN;
    int16_t rssi = m_rows[i].lastKnownRssi;
    // A failed read keeps the row's last value rather than marking it invalid.
    if (!device->readLink(state, rssi)) continue;
    // The value read for a disconnected unit is dropped. A row at -60 goes to -128 on the first
    // such poll and is announced; the next poll changes nothing. The row's own state is not
    // touched by polling.
    if (state == ZV_CONNECTIVITY_DISCONNECTED) {
      setInvalidRssi(unit);
      continue;
    }
    if (rssi != m_rows[i].lastKnownRssi) {
      m_rows[i].lastKnownRssi = rssi;
      emitCellChanged(static_cast<int>(i), kRssiColumn);
    }
  }
}

// ---- Merging ----

void KtcTableModel::appendRow(const KtcInfo& info) {
  const int at = rowCount();
  // Both lists must be extended between the begin and end calls, because views may read the new
  // row, its mark included, as soon as endInsertRows() runs.
  beginInsertRows(QModelIndex(), at, at);
  m_rows.push_back(info);
  m_rejected.append(info.connectivityState == ZV_CONNECTIVITY_REJECTED);
  endInsertRows();
}

// An unknown unit gets a new row, even when docked. A known one is overwritten whole, and its
// former state and signal strength, saved beforehand, decide which cells are announced.
void KtcTableModel::updateKtcList(KtcInfo info) {
  const int row = findRow(info.deviceId);
  if (row < 0) {
    appendRow(info);
    return;
  }
  KtcInfo& r = m_rows[static_cast<size_t>(row)];
  const ZvConnectivityState oldState = r.connectivityState;
  const int16_t oldRssi = r.lastKnownRssi;
  r = info;
  m_rejected[row] = info.connectivityState == ZV_CONNECTIVITY_REJECTED;
  if (info.connectivityState == ZV_CONNECTIVITY_DISCONNECTED) {
    r.lastKnownRssi = oldRssi;  // so that the change to no value is announced
    setInvalidRssi(info.deviceId);
  } else if (info.lastKnownRssi != oldRssi) {
    emitCellChanged(row, kRssiColumn);
  }
  if (info.connectivityState != oldState) {
    // Called only when the state changed, and ahead of the signals, so slots that react to them
    // run after it.
    m_control.deleteDevice(info.deviceId);
    emitCellChanged(row, kUnitStateColumn);
    emitCellChanged(row, kUnitColumn);
    emit stateChanged();
  }
}

// Merges a full list. One row missing from it is enough to empty the table, and the listed units
// are then appended afresh: with rows A and B and a list of A and C, both A and C come in as new
// rows.
void KtcTableModel::updateKtcList(const KtcInfoList& list) {
  for (const KtcInfo& r : m_rows) {
    const bool listed = std::any_of(list.begin(), list.end(), [&](const KtcInfo& i) { return i.deviceId == r.deviceId; });
    if (!listed) {
      clear();
      // clear() has emptied the container this loop walks over, so the loop must end at once.
      break;
    }
  }
  for (const KtcInfo& info : list) {
    // Docked units get no new row here. One that already has a row keeps its old values, since the
    // test above counts it as listed.
    if (info.connectivityState == ZV_CONNECTIVITY_DOCKED) continue;
    const int row = findRow(info.deviceId);
    if (row < 0) {
      appendRow(info);
      continue;
    }
    KtcInfo& r = m_rows[static_cast<size_t>(row)];
    // A copy, because r refers to the row itself and would show the new values in the comparisons
    // below.
    const KtcInfo old = r;
    r = info;
    if (!(old.masterId == info.masterId)) emitCellChanged(row, kMasterColumn);
    if (old.connectivityState != info.connectivityState) {
      emit rejectionChanged(row);
      emitCellChanged(row, kUnitStateColumn);
      emitCellChanged(row, kUnitColumn);
    }
    // A rejected unit loses its signal value whatever the report says. setData() ticks the mark
    // and announces it only if it was not set before.
    if (info.connectivityState == ZV_CONNECTIVITY_REJECTED) {
      r.lastKnownRssi = INVALID_RSSI;
      setData(index(row, kRejectedColumn), Qt::Checked, Qt::CheckStateRole);
    }
    // Compares r, not info, because the rejection step may have replaced the value: a unit
    // rejected after -70 now holds -128 and is announced.
    if (r.lastKnownRssi != old.lastKnownRssi) emitCellChanged(row, kRssiColumn);
  }
}

// Both lists are emptied inside one reset, which keeps them parallel and makes persistent indexes
// into the table invalid.
void KtcTableModel::clear() {
  beginResetModel();
  m_rows.clear();
  m_rejected.clear();
  endResetModel();
}

// The table is updated before the signal is passed on, so that receivers that query the model find
// the new values. The next two handlers keep the same order.
void KtcTableModel::handleKTcConnected(KtcInfo info) {
  updateKtcList(info);
  emit ktcConnected(info);
}

void KtcTableModel::handleKTcDisconnected(KtcInfo info) {
  updateKtcList(info);
  emit ktcDisconnected(info);
}

void KtcTableModel::handleKTcRejected(KtcInfo info) {
  updateKtcList(info);
  emit ktcRejected(info);
}

void KtcTableModel::handleScanForHardwareCompleted() { reloadModel(); }

void KtcTableModel::reloadModel() {
  if (m_rows.empty()) return;
  // The new states are worked out on a copy, so the reset encloses only the exchange. The
  // rejection marks still fit, as the number and order of rows stay the same.
  std::vector<KtcInfo> rows = m_rows;
  if (m_masterModel) {
    for (KtcInfo& info : rows) {
      const auto status = m_masterModel->status(info.masterId);
      if (status != WirelessMasterTableModel::KeldaStatus::RadioEnabled &&
          status != WirelessMasterTableModel::KeldaStatus::Measuring)
        info.connectivityState = ZV_CONNECTIVITY_DISCONNECTED;
    }
  }
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

void KtcTableModel::handleStationStatusChanged(ZvDeviceId master, WirelessMasterTableModel::KeldaStatus status) {
  reloadModelForMaster(master, status);
}

// Rewrites the states in place. RadioEnabled keeps disconnected and wireless units and turns
// others, such as docked ones, to unknown; RadioDisabled keeps only disconnected ones. Other
// statuses change no state, though the reset still goes out.
void KtcTableModel::reloadModelForMaster(const ZvDeviceId& master, WirelessMasterTableModel::KeldaStatus status) {
  beginResetModel();
  for (KtcInfo& info : m_rows) {
    if (!(info.masterId == master)) continue;
    const ZvConnectivityState s = info.connectivityState;
    if (status == WirelessMasterTableModel::KeldaStatus::RadioEnabled) {
      if (s != ZV_CONNECTIVITY_DISCONNECTED && s != ZV_CONNECTIVITY_WIRELESS) info.connectivityState = ZV_CONNECTIVITY_UNKNOWN;
    } else if (status == WirelessMasterTableModel::KeldaStatus::RadioDisabled) {
      if (s != ZV_CONNECTIVITY_DISCONNECTED) info.connectivityState = ZV_CONNECTIVITY_UNKNOWN;
    }
  }
  endResetModel();
}

void KtcTableModel::handleKTcDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                               BrioDeviceState::Type oldState) {
  if (findRow(id) >= 0 && m_control.isMasterDevice(id)) emit ktcDeviceStateChange(id, newState, oldState);
}

// ---- Row access ----

bool KtcTableModel::setInvalidRssi(const ZvDeviceId& unit) {
  const int row = findRow(unit);
  if (row < 0) return false;
  KtcInfo& info = m_rows[static_cast<size_t>(row)];
  if (info.lastKnownRssi != INVALID_RSSI) {
    info.lastKnownRssi = INVALID_RSSI;
    emitCellChanged(row, kRssiColumn);
  }
  // True means that the unit has a row, not that something changed; setState() follows the same
  // rule.
  return true;
}

// Unlike setData() on the state column, this does not raise rejectionChanged().
bool KtcTableModel::setState(const ZvDeviceId& unit, ZvConnectivityState state) {
  const int row = findRow(unit);
  if (row < 0) return false;
  KtcInfo& info = m_rows[static_cast<size_t>(row)];
  if (info.connectivityState != state) {
    info.connectivityState = state;
    emitCellChanged(row, kUnitStateColumn);
    emitCellChanged(row, kUnitColumn);
  }
  return true;
}

void KtcTableModel::clearRssiColumn(const ZvDeviceId& master) {
  for (int row = 0; row < rowCount(); ++row)
    if (m_rows[static_cast<size_t>(row)].masterId == master &&
        m_rows[static_cast<size_t>(row)].connectivityState == ZV_CONNECTIVITY_WIRELESS)
      setData(index(row, kRssiColumn), static_cast<int>(INVALID_RSSI), Qt::EditRole);
}

int KtcTableModel::connectedKtcCount() const {
  int n = 0;
  for (int row = 0; row < rowCount(); ++row)
    if (m_rows[static_cast<size_t>(row)].connectivityState == ZV_CONNECTIVITY_WIRELESS && !m_rejected[row]) ++n;
  return n;
}

QList<ZvDeviceId> KtcTableModel::deviceIds() const {
  QList<ZvDeviceId> ids;
  for (const KtcInfo& info : m_rows) ids.append(info.deviceId);
  return ids;
}

QList<ZvDeviceId> KtcTableModel::deviceIds(const QList<QModelIndex>& indexes) const {
  QList<ZvDeviceId> ids;
  for (const QModelIndex& i : indexes) {
    if (i.row() < 0 || i.row() >= rowCount()) continue;
    const ZvDeviceId& id = m_rows[static_cast<size_t>(i.row())].deviceId;
    // A selection holds one index per cell, so a fully selected row would otherwise give its id
    // five times.
    if (!ids.contains(id)) ids.append(id);
  }
  return ids;
}

ZvDeviceId KtcTableModel::masterDeviceId(const ZvDeviceId& unit) const {
  const int row = findRow(unit);
  return row < 0 ? ZvDeviceId_make(0) : m_rows[static_cast<size_t>(row)].masterId;
}

ZvDeviceId KtcTableModel::deviceIdAt(int row) const {
  return row < 0 || row >= rowCount() ? ZvDeviceId_make(0) : m_rows[static_cast<size_t>(row)].deviceId;
}

ZvDeviceId KtcTableModel::masterDeviceIdAt(int row) const {
  return row < 0 || row >= rowCount() ? ZvDeviceId_make(0) : m_rows[static_cast<size_t>(row)].masterId;
}

ZvConnectivityState KtcTableModel::stateAt(int row) const {
  return row < 0 || row >= rowCount() ? ZV_CONNECTIVITY_UNKNOWN : m_rows[static_cast<size_t>(row)].connectivityState;
}

// The -1 for a row out of range is not INVALID_RSSI (-128), which marks an existing row without a
// value.
int KtcTableModel::rssiAt(int row) const {
  return row < 0 || row >= rowCount() ? -1 : m_rows[static_cast<size_t>(row)].lastKnownRssi;
}

int KtcTableModel::batteryLevelAt(int row) const {
  return row < 0 || row >= rowCount() ? -1 : m_rows[static_cast<size_t>(row)].batteryLevel;
}
