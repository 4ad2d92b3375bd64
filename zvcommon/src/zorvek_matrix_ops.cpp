// Element-wise, diagonal and fixed-shape operations, small products and Kronecker
// forms of the dense matrix. Expressions keep the grouping the results depend on.
#include <algorithm>
#include <cmath>

#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"
#include "zorvek_vector.h"

namespace zorvek {

using util::at;
using util::rowOf;
using RowBuffer = util::LocalBuffer<64>;

// ---- Element-wise operations --------------------------------------------------------------

#define ZV_MAT_LOOP(expr)                                  \
  do {                                                     \
    for (ZvSize i = 0, nr = rows, nc = cols; i < nr; ++i) { \
      double* d = data + i * stride;                       \
      ZV_IVDEP                                             \
      for (ZvSize j = 0; j < nc; ++j) d[j] = (expr);       \
    }                                                      \
  } while (0)
// Takes i and j from the loop that ZV_MAT_LOOP opens around the expression. The target's shape
// sets the bounds, so each operand must cover at least its rows and columns.
#define A_(m) rowOf(m, i)[j]

// Each element depends only on the same position in a and b, so either of them may be the target.
// The same holds for the other element-wise forms that read their operands through A_ alone.
void Matrix::setMatAddMat(const ZvMatrix& a, const ZvMatrix& b) { ZV_MAT_LOOP(A_(a) + A_(b)); }
void Matrix::setMatSubMat(const ZvMatrix& a, const ZvMatrix& b) { ZV_MAT_LOOP(A_(a) - A_(b)); }
void Matrix::setMatAddMatAddMatSubMat(const ZvMatrix& a, const ZvMatrix& b, const ZvMatrix& c,
                                      const ZvMatrix& e) {
  // Rounding makes the grouping visible: (1e16 + 1) + 1 stays 1e16 in doubles, while 1e16 + (1 +
  // 1) does not.
  ZV_MAT_LOOP(((A_(a) + A_(b)) + A_(c)) - A_(e));
}
void Matrix::setScaMulMat(double s, const ZvMatrix& a) { ZV_MAT_LOOP(A_(a) * s); }
// d[j] is the target's old value, read before the store to the same element.
void Matrix::setSelfAddScaMulMat(double s, const ZvMatrix& a) { ZV_MAT_LOOP(A_(a) * s + d[j]); }
void Matrix::setMatAddScaMulMat(const ZvMatrix& a, double s, const ZvMatrix& b) {
  ZV_MAT_LOOP(A_(b) * s + A_(a));
}
void Matrix::setScaMulMatAddScaMulMat(double sa, const ZvMatrix& a, double sb, const ZvMatrix& b) {
  ZV_MAT_LOOP(A_(a) * sa + A_(b) * sb);
}
void Matrix::setMatAddScaMulMatAddScaMulMat(const ZvMatrix& a, double sa, const ZvMatrix& b, double sb,
                                            const ZvMatrix& c) {
  ZV_MAT_LOOP((A_(b) * sa + A_(a)) + A_(c) * sb);
}
void Matrix::setMatAddIdentity(const ZvMatrix& a, double s) { ZV_MAT_LOOP(i == j ? A_(a) + s : A_(a)); }
void Matrix::setMatEMulMat(const ZvMatrix& a, const ZvMatrix& b) { ZV_MAT_LOOP(A_(a) * A_(b)); }
void Matrix::setMatEDivMat(const ZvMatrix& a, const ZvMatrix& b) { ZV_MAT_LOOP(A_(a) / A_(b)); }
void Matrix::setScaMulMatEMulMat(double s, const ZvMatrix& a, const ZvMatrix& b) {
  // With no gap between rows in any of the three, one flat loop covers the whole matrix. It keeps
  // the grouping (a * s) * b of the general path, so both give the same values.
  if (stride == cols && a.stride == cols && b.stride == cols) {
    const ZvSize n = rows * cols;
    for (ZvSize k = 0; k < n; ++k) data[k] = (a.data[k] * s) * b.data[k];
    return;
  }
  ZV_MAT_LOOP((A_(a) * s) * A_(b));
}
void Matrix::setAbs(const ZvMatrix& a) { ZV_MAT_LOOP(std::fabs(A_(a))); }
void Matrix::setSqrt(const ZvMatrix& a) { ZV_MAT_LOOP(std::sqrt(A_(a))); }
// Reads the mirrored element, so a must not be this: an element below the diagonal would be taken
// from a place already overwritten.
void Matrix::setTransposeOf(const ZvMatrix& a) { ZV_MAT_LOOP(at(a, j, i)); }
// Only the upper triangle of u is read; whatever it stores below the diagonal is taken as zero.
void Matrix::setTransposeOfTriU(const ZvMatrix& u) { ZV_MAT_LOOP(j <= i ? at(u, j, i) : 0.0); }
// The outer product of v with itself: v = (2, 3) gives [4 6; 6 9].
void Matrix::setCrossTerms(const ZvVector& v) { ZV_MAT_LOOP(v.data[j] * v.data[i]); }
// Scales column j by v[j], whereas setDiagMulMat below scales row i by v[i].
void Matrix::setMatMulDiag(const ZvMatrix& a, const ZvVector& v) { ZV_MAT_LOOP(A_(a) * v.data[j]); }
void Matrix::setDiagMulMat(const ZvVector& v, const ZvMatrix& a) { ZV_MAT_LOOP(A_(a) * v.data[i]); }
void Matrix::setMatMulMatDiagonal(const ZvMatrix& a, const ZvMatrix& dg) {
  ZV_MAT_LOOP(A_(a) * at(dg, j, j));
}
void Matrix::setSelfMulMatDiagonal(const ZvMatrix& dg) { ZV_MAT_LOOP(d[j] * at(dg, j, j)); }

void Matrix::setMatAddTransMatMulSca(const ZvMatrix& a, const ZvMatrix& b, double s) {
  // Only b is read at mirrored positions in the loop form, so only sharing with b calls for the
  // pairwise path.
  if (b.data != data) {
    ZV_MAT_LOOP((A_(a) + at(b, j, i)) * s);
    return;
  }
  // b is this: each mirrored pair is read before either is written.
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = i; j < cols; ++j) {
      // The pairwise path writes (j, i) as well, so this must be square. With a and b both this
      // and s = 0.5, the pair 2 and 4 becomes 3 and 3, which makes the matrix symmetric.
      const double x = (at(a, i, j) + at(b, j, i)) * s;
      const double y = (at(a, j, i) + at(b, i, j)) * s;
      (*this)(i, j) = x;
      (*this)(j, i) = y;
    }
}

