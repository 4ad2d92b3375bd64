// Helpers of the skip-list and sparse tests: a counting allocator (optionally an arena
// that never frees), the structural check of a skip list and the consistency check of
// a sparse matrix that keeps both kinds.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "allocator.h"
#include "skiplist.h"
#include "sparsematrix.h"
#include "sparsevector.h"

namespace sparsetest {

// Counts every call. With canFree false it is an arena: free() only counts (a user
// must never call it) and the destructor releases every block.
class CountingAllocator : public zorvek::Allocator {
 public:
  explicit CountingAllocator(bool freeing = true) : m_freeing(freeing) {}
  ~CountingAllocator() override {
    if (!m_freeing)
      for (void* p : m_blocks) std::free(p);
  }
  bool canFree() const override { return m_freeing; }
  void* malloc(size_t size) override {
    if (failAfter == 0) throw std::bad_alloc();
    if (failAfter > 0) --failAfter;
    ++mallocs;
    void* p = std::malloc(size ? size : 1);
    if (!m_freeing) m_blocks.push_back(p);
    return p;
  }
  void free(void* p) override {
    ++frees;
    if (m_freeing) std::free(p);
  }
  void* realloc(void* p, size_t size) override {
    ++reallocs;
    void* q = std::realloc(p, size ? size : 1);
    if (!m_freeing) {
      for (void*& b : m_blocks)
        if (b == p) b = q;
      if (!p) m_blocks.push_back(q);
    }
    return q;
  }
  long live() const { return mallocs - frees; }

  long mallocs = 0;
  long frees = 0;
  long reallocs = 0;
  long failAfter = -1;  // >= 0: that many more mallocs succeed, then bad_alloc

 private:
  bool m_freeing;
  std::vector<void*> m_blocks;
};

typedef zorvek::SkipList<unsigned long, double> List;

// Level 0 strictly increasing; each level a subset of the one below, in order; nothing
// above topLevel; topLevel below maxLevels and, when above 0, in use. "" when sound.
inline std::string structureFault(const List& l) {
  const List::Node* h = l.header();
  if (l.topLevel() < 0 || l.topLevel() >= l.maxLevels()) return "topLevel out of bounds";
  if (l.topLevel() > 0 && !h->forward()[l.topLevel()]) return "topLevel empty";
  for (int j = l.topLevel() + 1; j < l.maxLevels(); ++j)
    if (h->forward()[j]) return "level above topLevel in use";
  for (const List::Node* p = h->forward()[0]; p && p->next(); p = p->next())
    if (!(p->key < p->next()->key)) return "level 0 not strictly increasing";
  for (int j = 1; j <= l.topLevel(); ++j) {
    const List::Node* below = h->forward()[j - 1];
    for (const List::Node* p = h->forward()[j]; p; p = p->forward()[j]) {
      while (below && below != p) below = below->forward()[j - 1];
      if (!below) return "level " + std::to_string(j) + " not a subset of the level below";
    }
  }
  return "";
}

inline std::map<unsigned long, double> contents(const List& l) {
  std::map<unsigned long, double> m;
  for (const List::Node* p = l.first(); p; p = p->next()) m[p->key] = p->value;
  return m;
}

inline std::vector<std::pair<ZvSize, double>> elements(const zorvek::SparseVector& v) {
  std::vector<std::pair<ZvSize, double>> out;
  for (const auto* p = v.first(); p; p = p->next()) out.emplace_back(p->key, p->value);
  return out;
}

// Rows and columns hold the same elements (values bit for bit), every vector is
// sound and has the right length. "" when consistent.
inline std::string consistencyFault(const zorvek::SparseMatrix& m) {
  for (ZvSize r = 0; m.keepRows() && r < m.rows(); ++r) {
    if (m.row(r).size() != m.cols()) return "row length";
    std::string f = structureFault(m.row(r).list());
    if (!f.empty()) return "row " + std::to_string(r) + ": " + f;
  }
  for (ZvSize c = 0; m.keepCols() && c < m.cols(); ++c) {
    if (m.col(c).size() != m.rows()) return "column length";
    std::string f = structureFault(m.col(c).list());
    if (!f.empty()) return "column " + std::to_string(c) + ": " + f;
  }
  if (!m.keepRows() || !m.keepCols()) return "";
  size_t inRows = 0, inCols = 0;
  for (ZvSize r = 0; r < m.rows(); ++r)
    for (const auto* p = m.row(r).first(); p; p = p->next()) {
      ++inRows;
      if (p->key >= m.cols()) return "row key beyond cols";
      const auto* q = m.col(p->key).list().find(r);
      if (!q) return "(" + std::to_string(r) + "," + std::to_string(p->key) + ") missing in column";
      if (std::memcmp(&q->value, &p->value, sizeof(double)) != 0 &&
          !(q->value != q->value && p->value != p->value))
        return "values differ at (" + std::to_string(r) + "," + std::to_string(p->key) + ")";
    }
  for (ZvSize c = 0; c < m.cols(); ++c) inCols += m.col(c).countStored();
  return inRows == inCols ? "" : "columns hold extra elements";
}

}  // namespace sparsetest
