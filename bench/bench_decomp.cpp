// Decompositions at the filters' sizes next to Eigen: Householder QR with a workspace
// (24x12, 30x18, 36x18), the bottom-triangle QR against the full QR on the same
// stacked matrices, Cholesky and LDL^T at 12, 18 and 100, and band solves at n = 1000
// and 10000 (k = 2) next to LAPACK's dpbsv/dgbsv and Eigen's sparse Cholesky.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <cstring>
#include <vector>

#include "zorvek_matrix.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#endif

namespace {

// Entries come from i, j and seed alone, so each contender gets the same numbers on each run. The
// remainders by 17 and 29 run at different periods, and the diagonal gets an extra 1.0. With seed
// 0.5, entry (1, 0) is 0.5 + 0.01 * 13 - 0.003 * 5 = 0.615 and entry (0, 0) is 1.5.
void fillMatrix(zorvek::Matrix& m, double seed) {
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j)
      m(i, j) = seed + 0.01 * static_cast<double>((i * 13 + j * 7) % 17) - 0.003 * ((i * 5 + j) % 29) +
                (i == j ? 1.0 : 0.0);
}

// A dense block of `top` rows over the transpose of a lower-triangular f x f factor.
zorvek::Matrix stacked(ZvSize top, ZvSize f) {
  zorvek::Matrix a(top + f, f);
  fillMatrix(a, 0.5);
  // Zeroes what lies below the diagonal of the bottom block, so row top + 3 loses columns 0 to 2
  // and keeps the rest. The triangle-skipping QR is given this shape, so the zeros have to be
  // exact.
  for (ZvSize t = 0; t < f; ++t)
    for (ZvSize c = 0; c < t; ++c) a(top + t, c) = 0.0;
  return a;
}

// A matrix times its own transpose has no negative eigenvalue. Adding n to the diagonal lifts them
// all to at least n, so the Cholesky benchmarks do not meet a pivot that is zero or negative.
zorvek::Matrix spd(ZvSize n) {
  zorvek::Matrix a(n, n), s(n, n);
  fillMatrix(a, 0.2);
  s.setMatMulTransMat(a, a);
  for (ZvSize i = 0; i < n; ++i) s(i, i) += n;
  return s;
}

// Shapes by index: 0 = 24x12, 1 = 30x18, 2 = 36x18 (dense block over an f x f factor).
void qrShape(long k, ZvSize* top, ZvSize* f) {
  // Both arrays are indexed by k without a check, so k must stay within 0 to 2, as DenseRange(0,
  // 2) gives. A new shape needs an entry in both arrays and a wider range at each registration.
  const ZvSize tops[] = {12, 12, 18}, fs[] = {12, 18, 18};
  *top = tops[k], *f = fs[k];
}

// Copies the elements as one block and does not resize, so dst must already have the shape of src.
// Callers create both with equal sizes before the timed loop.
void copyInto(zorvek::Matrix& dst, const zorvek::Matrix& src) {
  std::memcpy(dst.data, src.data, sizeof(double) * src.rows * src.cols);
}

