// The widget: grid, tool bar and its modes, linked axes, fonts, version, export;
// the x window (scope offset, follow, time) and the scaling methods of a graph.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "kgl_test_app.h"

namespace {
struct Range {
  double x0, x1, y0, y1;
};
// The fields of r have no initial values; visibleRange has to write all four through its reference
// parameters.
Range rangeOf(const KglGraphWidget& g) {
  Range r;
  g.visibleRange(r.x0, r.x1, r.y0, r.y1);
  return r;
}
}  // namespace

TEST(KglWidget, GridAndGraphs) {
  KglWidget w(3, 1, QString());
  int rows = 0, cols = 0;
  // Rows come first, then columns, as in the constructor. Valid positions here are rows 0 to 2 in
  // column 0; others give null, negative ones included.
  w.getLayout(rows, cols);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 1);
  EXPECT_NE(w.getGraph(2, 0), nullptr);
  EXPECT_NE(w.getGraph(0, 0), w.getGraph(1, 0));
  EXPECT_EQ(w.getGraph(3, 0), nullptr);
  EXPECT_EQ(w.getGraph(0, 1), nullptr);
  EXPECT_EQ(w.getGraph(-1, 0), nullptr);
  EXPECT_EQ(w.getGraph(0, 0)->parentWidget(), &w);

  // Layout selection: a tool bar button that shows the grid transposed.
  w.resize(600, 600);
  // Geometry is only meaningful once the window is shown and its layout has run, so the position
  // checks need this call and the event processing below.
  w.show();
  EXPECT_TRUE(w.toolbar()->layoutButtonVisible());
  w.setTransposed(true);
  QCoreApplication::processEvents();
  // Transposing moves the graphs on screen only: getGraph still uses the original row and column.
  // Graphs 0 and 2, once stacked, now share a top edge.
  EXPECT_EQ(w.getGraph(0, 0)->geometry().top(), w.getGraph(2, 0)->geometry().top());
  EXPECT_LT(w.getGraph(0, 0)->geometry().left(), w.getGraph(1, 0)->geometry().left());
  w.setAllowLayoutSelection(false);
  EXPECT_FALSE(w.toolbar()->layoutButtonVisible());
  // A grid of one cell looks the same transposed, so there is nothing to choose and no button.
  KglWidget single(1, 1, QString());
  EXPECT_FALSE(single.toolbar()->layoutButtonVisible());
}

TEST(KglWidget, ToolBarStateReachesEveryGraph) {
  KglWidget w(3, 1, QString());
  KglToolBar* t = w.toolbar();
  for (int r = 0; r < 3; ++r) EXPECT_EQ(w.getGraph(r, 0)->state(), KglModeFollow);
  // Follow comes last on purpose: the invalid mode set after the loop must leave exactly this one
  // in place.
  for (int mode : {KglModeZoom, KglModeOff, KglModeFollow}) {
    t->setMode(mode);
    EXPECT_EQ(t->mode(), mode);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(w.getGraph(r, 0)->state(), mode);
  }
  t->setMode(5);
  EXPECT_EQ(t->mode(), KglModeFollow);
  w.getGraph(1, 0)->setMode(KglModeOff);  // setting the tool bar again re-applies its mode
  // The tool bar is already in follow mode, so a shortcut for an unchanged mode would leave graph
  // 1 switched off.
  t->setMode(KglModeFollow);
  EXPECT_EQ(w.getGraph(1, 0)->state(), KglModeFollow);

  t->setZoomButtonsVisible(false);
  t->setExportButtonVisible(false);
  EXPECT_FALSE(t->zoomButtonsVisible());
  EXPECT_FALSE(t->exportButtonVisible());
  t->setTimeAxisMode(true);
  EXPECT_TRUE(t->timeAxisMode());
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(w.getGraph(r, 0)->timeAxisMode());

  w.setToolBarEnabled(false);
  EXPECT_FALSE(t->isEnabled());
  w.setToolBarHidden(true);
  // The window was never shown, so isVisible() would be false in either case; isHidden() tells
  // whether the bar itself was hidden.
  EXPECT_TRUE(t->isHidden());
  w.setLegendLayout(KglLegendBelow);
  EXPECT_EQ(w.getGraph(2, 0)->legendLayout(), KglLegendBelow);
}

