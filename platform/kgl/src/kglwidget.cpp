/*
 * Lays out a fixed set of graphs in a grid under one toolbar and passes settings and data on to
 * them. Toolbar signals fan out to the graphs, while most public setters just forward to the graph
 * or data set given and ignore a null one. Graphs are stored row by row in m_graphs, and that
 * order never changes: transposing only moves them within the grid, so row and column keep naming
 * the same graph.
 */
#include "kgl/kglwidget.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHash>
#include <QVBoxLayout>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"

namespace {
// Families of the font files added so far; a file is added once per process.
QString familyOf(const QString& fontFile) {
  // Failed loads are stored as well, as an empty family, so a bad file is not tried again. The key
  // is the path as given, so two spellings of one path count as two files.
  static QHash<QString, QString> families;
  if (fontFile.isEmpty()) return QString();
  auto it = families.find(fontFile);
  if (it != families.end()) return it.value();
  const int id = QFontDatabase::addApplicationFont(fontFile);
  QString family;
  if (id >= 0) {
    const QStringList names = QFontDatabase::applicationFontFamilies(id);
    if (!names.isEmpty()) family = names.first();
  }
  families.insert(fontFile, family);
  return family;
}
}  // namespace

// Row and column counts below 1 become 1, so at least one graph exists. The toolbar and the graphs
// are children of this widget, and Qt deletes them with it.
KglWidget::KglWidget(int rows, int cols, const QString& fontFile, QWidget* parent)
    : QWidget(parent), m_rows(rows > 0 ? rows : 1), m_cols(cols > 0 ? cols : 1) {
  m_family = familyOf(fontFile);
  if (!m_family.isEmpty()) {
    QFont f = font();
    f.setFamily(m_family);
    setFont(f);
  }
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  m_toolbar = new KglToolBar(this);
  box->addWidget(m_toolbar);
  m_grid = new QGridLayout;
  m_grid->setContentsMargins(0, 0, 0, 0);
  m_grid->setSpacing(2);
  box->addLayout(m_grid, 1);
  for (int i = 0; i < m_rows * m_cols; ++i) m_graphs.append(new KglGraphWidget(this));
  arrange();
  // Must follow the creation of the toolbar and the graphs, since the button is shown only when
  // there is more than one graph.
  setAllowLayoutSelection(true);

  connect(m_toolbar, &KglToolBar::modeChanged, this, [this](int mode) {
    for (KglGraphWidget* g : m_graphs) g->setMode(mode);
  });
  connect(m_toolbar, &KglToolBar::timeAxisModeChanged, this, [this](bool on) {
    for (KglGraphWidget* g : m_graphs) g->setTimeAxisMode(on);
  });
  connect(m_toolbar, &KglToolBar::zoomInRequested, this, [this]() { zoomAll(1.5); });
  // The exact inverse of the zoom-in factor, so one step in and one step out cancel.
  connect(m_toolbar, &KglToolBar::zoomOutRequested, this, [this]() { zoomAll(1 / 1.5); });
  connect(m_toolbar, &KglToolBar::zoomResetRequested, this, [this]() {
    for (KglGraphWidget* g : m_graphs) g->resetZoom();
  });
  connect(m_toolbar, &KglToolBar::exportRequested, this, &KglWidget::onExport);
  connect(m_toolbar, &KglToolBar::layoutRequested, this, [this]() { setTransposed(!m_transposed); });
}

KglWidget::~KglWidget() = default;

void KglWidget::arrange() {
  // removeWidget() only takes a graph out of the layout and does not delete it, so it can be added
  // again at its new cell.
  for (KglGraphWidget* g : m_graphs) m_grid->removeWidget(g);
  for (int r = 0; r < m_rows; ++r)
    for (int c = 0; c < m_cols; ++c) {
      // With 2 rows and 3 columns, the graph at row 0, column 2 has index 2; transposed, it sits
      // in grid row 2, column 0.
      KglGraphWidget* g = m_graphs[r * m_cols + c];
      if (m_transposed)
        m_grid->addWidget(g, c, r);
      else
        m_grid->addWidget(g, r, c);
    }
}

// Takes untransposed coordinates and returns null outside the grid. The result can go straight
// into the setters below, which accept a null graph.
KglGraphWidget* KglWidget::getGraph(int row, int col) const {
  if (row < 0 || col < 0 || row >= m_rows || col >= m_cols) return nullptr;
  return m_graphs[row * m_cols + col];
}

// With linked axes the other graphs take the first one's zoom.
void KglWidget::zoomAll(double factor) {
  for (KglGraphWidget* g : m_graphs) {
    g->zoomX(factor);
    // The links made in linkAxes carry the first graph's zoom to the others, so zooming those here
    // too would apply the factor on top.
    if (m_link != 0) break;
  }
}

