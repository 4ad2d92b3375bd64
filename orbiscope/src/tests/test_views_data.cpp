// The graph data views built so far (inertial, status) over simulated devices: their
// widgets and graph viewers, values of packets, increments against a known rotation, and
// the View menu of the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "dataviewers.h"
#include "inertialgraphviewers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "statusgraphviewer.h"
#include "views_test_helpers.h"

namespace {

template <typename T>
bool viewerIs(const KglDataViewer& v, int row) {
  for (const auto& g : v.graphViewers())
    if (&g->graph() == v.kglWidget()->getGraph(row, 0)) return qobject_cast<T*>(g.data()) != nullptr;
  return false;
}

// Feeds a packet to a view through the base, as the device would.
void feed(PacketViewer& v, const ZvDataPacket& p) { v.packetReceived(p); }

class DataViewsTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0", "sim:2", "sim:3"}; }
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) {
        ZvSimDeviceConfig& st = w.devices[i];
        st.output[st.outputCount++] = ZvOutputConfiguration{ZV_DID_DELTA_Q, 100};
        st.output[st.outputCount++] = ZvOutputConfiguration{ZV_DID_DELTA_V, 100};
      }
  }
};

TEST_F(DataViewsTest, WidgetsViewersAndTitles) {
  auto plain = manager->openView(InertialView, briotestId(kSim0)).staticCast<KglDataViewer>();
  auto increments = manager->openView(InertialView, briotestId(kSim2)).staticCast<KglDataViewer>();
  ASSERT_TRUE(plain && increments);
  int rows = 0, cols = 0;
  plain->kglWidget()->getLayout(rows, cols);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(plain->kglWidget()->minimumSize(), QSize(200, 280));
  EXPECT_EQ(plain->kglWidget()->windowTitle(), QString("Inertial Data for KT 02680001"));
  EXPECT_EQ(plain->window()->windowTitle(), QString("Inertial Data for KT 02680001"));
  EXPECT_FALSE(plain->kglWidget()->allowLayoutSelection());
  EXPECT_EQ(plain->kglWidget()->linkedAxes(), 1);
  EXPECT_TRUE(viewerIs<AccelerationsGraphViewer>(*plain, 0));
  EXPECT_TRUE(viewerIs<AngularVelocityGraphViewer>(*plain, 1));
  EXPECT_TRUE(viewerIs<MagneticFieldGraphViewer>(*plain, 2));
  EXPECT_TRUE(viewerIs<DeltaVGraphViewer>(*increments, 0));
  EXPECT_TRUE(viewerIs<DeltaQGraphViewer>(*increments, 1));
  EXPECT_TRUE(viewerIs<MagneticFieldGraphViewer>(*increments, 2));
  EXPECT_TRUE(plain->kglWidget()->toolbar()->isEnabled());
  const QStringList labels = {plain->kglWidget()->getGraph(0, 0)->dataSet(0)->label(),
                              plain->kglWidget()->getGraph(1, 0)->dataSet(0)->label(),
                              plain->kglWidget()->getGraph(2, 0)->dataSet(3)->label()};
  EXPECT_EQ(labels, QStringList({"Acc X", "Ang vel X", "Mag Norm"}));

  // Status: the 32-bit word gives the detailed viewer; both get the supported flags.
  auto detailed = manager->openView(StatusView, briotestId(kSim0)).staticCast<KglDataViewer>();
  ASSERT_TRUE(detailed);
  EXPECT_TRUE(qobject_cast<DetailedStatusGraphViewer*>(detailed->graphViewers().first().data()));
  EXPECT_EQ(detailed->kglWidget()->minimumSize(), QSize(230, 160));
  EXPECT_EQ(detailed->kglWidget()->windowTitle(), QString("Status Data for KT 02680001"));
  EXPECT_FALSE(detailed->kglWidget()->toolbar()->isEnabled());
  EXPECT_FALSE(detailed->kglWidget()->toolbar()->zoomButtonsVisible());
  EXPECT_FALSE(detailed->kglWidget()->toolbar()->exportButtonVisible());
  EXPECT_EQ(detailed->kglWidget()->getGraph(0, 0)->legendLayout(), KglLegendBelow);
  // SelfTest, Filter Valid and the eight axis flags of 0x303 (0x100, 0x200).
  EXPECT_EQ(detailed->kglWidget()->getGraph(0, 0)->dataSetCount(), 4);
  {
    BrioDeviceRequester r(*control, briotestId(kSim2));
    ZvOutputConfigurationArray config;
    for (auto e : {std::pair<int, int>{0x1020, 0xFFFF}, {0xE010, 100}, {0xC020, 100}}) {
      ZvOutputConfiguration c;
      c.dataIdentifier = e.first;
      c.frequency = static_cast<uint16_t>(e.second);
      ZvArray_append(&config, &c);
    }
    ASSERT_TRUE(r.device()->setOutputConfiguration(config));
  }
  auto simple = manager->openView(StatusView, briotestId(kSim2)).staticCast<KglDataViewer>();
  ASSERT_TRUE(simple);
  auto* status = qobject_cast<StatusGraphViewer*>(simple->graphViewers().first().data());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(qobject_cast<DetailedStatusGraphViewer*>(status), nullptr);
  EXPECT_EQ(simple->kglWidget()->getGraph(0, 0)->dataSetCount(), 2);
}

