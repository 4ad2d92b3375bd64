// The 3hm square-root Kalman functions at the filter's size (12 states, 3 measurements)
// against the same operations written with Eigen fixed-size matrices. Each case reports
// the heap allocations of one call ("allocs").
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "test_alloc_counter.h"
#include "fusa3hmcommon.h"
#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterstate.h"
#include "fusa3hmsmartsdi.h"
#include "sdi_feedback.h"
#include "zorvek_settings.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>

#include "bench_eigen_increment.h"
#endif

using zorvek::Matrix;
using zorvek::Vector;
using namespace zorvek::fusa3hm;

namespace {

// Times the square-root Kalman functions, the smart strapdown step, and the reset, copy and
// settings write of the filter state, with Eigen counterparts for the first two groups. Where
// allocations are reported, the work sits in a lambda that the timed loop runs and
// countAllocations then takes over, so both figures describe the same work. Problem supplies fixed
// random Kalman inputs. SdiRig supplies parameters, one sensor sample and feedback for the
// strapdown cases, whose state carries over from call to call. The Eigen measurement update also
// checks its result against the library's.
constexpr int kN = 12, kM = 3;

// S and sR are lower factors with diagonals of 0.5 to 2, so both can be inverted. sx is S^-1 times
// the state, which makes S·sx the state. The fixed seed gives all cases the same data.
struct Problem {
  Matrix S{kN, kN}, H{kM, kN}, sR{kM, kM};
  Vector sx{kN}, y{kM};
  Problem() {
    std::mt19937 g(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 2.0);
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j <= i; ++j) S(i, j) = i == j ? d(g) : 0.3 * u(g);
      sx[i] = u(g);
    }
    for (int i = 0; i < kM; ++i) {
      for (int j = 0; j < kN; ++j) H(i, j) = u(g);
      for (int j = 0; j <= i; ++j) sR(i, j) = i == j ? d(g) : 0.1 * u(g);
      y[i] = u(g);
    }
  }
};

template <typename F>
void countAllocations(benchmark::State& state, F&& f) {
  // Runs after the timed loop, so the counting stays out of the time, and memory kept from earlier
  // calls is not counted again.
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(f));
}

