/*
 * Keeps the numbering, row limit and counters of a table whose entries a subclass stores. A
 * subclass brackets each new entry with beginInsert and endInsert, which open and close one layout
 * change; persistent indexes are turned into entry numbers before the counters move and back into
 * rows afterwards. Rows are computed from the two counters on demand, so an insert shifts every
 * row without touching stored entries. A timer turns the inserts counted since its last tick into
 * the rate.
 */
#include "terminaltablemodel.h"

#include <QApplication>
#include <QFont>
#include <QClipboard>
#include <QTextStream>
#include <QTimer>

#include <limits>
#include <map>
#include <set>

namespace {
// Entry numbers count up from 0 and will not reach this value, so it can mark an index that stood
// on no entry.
constexpr uint64_t kNoEntry = std::numeric_limits<uint64_t>::max();
}

TerminalTableModel::TerminalTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_numberOfEntries(0),
      m_numberOfRows(0),
      m_maxNumberOfRows(kDefaultMaxNumberOfRows),
      m_entriesThisSecond(0),
      m_entriesPerSecond(0),
      m_isPaused(false),
      m_timer(new QTimer(this)),
      m_timeBrush(Qt::darkGray, Qt::SolidPattern) {
  connect(m_timer, &QTimer::timeout, this, &TerminalTableModel::oneSecondTimerUpdate);
  m_timer->start(1000);
}

int TerminalTableModel::rowCount(QModelIndex const& parent) const {
  // A table: cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(m_numberOfRows);
}

QVariant TerminalTableModel::data(QModelIndex const& index, int role) const {
  uint64_t number = 0;
  // The column's upper bound is tested here because entryNumber checks only for a negative column.
  if (index.column() >= columnCount() || !entryNumber(index, number)) return QVariant();
  switch (role) {
    case Qt::ForegroundRole:
      return index.column() == kTimeColumn ? QVariant(m_timeBrush) : QVariant();
    case Qt::FontRole:
      return cellFont(index.column());
    case Qt::DisplayRole:
      return displayText(heldPosition(number), number, index.column());
    default:
      return QVariant();
  }
}

bool TerminalTableModel::entryNumber(QModelIndex const& index, uint64_t& number) const {
  if (index.row() < 0 || index.column() < 0 || index.model() != this) return false;
  size_t const row = static_cast<size_t>(index.row());
  if (row >= m_numberOfRows) return false;
  // With 12 entries counted and 10 held, row 0 is number 11 and row 9 is number 2, the oldest. The
  // row test above keeps this unsigned subtraction from wrapping.
  number = m_numberOfEntries - 1 - row;
  return true;
}

// Has to run before either counter changes, since entryNumber works out the number from both.
void TerminalTableModel::rememberPersistentEntries() {
  m_persistentBefore = persistentIndexList();
  m_persistentNumbers.clear();
  m_persistentNumbers.reserve(static_cast<size_t>(m_persistentBefore.size()));
  for (QModelIndex const& index : qAsConst(m_persistentBefore)) {
    uint64_t number = kNoEntry;
    if (!entryNumber(index, number)) number = kNoEntry;
    m_persistentNumbers.push_back(number);
  }
}

// Needs the counters in their new state. With 8 entries, 5 held, and one insert at a limit of 5,
// the index in row 0 (number 7) moves to row 1, while the one in row 4 (number 3) falls below the
// new oldest, 4, and becomes invalid.
void TerminalTableModel::movePersistentEntries() {
  if (m_persistentBefore.isEmpty()) return;
  QModelIndexList after;
  after.reserve(m_persistentBefore.size());
  uint64_t const oldest = m_numberOfEntries - m_numberOfRows;
  for (int i = 0; i < m_persistentBefore.size(); ++i) {
    uint64_t const number = m_persistentNumbers[static_cast<size_t>(i)];
    if (number == kNoEntry || number < oldest || number >= m_numberOfEntries) {
      after.append(QModelIndex());
    } else {
      after.append(index(static_cast<int>(m_numberOfEntries - 1 - number), m_persistentBefore[i].column()));
    }
  }
  changePersistentIndexList(m_persistentBefore, after);
  m_persistentBefore.clear();
  m_persistentNumbers.clear();
}

