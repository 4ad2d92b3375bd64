// Graph views over simulated devices: the item walk and routing of a packet to its
// graph viewers, the display-time limits, rates, capacities and time steps, and the
// status lines.
#include <gtest/gtest.h>

#include <QImage>
#include <QMdiArea>
#include <QSettings>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "views_test_helpers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "kgldataviewer.h"
#include "kglgraphviewer.h"
#include "qtapp_environment.h"
#include "statusgraphviewer.h"
#include "viewmanager.h"

namespace {

// Records what the data viewer hands it.
class StubGraphViewer : public KglGraphViewer {
 public:
  StubGraphViewer(const KglDataViewer& v, const QList<DataIdentifier>& ids, KglWidget& w, KglGraphWidget& g)
      : KglGraphViewer(v, ids, w, g) {}
  // The two curves added here are the 2 that RatesCapacitiesAndTimeSteps counts for a viewer with
  // a rate. The base initialization runs first, so the text and the curves go onto a graph it has
  // already set up.
  void initialize() override {
    KglGraphViewer::initialize();
    setNoDataText("no data");
    for (int i = 0; i < 2; ++i) addDataSet(0, Qt::red, QString("curve %1").arg(i));
  }
  // Only counts: no value reaches the curves, so the routing tests can feed packets whose payload
  // means nothing to a graph.
  void processPacket(const ZvDataPacket&) override { ++packets; }
  void clear() override {
    ++clears;
    KglGraphViewer::clear();
  }
  // Keeps the size of each gap and still lets the base class act on it, so the recorded calls go
  // through the real handling as well.
  void processMissedPackets(unsigned long count) override {
    missed.push_back(count);
    KglGraphViewer::processMissedPackets(count);
  }
  int packets = 0, clears = 0;
  std::vector<unsigned long> missed;
};

// A 1 x 1 graph view whose graph viewers the test chooses.
class TestGraphView : public KglDataViewer {
 public:
  using Filler = std::function<void(TestGraphView&, KglWidget&)>;
  // m_fill is set only after the base constructor has finished, so the filler can run only on a
  // complete object, through initializeKglWidget.
  TestGraphView(ViewManager& m, const ZvDeviceId& id, ViewType t, Filler fill)
      : KglDataViewer(m, id, t), m_fill(std::move(fill)) {}
  using KglDataViewer::processMissedPackets;
  using KglDataViewer::processPacket;
  KglGraphWidget* graph() const { return kglWidget()->getGraph(0, 0); }

 protected:
  // The title holds the device number in hexadecimal without leading zeros: 0x02580007 gives "Test
  // graph view 2580007".
  KglWidget* createKglWidget() override {
    auto* w = new KglWidget(1, 1, fontPath());
    w->setWindowTitle(QString("Test graph view %1").arg(deviceId().number, 0, 16));
    return w;
  }
  void initializeKglWidget(KglWidget& w) override { m_fill(*this, w); }

