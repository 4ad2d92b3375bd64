// File playback against its anchors, over recordings of the simulator made on its manual
// clock: fast mode (every frame queued and delivered) against bare posted packet-copy
// events; the replay of one real-time tick (32 frames) against 32 bare packet fetches;
// the first-orientation search over a recording without orientation against a plain
// fetch loop over the same frames.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_DEVICELIST
static void BM_PlaybackUnavailable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(0);
  state.SetLabel("built without the GUI");
}
BENCHMARK(BM_PlaybackUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QSettings>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "fileplaybackmanager.h"
#include "userprompt.h"
#include "zorvekdeviceapi/zvsimulator.h"

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

// Accepts the processing options of a recording without orientation.
struct AcceptingPrompt : UserPrompt {
  int exec(QDialog*) override { return QDialog::Accepted; }
};

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_playback";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* a = [] {
    auto* created = new QApplication(argc, argv);  // lives to the end of the process
    QCoreApplication::setOrganizationName(QStringLiteral("bench_playback"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_playback"));
    QSettings().clear();
    UserPrompt::install(new AcceptingPrompt);  // kept to the end of the process
    return created;
  }();
  return *a;
}

void waitFor(const std::function<bool()>& cond) {
  while (!cond()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A loaded recording of the port's device: `seconds` of samples on the manual clock.
struct Loaded {
  Loaded(const char* port, uint64_t number, int seconds) {
    app();
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ZvSimulator_configure(&w);
    control = std::make_unique<BrioControl>();
    path = QDir::temp().filePath(QStringLiteral("bench_playback_%1_%2.ktb").arg(port + 4).arg(::getpid()));
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    ZvPortInfo p{};
    std::snprintf(p.portName, sizeof p.portName, "%s", port);
    p.baudrate = ZV_BAUD_115200;
    ZvControl_openPort_1(control->zvControl(), &p, 0, 0);
    {
      BrioDeviceRequester r(*control, ZvDeviceId_make(number));
      BrioDevice& d = *r.device();
      const QByteArray name = path.toUtf8();
      d.createLogFile(ZvString(name.constData()));
      d.gotoMeasurement();
      int packets = 0;
      QObject counter;
      QObject::connect(&d, &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
      d.startRecording();
      for (int t = 0; t < seconds * 1000; t += 100) ZvSimulator_advance(100);
      const int expected = seconds * static_cast<int>(d.updateRate()) - 10;
      waitFor([&] { return packets >= expected; });
      d.stopRecording();
      waitFor([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; });
      d.gotoConfig();
      d.closeLogFile();
    }
    control->close();
    // The file device needs no simulated world; without one the simulator's call log
    // stays off and costs the fetches nothing.
    ZvSimulator_reset();
    QCoreApplication::processEvents();
    manager = std::make_unique<FilePlaybackManager>(*control, nullptr);
    manager->loadFile(path);
    waitFor([this] { return !manager->isLoading(); });
    device = manager->fileDevice();
    frames = device ? device->queueLength() : 0;
  }
  ~Loaded() {
    manager.reset();
    control.reset();
    QFile::remove(path);
  }
  QString path;
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<FilePlaybackManager> manager;
  BrioDevice* device = nullptr;
  unsigned frames = 0;
};

// Made once per process and kept: recording takes longer than a benchmark run.
Loaded& withOrientation() {
  static Loaded* l = new Loaded("sim:0", 0x02680001, 200);
  return *l;
}
Loaded& withoutOrientation() {
  static Loaded* l = new Loaded("sim:2", 0x06780003, 50);
  return *l;
}

void BM_FastModeQueueAndDeliver(benchmark::State& state) {
  Loaded& l = withOrientation();
  if (!l.device || l.frames == 0) return state.SkipWithError("no recording");
  for (auto _ : state) {
    l.manager->setPlayBackToStart();
    l.manager->playbackFrame(l.frames - 1);
    QCoreApplication::sendPostedEvents(l.device);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
  state.counters["frames"] = l.frames;
}
BENCHMARK(BM_FastModeQueueAndDeliver)->Unit(benchmark::kMillisecond);

// Anchor: the same packets, copied into bare events and posted and delivered.
struct PacketCopyEvent : QEvent {
  static QEvent::Type kind() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  explicit PacketCopyEvent(const ZvDataPacket& p) : QEvent(kind()), packet(p) {}
  ZvDataPacket packet;
};
struct Sink : QObject {
  bool event(QEvent* e) override {
    if (e->type() != PacketCopyEvent::kind()) return QObject::event(e);
    benchmark::DoNotOptimize(static_cast<PacketCopyEvent*>(e)->packet.sampleCounter);
    return true;
  }
};

void BM_AnchorPostEventOfPacketCopies(benchmark::State& state) {
  Loaded& l = withOrientation();
  if (!l.device || l.frames == 0) return state.SkipWithError("no recording");
  std::vector<ZvDataPacket> packets;
  for (unsigned i = 0; i < l.frames; ++i) packets.push_back(l.device->dataPacketByIndex(i));
  Sink sink;
  for (auto _ : state) {
    for (const ZvDataPacket& p : packets) QCoreApplication::postEvent(&sink, new PacketCopyEvent(p));
    QCoreApplication::sendPostedEvents(&sink);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
}
BENCHMARK(BM_AnchorPostEventOfPacketCopies)->Unit(benchmark::kMillisecond);

constexpr unsigned kTickFrames = 32;

void BM_RealTimeTickReplay(benchmark::State& state) {
  Loaded& l = withOrientation();
  if (!l.device || l.frames < 2 * kTickFrames) return state.SkipWithError("no recording");
  l.manager->setPlayBackToStart();
  unsigned long end = 0;
  for (auto _ : state) {
    end += kTickFrames;
    if (end >= l.frames) {
      // The event loop delivers the posted packets after the tick, outside its time.
      state.PauseTiming();
      QCoreApplication::sendPostedEvents(l.device);
      l.manager->setPlayBackToStart();
      end = kTickFrames - 1;
      state.ResumeTiming();
    }
    l.manager->playbackFrame(end);
  }
  QCoreApplication::sendPostedEvents(l.device);
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames);
}
BENCHMARK(BM_RealTimeTickReplay);

// As the program runs it: the event loop delivers each tick's packets before the next
// tick, so the posted packets never pile up. The tick alone is timed (manual time: the
// pauses of the benchmark's own timers would cost more than the tick).
void BM_RealTimeTickReplayDelivered(benchmark::State& state) {
  Loaded& l = withOrientation();
  if (!l.device || l.frames < 2 * kTickFrames) return state.SkipWithError("no recording");
  l.manager->setPlayBackToStart();
  unsigned long end = 0;
  for (auto _ : state) {
    end += kTickFrames;
    if (end >= l.frames) {
      l.manager->setPlayBackToStart();
      end = kTickFrames - 1;
    }
    const auto start = std::chrono::steady_clock::now();
    l.manager->playbackFrame(end);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    QCoreApplication::sendPostedEvents(l.device);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames);
}
BENCHMARK(BM_RealTimeTickReplayDelivered)->UseManualTime();

void BM_AnchorTickFetches(benchmark::State& state) {
  Loaded& l = withOrientation();
  if (!l.device || l.frames < 2 * kTickFrames) return state.SkipWithError("no recording");
  unsigned first = 0;
  for (auto _ : state) {
    if (first + kTickFrames >= l.frames) first = 0;
    for (unsigned i = first; i < first + kTickFrames; ++i) {
      ZvDataPacket p = l.device->dataPacketByIndex(i);
      benchmark::DoNotOptimize(p.sampleCounter);
    }
    first += kTickFrames;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames);
}
BENCHMARK(BM_AnchorTickFetches);

// From the middle: the forward search to the end, then the backward one to frame 0.
void BM_FirstOrientationSearchWithoutOrientation(benchmark::State& state) {
  Loaded& l = withoutOrientation();
  if (!l.device || l.frames < 2) return state.SkipWithError("no recording");
  l.manager->setPlayBackToStart();
  l.manager->playbackFrame(l.frames / 2);
  QCoreApplication::sendPostedEvents(l.device);
  for (auto _ : state) l.manager->loadFirstOriDataFrame();
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
  state.counters["frames"] = l.frames;
}
BENCHMARK(BM_FirstOrientationSearchWithoutOrientation)->Unit(benchmark::kMillisecond);

void BM_AnchorFetchLoop(benchmark::State& state) {
  Loaded& l = withoutOrientation();
  if (!l.device || l.frames < 2) return state.SkipWithError("no recording");
  for (auto _ : state) {
    for (unsigned i = 0; i < l.frames; ++i) {
      ZvDataPacket p = l.device->dataPacketByIndex(i);
      benchmark::DoNotOptimize(ZvDataPacket_containsOrientation(&p));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
}
BENCHMARK(BM_AnchorFetchLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
#endif
