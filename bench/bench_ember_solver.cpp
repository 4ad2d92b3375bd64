// Stages of a sparse symmetric solve (triplets added, compress, column build, analyse,
// factorise, solve) on a 2-D Laplacian, a 3-D Laplacian and an arrowhead matrix, next
// to the raw CHOLMOD calls on the same triplets and to Eigen's setFromTriplets with
// CholmodSupernodalLLT. Argument: 0 = 2-D 300 x 300, 1 = 3-D 40^3, 2 = arrowhead.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ember_partial_inverse.h"
#include "ember_solver.h"

extern "C" {
#include <cholmod.h>
}

#ifdef ZV_HAVE_EIGEN
#include <Eigen/CholmodSupport>
#include <Eigen/Sparse>
#endif

namespace {

// Sanitizer builds only check that every benchmark runs: small sizes there.
#if defined(ZV_ASAN) || defined(ZV_TSAN)
constexpr int kGrid2 = 40, kGrid3 = 8, kArrow = 2000, kGridInverse = 20;
#else
// These sides give 300 * 300 = 90000 unknowns in 2-D, 40^3 = 64000 in 3-D, 100000 for the
// arrowhead and 100 * 100 = 10000 for the partial inverse.
constexpr int kGrid2 = 300, kGrid3 = 40, kArrow = 100000, kGridInverse = 100;
#endif

// Three parallel arrays, one entry per contribution. A position may occur several times, and its
// value is then the sum of its entries.
struct Triplets {
  int n = 0;
  std::vector<int> row, col;
  std::vector<double> value;
  // Swaps the indices when they point below the diagonal, so (5, 2) is stored as (2, 5). An
  // off-diagonal pair must therefore be added once, since a second call with the indices turned
  // round would double it.
  void add(int r, int c, double v) {
    // Upper triangle: the symmetric solvers read only this.
    if (r > c) std::swap(r, c);
    row.push_back(r), col.push_back(c), value.push_back(v);
  }
};

// Edge-by-edge assembly of a grid Laplacian with a Dirichlet-like shift, so every
// diagonal position is repeated (one contribution per edge and one per node).
Triplets laplacian(int dims, int side) {
  Triplets t;
  const int n = dims == 2 ? side * side : side * side * side;
  t.n = n;
  // Numbers the nodes with x running fastest. With side 300, node (5, 2, 0) becomes 2 * 300 + 5 =
  // 605.
  auto id = [&](int x, int y, int z) { return (z * side + y) * side + x; };
  std::vector<int> degree(n, 0);
  const int zs = dims == 3 ? side : 1;
  for (int z = 0; z < zs; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const int i = id(x, y, z);
        // Looks at the next node in each direction and not at the previous one, so each edge is
        // visited once, from its lower end. A -1 marks a neighbour outside the grid or a third
        // dimension that is not there.
        const int nb[3] = {x + 1 < side ? id(x + 1, y, z) : -1, y + 1 < side ? id(x, y + 1, z) : -1,
                           dims == 3 && z + 1 < side ? id(x, y, z + 1) : -1};
        for (int j : nb) {
          if (j < 0) continue;
          t.add(i, i, 1.0), t.add(j, j, 1.0), t.add(i, j, -1.0);
          ++degree[i], ++degree[j];
        }
      }
  // Tops each diagonal up to 2 * dims + 0.01 whatever the node's degree. A 2-D corner has 2 edges
  // and gets 2.01 more, an inner node has 4 and gets 0.01, and both end at 4.01. The 0.01 makes
  // each diagonal exceed the sum of its off-diagonal magnitudes, so the matrix is positive
  // definite.
  for (int i = 0; i < n; ++i) t.add(i, i, 2.0 * dims - degree[i] + 0.01);
  return t;
}

// Tridiagonal-free arrowhead: diagonal 4 (in two halves), last row and column dense.
Triplets arrowhead(int n) {
  Triplets t;
  t.n = n;
  // The two halves of a diagonal are separated by the off-diagonal entry, so the repeated
  // positions are not adjacent in the sequence.
  for (int i = 0; i + 1 < n; ++i) {
    t.add(i, i, 2.0);
    t.add(i, n - 1, 1.0);
    t.add(i, i, 2.0);
  }
  // Keeps the matrix positive definite: eliminating the other rows takes (n - 1) / 4 off this
  // entry. For n = 100000 that leaves 100000 - 24999.75 = 75000.25.
  t.add(n - 1, n - 1, static_cast<double>(n));
  return t;
}

const Triplets& problem(int which) {
  // All three problems are built on the first call, even when one is asked for, and live to the
  // end of the process. Callers can hold the reference, and they fetch it before their timed
  // loops.
  static const Triplets p0 = laplacian(2, kGrid2), p1 = laplacian(3, kGrid3), p2 = arrowhead(kArrow);
  return which == 0 ? p0 : which == 1 ? p1 : p2;
}

// Needs a benchmark argument from 0 to 2, as it indexes names with it. The triplet count includes
// the repeated positions.
void label(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  static const char* names[] = {"laplace2d", "laplace3d", "arrowhead"};
  state.SetLabel(std::string(names[state.range(0)]) + " n=" + std::to_string(t.n) +
                 " triplets=" + std::to_string(t.value.size()));
}

// Passes the triplets on in their original order with the repeats left in, so a caller that wants
// them merged calls compress afterwards.
ember_solver::ProtoSparse protoOf(const Triplets& t) {
  ember_solver::ProtoSparse A(t.n, t.n);
  for (size_t k = 0; k < t.value.size(); ++k) A.addElement(t.row[k], t.col[k], t.value[k]);
  return A;
}

// Deterministic values between 0 and 2, shared by the Ember, CHOLMOD and Eigen solves so that they
// work on the same system.
std::vector<double> rhs(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.001 * i) + 1.0;
  return b;
}

