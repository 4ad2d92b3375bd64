// Triplet and dense forms of the solver's sparse matrix.
#include "ember_protosparse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>

#include "ember_errors.h"
#include "zorvek_text.h"

namespace ember_solver {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kLargest = 1.7976931348623157e308;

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

// The order of a long triplet list: input indices by position, then within a position
// by rank (operator<'s order) and by index. It is reused while the next list holds the
// same positions in the same sequence: the triplets are scattered to their places in
// the order and every place's key is checked against its position's key.
struct ProtoSparse::CompressPlan {
  // One triplet of a repeated position while the position's triplets are ordered.
  struct Member {
    uint64_t rank;
    uint32_t index;
    double value;
    // A total order, so the result does not depend on the order the members start in.
    bool operator<(const Member& o) const noexcept {
      return rank != o.rank ? rank < o.rank : index < o.index;
    }
  };

  size_t count = 0;                 // triplets of the list the order is for (0: none)
  std::vector<uint32_t> order;      // input indices, position by position
  std::vector<uint32_t> place;      // per input index: its place in order (once reused)
  std::vector<uint32_t> groupEnd;   // per position: one past its last place
  std::vector<uint64_t> groupKey;   // per position: its key
  std::vector<MatrixElement> laid;  // the triplets at their places
  std::vector<Member> members;
  std::vector<Member> radix;
  bool fresh = false;               // the members are in index order (a new plan)
};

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
  m_plan.reset();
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

using Member = ProtoSparse::CompressPlan::Member;

// Lists up to this length (and lists beyond 32-bit indices) are sorted directly.
constexpr size_t kDirectSortMax = 1024;

bool sortsDirectly(size_t n) {
  return n <= kDirectSortMax || n > std::numeric_limits<uint32_t>::max();
}

// Rank of a value among the triplets of one position, ascending in operator<'s order:
// larger magnitude first, NaN last.
inline uint64_t magnitudeRank(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= 0x7fffffffffffffffull;
  constexpr uint64_t kInfinityBits = 0x7ff0000000000000ull;
  return bits > kInfinityBits ? ~0ull : kInfinityBits - bits;
}

// Adds v to the running sum of one position: the first value starts it, and a sum
// below kMergeDropBelow in magnitude is dropped, after which the next value starts
// afresh.
inline void accumulate(bool& kept, double& sum, double v) {
  if (!kept) {
    sum = v;
    kept = true;
    return;
  }
  sum += v;
  if (std::fabs(sum) < kMergeDropBelow) kept = false;
}

// Merges the sorted src[0 .. n) into dst (which may be src), one element per position
// whose sum is kept (the rule of accumulate). Returns the count kept.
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

// Stable insertion sort in the triplet order.
void insertionSort(MatrixElement* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const MatrixElement e = a[i];
    size_t j = i;
    for (; j > 0 && e < a[j - 1]; --j) a[j] = a[j - 1];
    a[j] = e;
  }
}

// Orders m by (rank, index) with stable radix passes: over the index bytes (unless m
// is in index order already), then over the rank bytes. A pass whose digit is the same
// for every member is skipped.
void radixOrder(std::vector<Member>& m, std::vector<Member>& tmp, bool inIndexOrder) {
  constexpr int kDigits = 12;
  const size_t n = m.size();
  auto digit = [](const Member& x, int d) -> unsigned {
    return d < 4 ? (x.index >> (8 * d)) & 0xffu
                 : static_cast<unsigned>(x.rank >> (8 * (d - 4))) & 0xffu;
  };
  uint32_t count[kDigits][256];
  std::memset(count, 0, sizeof count);
  for (const Member& x : m)
    for (int d = 0; d < kDigits; ++d) ++count[d][digit(x, d)];
  tmp.resize(n);
  for (int d = inIndexOrder ? 4 : 0; d < kDigits; ++d) {
    uint32_t* c = count[d];
    if (c[digit(m[0], d)] == n) continue;
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t t = c[b];
      c[b] = sum;
      sum += t;
    }
    for (const Member& x : m) tmp[c[digit(x, d)]++] = x;
    m.swap(tmp);
  }
}

