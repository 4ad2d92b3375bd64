// The 3-D plot widgets and result views: the ellipsoid's transform, coupled rotation,
// the scroll host, the quiver graph, the legend figures and the result data holder.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QPainter>
#include <QScrollBar>
#include <sstream>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "orvquiver.h"
#include "orvresultdata.h"
#include "orvspherewidget.h"
#include "wizard_test_app.h"

#ifndef ORV_LEGEND_SCRIPT
// Checks the plot widgets by the numbers they hold and the pixels they paint. An OrvResultData
// object is the common input: setData() of a view hands its lists on to the child widgets, which
// the tests then read back. The ellipsoid and sphere widgets refer to the caller's point lists,
// while the quiver graph holds differences computed from two lists. The legend figures are painted
// into transparent images and compared with sample pixels and with shapes drawn by a Python
// script. The fixture creates the application first, since no widget can exist without one.
#define ORV_LEGEND_SCRIPT ""
#endif

namespace {

using zorvek::Vector3;

class OrvPlotsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wizardTestApplication(); }
};

}  // namespace

TEST_F(OrvPlotsTest, EllipseTransformFromInverseRows) {
  OrvEllipseWidget w;
  // Fetched once and read after each setter, so the test also requires that the widget changes its
  // matrix in place.
  const double* t = w.transform();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0.0, t[i]) << i;
  // The off-diagonal values differ so that swapped rows and columns would show: row 0, column 1 is
  // 0.1 and belongs at index 4, while row 1, column 0 is 0.3 and belongs at index 1.
  const QVector<Vector3> rows{Vector3(2, 0.1, 0.2), Vector3(0.3, 2, 0.4), Vector3(0.5, 0.6, 2)};
  const QVector<double> offset{-0.5, 0, 0};
  w.set_iD(&rows);
  w.set_io(&offset);
  // Row r, column c at c * 4 + r.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rows[r][static_cast<ZvSize>(c)], t[c * 4 + r]) << r << c;
  // Indices 12 to 14 are the translation cells of a column-major matrix. They stay 0 although the
  // offset has -0.5, so set_io() does not write the offset there.
  for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(0.0, t[i]) << i;
  EXPECT_EQ(1.0, t[15]);
  // Fewer than three rows keep the block.
  const QVector<Vector3> two{Vector3(9, 9, 9), Vector3(9, 9, 9)};
  // The nines must not show up anywhere: a list that is too short is ignored as a whole, not
  // copied as far as it goes.
  w.set_iD(&two);
  EXPECT_EQ(2.0, t[0]);
  EXPECT_EQ(0.3, t[1]);
  // A null list is accepted and changes nothing either; index 10 is row 2, column 2.
  w.set_iD(nullptr);
  EXPECT_EQ(2.0, t[10]);
  // Clears the corner element as well, so the matrix is all zeros again and not an identity.
  w.clear_iDMultMatrix();
  EXPECT_EQ(0.0, t[15]);
}

