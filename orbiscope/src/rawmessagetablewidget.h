// The table of the raw pane: the blocks of string output through the raw table model.
#pragma once

#include "rawmessagetablemodel.h"
#include "terminaltablewidget.h"

#include "zvtypes/zvarray.h"

class RawMessageTableWidget : public TerminalTableWidget {
  Q_OBJECT

public:
  explicit RawMessageTableWidget(QWidget* parent = nullptr);

  void insert(ZvByteArray const& bytes);
  RawMessageTableModel const& tableModel() const { return *m_model; }

protected:
  // Swallowed: a block has nothing to open or edit.
  void mouseDoubleClickEvent(QMouseEvent*) override {}

private:
  RawMessageTableWidget(std::shared_ptr<RawMessageTableModel> model, QWidget* parent);

  RawMessageTableModel* m_model;
};
