/*
 * Presents an array of synchronisation settings as a list and lets callers edit the records in
 * place. Inserting and removing rows builds a new array and swaps it in between the begin and end
 * notifications that Qt views depend on. Edits made through getSettings notify nobody, so
 * updateViews has to follow them. Text and colour are worked out from the array on each request,
 * with nothing cached.
 */
#include "syncoptionsmodel.h"

#include <QBrush>

#include "syncnamedatabase.h"

namespace {
// Rows with this function are exempt from the duplicate check, so several freshly inserted rows do
// not turn red.
constexpr ZvSyncFunction kModelNoFunction = 16;

ZvSyncSetting fallbackSetting() {
  ZvSyncSetting s = SyncOptionsModel::defaultSetting();
  s.line = 13;
  return s;
}
}  // namespace

SyncOptionsModel::SyncOptionsModel(QObject* parent)
    : QAbstractListModel(parent), m_names(std::make_unique<SyncNameDatabase>()) {}

SyncOptionsModel::~SyncOptionsModel() = default;

ZvSyncSetting SyncOptionsModel::defaultSetting() {
  ZvSyncSetting s;
  s.line = 0;
  s.function = kModelNoFunction;
  s.polarity = 1;
  s.pulseWidth = 1000;
  s.offset = 0;
  s.skipFirst = s.skipFactor = s.clockPeriod = 0;
  s.triggerOnce = 0;
  s.reserved = 0;
  return s;
}

int SyncOptionsModel::rowCount(const QModelIndex& parent) const {
  // List items have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(m_settings.count());
}

// Only function and line count; rows that differ just in polarity or timing are still duplicates.
// Both rows of a pair report true.
bool SyncOptionsModel::duplicates(int row) const {
  const ZvSyncSetting& s = m_settings[static_cast<ZvSize>(row)];
  if (s.function == kModelNoFunction) return false;
  for (int i = 0; i < rowCount(); ++i) {
    const ZvSyncSetting& o = m_settings[static_cast<ZvSize>(i)];
    if (i != row && o.function == s.function && o.line == s.line) return true;
  }
  return false;
}

QVariant SyncOptionsModel::data(const QModelIndex& index, int role) const {
  if (index.column() != 0) return QVariant();
  const int row = index.row();
  const bool inside = index.isValid() && row >= 0 && row < rowCount();
  switch (role) {
    case Qt::DisplayRole: {
      if (!inside) return QVariant();
      const ZvSyncSetting& s = m_settings[static_cast<ZvSize>(row)];
      // Function is %1 and line is %2, so the line comes first, as in "In 1: None". Passing both
      // in one arg call keeps a percent sign in a name from being taken as a placeholder.
      return QStringLiteral("%2: %1").arg(m_names->functionName(s.function), m_names->lineName(s.line));
    }
    case Qt::ForegroundRole:
      return QBrush(inside && duplicates(row) ? Qt::red : Qt::black);
    case Qt::UserRole:
      return inside ? QVariant(row) : QVariant();
    default:
      return QVariant();
  }
}

QVariant SyncOptionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return tr("");
  return QVariant();
}

bool SyncOptionsModel::insertRows(int row, int count, const QModelIndex& parent) {
  // Takes one row per call; row equal to rowCount() appends.
  if (row < 0 || row > rowCount() || count != 1) return false;
  beginInsertRows(parent, row, row);
  ZvSyncSettingArray next;
  for (int i = 0; i < row; ++i) ZvArray_append(&next, &m_settings[static_cast<ZvSize>(i)]);
  const ZvSyncSetting d = defaultSetting();
  ZvArray_append(&next, &d);
  for (int i = row; i < rowCount(); ++i) ZvArray_append(&next, &m_settings[static_cast<ZvSize>(i)]);
  // The swap waits until both loops are done, because rowCount() and the copied records come from
  // the old array.
  m_settings = std::move(next);
  endInsertRows();
  return true;
}

bool SyncOptionsModel::removeRows(int row, int count, const QModelIndex& parent) {
  // Past the end is refused as well: rows that do not exist are not removed.
  if (row < 0 || row >= rowCount() || count < 1 || row + count > rowCount()) return false;
  beginRemoveRows(parent, row, row + count - 1);
  ZvSyncSettingArray next;
  // Removing 2 rows at row 1 of 4 keeps rows 0 and 3.
  for (int i = 0; i < rowCount(); ++i)
    if (i < row || i >= row + count) ZvArray_append(&next, &m_settings[static_cast<ZvSize>(i)]);
  m_settings = std::move(next);
  endRemoveRows();
  return true;
}

void SyncOptionsModel::setSyncSettings(const ZvSyncSettingArray& settings) {
  // Views keep rows past the end when the count changes unannounced.
  if (settings.count() != m_settings.count()) {
    beginResetModel();
    m_settings = settings;
    endResetModel();
  } else {
    // No signal is sent here, so the caller needs updateViews to have the new values repainted.
    m_settings = settings;
  }
}

// The reference points into m_settings and is good only until rows are inserted or removed or the
// settings are replaced.
ZvSyncSetting& SyncOptionsModel::getSettings(const QModelIndex& index) {
  if (m_settings.count() > 0 && index.isValid() && index.row() >= 0 && index.row() < rowCount())
    return m_settings[static_cast<ZvSize>(index.row())];
  // One shared record, handed out writable: an edit through it must not reach later
  // lookups.
  static ZvSyncSetting fallback;
  fallback = fallbackSetting();
  return fallback;
}

bool SyncOptionsModel::isDuplicate(const QModelIndex& index) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return false;
  return duplicates(index.row());
}

void SyncOptionsModel::updateViews() {
  if (rowCount() == 0) return;
  // Covers the whole list because editing one row can change the duplicate colour of another; the
  // empty role list means all roles.
  emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}
