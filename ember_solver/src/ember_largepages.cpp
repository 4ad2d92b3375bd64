/*
 * Asks the kernel through madvise to back the interior of a big buffer with large pages.
 */
#include "ember_largepages.h"

#include <cstdint>

#include <sys/mman.h>

namespace ember_solver {

void adviseLargePages(const void* p, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t(1) << 21;
  if (!p || bytes < 2 * kLarge) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  // Rounding inwards leaves neighbouring memory unadvised: a buffer from 3 to 9 MiB is advised
  // from 4 to 8 MiB.
  const uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace ember_solver
