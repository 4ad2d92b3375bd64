// Triplet and dense forms of the solver's sparse matrix.
#include "ember_protosparse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>

#include "ember_errors.h"
#include "zorvek_mtsort.h"
#include "zorvek_text.h"

namespace ember_solver {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kMergeDropBelow = 3.1622776601683795e-154;
constexpr double kLargest = 1.7976931348623157e308;
constexpr int kSortThreads = 32;

bool isFiniteValue(double x) { return std::fabs(x) <= kLargest; }
bool isSignificant(double x) {
  const double a = std::fabs(x);
  return a > kEpsilon && a <= kLargest;
}
bool isValidDiagonal(double x) { return isFiniteValue(x) && std::fabs(x) > kEpsilon; }

uint32_t u32(uint64_t v) { return static_cast<uint32_t>(v); }

// Header over a ZvMatrix's storage.
zorvek::Matrix viewOf(const ZvMatrix& m) {
  return zorvek::Matrix(m.rows, m.cols, m.stride, m.data, ZV_DATA_BORROWED);
}

void sizeMatrix(ZvMatrix& M, uint64_t rows, uint64_t cols) {
  ZvMatrix_assign(&M, rows, cols, cols, nullptr, 0);
}

[[noreturn]] void failOp(const char* op, const char* message) {
  detail::fail(std::string(EMBER_SIG_PROTOSPARSE) + op + " " + message);
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

ProtoSparse::ProtoSparse() { reserve(0); }

ProtoSparse::ProtoSparse(uint64_t rows, uint64_t cols) : m_rows(rows), m_cols(cols) {
  if (rows == 1 || cols == 1) allocateDense(rows, cols);
  reserve(0);
}

ProtoSparse::ProtoSparse(const ZvMatrix& m, bool transpose)
    : m_rows(transpose ? m.cols : m.rows), m_cols(transpose ? m.rows : m.cols) {
  if (m_rows == 1 || m_cols == 1) {
    allocateDense(m_rows, m_cols);
    addDenseMatrix(m, 0, 0, transpose);
    return;
  }
  reserve(0);
  addDenseMatrix(m, 0, 0, transpose);
}

ProtoSparse::ProtoSparse(const ProtoSparse& other)
    : m_elements(other.m_elements), m_rows(other.m_rows), m_cols(other.m_cols) {
  if (other.m_dense) m_dense.reset(new zorvek::Matrix(*other.m_dense));
}

ProtoSparse& ProtoSparse::operator=(const ProtoSparse& other) {
  if (this == &other) return *this;
  if (other.m_dense) {
    m_elements.clear();
    m_elements.shrink_to_fit();
    if (m_dense)
      *m_dense = *other.m_dense;
    else
      m_dense.reset(new zorvek::Matrix(*other.m_dense));
  } else {
    freeDense();
    m_elements.clear();
    m_elements.reserve(other.m_elements.capacity());
    m_elements.insert(m_elements.end(), other.m_elements.begin(), other.m_elements.end());
  }
  m_rows = other.m_rows;
  m_cols = other.m_cols;
  return *this;
}

ProtoSparse::~ProtoSparse() = default;

void ProtoSparse::allocateDense(uint64_t rows, uint64_t cols) {
  m_dense.reset(new zorvek::Matrix(rows, cols));
}

void ProtoSparse::freeDense() noexcept { m_dense.reset(); }

void ProtoSparse::setSize(uint64_t rows, uint64_t cols) {
  if (rows < m_rows || cols < m_cols) {
    m_elements.erase(std::remove_if(m_elements.begin(), m_elements.end(),
                                    [rows, cols](const MatrixElement& e) {
                                      return e.row >= rows || e.col >= cols;
                                    }),
                     m_elements.end());
  }
  m_rows = rows;
  m_cols = cols;
  if (m_dense) {
    m_dense->changeSize(rows, cols);
  } else if (rows == 1 || cols == 1) {
    // The triplets still in range move into the dense storage.
    allocateDense(rows, cols);
    for (const MatrixElement& e : m_elements) (*m_dense)(e.row, e.col) += e.value;
    m_elements.clear();
    m_elements.shrink_to_fit();
  } else {
    reserve(0);
  }
}

void ProtoSparse::reserve(uint64_t n) {
  if (m_dense) {
    m_elements.clear();
    m_elements.shrink_to_fit();
    ZvMatrix_setZero(m_dense.get());
    return;
  }
  if (n == 0) {
    // 2·rows·cols without overflow; anything above 10000 takes the linear default.
    const bool big = m_rows != 0 && m_cols > 5000 / m_rows + 1;
    const uint64_t t = big ? 10001 : 2 * m_rows * m_cols;
    n = t <= 1023 ? 1024 : t > 10000 ? 2 * (m_rows + m_cols) : t;
  }
  m_elements.reserve(n);
}

void ProtoSparse::clear() {
  if (m_dense)
    ZvMatrix_setZero(m_dense.get());
  else
    m_elements.clear();
}

// ---- Adding --------------------------------------------------------------------------

void ProtoSparse::addDenseVector(const ZvVector& v, uint64_t row, uint64_t col, Direction d) {
  const bool asColumn = d == Column;
  for (ZvSize i = 0; i < v.size; ++i) {
    const uint64_t r = asColumn ? row + i : row, c = asColumn ? col : col + i;
    if (m_dense)
      addDenseElement(r, c, v.data[i]);
    else
      addSparseElement(r, c, v.data[i]);
  }
}

void ProtoSparse::addDenseMatrix(const ZvMatrix& m, uint64_t row, uint64_t col, bool transpose) {
  const uint64_t tr = transpose ? m.cols : m.rows, tc = transpose ? m.rows : m.cols;
  if (m_dense) {
    for (uint64_t i = 0; i < tr; ++i) {
      double* dst = m_dense->rowPtr(row + i) + col;
      for (uint64_t j = 0; j < tc; ++j)
        dst[j] += transpose ? m.data[j * m.stride + i] : m.data[i * m.stride + j];
    }
    return;
  }
  for (uint64_t j = 0; j < tc; ++j)
    for (uint64_t i = 0; i < tr; ++i)
      addSparseElement(row + i, col + j,
                       transpose ? m.data[j * m.stride + i] : m.data[i * m.stride + j]);
}

void ProtoSparse::add(const ProtoSparse& other, uint64_t row, uint64_t col, bool transpose) {
  if (&other == this) {
    const ProtoSparse copy(other);
    add(copy, row, col, transpose);
    return;
  }
  if (other.m_dense) {
    addDenseMatrix(*other.m_dense, row, col, transpose);
    return;
  }
  if (!m_dense && row == 0 && col == 0 && !transpose) {
    m_elements.insert(m_elements.end(), other.m_elements.begin(), other.m_elements.end());
    return;
  }
  for (const MatrixElement& e : other.m_elements) {
    const uint64_t r = row + (transpose ? e.col : e.row), c = col + (transpose ? e.row : e.col);
    if (m_dense)
      addDenseElement(r, c, e.value);
    else
      addSparseElement(r, c, e.value);
  }
}

void ProtoSparse::scalarMultiplication(double s) {
  if (m_dense) {
    m_dense->setScaMulMat(s, *m_dense);
    return;
  }
  for (MatrixElement& e : m_elements) e.value *= s;
}

void ProtoSparse::transposeSelf() {
  std::swap(m_rows, m_cols);
  if (m_dense) {
    m_dense->setTransposeSelf();
    return;
  }
  for (MatrixElement& e : m_elements) std::swap(e.row, e.col);
}

// ---- Ordering ------------------------------------------------------------------------

namespace {

// Merges the sorted src[0 .. n) into dst (which may be src): repeated positions are
// summed, and a merged sum below kMergeDropBelow in magnitude is dropped, after which
// a later triplet at that position starts afresh. Returns the count kept.
size_t mergeSorted(const MatrixElement* src, size_t n, MatrixElement* dst) {
  if (n == 0) return 0;
  dst[0] = src[0];
  size_t w = 1;  // one past the last kept element
  uint64_t lastKey = src[0].key();
  for (size_t t = 1; t < n; ++t) {
    const uint64_t k = src[t].key();
    if (w > 0 && k == lastKey) {
      dst[w - 1].value += src[t].value;
      if (std::fabs(dst[w - 1].value) < kMergeDropBelow) {
        --w;
        if (w > 0) lastKey = dst[w - 1].key();
      }
    } else {
      dst[w++] = src[t];
      lastKey = k;
    }
  }
  return w;
}

// Sorts a[0 .. n) in the triplet order, merging when asked (returns the count kept).
// Lists that are long against their column count are first distributed by column
// (stable counting pass, linear), then each column is sorted on its own: short ones
// in place, long ones by the parallel sort. Other lists go to the parallel sort as a
// whole.
size_t sortTriplets(MatrixElement* a, size_t n, uint64_t cols, bool merge) {
  if (n < 4096 || cols > 2 * static_cast<uint64_t>(n)) {
    if (!std::is_sorted(a, a + n)) zorvek::mtSort(a, n, kSortThreads);
    return merge ? mergeSorted(a, n, a) : n;
  }
  if (std::is_sorted(a, a + n)) return merge ? mergeSorted(a, n, a) : n;
  std::vector<size_t> start(cols + 1, 0);
  for (size_t k = 0; k < n; ++k) ++start[a[k].col + 1];
  for (uint64_t c = 0; c < cols; ++c) start[c + 1] += start[c];
  std::unique_ptr<MatrixElement[]> buffer(new MatrixElement[n]);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; ++k) buffer[next[a[k].col]++] = a[k];
  }
  for (uint64_t c = 0; c < cols; ++c) {
    MatrixElement* column = buffer.get() + start[c];
    const size_t len = start[c + 1] - start[c];
    if (len > 32) {
      // The counting pass keeps the input order: a column assembled in row order
      // needs nothing more.
      if (!std::is_sorted(column, column + len)) zorvek::mtSort(column, len, kSortThreads);
      continue;
    }
    for (size_t i = 1; i < len; ++i) {
      const MatrixElement e = column[i];
      size_t j = i;
      for (; j > 0 && e < column[j - 1]; --j) column[j] = column[j - 1];
      column[j] = e;
    }
  }
  if (merge) return mergeSorted(buffer.get(), n, a);
  std::memcpy(static_cast<void*>(a), buffer.get(), n * sizeof(MatrixElement));
  return n;
}

}  // namespace

