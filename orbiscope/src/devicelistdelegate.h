// Paints the value column of the device tree by row type (progress bars for levels,
// combo-box looks for choices), carries editors for writable rows and opens the context
// menu of the row under the mouse or of its nearest ancestor that has one.
#pragma once

#include <QItemDelegate>

#include "devicelisttreeitem.h"

class BrioControl;
class QStyleOptionProgressBar;

class DeviceListDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  DeviceListDelegate(BrioControl& control, QObject* parent = nullptr);

  void showContextMenu(const QModelIndex& index, const QPoint& globalPos);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // A level bar: 0..100 shows that progress and the text, anything else an empty
  // read-only bar with "N/A".
  static void setLevel(QStyleOptionProgressBar& bar, int value, const QString& text);

 protected slots:
  void emitCommitData();
  DeviceListTreeItem::Type getDeviceListTreeItemType(const QModelIndex& index) const;

 private:
  QString m_yesText;
  QString m_noText;
  BrioControl& m_control;
};
