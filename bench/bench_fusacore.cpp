// The core filter's square-root measurement update (12 states, 3 measurements, with
// and without the 9 untouched trailing states) and its 12 x 12 QR factor beside
// Eigen's HouseholderQR. The update is the filter-common one: its Eigen anchor on the
// same 15 x 16 pre-array is BM_EigenMeasurementUpdate/12/3 of bench_filtercommon.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "coreroutines.h"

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

#ifdef ZV_HAVE_EIGEN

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