#undef A_

// Handles a column or a row, chosen by the shape of a; for other shapes this is left unchanged. A
// 1 x 1 input takes the column branch.
void Matrix::setMatAddVec(const ZvMatrix& a, const ZvVector& v) {
  if (a.cols == 1) {
    for (ZvSize i = 0; i < rows; ++i) (*this)(i, 0) = at(a, i, 0) + v.data[i];
  } else if (a.rows == 1) {
    for (ZvSize j = 0; j < cols; ++j) (*this)(0, j) = v.data[j] + at(a, 0, j);
  }
}

// ---- Diagonal operations ------------------------------------------------------------------------

// Only the diagonal that exists: (i, i) for i >= cols lies outside a tall matrix.
void Matrix::setIdentity(double s) {
  ZvMatrix_setZero(this);
  const ZvSize n = rows < cols ? rows : cols;
  for (ZvSize i = 0; i < n; ++i) (*this)(i, i) = s;
}

void Matrix::setIdentity(double s, uint64_t mask) {
  ZvMatrix_setZero(this);
  // Bit i of the mask selects element (i, i): mask 5 sets (0, 0) and (2, 2). The bound of 64 keeps
  // the shift within the width of the mask.
  for (ZvSize i = 0; i < rows && i < cols && i < 64; ++i)
    if ((mask >> i) & 1u) (*this)(i, i) = s;
}

// The loop runs over all rows, so this needs at least as many columns as rows, and v at least as
// many elements.
void Matrix::setDiag(const ZvVector& v) {
  ZvMatrix_setZero(this);
  for (ZvSize i = 0; i < rows; ++i) (*this)(i, i) = v.data[i];
}

