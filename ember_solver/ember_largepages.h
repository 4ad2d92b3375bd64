// Large buffers of the solver and its callers: their pages may be backed by large pages,
// so that a buffer filled for the first time takes a few page faults instead of one per
// 4 KiB page. Advice only: where the system takes none, nothing changes.
#pragma once

#include <cstddef>
#include <vector>

#include "ember_solver_export.h"

namespace ember_solver {

// Advises the whole large pages inside [p, p + bytes); buffers below 4 MiB are left alone.
EMBER_SOLVER_API void adviseLargePages(const void* p, size_t bytes) noexcept;

// Capacity for n elements; storage newly allocated for it is advised before it is touched.
template <class T, class A>
void reserveLarge(std::vector<T, A>& v, size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  adviseLargePages(v.data(), n * sizeof(T));
}

}  // namespace ember_solver
