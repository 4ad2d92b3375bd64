/*
 * Shows a TerminalTableModel in a table view with a context menu for copying, pausing, clearing
 * and limiting it. User actions go to the model, and the model's signals are passed on as the
 * widget's own. Column widths are fitted by a one-second timer that looks at how many inserts
 * countInsert has noted since the last tick: slow traffic gets automatic fitting, fast traffic
 * fixed widths. A caching delegate keeps the fitting cheap by storing size hints under entry
 * numbers, which stay put while rows move. The menu is empty until buildContextMenu has run.
 */
#include "terminaltablewidget.h"

#include "spinboxaction.h"
#include "userprompt.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <deque>

// Q_INIT_RESOURCE declares a function and cannot be used inside a namespace, so this wrapper
// stands outside the unnamed one below.
static void initTerminalResources() { Q_INIT_RESOURCE(terminal); }

namespace {

// Far enough below zero that the inserts counted before the next tick do not cancel the request:
// after 5000 more it is still -95000.
constexpr int kForceResize = -100000;
constexpr int kFastInserts = 10;

QIcon twoStateIcon(char const* normal, char const* disabled) {
  TerminalTableWidget::initResources();
  QIcon icon;
  icon.addFile(QLatin1String(normal), QSize(), QIcon::Normal);
  icon.addFile(QLatin1String(disabled), QSize(), QIcon::Disabled);
  return icon;
}

// True for 1, 10, 100 and so on up to 100000000; 0 and anything larger give false.
bool isPowerOfTenCount(size_t n) {
  for (size_t p = 1; p <= 100000000; p *= 10)
    if (n == p) return true;
  return false;
}

// The view's item delegate, keeping the size hint of every cell it has measured. An
// entry's texts and fonts never change while the model holds it (changes of the
// display choices reset the model), so a cell is measured once for as long as its entry
// is held and the view's item options stay the same; column fitting then reads the
// stored sizes instead of laying out up to a thousand rows of text again.
class TerminalSizeHintDelegate : public QStyledItemDelegate {
public:
  TerminalSizeHintDelegate(TerminalTableModel const& model, QObject* parent)
      : QStyledItemDelegate(parent), m_model(model) {}

  QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override {
    uint64_t number = 0;
    int const columns = m_model.columnCount();
    // Foreign indexes and rows without an entry have no number to store a size under, so they are
    // measured afresh.
    if (index.model() != &m_model || index.column() >= columns || !m_model.entryNumber(index, number))
      return QStyledItemDelegate::sizeHint(option, index);
    // A change of column count alters the stride of the store, and a change of options alters the
    // sizes themselves, so either one discards everything.
    if (columns != m_columns || !sameOptions(option)) {
      m_sizes.clear();
      m_columns = columns;
      m_options = option;
      // The style is remembered by itself because m_options holds only the widget pointer; asking
      // that widget later would give its current style and hide a change.
      m_style = styleOf(option);
    }
    QSize& size = cell(number, index.column());
    if (!size.isValid()) size = QStyledItemDelegate::sizeHint(option, index);
    return size;
  }

  void clear() { m_sizes.clear(); }

private:
  static QStyle const* styleOf(QStyleOptionViewItem const& option) {
    return option.widget ? option.widget->style() : nullptr;
  }

  bool sameOptions(QStyleOptionViewItem const& o) const {
    QStyleOptionViewItem const& k = m_options;
    // Only the size of the rectangle is compared. Its position does not matter to the cache, and
    // comparing it could discard the store between cells.
    return o.rect.size() == k.rect.size() && o.font == k.font && o.fontMetrics == k.fontMetrics &&
           o.decorationSize == k.decorationSize && o.decorationPosition == k.decorationPosition &&
           o.decorationAlignment == k.decorationAlignment && o.displayAlignment == k.displayAlignment &&
           o.textElideMode == k.textElideMode && o.features == k.features && o.state == k.state &&
           o.direction == k.direction && o.locale == k.locale && o.widget == k.widget && styleOf(o) == m_style;
  }

  // The stored size of a held entry's cell (invalid until measured). The store covers
  // a run of consecutive entry numbers, m_columns sizes each; entries the model has
  // dropped leave it first.
  QSize& cell(uint64_t number, int column) const {
    size_t const stride = static_cast<size_t>(m_columns);
    uint64_t const oldest = m_model.oldestEntryNumber();
    // When every stored entry has been dropped, the run is cleared in one go: with m_first at 10
    // and 4 entries stored, an oldest held number of 14 or more does it.
    if (!m_sizes.empty() && m_first + m_sizes.size() / stride <= oldest) m_sizes.clear();
    while (!m_sizes.empty() && m_first < oldest) {
      m_sizes.erase(m_sizes.begin(), m_sizes.begin() + static_cast<std::ptrdiff_t>(stride));
      ++m_first;
    }
    if (m_sizes.empty()) m_first = number;
    // Measuring an entry older than the run extends it at the front with unmeasured sizes: from
    // m_first 20, a request for 18 adds two entries.
    while (number < m_first) {
      m_sizes.insert(m_sizes.begin(), stride, QSize());
      --m_first;
    }
    uint64_t const end = m_first + m_sizes.size() / stride;
    // Entries skipped over are added unmeasured. With 4 columns, m_first 10 and 3 entries stored,
    // end is 13; number 15 adds (15 + 1 - 13) * 4 = 12 sizes, and its column 2 is then at (15 -
    // 10) * 4 + 2 = 22.
    if (number >= end) m_sizes.resize(m_sizes.size() + static_cast<size_t>(number + 1 - end) * stride);
    return m_sizes[static_cast<size_t>(number - m_first) * stride + static_cast<size_t>(column)];
  }

