// Diagonals of inverses (for standard deviations) and the sparse Cholesky factor.
// Results are sized by the functions: d receives n values (a d that views storage
// of another size throws).
#pragma once

#include <cstdint>

#include "ember_protosparse.h"
#include "ember_solver_export.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

// Compressed sparse column matrix; it may view arrays it does not own.
template <typename I, typename T>
class EMBER_SOLVER_API SparseMxMatrix {
 public:
  SparseMxMatrix() = default;
  // Owned arrays for cols + 1 column pointers (zero) and capacity values.
  SparseMxMatrix(I rows, I cols, I capacity);
  // A view of the caller's arrays (ownsData false) or adopted ones (true).
  SparseMxMatrix(I rows, I cols, I capacity, T* values, I* rowIndices, I* columnPointers,
                 bool ownsData);
  SparseMxMatrix(const SparseMxMatrix&) = delete;
  SparseMxMatrix& operator=(const SparseMxMatrix&) = delete;

  // Copies other's pointers, values and row indices into this object's arrays, which
  // must be large enough.
  virtual void copy(const SparseMxMatrix& other);
  // Frees owned arrays, then adopts other's arrays and capacity (no copy).
  virtual void clone(SparseMxMatrix& other, bool ownsData);
  // Column col becomes the non-zero entries (NaN included) of the dense column values;
  // capacity (at least 1) must hold the result.
  virtual void setCol(I col, const T* values, I capacity);
  virtual ~SparseMxMatrix();

  // This is a Cholesky factor L of P·A·P^T (perm[k] = index in A of pivot k, null for
  // none); Z holds a copy of L. Z's values become those of A^-1 on L's pattern, and Z is
  // mapped back to A's ordering.
  void partialInverseCholesky(SparseMxMatrix& Z, const I* perm) const;

  // Value at (r, c), 0 when not stored (binary search).
  T at(I r, I c) const;

  I rows() const noexcept { return m_rows; }
  I cols() const noexcept { return m_cols; }
  I capacity() const noexcept { return m_capacity; }
  I nnz() const noexcept { return m_columnPointers ? m_columnPointers[m_cols] : 0; }
  T* values() const noexcept { return m_values; }
  I* rowIndices() const noexcept { return m_rowIndices; }
  I* columnPointers() const noexcept { return m_columnPointers; }
  bool ownsData() const noexcept { return m_ownsData; }

 private:
  void release() noexcept;

  I m_rows = 0;
  I m_cols = 0;
  I m_capacity = 0;
  T* m_values = nullptr;
  I* m_rowIndices = nullptr;
  I* m_columnPointers = nullptr;
  bool m_ownsData = false;
};

extern template class SparseMxMatrix<unsigned int, double>;

}  // namespace zorvek

namespace ember_solver {

// diag(A^-1): partialInverseChol when symmetric, else partialInverseLU.
EMBER_SOLVER_API void partialInverse(const ProtoSparse& A, bool symmetric, ZvVector& d);
// Symmetric positive-definite A, through its sparse Cholesky factor (Takahashi).
EMBER_SOLVER_API void partialInverseChol(const ProtoSparse& A, ZvVector& d);
// General square A, one LU solve per unit vector.
EMBER_SOLVER_API void partialInverseLU(const ProtoSparse& A, ZvVector& d);
// diag((R^T·R)^-1) for a dense upper-triangular square R.
EMBER_SOLVER_API void partialInverseSqrt(const ZvMatrix& R, ZvVector& d);
// L with L·L^T = A (perm null) or = P·A·P^T (perm receives n entries: index in A of
// each pivot), as sorted triplets.
EMBER_SOLVER_API void choleskyFactor(const ProtoSparse& A, ProtoSparse& L, unsigned int* perm);
// Positions an LDL-type partial inverse of square A needs, as positive markers.
EMBER_SOLVER_API void partialInverseLDLMinimalSet(const ProtoSparse& A, ProtoSparse& out);

}  // namespace ember_solver
