// The graph data views built so far (inertial, status) over simulated devices: their
// widgets and graph viewers, values of packets, increments against a known rotation, and
// the View menu of the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <utility>

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Geometry>
#endif

#include "dataviewers.h"
#include "inertialgraphviewers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "othergraphviewers.h"
#include "plotsettings.h"
#include "statusgraphviewer.h"
#include "views_test_helpers.h"

namespace {

// Finds the viewer by comparing graph addresses instead of indexing graphViewers(), so the check
// rests on what is drawn in that row of column 0, whatever order the viewers are listed in. A row
// that no viewer draws gives false. Since qobject_cast accepts subclasses too, a true result means
// T or something derived from it.
template <typename T>
bool viewerIs(const KglDataViewer& v, int row) {
  for (const auto& g : v.graphViewers())
    if (&g->graph() == v.kglWidget()->getGraph(row, 0)) return qobject_cast<T*>(g.data()) != nullptr;
  return false;
}

// Feeds a packet to a view through the base, as the device would.
void feed(PacketViewer& v, const ZvDataPacket& p) { v.packetReceived(p); }

// Prepares three ports. The tests view sim:0 for plain inertial data, sim:2 for increments, and a
// unit that is a child device of sim:3. Packets are mostly fed by hand, so the tests know exactly
// which points a curve must hold.
class DataViewsTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0", "sim:2", "sim:3"}; }
  // The device is looked up by port name because its place in the world's table is not fixed here.
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) {
        ZvSimDeviceConfig& st = w.devices[i];
        // The old outputCount is the index of the free slot and is raised in the same expression,
        // so both entries go behind the existing outputs. The array needs room for two more.
        st.output[st.outputCount++] = ZvOutputConfiguration{ZV_DID_DELTA_Q, 100};
        st.output[st.outputCount++] = ZvOutputConfiguration{ZV_DID_DELTA_V, 100};
      }
  }
};

TEST_F(DataViewsTest, WidgetsViewersAndTitles) {
  // staticCast does not check the type. The ASSERT below catches a view that failed to open, but
  // not one of another class.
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
  // The same view type picks its viewers by what the device outputs: sim:0 gets accelerations and
  // angular velocity in rows 0 and 1, sim:2 gets the increment viewers there, and row 2 is the
  // magnetic field for both.
  EXPECT_TRUE(viewerIs<AccelerationsGraphViewer>(*plain, 0));
  EXPECT_TRUE(viewerIs<AngularVelocityGraphViewer>(*plain, 1));
  EXPECT_TRUE(viewerIs<MagneticFieldGraphViewer>(*plain, 2));
  EXPECT_TRUE(viewerIs<DeltaVGraphViewer>(*increments, 0));
  EXPECT_TRUE(viewerIs<DeltaQGraphViewer>(*increments, 1));
  EXPECT_TRUE(viewerIs<MagneticFieldGraphViewer>(*increments, 2));
  EXPECT_TRUE(plain->kglWidget()->toolbar()->isEnabled());
  // The magnetic graph carries its three axes as curves 0 to 2 and the norm as curve 3, hence the
  // different index in the last entry.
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
    // The outputs of sim:2 are replaced before its status view opens, because the view chooses its
    // viewer by the status output it finds. The block also lets go of the requester before that.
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
  // The cast to StatusGraphViewer would succeed for a subclass as well, so this second cast is
  // what tells the simple viewer from the detailed one.
  EXPECT_EQ(qobject_cast<DetailedStatusGraphViewer*>(status), nullptr);
  EXPECT_EQ(simple->kglWidget()->getGraph(0, 0)->dataSetCount(), 2);
}

// The device is not set measuring, so the curves hold nothing but what is fed here and the item
// counts can be exact.
TEST_F(DataViewsTest, PacketsBecomeCurveValues) {
  auto view = manager->openView(InertialView, briotestId(kSim0)).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  ZvDataPacket p;
  // The magnetic vector is chosen for an exact norm: 0.36 + 0.64 + 0 = 1, which curve 3 of the
  // magnetic graph must show.
  const double acc[3] = {0.5, -1.25, 9.80665}, gyr[3] = {0.1, -0.2, 1.0}, mag[3] = {0.6, 0.8, 0.0};
  ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION | ZV_FORMAT_FLOAT64, acc, 3);
  ZvDataPacket_setValues(&p, ZV_DID_RATE_OF_TURN | ZV_FORMAT_FLOAT64, gyr, 3);
  ZvDataPacket_setValues(&p, ZV_DID_MAGNETIC_FIELD | ZV_FORMAT_FLOAT64, mag, 3);
  feed(*view, p);
  KglWidget& w = *view->kglWidget();
  for (int i = 0; i < 3; ++i) {
    // Accelerations and magnetic field are plotted as received. Rates of turn arrive in rad/s and
    // are plotted in deg/s, so 0.1 becomes about 5.73 and is compared with a tolerance.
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

// Builds the packet a unit would send after `frames` sample intervals of constant rotation about z
// and constant acceleration along z. With omega 1, dt 0.01 and 4 frames the angle is 0.04 rad, so
// dq is (cos 0.02, 0, 0, sin 0.02), scalar first, and with accel 9.80665 the z velocity increment
// is 0.392266.
ZvDataPacket incrementPacket(int counter, int first, double omega, double dt, int frames, double accel) {
  ZvDataPacket p;
  // High byte first. The casts keep the low 16 bits of the counter, so 300 would become 0x01,
  // 0x2C.
  const uint8_t c[2] = {uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, c, 2);
  // The range runs from the previous packet's counter to this one, so last minus first must equal
  // `frames`. The caller has to keep the two in step, or the increments would be spread over the
  // wrong time.
  const uint8_t r[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_FRAME_RANGE, r, 4);
  const double angle = omega * dt * frames;
  const double dq[4] = {std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2)};
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64, dq, 4);
  const double dv[3] = {0.0, 0.0, accel * dt * frames};
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64, dv, 3);
  return p;
}

