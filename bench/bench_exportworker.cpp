// The export worker's data interface on one packet, beside the types library's getters of
// the same frame (BM_ExportFrameGetters), and the cost of reading the output frame from
// the settings.
#include <benchmark/benchmark.h>

#ifndef ZV_NO_EXPORTWORKER
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "bench_exportframe.h"
#include "exportworker.h"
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

// The default text export's frame: counter, sample time and the Euler angles.
void BM_ExportWorkerDefaultFrame(benchmark::State& state) {
  ExportWorker& w = *WorkerHost::instance().worker;
  w.setCurrentPacket(zvbench::exportPacket());
  for (auto _ : state) {
    const ZvDataIdentifier frame = w.coordinateSystem();
    benchmark::DoNotOptimize(w.packetCounter());
    benchmark::DoNotOptimize(w.sampleTimeFine());
    benchmark::DoNotOptimize(w.orientationEuler(frame));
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

}  // namespace

BENCHMARK(BM_ExportFrameGetters);
BENCHMARK(BM_ExportWorkerGetters);
BENCHMARK(BM_ExportWorkerGettersWithFrame);
BENCHMARK(BM_ExportWorkerDefaultFrame);
BENCHMARK(BM_ExportWorkerSetCurrentPacket);
BENCHMARK(BM_GlobalOutputFrameCoordinateSystem);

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
