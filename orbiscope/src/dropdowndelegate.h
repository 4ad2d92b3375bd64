// The drop-down editors of the wireless master table: the rates a master supports and
// the channels no other master uses.
#pragma once

#include <QItemDelegate>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioControl;
class WirelessMasterTableModel;

class DropDownDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  DropDownDelegate(BrioControl& control, WirelessMasterTableModel* model, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  bool channelInUse(int channel, const ZvDeviceId& id) const;

 public slots:
  void emitCommitData();

 private:
  BrioControl& m_control;
  WirelessMasterTableModel* m_model;
};