void Matrix::setDiagSquared(const ZvVector& v) {
  ZvMatrix_setZero(this);
  for (ZvSize i = 0; i < rows; ++i) (*this)(i, i) = v.data[i] * v.data[i];
}

// Stops at the shorter side, so p has to supply min(rows, cols) values.
void Matrix::setDiag(const double* p) {
  ZvMatrix_setZero(this);
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) (*this)(i, i) = p[i];
}

void Matrix::setDiagSquared(const double* p) {
  ZvMatrix_setZero(this);
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) (*this)(i, i) = p[i] * p[i];
}

void Matrix::setSqrtDiagonal(const ZvMatrix& a) { ZV_MAT_LOOP(i == j ? std::sqrt(at(a, i, i)) : 0.0); }

void Matrix::setMatEMulMatDiagonal(const ZvMatrix& a, const ZvMatrix& b) {
  // Row by row, reading the diagonal element before the row is cleared, so a or b
  // may be this.
  const ZvSize n = std::min(rows, cols);
  for (ZvSize i = 0; i < rows; ++i) {
    // Rows below the last diagonal element of a tall matrix are only cleared.
    const double x = i < n ? at(a, i, i) * at(b, i, i) : 0.0;
    std::fill_n(rowPtr(i), cols, 0.0);
    if (i < n) (*this)(i, i) = x;
  }
}

// Touches the diagonal alone; the rest of this keeps its old values and is not copied from a.
void Matrix::setMatAddMatDiagonal(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) (*this)(i, i) = at(a, i, i) + at(b, i, i);
}

void Matrix::setMatAddDiagVec(const ZvMatrix& a, const ZvVector& v) {
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) (*this)(i, i) = at(a, i, i) + v.data[i];
}

#undef ZV_MAT_LOOP

// ---- Fixed-shape builders ----------------------------------------------------------------------

void Matrix::setQuat(const ZvQuaternion& q) {
  // q is not normalized here, so a quaternion of length 2 gives a rotation scaled by 4. For w = x
  // = sqrt(0.5), a quarter turn about x, r1[2] becomes -1 and r2[1] becomes 1.
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  const double ww = w * w, xx = x * x, yy = y * y, zz = z * z;
  double* r0 = rowPtr(0);
  double* r1 = rowPtr(1);
  double* r2 = rowPtr(2);
  r0[0] = ((ww + xx) - yy) - zz;
  r0[1] = 2.0 * (x * y - w * z);
  r0[2] = 2.0 * (w * y + x * z);
  r1[0] = 2.0 * (w * z + x * y);
  r1[1] = (yy + (ww - xx)) - zz;
  r1[2] = 2.0 * (y * z - w * x);
  r2[0] = 2.0 * (x * z - w * y);
  r2[1] = 2.0 * (y * z + w * x);
  r2[2] = ((ww - xx) - yy) + zz;
}

// Inverts into a local copy first, so q itself is not changed.
void Matrix::setInvQuat(const ZvQuaternion& q) {
  ZvQuaternion inv;
  ZvQuaternion_inverse(&q, &inv);
  setQuat(inv);
}

namespace {

// Fills only the leading 3 x 3 block from a row-major list, so m must have at least that size and
// anything beyond it stays.
void setRows3(Matrix& m, const double (&v)[9]) {
  for (ZvSize i = 0; i < 3; ++i)
    for (ZvSize j = 0; j < 3; ++j) m(i, j) = v[3 * i + j];
}

void setRows4(Matrix& m, const double (&v)[16]) {
  for (ZvSize i = 0; i < 4; ++i)
    for (ZvSize j = 0; j < 4; ++j) m(i, j) = v[4 * i + j];
}

}  // namespace

// The angle is in radians and positive turns take y towards z: at a quarter turn (0, 1, 0) becomes
// (0, 0, 1).
void Matrix::setRotateX(double angle) {
  double s, c;
  ::sincos(angle, &s, &c);
  setRows3(*this, {1, 0, 0, 0, c, -s, 0, s, c});
}

void Matrix::setRotateY(double angle) {
  double s, c;
  ::sincos(angle, &s, &c);
  // The sines have the opposite places from the X and Z forms because a positive turn about y
  // takes z towards x.
  setRows3(*this, {c, 0, s, 0, 1, 0, -s, 0, c});
}

