// A tool bar above a grid of graphs.
#pragma once

#include <QRgb>
#include <QVector>
#include <QWidget>

#include "kgl/kglglobal.h"
#include "zvtypes/zvversion.h"

class KglDataSet;
class KglGraphWidget;
class KglToolBar;
class QGridLayout;

class KGL_EXPORT KglWidget : public QWidget {
  Q_OBJECT
 public:
  // The font file is added to the application's fonts and used by the graphs;
  // when it cannot be loaded the default font stays.
  KglWidget(int rows, int cols, const QString& fontFile, QWidget* parent = nullptr);
  ~KglWidget() override;

  // The graph at (row, col), null outside the grid.
  KglGraphWidget* getGraph(int row, int col) const;
  void getLayout(int& rows, int& cols) const;
  // Lets the user switch between the grid and its transpose (tool bar button).
  void setAllowLayoutSelection(bool allow);
  bool allowLayoutSelection() const { return m_allowLayout; }
  bool isTransposed() const { return m_transposed; }
  void setTransposed(bool transposed);
  void setToolBarEnabled(bool enabled);
  void setToolBarHidden(bool hidden);
  void setLegendLayout(KglLegendLayout layout);
  // 0: independent axes; otherwise the x axes of all graphs zoom together.
  void linkAxes(int mode);
  int linkedAxes() const { return m_link; }
  // Drops the data of one set or all sets of graph; without keepDataSets the
  // set(s) are removed.
  void clear(KglGraphWidget* graph, KglDataSet* set = nullptr, bool keepDataSets = true);
  void setTime(KglGraphWidget* graph, double secondsPerSample, double startTime);
  KglToolBar* toolbar() const { return m_toolbar; }
  // Saves the widget as an image (format from the suffix); false on failure.
  bool exportImage(const QString& path);
  // The family used for the graphs, empty when the default font is used.
  QString fontFamily() const { return m_family; }

  static ZvVersion getVersion();

  // Forms that name the graph, the data set or (row, column, set index).
  void setAxisMinScale(KglGraphWidget* graph, char axis, double span);
  void setAxisLabel(KglGraphWidget* graph, char axis, const QString& text);
  // colour is 0xRRGGBB; capacity 0 is unbounded until setMaxItemCount.
  KglDataSet* addDataSet(KglGraphWidget* graph, int style, QRgb colour, qint64 capacity);
  void setDataSetLabel(KglDataSet* set, const QString& text);
  void setMaxItemCount(KglDataSet* set, qint64 count);
  void setAxisLimits(KglGraphWidget* graph, char axis, double min, double max);
  void setAxisScale(KglGraphWidget* graph, char axis, double min, double max);
  void setScopeOffset(KglGraphWidget* graph, int item);
  void addData(int row, int col, int setIndex, double x, double y);
  void addData(int row, int col, int setIndex, double y);

 private:
  void arrange();
  void zoomAll(double factor);
  void onExport();

  int m_rows, m_cols;
  QVector<KglGraphWidget*> m_graphs;
  KglToolBar* m_toolbar;
  QGridLayout* m_grid;
  QString m_family;
  bool m_allowLayout = true;
  bool m_transposed = false;
  int m_link = 0;
};
