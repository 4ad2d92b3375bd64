// Vector statistics, solves through the matrix decompositions, power iteration,
// symmetric 3 x 3 eigenvalues, the real DFT magnitude and real polynomial roots.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"
#include "zorvek_vector.h"

namespace zorvek {

using util::at;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Wraps to the largest size_t, so the extrema can report an empty vector through the index as well
// as through NaN.
constexpr size_t kNoIndex = static_cast<size_t>(-1);

// Half away from zero to a 32-bit integer; out-of-range values saturate, NaN gives 0.
int64_t roundToInt32(double x) {
  // Infinities pass through floor and ceil unchanged and are caught by the saturation tests below;
  // the NaN test has to come first, because a NaN fails both of those and would reach the cast.
  const double r = x >= 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(r);
}

// The element of rank k of p[0 .. n) (quickselect, median-of-three pivot).
double selectRank(double* p, size_t n, size_t k) {
  // Needs n >= 1, since n - 1 would wrap for an empty range, and k < n. The array is reordered in
  // place.
  size_t lo = 0, hi = n - 1;
  while (hi > lo) {
    const size_t mid = lo + (hi - lo) / 2;
    // These three swaps order p[lo], p[mid] and p[hi], which puts the median in the middle and
    // leaves an element at each end that stops the unguarded scans below.
    if (p[mid] < p[lo]) std::swap(p[mid], p[lo]);
    if (p[hi] < p[lo]) std::swap(p[hi], p[lo]);
    if (p[hi] < p[mid]) std::swap(p[hi], p[mid]);
    const double pivot = p[mid];
    size_t i = lo, j = hi;
    while (i <= j) {
      while (p[i] < pivot) ++i;
      while (pivot < p[j]) --j;
      if (i <= j) {
        std::swap(p[i], p[j]);
        ++i;
        // The index j is unsigned, so decrementing it at 0 would wrap and keep the scan going.
        if (j == 0) break;
        --j;
      }
    }
    // After partitioning, ranks up to j lie in the left part and ranks from i on in the right
    // part. A rank strictly between them already holds the pivot value, so p[k] is final.
    if (k <= j)
      hi = j;
    else if (k >= i)
      lo = i;
    else
      return p[k];
  }
  return p[k];
}

}  // namespace

// ---- Statistics --------------------------------------------------------------------------------

double Vector::minVal() const {
  if (size == 0) return kNaN;
  double m = data[0];
  for (ZvSize i = 1; i < size; ++i)
    if (data[i] < m) m = data[i];
  return m;
}

double Vector::maxVal() const {
  size_t index;
  return maxVal(index);
}

double Vector::maxVal(size_t& index) const {
  index = kNoIndex;
  if (size == 0) return kNaN;
  index = 0;
  // The strict comparison keeps the first index among equal maxima. A NaN in element 0 stays the
  // result, as comparisons with it are false, while later NaNs are skipped.
  double m = data[0];
  for (ZvSize i = 1; i < size; ++i)
    if (data[i] > m) m = data[i], index = i;
  return m;
}

double Vector::maxAbsVal(size_t* index) const {
  if (index) *index = kNoIndex;
  if (size == 0) return kNaN;
  size_t k = 0;
  double m = std::fabs(data[0]);
  for (ZvSize i = 1; i < size; ++i)
    if (std::fabs(data[i]) > m) m = std::fabs(data[i]), k = i;
  if (index) *index = k;
  return m;
}

double Vector::minAbsDiff(double x, size_t* index) const {
  if (index) *index = kNoIndex;
  if (size == 0) return kNaN;
  size_t k = 0;
  double m = std::fabs(data[0] - x);
  for (ZvSize i = 1; i < size; ++i)
    if (std::fabs(data[i] - x) < m) m = std::fabs(data[i] - x), k = i;
  if (index) *index = k;
  return m;
}

double Vector::sumVal() const {
  double s = 0.0;
  for (ZvSize i = 0; i < size; ++i) s += data[i];
  return s;
}

double Vector::sumAbsVal() const {
  double s = 0.0;
  for (ZvSize i = 0; i < size; ++i) s += std::fabs(data[i]);
  return s;
}

double Vector::avgVal() const { return size ? sumVal() / static_cast<double>(size) : kNaN; }

double Vector::unweightedAvgVal() const { return (maxVal() + minVal()) * 0.5; }

double Vector::variance() const {
  // A single element would otherwise divide by zero in size - 1.
  if (size < 2) return 0.0;
  const double mean = sumVal() / static_cast<double>(size);
  double s = 0.0;
  for (ZvSize i = 0; i < size; ++i) s += (data[i] - mean) * (data[i] - mean);
  return s / static_cast<double>(size - 1);
}

double Vector::stdDev() const { return std::sqrt(variance()); }