void BM_KfSqrtMeasurementUpdate(benchmark::State& state) {
  const Problem p;
  Matrix S = p.S;
  Vector sx = p.sx, e(kM);
  std::vector<double> work(kfSqrtMeasurementWorkSize(kM, kN));
  const auto call = [&] {
    // The update overwrites S and sx; restoring them keeps all passes on one input. The copies
    // belong to the measured work here and in the Eigen case.
    S = p.S;
    sx = p.sx;
    kfSqrtMeasurementUpdate(sx, S, e, p.y, p.H, p.sR, work.data(), kN);
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(S.data);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_KfSqrtMeasurementUpdate);

void BM_TriuQrMat(benchmark::State& state) {
  const Problem p;
  Matrix A(kN, kN), L(kN, kN);
  // Since 7 and 144 share no factor, i * 7 visits each element of S once and spreads the lower
  // half over a full matrix: A(0,7) has i = 7, index 49, so it takes S(4,1). i % 13 == 0 hits the
  // diagonal, because diagonal elements lie 12 + 1 apart, and adds 1 there.
  for (int i = 0; i < kN * kN; ++i) A.data[i] = p.S.data[(i * 7) % (kN * kN)] + (i % 13 == 0);
  const auto call = [&] { triuQrMat(L, A); };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(L.data);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_TriuQrMat);

void BM_CalculateSX(benchmark::State& state) {
  const Problem p;
  Vector sx(kN);
  const auto call = [&] { calculateSX(sx, p.sx, p.S); };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(sx.data);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_CalculateSX);

#ifdef ZV_HAVE_EIGEN

using MatN = Eigen::Matrix<double, kN, kN, Eigen::RowMajor>;
constexpr int kK = kN + kM;

void BM_EigenKfSqrtMeasurementUpdate(benchmark::State& state) {
  const Problem p;
  const Eigen::Map<const MatN> S0(p.S.data);
  const Eigen::Map<const Eigen::Matrix<double, kM, kN, Eigen::RowMajor>> H(p.H.data);
  const Eigen::Map<const Eigen::Matrix<double, kM, kM, Eigen::RowMajor>> sR(p.sR.data);
  const Eigen::Map<const Eigen::Matrix<double, kN, 1>> sx0(p.sx.data);
  const Eigen::Map<const Eigen::Matrix<double, kM, 1>> y(p.y.data);
  Eigen::Matrix<double, kN, kN> S;
  Eigen::Matrix<double, kN, 1> sx;
  Eigen::Matrix<double, kM, 1> e;
  Eigen::Matrix<double, kK, kK + 1> T;
  Eigen::HouseholderQR<Eigen::Matrix<double, kK, kK + 1>> qr(kK, kK + 1);
  const auto call = [&] {
    S = S0;
    sx = sx0;
    T.topLeftCorner<kM, kM>() = sR.transpose();
    T.block<kN, kM>(kM, 0) = (H * S).transpose();
    T.block<kM, kN>(0, kM).setZero();
    T.block<kN, kN>(kM, kM) = S.transpose();
    T.block<kM, 1>(0, kK) = -(sR.inverse() * y);
    T.block<kN, 1>(kM, kK) = sx;
    // The reflections keep T^T·T. The top 3 rows collect the factor of sR·sR^T + H·S·S^T·H^T and
    // the gain part; the lower 12 rows keep what remains, the updated S^T and sx.
    qr.compute(T);
    const auto& r = qr.matrixQR();
    // Below the diagonal matrixQR stores the Householder vectors, so the triangular view must mask
    // them out.
    S = r.block<kN, kN>(kM, kM).triangularView<Eigen::Upper>().transpose();
    sx = r.block<kN, 1>(kM, kK);
    e = -r.block<kM, 1>(0, kK);
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(S.data());
    benchmark::DoNotOptimize(e.data());
  }
  countAllocations(state, call);
  // Both give the same covariance and state.
  Matrix Sz = p.S;
  Vector sxz = p.sx, ez(kM);
  std::vector<double> work(kfSqrtMeasurementWorkSize(kM, kN));
  kfSqrtMeasurementUpdate(sxz, Sz, ez, p.y, p.H, p.sR, work.data(), kN);
  const Eigen::Map<const MatN> Szm(Sz.data);
  const Eigen::Map<const Eigen::Matrix<double, kN, 1>> sxzm(sxz.data);
  // QR may flip the sign of a column of S together with its entry of sx. S·S^T and S·sx are
  // unaffected, so the check uses those; e has the same freedom and is not compared.
  if (!(S * S.transpose()).isApprox(Szm * Szm.transpose(), 1e-12) || !(S * sx).isApprox(Szm * sxzm, 1e-12))
    state.SkipWithError("results differ");
}
BENCHMARK(BM_EigenKfSqrtMeasurementUpdate);

void BM_EigenTriuQrMat(benchmark::State& state) {
  const Problem p;
  MatN A;
  for (int i = 0; i < kN * kN; ++i) A.data()[i] = p.S.data[(i * 7) % (kN * kN)] + (i % 13 == 0);
  MatN L;
  Eigen::HouseholderQR<Eigen::Matrix<double, kN, kN>> qr(kN, kN);
  const auto call = [&] {
    qr.compute(A.transpose());
    // A^T = Q·R gives A·A^T = R^T·R, so R^T is the lower factor.
    L = qr.matrixQR().triangularView<Eigen::Upper>().transpose();
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(L.data());
  }
  countAllocations(state, call);
}
BENCHMARK(BM_EigenTriuQrMat);

void BM_EigenCalculateSX(benchmark::State& state) {
  const Problem p;
  const Eigen::Map<const MatN> S(p.S.data);
  const Eigen::Map<const Eigen::Matrix<double, kN, 1>> x(p.sx.data);
  Eigen::Matrix<double, kN, 1> sx;
  const auto call = [&] { sx = S.inverse() * x; };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(sx.data());
  }
  countAllocations(state, call);
}
BENCHMARK(BM_EigenCalculateSX);