// The CHOLMOD settings of ember_solver::Solver(3): nested dissection tried alone.
void startCommon(cholmod_common* c) {
  // cholmod_start writes the defaults, so it has to come before the settings below. Each caller
  // pairs it with cholmod_finish.
  cholmod_start(c);
  c->print = 0;
  c->nmethods = 1;
  // With nmethods at 1 the analysis tries method[0] alone, so the wanted entry is moved there from
  // slot 3.
  std::swap(c->method[0], c->method[3]);
}

cholmod_triplet* cholmodTriplets(const Triplets& t, cholmod_common* c) {
  // The stype of 1 declares that the upper triangle is stored, which matches the order
  // Triplets::add enforces.
  cholmod_triplet* T = cholmod_allocate_triplet(t.n, t.n, t.value.size(), 1, CHOLMOD_REAL, c);
  int* ti = static_cast<int*>(T->i);
  int* tj = static_cast<int*>(T->j);
  double* tx = static_cast<double*>(T->x);
  for (size_t k = 0; k < t.value.size(); ++k) ti[k] = t.row[k], tj[k] = t.col[k], tx[k] = t.value[k];
  // The allocation reserves space but leaves the count at zero, so without this line CHOLMOD would
  // see an empty matrix.
  T->nnz = t.value.size();
  return T;
}

// ---- ember_solver -------------------------------------------------------------------

void BM_Ember_AddTriplets(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A is built and destroyed within each pass, so its release is timed as well, as in
    // BM_Raw_AddTriplets.
    ember_solver::ProtoSparse A = protoOf(t);
    benchmark::DoNotOptimize(A.elements().data());
  }
  label(state);
}

