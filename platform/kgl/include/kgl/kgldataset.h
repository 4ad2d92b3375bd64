// One curve or bar series of a graph: a ring buffer of values.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <vector>

#include "kgl/kglglobal.h"

class KglGraphWidget;

// Items are numbered from 0 (the oldest held) to getItemCount() - 1 (the newest).
// A data set holds at most its capacity of items; adding to a full one drops the
// oldest. Capacity 0 means unbounded. Storage grows with the data, so a large
// capacity costs nothing up front. Values added without x are plotted against
// their sample number (items ever added since the last clear); a NaN value is a gap.
class KGL_EXPORT KglDataSet {
 public:
  ~KglDataSet();
  KglDataSet(const KglDataSet&) = delete;
  KglDataSet& operator=(const KglDataSet&) = delete;

  void addData(double y);
  void addData(double x, double y);
  // Repeats the newest item count times (frames a device missed); nothing when
  // the set is empty. At most the capacity of copies is stored, while the sample
  // count advances by count.
  void duplicateData(qint64 count);
  // Sets item index to value; items up to index that do not exist yet are added
  // as gaps. Nothing for a negative index or one at or past a bounded capacity.
  void setData(qint64 index, double value);
  // Drops all items and the sample count; labels, style and capacity stay.
  void clear();

  void setLabel(const QString& label);
  QString label() const { return m_label; }
  // printf format of the value shown beside the label ("%.2f"); one floating
  // conversion, otherwise "%g" is used.
  void setLabelFormat(const QString& format);
  QString labelFormat() const { return m_format; }
  QString formatValue(double value) const;
  void setDataLabel(int item, const QString& text);
  QString dataLabel(int item) const { return m_dataLabels.value(item); }
  const QMap<int, QString>& dataLabels() const { return m_dataLabels; }

  // Keeps the newest items that fit; 0 means unbounded, a negative count is ignored.
  void setMaxItemCount(qint64 count);
  qint64 maxItemCount() const { return m_capacity; }
  qint64 getItemCount() const { return m_count; }
  // Items added since the last clear, including those dropped or duplicated.
  qint64 sampleCount() const { return m_total; }
  // True once a value was added with x; the x axis is then scaled like the y axis.
  bool hasX() const { return m_xMode; }

  // item must lie in [0, getItemCount()).
  double y(qint64 item) const { return m_y[slot(item)]; }
  // The x value of an item: as given, or its sample number (bars: its index).
  double x(qint64 item) const;
  double newestY() const { return m_count ? y(m_count - 1) : qQNaN(); }
  // Extent of every finite value added since the last clear (for growing scales).
  bool extent(double& xMin, double& xMax, double& yMin, double& yMax) const;

  int style() const { return m_style; }
  QColor colour() const { return m_colour; }
  KglGraphWidget* graph() const { return m_graph; }

 private:
  friend class KglGraphWidget;
  KglDataSet(KglGraphWidget* graph, int style, const QColor& colour, qint64 capacity);
  qint64 slot(qint64 item) const {
    qint64 s = m_head + item;
    qint64 n = static_cast<qint64>(m_y.size());
    return s >= n ? s - n : s;
  }
  void push(double x, double y);
  void grow(double x, double y);
  void changed();

  KglGraphWidget* m_graph;
  int m_style;
  QColor m_colour;
  qint64 m_capacity;
  std::vector<double> m_y;
  std::vector<double> m_x;  // parallel to m_y once x values were given
  bool m_xMode = false;
  qint64 m_head = 0;
  qint64 m_count = 0;
  qint64 m_total = 0;
  double m_ext[4];  // x min, x max, y min, y max of all values since clear
  QString m_label;
  QString m_format;
  QString m_checkedFormat;
  QMap<int, QString> m_dataLabels;
};
