// The core pipeline per sample on 20 s of the tumbling sim:2 world (packets captured
// without host processing): FusaCorePipeline::step (packet in and out, the Kalman
// window included) and realTimeStep alone (strapdown integration and user fuser, the
// Kalman filter taken as idle with a snapshot of its converged feedback), beside the
// same real-time arithmetic written on Eigen's fixed-size types, checked first to give
// the pipeline's orientation and free acceleration on every sample. Per-sample times
// are the "ns_per_sample" counters.
#include <benchmark/benchmark.h>

#include <algorithm>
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

#include "bench_eigen_increment.h"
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

// A fresh pipeline whose Kalman feedback and field calibration are those of the
// pipeline converged on the stream.
std::unique_ptr<FusaCorePipeline> seeded(const Stream& s) {
  auto converged = s.pipeline();
  ZvDataPacket out;
  for (const ZvDataPacket& p : s.packets) converged->step(p, out);
  auto f = s.pipeline();
  f->state.kalmanFeedback = converged->state.kalmanFeedback;
  f->state.kalmanFeedback.processingSample = true;
  f->state.calibrationFeedback = converged->state.calibrationFeedback;
  return f;
}

// The real-time half alone, the Kalman filter idle: a handed-over window is taken at once.
void realTimeIdle(FusaCorePipeline& f, FusaCoreOutput& o, const Stream::Sample& x, const ClipFlags& clip) {
  const SdiData sdi(x.dq, Vector3(x.dv[0], x.dv[1], x.dv[2]), 0.0025);
  f.realTimeStep(o, sdi, Vector3(x.mag[0], x.mag[1], x.mag[2]), x.hasMag, false, false, clip);
  if (f.handOverPending) {
    f.handOverPending = false;
    f.state.kalmanFeedback.processingSample = true;
  }
}

void BM_CorePipelineRealTimeStep(benchmark::State& state) {
  const Stream& s = stream();
  auto f = seeded(s);
  const ClipFlags clip;
  FusaCoreOutput o;
  for (auto _ : state) {
    for (const Stream::Sample& x : s.samples) realTimeIdle(*f, o, x, clip);
    benchmark::DoNotOptimize(o.q_ls);
  }
  perSample(state, s.samples.size());
}
BENCHMARK(BM_CorePipelineRealTimeStep)->Unit(benchmark::kMillisecond);

// One copy of the compass calibration's output record: by the record's assignment (a
// walk over its name map and a copy of its defaults) and member by member, as the
// pipeline copies it. The pipeline copies it twice per window in which the calibration
// stepped: "copies_per_sample" counts those windows on the stream, so the copies' share
// of step is ns_per_copy × copies_per_sample over step's ns_per_sample.
void BM_CompassCalibrationOutputCopy(benchmark::State& state, bool members) {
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
    if (members)
      copy.assignValues(source);
    else
      copy = source;
    benchmark::DoNotOptimize(copy.DDT);
  }
  state.counters["copies_per_sample"] = 2.0 * static_cast<double>(windows) / static_cast<double>(s.packets.size());
}
BENCHMARK_CAPTURE(BM_CompassCalibrationOutputCopy, assignment, false);
BENCHMARK_CAPTURE(BM_CompassCalibrationOutputCopy, members, true);

#ifdef ZV_HAVE_EIGEN
// The real-time half's per-sample arithmetic written on Eigen's fixed-size types: bias
// compensation with the helical rate and its bias Jacobian, the field solve by a
// Householder QR factorised once, the window sums and its bias Jacobian, the magnetic and
// zero-rotation indicators, the window correction and the user fuser's orientation and
// free acceleration. The Kalman feedback and the field calibration are a snapshot of the
// converged pipeline, and the Kalman filter is taken as idle, so a window closes on the
// first field sample after the nominal length (as in the pipeline run beside it).
class EigenRealTime {
 public:
  using Q = Eigen::Quaterniond;
  using V3 = Eigen::Vector3d;
  using V4 = Eigen::Vector4d;
  using M43 = Eigen::Matrix<double, 4, 3>;
  using M44 = Eigen::Matrix4d;

