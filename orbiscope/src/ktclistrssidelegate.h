// Paints a unit's signal strength (dBm) as a logarithmic bar with the figure, or
// "Unknown" when there is no usable value.
#pragma once

#include <QItemDelegate>

class KtcListRssiDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  KtcListRssiDelegate(QObject* parent, int minimum, int maximum);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The bar's progress for a value; 0 or less: no bar.
  int progress(int value) const;

 private:
  int m_minimum;
  int m_maximum;
};
