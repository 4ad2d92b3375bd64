// Sparse matrix of the solver library: a list of triplets, brought into column-major
// order with duplicates merged (compress) when a consumer needs it, or a dense matrix.
// One-row and one-column matrices are always dense.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ember_solver_export.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvmatrix.h"

namespace ember_solver {

// compress drops a merged sum below this magnitude.
constexpr double kMergeDropBelow = 3.1622776601683795e-154;

// One triplet.
struct MatrixElement {
  uint32_t row;
  uint32_t col;
  double value;

  // Position key: column first, row within the column.
  uint64_t key() const noexcept { return (static_cast<uint64_t>(col) << 32) | row; }
};

// Column-major by position; at one position the larger magnitude first and NaN last
// (a strict weak order, so only the summation order of duplicates depends on it;
// sorting keeps equivalent triplets in the order they were added).
inline bool operator<(const MatrixElement& a, const MatrixElement& b) noexcept {
  const uint64_t ka = a.key(), kb = b.key();
  if (ka != kb) return ka < kb;
  const double fa = a.value < 0 ? -a.value : a.value;
  const double fb = b.value < 0 ? -b.value : b.value;
  if (fa != fa) return false;
  if (fb != fb) return true;
  return fa > fb;
}

class EMBER_SOLVER_API ProtoSparse {
 public:
  enum Direction { Column = 0, Row = 1 };
  // The kept ordering of compress (opaque).
  struct CompressPlan;

  ProtoSparse();
  ProtoSparse(uint64_t rows, uint64_t cols);
  ProtoSparse(const ZvMatrix& m, bool transpose);
  ProtoSparse(const ProtoSparse& other);
  ProtoSparse& operator=(const ProtoSparse& other);
  ~ProtoSparse();

  uint64_t rows() const noexcept { return m_rows; }
  uint64_t cols() const noexcept { return m_cols; }
  // Shrinking drops the triplets outside; a size with a dimension of 1 makes the
  // matrix dense and carries the remaining triplets into the dense storage.
  void setSize(uint64_t rows, uint64_t cols);
  // Dense: zeroes the values. Triplets: reserves n, or for n == 0 a default from the
  // size (1024 for small, 2·rows·cols up to 10000, 2·(rows + cols) beyond).
  void reserve(uint64_t n);
  // All values 0 (dense) or no triplets (capacity kept); size unchanged.
  void clear();

  // Adding: += in dense form, a new triplet in triplet form (exact zeros not stored).
  // Inline: assembly calls them once per value.
  void addElement(uint64_t row, uint64_t col, double v) {
    if (m_dense)
      addDenseElement(row, col, v);
    else
      addSparseElement(row, col, v);
  }
  void addSparseElement(uint64_t row, uint64_t col, double v) {
    if (v != 0.0)
      m_elements.push_back(MatrixElement{static_cast<uint32_t>(row), static_cast<uint32_t>(col), v});
  }
  void addDenseElement(uint64_t row, uint64_t col, double v) { (*m_dense)(row, col) += v; }
  void addDenseVector(const ZvVector& v, uint64_t row, uint64_t col, Direction d);
  // Triplets are appended in column-major order of the target block.
  void addDenseMatrix(const ZvMatrix& m, uint64_t row, uint64_t col, bool transpose);
  void add(const ProtoSparse& other, uint64_t row, uint64_t col, bool transpose);
  void scalarMultiplication(double s);
  void transposeSelf();

  // Ordering and form.
  void sortElements();
  // Sorts and merges repeated positions; a merged sum below 3.16e-154 in magnitude is dropped.
  // The ordering of a long list is kept and reused while the next list to compress
  // has the same sequence of positions (as a re-assembled system has).
  void compress();
  bool isCompressed() const;
  bool isDense() const noexcept { return m_dense != nullptr; }
  void makeDense();
  // Two-dimensional matrices only (false otherwise); keeps values above machine epsilon.
  bool makeSparse();

  // Conversion and queries.
  uint64_t nz() const;
  void toDenseMatrix(ZvMatrix& M, bool transpose) const;
  // Dense form overwrites the block at the offsets, triplets add into it.
  void toDenseMatrix(ZvMatrix& M, bool transpose, uint64_t rowOffset, uint64_t colOffset,
                     bool resize) const;
  // Dense form only (throws otherwise): the values in storage order.
  void toDenseVector(ZvVector& v) const;
  void toDenseVectorSub(ZvVector& v, uint32_t start, uint32_t count) const;
  void getDenseColumn(uint32_t k, ZvVector& v, bool transpose) const;
  void getDiagonal(ZvVector& d) const;
  // C (rows x B.cols) = this · B.
  void multiplyDense(const ZvMatrix& B, ZvMatrix& C) const;
  // C = the block of this from (rowOffset, colOffset) to (C.rows, B.rows), times B.
  void multiplyDenseSub(const ZvMatrix& B, ZvMatrix& C, uint32_t rowOffset,
                        uint32_t colOffset) const;
  void multiplyDenseSub(const ZvVector& x, ZvVector& y, uint32_t rowOffset,
                        uint32_t colOffset) const;
  // Rows and columns without a finite value above machine epsilon (compresses first).
  void getEmptyRowsAndCols(std::vector<int>& rows, std::vector<int>& cols);
  // "row,col,value" lines (triplets compressed first); false when the file cannot be
  // opened or written.
  bool writeToCsv(const ZvString& path);

  // Validity.
  bool isValid() const;
  int invalidDiagIndex() const;
  int getInvalidIndex() const;
  bool isCompletelyValid(uint64_t& row, uint64_t& col) const;

  // Storage.
  const std::vector<MatrixElement>& elements() const noexcept { return m_elements; }
  std::vector<MatrixElement>& elements() noexcept { return m_elements; }
  // The dense storage (rows x cols, row-major), null in triplet form.
  zorvek::Matrix* dense() noexcept { return m_dense.get(); }
  const zorvek::Matrix* dense() const noexcept { return m_dense.get(); }

 private:
  void allocateDense(uint64_t rows, uint64_t cols);
  void freeDense() noexcept;
  void sortIfNeeded() const;
  void compressByPlan();

  // Sorting reorders the list of a matrix a consumer sees as const.
  mutable std::vector<MatrixElement> m_elements;
  uint64_t m_rows = 0;
  uint64_t m_cols = 0;
  std::unique_ptr<zorvek::Matrix> m_dense;
  // The ordering of the last long list compressed (a cache, not copied).
  std::unique_ptr<CompressPlan> m_plan;
};

// Plain-vector copy of a matrix for serialisation.
class EMBER_SOLVER_API SparseXMLMatrix {
 public:
  SparseXMLMatrix() = default;
  // The triplets as they are; a dense matrix gives its non-zero values column by column.
  explicit SparseXMLMatrix(const ProtoSparse& A);
  void toProtoSparse(ProtoSparse& out) const;

  std::vector<uint64_t> m_size;
  std::vector<uint64_t> m_indices;
  std::vector<double> m_values;
};

}  // namespace ember_solver
