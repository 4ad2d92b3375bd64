// Element access and the in-place vector operations at the filters' sizes (3, 4, 12,
// 18), next to Eigen's dynamic (and, for 3, fixed) types on the same data.
#include <benchmark/benchmark.h>

#include <vector>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

// Times element access and small vector operations, each Zorvek case paired with an Eigen one on
// equal data. fill() gives both libraries the same deterministic numbers, directly or through
// makeVec() and eigenVec(), and sumAll() runs one access loop over either matrix type. Operands
// are set up before timing, and after each operation the result is exposed to the compiler so that
// the work cannot be dropped.
void fill(double* p, size_t n, double seed) {
  // A sawtooth of period 17 on a falling slope: relative to seed, k = 16 gives 0.16 - 0.048 =
  // 0.112 and k = 17 gives 0 - 0.051.
  for (size_t k = 0; k < n; ++k) p[k] = seed + 0.01 * static_cast<double>(k % 17) - 0.003 * k;
}

zorvek::Vector makeVec(ZvSize n, double seed) {
  zorvek::Vector v(n);
  fill(v.data, n, seed);
  return v;
}

// Starts with an arrow because it is written straight after BENCHMARK(...), whose result it
// continues; it registers one run per size.
#define SIZES ->Arg(3)->Arg(4)->Arg(12)->Arg(18)

// Sums the n x n elements of m through its (i, j) accessor.
template <typename M>
void sumAll(benchmark::State& state, const M& m, long n) {
  for (auto _ : state) {
    // Lets the matrix escape, so the compiler must assume its elements may have changed and cannot
    // reuse the sum of the previous iteration.
    benchmark::DoNotOptimize(&m);
    double s = 0;
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < n; ++j) s += m(i, j);
    benchmark::DoNotOptimize(s);
  }
}

// ---- Element access: sum of all elements of an n x n matrix through (i, j) ------------

void BM_Zv_ElementAccess(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix m(n, n);
  fill(m.data, n * n, 0.5);
  sumAll(state, m, n);
}
BENCHMARK(BM_Zv_ElementAccess) SIZES;

void BM_ZvView_ElementAccess(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix parent(n + 2, n + 5);
  fill(parent.data, (n + 2) * (n + 5), 0.5);
  // An n x n view into the larger parent, starting at row 1, column 2. Its rows are not adjacent
  // in memory, so access has to honour the parent's row length of n + 5. The parent must outlive
  // the view.
  zorvek::Matrix m(n, n, parent, 1, 2);
  sumAll(state, m, n);
}
BENCHMARK(BM_ZvView_ElementAccess) SIZES;

// ---- In-place vector operations -------------------------------------------------------------

