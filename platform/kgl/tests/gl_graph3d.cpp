// The 3-D scene widget in a real GL context (run under Xvfb with Mesa): a sphere
// and an arrow are drawn, a mouse drag turns the picture, coupled widgets follow.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include "kgl/kglgraph3d.h"
#include "kgl_test_app.h"

namespace {
// Test widget that adds a sphere, an arrow and a point to the base class picture and counts its
// paints, so that tests can wait for one.
class Scene : public KglGraph3D {
 public:
  Scene() : m_q(gluNewQuadric()) {}
  ~Scene() override { gluDeleteQuadric(m_q); }
  int paints = 0;

 protected:
  void paintGL() override {
    KglGraph3D::paintGL();
    ++paints;
    // The push and pop confine the shift to the sphere; the arrow and the point are drawn in the
    // unshifted coordinates.
    glPushMatrix();
    glTranslatef(0.3f, 0.0f, 0.0f);
    glColor4f(0.0f, 0.0f, 1.0f, 1.0f);
    gluSphere(m_q, 0.4, 24, 24);
    glPopMatrix();
    double a[3] = {-0.9, -0.6, 0.0}, b[3] = {-0.2, 0.7, 0.3};
    // The vectors refer to the local arrays a and b, which therefore have to stay in scope until
    // the last helper call.
    ZvVector from{a, 3, ZV_DATA_BORROWED}, to{b, 3, ZV_DATA_BORROWED};
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
    gluArrow(to, from, 0.03, 0.08, 1.2, 0.25);
    gluFastPoint(from, 0.1);
  }

 private:
  GLUquadric* m_q;
};

// True only on the xcb platform and when a GL context can really be created; otherwise the tests
// skip instead of failing.
bool haveGl() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  QOpenGLContext ctx;
  return ctx.create();
}

// Runs the event loop until the paint count differs from before, for about 5 seconds at most. It
// does not report a timeout, so a caller that depends on the paint has to check the count itself.
void waitForPaint(Scene& s, int before) {
  QElapsedTimer t;
  t.start();
  while (s.paints == before && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Counts pixels whose red, green and blue each differ from c by at most tol; alpha is ignored.
int countNear(const QImage& img, QColor c, int tol) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - c.red()) <= tol && std::abs(qGreen(p) - c.green()) <= tol &&
          std::abs(qBlue(p) - c.blue()) <= tol)
        ++n;
    }
  return n;
}

// Sends a left-button press, four evenly spaced moves and a release directly to the widget, so the
// handlers have run when it returns. From (60,120) to (180,100) the moves are at (90,115),
// (120,110), (150,105) and (180,100).
void drag(QWidget& w, QPoint from, QPoint to) {
  QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &press);
  for (int i = 1; i <= 4; ++i) {
    QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &release);
}
}  // namespace

TEST(KglGraph3D, DrawsSphereAndArrowAndTurnsWithADrag) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  Scene s;
  s.resize(240, 240);
  s.setAxisOffset(0, 0, 0);
  s.show();
  waitForPaint(s, 0);
  ASSERT_GT(s.paints, 0);
  const QImage first = s.grabFramebuffer();
  ASSERT_FALSE(first.isNull());
  const int total = first.width() * first.height();
  const int white = countNear(first, Qt::white, 8);
  EXPECT_LT(white, total * 95 / 100);  // not blank
  // The lit sphere is bluish, the arrow reddish.
  int blue = 0, red = 0;
  for (int y = 0; y < first.height(); ++y)
    for (int x = 0; x < first.width(); ++x) {
      const QRgb p = first.pixel(x, y);
      if (qBlue(p) > 100 && qRed(p) < 60 && qGreen(p) < 60) ++blue;
      if (qRed(p) > 100 && qBlue(p) < 60 && qGreen(p) < 60) ++red;
    }
  // Taken from the grabbed image, so it scales with the device pixel ratio: at 240 by 240 pixels,
  // more than 1152 have to be blue.
  EXPECT_GT(blue, total / 50);
  EXPECT_GT(red, 50);

  double rotations[3] = {};
  QObject::connect(&s, &KglGraph3D::xRotationChanged, [&](double d) { rotations[0] = d; });
  const double rx = s.xRotation(), ry = s.yRotation();
  drag(s, QPoint(60, 120), QPoint(180, 100));
  // Either angle may change, so the test does not fix which axis a mostly horizontal drag turns.
  EXPECT_TRUE(s.xRotation() != rx || s.yRotation() != ry);
  // Read after the drag, so the wait is for a repaint that shows the new rotation.
  const int before = s.paints;
  waitForPaint(s, before);
  const QImage second = s.grabFramebuffer();
  EXPECT_NE(first, second);
  (void)rotations;
}

