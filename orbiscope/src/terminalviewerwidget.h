// The titled frame shared by the terminal's panes: a table above a status bar with the
// entry count, the rows kept against the limit, the rate when enabled and a
// pause/resume button. The row limit is kept in the user settings under the title.
#pragma once

#include <QGroupBox>
#include <QIcon>
#include <QString>

#include <cstddef>

class QLabel;
class QPushButton;
class QStatusBar;
class TerminalTableWidget;

class TerminalViewerWidget : public QGroupBox {
  Q_OBJECT

public:
  void enablePacketsPerSecondDisplay(bool on);

  QStatusBar* statusBar() const { return m_statusBar; }
  QLabel* rateLabel() const { return m_rateLabel; }
  QLabel* countLabel() const { return m_countLabel; }
  QLabel* bufferedLabel() const { return m_bufferedLabel; }
  QPushButton* pauseResumeButton() const { return m_pauseResumeButton; }

  static QString const kMaxNumberOfRowsSuffix;  // "_maxNumberOfRows"

protected:
  // The label texts end in a blank when trailingBlank is set.
  TerminalViewerWidget(QString const& title, bool trailingBlank, QWidget* parent);

  // The stored row limit under the title; a value that is no number reads as 0.
  size_t storedMaxNumberOfRows() const;
  void storeMaxNumberOfRows() const;
  QString settingsKey(QString const& suffix) const { return title() + suffix; }

  // Builds the status bar after the table is made and its stored state applied;
  // further widgets follow the button.
  void buildStatusBar(TerminalTableWidget* table, QList<QWidget*> const& trailing);

private slots:
  void handleMessagesPerSecondUpdate(size_t dataMessagesPerSecond);
  void handleNumberOfEntriesUpdate(size_t numberOfMessages);
  void handleNumberOfRowsUpdate(size_t numberOfRows);
  void handleMaxNumberOfRowsUpdate(size_t maxNumberOfRows);
  void handlePaused(bool isPaused);
  void handlePauseResumeButtonPressed();

private:
  QString labelText(QString const& format, size_t number, char const* word) const;
  void updateBufferedLabel();

  TerminalTableWidget* m_table = nullptr;
  bool const m_trailingBlank;
  QIcon m_pauseIcon;
  QIcon m_playIcon;
  bool m_rateDisplayEnabled = false;
  QStatusBar* m_statusBar = nullptr;
  QLabel* m_rateLabel = nullptr;
  QLabel* m_countLabel = nullptr;
  QLabel* m_bufferedLabel = nullptr;
  QPushButton* m_pauseResumeButton = nullptr;
};
