// File playback against its anchors, over recordings of the simulator made on its manual
// clock: fast mode (every frame of a station's three units queued and delivered) against
// bare posted packet-copy events; the replay of one real-time tick of a station of four
// units at 400 Hz (32 packets) against 32 bare packet fetches; the first-orientation
// search over a recording without orientation against a plain fetch loop over the same
// frames. The option --frames=N sets the frames per unit of the fast-mode and search
// recordings (1,000,000); the tick's recording holds at most 8,000 frames per unit.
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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "fileplaybackmanager.h"
#include "userprompt.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvsimulator.h"

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

long g_frames = 1000000;
constexpr long kTickRecordingFrames = 8000;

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

// Resident memory of the process from /proc/self/status ("VmRSS", "VmHWM"), in MiB.
double residentMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1) / 1024.0;
  return 0.0;
}
// Lets the peak ("VmHWM") start again from the present resident size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The replies to the product code request, by which the recording keeps pace.
class Replies : public ZvCallback {
 public:
  void onMessageReceivedFromDevice(ZvDevice*, const ZvMessage* m) override {
    if (ZvMessage_messageId(m) != 0x1D) return;
    std::lock_guard<std::mutex> l(m_mutex);
    ++m_count;
    m_cv.notify_all();
  }
  bool waitAbove(int n) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cv.wait_for(l, std::chrono::minutes(5), [&] { return m_count > n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_count = 0;
};

// A station of `units` units, every output at 400 Hz, on "sim:0", losing nothing on the radio.
ZvSimDeviceConfig station(int units) {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig d{};
  for (int i = 0; i < def.deviceCount; ++i)
    if (def.devices[i].unitCount > 0) d = def.devices[i];
  std::snprintf(d.port, sizeof d.port, "sim:0");
  d.unitCount = units;
  for (int u = 0; u < units; ++u) d.units[u] = ZvDeviceId_make(0x00B40100 + u, "KTc2-A1G2");
  d.dropRate = 0;
  d.maximumRate = 400;
  for (int i = 0; i < d.outputCount; ++i)
    if (d.output[i].frequency != 0xFFFF) d.output[i].frequency = 400;
  return d;
}
// The default world's sim:2 (increments, no orientation) on "sim:0".
ZvSimDeviceConfig withoutOrientation() {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig d = def.devices[2];
  std::snprintf(d.port, sizeof d.port, "sim:0");
  return d;
}

// A recording of `frames` samples at 400 Hz of the device (a station with its radio on),
// made through the device interface on the manual clock.
std::string record(const ZvSimDeviceConfig& device, long frames, const char* name) {
  ZvSimulator_reset();
  ZvSimWorld w{};
  w.seed = 20240617;
  w.devices[w.deviceCount++] = device;
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  if (ZvSimulator_configure(&w) != ZV_RESULT_OK) return {};
  const std::string path = "/tmp/bench_playback_" + std::string(name) + "_" + std::to_string(::getpid()) + ".ktb";
  ZvControl* control = ZvControl_construct();
  Replies replies;
  ZvControl_addCallbackHandler(control, replies.callbackTable(), 1);
  ZvPortInfo info{};
  std::snprintf(info.portName, sizeof info.portName, "sim:0");
  info.baudrate = ZV_BAUD_115200;
  bool ok = ZvControl_openPort_1(control, &info, 0, 0);
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(control, &ids);
  ZvDevice* d = ok && ids.count() ? ZvControl_device(control, &ids[0]) : nullptr;
  if (d && device.unitCount > 0) {
    ok = ZvDevice_enableRadio(d, 11);
    ZvSimulator_advance(250);
    ZvDevicePtrArray units;
    ZvDevice_children(d, &units);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (ZvDevice* u : units)
      while (ok && ZvDevice_connectivityState(u) != ZV_CONNECTIVITY_WIRELESS) {
        ok = std::chrono::steady_clock::now() < deadline;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  }
  const ZvString file(path.c_str());
  if (ok && d && ZvDevice_createLogFile(d, &file) == ZV_RESULT_OK && ZvDevice_gotoMeasurement(d) &&
      ZvDevice_startRecording(d)) {
    ZvMessage req, reply;
    ZvMessage_constructSized(&req, 0);
    ZvMessage_setBusId(&req, 0xFF);
    ZvMessage_setMessageId(&req, 0x1C);
    // 40 samples per 100 ms step, and one more step for the last ones.
    const long steps = frames / 40 + 1;
    int asked = 0;
    for (long i = 0; i < steps && ok; ++i) {
      ZvSimulator_advance(100);
      // Every 10 s what was sent is delivered (and written) before the next steps.
      if ((i + 1) % 100 == 0 || i + 1 == steps)
        ok = ZvDevice_sendCustomMessage(d, &req, 1, &reply, 5000) && replies.waitAbove(asked++);
    }
    ZvDevice_stopRecording(d);
    ok = ZvDevice_closeLogFile(d) && ok;
    ZvDevice_gotoConfig(d);
  } else {
    ok = false;
  }
  ZvControl_destruct(control);
  ZvSimulator_reset();
  if (!ok) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

// A recording loaded by the playback manager, as the program opens it.
struct Loaded {
  Loaded(const ZvSimDeviceConfig& device, long frames, const char* name) {
    app();
    path = QString::fromStdString(record(device, frames, name));
    control = std::make_unique<BrioControl>();
    if (path.isEmpty()) return;
    manager = std::make_unique<FilePlaybackManager>(*control, nullptr);
    manager->loadFile(path);
    waitFor([this] { return !manager->isLoading(); });
    // The packets are in memory now; the recordings are kept for the process's whole run
    // and never destroyed.
    QFile::remove(path);
    file = manager->fileDevice();
    if (!file) return;
    for (const ZvDeviceId& id : file->childDeviceIds())
      if (BrioDevice* c = control->getExistingDevice(id); c && c->isKinetor()) trackers.push_back(c);
    if (file->isKinetor()) trackers.push_back(file);
    this->frames = static_cast<unsigned>(manager->frameCount());
    loadedMiB = residentMiB("VmRSS");
  }
  ~Loaded() {
    manager.reset();
    control.reset();
  }
  // Packets of every tracker.
  int64_t packets() const {
    int64_t n = 0;
    for (BrioDevice* t : trackers) n += t->queueLength();
    return n;
  }
  QString path;
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<FilePlaybackManager> manager;
  BrioDevice* file = nullptr;
  std::vector<BrioDevice*> trackers;
  unsigned frames = 0;
  double loadedMiB = 0;
};

// Made once per process and kept: recording takes longer than a benchmark run.
Loaded& threeUnits() {
  static Loaded* l = new Loaded(station(3), g_frames, "station3");
  return *l;
}
Loaded& fourUnits() {
  static Loaded* l = new Loaded(station(4), std::min(g_frames, kTickRecordingFrames), "station4");
  return *l;
}
Loaded& noOrientation() {
  static Loaded* l = new Loaded(withoutOrientation(), g_frames, "sim2");
  return *l;
}

void BM_FastModeQueueAndDeliver(benchmark::State& state) {
  Loaded& l = threeUnits();
  if (!l.file || l.frames == 0 || l.trackers.size() != 3) return state.SkipWithError("no recording");
  QCoreApplication::sendPostedEvents();
  const double before = residentMiB("VmRSS");
  resetPeakResident();
  for (auto _ : state) {
    l.manager->setPlayBackToStart();
    l.manager->playbackFrame(l.frames - 1);
    QCoreApplication::sendPostedEvents();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.packets());
  state.counters["packets"] = double(l.packets());
  state.counters["loaded_MiB"] = l.loadedMiB;
  state.counters["peak_MiB"] = residentMiB("VmHWM");
  state.counters["queued_MiB"] = residentMiB("VmHWM") - before;
  // One more pass, untimed, counts what reaches the handlers.
  int64_t delivered = 0;
  QObject counter;
  for (BrioDevice* t : l.trackers)
    QObject::connect(t, &BrioCallback::postProcessed, &counter, [&delivered](const ZvDataPacket&) { ++delivered; });
  l.manager->setPlayBackToStart();
  l.manager->playbackFrame(l.frames - 1);
  QCoreApplication::sendPostedEvents();
  if (delivered != l.packets()) state.SkipWithError("not every packet was delivered");
}
BENCHMARK(BM_FastModeQueueAndDeliver)->Unit(benchmark::kMillisecond);

// Anchor: as many packets, copied into bare events and posted and delivered; the copies
// are of the first unit's packets, once for each unit.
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
  Loaded& l = threeUnits();
  if (!l.file || l.frames == 0 || l.trackers.size() != 3) return state.SkipWithError("no recording");
  std::vector<ZvDataPacket> packets;
  BrioDevice& first = *l.trackers.front();
  for (unsigned i = 0; i < first.queueLength(); ++i) packets.push_back(first.dataPacketByIndex(i));
  Sink sink;
  for (auto _ : state) {
    for (size_t u = 0; u < l.trackers.size(); ++u)
      for (const ZvDataPacket& p : packets) QCoreApplication::postEvent(&sink, new PacketCopyEvent(p));
    QCoreApplication::sendPostedEvents(&sink);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets.size() * l.trackers.size()));
}
BENCHMARK(BM_AnchorPostEventOfPacketCopies)->Unit(benchmark::kMillisecond);

// 20 ms at 400 Hz: 8 frames of each of the four units.
constexpr unsigned kTickFrames = 8;

// The ticks' packets are delivered only when the recording's end is reached, outside
// the timed part, so they pile up meanwhile (8,000 frames of each unit). range(0) 0: the
// delivered runs kept by the devices serve the next pass; 1: they are dropped before
// each pass, so every tick fetches into new storage, as the first pass after a start.
void BM_RealTimeTickReplay(benchmark::State& state) {
  Loaded& l = fourUnits();
  if (!l.file || l.frames < 2 * kTickFrames || l.trackers.size() != 4) return state.SkipWithError("no recording");
  const bool dropKept = state.range(0) != 0;
  auto deliver = [&] {
    QCoreApplication::sendPostedEvents();
    if (dropKept)
      for (BrioDevice* t : l.trackers)
        while (!t->takeSpareRun().empty()) {
        }
  };
  deliver();
  l.manager->setPlayBackToStart();
  unsigned long end = 0;
  for (auto _ : state) {
    end += kTickFrames;
    if (end >= l.frames) {
      state.PauseTiming();
      deliver();
      l.manager->setPlayBackToStart();
      end = kTickFrames - 1;
      state.ResumeTiming();
    }
    l.manager->playbackFrame(end);
  }
  deliver();
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames * 4);
}
BENCHMARK(BM_RealTimeTickReplay)->Arg(0)->Arg(1);

// As the program runs it: the event loop delivers each tick's packets before the next
// tick, so the posted packets never pile up. The tick alone is timed (manual time: the
// pauses of the benchmark's own timers would cost more than the tick).
void BM_RealTimeTickReplayDelivered(benchmark::State& state) {
  Loaded& l = fourUnits();
  if (!l.file || l.frames < 2 * kTickFrames || l.trackers.size() != 4) return state.SkipWithError("no recording");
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
    QCoreApplication::sendPostedEvents();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames * 4);
}
BENCHMARK(BM_RealTimeTickReplayDelivered)->UseManualTime();