#endif

}  // namespace

// ---- Smart strapdown integration and the state tree --------------------------------------

struct SdiRig {
  FilterParams params;
  FilterState state;
  SdiRig() {
    params.nominalT = 1.0 / 60;
    params.tauMagVar = 2.0;
    params.magVarInputClamp = 0.01;
    params.magStd = 0.01;
    params.fMagDist = 1.0;
    params.fMagMagAvgVarMin = 1.0;
    params.fMagMagAvgVarExp = 1.0;
    params.zruDetectionRate = 30.0;
    params.updateRateZru = 0.5;
    state.zero();
    SettingsFileFill();
  }
  void SettingsFileFill() {
    zorvek::SettingsFile t;
    // The whole state goes into the tree first and the sample is then written to its subtree, so
    // the read-back brings in the sample without dropping the other fields.
    state.writeToSettingsFile(t);
    zorvek::Fusa3hmFilterInput in;
    in.zero();
    in.sdi.dq = zorvek::Quaternion(std::cos(0.002), std::sin(0.002), 0.0, 0.0);
    in.sdi.dv = zorvek::Vector3(0.0, 0.0, 0.1635);
    in.sdi.T = 1.0 / 60;
    in.mag = zorvek::Vector3(0.3, 0.1, -0.9);
    in.validMag = true;
    in.writeToSettingsFile(t.subTree("smartSensorSample"));
    state.readFromSettingsFile(t);
    // A running filter's feedback: a gyroscope bias and the disturbance measure on.
    auto fb = fusa3hmtest::plainFeedback();
    fb.bGyr = zorvek::Vector3(0.002, -0.001, 0.0015);
    fb.initialized = true;
    // Set after the read, so the values held in the tree cannot replace it.
    fusa3hmtest::setFeedback(state, fb);
  }
};

void BM_SmartSdiSingleStep(benchmark::State& state) {
  SdiRig rig;
  SmartSdi sdi(&rig.params, &rig.state);
  // Done once: the timed steps then run on from one another with the same sample each time.
  sdi.coldStart();
  const auto call = [&] { sdi.singleStep(); };
  for (auto _ : state) {
    call();
    // Read only: the writable form stores the value back into the state, and the next
    // step's paired load of qInt then waits for that store to retire (a stall that no
    // running filter has).
    benchmark::DoNotOptimize(std::as_const(rig.state.smartSDIState.qInt.w));
  }
  countAllocations(state, call);
}
BENCHMARK(BM_SmartSdiSingleStep);

// Only the step's part that the window-only anchor below covers, on the same rig: the
// window sums (rotated velocity, product and normalisation, duration, integration
// frame) and the carried field mean.
void BM_SmartSdiWindowPart(benchmark::State& state) {
  SdiRig rig;
  SmartSdi sdi(&rig.params, &rig.state);
  sdi.coldStart();
  sdi.singleStep();
  const auto call = [&] {
    sdi.windowImuData();
    sdi.compressMagneticData();
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(std::as_const(rig.state.smartSDIState.qInt.w));
  }
  countAllocations(state, call);
}
BENCHMARK(BM_SmartSdiWindowPart);

void BM_FilterStateZero(benchmark::State& state) {
  SdiRig rig;
  for (auto _ : state) rig.state.zero();
}
BENCHMARK(BM_FilterStateZero);

void BM_FilterStateAssign(benchmark::State& state) {
  SdiRig rig;
  FilterState copy;
  for (auto _ : state) copy = rig.state;
}
BENCHMARK(BM_FilterStateAssign);