// A true answer leaves a layout change open, so endInsert must follow even when storeNew is false.
// Until then the row count may already include an entry that the total does not.
bool TerminalTableModel::beginInsert(bool& storeNew) {
  if (m_isPaused) return false;
  emit layoutAboutToBeChanged();
  rememberPersistentEntries();
  if (m_numberOfRows >= m_maxNumberOfRows) {
    // At the limit; a limit of 0 holds nothing, so there is nothing to drop.
    if (m_numberOfRows > 0) dropOldestEntry();
  } else {
    setNumberOfRows(m_numberOfRows + 1);
  }
  storeNew = m_maxNumberOfRows > 0;
  return true;
}

void TerminalTableModel::endInsert() {
  // The total must rise before movePersistentEntries, which computes the new rows from it.
  setNumberOfEntries(m_numberOfEntries + 1);
  ++m_entriesThisSecond;
  movePersistentEntries();
  emit layoutChanged();
}

void TerminalTableModel::setMaxNumberOfRows(size_t maxNumberOfRows) {
  if (maxNumberOfRows < m_numberOfRows) {
    emit layoutAboutToBeChanged();
    rememberPersistentEntries();
    while (m_numberOfRows > maxNumberOfRows) {
      dropOldestEntry();
      // Lowered directly and not through setNumberOfRows, so that trimming many rows emits the row
      // signal once, after the layout change is closed.
      --m_numberOfRows;
    }
    movePersistentEntries();
    emit layoutChanged();
    emit numberOfRowsUpdate(m_numberOfRows);
  }
  if (maxNumberOfRows != m_maxNumberOfRows) {
    m_maxNumberOfRows = maxNumberOfRows;
    emit maxNumberOfRowsUpdate(m_maxNumberOfRows);
  }
}

void TerminalTableModel::clear() {
  beginResetModel();
  dropAllEntries();
  // Rows go to 0 before the total does; the other way round, a slot asking for oldestEntryNumber
  // in between would get a wrapped value. Numbering starts again at 0 after this.
  setNumberOfRows(0);
  setNumberOfEntries(0);
  setEntriesPerSecond(0);
  endResetModel();
}

// The timer keeps running while paused, and its ticks report 0 because beginInsert turns entries
// away.
void TerminalTableModel::pause() {
  if (m_isPaused) return;
  m_isPaused = true;
  emit paused(true);
  setEntriesPerSecond(0);
}

void TerminalTableModel::resume() {
  if (!m_isPaused) return;
  m_isPaused = false;
  emit paused(false);
}

void TerminalTableModel::setNumberOfEntries(size_t numberOfEntries) {
  m_numberOfEntries = numberOfEntries;
  emit numberOfEntriesUpdate(m_numberOfEntries);
}

void TerminalTableModel::setNumberOfRows(size_t numberOfRows) {
  m_numberOfRows = numberOfRows;
  emit numberOfRowsUpdate(m_numberOfRows);
}

void TerminalTableModel::setEntriesPerSecond(size_t entriesPerSecond) {
  m_entriesPerSecond = entriesPerSecond;
  m_entriesThisSecond = 0;
  emit entriesPerSecondUpdate(m_entriesPerSecond);
}

void TerminalTableModel::oneSecondTimerUpdate() { setEntriesPerSecond(m_entriesThisSecond); }

void TerminalTableModel::copyToString(QModelIndexList const& indexes, CopyOptions const& options,
                                      QString& text) const {
  // Selections come in no fixed order and may repeat cells. The map and sets sort them and drop
  // duplicates, and ascending rows mean newest first.
  std::map<int, std::set<int>> cells;
  for (QModelIndex const& index : indexes) cells[index.row()].insert(index.column());
  QString const separator = options.csv ? QStringLiteral(", ") : QStringLiteral(" ");
  QTextStream out(&text, QIODevice::WriteOnly | QIODevice::Append);
  bool firstRow = true;
  for (auto const& row : cells) {
    if (!firstRow) out << '\n';
    firstRow = false;
    int const firstColumn = *row.second.begin();
    for (int column : row.second) {
      QString const cell = data(index(row.first, column), Qt::DisplayRole).toString();
      if (cell.isEmpty()) continue;
      if (column != firstColumn) out << separator;
      out << cell;
    }
  }
}

void TerminalTableModel::copyToClipboard(QModelIndexList const& indexes, CopyOptions const& options) const {
  QString text;
  copyToString(indexes, options, text);
  QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
