#include "skiplist.h"

#include <cstdlib>

namespace zorvek {
namespace detail {

namespace {
// Each thread has its own cache of random bits, so skip lists on different threads
// never share state (rand() itself locks).
thread_local uint32_t randomBits = 0;
thread_local uint32_t bitCount = 0;

// Two bits from the cache (bits, count): one rand() refill serves nine draws.
inline unsigned draw(uint32_t& bits, uint32_t& count) {
  uint32_t word;
  if (count > 1) {
    word = bits;
    count -= 2;
  } else {
    word = static_cast<uint32_t>(std::rand()) >> 12;
    count = 16;
  }
  bits = word >> 2;
  return word & 3u;
}

}  // namespace

unsigned skipListRand4() { return draw(randomBits, bitCount); }

int skipListLevel(int maxLevels, int topLevel) {
  // The cache in locals for the whole choice: one access to the thread's storage.
  uint32_t bits = randomBits, count = bitCount;
  int level = 0;
  while (draw(bits, count) == 0 && level < maxLevels - 1 && level <= topLevel) ++level;
  randomBits = bits;
  bitCount = count;
  return level;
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
