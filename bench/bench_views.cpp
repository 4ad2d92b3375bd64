// Graph views: the item walk and routing of one packet with 3, 10 and 20 items over
// recording receivers, against a plain loop that only reads each item's identifier and
// size; the detailed status viewer drawing 15 lines per packet, against 15 raw
// KglDataSet::addData calls; one inertial view per packet, against a general plotting
// library keeping the same 10 curves over the same window (addData plus removeBefore);
// a frame of the 3-D orientation view against a frame of the graph library's 3-D
// scene at 400 x 400 (needs a display: run with QT_QPA_PLATFORM=xcb under xvfb-run); and
// the interface terminal on the live road of a 400 Hz device against the same road with
// no view open.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_VIEWS
static void BM_ViewsUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the GUI libraries");
}
BENCHMARK(BM_ViewsUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMdiArea>
#include <QSettings>

#include <cstdlib>
#include <memory>
#include <vector>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "itemrouter.h"
#include <GL/gl.h>

#include <QOpenGLContext>

#include "kgl/kgldataset.h"
#include "kgl/kglgraph3d.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "kgldataviewer.h"
#include "messagedataviewer.h"
#include "plotsettings.h"
#include "statusgraphviewer.h"
#include "threedviewer.h"
#include "zvtypes/zvrotation.h"
#include "viewmanager.h"
#include "zvmessagedataviewerwidget.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"
#include "zorvekdeviceapi/zvsimulator.h"

#ifdef ZV_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

// The font library keeps its cache for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

struct Receiver {
  int64_t packets = 0;
};

// Items of the inertial, orientation, status and position outputs, cycled.
ZvDataPacket packetWith(int items) {
  static const uint16_t ids[] = {0x1020, 0x1060, 0x2010, 0x4020, 0x8020, 0xC020, 0xE020, 0x5042, 0x5022,
                                 0xD010, 0x0810, 0x3010, 0x4030, 0x8030, 0x4010, 0x2030, 0x7010, 0x1010,
                                 0x0820, 0xA010};
  ZvDataPacket p;
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < items; ++i) ZvDataPacket_setItem(&p, ids[i % 20], data, 4 + (i % 3) * 4);
  return p;
}

void BM_ItemWalkAnchor(benchmark::State& state) {
  const ZvDataPacket p = packetWith(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto* b = static_cast<const uint8_t*>(p.items.data);
    const ZvSize n = p.items.size;
    uint32_t sum = 0;
    for (ZvSize off = 0; off + 3 <= n; off += 3 + b[off + 2]) sum += (b[off] << 8) | b[off + 1];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ItemWalkAnchor)->Arg(3)->Arg(10)->Arg(20);

// The registry of an inertial view: orientation, acceleration and rate of turn
// (filed twice each), magnetic field, status (twice).
void BM_ItemRouting(benchmark::State& state) {
  const ZvDataPacket p = packetWith(static_cast<int>(state.range(0)));
  Receiver r[5];
  ItemRouter<Receiver*> router;
  router.insert(DataIdentifier(0x2000, 0xFE00), &r[0]);
  router.insert(DataIdentifier(0x4020, 0xFFF0), &r[1]);
  router.insert(DataIdentifier(0x4010, 0xFFF0), &r[1]);
  router.insert(DataIdentifier(0x8020, 0xFFF0), &r[2]);
  router.insert(DataIdentifier(0x8030, 0xFFF0), &r[2]);
  router.insert(DataIdentifier(0xC020, 0xFFF0), &r[3]);
  router.insert(DataIdentifier(0xE010, 0xFFF0), &r[4]);
  router.insert(DataIdentifier(0xE020, 0xFFF0), &r[4]);
  for (auto _ : state)
    for (Receiver* m : router.match(p)) ++m->packets;
  benchmark::DoNotOptimize(r[0].packets);
}
BENCHMARK(BM_ItemRouting)->Arg(3)->Arg(10)->Arg(20);

// A status view of sim:1 (satellite receiver) with every line: 5 common, 9 axis flags,
// the filter mode.
class StatusView : public KglDataViewer {
 public:
  StatusView(ViewManager& m, const ZvDeviceId& id) : KglDataViewer(m, id, ::StatusView) {}
  using KglDataViewer::processPacket;
  KglGraphWidget* graph() const { return kglWidget()->getGraph(0, 0); }

 protected:
  KglWidget* createKglWidget() override { return new KglWidget(1, 1, fontPath()); }
  void initializeKglWidget(KglWidget& w) override {
    addGraphViewer(QSharedPointer<DetailedStatusGraphViewer>::create(*this, w, *w.getGraph(0, 0), 0x381FF3Fu));
  }
};

struct World {
  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_views";
    static char* argv[] = {name, nullptr};
    // Left alive: the offscreen platform does not free its screen when it goes.
    app = new QApplication(argc, argv);
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ZvSimulator_configure(&w);
    control = std::make_unique<BrioControl>();
    ZvPortInfo p{};
    std::snprintf(p.portName, sizeof p.portName, "sim:1");
    p.baudrate = ZV_BAUD_115200;
    ZvControl_openPort_1(control->zvControl(), &p, 0, 0);
    std::snprintf(p.portName, sizeof p.portName, "sim:2");
    ZvControl_openPort_1(control->zvControl(), &p, 0, 0);
    mdi = std::make_unique<QMdiArea>();
    manager = std::make_unique<ViewManager>(*control, mdi.get());
    manager->allowView(::StatusView);
    manager->setViewConstructor(::StatusView, [](ViewManager& m, const ZvDeviceId& id, ViewType) {
      return new StatusView(m, id);
    });
    view = manager->openView(::StatusView, ZvDeviceId_make(0x02880002)).staticCast<StatusView>();
    manager->allowView(InertialView);
    inertial = manager->openView(InertialView, ZvDeviceId_make(0x02880002));
  }
  ~World() {
    view.clear();
    inertial.clear();
    manager.reset();
    mdi.reset();
    control.reset();
  }
  QApplication* app = nullptr;
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<QMdiArea> mdi;
  std::unique_ptr<ViewManager> manager;
  QSharedPointer<StatusView> view;
  QSharedPointer<PacketViewer> inertial;  // 3 graph viewers, 10 curves
};