TEST_F(OrvPlotsTest, EllipseViewRotatesBothWidgetsAndTakesTheResult) {
  OrvSphereEllipseResultView view;
  EXPECT_EQ(QStringLiteral("Magnetic Field Mapping Result"), view.windowTitle());
  OrvEllipseWidget* e = view.ellipseWidget();
  OrvSphereWidget* s = view.sphereWidget();
  // The link runs both ways: angles set on the ellipsoid reach the sphere, and those set on the
  // sphere further down reach the ellipsoid.
  e->setXRotation(12.5);
  e->setYRotation(-40);
  e->setZRotation(7);
  EXPECT_EQ(12.5, s->xRotation());
  EXPECT_EQ(-40.0, s->yRotation());
  EXPECT_EQ(7.0, s->zRotation());
  s->setXRotation(-3);
  s->setZRotation(100);
  EXPECT_EQ(-3.0, e->xRotation());
  EXPECT_EQ(100.0, e->zRotation());

  OrvResultData d;
  d.m_magFieldMeas = {Vector3(1, 2, 3)};
  d.m_magFieldOrv = {Vector3(0, 0, 1), Vector3(0, 1, 0)};
  d.m_invSoftIronCompensation = {Vector3(2, 0, 0), Vector3(0, 2, 0), Vector3(0, 0, 2)};
  d.m_negHardIronCompensation = {-0.5, 0, 0};
  view.setData(d);
  // Compares addresses, not contents: the widgets point at the lists inside d, so d has to stay
  // alive and in place while they draw from it.
  EXPECT_EQ(&d.m_magFieldMeas, e->points());
  EXPECT_EQ(&d.m_magFieldOrv, s->points());
  // Index 5 is row 1, column 1 (1 * 4 + 1), the 2 of the second row above.
  EXPECT_EQ(2.0, e->transform()[5]);
  // Closing such a view deletes it, so one that lives on the stack, as here, must not be closed.
  EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(OrvPlotsTest, ScrollHostGivesTheWidgetItsViewport) {
  OrvScrollableGLWidget host;
  OrvSphereWidget* w = new OrvSphereWidget;
  // Makes the viewport the widget's parent, and a Qt parent deletes its children; the test
  // therefore never deletes w.
  host.setGLWidget(*w);
  EXPECT_EQ(host.viewport(), w->parentWidget());
  for (const QSize size : {QSize(300, 200), QSize(640, 480), QSize(120, 400)}) {
    host.resize(size);
    host.show();
    // Lets pending resize events arrive before the geometry is read. The sizes both grow and
    // shrink, so a widget that only ever grew would fail.
    QCoreApplication::processEvents();
    EXPECT_EQ(QRect(QPoint(0, 0), host.viewport()->size()), w->geometry()) << size.width();
  }
  EXPECT_EQ(QSize(400, 400), w->sizeHint());
  EXPECT_EQ(QSize(50, 50), w->minimumSize());
}

TEST_F(OrvPlotsTest, QuiverGraphHoldsPostMinusPreUpToTheShorterList) {
  OrvQuiverResultView view;
  EXPECT_EQ(QStringLiteral("Spatial Distribution of Difference"), view.windowTitle());
  OrvResultData d;
  // Three model vectors meet two measured ones, so the third is dropped and each set has two
  // points.
  d.m_geoSelMagFieldOrvModel = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  d.m_geoSelMagFieldOrv = {Vector3(1.0007, 0, 0), Vector3(0.01, 0.99, -0.02)};
  view.setData(d);
  KglGraphWidget* g = view.graph()->getGraph(0, 0);
  ASSERT_EQ(3, g->dataSetCount());
  // Measured minus model, one row per point: 1.0007 - 1 = 0.0007 in x for the first, 0.99 - 1 =
  // -0.01 in y for the second. The graph keeps one data set per axis, hence set c against column
  // c. Such differences are not exact in binary, so the comparison allows 1e-12.
  const double expected[2][3] = {{0.0007, 0, 0}, {0.01, -0.01, -0.02}};
  for (int c = 0; c < 3; ++c) {
    KglDataSet* set = g->dataSet(c);
    ASSERT_EQ(2, set->getItemCount()) << c;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(expected[i][c], set->y(i), 1e-12) << c << i;
  }
  EXPECT_EQ(QStringLiteral("DiffX"), g->dataSet(0)->label());
  EXPECT_EQ(QStringLiteral("DiffZ"), g->dataSet(2)->label());
}

TEST_F(OrvPlotsTest, LegendFiguresCoverTheirShapes) {
  using Figure = OrvQuiverResultLegendFigureWidget;
  const QColor red = QColor(Qt::red).lighter(150), blue = QColor(Qt::blue).lighter(150);
  struct Case {
    Figure::Legend::Type type;
    QSize size;
    QColor colour;
    QPoint inside, outside;
  };
  for (const Case& c : {Case{Figure::Legend::RedDot, QSize(12, 12), red, QPoint(5, 5), QPoint(0, 0)},
                        Case{Figure::Legend::BlueDot, QSize(12, 12), blue, QPoint(6, 6), QPoint(11, 11)},
                        // Shaft 0..18 between rows 4 and 8, head from 18 to the tip at 24.
                        Case{Figure::Legend::RedArrow, QSize(24, 12), red, QPoint(2, 6), QPoint(2, 1)}}) {
    Figure f(c.type);
    f.setFixedSize(c.size);
    QImage img(c.size, QImage::Format_ARGB32);
    // Starting from transparent, a pixel that the figure leaves alone keeps alpha 0, which is what
    // the outside point is tested for.
    img.fill(Qt::transparent);
    // Empty flags leave out the window background that render() paints by default; with it, the
    // outside point would no longer be transparent.
    f.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    // Setting the alpha bits to full limits the comparison to the colour, since rgb() of the
    // expected colour is opaque.
    EXPECT_EQ(c.colour.rgb(), img.pixel(c.inside) | 0xff000000u) << c.type;
    EXPECT_EQ(0, qAlpha(img.pixel(c.outside))) << c.type;
  }
}

// The figures against the same shapes filled by PIL from the points of their definition.
TEST_F(OrvPlotsTest, LegendFiguresMatchShapesFilledInPython) {
  const QString script = QStringLiteral(ORV_LEGEND_SCRIPT);
  // Without a script or an interpreter the test reports itself as skipped instead of failing.
  if (script.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "no checker";
  using Figure = OrvQuiverResultLegendFigureWidget;
  QTemporaryDir dir;
  const struct {
    Figure::Legend::Type type;
    QSize size;
    const char* kind;
    // Each kind comes in two sizes, so a shape drawn at a fixed size instead of scaled to the
    // widget is caught.
    QColor colour;
  } cases[] = {{Figure::Legend::RedArrow, QSize(24, 12), "arrow", QColor(Qt::red).lighter(150)},
               {Figure::Legend::RedArrow, QSize(60, 30), "arrow", QColor(Qt::red).lighter(150)},
               {Figure::Legend::BlueDot, QSize(12, 12), "dot", QColor(Qt::blue).lighter(150)},
               {Figure::Legend::RedDot, QSize(40, 40), "dot", QColor(Qt::red).lighter(150)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size.width());
    Figure f(c.type);
    f.setFixedSize(c.size);
    QImage img(c.size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    f.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    // Kind and width together keep the four file names apart in the shared folder.
    const QString png = dir.filePath(QStringLiteral("figure_%1_%2.png").arg(c.kind).arg(c.size.width()));
    ASSERT_TRUE(img.save(png));
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"),
                {script, QString::fromLatin1(c.kind), png, QString::number(c.colour.red()),
                 QString::number(c.colour.green()), QString::number(c.colour.blue())});
    ASSERT_TRUE(check.waitForFinished(60000));
    // The script receives the kind, the image and the colour as red, green and blue. Exit code 0
    // means the shapes agree; otherwise its output goes into the failure message.
    EXPECT_EQ(0, check.exitCode()) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
  }
}

TEST_F(OrvPlotsTest, ResultDataHolderAndNumberReaders) {
  OrvResultData d;
  // A new holder has the identity as its inverse soft-iron matrix, and ones as its hard-iron
  // values, while the measured lists are empty.
  ASSERT_EQ(3, d.m_invSoftIronCompensation.size());
  EXPECT_EQ(1.0, d.m_invSoftIronCompensation[1][1]);
  EXPECT_EQ(0.0, d.m_invSoftIronCompensation[1][0]);
  EXPECT_EQ((QVector<double>{1, 1, 1}), d.m_hardIronCompensation);
  EXPECT_TRUE(d.m_magFieldOrv.isEmpty() && d.m_negHardIronCompensation.isEmpty() && d.m_sampleIndex.isEmpty());

  QVector<double> v;
  std::istringstream numbers("1 2\n3 word 4");
  // Reading stops at the first word that is no number, so the 4 behind it is not taken. One value
  // is enough for success; the empty stream below gives false.
  EXPECT_TRUE(OrvResultData::read(numbers, v));
  EXPECT_EQ((QVector<double>{1, 2, 3}), v);
  QVector<double> none;
  std::istringstream empty("");
  EXPECT_FALSE(OrvResultData::read(empty, none));
  QVector<Vector3> rows;
  std::istringstream seven("1 2 3 4 5 6 7");
  // Only full rows of three count: seven numbers make two rows and the seventh is dropped.
  EXPECT_TRUE(OrvResultData::read(seven, rows));
  ASSERT_EQ(2, rows.size());
  EXPECT_EQ(6.0, rows[1][2]);
  // A file that cannot be opened gives false and leaves the three values read earlier in place.
  EXPECT_FALSE(OrvResultData::read(QStringLiteral("/nonexistent/x.txt"), v));
  EXPECT_EQ(3, v.size());

  // A matrix without three columns leaves the target.
  double two[4] = {1, 2, 3, 4};
  // Two rows of two columns over the local array; with too few columns the read fails and rows
  // keeps its two entries.
  ZvMatrix m{two, 2, 2, 2, ZV_DATA_BORROWED};
  EXPECT_FALSE(OrvResultData::read(m, rows));
  EXPECT_EQ(2, rows.size());
}
