/*
 * Frames a terminal table with a status bar and keeps that bar in step with the table through
 * signals. A subclass first constructs the frame, then hands its finished table to buildStatusBar,
 * which creates the labels and button and makes the connections. From then on the table holds the
 * state: the button only asks it to pause or resume, and the labels and icon change when it
 * signals back.
 */
#include "terminalviewerwidget.h"

#include "terminaltablewidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

// The key is the group box title plus this suffix, so changing a title loses its stored limit and
// frames with equal titles share one.
QString const TerminalViewerWidget::kMaxNumberOfRowsSuffix = QStringLiteral("_maxNumberOfRows");

TerminalViewerWidget::TerminalViewerWidget(QString const& title, bool trailingBlank, QWidget* parent)
    : QGroupBox(title, parent), m_trailingBlank(trailingBlank) {
  TerminalTableWidget::initResources();
  m_pauseIcon = QIcon(QStringLiteral(":/orbiscope/Resources/playbackToolbar/pause-32n.png"));
  m_playIcon = QIcon(QStringLiteral(":/orbiscope/Resources/playbackToolbar/play-32n.png"));
}

// Without a stored value the limit is 10000. This does not touch the table, so it can be called
// before buildStatusBar.
size_t TerminalViewerWidget::storedMaxNumberOfRows() const {
  QSettings settings;
  return settings.value(settingsKey(kMaxNumberOfRowsSuffix), 10000).toUInt();
}

// Reads the limit from the table, so buildStatusBar must have run first.
void TerminalViewerWidget::storeMaxNumberOfRows() const {
  QSettings settings;
  settings.setValue(settingsKey(kMaxNumberOfRowsSuffix), static_cast<qulonglong>(m_table->maxNumberOfRows()));
}

// Both placeholders are filled in one call: 1500 with "/s" gives "1500 /s", plus a final blank
// when m_trailingBlank is set.
QString TerminalViewerWidget::labelText(QString const& format, size_t number, char const* word) const {
  QString const w = QLatin1String(word) + (m_trailingBlank ? QStringLiteral(" ") : QString());
  return format.arg(QString::number(static_cast<qulonglong>(number)), w);
}

void TerminalViewerWidget::buildStatusBar(TerminalTableWidget* table, QList<QWidget*> const& trailing) {
  // Set before the labels are filled, because updateBufferedLabel reads the row count and limit
  // from the table.
  m_table = table;
  m_statusBar = new QStatusBar(this);
  m_statusBar->setSizeGripEnabled(false);
  m_pauseResumeButton = new QPushButton(this);
  m_pauseResumeButton->setFlat(true);
  m_pauseResumeButton->setObjectName(QStringLiteral("pauseResumePushButton"));
  m_pauseResumeButton->setIcon(m_pauseIcon);
  m_rateLabel = new QLabel(this);
  // The slots are called directly to give the labels their first text, as nothing is connected
  // yet.
  handleMessagesPerSecondUpdate(0);
  m_rateLabel->hide();
  m_countLabel = new QLabel(this);
  handleNumberOfEntriesUpdate(0);
  m_bufferedLabel = new QLabel(this);
  updateBufferedLabel();

  m_statusBar->addPermanentWidget(m_countLabel);
  m_statusBar->addPermanentWidget(m_bufferedLabel);
  m_statusBar->addPermanentWidget(m_pauseResumeButton);
  for (QWidget* w : trailing) m_statusBar->addPermanentWidget(w);

  connect(table, &TerminalTableWidget::entriesPerSecondUpdate, this,
          &TerminalViewerWidget::handleMessagesPerSecondUpdate);
  connect(table, &TerminalTableWidget::numberOfEntriesUpdate, this, &TerminalViewerWidget::handleNumberOfEntriesUpdate);
  connect(table, &TerminalTableWidget::numberOfRowsUpdate, this, &TerminalViewerWidget::handleNumberOfRowsUpdate);
  connect(table, &TerminalTableWidget::maxNumberOfRowsUpdate, this, &TerminalViewerWidget::handleMaxNumberOfRowsUpdate);
  connect(table, &TerminalTableWidget::paused, this, &TerminalViewerWidget::handlePaused);
  connect(m_pauseResumeButton, &QPushButton::clicked, this, &TerminalViewerWidget::handlePauseResumeButtonPressed);

  auto* layout = new QGridLayout(this);
  layout->addWidget(table, 0, 0);
  layout->addWidget(m_statusBar, 1, 0);
  setLayout(layout);
}

void TerminalViewerWidget::enablePacketsPerSecondDisplay(bool on) {
  if (on == m_rateDisplayEnabled) return;
  if (on) {
    // Index 2 places the rate after the count (0) and buffered (1) labels, just before the button.
    m_statusBar->insertPermanentWidget(2, m_rateLabel);
    m_rateLabel->show();
  } else {
    // removeWidget hides the label without deleting it, so it can be inserted again later and then
    // needs show().
    m_statusBar->removeWidget(m_rateLabel);
  }
  m_rateDisplayEnabled = on;
}

void TerminalViewerWidget::handleMessagesPerSecondUpdate(size_t dataMessagesPerSecond) {
  m_rateLabel->setText(labelText(tr("%1 %2"), dataMessagesPerSecond, "/s"));
}

void TerminalViewerWidget::handleNumberOfEntriesUpdate(size_t numberOfMessages) {
  m_countLabel->setText(labelText(tr("%1 %2"), numberOfMessages, "messages"));
}

void TerminalViewerWidget::updateBufferedLabel() {
  QString const w = QStringLiteral("buffered") + (m_trailingBlank ? QStringLiteral(" ") : QString());
  m_bufferedLabel->setText(tr("%1 / %2 %3")
                               .arg(QString::number(static_cast<qulonglong>(m_table->numberOfRows())),
                                    QString::number(static_cast<qulonglong>(m_table->maxNumberOfRows())), w));
}

// The signalled number is ignored because the label shows rows and limit together, both read
// afresh from the table.
void TerminalViewerWidget::handleNumberOfRowsUpdate(size_t) { updateBufferedLabel(); }
void TerminalViewerWidget::handleMaxNumberOfRowsUpdate(size_t) { updateBufferedLabel(); }

void TerminalViewerWidget::handlePaused(bool isPaused) {
  // The icon shows what a click will do, not the current state.
  m_pauseResumeButton->setIcon(isPaused ? m_playIcon : m_pauseIcon);
}

// The icon is left alone here; it follows the table's paused signal, so pausing from the context
// menu updates it too.
void TerminalViewerWidget::handlePauseResumeButtonPressed() {
  if (m_table->isPaused())
    m_table->resume();
  else
    m_table->pause();
}
