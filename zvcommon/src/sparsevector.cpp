/*
 * Implements the vector operations on a skip list kept in index order. Work on two vectors walks
 * both lists in step by index, either editing this list in place (mergeInPlace) or rebuilding it
 * from two others (mergeBuild). Where results come out in increasing index order they are appended
 * without a search. Methods that empty the list before reading a vector operand first deal with
 * that operand being this vector. Only the assignments and resize change m_size.
 */
#include "sparsevector.h"

#include <cmath>

#include "sparsematrix.h"
#include "zorvek_errors.h"
#include "zorvek_vector.h"

namespace zorvek {

SparseVector::SparseVector(ZvSize size, Allocator* allocator)
    : m_size(size),
      m_allocator(allocator ? allocator : &defaultAllocator),
      m_list(size, m_allocator) {}

SparseVector::SparseVector(const SparseVector& other)
    : m_size(other.m_size), m_allocator(other.m_allocator), m_list(other.m_size, m_allocator) {
  for (const Node* p = other.first(); p; p = p->next()) m_list.append(p->key, p->value);
}

SparseVector::~SparseVector() { m_allocator = nullptr; }

SparseVector& SparseVector::operator=(const SparseVector& other) {
  // Without this test removeAll would empty the source. The allocator is not taken over: the
  // copied elements live in this vector's own.
  if (this == &other) return *this;
  m_list.removeAll();
  for (const Node* p = other.first(); p; p = p->next()) m_list.append(p->key, p->value);
  m_size = other.m_size;
  return *this;
}

SparseVector& SparseVector::operator=(const ZvVector& v) {
  m_list.removeAll();
  m_size = v.size;
  for (ZvSize i = 0; i < v.size; ++i)
    if (v.data[i] != 0.0) m_list.append(i, v.data[i]);
  return *this;
}

ZvSize SparseVector::countStored() const noexcept {
  ZvSize n = 0;
  for (const Node* p = first(); p; p = p->next()) ++n;
  return n;
}

double SparseVector::operator[](ZvSize index) const noexcept {
  const Node* p = m_list.find(index);
  return p ? p->value : 0.0;
}

void SparseVector::forEach(void* context, Callback callback) const {
  for (const Node* p = first(); p; p = p->next()) callback(context, p->key, p->value);
}

// ---- Size and ranges ----------------------------------------------------------------

void SparseVector::resize(ZvSize n) {
  // eraseRange includes both ends, so the largest ZvSize as upper end drops every index from n on;
  // growing needs no work on the list.
  if (n < m_size) m_list.eraseRange(n, ~ZvSize(0));
  m_size = n;
}

void SparseVector::setSub_zero(ZvSize start, ZvSize count) {
  if (start == 0 && count == m_size) {
    m_list.removeAll();
  } else if (count) {
    // The inclusive end is why count 0 is kept out: with start 0 it would wrap to the largest
    // index and erase everything. Start 3 and count 4 erase 3 to 6.
    m_list.eraseRange(start, start + count - 1);
  }
}

void SparseVector::getSubVector(Vector& dst, ZvSize dstStart, ZvSize count,
                                ZvSize srcStart) const {
  dst.setSub_zero(dstStart, count);
  if (!count) return;
  // lowerBound keeps p->key - srcStart from wrapping, and comparing the difference avoids an
  // overflow of srcStart + count. With srcStart 10, count 5 and dstStart 2, key 12 lands at 4 and
  // key 15 ends the loop.
  for (const Node* p = m_list.lowerBound(srcStart); p && p->key - srcStart < count; p = p->next())
    dst.data[p->key - srcStart + dstStart] = p->value;
}

void SparseVector::setSubVector(const SparseVector& src, ZvSize dstStart, ZvSize count,
                                ZvSize srcStart) {
  if (!count) return;
  // Erasing the destination could destroy source elements when both ranges lie in one list, so the
  // source is copied first.
  if (&src == this) {
    SparseVector copy(src);
    setSubVector(copy, dstStart, count, srcStart);
    return;
  }
  m_list.eraseRange(dstStart, dstStart + count - 1);
  for (const Node* p = src.m_list.lowerBound(srcStart); p && p->key - srcStart < count;
       p = p->next())
    m_list.findOrInsert(p->key - srcStart + dstStart) = p->value;
}

void SparseVector::setSubVector(const ZvVector& src, ZvSize dstStart, ZvSize count,
                                ZvSize srcStart) {
  if (!count) return;
  m_list.eraseRange(dstStart, dstStart + count - 1);
  for (ZvSize j = dstStart; j < dstStart + count; ++j) {
    double x = src.data[srcStart + j - dstStart];
    if (x != 0.0) m_list.findOrInsert(j) = x;
  }
}

// ---- Reductions and scaling -------------------------------------------------------------

double SparseVector::sumVal() const noexcept {
  double s = 0.0;
  for (const Node* p = first(); p; p = p->next()) s += p->value;
  return s;
}

double SparseVector::cartesianLength() const noexcept {
  double s = 0.0;
  for (const Node* p = first(); p; p = p->next()) s += p->value * p->value;
  return std::sqrt(s);
}

double SparseVector::setNormalizeSelf() {
  double length = cartesianLength();
  // Keeps the reciprocal below from blowing up on a length near 0. For elements 3 and 4 the length
  // 5 is returned and they become 0.6 and 0.8.
  if (length < 1e-16) {
    m_list.removeAll();
    return 0.0;
  }
  isSelfMulSca(1.0 / length);
  return length;
}

void SparseVector::isSelfMulSca(double s) noexcept {
  for (Node* p = m_list.first(); p; p = p->next()) p->value *= s;
}

void SparseVector::isSelfNegVec() noexcept {
  for (Node* p = m_list.first(); p; p = p->next()) p->value = -p->value;
}

void SparseVector::setNegVec(const SparseVector& src) {
  if (&src == this) {
    isSelfNegVec();
    return;
  }
  m_list.removeAll();
  for (const Node* p = src.first(); p; p = p->next()) m_list.append(p->key, -p->value);
}

// Only indexes stored in both lists add a term, so on a mismatch the side with the smaller index
// advances. {1:2, 4:5} with {4:3, 6:1} gives 15.
double SparseVector::dotProduct(const SparseVector& other) const noexcept {
  double s = 0.0;
  const Node* p = first();
  const Node* q = other.first();
  while (p && q) {
    if (p->key == q->key) {
      s += p->value * q->value;
      p = p->next(), q = q->next();
    } else if (p->key < q->key) {
      p = p->next();
    } else {
      q = q->next();
    }
  }
  return s;
}

double SparseVector::dotProduct(const double* values, ZvSize step) const noexcept {
  double s = 0.0;
  for (const Node* p = first(); p; p = p->next()) s += values[p->key * step] * p->value;
  return s;
}

double SparseVector::dotProduct(const ZvVector& v) const noexcept {
  return dotProduct(v.data, 1);
}

// ---- Sums and differences -------------------------------------------------------------

// this op= b, element by element; op(t, q) is the new value at an index both hold and
// op(nothing, q) (first argument null) the value of an index only b holds.
template <typename Op>
void SparseVector::mergeInPlace(const SparseVector& b, Op op) {
  Node* t = m_list.first();
  const Node* q = b.first();
  while (t && q) {
    if (t->key == q->key) {
      t->value = op(&t->value, q->value);
      t = t->next(), q = q->next();
    } else if (t->key < q->key) {
      t = t->next();
    } else {
      // t stays where it is: its index is larger than the one inserted and must still be compared
      // with the next q.
      m_list.findOrInsert(q->key) = op(nullptr, q->value);
      q = q->next();
    }
  }
  // Elements of b are left only when t ran out, so their indexes exceed every stored one, as
  // append requires.
  for (; q; q = q->next()) m_list.append(q->key, op(nullptr, q->value));
}

void SparseVector::isSelfAddVec(const SparseVector& b) {
  mergeInPlace(b, [](const double* t, double q) { return t ? *t + q : q; });
}

void SparseVector::isSelfAddScaMulVec(double s, const SparseVector& b) {
  mergeInPlace(b, [s](const double* t, double q) { return t ? s * q + *t : s * q; });
}

void SparseVector::isSelfSubVec(const SparseVector& b) {
  if (&b == this) {
    m_list.removeAll();
    return;
  }
  mergeInPlace(b, [](const double* t, double q) { return t ? *t - q : -q; });
}

// a and b must not be this vector, since the list is emptied before they are read; the callers
// divert those cases. Each index is met once, in increasing order, so append suffices.
template <typename Both, typename OnlyA, typename OnlyB>
void SparseVector::mergeBuild(const SparseVector& a, const SparseVector& b, Both both,
                              OnlyA onlyA, OnlyB onlyB) {
  m_list.removeAll();
  const Node* p = a.first();
  const Node* q = b.first();
  while (p && q) {
    if (p->key == q->key) {
      m_list.append(p->key, both(p->value, q->value));
      p = p->next(), q = q->next();
    } else if (p->key < q->key) {
      m_list.append(p->key, onlyA(p->value));
      p = p->next();
    } else {
      m_list.append(q->key, onlyB(q->value));
      q = q->next();
    }
  }
  for (; p; p = p->next()) m_list.append(p->key, onlyA(p->value));
  for (; q; q = q->next()) m_list.append(q->key, onlyB(q->value));
}

void SparseVector::setVecAddVec(const SparseVector& a, const SparseVector& b) {
  if (this == &a) return isSelfAddVec(b);
  if (this == &b) return isSelfAddVec(a);
  mergeBuild(a, b, [](double x, double y) { return x + y; }, [](double x) { return x; },
             [](double y) { return y; });
}

void SparseVector::setVecSubVec(const SparseVector& a, const SparseVector& b) {
  if (this == &a) return isSelfSubVec(b);
  if (this == &b) {
    // Computes b - a in place, then flips the sign: 3 - 5 = -2 becomes 2. The case of a being this
    // vector as well was caught above.
    isSelfSubVec(a);
    isSelfNegVec();
    return;
  }
  mergeBuild(a, b, [](double x, double y) { return x - y; }, [](double x) { return x; },
             [](double y) { return -y; });
}

void SparseVector::setScaMulVecAddScaMulVec(double s1, const SparseVector& a, double s2,
                                            const SparseVector& b) {
  if (this == &a || this == &b) {
    // mergeInPlace leaves elements that only this vector holds untouched, but here they need their
    // factor s1 or s2, so the sum is built apart and copied back.
    SparseVector result(m_size, m_allocator);
    result.setScaMulVecAddScaMulVec(s1, a, s2, b);
    *this = result;
    return;
  }
  mergeBuild(a, b, [s1, s2](double x, double y) { return s1 * x + s2 * y; },
             [s1](double x) { return s1 * x; }, [s2](double y) { return s2 * y; });
}

void SparseVector::setMatMulVec(const SparseMatrix& M, const SparseVector& v) {
  if (&v == this) {
    SparseVector copy(v);
    setMatMulVec(M, copy);
    return;
  }
  // m may own a copy of M with the rows added, so it has to outlive the loop that reads them.
  SparseMatrix::WithKinds m(M, true, false, ZV_SIG_SPARSEVECTOR_MATMULVEC);
  m_list.removeAll();
  for (ZvSize r = 0; r < m->rows(); ++r) {
    double p = m->row(r).dotProduct(v);
    if (p != 0.0) m_list.append(r, p);
  }
}

}  // namespace zorvek
