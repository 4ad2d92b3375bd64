// Cholesky and LDL^T factorisations, the packed band layout with its conversions and
// triangular solves, band elimination, and the inverse of a matrix whose lower-right
// block is the identity.
//
// Packed band layout: n rows, s + u + 1 columns; packed (i, t) holds (i, i + t - s),
// column s the diagonal; positions outside the matrix hold 0.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "zorvek_errors.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"
#include "zorvek_vector.h"

namespace zorvek {

using util::at;

namespace {

inline ZvSize sub0(ZvSize i, ZvSize k) { return i > k ? i - k : 0; }

// X with L·X = b, L lower-triangular packed with s sub-diagonals (diagonal in column s).
void solveTriLPacked(ZvMatrix& x, const ZvMatrix& b, const ZvMatrix& l, ZvSize s) {
  for (ZvSize j = 0; j < b.cols; ++j)
    for (ZvSize r = 0; r < b.rows; ++r) {
      const double* lr = l.data + r * l.stride;
      double sum = 0.0;
      for (ZvSize c = sub0(r, s); c < r; ++c) sum += lr[c + s - r] * x.data[c * x.stride + j];
      x.data[r * x.stride + j] = (b.data[r * b.stride + j] - sum) / lr[s];
    }
}

// X with U·X = b, U upper-triangular packed with k super-diagonals.
void solveTriUPacked(ZvMatrix& x, const ZvMatrix& b, const ZvMatrix& u, ZvSize k) {
  const ZvSize n = u.rows, e = u.cols - 1 - k;
  for (ZvSize j = 0; j < b.cols; ++j)
    for (ZvSize r = b.rows; r-- > 0;) {
      const double* ur = u.data + r * u.stride;
      double sum = 0.0;
      const ZvSize end = std::min(r + k, n - 1);
      for (ZvSize c = r + 1; c <= end; ++c) sum += ur[c - r + e] * x.data[c * x.stride + j];
      x.data[r * x.stride + j] = (b.data[r * b.stride + j] - sum) / ur[e];
    }
}

// this = a·b with the dispatch rule of the products of a matrix.
void product(Matrix& out, const ZvMatrix& a, const ZvMatrix& b) { out.setMatMulMat(a, b); }

}  // namespace

// ---- Dense Cholesky --------------------------------------------------------------------------------

bool Matrix::setCholesky(bool throwOnFailure) {
  const ZvSize n = rows;
  Matrix& a = *this;
  constexpr ZvSize kLocalColumn = 128;
  double local[kLocalColumn];
  for (ZvSize c = 0; c < n; ++c) {
    if (a(c, c) <= 0.0) {
      if (throwOnFailure) throwError(ZV_SIG_MATRIX_CHOLESKY, ZV_MSG_NOT_SPD);
      return false;
    }
    const double e = std::sqrt(a(c, c));
    a(c, c) = e;
    if (c + 1 == n) {
      for (ZvSize r = 0; r < n; ++r)
        for (ZvSize j = r + 1; j < n; ++j) a(r, j) = 0.0;
      return true;
    }
    const double inv = 1.0 / e;
    for (ZvSize r = c + 1; r < n; ++r) a(r, c) *= inv;
    // Row-wise over the lower triangle of the trailing block: (r, j) for j <= r. The
    // column is read from a contiguous stack copy when it fits.
    const bool copied = n - c - 1 <= kLocalColumn;
    if (copied)
      for (ZvSize r = c + 1; r < n; ++r) local[r - c - 1] = a(r, c);
    for (ZvSize r = c + 1; r < n; ++r) {
      double* ar = a.rowPtr(r);
      const double arc = ar[c];
      if (copied) {
        // local[k] holds (c + 1 + k, c); the row's tail from c + 1 lines up with it.
        double* tail = ar + c + 1;
        for (ZvSize k = 0; k <= r - c - 1; ++k) tail[k] -= arc * local[k];
      } else {
        for (ZvSize j = c + 1; j <= r; ++j) ar[j] -= arc * a(j, c);
      }
    }
  }
  return true;
}

void Matrix::setCholeskyPackedBanded(ZvSize k) {
  const ZvSize n = rows;
  Matrix& p = *this;
  for (ZvSize i = 0; i < n; ++i) {
    double* pi = p.rowPtr(i);
    double a = pi[k];
    for (ZvSize c = sub0(i, k); c < i; ++c) a -= pi[c + k - i] * pi[c + k - i];
    pi[k] = std::sqrt(a);
    const ZvSize end = std::min(n, i + k + 1);
    if (i + 1 < end)
      for (ZvSize t = k + 1; t < k + end - i; ++t) pi[t] = 0.0;
    for (ZvSize j = i + 1; j < end; ++j) {
      double* pj = p.rowPtr(j);
      double s = pj[i + k - j];
      for (ZvSize c = sub0(j, k); c < i; ++c) s -= pi[c + k - i] * pj[c + k - j];
      pj[i + k - j] = s / pi[k];
    }
  }
}

// ---- LDL^T --------------------------------------------------------------------------------------

namespace {

bool exactlySymmetric(const Matrix& a) {
  for (ZvSize i = 0; i < a.rows; ++i)
    for (ZvSize j = 0; j < i; ++j)
      if (!(a(i, j) == a(j, i)) && !(a(i, j) != a(i, j) && a(j, i) != a(j, i))) return false;
  return true;
}

// Step b of the LDL^T on an exactly symmetric matrix, keeping only the lower triangle
// of the trailing block up to date: the interchange of b and m is the symmetric one,
// row b right of the diagonal receives the unscaled column, and the update touches the
// lower triangle only. Every stored value equals that of the update of both triangles,
// whose two halves are the same products (x_q·x_t = x_t·x_q).
void ldltStepSymmetric(Matrix& a, ZvSize b, ZvSize m, double h, double* x) {
  const ZvSize n = a.rows, r = n - 1 - b;
  if (m != b) {
    for (ZvSize j = 0; j < b; ++j) std::swap(a(b, j), a(m, j));
    for (ZvSize i = 0; i < b; ++i) std::swap(a(i, b), a(i, m));
    std::swap(a(b, b), a(m, m));
    for (ZvSize j = b + 1; j < m; ++j) std::swap(a(j, b), a(m, j));
    for (ZvSize j = m + 1; j < n; ++j) std::swap(a(j, b), a(j, m));
  }
  double* rowB = a.rowPtr(b) + b + 1;
  for (ZvSize q = 0; q < r; ++q) {
    x[q] = a(b + 1 + q, b);
    rowB[q] = x[q];
    a(b + 1 + q, b) = x[q] * h;
  }
  const double mh = -h;
  ZvSize q = 0;
  // Two rows per pass share the loads of x.
  for (; q + 1 < r; q += 2) {
    const double x0 = x[q], x1 = x[q + 1];
    double* r0 = a.rowPtr(b + 1 + q) + b + 1;
    double* r1 = a.rowPtr(b + 2 + q) + b + 1;
    for (ZvSize t = 0; t <= q; ++t) {
      const double xt = x[t];
      r0[t] += (x0 * xt) * mh;
      r1[t] += (x1 * xt) * mh;
    }
    r1[q + 1] += (x1 * x[q + 1]) * mh;
  }
  for (; q < r; ++q) {
    const double xq = x[q];
    double* row = a.rowPtr(b + 1 + q) + b + 1;
    for (ZvSize t = 0; t <= q; ++t) row[t] += (xq * x[t]) * mh;
  }
}

}  // namespace

void Matrix::setLDLt(ZvSize* pivots) {
  const ZvSize n = rows;
  if (n == 0) return;
  pivots[n - 1] = n - 1;
  if (n == 1) return;
  const ZvSize r0 = n - 1;
  double* scratch = static_cast<double*>(std::malloc(static_cast<size_t>(r0 * r0 + r0) * sizeof(double)));
  if (!scratch) throw std::bad_alloc();
  std::unique_ptr<double, decltype(&std::free)> guard(scratch, &std::free);
  Matrix& a = *this;
  const bool symmetric = exactlySymmetric(a);
  for (ZvSize b = 0; b + 1 < n; ++b) {
    const ZvSize r = n - 1 - b;
    ZvSize m = b;
    for (ZvSize j = b + 1; j < n; ++j)
      if (a(j, j) > a(m, m)) m = j;
    pivots[b] = m;
    const double h = 1.0 / a(m, m);
    if (symmetric) {
      ldltStepSymmetric(a, b, m, h, scratch);
      continue;
    }
    if (m != b) {
      swapRows(b, m, 1, 0);
      swapCols(b, m, 1, 0);
    }
    double* x = scratch;
    for (ZvSize q = 0; q < r; ++q) {
      x[q] = a(b + 1 + q, b);
      a(b + 1 + q, b) = x[q] * h;
    }
    // Both triangles; each term is the product x_q·x_t, then scaled by -h.
    const double mh = -h;
    for (ZvSize q = 0; q < r; ++q) {
      const double xq = x[q];
      double* row = a.rowPtr(b + 1 + q) + b + 1;
      for (ZvSize t = 0; t < r; ++t) row[t] += (xq * x[t]) * mh;
    }
  }
}

void Matrix::setSolveLDLt(const Matrix& b, Matrix& a) {
  const ZvSize n = rows;
  std::unique_ptr<ZvSize[]> pivots(new ZvSize[n]);
  a.setLDLt(pivots.get());
  Vector d(n);
  d.setDiag(a);
  for (ZvSize i = 0; i < n; ++i) a(i, i) = 1.0;
  Matrix u(n, n);
  u.setTransposeOf(a);
  Vector v(n), y(n), x(n);
  for (ZvSize j = 0; j < b.cols; ++j) {
    for (ZvSize i = 0; i < n; ++i) v[i] = b(i, j);
    for (ZvSize q = 0; q < n; ++q) std::swap(v[q], v[pivots[q]]);
    y.setLeftDivideTriL(a, v);
    y.setVecEDivVec(y, d);
    x.setLeftDivideTriU(u, y);
    for (ZvSize q = n; q-- > 0;) std::swap(x[q], x[pivots[q]]);
    for (ZvSize i = 0; i < n; ++i) (*this)(i, j) = x[i];
  }
}

// ---- Packed band layout ---------------------------------------------------------------------------

void Matrix::setPackedBanded(const Matrix& a, ZvSize s) {
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize t = 0; t < cols; ++t) {
      const ZvSize j = i + t;  // column + s
      (*this)(i, t) = (j >= s && j - s < a.cols) ? a(i, j - s) : 0.0;
    }
}

