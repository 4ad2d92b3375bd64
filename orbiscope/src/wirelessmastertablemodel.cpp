/*
 * Keeps one row per wireless master with its status, channel and update rate, and carries out
 * radio, measurement and unit requests on the devices. A finished hardware scan rebuilds the rows,
 * and edits change just the row until a radio is enabled or a measurement started. Status reaches
 * the rows by two routes, device events and a timer that reads the radios every second, and both
 * end in setStatus, which tells views and listeners. Channels are stored between sessions under
 * the device ID text, and restoreSettings must run before stored ones can be used.
 */
#include "wirelessmastertablemodel.h"

#include <QColor>
#include <QSettings>

#include <algorithm>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicecontroller.h"

// Key of a single map from device ID text to channel. Renaming it leaves earlier stored channels
// unread.
const char* const WirelessMasterTableModel::SETTINGS_CHANNEL_NAME = "StationRadioChannel";

namespace {

// These numbers are the column order seen by views and stored header states; columnCount has to
// grow with them.
constexpr int kDeviceIdColumn = 0, kStateColumn = 1, kRateColumn = 2, kChannelColumn = 3;
// The two failures that this model emits through error. The second is also the one result that
// handleError lets through.
constexpr ZvResultValue kConfigurationFailed = ZV_RESULT_MEASUREMENT_NOT_STARTED;
constexpr ZvResultValue kModeSwitchFailed = ZV_RESULT_MEASUREMENT_NOT_REACHED;

int clampChannel(int channel) {
  return std::min(std::max(channel, WirelessMasterTableModel::FIRST_CHANNEL), WirelessMasterTableModel::LAST_CHANNEL);
}

}  // namespace

WirelessMasterTableModel::WirelessMasterTableModel(BrioControl& control, DeviceController& controller,
                                                   QObject* parent)
    : QAbstractTableModel(parent), m_control(control), m_controller(controller) {
  // Needed for queued connections, which copy signal arguments by their registered type.
  qRegisterMetaType<KeldaStatus>("WirelessMasterTableModel::KeldaStatus");
  connect(&m_control, &BrioControl::scanForHardwareCompleted, this,
          &WirelessMasterTableModel::handleScanForHardwareCompleted);
  connect(&m_control, &BrioCallback::error, this, &WirelessMasterTableModel::handleError);
  // A missed start is reported by the controller.
  connect(&m_controller, &DeviceController::error, this, &WirelessMasterTableModel::handleError);
  connect(&m_control, &BrioCallback::deviceStateChange, this, &WirelessMasterTableModel::handleDeviceStateChange);
  updateRadioEnabledState();
  m_pollingTimer = new QTimer(this);
  connect(m_pollingTimer, &QTimer::timeout, this, &WirelessMasterTableModel::handlePollingTimerTimout);
  // Radio changes that come without an event show up within about a second. Ticks without a change
  // stay silent, because setStatus emits nothing for an equal status.
  m_pollingTimer->start(1000);
}

WirelessMasterTableModel::~WirelessMasterTableModel() { m_pollingTimer->stop(); }

// This text is both the visible ID and the key of the stored channels, so a different format would
// orphan the stored entries.
QString WirelessMasterTableModel::idText(const ZvDeviceId& id) {
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  return QString::fromUtf8(s.c_str());
}

// A valid parent gives 0 because cells of a table have no children; Qt expects the same of
// columnCount.
int WirelessMasterTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows.size();
}

int WirelessMasterTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant WirelessMasterTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return {};
  const DevConfig& row = m_rows[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kDeviceIdColumn: return idText(row.deviceId);
        // Handed out as a number, so a delegate has to turn it into something readable and a proxy
        // sorts it by enum order.
        case kStateColumn: return static_cast<int>(row.status);
        case kRateColumn: return row.updateRate;
        case kChannelColumn: return row.channel;
        default: return {};
      }
    case Qt::DecorationRole:
      if (index.column() != kDeviceIdColumn) return {};
      switch (row.status) {
        case KeldaStatus::RadioEnabled: return QColor(Qt::green);
        case KeldaStatus::RadioDisabled: return QColor(Qt::gray);
        case KeldaStatus::Measuring: return QColor(Qt::darkGreen);
        case KeldaStatus::Error: return QColor(Qt::red);
        default: return {};
      }
    case Qt::ToolTipRole:
      if (index.column() != kDeviceIdColumn) return {};
      switch (row.status) {
        case KeldaStatus::RadioEnabled: return tr("Radio On");
        case KeldaStatus::RadioDisabled: return tr("Radio Off");
        case KeldaStatus::Measuring: return tr("Measuring");
        default: return {};
      }
    case Qt::UserRole:
      if (index.column() != kDeviceIdColumn) return {};
      // Keeps the low 32 bits of the device number: 0x100000002 would come out as 2.
      return static_cast<unsigned int>(row.deviceId.number & 0xFFFFFFFFu);
    default: return {};
  }
}

// Changes the row alone. A new channel reaches the device when enableRadio next switches the radio
// on, a new rate at the next startMeasurement.
bool WirelessMasterTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return false;
  DevConfig& row = m_rows[index.row()];
  int* field = nullptr;
  if (index.column() == kChannelColumn) field = &row.channel;
  else if (index.column() == kRateColumn) field = &row.updateRate;
  else return false;
  const int v = value.toInt();
  // An unchanged value counts as success but emits nothing, so an editor that writes back what it
  // shows causes no update.
  if (*field == v) return true;
  *field = v;
  emitCellChanged(index.row(), index.column());
  return true;
}

QVariant WirelessMasterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case kDeviceIdColumn: return tr("Device ID");
      case kStateColumn: return tr("State");
      case kRateColumn: return tr("Rate (Hz)");
      case kChannelColumn: return tr("Channel");
      default: return {};
    }
  }
  if (role == Qt::ToolTipRole) {
    if (section == kDeviceIdColumn) return tr("Device Identifier");
    if (section == kRateColumn) return tr("Update Rate (Hz)");
  }
  return {};
}

Qt::ItemFlags WirelessMasterTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  switch (index.column()) {
    case kRateColumn: return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    case kChannelColumn:
      // With the radio on, the cell is neither enabled nor editable, since enableRadio leaves a
      // running radio on its present channel.
      if (index.row() < m_rows.size() && m_rows[index.row()].status == KeldaStatus::RadioEnabled)
        return Qt::ItemIsSelectable;
      return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    default: return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  }
}

void WirelessMasterTableModel::emitCellChanged(int row, int column) {
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
}

// ---- Rows ----

void WirelessMasterTableModel::reloadModel() {
  // Everything is built anew, so selections, open editors and edits not yet stored are lost.
  // Starting empty also means that the channel search below sees just the masters already added in
  // this pass.
  clear();
  for (const ZvDeviceId& id : toQList(m_control.wirelessMasterIds())) {
    BrioDeviceRequester requester(m_control, id);
    // A master that cannot be obtained gets no row, and the methods that look up a row then treat
    // it as unknown.
    if (!requester.isValid()) continue;
    BrioDevice* device = requester.device();
    KeldaStatus status;
    int rate;
    // Tested before the radio, because a measuring master can have its radio on as well and would
    // otherwise be listed as merely enabled.
    if (device->brioDeviceState() == BrioDeviceState::Measuring) {
      status = KeldaStatus::Measuring;
      rate = device->updateRate();
    } else if (device->isRadioEnabled()) {
      status = KeldaStatus::RadioEnabled;
      rate = device->updateRate();
    } else {
      status = KeldaStatus::RadioDisabled;
      // With the radio off, the row starts from the highest rate the device offers instead of its
      // current one.
      rate = device->maximumUpdateRate();
    }
    int channel = FIRST_CHANNEL;
    const QString key = idText(id);
    // A stored channel comes first, otherwise the lowest one no earlier row holds, and
    // FIRST_CHANNEL if all are taken. This is a wish: insertOrUpdate moves on if the channel is
    // occupied, so of two masters stored on FIRST_CHANNEL the second gets the next free one.
    if (m_savedChannels.contains(key)) {
      channel = m_savedChannels.value(key).toInt();
    } else {
      int c = FIRST_CHANNEL;
      while (c <= LAST_CHANNEL && isChannelInUse(c, id)) ++c;
      if (c <= LAST_CHANNEL) channel = c;
    }
    insertOrUpdate(id, status, channel, rate);
  }
}

