// The export worker's data interface on one packet, beside the types library's getters of
// the same frame (BM_ExportFrameGetters), and the cost of reading the output frame from
// the settings. The run's host loop with a null exporter over a loaded recording, beside
// the same packet copies alone; the dialog's name check over numbered files on tmpfs,
// beside a plain stat() of the same names.
#include <benchmark/benchmark.h>

#ifndef ZV_NO_EXPORTWORKER
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "batchexportdialog.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "pluginmanager.h"
#include "settingssynchronizer.h"
#include "userprompt.h"
#include "zorvekdeviceapi/zvsimulator.h"
#ifdef ZV_HAVE_ASCIIEXPORT
#include "asciiexporter.h"
#include "asciiexporterfactory.h"
#endif

#include "bench_exportframe.h"
#include "exportworker.h"
#include "long_recording_helpers.h"
#include "orbiscope.h"
#include "zvtypes/zvdatapacket.h"

namespace {

// One main window (the worker's host) for the whole run, its settings in a folder of
// their own.
struct WorkerHost {
  WorkerHost() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings().setValue("UpdateCheck/Interval", 0);
    QSettings().setValue("globalOutputFrame", "NWU");
    qputenv("ORBISCOPE_PLUGIN_PATH", folder.path().toLocal8Bit());
    window = std::make_unique<Orbiscope>();
    worker = std::make_unique<ExportWorker>(*window->brioControl(), *window);
  }
  static WorkerHost& instance() {
    static WorkerHost* host = new WorkerHost;  // lives until the process ends
    return *host;
  }
  QTemporaryDir folder;
  std::unique_ptr<Orbiscope> window;
  std::unique_ptr<ExportWorker> worker;
};

void keep(ZvVector v) {
  benchmark::DoNotOptimize(v.data);
  ZvVector_destruct(&v);
}

// The getters of the anchor's frame through the worker; every vector is a new owned one.
void readWorkerFrame(const ExportWorker& w, ZvDataIdentifier frame) {
  benchmark::DoNotOptimize(w.utc());
  benchmark::DoNotOptimize(w.packetCounter());
  benchmark::DoNotOptimize(w.containsSampleTimeFine());
  benchmark::DoNotOptimize(w.sampleTimeFine());
  benchmark::DoNotOptimize(w.sampleTime64());
  benchmark::DoNotOptimize(w.temperature());
  keep(w.acceleration());
  keep(w.angularVelocity());
  keep(w.magneticField());
  keep(w.freeAcceleration());
  keep(w.velocityIncrement());
  benchmark::DoNotOptimize(w.orientationIncrement());
  benchmark::DoNotOptimize(w.orientationQuaternion(frame));
  benchmark::DoNotOptimize(w.orientationEuler(frame));
  ZvMatrix m = w.orientationMatrix(frame);
  benchmark::DoNotOptimize(m.data);
  ZvMatrix_destruct(&m);
  keep(w.latitudeLongitude());
  benchmark::DoNotOptimize(w.altitude());
  keep(w.velocity(frame));
  benchmark::DoNotOptimize(w.status());
  benchmark::DoNotOptimize(w.pressure());
  benchmark::DoNotOptimize(w.rssi());
}

// The anchor's packet made current, then its frame read per iteration.
void BM_ExportWorkerGetters(benchmark::State& state) {
  ExportWorker& w = *WorkerHost::instance().worker;
  w.setCurrentPacket(zvbench::exportPacket());
  for (auto _ : state) readWorkerFrame(w, ZV_CS_NWU);
}

// The same, with the output frame read from the settings once per frame, as an exporter
// does.
void BM_ExportWorkerGettersWithFrame(benchmark::State& state) {
  ExportWorker& w = *WorkerHost::instance().worker;
  w.setCurrentPacket(zvbench::exportPacket());
  for (auto _ : state) readWorkerFrame(w, w.coordinateSystem());
}

// The default text export's frame: counter, sample time and the Euler angles, in the
// output frame read once per device as a run does.
void BM_ExportWorkerDefaultFrame(benchmark::State& state) {
  ExportWorker& w = *WorkerHost::instance().worker;
  w.setCurrentPacket(zvbench::exportPacket());
  const ZvDataIdentifier frame = globalOutputFrame::coordinateSystem();
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.packetCounter());
    benchmark::DoNotOptimize(w.sampleTimeFine());
    benchmark::DoNotOptimize(w.orientationEuler(frame));
  }
}

