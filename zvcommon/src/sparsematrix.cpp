#include "sparsematrix.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "zorvek_errors.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace zorvek {

namespace {

// Compressed lists: list i holds the pairs at start[i] <= p < start[i + 1], in increasing
// index order; index and value side by side, so one pair is one read.
struct Pair {
  ZvSize index;
  double value;
};
struct Lists {
  std::vector<size_t> start;
  std::vector<Pair> pairs;
  ZvSize count() const { return start.size() - 1; }
};

// Row r or column c of m as a vector (the kind must be kept).
const SparseVector& line(const SparseMatrix& m, bool row, ZvSize i) {
  return row ? m.row(i) : m.col(i);
}

// The kept rows (row true) or columns of m as lists, one walk over each vector.
void flatten(const SparseMatrix& m, bool row, Lists& out) {
  ZvSize n = row ? m.rows() : m.cols();
  out.start.assign(n + 1, 0);
  out.pairs.clear();
  for (ZvSize i = 0; i < n; ++i) {
    out.start[i] = out.pairs.size();
    for (const SparseVector::Node* q = line(m, row, i).first(); q; q = q->next()) {
      out.pairs.push_back(Pair{q->key, q->value});
    }
  }
  out.start[n] = out.pairs.size();
}

// The rows (row true) or columns of m as lists, read from the other kind: list k holds
// (i, value) for every element stored at key k of vector i of that kind.
void flattenCrossed(const SparseMatrix& m, bool row, Lists& out) {
  ZvSize n = row ? m.cols() : m.rows(), lists = row ? m.rows() : m.cols();
  out.start.assign(lists + 1, 0);
  for (ZvSize i = 0; i < n; ++i)
    for (const SparseVector::Node* q = line(m, !row, i).first(); q; q = q->next())
      if (q->key < lists) ++out.start[q->key + 1];
  for (ZvSize k = 0; k < lists; ++k) out.start[k + 1] += out.start[k];
  out.pairs.resize(out.start[lists]);
  std::vector<size_t> fill(out.start.begin(), out.start.end() - 1);
  for (ZvSize i = 0; i < n; ++i)
    for (const SparseVector::Node* q = line(m, !row, i).first(); q; q = q->next())
      if (q->key < lists) {
        size_t p = fill[q->key]++;
        out.pairs[p] = Pair{i, q->value};
      }
}

// The rows (row true) or columns of m as lists, from whichever kind m keeps.
void linesOf(const SparseMatrix& m, bool row, Lists& out) {
  if (row ? m.keepRows() : m.keepCols())
    flatten(m, row, out);
  else
    flattenCrossed(m, row, out);
}

// Releases a dense scratch vector on every path.
struct ScratchVector {
  ZvVector v;
  explicit ScratchVector(ZvSize n) { ZvVector_construct(&v, n, nullptr); }
  ~ScratchVector() { ZvVector_destruct(&v); }
};

}  // namespace

// ---- Construction and data management ----------------------------------------------------

SparseVector** SparseMatrix::makeVectors(ZvSize count, ZvSize length) {
  if (!count) return nullptr;
  auto** vectors = static_cast<SparseVector**>(m_allocator->malloc(count * sizeof(SparseVector*)));
  ZvSize built = 0;
  try {
    for (; built < count; ++built) {
      void* block = m_allocator->malloc(sizeof(SparseVector));
      try {
        vectors[built] = new (block) SparseVector(length, m_allocator);
      } catch (...) {
        if (m_canFree) m_allocator->free(block);
        throw;
      }
    }
  } catch (...) {
    destroyVectors(vectors, 0, built);
    releaseArray(vectors);
    throw;
  }
  return vectors;
}

// Vectors from ... to - 1 destroyed; their blocks handed back when the allocator frees.
void SparseMatrix::destroyVectors(SparseVector** vectors, ZvSize from, ZvSize to) noexcept {
  for (ZvSize i = from; i < to; ++i) {
    vectors[i]->~SparseVector();
    if (m_canFree) m_allocator->free(vectors[i]);
  }
}

