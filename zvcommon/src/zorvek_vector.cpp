// The dense vector: storage, resizing, comparisons, norms and the in-place family.
#include "zorvek_vector.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "zorvek_errors.h"
#include "zorvek_math.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_io.h"
#include "zorvek_matrix_util.h"
#include "zorvek_quaternion.h"

namespace zorvek {

namespace detail {

// The caller has already found the two sizes unequal. Anything not smaller than n is reported as
// too large, so equal sizes would get the wrong message.
void throwVectorFSize(ZvSize n, ZvSize sourceSize) {
  std::string sig = ZV_SIG_VECTORF_PREFIX + std::to_string(n) + ZV_SIG_VECTORF_SUFFIX;
  throwError(sig.c_str(), sourceSize < n ? ZV_MSG_SOURCE_TOO_SMALL : ZV_MSG_SOURCE_TOO_LARGE);
}

}  // namespace detail

namespace {

// Owned temporary released on every path.
struct ScratchVec : ZvVector {
  // Starts as an empty borrowed vector, so the destructor has nothing to free when construction of
  // the storage throws or never happens.
  ScratchVec() noexcept { data = nullptr, size = 0, flags = ZV_DATA_BORROWED; }
  ~ScratchVec() { ZvVector_destruct(this); }
  ScratchVec(const ScratchVec&) = delete;
  ScratchVec& operator=(const ScratchVec&) = delete;
};

}  // namespace

// ---- Construction and storage ------------------------------------------------------------

Vector::Vector(ZvSize n) : Vector() { ZvVector_construct(this, n, nullptr); }

// Delegating to Vector() first completes the object, so the destructor runs even if
// ZvVector_construct throws.
Vector::Vector(ZvSize n, const double* values) : Vector() {
  ZvVector_construct(this, n, values);
}

// A view, not a copy: it covers m.cols elements from the one flatRow(k) returns. Writes go into m,
// whose storage must outlive the vector.
Vector::Vector(Matrix& m, size_t k) noexcept
    : Vector(m.cols, &m.flatRow(k), ZV_DATA_BORROWED) {}

// The order is w, x, y, z, the same as in the assignment from a quaternion. The values come from a
// local array, so the storage must be a copy of it.
Vector::Vector(const ZvQuaternion& q) : Vector() {
  const double v[4] = {q.w, q.x, q.y, q.z};
  ZvVector_construct(this, 4, v);
}

// Copies the elements even when other is a view, so a copy of a view no longer writes into the
// viewed storage.
Vector::Vector(const ZvVector& other) : Vector() { ZvVector_construct(this, other.size, other.data); }

// Storage that other owns is taken by swapping with this still empty vector, which leaves other
// empty. A view has nothing to hand over, so its elements are copied; that allocation can throw,
// which is why the constructor is not noexcept.
Vector::Vector(Vector&& other) : Vector() {
  if (other.ownsData()) {
    std::swap(*static_cast<ZvVector*>(this), static_cast<ZvVector&>(other));
  } else {
    ZvVector_construct(this, other.size, other.data);
  }
}

Vector& Vector::operator=(const ZvVector& other) {
  if (this == &other) return *this;
  // The test comes before the copy so that a vector with fixed storage keeps its memory. With
  // equal sizes the assignment writes through, also into a view.
  if (size != other.size && !mayResize())
    throwError(ZV_SIG_VECTOR_CHANGESIZE, ZV_MSG_RESIZE_NOT_ALLOWED_CAP);
  ZvVector_copy(this, &other);
  return *this;
}

Vector& Vector::operator=(Vector&& other) {
  if (this == &other) return *this;
  // Both sides must agree to the exchange: other has to own its storage and this vector has to be
  // free to drop its own. Otherwise the copy assignment takes over, with its size check, so moving
  // into a view writes into the viewed elements.
  if (other.ownsData() && mayResize()) {
    ZvVector_destruct(this);
    std::swap(*static_cast<ZvVector*>(this), static_cast<ZvVector&>(other));
    return *this;
  }
  return *this = static_cast<const ZvVector&>(other);
}

// source must hold at least size elements; the size of this vector does not change. A null source
// leaves it as it is, and memmove permits a source that overlaps data.
Vector& Vector::operator=(const double* source) {
  if (size && source && source != data)
    std::memmove(data, source, static_cast<size_t>(size) * sizeof(double));
  return *this;
}

// Needs a vector of at least 4 elements; nothing is resized or checked here.
Vector& Vector::operator=(const ZvQuaternion& q) {
  data[0] = q.w, data[1] = q.x, data[2] = q.y, data[3] = q.z;
  return *this;
}

// The count is (end - start) / step + 1, rounded to the nearest integer by the added 0.5 and the
// truncating cast. For 0, 0.25, 1 that is 5.5, cut to 5 elements. For 0, 1, 2.6 it is 4.1, so 4
// elements, the last being 3: the range may pass end by up to half a step.
Vector Vector::constructRange(double start, double step, double end) {
  const double c = (end - start) / step + 1.0 + 0.5;
  // A negative or non-finite count is the caller's error; it gives an empty vector.
  const ZvSize n = (c >= 1.0 && c < 9.2e18) ? static_cast<ZvSize>(c) : 0;
  Vector v;
  if (n == 0) return v;
  ZvVector_construct(&v, n, nullptr);
  // Each element is computed from its index, so rounding errors of step do not add up along the
  // range.
  for (ZvSize i = 0; i < n; ++i) v.data[i] = static_cast<double>(i) * step + start;
  return v;
}

// Exchanges the storage without copying elements: the vector then shows whatever newData holds,
// under the same size. newData must therefore have room for size elements.
void Vector::relocate(double* newData, ZvDataFlags newFlags) {
  if (newData == data) return;
  if (data && ownsData()) {
    // The size is kept aside because it must survive the release of the old storage.
    const ZvSize n = size;
    ZvVector_destruct(this);
    size = n;
  }
  data = newData;
  flags = newFlags;
}

// ---- Element access and copies -----------------------------------------------------------

void Vector::toArray(double* target) const {
  if (size) std::memmove(target, data, static_cast<size_t>(size) * sizeof(double));
}

// Neither range is checked against the sizes. memmove allows v to be this vector, with the two
// ranges overlapping.
void Vector::setSubVector(const ZvVector& v, size_t dstIndex, size_t count, size_t srcIndex) {
  if (count)
    std::memmove(data + dstIndex, v.data + srcIndex, count * sizeof(double));
}

// Reads every stride-th source element: with stride 4 and count 3 these are source[0], source[4]
// and source[8], as for a column of a row-wise matrix.
void Vector::setSubVector(const double* source, size_t dstIndex, size_t count, size_t stride) {
  for (size_t k = 0; k < count; ++k) data[dstIndex + k] = source[k * stride];
}

void Vector::setSub_zero(size_t start, size_t count) { std::fill_n(data + start, count, 0.0); }

// The two ranges must not overlap. On (1, 2, 3), i = 0, j = 1 and count = 2 swap one pair after
// the other and give (2, 3, 1), a rotation.
void Vector::swapItems(size_t i, size_t j, size_t count) {
  for (size_t k = 0; k < count; ++k) std::swap(data[i + k], data[j + k]);
}

// ---- Resizing --------------------------------------------------------------------------------

void Vector::changeSize(size_t n) {
  if (n == size) return;
  if (!mayResize()) throwError(ZV_SIG_VECTOR_CHANGESIZE, ZV_MSG_RESIZE_NOT_ALLOWED_CAP);
  ScratchVec tmp;
  if (n) {
    ZvVector_construct(&tmp, n, nullptr);
    const size_t keep = std::min<size_t>(n, size);
    if (keep) std::memcpy(tmp.data, data, keep * sizeof(double));
    for (size_t i = keep; i < n; ++i) tmp.data[i] = 0.0;
  }
  // After the swap tmp holds the old storage and releases it on leaving the function. Pointers
  // into the old elements are invalid from here on.
  ZvVector_swap(&tmp, this);
  // Without storage there is nothing to own, so the empty vector goes back to the borrowed state.
  if (!data) flags = ZV_DATA_BORROWED;
}

// Each call reallocates and copies all elements, so building a long vector this way takes
// quadratic time. x is passed by value and survives the reallocation even when it was read from
// this vector.
void Vector::push_back(double x) {
  changeSize(size + 1);
  data[size - 1] = x;
}

void Vector::pop_back() {
  if (size) changeSize(size - 1);
}

// index may be at most size; index equal to size appends. Inserting 2 items at index 1 of (a, b,
// c) gives (a, value, value, b, c).
void Vector::insertItems(size_t index, size_t count, double value) {
  if (count == 0) return;
  if (!ownsData()) throwError(ZV_SIG_VECTOR_INSERTITEMS, ZV_MSG_RESIZE_NOT_ALLOWED_CAP);
  ScratchVec tmp;
  ZvVector_construct(&tmp, size + count, nullptr);
  if (index) std::memcpy(tmp.data, data, index * sizeof(double));
  std::fill_n(tmp.data + index, count, value);
  if (size > index) std::memcpy(tmp.data + index + count, data + index, (size - index) * sizeof(double));
  ZvVector_swap(&tmp, this);
}

// A range that reaches the end is a plain truncation: size 5, index 3 and count 4 keep 3 elements.
// Otherwise the tail moves down before the vector shrinks.
void Vector::erase(size_t index, size_t count) {
  if (index + count >= size) {
    changeSize(index);
    return;
  }
  // Ascending order matters, since source and target overlap: each element is read before a later
  // step overwrites it.
  for (size_t k = index; k < size - count; ++k) data[k] = data[k + count];
  changeSize(size - count);
}

// ---- Comparisons and tests -----------------------------------------------------------------

bool Vector::operator==(const ZvVector& v) const {
  if (size != v.size) return false;
  for (ZvSize i = 0; i < size; ++i)
    if (!fuzzyIsEqual(data[i], v.data[i])) return false;
  return true;
}

bool Vector::isEqual(const ZvVector& v, double tolerance) const {
  if (size != v.size) return false;
  for (ZvSize i = 0; i < size; ++i)
    if (!fuzzyIsEqual(data[i], v.data[i], tolerance)) return false;
  return true;
}

bool Vector::isEqual(const ZvVector& v, size_t ulps) const {
  if (size != v.size) return false;
  for (ZvSize i = 0; i < size; ++i)
    if (!ulpCompare(data[i], v.data[i], ulps)) return false;
  return true;
}

bool Vector::isValid(double limit) const { return io::allValid(data, size, limit); }

bool Vector::isNotZero() const {
  for (ZvSize i = 0; i < size; ++i)
    if (data[i] != 0.0) return true;  // NaN compares unequal
  return false;
}

// Comparing squares saves the root. x must not be negative, as -2 would act like 2.
bool Vector::cartesianLengthLargerThan(double x) const {
  return ZvVector_dotProduct(this, this) > x * x;
}

bool Vector::cartesianLengthLargerOrEqual(double x) const {
  return ZvVector_dotProduct(this, this) >= x * x;
}

// ---- Products, norms and normalisation --------------------------------------------------------

double Vector::dotProductOfSubVector(const ZvVector& v, size_t start, size_t count) const {
  double s = 0.0;
  for (size_t k = 0; k < count; ++k) s += data[start + k] * v.data[start + k];
  return s;
}

// a gives the length; b and c must have at least as many elements.
double Vector::triDot(const ZvVector& a, const ZvVector& b, const ZvVector& c) {
  double s = 0.0;
  for (ZvSize i = 0; i < a.size; ++i) s += a.data[i] * b.data[i] * c.data[i];
  return s;
}

// Rounding can carry the quotient of nearly parallel vectors just past 1, where a plain acos
// returns NaN. A vector of length 0 makes the quotient 0 / 0.
double Vector::angleWith(const ZvVector& v) const {
  return acosClamped(ZvVector_dotProduct(this, &v) /
                     (ZvVector_cartesianLength(&v) * ZvVector_cartesianLength(this)));
}

namespace {

constexpr double kTiny = 1e-307;
// The square of this bound is kTiny, and its product with kSmallScale is 1.
constexpr double kSmall = 3.1622776601683795e-154;
constexpr double kSmallScale = 3.1622776601683792e153;

// Largest magnitude (NaN for an empty vector) and the scaled length.
double scaledLength(const ZvVector& v, double* largest) {
  double m = v.size ? 0.0 : std::nan("");
  for (ZvSize i = 0; i < v.size; ++i) m = std::max(m, std::fabs(v.data[i]));
  *largest = m;
  if (m <= kTiny) return 0.0;
  // The changed m serves both as divisor and as final factor, so it cancels out and does not alter
  // the length. It only makes the reciprocal smaller.
  if (m < kSmall) m *= kSmallScale;
  const double r = 1.0 / m;
  double s = 0.0;
  for (ZvSize i = 0; i < v.size; ++i) {
    const double t = v.data[i] * r;
    s += t * t;
  }
  return std::sqrt(s) * m;
}

}  // namespace

double Vector::l2Norm() const {
  double m;
  return scaledLength(*this, &m);
}

double Vector::setNormalizeSelf() { return setNormalizeVec(*this); }

// Returns the length before scaling. Below 1e-16 the direction is treated as undefined: the result
// is the zero vector and the return value 0. v may be this vector, and must have at least size
// elements.
double Vector::setNormalizeVec(const ZvVector& v) {
  const double len = ZvVector_cartesianLength(&v);
  if (len < 1e-16) {
    ZvVector_setZero(this);
    return 0.0;
  }
  const double r = 1.0 / len;
  for (ZvSize i = 0; i < size; ++i) data[i] = v.data[i] * r;
  return len;
}

// Like setNormalizeVec but with the scaled length, so vectors far shorter than 1e-16 are still
// normalised. An empty v returns NaN and leaves this vector untouched.
double Vector::setNormalizeVecL2(const ZvVector& v) {
  double m;
  const double len = scaledLength(v, &m);
  if (v.size == 0) return len;
  if (m <= kTiny || len == 0.0) {
    ZvVector_setZero(this);
    return 0.0;
  }
  if (len >= kSmall) {
    const double r = 1.0 / len;
    for (ZvSize i = 0; i < size; ++i) data[i] = v.data[i] * r;
  } else {
    // For very short vectors each element is divided directly, one rounding in place of the two of
    // a reciprocal and a product.
    for (ZvSize i = 0; i < size; ++i) data[i] = v.data[i] / len;
  }
  return len;
}

// Results go straight into data while p and q are still being read, so neither operand may be this
// vector. setSelfCrossVec and setVecCrossSelf serve those cases.
void Vector::setVecCrossVec(const ZvVector& a, const ZvVector& b) {
  const double* p = a.data;
  const double* q = b.data;
  data[0] = p[1] * q[2] - p[2] * q[1];
  data[1] = p[2] * q[0] - p[0] * q[2];
  data[2] = p[0] * q[1] - p[1] * q[0];
}

namespace {

// All three components are complete before the first store, so out may be p or q.
inline void cross3(double* out, const double* p, const double* q) {
  const double x = p[1] * q[2] - p[2] * q[1];
  const double y = p[2] * q[0] - p[0] * q[2];
  const double z = p[0] * q[1] - p[1] * q[0];
  out[0] = x, out[1] = y, out[2] = z;
}

// Vector part of q·(0, v)·q*.
inline void rotate3(double* out, const double* v, const ZvQuaternion& q) {
  const ZvQuaternion t = quatMul(q, ZvQuaternion{0.0, v[0], v[1], v[2]});
  const ZvQuaternion r = quatMul(t, quatConj(q));
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

}  // namespace

void Vector::setSelfCrossVec(const ZvVector& v) { cross3(data, data, v.data); }

void Vector::setVecCrossSelf(const ZvVector& v) { cross3(data, v.data, data); }

void Vector::setRotateVecByQuat(const ZvVector& v, const ZvQuaternion& q) { rotate3(data, v.data, q); }

// The rotated vector is held in r, so v and w may both be this vector.
void Vector::setRotateVecByQuatAddVec(const ZvVector& v, const ZvQuaternion& q, const ZvVector& w) {
  double r[3];
  rotate3(r, v.data, q);
  data[0] = r[0] + w.data[0], data[1] = r[1] + w.data[1], data[2] = r[2] + w.data[2];
}

// The conjugate is the inverse for a quaternion of length 1 only.
void Vector::setRotateVecByInvQuat(const ZvVector& v, const ZvQuaternion& q) {
  rotate3(data, v.data, quatConj(q));
}

// ---- Element-wise members ---------------------------------------------------------------------

// Element i depends only on the operands' element i, so an operand that is this
// carries no dependency between iterations.
#define ZV_VEC_LOOP(expr)                                       \
  do {                                                          \
    double* d = data;                                           \
    ZV_IVDEP                                                    \
    for (ZvSize i = 0, n = size; i < n; ++i) d[i] = (expr);     \
  } while (0)

// In this and the following members the size of this vector sets the loop length; operands must
// have at least that many elements. An operand may be this vector itself, but not a view of its
// storage shifted by some elements, which would tie one iteration to another.
void Vector::setVecAddVec(const ZvVector& a, const ZvVector& b) { ZV_VEC_LOOP(a.data[i] + b.data[i]); }
void Vector::setVecAddVecMulSca(const ZvVector& a, const ZvVector& b, double s) {
  ZV_VEC_LOOP((a.data[i] + b.data[i]) * s);
}
void Vector::setVecAddVecAddVec(const ZvVector& a, const ZvVector& b, const ZvVector& c) {
  ZV_VEC_LOOP(a.data[i] + b.data[i] + c.data[i]);
}
void Vector::setVecSubVec(const ZvVector& a, const ZvVector& b) { ZV_VEC_LOOP(a.data[i] - b.data[i]); }
void Vector::setVecAddVecSubVec(const ZvVector& a, const ZvVector& b, const ZvVector& c) {
  ZV_VEC_LOOP(a.data[i] + b.data[i] - c.data[i]);
}
void Vector::setScaMulVec(double s, const ZvVector& v) { ZV_VEC_LOOP(s * v.data[i]); }
void Vector::setScaDivVec(double s, const ZvVector& v) { ZV_VEC_LOOP(s / v.data[i]); }
void Vector::setVecAddScaMulVec(const ZvVector& a, double s, const ZvVector& b) {
  ZV_VEC_LOOP(a.data[i] + s * b.data[i]);
}
void Vector::setVecAddScaMulVecAddScaMulVec(const ZvVector& a, double s, const ZvVector& b, double t,
                                            const ZvVector& c) {
  ZV_VEC_LOOP(a.data[i] + s * b.data[i] + t * c.data[i]);
}
void Vector::setScaMulVecAddScaMulVec(double s, const ZvVector& a, double t, const ZvVector& b) {
  ZV_VEC_LOOP(s * a.data[i] + t * b.data[i]);
}
void Vector::setVecEMulVec(const ZvVector& a, const ZvVector& b) { ZV_VEC_LOOP(a.data[i] * b.data[i]); }
void Vector::setVecEDivVec(const ZvVector& a, const ZvVector& b) { ZV_VEC_LOOP(a.data[i] / b.data[i]); }
void Vector::setNegVec(const ZvVector& v) { ZV_VEC_LOOP(-v.data[i]); }
void Vector::setAbs(const ZvVector& v) { ZV_VEC_LOOP(std::fabs(v.data[i])); }
void Vector::setSqrt(const ZvVector& v) { ZV_VEC_LOOP(std::sqrt(v.data[i])); }
// When either element is NaN the comparison fails and b's element is taken; setMin behaves alike.
void Vector::setMax(const ZvVector& a, const ZvVector& b) {
  ZV_VEC_LOOP(a.data[i] > b.data[i] ? a.data[i] : b.data[i]);
}
void Vector::setMin(const ZvVector& a, const ZvVector& b) {
  ZV_VEC_LOOP(a.data[i] < b.data[i] ? a.data[i] : b.data[i]);
}
// The upper limit is applied first, so the lower one wins when they cross: 5 with lo 3 and hi 1
// becomes 1, then 3. A NaN in v fails the first test and turns into hi.
void Vector::setClamped(const ZvVector& v, const ZvVector& lo, const ZvVector& hi) {
  double* d = data;
  for (ZvSize i = 0, n = size; i < n; ++i) {
    const double r = v.data[i] < hi.data[i] ? v.data[i] : hi.data[i];
    d[i] = r > lo.data[i] ? r : lo.data[i];
  }
}
void Vector::setClamped(const ZvVector& v, double lo, double hi) {
  double* d = data;
  for (ZvSize i = 0, n = size; i < n; ++i) {
    const double r = v.data[i] < hi ? v.data[i] : hi;
    d[i] = r > lo ? r : lo;
  }
}
// t is the weight of a: 1 gives a and 0 gives b. With t = 0.25, a = 8 and b = 4 the result is 2 +
// 3 = 5.
void Vector::setInterpolated(double t, const ZvVector& a, const ZvVector& b) {
  const double u = 1.0 - t;
  ZV_VEC_LOOP(t * a.data[i] + u * b.data[i]);
}

#undef ZV_VEC_LOOP

// ---- Members with a matrix ---------------------------------------------------------------------

namespace {

using util::rowOf;

inline double rowDot(const double* r, const double* v, ZvSize n) {
  double s = 0.0;
  for (ZvSize j = 0; j < n; ++j) s += r[j] * v[j];
  return s;
}

}  // namespace

namespace {

// out[i] = row i of m · v over n elements, each sum in ascending order from 0. Four
// rows run side by side so that their additions overlap.
void rowDots(const ZvMatrix& m, const double* v, ZvSize n, double* out) {
  ZvSize i = 0;
  for (; i + 4 <= m.rows; i += 4) {
    const double* r0 = rowOf(m, i);
    const double* r1 = r0 + m.stride;
    const double* r2 = r1 + m.stride;
    const double* r3 = r2 + m.stride;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (ZvSize j = 0; j < n; ++j) {
      const double x = v[j];
      s0 += r0[j] * x, s1 += r1[j] * x, s2 += r2[j] * x, s3 += r3[j] * x;
    }
    out[i] = s0, out[i + 1] = s1, out[i + 2] = s2, out[i + 3] = s3;
  }
  for (; i < m.rows; ++i) out[i] = rowDot(rowOf(m, i), v, n);
}

}  // namespace

void Vector::setMatMulVec(const ZvMatrix& m, const ZvVector& v) { rowDots(m, v.data, m.cols, data); }

// Adds up whole rows scaled by v[i], which walks m in storage order instead of jumping down its
// columns. data is cleared first, so v must not be this vector.
void Vector::setTransMatMulVec(const ZvMatrix& m, const ZvVector& v) {
  for (ZvSize j = 0; j < m.cols; ++j) data[j] = 0.0;
  for (ZvSize i = 0; i < m.rows; ++i) {
    const double* r = rowOf(m, i);
    const double vi = v.data[i];
    for (ZvSize j = 0; j < m.cols; ++j) data[j] += r[j] * vi;
  }
}

// Here the size of this vector, not m.cols, limits the columns, so a shorter vector receives the
// leading part of the product.
void Vector::setVecMulMat(const ZvVector& v, const ZvMatrix& m) {
  for (ZvSize j = 0; j < size; ++j) data[j] = 0.0;
  for (ZvSize i = 0; i < m.rows; ++i) {
    const double* r = rowOf(m, i);
    const double vi = v.data[i];
    for (ZvSize j = 0; j < size; ++j) data[j] += vi * r[j];
  }
}

// Row i uses its first i + 1 elements, up to the diagonal; whatever lies above it is not read. Row
// i reads v[0] to v[i], of which earlier rows would have overwritten some if v were this vector,
// so it must be another.
void Vector::setTriLMulVec(const ZvMatrix& l, const ZvVector& v) {
  for (ZvSize i = 0; i < l.rows; ++i)
    data[i] = rowDot(rowOf(l, i), v.data, std::min<ZvSize>(i + 1, l.cols));
}

// The sum starts from the old element and s multiplies each term. Row i is stored before later
// rows read v, so v must not be this vector.
void Vector::setSelfAddScaMulMatMulVec(double s, const ZvMatrix& m, const ZvVector& v) {
  for (ZvSize i = 0; i < m.rows; ++i) {
    const double* r = rowOf(m, i);
    double acc = data[i];
    for (ZvSize j = 0; j < m.cols; ++j) acc += r[j] * v.data[j] * s;
    data[i] = acc;
  }
}

// The product is written into data before w is read, so w, like v, must not be this vector.
void Vector::setScaMulMatMulVecAddVec(double s, const ZvMatrix& m, const ZvVector& v,
                                      const ZvVector& w) {
  rowDots(m, v.data, m.cols, data);
  for (ZvSize i = 0; i < m.rows; ++i) data[i] = data[i] * s + w.data[i];
}

// The factor covers w as well: a product of 3 with w = 1 and s = 2 gives 8, where
// setScaMulMatMulVecAddVec gives 7.
void Vector::setMatMulVecAddVecMulSca(const ZvMatrix& m, const ZvVector& v, const ZvVector& w,
                                      double s) {
  rowDots(m, v.data, m.cols, data);
  for (ZvSize i = 0; i < m.rows; ++i) data[i] = (data[i] + w.data[i]) * s;
}

void Vector::setMatMulVecMulSca(const ZvMatrix& m, const ZvVector& v, double s) {
  rowDots(m, v.data, m.cols, data);
  for (ZvSize i = 0; i < m.rows; ++i) data[i] *= s;
}

// Forms just the diagonal of a·b, row i of a times column i of b, without the full product. The
// column is reached by stepping through b with its stride.
void Vector::setDiagMatMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < size; ++i) {
    const double* r = rowOf(a, i);
    double s = 0.0;
    for (ZvSize k = 0; k < a.cols; ++k) s += r[k] * b.data[k * b.stride + i];
    data[i] = s;
  }
}

