// Dense matrix products: the plain product bit for bit against the textbook loop, the
// dispatch to the recursive product and its agreement with reference BLAS dgemm, and
// the transposed, accumulating, block, congruence, triangular, vector and builder forms.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <random>
#include <vector>

#include "test_matrix_support.h"

using testsupport::kNaN;
using testsupport::make;
using testsupport::sameBits;
using testsupport::StridedMatrix;
using testsupport::values;
using testsupport::vec;
using zorvek::Matrix;
using zorvek::Vector;

namespace {

double el(const ZvMatrix& m, ZvSize i, ZvSize j) { return m.data[i * m.stride + j]; }

double textbook(const ZvMatrix& a, const ZvMatrix& b, ZvSize i, ZvSize j) {
  double s = 0.0;
  for (ZvSize k = 0; k < a.cols; ++k) s += el(a, i, k) * el(b, k, j);
  return s;
}

void expectTextbook(const ZvMatrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < c.rows; ++i)
    for (ZvSize j = 0; j < c.cols; ++j)
      ASSERT_TRUE(sameBits(el(c, i, j), textbook(a, b, i, j))) << "(" << i << ", " << j << ")";
}

Matrix random(ZvSize r, ZvSize c, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(r, c);
  for (ZvSize k = 0; k < r * c; ++k) m.data[k] = u(rng);
  return m;
}

// Reference BLAS loaded at run time.
struct Blas {
  using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*,
                         const double*, const int*, const double*, const int*, const double*, double*,
                         const int*);
  Dgemm dgemm = nullptr;
  Blas() {
    void* h = dlopen("libblas.so.3", RTLD_NOW);
    if (!h) h = dlopen("libblas.so", RTLD_NOW);
    if (h) dgemm = reinterpret_cast<Dgemm>(dlsym(h, "dgemm_"));
  }
  // Row-major c = a·b: column-major bᵀ·aᵀ.
  Matrix product(const Matrix& a, const Matrix& b) const {
    Matrix c(a.rows, b.cols);
    const int m = static_cast<int>(b.cols), n = static_cast<int>(a.rows), k = static_cast<int>(a.cols);
    const double one = 1.0, zero = 0.0;
    const int ldb = static_cast<int>(b.stride), lda = static_cast<int>(a.stride), ldc = m;
    dgemm("N", "N", &m, &n, &k, &one, b.data, &ldb, a.data, &lda, &zero, c.data, &ldc);
    return c;
  }
};

double frobenius(const ZvMatrix& m) {
  double s = 0;
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) s += el(m, i, j) * el(m, i, j);
  return std::sqrt(s);
}

// a·b (n x n) through the general kernel: the first n columns of a·[b 0].
Matrix general(const Matrix& a, const Matrix& b) {
  const ZvSize n = a.rows;
  Matrix wide(n, n + 1), bw(n, n + 1), c(n, n);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j <= n; ++j) bw(i, j) = j < n ? b(i, j) : 0.0;
  wide.setMatMulMatTrivial(a, bw, 0);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < n; ++j) c(i, j) = wide(i, j);
  return c;
}

// The same bits, or NaN in both (which of two NaNs a sum passes on is the compiler's).
bool sameValue(double x, double y) { return sameBits(x, y) || (std::isnan(x) && std::isnan(y)); }

void expectSameBits(const Matrix& x, const Matrix& y) {
  for (ZvSize i = 0; i < x.rows; ++i)
    for (ZvSize j = 0; j < x.cols; ++j) ASSERT_TRUE(sameValue(x(i, j), y(i, j))) << "(" << i << ", " << j << ")";
}

}  // namespace