void Matrix::setUnpackedBanded(const Matrix& p, ZvSize u) {
  ZvMatrix_setZero(this);
  const ZvSize shift = p.cols - 1 - u;
  for (ZvSize i = 0; i < p.rows; ++i)
    for (ZvSize t = 0; t < p.cols; ++t) {
      const ZvSize j = i + t;
      if (j >= shift && j - shift < cols) (*this)(i, j - shift) = p(i, t);
    }
}

void Matrix::setTransposePackedBandedSelf(ZvSize k) {
  Matrix& p = *this;
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize m = 0; m <= std::min(i, k); ++m) std::swap(p(i, k - m), p(i - m, k + m));
}

void Matrix::setTransposePackedBanded(const Matrix& p, ZvSize s) {
  const ZvSize n = p.rows, w = p.cols;
  for (ZvSize i = 0; i < n; ++i) {
    const ZvSize jEnd = std::min(n - 1, i + w - 1 - s);
    for (ZvSize j = sub0(i, s); j <= jEnd; ++j) (*this)(j, i + w - 1 - s - j) = p(i, j + s - i);
  }
}

void Matrix::setSolveTriLPackedBanded(const Matrix& b, const Matrix& l, ZvSize s) { solveTriLPacked(*this, b, l, s); }

void Matrix::setSolveTriUPackedBanded(const Matrix& b, const Matrix& u, ZvSize k) { solveTriUPacked(*this, b, u, k); }