// Column i of the transposed b is row i of b, so both factors are read from contiguous memory.
void Vector::setDiagMatMulTransMat(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < size; ++i) data[i] = rowDot(rowOf(a, i), rowOf(b, i), a.cols);
}

void Vector::setNormOfRows(const Matrix& m) {
  for (ZvSize i = 0; i < m.rows; ++i) {
    // A view of the row saves a copy. The const_cast is needed because ZvVector holds a non-const
    // pointer; the view is const and passed on for reading.
    const ZvVector r{const_cast<double*>(m.rowPtr(i)), m.cols, ZV_DATA_BORROWED};
    data[i] = ZvVector_cartesianLength(&r);
  }
}

void Vector::setDiag(const ZvMatrix& m) {
  for (ZvSize i = 0; i < size; ++i) data[i] = m.data[i * m.stride + i];
}

void Vector::setMatCol(const ZvMatrix& m, size_t j) {
  for (ZvSize i = 0; i < size; ++i) data[i] = m.data[i * m.stride + j];
}

// memmove, since this vector may itself be a view into m.
void Vector::setMatRow(const ZvMatrix& m, size_t i) {
  if (size) std::memmove(data, rowOf(m, i), static_cast<size_t>(size) * sizeof(double));
}

// Column after column: rows (1, 2) and (3, 4) give 1, 3, 2, 4, while setFlatRow gives 1, 2, 3, 4.
// This vector must have room for rows * cols elements.
void Vector::setFlatCol(const Matrix& m) {
  ZvSize k = 0;
  for (ZvSize j = 0; j < m.cols; ++j)
    for (ZvSize i = 0; i < m.rows; ++i) data[k++] = m(i, j);
}