 private:
  Filler m_fill;
};

// Files a new stub with the view and returns a pointer that shares its ownership. A test that
// keeps the pointer keeps the viewer alive and has to release it itself. The stub may match
// several identifiers, which makes several entries in the view.
QSharedPointer<StubGraphViewer> stubGraph(TestGraphView& v, KglWidget& w, QList<DataIdentifier> ids) {
  auto s = QSharedPointer<StubGraphViewer>::create(v, ids, w, *w.getGraph(0, 0));
  v.addGraphViewer(s);
  return s;
}

// Wraps raw payload bytes in a message and parses that into a packet, so malformed payloads can be
// tried too. Empty input skips the copy, because data() of an empty vector may be null; the packet
// then comes from a message of size 0.
ZvDataPacket packetOfBytes(const std::vector<uint8_t>& bytes) {
  ZvMessage m;
  ZvMessage_constructSized(&m, bytes.size());
  if (!bytes.empty()) ZvMessage_setDataBuffer(&m, 0, bytes.data(), bytes.size());
  ZvDataPacket p;
  ZvDataPacket_fromMessage(&p, &m);
  return p;
}

// A packet whose one item is the status word, most significant byte first: 0x104 becomes 00 00 01
// 04.
ZvDataPacket statusPacket(uint32_t status) {
  ZvDataPacket p;
  const uint8_t c[4] = {uint8_t(status >> 24), uint8_t(status >> 16), uint8_t(status >> 8), uint8_t(status)};
  ZvDataPacket_setItem(&p, ZV_DID_STATUS_WORD, c, 4);
  return p;
}

void drain() { viewsDrain(); }

class GraphViewsTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0", "sim:1"}; }
  // Opens a test view of the device with the given graph viewers.
  QSharedPointer<TestGraphView> openTestView(const ZvDeviceId& id, TestGraphView::Filler fill) {
    // Replaces the manager's constructor for StatusView, so the view comes about through the
    // normal openView path but is a TestGraphView. The closure holds its own copy of the filler;
    // what the filler itself captures by reference must outlive the view's initialization.
    manager->setViewConstructor(StatusView, [fill](ViewManager& m, const ZvDeviceId& d, ViewType t) {
      return new TestGraphView(m, d, t, fill);
    });
    // The unchecked cast relies on the constructor registered just above.
    return manager->openView(StatusView, id).staticCast<TestGraphView>();
  }
  QSharedPointer<TestGraphView> openStatusView(const ZvDeviceId& id, unsigned int flags, bool detailed) {
    return openTestView(id, [flags, detailed](TestGraphView& v, KglWidget& w) {
      KglGraphWidget& g = *w.getGraph(0, 0);
      if (detailed) v.addGraphViewer(QSharedPointer<DetailedStatusGraphViewer>::create(v, w, g, flags));
      else v.addGraphViewer(QSharedPointer<StatusGraphViewer>::create(v, w, g, flags));
    });
  }
  // Each entry is a data identifier and its frequency; 0xFFFF fits the 16-bit field and arrives
  // unchanged. The ASSERT at the end leaves only this helper, so a caller that must stop on
  // failure wraps the call in ASSERT_NO_FATAL_FAILURE.
  void setOutput(const ZvDeviceId& id, std::vector<std::pair<int, int>> entries) {
    ZvOutputConfigurationArray config;
    for (const auto& e : entries) {
      ZvOutputConfiguration c;
      c.dataIdentifier = e.first;
      c.frequency = static_cast<uint16_t>(e.second);
      ZvArray_append(&config, &c);
    }
    BrioDeviceRequester r(*control, id);
    ASSERT_TRUE(r.device()->setOutputConfiguration(config));
  }
};

// One line of the reference file: the payload bytes and the identifiers that the item walk must
// report for them, in order.
struct RoutingCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<ZvDataIdentifier> ids;
};

// Reads lines of the form name|hex bytes|hex identifiers separated by commas. A file that cannot
// be opened gives an empty list, which the caller's check of the case count turns into a failure.
std::vector<RoutingCase> routingCases() {
  std::ifstream in(ZV_TEST_SOURCE_DIR "/tests/reference/routing_items.txt");
  std::vector<RoutingCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    RoutingCase c;
    std::string hex, ids;
    std::getline(s, c.name, '|');
    std::getline(s, hex, '|');
    std::getline(s, ids, '|');
    // Takes two digits at a time, so "2010" gives 0x20, 0x10. An odd last digit is dropped, and an
    // empty field gives an empty payload.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) c.bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::stringstream idList(ids);
    for (std::string id; std::getline(idList, id, ',');) c.ids.push_back(std::stoi(id, nullptr, 16));
    cases.push_back(c);
  }
  return cases;
}