// Increments that cover several frames have to be divided by the time they span and drawn once for
// each frame. Without the division a packet after a gap of 3 would show four times the true rate.
TEST_F(DataViewsTest, IncrementsOfAUnitWithGapsPlotTheConstantRate) {
  QSettings().setValue("logDockedKTcs", true);
  // Declared outside the block because the id is needed after the requester is gone. It names the
  // first child device of the station on sim:3.
  ZvDeviceId unit;
  {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    unit = r.device()->childDeviceIds()[0];
  }
  auto view = manager->openView(InertialView, unit).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  // These hold because adjustWorld() added both increments to the outputs of sim:3. With other
  // viewers in these rows the curves read below would mean something else.
  ASSERT_TRUE(viewerIs<DeltaQGraphViewer>(*view, 1));
  ASSERT_TRUE(viewerIs<DeltaVGraphViewer>(*view, 0));
  const double dt = 0.01, omega = 1.0, g = 9.80665;
  int counter = 100;
  int expected = 0;
  // A gap is the number of frames missing before a packet. The six gaps add up to 8, so the
  // counter goes from 100 to 114 and six packets have to give 14 points.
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
    // 1 rad/s is 57.29577951308232 deg/s. After a gap of 3 the angle is 0.04 rad over 0.04 s,
    // which is the same rate, so the curve must stay flat across the gaps.
    EXPECT_NEAR(rate->y(i), 57.29577951308232, 1e-9) << i;
    EXPECT_NEAR(accel->y(i), 9.80665, 1e-9) << i;
    // The rotation is about z alone, so the x curve has to stay at zero.
    EXPECT_NEAR(view->kglWidget()->getGraph(1, 0)->dataSet(0)->y(i), 0.0, 1e-9);
  }
}

// Uses no fixture, so the test itself clears the settings and resets the simulator before the
// window is built, and resets the simulator again at the end.
TEST(DataViewsMainWindowTest, InertialPlotActionOpensMovingViewsAndClosesThem) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  ZvSimulator_reset();
  Orbiscope window;
  // The spy has to be connected before the scan starts. wait() counts a signal that arrives while
  // it runs, so the scan must finish through the event loop and not inside doScanAllPorts().
  QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
  window.doScanAllPorts();
  ASSERT_TRUE(finished.wait(30000));
  QAction* action = window.findChild<QAction*>(QStringLiteral("actionView1"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QString("Inertial Plot"));
  ASSERT_NE(window.findChild<QAction*>(QStringLiteral("actionView3")), nullptr);
  // Enabled once the devices measure.
  ASSERT_TRUE(briotestWait([&] { return action->isEnabled(); }, 15000));
  action->trigger();
  ViewManager& m = *window.viewManager();
  EXPECT_TRUE(action->isChecked());
  // The map holds shared pointers to the views, which keep them alive alongside the manager's own
  // references until views.clear() below.
  ViewManager::DeviceViewerMap views = m.findViews(InertialView);
  // One per allowed main device: none for the station.
  EXPECT_EQ(views.size(), 7u);
  for (const auto& entry : views) EXPECT_FALSE(ZvDeviceId_isContainerDevice(&entry.first));
  // Curves move while the devices measure.
  std::vector<KglDataSet*> curves;
  for (const auto& entry : views) {
    auto v = entry.second.first().staticCast<KglDataViewer>();
    // Row 2 is the magnetic field for plain and increment devices alike, so one index serves every
    // view. The pointers are raw: they stay usable while the manager keeps the views open and must
    // not be touched after the second trigger.
    curves.push_back(v->kglWidget()->getGraph(2, 0)->dataSet(0));
  }
  views.clear();  // the manager's references only
  EXPECT_TRUE(briotestWait(
      [&] {
        // One slow curve is enough to go on waiting, so the condition holds when all the views
        // have moved and not just the first.
        for (KglDataSet* c : curves)
          if (c->getItemCount() < 20) return false;
        return true;
      },
      15000));
  action->trigger();
  EXPECT_FALSE(action->isChecked());
  // Applying the preferences makes the graphs' next packet read the settings again.
  const QString frame = PlotSettings::outputFrame();
  QSettings().setValue("globalOutputFrame", "NED");
  EXPECT_EQ(PlotSettings::outputFrame(), frame);
  window.settingsChanged();
  EXPECT_EQ(PlotSettings::outputFrame(), QString("NED"));
  // Closing is polled here because the views may go only after events have run. It also needs
  // views.clear() to have dropped the test's references.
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
    // With noise and bias at zero the curve can be compared with the truth to 1e-5 and drawn as a
    // level line on a single row.
    d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0;
    for (int i = 0; i < 3; ++i) d.accBias[i] = d.gyrBias[i] = 0;
  }
};