void Vector::setFlatRow(const Matrix& m) {
  ZvSize k = 0;
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) data[k++] = m(i, j);
}

// p tells where each element comes from: v = (10, 20, 30) with p = (2, 0, 1) gives (30, 10, 20).
// An entry that toIndex refuses leaves its element unchanged. v must not be this vector, since
// elements already replaced may be read again.
void Vector::setPermutation(const ZvVector& v, const ZvVector& p) {
  for (ZvSize i = 0; i < size; ++i) {
    ZvSize k;
    if (util::toIndex(p.data[i], &k)) data[i] = v.data[k];
  }
}

// Stores i at position p[i], so p = (2, 0, 1) gives (1, 2, 0). If an index occurs twice the later
// i stays, and positions that p does not name keep their old value.
void Vector::setInversePermutation(const ZvVector& p) {
  for (ZvSize i = 0; i < size; ++i) {
    ZvSize k;
    if (util::toIndex(p.data[i], &k)) data[k] = static_cast<double>(i);
  }
}

// dim 1 gives one sum per column, any other dim one per row. With start 0, a count of 0 takes all
// columns or rows.
void Vector::setSumSquaresMat(const ZvMatrix& m, int dim, size_t start, size_t count) {
  if (dim == 1) {
    if (count == 0) count = m.cols;
    for (size_t i = 0; i < count; ++i) {
      double s = 0.0;
      for (ZvSize r = 0; r < m.rows; ++r) {
        const double x = m.data[r * m.stride + start + i];
        s += x * x;
      }
      data[i] = s;
    }
  } else {
    if (count == 0) count = m.rows;
    for (size_t i = 0; i < count; ++i) {
      const double* r = rowOf(m, start + i);
      data[i] = rowDot(r, r, m.cols);
    }
  }
}

