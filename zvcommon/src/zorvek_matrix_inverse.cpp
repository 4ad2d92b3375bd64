// Inverses of the dense matrix: closed forms up to 3 x 3, LU elimination without
// pivoting above, diagonal and upper-triangular inverses. Every refusal happens
// before anything is written.
#include <cmath>
#include <cstring>

#include "zorvek_errors.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"

namespace zorvek {

namespace {

using util::at;

// Zero refuses only an exact 0, while Near also refuses magnitudes below 1e-16. setInverseSelf
// works with the first and setInverseSelfChecked with the second.
enum class PivotTest { Zero, Near };

// Inverse of a 3 x 3 through both strides; a may be the target.
bool inverse3x3(const ZvMatrix& a, ZvMatrix& t, PivotTest test) {
  const double* r0 = a.data;
  const double* r1 = a.data + a.stride;
  const double* r2 = a.data + 2 * a.stride;
  // All nine values are loaded before the first store; without that, writing t would destroy
  // values still needed when it is also a.
  const double m0 = r0[0], m1 = r0[1], m2 = r0[2];
  const double m3 = r1[0], m4 = r1[1], m5 = r1[2];
  const double m6 = r2[0], m7 = r2[1], m8 = r2[2];
  // These cofactors of the first row give the determinant and, divided by it, the first column of
  // the inverse. For diag(2, 4, 5), c0 is 20, det is 40 and the corner becomes 0.5.
  const double c0 = m4 * m8 - m5 * m7;
  const double c1 = m5 * m6 - m8 * m3;
  const double c2 = m7 * m3 - m4 * m6;
  const double det = m2 * c2 + (m1 * c1 + m0 * c0);
  // The Near limit is absolute: 1e-6 times the identity has a determinant of about 1e-18 and is
  // refused, though Zero accepts it.
  if (test == PivotTest::Zero ? det == 0.0 : std::fabs(det) < 1e-16) return false;
  const double d = 1.0 / det;
  double* o0 = t.data;
  double* o1 = t.data + t.stride;
  double* o2 = t.data + 2 * t.stride;
  o0[0] = c0 * d, o0[1] = (m7 * m2 - m8 * m1) * d, o0[2] = (m5 * m1 - m4 * m2) * d;
  o1[0] = c1 * d, o1[1] = (m8 * m0 - m6 * m2) * d, o1[2] = (m3 * m2 - m5 * m0) * d;
  o2[0] = c2 * d, o2[1] = (m6 * m1 - m7 * m0) * d, o2[2] = (m4 * m0 - m3 * m1) * d;
  return true;
}

bool inverse2x2(Matrix& m, PivotTest test) {
  // For [4 7; 2 6] det is 10 and the result is [0.6 -0.7; -0.2 0.4]. The four copies are needed
  // because m is overwritten in place.
  const double a = m(0, 0), b = m(0, 1), c = m(1, 0), e = m(1, 1);
  const double det = a * e - b * c;
  if (test == PivotTest::Zero ? det == 0.0 : std::fabs(det) < 1e-16) return false;
  const double d = 1.0 / det;
  m(0, 0) = e * d;
  m(1, 1) = a * d;
  m(0, 1) = -b * d;
  m(1, 0) = -c * d;
  return true;
}

inline bool pivotFails(double p, PivotTest test) {
  if (test == PivotTest::Zero) return p == 0.0;
  // Written as a negated >= so that a NaN pivot fails too.
  return !(std::fabs(p) >= 1e-16) || std::isinf(p);
}

// LU inversion without pivoting of the n x n contiguous array a. False, with a
// partly overwritten, when a pivot fails the test.
bool luInverse(double* a, ZvSize n, PivotTest test) {
  auto A = [a, n](ZvSize r, ZvSize c) -> double& { return a[r * n + c]; };
  if (pivotFails(A(0, 0), test)) return false;
  // Factor: L with its diagonal in the lower triangle, unit U above it.
  for (ZvSize c = 1; c < n; ++c) A(0, c) = A(0, c) / A(0, 0);
  for (ZvSize i = 1; i < n; ++i) {
    for (ZvSize j = i; j < n; ++j) {
      double s = 0.0;
      for (ZvSize k = 0; k < i; ++k) s += A(j, k) * A(k, i);
      A(j, i) = A(j, i) - s;
    }
    // The pivot has its final value only after column i has been reduced, and it must pass before
    // row i is divided by it.
    if (pivotFails(A(i, i), test)) return false;
    if (i == n - 1) break;
    for (ZvSize j = i + 1; j < n; ++j) {
      double s = 0.0;
      for (ZvSize k = 0; k < i; ++k) s += A(i, k) * A(k, j);
      A(i, j) = (A(i, j) - s) / A(i, i);
    }
  }
  // Invert L.
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = i; j < n; ++j) {
      double x = 1.0;
      if (j != i) {
        double s = 0.0;
        // A(i, i) already holds its reciprocal here, while A(j, k) for k < j and A(j, j) still
        // belong to L. Going down the column in this order lets the inverse replace L in place.
        for (ZvSize k = i; k < j; ++k) s += A(j, k) * A(k, i);
        x = -s;
      }
      A(j, i) = x / A(j, j);
    }
  // Invert U (unit diagonal, not stored).
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = i + 1; j < n; ++j) {
      double s = 0.0;
      for (ZvSize k = i; k < j; ++k) s += (k == i ? 1.0 : A(i, k)) * A(k, j);
      A(i, j) = -s;
    }
  // U^-1 · L^-1, column by column.
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < n; ++j) {
      double s = 0.0;
      // The sum starts at the larger index because U^-1 is zero below its diagonal and L^-1 above
      // its own. With j ascending, the entries still to be read have not been overwritten. The 2 x
      // 2 example above ends with A(0, 0) = 0.5 + (-2) * (-1) = 2.5.
      for (ZvSize k = j > i ? j : i; k < n; ++k) s += (k == j ? 1.0 : A(j, k)) * A(k, i);
      A(j, i) = s;
    }
  return true;
}