TEST_F(GraphViewsTest, RoutingReachesEachMatchedViewerOncePerPacket) {
  QSharedPointer<StubGraphViewer> orientation, inertial, other;
  // The filler runs while the view is being opened, so the three pointers are set once
  // openTestView returns.
  auto view = openTestView(briotestId(kSim0), [&](TestGraphView& v, KglWidget& w) {
    // The second number is a mask: 0x2010 & 0xFE00 is 0x2000, so this viewer takes every
    // identifier from 0x2000 to 0x21FF.
    orientation = stubGraph(v, w, {DataIdentifier(0x2000, 0xFE00)});
    // Filed under two identifiers. A packet that holds both kinds must still reach this viewer
    // once, which the expected count of 1 for "acceleration pair" checks.
    inertial = stubGraph(v, w, {DataIdentifier(0x4020, 0xFFF0), DataIdentifier(0x4040, 0xFFF0)});
    other = stubGraph(v, w, {DataIdentifier(0x1020, 0xFFF0)});
  });
  ASSERT_TRUE(view);
  EXPECT_EQ(view->graphViewers().size(), 4);  // one entry per filing
  struct Expected {
    int orientation, inertial;
  };
  const std::map<std::string, Expected> expected = {
      {"orientation pair", {1, 0}}, {"acceleration pair", {0, 1}}, {"unknown first", {0, 1}},
      {"empty", {0, 0}},            {"truncated tail", {1, 0}},    {"short tail", {0, 0}}};
  const std::vector<RoutingCase> cases = routingCases();
  // Equal counts, together with at() throwing on an unknown name, tie the file's cases to the
  // table above.
  ASSERT_EQ(cases.size(), expected.size());
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ZvDataPacket p = packetOfBytes(c.bytes);
    std::vector<ZvDataIdentifier> walked;
    KglDataViewer::forEachItem(p, [&](ZvDataIdentifier id) { walked.push_back(id); });
    EXPECT_EQ(walked, c.ids);
    orientation->packets = inertial->packets = other->packets = 0;
    view->processPacket(p);
    EXPECT_EQ(orientation->packets, expected.at(c.name).orientation);
    EXPECT_EQ(inertial->packets, expected.at(c.name).inertial);
    EXPECT_EQ(other->packets, 0);
  }
  // One item, redirected alone.
  view->redirectPacket(ZvDataPacket(), 0x2010);
  // 0x4043 & 0xFFF0 is 0x4040, the second filing of the inertial viewer. The counters are not
  // reset after the loop, so the expected 1 also needs the last case of the file to leave both at
  // 0.
  view->redirectPacket(ZvDataPacket(), 0x4043);
  EXPECT_EQ(orientation->packets, 1);
  EXPECT_EQ(inertial->packets, 1);
  // Clear and a gap reach each distinct viewer once; the gap duplicates every curve.
  manager->clearViews();
  view->processMissedPackets(3);
  for (auto* s : {orientation.data(), inertial.data(), other.data()}) {
    EXPECT_EQ(s->clears, 1);
    EXPECT_EQ(s->missed, std::vector<unsigned long>{3});
  }
  // The stubs were built with references to the view and its widgets, so the test gives up its own
  // pointers to all of them before the fixture is torn down.
  view.clear();
  orientation.clear();
  inertial.clear();
  other.clear();
}

TEST_F(GraphViewsTest, DisplayTimeLimitsFromTheSettings) {
  struct Row {
    QVariant min, max;
    double scale;
    unsigned int maxTime;
  };
  // The expected scale is twice the minimum over the maximum. With no keys, 2 * 500 / 10000 = 0.1.
  // A maximum of 300 below the minimum of 500 is raised to 500, giving 2.0. Text that is no number
  // falls back to the minimum of 500: 2 * 500 / 2000 = 0.5. Zeros are raised to 10, and a maximum
  // of 2000000000 is cut to 999999999.
  const Row rows[] = {{QVariant(), QVariant(), 0.1, 10000},
                      {500, 300, 2.0, 500},
                      {QString("abc"), 2000, 0.5, 2000},
                      {0, 0, 2.0, 10},
                      {100, 2000000000, 2.0 * 100 / 999999999, 999999999}};
  for (const Row& r : rows) {
    QSettings s;
    // Without this, keys of the row before would survive into a row that leaves its own unset.
    s.clear();
    if (r.min.isValid()) s.setValue("minimumDisplayTimeLive", r.min);
    if (r.max.isValid()) s.setValue("maximumDisplayTimeLive", r.max);
    s.setValue("minimumDisplayTimeFile", 10);  // a live device reads no file key
    auto view = openTestView(briotestId(kSim0), [](TestGraphView&, KglWidget&) {});
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->minTimeZoomScale(), r.scale) << r.min.toString().toStdString();
    EXPECT_EQ(view->maxDisplayTimeInMilliSeconds(), r.maxTime);
    view.clear();
    manager->closeViews(std::set<ViewType>());
    drain();
  }
}