void SparseMatrix::releaseArray(SparseVector** vectors) noexcept {
  if (vectors && m_canFree) m_allocator->free(vectors);
}

SparseMatrix::SparseMatrix(ZvSize rows, ZvSize cols, bool keepRows, bool keepCols,
                           Allocator* allocator)
    : m_allocator(allocator ? allocator : &defaultAllocator),
      m_canFree(m_allocator->canFree()),
      m_keepRows(keepRows),
      m_keepCols(keepCols),
      m_rows(rows),
      m_cols(cols) {
  if (keepRows) m_rowData = makeVectors(rows, cols);
  try {
    if (keepCols) m_colData = makeVectors(cols, rows);
  } catch (...) {
    if (m_rowData) destroyVectors(m_rowData, 0, m_rows), releaseArray(m_rowData);
    throw;
  }
}

SparseMatrix::SparseMatrix(const SparseMatrix& other)
    : SparseMatrix(other.m_rows, other.m_cols, other.m_keepRows, other.m_keepCols,
                   other.m_allocator) {
  for (ZvSize r = 0; m_keepRows && r < m_rows; ++r) *m_rowData[r] = *other.m_rowData[r];
  for (ZvSize c = 0; m_keepCols && c < m_cols; ++c) *m_colData[c] = *other.m_colData[c];
}

SparseMatrix::~SparseMatrix() {
  if (!m_canFree) return;
  if (m_rowData) destroyVectors(m_rowData, 0, m_rows), releaseArray(m_rowData);
  if (m_colData) destroyVectors(m_colData, 0, m_cols), releaseArray(m_colData);
}

void SparseMatrix::resizeKind(SparseVector**& data, ZvSize oldCount, ZvSize newCount,
                              ZvSize newLength) {
  if (newCount < oldCount) destroyVectors(data, newCount, oldCount);
  if (newCount == 0) {
    releaseArray(data);
    data = nullptr;
    return;
  }
  if (newCount != oldCount || !data) {
    size_t bytes = newCount * sizeof(SparseVector*);
    data = static_cast<SparseVector**>(data ? m_allocator->realloc(data, bytes)
                                            : m_allocator->malloc(bytes));
  }
  for (ZvSize i = 0; i < std::min(oldCount, newCount); ++i) data[i]->resize(newLength);
  for (ZvSize i = oldCount; i < newCount; ++i) {
    void* block = m_allocator->malloc(sizeof(SparseVector));
    try {
      data[i] = new (block) SparseVector(newLength, m_allocator);
    } catch (...) {
      if (m_canFree) m_allocator->free(block);
      // Keep the array consistent: empty vectors wherever construction failed.
      destroyVectors(data, oldCount, i);
      throw;
    }
  }
}

void SparseMatrix::resize(ZvSize rows, ZvSize cols) {
  if (m_keepRows) resizeKind(m_rowData, m_rows, rows, cols);
  if (m_keepCols) resizeKind(m_colData, m_cols, cols, rows);
  m_rows = rows;
  m_cols = cols;
}

// An existing array of that kind is replaced (and released), not leaked.
void SparseMatrix::allocRowData() {
  SparseVector** fresh = makeVectors(m_rows, m_cols);
  if (m_rowData) destroyVectors(m_rowData, 0, m_rows), releaseArray(m_rowData);
  m_rowData = fresh;
}

void SparseMatrix::allocColData() {
  SparseVector** fresh = makeVectors(m_cols, m_rows);
  if (m_colData) destroyVectors(m_colData, 0, m_cols), releaseArray(m_colData);
  m_colData = fresh;
}

void SparseMatrix::addRowData() {
  if (m_keepRows) return;
  allocRowData();
  m_keepRows = true;
  rebuildRowData();
}

void SparseMatrix::addColData() {
  if (m_keepCols) return;
  allocColData();
  m_keepCols = true;
  rebuildColData();
}

void SparseMatrix::freeRowData() {
  if (!m_keepRows) return;
  if (m_rowData) destroyVectors(m_rowData, 0, m_rows), releaseArray(m_rowData);
  m_rowData = nullptr;
  m_keepRows = false;
}

