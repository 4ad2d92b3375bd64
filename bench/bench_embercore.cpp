// The estimation engine's hot paths: the LAPACKE wrappers next to direct LAPACKE calls
// (the cost of the row-major copies), variable increments and derivatives, a radial
// cost evaluation and the numbering of a problem's increments.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <random>
#include <vector>

#include "embercore_problem.h"
#include "embercore_quaternionvariable.h"
#include "embercore_test_support.h"
#include "embercore_unitvariables.h"
#include "zorvek_lapacke.h"

using namespace embercore;

namespace {

// The fixed seed makes each call with the same n return the same matrix, so the eigenvalue
// benchmarks of one size work on equal input. Only j <= i is drawn and mirrored: n = 3 takes six
// numbers for nine entries.
zorvek::Matrix randomSymmetric(size_t n) {
  std::mt19937 gen(7);
  std::normal_distribution<double> d;
  zorvek::Matrix a(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) a(i, j) = a(j, i) = d(gen);
  return a;
}

// Fills the storage linearly, which relies on the m * n entries lying in data without gaps. The
// fixed seed gives both SVD benchmarks the same matrix for the same shape.
zorvek::Matrix randomMatrix(size_t m, size_t n) {
  std::mt19937 gen(11);
  std::normal_distribution<double> d;
  zorvek::Matrix a(m, n);
  for (size_t k = 0; k < m * n; ++k) a.data[k] = d(gen);
  return a;
}

void BM_SymmetricEigenWrapper(benchmark::State& state) {
  const size_t n = state.range(0);
  const zorvek::Matrix a = randomSymmetric(n);
  zorvek::Vector w(n);
  zorvek::Matrix z(n, n);
  for (auto _ : state) {
    // The input is const and stays intact, so unlike the direct LAPACKE variant this loop needs no
    // fresh copy per pass.
    zorvek::lapacke::symmetricEigen(&a, &w, &z);
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_SymmetricEigenWrapper)->Arg(3)->Arg(10)->Arg(50);

void BM_SymmetricEigenLapackeRowMajor(benchmark::State& state) {
  const lapack_int n = static_cast<lapack_int>(state.range(0));
  const zorvek::Matrix a = randomSymmetric(n);
  zorvek::Matrix work(a);
  zorvek::Vector w(n);
  for (auto _ : state) {
    // dsyev with 'V' overwrites its input with the eigenvectors. Without this assignment the
    // second pass would decompose the eigenvectors of the first, so the copy is part of the timed
    // work.
    work = a;
    LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', n, work.data, n, w.data);
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_SymmetricEigenLapackeRowMajor)->Arg(3)->Arg(10)->Arg(50);

void BM_SymmetricEigen3x3ClosedForm(benchmark::State& state) {
  // The same matrix as the Arg(3) runs of the two benchmarks above, so the three timings can be
  // compared directly.
  const zorvek::Matrix a = randomSymmetric(3);
  zorvek::Vector w(3);
  zorvek::Matrix z(3, 3);
  for (auto _ : state) {
    a.symmetricEigen3x3(w, &z);
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_SymmetricEigen3x3ClosedForm);

void BM_SvdWrapper(benchmark::State& state) {
  const size_t m = state.range(0), n = state.range(1);
  const zorvek::Matrix a = randomMatrix(m, n);
  zorvek::Vector s(std::min(m, n));
  // Sized for the full bases: a 100 by 9 input gives 9 singular values, a 100 by 100 u and a 9 by
  // 9 vt.
  zorvek::Matrix u(m, m), vt(n, n);
  for (auto _ : state) {
    zorvek::lapacke::SVDecomposition(&a, &s, &u, &vt);
    benchmark::DoNotOptimize(s.data);
  }
}
BENCHMARK(BM_SvdWrapper)->Args({3, 3})->Args({100, 9})->Args({9, 100});

void BM_SvdLapackeRowMajor(benchmark::State& state) {
  const lapack_int m = static_cast<lapack_int>(state.range(0)), n = static_cast<lapack_int>(state.range(1));
  const zorvek::Matrix a = randomMatrix(m, n);
  zorvek::Matrix work(a), u(m, m), vt(n, n);
  zorvek::Vector s(std::min(m, n)), superb(std::min(m, n));
  for (auto _ : state) {
    work = a;
    // dgesvd destroys its input, hence the copy before each call. In row-major order the leading
    // dimension is the column count: n for work and vt, m for u.
    LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', m, n, work.data, n, s.data, u.data, m, vt.data, n, superb.data);
    benchmark::DoNotOptimize(s.data);
  }
}
BENCHMARK(BM_SvdLapackeRowMajor)->Args({3, 3})->Args({100, 9})->Args({9, 100});

void BM_SphereIncrement(benchmark::State& state) {
  UnitSphereVariable v;
  zorvek::Vector3 start(0.3, -0.4, 0.8);
  v.setValue(start);
  zorvek::Vector inc(2);
  inc[0] = 1e-3, inc[1] = -2e-3;
  for (auto _ : state) {
    // Nothing resets v inside the loop, so each pass starts from the direction that the previous
    // one left.
    v.applyIncrement(inc, 0);
    benchmark::DoNotOptimize(v.value().data);
  }
}
BENCHMARK(BM_SphereIncrement);

void BM_QuaternionIncrementAndDerivatives(benchmark::State& state) {
  QuaternionVariable q;
  zorvek::Vector inc(3);
  inc[0] = 1e-3, inc[1] = 2e-3, inc[2] = -1e-3;
  zorvek::Matrix j(4, 3), h(12, 3);
  for (auto _ : state) {
    // The increment comes first, so both derivatives are taken at a new quaternion in each pass.
    q.applyIncrement(inc, 0);
    q.fillApplyIncrementJacobian(j, 1.0);
    q.fillApplyIncrementHessian(h, 1.0);
    benchmark::DoNotOptimize(h.data);
  }
}
BENCHMARK(BM_QuaternionIncrementAndDerivatives);

void BM_QuaternionRotateHessian(benchmark::State& state) {
  QuaternionVariable q(zorvek::Quaternion(0.9, 0.1, -0.3, 0.2, true));
  zorvek::Vector3 v(0.3, -1.2, 0.8);
  zorvek::Matrix h(9, 3), hv(9, 3);
  for (auto _ : state) {
    q.rotateHessian(v, h, hv);
    benchmark::DoNotOptimize(h.data);
  }
}
BENCHMARK(BM_QuaternionRotateHessian);

void BM_RadialCostEval(benchmark::State& state) {
  Problem p;
  auto* a = new Vector3Variable(zorvek::Vector3(1, 2, 3));
  auto* b = new QuaternionVariable();
  p.addVariable(a);
  p.addVariable(b);
  auto* c = new embercore_test::PriorCost({a, b});
  // Both settings are registered: Arg(0) evaluates the plain form, Arg(1) the square root form.
  c->m_squareRootForm = state.range(0) != 0;
  for (auto _ : state) {
    c->eval();
    benchmark::DoNotOptimize(c->m_cost);
  }
}
BENCHMARK(BM_RadialCostEval)->Arg(0)->Arg(1);

void BM_UpdateIndexCaches(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Problem p;
  std::vector<Variable*> vs;
  for (int k = 0; k < n; ++k) {
    vs.push_back(new Vector3Variable(zorvek::Vector3(k, 0, 0)));
    p.addVariable(vs.back(), k % 10);
  }
  // Links neighbours into a chain of n - 1 costs, 99 for n = 100. Since addVariable got k % 10,
  // the two variables of a cost always differ in that argument.
  for (int k = 0; k + 1 < n; ++k) new embercore_test::PriorCost({vs[k], vs[k + 1]});
  for (auto _ : state) {
    // Must precede the update in each pass, so that there is a numbering to rebuild instead of one
    // left valid by the previous pass.
    p.invalidateIndexCaches();
    p.updateIndexCaches(nullptr, nullptr);
    benchmark::DoNotOptimize(p.incrementSize());
  }
}
BENCHMARK(BM_UpdateIndexCaches)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