void BM_FilterStateWrite(benchmark::State& state) {
  SdiRig rig;
  for (auto _ : state) {
    zorvek::SettingsFile t;
    rig.state.writeToSettingsFile(t);
    benchmark::DoNotOptimize(t.empty());
  }
}
BENCHMARK(BM_FilterStateWrite);

#ifdef ZV_HAVE_EIGEN
// The same window integration written directly on Eigen types: quaternion product,
// rotated velocity sum and running field mean.
void BM_EigenWindowIntegration(benchmark::State& state) {
  const Eigen::Quaterniond dq(std::cos(0.002), std::sin(0.002), 0.0, 0.0);
  const Eigen::Vector3d dv(0.0, 0.0, 0.1635), mag(0.3, 0.1, -0.9);
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d v = Eigen::Vector3d::Zero(), m = Eigen::Vector3d::Zero();
  int n = 0;
  const auto call = [&] {
    // Comes before q advances, so dv is turned by the orientation at the start of the interval.
    v += q * dv;
    q = (q * dq).normalized();
    const Eigen::Vector3d r = dq.conjugate() * m;
    // Running mean in the turning sensor frame: r is the old mean moved into the new frame, with
    // weight n/(n+1). At n = 0 the result is mag alone, at n = 1 half of each.
    m = (double(n) / (n + 1)) * r + mag / (n + 1);
    n = n > 1000 ? 0 : n + 1;
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(q.w());
    benchmark::DoNotOptimize(m.data());
  }
  countAllocations(state, call);
}
BENCHMARK(BM_EigenWindowIntegration);

