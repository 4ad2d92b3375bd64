// The core filter: its square-root measurement update (12 states, 3 measurements, with
// and without the 9 untouched trailing states), its 12 x 12 QR factor, one window of
// the 12-state Kalman filter and the time update's 24 x 12 QR, beside Eigen's
// HouseholderQR of the same fixed sizes. The update is the filter-common one: its
// Eigen anchor on the same 15 x 16 pre-array is BM_EigenMeasurementUpdate/12/3 of
// bench_filtercommon.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "corekalmanfilter.h"
#include "coreroutines.h"
#include "fusacore_library.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

using zorvek::Matrix;
using zorvek::Vector;
using namespace zorvek::fusacore;

namespace {

constexpr int kN = 12, kM = 3;

// S lower-triangular, H = [I3 0] when leading, else dense.
struct Update {
  explicit Update(bool leading) : S(kN, kN), H(kM, kN), R(kM, kM), y(kN), z(kM), A(kN, kN) {
    std::mt19937 g(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 2.0);
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j <= i; ++j) S(i, j) = i == j ? d(g) : 0.3 * u(g);
      for (int j = 0; j < kN; ++j) A(i, j) = u(g);
      y[i] = u(g);
    }
    for (int i = 0; i < kM; ++i) {
      for (int j = 0; j < kN; ++j) H(i, j) = leading ? (i == j ? 1.0 : 0.0) : u(g);
      R(i, i) = d(g);
      z[i] = u(g);
    }
  }
  Matrix S, H, R;
  Vector y, z;
  Matrix A;
};

void BM_KfSqrtMeasurementUpdate(benchmark::State& state) {
  const size_t skip = static_cast<size_t>(state.range(0));
  const Update p(skip > 0);
  Matrix S = p.S;
  Vector y = p.y, r(kM);
  std::vector<double> ws(kfSqrtWorkspaceSize(kN, kM));
  for (auto _ : state) {
    S = p.S;
    y = p.y;
    kfSqrtMeasurementUpdate(y, S, r, p.z, p.H, p.R, ws.data(), kN, skip);
    benchmark::DoNotOptimize(S.data);
    benchmark::DoNotOptimize(r.data);
  }
}
BENCHMARK(BM_KfSqrtMeasurementUpdate)->Arg(0)->Arg(9);

void BM_TriuQrMat(benchmark::State& state) {
  const Update p(false);
  Matrix L(kN, kN);
  std::vector<double> ws(triuQrWorkspaceSize(kN, kN));
  for (auto _ : state) {
    triuQrMat(L, p.A, ws.data());
    benchmark::DoNotOptimize(L.data);
  }
}
BENCHMARK(BM_TriuQrMat);

// One window of the 12-state filter (prediction, every update, correction, heading
// logic) over the built-in profile, on a rotating set of shaken, turning windows.
void BM_KalmanWindow(benchmark::State& state) {
  zorvek::filterframe::ProfileRegistry registry(zorvek::fusacore::kTraits);
  registry.loadFilterProfiles(ZvString());
  const zorvek::SettingsFile& tree = registry.tree();
  FusaUserParams user;
  user.readFromFile(tree.subTree("FUSA.user"), "");
  zorvek::SettingsFile base = tree.subTree("FUSA.responsive.fv1_0"), none;
  base.setSetting("doHeadingRedef", zorvek::Variant(state.range(0) != 0));
  const PipelineParams params(user, tree.subTree("FUSA.LumoSeries.hw1_0"), "A2G4", base, none, none);
  FusaCoreKalmanFilter filter(params);
  std::mt19937 g(7);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<SmartSdiOutput> windows(64);
  for (size_t i = 0; i < windows.size(); ++i) {
    SmartSdiOutput& w = windows[i];
    const double dt = 0.01;
    w.windowComplete = true;
    w.hasMag = true;
    w.imu.deltaT = dt;
    w.imu.dq.setHelical(zorvek::Vector3(0.2 * n(g) * dt, 0.2 * n(g) * dt, 0.5 * n(g) * dt));
    w.imu.dv = zorvek::Vector3(0.3 * n(g) * dt, 0.3 * n(g) * dt, (9.81 + 0.3 * n(g)) * dt);
    w.mag = zorvek::Vector3(0.02 * n(g), 0.37 + 0.02 * n(g), -0.93 + 0.02 * n(g));
    w.magCounter = 1;
    w.magVar = zorvek::Vector3(1e-4, 1e-4, 1e-4);
    w.windowCompleteZru = i % 25 == 24;
    w.dqCounter = 25;
    w.tZru = 0.25;
    w.dqIntZru.setHelical(zorvek::Vector3(1e-5, -1e-5, 1e-5));
    for (int k = 0; k < 4; ++k) w.dqVar[k] = 1e-12;
    w.expectedVarMean = zorvek::Vector3(1e-12, 1e-12, 1e-12);
  }
  KalmanFeedback fb;
  size_t i = 0;
  for (auto _ : state) {
    filter.singleStep(fb, &windows[i++ & 63]);
    benchmark::DoNotOptimize(fb.q_ls.w);
  }
}
BENCHMARK(BM_KalmanWindow)->Arg(0)->Arg(1);

// The time update's 24 x 12 pre-array QR alone.
void BM_TimeUpdateQr(benchmark::State& state) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a0(24 * 12), a(24 * 12), w(324);
  for (double& v : a0) v = u(g);
  for (auto _ : state) {
    a = a0;
    Matrix A(24, 12, 12, a.data(), ZV_DATA_BORROWED);
    A.setQRdecompositionTriSkip(0, w.data());
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_TimeUpdateQr);

#ifdef ZV_HAVE_EIGEN

void BM_EigenTimeUpdateQr(benchmark::State& state) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::Matrix<double, 24, 12, Eigen::RowMajor> a0;
  for (int i = 0; i < a0.size(); ++i) a0.data()[i] = u(g);
  Eigen::HouseholderQR<Eigen::Matrix<double, 24, 12>> qr(24, 12);
  Eigen::Matrix<double, 24, 12> a;
  for (auto _ : state) {
    a = a0;
    qr.compute(a);
    benchmark::DoNotOptimize(qr.matrixQR().data());
  }
}
BENCHMARK(BM_EigenTimeUpdateQr);
#include <Eigen/Dense>

void BM_EigenTriuQr(benchmark::State& state) {
  const Update p(false);
  const Eigen::Map<const Eigen::Matrix<double, kN, kN, Eigen::RowMajor>> A(p.A.data);
  Eigen::Matrix<double, kN, kN> At, L;
  Eigen::HouseholderQR<Eigen::Matrix<double, kN, kN>> qr(kN, kN);
  for (auto _ : state) {
    At = A.transpose();
    qr.compute(At);
    L = qr.matrixQR().triangularView<Eigen::Upper>().transpose();
    benchmark::DoNotOptimize(L.data());
  }
}
BENCHMARK(BM_EigenTriuQr);

#endif

}  // namespace

BENCHMARK_MAIN();
