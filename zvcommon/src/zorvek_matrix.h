// Dense matrix of doubles over the ZvMatrix storage record, its fixed-size forms and
// the small integer matrices of the device-specification records.
//
// In-place style: operations named set... write their result into this, which the
// caller has sized; loops run over this's size and nothing checks operand sizes or
// indexes. Only changeSize, the insertions, the readers and setTransposeSelf resize.
// Element (i, j) is data[i * stride + j]; every operand is addressed through its own
// stride, so views of sub-blocks work as operands and as targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <string>

#include "zorvek_matrix_fixed.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

class Vector;

class Matrix : public ZvMatrix {
 public:
  // ---- Construction and views ----------------------------------------------------
  // The empty matrix (data null, 0 x 0, flags 0).
  Matrix() noexcept { data = nullptr, rows = cols = stride = 0, flags = ZV_DATA_BORROWED; }
  // Owned rows x cols storage (stride cols); a zero dimension gives the empty 0 x 0 matrix.
  Matrix(ZvSize rows, ZvSize cols);
  // Owned copy of a packed row-major array.
  Matrix(ZvSize rows, ZvSize cols, const double* values);
  // Header over caller storage; nothing is copied or allocated.
  Matrix(ZvSize rows, ZvSize cols, ZvSize stride, double* data, ZvDataFlags flags) noexcept {
    this->data = data, this->rows = rows, this->cols = cols, this->stride = stride,
    this->flags = flags;
  }
  // Borrowed rows x cols view whose (0, 0) is source (row, col).
  Matrix(ZvSize rows, ZvSize cols, ZvMatrix& source, ZvSize row, ZvSize col) noexcept
      : Matrix(rows, cols, source.stride, source.data + row * source.stride + col,
               ZV_DATA_BORROWED) {}
  Matrix(ZvSize rows, ZvSize cols, const ZvMatrix& source, ZvSize row, ZvSize col) noexcept
      : Matrix(rows, cols, source.stride, source.data + row * source.stride + col,
               ZV_DATA_BORROWED) {}
  // Owned deep copies. A move takes over owned storage; anything else is copied.
  Matrix(const ZvMatrix& other);
  Matrix(const Matrix& other) : Matrix(static_cast<const ZvMatrix&>(other)) {}
  Matrix(Matrix&& other);
  // Only owned storage needs the storage library; views and fixed forms free nothing.
  ~Matrix() {
    if (flags & ZV_DATA_OWNED) ZvMatrix_destruct(this);
  }

  // Same size: copies the elements (also into views and fixed forms). Other size:
  // resizes an owned or empty matrix, throws the changeSize text otherwise.
  Matrix& operator=(const ZvMatrix& other);
  Matrix& operator=(const Matrix& other) { return *this = static_cast<const ZvMatrix&>(other); }
  Matrix& operator=(Matrix&& other);

  // ---- Size changes --------------------------------------------------------------
  void changeSize(ZvSize rows, ZvSize cols);
  void insertRows(ZvSize index, ZvSize count, ZvReal value);
  void insertCols(ZvSize index, ZvSize count, ZvReal value);
  void setTransposeSelf();
  bool ownsData() const noexcept { return (flags & ZV_DATA_OWNED) != 0; }
  bool mayResize() const noexcept { return data == nullptr || (flags & ZV_DATA_OWNED); }

  // ---- Element access --------------------------------------------------------------
  double& operator()(ZvSize i, ZvSize j) noexcept { return data[i * stride + j]; }
  double operator()(ZvSize i, ZvSize j) const noexcept { return data[i * stride + j]; }
  double* rowPtr(ZvSize i) noexcept { return data + i * stride; }
  const double* rowPtr(ZvSize i) const noexcept { return data + i * stride; }
  // Element k in row-major order, and in column-major order.
  double& flatRow(ZvSize k) noexcept { return data[(k % cols) + (k / cols) * stride]; }
  double flatRow(ZvSize k) const noexcept { return data[(k % cols) + (k / cols) * stride]; }
  double& flatCol(ZvSize k) noexcept { return data[(k / rows) + (k % rows) * stride]; }
  double flatCol(ZvSize k) const noexcept { return data[(k / rows) + (k % rows) * stride]; }

