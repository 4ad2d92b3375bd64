/*
 * Shows one device's mapping result as plots in sub-windows of a main window. OrvResultViewer owns
 * the result data, which setOrvResultData fills from the library; an action runs a slot, the slot
 * asks the document area for a plot, and openView creates a view, hands it the data and shows it.
 * The norm and residual views send their points to the graph during setData, so data read later
 * does not appear in a plot already open: fill the data first, then open plots. The norm view also
 * keeps pointers into the data, which therefore has to outlive it.
 */
#include "orvresultviewer.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "orvquiver.h"
#include "orvresultdata.h"
#include "orvspherewidget.h"

namespace {

// One data set of a graph. The colour is written 0xRRGGBB, so 0x0000FF is blue, and a null label
// leaves the set without a label. The position of an entry in the list matters more than its
// content: it becomes the set number that setData later passes to addData.
struct OrvPlotSetSpec {
  const char* label;
  int style;
  QRgb colour;
};

// A graph widget of the result views with its y minimum scale, axis labels and sets.
KglWidget* orvMakeResultGraph(QWidget* parent, const QString& xLabel, const QString& yLabel,
                              std::initializer_list<OrvPlotSetSpec> specs, QVector<KglDataSet*>& sets) {
  KglWidget* w = new KglWidget(1, 1, OrvResultView::fontPath(), parent);
  w->setMinimumHeight(100);
  KglGraphWidget* g = w->getGraph(0, 0);
  w->setAxisMinScale(g, 'y', 0.0001);
  w->setAxisLabel(g, 'y', yLabel);
  w->setAxisLabel(g, 'x', xLabel);
  // Sets are added and appended in list order, so the index in sets and the set number in addData
  // agree. That holds only because sets is empty on entry and the graph is new.
  for (const OrvPlotSetSpec& s : specs) {
    KglDataSet* set = w->addDataSet(g, s.style, s.colour, 0);
    if (s.label) w->setDataSetLabel(set, QString::fromLatin1(s.label));
    sets.append(set);
  }
  return w;
}

}  // namespace

// ---- OrvNormResultView --------------------------------------------------------------

OrvNormResultView::OrvNormResultView(QWidget* parent, Qt::WindowFlags flags) : OrvResultView(parent, flags) {
  setWindowTitle(tr("Norm before and after Ortivo Mapping"));
  m_graph = orvMakeResultGraph(this, tr("Sample #"), tr("Norm"),
                               {{"Data used for ORV", 49, 0}, {"Before ORV", 1, 0x0000FF}, {"After ORV", 1, 0xFF0000}},
                               m_sets);
  m_graph->toolbar()->setMode(2);
  m_graph->toolbar()->setZoomButtonsVisible(true);
  QVBoxLayout* l = new QVBoxLayout(this);
  l->addWidget(m_graph);
}

void OrvNormResultView::setToolBarHidden(bool hidden) { m_graph->setToolBarHidden(hidden); }

// The members keep pointing into data after the call, so data must live until the view goes or
// another setData replaces the pointers. The three series may differ in length, and each loop
// stops at the shorter of its inputs.
void OrvNormResultView::setData(const OrvResultData& data) {
  m_normMeas = &data.m_normMagFieldMeas;
  m_normSelMeas = &data.m_normGeoSelMagFieldMeas;
  m_normOrv = &data.m_normMagFieldOrv;
  m_sampleIndex = &data.m_sampleIndex;
  m_selection = &data.m_geoSelOrv;
  KglGraphWidget* g = m_graph->getGraph(0, 0);
  // Only this data is shown: an earlier device's points go first.
  m_graph->clear(g);
  // Each set gets room for the longest series before the first point is added. With 500 norms the
  // x axis ends at 500; with none it ends at 1, so that the range never has zero width.
  const int count = std::max({m_normMeas->size(), m_normSelMeas->size(), m_normOrv->size()});
  for (KglDataSet* s : m_sets) m_graph->setMaxItemCount(s, count);
  m_graph->setAxisLimits(g, 'x', 0, count > 0 ? count : 1);
  m_graph->setScopeOffset(g, -1);
  // The x value of a sample is its number in the sample-number vector.
  const int numbered = m_sampleIndex->size();
  // Limited by the sample numbers as well as by the norms: 1000 norms with 900 numbers plot 900
  // points instead of reading past the end.
  const int before = std::min(m_normMeas->size(), numbered);
  for (int i = 0; i < before; ++i) m_graph->addData(0, 0, 1, (*m_sampleIndex)[i], (*m_normMeas)[i]);
  const int after = std::min(m_normOrv->size(), numbered);
  for (int i = 0; i < after; ++i) m_graph->addData(0, 0, 2, (*m_sampleIndex)[i], (*m_normOrv)[i]);
  // The selection has an entry for each sample, but the selected norms are packed without gaps, so
  // next moves on only at a selected sample. Selection 1, 0, 1 with sample numbers 0, 1, 2 and
  // norms a, b puts a at 0 and b at 2.
  int next = 0;
  const int selectable = std::min(m_selection->size(), numbered);
  for (int j = 0; j < selectable && next < m_normSelMeas->size(); ++j)
    if (qFuzzyCompare((*m_selection)[j], 1.0)) m_graph->addData(0, 0, 0, (*m_sampleIndex)[j], (*m_normSelMeas)[next++]);
}