// Searches upwards from the clamped start and wraps round once. If the range were 1 to 5 and the
// start 4, the order would be 4, 5, 1, 2, 3. When none is free the start itself is returned, so
// two masters can share a channel.
int WirelessMasterTableModel::firstFreeChannel(int start) const {
  const int first = clampChannel(start);
  const int count = LAST_CHANNEL - FIRST_CHANNEL + 1;
  for (int i = 0; i < count; ++i) {
    const int c = FIRST_CHANNEL + (first - FIRST_CHANNEL + i) % count;
    // ID 0 exempts no master, provided no row has that ID, so each row counts as occupying its
    // channel.
    if (!isChannelInUse(c, ZvDeviceId_make(0))) return c;
  }
  return first;
}

void WirelessMasterTableModel::insertOrUpdate(const ZvDeviceId& id, KeldaStatus status, int channel,
                                              int updateRate) {
  channel = firstFreeChannel(channel);
  const int row = findDevById(id);
  if (row >= 0) {
    DevConfig& r = m_rows[row];
    if (r.status != status) {
      r.status = status;
      emitCellChanged(row, kStateColumn);
    }
    if (r.channel != channel) {
      r.channel = channel;
      emitCellChanged(row, kChannelColumn);
    }
    if (r.updateRate != updateRate) {
      r.updateRate = updateRate;
      emitCellChanged(row, kRateColumn);
    }
    return;
  }
  // First and last are both the old row count, which announces one row at the end. The append has
  // to stay between the begin and end calls, or views and proxies lose track of the rows.
  beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
  m_rows.append(DevConfig{id, status, channel, updateRate});
  endInsertRows();
}

void WirelessMasterTableModel::clear() {
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

// Returns false just for a master without a row.
bool WirelessMasterTableModel::setStatus(const ZvDeviceId& id, KeldaStatus status) {
  const int row = findDevById(id);
  if (row < 0) return false;
  if (m_rows[row].status == status) return true;
  m_rows[row].status = status;
  // The status shows in three places: the state cell, the colour and tooltip of the ID cell, and
  // whether the channel cell can be edited. Leaving one out would keep a stale cell on screen.
  for (int column : {kStateColumn, kDeviceIdColumn, kChannelColumn}) emitCellChanged(row, column);
  // Emitted after the row is changed, so a listener that asks for the status gets the new one.
  emit statusChanged(id, status);
  return true;
}

// ---- Queries ----

QList<ZvDeviceId> WirelessMasterTableModel::deviceIds() const {
  QList<ZvDeviceId> ids;
  for (const DevConfig& r : m_rows) ids.append(r.deviceId);
  return ids;
}

// Takes indexes of this model, not of a proxy. Several selected cells of one row give a single ID,
// in order of first appearance; indexes out of range are dropped.
QList<ZvDeviceId> WirelessMasterTableModel::deviceIds(const QList<QModelIndex>& indexes) const {
  QList<ZvDeviceId> ids;
  for (const QModelIndex& i : indexes) {
    if (i.row() < 0 || i.row() >= m_rows.size()) continue;
    const ZvDeviceId& id = m_rows[i.row()].deviceId;
    if (!ids.contains(id)) ids.append(id);
  }
  return ids;
}

WirelessMasterTableModel::KeldaStatus WirelessMasterTableModel::status(const ZvDeviceId& id) const {
  const int row = findDevById(id);
  return row < 0 ? KeldaStatus::Unknown : m_rows[row].status;
}

// The -1 for an unknown master is also the value that setRadioChannel takes as radio off.
int WirelessMasterTableModel::channel(const ZvDeviceId& id) const {
  const int row = findDevById(id);
  return row < 0 ? -1 : m_rows[row].channel;
}

int WirelessMasterTableModel::updateRate(const ZvDeviceId& id) const {
  const int row = findDevById(id);
  return row < 0 ? -1 : m_rows[row].updateRate;
}

int WirelessMasterTableModel::findDevById(const ZvDeviceId& id) const {
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].deviceId == id) return i;
  return -1;
}

