// The mapping program's 3-D widgets in a real GL context (run under xvfb-run): what
// each paint draws and the ellipsoid against the sphere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QOpenGLContext>
#include <cmath>

#include "orvquiver.h"
#include "orvresultdata.h"
#include "orvspherewidget.h"

namespace {

using zorvek::Vector3;

bool haveGl() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  QOpenGLContext ctx;
  return ctx.create();
}

}  // namespace

TEST(OrvGlPlots, QuiverDrawsAnArrowOnlyWhereTheDifferenceShows) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  OrvScrollableGLWidget host;
  OrvQuiverWidget* w = new OrvQuiverWidget;
  host.setGLWidget(*w);
  host.resize(200, 200);
  host.show();
  // Without lists only the frame and the sphere.
  ASSERT_FALSE(w->grabFramebuffer().isNull());
  EXPECT_EQ(0, w->lastPaintCounts().arrows);
  const QVector<Vector3> pre{Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(0.6, 0.8, 0)};
  const QVector<Vector3> post{Vector3(1.0006, 0, 0), Vector3(0, 1.0007, 0), Vector3(0, 0, 0.9)};
  w->setPrePoints(&pre);
  w->setPostPoints(&post);
  // 50 × 0.0006 = 0.03 is no arrow, 50 × 0.0007 is one, 0.1 another; the fourth model point
  // has no partner.
  ASSERT_FALSE(w->grabFramebuffer().isNull());
  EXPECT_EQ(2, w->lastPaintCounts().arrows);
  const QVector<Vector3> same{Vector3(1, 0, 0)};
  w->setPostPoints(&same);
  w->grabFramebuffer();
  EXPECT_EQ(0, w->lastPaintCounts().arrows);
}

TEST(OrvGlPlots, SphereDrawsEveryPointAndTheIdentityEllipsoidIsTheSphere) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  OrvSphereWidget sphere;
  OrvEllipseWidget ellipse;
  for (OrvSphereWidgetBase* w : {static_cast<OrvSphereWidgetBase*>(&sphere), static_cast<OrvSphereWidgetBase*>(&ellipse)}) {
    w->resize(160, 160);
    w->show();
  }
  QVector<Vector3> points;
  for (int i = 0; i < 500; ++i) points.append(Vector3(std::cos(i * 0.05), std::sin(i * 0.05), 0.3));
  sphere.setPoints(&points);
  ellipse.setPoints(&points);
  const QVector<Vector3> identity{Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const QVector<double> zero{0, 0, 0};
  ellipse.set_iD(&identity);
  ellipse.set_io(&zero);
  const QImage a = sphere.grabFramebuffer(), b = ellipse.grabFramebuffer();
  EXPECT_EQ(500, sphere.lastPaintCounts().points);
  EXPECT_EQ(0, sphere.lastPaintCounts().arrows);  // equal direction ends
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a, b);
  // Radius 2 about (−1, 0, 0): a different, larger tinted area.
  const QVector<Vector3> twice{Vector3(2, 0, 0), Vector3(0, 2, 0), Vector3(0, 0, 2)};
  const QVector<double> shift{-0.5, 0, 0};
  ellipse.set_iD(&twice);
  ellipse.set_io(&shift);
  const QImage c = ellipse.grabFramebuffer();
  EXPECT_NE(a, c);
  const auto tinted = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (qBlue(p) > qRed(p) + 30 && qBlue(p) > qGreen(p) + 10) ++n;
      }
    return n;
  };
  // The larger surface reaches the corner that the unit sphere leaves white.
  EXPECT_GT(tinted(c), tinted(a));
  EXPECT_EQ(qRgb(255, 255, 255), a.pixel(0, 0) | 0xff000000u);
  EXPECT_GT(qBlue(c.pixel(0, 0)), qRed(c.pixel(0, 0)) + 30);
  // A direction arrow shows once start and stop differ.
  sphere.setDirectionVector(Vector3(0, 0, 0), Vector3(0, 0, 1));
  sphere.grabFramebuffer();
  EXPECT_EQ(1, sphere.lastPaintCounts().arrows);
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
