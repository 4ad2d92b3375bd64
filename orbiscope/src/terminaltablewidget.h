// The table view shared by the terminal's panes: it owns its table model, offers the
// context menu to copy, pause, resume, clear and limit the rows, copies on Ctrl+C and
// keeps its columns fitted, freezing their widths while entries arrive fast.
#pragma once

#include "terminaltablemodel.h"

#include <QHeaderView>
#include <QList>
#include <QTableView>
#include <QTimer>

#include <cstddef>
#include <memory>

class QAction;
class QMenu;
class SpinBoxAction;

class TerminalTableWidget : public QTableView {
  Q_OBJECT

public:
  ~TerminalTableWidget() override;

  bool isPaused() const { return m_model->isPaused(); }
  size_t numberOfRows() const { return m_model->numberOfRows(); }
  size_t numberOfEntries() const { return m_model->numberOfEntries(); }
  size_t maxNumberOfRows() const { return m_model->maxNumberOfRows(); }

  QMenu* contextMenu() const { return m_contextMenu; }
  SpinBoxAction* maxNumberOfRowsAction() const { return m_maxNumberOfRowsAction; }
  QHeaderView::ResizeMode resizeMode() const { return m_resizeMode; }

  // The pause, play and clear icons, each with its normal and disabled image.
  static QIcon pauseIcon();
  static QIcon playIcon();
  static QIcon clearIcon();
  // Registers the images of the icons (they live in this static library).
  static void initResources();

public slots:
  void clear();
  void pause();
  void resume();
  void copyToClipboardAsTxt();
  void copyToClipboardAsCsv();
  void setMaxNumberOfRows(size_t numberOfRows);

signals:
  void entriesPerSecondUpdate(size_t entriesPerSecond);
  void numberOfEntriesUpdate(size_t numberOfEntries);
  void numberOfRowsUpdate(size_t numberOfRows);
  void maxNumberOfRowsUpdate(size_t numberOfRows);
  void paused(bool isPaused);

protected:
  TerminalTableWidget(std::shared_ptr<TerminalTableModel> model, QWidget* parent);

  // Fills the context menu: leading entries, copy, pause, resume, clear, the entries
  // before the limit, then the row-limit submenu.
  void buildContextMenu(QList<QAction*> const& leading, QList<QAction*> const& beforeLimit);
  // Column-fitting bookkeeping after an insert of an entry of the given size.
  void countInsert(size_t size);
  QModelIndexList selectedEntries() const;

  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private slots:
  void handlePaused(bool isPaused);
  void updateMaxNumberOfRowsFromContextMenu();
  void updateMaxNumberOfRowsFromModel(size_t numberOfRows);
  void resizeColumnsTimeout();

private:
  void copySelection(bool csv);

  std::shared_ptr<TerminalTableModel> m_model;
  QTimer m_resizeTimer;
  QHeaderView::ResizeMode m_resizeMode = QHeaderView::ResizeToContents;
  int m_insertsSinceResize = 0;
  size_t m_longestSize = 0;
  QMenu* m_contextMenu;
  QAction* m_copyTxtAction;
  QAction* m_copyCsvAction;
  QAction* m_pauseAction;
  QAction* m_resumeAction;
  QAction* m_clearAction;
  SpinBoxAction* m_maxNumberOfRowsAction;
};
