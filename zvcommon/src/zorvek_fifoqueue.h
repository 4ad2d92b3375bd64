// A ring of at most capacity entries: push appends, and onto a full ring it overwrites
// the oldest entry. Storage is made by the constructor and by reset only.
#pragma once

#include <cstddef>
#include <vector>

namespace zorvek {

template <typename T>
class FifoQueueBasic {
 public:
  explicit FifoQueueBasic(size_t capacity = 0) { reset(capacity); }

  // Empty, with room for capacity entries.
  void reset(size_t capacity) {
    m_items.assign(capacity, T());
    m_count = 0;
    m_oldest = 0;
  }
  void clear() {
    m_count = 0;
    m_oldest = 0;
  }
  void push(const T& item) {
    if (m_items.empty()) return;
    const size_t capacity = m_items.size();
    if (m_count < capacity) {
      m_items[(m_oldest + m_count) % capacity] = item;
      ++m_count;
    } else {
      m_items[m_oldest] = item;
      m_oldest = (m_oldest + 1) % capacity;
    }
  }
  // Entry i counted from the oldest.
  const T& at(size_t i) const { return m_items[(m_oldest + i) % m_items.size()]; }
  size_t count() const { return m_count; }
  // f(entry) for every entry from the oldest to the newest.
  template <typename F>
  void forEach(F f) const {
    for (size_t i = 0, k = m_oldest; i < m_count; ++i) {
      f(m_items[k]);
      if (++k == m_items.size()) k = 0;
    }
  }
  size_t capacity() const { return m_items.size(); }
  bool full() const { return m_count == m_items.size(); }

 private:
  std::vector<T> m_items;
  size_t m_count = 0;
  size_t m_oldest = 0;
};

}  // namespace zorvek
