// The table of a raw pane: blocks of bytes that arrive outside the device message
// frame (string-output sentences and binary records), newest first, with their
// number, arrival time and content.
#pragma once

#include "terminaltablemodel.h"

#include "zvtypes/zvarray.h"
#include "zvtypes/zvtime.h"

#include <QFont>
#include <QString>

#include <deque>

class RawMessageTableModel : public TerminalTableModel {
  Q_OBJECT

public:
  struct Entry {
    ZvTimeStamp timeStamp = 0;
    ZvByteArray bytes;  // the model's own copy
    // The time column's text, formed the first time it is shown (null until then).
    mutable QString timeText;
  };

  enum Column { NumberColumn, TimeColumn, ContentColumn };
  static constexpr int kColumnCount = 3;

  RawMessageTableModel();

  int columnCount(QModelIndex const& parent = QModelIndex()) const override;

  void insert(ZvByteArray const& bytes);

  // A block starting with the byte 0 (a binary record) as lower-case hex pairs,
  // any other as Latin-1 text with every byte kept.
  static QString contentText(ZvByteArray const& bytes);

protected:
  void dropOldestEntry() override;
  void dropAllEntries() override;
  QFont const& cellFont(int) const override { return m_font; }
  QString displayText(size_t position, uint64_t number, int column) const override;

private:
  std::deque<Entry> m_entries;
  QFont m_font;
};
