// The X-series device sim:2 with the host filter profile "responsive" of the built core
// filter library and orientation on: its 3-D view and its orientation view (quaternion
// mode) show each newest packet's host orientation, and that orientation follows the
// tumbling device (the simulator's truth).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <cmath>

#include "dataviewers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "plotsettings.h"
#include "host_view_helpers.h"
#include "qtapp_environment.h"
#include "threedviewer.h"
#include "views_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace {

class HostCoreViewTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:2"}; }
};

TEST_F(HostCoreViewTest, ThreeDAndOrientationViewsFollowTheTumblingDevice) {
  QSettings().setValue("plotOrientationMode", "quaternion");
  PlotSettings::invalidate();
  const ZvDeviceId id = briotestId(0x06780003);
  BrioDeviceRequester r(*control, id);
  ASSERT_TRUE(r.isValid());
  BrioDevice& d = *r.device();
  ASSERT_TRUE(d.setBrioFilterProfile(ZvString("responsive"))) << "no host filter library: ZORVEK_FILTER_PATH";
  d.setOptions(ZV_OPTION_ORIENTATION, ZvOption(0));
  ZvDataPacket newest;
  int packets = 0;
  QObject::connect(&d, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    if (!(p.deviceId == id)) return;
    newest = p;
    ++packets;
  });
  // The device samples only as the test moves the clock (the views are checked at packet
  // counts, not at real times).
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ASSERT_TRUE(d.gotoMeasurement());
  // Moves the clock on in 100 ms steps until `target` packets came; after each step waits
  // until the host has handed on every packet sampled by then (400 Hz).
  int sampled = 0;
  const auto measureUntil = [&](int target) {
    while (sampled < target) {
      ZvSimulator_advance(100);
      sampled += 40;
      if (!briotestWait([&] { return packets >= sampled; }, kArrivalMs)) return false;
    }
    return true;
  };
  // The views opened on the measuring device once its first oriented packets came, as a
  // user opens them.
  ASSERT_TRUE(measureUntil(400)) << packets;
  EXPECT_EQ(d.getUpdateRates().value(ZV_DID_QUATERNION & ZV_DID_KIND_MASK), 400);
  auto view = manager->openView(ThreeDView, id).staticCast<ThreeDViewer>();
  ASSERT_TRUE(view && view->widget());
  ThreeDViewWidget& w = *view->widget();
  auto plot = manager->openView(OrientationView, id).staticCast<KglDataViewer>();
  ASSERT_TRUE(plot && plot->kglWidget());
  EXPECT_EQ(plot->kglWidget()->windowTitle(), QString("Quaternion Orientation Data for KT 06780003"));
  // On a real X screen the views are shown and their pictures checked too.
  const bool screen = QGuiApplication::platformName() == QLatin1String("xcb");
  QImage firstBox, lastBox;
  if (screen) {
    mdi->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
    view->window()->setGeometry(0, 0, 420, 420);
    plot->window()->setGeometry(430, 0, 560, 420);
  }
  double worst = 0, worstTilt = 0, worstPlot = 0, turned = 0;
  double first[3][3] = {};
  int checks = 0;
  // 400 Hz: from 2 s on (the filter's first valid output) to 12 s.
  for (int target = 1200; target <= 4800; target += 800) {
    ASSERT_TRUE(measureUntil(target)) << packets;
    w.updateOpenGL();
    w.updateOpenGL();
    ASSERT_TRUE(w.hasValidData()) << target;
    ZvQuaternion q{0, 0, 0, 0};
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&newest, &q, 0)) << target;
    double ofPacket[3][3];
    matrixOf(q, ofPacket);
    // The shown orientations are the packet's, or those of a packet next to it (the
    // views and this handler hear of each packet through signals of their own).
    EXPECT_LT(angleBetween(w.currentPose().matrix, ofPacket), 0.3) << target;
    KglGraphWidget& graph = *plot->kglWidget()->getGraph(0, 0);
    ASSERT_EQ(graph.dataSetCount(), 4) << target;
    ASSERT_GT(graph.dataSet(0)->getItemCount(), 0) << target;
    // The curves: q1, q2, q3, q0.
    const ZvQuaternion plotted{graph.dataSet(3)->newestY(), graph.dataSet(0)->newestY(), graph.dataSet(1)->newestY(),
                               graph.dataSet(2)->newestY()};
    double ofPlot[3][3];
    matrixOf(plotted, ofPlot);
    worstPlot = std::max(worstPlot, angleBetween(ofPlot, ofPacket));
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:2", newest.sampleCounter, &truth));
    double real[3][3];
    matrixOf(truth.orientation, real);
    if (checks == 0)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) first[i][k] = real[i][k];
    turned = std::max(turned, angleBetween(first, real));
    worst = std::max(worst, angleBetween(w.currentPose().matrix, real));
    if (screen) (checks == 0 ? firstBox : lastBox) = w.grabFramebuffer();
    // Tilt: the box's vertical (the third row of the sensor-to-ENU matrix) against the true one.
    const double* up = w.currentPose().matrix[2];
    const double dot = up[0] * real[2][0] + up[1] * real[2][1] + up[2] * real[2][2];
    worstTilt = std::max(worstTilt, std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / M_PI);
    ++checks;
  }
  if (screen) {
    // The box turned on the screen: many pixels changed between the first and the last pose.
    ASSERT_EQ(firstBox.size(), lastBox.size());
    int changed = 0;
    for (int y = 0; y < firstBox.height(); ++y)
      for (int x = 0; x < firstBox.width(); ++x) changed += firstBox.pixel(x, y) != lastBox.pixel(x, y);
    EXPECT_GT(changed, firstBox.width() * firstBox.height() / 50);
    // The four curves are drawn: pixels of their red, green, blue in the plot.
    QCoreApplication::processEvents();
    const QImage graph = plot->kglWidget()->grab().toImage();
    int coloured[3] = {0, 0, 0};
    for (int y = 0; y < graph.height(); ++y)
      for (int x = 0; x < graph.width(); ++x) {
        const QRgb c = graph.pixel(x, y);
        coloured[0] += qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
        coloured[1] += qGreen(c) > 200 && qRed(c) < 80 && qBlue(c) < 80;
        coloured[2] += qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 80;
      }
    for (int k = 0; k < 3; ++k) EXPECT_GT(coloured[k], 20) << k;
    if (const char* file = std::getenv("HOSTCORE_SCREENSHOT")) {
      QImage shot(firstBox.width() + graph.width(), std::max(firstBox.height(), graph.height()), QImage::Format_RGB32);
      shot.fill(Qt::white);
      QPainter painter(&shot);
      painter.drawImage(0, 0, lastBox);
      painter.drawImage(lastBox.width(), 0, graph);
      painter.end();
      shot.save(QString::fromLocal8Bit(file));
    }
  }
  ASSERT_TRUE(d.gotoConfig());
  QSettings().remove("plotOrientationMode");
  PlotSettings::invalidate();
  std::printf("views of sim:2: 3-D box %.3f deg from the truth (tilt %.3f deg), plot %.3f deg from the packet, "
              "turned %.1f deg\n", worst, worstTilt, worstPlot, turned);
  // It tumbled by tens of degrees and the box stayed level with it; its heading is still
  // settling in the first seconds (the filter's bounds hold from 30 s on, see the
  // filter's own tests), so the whole angle is only bounded loosely.
  EXPECT_GT(turned, 20.0);
  EXPECT_LT(worstPlot, 0.3);
  EXPECT_LT(worstTilt, 2.0);
  EXPECT_LT(worst, 30.0);
}

}  // namespace