TEST(MatrixProducts, PlainProductIsTheTextbookLoop) {
  std::mt19937 rng(2);
  for (ZvSize q = 1; q <= 30; ++q) {
    SCOPED_TRACE(q);
    StridedMatrix a(6, 7, rng), b(7, q, rng), c(6, q, rng, 2);
    a.m(2, 3) = -0.0;
    c.m.setMatMulMat(a.m, b.m);
    expectTextbook(c.m, a.m, b.m);
    EXPECT_TRUE(c.gapsIntact());
    Matrix plain(6, q);
    plain.setMatMulMatTrivial(a.m, b.m, 0);
    EXPECT_EQ(values(plain), values(c.m));
  }
  // The small square sizes the filters use most, and degenerate inner sizes.
  for (ZvSize n : {1, 2, 3, 4}) {
    Matrix a = random(n, n, rng), b = random(n, n, rng), c(n, n);
    c.setMatMulMat(a, b);
    expectTextbook(c, a, b);
  }
  Matrix a0(3, 0, 0, nullptr, 0), b0(0, 2, 0, nullptr, 0);
  a0.rows = 3, b0.cols = 2;
  Matrix c0 = make(3, 2, {1, 1, 1, 1, 1, 1});
  c0.setMatMulMat(a0, b0);
  EXPECT_EQ(values(c0), std::vector<double>(6, 0.0));
}

// The unrolled 3 x 3 and 4 x 4 products give the bits of the general kernel, which
// computes the same columns of an n x (n + 1) product; over random values with signed
// zeros, infinities, NaNs and subnormals mixed in, on packed and strided operands, and
// with the target being one of the operands.
TEST(MatrixProducts, FixedSizeProductsMatchTheGeneralKernel) {
  std::mt19937 rng(95);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::uniform_int_distribution<int> pick(0, 15);
  const double specials[] = {0.0, -0.0, kNaN, INFINITY, -INFINITY, 4.9e-324, -2.2e-308, 1e300};
  auto draw = [&]() {
    const int k = pick(rng);
    return k < 8 ? specials[k] : u(rng);
  };
  for (ZvSize n : {3, 4}) {
    SCOPED_TRACE(n);
    for (int round = 0; round < 400; ++round) {
      // Special values in about half the elements in the first rounds, none later.
      const bool mixed = round < 200;
      StridedMatrix a(n, n, rng), b(n, n + 1, rng), c(n, n, rng, 2);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j <= n; ++j) {
          if (j < n) a.m(i, j) = mixed ? draw() : u(rng);
          b.m(i, j) = mixed ? draw() : u(rng);
        }
      const Matrix bn(n, n, b.m, 0, 0);
      Matrix wide(n, n + 1);
      wide.setMatMulMatTrivial(a.m, b.m, 0);
      c.m.setMatMulMat(a.m, bn);
      Matrix packed(n, n);
      packed.setMatMulMat(Matrix(a.m), Matrix(bn));
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j < n; ++j) {
          ASSERT_TRUE(sameValue(c.m(i, j), wide(i, j))) << round << " (" << i << ", " << j << ")";
          ASSERT_TRUE(sameValue(packed(i, j), wide(i, j))) << round << " (" << i << ", " << j << ")";
          ASSERT_TRUE(sameValue(c.m(i, j), textbook(a.m, bn, i, j)));
        }
      EXPECT_TRUE(c.gapsIntact());
      // In place: a = a·b, then b = a·b.
      Matrix left(a.m), right(bn);
      const Matrix expectLeft = general(left, right);
      left.setMatMulMat(left, right);
      expectSameBits(left, expectLeft);
      const Matrix expectRight = general(left, right);
      right.setMatMulMat(left, right);
      expectSameBits(right, expectRight);
    }
  }
}

