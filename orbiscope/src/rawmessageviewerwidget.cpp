/*
 * Builds the raw pane, giving its table the stored row limit on construction and storing the limit
 * again on destruction.
 */
#include "rawmessageviewerwidget.h"

#include "rawmessagetablewidget.h"

RawMessageViewerWidget::RawMessageViewerWidget(QString const& title, QWidget* parent)
    : TerminalViewerWidget(title, true, parent), m_table(new RawMessageTableWidget(this)) {
  m_table->setMaxNumberOfRows(storedMaxNumberOfRows());
  buildStatusBar(m_table, {});
}

RawMessageViewerWidget::~RawMessageViewerWidget() { storeMaxNumberOfRows(); }