void BM_Ember_Compress(benchmark::State& state) {
  const ember_solver::ProtoSparse raw = protoOf(problem(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    // compress changes the matrix in place, so each pass needs a fresh uncompressed copy. The
    // copying is kept out of the time, but the destruction of A at the end of the pass is not.
    ember_solver::ProtoSparse A = raw;
    state.ResumeTiming();
    A.compress();
    benchmark::DoNotOptimize(A.elements().data());
  }
  label(state);
}

// Compress of one matrix refilled with the same triplet sequence each time (as a
// re-assembled system is): the kept order is reused.
void BM_Ember_CompressRepeated(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  // The matrix lives across all passes, unlike in BM_Ember_Compress, because the order to be
  // reused is kept inside it. Refilling happens with the timer paused.
  ember_solver::ProtoSparse A(t.n, t.n);
  for (auto _ : state) {
    state.PauseTiming();
    A.clear();
    for (size_t k = 0; k < t.value.size(); ++k) A.addElement(t.row[k], t.col[k], t.value[k]);
    state.ResumeTiming();
    A.compress();
    benchmark::DoNotOptimize(A.elements().data());
  }
  label(state);
}

// Triplets to compressed columns: from raw (unsorted, repeated) triplets, which are
// sorted on the way, or from compressed ones (the column build alone).
void columnsFrom(benchmark::State& state, bool compressed) {
  ember_solver::ProtoSparse raw = protoOf(problem(static_cast<int>(state.range(0))));
  if (compressed) raw.compress();
  cholmod_common c;
  startCommon(&c);
  for (auto _ : state) {
    state.PauseTiming();
    ember_solver::ProtoSparse A = raw;
    state.ResumeTiming();
    cholmod_sparse* S = nullptr;
    // Sets S to a matrix allocated through c, so it must be freed with the same c and before
    // cholmod_finish. The free belongs to the timed part.
    ember_solver::protoSparseToCholmodSparse(A, S, &c);
    benchmark::DoNotOptimize(S->x);
    cholmod_free_sparse(&S, &c);
  }
  cholmod_finish(&c);
  label(state);
}

void BM_Ember_TripletsToColumns(benchmark::State& state) { columnsFrom(state, false); }
void BM_Ember_ColumnBuild(benchmark::State& state) { columnsFrom(state, true); }

// Conversion, analysis and factorisation into a kept factorisation.
void BM_Ember_Factorise(benchmark::State& state) {
  ember_solver::ProtoSparse A = protoOf(problem(static_cast<int>(state.range(0))));
  A.compress();
  ember_solver::Solver s(3);
  for (auto _ : state) {
    // A new Factorisation for each pass, so no factor is carried over through f. It is switched to
    // CHOLMOD before factorise fills it, and the factor is then read back from it.
    ember_solver::Factorisation f(&s);
    f.setCholmod(true);
    s.factorise(A, &f);
    benchmark::DoNotOptimize(f.cholmodFactor());
  }
  label(state);
}

void BM_Ember_Solve(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  ember_solver::ProtoSparse A = protoOf(t);
  A.compress();
  ember_solver::Solver s(3);
  // f holds on to the solver's address, so s is declared first and is destroyed after it.
  ember_solver::Factorisation f(&s);
  f.setCholmod(true);
  // Factorised once before the loop; the loop passes &f to each solve, so the factor is there to
  // be used again.
  s.factorise(A, &f);
  const std::vector<double> bv = rhs(t.n);
  const zorvek::Vector b(bv.size(), bv.data());
  // One solution vector for all passes, so its allocation is not timed.
  zorvek::Vector x(t.n);
  for (auto _ : state) {
    s.solveGeneric(A, x, b, true, &f, false);
    benchmark::DoNotOptimize(x.data);
  }
  label(state);
}

// What the engine calls per Newton step: conversion, analysis, factorisation, solve.
// Analysis, factorisation and solve: with a new solver each time, or again and again
// with one solver, which reuses the analysis it keeps of the last pattern (as in the
// iterations of a non-linear solve).
void analyseFactoriseSolve(benchmark::State& state, bool newSolverEachTime) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  ember_solver::ProtoSparse A = protoOf(t);
  A.compress();
  const std::vector<double> bv = rhs(t.n);
  const zorvek::Vector b(bv.size(), bv.data());
  zorvek::Vector x(t.n);
  std::unique_ptr<ember_solver::Solver> kept(new ember_solver::Solver(3));
  for (auto _ : state) {
    // Dropping the old solver discards what it kept of the pattern. Its destruction and the
    // construction of the new one count towards the time.
    if (newSolverEachTime) kept.reset(new ember_solver::Solver(3));
    // No factorisation is handed in, in contrast to BM_Ember_Solve, so the solver has to produce
    // its own on each call.
    kept->solveGeneric(A, x, b, true, nullptr, true);
    benchmark::DoNotOptimize(x.data);
  }
  label(state);
}

void BM_Ember_AnalyseFactoriseSolve(benchmark::State& state) { analyseFactoriseSolve(state, true); }
void BM_Ember_SamePatternFactoriseSolve(benchmark::State& state) { analyseFactoriseSolve(state, false); }