// Back substitution from the last row up: for rows (2, 1) and (0, 4) with b = (4, 8), x[1] = 2 and
// then x[0] = (4 - 2) / 2 = 1. A zero on the diagonal is not caught and yields infinity or NaN.
void Vector::setLeftDivideTriU(const ZvMatrix& u, const ZvVector& b) {
  const ZvSize n = std::min(u.rows, u.cols);
  if (n == 0) return;
  // In a matrix wider than high the triangle occupies the last n columns, and the solution the
  // last n elements of this vector; elements before them are left alone.
  const ZvSize o = u.cols - n;
  double* x = data + (size - n);
  for (ZvSize k = n; k-- > 0;) {
    const double* r = rowOf(u, k) + o;
    double s = b.data[k];
    for (ZvSize j = k + 1; j < n; ++j) s -= r[j] * x[j];
    x[k] = s / r[k];
  }
}

// Forward substitution: row i needs the results of rows 0 to i - 1, already in data. b may be this
// vector, as b[i] is read before it is replaced. The part of l above the diagonal is not read.
void Vector::setLeftDivideTriL(const ZvMatrix& l, const ZvVector& b) {
  for (ZvSize i = 0; i < size; ++i) {
    const double* r = rowOf(l, i);
    double s = b.data[i];
    for (ZvSize j = 0; j < i; ++j) s -= r[j] * data[j];
    data[i] = s / r[i];
  }
}