World& world() {
  static World w;
  return w;
}

ZvDataPacket statusPacket(uint32_t s) {
  ZvDataPacket p;
  const uint8_t c[4] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
  ZvDataPacket_setItem(&p, ZV_DID_STATUS_WORD, c, 4);
  return p;
}

void BM_StatusLinesAnchor(benchmark::State& state) {
  KglGraphWidget* g = world().view->graph();
  if (g->dataSetCount() != 15) state.SkipWithError("expected 15 curves");
  std::vector<KglDataSet*> sets;
  for (int i = 0; i < g->dataSetCount(); ++i) sets.push_back(g->dataSet(i));
  double v = 0.1;
  for (auto _ : state) {
    for (KglDataSet* s : sets) s->addData(v);
    v = v > 0.5 ? 0.1 : 0.9;
  }
}
BENCHMARK(BM_StatusLinesAnchor);

void BM_DetailedStatusLines(benchmark::State& state) {
  StatusView& view = *world().view;
  if (view.graph()->dataSetCount() != 15) state.SkipWithError("expected 15 curves");
  const ZvDataPacket packets[2] = {statusPacket(0x1A5A5u | (2u << 23)), statusPacket(0x00A5Au | (1u << 23))};
  int i = 0;
  for (auto _ : state) view.processPacket(packets[(i++) & 1]);
}
BENCHMARK(BM_DetailedStatusLines);

// One inertial view (acceleration, angular velocity, magnetic field: 3 + 3 + 4 curves) per
// packet, from the packet viewer's entry to the data sets, without painting.
void BM_InertialViewPacket(benchmark::State& state) {
  PacketViewer& view = *world().inertial;
  ZvDataPacket p;
  const double acc[3] = {0.1, 0.2, 9.8}, gyr[3] = {0.01, -0.02, 0.5}, mag[3] = {0.3, 0.1, -0.8};
  ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION, acc, 3);
  ZvDataPacket_setValues(&p, ZV_DID_RATE_OF_TURN, gyr, 3);
  ZvDataPacket_setValues(&p, ZV_DID_MAGNETIC_FIELD, mag, 3);
  for (auto _ : state) view.packetReceived(p);
}
BENCHMARK(BM_InertialViewPacket);

#ifdef ZV_HAVE_QCUSTOMPLOT
// The anchor of the row above: 10 graphs of a plotting library, each given the packet's
// value at the next sample time and trimmed to the inertial view's window, unpainted.
void BM_InertialViewPacketAnchor(benchmark::State& state) {
  KglDataViewer* view = dynamic_cast<KglDataViewer*>(world().inertial.data());
  KglGraphWidget* g = view ? view->kglWidget()->getGraph(0, 0) : nullptr;
  if (!g || g->dataSetCount() == 0) {
    state.SkipWithError("no inertial curves");
    return;
  }
  const double window = double(g->dataSet(0)->maxItemCount());
  QCustomPlot plot;
  QCPGraph* graphs[10];
  for (QCPGraph*& graph : graphs) graph = plot.addGraph();
  const double v[10] = {0.1, 0.2, 9.8, 0.01, -0.02, 0.5, 0.3, 0.1, -0.8, 0.86};
  double t = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      graphs[i]->addData(t, v[i]);
      graphs[i]->data()->removeBefore(t - window + 1);
    }
    t += 1;
  }
  state.SetLabel("window " + std::to_string(int64_t(window)) + " samples");
}
BENCHMARK(BM_InertialViewPacketAnchor);
#endif

// The two settings the orientation graph reads for every packet.
void BM_OrientationSettingsReads(benchmark::State& state) {
  world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QSettings().value(QStringLiteral("plotOrientationMode"), QStringLiteral("Euler")));
    benchmark::DoNotOptimize(QSettings().value(QStringLiteral("globalOutputFrame"), QStringLiteral("ENU")));
  }
}
BENCHMARK(BM_OrientationSettingsReads);

