#include "terminaltablewidget.h"

#include "spinboxaction.h"
#include "userprompt.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QSpinBox>

#include <algorithm>

static void initTerminalResources() { Q_INIT_RESOURCE(terminal); }

namespace {

constexpr int kForceResize = -100000;
constexpr int kFastInserts = 10;

QIcon twoStateIcon(char const* normal, char const* disabled) {
  TerminalTableWidget::initResources();
  QIcon icon;
  icon.addFile(QLatin1String(normal), QSize(), QIcon::Normal);
  icon.addFile(QLatin1String(disabled), QSize(), QIcon::Disabled);
  return icon;
}

bool isPowerOfTenCount(size_t n) {
  for (size_t p = 1; p <= 100000000; p *= 10)
    if (n == p) return true;
  return false;
}

}  // namespace

void TerminalTableWidget::initResources() {
  static bool const loaded = (initTerminalResources(), true);
  (void)loaded;
}

QIcon TerminalTableWidget::pauseIcon() {
  return twoStateIcon(":/orbiscope/Resources/playbackToolbar/pause-32n.png",
                      ":/orbiscope/Resources/playbackToolbar/pause-32d.png");
}

QIcon TerminalTableWidget::playIcon() {
  return twoStateIcon(":/orbiscope/Resources/playbackToolbar/play-32n.png",
                      ":/orbiscope/Resources/playbackToolbar/play-32d.png");
}

QIcon TerminalTableWidget::clearIcon() {
  return twoStateIcon(":/orbiscope/Resources/misc/clear-16n.png", ":/orbiscope/Resources/misc/clear-16d.png");
}

