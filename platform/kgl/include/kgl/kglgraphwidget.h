// One graph: axes, data sets, legend and texts, drawn with QPainter.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "kgl/kglglobal.h"

class KglDataSet;
class QPainter;

// Axes are named by a letter: 'x', 'y', or 'a' for both.
//
// The x range: with data sets plotted against their sample number the graph shows
// a window as wide as the x scale (or, without one, the largest capacity), starting
// at the item given by the scope offset (0: the oldest held item) and moved on in
// follow mode so the newest item stays in view; scope offset -1 shows all items.
// With x values the x axis is scaled like the y axis, and a scope offset k >= 0
// pans the view to item k when it is outside. The user's zoom wins over both.
class KGL_EXPORT KglGraphWidget : public QWidget {
  Q_OBJECT
 public:
  explicit KglGraphWidget(QWidget* parent = nullptr);
  ~KglGraphWidget() override;

  // A new data set, owned by the graph; null when capacity < 0.
  KglDataSet* addDataSet(int style, const QColor& colour, qint64 capacity);
  void removeDataSet(KglDataSet* set);
  KglDataSet* dataSet(int index) const;
  int dataSetCount() const { return m_sets.size(); }
  int indexOf(const KglDataSet* set) const;
  // Sets one item of a data set (bars); repaints when update is true.
  void setData(int setIndex, qint64 itemIndex, double value, bool update);
  // Drops the data of one set or (set null) of all; without keepDataSets the
  // set(s) are removed as well.
  void clear(KglDataSet* set = nullptr, bool keepDataSets = true);

  void setAxisScale(char axis, double min, double max);
  void setAxisLimits(char axis, double min, double max);
  void setAxisMinScale(char axis, double span);
  // The limits of one axis ('x' or 'y'; ±infinity where none were set).
  void axisLimits(char axis, double& min, double& max) const;
  void setAxisLabel(char axis, const QString& text);
  void setAxisStyle(char axis, KglAxisStyle style);
  KglAxisStyle axisStyle(char axis) const;
  QString axisLabel(char axis) const;

  void setTitle(const QString& text);
  QString title() const { return m_title; }
  void setNoDataText(const QString& text);
  void setGraphText(const QString& text);
  // The warning is drawn while a shown value lies outside [min, max].
  void setValidRange(double min, double max, const QString& warning);
  void setScopeOffset(int item);
  int scopeOffset() const { return m_scopeOffset; }
  void setLegendLayout(KglLegendLayout layout);
  KglLegendLayout legendLayout() const { return m_legendLayout; }
  // Seconds per sample and the time of sample 0; used while the time axis mode is on.
  void setTime(double secondsPerSample, double startTime);
  double secondsPerSample() const { return m_dt; }
  void setTimeAxisMode(bool on);
  bool timeAxisMode() const { return m_timeMode; }
  void setMode(int mode);

  virtual void setAutoScaleMethod(KglAutoScaleMethod method);
  KglAutoScaleMethod autoScaleMethod() const { return m_method; }
  virtual void setEqualAxes(bool on);
  bool equalAxes() const { return m_equalAxes; }
  // The tool bar mode this graph is in (KglMode).
  virtual int state() const;

  // Zoom of the x axis, in shown units (seconds in time axis mode, else samples).
  void zoomX(double factor);
  void resetZoom();
  bool isZoomed() const { return m_zoomX; }

  // The ranges the next paint uses, in shown units.
  void visibleRange(double& xMin, double& xMax, double& yMin, double& yMax) const;
  // The plot area (inside the axes) of a graph drawn into rect.
  QRectF plotRect(const QRect& rect) const;
  // True when a shown value lies outside the valid range.
  bool validRangeExceeded() const;
  // Draws the whole graph into rect.
  void draw(QPainter& painter, const QRect& rect) const;

  // Called by the data sets: schedules a coalesced repaint.
  void scheduleRepaint();

 public slots:
  // Applies another graph's x zoom (linked axes).
  void applyXZoom(bool zoomed, double min, double max);

 signals:
  void xZoomChanged(bool zoomed, double min, double max);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Axis {
    double scaleMin = 0.0, scaleMax = 1.0;
    bool scaleSet = false;
    double limitMin, limitMax;
    double minSpan = 0.0;
    QString label;
    KglAxisStyle style = KglAxisGrid;
    Axis();
  };
  struct Layout;
  Axis* axes(char axis, Axis** second);
  bool hasXValues() const;
  double shownX(const KglDataSet* set, qint64 item) const;
  void computeRanges(double& x0, double& x1, double& y0, double& y1) const;
  void seriesXRange(double& x0, double& x1) const;
  void fitRange(const Axis& a, double lo, double hi, bool haveData, double& r0, double& r1) const;
  void visibleItems(const KglDataSet* set, double x0, double x1, qint64& first,
                    qint64& last) const;
  void shownItems(const KglDataSet* set, double x0, double x1, qint64& first, qint64& last) const;
  void seriesLine(const KglDataSet* set, double& a, double& b) const;
  bool validRangeExceeded(double x0, double x1) const;
  void layoutFor(const QRect& rect, QPainter& p, Layout& l) const;
  void drawAxes(QPainter& p, const Layout& l, double x0, double x1, double y0, double y1) const;
  void drawSet(QPainter& p, const KglDataSet* set, const QRectF& plot, double x0, double x1,
               double y0, double y1) const;
  void drawDataLabels(QPainter& p, const QRectF& plot, double x0, double x1, double y0,
                      double y1) const;
  void drawLegend(QPainter& p, const Layout& l) const;
  bool xShowsTime() const;
  void setZoom(double x0, double x1, double y0, double y1, bool withY);

  QList<KglDataSet*> m_sets;
  Axis m_x, m_y;
  QString m_title, m_noDataText, m_graphText, m_warning;
  double m_validMin, m_validMax;
  bool m_validSet = false;
  int m_scopeOffset = 0;
  KglLegendLayout m_legendLayout = KglLegendInside;
  double m_dt = 0.0, m_t0 = 0.0;
  bool m_timeMode = false;
  int m_mode = KglModeFollow;
  KglAutoScaleMethod m_method = KglAutoScaleAuto;
  bool m_equalAxes = false;
  bool m_zoomX = false, m_zoomY = false;
  double m_zx0 = 0, m_zx1 = 1, m_zy0 = 0, m_zy1 = 1;
  QPoint m_dragStart, m_dragNow;
  bool m_dragging = false;
  QTimer m_repaintTimer;
};
