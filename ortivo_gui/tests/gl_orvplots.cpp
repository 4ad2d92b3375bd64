// The mapping program's 3-D widgets in a real GL context (run under xvfb-run): what
// each paint draws and the ellipsoid against the sphere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>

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

namespace {

// The widget's matrices and viewport as its last paint left them, and where it is on
// the root window.
QJsonObject widgetGeometry(OrvSphereWidgetBase* w, const char* name, const QVector<double>& centre, double radius) {
  w->makeCurrent();
  GLdouble projection[16], modelview[16];
  GLint viewport[4];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetIntegerv(GL_VIEWPORT, viewport);
  w->doneCurrent();
  QJsonArray p, m, v, c;
  for (int i = 0; i < 16; ++i) p.append(projection[i]), m.append(modelview[i]);
  for (int i = 0; i < 4; ++i) v.append(viewport[i]);
  for (double x : centre) c.append(x);
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return QJsonObject{{"name", name}, {"x", at.x()}, {"y", at.y()}, {"w", w->width()}, {"h", w->height()},
                     {"projection", p}, {"modelview", m}, {"viewport", v}, {"centre", c}, {"radius", radius}};
}

}  // namespace

TEST(OrvGlPlots, ResultViewSilhouettesOnTheRootWindow) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  // D⁻¹ = 2 I and −o = (−0.5, 0, 0): the ellipse widget shows the sphere of radius 2
  // about (−1, 0, 0), the sphere widget the unit sphere; no samples.
  OrvResultData data;
  data.m_invSoftIronCompensation = {Vector3(2, 0, 0), Vector3(0, 2, 0), Vector3(0, 0, 2)};
  data.m_negHardIronCompensation = {-0.5, 0, 0};
  OrvSphereEllipseResultView* view = new OrvSphereEllipseResultView;
  view->setData(data);
  view->resize(820, 420);
  view->move(0, 0);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  OrvSphereWidgetBase* widgets[2] = {view->ellipseWidget(), view->sphereWidget()};
  // The root window shows what both widgets render.
  QPixmap shot;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QImage root = shot.toImage().convertToFormat(QImage::Format_RGB32);
    for (OrvSphereWidgetBase* w : widgets) {
      const QImage own = w->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
      if (own.isNull() || root.copy(QRect(w->mapToGlobal(QPoint(0, 0)), own.size())) != own) return false;
    }
    return true;
  }, 20000));
  for (OrvSphereWidgetBase* w : widgets) EXPECT_EQ(0, w->lastPaintCounts().points);
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("ellipse_view.png"));
  ASSERT_TRUE(shot.save(png));
  const QString keep = qEnvironmentVariable("ORV_SHOT_KEEP");
  if (!keep.isEmpty()) {
    QFile::remove(keep);
    QFile::copy(png, keep);
  }
  const QJsonArray geometry{widgetGeometry(widgets[0], "ellipse", {-1, 0, 0}, 2.0),
                            widgetGeometry(widgets[1], "sphere", {0, 0, 0}, 1.0)};
  const QString json = dir.filePath(QStringLiteral("widgets.json"));
  QFile f(json);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(geometry).toJson());
  f.close();
  view->close();
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "no checker";
  QProcess check;
  check.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORV_SILHOUETTE_SCRIPT), png, json});
  // The checker reads a whole screen shot: on a busy machine it takes minutes, bounded
  // below the test's own time-out so that the failure names it.
  ASSERT_TRUE(check.waitForFinished(540000));
  const std::string out = check.readAllStandardOutput().toStdString();
  std::printf("%s", out.c_str());
  EXPECT_EQ(0, check.exitCode()) << out << check.readAllStandardError().toStdString();
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
