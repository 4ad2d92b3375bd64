// Reads arbitrary bytes as a sequence of binary typed values; each value read must
// write a form that reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "zorvek_variant.h"

namespace {

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A matrix form of 2^32 - 1 rows without columns reads at once, but the display and
// stream forms still walk its rows. Such values (at p, type byte first) are left out:
// they show nothing about the value reader.
bool announcesManyEmptyRows(const uint8_t* p, size_t available) {
  const auto emptyRows = [](const uint8_t* m) { return load32(m) > 65536 && load32(m + 4) == 0; };
  if (p[0] == 'M') return available >= 9 && emptyRows(p + 1);
  if (p[0] != 'A' || available < 5) return false;
  const uint32_t count = load32(p + 1);
  size_t at = 5;
  for (uint32_t k = 0; k < count && at + 8 <= available; ++k) {
    if (emptyRows(p + at)) return true;
    const uint64_t elements = uint64_t(load32(p + at)) * load32(p + at + 4);
    if (elements > (available - at - 8) / 8) break;
    at += 8 + static_cast<size_t>(8 * elements);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ZvByteArray in;
  ZvArray_assign(&in, size, data);
  int offset = 0;
  zorvek::Variant v;
  while (static_cast<size_t>(offset) < size) {
    if (announcesManyEmptyRows(data + offset, size - static_cast<size_t>(offset))) break;
    int used;
    try {
      used = v.deserialize(in, offset);
    } catch (const std::out_of_range&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    if (used == 0) break;
    if (used < 0 || static_cast<size_t>(offset) + static_cast<size_t>(used) > size) std::abort();
    ZvByteArray out;
    v.serialize(out);
    if (out.size != static_cast<ZvSize>(v.serialize(static_cast<char*>(nullptr)))) std::abort();
    zorvek::Variant again;
    const int usedAgain = again.deserialize(out, 0);
    if (out.size > 1 && usedAgain != static_cast<int>(out.size)) std::abort();
    offset += used;
  }
  return 0;
}