// Checks the drawing down to the pixels: the value at the end of the curve must match the truth
// first, then blue pixels must lie on the row computed for that value.
TEST_F(StillDeviceTest, AccZOnTheRowOfTheTruth) {
  mdi->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  const ZvDeviceId id = briotestId(kSim0);
  auto view = manager->openView(InertialView, id).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  // A fixed place and size give the plot area a known, roomy size before the grab.
  view->window()->move(0, 0);
  view->window()->resize(900, 800);
  KglGraphWidget& g = *view->kglWidget()->getGraph(0, 0);
  BrioDeviceRequester r(*control, id);
  // The still device samples only as the test moves the clock; each 100 ms step waits
  // for the curve's next points.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  // Measuring starts after the clock has been made manual, so no samples run ahead of the steps
  // below.
  ASSERT_TRUE(r.device()->gotoMeasurement());
  // Gives 0 until the graph has its three curves, which keeps dataSet(2) from being asked for too
  // early.
  const auto points = [&] { return g.dataSetCount() == 3 ? g.dataSet(2)->getItemCount() : 0; };
  while (points() < 300) {
    const auto before = points();
    ZvSimulator_advance(100);
    ASSERT_TRUE(briotestWait([&] { return points() > before; }, kArrivalMs)) << before;
  }
  ASSERT_TRUE(r.device()->gotoConfig());
  ZvSimTruth truth;
  // The device stands still, so its specific force is the same at every sample and the index 10 is
  // as good as another.
  ASSERT_TRUE(ZvSimulator_truth("sim:0", 10, &truth));
  EXPECT_NEAR(g.dataSet(2)->newestY(), truth.specificForce[2], 1e-5);
  QCoreApplication::processEvents();
  const QImage image = g.grab().toImage();
  if (!qgetenv("INERTIAL_GRAB_PNG").isEmpty()) image.save(QString::fromLocal8Bit(qgetenv("INERTIAL_GRAB_PNG")));
  // The plot area in the widget's own coordinates. They are used directly as pixel positions in
  // the grab, which holds at a device pixel ratio of 1.
  const QRectF plot = g.plotRect(g.rect());
  double x0, x1, y0, y1;
  g.visibleRange(x0, x1, y0, y1);
  // Rows count downwards while values grow upwards, so the distance is measured from y1 at the
  // top. With a range of 0 to 20 and a height of 400, the value 10 lies 200 rows below the top.
  const int row = qRound(plot.top() + (y1 - truth.specificForce[2]) / (y1 - y0) * plot.height());
  // The columns the data covers.
  const double newest = (g.dataSet(2)->getItemCount() - 1) * g.secondsPerSample();
  // The curve may end before the right edge or run past it. Taking the smaller of its last time
  // and x1 keeps the search inside the columns that hold data.
  const double right = plot.left() + (std::min(newest, x1) - x0) / (x1 - x0) * plot.width();
  int hits = 0, columns = 0;
  // Samples every ninth column, 5 pixels clear of both ends. A column counts once if one of three
  // neighbouring rows is blue, which allows for rounding of the row by a pixel.
  for (int x = int(plot.left()) + 5; x < int(right) - 5; x += 9) {
    ++columns;
    for (int y = row - 1; y <= row + 1; ++y)
      if (QColor(image.pixel(x, y)) == QColor(Qt::blue)) {
        ++hits;
        break;
      }
  }
  // The comparison is strict, so a plot without a single column to look at fails too: 0 is not
  // greater than 0.
  EXPECT_GT(hits, columns / 2) << "row " << row;
}

// The single-graph views on sim:1, which outputs every kind they show.
class SingleGraphViewsTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:1"}; }
  void adjustWorld(ZvSimWorld& w) override {
    // Picked by position, unlike in DataViewsTest, so the table must list sim:1 second. The three
    // outputs are appended behind those it already has.
    ZvSimDeviceConfig& d = w.devices[1];
    d.output[d.outputCount++] = ZvOutputConfiguration{ZV_DID_TEMPERATURE, 100};
    d.output[d.outputCount++] = ZvOutputConfiguration{ZV_DID_PRESSURE, 100};
    d.output[d.outputCount++] = ZvOutputConfiguration{ZV_DID_GNSS_SAT_INFO, 4};
  }
  // Closes the view of this type and drains before opening, so the caller gets a newly built view
  // that has read the current settings instead of the one already open.
  QSharedPointer<KglDataViewer> open(ViewType type) {
    manager->closeViews(type, briotestId(kSim1));
    viewsDrain();
    return manager->openView(type, briotestId(kSim1)).staticCast<KglDataViewer>();
  }
  // The reference belongs to the view, so the shared pointer has to be kept for as long as the
  // graph is used.
  static KglGraphWidget& graph(const QSharedPointer<KglDataViewer>& v) { return *v->kglWidget()->getGraph(0, 0); }
  // Gives the last value of each curve in curve order, so the position in the result is the
  // curve's index.
  static std::vector<double> newest(KglGraphWidget& g) {
    std::vector<double> out;
    for (int i = 0; i < g.dataSetCount(); ++i) out.push_back(g.dataSet(i)->newestY());
    return out;
  }
};