void BM_Zv_QR(benchmark::State& state) {
  ZvSize top, f;
  qrShape(state.range(0), &top, &f);
  const zorvek::Matrix a = stacked(top, f);
  zorvek::Matrix w(a);
  // One workspace serves all iterations, so its allocation stays out of the timing. For the 24x12
  // shape it holds 12 + 12 * 25 = 312 doubles.
  std::vector<double> ws(a.cols + a.cols * (a.rows + 1));
  for (auto _ : state) {
    // The decomposition overwrites w, so the input is restored first; without this, later passes
    // would factorise the previous result. The copy is part of the measured time.
    copyInto(w, a);
    w.setQRdecomposition(ws.data());
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_Zv_QR)->DenseRange(0, 2);

void BM_Zv_QRTriSkip(benchmark::State& state) {
  ZvSize top, f;
  qrShape(state.range(0), &top, &f);
  // Builds the same input as BM_Zv_QR for the same index, so the two times can be compared
  // directly.
  const zorvek::Matrix a = stacked(top, f);
  zorvek::Matrix w(a);
  std::vector<double> ws(a.cols + a.cols * (a.rows + 1));
  for (auto _ : state) {
    copyInto(w, a);
    w.setQRdecompositionTriSkip(f - 1, ws.data());
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_Zv_QRTriSkip)->DenseRange(0, 2);

#ifdef ZV_HAVE_EIGEN
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Copies by logical index, so the result does not depend on how either library lays out its
// storage. Callers assign it to a MatrixXd, which turns it into Eigen's default column-major
// order.
RowMatrix toEigen(const zorvek::Matrix& a) {
  RowMatrix e(a.rows, a.cols);
  for (ZvSize i = 0; i < a.rows; ++i)
    for (ZvSize j = 0; j < a.cols; ++j) e(i, j) = a(i, j);
  return e;
}

void BM_Eigen_QR(benchmark::State& state) {
  ZvSize top, f;
  qrShape(state.range(0), &top, &f);
  const Eigen::MatrixXd a = toEigen(stacked(top, f));
  // Sizing the object up front keeps its allocation out of the loop. compute() copies a into the
  // object's own storage, which is the counterpart of copyInto in the BM_Zv benchmarks.
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(a.rows(), a.cols());
  for (auto _ : state) {
    qr.compute(a);
    benchmark::DoNotOptimize(qr.matrixQR().data());
  }
}
BENCHMARK(BM_Eigen_QR)->DenseRange(0, 2);
#endif

void BM_Zv_Cholesky(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const zorvek::Matrix s = spd(n);
  zorvek::Matrix w(s);
  for (auto _ : state) {
    copyInto(w, s);
    // The factorisation works in place on w, hence the copy before it. Its return value is handed
    // to DoNotOptimize so that the call cannot be dropped.
    benchmark::DoNotOptimize(w.setCholesky(false));
  }
}
BENCHMARK(BM_Zv_Cholesky)->Arg(12)->Arg(18)->Arg(100);

void BM_Zv_LDLt(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const zorvek::Matrix s = spd(n);
  zorvek::Matrix w(s);
  // One pivot entry per row, allocated once and overwritten on each pass.
  std::vector<ZvSize> piv(n);
  for (auto _ : state) {
    copyInto(w, s);
    w.setLDLt(piv.data());
    benchmark::DoNotOptimize(w.data);
  }
}
BENCHMARK(BM_Zv_LDLt)->Arg(12)->Arg(18)->Arg(100);

#ifdef ZV_HAVE_EIGEN
void BM_Eigen_Cholesky(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const Eigen::MatrixXd s = toEigen(spd(n));
  // Preallocated for n, and s stays untouched because compute() works on an internal copy. That
  // copy is timed, as copyInto is in BM_Zv_Cholesky.
  Eigen::LLT<Eigen::MatrixXd> llt(n);
  for (auto _ : state) {
    llt.compute(s);
    benchmark::DoNotOptimize(llt.matrixLLT().data());
  }
}
BENCHMARK(BM_Eigen_Cholesky)->Arg(12)->Arg(18)->Arg(100);

void BM_Eigen_LDLt(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const Eigen::MatrixXd s = toEigen(spd(n));
  Eigen::LDLT<Eigen::MatrixXd> ldlt(n);
  for (auto _ : state) {
    ldlt.compute(s);
    benchmark::DoNotOptimize(ldlt.matrixLDLT().data());
  }
}
BENCHMARK(BM_Eigen_LDLt)->Arg(12)->Arg(18)->Arg(100);
#endif

// ---- Band solves (k = 2), one right-hand side: factorisation and solve per iteration.

constexpr ZvSize kBand = 2;

// Slot t of row i holds A(i, i + t - 2), so the diagonal sits in slot 2 and slots outside the
// matrix are 0. Row 0 is 0, 0, 6, -0.9, -0.8. Off-diagonal values lie between -1 and -0.8, so at
// most four of them add up to less than the 6 on the diagonal, which keeps the matrix positive
// definite.
zorvek::Matrix packedSpd(ZvSize n) {
  zorvek::Matrix p(n, 2 * kBand + 1);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize t = 0; t < 2 * kBand + 1; ++t) {
      // Computed as a signed number because the first two rows reach columns -2 and -1, which the
      // range test has to see as negative.
      const long j = static_cast<long>(i + t) - static_cast<long>(kBand);
      p(i, t) = (j < 0 || j >= static_cast<long>(n)) ? 0.0 : (t == kBand ? 6.0 : -1.0 + 0.1 * ((i + j) % 3));
    }
  // Symmetric: the super-diagonal of row i mirrors the sub-diagonal of row j.
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize m = 1; m <= kBand && i + m < n; ++m) p(i, kBand + m) = p(i + m, kBand - m);
  return p;
}

