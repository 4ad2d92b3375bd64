// Dense matrix: element-wise, diagonal and fixed-shape operations, small products and
// Kronecker forms, against plain reference loops on strided views.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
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

// Two NaNs count as equal whatever their sign or payload, since which NaN an expression passes on
// is not fixed by the formula. Anything else goes through sameBits, so no tolerance hides a
// different rounding.
bool sameOrBothNaN(double a, double b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Element (i, j) of a x b by the textbook loop (ascending k from 0).
double productAt(const ZvMatrix& a, const ZvMatrix& b, ZvSize i, ZvSize j) {
  // Starting from +0.0 is part of the expected bits: +0.0 + -0.0 is +0.0, so a product that
  // started from its first term could end in -0.0 and differ. With a.cols == 0 the result is this
  // +0.0.
  double s = 0.0;
  // Both operands are read through their own stride, row by row, so views and packed matrices work
  // alike. The caller must pass a.cols equal to b.rows; nothing here checks it.
  for (ZvSize k = 0; k < a.cols; ++k) s += a.data[i * a.stride + k] * b.data[k * b.stride + j];
  return s;
}

}  // namespace

// Every element-wise and diagonal member against a reference computation, on views
// whose stride exceeds their width, and with the target as an operand where allowed.
TEST(MatrixOps, ElementWiseAndDiagonalMembersMatchTheReference) {
  // The lambdas below capture both scalars by reference. They differ in size and sign, so a member
  // that swapped them in a two-scalar form would give other values.
  const double s = 1.5, t = -0.75;
  // Holds references only, so the operands must outlive it. That lets the aliased run further down
  // pass the target itself as a while b, c, d and v stay the same.
  struct In {
    const Matrix &a, &b, &c, &d;
    const Vector& v;
  };
  using Op = std::function<void(Matrix&, const In&)>;
  // Reference value of element (i, j) given the operands and the target's old value.
  using Ref = std::function<double(const In&, ZvSize, ZvSize, double)>;
  // Pairs a call with its expected result: op runs the member on the whole target, and ref then
  // gives one element from the same operands plus the value the target held before the call.
  struct Case {
    const char* name;
    Op op;
    Ref ref;
    // The aliased run is compared with the result of the separate-target run. That works only if
    // the old target contents do not matter, so setMatAddMatDiagonal, which keeps the old
    // off-diagonal values, has false here, as do the transposes and the forms that do not read a.
    bool alias;  // may the target be the first matrix operand
  };
  auto A = [](const Matrix& m, ZvSize i, ZvSize j) { return m(i, j); };
  // Results are compared bit for bit, so each ref must round as its member does: the order and
  // grouping of its operations are part of the expectation. Rewriting one into an algebraically
  // equal form can make the test fail.
  const std::vector<Case> cases = {
      {"setMatAddMat", [](Matrix& r, const In& x) { r.setMatAddMat(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) + A(x.b, i, j); }, true},
      {"setMatSubMat", [](Matrix& r, const In& x) { r.setMatSubMat(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) - A(x.b, i, j); }, true},
      {"setMatAddMatAddMatSubMat", [](Matrix& r, const In& x) { r.setMatAddMatAddMatSubMat(x.a, x.b, x.c, x.d); },
       [&](const In& x, ZvSize i, ZvSize j, double) {
         // The sum runs strictly from left to right. With a = 1, b = 1e16, c = -1e16 and d = 0
         // this gives 0, because 1 is lost in the first addition, while a + (b + c) would give 1.
         return ((A(x.a, i, j) + A(x.b, i, j)) + A(x.c, i, j)) - A(x.d, i, j);
       },
       true},
      {"setScaMulMat", [&](Matrix& r, const In& x) { r.setScaMulMat(s, x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * s; }, true},
      {"setSelfAddScaMulMat", [&](Matrix& r, const In& x) { r.setSelfAddScaMulMat(s, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double old) { return A(x.b, i, j) * s + old; }, false},
      {"setMatAddScaMulMat", [&](Matrix& r, const In& x) { r.setMatAddScaMulMat(x.a, s, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.b, i, j) * s + A(x.a, i, j); }, true},
      {"setScaMulMatAddScaMulMat", [&](Matrix& r, const In& x) { r.setScaMulMatAddScaMulMat(s, x.a, t, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * s + A(x.b, i, j) * t; }, true},
      {"setMatAddScaMulMatAddScaMulMat",
       [&](Matrix& r, const In& x) { r.setMatAddScaMulMatAddScaMulMat(x.a, s, x.b, t, x.c); },
       [&](const In& x, ZvSize i, ZvSize j, double) {
         // The first scaled operand is added to a before the second scaled one joins, so the two
         // products are not summed with each other first.
         return (A(x.b, i, j) * s + A(x.a, i, j)) + A(x.c, i, j) * t;
       },
       true},
      {"setMatAddTransMatMulSca", [&](Matrix& r, const In& x) { r.setMatAddTransMatMulSca(x.a, x.b, s); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return (A(x.a, i, j) + A(x.b, j, i)) * s; }, true},
      {"setMatAddIdentity", [&](Matrix& r, const In& x) { r.setMatAddIdentity(x.a, s); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? A(x.a, i, j) + s : A(x.a, i, j); }, true},
      {"setMatEMulMat", [](Matrix& r, const In& x) { r.setMatEMulMat(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * A(x.b, i, j); }, true},
      {"setMatEDivMat", [](Matrix& r, const In& x) { r.setMatEDivMat(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) / A(x.b, i, j); }, true},
      {"setScaMulMatEMulMat", [&](Matrix& r, const In& x) { r.setScaMulMatEMulMat(s, x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return (A(x.a, i, j) * s) * A(x.b, i, j); }, true},
      {"setAbs", [](Matrix& r, const In& x) { r.setAbs(x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return std::fabs(A(x.a, i, j)); }, true},
      {"setSqrt", [](Matrix& r, const In& x) { r.setSqrt(x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return std::sqrt(A(x.a, i, j)); }, true},
      {"setTransposeOf", [](Matrix& r, const In& x) { r.setTransposeOf(x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, j, i); }, false},
      {"setTransposeOfTriU", [](Matrix& r, const In& x) { r.setTransposeOfTriU(x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return j <= i ? A(x.a, j, i) : 0.0; }, false},
      {"setCrossTerms", [](Matrix& r, const In& x) { r.setCrossTerms(x.v); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return x.v[j] * x.v[i]; }, false},
      {"setMatMulDiag", [](Matrix& r, const In& x) { r.setMatMulDiag(x.a, x.v); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * x.v[j]; }, true},
      {"setDiagMulMat", [](Matrix& r, const In& x) { r.setDiagMulMat(x.v, x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * x.v[i]; }, true},
      {"setMatMulMatDiagonal", [](Matrix& r, const In& x) { r.setMatMulMatDiagonal(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return A(x.a, i, j) * A(x.b, j, j); }, true},
      {"setSelfMulMatDiagonal", [](Matrix& r, const In& x) { r.setSelfMulMatDiagonal(x.b); },
       [&](const In& x, ZvSize, ZvSize j, double old) { return old * A(x.b, j, j); }, false},
      {"setIdentity", [&](Matrix& r, const In&) { r.setIdentity(s); },
       [&](const In&, ZvSize i, ZvSize j, double) { return i == j ? s : 0.0; }, false},
      {"setIdentity with mask", [&](Matrix& r, const In&) { r.setIdentity(s, 5); },
       [&](const In&, ZvSize i, ZvSize j, double) { return i == j && (i == 0 || i == 2) ? s : 0.0; }, false},
      {"setDiag(vector)", [](Matrix& r, const In& x) { r.setDiag(x.v); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? x.v[i] : 0.0; }, false},
      {"setDiagSquared(vector)", [](Matrix& r, const In& x) { r.setDiagSquared(x.v); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? x.v[i] * x.v[i] : 0.0; }, false},
      {"setDiag(array)", [](Matrix& r, const In& x) { r.setDiag(x.v.data); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? x.v[i] : 0.0; }, false},
      {"setDiagSquared(array)", [](Matrix& r, const In& x) { r.setDiagSquared(x.v.data); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? x.v[i] * x.v[i] : 0.0; }, false},
      {"setSqrtDiagonal", [](Matrix& r, const In& x) { r.setSqrtDiagonal(x.a); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? std::sqrt(A(x.a, i, i)) : 0.0; }, true},
      {"setMatEMulMatDiagonal", [](Matrix& r, const In& x) { r.setMatEMulMatDiagonal(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) { return i == j ? A(x.a, i, i) * A(x.b, i, i) : 0.0; }, true},
      {"setMatAddMatDiagonal", [](Matrix& r, const In& x) { r.setMatAddMatDiagonal(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double old) { return i == j ? A(x.a, i, i) + A(x.b, i, i) : old; },
       false},
      {"setMatAddDiagVec", [](Matrix& r, const In& x) { r.setMatAddDiagVec(x.a, x.v); },
       [&](const In& x, ZvSize i, ZvSize j, double old) { return i == j ? A(x.a, i, i) + x.v[i] : old; }, false},
      {"setMin", [](Matrix& r, const In& x) { r.setMin(x.a, x.b); },
       [&](const In& x, ZvSize i, ZvSize j, double) {
         // b is taken only when it is strictly smaller. A NaN on either side makes the comparison
         // false and keeps a, so the NaN in a stays NaN; on a tie, including +0.0 against -0.0,
         // a's bits stay too.
         return A(x.b, i, j) < A(x.a, i, j) ? A(x.b, i, j) : A(x.a, i, j);
       },
       true},
  };
  std::mt19937 rng(42);
  const ZvSize n = 5;
  StridedMatrix sa(n, n, rng), sb(n, n, rng), sc(n, n, rng), sd(n, n, rng);
  // The NaN sits off the diagonal, so forms that use just the diagonal, such as setSqrtDiagonal,
  // must still give 0 at (1, 3), while setTransposeOf and setTransposeOfTriU must carry it to (3,
  // 1).
  sa.m(1, 3) = kNaN;  // NaN handling follows the same expressions
  // A negative zero on the diagonal makes the sign of zero count: setMatEDivMat turns a nonzero
  // a(2, 2) into an infinity of the opposite sign, and setMatMulMatDiagonal scales the whole of
  // column 2 by it.
  sb.m(2, 2) = -0.0;
  // One entry for each of the n rows and columns, since the diagonal forms index it by i or by j.
  const Vector v = vec({0.5, -2, 3, 1e-3, -7});
  const In in{sa.m, sb.m, sc.m, sd.m, v};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StridedMatrix target(n, n, rng, 2);
    // Taken before the call because the updating members need it: setSelfMulMatDiagonal, for one,
    // expects the old value times b(j, j), and the target no longer holds that afterwards.
    const Matrix old(target.m);
    c.op(target.m, in);
    // A member that looped over the stride rather than the width would still give the right
    // elements; this catches its writes between the rows.
    EXPECT_TRUE(target.gapsIntact());
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < n; ++j)
        EXPECT_TRUE(sameOrBothNaN(target.m(i, j), c.ref(in, i, j, old(i, j))))
            << "(" << i << ", " << j << "): " << target.m(i, j) << " vs " << c.ref(in, i, j, old(i, j));
    // target has just been checked against the reference, so matching it shows the aliased result
    // to be right as well.
    if (c.alias) {
      // The same call with the target as its own first operand.
      StridedMatrix self(n, n, rng, 1);
      // The call overwrites its first operand, and sa is still needed by the later cases, so the
      // aliased run works on separate storage holding the same values.
      self.m = sa.m;
      const In aliased{self.m, sb.m, sc.m, sd.m, v};
      c.op(self.m, aliased);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j < n; ++j) EXPECT_TRUE(sameOrBothNaN(self.m(i, j), target.m(i, j))) << i << "," << j;
    }
  }
}

// Element and mirror element must both be read before either is written. Here (0, 1) and (1, 0)
// both become (2 + 4) * 0.5 = 3; a plain row-by-row overwrite would compute (1, 0) from the new 3
// and give (4 + 3) * 0.5 = 3.5.
TEST(MatrixOps, SymmetrisingWithTheTargetAsTransposedOperand) {
  Matrix p = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  p.setMatAddTransMatMulSca(p, p, 0.5);
  EXPECT_EQ(values(p), (std::vector<double>{1, 3, 5, 3, 5, 7, 5, 7, 9}));
}

// The diagonal ends at the smaller of the two dimensions and all other elements are cleared, so
// the fourth row of the 4 x 3 matrix stays zero.
TEST(MatrixOps, IdentityOfNonSquareMatricesStaysInside) {
  Matrix tall(4, 3);
  tall.setIdentity(2.0);
  EXPECT_EQ(values(tall), (std::vector<double>{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));
  // The mask has bit 3 set, but a 4 x 3 matrix has no element (3, 3), so that bit must be ignored.
  // The earlier 2s turning into 1s show that the old contents are replaced.
  tall.setIdentity(1.0, 0xF);
  EXPECT_EQ(values(tall), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  Matrix wide(2, 3);
  // 5 is binary 101: bit 0 sets (0, 0), the clear bit 1 leaves (1, 1) at zero, and bit 2 has no
  // row in a 2 x 3 matrix.
  wide.setIdentity(1.0, 5);
  EXPECT_EQ(values(wide), (std::vector<double>{1, 0, 0, 0, 0, 0}));
}

// The vector runs along whichever dimension is longer than one: v[i] is added down a single
// column, v[j] along a single row.
TEST(MatrixOps, AddVectorToRowOrColumn) {
  Matrix col(3, 1);
  col.setMatAddVec(make(3, 1, {1, 2, 3}), vec({10, 20, 30}));
  EXPECT_EQ(values(col), (std::vector<double>{11, 22, 33}));
  Matrix row(1, 2);
  row.setMatAddVec(make(1, 2, {1, 2}), vec({5, 6}));
  EXPECT_EQ(values(row), (std::vector<double>{6, 8}));
  // The 9s are markers. A 2 x 2 operand is neither a row nor a column, and the expected result is
  // that the target is not written at all.
  Matrix sq = make(2, 2, {9, 9, 9, 9});
  sq.setMatAddVec(make(2, 2, {1, 2, 3, 4}), vec({1, 1}));
  EXPECT_EQ(values(sq), (std::vector<double>{9, 9, 9, 9}));
}

TEST(MatrixOps, FixedShapeBuilders) {
  Matrix r(3, 3);
  r.setQuat(ZvQuaternion{1, 0, 0, 0});
  EXPECT_EQ(values(r), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The entries are quadratic in the components and setQuat does not normalise, so w = 2 gives 4
  // times the identity. Callers who want a pure rotation must pass a unit quaternion.
  r.setQuat(ZvQuaternion{2, 0, 0, 0});
  EXPECT_EQ(values(r), (std::vector<double>{4, 0, 0, 0, 4, 0, 0, 0, 4}));
  r.setRotateZ(M_PI / 2);
  // M_PI / 2 is only the nearest double to a right angle, so its cosine is about 6e-17 instead of
  // 0; hence the tolerance of 1e-16 in the comparison.
  const std::vector<double> rz = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(values(r)[k], rz[k], 1e-16);
  r.setRotateX(0.3);
  EXPECT_EQ(r(1, 2), -std::sin(0.3));
  EXPECT_EQ(r(2, 1), std::sin(0.3));
  // The negative sine lies below the diagonal for Y but above it for X, so a builder copied from
  // the other axis without swapping the signs fails here.
  r.setRotateY(0.3);
  EXPECT_EQ(r(0, 2), std::sin(0.3));
  EXPECT_EQ(r(2, 0), -std::sin(0.3));
  // Cross-product matrices: M(v)·u = v × u, M(-v)·u = -(v × u).
  const Vector v = vec({1, -2, 0.5}), u = vec({0.25, 3, -1});
  // v × u is (0.5, 1.125, 3.5). Every intermediate product is exact in binary, so the matrix form
  // and the direct form can be compared without a tolerance.
  Vector cross(3), out(3);
  cross.setVecCrossVec(v, u);
  r.setMcrossVec(v);
  out.setMatMulVec(r, u);
  EXPECT_EQ(values(out), values(cross));
  r.setMcrossNegVec(v);
  out.setMatMulVec(r, u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], -cross[k]);
  // Left and right multiplication matrices give the Hamilton product p·q.
  const ZvQuaternion p{0.5, -1, 2, 0.25}, q{1.5, 0.5, -0.5, 2};
  Matrix l(4, 4), rt(4, 4);
  l.setLeftQuat(p);
  rt.setRightQuat(q);
  Vector lp(4), rq(4);
  // Components are ordered w, x, y, z in the vectors. The left matrix is built from p and applied
  // to q, the right one from q and applied to p, and both must give p·q = (1.75, 2.875, 4.875,
  // 0.875).
  lp.setMatMulVec(l, vec({q.w, q.x, q.y, q.z}));
  rq.setMatMulVec(rt, vec({p.w, p.x, p.y, p.z}));
  const std::vector<double> pq = {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
                                  p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                                  p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
                                  p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(lp[k], pq[k], 1e-14);
    EXPECT_NEAR(rq[k], pq[k], 1e-14);
  }
  // The inverse rotation matrix is the transpose for a unit quaternion.
  const double h = std::sqrt(0.5);
  Matrix rq1(3, 3), rq2(3, 3);
  // A quarter turn about y, as h is the cosine and sine of 45 degrees. Its matrix is not
  // symmetric, so an inverse that forgot to transpose would be noticed.
  rq1.setQuat(ZvQuaternion{h, 0, h, 0});
  rq2.setInvQuat(ZvQuaternion{h, 0, h, 0});
  Matrix t(3, 3);
  t.setTransposeOf(rq1);
  EXPECT_TRUE(t.isEqual(rq2, 1e-15));
  // Normalisation Jacobian against a central difference of q / |q|.
  const double qa[4] = {0.3, -1.2, 0.7, 2.0};
  Matrix jac(4, 4);
  // The squared norm is 6.02, so the input is deliberately far from unit length and the scaling by
  // the norm in the Jacobian is exercised. Columns follow the input component and rows the output
  // component.
  jac.setQuatNormalizeJacobian(ZvQuaternion{qa[0], qa[1], qa[2], qa[3]});
  for (int c = 0; c < 4; ++c) {
    double hi[4], lo[4];
    std::copy(qa, qa + 4, hi);
    std::copy(qa, qa + 4, lo);
    // With a step of 1e-6 the truncation error is around 1e-12 and the rounding error around
    // 1e-10, both well below the 1e-8 allowed. A much smaller step would let rounding dominate.
    hi[c] += 1e-6, lo[c] -= 1e-6;
    // Each side is divided by its own norm, since moving one component changes the length too. One
    // shared norm would lose the off-diagonal terms of the derivative.
    const double nh = std::sqrt(hi[0] * hi[0] + hi[1] * hi[1] + hi[2] * hi[2] + hi[3] * hi[3]);
    const double nl = std::sqrt(lo[0] * lo[0] + lo[1] * lo[1] + lo[2] * lo[2] + lo[3] * lo[3]);
    for (int rrow = 0; rrow < 4; ++rrow) EXPECT_NEAR(jac(rrow, c), (hi[rrow] / nh - lo[rrow] / nl) / 2e-6, 1e-8);
  }
}

TEST(MatrixOps, SmallProducts) {
  std::mt19937 rng(5);
  StridedMatrix a(4, 3, rng), b(3, 5, rng), c(5, 2, rng), sq(3, 3, rng), w(4, 3, rng);
  // A·B·C: terms of each element in ascending k of (A·B)(j, k)·C(k, i).
  Matrix abc(4, 2);
  // The reference forms A·B first and multiplies it by C afterwards. Grouping as A·(B·C) would be
  // equal in exact arithmetic but could round differently.
  abc.setMatMulMatMulMat(a.m, b.m, c.m);
  Matrix ab(4, 5);
  ab.setMatMulMatTrivial(a.m, b.m);
  for (ZvSize j = 0; j < 4; ++j)
    for (ZvSize i = 0; i < 2; ++i) EXPECT_TRUE(sameBits(abc(j, i), productAt(ab, c.m, j, i)));
  Matrix sab(4, 5);
  // The factor is applied once to the finished sum. Scaling each term before adding could change
  // the last bits.
  sab.setScaMulMatMulMat(-2.5, a.m, b.m);
  for (ZvSize i = 0; i < 4; ++i)
    for (ZvSize j = 0; j < 5; ++j) EXPECT_TRUE(sameBits(sab(i, j), productAt(a.m, b.m, i, j) * -2.5));
  Matrix at(3, 3), ata(3, 3), tr(3, 4);
  tr.setTransposeOf(a.m);
  at.setTransMatMulMat(a.m, w.m);
  ata.setTransMatMulMat(a.m);
  for (ZvSize i = 0; i < 3; ++i)
    for (ZvSize j = 0; j < 3; ++j) {
      EXPECT_TRUE(sameBits(at(i, j), productAt(tr, w.m, i, j)));
      EXPECT_TRUE(sameBits(ata(i, j), productAt(tr, a.m, std::min(i, j), std::max(i, j))));
    }
  // Symmetric products: one triangle computed, mirrored.
  Matrix sym(4, 4), symT(4, 4);
  Matrix bt(3, 4);
  bt.setTransposeOf(w.m);
  // a and w are unrelated, so a·wᵀ is not really symmetric. That reveals which triangle is
  // computed: element (2, 1) must hold the value of (1, 2), so the upper triangle is the source
  // and the lower its copy.
  sym.setMatMulMatSymmetrical(a.m, bt);
  symT.setMatMulTransMatSymmetrical(a.m, w.m);
  for (ZvSize i = 0; i < 4; ++i)
    for (ZvSize j = 0; j < 4; ++j) {
      const ZvSize lo = std::min(i, j), hi = std::max(i, j);
      EXPECT_TRUE(sameBits(sym(i, j), productAt(a.m, bt, lo, hi)));
      EXPECT_TRUE(sameBits(symT(i, j), productAt(a.m, bt, lo, hi)));
    }
  // A·B·Aᵀ and its symmetric and diagonal forms.
  Matrix aba(4, 4), abaS(4, 4), abaD(4, 4), bs(3, 3), dg(3, 3);
  aba.setABAt(a.m, sq.m);
  // Averaging with the transpose makes bs exactly symmetric, because the addition gives the same
  // bits in either order; the symmetric form below relies on that.
  bs.setMatAddTransMatMulSca(sq.m, sq.m, 0.5);
  abaS.setABAtSymmetrical(a.m, bs);
  // Taking the square root clears everything off the diagonal, and squaring then restores the
  // diagonal up to rounding. The rounding does no harm, since the reference below uses the same
  // dg.
  dg.setSqrtDiagonal(bs);
  dg.setMatEMulMat(dg, dg);
  abaD.setABAtDiagonal(a.m, dg);
  Matrix abRow(4, 3), ref(4, 4), abS(4, 3), refS(4, 4), ad(4, 3), refD(4, 4);
  abRow.setMatMulMatTrivial(a.m, sq.m);
  abS.setMatMulMatTrivial(a.m, bs);
  ad.setMatMulMatDiagonal(a.m, dg);
  for (ZvSize i = 0; i < 4; ++i)
    for (ZvSize r = 0; r < 4; ++r) {
      double x = 0, y = 0, z = 0;
      // Multiplying by Aᵀ on the right means summing over row r of a, so no transposed copy is
      // needed.
      for (ZvSize j = 0; j < 3; ++j) x += abRow(i, j) * a.m(r, j);
      // The row of A·B comes from the larger index and the row of a from the smaller, so the lower
      // triangle is computed and mirrored. The diagonal form in the next line does the opposite.
      // Swapping the two agrees mathematically but may change bits.
      for (ZvSize j = 0; j < 3; ++j) y += abS(std::max(i, r), j) * a.m(std::min(i, r), j);
      for (ZvSize j = 0; j < 3; ++j) z += ad(std::min(i, r), j) * a.m(std::max(i, r), j);
      EXPECT_TRUE(sameBits(aba(i, r), x));
      EXPECT_TRUE(sameBits(abaS(i, r), y));
      EXPECT_TRUE(sameBits(abaD(i, r), z));
    }
}

TEST(MatrixOps, SymmetricProductBlocksGiveTheSameValues) {
  std::mt19937 rng(9);
  // These sizes cover every remainder modulo four: 12 and 8 leave 0, 9 leaves 1, 10 leaves 2 and 7
  // leaves 3.
  for (ZvSize n : {10, 12, 7, 9, 8}) {
    SCOPED_TRACE(n);
    StridedMatrix a(n, 6, rng), b(n, 6, rng);
    Matrix s(n, n), t(n, n);
    s.setMatMulTransMatSymmetrical(a.m, b.m);
    t.setMatMulTransMatTrivial(a.m, b.m);
    // a and b are independent, so t is not symmetric. Its upper triangle is the reference for both
    // halves of s, and its lower one is left out on purpose.
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = i; j < n; ++j) {
        EXPECT_TRUE(sameBits(s(i, j), t(i, j)));
        EXPECT_TRUE(sameBits(s(j, i), t(i, j)));
      }
  }
}

// aᵀa on strided views at widths with and without whole blocks of four, signed zeros,
// infinities and subnormals mixed in: the textbook bits (ascending k from +0) in both
// triangles, the target's stride gaps untouched.
TEST(MatrixOps, GramProductMatchesTheTextbookBits) {
  std::mt19937 rng(33);
  std::uniform_int_distribution<int> pick(0, 9);
  // A draw from 0 to 9 picks one of these when below 5, so about half the elements are special.
  // 1e300 squared overflows to infinity, and infinity times zero gives NaN, which is why the
  // comparison accepts NaN on both sides.
  const double specials[] = {0.0, -0.0, INFINITY, -4.9e-324, 1e300};
  for (ZvSize n : {1, 3, 4, 5, 8, 11, 15}) {
    for (ZvSize m : {1, 3, 6}) {
      SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
      StridedMatrix a(m, n, rng), g(n, n, rng, 2);
      for (ZvSize k = 0; k < m; ++k)
        for (ZvSize j = 0; j < n; ++j)
          if (const int p = pick(rng); p < 5) a.m(k, j) = specials[p];
      // Built after the special values are in place; a transpose taken earlier would give the
      // reference other inputs than the member sees.
      Matrix tr(n, m);
      tr.setTransposeOf(a.m);
      g.m.setTransMatMulMat(a.m);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j < n; ++j)
          ASSERT_TRUE(sameOrBothNaN(g.m(i, j), productAt(tr, a.m, std::min(i, j), std::max(i, j))))
              << i << ", " << j;
      EXPECT_TRUE(g.gapsIntact());
    }
  }
}

TEST(MatrixOps, KroneckerForms) {
  const Matrix a = make(2, 2, {1, 2, 3, 4}), b = make(2, 2, {0, 5, 6, 7});
  Matrix k(4, 4);
  // Element (2i + r, 2j + c) is a(i, j) * b(r, c): (3, 2) is a(1, 1) * b(1, 0) = 4 * 6 = 24.
  k.setKronMatMulMat(a, b);
  EXPECT_EQ(values(k), (std::vector<double>{0, 5, 0, 10, 6, 7, 12, 14, 0, 15, 0, 20, 18, 21, 24, 28}));
  // Only a is transposed. The last element of the first row changes from a(0, 1) * 5 = 10 to a(1,
  // 0) * 5 = 15, while the pattern inside each block stays that of b.
  k.setKronTransMatMulMat(a, b);
  EXPECT_EQ(values(k), (std::vector<double>{0, 5, 0, 15, 6, 7, 18, 21, 0, 10, 0, 20, 12, 14, 24, 28}));
  // (vᵀ ⊗ I)·M accumulates pairs of blocks in the documented grouping.
  std::mt19937 rng(1);
  StridedMatrix m(10, 3, rng);
  for (ZvSize n : {1, 2, 4, 5}) {
    SCOPED_TRACE(n);
    Vector v(n);
    for (ZvSize p = 0; p < n; ++p) v[p] = 0.5 + p;
    // The division rounds down: n = 4 gives blocks of two rows, so rows 8 and 9 of m are not used.
    const ZvSize rows = 10 / n;
    Matrix r(rows, 3);
    r.setKronHorVecMulIdMulMat(v, m.m);
    for (ZvSize i = 0; i < rows; ++i)
      for (ZvSize j = 0; j < 3; ++j) {
        auto blk = [&](ZvSize p) { return m.m(p * rows + i, j) * v[p]; };
        // A single block is taken as it is; otherwise the first two are added before any others.
        // For n = 5 the whole sum is b4 + ((b2 + (b1 + b0)) + b3), the last block having no
        // partner; for n = 2 the loop does not run.
        double x = n == 1 ? blk(0) : blk(1) + blk(0);
        ZvSize p = 2;
        for (; n > 1 && p + 1 < n; p += 2) x = (blk(p) + x) + blk(p + 1);
        if (n > 1 && p < n) x = blk(p) + x;
        EXPECT_TRUE(sameBits(r(i, j), x));
      }
  }
  // With an empty vector there is no block to sum, and the target is expected to keep its old
  // value rather than be set to zero.
  Matrix keep = make(1, 1, {3});
  keep.setKronHorVecMulIdMulMat(Vector(), m.m);
  EXPECT_EQ(keep(0, 0), 3.0);
  // (A ⊗ I)·B against the explicit Kronecker matrix.
  StridedMatrix aa(2, 3, rng), bb(6, 4, rng);
  // (2 x 3) ⊗ (2 x 2) is 4 x 6, which fits the 6 rows of bb. The explicit route also adds the
  // products with the identity's zeros, so the results are compared within a tolerance and not by
  // bits.
  Matrix kron(4, 6), id(2, 2), direct(4, 4), viaBlocks(4, 4);
  id.setIdentity();
  kron.setKronMatMulMat(aa.m, id);
  direct.setMatMulMatTrivial(kron, bb.m);
  viaBlocks.setKronMatMulIdMulMat(aa.m, bb.m);
  EXPECT_TRUE(viaBlocks.isEqual(direct, 1e-14));
}