// The number of values comes from the vector's length, so the caller must pass as many as the
// identifier stands for, such as three for Euler angles and four for a quaternion.
ZvDataPacket valuesPacket(ZvDataIdentifier id, std::vector<double> v) {
  ZvDataPacket p;
  ZvDataPacket_setValues(&p, id | ZV_FORMAT_FLOAT64, v.data(), static_cast<int>(v.size()));
  return p;
}

TEST_F(SingleGraphViewsTest, FamilyGridsSizesAndTitles) {
  struct Row {
    ViewType type;
    QSize minimum;
    QString title;
  };
  const Row rows[] = {{OrientationView, {200, 120}, "Euler Orientation Data for KT 02880002"},
                      {PositionView, {150, 100}, "Position Data for KT 02880002"},
                      {AltitudeView, {150, 100}, "Altitude Data for KT 02880002"},
                      {PressureView, {220, 200}, "Pressure Data for KT 02880002"},
                      {VelocityView, {150, 200}, "Velocity Data for KT 02880002"},
                      {SatelliteInfoView, {200, 220}, "GNSS Satellite Status for KT 02880002"},
                      {TemperatureView, {220, 200}, "Temperature Data for KT 02880002"}};
  for (const Row& r : rows) {
    auto v = open(r.type);
    ASSERT_TRUE(v) << r.type;
    // Hides the table of the same name inside the loop body. The loop is already bound to the
    // table, so it goes on unharmed.
    int rows = 0, cols = 0;
    v->kglWidget()->getLayout(rows, cols);
    EXPECT_EQ(rows * cols, 1);
    EXPECT_EQ(v->kglWidget()->minimumSize(), r.minimum) << r.type;
    EXPECT_EQ(v->kglWidget()->windowTitle(), r.title);
    EXPECT_TRUE(v->kglWidget()->toolbar()->isEnabled());
    // The curves exist as soon as the view opens, before a packet has come.
    EXPECT_GT(graph(v).dataSetCount(), 0) << r.type;
  }
}

