// Counts the C allocator's allocations made by a piece of code (on any thread): through
// the sanitizer's malloc hooks in sanitizer builds, by wrapping malloc, calloc and
// realloc otherwise. The project's one allocation counter: include it in one source
// file of a test executable, and let every allocation test first check
// seesAllocations(), so that a counter that counts nothing cannot pass a test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloccount {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

inline void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

// Allocations made by f.
template <typename F>
long allocationsOf(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations.load();
}

// One allocation the way the code under test allocates: through the C++ runtime's
// operator new (not a malloc call of this file, which would reach the wrapper below
// even where the runtime's calls do not). The pointer is stored to a volatile, so the
// optimiser cannot drop it.
inline void allocateOnPurpose() {
  void* volatile p = ::operator new(48);
  ::operator delete(p);
}

}  // namespace alloccount

#if defined(ZV_ASAN)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace alloccount {
inline void onMalloc(const volatile void*, size_t) { note(); }
inline void onFree(const volatile void*) {}
inline const bool hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}  // namespace alloccount

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  alloccount::note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  alloccount::note();
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  alloccount::note();
  return __libc_realloc(p, n);
}
}

namespace alloccount {
inline const bool hooked = true;
}  // namespace alloccount

#endif

namespace alloccount {
// The counter is installed and sees exactly the allocation made on purpose.
inline bool seesAllocations() { return hooked && allocationsOf(allocateOnPurpose) == 1; }
}  // namespace alloccount