TEST_F(DataViewsTest, PacketsBecomeCurveValues) {
  auto view = manager->openView(InertialView, briotestId(kSim0)).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  ZvDataPacket p;
  const double acc[3] = {0.5, -1.25, 9.80665}, gyr[3] = {0.1, -0.2, 1.0}, mag[3] = {0.6, 0.8, 0.0};
  ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION | ZV_FORMAT_FLOAT64, acc, 3);
  ZvDataPacket_setValues(&p, ZV_DID_RATE_OF_TURN | ZV_FORMAT_FLOAT64, gyr, 3);
  ZvDataPacket_setValues(&p, ZV_DID_MAGNETIC_FIELD | ZV_FORMAT_FLOAT64, mag, 3);
  feed(*view, p);
  KglWidget& w = *view->kglWidget();
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(w.getGraph(0, 0)->dataSet(i)->newestY(), acc[i]);
    EXPECT_NEAR(w.getGraph(1, 0)->dataSet(i)->newestY(), gyr[i] * 180.0 / M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(w.getGraph(2, 0)->dataSet(i)->newestY(), mag[i]);
  }
  EXPECT_DOUBLE_EQ(w.getGraph(2, 0)->dataSet(3)->newestY(), 1.0);
  // One value per curve per packet, also when acceleration and rate of turn come together.
  for (int g = 0; g < 3; ++g) EXPECT_EQ(w.getGraph(g, 0)->dataSet(0)->getItemCount(), 1) << g;
  // Nothing of a kind: nothing added.
  feed(*view, ZvDataPacket());
  EXPECT_EQ(w.getGraph(0, 0)->dataSet(0)->getItemCount(), 1);
}

ZvDataPacket incrementPacket(int counter, int first, double omega, double dt, int frames, double accel) {
  ZvDataPacket p;
  const uint8_t c[2] = {uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, c, 2);
  const uint8_t r[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_FRAME_RANGE, r, 4);
  const double angle = omega * dt * frames;
  const double dq[4] = {std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2)};
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64, dq, 4);
  const double dv[3] = {0.0, 0.0, accel * dt * frames};
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64, dv, 3);
  return p;
}

TEST_F(DataViewsTest, IncrementsOfAUnitWithGapsPlotTheConstantRate) {
  QSettings().setValue("logDockedKTcs", true);
  ZvDeviceId unit;
  {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    unit = r.device()->childDeviceIds()[0];
  }
  auto view = manager->openView(InertialView, unit).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  ASSERT_TRUE(viewerIs<DeltaQGraphViewer>(*view, 1));
  ASSERT_TRUE(viewerIs<DeltaVGraphViewer>(*view, 0));
  const double dt = 0.01, omega = 1.0, g = 9.80665;
  int counter = 100;
  int expected = 0;
  for (int gap : {0, 1, 3, 0, 3, 1}) {
    const int first = counter;
    counter += gap + 1;
    feed(*view, incrementPacket(counter, first, omega, dt, gap + 1, g));
    expected += gap + 1;
  }
  KglDataSet* rate = view->kglWidget()->getGraph(1, 0)->dataSet(2);
  KglDataSet* accel = view->kglWidget()->getGraph(0, 0)->dataSet(2);
  ASSERT_EQ(rate->getItemCount(), expected);  // padded ones included
  ASSERT_EQ(accel->getItemCount(), expected);
  for (qint64 i = 0; i < expected; ++i) {
    EXPECT_NEAR(rate->y(i), 57.29577951308232, 1e-9) << i;
    EXPECT_NEAR(accel->y(i), 9.80665, 1e-9) << i;
    EXPECT_NEAR(view->kglWidget()->getGraph(1, 0)->dataSet(0)->y(i), 0.0, 1e-9);
  }
}