void BM_Ember_PartialInverseChol(benchmark::State& state) {
  const Triplets t = laplacian(2, kGridInverse);
  ember_solver::ProtoSparse A = protoOf(t);
  A.compress();
  zorvek::Vector d;
  for (auto _ : state) {
    ember_solver::partialInverseChol(A, d);
    benchmark::DoNotOptimize(d.data);
  }
  // The label is set here because label() reads a benchmark argument, and this benchmark is
  // registered without one.
  state.SetLabel("laplace2d n=" + std::to_string(t.n));
}

// ---- raw CHOLMOD ----------------------------------------------------------------------

void BM_Raw_AddTriplets(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  cholmod_common c;
  startCommon(&c);
  for (auto _ : state) {
    cholmod_triplet* T = cholmodTriplets(t, &c);
    benchmark::DoNotOptimize(T->x);
    cholmod_free_triplet(&T, &c);
  }
  cholmod_finish(&c);
  label(state);
}

void BM_Raw_TripletToSparse(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  cholmod_common c;
  startCommon(&c);
  cholmod_triplet* T = cholmodTriplets(t, &c);
  for (auto _ : state) {
    // The triplets are only read, so one T serves all passes and no copy with a paused timer is
    // needed. Repeated positions are summed in the conversion.
    cholmod_sparse* S = cholmod_triplet_to_sparse(T, T->nnz, &c);
    benchmark::DoNotOptimize(S->x);
    cholmod_free_sparse(&S, &c);
  }
  cholmod_free_triplet(&T, &c);
  cholmod_finish(&c);
  label(state);
}