// Orders the members of one position; false when they were in order already. Members
// that may be nearly in order, as those of a re-assembled system are, take an
// insertion sort first; it hands over to the full sort once it has moved more than a
// few times the member count. Members that start in index order go to the full sort
// at once.
bool orderMembers(std::vector<Member>& m, std::vector<Member>& tmp, bool inIndexOrder) {
  auto fullSort = [&](bool indexOrdered) {
    if (m.size() < 64)
      std::sort(m.begin(), m.end());
    else
      radixOrder(m, tmp, indexOrdered);
  };
  if (inIndexOrder) {
    if (std::is_sorted(m.begin(), m.end())) return false;
    fullSort(true);
    return true;
  }
  size_t budget = 16 * m.size() + 64;
  bool moved = false;
  for (size_t i = 1; i < m.size(); ++i) {
    if (!(m[i] < m[i - 1])) continue;
    moved = true;
    const Member x = m[i];
    size_t j = i;
    for (; j > 0 && x < m[j - 1]; --j) {
      m[j] = m[j - 1];
      if (--budget == 0) {
        m[j - 1] = x;
        fullSort(false);
        return true;
      }
    }
    m[j] = x;
  }
  return moved;
}

// Sorts s[0 .. len), the entries of one column in the order they were added, stably by
// row (rowOf gives an entry's row): short columns by an insertion sort, long ones by a
// counting pass over their rows when the row range is not much larger than the column,
// by a merge sort otherwise.
template <class T, class RowOf>
void stableSortByRow(T* s, size_t len, uint32_t maxRow, RowOf rowOf, std::vector<uint32_t>& count,
                     std::vector<T>& scratch) {
  auto rowBefore = [&rowOf](const T& x, const T& y) { return rowOf(x) < rowOf(y); };
  if (len <= 32) {
    for (size_t i = 1; i < len; ++i) {
      const T x = s[i];
      size_t j = i;
      for (; j > 0 && rowBefore(x, s[j - 1]); --j) s[j] = s[j - 1];
      s[j] = x;
    }
    return;
  }
  if (std::is_sorted(s, s + len, rowBefore)) return;
  if (maxRow / 8 > len) {
    std::stable_sort(s, s + len, rowBefore);
    return;
  }
  count.assign(static_cast<size_t>(maxRow) + 2, 0);
  for (size_t k = 0; k < len; ++k) ++count[rowOf(s[k]) + 1];
  for (size_t r = 0; r <= maxRow; ++r) count[r + 1] += count[r];
  scratch.resize(len);
  for (size_t k = 0; k < len; ++k) scratch[count[rowOf(s[k])]++] = s[k];
  std::copy(scratch.begin(), scratch.end(), s);
}

// order = the indices of a[0 .. n) by position, in the order of addition within a
// position: a stable counting pass over the columns, then each column by row; a
// comparison sort when the column range is much larger than the list.
void orderByPosition(const MatrixElement* a, size_t n, std::vector<uint32_t>& order) {
  uint32_t maxRow = 0, maxCol = 0;
  for (size_t k = 0; k < n; ++k) {
    maxRow = std::max(maxRow, a[k].row);
    maxCol = std::max(maxCol, a[k].col);
  }
  order.resize(n);
  if (maxCol / 4 > n) {
    for (size_t k = 0; k < n; ++k) order[k] = static_cast<uint32_t>(k);
    std::sort(order.begin(), order.end(), [a](uint32_t x, uint32_t y) {
      const uint64_t kx = a[x].key(), ky = a[y].key();
      return kx != ky ? kx < ky : x < y;
    });
    return;
  }
  std::vector<uint32_t> start(static_cast<size_t>(maxCol) + 2, 0);
  for (size_t k = 0; k < n; ++k) ++start[a[k].col + 1];
  for (size_t c = 0; c <= maxCol; ++c) start[c + 1] += start[c];
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; ++k) order[next[a[k].col]++] = static_cast<uint32_t>(k);
  }
  std::vector<uint32_t> count, scratch;
  auto rowOf = [a](uint32_t i) { return a[i].row; };
  for (size_t c = 0; c <= maxCol; ++c)
    stableSortByRow(&order[start[c]], start[c + 1] - start[c], maxRow, rowOf, count, scratch);
}

// Sorts the run r[0 .. len) of triplets at one position, in the order they were added,
// by rank.
void orderRun(MatrixElement* r, size_t len, std::vector<Member>& m, std::vector<Member>& tmp) {
  if (len <= 32) {
    insertionSort(r, len);
    return;
  }
  m.resize(len);
  for (size_t k = 0; k < len; ++k)
    m[k] = Member{magnitudeRank(r[k].value), static_cast<uint32_t>(k), r[k].value};
  if (!orderMembers(m, tmp, true)) return;
  for (size_t k = 0; k < len; ++k) r[k].value = m[k].value;
}