// The recursive product takes over when every dimension exceeds 258, with the
// scheme the sizes select, and agrees with reference dgemm.
TEST(MatrixProducts, DispatchAndRecursiveProduct) {
  struct Case {
    ZvSize m, p, q;
    uint64_t strassen, eightBlock, plainSub;
  };
  const Case cases[] = {
      {258, 258, 258, 0, 0, 0},    // plain
      {259, 259, 259, 0, 1, 8},    // odd: eight blocks of plain products
      {260, 260, 260, 1, 0, 7},    // even square: seven plain products
      {300, 259, 300, 0, 1, 8},    // non-square a: eight blocks
      {518, 518, 518, 1, 7, 56},   // seven half-size products, each split in eight
      {259, 259, 258, 0, 0, 0},    // one dimension at 258 stays plain
  };
  const Blas blas;
  std::mt19937 rng(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.p << " by " << c.p << "x" << c.q);
    const Matrix a = random(c.m, c.p, rng), b = random(c.p, c.q, rng);
    Matrix r(c.m, c.q);
    zorvek::detail::productPaths() = {};
    r.setMatMulMat(a, b);
    const zorvek::detail::ProductPaths paths = zorvek::detail::productPaths();
    EXPECT_EQ(paths.strassen, c.strassen);
    EXPECT_EQ(paths.eightBlock, c.eightBlock);
    EXPECT_EQ(paths.plainSubProducts, c.plainSub);
    if (!blas.dgemm) continue;
    const Matrix ref = blas.product(a, b);
    Matrix diff(c.m, c.q);
    diff.setMatSubMat(r, ref);
    EXPECT_LE(frobenius(diff), 16.0 * c.p * 2.220446049250313e-16 * frobenius(a) * frobenius(b));
  }
  if (!blas.dgemm) GTEST_SKIP() << "reference BLAS is not installed";
}

TEST(MatrixProducts, TransposedAndAccumulatingForms) {
  std::mt19937 rng(4);
  StridedMatrix a(5, 4, rng), b(6, 4, rng), c(4, 6, rng), t(5, 6, rng);
  Matrix abt(5, 6), bt(4, 6);
  abt.setMatMulTransMat(a.m, b.m);
  bt.setTransposeOf(b.m);
  expectTextbook(abt, a.m, bt);
  Matrix trivial(5, 6);
  trivial.setMatMulTransMatTrivial(a.m, b.m);
  EXPECT_EQ(values(trivial), values(abt));
  Matrix blocked(5, 6);
  blocked.setMatMulTransMatBlocked(a.m, b.m);
  EXPECT_TRUE(blocked.isEqual(abt, 1e-14));
  const Matrix before(t.m);
  t.m.setSelfAddScaMulMatMulMat(-0.5, a.m, c.m);
  for (ZvSize i = 0; i < 5; ++i)
    for (ZvSize j = 0; j < 6; ++j) {
      double x = before(i, j);
      for (ZvSize k = 0; k < 4; ++k) x += (-0.5 * a.m(i, k)) * c.m(k, j);
      EXPECT_TRUE(sameBits(t.m(i, j), x));
    }
  EXPECT_TRUE(t.gapsIntact());
  Matrix blockedAb(5, 6);
  blockedAb.setMatMulMatBlocked(a.m, c.m);
  Matrix plainAb(5, 6);
  plainAb.setMatMulMat(a.m, c.m);
  EXPECT_TRUE(blockedAb.isEqual(plainAb, 1e-14));
}