// The same two values as the graphs read them, from the cache.
void BM_OrientationSettingsCached(benchmark::State& state) {
  world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlotSettings::orientationMode().size());
    benchmark::DoNotOptimize(PlotSettings::outputFrame().size());
  }
}
BENCHMARK(BM_OrientationSettingsCached);


// One frame of a GL widget at 400 x 400, painted directly into its framebuffer and
// finished; skipped without a display.
template <typename W>
void paintFrames(benchmark::State& state, W& w) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    state.SkipWithError("needs a display (QT_QPA_PLATFORM=xcb under xvfb-run)");
    return;
  }
  w.resize(400, 400);
  w.show();
  w.grabFramebuffer();  // creates the context and runs initializeGL
  for (auto _ : state) {
    w.makeCurrent();
    w.paintGL();
    glFinish();
    w.doneCurrent();
  }
}

class ThreeDFrame : public ThreeDViewWidget {
 public:
  using ThreeDViewWidget::paintGL;
};
class Graph3DFrame : public KglGraph3D {
 public:
  using KglGraph3D::paintGL;
};

void BM_ThreeDViewFrame(benchmark::State& state) {
  world();
  ThreeDFrame w;
  ZvEuler e{10, 20, 30};
  ZvQuaternion q;
  ZvQuaternion_fromEuler(&q, &e);
  w.updateDataCache(q);
  w.updateOpenGL();
  paintFrames(state, w);
}
BENCHMARK(BM_ThreeDViewFrame)->Unit(benchmark::kMicrosecond);

void BM_Graph3DFrameAnchor(benchmark::State& state) {
  world();
  Graph3DFrame w;
  paintFrames(state, w);
}
BENCHMARK(BM_Graph3DFrameAnchor)->Unit(benchmark::kMicrosecond);

// sim:2 (400 Hz) measuring under the manual clock: each iteration moves the clock on by
// 2.5 s and waits for its 1000 packets, which pass the device layer and, with the
// terminal, the view manager, the interface terminal's viewer and its "Data packets" pane
// (shown offscreen). CPU time of the whole process, the device layer's threads included.
// The sustained road is measured: the pane first settles its column fitting (its 1 s
// ticks follow the contents until the stream is seen fast and past the fit after the
// 10000th packet), which the label of the run reports.
void liveRoad(benchmark::State& state, bool withTerminal) {
  World& w = world();
  const ZvDeviceId id = ZvDeviceId_make(0x06780003);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  QSharedPointer<PacketViewer> view;
  if (withTerminal) {
    w.manager->allowView(BrioDataView);
    view = w.manager->openView(BrioDataView, id);
    w.mdi->show();
    if (!view) state.SkipWithError("no interface terminal");
  }
  BrioDeviceRequester r(*w.control, id);
  int64_t packets = 0;
  QObject counter;
  QObject::connect(r.device(), &BrioCallback::postProcessed, &counter, [&packets](const ZvDataPacket&) { ++packets; });
  if (!r.device()->gotoMeasurement()) state.SkipWithError("sim:2 does not measure");
  auto feed1000 = [&packets](int64_t& target) {
    target += 1000;
    for (int t = 0; t < 2500; t += 100) ZvSimulator_advance(100);
    while (packets < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };
  int64_t target = packets;
  auto* viewer = qobject_cast<MessageDataViewer*>(view.data());
  auto* terminal = viewer ? qobject_cast<ZvBRIOMessageDataViewerWidget*>(viewer->messageWidget()) : nullptr;
  if (withTerminal && terminal) {
    ZvMessageTableWidget* table = terminal->dataPane()->table();
    int ticksPast10000 = 0;
    QObject::connect(table, &TerminalTableWidget::entriesPerSecondUpdate, &counter, [&ticksPast10000, table](size_t) {
      if (table->numberOfEntries() > 10000) ++ticksPast10000;
    });
    QElapsedTimer warming;
    warming.start();
    while ((table->resizeMode() != QHeaderView::Fixed || ticksPast10000 < 2) && warming.elapsed() < 60000)
      feed1000(target);
    state.SetLabel(QStringLiteral("settled after %1 packets, %2 ms")
                       .arg(table->numberOfEntries())
                       .arg(warming.elapsed())
                       .toStdString());
  } else if (withTerminal) {
    state.SkipWithError("no interface terminal widget");
  }
  for (auto _ : state) {
    feed1000(target);
  }
  r.device()->gotoConfig();
  QCoreApplication::processEvents();
  if (view) {
    w.manager->closeView(view);
    view.clear();
    QCoreApplication::processEvents();
  }
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_InterfaceTerminalLiveRoad(benchmark::State& state) { liveRoad(state, true); }
BENCHMARK(BM_InterfaceTerminalLiveRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LiveRoadAnchor(benchmark::State& state) { liveRoad(state, false); }
BENCHMARK(BM_LiveRoadAnchor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
#endif
