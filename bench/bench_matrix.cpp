// Matrix products and inverses at the filters' sizes next to Eigen, and large products
// (258 to 2000) next to reference BLAS dgemm and between the plain and the recursive
// product at the switch point.
#include <benchmark/benchmark.h>

#include <vector>

#include "zorvek_matrix.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

// Fortran calling convention: scalars, flags and sizes all go by pointer, and dgemm reads its
// matrices column by column. The call in BM_Blas_LargeDgemm is arranged around that storage order.
extern "C" void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*,
                       const double*, const int*, const double*, const int*, const double*, double*,
                       const int*);

namespace {

// Writes n consecutive doubles that stay close to the seed, between seed - 0.084 and seed + 0.16,
// so with the seeds 1 and 2 used here no entry is zero. For k = 18 the value is seed + 0.01 * 1 -
// 0.003 * 18 = seed - 0.044.
void fill(double* p, size_t n, double seed) {
  for (size_t k = 0; k < n; ++k) p[k] = seed + 0.01 * static_cast<double>(k % 17) - 0.003 * (k % 29);
}

// A well-conditioned n x n matrix (diagonally dominant).
void fillInvertible(zorvek::Matrix& m, double seed) {
  // The diagonal is exactly 2n, because (7i + 3i) % 5 is 0. With seed 0.1 an off-diagonal entry is
  // at most 0.4, so a row's others sum to less than 0.4n and the matrix is invertible at any size.
  // For n = 3 the first row is 6, 0.3, 0.1.
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) m(i, j) = (i == j ? 2.0 * m.rows : 0.0) + seed * ((i * 7 + j * 3) % 5);
}

// Fills through the raw pointer as one run of r * c values, which relies on a newly made matrix
// having no gaps between its rows; a view with a wider stride could not be filled this way.
zorvek::Matrix filled(ZvSize r, ZvSize c, double seed) {
  zorvek::Matrix m(r, c);
  fill(m.data, r * c, seed);
  return m;
}

// Square n x n, or the 12x18·18x12 shape for n = 1218.
void shape(long n, ZvSize* m, ZvSize* p, ZvSize* q) {
  // 1218 is a code, not a size: it stands for a 12x18 matrix times an 18x12 one, with a 12x12
  // result. Other values of n give three equal dimensions.
  if (n == 1218) {
    *m = 12, *p = 18, *q = 12;
  } else {
    *m = *p = *q = static_cast<ZvSize>(n);
  }
}

// Begins with an arrow because it is pasted right after BENCHMARK(...), whose result is a pointer
// to the registration. The library and Eigen products share this list, so their results line up
// size by size.
#define SMALL ->Arg(3)->Arg(4)->Arg(12)->Arg(18)->Arg(1218)