TEST(DataViewsMainWindowTest, InertialPlotActionOpensMovingViewsAndClosesThem) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  ZvSimulator_reset();
  Orbiscope window;
  QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
  window.doScanAllPorts();
  ASSERT_TRUE(finished.wait(30000));
  QAction* action = window.findChild<QAction*>(QStringLiteral("actionView1"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QString("Inertial Plot"));
  ASSERT_NE(window.findChild<QAction*>(QStringLiteral("actionView3")), nullptr);
  action->trigger();
  ViewManager& m = *window.viewManager();
  EXPECT_TRUE(action->isChecked());
  ViewManager::DeviceViewerMap views = m.findViews(InertialView);
  // One per allowed main device: none for the station.
  EXPECT_EQ(views.size(), 5u);
  for (const auto& entry : views) EXPECT_FALSE(ZvDeviceId_isContainerDevice(&entry.first));
  // Curves move while the devices measure.
  std::vector<KglDataSet*> curves;
  for (const auto& entry : views) {
    auto v = entry.second.first().staticCast<KglDataViewer>();
    curves.push_back(v->kglWidget()->getGraph(2, 0)->dataSet(0));
  }
  views.clear();  // the manager's references only
  EXPECT_TRUE(briotestWait(
      [&] {
        for (KglDataSet* c : curves)
          if (c->getItemCount() < 20) return false;
        return true;
      },
      15000));
  action->trigger();
  EXPECT_FALSE(action->isChecked());
  EXPECT_TRUE(briotestWait([&] { return m.viewCount(InertialView) == 0; }));
  window.close();
  ZvSimulator_reset();
}

// A still sim:0 without noise: "Acc Z" (Qt blue) is drawn on the row of the truth's
// specific force z. Run under xvfb-run (QT_QPA_PLATFORM=xcb) for a real window;
// INERTIAL_GRAB_PNG names a file that keeps the grab.
class StillDeviceTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0"}; }
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = w.devices[0];
    d.motion = ZV_SIM_MOTION_STILL;
    d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0;
    for (int i = 0; i < 3; ++i) d.accBias[i] = d.gyrBias[i] = 0;
  }
};

TEST_F(StillDeviceTest, AccZOnTheRowOfTheTruth) {
  mdi->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  const ZvDeviceId id = briotestId(kSim0);
  auto view = manager->openView(InertialView, id).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  view->window()->move(0, 0);
  view->window()->resize(900, 800);
  KglGraphWidget& g = *view->kglWidget()->getGraph(0, 0);
  BrioDeviceRequester r(*control, id);
  ASSERT_TRUE(r.device()->gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return g.dataSetCount() == 3 && g.dataSet(2)->getItemCount() >= 300; }, 15000));
  ASSERT_TRUE(r.device()->gotoConfig());
  ZvSimTruth truth;
  ASSERT_TRUE(ZvSimulator_truth("sim:0", 10, &truth));
  EXPECT_NEAR(g.dataSet(2)->newestY(), truth.specificForce[2], 1e-5);
  QCoreApplication::processEvents();
  const QImage image = g.grab().toImage();
  if (!qgetenv("INERTIAL_GRAB_PNG").isEmpty()) image.save(QString::fromLocal8Bit(qgetenv("INERTIAL_GRAB_PNG")));
  const QRectF plot = g.plotRect(g.rect());
  double x0, x1, y0, y1;
  g.visibleRange(x0, x1, y0, y1);
  const int row = qRound(plot.top() + (y1 - truth.specificForce[2]) / (y1 - y0) * plot.height());
  // The columns the data covers.
  const double newest = (g.dataSet(2)->getItemCount() - 1) * g.secondsPerSample();
  const double right = plot.left() + (std::min(newest, x1) - x0) / (x1 - x0) * plot.width();
  int hits = 0, columns = 0;
  for (int x = int(plot.left()) + 5; x < int(right) - 5; x += 9) {
    ++columns;
    for (int y = row - 1; y <= row + 1; ++y)
      if (QColor(image.pixel(x, y)) == QColor(Qt::blue)) {
        ++hits;
        break;
      }
  }
  EXPECT_GT(hits, columns / 2) << "row " << row;
}

}  // namespace