TEST_F(SingleGraphViewsTest, PacketsBecomeCurveValues) {
  QSettings s;
  // Temperature: Fahrenheit for any text but "celsius" in any case.
  s.setValue("plotTemperatureFormat", "Fahrenheit");
  auto t = open(TemperatureView);
  feed(*t, valuesPacket(ZV_DID_TEMPERATURE, {37.0}));
  // 37 * 9 / 5 + 32 = 98.6.
  EXPECT_NEAR(newest(graph(t))[0], 98.6, 1e-12);
  EXPECT_EQ(graph(t).axisLabel('y'), QString("Temperature (degrees Fahrenheit)"));
  // The value axis's scale: the range the next paint uses, the point lying inside it.
  const auto yRange = [](KglGraphWidget& g) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    g.visibleRange(x0, x1, y0, y1);
    return std::make_pair(y0, y1);
  };
  // The Fahrenheit axis is the Celsius one converted: 0 gives 32 and 60 gives 60 * 1.8 + 32 = 140.
  EXPECT_EQ(yRange(graph(t)), std::make_pair(32.0, 140.0));
  s.setValue("plotTemperatureFormat", "celsius");
  t = open(TemperatureView);
  feed(*t, valuesPacket(ZV_DID_TEMPERATURE, {37.0}));
  EXPECT_DOUBLE_EQ(newest(graph(t))[0], 37.0);
  EXPECT_EQ(yRange(graph(t)), std::make_pair(0.0, 60.0));
  t.clear();

  auto p = open(PressureView);
  ZvDataPacket pressure;
  const uint8_t pa[4] = {0x00, 0x01, 0x8B, 0xCD};  // 101325 Pa
  // The bytes are big-endian: 0x00018BCD is 65536 + 35789 = 101325. The curve shows it divided by
  // 100.
  ZvDataPacket_setItem(&pressure, ZV_DID_PRESSURE, pa, 4);
  feed(*p, pressure);
  EXPECT_DOUBLE_EQ(newest(graph(p))[0], 1013.25);
  p.clear();

  // Euler: all zero adds nothing.
  auto o = open(OrientationView);
  feed(*o, valuesPacket(ZV_DID_EULER_ANGLES, {0.0, 0.0, 0.0}));
  EXPECT_EQ(graph(o).dataSet(0)->getItemCount(), 0);
  // One angle other than zero makes the packet count, and then all three curves get a point, the
  // zeros included.
  feed(*o, valuesPacket(ZV_DID_EULER_ANGLES, {0.0, 0.0, 0.1}));
  ASSERT_EQ(graph(o).dataSetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(graph(o).dataSet(i)->getItemCount(), 1) << i;  // three values
  EXPECT_EQ(newest(graph(o))[0], 0.0);
  EXPECT_EQ(newest(graph(o))[1], 0.0);
  EXPECT_NEAR(newest(graph(o))[2], 0.1, 1e-12);
  // Mode changed in the settings: rebuilt at the next packet, whose values are lost.
  s.setValue("plotOrientationMode", "quaternion");
  PlotSettings::invalidate();  // as the main window does when the preferences are applied
  // This packet triggers the rebuild and is used up by it: the graph now has four curves, all
  // without points. The same packet has to be fed again before values can be checked.
  feed(*o, valuesPacket(ZV_DID_QUATERNION, {0.5, 0.5, -0.5, 0.5}));
  ASSERT_EQ(graph(o).dataSetCount(), 4);
  EXPECT_EQ(graph(o).dataSet(0)->getItemCount(), 0);
  EXPECT_EQ(o->kglWidget()->windowTitle(), QString("Quaternion Orientation Data for KT 02880002"));
  feed(*o, valuesPacket(ZV_DID_QUATERNION, {0.5, 0.5, -0.5, 0.5}));
  // The packet carries w first and the curves put it last, so {0.5, 0.5, -0.5, 0.5} is read back
  // as 0.5, -0.5, 0.5, 0.5. That is why curve 3 is labelled q0 and curve 0 q1.
  EXPECT_EQ(newest(graph(o)), (std::vector<double>{0.5, -0.5, 0.5, 0.5}));  // x, y, z, w
  // A change of case alone rebuilds once and keeps the quaternion curves.
  s.setValue("plotOrientationMode", "QUATERNION");
  PlotSettings::invalidate();
  feed(*o, valuesPacket(ZV_DID_QUATERNION, {0.5, 0.5, -0.5, 0.5}));
  EXPECT_EQ(graph(o).dataSet(3)->getItemCount(), 0);
  feed(*o, valuesPacket(ZV_DID_QUATERNION, {0.5, 0.5, -0.5, 0.5}));
  EXPECT_EQ(graph(o).dataSet(3)->getItemCount(), 1);
  EXPECT_EQ(graph(o).dataSet(3)->label(), QString("q0"));
  o.clear();
  // Any other text means Euler; "quaternion" in any case means quaternion.
  const std::pair<QVariant, bool> modes[] = {{"euler", false},       {"", false},   {"quaternions", false},
                                             {" quaternion", false}, {"quat", false}, {42, false},
                                             {"qUaTeRnIoN", true},   {"Quaternion", true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.first.toString().toStdString());
    s.setValue("plotOrientationMode", m.first);
    // Invalidated before the view opens, so the view starts in the new mode and has no rebuild
    // waiting that would swallow the first packet.
    PlotSettings::invalidate();
    o = open(OrientationView);
    EXPECT_EQ(o->kglWidget()->windowTitle(),
              QString(m.second ? "Quaternion" : "Euler") + " Orientation Data for KT 02880002");
    ASSERT_EQ(graph(o).dataSetCount(), m.second ? 4 : 3);
    EXPECT_EQ(graph(o).dataSet(0)->label(), QString(m.second ? "q1" : "Roll"));
    // Both kinds are fed whatever the mode, so one loop body serves both.
    feed(*o, valuesPacket(ZV_DID_EULER_ANGLES, {0.0, 0.0, 0.1}));
    feed(*o, valuesPacket(ZV_DID_QUATERNION, {0.5, 0.5, -0.5, 0.5}));
    // Kept as it opened: no rebuild drops a value.
    EXPECT_EQ(graph(o).dataSetCount(), m.second ? 4 : 3);
    // The check is for more than zero because Euler curves can also be drawn from a quaternion, as
    // TumblingDeviceTest relies on, so two packets may give two points.
    for (int i = 0; i < graph(o).dataSetCount(); ++i) EXPECT_GT(graph(o).dataSet(i)->getItemCount(), 0) << i;
  }
  o.clear();
  s.remove("plotOrientationMode");
  PlotSettings::invalidate();

  // Velocity labels by frame (exact, case-sensitive).
  const std::pair<const char*, QStringList> frames[] = {{"NWU", {"Vel N", "Vel W", "Vel U"}},
                                                        {"NED", {"Vel N", "Vel E", "Vel D"}},
                                                        {"ned", {"Vel E", "Vel N", "Vel U"}}};
  for (const auto& f : frames) {
    s.setValue("globalOutputFrame", f.first);
    PlotSettings::invalidate();
    auto v = open(VelocityView);
    QStringList labels;
    for (int i = 0; i < 3; ++i) labels << graph(v).dataSet(i)->label();
    EXPECT_EQ(labels, f.second) << f.first;
  }
  s.remove("globalOutputFrame");
  PlotSettings::invalidate();

  // Altitude: the sentinel adds nothing, NaN passes.
  auto a = open(AltitudeView);
  // A packet without an altitude is the sentinel case. NaN, in contrast, is a value that was sent,
  // so it becomes a point.
  feed(*a, ZvDataPacket());
  EXPECT_EQ(graph(a).dataSet(0)->getItemCount(), 0);
  feed(*a, valuesPacket(ZV_DID_ALTITUDE_ELLIPSOID, {std::nan("")}));
  EXPECT_EQ(graph(a).dataSet(0)->getItemCount(), 1);
  a.clear();

  // Position: the scope follows the newest point.
  auto pos = open(PositionView);
  feed(*pos, valuesPacket(ZV_DID_LAT_LON, {52.1, 5.2}));
  EXPECT_EQ(graph(pos).scopeOffset(), 0);
  // The packet gives latitude first, but longitude is the horizontal axis, so x is 5.2.
  EXPECT_DOUBLE_EQ(graph(pos).dataSet(0)->x(0), 5.2);
  feed(*pos, valuesPacket(ZV_DID_LAT_LON, {52.2, 5.3}));
  // The offset is the index of the newest point: 0 after the first packet, 1 after the second.
  EXPECT_EQ(graph(pos).scopeOffset(), 1);
}