  // ---- Rows and columns --------------------------------------------------------------
  void getCol(ZvVector& v, ZvSize j) const;
  void setCol(const ZvVector& v, ZvSize j);
  void setCol(const double* p, ZvSize j);
  void setCol(const ZvQuaternion& q, ZvSize j);
  void setCol(double x, ZvSize j);
  void setRow(const ZvVector& v, ZvSize i);
  void setRow(const double* p, ZvSize i);
  void setRow(const ZvQuaternion& q, ZvSize i);
  void setRow(double x, ZvSize i);
  void setRow_rowAddScaMulRow(ZvSize i, double s, ZvSize k);
  void swapRows(ZvSize r1, ZvSize r2, ZvSize count, ZvSize startCol);
  void swapCols(ZvSize c1, ZvSize c2, ZvSize count, ZvSize startRow);

  // ---- Blocks ------------------------------------------------------------------------
  void setSub_zero(ZvSize row, ZvSize col, ZvSize rows, ZvSize cols);
  void setSub_scalar(double value, ZvSize row, ZvSize col, ZvSize rows, ZvSize cols);
  void setSub_identity(double value, ZvSize row, ZvSize col, ZvSize rows, ZvSize cols);
  void setSub_diag(const ZvVector& v, ZvSize row, ZvSize col);
  void setSub_mat(const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol, ZvSize rows, ZvSize cols,
                  ZvSize srcRow, ZvSize srcCol);
  void setSub_scaMulMat(double s, const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol, ZvSize rows,
                        ZvSize cols, ZvSize srcRow, ZvSize srcCol);
  void setSub_matAddMat(const ZvMatrix& a, const ZvMatrix& b, ZvSize dstRow, ZvSize dstCol,
                        ZvSize rows, ZvSize cols, ZvSize srcRow, ZvSize srcCol);
  // Packed row-major arrays of rows * cols values.
  void toArray(double* dst) const;
  void setArray(const double* src);

  // ---- Comparisons and tests ------------------------------------------------------------
  bool operator==(const ZvMatrix& other) const;
  bool operator!=(const ZvMatrix& other) const { return !(*this == other); }
  bool isEqual(const ZvMatrix& other) const { return *this == other; }
  bool isEqual(const ZvMatrix& other, double tolerance) const;
  bool isEqual(const ZvMatrix& other, double tolerance);
  bool isEqual(const ZvMatrix& other, uint64_t maxUlps, uint64_t offDiagonalUlps) const;
  bool isValid(double limit) const;

  // ---- Statistics ----------------------------------------------------------------------
  double minVal() const;
  double maxVal() const;
  double minVal(ZvSize row, ZvSize col, ZvSize rows, ZvSize cols) const;
  double maxVal(ZvSize row, ZvSize col, ZvSize rows, ZvSize cols) const;
  double sumVal(ZvSize row, ZvSize col, ZvSize rows, ZvSize cols) const;
  double avgVal(ZvSize row, ZvSize col, ZvSize rows, ZvSize cols) const;
  double trace() const;
  double maxAbsVal(ZvSize* row, ZvSize* col) const;
  double maxAbsValForRow(ZvSize row, ZvSize* col) const;
  double maxAbsValForCol(ZvSize col, ZvSize* row) const;
  ZvSize countNonZeros() const;
  Vector row(ZvSize i) const;
  Vector col(ZvSize j) const;
  Vector diag() const;

