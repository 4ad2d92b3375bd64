// Counts heap allocations in a benchmark binary: in unsanitised builds the binary that
// includes this header (in one source file) replaces malloc, calloc and realloc with
// counting forms over glibc's own; sanitised builds count nothing.
#pragma once

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
namespace benchalloc {
inline size_t g_allocs = 0;
}
extern "C" void* malloc(size_t n) {
  ++benchalloc::g_allocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t k) {
  ++benchalloc::g_allocs;
  return __libc_calloc(n, k);
}
extern "C" void* realloc(void* p, size_t n) {
  ++benchalloc::g_allocs;
  return __libc_realloc(p, n);
}
namespace benchalloc {
// Allocations so far (0 in sanitised builds).
inline size_t allocations() { return g_allocs; }
}  // namespace benchalloc
#else
namespace benchalloc {
inline size_t allocations() { return 0; }
}  // namespace benchalloc
#endif
