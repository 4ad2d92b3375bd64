// The result viewer and its 2-D views: norm points per data set, residual bins split
// into inner and outer sets, the viewer's menus and its document area.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cmath>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "orvquiver.h"
#include "orvresultdata.h"
#include "orvresultviewer.h"
#include "orvspherewidget.h"
#include "wizard_test_app.h"

namespace {

class OrvResultViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wizardTestApplication(); }
};

// n samples, those with used(i) selected; norms that tell the samples apart.
template <class Used>
OrvResultData normData(int n, Used used) {
  OrvResultData d;
  for (int i = 0; i < n; ++i) {
    d.m_sampleIndex.append(i);
    d.m_normMagFieldMeas.append(1.5 + 0.001 * i);
    d.m_normMagFieldOrv.append(1.0 + 0.0001 * i);
    d.m_geoSelOrv.append(used(i) ? 1.0 : 0.0);
    if (used(i)) d.m_normGeoSelMagFieldMeas.append(d.m_normMagFieldMeas.last());
  }
  return d;
}

}  // namespace

TEST_F(OrvResultViewerTest, NormViewShowsBeforeAfterAndTheSamplesUsed) {
  OrvNormResultView view;
  EXPECT_EQ(QStringLiteral("Norm before and after Ortivo Mapping"), view.windowTitle());
  KglGraphWidget* g = view.graph()->getGraph(0, 0);
  EXPECT_EQ(QStringLiteral("Norm"), g->axisLabel('y'));
  EXPECT_EQ(QStringLiteral("Sample #"), g->axisLabel('x'));
  ASSERT_EQ(3, g->dataSetCount());
  EXPECT_EQ(QStringLiteral("Data used for ORV"), view.dataSet(0)->label());
  EXPECT_EQ(49, view.dataSet(0)->style());
  EXPECT_EQ(QColor(0, 0, 255), view.dataSet(1)->colour());
  EXPECT_EQ(QColor(255, 0, 0), view.dataSet(2)->colour());

  // 150 samples, 90 of them used (two of every five dropped).
  const OrvResultData d = normData(150, [](int i) { return i % 5 > 1; });
  ASSERT_EQ(90, d.m_normGeoSelMagFieldMeas.size());
  view.setData(d);
  EXPECT_EQ(90, view.dataSet(0)->getItemCount());
  EXPECT_EQ(150, view.dataSet(1)->getItemCount());
  EXPECT_EQ(150, view.dataSet(2)->getItemCount());
  for (int s = 0; s < 3; ++s) EXPECT_EQ(150, view.dataSet(s)->maxItemCount());
  double lo = 0, hi = 0;
  g->axisLimits('x', lo, hi);
  EXPECT_EQ(0.0, lo);
  EXPECT_EQ(150.0, hi);
  EXPECT_EQ(-1, g->scopeOffset());
  // The used points sit at the selected sample numbers with their measured norms.
  for (qint64 k = 0; k < view.dataSet(0)->getItemCount(); ++k) {
    const int j = static_cast<int>(view.dataSet(0)->x(k));
    EXPECT_EQ(1.0, d.m_geoSelOrv[j]) << j;
    EXPECT_EQ(d.m_normMagFieldMeas[j], view.dataSet(0)->y(k)) << j;
  }
  EXPECT_EQ(d.m_normMagFieldOrv[149], view.dataSet(2)->y(149));

  // Another device's data replaces the points; fewer selected norms than selected
  // samples stop the used set there.
  OrvResultData e = normData(10, [](int) { return true; });
  e.m_normGeoSelMagFieldMeas.resize(4);
  view.setData(e);
  EXPECT_EQ(4, view.dataSet(0)->getItemCount());
  EXPECT_EQ(3.0, view.dataSet(0)->x(3));
  EXPECT_EQ(10, view.dataSet(1)->getItemCount());
  EXPECT_EQ(e.m_normMagFieldMeas[0], view.dataSet(1)->y(0));
  // No result: nothing drawn, the x axis falls back to 0 … 1.
  OrvResultData empty;
  view.setData(empty);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(0, view.dataSet(s)->getItemCount());
  g->axisLimits('x', lo, hi);
  EXPECT_EQ(1.0, hi);
}

