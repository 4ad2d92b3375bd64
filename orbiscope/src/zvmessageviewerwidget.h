// A titled message pane: the message table above the status bar with the decoding
// check boxes. The row limit and the decoding choices are kept under the title.
#pragma once

#include "terminalviewerwidget.h"

class QCheckBox;
class ZvMessageTableWidget;
class ZvMessagesStructure;

class ZvMessageViewerWidget : public TerminalViewerWidget {
  Q_OBJECT

public:
  // definitions must outlive the pane.
  ZvMessageViewerWidget(QString const& title, ZvMessagesStructure const& definitions, QWidget* parent = nullptr);
  ~ZvMessageViewerWidget() override;

  ZvMessageTableWidget* table() { return m_table; }
  ZvMessageTableWidget const* table() const { return m_table; }

  static QString const kHumanReadableMidSuffix;   // "_humanReadableMid"
  static QString const kHumanReadableDataSuffix;  // "_humanReadableData"
  static QString const kShowDateSuffix;           // "_showDate"

private:
  ZvMessageTableWidget* m_table;
  QCheckBox* m_humanReadableMidCheckBox;
  QCheckBox* m_humanReadableDataCheckBox;
  QCheckBox* m_showDateCheckBox;
};
