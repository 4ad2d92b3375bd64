/*
 * Draws data sets with axes, labels and a legend and handles zooming by mouse. Data changes reach
 * scheduleRepaint, and the later paint runs draw: layoutFor places the parts, computeRanges picks
 * the x and then the y window, and drawAxes and drawSet map values to pixels with a Mapper. Zoom
 * windows are stored in shown x units, which are seconds or sample numbers, so a change of unit
 * resets them. The widget owns its data sets. xZoomChanged reports zooms made here, while
 * applyXZoom takes one over silently, so linked graphs do not answer each other.
 */
#include "kgl/kglgraphwidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "kgl/kgldataset.h"
#include "kglticks.h"

namespace {
constexpr double kGraphInf = std::numeric_limits<double>::infinity();
constexpr int kRepaintMs = 40;  // at most 25 repaints per second

// Bars without x values stand at their item index and ignore the time axis. Once a set has x
// values it is placed by them, whatever its style.
bool isBar(const KglDataSet* s) { return s->style() == KglStyleBars && !s->hasX(); }
bool hasBaseline(int style) {
  return style == KglStyleBars || style == KglStyleHistogram || style == KglStyleStrobes;
}

// Pixel coordinates of data values inside the plot rectangle.
struct Mapper {
  QRectF plot;
  double x0, x1, y0, y1;
  // With a plot from pixel 50, 200 wide, and a range of 0 to 10, x = 5 lands at 150. The range
  // must not be empty, as its width is the divisor. The clamp keeps far-off points within
  // coordinates the painter can handle.
  double px(double x) const { return clampPx(plot.left() + (x - x0) / (x1 - x0) * plot.width()); }
  // Pixel y grows downwards, so the distance is taken from the bottom edge.
  double py(double y) const { return clampPx(plot.bottom() - (y - y0) / (y1 - y0) * plot.height()); }
  static double clampPx(double v) { return v < -1e6 ? -1e6 : v > 1e6 ? 1e6 : v; }
};

void expandToSpan(double& lo, double& hi, double span) {
  // Widens about the centre and does not shrink: 2 to 4 with a span of 10 becomes -2 to 8.
  if (hi - lo >= span) return;
  const double c = 0.5 * (lo + hi);
  lo = c - 0.5 * span;
  hi = c + 0.5 * span;
}
}  // namespace

// Infinite limits make the comparisons in fitRange and seriesXRange fail, so an axis without
// limits needs no flag.
KglGraphWidget::Axis::Axis() : limitMin(-kGraphInf), limitMax(kGraphInf) {}

struct KglGraphWidget::Layout {
  QRect title, text, legend, xLabel, yLabel;
  QRectF plot;
};

