// Memory policy of the sparse structures: every node, array and vector of a sparse
// vector or matrix comes from one Allocator, so a caller can place a whole structure
// in a pool or arena of its own.
#pragma once

#include <cstddef>

namespace zorvek {

class Allocator {
 public:
  constexpr Allocator() noexcept = default;
  virtual ~Allocator() {}

  // False: users skip their individual free calls; the allocator reclaims its memory
  // as a whole by its own means.
  virtual bool canFree() const;
  // Never returns null: the default throws std::bad_alloc instead.
  virtual void* malloc(size_t size);
  virtual void free(void* pointer);
  virtual void* realloc(void* pointer, size_t size);
};

// The process-wide instance used by structures built without an allocator. Nobody
// destroys it, nor any allocator handed to a structure.
extern Allocator defaultAllocator;

}  // namespace zorvek