void Matrix::setSolveCholeskyPackedBanded(Matrix& b, Matrix& p, ZvSize k) {
  p.setCholeskyPackedBanded(k);
  Matrix y(rows, cols);
  solveTriLPacked(y, b, p, k);
  p.setTransposePackedBandedSelf(k);
  solveTriUPacked(*this, y, p, k);
}

void Matrix::setSolvePackedBanded(Matrix& b, Matrix& p, ZvSize k) {
  const ZvSize n = p.rows, s = p.cols - 1 - k;
  for (ZvSize i = 0; i < n; ++i) {
    const double* pi = p.rowPtr(i);
    const ZvSize end = std::min(n, i + s + 1);
    for (ZvSize j = i + 1; j < end; ++j) {
      double* pj = p.rowPtr(j);
      // A(j, c) lives at packed column c - j + s.
      const double x = pj[i + s - j] / pi[s];
      for (ZvSize c = i + 1; c <= i + k && c < n; ++c) pj[c + s - j] -= x * pi[c + s - i];
      pj[i + s - j] = 0.0;
      b.setRow_rowAddScaMulRow(j, -x, i);
    }
  }
  solveTriUPacked(*this, b, p, k);
}

void Matrix::setSolveCholesky(const Matrix& b, Matrix& a) {
  Matrix u(a.cols, a.rows);
  a.setCholesky(true);
  u.setTransposeOf(a);
  Vector col(b.rows), y(b.rows), x(rows);
  for (ZvSize j = 0; j < b.cols; ++j) {
    b.getCol(col, j);
    y.setLeftDivideTriL(a, col);
    x.setLeftDivideTriU(u, y);
    setCol(x, j);
  }
}

// ---- Inverse with an identity block -------------------------------------------------------------

void Matrix::setInverseOfWithLRIdentity(const ZvMatrix& a, ZvSize k) {
  if (&a != static_cast<ZvMatrix*>(this)) ZvMatrix_copy(this, &a);
  if (k == 0) {
    setInverseSelfChecked();
    return;
  }
  const ZvSize n = rows;
  if (k >= n) return;  // no top-left block: the input is the identity
  const ZvSize d = n - k;
  Matrix a11(d, d, *this, 0, 0), a12(d, k, *this, 0, d), a21(k, d, *this, d, 0), a22(k, k, *this, d, d);
  // With S = (A11 - A12·A21)^-1 (A22 = I): inverse = [[S, -S·A12], [-A21·S, I + A21·S·A12]].
  Matrix t(d, d);
  product(t, a12, a21);
  t.setMatSubMat(a11, t);
  t.setInverseSelfChecked();
  Matrix e(d, k), f(k, d);
  product(e, t, a12);
  product(f, a21, t);
  a22.setMatMulMat(f, a12);
  for (ZvSize i = 0; i < k; ++i) a22(i, i) += 1.0;
  a11.setSub_mat(t, 0, 0, d, d, 0, 0);
  a12.setScaMulMat(-1.0, e);
  a21.setScaMulMat(-1.0, f);
}

}  // namespace zorvek
