// Sparse-aware products of dense matrices: index lists of the non-zero elements of one
// matrix (SparseInfo, kept and refreshed by the caller) and a precomputed
// multiplication plan for operands whose zero pattern or triangular shape is fixed
// (MatMulMatTemplate). The operands stay ordinary ZvMatrix records; the products are
// members of zorvek::Matrix.
//
// Non-zero means unequal to 0.0: NaN counts as non-zero, +0.0 and -0.0 as zero. Index
// lists are ascending and end with terminator.
#pragma once

#include <cstddef>

#include "zorvek_matrix.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

constexpr ZvSize terminator = ~ZvSize(0);

// How a zero element of a plan operand is recognised; other values act as General.
enum MatrixShape {
  General = 0,          // its value is 0.0
  LowerTriangular = 1,  // row < col
  UpperTriangular = 2   // col < row
};

class SparseInfo {
 public:
  SparseInfo(const ZvMatrix& m, bool rowLists, bool colLists);
  ~SparseInfo();
  SparseInfo(const SparseInfo&) = delete;
  SparseInfo& operator=(const SparseInfo&) = delete;

  // Rebuilds the requested lists from m's current values; m must have the shape given
  // at construction. Existing lists are overwritten in place.
  void update(const ZvMatrix& m, bool rowLists, bool colLists);
  // out = the indexes i < count with values[i * step] non-zero, then terminator.
  void getSparseIndexes(const double* values, ZvSize step, ZvSize count, ZvSize* out) const;
  // Sum of x[i * xStep] * y[i * yStep] over the indexes present in both lists, ascending.
  double sparseMulAcc(const double* x, const ZvSize* xIdx, ZvSize xStep, const double* y,
                      const ZvSize* yIdx, ZvSize yStep) const;

  ZvSize rows() const noexcept { return m_rows; }
  ZvSize cols() const noexcept { return m_cols; }
  bool hasRowLists() const noexcept { return m_rowLists != nullptr; }
  bool hasColLists() const noexcept { return m_colLists != nullptr; }
  // Column indexes of the non-zero elements of row i, and row indexes of column j.
  const ZvSize* rowList(ZvSize i) const noexcept { return m_rowLists + i * (m_cols + 1); }
  const ZvSize* colList(ZvSize j) const noexcept { return m_colLists + j * (m_rows + 1); }

 private:
  ZvSize m_rows;
  ZvSize m_cols;
  ZvSize* m_rowLists = nullptr;  // rows blocks of cols + 1 entries
  ZvSize* m_colLists = nullptr;  // cols blocks of rows + 1 entries
};

// Plan of a·b: for each result element in row-major order, one pair of storage offsets
// (of a(j, l), then of b(l, k)) per inner index l for which neither element is zero by
// its shape, then terminator. Valid for operands with the strides and shapes it was
// built from; values may change, but General elements that were zero stay skipped.
class MatMulMatTemplate {
 public:
  // fillEstimate sizes the first allocation as a share of rows·(2·inner·cols + 1)
  // entries; the list grows by half as needed.
  MatMulMatTemplate(const ZvMatrix& a, MatrixShape aShape, const ZvMatrix& b,
                    MatrixShape bShape, double fillEstimate);
  ~MatMulMatTemplate();
  MatMulMatTemplate(const MatMulMatTemplate&) = delete;
  MatMulMatTemplate& operator=(const MatMulMatTemplate&) = delete;

  // True when element (row, col) is zero by shape (m is read only for General).
  bool isZeroElement(const ZvMatrix& m, MatrixShape shape, ZvSize row, ZvSize col) const;

  ZvSize rows() const noexcept { return m_rows; }
  ZvSize cols() const noexcept { return m_cols; }
  ZvSize inner() const noexcept { return m_inner; }
  const ZvSize* entries() const noexcept { return m_entries; }
  ZvSize usedEntries() const noexcept { return m_used; }
  // Entries used divided by rows·(2·inner·cols + 1).
  double fillRatio() const noexcept { return m_fillRatio; }

 private:
  void reserve(ZvSize needed);

  ZvSize m_rows;
  ZvSize m_cols;
  ZvSize m_inner;
  ZvSize* m_entries = nullptr;
  double m_fillRatio = 0.0;
  ZvSize m_used = 0;
  ZvSize m_capacity = 0;
};

}  // namespace zorvek