KglGraphWidget::KglGraphWidget(QWidget* parent)
    : QWidget(parent), m_validMin(-kGraphInf), m_validMax(kGraphInf) {
  // The timer runs once per burst of changes; all changes made while it is pending share one
  // repaint.
  m_repaintTimer.setSingleShot(true);
  m_repaintTimer.setInterval(kRepaintMs);
  connect(&m_repaintTimer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
  setMinimumSize(60, 40);
  // Tells Qt not to clear the background, which holds because draw fills the whole rectangle
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

KglGraphWidget::~KglGraphWidget() { qDeleteAll(m_sets); }

void KglGraphWidget::scheduleRepaint() {
  // A running timer is not restarted. Otherwise data arriving faster than the interval would keep
  // pushing the repaint back.
  if (!m_repaintTimer.isActive()) m_repaintTimer.start();
}

KglDataSet* KglGraphWidget::addDataSet(int style, const QColor& colour, qint64 capacity) {
  // A negative capacity gives null. The returned set belongs to the graph and is deleted by
  // removeDataSet, by clear without keepDataSets, or with the graph.
  if (capacity < 0) return nullptr;
  KglDataSet* set = new KglDataSet(this, style, colour, capacity);
  m_sets.append(set);
  scheduleRepaint();
  return set;
}

void KglGraphWidget::removeDataSet(KglDataSet* set) {
  if (m_sets.removeOne(set)) {
    delete set;
    scheduleRepaint();
  }
}

KglDataSet* KglGraphWidget::dataSet(int index) const {
  return index >= 0 && index < m_sets.size() ? m_sets[index] : nullptr;
}

int KglGraphWidget::indexOf(const KglDataSet* set) const {
  return m_sets.indexOf(const_cast<KglDataSet*>(set));
}

void KglGraphWidget::setData(int setIndex, qint64 itemIndex, double value, bool update) {
  KglDataSet* set = dataSet(setIndex);
  if (!set) return;
  // The set starts the repaint timer itself. Without update it is stopped again, but only when
  // this call started it, so a repaint already due for other changes still happens.
  const bool timerWasActive = m_repaintTimer.isActive();
  set->setData(itemIndex, value);
  if (!update && !timerWasActive) m_repaintTimer.stop();
}

void KglGraphWidget::clear(KglDataSet* set, bool keepDataSets) {
  if (set) {
    // A set of another graph is left alone.
    if (!m_sets.contains(set)) return;
    if (keepDataSets)
      set->clear();
    else
      removeDataSet(set);
  } else if (keepDataSets) {
    for (KglDataSet* s : m_sets) s->clear();
  } else {
    // Pointers that callers still hold to these sets are invalid from here on.
    qDeleteAll(m_sets);
    m_sets.clear();
  }
  scheduleRepaint();
}

KglGraphWidget::Axis* KglGraphWidget::axes(char axis, Axis** second) {
  *second = nullptr;
  // 'a' selects both axes, x as the result and y through second. An unknown letter gives null for
  // both, and the setters then change nothing.
  switch (axis) {
    case 'x': case 'X': return &m_x;
    case 'y': case 'Y': return &m_y;
    case 'a': case 'A': *second = &m_y; return &m_x;
    default: return nullptr;
  }
}

// Runs body once for each selected axis, which it sees as a. A comma outside parentheses in body
// would split the macro argument, so assignments are separated by semicolons.
#define KGL_FOR_AXES(axis, body)                   \
  do {                                             \
    Axis* second;                                  \
    Axis* first = axes(axis, &second);             \
    for (Axis* a : {first, second})                \
      if (a) { body; }                             \
    scheduleRepaint();                             \
  } while (0)

void KglGraphWidget::setAxisScale(char axis, double min, double max) {
  // The negated comparison also refuses NaN. Equal bounds are accepted; fitRange and seriesXRange
  // widen the empty range later.
  if (!(min <= max) || !std::isfinite(min) || !std::isfinite(max)) return;
  KGL_FOR_AXES(axis, a->scaleMin = min; a->scaleMax = max; a->scaleSet = true);
}

void KglGraphWidget::setAxisLimits(char axis, double min, double max) {
  // Infinite bounds are allowed here and leave that side open.
  if (!(min <= max)) return;
  KGL_FOR_AXES(axis, a->limitMin = min; a->limitMax = max);
}

void KglGraphWidget::axisLimits(char axis, double& min, double& max) const {
  const Axis& a = axis == 'y' ? m_y : m_x;
  min = a.limitMin;
  max = a.limitMax;
}

void KglGraphWidget::setAxisMinScale(char axis, double span) {
  if (!(span >= 0) || !std::isfinite(span)) return;
  KGL_FOR_AXES(axis, a->minSpan = span);
}

void KglGraphWidget::setAxisLabel(char axis, const QString& text) {
  KGL_FOR_AXES(axis, a->label = text);
}

void KglGraphWidget::setAxisStyle(char axis, KglAxisStyle style) {
  KGL_FOR_AXES(axis, a->style = style);
}

KglAxisStyle KglGraphWidget::axisStyle(char axis) const {
  return (axis == 'y' || axis == 'Y') ? m_y.style : m_x.style;
}

QString KglGraphWidget::axisLabel(char axis) const {
  return (axis == 'y' || axis == 'Y') ? m_y.label : m_x.label;
}

void KglGraphWidget::setTitle(const QString& text) {
  m_title = text;
  scheduleRepaint();
}

void KglGraphWidget::setNoDataText(const QString& text) {
  m_noDataText = text;
  scheduleRepaint();
}

void KglGraphWidget::setGraphText(const QString& text) {
  m_graphText = text;
  scheduleRepaint();
}

void KglGraphWidget::setValidRange(double min, double max, const QString& warning) {
  m_validMin = min;
  m_validMax = max;
  m_warning = warning;
  m_validSet = true;
  scheduleRepaint();
}

void KglGraphWidget::setScopeOffset(int item) {
  // -1 means no scope item: the x window of a series then runs from its oldest to its newest
  // sample.
  m_scopeOffset = item < -1 ? -1 : item;
  scheduleRepaint();
}

void KglGraphWidget::setLegendLayout(KglLegendLayout layout) {
  m_legendLayout = layout;
  scheduleRepaint();
}

void KglGraphWidget::setTime(double secondsPerSample, double startTime) {
  // A step of 0 is valid and means there is no time axis, since xShowsTime needs a positive one.
  if (!std::isfinite(secondsPerSample) || secondsPerSample < 0 || !std::isfinite(startTime)) return;
  const bool wasTime = xShowsTime();
  m_dt = secondsPerSample;
  m_t0 = startTime;
  // A stored zoom of 100 to 200 samples would mean 100 to 200 seconds after the switch, so it is
  // dropped when the unit changes.
  if (wasTime != xShowsTime()) resetZoom();
  scheduleRepaint();
}

void KglGraphWidget::setTimeAxisMode(bool on) {
  if (on == m_timeMode) return;
  const bool wasTime = xShowsTime();
  m_timeMode = on;
  if (wasTime != xShowsTime()) resetZoom();  // the zoom is kept in shown units
  scheduleRepaint();
}

void KglGraphWidget::setMode(int mode) {
  if (mode < KglModeOff || mode > KglModeFollow) return;
  if (m_mode == KglModeFollow && mode != KglModeFollow && m_zoomX) {
    // The window stays where following left it.
    double y0, y1;
    // Must run before m_mode changes, as the shift applies only in follow mode. The results go
    // straight into the zoom fields that computeRanges also reads, which works because it first
    // assigns them to themselves. A zoom of 100 to 200 with the newest sample at 260 becomes 160
    // to 260.
    computeRanges(m_zx0, m_zx1, y0, y1);
  }
  m_mode = mode;
  // A selection begun in the old mode is dropped.
  m_dragging = false;
  scheduleRepaint();
}

void KglGraphWidget::setAutoScaleMethod(KglAutoScaleMethod method) {
  m_method = method;
  scheduleRepaint();
}

void KglGraphWidget::setEqualAxes(bool on) {
  m_equalAxes = on;
  scheduleRepaint();
}

int KglGraphWidget::state() const { return m_mode; }

bool KglGraphWidget::xShowsTime() const { return m_timeMode && m_dt > 0; }

bool KglGraphWidget::hasXValues() const {
  // One set with x values is enough to treat the whole graph as x/y data.
  for (const KglDataSet* s : m_sets)
    if (s->hasX()) return true;
  return false;
}

double KglGraphWidget::shownX(const KglDataSet* set, qint64 item) const {
  const double x = set->x(item);
  if (set->hasX() || isBar(set) || !xShowsTime()) return x;
  // With a start of 5 s and a step of 0.01 s, sample 200 is shown at 7 s.
  return m_t0 + x * m_dt;
}

// Index range of the items of a set that may be visible in [x0, x1] (one beyond
// each edge so lines leave the plot); x values are searched in full.
void KglGraphWidget::visibleItems(const KglDataSet* set, double x0, double x1, qint64& first,
                                  qint64& last) const {
  const qint64 n = set->getItemCount();
  first = 0;
  last = n - 1;
  if (n == 0 || set->hasX()) return;
  double s0 = x0, s1 = x1, base = 0;
  if (!isBar(set)) {
    if (xShowsTime()) {
      s0 = (x0 - m_t0) / m_dt;
      s1 = (x1 - m_t0) / m_dt;
    }
    // Sample number of item 0, which grows as a full ring drops old samples.
    base = static_cast<double>(set->sampleCount() - n);
  }
  // With base 150, 100 items and a window of 160 to 170 this gives items 9 to 21. The values stay
  // double until they are clamped, because converting one outside the integer range is undefined.
  const double f = std::floor(s0 - base) - 1, l = std::ceil(s1 - base) + 1;
  // A window right of the data gives first = n and one left of it last = -1. Either way first >
  // last, which callers take as nothing to draw.
  first = f < 0 ? 0 : f > n - 1 ? n : static_cast<qint64>(f);
  last = l > n - 1 ? n - 1 : l < 0 ? -1 : static_cast<qint64>(l);
}

// The items of a set inside [x0, x1] (series: an index range; x values must still
// be tested one by one).
void KglGraphWidget::shownItems(const KglDataSet* set, double x0, double x1, qint64& first,
                                qint64& last) const {
  // visibleItems adds a border for lines leaving the plot. It is trimmed here, so that hidden
  // neighbours affect neither the y range nor the valid range check.
  visibleItems(set, x0, x1, first, last);
  if (set->hasX()) return;
  while (first <= last && !(shownX(set, first) >= x0)) ++first;
  while (last >= first && !(shownX(set, last) <= x1)) --last;
}

// Shown x of item i of a series is a + b i.
void KglGraphWidget::seriesLine(const KglDataSet* set, double& a, double& b) const {
  if (isBar(set)) {
    a = 0.0;
    b = 1.0;
    return;
  }
  const double base = static_cast<double>(set->sampleCount() - set->getItemCount());
  // With base 150, a start of 5 s and a step of 0.01 s, a is 6.5 and item 10 lies at 6.6. It must
  // agree with shownX, as drawSet uses this line for its points and shownX for bars.
  a = xShowsTime() ? m_t0 + base * m_dt : base;
  b = xShowsTime() ? m_dt : 1.0;
}

void KglGraphWidget::fitRange(const Axis& a, double lo, double hi, bool haveData,
                              double& r0, double& r1) const {
  // Growing fits whenever there is data, the automatic method only while no scale was set.
  // Everything else uses the set scale.
  const bool fit = haveData && (m_method == KglAutoScaleGrow ||
                                (m_method == KglAutoScaleAuto && !a.scaleSet));
  if (fit) {
    r0 = lo;
    r1 = hi;
    // 5 % is added at both ends: 0 to 10 becomes -0.5 to 10.5.
    double margin = 0.05 * (hi - lo);
    // Without a minimum span a constant 7 gets 6.65 to 7.35 and a constant 0 gets -0.5 to 0.5.
    if (margin <= 0) {
      // A flat line: centred in the minimum span, else 5 % of its value around it.
      margin = a.minSpan > 0 ? 0.0 : hi != 0 ? std::fabs(hi) * 0.05 : 0.5;
    }
    r0 -= margin;
    r1 += margin;
  } else {
    r0 = a.scaleMin;
    r1 = a.scaleMax;
  }
  expandToSpan(r0, r1, a.minSpan);
  // A scale with equal bounds would make the Mapper divide by zero, so it is widened by a tiny
  // amount relative to its value.
  if (r1 - r0 <= 0) expandToSpan(r0, r1, std::max(std::fabs(r0) * 1e-6, 1e-300));
  // Limits no wider than the range cut it. Otherwise the range is moved and keeps its width: with
  // limits 0 to 100, -5 to 20 becomes 0 to 25.
  if (a.limitMax - a.limitMin <= r1 - r0) {
    r0 = std::max(r0, a.limitMin);
    r1 = std::min(r1, a.limitMax);
  } else if (r0 < a.limitMin) {
    r1 += a.limitMin - r0;
    r0 = a.limitMin;
  } else if (r1 > a.limitMax) {
    r0 -= r1 - a.limitMax;
    r1 = a.limitMax;
  }
}

// Window of series plotted against their sample number.
void KglGraphWidget::seriesXRange(double& x0, double& x1) const {
  const double unit = xShowsTime() ? m_dt : 1.0;
  const KglDataSet* ref = nullptr;
  bool allBars = true, unbounded = false;
  qint64 capacity = 0, barSlots = 0;
  double oldest = kGraphInf, newest = -kGraphInf;
  for (const KglDataSet* s : m_sets) {
    const qint64 n = s->getItemCount();
    if (isBar(s)) {
      // Bars reserve their whole capacity, so empty slots keep their place.
      barSlots = std::max(barSlots, std::max(s->maxItemCount(), n));
      continue;
    }
    allBars = false;
    if (s->maxItemCount() == 0) unbounded = true;
    capacity = std::max(capacity, s->maxItemCount());
    if (n == 0) continue;
    // The first set with items that is not drawn as bars; the scope offset counts in its items.
    if (!ref) ref = s;
    oldest = std::min(oldest, shownX(s, 0));
    newest = std::max(newest, shownX(s, n - 1));
  }
  if (allBars && !m_sets.isEmpty() && !m_x.scaleSet) {
    // Bars are centred on 0, 1, 2 and so on, so half a slot is added at either end: 8 slots give
    // -0.5 to 7.5.
    x0 = -0.5;
    x1 = std::max<qint64>(barSlots, 1) - 0.5;
  } else if (m_scopeOffset < 0 && ref) {
    x0 = oldest;
    x1 = newest;
  } else {
    // Without a set scale the window is as wide as the largest ring when full, so it does not
    // stretch while data arrives: capacity 1000 at 0.01 s gives 9.99 s. An unbounded set or a
    // capacity below 2 uses the width of the data instead.
    double span = m_x.scaleSet ? m_x.scaleMax - m_x.scaleMin
                               : (unbounded || capacity < 2) ? (ref ? newest - oldest : 0.0)
                                                             : (capacity - 1) * unit;
    if (ref) {
      // An offset past the end falls back to the last item.
      const qint64 k = std::min<qint64>(m_scopeOffset, ref->getItemCount() - 1);
      x0 = shownX(ref, k);
    } else {
      x0 = m_x.scaleSet ? m_x.scaleMin : xShowsTime() ? m_t0 : 0.0;
    }
    x1 = x0 + span;
    // Following moves the window just far enough to put the newest sample on the right edge,
    // keeping its width.
    if (m_mode == KglModeFollow && ref && newest > x1) {
      x0 += newest - x1;
      x1 = newest;
    }
  }
  // A single sample has no width, so one sample step is shown.
  if (x1 - x0 <= 0) x1 = x0 + unit;
  expandToSpan(x0, x1, m_x.minSpan);
  // The window is moved inside the limits only when they are wider than it; narrower limits leave
  // it as it is.
  if (x0 < m_x.limitMin && m_x.limitMax - m_x.limitMin > x1 - x0) {
    x1 += m_x.limitMin - x0;
    x0 = m_x.limitMin;
  } else if (x1 > m_x.limitMax && m_x.limitMax - m_x.limitMin > x1 - x0) {
    x0 -= x1 - m_x.limitMax;
    x1 = m_x.limitMax;
  }
}

void KglGraphWidget::computeRanges(double& x0, double& x1, double& y0, double& y1) const {
  // The x window has to be settled first, because the y range is fitted to the items inside it.
  const bool xy = hasXValues();
  const KglDataSet* ref = nullptr;
  for (const KglDataSet* s : m_sets)
    if (s->getItemCount() > 0) {
      ref = s;
      break;
    }

  // x
  if (m_zoomX) {
    x0 = m_zx0;
    x1 = m_zx1;
    // The stored zoom is only a starting point here. A zoom of 0 to 100 with the newest sample at
    // 130 is shown as 30 to 130, while m_zx0 and m_zx1 stay unchanged.
    if (!xy && m_mode == KglModeFollow) {
      double newest = -kGraphInf;
      for (const KglDataSet* s : m_sets)
        if (s->getItemCount() > 0 && !isBar(s)) newest = std::max(newest, shownX(s, s->getItemCount() - 1));
      if (newest > x1) {
        x0 += newest - x1;
        x1 = newest;
      }
    }
  } else if (xy) {
    double lo = kGraphInf, hi = -kGraphInf;
    for (const KglDataSet* s : m_sets) {
      // Growing takes the extents each set has collected, which include overwritten items, so the
      // range does not shrink as a ring moves on. The other methods scan the stored items.
      if (m_method == KglAutoScaleGrow) {
        double a, b, c, d;
        if (s->extent(a, b, c, d) && a <= b) {
          lo = std::min(lo, a);
          hi = std::max(hi, b);
        }
        continue;
      }
      for (qint64 i = 0, n = s->getItemCount(); i < n; ++i) {
        const double x = shownX(s, i);
        // An item with a gap in y is not drawn as a point, so its x does not count either.
        if (std::isfinite(x) && std::isfinite(s->y(i))) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
    }
    fitRange(m_x, lo, hi, lo <= hi, x0, x1);
  } else {
    seriesXRange(x0, x1);
  }

  // y, from the items inside the x range
  if (m_zoomY) {
    y0 = m_zy0;
    y1 = m_zy1;
  } else {
    double lo = kGraphInf, hi = -kGraphInf;
    bool baseline = false;
    // With a fixed y scale the scan over the items is skipped. lo then stays above hi, which tells
    // fitRange that there is no data to fit.
    const bool fitsY = m_method == KglAutoScaleAuto && !m_y.scaleSet;
    for (const KglDataSet* s : m_sets) {
      if (s->getItemCount() == 0) continue;
      if (hasBaseline(s->style())) baseline = true;
      if (m_method == KglAutoScaleGrow) {
        double a, b, c, d;
        if (s->extent(a, b, c, d)) {
          lo = std::min(lo, c);
          hi = std::max(hi, d);
        }
        continue;
      }
      if (!fitsY) continue;
      qint64 first, last;
      shownItems(s, x0, x1, first, last);
      const bool checkX = s->hasX();
      for (qint64 i = first; i <= last; ++i) {
        const double y = s->y(i);
        if (!std::isfinite(y)) continue;
        if (checkX) {
          const double x = s->x(i);
          if (!(x >= x0 && x <= x1)) continue;
        }
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    }
    // Bars, histograms and strobes are drawn from zero, so zero is kept in view: values of 5 to 10
    // are fitted as 0 to 10 before the margin is added.
    if (baseline && lo <= hi) {
      lo = std::min(lo, 0.0);
      hi = std::max(hi, 0.0);
    }
    fitRange(m_y, lo, hi, lo <= hi, y0, y1);
  }

  // x/y data: keep the scope item in view
  if (xy && ref && m_scopeOffset >= 0 && (m_mode == KglModeFollow || !m_zoomX)) {
    const qint64 k = std::min<qint64>(m_scopeOffset, ref->getItemCount() - 1);
    const double px = shownX(ref, k), py = ref->y(k);
    if (std::isfinite(px) && (px < x0 || px > x1)) {
      const double h = 0.5 * (x1 - x0);
      x0 = px - h;
      x1 = px + h;
    }
    if (std::isfinite(py) && (py < y0 || py > y1)) {
      const double h = 0.5 * (y1 - y0);
      y0 = py - h;
      y1 = py + h;
    }
  }
}

void KglGraphWidget::layoutFor(const QRect& rect, QPainter& p, Layout& l) const {
  // Space is taken from the top and the bottom in turn and the plot gets the rest, at least 10 x
  // 10 pixels. The painter must already have the widget's font, since the row heights come from
  // it.
  const QFontMetrics fm(p.font());
  const int h = fm.height();
  int top = rect.top() + 4;
  if (!m_title.isEmpty()) {
    l.title = QRect(rect.left(), top, rect.width(), h);
    top += h + 2;
  }
  if (!m_graphText.isEmpty()) {
    l.text = QRect(rect.left() + 6, top, rect.width() - 12, h);
    top += h + 2;
  }
  int left = rect.left() + 6;
  if (!m_y.label.isEmpty()) {
    l.yLabel = QRect(left, top, h, 0);
    left += h + 4;
  }
  // A sample text sets the width, not the actual labels, so the plot does not jump sideways when
  // the tick values change.
  if (!(m_y.style & KglAxisNoTickLabels)) left += fm.horizontalAdvance(QStringLiteral("-8888.88")) + 4;
  int bottom = rect.bottom() - 4;
  if (m_legendLayout == KglLegendBelow && !m_sets.isEmpty()) {
    l.legend = QRect(rect.left() + 6, bottom - h, rect.width() - 12, h);
    bottom -= h + 4;
  }
  if (!m_x.label.isEmpty()) {
    l.xLabel = QRect(left, bottom - h, 0, h);
    bottom -= h + 2;
  }
  if (!(m_x.style & KglAxisNoTickLabels)) bottom -= h + 2;
  const int right = rect.right() - 12;
  l.plot = QRectF(left, top + h / 2, std::max(10, right - left), std::max(10, bottom - top - h / 2));
  // The axis labels follow the plot's size, which is known only now; above they were created with
  // zero length along the axis.
  l.yLabel.setHeight(static_cast<int>(l.plot.height()));
  l.yLabel.moveTop(static_cast<int>(l.plot.top()));
  l.xLabel.setWidth(static_cast<int>(l.plot.width()));
}

void KglGraphWidget::drawAxes(QPainter& p, const Layout& l, double x0, double x1, double y0,
                              double y1) const {
  const QFontMetrics fm(p.font());
  const Mapper m{l.plot, x0, x1, y0, y1};
  const QColor gridColour(225, 225, 225), frameColour(120, 120, 120);
  // Asks for about one tick per 70 pixels across and 30 down, and at least 2: a plot 700 wide
  // gives 10.
  const int xMax = std::max(2, static_cast<int>(l.plot.width() / 70));
  const int yMax = std::max(2, static_cast<int>(l.plot.height() / 30));
  const double xs = kgl::niceStep(x1 - x0, xMax, m_x.style & KglAxisIntegerTicks);
  const double ys = kgl::niceStep(y1 - y0, yMax, m_y.style & KglAxisIntegerTicks);
  const QVector<double> xt = kgl::ticks(x0, x1, xs), yt = kgl::ticks(y0, y1, ys);
  const double timeRange = std::max(std::fabs(x0), std::fabs(x1));
  // As soon as one set has its own x values, x no longer counts samples, so the time format is not
  // used.
  const bool timeLabels = (m_x.style & KglAxisTimeLabels) && xShowsTime() && !hasXValues();

  p.setPen(gridColour);
  if (m_x.style & KglAxisGrid)
    for (double v : xt) p.drawLine(QPointF(m.px(v), l.plot.top()), QPointF(m.px(v), l.plot.bottom()));
  if (m_y.style & KglAxisGrid)
    for (double v : yt) p.drawLine(QPointF(l.plot.left(), m.py(v)), QPointF(l.plot.right(), m.py(v)));
  p.setPen(frameColour);
  p.drawRect(l.plot);
  p.setPen(Qt::black);
  for (double v : xt) {
    const double x = m.px(v);
    p.drawLine(QPointF(x, l.plot.bottom()), QPointF(x, l.plot.bottom() + 3));
    if (m_x.style & KglAxisNoTickLabels) continue;
    const QString t = timeLabels ? kgl::timeText(v, xs, timeRange) : kgl::numberText(v, xs);
    const int w = fm.horizontalAdvance(t);
    p.drawText(QRectF(x - w / 2.0 - 1, l.plot.bottom() + 3, w + 2, fm.height()), Qt::AlignCenter, t);
  }
  for (double v : yt) {
    const double y = m.py(v);
    p.drawLine(QPointF(l.plot.left() - 3, y), QPointF(l.plot.left(), y));
    if (m_y.style & KglAxisNoTickLabels) continue;
    const QString t = kgl::numberText(v, ys);
    p.drawText(QRectF(0, y - fm.height() / 2.0, l.plot.left() - 5, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, t);
  }
  if (!m_x.label.isEmpty()) p.drawText(l.xLabel, Qt::AlignCenter, m_x.label);
  if (!m_y.label.isEmpty()) {
    p.save();
    // After the turn, text runs upwards from the lower left corner. The rectangle therefore has
    // width and height exchanged.
    p.translate(l.yLabel.left(), l.yLabel.bottom());
    p.rotate(-90);
    p.drawText(QRect(0, 0, l.yLabel.height(), l.yLabel.width()), Qt::AlignCenter, m_y.label);
    p.restore();
  }
}

void KglGraphWidget::drawSet(QPainter& p, const KglDataSet* set, const QRectF& plot, double x0,
                             double x1, double y0, double y1) const {
  const qint64 n = set->getItemCount();
  if (n == 0) return;
  const Mapper m{plot, x0, x1, y0, y1};
  const int style = set->style();
  const QColor colour = set->colour();
  qint64 first, last;
  visibleItems(set, x0, x1, first, last);
  if (first > last) return;
  // Pixel row of zero, or of the nearest edge when zero is out of view. For a range of 5 to 10,
  // bars start at the bottom of the plot.
  const double base = m.py(std::min(std::max(0.0, y0), y1));

  if (style == KglStyleBars || style == KglStyleHistogram) {
    // Widths are in x units: a bar fills 0.8 of its slot and histogram columns touch. With x
    // values the mean spacing is used, so 11 items from 0 to 20 are 2 wide.
    double width = 0.8;
    if (set->hasX()) {
      double lo, hi, a, b;
      set->extent(lo, hi, a, b);
      width = n > 1 && hi > lo ? (hi - lo) / (n - 1) : 1.0;
    } else if (style == KglStyleHistogram) {
      width = 1.0;
    }
    QColor fill = colour;
    if (style == KglStyleHistogram) fill.setAlpha(170);
    p.setPen(colour.darker(130));
    p.setBrush(fill);
    for (qint64 i = first; i <= last; ++i) {
      const double y = set->y(i);
      if (!std::isfinite(y)) continue;
      const double x = shownX(set, i);
      const double l = m.px(x - width / 2), r = m.px(x + width / 2), t = m.py(y);
      // Ordering the two rows gives a proper rectangle for values on either side of the base line.
      p.drawRect(QRectF(QPointF(l, std::min(t, base)), QPointF(r, std::max(t, base))));
    }
    p.setBrush(Qt::NoBrush);
    return;
  }

  // Lines, markers, dots and strobes: when items outnumber pixels, the lowest and
  // the highest point of each pixel column, in the order they came.
  const bool series = !set->hasX();
  // Only a series is thinned, because its x grows with the index and the items of a pixel column
  // follow one another. x/y data may run back and forth.
  const bool decimate = series && (last - first + 1) > plot.width();
  double xa = 0, xb = 1;
  if (series) seriesLine(set, xa, xb);
  std::vector<QPointF> pts;
  pts.reserve(static_cast<size_t>(decimate ? 2 * plot.width() + 8 : last - first + 1));
  // Pairs of begin and end indices into pts. Indices stay valid while the vector grows.
  std::vector<std::pair<size_t, size_t>> runs;  // polylines between gaps
  size_t runStart = 0;
  auto endRun = [&]() {
    if (pts.size() > runStart) runs.emplace_back(runStart, pts.size());
    runStart = pts.size();
  };
  long column = LONG_MIN;
  QPointF cMin, cMax;
  qint64 cCount = 0;
  qint64 iMin = 0, iMax = 0;
  // Writes out the collected column as one or two points. 5000 samples over 500 pixels become at
  // most 1000 points when there are no gaps, and single spikes stay visible. Keeping the order of
  // arrival makes the line enter and leave the column on the right side.
  auto flush = [&]() {
    if (cCount == 0) return;
    if (cCount == 1 || iMin == iMax) {
      pts.push_back(cMin);
    } else if (iMin < iMax) {
      pts.push_back(cMin);
      pts.push_back(cMax);
    } else {
      pts.push_back(cMax);
      pts.push_back(cMin);
    }
    cCount = 0;
  };
  for (qint64 i = first; i <= last; ++i) {
    const double y = set->y(i), x = series ? xa + xb * static_cast<double>(i) : set->x(i);
    if (!std::isfinite(y) || !std::isfinite(x)) {
      // The column is written out before the run ends, so that its points belong to the line
      // before the gap.
      flush();
      endRun();
      continue;
    }
    const QPointF pt(m.px(x), m.py(y));
    if (!decimate) {
      pts.push_back(pt);
      continue;
    }
    const long col = static_cast<long>(std::floor(pt.x()));
    if (col != column) {
      flush();
      column = col;
    }
    if (cCount == 0) {
      cMin = cMax = pt;
      iMin = iMax = i;
    } else {
      // cMin is the lowest point on the screen and therefore has the largest pixel y.
      if (pt.y() > cMin.y()) { cMin = pt; iMin = i; }
      if (pt.y() < cMax.y()) { cMax = pt; iMax = i; }
    }
    ++cCount;
  }
  // The last column and the last run are still open when the loop ends.
  flush();
  endRun();

  QPen pen(colour);
  pen.setCosmetic(true);
  p.setPen(pen);
  if (style == KglStyleStrobes) {
    for (const QPointF& pt : pts) p.drawLine(QPointF(pt.x(), base), pt);
  } else if (style == KglStyleDots) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (const QPointF& pt : pts) p.drawRect(QRectF(pt.x() - 1.5, pt.y() - 1.5, 3, 3));
    p.setBrush(Qt::NoBrush);
  } else {
    for (const auto& r : runs) {
      // A polyline of one point would draw nothing, so a value between two gaps is set as a point.
      if (r.second - r.first == 1)
        p.drawPoint(pts[r.first]);
      else
        p.drawPolyline(pts.data() + r.first, static_cast<int>(r.second - r.first));
    }
    // Markers are left out when the points are closer than 3 pixels on average: a plot 300 wide
    // shows them for up to 100 points.
    if (style == KglStyleLineMarkers && !decimate && pts.size() <= plot.width() / 3) {
      p.setBrush(colour);
      for (const QPointF& pt : pts) p.drawRect(QRectF(pt.x() - 2, pt.y() - 2, 4, 4));
      p.setBrush(Qt::NoBrush);
    }
  }
}

// Item labels: above the highest bar standing at a bar's index (bars of all sets
// share the slots), beside the point otherwise; turned upright when too wide.
void KglGraphWidget::drawDataLabels(QPainter& p, const QRectF& plot, double x0, double x1, double y0,
                                    double y1) const {
  const Mapper m{plot, x0, x1, y0, y1};
  const QFontMetrics fm(p.font());
  const double base = m.py(std::min(std::max(0.0, y0), y1));
  // Width of one bar in pixels, matching the 0.8 used in drawSet; wider labels are turned.
  const double slot = std::fabs(m.px(0.8) - m.px(0.0));
  p.setPen(Qt::black);
  for (const KglDataSet* set : m_sets) {
    qint64 first, last;
    visibleItems(set, x0, x1, first, last);
    for (auto it = set->dataLabels().cbegin(); it != set->dataLabels().cend(); ++it) {
      const qint64 i = it.key();
      // Labels are keyed by item index and may exist for items the set does not hold.
      if (i < first || i > last || it.value().isEmpty()) continue;
      const double x = m.px(shownX(set, i));
      if (!isBar(set)) {
        if (std::isfinite(set->y(i))) p.drawText(QPointF(x + 3, m.py(set->y(i)) - 3), it.value());
        continue;
      }
      // Starts at the base line, so the label of a bar below zero stands on that line. A smaller
      // pixel y is a higher bar.
      double top = base;
      for (const KglDataSet* s : m_sets)
        if (isBar(s) && i < s->getItemCount() && std::isfinite(s->y(i))) top = std::min(top, m.py(s->y(i)));
      const int w = fm.horizontalAdvance(it.value());
      if (w <= slot) {
        p.drawText(QRectF(x - w / 2.0, top - fm.height() - 1, w, fm.height()), Qt::AlignCenter, it.value());
      } else {
        p.save();
        // Half the ascent to the right centres the turned text on the bar; it then reads upwards
        // from just above the top.
        p.translate(x + fm.ascent() / 2.0 - 1, top - 2);
        p.rotate(-90);
        p.drawText(QPointF(0, 0), it.value());
        p.restore();
      }
    }
  }
}

void KglGraphWidget::drawLegend(QPainter& p, const Layout& l) const {
  QStringList texts;
  QList<QColor> colours;
  for (const KglDataSet* s : m_sets) {
    // A set with neither label nor format has no legend entry.
    if (s->label().isEmpty() && s->labelFormat().isEmpty()) continue;
    QString t = s->label();
    const double v = s->newestY();
    // The value is added only while it is finite, so a label "T" with the format "%.1f" reads "T:
    // 21.5" or just "T".
    if (!s->labelFormat().isEmpty() && std::isfinite(v))
      t += (t.isEmpty() ? QString() : QStringLiteral(": ")) + s->formatValue(v);
    texts << t;
    colours << s->colour();
  }
  if (texts.isEmpty()) return;
  const QFontMetrics fm(p.font());
  const int h = fm.height(), swatch = 14;
  if (m_legendLayout == KglLegendBelow) {
    // The entries form a single row from left to right in the strip layoutFor kept free; they do
    // not wrap.
    int x = l.legend.left();
    for (int i = 0; i < texts.size(); ++i) {
      p.fillRect(QRect(x, l.legend.top() + h / 2 - 2, swatch, 4), colours[i]);
      x += swatch + 4;
      p.setPen(Qt::black);
      p.drawText(QPoint(x, l.legend.top() + fm.ascent()), texts[i]);
      x += fm.horizontalAdvance(texts[i]) + 12;
    }
    return;
  }
  int w = 0;
  for (const QString& t : texts) w = std::max(w, fm.horizontalAdvance(t));
  // The box sits in the upper right corner of the plot, as wide as its longest text, and is
  // slightly transparent so curves show through.
  const QRect box(static_cast<int>(l.plot.right()) - w - swatch - 14, static_cast<int>(l.plot.top()) + 4,
                  w + swatch + 10, h * texts.size() + 4);
  p.fillRect(box, QColor(255, 255, 255, 215));
  p.setPen(QColor(160, 160, 160));
  p.drawRect(box);
  for (int i = 0; i < texts.size(); ++i) {
    const int y = box.top() + 2 + i * h;
    p.fillRect(QRect(box.left() + 4, y + h / 2 - 2, swatch, 4), colours[i]);
    p.setPen(Qt::black);
    p.drawText(QPoint(box.left() + swatch + 8, y + fm.ascent()), texts[i]);
  }
}

bool KglGraphWidget::validRangeExceeded() const {
  double x0, x1, y0, y1;
  computeRanges(x0, x1, y0, y1);
  return validRangeExceeded(x0, x1);
}

bool KglGraphWidget::validRangeExceeded(double x0, double x1) const {
  if (!m_validSet) return false;
  for (const KglDataSet* s : m_sets) {
    qint64 first, last;
    shownItems(s, x0, x1, first, last);
    const bool checkX = s->hasX();
    for (qint64 i = first; i <= last; ++i) {
      const double y = s->y(i);
      // NaN marks a gap and does not count as outside the range.
      if (std::isnan(y) || (y >= m_validMin && y <= m_validMax)) continue;
      // The items of a series were already limited to the window by shownItems; x values still
      // have to be tested.
      if (!checkX) return true;
      const double x = s->x(i);
      if (x >= x0 && x <= x1) return true;
    }
  }
  return false;
}

QRectF KglGraphWidget::plotRect(const QRect& rect) const {
  // Outside a paint event there is no painter, so one on a tiny image supplies the font metrics.
  // It needs the same font as draw, or mouse positions would be converted with a different plot
  // rectangle.
  QImage probe(1, 1, QImage::Format_RGB32);
  QPainter p(&probe);
  p.setFont(font());
  Layout l;
  layoutFor(rect, p, l);
  return l.plot;
}

void KglGraphWidget::visibleRange(double& xMin, double& xMax, double& yMin, double& yMax) const {
  computeRanges(xMin, xMax, yMin, yMax);
  if (!m_equalAxes) return;
  Layout l;
  l.plot = plotRect(rect());
  // Units per pixel on both axes; the finer axis is widened to match. In a 400 x 200 plot, x from
  // 0 to 40 has 0.1 per pixel and y from 0 to 10 has 0.05, so y becomes -5 to 15. The step must
  // match the one in draw, because mouseReleaseEvent converts pixels with this range.
  const double ux = (xMax - xMin) / l.plot.width(), uy = (yMax - yMin) / l.plot.height();
  if (ux > uy)
    expandToSpan(yMin, yMax, ux * l.plot.height());
  else
    expandToSpan(xMin, xMax, uy * l.plot.width());
}

void KglGraphWidget::draw(QPainter& p, const QRect& rect) const {
  p.save();
  p.setFont(font());
  p.fillRect(rect, Qt::white);
  Layout l;
  layoutFor(rect, p, l);
  double x0, x1, y0, y1;
  computeRanges(x0, x1, y0, y1);
  if (m_equalAxes) {
    const double ux = (x1 - x0) / l.plot.width(), uy = (y1 - y0) / l.plot.height();
    if (ux > uy)
      expandToSpan(y0, y1, ux * l.plot.height());
    else
      expandToSpan(x0, x1, uy * l.plot.width());
  }
  const QFontMetrics fm(p.font());
  if (!m_title.isEmpty()) {
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(l.title, Qt::AlignCenter, m_title);
    // The plain font returns before the axes are drawn, as the layout was measured with it.
    p.setFont(font());
  }
  if (!m_graphText.isEmpty()) {
    p.setPen(Qt::darkGray);
    p.drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter, m_graphText);
  }
  drawAxes(p, l, x0, x1, y0, y1);

  p.save();
  // Curves and item labels are cut at the plot, and the inset keeps them off the left and top
  // lines of the frame.
  p.setClipRect(l.plot.adjusted(1, 1, 0, 0));
  bool anyData = false;
  for (const KglDataSet* s : m_sets) {
    anyData = anyData || s->getItemCount() > 0;
    drawSet(p, s, l.plot, x0, x1, y0, y1);
  }
  drawDataLabels(p, l.plot, x0, x1, y0, y1);
  p.restore();

  if (!anyData && !m_noDataText.isEmpty()) {
    p.setPen(Qt::darkGray);
    p.drawText(l.plot, Qt::AlignCenter | Qt::TextWordWrap, m_noDataText);
  }
  // Uses the window just drawn, so only values in view raise the warning.
  if (!m_warning.isEmpty() && validRangeExceeded(x0, x1)) {
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::red);
    p.drawText(QRectF(l.plot.left(), l.plot.top() + 2, l.plot.width(), fm.height()), Qt::AlignHCenter,
               m_warning);
    p.setFont(font());
  }
  drawLegend(p, l);
  p.restore();
}

void KglGraphWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw(p, rect());
  // The selection is drawn here and not in draw, so other callers of draw get the graph without
  // it.
  if (m_dragging) {
    p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    p.drawRect(QRect(m_dragStart, m_dragNow).normalized());
  }
}

void KglGraphWidget::setZoom(double x0, double x1, double y0, double y1, bool withY) {
  // Empty, reversed and NaN ranges are ignored. Without withY an existing y zoom stays.
  if (!(x1 > x0)) return;
  expandToSpan(x0, x1, m_x.minSpan);
  m_zoomX = true;
  m_zx0 = x0;
  m_zx1 = x1;
  if (withY && y1 > y0) {
    expandToSpan(y0, y1, m_y.minSpan);
    m_zoomY = true;
    m_zy0 = y0;
    m_zy1 = y1;
  }
  emit xZoomChanged(true, m_zx0, m_zx1);
  update();
}

void KglGraphWidget::zoomX(double factor) {
  if (!(factor > 0)) return;
  double x0, x1, y0, y1;
  computeRanges(x0, x1, y0, y1);
  // Zooms about the middle of the shown window: 0 to 100 with factor 1.25 becomes 10 to 90.
  const double c = 0.5 * (x0 + x1), h = 0.5 * (x1 - x0) / factor;
  setZoom(c - h, c + h, 0, 0, false);
}

void KglGraphWidget::resetZoom() {
  // The signal is sent only when there was a zoom to remove.
  const bool was = m_zoomX || m_zoomY;
  m_zoomX = m_zoomY = false;
  if (was) emit xZoomChanged(false, 0, 0);
  update();
}

void KglGraphWidget::applyXZoom(bool zoomed, double min, double max) {
  // Compares with the stored zoom, so taking over the same window again costs no repaint.
  if (zoomed == m_zoomX && (!zoomed || (min == m_zx0 && max == m_zx1))) return;
  m_zoomX = zoomed;
  if (zoomed) {
    m_zx0 = min;
    m_zx1 = max;
  } else {
    // Leaving the zoom drops the y zoom too, as in resetZoom.
    m_zoomY = false;
  }
  update();
}

void KglGraphWidget::mousePressEvent(QMouseEvent* event) {
  if (m_mode == KglModeZoom && event->button() == Qt::LeftButton) {
    m_dragging = true;
    m_dragStart = m_dragNow = event->pos();
  }
}

void KglGraphWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  m_dragNow = event->pos();
  update();
}

void KglGraphWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging || event->button() != Qt::LeftButton) return;
  m_dragging = false;
  const QRect r = QRect(m_dragStart, event->pos()).normalized();
  // A drag of only a few pixels in either direction counts as a click and does not zoom.
  if (r.width() > 4 && r.height() > 4) {
    double x0, x1, y0, y1;
    visibleRange(x0, x1, y0, y1);
    Layout l;
    l.plot = plotRect(rect());
    // Inverse of the Mapper: with the plot at 50, 200 wide, and a range of 0 to 10, pixel 100
    // gives 2.5. The lower edge of the selection yields the smaller y.
    auto dx = [&](double px) { return x0 + (px - l.plot.left()) / l.plot.width() * (x1 - x0); };
    auto dy = [&](double py) { return y0 + (l.plot.bottom() - py) / l.plot.height() * (y1 - y0); };
    setZoom(dx(r.left()), dx(r.right()), dy(r.bottom()), dy(r.top()), true);
  }
  // Needed even without a new zoom, to remove the dashed rectangle.
  update();
}

void KglGraphWidget::mouseDoubleClickEvent(QMouseEvent*) { resetZoom(); }

void KglGraphWidget::wheelEvent(QWheelEvent* event) {
  if (m_mode == KglModeOff || event->angleDelta().y() == 0) return;
  // 0.8 is the reciprocal of 1.25, so opposite steps cancel. Only x is zoomed; y is fitted again
  // unless it has a zoom of its own.
  zoomX(event->angleDelta().y() > 0 ? 1.25 : 0.8);
}
