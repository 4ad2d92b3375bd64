/*
 * Multiplies densely stored matrices while visiting only the elements that can contribute.
 * SparseInfo scans a matrix into index lists; a product marks one left row's indexes, walks the
 * other operand's list and adds the products at marked positions. Alternatively, MatMulMatTemplate
 * records the storage offsets of contributing pairs once, and a Matrix product replays them with
 * current values. A skipped zero adds nothing, even opposite NaN or infinity.
 */
#include "zorvek_matrix_sparseaware.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "zorvek_errors.h"

namespace zorvek {

namespace {

// malloc of count entries of ZvSize; std::bad_alloc on failure or overflow.
ZvSize* allocIndexes(ZvSize count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(ZvSize)) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for a failure. One byte keeps the
  // pointer non-null, so hasRowLists() and hasColLists() also work for matrices without rows or
  // columns.
  void* p = std::malloc(count ? count * sizeof(ZvSize) : 1);
  if (!p) throw std::bad_alloc();
  return static_cast<ZvSize*>(p);
}

// rows · (n + 1), std::bad_alloc on overflow.
ZvSize blockEntries(ZvSize blocks, ZvSize n) {
  if (n == terminator || (blocks && n + 1 > std::numeric_limits<ZvSize>::max() / blocks))
    throw std::bad_alloc();
  return blocks * (n + 1);
}

// Merge of two index lists: the sum of x(i)·y(i) over the indexes in both, ascending.
template <typename X, typename Y>
double mergeLists(const ZvSize* xi, const ZvSize* yi, X x, Y y) {
  // Lists 0 2 5 and 2 3 5 give x(2)·y(2) + x(5)·y(5); the smaller index advances, and the end of
  // either list ends the sum.
  double sum = 0.0;
  while (*xi != terminator && *yi != terminator) {
    if (*xi == *yi) {
      sum += x(*xi) * y(*yi);
      ++xi, ++yi;
    } else if (*xi < *yi) {
      ++xi;
    } else {
      ++yi;
    }
  }
  return sum;
}

// Index lists of setMatMulMatSparse: (index, value) pairs, ending with index ~0.
struct Entry {
  uint64_t index;
  double value;
};

// The indexes one sparse row lists, spread over their dense range: a product entry then
// walks only the other operand's list and adds the products at the marked indexes, in
// ascending order, which is the sum the merge of the two lists forms.
struct Marks {
  std::vector<unsigned char> in;
  explicit Marks(ZvSize n) : in(n, 0) {}
  // Called with 1 before a row's products and 0 after them; clearing through the same list touches
  // only the marks that were set.
  void set(const ZvSize* list, unsigned char v) {
    for (; *list != terminator; ++list) in[*list] = v;
  }
};

void requireLists(bool present, const char* signature) {
  if (!present) throwError(signature, ZV_MSG_SPARSEINFO_NO_LISTS);
}

}  // namespace

// ---- SparseInfo -----------------------------------------------------------------------------

SparseInfo::SparseInfo(const ZvMatrix& m, bool rowLists, bool colLists)
    : m_rows(m.rows), m_cols(m.cols) {
  update(m, rowLists, colLists);
}

SparseInfo::~SparseInfo() {
  std::free(m_rowLists);
  std::free(m_colLists);
}

// A kind of list that is not requested keeps its old content. Each block has room for a row or
// column without zeros plus terminator, so rescans never reallocate.
void SparseInfo::update(const ZvMatrix& m, bool rowLists, bool colLists) {
  if (rowLists) {
    if (!m_rowLists) m_rowLists = allocIndexes(blockEntries(m_rows, m_cols));
    for (ZvSize i = 0; i < m_rows; ++i)
      getSparseIndexes(m.data + i * m.stride, 1, m_cols, m_rowLists + i * (m_cols + 1));
  }
  if (colLists) {
    if (!m_colLists) m_colLists = allocIndexes(blockEntries(m_cols, m_rows));
    for (ZvSize j = 0; j < m_cols; ++j)
      getSparseIndexes(m.data + j, m.stride, m_rows, m_colLists + j * (m_rows + 1));
  }
}

void SparseInfo::getSparseIndexes(const double* values, ZvSize step, ZvSize count,
                                  ZvSize* out) const {
  for (ZvSize i = 0; i < count; ++i)
    if (values[i * step] != 0.0) *out++ = i;
  *out = terminator;
}

