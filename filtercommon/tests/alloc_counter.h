// Counts heap allocations made by a piece of code on the calling thread: through the
// sanitizer's allocation hooks under AddressSanitizer, by wrapping the C allocator
// otherwise. Include from one test source per executable.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace testsupport {

inline thread_local bool tCounting = false;
inline thread_local long tAllocations = 0;

inline void countAllocation() {
  if (tCounting) ++tAllocations;
}

// Allocations made by f.
template <typename F>
long allocationsOf(F&& f) {
  tAllocations = 0;
  tCounting = true;
  f();
  tCounting = false;
  return tAllocations;
}

}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace testsupport {
inline void onMalloc(const volatile void*, size_t) { countAllocation(); }
inline void onFree(const volatile void*) {}
inline const bool gAllocHooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}  // namespace testsupport

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
inline void* malloc(size_t n) {
  testsupport::countAllocation();
  return __libc_malloc(n);
}
inline void* calloc(size_t n, size_t s) {
  testsupport::countAllocation();
  return __libc_calloc(n, s);
}
inline void* realloc(void* p, size_t n) {
  testsupport::countAllocation();
  return __libc_realloc(p, n);
}
}

#endif
