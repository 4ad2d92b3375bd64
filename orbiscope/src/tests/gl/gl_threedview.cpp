// The 3-D orientation view in a real GL context (run under Xvfb with Mesa): the face at
// the centre, the same face for one pose given in each frame, the "no data" message, and
// the box's outline against an independent projection (numpy).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMap>
#include <QOpenGLContext>
#include <QProcess>

#include <cmath>
#include <cstdlib>

#include "threedviewer.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrotation.h"

namespace {

QApplication* g_app = nullptr;

bool haveGl() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  QOpenGLContext ctx;
  return ctx.create();
}

const QRgb kFaces[6] = {qRgb(200, 60, 60), qRgb(120, 30, 30), qRgb(60, 180, 60),
                        qRgb(30, 90, 30),  qRgb(60, 60, 200), qRgb(30, 30, 120)};
const char* const kFaceNames[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};

// The face whose colour is nearest to the most frequent non-white colour of the 21 x 21
// patch at the centre; -1 when none is within 12 per channel.
int centreFace(const QImage& img) {
  QMap<QRgb, int> counts;
  const int cx = img.width() / 2, cy = img.height() / 2;
  for (int y = cy - 10; y <= cy + 10; ++y)
    for (int x = cx - 10; x <= cx + 10; ++x) {
      const QRgb p = img.pixel(x, y) & 0xFFFFFF;
      if (qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230) continue;
      ++counts[p];
    }
  QRgb best = 0;
  int n = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > n) best = it.key(), n = it.value();
  if (n == 0) return -1;
  for (int i = 0; i < 6; ++i)
    if (std::abs(qRed(best) - qRed(kFaces[i])) <= 12 && std::abs(qGreen(best) - qGreen(kFaces[i])) <= 12 &&
        std::abs(qBlue(best) - qBlue(kFaces[i])) <= 12)
      return i;
  return -1;
}

int faceColouredPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      for (QRgb f : kFaces)
        if (std::abs(qRed(img.pixel(x, y)) - qRed(f)) <= 12 && std::abs(qGreen(img.pixel(x, y)) - qGreen(f)) <= 12 &&
            std::abs(qBlue(img.pixel(x, y)) - qBlue(f)) <= 12) {
          ++n;
          break;
        }
  return n;
}

class ThreeDViewGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveGl()) GTEST_SKIP() << "no GL display (run under xvfb-run)";
    w = std::make_unique<ThreeDViewWidget>();
    w->resize(400, 400);
    w->show();
  }
  // Takes q at once (as the 30 ms step does) and renders.
  QImage show(const ZvQuaternion& q, ThreeDViewWidget::ViewMode mode) {
    w->setViewMode(mode);
    w->updateDataCache(q);
    w->updateOpenGL();
    return w->grabFramebuffer();
  }
  std::unique_ptr<ThreeDViewWidget> w;
};

TEST_F(ThreeDViewGlTest, CentreFacesAndTheMessage) {
  // Until the first valid orientation: the message, no face.
  QImage img = w->grabFramebuffer();
  EXPECT_EQ(faceColouredPixels(img), 0);
  int white = 0;
  for (int y = 150; y < 250; ++y)
    for (int x = 0; x < 400; ++x) white += qGray(img.pixel(x, y)) > 200;
  EXPECT_GT(white, 50) << "message text";

  img = show({1, 0, 0, 0}, ThreeDViewWidget::NWU);
  // ZV_GL_DUMP names a file that keeps this grab.
  if (const char* dump = std::getenv("ZV_GL_DUMP")) img.save(QString::fromLocal8Bit(dump));
  EXPECT_EQ(centreFace(img), 0) << "identity in NWU shows +X";

  // One pose, a quarter turn about the vertical, given in each frame through the types
  // library's conversion: the same side face each time (-Y: y turned away from the viewer).
  const double r = std::sqrt(0.5);
  const ZvQuaternion nwu{r, 0, 0, r};
  ZvDataPacket p;
  ZvDataPacket_setOrientationQuaternion(&p, &nwu, ZV_CS_NWU);
  const std::pair<int, ThreeDViewWidget::ViewMode> frames[] = {
      {ZV_CS_ENU, ThreeDViewWidget::ENU}, {ZV_CS_NED, ThreeDViewWidget::NED}, {ZV_CS_NWU, ThreeDViewWidget::NWU}};
  for (const auto& f : frames) {
    ZvQuaternion q;
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, f.first));
    const int face = centreFace(show(q, f.second));
    EXPECT_EQ(face, 3) << ThreeDViewWidget::frameName(f.second) << ": " << (face >= 0 ? kFaceNames[face] : "none");
  }

  // An empty quaternion brings the message back at the next step.
  img = show({0, 0, 0, 0}, ThreeDViewWidget::NWU);
  EXPECT_FALSE(w->hasValidData());
  EXPECT_EQ(faceColouredPixels(img), 0);
}

// Bounding box of the drawn box: pixels that are not black, outside the corner axes with
// their names (lower left) and the text block (lower right).
QRect drawnBox(const QImage& img) {
  const int wd = img.width(), ht = img.height();
  const QRect axes(0, ht - ht / 5 - 30, wd / 5 + 30, ht / 5 + 30), text(wd - 200, ht - 100, 200, 100);
  int x0 = wd, x1 = -1, y0 = ht, y1 = -1;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < wd; ++x) {
      if (axes.contains(x, y) || text.contains(x, y)) continue;
      const QRgb p = img.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) < 60) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

TEST_F(ThreeDViewGlTest, OutlineMatchesTheGluProjection) {
  ZvEuler turned{0, 0, 30};
  ZvQuaternion q30;
  ZvQuaternion_fromEuler(&q30, &turned);
  for (const ZvQuaternion& q : {ZvQuaternion{1, 0, 0, 0}, q30}) {
    const QImage img = show(q, ThreeDViewWidget::NWU);
    const ThreeDPose& pose = w->currentPose();
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(ZV_BOX_PROJECTION_SCRIPT), QString::number(img.width()), QString::number(img.height()),
              QString::number(pose.boxAngle, 'g', 17), QString::number(pose.boxAxis[0], 'g', 17),
              QString::number(pose.boxAxis[1], 'g', 17), QString::number(pose.boxAxis[2], 'g', 17)});
    ASSERT_TRUE(py.waitForFinished(-1));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QStringList v = QString::fromLatin1(py.readAllStandardOutput()).split(' ');
    ASSERT_EQ(v.size(), 4);
    const QRect box = drawnBox(img);
    // Pixel centres: the first covered column is the one whose centre lies inside.
    EXPECT_NEAR(box.left(), v[0].toDouble(), 2.0);
    EXPECT_NEAR(box.right() + 1, v[1].toDouble(), 2.0);
    EXPECT_NEAR(box.top(), v[2].toDouble(), 2.0);
    EXPECT_NEAR(box.bottom() + 1, v[3].toDouble(), 2.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_app = new QApplication(argc, argv);  // left alive, as the platform keeps its screen
  return RUN_ALL_TESTS();
}
