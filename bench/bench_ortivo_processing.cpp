// The processing task's collection step and the result statistics.
//
// BM_CollectionStep reads the samples of a loaded file of 10^5 packets as loadLogFile
// does (a copy of each packet, the checks, the delay's slerp, the verticals); its anchor
// BM_ReadItemsInMemory reads the same two items from the same packets held in memory.
// BM_Hist bins 1,250 x 3 residuals into the 81 result bins; its anchor
// BM_BinByDivision bins them by one division each. BM_Getters27 calls the 27 getters of
// one processed device (1,250 samples).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvinfo.h"
#include "processtask.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvorv.h"

namespace {

template <class F>
bool waitFor(F f, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/bench_orv_" + std::to_string(getpid()) + "_" + name;
}

struct Counter : ZvCallback {
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override { ++packets; }
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current == total) done = true;
  }
  std::atomic<int64_t> packets{0};
  std::atomic<bool> done{false};
};

// Records ms of the built-in world's sim:0 (100 Hz) on the manual clock, stopping once
// every frame sent has arrived.
bool record(const std::string& path, int ms) {
  ZvControl* c = ZvControl_construct();
  Counter counter;
  ZvControl_addCallbackHandler(c, counter.callbackTable(), 0);
  ZvPortInfo p;
  std::strncpy(p.portName, "sim:0", sizeof p.portName - 1);
  p.baudrate = ZV_BAUD_115200;
  bool ok = ZvControl_openPort_1(c, &p, 0, 0) != 0;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(c, &ids);
  ZvDevice* d = ok && ids.count() ? ZvControl_device(c, &ids[0]) : nullptr;
  const ZvString file(path.c_str());
  ok = d && ZvDevice_gotoMeasurement(d) && ZvDevice_createLogFile(d, &file) == ZV_RESULT_OK && ZvDevice_startRecording(d);
  const int64_t sent = ZvSimulator_framesSent("sim:0"), received = counter.packets;
  for (int t = 0; ok && t < ms; t += 100) ZvSimulator_advance(100);
  ok = ok && waitFor([&] { return counter.packets - received >= ZvSimulator_framesSent("sim:0") - sent; }, 600);
  ok = ok && ZvDevice_stopRecording(d) && ZvDevice_closeLogFile(d);
  ZvControl_removeCallbackHandler(c, counter.callbackTable(), 0);
  ZvControl_destruct(c);
  return ok;
}

void installWorld() {
  ZvSimulator_reset();
  ZvSimulator_setSystemPortsHidden(1);
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimulator_configure(&w);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
}

// A file of 10^5 packets of one device, loaded, and copies of its packets.
struct LoadedFile {
  LoadedFile() {
    path = tempPath("collection.ktb");
    if (!record(path, 1000000)) return;
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, progress.callbackTable(), 1);
    const ZvString file(path.c_str());
    if (!ZvControl_openLogFile(control, &file)) return;
    const ZvDeviceId none = ZvDeviceId_make(0);
    device = ZvControl_device(control, &none);
    if (!device || !ZvDevice_loadLogFile(device) || !waitFor([&] { return progress.done.load(); }, 600)) return;
    const int n = ZvDevice_getDataPacketCount(device);
    packets.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ZvDevice_getDataPacketByIndex(device, i, &packets[static_cast<size_t>(i)]);
    std::remove(path.c_str());
  }
  std::string path;
  Counter progress;
  ZvControl* control = nullptr;
  ZvDevice* device = nullptr;
  std::vector<ZvDataPacket> packets;
};

struct ProcessedDevice;
ProcessedDevice* processedDevice();

// Both files are made on the simulator, which is then taken down: its call log (a line
// per call of the device interface) is not part of what is measured. Kept for the life of
// the process: the controls and the session are not taken down at exit.
LoadedFile& loadedFile() {
  static LoadedFile* f = [] {
    installWorld();
    LoadedFile* file = new LoadedFile;
    processedDevice();
    ZvSimulator_reset();
    return file;
  }();
  return *f;
}

void BM_CollectionStep(benchmark::State& state) {
  LoadedFile& f = loadedFile();
  if (f.packets.size() < 90000) {
    state.SkipWithError("no file of 10^5 packets");
    return;
  }
  OrvInfo info;
  ProcessTask task(nullptr, &info);
  for (auto _ : state) {
    zorvek::Matrix field, vertical;
    task.readSamples(f.device, field, vertical);
    benchmark::DoNotOptimize(vertical.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.packets.size()));
  state.counters["packets"] = static_cast<double>(f.packets.size());
}
BENCHMARK(BM_CollectionStep)->Unit(benchmark::kMillisecond);

// Anchor: the field and the orientation of every packet, already in memory.
void BM_ReadItemsInMemory(benchmark::State& state) {
  LoadedFile& f = loadedFile();
  if (f.packets.size() < 90000) {
    state.SkipWithError("no file of 10^5 packets");
    return;
  }
  double storage[3];
  for (auto _ : state) {
    double sum = 0.0;
    for (const ZvDataPacket& p : f.packets) {
      ZvVector v{storage, 3, ZV_DATA_FIXED};
      ZvQuaternion q{};
      if (ZvDataPacket_calibratedMagneticField(&p, &v) &&
          ZvDataPacket_orientationQuaternion(&p, &q, ZvDataPacket_coordinateSystemOrientation(&p)))
        sum += storage[0] + storage[1] + storage[2] + q.w + q.x + q.y + q.z;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.packets.size()));
}
BENCHMARK(BM_ReadItemsInMemory)->Unit(benchmark::kMillisecond);

