// Offscreen pictures of graphs: curve rows, legend, warning, styles, decimation,
// and the widget-level calling forms against the object forms.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "kgl_test_app.h"

namespace {
const QSize kSize(420, 300);

// Paints the widget without showing it. The image starts out black, so pixels the widget doesn't
// paint would count as black in the colour checks.
QImage render(QWidget& w) {
  QImage img(w.size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  w.render(&img);
  return img;
}

// Each channel is compared on its own, so blended edge pixels still match. With the default
// tolerance Qt::blue accepts (40, 40, 215) but not (41, 0, 255).
bool near(QRgb a, QColor b, int tol = 40) {
  return std::abs(qRed(a) - b.red()) <= tol && std::abs(qGreen(a) - b.green()) <= tol &&
         std::abs(qBlue(a) - b.blue()) <= tol;
}

int countColour(const QImage& img, const QRect& r, QColor c, int tol = 40) {
  int n = 0;
  // Callers may pass areas that reach past the picture; clipping keeps pixel() within valid
  // coordinates. QRect's bottom() and right() are the last pixels inside, hence the <= in the
  // loops.
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (near(img.pixel(x, y), c, tol)) ++n;
  return n;
}

// Rows of one column that have the colour.
std::vector<int> rowsOf(const QImage& img, int x, const QRectF& plot, QColor c) {
  // Rows are collected from top to bottom, so front() is the highest point of the curve and back()
  // the lowest. The first and last rows of the plot are left out.
  std::vector<int> rows;
  for (int y = int(plot.top()) + 1; y < int(plot.bottom()); ++y)
    if (near(img.pixel(x, y), c)) rows.push_back(y);
  return rows;
}

const double kPi = 3.14159265358979323846;

// A graph with a sine of amplitude amp over 200 samples and a fixed y scale.
void sineGraph(KglGraphWidget& g, double amp, QColor colour) {
  g.resize(kSize);
  g.setAxisStyle('a', KglAxisStyle());
  // Together with the fixed method this pins y to -1..1, so tests can turn a value into a row with
  // plain arithmetic, whatever the data is.
  g.setAxisScale('y', -1.0, 1.0);
  g.setAutoScaleMethod(KglAutoScaleFixed);
  // The capacity equals the number of samples, which makes the visible x range exactly 0..199.
  KglDataSet* s = g.addDataSet(KglStyleLine, colour, 200);
  for (int i = 0; i < 200; ++i) s->addData(amp * std::sin(2 * kPi * i / 200));
}
}  // namespace

TEST(KglRender, SineCurveAtTheExpectedRows) {
  KglGraphWidget g;
  sineGraph(g, 0.8, Qt::blue);
  const QImage img = render(g);
  const QRectF plot = g.plotRect(g.rect());
  double x0, x1, y0, y1;
  g.visibleRange(x0, x1, y0, y1);
  EXPECT_DOUBLE_EQ(x0, 0.0);
  EXPECT_DOUBLE_EQ(x1, 199.0);
  EXPECT_DOUBLE_EQ(y0, -1.0);
  EXPECT_DOUBLE_EQ(y1, 1.0);
  for (int i = 5; i < 200; i += 15) {
    // 200 items have 199 steps between them, so item i stands at i / 199 of the width. The sine
    // itself divides by 200, as its period ends one step after the last item.
    const int px = int(std::lround(plot.left() + i / 199.0 * plot.width()));
    // Rows grow downwards, so the height is subtracted from the bottom. At item 50 the value is
    // 0.8, and (0.8 + 1) / 2 puts it 0.9 of the plot height above the bottom.
    const double expect = plot.bottom() - (0.8 * std::sin(2 * kPi * i / 200) + 1) / 2 * plot.height();
    const std::vector<int> rows = rowsOf(img, px, plot, Qt::blue);
    // Stops here on an empty column, because front() and back() need at least one row.
    ASSERT_FALSE(rows.empty()) << "item " << i;
    // The curve is one short run near the expected row, nowhere else in the column.
    EXPECT_LE(std::abs(rows.front() - expect), 3.0) << "item " << i;
    EXPECT_LE(std::abs(rows.back() - expect), 3.0) << "item " << i;
  }
  // Outside the amplitude no curve pixels.
  const double top = plot.bottom() - 0.95 * plot.height();
  // The peak reaches 0.9 of the plot height and the strip begins at 0.95, so the width of the line
  // can't reach into it. The 2 pixel inset avoids the plot's edge.
  EXPECT_EQ(countColour(img, QRect(int(plot.left()) + 2, int(plot.top()) + 2, int(plot.width()) - 4,
                                   int(top - plot.top()) - 2),
                        Qt::blue),
            0);
}

TEST(KglRender, LegendIsDrawnForLabelledSets) {
  KglGraphWidget plain, labelled;
  // An amplitude of 0.3 keeps the curve between 0.35 and 0.65 of the height, well away from the
  // upper corner where the legend is looked for.
  sineGraph(plain, 0.3, Qt::blue);
  sineGraph(labelled, 0.3, Qt::blue);
  labelled.dataSet(0)->setLabel(QStringLiteral("Sine"));
  const QRectF plot = plain.plotRect(plain.rect());
  const QRect corner(int(plot.right()) - 90, int(plot.top()) + 2, 88, 24);
  const QImage a = render(plain), b = render(labelled);
  // The wide tolerance of 90 lets the grey edge pixels of smoothed text count as black. The
  // unlabelled graph must give 0, which proves that the pixels found in the other picture come
  // from the legend.
  EXPECT_EQ(countColour(a, corner, Qt::black, 90), 0);
  EXPECT_GT(countColour(b, corner, Qt::black, 90), 10);  // the text
  EXPECT_GT(countColour(b, corner, Qt::blue, 10), 10);   // the swatch

  // Layout 1: one row below the graph, shown with the newest value in its format.
  labelled.setLegendLayout(KglLegendBelow);
  labelled.dataSet(0)->setLabelFormat(QStringLiteral("%.2f"));
  const QImage c = render(labelled);
  // Must be asked for again after the layout change: the legend row takes its height from the
  // plot, so the earlier rectangle no longer applies.
  const QRectF plot2 = labelled.plotRect(labelled.rect());
  EXPECT_LT(plot2.bottom(), plot.bottom());
  // Starts 20 pixels below the plot to look beneath the axis area; countColour cuts off whatever
  // lies past the picture's lower edge.
  EXPECT_GT(countColour(c, QRect(0, int(plot2.bottom()) + 20, kSize.width(), 60), Qt::blue, 10), 10);
  EXPECT_EQ(countColour(c, corner, Qt::blue, 10), 0);
}

TEST(KglRender, ValidRangeWarningOnlyWhileAShownValueIsOutside) {
  // The sine peaks at item 50 with exactly amp, so 0.85 and 0.95 break the limit of 0.8 and 0.5
  // does not. An offset of 180 starts the window in the flat part at 0.1, so the peak of 0.95 is
  // out of view and must not warn.
  struct Case {
    double amp;
    int scopeOffset;
    bool warn;
  } cases[] = {{0.95, 0, true}, {0.5, 0, false}, {0.85, 0, true}, {0.95, 180, false}};
  for (const Case& c : cases) {
    KglGraphWidget g;
    g.resize(kSize);
    g.setAxisScale('y', -1.0, 1.0);
    g.setAutoScaleMethod(KglAutoScaleFixed);
    g.setValidRange(-0.8, 0.8, QStringLiteral("Warning: Sensor Clipping"));
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::blue, 400);
    // A quarter wave rising to amp, then a flat tail near 0.
    for (int i = 0; i < 100; ++i) s->addData(c.amp * std::sin(kPi * i / 100));
    for (int i = 0; i < 100; ++i) s->addData(0.1);
    g.setScopeOffset(c.scopeOffset);
    SCOPED_TRACE(testing::Message() << c.amp << " offset " << c.scopeOffset);
    // Asked before anything is painted, so the answer must not depend on a previous render.
    EXPECT_EQ(g.validRangeExceeded(), c.warn);
    const QRectF plot = g.plotRect(g.rect());
    const QImage img = render(g);
    const QRect top(int(plot.left()) + 2, int(plot.top()) + 2, int(plot.width()) - 4, 18);
    // The curve may enter this strip, since 0.95 lies near the top, but it is blue and doesn't
    // count as red.
    const int red = countColour(img, top, Qt::red, 60);
    if (c.warn)
      EXPECT_GT(red, 20);
    else
      EXPECT_EQ(red, 0);
  }
}

