// Paints a unit's connectivity state as a label and offers a drop-down of states.
#pragma once

#include <QItemDelegate>

class KtcListStateDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  static const char* const CONNECTED_TEXT;
  static const char* const REJECTED_TEXT;
  static const char* const DISCONNECTED_TEXT;
  static const char* const UNKNOWN_TEXT;

  explicit KtcListStateDelegate(QObject* parent = nullptr);
  // The label of a state value.
  static QString label(int state);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 public slots:
  void emitCommitData();
};