void ProtoSparse::sortIfNeeded() const {
  if (m_dense || m_elements.size() < 2) return;
  sortTriplets(m_elements.data(), m_elements.size(), m_cols, false);
}

void ProtoSparse::sortElements() { sortIfNeeded(); }

void ProtoSparse::compress() {
  if (m_dense || m_elements.size() < 2) return;
  m_elements.resize(sortTriplets(m_elements.data(), m_elements.size(), m_cols, true));
}

bool ProtoSparse::isCompressed() const {
  if (m_dense || m_elements.size() < 2) return true;
  for (size_t k = 1; k < m_elements.size(); ++k)
    if (m_elements[k].key() <= m_elements[k - 1].key()) return false;
  return true;
}

void ProtoSparse::makeDense() {
  if (m_dense) return;
  allocateDense(m_rows, m_cols);
  for (const MatrixElement& e : m_elements) (*m_dense)(e.row, e.col) += e.value;
  m_elements.clear();
  m_elements.shrink_to_fit();
}

bool ProtoSparse::makeSparse() {
  if (!m_dense) return true;
  if (m_rows < 2 || m_cols < 2) return false;
  m_elements.clear();
  m_elements.reserve(m_dense->countNonZeros());
  for (uint64_t j = 0; j < m_cols; ++j)
    for (uint64_t i = 0; i < m_rows; ++i) {
      const double x = (*m_dense)(i, j);
      if (std::fabs(x) > kEpsilon) m_elements.push_back(MatrixElement{u32(i), u32(j), x});
    }
  freeDense();
  return true;
}