  // ---- Text, binary, debug and MAT-file forms -----------------------------------------------
  // "rows,cols: " then "%.16g " per element (a value "%.16g" would not read back
  // exactly is written with "%.17g"). A null buffer only counts.
  unsigned int writeToString(char* buffer) const;
  unsigned int writeToString(std::string& text) const;
  // Characters consumed, 0 on failure.
  unsigned int readFromString(const char* text);
  unsigned int readFromString(const std::string& text);
  // rows, cols (32-bit each), then the elements row by row; a null buffer only sizes.
  unsigned int serialize(char* buffer) const;
  // Reads at most available bytes; throws std::out_of_range("index out of range")
  // when the counts announce more than that.
  unsigned int deserialize(const char* buffer, size_t available);
  int display(char* buffer) const;
  void saveAsMatlab(const char* path, const char* name) const;

  // ---- Element-wise operations (this may be an operand) -----------------------------------
  void setMatAddMat(const ZvMatrix& a, const ZvMatrix& b);
  void setMatSubMat(const ZvMatrix& a, const ZvMatrix& b);
  void setMatAddMatAddMatSubMat(const ZvMatrix& a, const ZvMatrix& b, const ZvMatrix& c,
                                const ZvMatrix& d);
  void setScaMulMat(double s, const ZvMatrix& a);
  void setSelfAddScaMulMat(double s, const ZvMatrix& a);
  void setMatAddScaMulMat(const ZvMatrix& a, double s, const ZvMatrix& b);
  void setScaMulMatAddScaMulMat(double a, const ZvMatrix& A, double b, const ZvMatrix& B);
  void setMatAddScaMulMatAddScaMulMat(const ZvMatrix& A, double a, const ZvMatrix& B, double b,
                                      const ZvMatrix& C);
  void setMatAddTransMatMulSca(const ZvMatrix& a, const ZvMatrix& b, double s);
  void setMatAddIdentity(const ZvMatrix& a, double s);
  void setMatEMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setMatEDivMat(const ZvMatrix& a, const ZvMatrix& b);
  void setScaMulMatEMulMat(double s, const ZvMatrix& a, const ZvMatrix& b);
  void setAbs(const ZvMatrix& a);
  void setSqrt(const ZvMatrix& a);
  void setTransposeOf(const ZvMatrix& a);
  void setTransposeOfTriU(const ZvMatrix& u);
  void setCrossTerms(const ZvVector& v);
  void setMatMulDiag(const ZvMatrix& a, const ZvVector& v);
  void setDiagMulMat(const ZvVector& v, const ZvMatrix& a);
  void setMatMulMatDiagonal(const ZvMatrix& a, const ZvMatrix& d);
  void setSelfMulMatDiagonal(const ZvMatrix& d);
  void setMatAddVec(const ZvMatrix& a, const ZvVector& v);

  // ---- Diagonal operations -------------------------------------------------------------
  void setIdentity(double s = 1.0);
  void setIdentity(double s, uint64_t mask);
  void setDiag(const ZvVector& v);
  void setDiagSquared(const ZvVector& v);
  void setDiag(const double* p);
  void setDiagSquared(const double* p);
  void setSqrtDiagonal(const ZvMatrix& a);
  void setMatEMulMatDiagonal(const ZvMatrix& a, const ZvMatrix& b);
  void setMatAddMatDiagonal(const ZvMatrix& a, const ZvMatrix& b);
  void setMatAddDiagVec(const ZvMatrix& a, const ZvVector& v);

  // ---- Fixed-shape builders (top-left 3 x 3 or 4 x 4 block) ----------------------------------
  void setQuat(const ZvQuaternion& q);
  void setInvQuat(const ZvQuaternion& q);
  void setRotateX(double angle);
  void setRotateY(double angle);
  void setRotateZ(double angle);
  void setMcrossVec(const ZvVector& v);
  void setMcrossNegVec(const ZvVector& v);
  void setLeftQuat(const ZvQuaternion& q);
  void setRightQuat(const ZvQuaternion& q);
  void setQuatNormalizeJacobian(const ZvQuaternion& q);