int WirelessMasterTableModel::findDevByChannel(int channel) const {
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].channel == channel) return i;
  return -1;
}

// The given master's own row is left out, so its present channel does not count as a conflict.
bool WirelessMasterTableModel::isChannelInUse(int channel, const ZvDeviceId& id) const {
  for (const DevConfig& r : m_rows)
    if (!(r.deviceId == id) && r.channel == channel) return true;
  return false;
}

// True as soon as one listed master has the status; an empty list gives false.
bool WirelessMasterTableModel::containsRadioStatus(const QList<ZvDeviceId>& ids, KeldaStatus status) const {
  for (const DevConfig& r : m_rows)
    if (r.status == status && ids.contains(r.deviceId)) return true;
  return false;
}

bool WirelessMasterTableModel::containsEnabledRadio(const QList<ZvDeviceId>& ids) const {
  return containsRadioStatus(ids, KeldaStatus::RadioEnabled);
}

bool WirelessMasterTableModel::containsDisabledRadio(const QList<ZvDeviceId>& ids) const {
  return containsRadioStatus(ids, KeldaStatus::RadioDisabled);
}

bool WirelessMasterTableModel::containsMeasuringRadio(const QList<ZvDeviceId>& ids) const {
  return containsRadioStatus(ids, KeldaStatus::Measuring);
}

// ---- Radios ----

void WirelessMasterTableModel::setRadioState(bool on) { setRadioState(toQList(m_control.wirelessMasterIds()), on); }

// Masters that are already in the wanted state or cannot be obtained are left out first and do not
// count as failures. With three masters, one already on and one failing, two are picked, one
// succeeds and the result is false. An empty list gives true.
bool WirelessMasterTableModel::setRadioState(const QList<ZvDeviceId>& ids, bool on) {
  QList<ZvDeviceId> picked;
  for (const ZvDeviceId& id : ids) {
    BrioDeviceRequester requester(m_control, id);
    if (requester.isValid() && requester.device()->isRadioEnabled() != on) picked.append(id);
  }
  int done = 0;
  for (const ZvDeviceId& id : picked)
    if (setRadioState(id, on)) ++done;
  return done == picked.size();
}

bool WirelessMasterTableModel::setRadioState(const ZvDeviceId& id, bool on) {
  return setRadioChannel(id, on ? channel(id) : -1);
}

bool WirelessMasterTableModel::setRadioChannel(const ZvDeviceId& id, int channel) {
  // A master without a row has no channel of its own and is switched off, whatever channel was
  // passed.
  if (channel == -1 || findDevById(id) < 0) return disableRadio(id);
  return enableRadio(id, channel);
}

bool WirelessMasterTableModel::enableRadio(const ZvDeviceId& id, int channel) {
  if (channel == -1) return disableRadio(id);
  BrioDeviceRequester requester(m_control, id);
  if (!requester.isValid()) return false;
  // A radio that is already on counts as success and keeps its channel; to change channels,
  // disable it first.
  if (requester.device()->isRadioEnabled()) return true;
  // Sent before the device call, so listeners can react before the switching begins.
  emit enablingRadio(id, channel);
  if (!requester.device()->enableRadio(channel)) {
    setStatus(id, KeldaStatus::Error);
    return false;
  }
  // Success leaves the row's status as it is. The timer or a device state change brings in the new
  // one.
  return true;
}