TEST(KglWidget, LinkedXAxesZoomTogether) {
  // The same steps run with linking off and on, so the unlinked run shows that the other graphs
  // move because of the link alone.
  for (int link : {0, 1}) {
    KglWidget w(3, 1, QString());
    w.linkAxes(link);
    for (int r = 0; r < 3; ++r) {
      KglDataSet* s = w.getGraph(r, 0)->addDataSet(KglStyleLine, Qt::red, 1000);
      for (int i = 0; i < 1000; ++i) s->addData(i % 7);
    }
    w.getGraph(1, 0)->zoomX(4.0);
    const Range zoomed = rangeOf(*w.getGraph(1, 0));
    // A capacity of 1000 shows samples 0 to 999, so zooming by 4 leaves a width of 249.75.
    EXPECT_NEAR(zoomed.x1 - zoomed.x0, 999.0 / 4, 1e-9);
    for (int r : {0, 2}) {
      const Range other = rangeOf(*w.getGraph(r, 0));
      SCOPED_TRACE(testing::Message() << "link " << link << " graph " << r);
      EXPECT_EQ(w.getGraph(r, 0)->isZoomed(), link != 0);
      if (link) {
        // Compared exactly, unlike the widths: linked graphs must show the identical range, not a
        // nearly equal one.
        EXPECT_EQ(other.x0, zoomed.x0);
        EXPECT_EQ(other.x1, zoomed.x1);
      } else {
        EXPECT_EQ(other.x1 - other.x0, 999.0);
      }
    }
    w.getGraph(0, 0)->resetZoom();
    // The reset was made on graph 0, so graph 1 loses its zoom only when the axes are linked.
    EXPECT_EQ(w.getGraph(1, 0)->isZoomed(), link == 0);
    // The tool bar's zoom buttons zoom every graph once, linked or not.
    emit w.toolbar()->zoomResetRequested();
    // One step zooms by 1.5, leaving a width of 666. If each graph also passed its step on to the
    // linked ones, three steps would add up to 1.5 cubed and leave only 296. The reset before it
    // clears the zoom that graph 1 still has in the unlinked run.
    emit w.toolbar()->zoomInRequested();
    for (int r = 0; r < 3; ++r) {
      const Range z = rangeOf(*w.getGraph(r, 0));
      EXPECT_NEAR(z.x1 - z.x0, 999.0 / 1.5, 1e-9) << "link " << link << " graph " << r;
    }
  }
}

