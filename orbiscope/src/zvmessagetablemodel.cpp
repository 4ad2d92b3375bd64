/*
 * Holds the arrived messages with their time stamps and forms the text of each table cell on
 * demand. A new message goes through insert, which asks the base class whether it may be added and
 * whether it is to be stored. Cell text is built in displayText, which parses the entry's frame on
 * first need and passes the id and data columns to the definitions lookup when their switches are
 * on. The three display switches share setSwitch, which resets the model so that the views read
 * all cells again.
 */
#include "zvmessagetablemodel.h"

#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"

#include <QDateTime>
#include <QLocale>
#include <QTextStream>

QString zvTerminalTimeText(ZvTimeStamp timeStamp, QString const& format) {
  return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(timeStamp), format);
}

namespace {

// Bytes from..to (exclusive) of a frame; empty when to does not lie past from.
HexByteString frameBytes(HexByteString const& bytes, size_t from, size_t to) {
  // The comparison must come before the subtraction: size_t is unsigned, so from 5 and to 4 would
  // otherwise ask for a huge count.
  return to > from ? bytes.subString(from, to - from) : HexByteString();
}

size_t dataLength(ZvMessageHexByteString const& bytes) {
  // A checksum at position 9 after a 4 byte header gives 5 data bytes; a checksum at 4 or earlier
  // gives 0.
  return bytes.m_checksumPosition > bytes.m_headerLength ? bytes.m_checksumPosition - bytes.m_headerLength : 0;
}

}  // namespace

ZvMessageHexByteString const& ZvMessageTableModel::Entry::bytes() const {
  // The message must not change after the first call, because the parsed copy is not refreshed
  // while m_valid is set. The returned reference lives inside the entry and ends when the entry is
  // dropped.
  if (!messageBytes.m_valid) messageBytes.setMessage(message);
  return messageBytes;
}

ZvMessageTableModel::ZvMessageTableModel(ZvMessagesStructure const& definitions)
    : m_definitions(definitions),
      m_humanReadableMid(true),
      m_humanReadableData(true),
      m_showDate(false) {
  for (QFont& font : m_fonts) font = QFont(QStringLiteral("Courier New"), 10);
  m_fonts[MidColumn].setUnderline(true);
  m_fonts[LengthColumn].setItalic(true);
  m_fonts[ChecksumColumn].setItalic(true);
  m_fonts[ChecksumColumn].setWeight(QFont::Bold);
}

int ZvMessageTableModel::columnCount(QModelIndex const& parent) const {
  // The table is flat, so a valid parent, which is a cell, has no columns below it.
  return parent.isValid() ? 0 : kColumnCount;
}

void ZvMessageTableModel::insert(ZvMessage const& message) {
  bool storeNew = false;
  // A refused insert returns without endInsert. An accepted one must reach endInsert even when
  // storeNew stays false and no entry is added.
  if (!beginInsert(storeNew)) return;
  if (storeNew) {
    m_entries.emplace_back();
    Entry& entry = m_entries.back();
    entry.timeStamp = ZvTimeStamp_now();
    entry.message = message;
  }
  endInsert();
}

void ZvMessageTableModel::dropOldestEntry() {
  if (!m_entries.empty()) m_entries.pop_front();
}

void ZvMessageTableModel::dropAllEntries() { m_entries.clear(); }

QString ZvMessageTableModel::displayText(size_t position, uint64_t number, int column) const {
  Entry const& entry = m_entries[position];
  switch (column) {
    case NumberColumn:
      return QString::number(number);
    case TimeColumn:
      // A null text means not formed yet, so a change of the date format has to clear the text, as
      // setSwitch does.
      if (entry.timeText.isNull())
        entry.timeText = zvTerminalTimeText(entry.timeStamp, m_showDate ? QStringLiteral("<yyyy/MM/dd HH:mm:ss.zzz>")
                                                                        : QStringLiteral("<HH:mm:ss.zzz>"));
      return entry.timeText;
    default:
      break;
  }
  // The number and time columns have returned by now, so showing only those never parses the
  // frame.
  ZvMessageHexByteString const& bytes = entry.bytes();
  switch (column) {
    case HeaderColumn:
      return bytes.subString(0, 2).toString();
    case MidColumn:
      return midText(bytes);
    case LengthColumn:
      // The length starts at byte 3 and is one byte, or three bytes (3 to 5) in an extended frame.
      return bytes.subString(3, bytes.m_extendedLength ? 3 : 1).toString();
    case DataColumn:
      return dataText(bytes);
    case ChecksumColumn:
      return bytes.subString(bytes.m_checksumPosition, 1).toString();
    default:
      return QString();
  }
}

QString ZvMessageTableModel::midText(ZvMessageHexByteString const& bytes) const {
  HexByteString const mid = bytes.subString(2, 1);
  ZvMessageStructure const* definition = nullptr;
  if (m_humanReadableMid && m_definitions.getMIDStructure(mid, definition)) {
    ZvMessageStructure::ZvMessageDescription const& description = definition->description();
    if (description.baseName.isEmpty()) return QStringLiteral("<empty>");
    // The data length goes along because the name may depend on it.
    return description.name(dataLength(bytes));
  }
  return mid.toString();
}

QString ZvMessageTableModel::dataText(ZvMessageHexByteString const& bytes) const {
  HexByteString const data = frameBytes(bytes, bytes.m_headerLength, bytes.m_checksumPosition);
  ZvMessageStructure const* definition = nullptr;
  if (m_humanReadableData && m_definitions.getMIDStructure(bytes.subString(2, 1), definition)) {
    QString text;
    QTextStream out(&text);
    // Text written before the decoding failed is dropped with the local string.
    if (!definition->generateHumanReadableString(m_definitions, data, out)) return QStringLiteral("<unknown format>");
    out.flush();
    return text;
  }
  return data.toString();
}

bool ZvMessageTableModel::getMessageAtRow(int row, ZvMessageHexByteString& out) const {
  uint64_t number = 0;
  if (!entryNumber(index(row, 0), number)) return false;
  out = m_entries[heldPosition(number)].bytes();
  return true;
}

void ZvMessageTableModel::setSwitch(bool& flag, bool on, void (ZvMessageTableModel::*signal)(bool)) {
  // Ends the echo between model, menu and check boxes: a listener that sets the same value again
  // causes no second reset or signal.
  if (flag == on) return;
  beginResetModel();
  flag = on;
  for (Entry& entry : m_entries) entry.timeText.clear();
  // The flag is set before the signal goes out, so a listener that asks the model sees the new
  // value.
  emit(this->*signal)(on);
  endResetModel();
}

void ZvMessageTableModel::setHumanReadableMid(bool on) {
  setSwitch(m_humanReadableMid, on, &ZvMessageTableModel::humanReadableMidUpdate);
}

void ZvMessageTableModel::setHumanReadableData(bool on) {
  setSwitch(m_humanReadableData, on, &ZvMessageTableModel::humanReadableDataUpdate);
}

void ZvMessageTableModel::setShowDate(bool on) { setSwitch(m_showDate, on, &ZvMessageTableModel::showDateUpdate); }
