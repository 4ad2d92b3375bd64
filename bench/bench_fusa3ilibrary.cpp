// oneStep per packet of the 3i filter library beside the core filter library, both
// loaded as the host loads them (dlopen, filterInterface) and fed the same packets: 60 s
// of the tumbling sim:5 (400 Hz increments, a 100 Hz field), replayed in a loop. Both
// run one Kalman window per four packets. "rtf" is the real-time factor (seconds of
// 400 Hz data per second of work); an hour of data is 1.44 million packets
// (about 4 s at the 3i rate: --benchmark_min_time=4).

#include "bench_filterlibrary.h"

namespace {

using benchfilter::BenchRecord;
using benchfilter::LoadedLibrary;

// The hardware parameters' defaults of the fifth-generation unit the 3i library takes.
const benchfilter::SensorValues kSim5Values = {{0.002, 0.002, 0.002}, {0.0347, 0.0347, 0.0347}, 0.001, 0.0056, 200.0};

const std::vector<ZvDataPacket>& sim5Packets() {
  static const std::vector<ZvDataPacket> packets = benchfilter::capturedPackets(ZV_SIM5_WORLD, "sim:5", 60.0);
  return packets;
}

// range(0): 0 the 3i library ("general"), 1 the core library ("responsive").
void BM_FilterLibraryOneStep(benchmark::State& state) {
  const bool core = state.range(0) == 1;
  static LoadedLibrary fusa3i("libfusa3i_filter.so"), fusacore("libfusacore_filter.so");
  LoadedLibrary& lib = core ? fusacore : fusa3i;
  std::unique_ptr<BenchRecord> record(core ? new BenchRecord(0x06780003, "KTa-X-A2G4", nullptr)
                                            : new BenchRecord(0x03780007, "KTa-320-A2G4", &kSim5Values));
  benchfilter::timeOneStep(state, lib, *record, core ? "responsive" : "general", sim5Packets(),
                           core ? "core library" : "3i library");
}
BENCHMARK(BM_FilterLibraryOneStep)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