TEST(MatrixProducts, BlockDiagonalAndCongruence) {
  std::mt19937 rng(6);
  // (I ⊗ a)·b with b.rows = 7 and a.cols = 3: two blocks, b's last row unused.
  const Matrix a = random(2, 3, rng), b = random(7, 4, rng);
  Matrix r = make(4, 4, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  r.setKronIdMulMatMulMat(a, b);
  for (ZvSize blk = 0; blk < 2; ++blk)
    for (ZvSize i = 0; i < 2; ++i)
      for (ZvSize j = 0; j < 4; ++j) {
        double x = 0;
        for (ZvSize k = 0; k < 3; ++k) x += a(i, k) * b(blk * 3 + k, j);
        EXPECT_TRUE(sameBits(r(blk * 2 + i, j), x));
      }
  // aᵀ·b·a: T(i, j) starts with its k = 0 term, then this = T·a.
  const Matrix s = random(3, 2, rng), q = random(3, 3, rng);
  Matrix atba(2, 2), tm(2, 3);
  atba.setAtBA(s, q);
  for (ZvSize i = 0; i < 2; ++i)
    for (ZvSize j = 0; j < 3; ++j) {
      double x = s(0, i) * q(0, j);
      for (ZvSize k = 1; k < 3; ++k) x += s(k, i) * q(k, j);
      tm(i, j) = x;
    }
  expectTextbook(atba, tm, s);
}

TEST(MatrixProducts, TriangularAndVectorForms) {
  std::mt19937 rng(10);
  const Matrix a = random(3, 4, rng), l = random(4, 4, rng);
  Matrix full(4, 4), tl(3, 4), tls(3, 4), skip0(3, 4), ref(3, 4);
  tl.setMatMulMatTriL(a, l);
  skip0.setMatMulMatTriLSkip(a, l, 0);
  tls.setMatMulMatTriLSkip(a, l, 2);
  EXPECT_EQ(values(skip0), values(tl));
  for (ZvSize i = 0; i < 3; ++i)
    for (ZvSize j = 0; j < 4; ++j) {
      double x = 0, y = 0;
      for (ZvSize k = j; k < 4; ++k) x += a(i, k) * l(k, j);
      for (ZvSize k = std::max<ZvSize>(j, 2); k < 4; ++k) y += a(i, k) * l(k, j);
      EXPECT_TRUE(sameBits(tl(i, j), x));
      EXPECT_TRUE(sameBits(tls(i, j), y));
    }
  const Vector u = vec({1, -2, 0.5}), v = vec({3, 0.25});
  Matrix outer(3, 2), self(3, 3);
  outer.setVecMulVec(u, v);
  self.setVecMulVec(u, u);
  for (ZvSize i = 0; i < 3; ++i) {
    for (ZvSize j = 0; j < 2; ++j) EXPECT_EQ(outer(i, j), u[i] * v[j]);
    for (ZvSize j = 0; j < 3; ++j) EXPECT_TRUE(sameBits(self(i, j), self(j, i)));
  }
  Matrix row(1, 4);
  row.setVecMulMat(u, a);
  Matrix um(1, 3);
  um.setArray(u.data);
  expectTextbook(row, um, a);
  // A column target written through its stride.
  Matrix parent = make(3, 2, {0, 7, 0, 7, 0, 7});
  Matrix col(3, 1, parent, 0, 0);
  const Vector w = vec({1, 2, 3, 4});
  col.setMatMulVec(a, w);
  for (ZvSize i = 0; i < 3; ++i) {
    double x = 0;
    for (ZvSize j = 0; j < 4; ++j) x += a(i, j) * w[j];
    EXPECT_TRUE(sameBits(parent(i, 0), x));
    EXPECT_EQ(parent(i, 1), 7.0);
  }
}

TEST(MatrixProducts, Builders) {
  Matrix z(3, 3);
  ZvMatrix_setZero(&z);
  z.setSymmetric(make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(values(z), (std::vector<double>{0, 3, 5, 3, 0, 7, 5, 7, 0}));
  Matrix s = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  s.setSymmetric();
  EXPECT_EQ(values(s), (std::vector<double>{1, 3, 5, 3, 5, 7, 5, 7, 9}));
  Matrix tl(3, 3);
  tl.setSymmetricTriL(make(3, 3, {1, 99, 99, 2, 3, 99, 4, 5, 6}));
  EXPECT_EQ(values(tl), (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
  const Matrix m = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Matrix p(3, 3);
  p.setPermutation(m, vec({2.9, 0.0, 1.2}));
  EXPECT_EQ(values(p), (std::vector<double>{9, 7, 8, 3, 1, 2, 6, 4, 5}));
  // Indexes that are not finite or outside the 32-bit range are skipped.
  Matrix q = make(2, 2, {-1, -1, -1, -1});
  q.setPermutation(m, vec({kNaN, 1e12}));
  EXPECT_EQ(values(q), (std::vector<double>{-1, -1, -1, -1}));
  Matrix mn(1, 3);
  mn.setMin(make(1, 3, {kNaN, 1, 5}), make(1, 3, {0, kNaN, 4}));
  EXPECT_TRUE(std::isnan(mn(0, 0)));
  EXPECT_EQ(mn(0, 1), 1.0);
  EXPECT_EQ(mn(0, 2), 4.0);
}