void KglWidget::getLayout(int& rows, int& cols) const {
  rows = m_rows;
  cols = m_cols;
}

void KglWidget::setAllowLayoutSelection(bool allow) {
  m_allowLayout = allow;
  m_toolbar->setLayoutButtonVisible(allow && m_graphs.size() > 1);
}

void KglWidget::setTransposed(bool transposed) {
  if (transposed == m_transposed) return;
  m_transposed = transposed;
  arrange();
}

void KglWidget::setToolBarEnabled(bool enabled) { m_toolbar->setEnabled(enabled); }

void KglWidget::setToolBarHidden(bool hidden) { m_toolbar->setHidden(hidden); }

void KglWidget::setLegendLayout(KglLegendLayout layout) {
  for (KglGraphWidget* g : m_graphs) g->setLegendLayout(layout);
}

// Connects every ordered pair of different graphs, so a zoom in any of them reaches the rest: 3
// graphs give 6 connections. Any mode other than 0 links.
void KglWidget::linkAxes(int mode) {
  m_link = mode;
  for (KglGraphWidget* a : m_graphs)
    for (KglGraphWidget* b : m_graphs) {
      if (a == b) continue;
      // Dropping the old connection first keeps repeated calls from stacking duplicates, and is
      // all that mode 0 needs.
      disconnect(a, &KglGraphWidget::xZoomChanged, b, &KglGraphWidget::applyXZoom);
      if (mode != 0) connect(a, &KglGraphWidget::xZoomChanged, b, &KglGraphWidget::applyXZoom);
    }
}

void KglWidget::clear(KglGraphWidget* graph, KglDataSet* set, bool keepDataSets) {
  if (graph) graph->clear(set, keepDataSets);
}

void KglWidget::setTime(KglGraphWidget* graph, double secondsPerSample, double startTime) {
  if (graph) graph->setTime(secondsPerSample, startTime);
}

// Renders this widget with its visible children, and the file suffix selects the image format.
// Returns false for an empty path or a failed save.
bool KglWidget::exportImage(const QString& path) { return !path.isEmpty() && grab().save(path); }

void KglWidget::onExport() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Export Graphs"), QString(),
                                                    tr("PNG image (*.png);;JPEG image (*.jpg)"));
  // The path is empty when the dialog was cancelled.
  if (!path.isEmpty()) exportImage(path);
}

ZvVersion KglWidget::getVersion() {
  ZvVersion v;
  v.major = KGL_VERSION_MAJOR;
  v.minor = KGL_VERSION_MINOR;
  v.revision = KGL_VERSION_PATCH;
  return v;
}

void KglWidget::setAxisMinScale(KglGraphWidget* graph, char axis, double span) {
  if (graph) graph->setAxisMinScale(axis, span);
}

void KglWidget::setAxisLabel(KglGraphWidget* graph, char axis, const QString& text) {
  if (graph) graph->setAxisLabel(axis, text);
}

// QColor(QRgb) ignores the alpha bits, so the colour arrives opaque. Returns null when graph is
// null.
KglDataSet* KglWidget::addDataSet(KglGraphWidget* graph, int style, QRgb colour, qint64 capacity) {
  return graph ? graph->addDataSet(style, QColor(colour), capacity) : nullptr;
}

void KglWidget::setDataSetLabel(KglDataSet* set, const QString& text) {
  if (set) set->setLabel(text);
}

void KglWidget::setMaxItemCount(KglDataSet* set, qint64 count) {
  if (set) set->setMaxItemCount(count);
}

void KglWidget::setAxisLimits(KglGraphWidget* graph, char axis, double min, double max) {
  if (graph) graph->setAxisLimits(axis, min, max);
}

void KglWidget::setAxisScale(KglGraphWidget* graph, char axis, double min, double max) {
  if (graph) graph->setAxisScale(axis, min, max);
}

void KglWidget::setScopeOffset(KglGraphWidget* graph, int item) {
  if (graph) graph->setScopeOffset(item);
}

// A cell outside the grid or a null data set drops the point silently.
void KglWidget::addData(int row, int col, int setIndex, double x, double y) {
  KglGraphWidget* g = getGraph(row, col);
  if (KglDataSet* s = g ? g->dataSet(setIndex) : nullptr) s->addData(x, y);
}

void KglWidget::addData(int row, int col, int setIndex, double y) {
  KglGraphWidget* g = getGraph(row, col);
  if (KglDataSet* s = g ? g->dataSet(setIndex) : nullptr) s->addData(y);
}