double Vector::median() const {
  if (size == 0) return 0.0;
  if (size == 1) return data[0];
  if (size == 2) return data[0] < data[1] ? data[0] : data[1];
  // selectRank reorders its input, so it works on an owned copy. For 4 elements the rank is (4 -
  // 1) / 2 = 1, the second smallest.
  Vector copy(*this);
  return selectRank(copy.data, size, (size - 1) / 2);
}

size_t Vector::countNonZeros() const {
  size_t n = 0;
  for (ZvSize i = 0; i < size; ++i)
    if (data[i] != 0.0) ++n;
  return n;
}

int Vector::greatestCommonDenominator() const {
  if (size == 0) return 0;
  int64_t r = roundToInt32(data[0]);
  for (ZvSize i = 1; i < size; ++i) {
    const int64_t g = roundToInt32(data[i]);
    // Euclid's algorithm folds each element into the running divisor r. With 12 and 18, h = 12 and
    // r = 18 give the remainder 6, then 12 % 6 = 0 leaves r = 6. A zero element leaves r as it
    // was.
    int64_t h = std::min(r, g);
    r = std::max(r, g);
    while (h != 0) {
      const int64_t t = r % h;
      r = h;
      h = t;
    }
  }
  return static_cast<int>(r);
}

// ---- Solvers -----------------------------------------------------------------------------------

void Vector::setSolveQR(const ZvVector& b, Matrix& a) {
  Matrix c(b.size, 1);
  c.setCol(b, 0);
  // Reduces a to R and applies the same transformations to c, turning the right-hand side into
  // Q^T·b, so only a back substitution remains.
  a.setQtCRdecomposition(c);
  Vector y(b.size);
  c.getCol(y, 0);
  setLeftDivideTriU(a, y);
}

void Vector::setSolveQR(const ZvVector& b, Matrix& a, double* work) {
  const ZvSize n = b.size;
  Matrix c(n, 1, 1, work, ZV_DATA_BORROWED);
  std::copy(b.data, b.data + n, work);
  a.setQtCRdecomposition(c, work + n);
  // The tail of work serves as decomposition workspace until this point, so the transformed
  // right-hand side can be moved there only after the call has finished.
  std::copy(work, work + n, work + n);
  setLeftDivideTriU(a, Vector(n, work + n, ZV_DATA_BORROWED));
}

void Vector::setSolveQR(const ZvVector& b, Matrix& a, Matrix& h, double* work) {
  const ZvSize n = b.size;
  // Column 0 of h doubles as the right-hand side, stepping by h.stride, and the Householder
  // vectors start at column 1. So h needs at least min(a.rows, a.cols) + 1 columns.
  Matrix c(n, 1, h.stride, h.data, ZV_DATA_BORROWED);
  c.setCol(b, 0);
  Matrix v(a.rows, std::min(a.rows, a.cols), h, 0, 1);
  a.setQtCRdecomposition(c, v, work);
  // Gathers the strided column into contiguous storage for the back substitution. This overwrites
  // the workspace, so work must also hold b.size elements.
  for (ZvSize i = 0; i < n; ++i) work[i] = c(i, 0);
  setLeftDivideTriU(a, Vector(n, work, ZV_DATA_BORROWED));
}

void Vector::setSolveCholesky(const ZvVector& b, Matrix& a) {
  a.setCholesky(true);
  Vector y(b.size);
  // With a = L·L^T, this solves L·y = b first. The transpose afterwards turns the factor into the
  // upper triangle needed for L^T·x = y, so the two solves cannot trade places.
  y.setLeftDivideTriL(a, b);
  a.setTransposeSelf();
  setLeftDivideTriU(a, y);
}

void Vector::setSolvePackedBanded(Vector& b, Matrix& p, size_t k) {
  // One-column headers over the storage of b and this let the matrix solver write x straight into
  // this vector. Both need at least p.rows elements.
  Matrix bm(p.rows, 1, 1, b.data, ZV_DATA_BORROWED);
  Matrix x(p.rows, 1, 1, data, ZV_DATA_BORROWED);
  x.setSolvePackedBanded(bm, p, k);
}

void Vector::setSolveCholeskyPackedBanded(Vector& b, Matrix& p, size_t k) {
  Matrix bm(p.rows, 1, 1, b.data, ZV_DATA_BORROWED);
  Matrix x(p.rows, 1, 1, data, ZV_DATA_BORROWED);
  x.setSolveCholeskyPackedBanded(bm, p, k);
}