void Vector::setLeftDivideDiag(const ZvMatrix& d, const ZvVector& b) {
  for (ZvSize i = 0; i < size; ++i) data[i] = b.data[i] / d.data[i * d.stride + i];
}

// ---- Serial forms ------------------------------------------------------------------------------

namespace {

// Shared by the buffer and string forms; the sink decides where the text goes, so both have the
// same format: count, colon, blank, elements.
unsigned int writeVectorText(const ZvVector& v, io::TextSink sink) {
  sink.putInt(static_cast<int>(v.size));
  sink.put(": ", 2);
  for (ZvSize i = 0; i < v.size; ++i) sink.putElement(v.data[i]);
  return sink.finish();
}

}  // namespace

unsigned int Vector::writeToString(char* buffer) const { return writeVectorText(*this, io::TextSink(buffer)); }

unsigned int Vector::writeToString(std::string& text) const {
  return writeVectorText(*this, io::TextSink(text));
}

unsigned int Vector::readFromString(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int32_t n;
  if (!io::readInt(p, &n) || *p != ':') return 0;
  ++p;
  // A negative count, or one the remaining text cannot hold, fails before anything
  // is allocated.
  if (n < 0 || !io::textCanHold(p, static_cast<uint64_t>(n))) return 0;
  // From here on a return of 0 no longer means an unchanged vector: it already has the new size
  // when reading the elements fails.
  ZvVector_assign(this, static_cast<ZvSize>(n), nullptr);
  if (!io::readElements(p, data, size)) return 0;
  return static_cast<unsigned int>(p - text);
}