TEST_F(GraphViewsTest, RatesCapacitiesAndTimeSteps) {
  const ZvDeviceId sim0 = briotestId(kSim0);
  struct Row {
    std::vector<std::pair<int, int>> output;
    QList<DataIdentifier> ids;
    unsigned int rate;
  };
  // Output entries, the viewer's identifiers and the expected rate in Hz.
  const Row rows[] = {
      // Quaternion at 100 Hz, Euler angles at 400 Hz: the higher identifier matches last.
      {{{0x1020, 0xFFFF}, {0x2010, 100}, {0x2030, 400}}, {DataIdentifier(0x2000, 0xFE00)}, 400},
      // Two inputs: the smaller rate.
      {{{0x4020, 100}, {0x8020, 400}}, {DataIdentifier(0x4020, 0xFFF0), DataIdentifier(0x8020, 0xFFF0)}, 100},
      // "At the packet rate": the packet rate in Hz.
      {{{0x2010, 0xFFFF}, {0x4020, 100}}, {DataIdentifier(0x2000, 0xFE00)}, 100},
      // Nothing of the viewer's: no curves.
      {{{0x4020, 100}}, {DataIdentifier(0xE010, 0xFFF0)}, 0},
  };
  for (const Row& r : rows) {
    {
      // The device goes to config mode before its outputs are changed. The inner scope releases
      // this requester before setOutput makes its own.
      BrioDeviceRequester req(*control, sim0);
      ASSERT_TRUE(req.device()->gotoConfig());
    }
    ASSERT_NO_FATAL_FAILURE(setOutput(sim0, r.output));
    QSharedPointer<StubGraphViewer> g;
    auto view = openTestView(sim0, [&](TestGraphView& v, KglWidget& w) { g = stubGraph(v, w, r.ids); });
    ASSERT_TRUE(view && g);
    EXPECT_EQ(g->calcUpdateRate(), r.rate);
    // 10000 ms is the maximum display time without settings. At 400 Hz the curves hold 10000 * 400
    // / 1000 = 4000 samples, 0.0025 s apart; at 100 Hz 1000 samples, 0.01 s apart. A rate of 0
    // must give a step of 0 and not a division by zero.
    const unsigned long capacity = 10000ul * r.rate / 1000;
    EXPECT_EQ(g->calculateMaxNrOfSamples(), capacity);
    EXPECT_DOUBLE_EQ(g->calculateDtPerSample(), r.rate ? 1.0 / r.rate : 0.0);
    EXPECT_DOUBLE_EQ(view->graph()->secondsPerSample(), g->calculateDtPerSample());
    ASSERT_EQ(view->graph()->dataSetCount(), r.rate ? 2 : 0);
    if (r.rate) {
      EXPECT_EQ(view->graph()->dataSet(0)->maxItemCount(), static_cast<qint64>(capacity));
    }
    // A second init replaces the curves.
    g->init();
    // Curves appended by the second init would make 4 here.
    EXPECT_EQ(view->graph()->dataSetCount(), r.rate ? 2 : 0);
    EXPECT_TRUE(view->kglWidget()->toolbar()->timeAxisMode());
    g.clear();
    view.clear();
    manager->closeViews(std::set<ViewType>());
    drain();
  }
}

// Values of the newest item of every curve, with the labels.
std::vector<std::pair<QString, double>> newest(KglGraphWidget& g) {
  // The pairs follow the order in which the curves were added, and the expected rows are compared
  // in that order.
  std::vector<std::pair<QString, double>> out;
  for (int i = 0; i < g.dataSetCount(); ++i) out.push_back({g.dataSet(i)->label(), g.dataSet(i)->newestY()});
  return out;
}

class StatusLinesTest : public GraphViewsTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    // An inertial measurement unit, a copy of sim:0.
    ZvSimDeviceConfig& imu = w.devices[w.deviceCount++];
    // The whole configuration is copied first; the port and the id are then overwritten, as two
    // devices cannot share them.
    imu = w.devices[0];
    std::strncpy(imu.port, "sim:6", sizeof imu.port - 1);
    imu.id = ZvDeviceId_make(0x02580007, "KTa-100-A2G4");
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) {
        ZvSimDeviceConfig& st = w.devices[i];
        // The added status word at 60 Hz is the rate that the radio unit's test expects to find at
        // the unit.
        st.output[st.outputCount++] = ZvOutputConfiguration{ZV_DID_STATUS_WORD, 60};
        // No random radio losses: the frames missing in a test are those it injects itself.
        st.dropRate = 0;
      }
  }
  std::vector<const char*> ports() const override { return {"sim:0", "sim:1", "sim:3", "sim:6"}; }
  ZvDeviceId unit() {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    return r.device()->childDeviceIds()[0];
  }
};