// Anchor: the tick's 32 packets fetched bare, 8 consecutive frames of each unit.
void BM_AnchorTickFetches(benchmark::State& state) {
  Loaded& l = fourUnits();
  if (!l.file || l.frames < 2 * kTickFrames || l.trackers.size() != 4) return state.SkipWithError("no recording");
  unsigned first = 0;
  for (auto _ : state) {
    if (first + kTickFrames >= l.frames) first = 0;
    for (BrioDevice* t : l.trackers)
      for (unsigned i = first; i < first + kTickFrames; ++i) {
        ZvDataPacket p = t->dataPacketByIndex(i);
        benchmark::DoNotOptimize(p.sampleCounter);
      }
    first += kTickFrames;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTickFrames * 4);
}
BENCHMARK(BM_AnchorTickFetches);

// From the middle: the forward search to the end, then the backward one to frame 0.
void BM_FirstOrientationSearchWithoutOrientation(benchmark::State& state) {
  Loaded& l = noOrientation();
  if (!l.file || l.frames < 2) return state.SkipWithError("no recording");
  l.manager->setPlayBackToStart();
  l.manager->playbackFrame(l.frames / 2);
  QCoreApplication::sendPostedEvents();
  for (auto _ : state) l.manager->loadFirstOriDataFrame();
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
  state.counters["frames"] = l.frames;
}
BENCHMARK(BM_FirstOrientationSearchWithoutOrientation)->Unit(benchmark::kMillisecond);

void BM_AnchorFetchLoop(benchmark::State& state) {
  Loaded& l = noOrientation();
  if (!l.file || l.frames < 2) return state.SkipWithError("no recording");
  for (auto _ : state) {
    for (unsigned i = 0; i < l.frames; ++i) {
      ZvDataPacket p = l.file->dataPacketByIndex(i);
      benchmark::DoNotOptimize(ZvDataPacket_containsOrientation(&p));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
}
BENCHMARK(BM_AnchorFetchLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --frames=N: frames per unit of the fast-mode and search recordings.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      const long n = std::atol(argv[i] + 9);
      if (n < 100) {
        std::fprintf(stderr, "--frames must be at least 100\n");
        return 2;
      }
      g_frames = n;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
#endif