void SparseMatrix::freeColData() {
  if (!m_keepCols) return;
  if (m_colData) destroyVectors(m_colData, 0, m_cols), releaseArray(m_colData);
  m_colData = nullptr;
  m_keepCols = false;
}

void SparseMatrix::rebuildColData() {
  if (!m_keepRows || !m_keepCols) return;
  zeroCols();
  for (ZvSize r = 0; r < m_rows; ++r)
    for (const SparseVector::Node* p = m_rowData[r]->first(); p; p = p->next())
      m_colData[p->key]->append(r, p->value);
}

void SparseMatrix::rebuildRowData() {
  if (!m_keepRows || !m_keepCols) return;
  zeroRows();
  for (ZvSize c = 0; c < m_cols; ++c)
    for (const SparseVector::Node* p = m_colData[c]->first(); p; p = p->next())
      m_rowData[p->key]->append(c, p->value);
}

void SparseMatrix::zeroRows() {
  for (ZvSize r = 0; m_keepRows && r < m_rows; ++r) m_rowData[r]->setZero();
}

void SparseMatrix::zeroCols() {
  for (ZvSize c = 0; m_keepCols && c < m_cols; ++c) m_colData[c]->setZero();
}

void SparseMatrix::setTransposeSelf() noexcept {
  std::swap(m_keepRows, m_keepCols);
  std::swap(m_rows, m_cols);
  std::swap(m_rowData, m_colData);
}

SparseMatrix::WithKinds::WithKinds(const SparseMatrix& m, bool rows, bool cols,
                                   const char* signature)
    : m_matrix(&m) {
  if (!m.m_keepRows && !m.m_keepCols) throwError(signature, ZV_MSG_SPARSE_NO_DATA);
  if ((rows && !m.m_keepRows) || (cols && !m.m_keepCols)) {
    m_copy.reset(new SparseMatrix(m));
    if (rows) m_copy->addRowData();
    if (cols) m_copy->addColData();
    m_matrix = m_copy.get();
  }
}

// ---- Elements -----------------------------------------------------------------------------

double SparseMatrix::getValue(ZvSize r, ZvSize c) const {
  if (m_keepRows) return static_cast<const SparseVector&>(*m_rowData[r])[c];
  if (m_keepCols) return static_cast<const SparseVector&>(*m_colData[c])[r];
  throwError(ZV_SIG_SPARSEMATRIX_GETVALUE, ZV_MSG_SPARSE_NO_DATA);
}

void SparseMatrix::setValue(ZvSize r, ZvSize c, double value) {
  if (m_keepRows) (*m_rowData[r])[c] = value;
  if (m_keepCols) (*m_colData[c])[r] = value;
}

void SparseMatrix::appendValue(ZvSize r, ZvSize c, double value) {
  if (m_keepRows) m_rowData[r]->append(c, value);
  if (m_keepCols) m_colData[c]->append(r, value);
}

void SparseMatrix::setZero() {
  zeroRows();
  zeroCols();
}

void SparseMatrix::setIdentity(double value) {
  setZero();
  for (ZvSize j = 0; j < std::min(m_rows, m_cols); ++j) appendValue(j, j, value);
}

void SparseMatrix::setRow(const ZvVector& v, ZvSize r) {
  for (ZvSize i = 0; i < v.size; ++i) setValue(r, i, v.data[i]);
}

void SparseMatrix::setCol(const ZvVector& v, ZvSize c) {
  for (ZvSize i = 0; i < v.size; ++i) setValue(i, c, v.data[i]);
}

void SparseMatrix::forEach(void* context, Callback callback) const {
  if (m_keepRows) {
    for (ZvSize r = 0; r < m_rows; ++r)
      for (const SparseVector::Node* p = m_rowData[r]->first(); p; p = p->next())
        callback(context, r, p->key, p->value);
  } else if (m_keepCols) {
    for (ZvSize c = 0; c < m_cols; ++c)
      for (const SparseVector::Node* p = m_colData[c]->first(); p; p = p->next())
        callback(context, p->key, c, p->value);
  }
}

