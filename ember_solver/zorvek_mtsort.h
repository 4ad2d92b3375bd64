// In-place parallel quicksort.
//
// The split points depend only on the data, never on the thread budget, so every
// budget produces the same order; parts of at least 512 elements are handed to a new
// thread while the budget allows (halved per split), and every call waits for the
// tasks it started before returning. T needs a strict weak order through operator<.
#pragma once

#include <cstddef>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace zorvek {

namespace detail {

template <typename T>
inline void mtSortSmall(T* a, size_t count) {
  if (count < 2) return;
  if (count == 2) {
    if (a[1] < a[0]) std::swap(a[0], a[1]);
    return;
  }
  // Bidirectional bubble sort; the unsorted window shrinks from both ends.
  size_t lo = 0, hi = count - 1;
  bool swapped = true;
  while (swapped && lo < hi) {
    swapped = false;
    for (size_t k = lo; k < hi; ++k)
      if (a[k + 1] < a[k]) std::swap(a[k], a[k + 1]), swapped = true;
    --hi;
    if (!swapped) break;
    swapped = false;
    for (size_t k = hi; k > lo; --k)
      if (a[k] < a[k - 1]) std::swap(a[k], a[k - 1]), swapped = true;
    ++lo;
  }
}

// Orders a[0], a[mid], a[last] and partitions around the middle value; returns the
// split point s with 0 < s < count: [0, s) orders no later than [s, count).
template <typename T>
inline size_t mtSortPartition(T* a, size_t count) {
  const size_t mid = count / 2, last = count - 1;
  if (a[mid] < a[0]) std::swap(a[mid], a[0]);
  if (a[last] < a[mid]) {
    std::swap(a[last], a[mid]);
    if (a[mid] < a[0]) std::swap(a[mid], a[0]);
  }
  const T pivot = a[mid];
  size_t i = 0, j = last;
  for (;;) {
    while (a[i] < pivot) ++i;
    while (pivot < a[j]) --j;
    if (i >= j) return j + 1;
    std::swap(a[i], a[j]);
    ++i, --j;
  }
}

}  // namespace detail

// Sorts a[0 .. count) with at most threads threads (the caller included).
template <typename T>
void mtSort(T* a, size_t count, int threads) {
  std::vector<std::future<void>> tasks;
  while (count > 8) {
    const size_t s = detail::mtSortPartition(a, count);
    const size_t left = s, right = count - s;
    T* small = left <= right ? a : a + s;
    const size_t smallCount = left <= right ? left : right;
    if (smallCount >= 512 && threads >= 2) {
      threads /= 2;
      const int budget = threads;
      try {
        tasks.push_back(std::async(std::launch::async, [small, smallCount, budget] {
          mtSort(small, smallCount, budget);
        }));
      } catch (const std::system_error&) {
        // No thread available: run it when waited for.
        tasks.push_back(std::async(std::launch::deferred, [small, smallCount, budget] {
          mtSort(small, smallCount, budget);
        }));
      }
    } else {
      mtSort(small, smallCount, threads);
    }
    if (left <= right) {
      a += s;
      count = right;
    } else {
      count = left;
    }
  }
  detail::mtSortSmall(a, count);
  for (auto& t : tasks) t.wait();
}

template <typename T>
void mtSort(std::vector<T>& v, int threads) {
  if (!v.empty()) mtSort(v.data(), v.size(), threads);
}

}  // namespace zorvek