// Bad input: a style that is not a number draws lines (0); NaN is a gap and infinite
// values leave the scales finite.
TEST_F(SingleGraphViewsTest, BadStyleAndValuesLeaveCurvesSound) {
  QSettings s;
  s.setValue("graphStyle", "dots");
  s.setValue("plotTemperatureFormat", "celsius");
  auto t = open(TemperatureView);
  ASSERT_TRUE(t);
  EXPECT_EQ(graph(t).dataSet(0)->style(), 0);
  // The view has read the style by now. Removing the key keeps it from reaching views opened
  // later.
  s.remove("graphStyle");
  for (double v : {20.0, std::nan(""), HUGE_VAL, -HUGE_VAL, 25.0}) feed(*t, valuesPacket(ZV_DID_TEMPERATURE, {v}));
  // NaN and both infinities take up a point like the ordinary values, so five packets give five
  // items.
  EXPECT_EQ(graph(t).dataSet(0)->getItemCount(), 5);
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  graph(t).visibleRange(x0, x1, y0, y1);
  for (double v : {x0, x1, y0, y1}) EXPECT_TRUE(std::isfinite(v)) << v;
  // Turning a value into a pixel row divides by y1 - y0, so a range without height would be as
  // harmful as an infinite one.
  EXPECT_LT(y0, y1);
}

// Builds the satellite payload: eight header bytes with the count in byte 4, then four bytes for
// each satellite. The first two identify it, the third is the signal level and the fourth the
// flags, so a pair's members are written in reverse. Passing `count` makes the header claim a
// number that differs from the entries present.
ZvDataPacket satellites(const std::vector<std::pair<uint8_t, uint8_t>>& flagsAndCno, int count = -1) {
  std::vector<uint8_t> b(8, 0);
  b[4] = static_cast<uint8_t>(count < 0 ? flagsAndCno.size() : count);
  for (size_t i = 0; i < flagsAndCno.size(); ++i) {
    // The first six satellites get 0 as their first byte and the later ones 6. Entry 0 thus
    // becomes 0 and 3, which the view labels "0:3".
    b.push_back(i < 6 ? 0 : 6);
    b.push_back(static_cast<uint8_t>(3 + i));
    b.push_back(flagsAndCno[i].second);
    b.push_back(flagsAndCno[i].first);
  }
  ZvDataPacket p;
  // 248 bytes are the header and 60 entries: 8 + 60 * 4. Longer lists are cut there.
  ZvDataPacket_setItem(&p, ZV_DID_GNSS_SAT_INFO, b.data(), std::min<size_t>(b.size(), 248));
  return p;
}

TEST_F(SingleGraphViewsTest, SatelliteBarsOnePerListedSatellite) {
  auto v = open(SatelliteInfoView);
  ASSERT_TRUE(v);
  KglGraphWidget& g = graph(v);
  ASSERT_EQ(g.dataSetCount(), 4);
  auto* viewer = qobject_cast<GnssStatusGraphViewer*>(v->graphViewers().first().data());
  ASSERT_NE(viewer, nullptr);
  // The flags choose which of the four curves carries a satellite's bar. Both 0x00 and 0x20 fall
  // to the last one.
  const std::pair<int, int> states[] = {{0x00, 3}, {0x10, 0}, {0x18, 1}, {0x58, 2}, {0x20, 3}};
  for (const auto& st : states) EXPECT_EQ(viewer->calculateIndex(uint8_t(st.first)), st.second) << st.first;
  // Counts the curves with a visible bar at position j. A curve too short to reach j counts as
  // having none, which also keeps y(j) within its items.
  auto bars = [&](int j) {
    int nonZero = 0;
    for (int k = 0; k < 4; ++k)
      if (g.dataSet(k)->getItemCount() > j && g.dataSet(k)->y(j) != 0.0) ++nonZero;
    return nonZero;
  };
  feed(*v, satellites({{0x18, 40}, {0x10, 35}, {0x58, 30}, {0x00, 20}, {0x18, 44}}));
  // Five satellites still leave room for 16 positions. The capacity grows beyond that with longer
  // lists, as the 20 and 60 below show.
  EXPECT_EQ(g.dataSet(0)->maxItemCount(), 16);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(bars(j), 1) << j;
  EXPECT_EQ(g.dataSet(0)->dataLabel(0), QString("0:3"));
  // Satellite 0 changes state, the list shrinks to 3: one bar each, none beyond.
  feed(*v, satellites({{0x10, 41}, {0x10, 35}, {0x58, 30}}));
  for (int j = 0; j < 3; ++j) EXPECT_EQ(bars(j), 1) << j;
  for (int j = 3; j < 5; ++j) EXPECT_EQ(bars(j), 0) << j;
  EXPECT_DOUBLE_EQ(g.dataSet(0)->y(0), 41.0);
  std::vector<std::pair<uint8_t, uint8_t>> twenty(20, {0x18, 33});
  feed(*v, satellites(twenty));
  EXPECT_EQ(g.dataSet(0)->maxItemCount(), 20);
  // A count above 60 is capped to the 60 entries.
  std::vector<std::pair<uint8_t, uint8_t>> sixty(60, {0x18, 33});
  // The header claims 200 while 60 entries follow. The view must go by the smaller number.
  feed(*v, satellites(sixty, 200));
  EXPECT_EQ(g.dataSet(0)->maxItemCount(), 60);
}

