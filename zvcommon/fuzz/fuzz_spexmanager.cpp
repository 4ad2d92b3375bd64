// Reads device bytes of any length as a device-specification record block (first
// byte: whether to unscramble). A block that was taken stores again as exactly the
// bytes it was loaded from (zero after them); a block that was refused leaves the
// previous record current. Every field reads, and writing back what was read is
// stable after one pass (number forms may normalise once, never twice).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "spexmanager.h"

namespace {

using zorvek::Spex;

template <typename K, typename Get, typename Set>
void rewrite(Get get, Set set) {
  if constexpr (std::is_pointer<typename K::type>::value) {
    const unsigned char* p = get();
    if (!p) std::abort();
    const std::vector<unsigned char> copy(p, p + K::size);
    set(copy.data());
  } else {
    const typename K::type value = get();
    set(value);
  }
}

// Writes every present field back with its own value.
void rewriteFields(Spex& s) {
#define ZV_FUZZ_REWRITE(name, Name, kind, forwarding)                         \
  if (s.has##Name())                                                           \
    rewrite<Spex::Kind_##name>([&s] { return s.name(); },                      \
                               [&s](Spex::Kind_##name::arg v) { s.set##Name(v); });
  ZV_SPEX_FIELDS(ZV_FUZZ_REWRITE)
#undef ZV_FUZZ_REWRITE
}

std::vector<unsigned char> block(const Spex& s) {
  const unsigned char* p = s.pointerToData();
  return std::vector<unsigned char>(p, p + Spex::kBlockSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool decode = data[0] & 1;
  const unsigned char* bytes = data + 1;
  const int n = static_cast<int>(size - 1);
  // A copy on the heap of exactly n bytes, so that a read past them is seen.
  std::vector<unsigned char> input(bytes, bytes + n);

  SpexManager m;
  m.initialize(4);
  const Spex* before = m.spex();
  const std::vector<unsigned char> previous = block(*before);
  if (!m.initializeFromBuffer(input.empty() ? nullptr : input.data(), n, decode)) {
    if (m.spex() != before || block(*m.spex()) != previous || m.ktsVersionMajor() != 4) std::abort();
    return 0;
  }
  Spex& s = *m.spex();
  const int loaded = n < Spex::kBlockSize ? n : Spex::kBlockSize;
  if (s.dataSize() != loaded || m.hasPage5() != (loaded == Spex::kBlockSize)) std::abort();
  const int version = m.ktsVersionMajor();
  if (version < 3 || version > 6) std::abort();
  for (int page = 1; page <= 5; ++page)
    if (m.getPagePtr(page) != s.pointerToData() + (page - 1) * Spex::kPageSize) std::abort();
  if (m.getPagePtr(0) || m.getPagePtr(6)) std::abort();

  // Stored scrambled: with decode the input itself, without it the input scrambled.
  if (m.getEncryptedSpexData(nullptr) != Spex::kBlockSize) std::abort();
  std::vector<unsigned char> stored(Spex::kBlockSize, 0xA5);
  if (m.getEncryptedSpexData(stored.data()) != Spex::kBlockSize) std::abort();
  std::vector<unsigned char> expected(input.begin(), input.begin() + loaded);
  if (!decode) SpexManager::codeSpex(expected.data(), expected.data(), loaded, 0);
  if (std::memcmp(stored.data(), expected.data(), static_cast<size_t>(loaded)) != 0) std::abort();
  for (int i = loaded; i < Spex::kBlockSize; ++i)
    if (stored[static_cast<size_t>(i)] != 0) std::abort();

  // The stored block loads into the same record bytes.
  SpexManager again;
  if (!again.initializeFromBuffer(stored.data(), loaded, true)) std::abort();
  if (block(*again.spex()) != block(s)) std::abort();

  (void)m.deviceId();
  (void)m.fusaScenarioType();
  rewriteFields(s);
  const std::vector<unsigned char> once = block(s);
  rewriteFields(s);
  if (block(s) != once) std::abort();
  return 0;
}