// ---- OrvResidualResultView ----------------------------------------------------------

OrvResidualResultTitleWidget::OrvResidualResultTitleWidget(QWidget* parent)
    : QWidget(parent), m_label(new QLabel) {
  m_label->setObjectName(QStringLiteral("titleLabel"));
  QHBoxLayout* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setAlignment(Qt::AlignHCenter);
  l->addWidget(m_label);
}

void OrvResidualResultTitleWidget::setTitle(const QString& title) { m_label->setText(title); }

QString OrvResidualResultTitleWidget::getTitle() const { return m_label->text(); }

OrvResidualResultView::OrvResidualResultView(QWidget* parent, Qt::WindowFlags flags) : OrvResultView(parent, flags) {
  setWindowTitle(tr("Histogram Residuals"));
  // The splitter and the panes start without a parent. Adding the panes to the splitter, and the
  // splitter to the layout, gives them one that deletes them with the view.
  QSplitter* splitter = new QSplitter(Qt::Vertical);
  const QString titles[2] = {tr("Magnetic Residual"), tr("Vertical Residual")};
  // The pane index has to match the hist and bins arrays in setData: 0 takes the magnetic
  // residual, 1 the other one.
  for (int p = 0; p < 2; ++p) {
    QWidget* pane = new QWidget;
    QVBoxLayout* l = new QVBoxLayout(pane);
    m_panes[p].title = new OrvResidualResultTitleWidget;
    m_panes[p].title->setTitle(titles[p]);
    m_panes[p].graph = orvMakeResultGraph(pane, tr("Normalized Residual"), tr("Frequency"),
                                          {{nullptr, 1, 0}, {nullptr, 33, 0x808080}, {nullptr, 33, 0x0000FF}},
                                          m_panes[p].sets);
    m_panes[p].graph->toolbar()->setMode(0);
    l->addWidget(m_panes[p].title);
    l->addWidget(m_panes[p].graph);
    splitter->addWidget(pane);
  }
  QVBoxLayout* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(splitter);
}

// Finds the extremes over both panes first and then gives both graphs the same axes, so that the
// two histograms can be compared by eye. Unlike the norm view it keeps no pointer to the data.
void OrvResidualResultView::setData(const OrvResultData& data) {
  const QVector<double>* hist[2] = {&data.m_histResidualMagnetic, &data.m_histResidualZ};
  const QVector<double>* bins[2] = {&data.m_histResidualBins, &data.m_histResidualBinsZ};
  const QVector<double>& modelBins = data.m_histResidualsModelBins;
  const QVector<double>& model = data.m_histResidualsModel;
  const int countModel = std::min(modelBins.size(), model.size());
  int count[2];
  for (int p = 0; p < 2; ++p) count[p] = std::min(hist[p]->size(), bins[p]->size());
  // Starting a maximum at the lowest double lets negative values count and marks an empty vector:
  // a maximum still at its start means that no value was seen. In the same way minBin <= maxBin
  // holds only after at least one model bin.
  double maxModel = std::numeric_limits<double>::lowest(), maxHist = std::numeric_limits<double>::lowest();
  double minBin = std::numeric_limits<double>::max(), maxBin = std::numeric_limits<double>::lowest();
  for (double v : model) maxModel = std::max(maxModel, v);
  for (double b : modelBins) minBin = std::min(minBin, b), maxBin = std::max(maxBin, b);
  for (int p = 0; p < 2; ++p)
    for (double v : *hist[p]) maxHist = std::max(maxHist, v);
  // Empty vectors leave the maxima at their start: the axes then run from 0 to 1.
  const double yTop = std::max(maxModel, maxHist);
  const bool haveY = yTop > std::numeric_limits<double>::lowest();
  const bool haveBins = minBin <= maxBin;
  const bool haveModel = maxModel > std::numeric_limits<double>::lowest();
  for (int p = 0; p < 2; ++p) {
    KglWidget* w = m_panes[p].graph;
    KglGraphWidget* g = w->getGraph(0, 0);
    w->clear(g);
    w->setMaxItemCount(m_panes[p].sets[0], countModel);
    w->setMaxItemCount(m_panes[p].sets[1], count[p]);
    w->setMaxItemCount(m_panes[p].sets[2], count[p]);
    for (int i = 0; i < count[p]; ++i) {
      // With 10 bins, numbers 0 and 9 go to set 2 and 1 to 8 to set 1. A single bin counts as
      // outer.
      const bool outer = i == 0 || i >= count[p] - 1;
      w->addData(0, 0, outer ? 2 : 1, (*bins[p])[i], (*hist[p])[i]);
    }
    // The limit follows the highest of the model and both histograms, the scale the model alone: a
    // model peak of 0.4 and a histogram peak of 0.8 give a limit of 1.04 and a scale up to 0.52.
    w->setAxisLimits(g, 'y', 0, haveY ? 1.3 * yTop : 1);
    // Bins from -3 to 3 give an axis from -3.3 to 3.3. The factor widens both ends only for bins
    // that lie on both sides of zero.
    w->setAxisScale(g, 'x', haveBins ? 1.1 * minBin : 0, haveBins ? 1.1 * maxBin : 1);
    w->setAxisScale(g, 'y', 0, haveModel ? 1.3 * maxModel : 1);
  }
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < countModel; ++i) m_panes[p].graph->addData(0, 0, 0, modelBins[i], model[i]);
    m_panes[p].graph->setScopeOffset(m_panes[p].graph->getGraph(0, 0), -1);
  }
}

