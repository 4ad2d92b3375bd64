// Construction, size changes, element, row, column and block access of the dense matrix.
#include "zorvek_matrix.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zorvek_errors.h"
#include "zorvek_vector.h"

namespace zorvek {

namespace {

// Owned temporary that is released on every path.
struct Scratch : ZvMatrix {
  // The header is filled in before any construct call because the destructor runs on every path,
  // including those where changeSize skips construction for a zero dimension.
  Scratch() noexcept { data = nullptr, rows = cols = stride = 0, flags = ZV_DATA_BORROWED; }
  ~Scratch() { ZvMatrix_destruct(this); }
  // Copies are deleted because two headers over one allocation would both release it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The zero test keeps null pointers of empty matrices out of memcpy. Both rows must be n elements
// long and must not overlap.
inline void copyRow(double* dst, const double* src, ZvSize n) {
  if (n) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

// Delegating to Matrix() first leaves a valid empty header, so the early return yields 0 x 0 even
// when only one dimension is zero.
Matrix::Matrix(ZvSize rows, ZvSize cols) : Matrix() {
  if (rows == 0 || cols == 0) return;
  ZvMatrix_construct(this, rows, cols, cols, nullptr, 0);
}

Matrix::Matrix(ZvSize rows, ZvSize cols, const double* values) : Matrix() {
  try {
    ZvMatrix_assign(this, rows, cols, cols, values, cols);
  } catch (...) {
    ZvMatrix_destruct(this);
    throw;
  }
}

Matrix::Matrix(const ZvMatrix& other) : Matrix() { ZvMatrix_copy(this, &other); }

// Owned storage changes hands by swapping headers, which leaves other empty. Borrowed or fixed
// data belongs elsewhere, so it is copied. The casts to ZvMatrix matter: std::swap on Matrix
// itself would call this move constructor again.
Matrix::Matrix(Matrix&& other) : Matrix() {
  if (other.ownsData()) {
    std::swap(*static_cast<ZvMatrix*>(this), static_cast<ZvMatrix&>(other));
  } else {
    ZvMatrix_copy(this, &other);
  }
}

Matrix& Matrix::operator=(const ZvMatrix& other) {
  if (this == &other) return *this;
  // Tested before copying, so a view or fixed matrix of another size is left unchanged when this
  // throws.
  if ((rows != other.rows || cols != other.cols) && !mayResize())
    throwError(ZV_SIG_MATRIX_CHANGESIZE, ZV_MSG_RESIZE_NOT_ALLOWED);
  ZvMatrix_copy(this, &other);
  return *this;
}

Matrix& Matrix::operator=(Matrix&& other) {
  if (this == &other) return *this;
  if (other.ownsData() && mayResize()) {
    // The old storage is released here rather than passed to other by the swap.
    ZvMatrix_destruct(this);
    std::swap(*static_cast<ZvMatrix*>(this), static_cast<ZvMatrix&>(other));
    return *this;
  }
  // The cast selects the copying overload, with its size check; without it this operator would
  // call itself.
  return *this = static_cast<const ZvMatrix&>(other);
}

// Keeps the overlapping top-left block and zeroes what is added: going from 2 x 3 to 3 x 2 keeps
// two columns of both rows and gives a zero third row. An unchanged size returns before the
// ownership test, so views accept it.
void Matrix::changeSize(ZvSize newRows, ZvSize newCols) {
  if (newRows == rows && newCols == cols) return;
  if (!mayResize()) throwError(ZV_SIG_MATRIX_CHANGESIZE, ZV_MSG_RESIZE_NOT_ALLOWED);
  if (data && rows && cols) {
    Scratch tmp;
    if (newRows && newCols) ZvMatrix_construct(&tmp, newRows, newCols, newCols, nullptr, 0);
    const ZvSize keepRows = std::min(rows, newRows), keepCols = std::min(cols, newCols);
    if (newRows > keepRows || newCols > keepCols) ZvMatrix_setZero(&tmp);
    for (ZvSize i = 0; i < keepRows; ++i)
      copyRow(ZvMatrix_offset(&tmp, i, 0), ZvMatrix_offset(this, i, 0), keepCols);
    // The new block is complete before the headers are exchanged; tmp then releases the old
    // storage.
    ZvMatrix_swap(&tmp, this);
    return;
  }
  ZvMatrix_assign(this, newRows, newCols, newCols, nullptr, 0);
}

void Matrix::insertRows(ZvSize index, ZvSize count, ZvReal value) {
  if (!mayResize()) throwError(ZV_SIG_MATRIX_INSERTROWS, ZV_MSG_RESIZE_NOT_ALLOWED);
  const ZvSize old = rows;
  changeSize(rows + count, cols);
  // Works from the last row upward so that no row is overwritten before it has moved. With old =
  // 4, index = 1 and count = 2, row 3 goes to 5, 2 to 4 and 1 to 3. The index must not exceed the
  // old row count.
  for (ZvSize r = old; r-- > index;) copyRow(rowPtr(r + count), rowPtr(r), cols);
  for (ZvSize r = index; r < index + count; ++r) std::fill_n(rowPtr(r), cols, value);
}

void Matrix::insertCols(ZvSize index, ZvSize count, ZvReal value) {
  if (!mayResize()) throwError(ZV_SIG_MATRIX_INSERTCOLS, ZV_MSG_RESIZE_NOT_ALLOWED);
  const ZvSize old = cols;
  changeSize(rows, cols + count);
  for (ZvSize i = 0; i < rows; ++i) {
    // Fetched after changeSize, which may have replaced the storage and the stride.
    double* p = rowPtr(i);
    for (ZvSize c = old; c-- > index;) p[c + count] = p[c];
    std::fill_n(p + index, count, value);
  }
}

// A square matrix is transposed in place through its stride, so views work too. Other shapes need
// new storage and therefore a resizable matrix.
void Matrix::setTransposeSelf() {
  if (rows == cols) {
    // Visits only pairs above the diagonal; visiting both halves would swap each pair back.
    for (ZvSize r = 0; r < rows; ++r)
      for (ZvSize j = r + 1; j < cols; ++j) std::swap((*this)(r, j), (*this)(j, r));
    return;
  }
  if (rows == 0 || cols == 0) {
    std::swap(rows, cols);
    return;
  }
  if (!mayResize()) throwError(ZV_SIG_MATRIX_TRANSPOSESELF, ZV_MSG_RESIZE_NOT_ALLOWED_CAP);
  Scratch tmp;
  ZvMatrix_construct(&tmp, cols, rows, rows, nullptr, 0);
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) *ZvMatrix_offset(&tmp, j, i) = *ZvMatrix_offset(this, i, j);
  ZvMatrix_swap(&tmp, this);
}

// ---- Rows and columns ----------------------------------------------------------------

void Matrix::getCol(ZvVector& v, ZvSize j) const {
  for (ZvSize i = 0; i < rows; ++i) v.data[i] = (*this)(i, j);
}

void Matrix::setCol(const ZvVector& v, ZvSize j) { setCol(v.data, j); }

void Matrix::setCol(const double* p, ZvSize j) {
  for (ZvSize i = 0; i < rows; ++i) (*this)(i, j) = p[i];
}

void Matrix::setCol(const ZvQuaternion& q, ZvSize j) {
  (*this)(0, j) = q.w, (*this)(1, j) = q.x, (*this)(2, j) = q.y, (*this)(3, j) = q.z;
}

void Matrix::setCol(double x, ZvSize j) {
  for (ZvSize i = 0; i < rows; ++i) (*this)(i, j) = x;
}

void Matrix::setRow(const ZvVector& v, ZvSize i) { setRow(v.data, i); }

void Matrix::setRow(const double* p, ZvSize i) {
  // memmove allows p to overlap the target row.
  if (cols) std::memmove(rowPtr(i), p, static_cast<size_t>(cols) * sizeof(double));
}

void Matrix::setRow(const ZvQuaternion& q, ZvSize i) {
  double* p = rowPtr(i);
  p[0] = q.w, p[1] = q.x, p[2] = q.y, p[3] = q.z;
}

void Matrix::setRow(double x, ZvSize i) { std::fill_n(rowPtr(i), cols, x); }

// Passing k equal to i is allowed and scales the row by 1 + s.
void Matrix::setRow_rowAddScaMulRow(ZvSize i, double s, ZvSize k) {
  double* dst = rowPtr(i);
  const double* src = rowPtr(k);
  for (ZvSize j = 0; j < cols; ++j) dst[j] += s * src[j];
}

// Pairs are swapped one after another, so overlapping ranges rotate: r1 = 0, r2 = 1, count = 2
// turns rows A, B, C into B, C, A. Columns before startCol stay as they are.
void Matrix::swapRows(ZvSize r1, ZvSize r2, ZvSize count, ZvSize startCol) {
  if (r1 == r2) return;
  for (ZvSize k = 0; k < count; ++k) {
    double* a = rowPtr(r1 + k);
    double* b = rowPtr(r2 + k);
    for (ZvSize j = startCol; j < cols; ++j) std::swap(a[j], b[j]);
  }
}

void Matrix::swapCols(ZvSize c1, ZvSize c2, ZvSize count, ZvSize startRow) {
  if (c1 == c2) return;
  for (ZvSize k = 0; k < count; ++k)
    for (ZvSize i = startRow; i < rows; ++i) std::swap((*this)(i, c1 + k), (*this)(i, c2 + k));
}

// ---- Blocks ----------------------------------------------------------------------------

void Matrix::setSub_zero(ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) {
  setSub_scalar(0.0, row, col, nr, nc);
}

void Matrix::setSub_scalar(double value, ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) {
  for (ZvSize i = 0; i < nr; ++i) std::fill_n(rowPtr(row + i) + col, nc, value);
}

void Matrix::setSub_identity(double value, ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) {
  for (ZvSize i = 0; i < nr; ++i) {
    double* p = rowPtr(row + i) + col;
    // The diagonal is counted from the block's own corner, and the block need not be square.
    for (ZvSize j = 0; j < nc; ++j) p[j] = (i == j) ? value : 0.0;
  }
}

// Overwrites the whole n x n block, off-diagonal elements included, where n is the vector's size.
void Matrix::setSub_diag(const ZvVector& v, ZvSize row, ZvSize col) {
  const ZvSize n = v.size;
  for (ZvSize i = 0; i < n; ++i) {
    double* p = rowPtr(row + i) + col;
    for (ZvSize j = 0; j < n; ++j) p[j] = (i == j) ? v.data[i] : 0.0;
  }
}

void Matrix::setSub_mat(const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol, ZvSize nr, ZvSize nc,
                        ZvSize srcRow, ZvSize srcCol) {
  // Rows are copied from top to bottom, so a block can be moved upward within the same matrix:
  // each source row is read before it is overwritten.
  for (ZvSize i = 0; i < nr; ++i) {
    if (nc)
      std::memmove(rowPtr(dstRow + i) + dstCol, a.data + (srcRow + i) * a.stride + srcCol,
                   static_cast<size_t>(nc) * sizeof(double));
  }
}

void Matrix::setSub_scaMulMat(double s, const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol,
                              ZvSize nr, ZvSize nc, ZvSize srcRow, ZvSize srcCol) {
  for (ZvSize i = 0; i < nr; ++i) {
    double* d = rowPtr(dstRow + i) + dstCol;
    const double* p = a.data + (srcRow + i) * a.stride + srcCol;
    for (ZvSize j = 0; j < nc; ++j) d[j] = s * p[j];
  }
}

void Matrix::setSub_matAddMat(const ZvMatrix& a, const ZvMatrix& b, ZvSize dstRow, ZvSize dstCol,
                              ZvSize nr, ZvSize nc, ZvSize srcRow, ZvSize srcCol) {
  // Both operands are read at the same srcRow and srcCol, but each through its own stride.
  for (ZvSize i = 0; i < nr; ++i) {
    double* d = rowPtr(dstRow + i) + dstCol;
    const double* p = a.data + (srcRow + i) * a.stride + srcCol;
    const double* q = b.data + (srcRow + i) * b.stride + srcCol;
    for (ZvSize j = 0; j < nc; ++j) d[j] = p[j] + q[j];
  }
}

void Matrix::toArray(double* dst) const {
  // Drops the padding between rows: for 2 x 3 with stride 5, element (1, 0) moves from data[5] to
  // dst[3].
  for (ZvSize i = 0; i < rows; ++i) copyRow(dst + i * cols, rowPtr(i), cols);
}

void Matrix::setArray(const double* src) {
  for (ZvSize i = 0; i < rows; ++i) copyRow(rowPtr(i), src + i * cols, cols);
}

}  // namespace zorvek