TEST(KglRender, NoDataTextOnlyWithoutData) {
  KglGraphWidget g;
  g.resize(kSize);
  g.setNoDataText(QStringLiteral("No data available"));
  // The set exists but is empty: the text must depend on whether there are items, not on whether
  // there are sets.
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::blue, 10);
  const QRectF plot = g.plotRect(g.rect());
  const QRect middle(int(plot.center().x()) - 80, int(plot.center().y()) - 10, 160, 20);
  EXPECT_GT(countColour(render(g), middle, Qt::darkGray, 50), 10);
  s->addData(0.5);
  EXPECT_EQ(countColour(render(g), middle, Qt::darkGray, 50), 0);
}

TEST(KglRender, EveryStyleDrawsInItsColour) {
  const int styles[] = {KglStyleLine, KglStyleLineMarkers, KglStyleBars, KglStyleHistogram, KglStyleDots,
                        KglStyleStrobes, 7 /* unknown: a line */};
  for (int style : styles) {
    KglGraphWidget g;
    g.resize(kSize);
    g.setAxisStyle('a', KglAxisStyle());
    KglDataSet* s = g.addDataSet(style, QColor(0, 160, 0), 20);
    for (int i = 0; i < 20; ++i) {
      // The histogram gets explicit x positions 0.5 apart; the other styles use the sample number
      // as x.
      if (style == KglStyleHistogram)
        s->addData(i * 0.5, 1.0 + (i % 5));
      else
        s->addData(1.0 + (i % 5));
    }
    const QRectF plot = g.plotRect(g.rect());
    // The 2 pixel inset keeps the plot's edge out of the count. The limit of 30 is low enough for
    // sparse styles, as it asks for little more than one pixel for each of the 20 items.
    EXPECT_GT(countColour(render(g), plot.toRect().adjusted(2, 2, -2, -2), QColor(0, 160, 0), 50), 30)
        << "style " << style;
  }
}

