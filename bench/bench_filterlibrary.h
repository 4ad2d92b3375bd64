// Filter libraries loaded as the host loads them (dlopen, filterInterface) from
// ZV_FILTER_DIR, and a device record for their filters.
#pragma once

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

namespace benchfilter {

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

// The sensor values of a record's hardware parameters.
struct SensorValues {
  double ndAcc[3], ndGyr[3], sdMag, biasCoeffGyr, biasTauGyr;
};

// A device record: id, product code, hardware 1.0, identity alignments and, when given,
// ranges 160 m/s² and 2000 °/s with the sensor values.
struct BenchRecord {
  BenchRecord(uint32_t id, const char* code, const SensorValues* values) {
    m.initialize(5);
    zorvek::Spex* s = m.spex();
    s->setDeviceId(id);
    unsigned char c[20] = {};
    std::strncpy(reinterpret_cast<char*>(c), code, sizeof c);
    s->setProductCode(c);
    s->setHardwareVersion(0x0100);
    s->setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
    s->setQuatRotLocal(zorvek::Quaternion(1, 0, 0, 0));
    if (!values) return;
    using zorvek::Vector3;
    const SensorValues& v = *values;
    s->setAccRange(160.0);
    s->setGyrRange(2000.0);
    s->setNdAcc(Vector3(v.ndAcc[0], v.ndAcc[1], v.ndAcc[2]));
    s->setNdGyr(Vector3(v.ndGyr[0], v.ndGyr[1], v.ndGyr[2]));
    s->setSdMag(Vector3(v.sdMag, v.sdMag, v.sdMag));
    s->setBiasCoeffGyr(Vector3(v.biasCoeffGyr, v.biasCoeffGyr, v.biasCoeffGyr));
    s->setSdBiasTauGyr(Vector3(v.biasTauGyr, v.biasTauGyr, v.biasTauGyr));
  }
  SpexManager m;
};

// The packets of a port over the first seconds of a world (none when the capture fails).
inline std::vector<ZvDataPacket> capturedPackets(const char* world, const char* port, double seconds) {
  const simrun::Capture c = simrun::capture(world, port, seconds);
  if (!c.error.empty()) std::fprintf(stderr, "capture: %s\n", c.error.c_str());
  return c.packets;
}

// oneStep per packet of the library's filter for the record and profile, the packets
// replayed in a loop; "rtf" is the real-time factor at 400 Hz.
inline void timeOneStep(benchmark::State& state, const LoadedLibrary& lib, BenchRecord& record, const char* profile,
                        const std::vector<ZvDataPacket>& packets, const char* label) {
  if (!lib.api || packets.empty()) {
    state.SkipWithError("no filter library or no packets");
    return;
  }
  const zorvek::SettingsFile none;
  std::unique_ptr<AbstractFilter> f(lib.api->createFilter(record.m.spex(), 400, ZvString(profile), none, none));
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
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 400.0, benchmark::Counter::kIsRate);
  state.SetLabel(label);
}

}  // namespace benchfilter