unsigned int Vector::readFromString(const std::string& text) { return readFromString(text.c_str()); }

// The form is a 4-byte count followed by 8 bytes per element, so 3 elements take 28 bytes. A null
// buffer returns that length without writing.
unsigned int Vector::serialize(char* buffer) const {
  const uint32_t bytes = 4u + 8u * static_cast<uint32_t>(size);
  if (!buffer) return bytes;
  io::put32(buffer, static_cast<uint32_t>(size));
  if (size) std::memcpy(buffer + 4, data, static_cast<size_t>(size) * 8);
  return bytes;
}

unsigned int Vector::deserialize(const char* buffer, size_t available) {
  io::checkLength(4, available);
  const uint32_t n = io::get32(buffer);
  // The length is computed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
  // and slip through. Both checks precede the resize, so no storage is allocated for a count that
  // the data cannot back.
  io::checkLength(4 + 8 * static_cast<uint64_t>(n), available);
  ZvVector_assign(this, n, nullptr);
  if (n) std::memcpy(data, buffer + 4, static_cast<size_t>(n) * 8);
  return 4u + 8u * n;
}

std::ostream& operator<<(std::ostream& os, const ZvVector& v) {
  os << "[" << v.size << "](";
  for (ZvSize i = 0; i < v.size; ++i) os << " " << v.data[i];
  return os << " )";
}