// ---- Conversions and blocks ---------------------------------------------------------------

SparseMatrix& SparseMatrix::operator=(const ZvMatrix& a) {
  if (a.rows != m_rows || a.cols != m_cols) resize(a.rows, a.cols);
  setZero();
  for (ZvSize i = 0; i < m_rows; ++i)
    for (ZvSize j = 0; j < m_cols; ++j) {
      double x = a.data[i * a.stride + j];
      if (x != 0.0) appendValue(i, j, x);
    }
  return *this;
}

SparseMatrix& SparseMatrix::operator=(const SparseMatrix& b) {
  if (this == &b || (!m_keepRows && !m_keepCols)) return *this;
  bool shareRows = m_keepRows && b.m_keepRows, shareCols = m_keepCols && b.m_keepCols;
  if (!shareRows && !shareCols) {
    WithKinds source(b, m_keepRows, m_keepCols, ZV_SIG_SPARSEMATRIX_ASSIGN);
    return *this = *source;
  }
  if (b.m_rows != m_rows || b.m_cols != m_cols) resize(b.m_rows, b.m_cols);
  setZero();
  if (shareRows)
    for (ZvSize r = 0; r < m_rows; ++r) *m_rowData[r] = *b.m_rowData[r];
  if (shareCols)
    for (ZvSize c = 0; c < m_cols; ++c) *m_colData[c] = *b.m_colData[c];
  if (m_keepRows && !b.m_keepRows) rebuildRowData();
  if (m_keepCols && !b.m_keepCols) rebuildColData();
  return *this;
}

void SparseMatrix::setSub_zero(ZvSize row, ZvSize col, ZvSize nRows, ZvSize nCols) {
  if (!nRows || !nCols) return;
  for (ZvSize r = row; m_keepRows && r < row + nRows; ++r) m_rowData[r]->setSub_zero(col, nCols);
  for (ZvSize c = col; m_keepCols && c < col + nCols; ++c) m_colData[c]->setSub_zero(row, nRows);
}

void SparseMatrix::setSub_mat(const ZvMatrix& a, ZvSize dstRow, ZvSize dstCol, ZvSize nRows,
                              ZvSize nCols, ZvSize srcRow, ZvSize srcCol) {
  if (nRows == all) nRows = a.rows;
  if (nCols == all) nCols = a.cols;
  setSub_zero(dstRow, dstCol, nRows, nCols);
  for (ZvSize i = 0; i < nRows; ++i)
    for (ZvSize j = 0; j < nCols; ++j) {
      double x = a.data[(srcRow + i) * a.stride + srcCol + j];
      if (x != 0.0) setValue(dstRow + i, dstCol + j, x);
    }
}

void SparseMatrix::setSub_mat(const SparseMatrix& s, ZvSize dstRow, ZvSize dstCol, ZvSize nRows,
                              ZvSize nCols, ZvSize srcRow, ZvSize srcCol) {
  if (&s == this) {
    SparseMatrix copy(s);
    setSub_mat(copy, dstRow, dstCol, nRows, nCols, srcRow, srcCol);
    return;
  }
  if (nRows == all) nRows = s.m_rows;
  if (nCols == all) nCols = s.m_cols;
  if (dstCol == 0 && srcCol == 0 && nCols == m_cols && s.m_keepRows && m_keepRows) {
    for (ZvSize i = 0; i < nRows; ++i) *m_rowData[dstRow + i] = *s.m_rowData[srcRow + i];
    rebuildColData();
    return;
  }
  setSub_zero(dstRow, dstCol, nRows, nCols);
  if (s.m_keepRows) {
    for (ZvSize i = 0; nCols && i < nRows; ++i)
      for (const SparseVector::Node* p = s.m_rowData[srcRow + i]->lowerBound(srcCol);
           p && p->key - srcCol < nCols; p = p->next())
        setValue(dstRow + i, dstCol + p->key - srcCol, p->value);
  } else if (s.m_keepCols) {
    for (ZvSize j = 0; nRows && j < nCols; ++j)
      for (const SparseVector::Node* p = s.m_colData[srcCol + j]->lowerBound(srcRow);
           p && p->key - srcRow < nRows; p = p->next())
        setValue(dstRow + p->key - srcRow, dstCol + j, p->value);
  } else {
    throwError(ZV_SIG_SPARSEMATRIX_SETSUBMAT, ZV_MSG_SPARSE_SOURCE_NO_DATA);
  }
}