bool WirelessMasterTableModel::disableRadio(const ZvDeviceId& id) {
  BrioDeviceRequester requester(m_control, id);
  if (!requester.isValid()) return false;
  if (!requester.device()->isRadioEnabled()) return true;
  emit disablingRadio(id);
  if (!requester.device()->disableRadio()) {
    setStatus(id, KeldaStatus::Error);
    return false;
  }
  return true;
}

// ---- Measurement ----

bool WirelessMasterTableModel::startMeasurement() { return startMeasurement(toQList(m_control.wirelessMasterIds())); }

bool WirelessMasterTableModel::startMeasurement(const ZvDeviceId& id) { return startMeasurement(QList<ZvDeviceId>{id}); }

// Collects the masters that are ready and starts them together. Given one without a row, one whose
// rate already matches and one whose new rate is accepted, the first yields an error and the other
// two start.
bool WirelessMasterTableModel::startMeasurement(const QList<ZvDeviceId>& ids) {
  ZvDeviceIdArray start;
  for (const ZvDeviceId& id : ids) {
    BrioDeviceRequester requester(m_control, id);
    // A master without a row has no rate to apply: it keeps its configuration.
    if (!requester.isValid() || findDevById(id) < 0) {
      emit error(id, kConfigurationFailed);
      continue;
    }
    BrioDevice* device = requester.device();
    const int rate = updateRate(id);
    // An equal rate needs no new configuration, so the one on the device stays untouched.
    if (rate == device->updateRate()) {
      ZvArray_append(&start, &id);
      continue;
    }
    ZvOutputConfigurationArray config;
    // Both entries carry the row's rate, narrowed to 16 bits.
    const ZvOutputConfiguration entries[2] = {
        {ZV_DID_WIRELESS_MASTER_RATE, static_cast<uint16_t>(rate)},
        {ZV_DID_STATUS_WORD, static_cast<uint16_t>(rate)}};
    for (const ZvOutputConfiguration& e : entries) ZvArray_append(&config, &e);
    if (device->setOutputConfiguration(config)) ZvArray_append(&start, &id);
    else emit error(id, kConfigurationFailed);
  }
  // One call for the whole group, made after all configurations are written. Failures have been
  // reported by then through error, one per master, so the result says nothing about them.
  m_controller.gotoMeasurement(start);
  return true;
}

// ---- Units ----

bool WirelessMasterTableModel::accept(const ZvDeviceId& master, const ZvDeviceId& unit) {
  return accept(master, QList<ZvDeviceId>{unit});
}

// Each unit gets a signal before the call and one with its outcome after it. A failure does not
// stop the rest but makes the result false; an empty list gives true.
bool WirelessMasterTableModel::accept(const ZvDeviceId& master, const QList<ZvDeviceId>& units) {
  bool all = true;
  for (const ZvDeviceId& unit : units) {
    emit acceptingDevice(master, unit);
    const bool ok = m_control.setDeviceAccepted(master, unit);
    emit deviceAccepted(master, unit, ok);
    all = all && ok;
  }
  return all;
}

bool WirelessMasterTableModel::reject(const ZvDeviceId& master, const ZvDeviceId& unit) {
  return reject(master, QList<ZvDeviceId>{unit});
}

bool WirelessMasterTableModel::reject(const ZvDeviceId& master, const QList<ZvDeviceId>& units) {
  bool all = true;
  for (const ZvDeviceId& unit : units) {
    emit rejectingDevice(master, unit);
    const bool ok = m_control.setDeviceRejected(master, unit);
    emit deviceRejected(master, unit, ok);
    // The call above has already run, so the short circuit here never skips a unit.
    all = all && ok;
  }
  return all;
}

// Lowers rows that stand at or above the device's maximum to the second supported rate, or to the
// sole one. With a maximum of 120 and a list starting 120, 100, a row at 120 goes to 100 and one
// at 80 stays. Devices are only read here.
void WirelessMasterTableModel::checkUpdateRates() {
  for (int row = 0; row < m_rows.size(); ++row) {
    BrioDeviceRequester requester(m_control, m_rows[row].deviceId);
    if (!requester.isValid()) continue;
    const int maximum = requester.device()->maximumUpdateRate();
    // A maximum of 0 gives nothing to compare with, so the row is left alone.
    if (maximum == 0 || m_rows[row].updateRate < maximum) continue;
    const ZvIntArray rates = requester.device()->supportedUpdateRates(0);
    if (rates.count() == 0) continue;
    m_rows[row].updateRate = rates.count() > 1 ? rates[1] : rates[0];
    emitCellChanged(row, kRateColumn);
  }
}

