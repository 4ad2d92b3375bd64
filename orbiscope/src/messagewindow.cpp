/*
 * Keeps time-stamped text lines in a map under rising numbers and shows them in a one-column
 * table. Texts enter through MessageWindow::addMessage(), which hands them to the model; the model
 * makes room at its limit and tells the view about each row change. Copying and clearing start
 * from the context menu, copying also from the keyboard.
 */
#include "messagewindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

MessageWindowModel::MessageWindowModel(QObject* parent) : QAbstractTableModel(parent) {}

int MessageWindowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_nrOfMessages);
}

int MessageWindowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant MessageWindowModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || index.column() != 0 || index.row() < 0 || m_messages.empty()) return {};
  const uint64_t newest = m_messages.rbegin()->first;
  // Without this test the unsigned subtraction below could wrap around.
  if (uint64_t(index.row()) > newest) return {};
  // Row r shows key newest - r, which works because lines are dropped one by one only at the low
  // end, so the keys stay contiguous. After 1200 lines with a limit of 1000, keys 201 to 1200
  // remain: row 0 is 1200 and row 999 is 201.
  const auto it = m_messages.find(newest - uint64_t(index.row()));
  return it == m_messages.end() ? QVariant() : QVariant(it->second);
}

bool MessageWindowModel::addMessage(const QString& text) {
  if (!m_messages.empty() && m_nrOfMessages >= m_maxNrOfMessages) {
    // The oldest line is the bottom row.
    const int last = int(m_nrOfMessages) - 1;
    beginRemoveRows(QModelIndex(), last, last);
    m_messages.erase(m_messages.begin());
    --m_nrOfMessages;
    endRemoveRows();
  }
  const QString line =
      QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy - hh:mm:ss.zzz")) + QStringLiteral(" -> ") + text;
  beginInsertRows(QModelIndex(), 0, 0);
  ++m_messageCount;
  m_messages.emplace(m_messageCount, line);
  ++m_nrOfMessages;
  endInsertRows();
  return true;
}

// The numbering runs on after a clear: m_messageCount is kept, and data() counts down from the
// highest key present.
void MessageWindowModel::clear() {
  beginResetModel();
  m_messages.clear();
  m_nrOfMessages = 0;
  endResetModel();
}

MessageWindow::MessageWindow(QWidget* parent) : QTableView(parent) {
  setFont(QFont(QStringLiteral("Courier New"), 12));
  setShowGrid(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->hide();
  // The header's own minimum follows the font and would raise the 16 px rows.
  verticalHeader()->setMinimumSectionSize(16);
  verticalHeader()->setDefaultSectionSize(16);
  verticalHeader()->hide();

  // The shared pointer owns the model, so it gets no QObject parent that would delete it a second
  // time.
  m_model = std::make_shared<MessageWindowModel>();
  setModel(m_model.get());

  m_clearAction = new QAction(tr("&Clear"), this);
  m_clearAction->setStatusTip(tr("Clear all messages"));
  connect(m_clearAction, &QAction::triggered, this, &MessageWindow::clearMessages);
  m_copyAction = new QAction(tr("&Copy"), this);
  m_copyAction->setStatusTip(tr("Copy to the clipboard"));
  connect(m_copyAction, &QAction::triggered, this, &MessageWindow::copyMessagesToClipboard);

  m_contextMenu = new QMenu(this);
  m_contextMenu->addAction(m_copyAction);
  m_contextMenu->addAction(m_clearAction);
}

bool MessageWindow::addMessage(const QString& text) { return m_model->addMessage(text); }

void MessageWindow::clearMessages() { m_model->clear(); }

void MessageWindow::copyMessagesToClipboard() {
  QStringList texts;
  for (const QModelIndex& index : selectionModel()->selectedIndexes())
    texts << m_model->data(index, Qt::DisplayRole).toString();
  QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')), QClipboard::Clipboard);
}

// The base handler is not called, so the table's own key navigation does not run; accepting the
// event keeps it from the parent widget.
void MessageWindow::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) copyMessagesToClipboard();
  event->accept();
}

void MessageWindow::contextMenuEvent(QContextMenuEvent* event) { m_contextMenu->exec(event->globalPos()); }