TEST(KglRender, DecimationKeepsEachColumnsMinimumAndMaximum) {
  // Values alternate between -1 and 1: every column of the picture must span both.
  KglGraphWidget g;
  g.resize(kSize);
  g.setAxisStyle('a', KglAxisStyle());
  g.setAxisScale('y', -1.2, 1.2);
  g.setAutoScaleMethod(KglAutoScaleFixed);
  // 20000 items on a picture 420 pixels wide put at least 47 items in a column. Thinning that kept
  // every second item would see only -1 or only 1 and draw a flat line, which this data exposes.
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::blue, 20000);
  for (int i = 0; i < 20000; ++i) s->addData(i % 2 ? 1.0 : -1.0);
  const QImage img = render(g);
  const QRectF plot = g.plotRect(g.rect());
  // With the scale -1.2..1.2 the value 1 lies at 2.2 / 2.4, about 0.917 of the height, and -1 at
  // 0.2 / 2.4, about 0.083. Both stay clear of the plot's edges, which rowsOf skips.
  const double rowHigh = plot.bottom() - (1.0 + 1.2) / 2.4 * plot.height();
  const double rowLow = plot.bottom() - (-1.0 + 1.2) / 2.4 * plot.height();
  for (int x = int(plot.left()) + 3; x < int(plot.right()) - 3; x += 7) {
    const std::vector<int> rows = rowsOf(img, x, plot, Qt::blue);
    ASSERT_FALSE(rows.empty()) << x;
    EXPECT_LE(std::abs(rows.front() - rowHigh), 2.0) << x;
    EXPECT_LE(std::abs(rows.back() - rowLow), 2.0) << x;
  }
}

TEST(KglRender, GapsBreakTheLine) {
  KglGraphWidget g;
  g.resize(kSize);
  g.setAxisStyle('a', KglAxisStyle());
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::blue, 300);
  // Items 100 to 199 are NaN; both sides of the gap have the same value, so a line wrongly joined
  // across it would show in every column probed below.
  for (int i = 0; i < 300; ++i) s->addData(i >= 100 && i < 200 ? qQNaN() : 0.5);
  const QImage img = render(g);
  const QRectF plot = g.plotRect(g.rect());
  auto column = [&](int item) { return int(std::lround(plot.left() + item / 299.0 * plot.width())); };
  EXPECT_FALSE(rowsOf(img, column(50), plot, Qt::blue).empty());
  EXPECT_FALSE(rowsOf(img, column(250), plot, Qt::blue).empty());
  // Probes keep 10 items away from the ends of the gap, so line width and rounding at items 99 and
  // 200 can't touch them.
  for (int item = 110; item < 190; item += 10) EXPECT_TRUE(rowsOf(img, column(item), plot, Qt::blue).empty());
}