namespace {

// v[dstStart + i] = element start + i of one line (a row or a column): through the
// line's own vector when its kind is kept, else read element by element across the
// other kind.
void denseLine(SparseVector* const* own, SparseVector* const* across, ZvSize line, ZvSize start,
               ZvSize count, Vector& v, ZvSize dstStart, const char* signature) {
  if (own) {
    own[line]->getSubVector(v, dstStart, count, start);
  } else if (across) {
    for (ZvSize i = 0; i < count; ++i)
      v.data[dstStart + i] = static_cast<const SparseVector&>(*across[start + i])[line];
  } else {
    throwError(signature, ZV_MSG_SPARSE_INDEX_RANGE);
  }
}

}  // namespace

void SparseMatrix::getDenseRowVector(Vector& v, ZvSize r, ZvSize colStart, ZvSize count,
                                     ZvSize dstStart) const {
  denseLine(m_keepRows ? m_rowData : nullptr, m_keepCols ? m_colData : nullptr, r, colStart,
            count, v, dstStart, ZV_SIG_SPARSEMATRIX_GETDENSEROW);
}

void SparseMatrix::getDenseColVector(Vector& v, ZvSize rowStart, ZvSize c, ZvSize count,
                                     ZvSize dstStart) const {
  denseLine(m_keepCols ? m_colData : nullptr, m_keepRows ? m_rowData : nullptr, c, rowStart,
            count, v, dstStart, ZV_SIG_SPARSEMATRIX_GETDENSECOL);
}

void SparseMatrix::getDenseSubMatrix(Matrix& m, ZvSize srcRow, ZvSize srcCol, ZvSize nRows,
                                     ZvSize nCols, ZvSize dstRow, ZvSize dstCol) const {
  m.setSub_zero(dstRow, dstCol, nRows, nCols);
  if (m_keepRows) {
    for (ZvSize r = srcRow; nCols && r < srcRow + nRows; ++r)
      for (const SparseVector::Node* p = m_rowData[r]->lowerBound(srcCol);
           p && p->key - srcCol < nCols; p = p->next())
        m(dstRow + r - srcRow, dstCol + p->key - srcCol) = p->value;
  } else if (m_keepCols) {
    for (ZvSize c = srcCol; nRows && c < srcCol + nCols; ++c)
      for (const SparseVector::Node* p = m_colData[c]->lowerBound(srcRow);
           p && p->key - srcRow < nRows; p = p->next())
        m(dstRow + p->key - srcRow, dstCol + c - srcCol) = p->value;
  } else {
    throwError(ZV_SIG_SPARSEMATRIX_GETDENSESUB, ZV_MSG_SPARSE_INDEX_RANGE);
  }
}

void Matrix::setSub_mat(const SparseMatrix& s, ZvSize dstRow, ZvSize dstCol, ZvSize rows,
                        ZvSize cols, ZvSize srcRow, ZvSize srcCol) {
  s.getDenseSubMatrix(*this, srcRow, srcCol, rows, cols, dstRow, dstCol);
}

// ---- Arithmetic -----------------------------------------------------------------------------

