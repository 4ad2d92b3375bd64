// Dense vector of doubles over the ZvVector storage record and its fixed-size forms.
//
// In-place style: members named set... write into this, which the caller has sized;
// loops run over this's size and operand sizes are not checked. Element-wise members
// may be given this as an operand; members involving a matrix need a distinct target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>

#include "zvtypes/zvmatrix.h"

namespace zorvek {

class Matrix;

class Vector : public ZvVector {
 public:
  // ---- Construction and storage ------------------------------------------------------
  Vector() noexcept { data = nullptr, size = 0, flags = ZV_DATA_BORROWED; }
  // Owned storage of size elements (zeroed by the storage library).
  explicit Vector(ZvSize size);
  // Owned copy of size values.
  Vector(ZvSize size, const double* values);
  // Header over caller storage with the given flags; nothing is copied.
  Vector(ZvSize size, double* data, ZvDataFlags flags) noexcept {
    this->data = data, this->size = size, this->flags = flags;
  }
  // View of size elements of source from offset.
  Vector(size_t size, const ZvVector& source, size_t offset) noexcept
      : Vector(size, source.data + offset, ZV_DATA_BORROWED) {}
  // View of cols elements of m from element k in row-major order.
  Vector(Matrix& m, size_t k) noexcept;
  // Owned (w, x, y, z).
  explicit Vector(const ZvQuaternion& q);
  // Owned deep copies; a move takes over owned storage, anything else is copied.
  Vector(const ZvVector& other);
  Vector(const Vector& other) : Vector(static_cast<const ZvVector&>(other)) {}
  Vector(Vector&& other);
  // Only owned storage needs the storage library; views and fixed forms free nothing.
  ~Vector() {
    if (flags & ZV_DATA_OWNED) ZvVector_destruct(this);
  }

  // Same size: copies the elements (also into views and fixed forms). Other size:
  // resizes an owned or empty vector, throws the changeSize text otherwise.
  Vector& operator=(const ZvVector& other);
  Vector& operator=(const Vector& other) { return *this = static_cast<const ZvVector&>(other); }
  Vector& operator=(Vector&& other);
  // Copies size values; nothing for a null source or an empty vector.
  Vector& operator=(const double* source);
  // Elements 0 to 3 = w, x, y, z.
  Vector& operator=(const ZvQuaternion& q);

  // count = (end - start) / step + 1.5 truncated; element i = i * step + start.
  static Vector constructRange(double start, double step, double end);
  // Points the vector at other storage, keeping its size (owned storage is released).
  void relocate(double* data, ZvDataFlags flags);

  // ---- Element access and copies --------------------------------------------------------
  double& operator[](ZvSize i) noexcept { return data[i]; }
  double operator[](ZvSize i) const noexcept { return data[i]; }
  double& operator()(ZvSize i) noexcept { return data[i]; }
  double operator()(ZvSize i) const noexcept { return data[i]; }
  bool ownsData() const noexcept { return (flags & ZV_DATA_OWNED) != 0; }
  bool mayResize() const noexcept { return data == nullptr || (flags & ZV_DATA_OWNED); }

  void toArray(double* target) const;
  void setSubVector(const ZvVector& v, size_t dstIndex, size_t count, size_t srcIndex);
  void setSubVector(const double* source, size_t dstIndex, size_t count, size_t stride);
  void setSub_zero(size_t start, size_t count);
  void swapItems(size_t i, size_t j, size_t count);

  // ---- Resizing ------------------------------------------------------------------------
  void changeSize(size_t n);
  void push_back(double x);
  void pop_back();
  void insertItems(size_t index, size_t count, double value);
  void erase(size_t index, size_t count);

  // ---- Comparisons and tests -------------------------------------------------------------
  bool operator==(const ZvVector& v) const;
  bool operator!=(const ZvVector& v) const { return !(*this == v); }
  bool isEqual(const ZvVector& v) const { return *this == v; }
  bool isEqual(const ZvVector& v, double tolerance) const;
  bool isEqual(const ZvVector& v, size_t ulps) const;
  bool isEqual(const ZvVector& v, int ulps) const { return isEqual(v, static_cast<size_t>(ulps)); }
  bool isValid(double limit) const;
  bool isNotZero() const;
  bool cartesianLengthLargerThan(double x) const;
  bool cartesianLengthLargerOrEqual(double x) const;

  // ---- Products, norms and normalisation --------------------------------------------------
  double dotProductOfSubVector(const ZvVector& v, size_t start, size_t count) const;
  static double triDot(const ZvVector& a, const ZvVector& b, const ZvVector& c);
  double angleWith(const ZvVector& v) const;
  double l2Norm() const;
  double setNormalizeSelf();
  double setNormalizeVec(const ZvVector& v);
  double setNormalizeVecL2(const ZvVector& v);
  void setVecCrossVec(const ZvVector& a, const ZvVector& b);
  void setSelfCrossVec(const ZvVector& v);
  void setVecCrossSelf(const ZvVector& v);
  void setRotateVecByQuat(const ZvVector& v, const ZvQuaternion& q);
  void setRotateVecByQuatAddVec(const ZvVector& v, const ZvQuaternion& q, const ZvVector& w);
  void setRotateVecByInvQuat(const ZvVector& v, const ZvQuaternion& q);