  // Not owned: the view holds the shared pointer to the model.
  TerminalTableModel const& m_model;
  // A deque, since entries leave at the front while new ones join at the back. The cache is
  // mutable because sizeHint is const.
  mutable std::deque<QSize> m_sizes;
  mutable uint64_t m_first = 0;
  mutable int m_columns = 0;
  mutable QStyleOptionViewItem m_options;
  mutable QStyle const* m_style = nullptr;
};

}  // namespace

void TerminalTableWidget::initResources() {
  // A local static is initialised once, so repeated calls register the resources a single time.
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
  auto* delegate = new TerminalSizeHintDelegate(*m_model, this);
  // Numbers start again at 0 after clear(), so kept sizes would be taken for those of new entries.
  // Clearing at both ends of the reset also discards anything measured in between.
  connect(m_model.get(), &QAbstractItemModel::modelAboutToBeReset, delegate, [delegate] { delegate->clear(); });
  connect(m_model.get(), &QAbstractItemModel::modelReset, delegate, [delegate] { delegate->clear(); });
  setItemDelegate(delegate);

  verticalHeader()->setDefaultSectionSize(16);
  verticalHeader()->hide();
  // Every insert is a layout change. Before one, a header records its sections that
  // differ from the default, walking all of them; the hidden row header's never differ
  // (no row is resized or hidden), so it only follows the row count, at the change's end.
  disconnect(m_model.get(),
             SIGNAL(layoutAboutToBeChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint)),
             verticalHeader(),
             SLOT(_q_sectionsAboutToBeChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint)));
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
  // The limit is a size_t and the box holds an int, so it is capped at the top of the range before
  // the cast; a larger value might not fit.
  spinBox->setValue(static_cast<int>(std::min<size_t>(m_model->maxNumberOfRows(), 999999999)));

  connect(m_copyTxtAction, &QAction::triggered, this, &TerminalTableWidget::copyToClipboardAsTxt);
  connect(m_copyCsvAction, &QAction::triggered, this, &TerminalTableWidget::copyToClipboardAsCsv);
  connect(m_pauseAction, &QAction::triggered, this, &TerminalTableWidget::pause);
  connect(m_resumeAction, &QAction::triggered, this, &TerminalTableWidget::resume);
  connect(m_clearAction, &QAction::triggered, this, &TerminalTableWidget::clear);
  // Waits for the end of editing, because typing 5000 passes through 5, and applying that at once
  // would trim the table to 5 rows.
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
  // The interval matters to resizeColumnsTimeout, where kFastInserts is compared with the inserts
  // of one tick.
  m_resizeTimer.start(1000);
}

TerminalTableWidget::~TerminalTableWidget() {
  m_resizeTimer.stop();
  // The view lets go of the model before the model goes.
  setModel(nullptr);
}

// The leading actions open the menu, and beforeLimit goes just above the limit submenu, with a
// separator of its own only when the list is not empty.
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

// Asks for a fit when an entry is longer than those before it, or when the total reaches a power
// of ten. The latter also sets the longest size back to 0, so the next entry of any size above 0
// asks again and columns can shrink after one very long message. Other inserts just add one to the
// count.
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

// A negative count means a requested fit, done once without changing the mode. Otherwise 3 inserts
// in the last tick select automatic fitting and 25 select fixed widths. The count then starts
// again from 0.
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
    // One last fit before the mode is fixed, so the columns freeze at widths that suit the present
    // contents.
    resizeColumnsToContents();
    horizontalHeader()->setSectionResizeMode(m_resizeMode);
  }
  m_insertsSinceResize = 0;
}

void TerminalTableWidget::clear() { m_model->clear(); }

// The model ignores a repeated pause, and the two menu entries are set outright and not toggled,
// so a second call changes nothing.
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
  // The selection is passed on unsorted; copyToString puts the cells in order.
  m_model->copyToClipboard(selectedEntries(), options);
}

void TerminalTableWidget::copyToClipboardAsTxt() { copySelection(false); }
void TerminalTableWidget::copyToClipboardAsCsv() { copySelection(true); }
void TerminalTableWidget::setMaxNumberOfRows(size_t numberOfRows) { m_model->setMaxNumberOfRows(numberOfRows); }
void TerminalTableWidget::handlePaused(bool isPaused) { emit paused(isPaused); }

void TerminalTableWidget::updateMaxNumberOfRowsFromContextMenu() {
  // The box starts at 1, so the cast never sees a negative value and the menu cannot set a limit
  // of 0.
  m_model->setMaxNumberOfRows(static_cast<size_t>(m_maxNumberOfRowsAction->spinBox()->value()));
}

void TerminalTableWidget::updateMaxNumberOfRowsFromModel(size_t numberOfRows) {
  // setValue does not emit editingFinished, so showing the model's limit does not send it back to
  // the model. A limit of 0 shows as 1, the lowest value of the box.
  m_maxNumberOfRowsAction->spinBox()->setValue(static_cast<int>(std::min<size_t>(numberOfRows, 999999999)));
}

void TerminalTableWidget::contextMenuEvent(QContextMenuEvent* event) {
  UserPrompt::instance().execMenu(m_contextMenu, event->globalPos());
}

void TerminalTableWidget::keyPressEvent(QKeyEvent* event) {
  // Testing only the Control bit lets Ctrl+Shift+C copy too. Returning here keeps the key from the
  // base view, whose own copy handling takes just the current cell.
  if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
    copyToClipboardAsTxt();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}