// Owns the Common, the matrix and the right-hand side. The destructor frees the two objects before
// cholmod_finish, because the free calls still need the Common. It must not be copied, as two
// owners would free the same pointers.
struct RawSystem {
  cholmod_common c;
  cholmod_sparse* A = nullptr;
  cholmod_dense* b = nullptr;
  explicit RawSystem(const Triplets& t) {
    startCommon(&c);
    cholmod_triplet* T = cholmodTriplets(t, &c);
    A = cholmod_triplet_to_sparse(T, T->nnz, &c);
    // The triplets are no longer needed once the compressed columns exist, and freeing them here
    // leaves A and b for the destructor.
    cholmod_free_triplet(&T, &c);
    b = cholmod_allocate_dense(t.n, 1, t.n, CHOLMOD_REAL, &c);
    const std::vector<double> bv = rhs(t.n);
    std::copy(bv.begin(), bv.end(), static_cast<double*>(b->x));
  }
  ~RawSystem() {
    cholmod_free_dense(&b, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
  }
};

void BM_Raw_Analyse(benchmark::State& state) {
  RawSystem r(problem(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    cholmod_factor* L = cholmod_analyze(r.A, &r.c);
    benchmark::DoNotOptimize(L);
    cholmod_free_factor(&L, &r.c);
  }
  label(state);
}

void BM_Raw_Factorise(benchmark::State& state) {
  RawSystem r(problem(static_cast<int>(state.range(0))));
  // The analysis is done once, outside the loop. Each cholmod_factorize then recomputes the
  // numeric values in the same L, so the ordering cost is not part of this time.
  cholmod_factor* L = cholmod_analyze(r.A, &r.c);
  for (auto _ : state) {
    cholmod_factorize(r.A, L, &r.c);
    benchmark::DoNotOptimize(L->x);
  }
  cholmod_free_factor(&L, &r.c);
  label(state);
}

void BM_Raw_Solve(benchmark::State& state) {
  RawSystem r(problem(static_cast<int>(state.range(0))));
  cholmod_factor* L = cholmod_analyze(r.A, &r.c);
  cholmod_factorize(r.A, L, &r.c);
  for (auto _ : state) {
    // Each solve returns a newly allocated x, which has to be freed within the pass; both are in
    // the measured time.
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, r.b, &r.c);
    benchmark::DoNotOptimize(x->x);
    cholmod_free_dense(&x, &r.c);
  }
  cholmod_free_factor(&L, &r.c);
  label(state);
}

void BM_Raw_AnalyseFactoriseSolve(benchmark::State& state) {
  RawSystem r(problem(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Starts from a new factor on each pass, but the Common and the workspace it holds are kept
    // across passes.
    cholmod_factor* L = cholmod_analyze(r.A, &r.c);
    cholmod_factorize(r.A, L, &r.c);
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, r.b, &r.c);
    benchmark::DoNotOptimize(x->x);
    cholmod_free_dense(&x, &r.c);
    cholmod_free_factor(&L, &r.c);
  }
  label(state);
}

// ---- Eigen ------------------------------------------------------------------------------

#ifdef ZV_HAVE_EIGEN
typedef Eigen::SparseMatrix<double> EigenSparse;

// The conversion to Eigen's triplet type is done ahead of the loops, so it is not charged to the
// Eigen benchmarks.
std::vector<Eigen::Triplet<double>> eigenTriplets(const Triplets& t) {
  std::vector<Eigen::Triplet<double>> e;
  e.reserve(t.value.size());
  for (size_t k = 0; k < t.value.size(); ++k) e.emplace_back(t.row[k], t.col[k], t.value[k]);
  return e;
}

void BM_Eigen_SetFromTriplets(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  const auto e = eigenTriplets(t);
  for (auto _ : state) {
    EigenSparse A(t.n, t.n);
    // Sums repeated positions and builds the compressed columns in one call, so it compares with
    // BM_Ember_TripletsToColumns and BM_Raw_TripletToSparse.
    A.setFromTriplets(e.begin(), e.end());
    benchmark::DoNotOptimize(A.valuePtr());
  }
  label(state);
}

void BM_Eigen_CholmodSupernodalLLT(benchmark::State& state) {
  const Triplets& t = problem(static_cast<int>(state.range(0)));
  const auto e = eigenTriplets(t);
  EigenSparse A(t.n, t.n);
  A.setFromTriplets(e.begin(), e.end());
  const std::vector<double> bv = rhs(t.n);
  // The map refers to bv without copying, so bv has to stay alive and unchanged while b is used.
  const Eigen::Map<const Eigen::VectorXd> b(bv.data(), t.n);
  for (auto _ : state) {
    // The constructor analyses and factorises, so each pass covers all stages. Eigen::Upper
    // matches the stored triangle. The object runs on its own Common, without the settings of
    // startCommon.
    Eigen::CholmodSupernodalLLT<EigenSparse, Eigen::Upper> llt(A);
    Eigen::VectorXd x = llt.solve(b);
    benchmark::DoNotOptimize(x.data());
  }
  label(state);
}
#endif

// The arguments are the indices that problem() and label() accept, so a fourth problem needs
// changes in all three places.
#define PROBLEMS ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)

// Counterparts are registered next to each other because results are printed in registration
// order.
BENCHMARK(BM_Ember_AddTriplets) PROBLEMS;
BENCHMARK(BM_Raw_AddTriplets) PROBLEMS;
BENCHMARK(BM_Ember_Compress) PROBLEMS;
BENCHMARK(BM_Ember_CompressRepeated) PROBLEMS;
BENCHMARK(BM_Ember_TripletsToColumns) PROBLEMS;
BENCHMARK(BM_Raw_TripletToSparse) PROBLEMS;
BENCHMARK(BM_Ember_ColumnBuild) PROBLEMS;
BENCHMARK(BM_Raw_Analyse) PROBLEMS;
BENCHMARK(BM_Raw_Factorise) PROBLEMS;
BENCHMARK(BM_Ember_Factorise) PROBLEMS;
BENCHMARK(BM_Raw_Solve) PROBLEMS;
BENCHMARK(BM_Ember_Solve) PROBLEMS;
BENCHMARK(BM_Raw_AnalyseFactoriseSolve) PROBLEMS;
BENCHMARK(BM_Ember_AnalyseFactoriseSolve) PROBLEMS;
BENCHMARK(BM_Ember_SamePatternFactoriseSolve) PROBLEMS;
#ifdef ZV_HAVE_EIGEN
BENCHMARK(BM_Eigen_SetFromTriplets) PROBLEMS;
BENCHMARK(BM_Eigen_CholmodSupernodalLLT) PROBLEMS;
#endif
BENCHMARK(BM_Ember_PartialInverseChol)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
