// Plane rotations, Householder reflections and the QR decompositions built on them.
//
// Householder store: column i of V holds the vector of step i in rows i .. m - 1 with
// V(i, i) = 1; beta[i] its scalar. P_i = I - beta_i·v·v^T acts on rows i .. m - 1 and
// is applied as one matrix-vector product followed by a rank-one update.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "zorvek_errors.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"
#include "zorvek_vector.h"

namespace zorvek {

using util::at;

namespace {

// Workspace of the caller, or malloc'ed scratch freed on every path.
class Workspace {
 public:
  Workspace(double* given, ZvSize n) : m_data(given), m_owned(nullptr) {
    if (!m_data) {
      m_owned = static_cast<double*>(std::malloc(static_cast<size_t>(std::max<ZvSize>(n, 1)) * sizeof(double)));
      if (!m_owned) throw std::bad_alloc();
      m_data = m_owned;
    }
  }
  ~Workspace() { std::free(m_owned); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  double* get() const { return m_data; }

 private:
  double* m_data;
  double* m_owned;
};

// Rows i and k of m over columns c0 .. cols - 1: row_i <- c·row_i - s·row_k,
// row_k <- s·row_i + c·row_k.
inline void rotateRows(ZvMatrix& m, double c, double s, ZvSize i, ZvSize k, ZvSize c0) {
  double* ri = m.data + i * m.stride;
  double* rk = m.data + k * m.stride;
  for (ZvSize j = c0; j < m.cols; ++j) {
    const double a = ri[j], b = rk[j];
    ri[j] = c * a - s * b;
    rk[j] = s * a + c * b;
  }
}

inline void rotateCols(ZvMatrix& m, double c, double s, ZvSize i, ZvSize k) {
  double* p = m.data;
  for (ZvSize r = 0; r < m.rows; ++r, p += m.stride) {
    const double a = p[i], b = p[k];
    p[i] = c * a - s * b;
    p[k] = s * a + c * b;
  }
}

// m <- P_i·m over columns c0 .. cols - 1 for a matrix with the bottom zero triangle
// of size k: the sum for column c runs over rows i .. min(c + m - k, m) - 1 and only
// rows i .. min(i + m - k, m) - 1 are updated.
void reflectTriSkip(ZvMatrix& a, const ZvMatrix& v, double beta, ZvSize i, ZvSize c0, ZvSize k, double* w) {
  const ZvSize m = a.rows, n = a.cols;
  if (beta == 0.0 || n == 0) return;
  const ZvSize rowEnd = std::min(i + m - k, m);
  const ZvSize sumEnd = std::min(n - 1 + m - k, m);
  for (ZvSize c = c0; c < n; ++c) w[c] = 0.0;
  for (ZvSize r = i; r < sumEnd; ++r) {
    const double vr = v.data[r * v.stride + i];
    const double* ar = a.data + r * a.stride;
    const ZvSize cs = std::max(c0, r + k + 1 > m ? r + k + 1 - m : 0);
    for (ZvSize c = cs; c < n; ++c) w[c] += ar[c] * vr;
  }
  for (ZvSize c = c0; c < n; ++c) w[c] *= beta;
  for (ZvSize r = i; r < rowEnd; ++r) {
    const double vr = v.data[r * v.stride + i];
    double* ar = a.data + r * a.stride;
    for (ZvSize c = c0; c < n; ++c) ar[c] -= w[c] * vr;
  }
}

// reflectRows for W = cols - c0 columns known at compile time: the sums stay in
// registers and the loops unroll. The same operations in the same order as the loop
// below, so the results are equal bit for bit.
template <ZvSize W>
void reflectRowsFixed(ZvMatrix& m, const ZvMatrix& v, double beta, ZvSize i, ZvSize c0, ZvSize rowEnd, double* w) {
  double acc[W];
  for (ZvSize c = 0; c < W; ++c) acc[c] = 0.0;
  const double* vp = v.data + i;
  for (ZvSize r = i; r < rowEnd; ++r) {
    const double vr = vp[r * v.stride];
    const double* mr = m.data + r * m.stride + c0;
    for (ZvSize c = 0; c < W; ++c) acc[c] += mr[c] * vr;
  }
  for (ZvSize c = 0; c < W; ++c) acc[c] *= beta;
  for (ZvSize r = i; r < rowEnd; ++r) {
    const double vr = vp[r * v.stride];
    double* mr = m.data + r * m.stride + c0;
    for (ZvSize c = 0; c < W; ++c) mr[c] -= acc[c] * vr;
  }
  for (ZvSize c = 0; c < W; ++c) w[c0 + c] = acc[c];
}

using ReflectKernel = void (*)(ZvMatrix&, const ZvMatrix&, double, ZvSize, ZvSize, ZvSize, double*);
constexpr ZvSize kFixedWidths = 24;

template <ZvSize... W>
struct KernelTable {
  static constexpr ReflectKernel table[sizeof...(W)] = {&reflectRowsFixed<W + 1>...};
};
template <ZvSize... W>
constexpr ReflectKernel KernelTable<W...>::table[sizeof...(W)];

template <ZvSize... W>
constexpr const ReflectKernel* kernels(std::integer_sequence<ZvSize, W...>) {
  return KernelTable<W...>::table;
}

// m <- P_i·m over rows i .. rowEnd - 1 (sums and updates) and columns c0 .. cols - 1.
// With rowEnd = rows this is the plain reflection; a smaller rowEnd is exact when the
// Householder vector is zero from rowEnd on.
void reflectRows(ZvMatrix& m, const ZvMatrix& v, double beta, ZvSize i, ZvSize c0, ZvSize rowEnd, double* w) {
  const ZvSize n = m.cols;
  if (beta == 0.0) return;
  if (c0 < n && n - c0 <= kFixedWidths) {
    static constexpr const ReflectKernel* table = kernels(std::make_integer_sequence<ZvSize, kFixedWidths>());
    table[n - c0 - 1](m, v, beta, i, c0, rowEnd, w);
    return;
  }
  for (ZvSize c = c0; c < n; ++c) w[c] = 0.0;
  for (ZvSize r = i; r < rowEnd; ++r) {
    const double vr = v.data[r * v.stride + i];
    const double* mr = m.data + r * m.stride;
    for (ZvSize c = c0; c < n; ++c) w[c] += mr[c] * vr;
  }
  for (ZvSize c = c0; c < n; ++c) w[c] *= beta;
  for (ZvSize r = i; r < rowEnd; ++r) {
    const double vr = v.data[r * v.stride + i];
    double* mr = m.data + r * m.stride;
    for (ZvSize c = c0; c < n; ++c) mr[c] -= w[c] * vr;
  }
}

inline void reflectFull(ZvMatrix& m, const ZvMatrix& v, double beta, ZvSize i, ZvSize c0, double* w) {
  reflectRows(m, v, beta, i, c0, m.rows, w);
}

// The Householder vector of column i of a over rows i .. rowEnd - 1 into column i of
// v and beta[i]; rows from rowEnd on are taken as zero (and not written).
void extractRange(const ZvMatrix& a, ZvMatrix& v, ZvVector& beta, ZvSize i, ZvSize rowEnd) {
  const double x0 = a.data[i * a.stride + i];
  if (std::isnan(x0)) throwError(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_ILLEGAL_VALUE);
  double* vi = v.data + i;
  vi[i * v.stride] = 1.0;
  if (rowEnd - i <= 1) {
    beta.data[i] = 0.0;
    return;
  }
  double sigma = 0.0;
  for (ZvSize r = i + 1; r < rowEnd; ++r) {
    const double xr = a.data[r * a.stride + i];
    vi[r * v.stride] = xr;
    sigma += xr * xr;
  }
  if (std::fabs(sigma) <= 3.1622776601683795e-154 || std::isnan(sigma)) {
    beta.data[i] = 0.0;
    return;
  }
  const double mu = std::sqrt(x0 * x0 + sigma);
  const double v0 = x0 <= 0.0 ? x0 - mu : -sigma / (x0 + mu);
  const double v02 = v0 * v0;
  if (sigma + v02 == 0.0 || v0 == 0.0) throwError(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_MATRIX_SINGULAR);
  beta.data[i] = 2.0 * v02 / (sigma + v02);
  if (std::isnan(beta.data[i])) throwError(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_MATRIX_SINGULAR);
  vi[i * v.stride] = 1.0;
  const double inv = 1.0 / v0;
  for (ZvSize r = i + 1; r < rowEnd; ++r) vi[r * v.stride] *= inv;
}

// Householder QR of a (R in place) into V and beta; with k > 0 the bottom zero
// triangle of size k is skipped: in step i < k rows from i + m - k on are zero in
// column i and stay zero, so the vector, the sums and the updates end there.
void householderQR(Matrix& a, Matrix& v, Vector& beta, double* w, ZvSize k) {
  const ZvSize m = a.rows, n = a.cols, p = std::min(m, n);
  for (ZvSize i = 0; i < p; ++i) {
    const ZvSize rowEnd = i < k ? std::min(i + m - k, m) : m;
    extractRange(a, v, beta, i, rowEnd);
    reflectRows(a, v, beta[i], i, i, rowEnd, w);
  }
}

// q = identity, then P_i applied for i = p - 1 down to 0 (columns i .. q.cols - 1).
void accumulateQ(Matrix& q, const Matrix& v, const Vector& beta, ZvSize p, double* w) {
  q.setIdentity();
  for (ZvSize i = p; i-- > 0;) reflectFull(q, v, beta[i], i, i, w);
}

// c <- P_{p-1}·...·P_0·c over all of c's columns.
void applyQt(Matrix& c, const Matrix& v, const Vector& beta, ZvSize p, double* w) {
  for (ZvSize i = 0; i < p; ++i) reflectFull(c, v, beta[i], i, 0, w);
}

}  // namespace

// ---- Plane rotations -----------------------------------------------------------------------------

void Givens(double& c, double& s, const double& a, const double& b) {
  if (b == 0.0) {
    c = 1.0, s = 0.0;
  } else if (std::fabs(b) > std::fabs(a)) {
    const double tau = -a / b;
    s = 1.0 / std::sqrt(1.0 + tau * tau);
    c = s * tau;
  } else {
    const double tau = -b / a;
    c = 1.0 / std::sqrt(1.0 + tau * tau);
    s = c * tau;
  }
}

void fastGivens(double& alpha, double& beta, ZvSize& type, const double& x1, const double& x2, double& d1,
                double& d2) {
  if (x2 == 0.0) {
    type = 2, alpha = beta = 0.0;
    return;
  }
  alpha = -x1 / x2;
  beta = -alpha * d2 / d1;
  const double gamma = -alpha * beta;
  if (gamma <= 1.0) {
    type = 1;
    const double t1 = d1, t2 = d2;
    d1 = (1.0 + gamma) * t2;
    d2 = (1.0 + gamma) * t1;
  } else {
    type = 2;
    alpha = 1.0 / alpha;
    beta = 1.0 / beta;
    const double t = 1.0 + 1.0 / gamma;
    d1 *= t;
    d2 *= t;
  }
}

void Matrix::setGivensRotationRows(const double& c, const double& s, ZvSize i, ZvSize k) {
  rotateRows(*this, c, s, i, k, 0);
}

void Matrix::setGivensRotationCols(const double& c, const double& s, ZvSize i, ZvSize k) {
  rotateCols(*this, c, s, i, k);
}

void Matrix::setQRdecompositionGivens(Matrix& q) {
  q.setIdentity();
  for (ZvSize j = 0; j < cols; ++j)
    for (ZvSize k = rows; k-- > j + 1;) {
      double c, s;
      Givens(c, s, (*this)(k - 1, j), (*this)(k, j));
      rotateRows(*this, c, s, k - 1, k, 0);
      rotateCols(q, c, s, k - 1, k);
    }
}

void Matrix::setQRdecompositionFastGivens(Matrix& q) {
  const ZvSize m = rows, n = cols;
  q.setIdentity();
  Vector d(m);
  for (ZvSize i = 0; i < m; ++i) d[i] = 1.0;
  MatrixF<2, 2> t, ti;
  Matrix rowsIn(2, n), rowsOut(2, n), colsIn(m, 2), colsOut(m, 2);
  for (ZvSize j = 0; j < n; ++j)
    for (ZvSize k = m; k-- > j + 1;) {
      double alpha, beta;
      ZvSize type;
      fastGivens(alpha, beta, type, (*this)(k - 1, j), (*this)(k, j), d[k - 1], d[k]);
      if (type == 1) {
        t(0, 0) = beta, t(0, 1) = 1.0, t(1, 0) = 1.0, t(1, 1) = alpha;
      } else {
        t(0, 0) = 1.0, t(0, 1) = beta, t(1, 0) = alpha, t(1, 1) = 1.0;
      }
      // Rows k - 1, k of this (columns j .. n - 1) <- t times them.
      const ZvSize w = n - j;
      Matrix in(2, w, rowsIn, 0, 0), out(2, w, rowsOut, 0, 0);
      in.setSub_mat(*this, 0, 0, 2, w, k - 1, j);
      out.setMatMulMat(t, in);
      setSub_mat(out, k - 1, j, 2, w, 0, 0);
      // Columns k - 1, k of q <- them times t^-1.
      ti = t;
      ti.setInverseSelf();
      colsIn.setSub_mat(q, 0, 0, m, 2, 0, k - 1);
      colsOut.setMatMulMat(colsIn, ti);
      q.setSub_mat(colsOut, 0, k - 1, m, 2, 0, 0);
    }
  for (ZvSize k = 0; k < m; ++k) {
    const double r = std::sqrt(d[k]);
    for (ZvSize i = 0; i < m; ++i) q(i, k) *= r;
    const double inv = 1.0 / r;
    for (ZvSize c = 0; c < n; ++c) (*this)(k, c) *= inv;
  }
}

// ---- Householder -----------------------------------------------------------------------------------

void Matrix::extractHouseholderVec(Matrix& v, Vector& beta, ZvSize i) const {
  extractRange(*this, v, beta, i, rows);
}

void Matrix::setHouseholderReflectionFast(const ZvMatrix& v, const ZvVector& beta, ZvSize i, bool allColumns,
                                          ZvVector& work) {
  reflectFull(*this, v, beta.data[i], i, allColumns ? 0 : i, work.data);
}

void Matrix::setHouseholderReflection(const ZvMatrix& v, const ZvVector& beta, ZvSize i, bool allColumns) {
  Vector work(cols);
  setHouseholderReflectionFast(v, beta, i, allColumns, work);
}

void Matrix::setHouseholderReflectionTriSkip(const ZvMatrix& v, const ZvVector& beta, ZvSize i, bool allColumns,
                                             ZvSize k, ZvVector& work) {
  reflectTriSkip(*this, v, beta.data[i], i, allColumns ? 0 : i, std::min(k, rows), work.data);
}

// ---- QR ----------------------------------------------------------------------------------------------

void Matrix::setQRdecomposition(double* w) {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Workspace ws(w, n + p * (m + 1));
  double* base = ws.get();
  Matrix v(m, p, p, base, ZV_DATA_BORROWED);
  Vector beta(p, base + m * p, ZV_DATA_BORROWED);
  householderQR(*this, v, beta, base + m * p + p, 0);
}

void Matrix::setQRdecomposition(Matrix& q, double* w) {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Workspace ws(w, n + (m + 1) * (p + 1));
  double* base = ws.get();
  Matrix v(m, p, p, base, ZV_DATA_BORROWED);
  Vector beta(p, base + m * p, ZV_DATA_BORROWED);
  double* rowWork = base + m * p + p;
  householderQR(*this, v, beta, rowWork, 0);
  accumulateQ(q, v, beta, p, rowWork + n);
}

void Matrix::setQRdecompositionTriSkip(ZvSize k) { setQRdecompositionTriSkip(k, nullptr); }

void Matrix::setQRdecompositionTriSkip(ZvSize k, double* w) {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Workspace ws(w, n + p * (m + 1));
  double* base = ws.get();
  Matrix v(m, p, p, base, ZV_DATA_BORROWED);
  Vector beta(p, base + m * p, ZV_DATA_BORROWED);
  // A triangle cannot be larger than the matrix.
  householderQR(*this, v, beta, base + m * p + p, std::min(k, m));
}

void Matrix::setQtCRdecomposition(Matrix& c, double* w) {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Workspace ws(w, m * p + p + n + c.cols);
  double* base = ws.get();
  Matrix v(m, p, p, base, ZV_DATA_BORROWED);
  Vector beta(p, base + m * p, ZV_DATA_BORROWED);
  double* rowWork = base + m * p + p;
  householderQR(*this, v, beta, rowWork, 0);
  applyQt(c, v, beta, p, rowWork + n);
}

void Matrix::setQtCRdecomposition(Matrix& c, Matrix& h, double* w) {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Workspace ws(w, p + n + c.cols);
  double* base = ws.get();
  Matrix v(m, p, h.stride, h.data, ZV_DATA_BORROWED);
  Vector beta(p, base, ZV_DATA_BORROWED);
  double* rowWork = base + p;
  householderQR(*this, v, beta, rowWork, 0);
  applyQt(c, v, beta, p, rowWork + n);
}

void Matrix::setQtCRdecomposition(Matrix& c) { setQtCRdecomposition(c, nullptr); }

void Matrix::setSolveQR(Matrix& b, const ZvMatrix& a, double* w) {
  const ZvSize r = a.rows;
  Workspace ws(w, 3 * r * (r + 1) + 1);
  double* base = ws.get();
  Matrix q(r, r, r, base, ZV_DATA_BORROWED);
  Matrix rm(r, r, r, base + r * r, ZV_DATA_BORROWED);
  rm.setSub_mat(a, 0, 0, r, r, 0, 0);
  rm.setQRdecomposition(q, base + 2 * r * r);
  q.setTransposeSelf();
  // y and x reuse the start of the QR workspace.
  double* y = base + 2 * r * r;
  double* x = y + r;
  const Vector yv(r, y, ZV_DATA_BORROWED);
  Vector xv(r, x, ZV_DATA_BORROWED);
  for (ZvSize j = 0; j < b.cols; ++j) {
    for (ZvSize i = 0; i < r; ++i) {
      const double* qi = q.rowPtr(i);
      double sum = 0.0;
      for (ZvSize k = 0; k < r; ++k) sum += qi[k] * b(k, j);
      y[i] = sum;
    }
    xv.setLeftDivideTriU(rm, yv);
    for (ZvSize i = 0; i < rows; ++i) (*this)(i, j) = x[i];
  }
}

}  // namespace zorvek
