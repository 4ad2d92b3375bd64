// The titled raw pane: the table of string-output blocks above the status bar; the
// row limit is kept under the title.
#pragma once

#include "terminalviewerwidget.h"

class RawMessageTableWidget;

class RawMessageViewerWidget : public TerminalViewerWidget {
  Q_OBJECT

public:
  explicit RawMessageViewerWidget(QString const& title, QWidget* parent = nullptr);
  ~RawMessageViewerWidget() override;

  RawMessageTableWidget* table() { return m_table; }
  RawMessageTableWidget const* table() const { return m_table; }

private:
  RawMessageTableWidget* m_table;
};
