/*
 * Creates the raw model, passes the shared pointer to the base table and keeps a plain pointer to
 * the same model for inserting.
 */
#include "rawmessagetablewidget.h"

RawMessageTableWidget::RawMessageTableWidget(QWidget* parent)
    : RawMessageTableWidget(std::make_shared<RawMessageTableModel>(), parent) {}

RawMessageTableWidget::RawMessageTableWidget(std::shared_ptr<RawMessageTableModel> model, QWidget* parent)
    : TerminalTableWidget(model, parent), m_model(model.get()) {
  buildContextMenu({}, {});
}

void RawMessageTableWidget::insert(ZvByteArray const& bytes) {
  m_model->insert(bytes);
  countInsert(bytes.size);
}