// Anchor of the default frame: the same three items with the types library's getters.
void BM_ExportFrameDefaultGetters(benchmark::State& state) {
  const ZvDataPacket p = zvbench::exportPacket();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZvDataPacket_packetCounter(&p));
    benchmark::DoNotOptimize(ZvDataPacket_sampleTimeFine(&p));
    ZvEuler e;
    ZvDataPacket_orientationEuler(&p, &e, ZV_CS_NWU);
    benchmark::DoNotOptimize(e);
  }
}

// Making a packet current (its copy and the counter rule).
void BM_ExportWorkerSetCurrentPacket(benchmark::State& state) {
  ExportWorker& w = *WorkerHost::instance().worker;
  const ZvDataPacket p = zvbench::exportPacket();
  for (auto _ : state) w.setCurrentPacket(p);
}

void BM_GlobalOutputFrameCoordinateSystem(benchmark::State& state) {
  WorkerHost::instance();
  for (auto _ : state) benchmark::DoNotOptimize(globalOutputFrame::coordinateSystem());
}

// ---- the run's host loop ---------------------------------------------------------------

// Frames of the host loop's recording; --frames=N sets it.
int64_t g_hostLoopFrames = 1000000;

void waitFor(const std::function<bool()>& cond) {
  while (!cond()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Accepts the file loading dialog.
struct AcceptingPrompt : UserPrompt {
  int exec(QDialog*) override { return QDialog::Accepted; }
};

// Writes nothing: what is left of a run is the host's part.
struct NullExporter : AbstractExporter {
  explicit NullExporter(OrbiscopePluginInterface* host) : host(host) {}
  bool initialize(QFile*) override { return true; }
  bool exportFrame() override {
    benchmark::DoNotOptimize(host->packetCounter());
    return true;
  }
  bool finalize(bool) override { return true; }
  QString getFileTypeString() const override { return QStringLiteral("NULL"); }
  OrbiscopePluginInterface* host;
};

struct NullFactory : AbstractExporterFactory {
  QString name() override { return QStringLiteral("Null"); }
  QString extension() override { return QStringLiteral("null"); }
  int type() override { return 1; }
  QString version() override { return QStringLiteral("1"); }
  SettingsSynchronizer* settings() const override { return nullptr; }
  QList<AbstractOptionsPage*> optionsPages() const override { return {}; }
  AbstractExporter* create(OrbiscopePluginInterface* host) const override { return new NullExporter(host); }
  QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId&) const override { return {}; }
  bool canExportDevice(const ZvDeviceId&) const override { return true; }
};

// The worker's run called on the benchmark's thread.
struct HostLoopWorker : ExportWorker {
  using ExportWorker::ExportWorker;
  void runHere() { run(); }
};

// A recording of sim:0 on the manual clock, `seconds` of 100 Hz frames, whose packets are
// repeated into a file of `frames` frames, opened in the host's window.
struct LoadedRecording {
  LoadedRecording(int seconds, int64_t frames) {
    WorkerHost& host = WorkerHost::instance();
    UserPrompt::install(new AcceptingPrompt);  // kept to the end of the process
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ZvSimulator_configure(&w);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    BrioControl& control = *host.window->brioControl();
    path = QDir(host.folder.path()).filePath(QStringLiteral("KT_02680001_001.ktb"));
    ZvPortInfo p{};
    std::snprintf(p.portName, sizeof p.portName, "sim:0");
    p.baudrate = ZV_BAUD_115200;
    ZvControl_openPort_1(control.zvControl(), &p, 0, 0);
    {
      BrioDeviceRequester r(control, ZvDeviceId_make(0x02680001));
      BrioDevice& d = *r.device();
      const QByteArray name = path.toUtf8();
      d.createLogFile(ZvString(name.constData()));
      d.gotoMeasurement();
      int packets = 0;
      QObject counter;
      QObject::connect(&d, &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
      d.startRecording();
      for (int t = 0; t < seconds * 1000; t += 100) ZvSimulator_advance(100);
      waitFor([&] { return packets >= seconds * 100 - 10; });
      d.stopRecording();
      waitFor([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; });
      d.gotoConfig();
      d.closeLogFile();
    }
    control.close();
    ZvSimulator_reset();
    QCoreApplication::processEvents();
    const QString recorded = path;
    path = QDir(host.folder.path()).filePath(QStringLiteral("KT_02680001_002.ktb"));
    if (!longrecording::write(recorded.toStdString(), path.toStdString(), frames)) return;
    QFile::remove(recorded);
    host.window->loadFile(path);
    waitFor([&] {
      const ZvDeviceIdArray ids = control.ktDeviceIds();
      if (ids.size == 0) return false;
      BrioDeviceRequester r(control, ids[0]);
      return r.device()->brioDeviceState() == BrioDeviceState::FileModeReady;
    });
    BrioDeviceRequester r(control, control.ktDeviceIds()[0]);
    this->frames = r.device()->queueLength();
    // The packets are in memory now.
    QFile::remove(path);
  }
  static LoadedRecording& instance() {
    static LoadedRecording* l = new LoadedRecording(5, g_hostLoopFrames);  // kept for the whole process
    return *l;
  }
  QString path;
  unsigned frames = 0;
};

// Whole runs of the loaded recording through the factory's exporter.
void runRecording(benchmark::State& state, const AbstractExporterFactory& factory) {
  LoadedRecording& l = LoadedRecording::instance();
  WorkerHost& host = WorkerHost::instance();
  if (l.frames == 0) return state.SkipWithError("no recording");
  HostLoopWorker worker(*host.window->brioControl(), *host.window);
  worker.setExporterFactory(const_cast<AbstractExporterFactory*>(&factory));
  for (auto _ : state) {
    worker.runHere();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
  state.counters["frames"] = l.frames;
}

// With the null exporter: per frame the packet copy, the counter rule, the percentage and
// its signal; per device the requests, texts and the output frame.
void BM_ExportRunHostLoop(benchmark::State& state) { runRecording(state, NullFactory()); }

#ifdef ZV_HAVE_ASCIIEXPORT
// The text exporter at its defaults, writing to tmpfs whatever file the run hands it.
struct TmpfsAsciiExporter : AbstractExporter {
  TmpfsAsciiExporter(OrbiscopePluginInterface* host, SettingsSynchronizer* settings)
      : inner(host, settings), file(QStringLiteral("/dev/shm/bench_exportrun_%1.txt").arg(::getpid())) {}
  ~TmpfsAsciiExporter() override { QFile::remove(file.fileName()); }
  bool initialize(QFile*) override { return inner.initialize(&file); }
  bool exportFrame() override { return inner.exportFrame(); }
  bool finalize(bool aborted) override {
    const bool ok = inner.finalize(aborted);
    file.close();
    return ok;
  }
  QString getFileTypeString() const override { return inner.getFileTypeString(); }
  AsciiExporter inner;
  QFile file;
};

struct TmpfsAsciiFactory : NullFactory {
  TmpfsAsciiFactory() {
    SettingsSynchronizer* s = ascii.settings();
    for (const QString& key : s->keys()) s->setSetting(key, s->defaultSetting(key));
  }
  AbstractExporter* create(OrbiscopePluginInterface* host) const override {
    return new TmpfsAsciiExporter(host, ascii.settings());
  }
  AsciiExporterFactory& ascii = instance();
  static AsciiExporterFactory& instance() {
    static AsciiExporterFactory* f = new AsciiExporterFactory;  // one per process
    return *f;
  }
};

// The same run with the text exporter at its default columns: against the host loop above,
// the host's share of a full default export.
void BM_ExportRunAsciiDefault(benchmark::State& state) { runRecording(state, TmpfsAsciiFactory()); }
BENCHMARK(BM_ExportRunAsciiDefault)->Unit(benchmark::kMillisecond);
#endif

// Anchor: the same packets copied out of the file device, nothing else. range(0) 1: into
// one packet whose storage is reused, as the run fetches them; 0: returned by value, a
// fresh packet each.
void BM_ExportRunAnchorPacketCopies(benchmark::State& state) {
  LoadedRecording& l = LoadedRecording::instance();
  BrioControl& control = *WorkerHost::instance().window->brioControl();
  if (l.frames == 0) return state.SkipWithError("no recording");
  BrioDeviceRequester r(control, control.ktDeviceIds()[0]);
  const bool into = state.range(0) != 0;
  ZvDataPacket current;
  for (auto _ : state) {
    for (unsigned i = 0; i < l.frames; ++i) {
      if (into)
        r.device()->dataPacketByIndex(i, current);
      else
        current = r.device()->dataPacketByIndex(i);
      benchmark::DoNotOptimize(current.sampleCounter);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * l.frames);
}

// ---- the dialog's name check -----------------------------------------------------------

constexpr int kNameDevices = 10, kNumberedFiles = 1000;

// Ten live copies of sim:0 with their own ids, the test exporter's dialog open over them,
// named "<deviceid>-<seqnr>.txt" in a tmpfs folder that holds 000 to 999 for each.
struct NameCheck {
  NameCheck() {
    WorkerHost& host = WorkerHost::instance();
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    const ZvSimDeviceConfig base = w.devices[0];
    for (int k = 0; k < kNameDevices; ++k) {
      w.devices[k] = base;
      std::snprintf(w.devices[k].port, sizeof w.devices[k].port, "sim:%d", k);
      w.devices[k].id = ZvDeviceId_make(0x02680101 + k, "KTa-300-A2G4");
    }
    w.deviceCount = kNameDevices;
    ZvSimulator_configure(&w);
    control = host.window->brioControl();
    for (int k = 0; k < kNameDevices; ++k) {
      ZvPortInfo p{};
      std::snprintf(p.portName, sizeof p.portName, "sim:%d", k);
      p.baudrate = ZV_BAUD_115200;
      ZvControl_openPort_1(control->zvControl(), &p, 0, 0);
    }
    folder = QString::fromLatin1("/dev/shm/bench_exportnames_%1").arg(::getpid());
    QDir().mkpath(folder);
    for (int k = 0; k < kNameDevices; ++k)
      for (int n = 0; n <= kNumberedFiles; ++n) {
        const std::string name = (folder + QString::asprintf("/%08X-%03d.txt", 0x02680101 + k, n)).toStdString();
        names.push_back(name);
        if (n < kNumberedFiles) std::fclose(std::fopen(name.c_str(), "w"));
      }
#ifdef EXPORT_TEST_PLUGIN_DIR
    host.window->pluginManager()->loadPlugins(QStringLiteral(EXPORT_TEST_PLUGIN_DIR));
#endif
    const auto factories = host.window->pluginManager()->objects<AbstractExporterFactory>();
    if (factories.isEmpty()) return;
    factories[0]->settings()->setSetting(QStringLiteral("outputFileFormat"), QStringLiteral("<deviceid>-<seqnr>"));
    host.window->setCurrentDirectory(folder);
    host.window->fileExport();
    const auto workers = host.window->findChildren<ExportWorker*>();
    for (ExportWorker* w : workers)
      if (w->dialog()) worker = w;
  }
  ~NameCheck() { QDir(folder).removeRecursively(); }
  static NameCheck& instance() {
    static NameCheck n;
    return n;
  }
  BrioControl* control = nullptr;
  QString folder;
  std::vector<std::string> names;
  ExportWorker* worker = nullptr;
};

void BM_ExportUpdateDialogNumberedFiles(benchmark::State& state) {
  NameCheck& n = NameCheck::instance();
  if (!n.worker) return state.SkipWithError("no test exporter or no dialog");
  n.worker->updateDialog();
  int numbered = 0;
  for (const auto& entry : n.worker->outputPaths()) numbered += entry.second.endsWith(QStringLiteral("-1000.txt"));
  if (numbered != kNameDevices) return state.SkipWithError("the numbered files were not all seen");
  for (auto _ : state) n.worker->updateDialog();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n.names.size()));
}

// Anchor: stat() of every name the check looks at.
void BM_ExportUpdateDialogAnchorStat(benchmark::State& state) {
  NameCheck& n = NameCheck::instance();
  struct stat st;
  for (auto _ : state)
    for (const std::string& name : n.names) benchmark::DoNotOptimize(::stat(name.c_str(), &st));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n.names.size()));
}

}  // namespace

// --frames=N: frames of the host loop's recording.
bool zvBenchOwnArgument(const char* arg) {
  if (std::strncmp(arg, "--frames=", 9) != 0) return false;
  g_hostLoopFrames = std::max<int64_t>(2, std::atoll(arg + 9));
  return true;
}

BENCHMARK(BM_ExportRunHostLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportRunAnchorPacketCopies)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportUpdateDialogNumberedFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportUpdateDialogAnchorStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFrameGetters);
BENCHMARK(BM_ExportWorkerGetters);
BENCHMARK(BM_ExportWorkerGettersWithFrame);
BENCHMARK(BM_ExportFrameDefaultGetters);
BENCHMARK(BM_ExportWorkerDefaultFrame);
BENCHMARK(BM_ExportWorkerSetCurrentPacket);
BENCHMARK(BM_GlobalOutputFrameCoordinateSystem);

#define ZV_BENCH_OWN_ARGUMENTS
#include "bench_qtmain.h"

#else
void BM_ExportWorkerNotBuilt(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the main window");
}
BENCHMARK(BM_ExportWorkerNotBuilt);
BENCHMARK_MAIN();
#endif