// ---- Conversion and queries --------------------------------------------------------------

uint64_t ProtoSparse::nz() const {
  if (m_dense) return m_rows && m_cols ? m_dense->countNonZeros() : 0;
  return m_elements.size();
}

void ProtoSparse::toDenseMatrix(ZvMatrix& M, bool transpose) const {
  toDenseMatrix(M, transpose, 0, 0, true);
}

void ProtoSparse::toDenseMatrix(ZvMatrix& M, bool transpose, uint64_t rowOffset,
                                uint64_t colOffset, bool resize) const {
  const uint64_t r = transpose ? m_cols : m_rows, c = transpose ? m_rows : m_cols;
  if (resize) {
    sizeMatrix(M, rowOffset + r, colOffset + c);
    if (!(m_dense && rowOffset == 0 && colOffset == 0)) ZvMatrix_setZero(&M);
  } else if (M.rows < rowOffset + r || M.cols < colOffset + c) {
    failOp("toDenseMatrix", EMBER_MSG_SIZE_MISMATCH);
  }
  if (m_dense) {
    for (uint64_t i = 0; i < r; ++i) {
      double* dst = M.data + (rowOffset + i) * M.stride + colOffset;
      for (uint64_t j = 0; j < c; ++j) dst[j] = transpose ? (*m_dense)(j, i) : (*m_dense)(i, j);
    }
    return;
  }
  for (const MatrixElement& e : m_elements) {
    const uint64_t i = transpose ? e.col : e.row, j = transpose ? e.row : e.col;
    M.data[(rowOffset + i) * M.stride + colOffset + j] += e.value;
  }
}

