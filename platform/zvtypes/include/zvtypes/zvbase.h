// Basic scalar types and storage flags of the basic-types layer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t ZvSize;
typedef double ZvReal;
typedef int64_t ZvTimeStamp;

// Who owns the storage of a matrix or vector record.
typedef uint32_t ZvDataFlags;
enum : ZvDataFlags {
  ZV_DATA_BORROWED = 0,  // a view or memory of the caller
  ZV_DATA_OWNED = 1,     // released on destruct, may be reallocated
  ZV_DATA_FIXED = 2      // inline storage of a fixed-size form
};

// Symbols that must be one entity across shared-library boundaries
// (exception type information).
#define ZVTYPES_EXPORT __attribute__((visibility("default")))