TEST_F(OrvResultViewerTest, ResidualViewPutsTheEndBinsIntoTheOuterSet) {
  OrvResidualResultView view;
  EXPECT_EQ(QStringLiteral("Histogram Residuals"), view.windowTitle());
  EXPECT_EQ(QStringLiteral("Magnetic Residual"), view.title(0)->getTitle());
  EXPECT_EQ(QStringLiteral("Vertical Residual"), view.title(1)->getTitle());
  EXPECT_EQ(QStringLiteral("Normalized Residual"), view.graph(1)->getGraph(0, 0)->axisLabel('x'));
  EXPECT_EQ(QStringLiteral("Frequency"), view.graph(1)->getGraph(0, 0)->axisLabel('y'));
  OrvResultData d;
  for (int i = 0; i < 81; ++i) {
    d.m_histResidualBins.append(-4 + 0.1 * i);
    d.m_histResidualMagnetic.append(std::exp(-0.5 * d.m_histResidualBins.last() * d.m_histResidualBins.last()));
  }
  // The second histogram is shorter than its bins: the shorter count serves.
  d.m_histResidualBinsZ = d.m_histResidualBins;
  d.m_histResidualZ = d.m_histResidualMagnetic.mid(0, 41);
  for (int i = 0; i < 1601; ++i) {
    d.m_histResidualsModelBins.append(-8 + 0.01 * i);
    d.m_histResidualsModel.append(0.4 * std::exp(-0.5 * d.m_histResidualsModelBins.last() * d.m_histResidualsModelBins.last()));
  }
  view.setData(d);
  const struct {
    int pane, n;
  } panes[] = {{0, 81}, {1, 41}};
  for (const auto& p : panes) {
    SCOPED_TRACE(p.pane);
    EXPECT_EQ(1601, view.dataSet(p.pane, 0)->getItemCount());
    ASSERT_EQ(p.n - 2, view.dataSet(p.pane, 1)->getItemCount());
    ASSERT_EQ(2, view.dataSet(p.pane, 2)->getItemCount());
    EXPECT_EQ(d.m_histResidualBins[0], view.dataSet(p.pane, 2)->x(0));
    EXPECT_EQ(d.m_histResidualBins[p.n - 1], view.dataSet(p.pane, 2)->x(1));
    EXPECT_EQ(d.m_histResidualBins[1], view.dataSet(p.pane, 1)->x(0));
    EXPECT_EQ(p.n, view.dataSet(p.pane, 1)->maxItemCount());
    EXPECT_EQ(QColor(0x80, 0x80, 0x80), view.dataSet(p.pane, 1)->colour());
    double lo = 0, hi = 0;
    view.graph(p.pane)->getGraph(0, 0)->axisLimits('y', lo, hi);
    EXPECT_EQ(0.0, lo);
    EXPECT_DOUBLE_EQ(1.3, hi);  // the histogram's peak 1 beats the model's 0.4
  }
  // No result: no points, finite axes.
  OrvResidualResultView empty;
  empty.setData(OrvResultData());
  for (int s = 0; s < 3; ++s) EXPECT_EQ(0, empty.dataSet(0, s)->getItemCount());
  double lo = 0, hi = 0;
  empty.graph(0)->getGraph(0, 0)->axisLimits('y', lo, hi);
  EXPECT_EQ(1.0, hi);
}

TEST_F(OrvResultViewerTest, ViewerMenusAndItsDocumentArea) {
  OrvResultViewer viewer;
  const QStringList texts{"Tile", "Cascade", "Norm before and after Ortivo Mapping",
                          "Spatial Distribution of Difference", "Histogram Residuals",
                          "Magnetic Field Mapping Result"};
  ASSERT_EQ(6, viewer.actions().size());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(texts[i], viewer.actions()[i]->text());
    EXPECT_TRUE(viewer.actions()[i]->shortcut().isEmpty());
  }
  const QList<QAction*> menus = viewer.menuBar()->actions();
  ASSERT_EQ(2, menus.size());
  EXPECT_EQ(QStringLiteral("&Plots"), menus[0]->text());
  EXPECT_EQ(QStringLiteral("&Window"), menus[1]->text());
  QStringList plotTexts;
  for (QAction* a : menus[0]->menu()->actions()) plotTexts << a->text();
  EXPECT_EQ(texts.mid(2), plotTexts);
  ASSERT_EQ(2, menus[1]->menu()->actions().size());
  EXPECT_EQ(QStringLiteral("Tile"), menus[1]->menu()->actions()[0]->text());

  // A view device without a session: the data keeps its defaults.
  viewer.setOrvResultData(nullptr, ZvDeviceId_make(1));
  EXPECT_TRUE(viewer.resultData().m_magFieldOrv.isEmpty());
  viewer.show();
  QMdiArea* area = viewer.mdi()->mdiArea();
  EXPECT_EQ(Qt::ScrollBarAsNeeded, area->horizontalScrollBarPolicy());
  // Each plot kind from the menu, the norm plot twice: five independent sub-windows.
  viewer.actions()[2]->trigger();
  viewer.actions()[2]->trigger();
  viewer.actions()[3]->trigger();
  viewer.actions()[4]->trigger();
  viewer.actions()[5]->trigger();
  const QList<QMdiSubWindow*> subs = area->subWindowList();
  ASSERT_EQ(5, subs.size());
  EXPECT_NE(subs[0]->widget(), subs[1]->widget());
  EXPECT_NE(nullptr, qobject_cast<OrvNormResultView*>(subs[1]->widget()));
  EXPECT_NE(nullptr, qobject_cast<OrvQuiverResultView*>(subs[2]->widget()));
  EXPECT_NE(nullptr, qobject_cast<OrvResidualResultView*>(subs[3]->widget()));
  EXPECT_NE(nullptr, qobject_cast<OrvSphereEllipseResultView*>(subs[4]->widget()));
  for (QMdiSubWindow* s : subs) EXPECT_TRUE(s->isVisible());
  // Closing a plot deletes it; the menu opens it again.
  QPointer<QWidget> closed = subs[0]->widget();
  subs[0]->close();
  QTRY_VERIFY(closed.isNull());
  QTRY_COMPARE(area->subWindowList().size(), 4);
  viewer.actions()[2]->trigger();
  EXPECT_EQ(5, area->subWindowList().size());
  viewer.actions()[0]->trigger();
  // Tiled: no two sub-windows overlap.
  const QList<QMdiSubWindow*> tiled = area->subWindowList();
  for (int i = 0; i < tiled.size(); ++i)
    for (int j = i + 1; j < tiled.size(); ++j)
      EXPECT_FALSE(tiled[i]->geometry().intersects(tiled[j]->geometry())) << i << j;
  // Closing the viewer only hides it.
  viewer.close();
  EXPECT_EQ(5, area->subWindowList().size());
}