TEST_F(StatusLinesTest, LinesByFlagsAndFamily) {
  QSettings().setValue("logDockedKTcs", true);
  using Lines = std::vector<std::pair<QString, double>>;
  struct Row {
    const char* name;
    ZvDeviceId id;
    unsigned int flags;
    bool detailed;
    uint32_t status;
    Lines lines;
  };
  const ZvDeviceId imu = ZvDeviceId_make(0x02580007, "KTa-100-A2G4");
  // Set lines lie at 0.9 and clear ones at 0.1, spread by 0.005 so that they do not cover each
  // other. The plain viewer spreads by position: the third line, bias, gets 0.6 + 0.01 for 0x10
  // and 0.0 + 0.01 for 0x08. The detailed viewer spreads by bit number: bit 8 gives 0.9 + 8 *
  // 0.005 = 0.94 although it is only the fourth line. Filter mode fills three bits from bit 23, so
  // 3u << 23 is mode 3.
  const Row rows[] = {
      {"imu clear", imu, 0x3, false, 0x0, {{"SelfTest", 0.1}, {"Filter Valid", 0.105}}},
      {"imu set", imu, 0x3, false, 0x3, {{"SelfTest", 0.9}, {"Filter Valid", 0.905}}},
      {"bias 0x10", briotestId(kSim0), 0x1B, false, 0x10,
       {{"SelfTest", 0.1}, {"Filter Valid", 0.105}, {"Bias Estimation", 0.61}}},
      {"bias 0x08", briotestId(kSim0), 0x1B, false, 0x08,
       {{"SelfTest", 0.1}, {"Filter Valid", 0.105}, {"Bias Estimation", 0.01}}},
      {"bias on an imu", imu, 0x1B, false, 0x18, {{"SelfTest", 0.1}, {"Filter Valid", 0.105}}},
      {"no receiver", briotestId(kSim0), 0x4, false, 0x4, {}},
      {"receiver", briotestId(kSim1), 0x4, false, 0x4, {{"GNSS Fix", 0.9}}},
      {"repmo on a unit", unit(), 0x20, false, 0x20, {}},
      {"repmo", briotestId(kSim0), 0x20, false, 0x20, {{"RepMo", 0.9}}},
      {"detailed", briotestId(kSim1), 0x107, true, 0x104,
       {{"SelfTest", 0.1}, {"Filter Valid", 0.105}, {"GNSS Fix", 0.91}, {"!AccX", 0.94}}},
      {"filter mode 0", briotestId(kSim1), 0x3800000, true, 0x0, {{"Filter Mode", 0.095}}},
      {"filter mode 3", briotestId(kSim1), 0x3800000, true, 3u << 23, {{"Filter Mode", 0.895}}},
      {"filter mode without receiver", briotestId(kSim0), 0x3800000, true, 3u << 23, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto view = openStatusView(r.id, r.flags, r.detailed);
    ASSERT_TRUE(view);
    KglGraphWidget& g = *view->graph();
    view->processPacket(statusPacket(r.status));
    const Lines got = newest(g);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), r.lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, r.lines[i].first);
      EXPECT_NEAR(got[i].second, r.lines[i].second, 1e-12) << got[i].first.toStdString();
    }
    // These checks run for rows without lines too: the axes are set up even when the device offers
    // none of the flagged lines.
    EXPECT_EQ(g.axisLabel('x'), QString());
    EXPECT_EQ(g.axisLabel('y'), QString("Signal Level"));
    EXPECT_EQ(g.autoScaleMethod(), KglAutoScaleFixed);
    EXPECT_EQ(int(g.axisStyle('y')), 65);
    view.clear();
    manager->closeViews(std::set<ViewType>());
    drain();
  }
}