void ProtoSparse::toDenseVector(ZvVector& v) const {
  if (!m_dense) failOp("toDenseVector", EMBER_MSG_TRIPLET_FORM);
  toDenseVectorSub(v, 0, u32(m_rows * m_cols));
}

void ProtoSparse::toDenseVectorSub(ZvVector& v, uint32_t start, uint32_t count) const {
  if (!m_dense) failOp("toDenseVectorSub", EMBER_MSG_TRIPLET_FORM);
  if (static_cast<uint64_t>(start) + count > m_rows * m_cols)
    failOp("toDenseVectorSub", EMBER_MSG_SIZE_MISMATCH);
  ZvVector_assign(&v, count, nullptr);
  for (uint32_t k = 0; k < count; ++k) v.data[k] = m_dense->flatRow(start + k);
}

void ProtoSparse::getDenseColumn(uint32_t k, ZvVector& v, bool transpose) const {
  const uint64_t n = transpose ? m_cols : m_rows;
  if (k >= (transpose ? m_rows : m_cols)) failOp("getDenseColumn", EMBER_MSG_SIZE_MISMATCH);
  ZvVector_assign(&v, n, nullptr);
  ZvVector_setZero(&v);
  if (m_dense) {
    for (uint64_t i = 0; i < n; ++i) v.data[i] = transpose ? (*m_dense)(k, i) : (*m_dense)(i, k);
    return;
  }
  for (const MatrixElement& e : m_elements) {
    if (!transpose && e.col == k) v.data[e.row] += e.value;
    if (transpose && e.row == k) v.data[e.col] += e.value;
  }
}