void Matrix::setRotateZ(double angle) {
  double s, c;
  ::sincos(angle, &s, &c);
  setRows3(*this, {c, -s, 0, s, c, 0, 0, 0, 1});
}

// The product of this matrix with a vector u is the cross product v x u. The negated form below is
// its transpose and gives u x v.
void Matrix::setMcrossVec(const ZvVector& v) {
  const double* p = v.data;
  setRows3(*this, {0, -p[2], p[1], p[2], 0, -p[0], -p[1], p[0], 0});
}

void Matrix::setMcrossNegVec(const ZvVector& v) {
  const double* p = v.data;
  setRows3(*this, {0, p[2], -p[1], -p[2], 0, p[0], p[1], -p[0], 0});
}

// Multiplying a quaternion p, written as (w, x, y, z), by this matrix gives the product q * p.
// setRightQuat gives p * q and differs only in the signs of the off-diagonal terms of the lower 3
// x 3 block.
void Matrix::setLeftQuat(const ZvQuaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  setRows4(*this, {w, -x, -y, -z, x, w, -z, y, y, z, w, -x, z, -y, x, w});
}

void Matrix::setRightQuat(const ZvQuaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  setRows4(*this, {w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w});
}

void Matrix::setQuatNormalizeJacobian(const ZvQuaternion& q) {
  double c[4] = {q.w, q.x, q.y, q.z};
  // The vector borrows the local array c, so no storage is passed to it.
  const ZvVector v{c, 4, ZV_DATA_BORROWED};
  const double len = ZvVector_cartesianLength(&v);
  const double r = 1.0 / len;
  // The derivative of q / |q| is I / |q| - q * q^T / |q|^3; f is the factor of the second term and
  // the last loop adds the first. For q = (2, 0, 0, 0), r is 0.5 and f is -0.125, so (0, 0) is 4 *
  // -0.125 + 0.5 = 0 and the other diagonal elements are 0.5.
  const double f = -r * r * r;
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) (*this)(i, j) = (c[j] * c[i]) * f;
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) (*this)(i, i) += r;
}

// ---- Small products ------------------------------------------------------------------------------

void Matrix::setMatMulMatMulMat(const ZvMatrix& a, const ZvMatrix& b, const ZvMatrix& c) {
  // For every (j, i) the terms arrive in ascending k, each (A·B)(j, k) summed over l.
  ZvMatrix_setZero(this);
  for (ZvSize j = 0; j < a.rows; ++j) {
    const double* ar = rowOf(a, j);
    double* d = rowPtr(j);
    for (ZvSize k = 0; k < c.rows; ++k) {
      // One element of A·B is formed at a time and spread over row j at once, so no intermediate
      // matrix is needed. The target is cleared and filled meanwhile and must not be one of the
      // operands.
      double ab = 0.0;
      for (ZvSize l = 0; l < a.cols; ++l) ab += ar[l] * at(b, l, k);
      const double* cr = rowOf(c, k);
      for (ZvSize i = 0; i < c.cols; ++i) d[i] += ab * cr[i];
    }
  }
}

void Matrix::setScaMulMatMulMat(double s, const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    const double* ar = rowOf(a, i);
    // The row is cleared before a and b are read, so neither may share storage with this.
    std::fill_n(d, cols, 0.0);
    for (ZvSize k = 0; k < a.cols; ++k) {
      const double x = ar[k];
      const double* br = rowOf(b, k);
      for (ZvSize j = 0; j < cols; ++j) d[j] += x * br[j];
    }
    // s is applied once to the finished sum; scaling each term instead would round differently.
    for (ZvSize j = 0; j < cols; ++j) d[j] *= s;
  }
}

void Matrix::setTransMatMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  ZvMatrix_setZero(this);
  // Putting k outside turns the product with the transpose into sums over rows of a and b, so
  // neither is walked down a column.
  for (ZvSize k = 0; k < a.rows; ++k) {
    const double* ar = rowOf(a, k);
    const double* br = rowOf(b, k);
    for (ZvSize i = 0; i < rows; ++i) {
      const double x = ar[i];
      double* d = rowPtr(i);
      for (ZvSize j = 0; j < cols; ++j) d[j] += x * br[j];
    }
  }
}

