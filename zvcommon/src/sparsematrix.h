// Sparse matrix stored as sparse vectors: one per row (keyed by column), one per
// column (keyed by row), or both. When both kinds are kept they hold the same
// elements; every operation keeps that true, by writing both or by rebuilding one
// kind from the other. All memory, the vectors included, comes from one Allocator.
//
// In-place style as the dense types: set... writes into this without changing its
// size; indexes, blocks and operand sizes are not checked. Operations that read a
// kind the operand does not keep work on a copy to which that kind was added; an
// operand that keeps neither kind holds no data and makes them throw.
#pragma once

#include <cstddef>
#include <memory>

#include "allocator.h"
#include "sparsevector.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

class Matrix;
class Vector;

class SparseMatrix {
 public:
  typedef void (*Callback)(void* context, ZvSize row, ZvSize col, double value);
  // As a block size: all rows or all columns of the source.
  static constexpr ZvSize all = ~ZvSize(0);

  // allocator null: defaultAllocator.
  SparseMatrix(ZvSize rows, ZvSize cols, bool keepRows, bool keepCols,
               Allocator* allocator = nullptr);
  SparseMatrix(const SparseMatrix& other);
  ~SparseMatrix();

  ZvSize rows() const noexcept { return m_rows; }
  ZvSize cols() const noexcept { return m_cols; }
  bool keepRows() const noexcept { return m_keepRows; }
  bool keepCols() const noexcept { return m_keepCols; }
  bool canFree() const noexcept { return m_canFree; }
  Allocator* allocator() const noexcept { return m_allocator; }
  // Row r (length cols) and column c (length rows); the kind must be kept.
  const SparseVector& row(ZvSize r) const noexcept { return *m_rowData[r]; }
  const SparseVector& col(ZvSize c) const noexcept { return *m_colData[c]; }

  // ---- Data management ------------------------------------------------------------------
  void resize(ZvSize rows, ZvSize cols);
  // Build the array and empty vectors of one kind; the keep flags stay.
  void allocRowData();
  void allocColData();
  // Add a missing kind, rebuilt from the other one.
  void addRowData();
  void addColData();
  void freeRowData();
  void freeColData();
  // One kind from the other (zeros stored in the source kind carried over).
  void rebuildRowData();
  void rebuildColData();
  void zeroRows();
  void zeroCols();
  // Exchanges rows and columns in constant time; no element moves.
  void setTransposeSelf() noexcept;

  // ---- Elements -----------------------------------------------------------------------
  double getValue(ZvSize r, ZvSize c) const;
  // Stores value (zero included) in each kept kind.
  void setValue(ZvSize r, ZvSize c, double value);
  // Without searching: c must exceed every column stored in row r, r every row in column c.
  void appendValue(ZvSize r, ZvSize c, double value);
  void setZero();
  void setIdentity(double value);
  void setRow(const ZvVector& v, ZvSize r);
  void setCol(const ZvVector& v, ZvSize c);
  // Row by row when rows are kept, else column by column.
  void forEach(void* context, Callback callback) const;

  // ---- Conversions and blocks ------------------------------------------------------------
  // Takes a's size and its elements that are not equal to 0 (NaN is stored).
  SparseMatrix& operator=(const ZvMatrix& a);
  // Takes b's size and elements into this matrix's kinds.
  SparseMatrix& operator=(const SparseMatrix& b);
  void setSub_zero(ZvSize row, ZvSize col, ZvSize nRows, ZvSize nCols);
  // Drops the destination block, then stores the block's elements that are not 0.
  void setSub_mat(const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol, ZvSize nRows, ZvSize nCols,
                  ZvSize srcRow, ZvSize srcCol);
  void setSub_mat(const SparseMatrix& s, ZvSize dstRow, ZvSize dstCol, ZvSize nRows,
                  ZvSize nCols, ZvSize srcRow, ZvSize srcCol);
  void getDenseRowVector(Vector& v, ZvSize r, ZvSize colStart, ZvSize count,
                         ZvSize dstStart) const;
  void getDenseColVector(Vector& v, ZvSize rowStart, ZvSize c, ZvSize count,
                         ZvSize dstStart) const;
  // The nRows x nCols block at (srcRow, srcCol) into m at (dstRow, dstCol), zeros included.
  void getDenseSubMatrix(Matrix& m, ZvSize srcRow, ZvSize srcCol, ZvSize nRows, ZvSize nCols,
                         ZvSize dstRow, ZvSize dstCol) const;

  // ---- Arithmetic ------------------------------------------------------------------------
  void isSelfAddMat(const SparseMatrix& b);
  void setSelfAddScaMulMat(double s, const SparseMatrix& b);
  void isSelfSubMat(const SparseMatrix& b);
  void setScaMulMatAddScaMulMat(double s1, const SparseMatrix& a, double s2,
                                const SparseMatrix& b);
  void isSelfMulSca(double s) noexcept;
  // this (one row) += v^T m.
  void isSelfAddVecMulMat(const ZvVector& v, const SparseMatrix& m);

  // ---- Products (entries exactly 0 are not stored) ------------------------------------------
  void setMatMulMat(const ZvMatrix& a, const SparseMatrix& b);
  void setMatMulMat(const SparseMatrix& a, const SparseMatrix& b);
  // this = a^T b.
  void setTransMatMulMat(const SparseMatrix& a, const SparseMatrix& b);

  // A matrix that keeps the requested kinds: m itself, or a copy of m with the missing
  // kinds added. m keeping neither throws signature + " no data!".
  class WithKinds {
   public:
    WithKinds(const SparseMatrix& m, bool rows, bool cols, const char* signature);
    const SparseMatrix* operator->() const noexcept { return m_matrix; }
    const SparseMatrix& operator*() const noexcept { return *m_matrix; }

   private:
    const SparseMatrix* m_matrix;
    std::unique_ptr<SparseMatrix> m_copy;
  };

 private:
  SparseVector** makeVectors(ZvSize count, ZvSize length);
  void destroyVectors(SparseVector** vectors, ZvSize from, ZvSize to) noexcept;
  void releaseArray(SparseVector** vectors) noexcept;
  void resizeKind(SparseVector**& data, ZvSize oldCount, ZvSize newCount, ZvSize newLength);
  template <typename VecOp>
  void combine(const SparseMatrix& b, const char* signature, VecOp op);

  Allocator* m_allocator;
  bool m_canFree;
  bool m_keepRows;
  bool m_keepCols;
  ZvSize m_rows;
  ZvSize m_cols;
  SparseVector** m_rowData = nullptr;
  SparseVector** m_colData = nullptr;
};

}  // namespace zorvek
