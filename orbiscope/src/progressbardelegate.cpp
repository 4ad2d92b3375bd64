/*
 * Paints a cell in the normal way, then draws a progress bar over it with the cell's number as
 * level and text.
 */
#include "progressbardelegate.h"

#include <QApplication>
#include <QStyleOptionProgressBar>

#include "devicelistdelegate.h"

ProgressBarDelegate::ProgressBarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  // Without a model, or with text that is no number, the bar shows 0.
  const int value = index.model() ? index.data(Qt::DisplayRole).toInt() : 0;
  QStyleOptionProgressBar bar;
  // Copies only the common part, such as palette and state; the bar's own fields keep their
  // defaults until setLevel().
  bar.QStyleOption::operator=(option);
  bar.rect = option.rect;
  DeviceListDelegate::setLevel(bar, value, QString::number(value));
  QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}