void ProtoSparse::getDiagonal(ZvVector& d) const {
  const uint64_t n = std::min(m_rows, m_cols);
  ZvVector_assign(&d, n, nullptr);
  ZvVector_setZero(&d);
  if (m_dense) {
    for (uint64_t i = 0; i < n; ++i) d.data[i] = (*m_dense)(i, i);
    return;
  }
  for (const MatrixElement& e : m_elements)
    if (e.row == e.col) d.data[e.row] += e.value;
}

void ProtoSparse::multiplyDense(const ZvMatrix& B, ZvMatrix& C) const {
  if (B.rows != m_cols || C.rows != m_rows || C.cols != B.cols)
    failOp("multiplyDense", EMBER_MSG_SIZE_MISMATCH);
  multiplyDenseSub(B, C, 0, 0);
}

void ProtoSparse::multiplyDenseSub(const ZvMatrix& B, ZvMatrix& C, uint32_t rowOffset,
                                   uint32_t colOffset) const {
  // The window of this: rows [rowOffset, rowOffset + C.rows), columns
  // [colOffset, colOffset + B.rows).
  if (rowOffset + C.rows > m_rows || colOffset + B.rows > m_cols || C.cols != B.cols)
    failOp("multiplyDenseSub", EMBER_MSG_SIZE_MISMATCH);
  zorvek::Matrix c = viewOf(C);
  if (m_dense) {
    if (C.rows == 0 || C.cols == 0) return;
    if (B.rows == 0) {
      ZvMatrix_setZero(&C);
      return;
    }
    const zorvek::Matrix window(C.rows, B.rows, *m_dense, rowOffset, colOffset);
    c.setMatMulMat(window, B);
    return;
  }
  ZvMatrix_setZero(&C);
  const uint64_t rowEnd = rowOffset + C.rows, colEnd = colOffset + B.rows;
  for (const MatrixElement& e : m_elements) {
    if (e.row < rowOffset || e.row >= rowEnd || e.col < colOffset || e.col >= colEnd) continue;
    double* dst = C.data + (e.row - rowOffset) * C.stride;
    const double* src = B.data + (e.col - colOffset) * B.stride;
    for (ZvSize j = 0; j < B.cols; ++j) dst[j] += e.value * src[j];
  }
}

void ProtoSparse::multiplyDenseSub(const ZvVector& x, ZvVector& y, uint32_t rowOffset,
                                   uint32_t colOffset) const {
  const ZvMatrix X{x.data, x.size, 1, 1, ZV_DATA_BORROWED};
  ZvMatrix Y{y.data, y.size, 1, 1, ZV_DATA_BORROWED};
  multiplyDenseSub(X, Y, rowOffset, colOffset);
}

void ProtoSparse::getEmptyRowsAndCols(std::vector<int>& rows, std::vector<int>& cols) {
  rows.clear();
  cols.clear();
  compress();
  std::vector<char> usedRow(m_rows, 0), usedCol(m_cols, 0);
  if (m_dense) {
    for (uint64_t i = 0; i < m_rows; ++i)
      for (uint64_t j = 0; j < m_cols; ++j)
        if (isSignificant((*m_dense)(i, j))) usedRow[i] = usedCol[j] = 1;
  } else {
    for (const MatrixElement& e : m_elements)
      if (isSignificant(e.value)) usedRow[e.row] = usedCol[e.col] = 1;
  }
  for (uint64_t i = 0; i < m_rows; ++i)
    if (!usedRow[i]) rows.push_back(static_cast<int>(i));
  for (uint64_t j = 0; j < m_cols; ++j)
    if (!usedCol[j]) cols.push_back(static_cast<int>(j));
}