// Runs the elimination on a copy, so that a failing pivot leaves m unchanged.
// Up to 24 x 24 the copy lives on the stack.
bool luInverseChecked(Matrix& m, PivotTest test) {
  const ZvSize n = m.rows;
  util::LocalBuffer<24 * 24> work(n * n);
  double* a = work.get();
  // Copying by rows drops the stride, since luInverse expects row r to start at r * n.
  for (ZvSize i = 0; i < n; ++i) std::memcpy(a + i * n, m.rowPtr(i), n * sizeof(double));
  if (!luInverse(a, n, test)) return false;
  for (ZvSize i = 0; i < n; ++i) std::memcpy(m.rowPtr(i), a + i * n, n * sizeof(double));
  return true;
}

}  // namespace

void Matrix::setInverseSelf() {
  const ZvSize n = rows;
  if (n == 0) return;
  if (n == 1) {
    if (data[0] == 0.0) throwError(ZV_SIG_MATRIX_INVERSESELF, ZV_MSG_MATRIX_SINGULAR);
    data[0] = 1.0 / data[0];
    return;
  }
  if (n == 2) {
    if (!inverse2x2(*this, PivotTest::Zero)) throwError(ZV_SIG_MATRIX_INVERSESELF, ZV_MSG_MATRIX_SINGULAR);
    return;
  }
  if (n == 3) {
    setInverseOf3x3(*this);
    return;
  }
  if (!luInverseChecked(*this, PivotTest::Zero))
    throwError(ZV_SIG_MATRIX_INVERSESELF, ZV_MSG_MATRIX_SINGULAR);
}

void Matrix::setInverseOf(const ZvMatrix& a) {
  // The copy makes this take the input's values first, so the elimination then works on this
  // alone.
  ZvMatrix_copy(this, &a);
  setInverseSelf();
}

void Matrix::setInverseOf3x3(const ZvMatrix& a) {
  if (!inverse3x3(a, *this, PivotTest::Zero))
    throwError(ZV_SIG_MATRIX_INVERSEOF3X3, ZV_MSG_MATRIX_SINGULAR);
}

void Matrix::setInverseSelfChecked() {
  const ZvSize n = rows;
  if (n == 0) return;
  if (n == 1) {
    data[0] = 1.0 / data[0];
    return;
  }
  bool ok;
  if (n == 2) {
    ok = inverse2x2(*this, PivotTest::Near);
  } else if (n == 3) {
    ok = inverse3x3(*this, *this, PivotTest::Near);
  } else {
    ok = luInverseChecked(*this, PivotTest::Near);
  }
  if (!ok) throwError(ZV_SIG_MATRIX_INVERSECHECKED, ZV_MSG_DETERMINANT_NEAR_ZERO);
}

// Only the diagonal is written; the other elements of this keep their values.
void Matrix::setInverseDiagonal(const ZvMatrix& a) {
  for (ZvSize i = 0; i < rows; ++i) {
    const double x = at(a, i, i);
    if (x == 0.0) throwError(ZV_SIG_MATRIX_INVERSEDIAGONAL, ZV_MSG_MATRIX_SINGULAR);
    (*this)(i, i) = 1.0 / x;
  }
}

void Matrix::setInverseOfTriU(const ZvMatrix& u) {
  const ZvSize n = rows;
  // Clearing the target first means that u must not share its storage; setInverseOfTriUSelf
  // handles that case.
  ZvMatrix_setZero(this);
  for (ZvSize i = 0; i < n; ++i) {
    (*this)(i, i) = 1.0 / at(u, i, i);
    // Column i is solved upwards from its diagonal, using the inverse entries below row m. For [2
    // 4; 0 5], the diagonal gives 0.5 and 0.2, and (0, 1) becomes -0.5 * (4 * 0.2) = -0.4.
    for (ZvSize m = i; m-- > 0;) {
      double s = 0.0;
      for (ZvSize k = m + 1; k <= i; ++k) s += at(u, m, k) * (*this)(k, i);
      (*this)(m, i) = -(*this)(m, m) * s;
    }
  }
}

void Matrix::setInverseOfTriUSelf() {
  const ZvSize n = rows;
  if (n == 0) return;
  Matrix& t = *this;
  t(0, 0) = 1.0 / t(0, 0);
  for (ZvSize i = 1; i < n; ++i) {
    t(i, i) = 1.0 / t(i, i);
    // Inverse element (m, i) is kept at the mirrored place (i, m). The original values above the
    // diagonal thus stay readable for later columns.
    for (ZvSize m = i; m-- > 0;) {
      double s = 0.0;
      for (ZvSize k = m + 1; k <= i; ++k) s += t(m, k) * (k < i ? t(i, k) : t(i, i));
      t(i, m) = -t(m, m) * s;
    }
  }
  // Moves the finished elements to the upper triangle and clears the lower one, which served as
  // work space. Whatever stood below the diagonal on entry is lost.
  for (ZvSize b = 0; b + 1 < n; ++b)
    for (ZvSize i = b + 1; i < cols; ++i) {
      t(b, i) = t(i, b);
      t(i, b) = 0.0;
    }
}

}  // namespace zorvek