// ---- Settings ----

void WirelessMasterTableModel::saveSettings() {
  QSettings settings;
  // Stations absent now keep their stored channels.
  QVariantMap map = settings.value(SETTINGS_CHANNEL_NAME).toMap();
  // Writes over the stored map entry by entry, so a present master replaces its old channel.
  for (const DevConfig& r : m_rows) map.insert(idText(r.deviceId), r.channel);
  settings.setValue(SETTINGS_CHANNEL_NAME, map);
}

void WirelessMasterTableModel::restoreSettings() {
  QSettings settings;
  const QVariant stored = settings.value(SETTINGS_CHANNEL_NAME);
  m_savedChannels.clear();
  // A stored value of another type is ignored, which leaves the masters to get free channels.
  if (stored.type() == QVariant::Map) {
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
      bool ok = false;
      const int c = it.value().toInt(&ok);
      // Entries that are not numbers are dropped, and numbers outside the channel range move to
      // its nearest end.
      if (ok) m_savedChannels.insert(it.key(), clampChannel(c));
    }
  }
  // Has to follow the loop, since the rows take their channels from the map just filled.
  reloadModel();
}

// ---- Status tracking ----

void WirelessMasterTableModel::handleReadyIndication(ZvDeviceId id, uint8_t indication) {
  emit readyIndication(id, indication);
}

void WirelessMasterTableModel::handlePollingTimerTimout() { updateRadioEnabledState(); }

void WirelessMasterTableModel::updateRadioEnabledState() {
  // Walks a copy of the IDs, because setStatus emits signals and a slot might rebuild the rows
  // meanwhile.
  for (const ZvDeviceId& id : deviceIds()) {
    if (m_control.isRadioEnabled(id)) {
      // A measuring master also has its radio on, so Measuring must not be overwritten here. Any
      // other status, Error included, gives way to what the radio reports.
      if (status(id) != KeldaStatus::Measuring) setStatus(id, KeldaStatus::RadioEnabled);
    } else {
      setStatus(id, KeldaStatus::RadioDisabled);
    }
  }
}

void WirelessMasterTableModel::handleScanForHardwareCompleted() {
  // Rows first, then the signal, so that listeners find the new masters in the table.
  reloadModel();
  emit scanForHardwareCompleted();
}

void WirelessMasterTableModel::handleError(ZvDeviceId id, ZvResultValue result) {
  // Receives errors from both the control and the controller; other results and masters without a
  // row are not passed on.
  if (result != kModeSwitchFailed || findDevById(id) < 0) return;
  setStatus(id, KeldaStatus::Error);
  emit error(id, kModeSwitchFailed);
}

void WirelessMasterTableModel::handleDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                                       BrioDeviceState::Type oldState) {
  // Events of devices outside the table, such as units, end here and are not forwarded.
  if (findDevById(id) < 0) return;
  if (newState == BrioDeviceState::Measuring) {
    setStatus(id, KeldaStatus::Measuring);
  } else if (newState == BrioDeviceState::ConfigMode) {
    // Leaving a measurement does not tell whether the radio stayed on, so the device is asked. If
    // it cannot be obtained, the row shows Error.
    BrioDeviceRequester requester(m_control, id);
    if (!requester.isValid()) setStatus(id, KeldaStatus::Error);
    else setStatus(id, requester.device()->isRadioEnabled() ? KeldaStatus::RadioEnabled : KeldaStatus::RadioDisabled);
  }
  // Other states leave the row's status alone but are still forwarded, after any change to the
  // row.
  emit deviceStateChange(id, newState, oldState);
}