TEST(KglGraph3D, CoupledWidgetsTurnTogetherAndZoomReportsTheProjection) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  Scene a, b;
  for (Scene* s : {&a, &b}) s->resize(200, 160);
  // The widgets are coupled in both directions, so a change comes back to its sender. The chain
  // can end only if a setter stays silent when its value is unchanged.
  QObject::connect(&a, &KglGraph3D::xRotationChanged, &b, &KglGraph3D::setXRotation);
  QObject::connect(&a, &KglGraph3D::yRotationChanged, &b, &KglGraph3D::setYRotation);
  QObject::connect(&a, &KglGraph3D::zRotationChanged, &b, &KglGraph3D::setZRotation);
  QObject::connect(&b, &KglGraph3D::xRotationChanged, &a, &KglGraph3D::setXRotation);
  QObject::connect(&b, &KglGraph3D::yRotationChanged, &a, &KglGraph3D::setYRotation);
  QObject::connect(&b, &KglGraph3D::zRotationChanged, &a, &KglGraph3D::setZRotation);
  a.show();
  b.show();
  waitForPaint(a, 0);
  // Drags b although a was connected first, which exercises the path from b back to a.
  drag(b, QPoint(40, 40), QPoint(150, 120));
  EXPECT_EQ(a.xRotation(), b.xRotation());
  EXPECT_EQ(a.yRotation(), b.yRotation());
  EXPECT_EQ(a.zRotation(), b.zRotation());
  // A rotation set by code has to reach the other widget just like one made with the mouse.
  b.setZRotation(12.5);
  EXPECT_EQ(a.zRotation(), 12.5);

  int changes = 0;
  KglGraph3D::ProjectionRect before, after;
  QObject::connect(&a, &KglGraph3D::projectionRectChanged,
                   [&](const KglGraph3D::ProjectionRect& o, const KglGraph3D::ProjectionRect& n) {
                     ++changes;
                     before = o;
                     after = n;
                   });
  const KglGraph3D::ProjectionRect start = a.projectionRect();
  // An angle delta of 120 is one notch of a usual wheel; the position is the centre of the 200 by
  // 160 widget.
  QWheelEvent wheel(QPointF(100, 80), a.mapToGlobal(QPoint(100, 80)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&a, &wheel);
  // One notch has to give exactly one signal, carrying the old rectangle first and the new one
  // second.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(before == start);
  EXPECT_LT(after.top, start.top);  // zoomed in: a narrower frustum
  // Zooming has to keep the widget's aspect ratio, here 1.25.
  EXPECT_NEAR(after.right / after.top, 200.0 / 160.0, 1e-9);
  EXPECT_GT(a.zoom(), 1.0);
}

TEST(KglGraph3D, CountsTheHelpersOfItsLastPaint) {
  if (!haveGl()) GTEST_SKIP() << "needs an X display with GL (run under xvfb-run)";
  Scene s;
  s.resize(120, 120);
  s.show();
  // Each grab paints once: the counts are those of one paint, not a running sum.
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(s.grabFramebuffer().isNull());
    // Scene::paintGL calls gluArrow and gluFastPoint once each; if the counts carried over, the
    // second round would read 2.
    EXPECT_EQ(1, s.lastPaintCounts().arrows);
    EXPECT_EQ(1, s.lastPaintCounts().points);
  }
}
