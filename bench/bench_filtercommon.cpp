// Square-root measurement and time updates at the filter sizes (12, 18, 24 states)
// against the same equations written with Eigen fixed-size matrices.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fusacommon.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

using zorvek::Matrix;
using zorvek::Vector;

namespace {

// Times one measurement update and one time update of a square-root filter against Eigen code that
// does the same by Householder QR. Problem builds repeatable random inputs for n states and m
// measurements. Covariances travel as lower factors S, R and Q, and the state as x = S^-1·state,
// so S·x gives the state back. The loops restore S, which the updates overwrite, before each call,
// and the Eigen cases check their last result against the library's afterwards.
struct Problem {
  Matrix S, H, R, F, Q;
  Vector x, y;
  Problem(int n, int m) : S(n, n), H(m, n), R(m, m), F(n, n), Q(n, n), x(n), y(m) {
    std::mt19937 g(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 2.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        // The diagonal lies in 0.5 to 2 and the entries below it within ±0.3, so S is a lower
        // factor with no zero pivot. The upper half is not written.
        S(i, j) = i == j ? d(g) : 0.3 * u(g);
        Q(i, j) = i == j ? 0.1 * d(g) : 0.01 * u(g);
      }
      for (int j = 0; j < n; ++j) F(i, j) = (i == j ? 1.0 : 0.0) + 0.05 * u(g);
      x[i] = u(g);
    }
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) H(i, j) = u(g);
      R(i, i) = d(g);
      y[i] = u(g);
    }
  }
};

void BM_MeasurementUpdate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  Problem p(n, m);
  Matrix S = p.S;
  Vector x = p.x, e(m);
  for (auto _ : state) {
    // The update works in place, so without these copies a pass would start from the already
    // reduced covariance of the one before. The copies are timed, as they are in the Eigen loop.
    S = p.S;
    x = p.x;
    doMeasurementUpdateSquareRoot(x, S, e, p.y, p.H, p.R);
    benchmark::DoNotOptimize(S.data);
  }
}
BENCHMARK(BM_MeasurementUpdate)->Args({12, 3})->Args({18, 3})->Args({24, 3})->Args({24, 6});

void BM_MeasurementUpdateThree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Problem p(n, 3);
  Matrix S = p.S;
  Vector x = p.x, e(3);
  std::vector<double> work(fusaFwWorkspaceSize(n));
  for (auto _ : state) {
    S = p.S;
    x = p.x;
    doMeasurementUpdateSquareRootFusa_fw(x, S, e, p.y, p.H, p.R, work.data(), n, 0);
    benchmark::DoNotOptimize(S.data);
  }
}
BENCHMARK(BM_MeasurementUpdateThree)->Arg(12)->Arg(18)->Arg(24);

void BM_TimeUpdate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Problem p(n, 1);
  Matrix S = p.S;
  Vector x(n);
  for (auto _ : state) {
    S = p.S;
    // p.x is the predicted state in plain form and x is pure output, so only S has to be restored.
    doTimeUpdateSquareRoot(x, S, p.x, p.F, p.Q);
    benchmark::DoNotOptimize(S.data);
  }
}
BENCHMARK(BM_TimeUpdate)->Arg(12)->Arg(18)->Arg(24);

#ifdef ZV_HAVE_EIGEN

template <int N>
using Mat = Eigen::Matrix<double, N, N, Eigen::RowMajor>;

