// The table of a message pane: messages and live data packets listed through the
// message table model, with the decoding switches in the context menu and the data of
// a message opened in the data edit dialog.
#pragma once

#include "terminaltablewidget.h"
#include "zvmessagetablemodel.h"

#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvmessage.h"

class QAction;
class ZvMessagesStructure;

class ZvMessageTableWidget : public TerminalTableWidget {
  Q_OBJECT

public:
  // definitions must outlive the widget.
  ZvMessageTableWidget(ZvMessagesStructure const& definitions, QWidget* parent = nullptr);

  void insert(ZvMessage const& message);
  void insert(ZvDataPacket const& packet);

  bool humanReadableMid() const { return m_model->humanReadableMid(); }
  bool humanReadableData() const { return m_model->humanReadableData(); }
  bool showDate() const { return m_model->showDate(); }
  ZvMessageTableModel const& tableModel() const { return *m_model; }

public slots:
  void setHumanReadableMid(bool on);
  void setHumanReadableData(bool on);
  void setShowDate(bool on);
  void viewDataField();

signals:
  void humanReadableMidUpdate(bool on);
  void humanReadableDataUpdate(bool on);
  void showDateUpdate(bool on);

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
  void updateHumanReadableMidFromContextMenu();
  void updateHumanReadableDataFromContextMenu();
  void updateShowDateFromContextMenu();
  void updateHumanReadableMidFromModel(bool on);
  void updateHumanReadableDataFromModel(bool on);
  void updateShowDateFromModel(bool on);

private:
  ZvMessageTableWidget(std::shared_ptr<ZvMessageTableModel> model, ZvMessagesStructure const& definitions,
                       QWidget* parent);

  ZvMessageTableModel* m_model;
  ZvMessagesStructure const& m_definitions;
  QAction* m_viewDataFieldAction;
  QAction* m_humanReadableMidAction;
  QAction* m_humanReadableDataAction;
  QAction* m_showDateAction;
};