  explicit EigenRealTime(const FusaCorePipeline& f) {
    const FusaCoreSmartSdi::Params& p = f.smartSdi()->params;
    nominalT = p.nominalT;
    sdInitMagVar = V3::Constant(p.sdInitMagVar[0]);
    magVarNominal = V3::Constant(p.magVarNominal[0]);
    tauMagVar = p.tauMagVar;
    magVarInputClamp = p.magVarInputClamp;
    sdMag = p.sdMag;
    fMagMagAvgVarExp = p.fMagMagAvgVarExp;
    fMagMagAvgVarMin = p.fMagMagAvgVarMin;
    fMagDist = p.fMagDist;
    updateRateZru = p.updateRateZru;
    zruRate = p.zruDetectionRate;
    doMagneticSdi = p.doMagneticSdi;
    for (int i = 0; i < 3; ++i) ndGyr[i] = p.globalParams->ndGyrRad(i, i);
    for (int i = 0; i < 3; ++i) gravity[i] = f.params.globalParams.gravity[i];
    validityCounter = f.userFuser()->params.validityCounter;
    const KalmanFeedback& k = f.state.kalmanFeedback;
    for (int i = 0; i < 3; ++i) bGyr[i] = k.bGyr[i], bGyrPrevious[i] = k.bGyrPrevious[i];
    tauMagAvg = k.tauMagAvg;
    fMagGyrBiasStd = k.fMagGyrBiasStd;
    qls = Q(k.q_ls.w, k.q_ls.x, k.q_ls.y, k.q_ls.z);
    const CalibrationFeedback& c = f.state.calibrationFeedback;
    Eigen::Matrix3d kMag;
    for (int i = 0; i < 3; ++i) {
      bMag[i] = c.bMag[i];
      for (int j = 0; j < 3; ++j) kMag(i, j) = c.kMag(i, j);
    }
    qr.compute(kMag);
    magVar = sdInitMagVar;
    magAvgVar = magVarNominal;
  }

  static V4 wxyz(const Q& q) { return V4(q.w(), q.x(), q.y(), q.z()); }
  // q ⊗ d = R(d)·q and b ⊗ x = L(b)·x on (w, x, y, z).
  static M44 right(const Q& d) {
    M44 m;
    m << d.w(), -d.x(), -d.y(), -d.z(), d.x(), d.w(), d.z(), -d.y(), d.y(), -d.z(), d.w(), d.x(), d.z(), d.y(), -d.x(), d.w();
    return m;
  }
  static M44 left(const Q& b) {
    M44 m;
    m << b.w(), -b.x(), -b.y(), -b.z(), b.x(), b.w(), -b.z(), b.y(), b.y(), b.z(), b.w(), -b.x(), b.z(), -b.y(), b.x(), b.w();
    return m;
  }