void BM_Zv_BandCholeskySolve(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const zorvek::Matrix p0 = packedSpd(n);
  zorvek::Matrix p(p0), b(n, 1), x(n, 1);
  for (ZvSize i = 0; i < n; ++i) b(i, 0) = 1.0 + (i % 7);
  for (auto _ : state) {
    // Only the matrix is restored here, and b is passed again as it stands. BM_Zv_BandSolve
    // restores both the matrix and the right-hand side on each pass.
    copyInto(p, p0);
    x.setSolveCholeskyPackedBanded(b, p, kBand);
    benchmark::DoNotOptimize(x.data);
  }
  // Gives the fit its n. With the band width fixed at 2 the work grows linearly, which is what the
  // oN registration fits the times against.
  state.SetComplexityN(n);
}
BENCHMARK(BM_Zv_BandCholeskySolve)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_Zv_BandSolve(benchmark::State& state) {
  const ZvSize n = state.range(0);
  const zorvek::Matrix p0 = packedSpd(n);
  zorvek::Matrix p(p0), b0(n, 1), b(n, 1), x(n, 1);
  for (ZvSize i = 0; i < n; ++i) b0(i, 0) = 1.0 + (i % 7);
  for (auto _ : state) {
    copyInto(p, p0);
    // The right-hand side is restored along with the matrix, so each pass solves the same system.
    copyInto(b, b0);
    x.setSolvePackedBanded(b, p, kBand);
    benchmark::DoNotOptimize(x.data);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_Zv_BandSolve)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// LAPACK: upper band storage, column-major (ab(k + i - j, j) = A(i, j)).
void BM_Lapack_Dpbsv(benchmark::State& state) {
  const lapack_int n = state.range(0);
  const zorvek::Matrix p = packedSpd(n);
  const lapack_int ld = kBand + 1;
  std::vector<double> ab0(ld * n, 0.0), ab(ld * n), b0(n), b(n);
  // Fills the upper triangle from the sub-diagonal slots of row j, which symmetry allows. For j =
  // 5, i = 3 the target is ab0[5 * 3 + 0] and the source is p(5, 0), which is A(5, 3) = A(3, 5).
  // Slots above the first columns stay 0.
  for (lapack_int j = 0; j < n; ++j)
    for (lapack_int i = j > (lapack_int)kBand ? j - kBand : 0; i <= j; ++i) ab0[j * ld + (kBand + i - j)] = p(j, kBand + (i - j));
  for (lapack_int i = 0; i < n; ++i) b0[i] = 1.0 + (i % 7);
  for (auto _ : state) {
    // dpbsv replaces the band with its factor and b with the solution, so both are restored each
    // pass. The vectors already have the right size, so these assignments need no allocation.
    ab = ab0;
    b = b0;
    LAPACKE_dpbsv(LAPACK_COL_MAJOR, 'U', n, kBand, 1, ab.data(), ld, b.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_Lapack_Dpbsv)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_Lapack_Dgbsv(benchmark::State& state) {
  const lapack_int n = state.range(0);
  const zorvek::Matrix p = packedSpd(n);
  // dgbsv needs kl extra rows on top for the fill that row exchanges create, so ld is 2 * 2 + 2 +
  // 1 = 7. The diagonal lands in row kl + ku = 4, and A(3, 1) goes to ab0[1 * 7 + 6].
  const lapack_int kl = kBand, ku = kBand, ld = 2 * kl + ku + 1;
  std::vector<double> ab0(ld * n, 0.0), ab(ld * n), b0(n), b(n);
  std::vector<lapack_int> piv(n);
  for (lapack_int i = 0; i < n; ++i)
    for (lapack_int t = 0; t < 2 * (lapack_int)kBand + 1; ++t) {
      const lapack_int j = i + t - kBand;
      if (j >= 0 && j < n) ab0[j * ld + (kl + ku + i - j)] = p(i, t);
    }
  for (lapack_int i = 0; i < n; ++i) b0[i] = 1.0 + (i % 7);
  for (auto _ : state) {
    ab = ab0;
    b = b0;
    LAPACKE_dgbsv(LAPACK_COL_MAJOR, n, kl, ku, 1, ab.data(), ld, piv.data(), b.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_Lapack_Dgbsv)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

#ifdef ZV_HAVE_EIGEN
void BM_Eigen_SparseCholeskySolve(benchmark::State& state) {
  const int n = state.range(0);
  const zorvek::Matrix p = packedSpd(n);
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 2 * (int)kBand + 1; ++c) {
      const int j = i + c - kBand;
      if (j >= 0 && j < n) t.emplace_back(i, j, p(i, c));
    }
  Eigen::SparseMatrix<double> a(n, n);
  a.setFromTriplets(t.begin(), t.end());
  Eigen::VectorXd b(n), x(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + (i % 7);
  // Natural ordering keeps the rows as they are, so the factor stays within the band. Both
  // triangles are stored in a, but the solver reads the lower one.
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::NaturalOrdering<int>> llt;
  // The pattern is analysed once, outside the loop, so each pass times the numeric factorisation
  // and the solve.
  llt.analyzePattern(a);
  for (auto _ : state) {
    llt.factorize(a);
    x = llt.solve(b);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_Eigen_SparseCholeskySolve)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
#endif

}  // namespace

BENCHMARK_MAIN();
