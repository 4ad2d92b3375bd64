// Ordered map of unique keys on a probabilistic skip list with fan-out 4, the storage
// of the sparse vectors. The height is fixed at construction from the length of the
// vector the list serves; every node has room for all levels (no per-node height) and
// is linked on levels 0 ... L of its own level L. Level 0 links every node in strictly
// increasing key order; each higher level links a subset of the one below.
//
// All memory comes from the allocator; when its canFree() is false nothing is ever
// handed back to it. Not safe for concurrent use of one list; the random bits come
// from a per-thread cache, so different lists may be changed on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "allocator.h"

namespace zorvek {

namespace detail {
// Two random bits (0 ... 3) from the calling thread's cache; one rand() per nine draws.
unsigned skipListRand4();
// Level of a new node (Algorithm: each extra level while rand4() draws 0, capped at
// maxLevels - 1 and one above topLevel), drawing the same bits as repeated rand4().
int skipListLevel(int maxLevels, int topLevel);
// Levels of a list serving a vector of length n: 1 for n <= 1, else 1 + ceil(log4 n).
uint16_t skipListLevels(uint64_t n);
}  // namespace detail

template <typename K, typename V>
class SkipList {
 public:
  // The forward pointers (maxLevels of them) follow the node in its block.
  struct Node {
    K key;
    V value;
    Node** forward() noexcept { return reinterpret_cast<Node**>(this + 1); }
    Node* const* forward() const noexcept { return reinterpret_cast<Node* const*>(this + 1); }
    Node* next() const noexcept { return forward()[0]; }
  };

  // allocator null: defaultAllocator. The header, update and tails share one block.
  SkipList(uint64_t n, Allocator* allocator)
      : m_maxLevels(detail::skipListLevels(n)),
        m_allocator(allocator ? allocator : &defaultAllocator),
        m_canFree(m_allocator->canFree()) {
    void* block = m_allocator->malloc(nodeBytes() + 2 * m_maxLevels * sizeof(Node*));
    m_header = new (block) Node{K(), V()};
    m_update = reinterpret_cast<Node**>(static_cast<char*>(block) + nodeBytes());
    m_tails = m_update + m_maxLevels;
    for (uint16_t j = 0; j < m_maxLevels; ++j) m_header->forward()[j] = nullptr;
  }
  SkipList(const SkipList&) = delete;
  SkipList& operator=(const SkipList&) = delete;
  ~SkipList() {
    removeAll();
    if (m_canFree) m_allocator->free(m_header);
  }

  // The node with that key, or null.
  Node* find(K key) const noexcept {
    Node* p = m_header;
    for (int j = m_topLevel; j >= 0; --j)
      for (Node* q; (q = p->forward()[j]) && q->key < key;) p = q;
    Node* c = p->forward()[0];
    return c && c->key == key ? c : nullptr;
  }

  // The first node with a key >= key, or null.
  Node* lowerBound(K key) const noexcept {
    Node* p = m_header;
    for (int j = m_topLevel; j >= 0; --j)
      for (Node* q; (q = p->forward()[j]) && q->key < key;) p = q;
    return p->forward()[0];
  }

  // The value of key; an absent key is inserted with value 0.
  V& findOrInsert(K key) {
    Node* p = m_header;
    for (int j = m_topLevel; j >= 0; --j) {
      for (Node* q; (q = p->forward()[j]) && q->key < key;) p = q;
      m_update[j] = p;
    }
    Node* c = p->forward()[0];
    if (c && c->key == key) return c->value;
    m_tailsValid = false;
    Node* node = newNode(key, V());
    int level = chooseLevel();
    if (level > m_topLevel) m_topLevel = static_cast<int16_t>(level), m_update[level] = m_header;
    for (int j = 0; j <= level; ++j) {
      node->forward()[j] = m_update[j]->forward()[j];
      m_update[j]->forward()[j] = node;
    }
    return node->value;
  }

  // Links a new node after every present key; key must exceed them all (not checked).
  void append(K key, V value) {
    if (!m_tailsValid) {
      Node* p = m_header;
      for (int j = m_topLevel; j >= 0; --j) {
        for (Node* q; (q = p->forward()[j]);) p = q;
        m_tails[j] = p;
      }
      m_tailsValid = true;
    }
    Node* node = newNode(key, value);
    int level = chooseLevel();
    if (level > m_topLevel) m_topLevel = static_cast<int16_t>(level), m_tails[level] = m_header;
    for (int j = 0; j <= level; ++j) {
      node->forward()[j] = nullptr;
      m_tails[j]->forward()[j] = node;
      m_tails[j] = node;
    }
  }

  // Removes every node with lo <= key <= hi.
  void eraseRange(K lo, K hi) {
    m_tailsValid = false;
    Node* p = m_header;
    for (int j = m_topLevel; j >= 0; --j) {
      for (Node* q; (q = p->forward()[j]) && q->key < lo;) p = q;
      m_update[j] = p;
    }
    Node* first = m_update[0]->forward()[0];
    for (int j = m_topLevel; j >= 0; --j) {
      Node* q = m_update[j]->forward()[j];
      while (q && !(hi < q->key)) q = q->forward()[j];
      m_update[j]->forward()[j] = q;
    }
    while (m_topLevel > 0 && !m_header->forward()[m_topLevel]) --m_topLevel;
    if (m_canFree) {
      while (first && !(hi < first->key)) {
        Node* n = first->forward()[0];
        m_allocator->free(first);
        first = n;
      }
    }
  }

  void removeAll() noexcept {
    if (m_canFree) {
      for (Node* p = m_header->forward()[0]; p;) {
        Node* n = p->forward()[0];
        m_allocator->free(p);
        p = n;
      }
    }
    for (uint16_t j = 0; j < m_maxLevels; ++j) m_header->forward()[j] = nullptr;
    m_tailsValid = false;
    m_topLevel = 0;
  }

  static unsigned rand4() { return detail::skipListRand4(); }

  Node* first() const noexcept { return m_header->forward()[0]; }
  bool empty() const noexcept { return m_header->forward()[0] == nullptr; }
  const Node* header() const noexcept { return m_header; }
  uint16_t maxLevels() const noexcept { return m_maxLevels; }
  int16_t topLevel() const noexcept { return m_topLevel; }
  Allocator* allocator() const noexcept { return m_allocator; }
  bool tailsValid() const noexcept { return m_tailsValid; }

 private:
  size_t nodeBytes() const noexcept { return sizeof(Node) + m_maxLevels * sizeof(Node*); }

  Node* newNode(K key, V value) {
    return new (m_allocator->malloc(nodeBytes())) Node{key, value};
  }

  // Each extra level with probability 1/4, capped at maxLevels - 1 and one above the
  // current top level.
  int chooseLevel() { return detail::skipListLevel(m_maxLevels, m_topLevel); }

  uint16_t m_maxLevels;
  Allocator* m_allocator;
  int16_t m_topLevel = 0;
  Node* m_header = nullptr;
  Node** m_update = nullptr;
  Node** m_tails = nullptr;
  bool m_tailsValid = false;
  bool m_canFree;
};

}  // namespace zorvek