  // Out of line, as the pipeline's step is: one call per sample on both sides.
  __attribute__((noinline)) void step(const Q& dqIn, const V3& dv, double dt, const V3& magIn, bool hasMag) {
    if (windowComplete) {
      winDq.setIdentity();
      winDv.setZero();
      winMag.setZero();
      winT = 0.0;
      windowComplete = false;
      magCounter = 0;
      jWin.setZero();
      if (windowCompleteZru) {
        tSub = tZru = 0.0;
        dqSub.setIdentity();
        dqIntZru.setIdentity();
        dqSum.setZero();
        dqSqSum.setZero();
        windowCompleteZru = false;
        dqCounter = 0;
      }
    }
    if (!initialized && hasMag) {
      initialized = true;
      magAvg = magIn;
    }
    // Bias compensation: the helical rate, its bias Jacobian, the normalised increment.
    const M43 J = eigenBiasJacobian(dqIn, dt);
    const V4 u = wxyz(dqIn) - J * bGyrPrevious;
    const double un = u.norm();
    const V4 n = u / un;
    const Q dq(n[0], n[1], n[2], n[3]);
    const M43 S = -(J - n * (n.transpose() * J)) / un;
    V3 mag = V3::Zero();
    if (hasMag) mag = qr.solve(magIn - bMag);
    // The window.
    const Q before = winDq;
    winDv += winDq._transformVector(dv);
    winDq = (winDq * dq).normalized();
    winT += dt;
    qMag = qMag * dq;
    if (!doMagneticSdi) {
      if (hasMag) winMag = mag, magCounter = 1;
    } else {
      const V3 prev = dq.conjugate()._transformVector(winMag);
      if (hasMag) {
        ++magCounter;
        const double nInv = 1.0 / magCounter;
        winMag = (1.0 - nInv) * prev + nInv * mag;
      }
    }
    // Magnetic indicators.
    magDist = 0.0;
    tMag += dt;
    if (hasMag) {
      const V3 r = qMag._transformVector(mag);
      const double a1 = std::exp(-tMag / tauMagAvg), a2v = std::exp(-tMag / tauMagVar);
      magAvg = a1 * magAvg + (1.0 - a1) * r;
      const V3 e = (r - magAvg).array().square().min(magVarInputClamp).matrix();
      magAvgVar = a1 * magAvgVar + (1.0 - a1) * e;
      magVar = a2v * magVar + (1.0 - a2v) * e;
      const double base = std::sqrt(magAvgVar.mean()) / sdMag;
      const double scale = std::max(fMagMagAvgVarMin, fMagMagAvgVarExp == 1.0 ? base : std::pow(base, fMagMagAvgVarExp));
      magDist = magVar.sum() * magVar.sum() * fMagDist * scale * fMagGyrBiasStd;
      tMag = 0.0;
    }
    // Zero-rotation indicator.
    tZru += dt;
    dqSub = dqSub * dqIn;
    tSub += dt;
    if (tSub >= 0.999 / zruRate) {
      ++dqCounter;
      const V4 sub = wxyz(dqSub);
      dqSum += sub;
      dqSqSum += sub.cwiseProduct(sub);
      const double cnt = dqCounter;
      const V3 g = (std::sqrt(tSub) * 0.5 * ndGyr).array().square().matrix();
      expectedVarMean = ((cnt - 1.0) / cnt) * expectedVarMean + (1.0 / cnt) * g;
      dqVar = cnt >= 2 ? V4((dqSqSum - dqSum.cwiseProduct(dqSum) / cnt) / (cnt - 1.0)) : V4::Zero();
      tSub = 0.0;
      dqSub.setIdentity();
    }
    dqIntZru = (dqIntZru * dqIn).normalized();
    // End of the window, its bias Jacobian and correction.
    windowComplete = winT >= 0.999 * nominalT && hasMag;
    windowCompleteZru = tZru > 0.999 * updateRateZru;
    jWin = right(dq) * jWin + left(before) * S;
    if (windowComplete) {
      const V4 c = wxyz(winDq) + jWin * (bGyr - bGyrPrevious);
      winDq = Q(c[0], c[1], c[2], c[3]).normalized();
    }
    // The user fuser.
    qOut = qls * winDq;
    const double dtOut = winT - tPrevious;
    tPrevious = windowComplete ? 0.0 : winT;
    freeAcc = gravity + qls._transformVector(winDv - ufDv) / dtOut;
    ufDv = windowComplete ? V3(V3::Zero()) : winDv;
    if (validityTimer > 0.0)
      validityTimer -= dtOut;
    else
      valid = std::isfinite(qOut.w()) && std::isfinite(freeAcc[0]);
  }