double SparseInfo::sparseMulAcc(const double* x, const ZvSize* xIdx, ZvSize xStep,
                                const double* y, const ZvSize* yIdx, ZvSize yStep) const {
  return mergeLists(
      xIdx, yIdx, [x, xStep](ZvSize i) { return x[i * xStep]; },
      [y, yStep](ZvSize i) { return y[i * yStep]; });
}

// ---- Products on index lists -------------------------------------------------------------------

void Matrix::setMatMulMatSparse(const ZvMatrix& a, const ZvMatrix& b) {
  // new[] throws std::bad_array_new_length when the size overflows.
  std::unique_ptr<Entry[]> aRows(new Entry[a.rows * (a.cols + 1)]);
  for (ZvSize i = 0; i < a.rows; ++i) {
    Entry* e = &aRows[i * (a.cols + 1)];
    for (ZvSize k = 0; k < a.cols; ++k) {
      double v = a.data[i * a.stride + k];
      if (v != 0.0) *e++ = Entry{k, v};
    }
    e->index = terminator;
  }
  // Both operands' non-zero elements are copied before the first result is written, so the
  // destination may share storage with an operand. Each column of b becomes a contiguous run.
  std::unique_ptr<Entry[]> bCols(new Entry[b.cols * (b.rows + 1)]);
  for (ZvSize j = 0; j < b.cols; ++j) {
    Entry* e = &bCols[j * (b.rows + 1)];
    for (ZvSize k = 0; k < b.rows; ++k) {
      double v = b.data[k * b.stride + j];
      if (v != 0.0) *e++ = Entry{k, v};
    }
    e->index = terminator;
  }
  // Row i of a spread over its columns (values and marks).
  std::vector<double> values(a.cols);
  // Looked up with row indexes of b, so the marks must cover b.rows even when a.cols is smaller.
  // values needs only a.cols, being read just where a mark is set.
  Marks marks(std::max(a.cols, b.rows));
  for (ZvSize i = 0; i < rows; ++i) {
    const Entry* x = &aRows[i * (a.cols + 1)];
    for (const Entry* e = x; e->index != terminator; ++e)
      marks.in[e->index] = 1, values[e->index] = e->value;
    for (ZvSize j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (const Entry* y = &bCols[j * (b.rows + 1)]; y->index != terminator; ++y)
        if (marks.in[y->index]) sum += values[y->index] * y->value;
      (*this)(i, j) = sum;
    }
    for (const Entry* e = x; e->index != terminator; ++e) marks.in[e->index] = 0;
  }
}

// Positions come from the lists but values from a and b: an element that became non-zero since the
// last update() is ignored. Operands are read while results are written, so the destination must
// not overlap them.
void Matrix::setMatMulMat(const ZvMatrix& a, const SparseInfo& ai, const ZvMatrix& b,
                          const SparseInfo& bi) {
  requireLists(ai.hasRowLists() && bi.hasColLists(), ZV_SIG_MATRIX_MATMULMAT_SPARSEINFO);
  Marks marks(std::max(ai.cols(), bi.rows()));
  for (ZvSize i = 0; i < a.rows; ++i) {
    const double* ar = a.data + i * a.stride;
    marks.set(ai.rowList(i), 1);
    for (ZvSize j = 0; j < b.cols; ++j) {
      double sum = 0.0;
      for (const ZvSize* k = bi.colList(j); *k != terminator; ++k)
        if (marks.in[*k]) sum += ar[*k] * b.data[*k * b.stride + j];
      (*this)(i, j) = sum;
    }
    marks.set(ai.rowList(i), 0);
  }
}

// Column j of b transposed is row j of b, so both operands need row lists and both are read along
// contiguous rows.
void Matrix::setMatMulTransMat(const ZvMatrix& a, const SparseInfo& ai, const ZvMatrix& b,
                               const SparseInfo& bi) {
  requireLists(ai.hasRowLists() && bi.hasRowLists(), ZV_SIG_MATRIX_MATMULTRANSMAT_SPARSEINFO);
  Marks marks(std::max(ai.cols(), bi.cols()));
  for (ZvSize i = 0; i < a.rows; ++i) {
    const double* ar = a.data + i * a.stride;
    marks.set(ai.rowList(i), 1);
    for (ZvSize j = 0; j < b.rows; ++j) {
      const double* br = b.data + j * b.stride;
      double sum = 0.0;
      for (const ZvSize* k = bi.rowList(j); *k != terminator; ++k)
        if (marks.in[*k]) sum += ar[*k] * br[*k];
      (*this)(i, j) = sum;
    }
    marks.set(ai.rowList(i), 0);
  }
}

