// Measuring progress bars in captured pictures of widgets.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <cstdlib>

// The length of the run of pixels close to the colour on the rectangle's middle line.
inline int chunkRun(const QImage& image, const QRect& cell, const QColor& chunk) {
  const int y = cell.center().y();
  int first = -1, last = -1;
  for (int x = cell.left(); x <= cell.right(); ++x) {
    const QColor c = image.pixelColor(x, y);
    const int d = std::abs(c.red() - chunk.red()) + std::abs(c.green() - chunk.green()) + std::abs(c.blue() - chunk.blue());
    if (d < 90) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

// The chunk run of a bar at the progress, as the application style draws one of that size.
inline int styleBarRun(const QSize& size, int progress, const QColor& chunk) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QStyleOptionProgressBar bar;
    bar.rect = QRect(QPoint(0, 0), size);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.palette = QApplication::palette();
    bar.state = QStyle::State_Enabled;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, &painter);
  }
  return chunkRun(image, image.rect(), chunk);
}

// The share of a full bar of the same size, as the style draws one, that the chunk fills.
inline double filledShare(const QImage& image, const QRect& cell, const QColor& chunk, int* run) {
  *run = chunkRun(image, cell, chunk);
  const int whole = styleBarRun(cell.size(), 100, chunk);
  return whole ? double(*run) / whole : 0.0;
}