// op(vector of this, vector of b) on the kinds both keep, then the kinds b lacks are
// rebuilt from the others.
template <typename VecOp>
void SparseMatrix::combine(const SparseMatrix& b, const char* signature, VecOp op) {
  if (!m_keepRows && !m_keepCols) return;
  bool shareRows = m_keepRows && b.m_keepRows, shareCols = m_keepCols && b.m_keepCols;
  if (!shareRows && !shareCols) {
    WithKinds other(b, m_keepRows, m_keepCols, signature);
    combine(*other, signature, op);
    return;
  }
  if (shareRows)
    for (ZvSize r = 0; r < m_rows; ++r) op(*m_rowData[r], *b.m_rowData[r]);
  if (shareCols)
    for (ZvSize c = 0; c < m_cols; ++c) op(*m_colData[c], *b.m_colData[c]);
  if (m_keepRows && !b.m_keepRows) rebuildRowData();
  if (m_keepCols && !b.m_keepCols) rebuildColData();
}

void SparseMatrix::isSelfAddMat(const SparseMatrix& b) {
  combine(b, ZV_SIG_SPARSEMATRIX_ADDMAT,
          [](SparseVector& t, const SparseVector& q) { t.isSelfAddVec(q); });
}

void SparseMatrix::setSelfAddScaMulMat(double s, const SparseMatrix& b) {
  combine(b, ZV_SIG_SPARSEMATRIX_ADDSCAMULMAT,
          [s](SparseVector& t, const SparseVector& q) { t.isSelfAddScaMulVec(s, q); });
}

void SparseMatrix::isSelfSubMat(const SparseMatrix& b) {
  combine(b, ZV_SIG_SPARSEMATRIX_SUBMAT,
          [](SparseVector& t, const SparseVector& q) { t.isSelfSubVec(q); });
}

void SparseMatrix::setScaMulMatAddScaMulMat(double s1, const SparseMatrix& a, double s2,
                                            const SparseMatrix& b) {
  if (!m_keepRows && !m_keepCols) return;
  if (this == &a || this == &b) {
    SparseMatrix result(m_rows, m_cols, m_keepRows, m_keepCols, m_allocator);
    result.setScaMulMatAddScaMulMat(s1, a, s2, b);
    *this = result;
    return;
  }
  bool byRows = m_keepRows && a.m_keepRows && b.m_keepRows;
  bool byCols = !byRows && m_keepCols && a.m_keepCols && b.m_keepCols;
  if (!byRows && !byCols) {
    // Read the kind this matrix keeps from copies that have it.
    bool rows = m_keepRows;
    WithKinds aa(a, rows, !rows, ZV_SIG_SPARSEMATRIX_SCAMULMATADDSCAMULMAT);
    WithKinds bb(b, rows, !rows, ZV_SIG_SPARSEMATRIX_SCAMULMATADDSCAMULMAT);
    setScaMulMatAddScaMulMat(s1, *aa, s2, *bb);
    return;
  }
  if (byRows) {
    for (ZvSize r = 0; r < m_rows; ++r)
      m_rowData[r]->setScaMulVecAddScaMulVec(s1, *a.m_rowData[r], s2, *b.m_rowData[r]);
    rebuildColData();
  } else {
    for (ZvSize c = 0; c < m_cols; ++c)
      m_colData[c]->setScaMulVecAddScaMulVec(s1, *a.m_colData[c], s2, *b.m_colData[c]);
    rebuildRowData();
  }
}

void SparseMatrix::isSelfMulSca(double s) noexcept {
  for (ZvSize r = 0; m_keepRows && r < m_rows; ++r) m_rowData[r]->isSelfMulSca(s);
  for (ZvSize c = 0; m_keepCols && c < m_cols; ++c) m_colData[c]->isSelfMulSca(s);
}

void SparseMatrix::isSelfAddVecMulMat(const ZvVector& v, const SparseMatrix& m) {
  WithKinds mm(m, true, false, ZV_SIG_SPARSEMATRIX_ADDVECMULMAT);
  ScratchVector t(m_cols);
  ZvVector_setZero(&t.v);
  for (ZvSize i = 0; i < mm->m_rows; ++i)
    for (const SparseVector::Node* p = mm->m_rowData[i]->first(); p; p = p->next())
      if (p->key < m_cols) t.v.data[p->key] = v.data[i] * p->value + t.v.data[p->key];
  for (ZvSize k = 0; k < m_cols; ++k)
    if (t.v.data[k] != 0.0) setValue(0, k, getValue(0, k) + t.v.data[k]);
}

