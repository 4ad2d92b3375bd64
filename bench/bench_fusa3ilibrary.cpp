// oneStep per packet of the 3i filter library beside the core filter library, both
// loaded as the host loads them (dlopen, filterInterface) and fed the same packets: 60 s
// of the tumbling sim:5 (400 Hz increments, a 100 Hz field), replayed in a loop. Both
// run one Kalman window per four packets. "rtf" is the real-time factor (seconds of
// 400 Hz data per second of work); an hour of data is 1.44 million packets
// (about 4 s at the 3i rate: --benchmark_min_time=4).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/filterinterface.h"
#include "simrun.h"
#include "spexmanager.h"
#include "zorvek_settings.h"

namespace {

struct LoadedLibrary {
  void* handle = nullptr;
  AbstractFilterInterface* api = nullptr;
  explicit LoadedLibrary(const char* file) {
    const std::string path = std::string(ZV_FILTER_DIR) + "/" + file;
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    auto entry = reinterpret_cast<AbstractFilterInterface* (*)()>(::dlsym(handle, "filterInterface"));
    api = entry ? entry() : nullptr;
  }
};

// A device record: id, product code, hardware 1.0 and, for a unit the 3i library takes,
// the calibration values of its hardware parameters' defaults.
struct BenchRecord {
  BenchRecord(uint32_t id, const char* code, bool calibration) {
    m.initialize(5);
    zorvek::Spex* s = m.spex();
    s->setDeviceId(id);
    unsigned char c[20] = {};
    std::strncpy(reinterpret_cast<char*>(c), code, sizeof c);
    s->setProductCode(c);
    s->setHardwareVersion(0x0100);
    s->setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
    s->setQuatRotLocal(zorvek::Quaternion(1, 0, 0, 0));
    if (calibration) {
      using zorvek::Vector3;
      s->setAccRange(160.0);
      s->setGyrRange(2000.0);
      s->setNdAcc(Vector3(0.002, 0.002, 0.002));
      s->setNdGyr(Vector3(0.0347, 0.0347, 0.0347));
      s->setSdMag(Vector3(0.001, 0.001, 0.001));
      s->setBiasCoeffGyr(Vector3(0.0056, 0.0056, 0.0056));
      s->setSdBiasTauGyr(Vector3(200.0, 200.0, 200.0));
    }
  }
  SpexManager m;
};

const std::vector<ZvDataPacket>& sim5Packets() {
  static const std::vector<ZvDataPacket> packets = [] {
    const simrun::Capture c = simrun::capture(ZV_SIM5_WORLD, "sim:5", 60.0);
    if (!c.error.empty()) std::fprintf(stderr, "capture: %s\n", c.error.c_str());
    return c.packets;
  }();
  return packets;
}

// range(0): 0 the 3i library ("general"), 1 the core library ("responsive").
void BM_FilterLibraryOneStep(benchmark::State& state) {
  const bool core = state.range(0) == 1;
  static LoadedLibrary fusa3i("libfusa3i_filter.so"), fusacore("libfusacore_filter.so");
  LoadedLibrary& lib = core ? fusacore : fusa3i;
  const std::vector<ZvDataPacket>& packets = sim5Packets();
  if (!lib.api || packets.empty()) {
    state.SkipWithError("no filter library or no packets");
    return;
  }
  std::unique_ptr<BenchRecord> record(core ? new BenchRecord(0x06780003, "KTa-X-A2G4", false)
                                            : new BenchRecord(0x03780007, "KTa-320-A2G4", true));
  const zorvek::SettingsFile none;
  std::unique_ptr<AbstractFilter> f(
      lib.api->createFilter(record->m.spex(), 400, ZvString(core ? "responsive" : "general"), none, none));
  if (!f) {
    state.SkipWithError("the library made no filter");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    ZvDataPacket p(packets[i]);
    f->oneStep(p, ZV_RESET_NONE);
    benchmark::DoNotOptimize(p);
    if (++i == packets.size()) i = 0;
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) / 400.0, benchmark::Counter::kIsRate);
  state.SetLabel(core ? "core library" : "3i library");
}
BENCHMARK(BM_FilterLibraryOneStep)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
