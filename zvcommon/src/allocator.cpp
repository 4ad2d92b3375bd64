#include "allocator.h"

#include <cstdlib>
#include <new>

namespace zorvek {

bool Allocator::canFree() const { return true; }

void* Allocator::malloc(size_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void Allocator::free(void* pointer) { std::free(pointer); }

void* Allocator::realloc(void* pointer, size_t size) {
  void* p = std::realloc(pointer, size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Constant-initialised, so it is usable from every static constructor.
Allocator defaultAllocator;

}  // namespace zorvek