void Matrix::setTransMatMulMat(const ZvMatrix& a) {
  // The upper triangle, four elements of a row at a time in registers, each summed in
  // ascending k from +0, and stored to both triangles from the registers.
  const ZvSize m = a.rows, sa = a.stride, sd = stride;
  const double* ad = a.data;
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    double* e = data + i;  // column i
    ZvSize j = i;
    // The blocks start at the diagonal, so their number shrinks with i: for 7 columns, row 0 takes
    // columns 0 to 3 here and 4 to 6 in the loop below, while row 4 has no block at all.
    for (; j + 4 <= cols; j += 4) {
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (ZvSize k = 0; k < m; ++k) {
        const double* ar = ad + k * sa;
        const double x = ar[i];
        s0 += x * ar[j], s1 += x * ar[j + 1], s2 += x * ar[j + 2], s3 += x * ar[j + 3];
      }
      d[j] = s0, d[j + 1] = s1, d[j + 2] = s2, d[j + 3] = s3;
      // Mirrors the four sums into column i, which needs a square target. The diagonal element is
      // stored twice with the same value.
      e[j * sd] = s0, e[(j + 1) * sd] = s1, e[(j + 2) * sd] = s2, e[(j + 3) * sd] = s3;
    }
    for (; j < cols; ++j) {
      double s0 = 0.0;
      for (ZvSize k = 0; k < m; ++k) s0 += ad[k * sa + i] * ad[k * sa + j];
      d[j] = s0;
      e[j * sd] = s0;
    }
  }
}

void Matrix::setMatMulMatSymmetrical(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    const double* ar = rowOf(a, i);
    // Clears only from the diagonal on. The elements to its left were mirrored there by earlier
    // rows and must survive.
    std::fill_n(d + i, cols > i ? cols - i : 0, 0.0);
    for (ZvSize k = 0; k < a.cols; ++k) {
      const double x = ar[k];
      const double* br = rowOf(b, k);
      for (ZvSize j = i; j < cols; ++j) d[j] += x * br[j];
    }
    // The lower triangle is a copy and is not computed, so the result stands for A·B only when
    // that product is symmetric.
    for (ZvSize j = i + 1; j < cols; ++j) (*this)(j, i) = d[j];
  }
}

void Matrix::setMatMulTransMatSymmetrical(const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize n = a.cols;
  for (ZvSize i = 0; i < rows; ++i) {
    const double* ar = rowOf(a, i);
    for (ZvSize j = i; j < cols; ++j) {
      const double* br = rowOf(b, j);
      double s = 0.0;
      // Row i of a times row j of b is the element of A·B^T, so b is read along its rows and no
      // transpose is built.
      for (ZvSize k = 0; k < n; ++k) s += ar[k] * br[k];
      (*this)(i, j) = s;
      (*this)(j, i) = s;
    }
  }
}

void Matrix::setABAt(const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize n = a.cols;
  RowBuffer buf(n);
  for (ZvSize i = 0; i < a.rows; ++i) {
    const double* ar = rowOf(a, i);
    for (ZvSize j = 0; j < n; ++j) buf[j] = 0.0;
    // buf collects row i of A·B, and the loop after it multiplies that row by the rows of A. One
    // row of work space is enough, and B need not be symmetric.
    for (ZvSize k = 0; k < n; ++k) {
      const double x = ar[k];
      const double* br = rowOf(b, k);
      for (ZvSize j = 0; j < n; ++j) buf[j] += x * br[j];
    }
    for (ZvSize r = 0; r < a.rows; ++r) {
      const double* rr = rowOf(a, r);
      double s = 0.0;
      for (ZvSize j = 0; j < b.cols; ++j) s += buf[j] * rr[j];
      (*this)(i, r) = s;
    }
  }
}