// Everything the smart strapdown step computes, written on Eigen types with the same
// inputs, parameters and feedback as the rig: the bias-corrected increment (rotation
// vector through asin, the 4 x 3 Jacobian, normalisation), the window sums, the carried
// field mean, the field statistics in the integration frame (decays memoised, as the
// step keeps them), the zero-rotation statistics and the published copy.
void BM_EigenSmartSdiStep(benchmark::State& state) {
  using Q = Eigen::Quaterniond;
  using V3 = Eigen::Vector3d;
  using V4 = Eigen::Vector4d;
  const Q dq(std::cos(0.002), std::sin(0.002), 0.0, 0.0);
  const V3 dv(0.0, 0.0, 0.1635), mag(0.3, 0.1, -0.9), bGyr(0.002, -0.001, 0.0015), bMag(0.0, 0.0, 0.0);
  const double T = 1.0 / 60, nominalT = 1.0 / 60, tauAvg = 1.0, tauVar = 2.0, clamp = 0.01, magStd = 0.01;
  const double detection = 1.0 / 30, zruWindow = 0.5;
  const V3 ndGyr = V3::Zero();
  struct Out {
    Q dq, cdq, dqIntZru;
    V3 dv, mag, cdv, cmag, expectedVarMean;
    V4 dqVar;
    double T, cT, tZru, magDist;
    int magCounter, dqCounter;
    bool validMag, windowComplete, windowCompleteZru;
  } out;
  Q wq = Q::Identity(), qInt = Q::Identity(), atRate = Q::Identity(), zru = Q::Identity();
  V3 wdv = V3::Zero(), wmag = V3::Zero(), avg = mag, avgVar = V3::Zero(), var = V3::Zero(), expected = V3::Zero();
  V4 sum = V4::Zero(), squares = V4::Zero(), dqVar = V4::Zero();
  double wT = 0, tMag = 0, dtAt = 0, tZru = 0, dist = 1.0, memoT = -1, k = 0, kv = 0;
  int n = 0, dqCounter = 0;
  bool complete = false, completeZru = false;
  const auto call = [&] {
    // The flags set by the last call are acted on here. One sample already brings wT to 0.999 *
    // nominalT, so all calls but the first start a new window. qInt, the field averages and dist
    // carry on across windows.
    if (complete) {
      wq.setIdentity();
      wdv.setZero();
      wT = 0;
      wmag.setZero();
      n = 0;
      if (completeZru) {
        atRate.setIdentity(), zru.setIdentity(), dtAt = 0, tZru = 0, dqCounter = 0;
        sum.setZero(), squares.setZero(), dqVar.setZero();
      }
    }
    // Rotation vector and Jacobian of the increment, bias removed.
    const Eigen::Matrix<double, 4, 3> J = eigenBiasJacobian(dq, T);
    // Spelled out as w, x, y, z because Eigen stores x, y, z, w. Subtracting the bias term J *
    // bGyr disturbs the unit length, which normalized() then restores.
    const V4 c = V4(dq.w(), dq.x(), dq.y(), dq.z()) - J * bGyr;
    const Q cq = Q(c[0], c[1], c[2], c[3]).normalized();
    const V3 cmag = mag - bMag;
    // Window sums and the carried field mean.
    wdv += wq * dv;
    wq = (wq * cq).normalized();
    wT += T;
    qInt = qInt * cq;
    const V3 r = cq.conjugate() * wmag;
    wmag = (double(n) / (n + 1)) * r + cmag / (n + 1);
    ++n;
    // Field statistics in the integration frame.
    tMag += T;
    const V3 mL = qInt * cmag;
    // tMag is back at 0 after each step, so it equals T every time. memoT starts at -1, which no
    // duration matches, so the two exponentials are computed in the first step and reused from
    // then on.
    if (tMag != memoT) memoT = tMag, k = std::exp(-tMag / tauAvg), kv = std::exp(-tMag / tauVar);
    avg = k * avg + (1 - k) * mL;
    const V3 si = (mL - avg).cwiseAbs2().cwiseMin(clamp);
    avgVar = k * avgVar + (1 - k) * si;
    var = kv * var + (1 - kv) * si;
    const double fv = std::max(1.0, std::sqrt(avgVar.mean()) / magStd), S = var.sum();
    // n was raised above, so it is at least 1. In a one-sample window n = 1 and the old dist gets
    // weight 0.
    dist = S * S * fv / n + (n - 1.0) / n * dist;
    tMag = 0;
    complete = wT >= 0.999 * nominalT;
    // Zero-rotation statistics.
    tZru += T;
    atRate = atRate * dq;
    dtAt += T;
    // Two samples of 1/60 s reach 1/30 s, so an interval ends on every second step.
    const bool ended = dtAt >= detection;
    if (ended) {
      ++dqCounter;
      const V4 x(atRate.w(), atRate.x(), atRate.y(), atRate.z());
      sum += x;
      squares += x.cwiseAbs2();
    }
    // Sample variance from the running sums, defined from two intervals on; cwiseMax(0.0) catches
    // small negative values from rounding. Between interval ends the last value stays.
    if (ended || dqCounter < 2)
      dqVar = dqCounter >= 2 ? V4(((squares - sum.cwiseAbs2() / dqCounter) / (dqCounter - 1)).cwiseMax(0.0)) : V4::Zero();
    zru = zru * dq;
    // Reached after 30 steps, or 15 intervals: 29 steps give 0.483 s and 30 give 0.5 s, against a
    // limit of 0.4995 s.
    completeZru = tZru > 0.999 * zruWindow;
    if (ended) {
      // Needs the interval's length, so it must precede the reset of dtAt. The 0.5 reflects that a
      // small angle enters a quaternion's vector part by half.
      const V3 e = (ndGyr * 0.5 * std::sqrt(dtAt)).cwiseAbs2();
      expected = (dqCounter - 1.0) / dqCounter * expected + e / dqCounter;
      dtAt = 0;
      atRate.setIdentity();
    }
    // Filled by position, so the order must follow Out; swapped members of one type would still
    // compile.
    out = Out{wq, cq, zru, wdv, wmag, dv, cmag, expected, dqVar, wT, T, tZru, dist,
              n, dqCounter, true, complete, completeZru};
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(out);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_EigenSmartSdiStep);
#endif

BENCHMARK_MAIN();