template <int N, int M>
void eigenMeasurement(benchmark::State& state) {
  Problem p(N, M);
  const Eigen::Map<const Eigen::Matrix<double, N, N, Eigen::RowMajor>> S0(p.S.data);
  const Eigen::Map<const Eigen::Matrix<double, M, N, Eigen::RowMajor>> H(p.H.data);
  const Eigen::Map<const Eigen::Matrix<double, M, M, Eigen::RowMajor>> R(p.R.data);
  const Eigen::Map<const Eigen::Matrix<double, N, 1>> x0(p.x.data);
  const Eigen::Map<const Eigen::Matrix<double, M, 1>> y(p.y.data);
  Eigen::Matrix<double, N, N> S;
  Eigen::Matrix<double, N, 1> x;
  Eigen::Matrix<double, M, 1> e;
  constexpr int K = N + M;
  Eigen::Matrix<double, K, K + 1> T;
  Eigen::HouseholderQR<Eigen::Matrix<double, K, K + 1>> qr(K, K + 1);
  for (auto _ : state) {
    S = S0;
    x = x0;
    // Transposed pre-array [R, H·S; 0, S; -(R^-1·y)^T, x^T]^T, then QR.
    T.template topLeftCorner<M, M>() = R.transpose();
    T.template block<N, M>(M, 0) = (H * S).transpose();
    T.template block<M, N>(0, M).setZero();
    T.template block<N, N>(M, M) = S.transpose();
    // Element-wise division equals R^-1·y only for a diagonal R; Problem writes nothing but R's
    // diagonal.
    T.template block<M, 1>(0, K) = -(y.array() / R.diagonal().array()).matrix();
    T.template block<N, 1>(M, K) = x;
    // QR keeps T^T·T, so the first M columns become the innovation factor and the next N hold the
    // updated S^T, while the same reflections turn the last column into -e and the new x.
    qr.compute(T);
    const auto& r = qr.matrixQR();
    // matrixQR keeps the Householder vectors below the diagonal; the triangular view drops them
    // and zeroes that half.
    S = r.template block<N, N>(M, M).template triangularView<Eigen::Upper>().transpose();
    x = r.template block<N, 1>(M, K);
    e = -r.template block<M, 1>(0, K);
    benchmark::DoNotOptimize(S.data());
    benchmark::DoNotOptimize(e.data());
  }
  // Both forms give the same covariance and state.
  Matrix Sz = p.S;
  Vector xz = p.x, ez(M);
  doMeasurementUpdateSquareRoot(xz, Sz, ez, p.y, p.H, p.R);
  const Eigen::Map<const Mat<N>> Szm(Sz.data);
  const Eigen::Map<const Eigen::Matrix<double, N, 1>> xzm(xz.data);
  // QR fixes a column of S only up to its sign, and the matching entry of x flips with it. S·S^T
  // and S·x do not change under such flips, so those are compared and not S and x themselves.
  if (!(S * S.transpose()).isApprox(Szm * Szm.transpose(), 1e-12) || !(S * x).isApprox(Szm * xzm, 1e-12))
    state.SkipWithError("results differ");
}

template <int N>
void eigenTime(benchmark::State& state) {
  Problem p(N, 1);
  const Eigen::Map<const Mat<N>> S0(p.S.data), F(p.F.data), Q(p.Q.data);
  const Eigen::Map<const Eigen::Matrix<double, N, 1>> v(p.x.data);
  Eigen::Matrix<double, N, N> S;
  Eigen::Matrix<double, N, 1> x;
  Eigen::Matrix<double, 2 * N, N> T;
  Eigen::HouseholderQR<Eigen::Matrix<double, 2 * N, N>> qr(2 * N, N);
  for (auto _ : state) {
    S = S0;
    T.template topRows<N>() = (F * S).transpose();
    T.template bottomRows<N>() = Q.transpose();
    // The triangular factor's R^T·R equals F·S·S^T·F^T + Q·Q^T, the predicted covariance, so its
    // transpose is the new S.
    qr.compute(T);
    S = qr.matrixQR().template topRows<N>().template triangularView<Eigen::Upper>().transpose();
    // Has to follow the new S: x is v expressed in the updated factor, so that S·x = v.
    x = S.template triangularView<Eigen::Lower>().solve(v);
    benchmark::DoNotOptimize(S.data());
    benchmark::DoNotOptimize(x.data());
  }
  Matrix Sz = p.S;
  Vector xz(N);
  doTimeUpdateSquareRoot(xz, Sz, p.x, p.F, p.Q);
  const Eigen::Map<const Mat<N>> Szm(Sz.data);
  const Eigen::Map<const Eigen::Matrix<double, N, 1>> xzm(xz.data);
  if (!(S * S.transpose()).isApprox(Szm * Szm.transpose(), 1e-12) || !(S * x).isApprox(Szm * xzm, 1e-12))
    state.SkipWithError("results differ");
}

BENCHMARK_TEMPLATE(eigenMeasurement, 12, 3)->Name("BM_EigenMeasurementUpdate/12/3");
BENCHMARK_TEMPLATE(eigenMeasurement, 18, 3)->Name("BM_EigenMeasurementUpdate/18/3");
BENCHMARK_TEMPLATE(eigenMeasurement, 24, 3)->Name("BM_EigenMeasurementUpdate/24/3");
BENCHMARK_TEMPLATE(eigenMeasurement, 24, 6)->Name("BM_EigenMeasurementUpdate/24/6");
BENCHMARK_TEMPLATE(eigenTime, 12)->Name("BM_EigenTimeUpdate/12");
BENCHMARK_TEMPLATE(eigenTime, 18)->Name("BM_EigenTimeUpdate/18");
BENCHMARK_TEMPLATE(eigenTime, 24)->Name("BM_EigenTimeUpdate/24");

#endif

}  // namespace

BENCHMARK_MAIN();