zorvek::Matrix residuals() {
  std::mt19937_64 rng(70);
  std::normal_distribution<double> normal(0.0, 1.5);
  zorvek::Matrix r(1250, 3);
  for (size_t i = 0; i < r.rows; ++i)
    for (size_t j = 0; j < 3; ++j) r(i, j) = normal(rng);
  return r;
}

void BM_Hist(benchmark::State& state) {
  const zorvek::Vector bins = ZvOrv::getNormalizedHistResidualBins();
  const zorvek::Matrix r = residuals();
  for (auto _ : state) {
    zorvek::Vector counts = ZvOrv::hist(bins, r);
    benchmark::DoNotOptimize(counts.data);
  }
  state.SetItemsProcessed(state.iterations() * 3750);
}
BENCHMARK(BM_Hist);

// Anchor: the same values (column after column) binned by one division each, end bins open.
void BM_BinByDivision(benchmark::State& state) {
  const zorvek::Vector bins = ZvOrv::getNormalizedHistResidualBins();
  const zorvek::Matrix r = residuals();
  const double width = bins[1] - bins[0], low = bins[0] - width / 2;
  const long last = static_cast<long>(bins.size) - 1;
  for (auto _ : state) {
    std::vector<double> counts(bins.size, 0.0);
    for (size_t j = 0; j < r.cols; ++j)
      for (size_t i = 0; i < r.rows; ++i) {
        const double at = std::floor((r(i, j) - low) / width);
        const long k = at < 0 ? 0 : (at > last ? last : static_cast<long>(at));
        counts[static_cast<size_t>(k)] += 1;
      }
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * 3750);
}
BENCHMARK(BM_BinByDivision);

// A session with one device processed from a file of 1,250 samples.
struct ProcessedDevice : ZvOrvCallback {
  ProcessedDevice() {
    path = tempPath("getters.ktb");
    if (!record(path, 12500)) return;
    session.addCallbackHandler(this, false);
    ZvDeviceIdArray found;
    if (session.loadInputFile(ZvString(path.c_str()), ZvDeviceIdArray(), found) != ZV_RESULT_OK || !found.count())
      return;
    id = found[0];
    ok = session.startProcessing(id) && waitFor([&] { return done.load(); }, 600) && session.isValid(id);
    std::remove(path.c_str());
  }
  void onOrvDone(ZvDeviceId, ZvOrvResultValue) override { done = true; }
  std::string path;
  ZvOrv session;
  ZvDeviceId id = ZvDeviceId_make(0);
  std::atomic<bool> done{false};
  bool ok = false;
};

ProcessedDevice* processedDevice() {
  static ProcessedDevice* p = new ProcessedDevice;
  return p;
}

void BM_Getters27(benchmark::State& state) {
  loadedFile();
  ProcessedDevice& p = *processedDevice();
  if (!p.ok) {
    state.SkipWithError("no processed device");
    return;
  }
  const ZvOrv& s = p.session;
  const ZvDeviceId& id = p.id;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.isValid(id));
    benchmark::DoNotOptimize(s.isMap3D(id));
    benchmark::DoNotOptimize(s.getVersion(id));
    benchmark::DoNotOptimize(s.getMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getVerticalMeas(id));
    benchmark::DoNotOptimize(s.getMagFieldOrv(id));
    benchmark::DoNotOptimize(s.getGeoSelMagFieldOrvModel(id));
    benchmark::DoNotOptimize(s.getHardIronCompensation(id));
    benchmark::DoNotOptimize(s.getSoftIronCompensation(id));
    benchmark::DoNotOptimize(s.getGeoSelOrv(id));
    benchmark::DoNotOptimize(s.getGeoSelMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getGeoSelMagFieldOrv(id));
    benchmark::DoNotOptimize(s.getNormMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getNormGeoSelMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getNormMagFieldOrv(id));
    benchmark::DoNotOptimize(ZvOrv::getHistResidualsModel());
    benchmark::DoNotOptimize(s.getNormalizedHistResidualVertical(id));
    benchmark::DoNotOptimize(s.getNormalizedHistResidualDipAngle(id));
    benchmark::DoNotOptimize(s.getNormalizedHistResidualMagnetic(id));
    benchmark::DoNotOptimize(ZvOrv::getHistResidualsModelBins());
    benchmark::DoNotOptimize(ZvOrv::getNormalizedHistResidualBins());
    benchmark::DoNotOptimize(s.getStdDevNormGeoSelMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getAvgValNormGeoSelMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getMaxErrorValNormGeoSelMagFieldMeas(id));
    benchmark::DoNotOptimize(s.getStdDevNormGeoSelMagFieldOrv(id));
    benchmark::DoNotOptimize(s.getAvgValNormGeoSelMagFieldOrv(id));
    benchmark::DoNotOptimize(s.getMaxErrorValNormGeoSelMagFieldOrv(id));
  }
  state.counters["samples"] = static_cast<double>(p.session.getMagFieldMeas(id).rows);
}
BENCHMARK(BM_Getters27)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