TEST(KglWidget, MouseZoomFollowsTheMode) {
  KglWidget w(1, 1, QString());
  w.resize(500, 400);
  KglGraphWidget* g = w.getGraph(0, 0);
  KglDataSet* s = g->addDataSet(KglStyleLine, Qt::red, 100);
  for (int i = 0; i < 100; ++i) s->addData(i);
  w.show();
  QCoreApplication::processEvents();
  // Taken after the show and event processing, because the mouse positions are derived from the
  // final size of the graph.
  const QRectF plot = g->plotRect(g->rect());
  const QPoint a(int(plot.left() + plot.width() * 0.25), int(plot.top() + plot.height() * 0.25));
  const QPoint b(int(plot.left() + plot.width() * 0.75), int(plot.top() + plot.height() * 0.75));
  auto dragZoom = [&]() {
    QMouseEvent press(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // For a move, Qt names no button as the cause but lists the left one as held; the release is
    // the reverse. sendEvent delivers at once, so events on the stack are fine.
    QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    for (QMouseEvent* e : {&press, &move, &release}) QCoreApplication::sendEvent(g, e);
  };
  const Range full = rangeOf(*g);
  // Also guards the order of the test: full must still be the visible range when the zoomed one is
  // compared with it.
  dragZoom();  // follow mode: dragging does not zoom
  EXPECT_FALSE(g->isZoomed());
  w.toolbar()->setMode(KglModeZoom);
  dragZoom();
  ASSERT_TRUE(g->isZoomed());
  const Range z = rangeOf(*g);
  // Pixel positions are cut to whole numbers, hence the tolerance of 1. The full x range is 0..99,
  // so the window should run from about 24.75 to 74.25.
  EXPECT_NEAR(z.x0, full.x0 + 0.25 * (full.x1 - full.x0), 1.0);
  EXPECT_NEAR(z.x1, full.x0 + 0.75 * (full.x1 - full.x0), 1.0);
  // Rows grow downwards and values upwards, so the drag's start at a quarter from the top becomes
  // the upper y limit, at 0.75 of the range.
  EXPECT_NEAR(z.y1, full.y0 + 0.75 * (full.y1 - full.y0), 1.0);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(g, &dbl);
  EXPECT_FALSE(g->isZoomed());
  w.toolbar()->setMode(KglModeOff);
  // An angle of 120 is one notch of an ordinary wheel. The same event is sent in two modes, so
  // only the mode can explain the different results.
  QWheelEvent wheel(QPointF(a), g->mapToGlobal(a), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(g, &wheel);
  EXPECT_FALSE(g->isZoomed());
  w.toolbar()->setMode(KglModeFollow);
  QCoreApplication::sendEvent(g, &wheel);
  EXPECT_TRUE(g->isZoomed());
}

TEST(KglGraph, ScopeOffsetPlacesTheWindow) {
  // The window is 100 samples wide, so x1 is x0 + 99. After 150 adds the first 50 are gone and it
  // starts at 50. An offset of 1000 is held at the newest item, 49, while -1 fits the items
  // present, 0..49. In time mode the limits are multiplied by 0.01.
  struct Case {
    int adds;
    int offset;
    bool time;
    double x0, x1;
  } cases[] = {
      {50, 0, false, 0, 99},       {50, 10, false, 10, 109},   {50, -1, false, 0, 49},
      {50, 1000, false, 49, 148},  {150, 0, false, 50, 149},   {150, -1, false, 50, 149},
      {50, 0, true, 0, 0.99},      {150, 0, true, 0.5, 1.49},  {0, 0, false, 0, 99},
  };
  for (const Case& c : cases) {
    KglGraphWidget g;
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 100);
    for (int i = 0; i < c.adds; ++i) s->addData(std::sin(i * 0.1));
    g.setScopeOffset(c.offset);
    // Set in every case: the sample length alone must not change the range until the time axis
    // mode is on.
    g.setTime(0.01, 0.0);
    g.setTimeAxisMode(c.time);
    const Range r = rangeOf(g);
    SCOPED_TRACE(testing::Message() << c.adds << " items, offset " << c.offset << (c.time ? " time" : ""));
    EXPECT_NEAR(r.x0, c.x0, 1e-9);
    EXPECT_NEAR(r.x1, c.x1, 1e-9);
  }
}

TEST(KglGraph, FollowModeKeepsTheNewestItemInAZoomedWindow) {
  KglGraphWidget g;
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 1000);
  for (int i = 0; i < 400; ++i) s->addData(0.0);
  g.zoomX(10.0);  // a window of about 100 samples around the middle
  const Range before = rangeOf(g);
  // The last of these is sample 999. It lies outside the zoomed window, so the window has to slide
  // until its right edge reaches that sample, keeping its width.
  for (int i = 0; i < 600; ++i) s->addData(0.0);
  const Range follow = rangeOf(g);
  EXPECT_NEAR(follow.x1, 999.0, 1e-9);
  EXPECT_NEAR(follow.x1 - follow.x0, before.x1 - before.x0, 1e-9);
  g.setMode(KglModeOff);
  // The newest sample is now 1049, yet the right edge must remain at 999.
  for (int i = 0; i < 50; ++i) s->addData(0.0);
  EXPECT_NEAR(rangeOf(g).x1, follow.x1, 1e-9);  // off: the window stays
}

