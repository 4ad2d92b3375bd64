/*
 * Paints a signal strength as a progress bar on a logarithmic scale, with the raw value as its
 * text, or the word "Unknown" if the scaled result is not positive.
 */
#include "ktclistrssidelegate.h"

#include <QApplication>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>

KtcListRssiDelegate::KtcListRssiDelegate(QObject* parent, int minimum, int maximum)
    : QItemDelegate(parent), m_minimum(minimum), m_maximum(maximum) {}

int KtcListRssiDelegate::progress(int value) const {
  // Equal limits would divide by zero below.
  if (m_maximum == m_minimum) return 0;
  const double x = 100.0 * (value - m_minimum) / (m_maximum - m_minimum);
  if (x <= 0) return 0;
  // With limits -100 and 0, a value of -50 is 50 percent and gives 84. At 1 percent or less the
  // result is not positive.
  return static_cast<int>(std::log(x) * 100.0 / std::log(100.0));
}

void KtcListRssiDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int value = index.data(Qt::DisplayRole).toInt();
  const int p = progress(value);
  QStyle* style = QApplication::style();
  if (p > 0) {
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.palette = option.palette;
    bar.state = option.state;
    bar.minimum = 0;
    bar.maximum = 100;
    // Values above the maximum scale past 100, so the bar is capped here.
    bar.progress = std::min(p, 100);
    bar.text = QString::number(value);
    bar.textVisible = true;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    return;
  }
  QStyleOptionButton label;
  label.rect = option.rect;
  label.palette = option.palette;
  label.state = option.state;
  label.text = tr("Unknown");
  style->drawControl(QStyle::CE_PushButtonLabel, &label, painter);
}