// ---- Products -------------------------------------------------------------------------------

void SparseMatrix::setMatMulMat(const ZvMatrix& a, const SparseMatrix& b) {
  if (!b.m_keepRows && !b.m_keepCols) throwError(ZV_SIG_SPARSEMATRIX_DENSEMATMULMAT, ZV_MSG_SPARSE_NO_DATA);
  if (&b == this) {
    SparseMatrix result(m_rows, m_cols, m_keepRows, m_keepCols, m_allocator);
    result.setMatMulMat(a, b);
    *this = result;
    return;
  }
  // Each entry is the dot product of row i of a with column j of b, summed in
  // increasing row order of b. Blocks of rows of a are transposed into scratch so that
  // one pass over column j serves every row of the block; the block's entries are then
  // appended row by row, in increasing column order. b's columns are read from its own
  // vectors when one block covers a, else from compressed lists taken once.
  const ZvSize block = std::min<ZvSize>(m_rows, 32);
  const bool direct = b.m_keepCols && m_rows <= 32;
  Lists cols;
  if (!direct) linesOf(b, false, cols);
  const ZvSize nCols = std::min<ZvSize>(m_cols, direct ? b.m_cols : cols.count());
  const ZvSize inner = a.cols;
  // Scratch first: the old elements released by setZero are then reused by the new ones.
  std::vector<double> at(inner * block), acc(nCols * block);
  setZero();
  for (ZvSize i0 = 0; i0 < m_rows; i0 += block) {
    const ZvSize n = std::min(block, m_rows - i0);
    for (ZvSize i = 0; i < n; ++i) {
      const double* ai = a.data + (i0 + i) * a.stride;
      for (ZvSize k = 0; k < inner; ++k) at[k * n + i] = ai[k];
    }
    for (ZvSize j = 0; j < nCols; ++j) {
      double* pj = &acc[j * n];
      for (ZvSize i = 0; i < n; ++i) pj[i] = 0.0;
      auto add = [&](ZvSize k, double v) {
        if (k < inner) {
          const double* ak = &at[k * n];
          for (ZvSize i = 0; i < n; ++i) pj[i] += ak[i] * v;
        } else {  // beyond a's columns: read where the row-wise product would
          for (ZvSize i = 0; i < n; ++i) pj[i] += a.data[(i0 + i) * a.stride + k] * v;
        }
      };
      if (direct) {
        for (const SparseVector::Node* q = b.m_colData[j]->first(); q; q = q->next())
          add(q->key, q->value);
      } else {
        for (size_t q = cols.start[j]; q < cols.start[j + 1]; ++q)
          add(cols.pairs[q].index, cols.pairs[q].value);
      }
    }
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < nCols; ++j) {
        double p = acc[j * n + i];
        if (p != 0.0) appendValue(i0 + i, j, p);
      }
  }
}

