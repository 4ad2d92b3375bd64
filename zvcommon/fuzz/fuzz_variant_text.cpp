// Reads arbitrary text as a typed value in both modes, writes what was read and reads
// that again: the second reading must give the same text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "zorvek_variant.h"

namespace {

// A matrix of many rows without columns (such as "2147483647,0:") reads at once, but
// the display and stream forms still walk its rows. Texts with a row count above
// 65536 before a column count of 0 are left out: they show nothing about the reader.
bool announcesManyEmptyRows(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') continue;
    unsigned long long rows = 0;
    while (*p >= '0' && *p <= '9') {
      if (rows < 1000000000000ull) rows = rows * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (rows <= 65536 || *p != ',') {
      if (!*p) break;
      continue;
    }
    const char* q = p + 1;
    while (std::isspace(static_cast<unsigned char>(*q)) || *q == '+' || *q == '-') ++q;
    while (*q == '0') ++q;
    if (q > p + 1 && q[-1] == '0' && *q == ':') return true;
    if (!*p) break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const bool hex = size > 0 && (data[0] & 1);
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first NUL
  if (announcesManyEmptyRows(text.c_str())) return 0;
  zorvek::Variant v;
  int used = 0;
  try {
    used = v.readFromString(text.c_str(), hex);
    if (used < 0 || static_cast<size_t>(used) > std::char_traits<char>::length(text.c_str())) std::abort();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::string written;
  v.writeToString(written);
  const int need = v.writeToString(static_cast<char*>(nullptr));
  std::string buffer(static_cast<size_t>(need) + 1, '\0');
  v.writeToString(&buffer[0]);
  if (std::char_traits<char>::length(buffer.c_str()) > static_cast<size_t>(need)) std::abort();
  // A failed read may leave a partly read value; only complete ones must read back.
  if (written.empty() || used == 0) return 0;

  zorvek::Variant again;
  again.readFromString(written.c_str());
  std::string rewritten;
  again.writeToString(rewritten);
  // Quaternions are normalised again when read.
  if (v.type() != zorvek::Variant::TypeQuaternion && rewritten != written) std::abort();
  return 0;
}