  // ---- Element-wise members (this may be an operand) ----------------------------------------
  void setVecAddVec(const ZvVector& a, const ZvVector& b);
  void setVecAddVecMulSca(const ZvVector& a, const ZvVector& b, double s);
  void setVecAddVecAddVec(const ZvVector& a, const ZvVector& b, const ZvVector& c);
  void setVecSubVec(const ZvVector& a, const ZvVector& b);
  void setVecAddVecSubVec(const ZvVector& a, const ZvVector& b, const ZvVector& c);
  void setScaMulVec(double s, const ZvVector& v);
  void setScaDivVec(double s, const ZvVector& v);
  void setVecAddScaMulVec(const ZvVector& a, double s, const ZvVector& b);
  void setVecAddScaMulVecAddScaMulVec(const ZvVector& a, double s, const ZvVector& b, double t,
                                      const ZvVector& c);
  void setScaMulVecAddScaMulVec(double s, const ZvVector& a, double t, const ZvVector& b);
  void setVecEMulVec(const ZvVector& a, const ZvVector& b);
  void setVecEDivVec(const ZvVector& a, const ZvVector& b);
  void setNegVec(const ZvVector& v);
  void setAbs(const ZvVector& v);
  void setSqrt(const ZvVector& v);
  void setMax(const ZvVector& a, const ZvVector& b);
  void setMin(const ZvVector& a, const ZvVector& b);
  void setClamped(const ZvVector& v, const ZvVector& lo, const ZvVector& hi);
  void setClamped(const ZvVector& v, double lo, double hi);
  void setInterpolated(double t, const ZvVector& a, const ZvVector& b);

  // ---- Members with a matrix (target distinct from the vector operands) ------------------------
  void setMatMulVec(const ZvMatrix& m, const ZvVector& v);
  void setTransMatMulVec(const ZvMatrix& m, const ZvVector& v);
  void setVecMulMat(const ZvVector& v, const ZvMatrix& m);
  void setTriLMulVec(const ZvMatrix& l, const ZvVector& v);
  void setSelfAddScaMulMatMulVec(double s, const ZvMatrix& m, const ZvVector& v);
  void setScaMulMatMulVecAddVec(double s, const ZvMatrix& m, const ZvVector& v, const ZvVector& w);
  void setMatMulVecAddVecMulSca(const ZvMatrix& m, const ZvVector& v, const ZvVector& w, double s);
  void setMatMulVecMulSca(const ZvMatrix& m, const ZvVector& v, double s);
  void setDiagMatMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setDiagMatMulTransMat(const ZvMatrix& a, const ZvMatrix& b);
  void setNormOfRows(const Matrix& m);
  void setDiag(const ZvMatrix& m);
  void setMatCol(const ZvMatrix& m, size_t j);
  void setMatRow(const ZvMatrix& m, size_t i);
  void setFlatCol(const Matrix& m);
  void setFlatRow(const Matrix& m);
  // Indexes are doubles truncated toward zero; an index that is not finite, negative
  // or beyond the 32-bit range reads or writes nothing.
  void setPermutation(const ZvVector& v, const ZvVector& p);
  void setInversePermutation(const ZvVector& p);
  void setSumSquaresMat(const ZvMatrix& m, int dim, size_t start, size_t count);
  void setLeftDivideTriU(const ZvMatrix& u, const ZvVector& b);
  void setLeftDivideTriL(const ZvMatrix& l, const ZvVector& b);
  void setLeftDivideDiag(const ZvMatrix& d, const ZvVector& b);

  // ==== Statistics, solvers, eigen problems and polynomials (begin) ====================
  // Statistics: an empty vector gives NaN (index all ones) for the extrema and means,
  // 0 for sums, variance, median and counts.
  double minVal() const;
  double maxVal() const;
  double maxVal(size_t& index) const;
  double maxAbsVal(size_t* index) const;
  double minAbsDiff(double x, size_t* index) const;
  double sumVal() const;
  double sumAbsVal() const;
  double avgVal() const;
  // (largest + smallest) / 2.
  double unweightedAvgVal() const;
  // Sample variance (divided by n - 1).
  double variance() const;
  double stdDev() const;
  // The element of rank (n - 1) / 2 (the lower middle for even n); the vector is kept.
  double median() const;
  size_t countNonZeros() const;
  // Of the elements rounded half away from zero to 32-bit integers (saturating; NaN
  // gives 0); the remainders are taken in 64 bits.
  int greatestCommonDenominator() const;

