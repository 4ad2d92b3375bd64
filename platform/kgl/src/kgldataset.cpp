/*
 * Stores the samples of one data set in a ring over m_y and, once x values arrive, a parallel m_x.
 * Items are added through push, which appends below the capacity and otherwise overwrites the
 * oldest item at m_head. m_count is the number of stored items and m_total the number of samples
 * counted so far, so items of a series keep their sample number as x after older ones are gone.
 * Changes end in changed(), which asks the graph for a repaint.
 */
#include "kgl/kgldataset.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kgl/kglgraphwidget.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

// A format is accepted when it holds exactly one floating conversion and otherwise
// only literal text and "%%".
bool isValueFormat(const QString& format) {
  static const QRegularExpression conv(QStringLiteral("%(%|[-+ #0]*\\d*(\\.\\d+)?[fFeEgG])"));
  int values = 0;
  int checked = 0;
  auto it = conv.globalMatch(format);
  while (it.hasNext()) {
    auto m = it.next();
    // The match must start at the next '%' not yet checked. In "%d %g" the first match is at 3 but
    // the first '%' at 0, so the format is refused; asprintf would otherwise read an argument that
    // was not passed.
    if (m.capturedStart() != format.indexOf(QLatin1Char('%'), checked)) return false;
    if (m.captured(1) != QLatin1String("%")) ++values;
    checked = m.capturedEnd();
  }
  return values == 1 && format.indexOf(QLatin1Char('%'), checked) < 0;
}
}  // namespace

KglDataSet::KglDataSet(KglGraphWidget* graph, int style, const QColor& colour, qint64 capacity)
    : m_graph(graph), m_style(style), m_colour(colour), m_capacity(capacity) {
  m_ext[0] = m_ext[2] = kInf;
  m_ext[1] = m_ext[3] = -kInf;
}

KglDataSet::~KglDataSet() = default;

void KglDataSet::changed() {
  if (m_graph) m_graph->scheduleRepaint();
}

// Appends one item; a full ring overwrites its oldest slot. Storage stays linear
// (oldest at slot 0) until it reaches the capacity.
void KglDataSet::push(double x, double y) {
  if (m_capacity == 0 || m_count < m_capacity) {
    // Example: capacity 4 with m_head 2 holds e f c d; after raising the capacity to 6 the
    // rotation gives c d e f and the new item can follow at the end.
    if (m_head != 0) {  // linearise after a capacity change
      std::rotate(m_y.begin(), m_y.begin() + m_head, m_y.end());
      if (!m_x.empty()) std::rotate(m_x.begin(), m_x.begin() + m_head, m_x.end());
      m_head = 0;
    }
    m_y.push_back(y);
    if (m_xMode) m_x.push_back(x);
    ++m_count;
  } else {
    m_y[m_head] = y;
    if (m_xMode) m_x[m_head] = x;
    if (++m_head == m_count) m_head = 0;
  }
  ++m_total;
  grow(x, y);
}

void KglDataSet::grow(double x, double y) {
  if (std::isfinite(x)) {
    m_ext[0] = std::min(m_ext[0], x);
    m_ext[1] = std::max(m_ext[1], x);
  }
  if (std::isfinite(y)) {
    m_ext[2] = std::min(m_ext[2], y);
    m_ext[3] = std::max(m_ext[3], y);
  }
}

void KglDataSet::addData(double y) {
  push(static_cast<double>(m_total), y);
  changed();
}

void KglDataSet::addData(double x, double y) {
  if (!m_xMode) {
    // Earlier items keep their sample numbers as x.
    m_x.resize(m_y.size());
    // Written through slot() because m_y may be rotated and both arrays must share one order.
    for (qint64 i = 0; i < m_count; ++i) m_x[slot(i)] = static_cast<double>(m_total - m_count + i);
    m_xMode = true;
  }
  push(x, y);
  changed();
}

void KglDataSet::duplicateData(qint64 count) {
  if (count <= 0 || m_count == 0) return;
  // Read before the loop, since the pushes may overwrite the slot of the newest item.
  const double lastY = y(m_count - 1);
  const double lastX = m_xMode ? m_x[slot(m_count - 1)] : 0.0;
  qint64 copies = count;
  if (m_capacity > 0 && copies > m_capacity) {
    // Only the last capacity copies would stay; the others still count as samples.
    m_total += copies - m_capacity;
    copies = m_capacity;
  }
  for (qint64 i = 0; i < copies; ++i) push(m_xMode ? lastX : static_cast<double>(m_total), lastY);
  changed();
}

void KglDataSet::setData(qint64 index, double value) {
  // With a capacity the index must lie below it. Indices past the end are reached by padding with
  // NaN items, which leave the y extent alone.
  if (index < 0 || (m_capacity > 0 && index >= m_capacity)) return;
  while (m_count <= index) push(static_cast<double>(m_count), qQNaN());
  m_y[slot(index)] = value;
  grow(m_xMode ? m_x[slot(index)] : static_cast<double>(index), value);
  changed();
}

void KglDataSet::clear() {
  // Swapping with an empty vector releases the memory. m_xMode, the capacity and the label stay.
  std::vector<double>().swap(m_y);
  std::vector<double>().swap(m_x);
  m_head = m_count = m_total = 0;
  m_ext[0] = m_ext[2] = kInf;
  m_ext[1] = m_ext[3] = -kInf;
  m_dataLabels.clear();
  changed();
}

double KglDataSet::x(qint64 item) const {
  if (m_xMode) return m_x[slot(item)];
  if (m_style == KglStyleBars) return static_cast<double>(item);
  // With capacity 100 and 250 samples counted, item 0 has x 150 and item 99 has x 249.
  return static_cast<double>(m_total - m_count + item);
}

// The extent covers values seen since the last clear, including overwritten ones. The result is
// false while no finite y has arrived.
bool KglDataSet::extent(double& xMin, double& xMax, double& yMin, double& yMax) const {
  xMin = m_ext[0];
  xMax = m_ext[1];
  yMin = m_ext[2];
  yMax = m_ext[3];
  return yMin <= yMax;
}

void KglDataSet::setLabel(const QString& label) {
  m_label = label;
  changed();
}

void KglDataSet::setLabelFormat(const QString& format) {
  m_format = format;
  m_checkedFormat = isValueFormat(format) ? format : QStringLiteral("%g");
  changed();
}

QString KglDataSet::formatValue(double value) const {
  // QString::asprintf formats numbers in the C locale.
  return QString::asprintf(m_checkedFormat.isEmpty() ? "%g" : m_checkedFormat.toUtf8().constData(),
                           value);
}

void KglDataSet::setDataLabel(int item, const QString& text) {
  if (item < 0) return;
  m_dataLabels.insert(item, text);
  changed();
}

void KglDataSet::setMaxItemCount(qint64 count) {
  if (count < 0 || count == m_capacity) return;
  if (count > 0 && m_count > count) {
    // Keep the newest count items, oldest first.
    std::vector<double> y(static_cast<size_t>(count)), x;
    if (m_xMode) x.resize(static_cast<size_t>(count));
    for (qint64 i = 0; i < count; ++i) {
      y[i] = m_y[slot(m_count - count + i)];
      if (m_xMode) x[i] = m_x[slot(m_count - count + i)];
    }
    m_y.swap(y);
    m_x.swap(x);
    m_head = 0;
    m_count = count;
  }
  // Raising the capacity leaves a rotated ring as it is; the next push puts it in order.
  m_capacity = count;
  changed();
}
