#include "skiplist.h"

#include <cstdlib>

namespace zorvek {
namespace detail {

namespace {
// Each thread has its own cache of random bits, so skip lists on different threads
// never share state (rand() itself locks).
thread_local uint32_t randomBits = 0;
thread_local uint32_t bitCount = 0;
}  // namespace

unsigned skipListRand4() {
  uint32_t word;
  if (bitCount > 1) {
    word = randomBits;
    bitCount -= 2;
  } else {
    word = static_cast<uint32_t>(std::rand()) >> 12;
    bitCount = 16;
  }
  randomBits = word >> 2;
  return word & 3u;
}

uint16_t skipListLevels(uint64_t n) {
  if (n <= 1) return 1;
  uint16_t levels = 2;
  // Smallest L >= 2 with 4^(L-1) >= n; 4^(L-1) = 2^(2L-2) stays below 2^64 until L = 33.
  while (levels < 33 && (uint64_t(1) << (2 * (levels - 1))) < n) ++levels;
  return levels;
}

}  // namespace detail
}  // namespace zorvek