namespace {

// Scratch of one result row: sums, a bit per column reached, and the columns reached.
struct RowAccumulator {
  std::vector<double> acc;
  std::vector<uint64_t> seen;
  std::vector<ZvSize> touched;
  explicit RowAccumulator(ZvSize cols) : acc(cols), seen(cols / 64 + 1, 0) {
    touched.reserve(cols);
  }
};

// this = L R for L given by its rows and R by its rows: each entry (i, j) is the sum
// over k of L(i, k) R(k, j) in increasing k, the same sums in the same order as the
// dot product of row i of L with column j of R. Entries exactly 0 are not stored.
template <typename Append>
void productOfRowLists(ZvSize rows, ZvSize cols, const Lists& left, const Lists& right,
                       RowAccumulator& s, Append append) {
  ZvSize inner = right.count();
  for (ZvSize i = 0; i < rows && i < left.count(); ++i) {
    s.touched.clear();
    for (size_t p = left.start[i]; p < left.start[i + 1]; ++p) {
      ZvSize k = left.pairs[p].index;
      if (k >= inner) continue;
      double a = left.pairs[p].value;
      for (size_t q = right.start[k]; q < right.start[k + 1]; ++q) {
        ZvSize j = right.pairs[q].index;
        if (j >= cols) continue;
        uint64_t bit = uint64_t(1) << (j % 64);
        if (!(s.seen[j / 64] & bit)) s.seen[j / 64] |= bit, s.acc[j] = 0.0, s.touched.push_back(j);
        s.acc[j] += a * right.pairs[q].value;
      }
    }
    // The columns reached in increasing order: from the bits when that is cheaper than
    // sorting them.
    size_t t = s.touched.size();
    if (t * 16 > s.seen.size()) {
      s.touched.clear();
      for (size_t w = 0; w < s.seen.size(); ++w)
        for (uint64_t bits = s.seen[w]; bits; bits &= bits - 1)
          s.touched.push_back(w * 64 + static_cast<ZvSize>(__builtin_ctzll(bits)));
    } else {
      std::sort(s.touched.begin(), s.touched.end());
    }
    for (ZvSize j : s.touched) {
      s.seen[j / 64] = 0;
      if (s.acc[j] != 0.0) append(i, j, s.acc[j]);
    }
  }
}

// out = L·R from L's lists and R's lists, built row by row (row true: L holds the rows
// of the left factor, R the rows of the right one) or column by column (L holds the
// columns of the right factor, R the columns of the left one). Either way each entry
// sums its products in increasing inner index, as the dot product of a row of the left
// factor with a column of the right one.
void multiply(SparseMatrix& out, const Lists& left, const Lists& right, bool row) {
  // Scratch first: the old elements released by setZero are then reused by the new ones.
  RowAccumulator scratch(row ? out.cols() : out.rows());
  out.setZero();
  if (row)
    productOfRowLists(out.rows(), out.cols(), left, right, scratch,
                      [&out](ZvSize i, ZvSize j, double p) { out.appendValue(i, j, p); });
  else
    productOfRowLists(out.cols(), out.rows(), left, right, scratch,
                      [&out](ZvSize j, ZvSize i, double p) { out.appendValue(i, j, p); });
}

}  // namespace

// Row by row when this keeps rows, else column by column, so that the result's own
// vectors grow one after the other.
void SparseMatrix::setMatMulMat(const SparseMatrix& a, const SparseMatrix& b) {
  if ((!a.m_keepRows && !a.m_keepCols) || (!b.m_keepRows && !b.m_keepCols))
    throwError(ZV_SIG_SPARSEMATRIX_MATMULMAT, ZV_MSG_SPARSE_NO_DATA);
  if (&a == this || &b == this) {
    SparseMatrix result(m_rows, m_cols, m_keepRows, m_keepCols, m_allocator);
    result.setMatMulMat(a, b);
    *this = result;
    return;
  }
  const bool row = m_keepRows || !m_keepCols;
  Lists left, right;
  linesOf(row ? a : b, row, left);
  // A square reads the same lines twice: one set of lists serves both factors.
  if (&a == &b) return multiply(*this, left, left, row);
  linesOf(row ? b : a, row, right);
  multiply(*this, left, right, row);
}

void SparseMatrix::setTransMatMulMat(const SparseMatrix& a, const SparseMatrix& b) {
  if ((!a.m_keepRows && !a.m_keepCols) || (!b.m_keepRows && !b.m_keepCols))
    throwError(ZV_SIG_SPARSEMATRIX_TRANSMATMULMAT, ZV_MSG_SPARSE_NO_DATA);
  if (&a == this || &b == this) {
    SparseMatrix result(m_rows, m_cols, m_keepRows, m_keepCols, m_allocator);
    result.setTransMatMulMat(a, b);
    *this = result;
    return;
  }
  // The rows of a^T are the columns of a, its columns the rows of a.
  const bool row = m_keepRows || !m_keepCols;
  Lists left, right;
  linesOf(row ? a : b, false, left);
  linesOf(row ? b : a, true, right);
  multiply(*this, left, right, row);
}

}  // namespace zorvek