TEST_F(StatusLinesTest, EveryCurveOfARadioUnitHoldsOneValuePerFrame) {
  BrioDeviceRequester station(*control, briotestId(kSim3));
  ASSERT_TRUE(station.device()->enableRadio(11));
  const ZvDeviceId u = unit();
  // The unit has to be connected by radio before its view is opened, since the rate check below
  // reads the outputs it has as a wireless device.
  ASSERT_TRUE(briotestWait([&] { return control->isDeviceWireless(u); }, 5000));
  auto view = openStatusView(u, 0x303, true);
  ASSERT_TRUE(view);
  KglGraphWidget& g = *view->graph();
  // The unit streams its master's outputs: the status word at 60 Hz.
  EXPECT_EQ(view->device().getUpdateRates().value(ZV_DID_STATUS_WORD), 60);
  ASSERT_GT(g.dataSetCount(), 1);
  // Single losses at 12 and 50 and a run of three from 30 to 32, so gaps of one and of several
  // frames both occur. All are injected before the measurement starts.
  for (int counter : {12, 30, 31, 32, 50}) {
    const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  }
  std::vector<int> counters;
  QObject::connect(&view->device(), &BrioCallback::postProcessed,
                   [&](const ZvDataPacket& p) { counters.push_back(ZvDataPacket_packetCounter(&p)); });
  ASSERT_TRUE(station.device()->gotoMeasurement());
  // Waiting for counter 60 puts received frames after the last injected loss at 50; a gap shows
  // only when a later packet arrives.
  ASSERT_TRUE(briotestWait([&] { return !counters.empty() && counters.back() >= 60; }, 10000));
  ASSERT_TRUE(station.device()->gotoConfig());
  drain();
  // The span of counters with both ends included. If 1 to 60 came without the five injected ones,
  // 55 counters would stand against n = 60, and each curve must still hold 60 items because the
  // gaps are filled.
  const qint64 n = counters.back() - counters.front() + 1;
  EXPECT_LT(static_cast<qint64>(counters.size()), n);  // frames were lost
  for (int i = 0; i < g.dataSetCount(); ++i) EXPECT_EQ(g.dataSet(i)->getItemCount(), n) << i;
  station.device()->disableRadio();
  view.clear();
}

// The detailed status lines drawn: run under xvfb-run (QT_QPA_PLATFORM=xcb) for a real
// window; STATUS_GRAB_PNG names a file that keeps the grab.
TEST_F(GraphViewsTest, DetailedStatusLinesAtTheirRows) {
  mdi->resize(900, 760);
  mdi->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  const ZvDeviceId sim0 = briotestId(kSim0);
  auto view = openStatusView(sim0, 0x303, true);
  ASSERT_TRUE(view);
  KglGraphWidget& g = *view->graph();
  view->window()->resize(800, 700);
  view->window()->move(0, 0);
  QCoreApplication::processEvents();
  // A graph 600 px high.
  g.setMinimumHeight(600);
  g.setMaximumHeight(600);
  QCoreApplication::processEvents();
  ASSERT_EQ(g.height(), 600);
  // The same status each time gives flat lines, long enough to be found in most columns.
  for (int i = 0; i < 2000; ++i) view->processPacket(statusPacket(0x3));
  g.update();
  QTest::qWait(50);
  const QImage image = g.grab().toImage();
  if (!qgetenv("STATUS_GRAB_PNG").isEmpty()) image.save(QString::fromLocal8Bit(qgetenv("STATUS_GRAB_PNG")));
  const QRectF plot = g.plotRect(g.rect());
  // Value 1 is the top of the plot and 0 the bottom: in a plot 500 px high, 0.9 lies 50 px below
  // the top.
  auto rowOf = [&](double v) { return plot.top() + (1.0 - v) * plot.height(); };
  // Looks at every seventh column, 10 px in from either side, and counts the column once if the
  // exact colour is within one pixel of the value's row. Blended edge pixels do not count.
  auto colourNear = [&](double v, const QColor& colour) {
    const int row = qRound(rowOf(v));
    int hits = 0;
    for (int x = int(plot.left()) + 10; x < int(plot.right()) - 10; x += 7)
      for (int y = row - 1; y <= row + 1; ++y)
        if (image.rect().contains(x, y) && QColor(image.pixel(x, y)) == colour) {
          ++hits;
          break;
        }
    return hits;
  };
  // About the number of columns that colourNear samples: a plot 700 px wide gives 680 / 7 = 97, so
  // more than 48 must show the line.
  const int columns = (int(plot.width()) - 20) / 7;
  EXPECT_GT(colourNear(0.9, Qt::red), columns / 2);
  // With status 0x3, bit 8 is clear, so its line lies at 0.1 + 8 * 0.005 = 0.14; the red line at
  // 0.9 is bit 0, which is set.
  EXPECT_GT(colourNear(0.14, QColor(32, 0, 128)), columns / 2);
  // The counter-check: no line has its level at 0.5, so a match there would mean that the search
  // finds red anywhere.
  EXPECT_EQ(colourNear(0.5, Qt::red), 0);
  view.clear();
}

}  // namespace
