// The core pipeline per sample on 20 s of the tumbling sim:2 world (packets captured
// without host processing): FusaCorePipeline::step (packet in and out, the Kalman
// window included) and realTimeStep alone (strapdown integration and user fuser),
// beside the same per-sample arithmetic (bias-compensated increment, window quaternion
// product, rotated velocity sum, running field mean, output orientation and free
// acceleration) written on Eigen's fixed-size types. Per-sample times are the
// "ns_per_sample" counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corepipeline.h"
#include "fusauserparams.h"
#include "simrun.h"
#include "zorvek_settings.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

struct Stream {
  Stream() {
    const simrun::Capture c = simrun::capture(simrun::worldsDir() + "/tumble.zva", "sim:2", 20.0);
    packets = c.packets;
    for (const ZvDataPacket& p : packets) {
      ZvSdiData s;
      Sample x{};
      x.ok = ZvDataPacket_sdiData(&p, &s) != 0;
      x.dq = s.dq;
      for (int i = 0; i < 3; ++i) x.dv[i] = s.dv[i];
      ZvVector3 m;
      x.hasMag = ZvDataPacket_calibratedMagneticField(&p, &m) != 0;
      if (x.hasMag)
        for (int i = 0; i < 3; ++i) x.mag[i] = m[i];
      samples.push_back(x);
    }
    tree.readZva(ZV_PROFILE_TREE, "", "");
    user.readFromFile(tree.subTree("FUSA.user"), "");
    hw = tree.subTree("FUSA.LumoSeries.hw1_0");
    base = tree.subTree("FUSA.responsive.fv1_0");
  }
  std::unique_ptr<FusaCorePipeline> pipeline() const {
    return std::unique_ptr<FusaCorePipeline>(new FusaCorePipeline(user, hw, "A2G4", base, empty, empty));
  }
  struct Sample {
    bool ok, hasMag;
    ZvQuaternion dq;
    double dv[3], mag[3];
  };
  std::vector<ZvDataPacket> packets;
  std::vector<Sample> samples;
  SettingsFile tree, hw, base, empty;
  FusaUserParams user;
};

const Stream& stream() {
  static const Stream s;
  return s;
}

void perSample(benchmark::State& state, size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(n) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_CorePipelineStep(benchmark::State& state) {
  const Stream& s = stream();
  ZvDataPacket out;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = s.pipeline();
    state.ResumeTiming();
    for (const ZvDataPacket& p : s.packets) f->step(p, out);
    benchmark::DoNotOptimize(f->output.q_ls);
  }
  perSample(state, s.packets.size());
}
BENCHMARK(BM_CorePipelineStep)->Unit(benchmark::kMillisecond);

void BM_CorePipelineRealTimeStep(benchmark::State& state) {
  const Stream& s = stream();
  // The Kalman filter converged on the stream first; then the real-time half alone.
  auto f = s.pipeline();
  ZvDataPacket out;
  for (const ZvDataPacket& p : s.packets) f->step(p, out);
  const ClipFlags clip;
  FusaCoreOutput o;
  for (auto _ : state) {
    for (const Stream::Sample& x : s.samples) {
      const SdiData sdi(x.dq, Vector3(x.dv[0], x.dv[1], x.dv[2]), 0.0025);
      f->realTimeStep(o, sdi, Vector3(x.mag[0], x.mag[1], x.mag[2]), x.hasMag, false, false, clip);
    }
    benchmark::DoNotOptimize(o.q_ls);
  }
  perSample(state, s.samples.size());
}
BENCHMARK(BM_CorePipelineRealTimeStep)->Unit(benchmark::kMillisecond);

// One copy of the compass calibration's output record (a walk over its name map and a
// copy of its defaults). The pipeline copies it twice per window in which the
// calibration stepped: "copies_per_sample" counts those windows on the stream, so the
// copies' share of step is ns_per_copy × copies_per_sample over step's ns_per_sample.
void BM_CompassCalibrationOutputCopy(benchmark::State& state) {
  const Stream& s = stream();
  auto f = s.pipeline();
  ZvDataPacket out;
  size_t windows = 0;
  for (const ZvDataPacket& p : s.packets) {
    f->step(p, out);
    if (f->state.smartSdiOutput.windowComplete) ++windows;
  }
  const InrunCompassCalibrationOutput source = f->state.iccOutput;
  InrunCompassCalibrationOutput copy;
  for (auto _ : state) {
    copy = source;
    benchmark::DoNotOptimize(copy.DDT);
  }
  state.counters["copies_per_sample"] = 2.0 * static_cast<double>(windows) / static_cast<double>(s.packets.size());
}
BENCHMARK(BM_CompassCalibrationOutputCopy);

#ifdef ZV_HAVE_EIGEN
// The same per-sample arithmetic on Eigen's fixed-size types: windows of 10 samples.
void BM_EigenStrapdownReference(benchmark::State& state) {
  const Stream& s = stream();
  std::vector<Eigen::Quaterniond> dq;
  std::vector<Eigen::Vector3d> dv, mag;
  std::vector<char> hasMag;
  for (const Stream::Sample& x : s.samples) {
    dq.emplace_back(x.dq.w, x.dq.x, x.dq.y, x.dq.z);
    dv.emplace_back(x.dv[0], x.dv[1], x.dv[2]);
    mag.emplace_back(x.mag[0], x.mag[1], x.mag[2]);
    hasMag.push_back(x.hasMag);
  }
  const Eigen::Vector3d bias(0.002, -0.0014, 0.0026), accBias(0.01, 0.0, -0.01), g(0, 0, -9.8125);
  const Eigen::Quaterniond qls(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.2, 0.5, 0.8).normalized()));
  const double dt = 0.0025;
  Eigen::Quaterniond q, qInt = Eigen::Quaterniond::Identity();
  Eigen::Vector3d vInt = Eigen::Vector3d::Zero(), magSum = Eigen::Vector3d::Zero(), freeAcc;
  int count = 0, magCount = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < dq.size(); ++i) {
      // Bias-compensated increments.
      const Eigen::Vector3d th = -bias * dt;
      const double a = th.norm();
      const Eigen::Quaterniond e(Eigen::AngleAxisd(a, a > 0 ? Eigen::Vector3d(th / a) : Eigen::Vector3d::UnitX()));
      const Eigen::Quaterniond dqc = dq[i] * e;
      const Eigen::Vector3d dvc = dv[i] - accBias * dt;
      // The window.
      vInt += qInt * dvc;
      qInt = (qInt * dqc).normalized();
      if (hasMag[i]) {
        magSum += qInt * mag[i];
        ++magCount;
      }
      if (++count == 10) {
        benchmark::DoNotOptimize(magSum);
        qInt.setIdentity();
        vInt.setZero();
        magSum.setZero();
        count = magCount = 0;
      }
      // The output.
      q = qls * qInt;
      freeAcc = q * (dvc / dt) + g;
    }
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(freeAcc);
    benchmark::DoNotOptimize(vInt);
  }
  perSample(state, dq.size());
}
BENCHMARK(BM_EigenStrapdownReference)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