// Sorts the triplets c[0 .. len) of one column, in the order they were added, into the
// triplet order: short columns by an insertion sort, long ones by row (a counting pass
// when the row range is not much larger than the column) and then each run of one
// position by rank.
void sortColumn(MatrixElement* c, size_t len, uint32_t maxRow, std::vector<uint32_t>& count,
                std::vector<MatrixElement>& scratch, std::vector<Member>& m,
                std::vector<Member>& tmp) {
  if (len <= 32) {
    insertionSort(c, len);
    return;
  }
  if (std::is_sorted(c, c + len)) return;
  stableSortByRow(c, len, maxRow, [](const MatrixElement& e) { return e.row; }, count, scratch);
  for (size_t t = 0; t < len;) {
    size_t u = t + 1;
    while (u < len && c[u].row == c[t].row) ++u;
    if (u - t > 1) orderRun(c + t, u - t, m, tmp);
    t = u;
  }
}

// Sorts a[0 .. n) into the triplet order, equivalent triplets in the order they were
// added, and merges when asked (returns the count kept): a stable counting pass over
// the columns, then each column on its own; a merge sort when the column range is much
// larger than the list.
size_t sortTriplets(MatrixElement* a, size_t n, bool merge) {
  uint32_t maxRow = 0, maxCol = 0;
  for (size_t k = 0; k < n; ++k) {
    maxRow = std::max(maxRow, a[k].row);
    maxCol = std::max(maxCol, a[k].col);
  }
  if (maxCol / 4 > n) {
    std::stable_sort(a, a + n);
    return merge ? mergeSorted(a, n, a) : n;
  }
  std::vector<size_t> start(static_cast<size_t>(maxCol) + 2, 0);
  for (size_t k = 0; k < n; ++k) ++start[a[k].col + 1];
  for (size_t c = 0; c <= maxCol; ++c) start[c + 1] += start[c];
  std::unique_ptr<MatrixElement[]> buffer(new MatrixElement[n]);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < n; ++k) buffer[next[a[k].col]++] = a[k];
  }
  std::vector<uint32_t> count;
  std::vector<MatrixElement> scratch;
  std::vector<Member> m, tmp;
  for (size_t c = 0; c <= maxCol; ++c)
    sortColumn(buffer.get() + start[c], start[c + 1] - start[c], maxRow, count, scratch, m, tmp);
  if (merge) return mergeSorted(buffer.get(), n, a);
  std::memcpy(static_cast<void*>(a), buffer.get(), n * sizeof(MatrixElement));
  return n;
}

// The triplet at place t of a plan: read through the order (a new plan) or from the
// triplets laid out by it (a reused one).
struct ThroughOrder {
  const MatrixElement* a;
  const uint32_t* order;
  const MatrixElement& operator()(size_t t) const { return a[order[t]]; }
};
struct LaidOut {
  const MatrixElement* laid;
  const MatrixElement& operator()(size_t t) const { return laid[t]; }
};

// Makes p the plan of a[0 .. n). The members of a position are ordered by rank when the
// plan is applied; the places of the input indices are made when it is first reused.
void buildPlan(const MatrixElement* a, size_t n, ProtoSparse::CompressPlan& p) {
  orderByPosition(a, n, p.order);
  const ThroughOrder at{a, p.order.data()};
  size_t groups = 1;
  for (size_t t = 1; t < n; ++t) groups += at(t).key() != at(t - 1).key();
  p.groupEnd.resize(groups);
  p.groupKey.resize(groups);
  for (size_t t = 0, g = 0; t < n; ++g) {
    const uint64_t key = at(t).key();
    while (++t < n && at(t).key() == key) {
    }
    p.groupEnd[g] = static_cast<uint32_t>(t);
    p.groupKey[g] = key;
  }
  p.place.clear();
  p.count = n;
  p.fresh = true;
}