int Vector::display(char* buffer) const {
  io::TextSink sink(buffer);
  sink.putPrintf("Vector %d: [ ", static_cast<int>(size));
  for (ZvSize i = 0; i < size; ++i) sink.putPrintf("%.7g ", data[i]);
  sink.put("]\n", 2);
  return static_cast<int>(sink.finish());
}

void Vector::saveAsMatlab(const char* path, const char* name) const {
  // A view of the elements as a matrix of one row, so the file holds a row vector and nothing is
  // copied.
  const ZvMatrix row{data, 1, size, size, ZV_DATA_BORROWED};
  io::saveMatFile(path, name, row);
}

// ---- Fixed forms ----------------------------------------------------------------------------

const Vector3& Vector3::unitX() {
  // Built on the first call, so it can be used during the initialisation of other statics; the
  // reference stays valid until statics are destroyed.
  static const Vector3 v(1.0, 0.0, 0.0);
  return v;
}

const Vector3& Vector3::unitY() {
  static const Vector3 v(0.0, 1.0, 0.0);
  return v;
}

// Reads fixed-point numbers with exponent fractional bits: (256, 512, -128) with exponent 8 gives
// (1, 2, -0.5). values must hold three integers.
Vector3 toVector3(const int* values, int exponent) {
  const double scale = std::pow(2.0, exponent);
  return Vector3(values[0] / scale, values[1] / scale, values[2] / scale);
}

}  // namespace zorvek