TEST(KglGraph, ScopeOffsetKeepsAPointOfATrackInView) {
  KglGraphWidget g;
  g.setAxisScale('x', -1, 1);
  g.setAxisScale('y', -1, 1);
  g.setAutoScaleMethod(KglAutoScaleFixed);
  KglDataSet* s = g.addDataSet(KglStyleLineMarkers, Qt::red, 2147483648LL);
  s->addData(11.5, 48.1);
  // The offset is the index of the newest item, here 0, converted because the setter takes an int.
  // On a track the window is centred on that item's point in x and y.
  g.setScopeOffset(int(s->getItemCount() - 1));
  const Range r = rangeOf(g);
  EXPECT_NEAR(0.5 * (r.x0 + r.x1), 11.5, 1e-9);
  EXPECT_NEAR(0.5 * (r.y0 + r.y1), 48.1, 1e-9);
  // Only the position may change: the width of 2 from the fixed scale -1..1 stays.
  EXPECT_NEAR(r.x1 - r.x0, 2.0, 1e-9);
}

TEST(KglGraph, AutoScaleMethods) {
  // 0..99 then 200 items of 5: the ring of 100 keeps only the fives.
  struct Case {
    // A flat fit of fives gets 0.25 on both sides, 5 percent of the value. Growing remembers 0..99
    // although those items were dropped, and adds 5 percent of 99, which is 4.95, at both ends. A
    // given scale overrides the automatic fit but not the growing one.
    KglAutoScaleMethod method;
    bool scale;  // y scale -1..1 given
    double lo, hi;
  } cases[] = {
      {KglAutoScaleFixed, false, 0, 1},         {KglAutoScaleFixed, true, -1, 1},
      {KglAutoScaleAuto, true, -1, 1},          {KglAutoScaleAuto, false, 4.75, 5.25},
      {KglAutoScaleGrow, false, -4.95, 103.95}, {KglAutoScaleGrow, true, -4.95, 103.95},
  };
  for (const Case& c : cases) {
    KglGraphWidget g;
    g.setAutoScaleMethod(c.method);
    // Given before any data arrives, so the growing method starts out from this scale and must
    // still widen past it.
    if (c.scale) g.setAxisScale('y', -1, 1);
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 100);
    for (int i = 0; i < 100; ++i) s->addData(i);
    for (int i = 0; i < 200; ++i) s->addData(5.0);
    const Range r = rangeOf(g);
    SCOPED_TRACE(testing::Message() << "method " << c.method << (c.scale ? " with scale" : ""));
    EXPECT_NEAR(r.y0, c.lo, 1e-6);
    EXPECT_NEAR(r.y1, c.hi, 1e-6);
  }
  // The minimum span widens a flat fit; limits bound it.
  KglGraphWidget g;
  // A span of 0.0001 centred on 1.0 would end at 1.00005, above the limit of 1.00002. The range
  // must move down to 0.99992..1.00002 and keep its full span, not be cut short.
  g.setAxisMinScale('y', 0.0001);
  g.setAxisLimits('y', 0.0, 1.00002);
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 0);
  for (int i = 0; i < 10; ++i) s->addData(1.0);
  const Range r = rangeOf(g);
  EXPECT_NEAR(r.y1 - r.y0, 0.0001, 1e-12);
  EXPECT_NEAR(r.y1, 1.00002, 1e-12);
  // Equal axes: one unit is as long on both axes.
  KglGraphWidget e;
  e.resize(400, 300);
  e.setEqualAxes(true);
  KglDataSet* p = e.addDataSet(KglStyleLine, Qt::red, 0);
  p->addData(0.0, 0.0);
  // The data is 10 wide and 1 high on a plot that isn't shaped that way, so one axis must show
  // more than the data needs to make units per pixel equal.
  p->addData(10.0, 1.0);
  const Range q = rangeOf(e);
  const QRectF plot = e.plotRect(e.rect());
  EXPECT_NEAR((q.x1 - q.x0) / plot.width(), (q.y1 - q.y0) / plot.height(), 1e-9);
}