void BM_Zv_VecAddVec(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Vector a = makeVec(n, 1), b = makeVec(n, 2), r(n);
  for (auto _ : state) {
    r.setVecAddVec(a, b);
    benchmark::DoNotOptimize(r.data);
    // Forces the stored results out to memory, so repeated identical writes are not merged into
    // one.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_VecAddVec) SIZES;

void BM_Zv_ScaMulVecAddScaMulVec(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Vector a = makeVec(n, 1), b = makeVec(n, 2), r(n);
  for (auto _ : state) {
    r.setScaMulVecAddScaMulVec(0.3, a, -1.7, b);
    benchmark::DoNotOptimize(r.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_ScaMulVecAddScaMulVec) SIZES;

void BM_Zv_VecAddScaMulVecSelf(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Vector a = makeVec(n, 1), r = makeVec(n, 2);
  for (auto _ : state) {
    // r is both input and output. The tiny factor keeps it near its start values: even 10^6
    // iterations add only 0.001 * a.
    r.setVecAddScaMulVec(r, 1e-9, a);
    benchmark::DoNotOptimize(r.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_VecAddScaMulVecSelf) SIZES;

void BM_Zv_MatMulVec(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix m(n, n);
  fill(m.data, n * n, 0.5);
  zorvek::Vector v = makeVec(n, 1), r(n);
  for (auto _ : state) {
    r.setMatMulVec(m, v);
    benchmark::DoNotOptimize(r.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_MatMulVec) SIZES;

void BM_Zv_Vector3Cross(benchmark::State& state) {
  zorvek::Vector3 a(1, 2, 3), b(-1, 0.5, 2), r;
  for (auto _ : state) {
    // The result is (2.5, -5, 2.5): for instance the first element is 2 * 2 - 3 * 0.5.
    r.setVecCrossVec(a, b);
    benchmark::DoNotOptimize(r.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_Vector3Cross);

#ifdef ZV_HAVE_EIGEN

void BM_Eigen_ElementAccess(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  // Eigen stores by column unless told otherwise; RowMajor makes the inner loop over j in sumAll()
  // walk adjacent elements.
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> m(n, n);
  fill(m.data(), n * n, 0.5);
  sumAll(state, m, n);
}
BENCHMARK(BM_Eigen_ElementAccess) SIZES;

void BM_EigenMap_ElementAccess(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  std::vector<double> parent((n + 2) * (n + 5));
  fill(parent.data(), parent.size(), 0.5);
  using Stride = Eigen::OuterStride<>;
  // The same window as the view benchmark: for n = 3 the parent is 5 x 8, element (0, 0) sits at 8
  // + 2 = 10 and (2, 2) at 10 + 2 * 8 + 2 = 28. The outer stride is the distance between row
  // starts.
  Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, 0, Stride> m(
      parent.data() + (n + 5) + 2, n, n, Stride(n + 5));
  sumAll(state, m, n);
}
BENCHMARK(BM_EigenMap_ElementAccess) SIZES;

Eigen::VectorXd eigenVec(Eigen::Index n, double seed) {
  Eigen::VectorXd v(n);
  fill(v.data(), n, seed);
  return v;
}

void BM_Eigen_VecAddVec(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  Eigen::VectorXd a = eigenVec(n, 1), b = eigenVec(n, 2), r(n);
  for (auto _ : state) {
    r.noalias() = a + b;
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_VecAddVec) SIZES;

void BM_Eigen_ScaMulVecAddScaMulVec(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  Eigen::VectorXd a = eigenVec(n, 1), b = eigenVec(n, 2), r(n);
  for (auto _ : state) {
    // Subtracting 1.7 * b equals the factor -1.7 passed in the Zorvek counterpart.
    r.noalias() = 0.3 * a - 1.7 * b;
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_ScaMulVecAddScaMulVec) SIZES;

void BM_Eigen_VecAddScaMulVecSelf(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  Eigen::VectorXd a = eigenVec(n, 1), r = eigenVec(n, 2);
  for (auto _ : state) {
    r += 1e-9 * a;
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_VecAddScaMulVecSelf) SIZES;

void BM_Eigen_MatMulVec(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> m(n, n);
  fill(m.data(), n * n, 0.5);
  Eigen::VectorXd v = eigenVec(n, 1), r(n);
  for (auto _ : state) {
    // Without noalias() Eigen would evaluate the product into a temporary first, adding a copy to
    // the timing. It is valid only because r overlaps neither m nor v.
    r.noalias() = m * v;
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_MatMulVec) SIZES;

void BM_EigenFixed3_VecAddVec(benchmark::State& state) {
  Eigen::Vector3d a(1, 2, 3), b(-1, 0.5, 2), r;
  for (auto _ : state) {
    // The fixed-size vectors hold known constants on the stack; letting a escape keeps the sum
    // from being worked out at compile time.
    benchmark::DoNotOptimize(a.data());
    r.noalias() = a + b;
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed3_VecAddVec);

void BM_EigenFixed3_Cross(benchmark::State& state) {
  Eigen::Vector3d a(1, 2, 3), b(-1, 0.5, 2), r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    r = a.cross(b);
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed3_Cross);

#endif

}  // namespace

BENCHMARK_MAIN();