  // Parameters and the feedback snapshot.
  double nominalT, tauMagVar, magVarInputClamp, sdMag, fMagMagAvgVarExp, fMagMagAvgVarMin, fMagDist, updateRateZru,
      zruRate, validityCounter, tauMagAvg, fMagGyrBiasStd;
  bool doMagneticSdi;
  V3 sdInitMagVar, magVarNominal, ndGyr, gravity, bGyr, bGyrPrevious, bMag;
  Q qls;
  Eigen::HouseholderQR<Eigen::Matrix3d> qr;
  // The window and the indicators.
  Q winDq = Q::Identity(), qMag = Q::Identity(), dqSub = Q::Identity(), dqIntZru = Q::Identity();
  V3 winDv = V3::Zero(), winMag = V3::Zero(), magAvg = V3::Zero(), magVar, magAvgVar, expectedVarMean = V3::Zero();
  V4 dqSum = V4::Zero(), dqSqSum = V4::Zero(), dqVar = V4::Zero();
  M43 jWin = M43::Zero();
  double winT = 0.0, tMag = 0.0, tSub = 0.0, tZru = 0.0, magDist = 0.0;
  int magCounter = 0, dqCounter = 0;
  bool initialized = false, windowComplete = false, windowCompleteZru = false;
  // The user fuser.
  V3 ufDv = V3::Zero(), freeAcc = V3::Zero();
  double tPrevious = 0.0, validityTimer = 0.0;
  Q qOut = Q::Identity();
  bool valid = false;
};
#endif

#ifdef ZV_HAVE_EIGEN
std::vector<EigenRealTime::Q> eigenDq;
std::vector<EigenRealTime::V3> eigenDv, eigenMag;
std::vector<char> eigenHasMag;

void eigenInputs(const Stream& s) {
  if (!eigenDq.empty()) return;
  for (const Stream::Sample& x : s.samples) {
    eigenDq.emplace_back(x.dq.w, x.dq.x, x.dq.y, x.dq.z);
    eigenDv.emplace_back(x.dv[0], x.dv[1], x.dv[2]);
    eigenMag.emplace_back(x.mag[0], x.mag[1], x.mag[2]);
    eigenHasMag.push_back(x.hasMag);
  }
}

// The largest difference of orientation components and free acceleration (m/s2) between
// the reference and the pipeline's real-time half over the stream, both from the start.
double eigenDeviation(const Stream& s) {
  eigenInputs(s);
  auto f = seeded(s);
  EigenRealTime e(*f);
  const ClipFlags clip;
  FusaCoreOutput o;
  double worst = 0.0;
  for (size_t i = 0; i < s.samples.size(); ++i) {
    realTimeIdle(*f, o, s.samples[i], clip);
    e.step(eigenDq[i], eigenDv[i], 0.0025, eigenMag[i], eigenHasMag[i] != 0);
    if (o.filterValid != e.valid) return HUGE_VAL;
    const double d[7] = {o.q_ls.w - e.qOut.w(), o.q_ls.x - e.qOut.x(), o.q_ls.y - e.qOut.y(), o.q_ls.z - e.qOut.z(),
                         o.freeAcc_l[0] - e.freeAcc[0], o.freeAcc_l[1] - e.freeAcc[1], o.freeAcc_l[2] - e.freeAcc[2]};
    for (double x : d) worst = std::max(worst, std::fabs(x));
  }
  return worst;
}

void BM_EigenRealTimeReference(benchmark::State& state) {
  const Stream& s = stream();
  const double deviation = eigenDeviation(s);
  if (!(deviation < 1e-9)) {
    state.SkipWithError("the reference does not give the pipeline's output");
    return;
  }
  auto f = seeded(s);
  EigenRealTime e(*f);
  for (auto _ : state) {
    for (size_t i = 0; i < eigenDq.size(); ++i) e.step(eigenDq[i], eigenDv[i], 0.0025, eigenMag[i], eigenHasMag[i] != 0);
    benchmark::DoNotOptimize(e.qOut);
    benchmark::DoNotOptimize(e.freeAcc);
  }
  state.counters["max_deviation"] = deviation;
  perSample(state, eigenDq.size());
}
BENCHMARK(BM_EigenRealTimeReference)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