  // ---- Small products (target distinct from the operands) ------------------------------------
  void setMatMulMatMulMat(const ZvMatrix& a, const ZvMatrix& b, const ZvMatrix& c);
  void setScaMulMatMulMat(double s, const ZvMatrix& a, const ZvMatrix& b);
  void setTransMatMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setTransMatMulMat(const ZvMatrix& a);
  void setMatMulMatSymmetrical(const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulTransMatSymmetrical(const ZvMatrix& a, const ZvMatrix& b);
  void setABAt(const ZvMatrix& a, const ZvMatrix& b);
  void setABAtSymmetrical(const ZvMatrix& a, const ZvMatrix& b);
  void setABAtDiagonal(const ZvMatrix& a, const ZvMatrix& d);

  // ---- Kronecker forms -----------------------------------------------------------------------
  void setKronMatMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setKronTransMatMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setKronHorVecMulIdMulMat(const ZvVector& v, const ZvMatrix& m);
  void setKronMatMulIdMulMat(const ZvMatrix& a, const ZvMatrix& b);

  // ---- Inverses --------------------------------------------------------------------------------
  // Closed forms up to 3 x 3 (through the strides), LU elimination without pivoting
  // above. Every pivot is tested before anything is written: exactly 0 fails with
  // "matrix is singular"; the checked form refuses determinants and pivots below
  // 1e-16 in magnitude (and pivots that are not finite) with "determinant near 0.".
  void setInverseSelf();
  void setInverseOf(const ZvMatrix& a);
  void setInverseOf3x3(const ZvMatrix& a);
  void setInverseSelfChecked();
  void setInverseDiagonal(const ZvMatrix& a);
  void setInverseOfTriU(const ZvMatrix& u);
  void setInverseOfTriUSelf();

  // ---- Products --------------------------------------------------------------------------------
  // Plain product below 259 in any of result rows, result cols and inner size;
  // the recursive product above.
  void setMatMulMat(const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulMatTrivial(const ZvMatrix& a, const ZvMatrix& b, unsigned char unused = 0);
  void setMatMulMatBlocked(const ZvMatrix& a, const ZvMatrix& b);
  void setSelfAddScaMulMatMulMat(double s, const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulTransMat(const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulTransMatTrivial(const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulTransMatBlocked(const ZvMatrix& a, const ZvMatrix& b);
  void setKronIdMulMatMulMat(const Matrix& a, const Matrix& b);
  void setAtBA(const ZvMatrix& a, const ZvMatrix& b);
  void setMatMulMatTriL(const ZvMatrix& a, const ZvMatrix& l);
  void setMatMulMatTriLSkip(const ZvMatrix& a, const ZvMatrix& l, ZvSize skip);
  void setVecMulVec(const ZvVector& u, const ZvVector& v);
  void setVecMulMat(const ZvVector& v, const ZvMatrix& m);
  void setMatMulVec(const ZvMatrix& m, const ZvVector& v);
  void setSymmetric(const ZvMatrix& a);
  void setSymmetric();
  void setSymmetricTriL(const ZvMatrix& a);
  void setPermutation(const ZvMatrix& m, const ZvVector& p);
  void setMin(const ZvMatrix& a, const ZvMatrix& b);

  // ==== Sparse-aware products and sparse blocks (begin) ===================================
  // Products that skip the zero elements of their operands (non-zero: unequal to 0.0,
  // NaN included). this is sized by the caller and distinct from the operands.
  // this = a·b through index lists of both operands built in the call.
  void setMatMulMatSparse(const ZvMatrix& a, const ZvMatrix& b);
  // The elaborated "class" names declare SparseInfo, MatMulMatTemplate and SparseMatrix
  // in namespace zorvek (zorvek_matrix_sparseaware.h and sparsematrix.h define them).
  // this = a·b from a's row lists and b's column lists.
  void setMatMulMat(const ZvMatrix& a, const class SparseInfo& ai, const ZvMatrix& b,
                    const SparseInfo& bi);
  // this = a·b^T from the row lists of both.
  void setMatMulTransMat(const ZvMatrix& a, const SparseInfo& ai, const ZvMatrix& b,
                         const SparseInfo& bi);
  // this = a·b·a^T (b square of a.cols; ai needs row lists, bi column lists).
  void setABAt(const ZvMatrix& a, const SparseInfo& ai, const ZvMatrix& b, const SparseInfo& bi);
  // this = a·b following a plan built for operands of the same strides and shapes.
  void setMatMulMat(const class MatMulMatTemplate& plan, const ZvMatrix& a, const ZvMatrix& b);
  // The rows x cols block of s at (srcRow, srcCol) into this at (dstRow, dstCol), zeros
  // included.
  void setSub_mat(const class SparseMatrix& s, ZvSize dstRow, ZvSize dstCol, ZvSize rows, ZvSize cols,
                  ZvSize srcRow, ZvSize srcCol);
  // ==== Sparse-aware products and sparse blocks (end) =====================================

  // ==== Decompositions, solvers, rotations and spectral members (begin) ==================
  // Givens and Householder QR. Workspaces, front to back (m = rows, n = cols,
  // p = min(m, n)); a null pointer allocates and frees one of the listed size:
  //   setQRdecomposition(w)          V (m·p), beta (p), row work (n)       n + p·(m + 1)
  //   setQRdecomposition(q, w)       the same, then Q work (q.cols)        n + (m + 1)·(p + 1)
  //   setQRdecompositionTriSkip(k, w) V (m·p), beta (p), row work (n)
  //   setQtCRdecomposition(c, w)     V (m·p), beta (p), row work (n), C work (c.cols)
  //   setQtCRdecomposition(c, h, w)  beta (p), row work (n), C work (c.cols); V in h
  //   setSolveQR(b, a, w)            Q (r·r), R (r·r), QR workspace         3·r·(r + 1) + 1
  // R is the upper triangle of this; the elements below it keep rounding residue.
  void setGivensRotationRows(const double& c, const double& s, ZvSize i, ZvSize k);
  void setGivensRotationCols(const double& c, const double& s, ZvSize i, ZvSize k);
  void setQRdecompositionGivens(Matrix& q);
  void setQRdecompositionFastGivens(Matrix& q);
  void extractHouseholderVec(Matrix& v, Vector& beta, ZvSize i) const;
  void setHouseholderReflectionFast(const ZvMatrix& v, const ZvVector& beta, ZvSize i,
                                    bool allColumns, ZvVector& work);
  void setHouseholderReflection(const ZvMatrix& v, const ZvVector& beta, ZvSize i,
                                bool allColumns);
  void setHouseholderReflectionTriSkip(const ZvMatrix& v, const ZvVector& beta, ZvSize i,
                                       bool allColumns, ZvSize k, ZvVector& work);
  void setQRdecomposition(double* w = nullptr);
  void setQRdecomposition(Matrix& q, double* w = nullptr);
  // The caller guarantees (m - k + t, c) == 0 for 0 <= c <= t < k.
  void setQRdecompositionTriSkip(ZvSize k);
  void setQRdecompositionTriSkip(ZvSize k, double* w);
  // this becomes R and c (m rows) becomes Q^T·c; the second form keeps V in h.
  void setQtCRdecomposition(Matrix& c, double* w);
  void setQtCRdecomposition(Matrix& c, Matrix& h, double* w);
  void setQtCRdecomposition(Matrix& c);
  // this (r x b.cols) = X with a·X = b for a square r x r.
  void setSolveQR(Matrix& b, const ZvMatrix& a, double* w = nullptr);

  // Cholesky, LDL^T, packed band layout (packed (i, t) holds (i, i + t - s)) and solves.
  bool setCholesky(bool throwOnFailure);
  void setCholeskyPackedBanded(ZvSize k);
  void setLDLt(ZvSize* pivots);
  void setSolveLDLt(const Matrix& b, Matrix& a);
  void setPackedBanded(const Matrix& a, ZvSize s);
  void setUnpackedBanded(const Matrix& p, ZvSize u);
  void setTransposePackedBandedSelf(ZvSize k);
  void setTransposePackedBanded(const Matrix& p, ZvSize s);
  void setSolveTriLPackedBanded(const Matrix& b, const Matrix& l, ZvSize s);
  void setSolveTriUPackedBanded(const Matrix& b, const Matrix& u, ZvSize k);
  void setSolveCholeskyPackedBanded(Matrix& b, Matrix& p, ZvSize k);
  void setSolvePackedBanded(Matrix& b, Matrix& p, ZvSize k);
  void setSolveCholesky(const Matrix& b, Matrix& a);
  // this = a^-1 for an a whose lower-right k x k block is the identity (this may be a).
  void setInverseOfWithLRIdentity(const ZvMatrix& a, ZvSize k);

  // Hessenberg, determinant, symmetric 3 x 3 eigen, rotations and exponential.
  void setHessenberg(Matrix& q);
  void setHessenbergQRstep(Matrix& q);
  double det() const;
  double det2x2() const;
  double det3x3() const;
  void symmetricEigen3x3(Vector& values, Matrix* vectors) const;
  // Rz(e2)·Ry(e1)·Rx(e0), angles in degrees.
  void setEuler(const ZvVector& e);
  // Right-handed frames as columns; the first-named axis along the first vector.
  void setOrthonormalXZ(const ZvVector& x, const ZvVector& z);
  void setOrthonormalYZ(const ZvVector& y, const ZvVector& z);
  void setOrthonormalZX(const ZvVector& z, const ZvVector& x);
  void setOrthonormalZY(const ZvVector& z, const ZvVector& y);
  void setSnapToPrincipalAxes();
  void setExpMatrixInt(double w, const ZvVector& v, double t, Matrix* j1, Matrix* j2, Matrix* j3);
  void setSqrtCovarianceDiff(const ZvMatrix& a, const ZvMatrix& b);
  // ==== Decompositions, solvers, rotations and spectral members (end) ====================
};

// ==== Plane rotations (begin) ===========================================================
// The rotation (c, s) that zeroes b against a.
void Givens(double& c, double& s, const double& a, const double& b);
// One square-root-free Givens step; d1, d2 are the scale factors, type 1 or 2.
void fastGivens(double& alpha, double& beta, ZvSize& type, const double& x1, const double& x2,
                double& d1, double& d2);
// Unit of the Matrix3x3 Euler conversions: 1 degrees, anything else radians.
typedef int AngleType;
// ==== Plane rotations (end) =============================================================

namespace detail {
// c = a·b through the general kernels (plain or recursive, the fixed sizes on views).
void matMulMat(Matrix& c, const ZvMatrix& a, const ZvMatrix& b);
}  // namespace detail

// Packed 3 x 3 and 4 x 4 products inline; everything else out of line.
inline void Matrix::setMatMulMat(const ZvMatrix& a, const ZvMatrix& b) {
  if (!detail::packedFixedProduct(*this, a, b)) detail::matMulMat(*this, a, b);
}

namespace detail {
// How many recursive product levels of each scheme ran, and how many plain
// sub-products they made, on the calling thread (for tests).
struct ProductPaths {
  uint64_t strassen = 0;
  uint64_t eightBlock = 0;
  uint64_t plainSubProducts = 0;
};
ProductPaths& productPaths();
}  // namespace detail

// "[rows,cols]{" then "\n(" + " value" per element + " )" per row, then "}".
std::ostream& operator<<(std::ostream& os, const ZvMatrix& m);

// R x C doubles held inline (flags fixed); copies and moves copy the values into the
// object's own storage.
template <ZvSize R, ZvSize C>
class MatrixF : public Matrix {
 public:
  MatrixF() noexcept : Matrix(R, C, C, m_values, ZV_DATA_FIXED) {}
  MatrixF(const MatrixF& other) noexcept : MatrixF() {
    std::memcpy(m_values, other.m_values, sizeof(m_values));
  }
  // Copies a matrix of the same size (the changeSize text is thrown otherwise).
  MatrixF(const ZvMatrix& other) : MatrixF() { Matrix::operator=(other); }
  MatrixF& operator=(const MatrixF& other) noexcept {
    if (this != &other) std::memcpy(m_values, other.m_values, sizeof(m_values));
    return *this;
  }
  MatrixF& operator=(const ZvMatrix& other) {
    Matrix::operator=(other);
    return *this;
  }

 private:
  double m_values[R * C];
};

// The fixed 3 x 3 matrix (row-major, stride 3).
class Matrix3x3 : public MatrixF<3, 3> {
 public:
  Matrix3x3() noexcept = default;
  Matrix3x3(const Matrix3x3& other) noexcept = default;
  Matrix3x3(const ZvMatrix& other) : MatrixF<3, 3>(other) {}
  Matrix3x3& operator=(const Matrix3x3& other) noexcept = default;
  Matrix3x3& operator=(const ZvMatrix& other) {
    MatrixF<3, 3>::operator=(other);
    return *this;
  }

  // ==== Euler angles and snapping (begin) ====
  void toEulerYxz(double& a, double& b, double& c, AngleType unit) const;
  void toEulerXzyYup(double& a, double& b, double& c, AngleType unit) const;
  void toEulerZxyYup(double& a, double& b, double& c, AngleType unit) const;
  // Snaps all nine elements to 0, 1 or -1 within tolerance, or changes nothing.
  void setPurified(double tolerance);
  // ==== Euler angles and snapping (end) ====
};

// Small matrices of unsigned 16-bit or 32-bit integers; element (i, j) is
// data[i * cols + j]. Bit 0 of flags: owns data (released with free).
template <typename T>
class GenericMatrix {
 public:
  GenericMatrix() noexcept : data(nullptr), rows(0), cols(0), count(0), flags(0) {}
  GenericMatrix(uint32_t rows, uint32_t cols, T* data, uint32_t flags) noexcept
      : data(data), rows(rows), cols(cols), count(rows * cols), flags(flags) {}
  GenericMatrix(const GenericMatrix&) = delete;
  GenericMatrix& operator=(const GenericMatrix& other) {
    if (this != &other && rows == other.rows && cols == other.cols && count)
      std::memcpy(data, other.data, count * sizeof(T));
    return *this;
  }
  virtual ~GenericMatrix() {
    if (flags & 1u) std::free(data);
  }

  T& operator()(uint32_t i, uint32_t j) noexcept { return data[i * cols + j]; }
  T operator()(uint32_t i, uint32_t j) const noexcept { return data[i * cols + j]; }

  T* data;
  uint32_t rows;
  uint32_t cols;
  uint32_t count;
  uint32_t flags;
};

template <typename T, size_t R, size_t C>
class GenericMatrixF : public GenericMatrix<T> {
 public:
  GenericMatrixF() noexcept : GenericMatrix<T>(R, C, m_values, 2) {
    for (size_t k = 0; k < R * C; ++k) m_values[k] = 0;
  }
  GenericMatrixF(const GenericMatrixF& other) noexcept : GenericMatrixF() {
    std::memcpy(m_values, other.m_values, sizeof(m_values));
  }
  GenericMatrixF& operator=(const GenericMatrixF& other) noexcept {
    if (this != &other) std::memcpy(m_values, other.m_values, sizeof(m_values));
    return *this;
  }

 private:
  T m_values[R * C];
};

}  // namespace zorvek