bool Vector::setSolveYisMX(const ZvVector& y, const ZvMatrix& m) {
  const ZvSize r = m.rows, c = m.cols;
  // Works on an augmented copy [m | y], so m and y stay intact and this is written only after
  // elimination succeeds.
  Matrix a(r, c + 1);
  for (ZvSize i = 0; i < r; ++i) {
    for (ZvSize j = 0; j < c; ++j) a(i, j) = at(m, i, j);
    a(i, c) = y.data[i];
  }
  for (ZvSize i = 0; i < c; ++i) {
    if (i >= r) return false;
    // Rows are swapped only when the pivot is practically zero. For m = [[0, 2], [4, 0]] and y =
    // (6, 8), the swap gives the rows (4, 0 | 8) and (0, 2 | 6), hence x = (2, 3).
    if (std::fabs(a(i, i)) < 1e-16) {
      ZvSize j = i + 1;
      while (j < r && !(std::fabs(a(j, i)) >= 1e-16)) ++j;
      if (j == r) return false;
      a.swapRows(i, j, 1, 0);
    }
    for (ZvSize j = 0; j < r; ++j)
      if (j != i) a.setRow_rowAddScaMulRow(j, -(a(j, i) / a(i, i)), i);
  }
  // Elimination cleared the entries above and below each pivot but did not scale the pivots, so
  // each unknown needs one division. The size of this must not exceed m.cols.
  for (ZvSize k = 0; k < size; ++k) data[k] = a(k, c) / a(k, k);
  return true;
}

// ---- Eigen problems and spectrum -------------------------------------------------------------

void Vector::setPrincipalEigen(const ZvMatrix& m, double& eigenvalue) {
  const ZvSize n = m.rows;
  Vector v(n), t(n), prev(n);
  ZvVector_setZero(&v);
  if (n) v[0] = 1.0;
  int limit = 20;
  for (int it = 0; it < limit; ++it) {
    prev = v;
    t.setMatMulVec(m, v);
    const double len = ZvVector_cartesianLength(&t);
    // A vanishing product cannot be normalised; the iterate becomes zero and the eigenvalue comes
    // out as 0.
    if (len < 1e-16)
      ZvVector_setZero(this);
    else
      setScaMulVec(1.0 / len, t);
    v = *this;
    double d = 0.0;
    for (ZvSize i = 0; i < n; ++i) d += (prev[i] - v[i]) * (prev[i] - v[i]);
    // Once the iterate has settled, the limit shrinks to allow exactly one more pass. For a
    // negative dominant eigenvalue the iterate flips sign at each step, so d stays large and all
    // 20 passes run.
    if (d < 1e-28 && limit - (it + 1) > 2) limit = it + 2;
  }
  t.setMatMulVec(m, *this);
  eigenvalue = ZvVector_cartesianLength(&t);
}

void Vector::setEig3x3Symmetric(const Matrix& a) {
  const double a00 = a(0, 0), a01 = a(0, 1), a02 = a(0, 2), a11 = a(1, 1), a12 = a(1, 2), a22 = a(2, 2);
  // T, C and F are the coefficients of the characteristic polynomial l^3 - T·l^2 + C·l + F, with F
  // being minus the determinant.
  const double T = a00 + a11 + a22;
  const double C = a00 * a22 + a00 * a11 + a11 * a22 - (a01 * a01 + a12 * a12 + a02 * a02);
  const double F = a11 * a02 * a02 + a00 * a12 * a12 + a01 * a01 * a22 - a22 * a00 * a11 - 2.0 * a02 * a12 * a01;
  const double p = T * T - 3.0 * C;
  // The radicands here and in y are nonnegative in exact arithmetic for a symmetric matrix; fabs
  // keeps rounding from producing a NaN.
  const double u = std::sqrt(std::fabs(p));
  const double v = T * (p - 1.5 * C) - 13.5 * F;
  const double y = std::sqrt(std::fabs(27.0 * (0.25 * C * C * (p - C) + (6.75 * F + v) * F)));
  const double phi = std::atan2(y, v) * 0.3333333333333333;
  const double f = (T - u * std::cos(phi)) * 0.3333333333333333;
  // The order is largest, smallest, middle, not sorted. For diag(1, 2, 3), T = 6, C = 11 and F =
  // -6 give phi = pi/6 and f = 1.5, hence 3, 1, 2.
  double lambda[3] = {u * std::cos(phi) + f, f - u * std::sin(phi) * 0.5773502691896257,
                      f + u * std::sin(phi) * 0.5773502691896257};
  constexpr double tol = 1.4210854715202004e-14;
  auto P = [&](double l) { return ((l - T) * l + C) * l + F; };
  for (double& l : lambda) {
    // Up to four Newton steps polish each closed-form root. They stop at a tiny residual, at a
    // nearly flat slope such as near a repeated root, or when a step would enlarge the residual.
    for (int step = 0; step < 4; ++step) {
      const double pl = P(l), dl = (3.0 * l - 2.0 * T) * l + C;
      if (std::fabs(pl) < tol || std::fabs(dl) < tol) break;
      const double next = l - pl / dl;
      if (std::fabs(pl) < std::fabs(P(next))) break;
      l = next;
    }
  }
  data[0] = lambda[0], data[1] = lambda[1], data[2] = lambda[2];
}

