// Sparse vector: a vector of a given length that stores only some of its elements, as
// index-value pairs on a skip list with memory from an Allocator. Absent elements read
// as 0. Conversions from dense data and the matrix-vector product skip elements equal
// to 0 (NaN is stored); every other operation stores what it computes, so a sum that
// cancels stays stored with the value 0. Indexes and operand sizes are not checked.
#pragma once

#include <cstddef>

#include "allocator.h"
#include "skiplist.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

class Vector;
class SparseMatrix;

class SparseVector {
 public:
  typedef SkipList<unsigned long, double> List;
  typedef List::Node Node;
  typedef void (*Callback)(void* context, ZvSize index, double value);

  // Empty vector; the list's height is fixed from this size. allocator null:
  // defaultAllocator.
  SparseVector(ZvSize size, Allocator* allocator = nullptr);
  SparseVector(const SparseVector& other);
  ~SparseVector();
  // Takes the other's elements and size; the list's height stays.
  SparseVector& operator=(const SparseVector& other);
  // Takes the dense vector's size and its elements that are not equal to 0.
  SparseVector& operator=(const ZvVector& v);

  ZvSize size() const noexcept { return m_size; }
  Allocator* allocator() const noexcept { return m_allocator; }
  const List& list() const noexcept { return m_list; }
  // The first stored element (then Node::next()), null when none is stored.
  const Node* first() const noexcept { return m_list.first(); }
  // The first stored element with an index >= index.
  const Node* lowerBound(ZvSize index) const noexcept { return m_list.lowerBound(index); }
  bool empty() const noexcept { return m_list.empty(); }
  ZvSize countStored() const noexcept;

  double operator[](ZvSize index) const noexcept;
  // Inserts a 0 at an absent index.
  double& operator[](ZvSize index) { return m_list.findOrInsert(index); }
  // callback(context, index, value) for every stored element, in increasing index order.
  void forEach(void* context, Callback callback) const;
  // Appends without searching; index must exceed every stored index.
  void append(ZvSize index, double value) { m_list.append(index, value); }

  // ---- Size and ranges ------------------------------------------------------------
  void resize(ZvSize n);
  void setZero() noexcept { m_list.removeAll(); }
  void setSub_zero(ZvSize start, ZvSize count);
  // dst.setSub_zero(dstStart, count), then the stored elements with
  // srcStart <= index < srcStart + count written to dst at index - srcStart + dstStart.
  void getSubVector(Vector& dst, ZvSize dstStart, ZvSize count, ZvSize srcStart) const;
  void setSubVector(const SparseVector& src, ZvSize dstStart, ZvSize count, ZvSize srcStart);
  void setSubVector(const ZvVector& src, ZvSize dstStart, ZvSize count, ZvSize srcStart);

  // ---- Reductions and scaling ---------------------------------------------------------
  double sumVal() const noexcept;
  double cartesianLength() const noexcept;
  // Scales to unit length and returns the former length; a length below 1e-16 drops
  // every element and returns 0.
  double setNormalizeSelf();
  void isSelfMulSca(double s) noexcept;
  void isSelfNegVec() noexcept;
  void setNegVec(const SparseVector& src);
  double dotProduct(const SparseVector& other) const noexcept;
  // Sum of values[index * step] * value over the stored elements.
  double dotProduct(const double* values, ZvSize step) const noexcept;
  double dotProduct(const ZvVector& v) const noexcept;

  // ---- Sums and differences -------------------------------------------------------------
  void isSelfAddVec(const SparseVector& b);
  void isSelfAddScaMulVec(double s, const SparseVector& b);
  void isSelfSubVec(const SparseVector& b);
  void setVecAddVec(const SparseVector& a, const SparseVector& b);
  void setVecSubVec(const SparseVector& a, const SparseVector& b);
  void setScaMulVecAddScaMulVec(double s1, const SparseVector& a, double s2,
                                const SparseVector& b);
  // this = M v from M's row data (built from its columns when M keeps only those).
  void setMatMulVec(const SparseMatrix& M, const SparseVector& v);

 private:
  template <typename Op>
  void mergeInPlace(const SparseVector& b, Op op);
  template <typename Both, typename OnlyA, typename OnlyB>
  void mergeBuild(const SparseVector& a, const SparseVector& b, Both both, OnlyA onlyA,
                  OnlyB onlyB);

  ZvSize m_size;
  Allocator* m_allocator;
  List m_list;
};

}  // namespace zorvek
