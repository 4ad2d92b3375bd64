// The bounded, pausable store shared by the terminal's table models: entry numbering,
// the row limit with the oldest entry dropped first, counters and their signals, the
// messages-per-second rate and copying of cells as text or CSV.
//
// Row 0 is the newest entry. Entries are numbered from 0 in arrival order; those held
// are the newest numberOfRows ones. Inserts and trims are announced as layout changes,
// and persistent indexes stay on their entries (an index whose entry is dropped becomes
// invalid), so a selection keeps showing the messages the user picked.
#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QModelIndexList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class QTimer;

class TerminalTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  struct CopyOptions {
    bool csv = false;  // ", " between cells, else " "
  };

  static constexpr size_t kDefaultMaxNumberOfRows = 10000;

  int rowCount(QModelIndex const& parent = QModelIndex()) const override;
  // Every cell: its font, a dark grey time column (column 1) and the display text; an
  // index of no held entry gives nothing for every role.
  QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;

  void clear();
  void pause();
  void resume();
  bool isPaused() const { return m_isPaused; }

  size_t numberOfEntries() const { return m_numberOfEntries; }
  size_t numberOfRows() const { return m_numberOfRows; }
  size_t maxNumberOfRows() const { return m_maxNumberOfRows; }
  size_t entriesPerSecond() const { return m_entriesPerSecond; }

  // Appends the display texts of the given cells, rows newest first, one line per row.
  void copyToString(QModelIndexList const& indexes, CopyOptions const& options, QString& text) const;
  void copyToClipboard(QModelIndexList const& indexes, CopyOptions const& options) const;

  // The entry number shown in a row of an index of this model; false when the row
  // holds no entry. Entry numbers stay with their entries while rows move.
  bool entryNumber(QModelIndex const& index, uint64_t& number) const;
  // The number of the oldest held entry (the newest is numberOfEntries - 1).
  uint64_t oldestEntryNumber() const { return m_numberOfEntries - m_numberOfRows; }

public slots:
  void setMaxNumberOfRows(size_t maxNumberOfRows);

signals:
  void entriesPerSecondUpdate(size_t entriesPerSecond);
  void numberOfEntriesUpdate(size_t numberOfEntries);
  void numberOfRowsUpdate(size_t numberOfRows);
  void maxNumberOfRowsUpdate(size_t maxNumberOfRows);
  void paused(bool isPaused);

protected slots:
  void oneSecondTimerUpdate();

protected:
  explicit TerminalTableModel(QObject* parent = nullptr);

  // Store a counter and emit its signal; the rate setter also restarts the running second.
  void setNumberOfEntries(size_t numberOfEntries);
  void setNumberOfRows(size_t numberOfRows);
  void setEntriesPerSecond(size_t entriesPerSecond);

  static constexpr int kTimeColumn = 1;

  // The position of an entry number among the held entries, oldest first.
  size_t heldPosition(uint64_t number) const { return number - (m_numberOfEntries - m_numberOfRows); }

  virtual QFont const& cellFont(int column) const = 0;
  // The text of a column of the held entry at position (oldest first) and number.
  virtual QString displayText(size_t position, uint64_t number, int column) const = 0;

  // Storing one entry: beginInsert answers false while paused (drop it then); when it
  // answers true, the subclass stores its entry when storeNew is true and calls
  // endInsert. The oldest entry has been dropped through dropOldestEntry already.
  bool beginInsert(bool& storeNew);
  void endInsert();

  // The subclass's own entries, oldest first.
  virtual void dropOldestEntry() = 0;
  virtual void dropAllEntries() = 0;

private:
  void rememberPersistentEntries();
  void movePersistentEntries();

  size_t m_numberOfEntries;
  size_t m_numberOfRows;
  size_t m_maxNumberOfRows;
  size_t m_entriesThisSecond;
  size_t m_entriesPerSecond;
  bool m_isPaused;
  QTimer* m_timer;
  QBrush m_timeBrush;

  // Persistent indexes during a layout change, with the entry number each stood on.
  QModelIndexList m_persistentBefore;
  std::vector<uint64_t> m_persistentNumbers;
};
