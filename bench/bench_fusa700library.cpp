// oneStep per packet of the 700 filter library beside the core filter library, both
// loaded as the host loads them (dlopen, filterInterface) and fed the same packets: 120 s
// of sim:7 on the vehicle track (400 Hz increments, 100 Hz field and pressure, 4 Hz
// fixes), replayed in a loop. The core filter uses the increments and the field; the 700
// filter also the fixes and the pressure. "rtf" is the real-time factor (seconds of
// 400 Hz data per second of work); an hour of data is 1.44 million packets.

#include "bench_filterlibrary.h"

namespace {

using benchfilter::BenchRecord;
using benchfilter::LoadedLibrary;

// The X series' sensor values, which sim:7's increments follow.
const benchfilter::SensorValues kXValues = {{0.0006, 0.0006, 0.0008}, {0.007, 0.007, 0.007}, 0.005, 0.005, 100.0};

const std::vector<ZvDataPacket>& sim7Packets() {
  static const std::vector<ZvDataPacket> packets = benchfilter::capturedPackets(ZV_SIM7_WORLD, "sim:7", 120.0);
  return packets;
}

// range(0): 0 the 700 library ("General" on the KTa-N unit), 1 the core library
// ("responsive" on the X-series unit).
void BM_Filter700LibraryOneStep(benchmark::State& state) {
  const bool core = state.range(0) == 1;
  static LoadedLibrary fusa700("libfusa700_filter.so"), fusacore("libfusacore_filter.so");
  LoadedLibrary& lib = core ? fusacore : fusa700;
  std::unique_ptr<BenchRecord> record(core ? new BenchRecord(0x06780003, "KTa-X-A2G4", &kXValues)
                                            : new BenchRecord(0x07880009, "KTa-N-760-A2G4", &kXValues));
  benchfilter::timeOneStep(state, lib, *record, core ? "responsive" : "General", sim7Packets(),
                           core ? "core library" : "700 library");
}
BENCHMARK(BM_Filter700LibraryOneStep)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