TerminalTableWidget::TerminalTableWidget(std::shared_ptr<TerminalTableModel> model, QWidget* parent)
    : QTableView(parent), m_model(std::move(model)) {
  setModel(m_model.get());

  verticalHeader()->setDefaultSectionSize(16);
  verticalHeader()->hide();
  horizontalHeader()->hide();
  setShowGrid(false);
  setAutoScroll(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  m_contextMenu = new QMenu(this);
  m_copyTxtAction = new QAction(tr("Copy to Clipboard (txt)"), this);
  m_copyTxtAction->setToolTip(tr("Copy to clipboard as Text"));
  // Only shown: the key handler copies, so the shortcut works without the menu.
  m_copyTxtAction->setShortcut(QKeySequence(tr("Ctrl+C")));
  m_copyTxtAction->setShortcutContext(Qt::WidgetShortcut);
  m_copyCsvAction = new QAction(tr("Copy to Clipboard (csv)"), this);
  m_copyCsvAction->setToolTip(tr("Copy to clipboard as CSV"));
  m_pauseAction = new QAction(pauseIcon(), tr("&Pause"), this);
  m_pauseAction->setToolTip(tr("Pause"));
  m_resumeAction = new QAction(playIcon(), tr("&Resume"), this);
  m_resumeAction->setToolTip(tr("Resume"));
  m_resumeAction->setEnabled(false);
  m_clearAction = new QAction(clearIcon(), tr("&Clear"), this);
  m_clearAction->setToolTip(tr("Clear table"));
  m_maxNumberOfRowsAction = new SpinBoxAction(QString(), this);
  QSpinBox* spinBox = m_maxNumberOfRowsAction->spinBox();
  spinBox->setRange(1, 999999999);
  spinBox->setValue(static_cast<int>(std::min<size_t>(m_model->maxNumberOfRows(), 999999999)));

  connect(m_copyTxtAction, &QAction::triggered, this, &TerminalTableWidget::copyToClipboardAsTxt);
  connect(m_copyCsvAction, &QAction::triggered, this, &TerminalTableWidget::copyToClipboardAsCsv);
  connect(m_pauseAction, &QAction::triggered, this, &TerminalTableWidget::pause);
  connect(m_resumeAction, &QAction::triggered, this, &TerminalTableWidget::resume);
  connect(m_clearAction, &QAction::triggered, this, &TerminalTableWidget::clear);
  connect(spinBox, &QSpinBox::editingFinished, this, &TerminalTableWidget::updateMaxNumberOfRowsFromContextMenu);

  TerminalTableModel* m = m_model.get();
  connect(m, &TerminalTableModel::paused, this, &TerminalTableWidget::handlePaused);
  connect(m, &TerminalTableModel::entriesPerSecondUpdate, this, &TerminalTableWidget::entriesPerSecondUpdate);
  connect(m, &TerminalTableModel::numberOfEntriesUpdate, this, &TerminalTableWidget::numberOfEntriesUpdate);
  connect(m, &TerminalTableModel::numberOfRowsUpdate, this, &TerminalTableWidget::numberOfRowsUpdate);
  connect(m, &TerminalTableModel::maxNumberOfRowsUpdate, this, &TerminalTableWidget::maxNumberOfRowsUpdate);
  connect(m, &TerminalTableModel::maxNumberOfRowsUpdate, this, &TerminalTableWidget::updateMaxNumberOfRowsFromModel);

  horizontalHeader()->setSectionResizeMode(m_resizeMode);
  connect(&m_resizeTimer, &QTimer::timeout, this, &TerminalTableWidget::resizeColumnsTimeout);
  m_resizeTimer.start(1000);
}

TerminalTableWidget::~TerminalTableWidget() {
  m_resizeTimer.stop();
  // The view lets go of the model before the model goes.
  setModel(nullptr);
}

void TerminalTableWidget::buildContextMenu(QList<QAction*> const& leading, QList<QAction*> const& beforeLimit) {
  m_contextMenu->addActions(leading);
  m_contextMenu->addAction(m_copyTxtAction);
  m_contextMenu->addAction(m_copyCsvAction);
  m_contextMenu->addSeparator();
  m_contextMenu->addAction(m_pauseAction);
  m_contextMenu->addAction(m_resumeAction);
  m_contextMenu->addSeparator();
  m_contextMenu->addAction(m_clearAction);
  m_contextMenu->addSeparator();
  if (!beforeLimit.isEmpty()) {
    m_contextMenu->addActions(beforeLimit);
    m_contextMenu->addSeparator();
  }
  QMenu* limitMenu = m_contextMenu->addMenu(tr("Max Number of Messages"));
  limitMenu->addAction(m_maxNumberOfRowsAction);
}

void TerminalTableWidget::countInsert(size_t size) {
  if (size > m_longestSize) {
    m_longestSize = size;
    m_insertsSinceResize = kForceResize;
  }
  if (isPowerOfTenCount(m_model->numberOfEntries())) {
    m_insertsSinceResize = kForceResize;
    m_longestSize = 0;
  } else {
    ++m_insertsSinceResize;
  }
}

void TerminalTableWidget::resizeColumnsTimeout() {
  if (m_insertsSinceResize < 0) {
    resizeColumnsToContents();
  } else if (m_insertsSinceResize < kFastInserts) {
    if (m_resizeMode != QHeaderView::ResizeToContents) {
      m_resizeMode = QHeaderView::ResizeToContents;
      horizontalHeader()->setSectionResizeMode(m_resizeMode);
    }
  } else if (m_resizeMode != QHeaderView::Fixed) {
    m_resizeMode = QHeaderView::Fixed;
    resizeColumnsToContents();
    horizontalHeader()->setSectionResizeMode(m_resizeMode);
  }
  m_insertsSinceResize = 0;
}

void TerminalTableWidget::clear() { m_model->clear(); }

void TerminalTableWidget::pause() {
  m_model->pause();
  m_pauseAction->setEnabled(false);
  m_resumeAction->setEnabled(true);
}

void TerminalTableWidget::resume() {
  m_model->resume();
  m_pauseAction->setEnabled(true);
  m_resumeAction->setEnabled(false);
}

QModelIndexList TerminalTableWidget::selectedEntries() const {
  return selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
}

void TerminalTableWidget::copySelection(bool csv) {
  TerminalTableModel::CopyOptions options;
  options.csv = csv;
  m_model->copyToClipboard(selectedEntries(), options);
}

void TerminalTableWidget::copyToClipboardAsTxt() { copySelection(false); }
void TerminalTableWidget::copyToClipboardAsCsv() { copySelection(true); }
void TerminalTableWidget::setMaxNumberOfRows(size_t numberOfRows) { m_model->setMaxNumberOfRows(numberOfRows); }
void TerminalTableWidget::handlePaused(bool isPaused) { emit paused(isPaused); }

void TerminalTableWidget::updateMaxNumberOfRowsFromContextMenu() {
  m_model->setMaxNumberOfRows(static_cast<size_t>(m_maxNumberOfRowsAction->spinBox()->value()));
}

void TerminalTableWidget::updateMaxNumberOfRowsFromModel(size_t numberOfRows) {
  m_maxNumberOfRowsAction->spinBox()->setValue(static_cast<int>(std::min<size_t>(numberOfRows, 999999999)));
}

void TerminalTableWidget::contextMenuEvent(QContextMenuEvent* event) {
  UserPrompt::instance().execMenu(m_contextMenu, event->globalPos());
}

void TerminalTableWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
    copyToClipboardAsTxt();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}
