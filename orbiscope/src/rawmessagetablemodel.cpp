/*
 * Stores byte blocks in a deque, oldest at the front, and forms the cell texts when they are asked
 * for. The inherited beginInsert() decides whether a block is stored, and the two drop hooks
 * remove stored entries. The bytes stay raw, so the content text is formed anew on each call.
 */
#include "rawmessagetablemodel.h"

#include "nmea_common.h"
#include "zvmessagetablemodel.h"

#include <QByteArray>

RawMessageTableModel::RawMessageTableModel()
    : m_font(QStringLiteral("Courier New"), 10) {}

int RawMessageTableModel::columnCount(QModelIndex const& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

void RawMessageTableModel::insert(ZvByteArray const& bytes) {
  bool storeNew = false;
  if (!beginInsert(storeNew)) return;
  // A successful beginInsert() is matched by endInsert() even when storeNew stays false and
  // nothing is added.
  if (storeNew) m_entries.push_back(Entry{ZvTimeStamp_now(), bytes, QString()});
  endInsert();
}

void RawMessageTableModel::dropOldestEntry() {
  if (!m_entries.empty()) m_entries.pop_front();
}

void RawMessageTableModel::dropAllEntries() { m_entries.clear(); }

QString RawMessageTableModel::contentText(ZvByteArray const& bytes) {
  char const* const data = reinterpret_cast<char const*>(bytes.begin());
  int const size = static_cast<int>(bytes.count());
  // Must come before data[0], which needs at least one byte.
  if (size == 0) return QString();
  if (data[0] == nmea::Common::PREAMBLE_EM1000) return QString::fromLatin1(QByteArray(data, size).toHex());
  return QString::fromLatin1(data, size);
}

QString RawMessageTableModel::displayText(size_t position, uint64_t number, int column) const {
  Entry const& entry = m_entries[position];
  switch (column) {
    case NumberColumn:
      return QString::number(number);
    case TimeColumn:
      // Formed once per entry; timeText is mutable so that this const method can keep it.
      if (entry.timeText.isNull()) entry.timeText = zvTerminalTimeText(entry.timeStamp, QStringLiteral("<yyyyMMddhhmmss.zzz>"));
      return entry.timeText;
    default:
      return contentText(entry.bytes);
  }
}