bool ProtoSparse::writeToCsv(const ZvString& path) {
  if (!m_dense) compress();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  {
    zorvek::CNumericScope scope;
    if (m_dense) {
      for (uint64_t i = 0; i < m_rows && ok; ++i)
        for (uint64_t j = 0; j < m_cols && ok; ++j)
          ok = std::fprintf(f, "%lu,%lu,%.18g\n", static_cast<unsigned long>(i),
                            static_cast<unsigned long>(j), (*m_dense)(i, j)) > 0;
    } else {
      for (size_t k = 0; k < m_elements.size() && ok; ++k)
        ok = std::fprintf(f, "%u,%u,%.18g\n", m_elements[k].row, m_elements[k].col,
                          m_elements[k].value) > 0;
    }
  }
  if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// ---- Validity ------------------------------------------------------------------------------

int ProtoSparse::invalidDiagIndex() const {
  if (m_cols == 0) return -1;
  zorvek::Vector d;
  getDiagonal(d);
  for (ZvSize i = 0; i < d.size; ++i)
    if (!isValidDiagonal(d[i])) return static_cast<int>(i);
  return -1;
}

bool ProtoSparse::isValid() const { return invalidDiagIndex() < 0; }

int ProtoSparse::getInvalidIndex() const {
  if (m_dense) {
    for (uint64_t i = 0; i < m_rows; ++i)
      for (uint64_t j = 0; j < m_cols; ++j)
        if (!isFiniteValue((*m_dense)(i, j))) return static_cast<int>(i * m_cols + j);
    return -1;
  }
  for (size_t k = 0; k < m_elements.size(); ++k)
    if (!isFiniteValue(m_elements[k].value)) return static_cast<int>(k);
  return -1;
}

bool ProtoSparse::isCompletelyValid(uint64_t& row, uint64_t& col) const {
  const int diag = invalidDiagIndex();
  if (diag >= 0) {
    row = col = static_cast<uint64_t>(diag);
    return false;
  }
  if (m_dense) {
    for (uint64_t i = 0; i < m_rows; ++i)
      for (uint64_t j = 0; j < m_cols; ++j)
        if (!isFiniteValue((*m_dense)(i, j))) {
          row = i, col = j;
          return false;
        }
    return true;
  }
  const int k = getInvalidIndex();
  if (k < 0) return true;
  row = m_elements[k].row;
  col = m_elements[k].col;
  return false;
}

// ---- Serialisation copy -----------------------------------------------------------------------

SparseXMLMatrix::SparseXMLMatrix(const ProtoSparse& A) : m_size{A.rows(), A.cols()} {
  if (const zorvek::Matrix* dense = A.dense()) {
    for (uint64_t j = 0; j < A.cols(); ++j)
      for (uint64_t i = 0; i < A.rows(); ++i) {
        const double x = (*dense)(i, j);
        if (x != 0.0) {
          m_indices.push_back(i);
          m_indices.push_back(j);
          m_values.push_back(x);
        }
      }
    return;
  }
  m_indices.reserve(2 * A.elements().size());
  m_values.reserve(A.elements().size());
  for (const MatrixElement& e : A.elements()) {
    m_indices.push_back(e.row);
    m_indices.push_back(e.col);
    m_values.push_back(e.value);
  }
}

void SparseXMLMatrix::toProtoSparse(ProtoSparse& out) const {
  // The vectors may come from a file: their shape and indices are checked first.
  if (m_size.size() != 2 || m_indices.size() != 2 * m_values.size() ||
      m_size[0] > std::numeric_limits<uint32_t>::max() ||
      m_size[1] > std::numeric_limits<uint32_t>::max())
    detail::fail("ember_solver::SparseXMLMatrix::toProtoSparse " EMBER_MSG_MALFORMED);
  for (size_t k = 0; k < m_values.size(); ++k)
    if (m_indices[2 * k] >= m_size[0] || m_indices[2 * k + 1] >= m_size[1])
      detail::fail("ember_solver::SparseXMLMatrix::toProtoSparse " EMBER_MSG_MALFORMED);
  out.clear();
  out.setSize(m_size[0], m_size[1]);
  for (size_t k = 0; k < m_values.size(); ++k)
    out.addElement(m_indices[2 * k], m_indices[2 * k + 1], m_values[k]);
}

}  // namespace ember_solver