// Lays a[0 .. n) out by p; false when a's positions differ from those p was made for.
// The storage for it is made on the first use, with room for room triplets.
bool layOutByPlan(const MatrixElement* a, size_t n, size_t room, ProtoSparse::CompressPlan& p) {
  if (p.count == 0 || p.count != n) return false;
  if (p.place.size() != n) {
    p.place.reserve(room);
    p.laid.reserve(room);
    p.place.resize(n);
    for (size_t t = 0; t < n; ++t) p.place[p.order[t]] = static_cast<uint32_t>(t);
  }
  p.laid.resize(n);
  MatrixElement* laid = p.laid.data();
  const uint32_t* place = p.place.data();
  for (size_t i = 0; i < n; ++i) laid[place[i]] = a[i];
  for (size_t g = 0, t = 0; g < p.groupKey.size(); ++g) {
    const uint64_t key = p.groupKey[g];
    for (const size_t end = p.groupEnd[g]; t < end; ++t)
      if (laid[t].key() != key) {
        p.count = 0;
        return false;
      }
  }
  return true;
}

// Orders the members of the position at places [begin, end) of p (inIndexOrder: they
// are in index order there): p.members holds them in order afterwards, and p.order
// (and p.place once made) follow.
template <class At>
void orderPosition(ProtoSparse::CompressPlan& p, size_t begin, size_t end, const At& at,
                   bool inIndexOrder) {
  std::vector<Member>& m = p.members;
  m.resize(end - begin);
  for (size_t t = begin; t < end; ++t) {
    const double v = at(t).value;
    m[t - begin] = Member{magnitudeRank(v), p.order[t], v};
  }
  if (!orderMembers(m, p.radix, inIndexOrder)) return;
  const bool placed = !p.place.empty();
  for (size_t t = begin; t < end; ++t) {
    const uint32_t i = m[t - begin].index;
    p.order[t] = i;
    if (placed) p.place[i] = static_cast<uint32_t>(t);
  }
}

// Merges the triplets of p's places into dst position by position; returns the count
// kept.
template <class At>
size_t mergeByPlan(ProtoSparse::CompressPlan& p, const At& at, MatrixElement* dst) {
  // Cleared first: after an interrupted merge the members are no longer known to be in
  // index order.
  const bool fresh = p.fresh;
  p.fresh = false;
  size_t w = 0;
  for (size_t g = 0, t = 0; g < p.groupKey.size(); t = p.groupEnd[g++]) {
    const size_t end = p.groupEnd[g];
    if (end - t == 1) {
      dst[w++] = at(t);
      continue;
    }
    orderPosition(p, t, end, at, fresh);
    bool kept = false;
    double sum = 0.0;
    for (const Member& m : p.members) accumulate(kept, sum, m.value);
    if (kept) dst[w++] = MatrixElement{at(t).row, at(t).col, sum};
  }
  return w;
}

}  // namespace

void ProtoSparse::sortIfNeeded() const {
  if (m_dense || m_elements.size() < 2) return;
  MatrixElement* a = m_elements.data();
  const size_t n = m_elements.size();
  if (std::is_sorted(a, a + n)) return;
  if (sortsDirectly(n))
    std::stable_sort(a, a + n);
  else
    sortTriplets(a, n, false);
}

void ProtoSparse::sortElements() { sortIfNeeded(); }

void ProtoSparse::compressByPlan() {
  MatrixElement* a = m_elements.data();
  const size_t n = m_elements.size();
  if (!m_plan) {
    // The first long list is sorted directly; a plan is made once a second one comes.
    m_plan.reset(new CompressPlan);
    m_elements.resize(sortTriplets(a, n, true));
    return;
  }
  CompressPlan& p = *m_plan;
  // Room for as many triplets as the list has room for: a list that grows a little
  // (an exact zero less in one assembly than in the next) keeps the plan's storage.
  const size_t room = m_elements.capacity();
  if (layOutByPlan(a, n, room, p)) {
    m_elements.resize(mergeByPlan(p, LaidOut{p.laid.data()}, a));
    return;
  }
  p.order.reserve(room);
  buildPlan(a, n, p);
  std::vector<MatrixElement> merged(p.groupKey.size());
  const size_t kept = mergeByPlan(p, ThroughOrder{a, p.order.data()}, merged.data());
  std::memcpy(static_cast<void*>(a), merged.data(), kept * sizeof(MatrixElement));
  m_elements.resize(kept);
}

void ProtoSparse::compress() {
  if (m_dense || m_elements.size() < 2) return;
  MatrixElement* a = m_elements.data();
  const size_t n = m_elements.size();
  if (!std::is_sorted(a, a + n)) {
    if (!sortsDirectly(n)) {
      compressByPlan();
      return;
    }
    std::stable_sort(a, a + n);
  }
  m_elements.resize(mergeSorted(a, n, a));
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