void Vector::setRealDFT(const Vector& x, size_t n) {
  const double step = -6.283185307179586 / static_cast<double>(n);
  for (ZvSize k = 0; k < size; ++k) {
    double s = 0.0, c = 0.0;
    for (ZvSize j = 0; j < x.size; ++j) {
      // The 64-bit product keeps large j·k from wrapping in a narrower size type. x must be a
      // different vector, because it is read in full again for each k after earlier results are
      // stored.
      const double a = static_cast<double>(static_cast<uint64_t>(j) * k) * step;
      double sa, ca;
      ::sincos(a, &sa, &ca);
      s += x.data[j] * sa;
      c += x.data[j] * ca;
    }
    data[k] = std::sqrt(s * s + c * c);
  }
}

// ---- Polynomials -------------------------------------------------------------------------------

double Vector::polyVal(double x) const {
  // Horner's scheme; needs at least one coefficient. For (2, 3, 4) at x = 2, r goes 2, 7, 18.
  double r = data[0];
  for (ZvSize i = 1; i < size; ++i) r = r * x + data[i];
  return r;
}

double Vector::polyCauchyBound() const {
  double m = 0.0;
  // Needs a nonzero leading coefficient. For x^2 - 3x + 2 the bound is 1 + 3 = 4, and no root has
  // a larger magnitude.
  for (ZvSize i = 1; i < size; ++i) m = std::max(m, std::fabs(data[i]) / std::fabs(data[0]));
  return 1.0 + m;
}

void Vector::isPolyGrad(const Vector& p) const {
  const ZvSize d = size;
  // Element i of p belongs to the power d - i, so (1, -3, 2) becomes (2, -3). The method is const
  // yet writes through the data pointer.
  for (ZvSize i = 0; i < d; ++i) data[i] = static_cast<double>(d - i) * p.data[i];
}

bool Vector::polyRootFalsePosition(double& root, double lo, double hi) const {
  double a = lo, b = hi, fa = polyVal(a), fb = polyVal(b);
  // Equal signs at both ends mean no bracket, and root is left untouched. A zero at either end
  // passes and is returned as the root.
  if (fa * fb > 0.0) return false;
  double w = b - a;
  for (;;) {
    const double u = std::fabs(fa) / (std::fabs(fb) + std::fabs(fa));
    // Clamping moves the probe at least 0.5 % of the width from either end, so false position
    // cannot stall at one side. A NaN ratio, as when both ends are zero, falls to 0.005.
    const double fraction = u > 0.995 ? 0.995 : (u >= 0.005 ? u : 0.005);
    const double x = a + w * fraction;
    const double fx = polyVal(x);
    if (fa * fx > 0.0)
      a = x, fa = fx;
    else
      b = x, fb = fx;
    const double nw = b - a;
    // Stops when the bracket no longer shrinks in floating point, or when an end is zero or NaN.
    if (nw <= 0.0 || nw == w || !(fa * fb < 0.0)) break;
    w = nw;
  }
  root = std::fabs(fa) > std::fabs(fb) ? b : a;
  return true;
}

size_t Vector::polyRoot(Vector& roots, double lo, double hi) const {
  // A linear polynomial ends the recursion and ignores lo and hi. The size must be at least 2 and
  // the leading coefficient nonzero.
  if (size == 2) {
    roots[0] = -data[1] / data[0];
    return 1;
  }
  if (lo == 0.0 && hi == 0.0) {
    hi = polyCauchyBound();
    lo = -hi;
  }
  Vector grad(size - 1), split(size - 1);
  grad.isPolyGrad(*this);
  // Between neighbouring roots of the derivative the polynomial is monotonic, so each piece holds
  // at most one root. For x^2 - 3x + 2, the split 1.5 divides [-4, 4] into pieces giving 1 and 2.
  const size_t nSplit = grad.polyRoot(split, lo, hi);
  // Only the turning points inside (lo, hi) split the interval: a root of a linear
  // derivative is not confined to it.
  size_t count = 0;
  double left = lo;
  // The extra pass at i == nSplit covers the last piece up to hi. A double root lying exactly on a
  // split is found from both sides: x^2 - 2x + 1 yields 1 twice.
  for (size_t i = 0; i <= nSplit; ++i) {
    double right = hi;
    if (i < nSplit) {
      if (!(split[i] > left && split[i] < hi)) continue;
      right = split[i];
    }
    double r;
    if (polyRootFalsePosition(r, left, right)) roots[count++] = r;
    left = right;
  }
  return count;
}

}  // namespace zorvek