TEST(KglRender, WidgetLevelFormsDrawTheSamePictureAsObjectForms) {
  KglWidget a(1, 1, QString()), b(1, 1, QString());
  a.resize(500, 360);
  b.resize(500, 360);
  // Widget-level forms, as the result views call them.
  KglGraphWidget* ga = a.getGraph(0, 0);
  a.setAxisMinScale(ga, 'y', 0.0001);
  a.setAxisLabel(ga, 'y', QStringLiteral("Norm"));
  a.setAxisLabel(ga, 'x', QStringLiteral("Sample #"));
  // Colours are given as 0xRRGGBB without an alpha part, so 0x0000FF is blue and 0 is black. They
  // must still come out opaque, which is checked on a1 below.
  KglDataSet* a0 = a.addDataSet(ga, KglStyleDots, 0, 0);
  KglDataSet* a1 = a.addDataSet(ga, KglStyleLineMarkers, 0x0000FF, 0);
  KglDataSet* a2 = a.addDataSet(ga, KglStyleLine, 0xFF0000, 0);
  a.setDataSetLabel(a0, QStringLiteral("Data used"));
  a.setDataSetLabel(a1, QStringLiteral("Before"));
  a.setDataSetLabel(a2, QStringLiteral("After"));
  // The sets were created unbounded with capacity 0 and get their limit of 60 only here, before
  // the first value arrives.
  for (KglDataSet* s : {a0, a1, a2}) a.setMaxItemCount(s, 60);
  a.setAxisLimits(ga, 'x', 0, 60);
  for (int i = 0; i < 60; ++i) {
    // The arguments are row, column and data set index, then x and y. The next call passes a
    // single value, which gets its sample number as x.
    a.addData(0, 0, 1, i, 1.2 + 0.1 * std::sin(i / 5.0));
    a.addData(0, 0, 2, 1.0 + 0.01 * std::cos(i / 3.0));
    if (i % 3 == 0) a.addData(0, 0, 0, i, 1.2 + 0.1 * std::sin(i / 5.0));
  }
  a.addData(3, 0, 0, 5.0);  // no such graph: ignored
  a.addData(0, 0, 7, 5.0);  // no such data set: ignored
  a.setScopeOffset(ga, -1);

  // The same through the graph and data set objects.
  KglGraphWidget* gb = b.getGraph(0, 0);
  // From here on each step repeats the one above in the same order, since the pictures are
  // compared pixel by pixel. A change to one half needs the same change in the other.
  gb->setAxisMinScale('y', 0.0001);
  gb->setAxisLabel('y', QStringLiteral("Norm"));
  gb->setAxisLabel('x', QStringLiteral("Sample #"));
  KglDataSet* b0 = gb->addDataSet(KglStyleDots, QColor(0, 0, 0), 0);
  KglDataSet* b1 = gb->addDataSet(KglStyleLineMarkers, QColor(0, 0, 255), 0);
  KglDataSet* b2 = gb->addDataSet(KglStyleLine, QColor(255, 0, 0), 0);
  b0->setLabel(QStringLiteral("Data used"));
  b1->setLabel(QStringLiteral("Before"));
  b2->setLabel(QStringLiteral("After"));
  for (KglDataSet* s : {b0, b1, b2}) s->setMaxItemCount(60);
  gb->setAxisLimits('x', 0, 60);
  for (int i = 0; i < 60; ++i) {
    b1->addData(i, 1.2 + 0.1 * std::sin(i / 5.0));
    b2->addData(1.0 + 0.01 * std::cos(i / 3.0));
    if (i % 3 == 0) b0->addData(i, 1.2 + 0.1 * std::sin(i / 5.0));
  }
  gb->setScopeOffset(-1);

  EXPECT_EQ(a1->colour(), QColor(0, 0, 255));
  EXPECT_EQ(a1->colour().alpha(), 255);
  const QImage ia = render(a), ib = render(b);
  EXPECT_EQ(ia, ib);
  // Two blank pictures would be equal too, so the curves must really be there.
  EXPECT_GT(countColour(ia, ia.rect(), QColor(0, 0, 255), 10), 50);
  EXPECT_GT(countColour(ia, ia.rect(), QColor(255, 0, 0), 10), 50);
}

TEST(KglRender, TimeAxisShowsSecondsAfterSetTime) {
  KglWidget w(1, 1, QString());
  KglGraphWidget* g = w.getGraph(0, 0);
  // The window spans the capacity, not the 500 items present, so it ends at sample 999.
  KglDataSet* s = g->addDataSet(KglStyleLine, Qt::red, 1000);
  for (int i = 0; i < 500; ++i) s->addData(0.0);
  w.setTime(g, 0.01, 0.0);
  double x0, x1, y0, y1;
  g->visibleRange(x0, x1, y0, y1);
  EXPECT_DOUBLE_EQ(x1, 999.0);  // samples until the time axis mode is on
  w.toolbar()->setTimeAxisMode(true);
  g->visibleRange(x0, x1, y0, y1);
  EXPECT_DOUBLE_EQ(x0, 0.0);
  // Sample 999 at 0.01 seconds each, starting from 0, gives 9.99.
  EXPECT_NEAR(x1, 9.99, 1e-9);
}