  // Solvers: this receives x and must be sized by the caller.
  // Least squares a·x = b; a is left holding R.
  void setSolveQR(const ZvVector& b, Matrix& a);
  // work: b.size doubles for the right-hand side, then the larger of b.size and the
  // workspace of Matrix::setQtCRdecomposition(c, w).
  void setSolveQR(const ZvVector& b, Matrix& a, double* work);
  // Householder vectors kept in h (column 0 holds the right-hand side).
  void setSolveQR(const ZvVector& b, Matrix& a, Matrix& h, double* work);
  // a is left holding L^T; throws when a is not symmetric positive-definite.
  void setSolveCholesky(const ZvVector& b, Matrix& a);
  void setSolvePackedBanded(Vector& b, Matrix& p, size_t k);
  void setSolveCholeskyPackedBanded(Vector& b, Matrix& p, size_t k);
  // y = m·x by Gauss-Jordan elimination; false (this unchanged) when singular or too wide.
  bool setSolveYisMX(const ZvVector& y, const ZvMatrix& m);

  // Unit eigenvector of the eigenvalue of largest magnitude (power iteration);
  // eigenvalue receives that magnitude.
  void setPrincipalEigen(const ZvMatrix& m, double& eigenvalue);
  // The three eigenvalues of a symmetric 3 x 3 matrix (upper triangle read).
  void setEig3x3Symmetric(const Matrix& a);
  // this_k = |sum_j x_j·exp(-2πi·j·k/n)|.
  void setRealDFT(const Vector& x, size_t n);

  // Polynomials: the coefficients are this vector, highest power first.
  double polyVal(double x) const;
  double polyCauchyBound() const;
  // this (one element fewer than p) = the derivative of p.
  void isPolyGrad(const Vector& p) const;
  bool polyRootFalsePosition(double& root, double lo, double hi) const;
  // All real roots in [lo, hi] ascending (lo = hi = 0: the whole real line) into
  // roots (at least degree elements); returns their count.
  size_t polyRoot(Vector& roots, double lo, double hi) const;
  // ==== Statistics, solvers, eigen problems and polynomials (end) ======================

  // ---- Serial forms ------------------------------------------------------------------------
  // "n: " then "%.16g " per element ("%.17g" where "%.16g" would not read back).
  unsigned int writeToString(char* buffer) const;
  unsigned int writeToString(std::string& text) const;
  unsigned int readFromString(const char* text);
  unsigned int readFromString(const std::string& text);
  // The count (32-bit), then the doubles; a null buffer only sizes.
  unsigned int serialize(char* buffer) const;
  // Reads at most available bytes; throws std::out_of_range("index out of range")
  // when the count announces more than that.
  unsigned int deserialize(const char* buffer, size_t available);
  int display(char* buffer) const;
  void saveAsMatlab(const char* path, const char* name) const;
};

// "[n](" then " value" per element, then " )".
std::ostream& operator<<(std::ostream& os, const ZvVector& v);

// N doubles held inline (flags fixed); copies and moves copy the values into the
// object's own storage. A default-constructed one leaves its values unset.
template <ZvSize N>
class VectorF : public Vector {
 public:
  VectorF() noexcept : Vector(N, m_values, ZV_DATA_FIXED) {}
  VectorF(const VectorF& other) noexcept : VectorF() {
    std::memcpy(m_values, other.m_values, sizeof(m_values));
  }
  // Throws "Source vector too small" / "Source vector too large" unless source has N values.
  VectorF(const ZvVector& source);
  VectorF& operator=(const VectorF& other) noexcept {
    if (this != &other) std::memcpy(m_values, other.m_values, sizeof(m_values));
    return *this;
  }
  VectorF& operator=(const ZvVector& other) {
    Vector::operator=(other);
    return *this;
  }
  VectorF& operator=(const double* source) {
    Vector::operator=(source);
    return *this;
  }
  ~VectorF() = default;

  static const VectorF& zeroVec() {
    static const VectorF zero(zeroInit());
    return zero;
  }

 private:
  static VectorF zeroInit() noexcept {
    VectorF v;
    for (ZvSize i = 0; i < N; ++i) v.m_values[i] = 0.0;
    return v;
  }
  double m_values[N];
};

namespace detail {
// Throws the VectorF conversion error for a source of the given size.
[[noreturn]] void throwVectorFSize(ZvSize n, ZvSize sourceSize);
}  // namespace detail

template <ZvSize N>
VectorF<N>::VectorF(const ZvVector& source) : VectorF() {
  if (source.size != N) detail::throwVectorFSize(N, source.size);
  std::memcpy(m_values, source.data, sizeof(m_values));
}

// The fixed 3-vector.
class Vector3 : public VectorF<3> {
 public:
  Vector3() noexcept = default;
  Vector3(const Vector3& other) noexcept = default;
  Vector3(double x, double y, double z) noexcept { (*this)[0] = x, (*this)[1] = y, (*this)[2] = z; }
  Vector3(const ZvVector& source) : VectorF<3>(source) {}
  Vector3& operator=(const Vector3& other) noexcept = default;
  Vector3& operator=(const ZvVector& other) {
    VectorF<3>::operator=(other);
    return *this;
  }
  Vector3& operator=(const double* source) {
    VectorF<3>::operator=(source);
    return *this;
  }

  static const Vector3& unitX();
  static const Vector3& unitY();
};

// values[i] / 2^exponent for i = 0, 1, 2.
Vector3 toVector3(const int* values, int exponent);

}  // namespace zorvek
