// Dense matrix inverses: closed forms, LU elimination, checked, diagonal and triangular
// inverses, against LAPACK (dgetrf/dgetri through LAPACKE) and the worked examples.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_matrix_support.h"

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::make;
using testsupport::sameBits;
using testsupport::StridedMatrix;
using testsupport::thrownText;
using testsupport::values;
using zorvek::Matrix;

namespace {

// The texts name the member that detected the problem, so a 3 x 3 matrix given to setInverseSelf
// reports setInverseOf3x3, to which the work is passed.
const char* kSingular = "void zorvek::Matrix::setInverseSelf() matrix is singular";
const char* kSingular3 = "void zorvek::Matrix::setInverseOf3x3(const ZvMatrix&) matrix is singular";
const char* kNearZero = "void zorvek::Matrix::setInverseSelfChecked() determinant near 0.";
const char* kDiagonal = "void zorvek::Matrix::setInverseDiagonal(const ZvMatrix&) matrix is singular";

// LAPACKE loaded at run time, so the test needs no link-time dependency.
struct Lapacke {
  using Getrf = int (*)(int, int, int, double*, int, int*);
  using Getri = int (*)(int, int, double*, int, const int*);
  // Both pointers stay null if the library or the symbol is missing, so ok() has to be checked
  // before inverse is called.
  Getrf getrf = nullptr;
  Getri getri = nullptr;
  Lapacke() {
    // The versioned name is tried first, then the plain one. The library is not closed again,
    // because the function pointers are valid only while it stays loaded.
    void* h = dlopen("liblapacke.so.3", RTLD_NOW);
    if (!h) h = dlopen("liblapacke.so", RTLD_NOW);
    if (!h) return;
    getrf = reinterpret_cast<Getrf>(dlsym(h, "LAPACKE_dgetrf"));
    getri = reinterpret_cast<Getri>(dlsym(h, "LAPACKE_dgetri"));
  }
  bool ok() const { return getrf && getri; }
  // Row-major n x n inverse with partial pivoting.
  std::vector<double> inverse(std::vector<double> a, int n) const {
    // The order is fixed: getri needs the factors that getrf leaves in a and the row exchanges it
    // records in piv. The array is taken by value, so the caller keeps its matrix.
    std::vector<int> piv(n);
    EXPECT_EQ(getrf(101, n, n, a.data(), n, piv.data()), 0);
    EXPECT_EQ(getri(101, n, a.data(), n, piv.data()), 0);
    return a;
  }
};

// A well-conditioned random matrix: diagonally dominant with random signs.
std::vector<double> wellConditioned(int n, std::mt19937& rng) {
  // Each row has n - 1 off-diagonal elements of magnitude at most 1, while n is added to or
  // subtracted from the diagonal one. For n = 4 the diagonal is at least 3 in magnitude and the
  // others add up to at most 3. This lets elimination work without exchanging rows.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i * n + j] = u(rng) + (i == j ? (u(rng) < 0 ? -n : n) : 0.0);
  return a;
}

// The size of a sets the loop, so b must have at least as many elements.
double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0;
  for (size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

}  // namespace

TEST(MatrixInverse, AgreesWithLapackOnWellConditionedMatrices) {
  const Lapacke lapack;
  if (!lapack.ok()) GTEST_SKIP() << "LAPACKE is not installed";
  std::mt19937 rng(17);
  // The range covers the small closed forms as well as sizes that go through elimination.
  for (int n = 1; n <= 18; ++n) {
    SCOPED_TRACE(n);
    const std::vector<double> a = wellConditioned(n, rng);
    const std::vector<double> ref = lapack.inverse(a, n);
    Matrix m(n, n, a.data()), checked(n, n, a.data()), of(n, n);
    m.setInverseSelf();
    checked.setInverseSelfChecked();
    of.setInverseOf(Matrix(n, n, a.data()));
    // The two methods order their arithmetic differently, so rounding differs and the tolerance
    // grows with n.
    EXPECT_LT(maxAbsDiff(values(m), ref), 1e-14 * n);
    // These comparisons are exact, because the checked and the copying inverse must do the same
    // arithmetic as the plain one.
    EXPECT_EQ(values(checked), values(m));
    EXPECT_EQ(values(of), values(m));
    // On a strided view the result is the same, bit for bit, and the gaps untouched.
    StridedMatrix view(n, n, rng);
    // The elements are set after the gaps have been filled, and gapsIntact then shows that neither
    // setArray nor the inverse wrote between the rows.
    view.m.setArray(a.data());
    view.m.setInverseSelf();
    EXPECT_EQ(values(view.m), values(m));
    EXPECT_TRUE(view.gapsIntact());
  }
}

TEST(MatrixInverse, WorkedExamples) {
  Matrix id(4, 4);
  id.setIdentity();
  id.setInverseSelf();
  EXPECT_EQ(values(id), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  Matrix m = make(2, 2, {4, 7, 2, 6});
  m.setInverseSelf();
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is 6 -7 / -2 4 divided by 10. Those
  // decimals have no exact double, hence the small tolerance.
  const std::vector<double> want = {0.6, -0.7, -0.2, 0.4};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(values(m)[k], want[k], 2e-16);
  // A zero at (0, 0) does no harm in the 2 x 2 case, since only the determinant, here -1, is
  // divided by.
  Matrix ex = make(2, 2, {0, 1, 1, 0});
  ex.setInverseSelf();
  EXPECT_EQ(values(ex), (std::vector<double>{0, 1, 1, 0}));
  Matrix big = make(2, 2, {1e10, 0, 0, 1e10});  // determinant 1e20
  big.setInverseSelfChecked();
  EXPECT_TRUE(big.isEqual(make(2, 2, {1e-10, 0, 0, 1e-10}), 1e-25));
  Matrix zero1 = make(1, 1, {0});
  // A 1 x 1 zero is not refused by the checked inverse and becomes 1 / 0, infinity. The plain
  // inverse throws for the same matrix.
  zero1.setInverseSelfChecked();
  EXPECT_EQ(zero1(0, 0), kInf);
  // The 9 below the diagonal is ignored and replaced by 0. The diagonal gives 1/2 and 1/4, and the
  // corner is -1 * 0.5 * 0.25 = -0.125.
  Matrix tri = make(2, 2, {2, 1, 9, 4});
  tri.setInverseOfTriUSelf();
  EXPECT_EQ(values(tri), (std::vector<double>{0.5, -0.125, 0, 0.25}));
  Matrix triOf(2, 2);
  triOf.setInverseOfTriU(make(2, 2, {2, 1, 9, 4}));
  EXPECT_EQ(values(triOf), (std::vector<double>{0.5, -0.125, 0, 0.25}));
}

// The refusals with their texts; the matrix is unchanged after every throw.
TEST(MatrixInverse, RefusalsLeaveTheMatrixUnchanged) {
  struct Case {
    const char* name;
    Matrix m;
    std::function<void(Matrix&)> op;
    const char* text;
  };
  auto self = [](Matrix& m) { m.setInverseSelf(); };
  auto checked = [](Matrix& m) { m.setInverseSelfChecked(); };
  // The 4 x 4 permutation has an inverse but is still refused, because elimination does not
  // exchange rows to replace a zero pivot. In the next case the second pivot is 2 - 1 * 2 = 0. In
  // the 5 x 5 case the first four pivots are 2 and the last is 4 - 4 * 1 = 0, so the failure
  // appears only after most of the work is done and must still leave the matrix as it was.
  Case cases[] = {
      {"1x1 zero", make(1, 1, {0}), self, kSingular},
      {"2x2 singular", make(2, 2, {1, 2, 2, 4}), self, kSingular},
      {"3x3 equal rows", make(3, 3, {1, 2, 3, 1, 2, 3, 0, 1, 5}), self, kSingular3},
      {"3x3 through setInverseOf3x3", make(3, 3, {1, 2, 3, 1, 2, 3, 0, 1, 5}),
       [](Matrix& m) { m.setInverseOf3x3(m); }, kSingular3},
      {"4x4 permutation with a(0,0) = 0", make(4, 4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}), self,
       kSingular},
      // a(0, 0) passes, the second pivot is exactly 0.
      {"4x4 zero second pivot", make(4, 4, {1, 2, 0, 0, 1, 2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 2}), self, kSingular},
      {"5x5 zero last pivot", make(5, 5, {2, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 0, 2, 1, 2, 2, 2, 2, 4}),
       self, kSingular},
      {"2x2 determinant 1e-20", make(2, 2, {1e-10, 0, 0, 1e-10}), checked, kNearZero},
      {"3x3 determinant 1e-18", make(3, 3, {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}), checked, kNearZero},
      {"4x4 tiny second pivot", make(4, 4, {1, 2, 0, 0, 1, 2 + 1e-17, 1, 0, 0, 0, 3, 1, 0, 1, 0, 2}), checked,
       kNearZero},
      {"4x4 NaN pivot", make(4, 4, {kNaN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), checked, kNearZero},
      {"4x4 infinite pivot", make(4, 4, {1, 0, 0, 0, 0, kInf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), checked, kNearZero},
      {"4x4 zero second pivot, checked", make(4, 4, {1, 2, 0, 0, 1, 2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 2}), checked,
       kNearZero},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> before = values(c.m);
    EXPECT_EQ(thrownText([&] { c.op(c.m); }), c.text);
    const std::vector<double> after = values(c.m);
    ASSERT_EQ(after.size(), before.size());
    // The elements are compared by their bits. NaN is accepted against NaN separately, because its
    // bits may differ after a copy.
    for (size_t k = 0; k < before.size(); ++k) EXPECT_TRUE(sameBits(after[k], before[k]) ||
                                                           (std::isnan(after[k]) && std::isnan(before[k])));
  }
  // setInverseOf of a singular 3 x 3 reports the closed form's text.
  Matrix of(3, 3);
  // For size 3 setInverseOf uses the closed form too, so the message is that of setInverseOf3x3.
  EXPECT_EQ(thrownText([&] { of.setInverseOf(make(3, 3, {1, 2, 3, 1, 2, 3, 0, 1, 5})); }), kSingular3);
  // A NaN passes the exact tests of the plain inverse.
  Matrix nan = make(2, 2, {kNaN, 0, 0, 1});
  // A comparison of NaN with 0 is false, so the plain inverse does not throw here, whereas the
  // checked one refuses a NaN pivot.
  EXPECT_EQ(thrownText([&] { nan.setInverseSelf(); }), "");
  // The diagonal inverse replaces the elements before the failing one.
  Matrix d = make(3, 3, {2, 7, 7, 7, 0, 7, 7, 7, 4});
  Matrix t = make(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(thrownText([&] { t.setInverseDiagonal(d); }), kDiagonal);
  EXPECT_EQ(values(t), (std::vector<double>{0.5, 9, 9, 9, 9, 9, 9, 9, 9}));
  // With 8 in place of the zero, the same target is completed with 0.125 and 0.25. Its
  // off-diagonal nines stay, because only the diagonal is written.
  d(1, 1) = 8;
  t.setInverseDiagonal(d);
  EXPECT_EQ(values(t), (std::vector<double>{0.5, 9, 9, 9, 0.125, 9, 9, 9, 0.25}));
}

// The 3 x 3 closed form addresses its operand and target through their strides.
TEST(MatrixInverse, ThreeByThreeViewsKeepTheirParentIntact) {
  std::mt19937 rng(3);
  const std::vector<double> a = wellConditioned(3, rng);
  Matrix contiguous(3, 3, a.data());
  contiguous.setInverseSelf();
  StridedMatrix parent(3, 3, rng, 4);
  parent.m.setArray(a.data());
  parent.m.setInverseSelf();
  // The results must match exactly, since the stride may change the addresses but not the
  // arithmetic.
  EXPECT_EQ(values(parent.m), values(contiguous));
  EXPECT_TRUE(parent.gapsIntact());
  StridedMatrix checkedView(3, 3, rng, 2);
  checkedView.m.setArray(a.data());
  checkedView.m.setInverseSelfChecked();
  EXPECT_EQ(values(checkedView.m), values(contiguous));
  EXPECT_TRUE(checkedView.gapsIntact());
  // Operand view into a target view.
  StridedMatrix src(3, 3, rng, 5), dst(3, 3, rng, 1);
  // Operand and target are separate strided matrices, so each has to be addressed through its own
  // stride.
  src.m.setArray(a.data());
  dst.m.setInverseOf3x3(src.m);
  EXPECT_EQ(values(dst.m), values(contiguous));
  EXPECT_TRUE(dst.gapsIntact());
  // The closed form's nine results, in the documented grouping.
  const double* m = a.data();
  // These are the cofactors of the first row, and the determinant is formed from them. The
  // grouping must be kept as written: floating-point sums depend on their order, and the nine
  // results are compared bit for bit.
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[8] * m[3], c2 = m[7] * m[3] - m[4] * m[6];
  const double d = 1.0 / (m[2] * c2 + (m[1] * c1 + m[0] * c0));
  const std::vector<double> want = {c0 * d, (m[7] * m[2] - m[8] * m[1]) * d, (m[5] * m[1] - m[4] * m[2]) * d,
                                    c1 * d, (m[8] * m[0] - m[6] * m[2]) * d, (m[3] * m[2] - m[5] * m[0]) * d,
                                    c2 * d, (m[6] * m[1] - m[7] * m[0]) * d, (m[4] * m[0] - m[3] * m[1]) * d};
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(sameBits(values(contiguous)[k], want[k])) << k;
}

TEST(MatrixInverse, UpperTriangular) {
  std::mt19937 rng(23);
  // Values from 0.5 to 2 keep the diagonal away from zero, so each triangle has an inverse.
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (ZvSize n : {1, 2, 5, 9}) {
    SCOPED_TRACE(n);
    Matrix up(n, n);
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < n; ++j) up(i, j) = j >= i ? u(rng) : 99.0;  // lower part never read
    // self begins as a copy of up, including the 99s below the diagonal, while inv begins as a
    // separate matrix.
    Matrix inv(n, n), self(up), prod(n, n), clean(n, n);
    inv.setInverseOfTriU(up);
    self.setInverseOfTriUSelf();
    // Taking the transposed upper triangle and turning it back leaves out the 99s. The product
    // needs this clean matrix, because a full multiplication with up would include them.
    clean.setTransposeOfTriU(up);
    clean.setTransposeSelf();
    prod.setMatMulMat(clean, inv);
    Matrix id(n, n);
    id.setIdentity();
    EXPECT_TRUE(prod.isEqual(id, 1e-13));
    EXPECT_TRUE(self.isEqual(inv, 1e-13));
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < i; ++j) {
        // The lower part must be exactly 0 in both results. For self this means the 99s have to be
        // overwritten, not just skipped.
        EXPECT_EQ(inv(i, j), 0.0);
        EXPECT_EQ(self(i, j), 0.0);
      }
  }
}