TEST(KglWidget, RepaintsAreCoalesced) {
  KglWidget w(1, 1, QString());
  w.resize(300, 200);
  w.show();
  KglGraphWidget* g = w.getGraph(0, 0);
  KglDataSet* s = g->addDataSet(KglStyleLine, Qt::red, 1000);
  struct Counter : QObject {
    int paints = 0;
    // Returning false lets the event go on to the graph, which still paints normally while being
    // counted.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  g->installEventFilter(&counter);
  // The initial paints (the show's, the one the new data set scheduled) are over once
  // 200 ms pass without one.
  QElapsedTimer t;
  // Starting seen at -1 forces at least one round. The limit of 10 rounds ends the wait after
  // about 2 seconds if paints never stop.
  for (int seen = -1, round = 0; seen != counter.paints && round < 10; ++round) {
    seen = counter.paints;
    t.restart();
    while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  counter.paints = 0;
  // Must match the interval the widget uses: if it were longer here, the check for zero paints
  // could run after the timer was due and fail.
  constexpr int kRepaintIntervalMs = 40;  // the widget's coalescing interval
  QElapsedTimer since;
  // Started before the adds, so the time they take counts as well when deciding whether the timer
  // may already have fired.
  since.start();
  for (int i = 0; i < 1000; ++i) s->addData(i);
  QCoreApplication::processEvents();
  // Nothing until the repaint timer fires (it may be due already on a slow machine).
  if (since.elapsed() < kRepaintIntervalMs) EXPECT_EQ(counter.paints, 0);
  // The 3 second limit turns a repaint that never comes into a failed expectation instead of an
  // endless loop.
  t.restart();
  while (counter.paints == 0 && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // One more pass gives a second paint that is already queued the chance to be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
}

TEST(KglWidget, FontFileAndFallback) {
  // A font file that can't be loaded is no error: the family stays empty and the graphs keep the
  // application's font.
  KglWidget missing(1, 1, QStringLiteral("/nonexistent/fonts/arial.ttf"));
  EXPECT_TRUE(missing.fontFamily().isEmpty());
  EXPECT_EQ(missing.getGraph(0, 0)->font(), QApplication::font());
  const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // Leaves the test at this point; the checks on the missing font above have already run and still
  // count.
  if (!QFile::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core not installed";
  // Two widgets load the same file, and the second must end up with the same family as the first.
  KglWidget w(1, 1, dejavu), again(1, 1, dejavu);
  EXPECT_EQ(w.fontFamily(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(w.getGraph(0, 0)->font().family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(again.fontFamily(), w.fontFamily());
}

TEST(KglWidget, VersionAndExport) {
  const ZvVersion v = KglWidget::getVersion();
  // The caller supplies the string and the function fills it in through the pointer.
  ZvString text;
  ZvVersion_toString(&v, &text);
  EXPECT_STREQ(text.c_str(), "1.0.0");

  KglWidget w(1, 1, QString());
  // The widget is never shown, so the export must work from the size set here; the picture read
  // back has to be exactly that large.
  w.resize(320, 240);
  KglDataSet* s = w.getGraph(0, 0)->addDataSet(KglStyleLine, Qt::red, 10);
  for (int i = 0; i < 10; ++i) s->addData(i);
  // Removes its directory and the picture in it when the test ends.
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("graph.png"));
  ASSERT_TRUE(w.exportImage(path));
  QImage back(path);
  EXPECT_EQ(back.size(), QSize(320, 240));
  EXPECT_FALSE(w.exportImage(QString()));
  // The parent directories don't exist; the export must report the failure through its result.
  EXPECT_FALSE(w.exportImage(QDir(dir.path()).filePath(QStringLiteral("no/such/dir/graph.png"))));
}