// sim:2 turning at 1 rad/s without noise or bias, increments at 100 Hz: the angular
// velocity plotted from each orientation increment is the truth's rate of turn.
class TurningDeviceTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:2"}; }
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = w.devices[2];
    d.motion = ZV_SIM_MOTION_TURNING;
    d.turnRate = 1.0;
    d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0;
    // ndGyr and ndAcc are zeroed along with the biases, since the test compares each point closely
    // with the truth.
    for (int i = 0; i < 3; ++i) d.accBias[i] = d.gyrBias[i] = d.ndGyr[i] = d.ndAcc[i] = 0;
    // The mask ignores the low four bits of the identifier, so an increment output is found
    // whatever those bits hold. Both kinds get the same rate.
    for (int i = 0; i < d.outputCount; ++i)
      if ((d.output[i].dataIdentifier & 0xFFF0) == ZV_DID_DELTA_Q || (d.output[i].dataIdentifier & 0xFFF0) == ZV_DID_DELTA_V)
        d.output[i].frequency = 100;
  }
};

TEST_F(TurningDeviceTest, IncrementRatesFollowTheTruth) {
  const ZvDeviceId id = briotestId(kSim2);
  auto view = manager->openView(InertialView, id).staticCast<KglDataViewer>();
  ASSERT_TRUE(view);
  ASSERT_TRUE(viewerIs<DeltaQGraphViewer>(*view, 1));
  // Sample counters in order of arrival. Packets without increments add no point to the curve and
  // are left out, so counters[i] belongs to point i.
  std::vector<int64_t> counters;
  QObject::connect(&view->device(), &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    if (ZvDataPacket_containsSdiData(&p)) counters.push_back(p.sampleCounter);
  });
  BrioDeviceRequester r(*control, id);
  ASSERT_TRUE(r.device()->gotoMeasurement());
  KglGraphWidget& g = *view->kglWidget()->getGraph(1, 0);
  ASSERT_TRUE(briotestWait([&] { return g.dataSetCount() == 3 && g.dataSet(2)->getItemCount() >= 100; }, 15000));
  ASSERT_TRUE(r.device()->gotoConfig());
  // Measuring is stopped and the remaining packets are drained before counting. Points still on
  // their way would otherwise make the curve and the counters differ in length.
  viewsDrain();
  const qint64 n = g.dataSet(2)->getItemCount();
  ASSERT_EQ(static_cast<size_t>(n), counters.size());
  for (qint64 i = 0; i < n; ++i) {
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:2", counters[i], &truth));
    for (int axis = 0; axis < 3; ++axis) {
      const double expected = truth.rateOfTurn[axis] * 180.0 / M_PI;
      // The tolerance is 1e-4 rad/s turned into deg/s plus a relative 1e-4. At 57.3 deg/s that
      // allows about 0.0115, and around zero about 0.0057.
      EXPECT_NEAR(g.dataSet(axis)->y(i), expected, 1e-4 * 57.3 + 1e-4 * std::fabs(expected)) << i << " " << axis;
    }
  }
}

// The satellite view of sim:1 with its satellite table in the output: nine "Unhealthy"
// bars (flags 0x0F) topping at 30, 32, ..., 46 dBHz. Run under xvfb-run
// (QT_QPA_PLATFORM=xcb) for a real window; GNSS_GRAB_PNG names a file that keeps it.
TEST_F(SingleGraphViewsTest, SatelliteBarsTopAtTheirSignalLevels) {
  mdi->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  auto v = open(SatelliteInfoView);
  ASSERT_TRUE(v);
  v->window()->move(0, 0);
  v->window()->resize(900, 700);
  KglGraphWidget& g = graph(v);
  BrioDeviceRequester r(*control, briotestId(kSim1));
  ASSERT_TRUE(r.device()->gotoMeasurement());
  // Curve 3 is the one for "Unhealthy" satellites, and nine items mean that the whole table has
  // arrived.
  ASSERT_TRUE(briotestWait([&] { return g.dataSet(3)->getItemCount() >= 9; }, 15000));
  ASSERT_TRUE(r.device()->gotoConfig());
  QCoreApplication::processEvents();
  const QImage image = g.grab().toImage();
  if (!qgetenv("GNSS_GRAB_PNG").isEmpty()) image.save(QString::fromLocal8Bit(qgetenv("GNSS_GRAB_PNG")));
  const QRectF plot = g.plotRect(g.rect());
  double x0, x1, y0, y1;
  g.visibleRange(x0, x1, y0, y1);
  // Must equal the colour the view gives its "Unhealthy" curve exactly, since pixels are compared
  // without tolerance.
  const QColor unhealthy(210, 0, 0);
  // Red columns per row over the nine bars (items 0 to 8; the legend lies to the right);
  // a bar's top is where the count grows going down.
  const int right = int(plot.left() + (8.6 - x0) / (x1 - x0) * plot.width());
  // Going down, the count rises by one bar's width wherever a further bar begins, so tops lists
  // the bars from the tallest to the shortest. It relies on the nine levels being different: two
  // equal bars would give a single top.
  std::vector<int> red(image.height(), 0);
  for (int y = int(plot.top()); y < int(plot.bottom()); ++y)
    for (int x = int(plot.left()); x < right; ++x)
      if (QColor(image.pixel(x, y)) == unhealthy) ++red[y];
  std::vector<int> tops;
  for (int y = int(plot.top()); y + 1 < int(plot.bottom()); ++y)
    if (red[y + 1] > red[y]) tops.push_back(y + 1);
  ASSERT_EQ(tops.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    // Follows the order of tops: i = 0 is the tallest bar at 46 and i = 8 the shortest at 30.
    const double level = 46 - 2 * i;
    const double row = plot.top() + (y1 - level) / (y1 - y0) * plot.height();
    EXPECT_NEAR(tops[i], row, 1.0) << level;
  }
}