void BM_Zv_Product(benchmark::State& state) {
  ZvSize m, p, q;
  shape(state.range(0), &m, &p, &q);
  // Operands and result are allocated before the loop, which leaves just the product in the
  // timing.
  zorvek::Matrix a = filled(m, p, 1), b = filled(p, q, 2), c(m, q);
  for (auto _ : state) {
    c.setMatMulMat(a, b);
    // Handing out the pointer and then clobbering memory makes the compiler assume that the result
    // is read, so it cannot drop the product as dead work.
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_Product) SMALL;

// The same product on views into larger matrices (strides above the widths).
void BM_ZvView_Product(benchmark::State& state) {
  ZvSize m, p, q;
  shape(state.range(0), &m, &p, &q);
  // Each parent is large enough for its view's offset plus its size. For n = 3, b covers rows 2 to
  // 4 of a 5x10 parent, reaching its last row, and a starts at row 1, column 2 of a 6x8 one.
  // Raising an offset means checking these margins again.
  zorvek::Matrix pa = filled(m + 3, p + 5, 1), pb = filled(p + 2, q + 7, 2), pc(m + 1, q + 4);
  const zorvek::Matrix a(m, p, pa, 1, 2), b(p, q, pb, 2, 3);
  zorvek::Matrix c(m, q, pc, 1, 1);
  for (auto _ : state) {
    c.setMatMulMat(a, b);
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ZvView_Product) SMALL;

void BM_Zv_MatMulTransMat(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a = filled(n, n, 1), b = filled(n, n, 2), c(n, n);
  for (auto _ : state) {
    // Multiplies a by the transpose of b; BM_Eigen_MatMulTransMat runs the same product at the
    // same three sizes.
    c.setMatMulTransMat(a, b);
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_MatMulTransMat)->Arg(3)->Arg(12)->Arg(18);

void BM_Zv_Inverse(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a(n, n), c(n, n);
  fillInvertible(a, 0.1);
  for (auto _ : state) {
    // The inversion overwrites c, so each iteration starts again from a. Without this copy the
    // loop would alternate between the matrix and its inverse. The copy is part of the measured
    // time.
    c = a;
    c.setInverseSelf();
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
// Runs each size from 2 to 18, as BM_Eigen_Inverse does, so a jump in cost between neighbouring
// sizes shows up.
BENCHMARK(BM_Zv_Inverse)->DenseRange(2, 18, 1);

// The closed forms without the copy: 3 x 3 into another matrix, 2 x 2 and 3 x 3
// inverted twice in place (back to the start).
void BM_Zv_InverseOf3x3(benchmark::State& state) {
  zorvek::Matrix a(3, 3), c(3, 3);
  fillInvertible(a, 0.1);
  for (auto _ : state) {
    // The source stays as it is and the result goes to c, so nothing has to be restored between
    // iterations.
    c.setInverseOf3x3(a);
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_InverseOf3x3);

void BM_Zv_InverseSelfTwice(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix c(n, n);
  fillInvertible(c, 0.1);
  for (auto _ : state) {
    // The second call undoes the first up to rounding, which keeps the input the same without a
    // copy. One iteration is therefore two inversions: halve the reported time to get the cost of
    // one.
    c.setInverseSelf();
    c.setInverseSelf();
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_InverseSelfTwice)->Arg(2)->Arg(3);

void BM_Zv_InverseChecked(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a(n, n), c(n, n);
  fillInvertible(a, 0.1);
  for (auto _ : state) {
    c = a;
    // The loop has the same copy and barriers as BM_Zv_Inverse, so at sizes 3, 4, 12 and 18 a
    // difference between the two comes from the inversion calls themselves.
    c.setInverseSelfChecked();
    benchmark::DoNotOptimize(c.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zv_InverseChecked)->Arg(3)->Arg(4)->Arg(12)->Arg(18);

#ifdef ZV_HAVE_EIGEN

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The row-major type makes the linear fill put its values in row order, so the operands hold the
// same numbers as those from filled().
RowMat eigenFilled(Eigen::Index r, Eigen::Index c, double seed) {
  RowMat m(r, c);
  fill(m.data(), r * c, seed);
  return m;
}

void BM_Eigen_Product(benchmark::State& state) {
  ZvSize m, p, q;
  shape(state.range(0), &m, &p, &q);
  RowMat a = eigenFilled(m, p, 1), b = eigenFilled(p, q, 2), c(m, q);
  for (auto _ : state) {
    // noalias() lets Eigen write straight into c instead of through a temporary. That is valid
    // because c shares no storage with a or b.
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_Product) SMALL;

void BM_EigenMap_Product(benchmark::State& state) {
  ZvSize m, p, q;
  shape(state.range(0), &m, &p, &q);
  // Parent sizes and offsets repeat those of BM_ZvView_Product. Eigen's block() takes the offsets
  // first and the sizes after them, the reverse of the view constructor there.
  RowMat pa = eigenFilled(m + 3, p + 5, 1), pb = eigenFilled(p + 2, q + 7, 2), pc(m + 1, q + 4);
  auto a = pa.block(1, 2, m, p);
  auto b = pb.block(2, 3, p, q);
  auto c = pc.block(1, 1, m, q);
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(pc.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenMap_Product) SMALL;

void BM_EigenFixed3_Product(benchmark::State& state) {
  Eigen::Matrix3d a, b, c;
  fill(a.data(), 9, 1);
  fill(b.data(), 9, 2);
  for (auto _ : state) {
    // Lets the address of a escape, so the compiler must reload its values in each iteration and
    // cannot work out the product of these small stack matrices once ahead of the loop.
    benchmark::DoNotOptimize(a.data());
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed3_Product);

void BM_EigenFixed4_Product(benchmark::State& state) {
  Eigen::Matrix4d a, b, c;
  fill(a.data(), 16, 1);
  fill(b.data(), 16, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed4_Product);

void BM_Eigen_MatMulTransMat(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  RowMat a = eigenFilled(n, n, 1), b = eigenFilled(n, n, 2), c(n, n);
  for (auto _ : state) {
    // transpose() is an expression that reads b in place, so no transposed copy is built first.
    c.noalias() = a * b.transpose();
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_MatMulTransMat)->Arg(3)->Arg(12)->Arg(18);

void BM_Eigen_Inverse(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  // The input is built by the same helper as in BM_Zv_Inverse and copied element by element, so
  // both libraries invert the same matrix.
  zorvek::Matrix z(n, n);
  fillInvertible(z, 0.1);
  RowMat a(n, n), c(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) a(i, j) = z(i, j);
  for (auto _ : state) {
    // a is left unchanged, so this loop needs no restoring copy, unlike BM_Zv_Inverse, whose time
    // includes one.
    c = a.inverse();
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Eigen_Inverse)->DenseRange(2, 18, 1);

void BM_EigenFixed3_Inverse(benchmark::State& state) {
  Eigen::Matrix3d a, c;
  // The stream fills row by row. The diagonal of 6 outweighs the other entries of each row, which
  // sum to 0.7 at most, so the inverse exists.
  a << 6, 0.1, 0.2, 0.3, 6, 0.4, 0.1, 0.2, 6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    c = a.inverse();
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed3_Inverse);

void BM_EigenFixed2_Inverse(benchmark::State& state) {
  Eigen::Matrix2d a, c;
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is 0.6, -0.7 over -0.2, 0.4.
  a << 4, 7, 2, 6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    c = a.inverse();
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EigenFixed2_Inverse);

#endif

// Large products: never in the sanitizer build's smoke run (a single iteration at
// 2000 takes seconds even optimised).
#if !defined(ZV_ASAN) && !defined(ZV_TSAN)

#define LARGE ->Arg(258)->Arg(259)->Arg(260)->Arg(518)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)

void BM_Zv_LargeProduct(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a = filled(n, n, 1), b = filled(n, n, 2), c(n, n);
  for (auto _ : state) {
    c.setMatMulMat(a, b);
    benchmark::DoNotOptimize(c.data);
  }
}
BENCHMARK(BM_Zv_LargeProduct) LARGE;

void BM_Zv_LargePlainProduct(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a = filled(n, n, 1), b = filled(n, n, 2), c(n, n);
  for (auto _ : state) {
    // Calls the plain algorithm directly, whatever the size; setMatMulMat in BM_Zv_LargeProduct is
    // the general entry point. The sizes equal those of BM_Zv_LargeRecursiveProduct, so the two
    // can be read side by side when the switch point is moved.
    c.setMatMulMatTrivial(a, b);
    benchmark::DoNotOptimize(c.data);
  }
}
BENCHMARK(BM_Zv_LargePlainProduct)->Arg(259)->Arg(260)->Arg(518)->Unit(benchmark::kMillisecond);

void BM_Zv_LargeRecursiveProduct(benchmark::State& state) {
  const ZvSize n = state.range(0);
  zorvek::Matrix a = filled(n, n, 1), b = filled(n, n, 2), c(n, n);
  for (auto _ : state) {
    c.setMatMulMatBlocked(a, b);
    benchmark::DoNotOptimize(c.data);
  }
}
BENCHMARK(BM_Zv_LargeRecursiveProduct)->Arg(259)->Arg(260)->Arg(518)->Unit(benchmark::kMillisecond);

void BM_Blas_LargeDgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zorvek::Matrix a = filled(n, n, 1), b = filled(n, n, 2), c(n, n);
  const double one = 1.0, zero = 0.0;
  for (auto _ : state) {
    // b goes in before a on purpose. dgemm takes the row-major buffers for transposes, so it
    // computes B^T * A^T = (A * B)^T, and that result read back row by row is A * B. The zero
    // factor makes it overwrite c instead of adding to it, and the leading dimensions are all n
    // because the matrices are square and dense.
    dgemm_("N", "N", &n, &n, &n, &one, b.data, &n, a.data, &n, &zero, c.data, &n);
    benchmark::DoNotOptimize(c.data);
  }
}
BENCHMARK(BM_Blas_LargeDgemm) LARGE;

#endif

}  // namespace

BENCHMARK_MAIN();