// ---- OrvResultViewMdi ---------------------------------------------------------------

OrvResultViewMdi::OrvResultViewMdi(const OrvResultData& data, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_data(data), m_area(new QMdiArea) {
  // The area is created without a parent and gets one from the layout below. The data is held by
  // reference, not copied, so its owner must outlive this widget.
  m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QGridLayout* l = new QGridLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(m_area, 0, 0);
}

void OrvResultViewMdi::tileSubWindows() { m_area->tileSubWindows(); }

void OrvResultViewMdi::cascadeSubWindows() { m_area->cascadeSubWindows(); }

// View needs a default constructor and a setData that takes the result data. The views have no
// common setData in their base class, hence a template.
template <class View>
void OrvResultViewMdi::openView() {
  // Override cursors form a stack, so this call needs its matching restore at the end.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The view has no parent here; addSubWindow wraps it in a sub-window that takes it over. The
  // data goes in before show, so the first paint already has it.
  View* view = new View;
  view->setData(m_data);
  QMdiSubWindow* sub = m_area->addSubWindow(view);
  sub->show();
  QApplication::restoreOverrideCursor();
}

void OrvResultViewMdi::openNewNormPlot() { openView<OrvNormResultView>(); }

void OrvResultViewMdi::openNewQuiverPlot() { openView<OrvQuiverResultView>(); }

void OrvResultViewMdi::openNewResidualPlot() { openView<OrvResidualResultView>(); }

void OrvResultViewMdi::openNewSpherePlot() { openView<OrvSphereEllipseResultView>(); }

// ---- OrvResultViewer ----------------------------------------------------------------

OrvResultViewer::OrvResultViewer(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), m_data(new OrvResultData) {
  // The data exists by now, since the initialiser list creates it, and the area may take a
  // reference to it. The actions come before the menus and connections, which both index
  // m_actions.
  m_mdi = new OrvResultViewMdi(*m_data, this);
  setCentralWidget(m_mdi);
  constructActions();
  constructMenus();
  connectActions();
}

// The views refer to the data: they go with the document area before it.
OrvResultViewer::~OrvResultViewer() { delete m_mdi; }

// A null handle, or a device without a valid result, leaves the data as it was. Plots already open
// are not refreshed.
void OrvResultViewer::setOrvResultData(const ZvOrv* handle, const ZvDeviceId& device) {
  if (handle) m_data->read(*handle, device);
}

void OrvResultViewer::constructActions() {
  // The order is a contract: constructMenus and connectActions pick actions by position, 0 and 1
  // for the window menu and 2 to 5 for the plots. A new action needs its place in both.
  for (const QString& text : {tr("Tile"), tr("Cascade"), tr("Norm before and after Ortivo Mapping"),
                              tr("Spatial Distribution of Difference"), tr("Histogram Residuals"),
                              tr("Magnetic Field Mapping Result")})
    m_actions.append(new QAction(text, this));
}

void OrvResultViewer::constructMenus() {
  QMenu* plots = menuBar()->addMenu(tr("&Plots"));
  for (int i = 2; i < 6; ++i) plots->addAction(m_actions[i]);
  QMenu* window = menuBar()->addMenu(tr("&Window"));
  window->addAction(m_actions[0]);
  window->addAction(m_actions[1]);
}

void OrvResultViewer::connectActions() {
  // Entry i handles action i, so this table must keep the order of constructActions. The slots
  // take no argument; Qt drops the checked flag that triggered carries.
  void (OrvResultViewer::*handlers[])() = {
      &OrvResultViewer::handleActionTileSubWindows, &OrvResultViewer::handleCascadeSubWindows,
      &OrvResultViewer::handleNewNormPlot,          &OrvResultViewer::handleNewQuiverPlot,
      &OrvResultViewer::handleNewResidualPlot,      &OrvResultViewer::handleNewSpherePlot};
  for (int i = 0; i < 6; ++i) connect(m_actions[i], &QAction::triggered, this, handlers[i]);
}

void OrvResultViewer::handleActionTileSubWindows() { m_mdi->tileSubWindows(); }

void OrvResultViewer::handleCascadeSubWindows() { m_mdi->cascadeSubWindows(); }

void OrvResultViewer::handleNewNormPlot() { m_mdi->openNewNormPlot(); }

void OrvResultViewer::handleNewQuiverPlot() { m_mdi->openNewQuiverPlot(); }

void OrvResultViewer::handleNewResidualPlot() { m_mdi->openNewResidualPlot(); }

void OrvResultViewer::handleNewSpherePlot() { m_mdi->openNewSpherePlot(); }