#ifdef ZV_HAVE_EIGEN
// A tumbling sim:0 without noise, its quaternion output in ENU: the plotted roll, pitch and
// yaw in each output frame give (as z-y-x axis angles) the truth orientation turned into
// that frame by Eigen, up to sign.
class TumblingDeviceTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0"}; }
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = w.devices[0];
    d.motion = ZV_SIM_MOTION_TUMBLING;
    d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0;
    // The whole identifier is replaced, not just combined with the format, so whatever frame the
    // output was set to is dropped.
    for (int i = 0; i < d.outputCount; ++i)
      if ((d.output[i].dataIdentifier & 0xFFF0) == ZV_DID_QUATERNION)
        d.output[i].dataIdentifier = ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64;
  }
};

TEST_F(TumblingDeviceTest, EulerCurvesMatchEigenInEveryFrame) {
  using Eigen::AngleAxisd;
  using Eigen::Matrix3d;
  using Eigen::Quaterniond;
  using Eigen::Vector3d;
  Matrix3d toNed, toNwu;
  // Eigen fills the matrix row by row. The ENU vector (1, 2, 3) becomes (2, 1, -3) in NED and (2,
  // -1, 3) in NWU.
  toNed << 0, 1, 0, 1, 0, 0, 0, 0, -1;  // ENU -> NED
  toNwu << 0, 1, 0, -1, 0, 0, 0, 0, 1;  // ENU -> NWU
  const struct {
    const char* frame;
    Matrix3d turn;
  } frames[] = {{"ENU", Matrix3d::Identity()}, {"NED", toNed}, {"NWU", toNwu}};
  const ZvDeviceId id = briotestId(kSim0);
  // One requester serves all three frames. Every pass starts the measurement and returns to
  // config, so the next view opens on a device at rest.
  BrioDeviceRequester r(*control, id);
  for (const auto& f : frames) {
    SCOPED_TRACE(f.frame);
    QSettings().setValue("globalOutputFrame", f.frame);
    // The frame must be renewed before the view opens, or the view would still work with the one
    // from the previous pass.
    PlotSettings::invalidate();
    auto view = manager->openView(OrientationView, id).staticCast<KglDataViewer>();
    ASSERT_TRUE(view);
    std::vector<int64_t> counters;
    auto connection = QObject::connect(&view->device(), &BrioCallback::postProcessed,
                                       [&](const ZvDataPacket& p) { counters.push_back(p.sampleCounter); });
    KglGraphWidget& g = *view->kglWidget()->getGraph(0, 0);
    ASSERT_TRUE(r.device()->gotoMeasurement());
    ASSERT_TRUE(briotestWait([&] { return g.dataSetCount() == 3 && g.dataSet(0)->getItemCount() >= 50; }, 15000));
    ASSERT_TRUE(r.device()->gotoConfig());
    viewsDrain();
    // The lambda writes to `counters`, which ends with this pass of the loop, so the connection
    // must not outlive it.
    QObject::disconnect(connection);
    const qint64 n = g.dataSet(0)->getItemCount();
    ASSERT_EQ(static_cast<size_t>(n), counters.size());
    for (qint64 i = 0; i < n; i += 5) {
      ZvSimTruth truth;
      ASSERT_TRUE(ZvSimulator_truth("sim:0", counters[i], &truth));
      // The constructor takes w first, unlike Eigen's storage order of x, y, z, w.
      const Quaterniond enu(truth.orientation.w, truth.orientation.x, truth.orientation.y, truth.orientation.z);
      // The turn stands on the left because it changes the frame the orientation is expressed in,
      // not the axes of the device.
      const Quaterniond expected(f.turn * enu.toRotationMatrix());
      const double roll = g.dataSet(0)->y(i) * M_PI / 180, pitch = g.dataSet(1)->y(i) * M_PI / 180,
                   yaw = g.dataSet(2)->y(i) * M_PI / 180;
      const Quaterniond plotted = AngleAxisd(yaw, Vector3d::UnitZ()) * AngleAxisd(pitch, Vector3d::UnitY()) *
                                  AngleAxisd(roll, Vector3d::UnitX());
      // q and -q are the same rotation, so the sign of the dot product is dropped. It equals
      // cos(t/2) for an angle t between the two, about 1 - t*t/8, so 1e-5 allows roughly 0.009 rad
      // or half a degree.
      EXPECT_NEAR(std::fabs(plotted.dot(expected)), 1.0, 1e-5) << i;
    }
    // The test gives up its own reference before the views are closed and drained, so it does not
    // keep the old view alive into the next frame's pass.
    view.clear();
    manager->closeViews(std::set<ViewType>());
    viewsDrain();
  }
}
#endif

}  // namespace
