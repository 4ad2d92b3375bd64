// One signal-strength poll of the wireless unit table at 4, 16 and 32 connected units
// (1, 4 and 8 stations of four), against the anchor of the same number of existing-
// wrapper look-ups and signal-strength reads. Held: the units' wrappers are requested
// elsewhere (as the device tree does); unheld: each poll makes and frees them.
#ifdef ZV_NO_DEVICELIST
#include <benchmark/benchmark.h>
static void BM_WirelessTablesUnavailable(benchmark::State& state) {
  for (auto _ : state) state.SetLabel("built without the GUI");
}
BENCHMARK(BM_WirelessTablesUnavailable);
BENCHMARK_MAIN();
#else

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>

#include "bench_qtmain.h"
#include "bench_stations.h"
#include "ktctablemodel.h"

namespace {

// Radios on, every unit connected and listed in the table.
struct Units {
  Units(int stations, bool held) {
    benchConfigureStations(stations, 5);
    control = std::make_unique<BrioControl>();
    table = std::make_unique<KtcTableModel>(*control);
    benchOpenStations(*control, stations);
    for (int i = 0; i < stations; ++i) {
      const ZvDeviceId master = benchStationId(i);
      ZvDevice_enableRadio(ZvControl_device(control->zvControl(), &master), 11 + i);
    }
    for (const ZvDeviceId& id : control->deviceIds()) {
      if (!ZvDeviceId_isKtc(&id)) continue;
      ZvDevice* d = ZvControl_device(control->zvControl(), &id);
      QElapsedTimer t;
      t.start();
      while (ZvDevice_connectivityState(d) != ZV_CONNECTIVITY_WIRELESS && t.elapsed() < 10000) QThread::msleep(5);
      table->updateKtcList(KtcInfo::fromDevice(d));
      ids.push_back(id);
      if (held) wrappers.push_back(control->requestDevice(id));
    }
    QCoreApplication::processEvents();
  }
  ~Units() {
    for (BrioDevice* d : wrappers) control->releaseDevice(*d);
    table.reset();
    control.reset();
    ZvSimulator_reset();
  }
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<KtcTableModel> table;
  std::vector<ZvDeviceId> ids;
  std::vector<BrioDevice*> wrappers;
};

void report(benchmark::State& state, const Units& u) {
  state.counters["units"] = static_cast<double>(u.ids.size());
  if (u.ids.size() != static_cast<size_t>(4 * state.range(0))) state.SkipWithError("units did not connect");
}

void BM_UpdateRssiHeld(benchmark::State& state) {
  Units u(static_cast<int>(state.range(0)), true);
  for (auto _ : state) u.table->updateRssi();
  report(state, u);
}

void BM_UpdateRssiUnheld(benchmark::State& state) {
  Units u(static_cast<int>(state.range(0)), false);
  for (auto _ : state) u.table->updateRssi();
  report(state, u);
}

// The anchor: the existing wrapper of each unit and its signal strength.
void BM_ExistingDeviceRssiAnchor(benchmark::State& state) {
  Units u(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    int sum = 0;
    for (const ZvDeviceId& id : u.ids)
      if (BrioDevice* d = u.control->getExistingDevice(id)) sum += d->lastKnownRssi();
    benchmark::DoNotOptimize(sum);
  }
  report(state, u);
}

}  // namespace

BENCHMARK(BM_UpdateRssiHeld)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_ExistingDeviceRssiAnchor)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_UpdateRssiUnheld)->Arg(1)->Arg(4)->Arg(8);
#endif