void Matrix::setABAtSymmetrical(const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize n = a.cols;
  RowBuffer buf(n);
  for (ZvSize i = 0; i < a.rows; ++i) {
    const double* ar = rowOf(a, i);
    // Takes row m of B where A·B would need column m, which is the same only for a symmetric B.
    for (ZvSize m = 0; m < n; ++m) {
      const double* br = rowOf(b, m);
      double s = 0.0;
      for (ZvSize k = 0; k < n; ++k) s += ar[k] * br[k];
      buf[m] = s;
    }
    // Stops at the diagonal and stores each sum on both sides, so about half of the products are
    // saved. Later rows still read a and b, so neither may be this.
    for (ZvSize j = 0; j <= i; ++j) {
      const double* jr = rowOf(a, j);
      double s = 0.0;
      for (ZvSize m = 0; m < n; ++m) s += buf[m] * jr[m];
      (*this)(i, j) = s;
      (*this)(j, i) = s;
    }
  }
}

// Builds A·D in a separate matrix and multiplies it by A^T. With D diagonal the result is
// symmetric, as the second step requires.
void Matrix::setABAtDiagonal(const ZvMatrix& a, const ZvMatrix& dg) {
  Matrix m;
  ZvMatrix_construct(&m, a.rows, a.cols, a.cols, nullptr, 0);
  m.setMatMulMatDiagonal(a, dg);
  setMatMulTransMatSymmetrical(m, a);
}

// ---- Kronecker forms ------------------------------------------------------------------------------

void Matrix::setKronMatMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  // The quotients choose the element of a and the remainders the element of b. With both 2 x 2,
  // element (3, 2) is a(1, 1) * b(1, 0). The form below swaps the indices of a to use its
  // transpose.
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize c = 0; c < cols; ++c)
      (*this)(i, c) = at(b, i % b.rows, c % b.cols) * at(a, i / b.rows, c / b.cols);
}

void Matrix::setKronTransMatMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize c = 0; c < cols; ++c)
      (*this)(i, c) = at(b, i % b.rows, c % b.cols) * at(a, c / b.cols, i / b.rows);
}

void Matrix::setKronHorVecMulIdMulMat(const ZvVector& v, const ZvMatrix& m) {
  const ZvSize n = v.size;
  if (n == 0) return;
  // m is read as n blocks of k rows, and the result is the sum of the blocks weighted by v. For v
  // = (2, 3) and 4 rows, k is 2 and row 0 becomes 2 * row 0 + 3 * row 2 of m.
  const ZvSize k = m.rows / n;
  const double* p = v.data;
  auto block = [&](ZvSize q, ZvSize i) { return rowOf(m, q * k + i); };
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    // A single block has no partner, so it must not reach the code below, which reads block 1.
    if (n == 1) {
      const double* m0 = block(0, i);
      for (ZvSize j = 0; j < cols; ++j) d[j] = m0[j] * p[0];
      continue;
    }
    const double* m0 = block(0, i);
    const double* m1 = block(1, i);
    for (ZvSize j = 0; j < cols; ++j) d[j] = m1[j] * p[1] + m0[j] * p[0];
    ZvSize q = 2;
    // The first two blocks set d and the rest are added in pairs, which saves passes over the row.
    // With n = 5 this loop takes blocks 2 and 3, and the step after it takes block 4.
    for (; q + 1 < n; q += 2) {
      const double* mp = block(q, i);
      const double* mq = block(q + 1, i);
      for (ZvSize j = 0; j < cols; ++j) d[j] = (mp[j] * p[q] + d[j]) + mq[j] * p[q + 1];
    }
    if (q < n) {
      const double* mp = block(q, i);
      for (ZvSize j = 0; j < cols; ++j) d[j] = mp[j] * p[q] + d[j];
    }
  }
}

void Matrix::setKronMatMulIdMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  if (a.cols == 0) return;
  // Each column of a belongs to one block of k rows in b, so b.rows should be a multiple of
  // a.cols.
  const ZvSize k = b.rows / a.cols;
  for (ZvSize i = 0; i < a.rows; ++i) {
    // Row i of a fills rows i * k to i * k + k - 1 of this, so each pass handles one block of the
    // result as a row-vector product.
    Matrix blockRows(k, cols, *this, i * k, 0);
    // The cast is needed only because ZvVector holds a non-const pointer; the call below reads
    // through it and does not write.
    const ZvVector r{const_cast<double*>(rowOf(a, i)), a.cols, ZV_DATA_BORROWED};
    blockRows.setKronHorVecMulIdMulMat(r, b);
  }
}

}  // namespace zorvek