// Forms t = a·b, then t·aᵀ, which takes row lists of a and column lists of b. t is scanned only
// once filled, as its lists must match its final values. The second product reads a again but not
// b.
void Matrix::setABAt(const ZvMatrix& a, const SparseInfo& ai, const ZvMatrix& b,
                     const SparseInfo& bi) {
  Matrix t(a.rows, a.cols);
  t.setMatMulMat(a, ai, b, bi);
  SparseInfo ti(t, true, false);
  setMatMulTransMat(t, ti, a, ai);
}

// ---- Multiplication plan ---------------------------------------------------------------------

bool MatMulMatTemplate::isZeroElement(const ZvMatrix& m, MatrixShape shape, ZvSize row,
                                      ZvSize col) const {
  // Triangular shapes go by position alone: with LowerTriangular, element (0, 2) is zero whatever
  // is stored there, while a 0.0 on the diagonal is still planned as non-zero.
  switch (shape) {
    case LowerTriangular:
      return row < col;
    case UpperTriangular:
      return col < row;
    default:
      return m.data[row * m.stride + col] == 0.0;
  }
}

// Makes room for needed more entries: the capacity grows by half while the used count
// plus needed reaches it.
void MatMulMatTemplate::reserve(ZvSize needed) {
  // Strict comparison, so one entry stays spare. From capacity 2 with nothing used, reserve(2)
  // grows to 3; reserve(1) with 2 used then grows to 4.
  if (m_used + needed < m_capacity) return;
  ZvSize capacity = m_capacity;
  while (m_used + needed >= capacity) {
    ZvSize grown = capacity + capacity / 2;
    if (grown <= capacity) grown = capacity + needed + 1;
    if (grown < capacity) {  // overflow
      std::free(m_entries), m_entries = nullptr;
      throw std::bad_alloc();
    }
    capacity = grown;
  }
  void* p = capacity <= std::numeric_limits<size_t>::max() / sizeof(ZvSize)
                ? std::realloc(m_entries, capacity * sizeof(ZvSize))
                : nullptr;
  if (!p) {
    // A failed realloc leaves the old block allocated, and an exception leaving the constructor
    // skips the destructor, so the block is freed here.
    std::free(m_entries), m_entries = nullptr;
    throw std::bad_alloc();
  }
  m_entries = static_cast<ZvSize*>(p);
  m_capacity = capacity;
}

MatMulMatTemplate::MatMulMatTemplate(const ZvMatrix& a, MatrixShape aShape, const ZvMatrix& b,
                                     MatrixShape bShape, double fillEstimate)
    : m_rows(a.rows), m_cols(b.cols), m_inner(a.cols) {
  double full = static_cast<double>(m_rows) * (2.0 * m_inner * m_cols + 1.0);
  double first = fillEstimate * full;
  // Written as a negation so that a NaN estimate also throws instead of reaching the cast to
  // ZvSize.
  if (!(first < 1e18)) throw std::bad_alloc();
  // At least two entries, so that growth by half always makes room.
  m_capacity = first > 2.0 ? static_cast<ZvSize>(first) : 2;
  m_entries = allocIndexes(m_capacity);
  for (ZvSize j = 0; j < m_rows; ++j)
    for (ZvSize k = 0; k < m_cols; ++k) {
      for (ZvSize l = 0; l < m_inner; ++l) {
        if (isZeroElement(a, aShape, j, l) || isZeroElement(b, bShape, l, k)) continue;
        reserve(2);
        // For a = [2 0] with stride 2 and b = [5; 7] with stride 1, both General, the list is 0,
        // 0, terminator: the zero in a drops the second pair.
        m_entries[m_used++] = j * a.stride + l;
        m_entries[m_used++] = l * b.stride + k;
      }
      reserve(1);
      // Written even when no pair was found, since the reader tells result elements apart by their
      // terminators.
      m_entries[m_used++] = terminator;
    }
  m_fillRatio = full > 0.0 ? static_cast<double>(m_used) / full : 0.0;
}

MatMulMatTemplate::~MatMulMatTemplate() { std::free(m_entries); }

void Matrix::setMatMulMat(const MatMulMatTemplate& plan, const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize* e = plan.entries();
  for (ZvSize r = 0; r < plan.rows(); ++r)
    for (ZvSize c = 0; c < plan.cols(); ++c) {
      double sum = 0.0;
      for (; *e != terminator; e += 2) sum += b.data[e[1]] * a.data[e[0]];
      ++e;
      // The pairs are consumed even for an element outside the destination, which keeps e in step
      // with r and c.
      if (r < rows && c < cols) (*this)(r, c) = sum;
    }
}

}  // namespace zorvek
