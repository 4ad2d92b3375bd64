// The table of one stream of device messages in the terminal: number, arrival time,
// preamble and bus id, message id, length, data and checksum, the id and data decoded
// through the definitions table when asked.
#pragma once

#include "terminaltablemodel.h"
#include "zvmessagehexbytestring.h"

#include "zvtypes/zvmessage.h"
#include "zvtypes/zvtime.h"

#include <QFont>

#include <deque>

class ZvMessagesStructure;

class ZvMessageTableModel : public TerminalTableModel {
  Q_OBJECT

public:
  struct Entry {
    ZvTimeStamp timeStamp = 0;
    ZvMessage message;
    // Filled from the message the first time a cell needs it.
    mutable ZvMessageHexByteString messageBytes;
    // The time column's text, formed the first time it is shown (null until then).
    mutable QString timeText;

    ZvMessageHexByteString const& bytes() const;
  };

  enum Column { NumberColumn, TimeColumn, HeaderColumn, MidColumn, LengthColumn, DataColumn, ChecksumColumn };
  static constexpr int kColumnCount = 7;

  explicit ZvMessageTableModel(ZvMessagesStructure const& definitions);

  int columnCount(QModelIndex const& parent = QModelIndex()) const override;

  void insert(ZvMessage const& message);
  bool getMessageAtRow(int row, ZvMessageHexByteString& out) const;

  bool humanReadableMid() const { return m_humanReadableMid; }
  bool humanReadableData() const { return m_humanReadableData; }
  bool showDate() const { return m_showDate; }

public slots:
  void setHumanReadableMid(bool on);
  void setHumanReadableData(bool on);
  void setShowDate(bool on);

signals:
  void humanReadableMidUpdate(bool on);
  void humanReadableDataUpdate(bool on);
  void showDateUpdate(bool on);

protected:
  void dropOldestEntry() override;
  void dropAllEntries() override;
  QFont const& cellFont(int column) const override { return m_fonts[column]; }
  QString displayText(size_t position, uint64_t number, int column) const override;

private:
  QString midText(ZvMessageHexByteString const& bytes) const;
  QString dataText(ZvMessageHexByteString const& bytes) const;
  void setSwitch(bool& flag, bool on, void (ZvMessageTableModel::*signal)(bool));

  ZvMessagesStructure const& m_definitions;
  std::deque<Entry> m_entries;
  bool m_humanReadableMid;
  bool m_humanReadableData;
  bool m_showDate;
  QFont m_fonts[kColumnCount];
};

// The time texts of the terminal tables: a time stamp in local time under a
// QDateTime format, in the C locale.
QString zvTerminalTimeText(ZvTimeStamp timeStamp, QString const& format);
