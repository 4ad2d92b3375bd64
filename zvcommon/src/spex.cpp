/*
 * Scrambles and unscrambles records by XOR with a repeating key table, gives Spex its default
 * answers, and converts between serial day numbers and calendar dates. loadBlock copies bytes into
 * a record's block and can unscramble them in place; storeBlock writes the block scrambled and
 * zero-padded to kBlockSize. XOR undoes itself, so codeSpex serves both directions as long as both
 * start at the same key position. The date functions share nothing with the records.
 */
#include "spex.h"

#include <algorithm>

namespace zorvek {

// The project's own key stream; blocks scrambled with another table do not read.
const unsigned char spexDecodeString[215] = {
    0x81, 0x36, 0xA2, 0xC8, 0x44, 0x2E, 0x11, 0x15, 0xBC, 0x3C, 0x81, 0x5A,
    0xAA, 0xB2, 0x09, 0x60, 0x1E, 0xEB, 0x0E, 0xCC, 0x7F, 0xE6, 0xB1, 0x45,
    0xFE, 0x13, 0x18, 0x98, 0xF3, 0xAD, 0x52, 0xB3, 0x6F, 0x4B, 0x0A, 0x6D,
    0x91, 0x1D, 0x44, 0xAE, 0x07, 0x88, 0x69, 0x43, 0xD3, 0xCD, 0xD4, 0x75,
    0xA5, 0x44, 0x50, 0xAB, 0x95, 0x2A, 0x90, 0x6E, 0x60, 0x40, 0xC4, 0x2A,
    0xBD, 0x86, 0x7D, 0x84, 0x6B, 0x26, 0x97, 0xCB, 0x84, 0xE0, 0x89, 0xDE,
    0xBB, 0x4A, 0xB6, 0xE4, 0x08, 0xD7, 0x30, 0x2F, 0x45, 0x6E, 0xB2, 0x39,
    0xD1, 0x76, 0x13, 0xBB, 0x92, 0x0E, 0x20, 0x3C, 0x5F, 0x80, 0x11, 0x19,
    0x62, 0xAE, 0x40, 0xAF, 0x4F, 0x65, 0xC4, 0x2F, 0x28, 0x0F, 0x96, 0x8B,
    0xA7, 0x3E, 0x4C, 0x0F, 0xC5, 0x57, 0x05, 0x55, 0x0B, 0x6D, 0xF3, 0x5A,
    0x22, 0xF1, 0x91, 0x58, 0xA8, 0x27, 0x32, 0xB0, 0xD2, 0x6F, 0x70, 0xDD,
    0xDC, 0x20, 0x8F, 0x0B, 0xE7, 0xAA, 0xFA, 0x2E, 0x8F, 0x59, 0x13, 0xEE,
    0xF6, 0x04, 0x44, 0xC5, 0x85, 0xC5, 0xC7, 0x8C, 0x0A, 0xE7, 0xFB, 0x10,
    0x97, 0xF3, 0x83, 0xC8, 0xE5, 0xA2, 0xD4, 0xDD, 0xBC, 0x63, 0xC0, 0xA5,
    0xF0, 0x5F, 0x1D, 0x47, 0xA8, 0x6B, 0x55, 0x6C, 0xCE, 0x81, 0xC4, 0x7F,
    0x31, 0xD7, 0x7D, 0x52, 0xAF, 0x13, 0x6D, 0x88, 0xB8, 0xDB, 0x44, 0x08,
    0x17, 0x03, 0x2F, 0x6B, 0x27, 0x63, 0x15, 0xC1, 0x68, 0x6F, 0xF3, 0x5A,
    0x22, 0x03, 0xCE, 0x7E, 0x5E, 0x98, 0x8D, 0x1B, 0xFB, 0x63, 0x7A,
};

namespace {

// Position in the key stream; a negative start is taken modulo the key length too.
int keyIndex(int start) {
  // The remainder takes the sign of start, so a negative one is lifted by one key length: -1
  // becomes kKeyLength - 1.
  const int k = start % Spex::kKeyLength;
  return k < 0 ? k + Spex::kKeyLength : k;
}

}  // namespace

namespace spexkind {
Vector Vec3::fallback() {
  const double zeros[3] = {0.0, 0.0, 0.0};
  return Vector(3, zeros);
}
Vector Vec2::fallback() { return Vector(); }
Matrix Mat3::fallback() {
  const double zeros[9] = {};
  return Matrix(3, 3, zeros);
}
}  // namespace spexkind

Spex::~Spex() = default;

unsigned char* Spex::pointerToData() { return nullptr; }
const unsigned char* Spex::pointerToData() const { return nullptr; }
int Spex::dataSize() const { return 0; }
void Spex::initializeFromBuffer(const unsigned char*, int, bool) {}
int Spex::getEncryptedSpexData(unsigned char*) const { return 0; }

// Each entry of ZV_SPEX_FIELDS gets three definitions: the has function answers false, the getter
// returns its kind's fallback and the setter drops its argument.
#define ZV_SPEX_DEFINE_BASE(name, Name, kind, forwarding)                               \
  bool Spex::has##Name() const { return false; }                                        \
  Spex::Kind_##name::type Spex::name() const { return Kind_##name::fallback(); }        \
  void Spex::set##Name(Kind_##name::arg) {}
ZV_SPEX_FIELDS(ZV_SPEX_DEFINE_BASE)
#undef ZV_SPEX_DEFINE_BASE

void Spex::codeSpex(const void* src, void* dst, int length, int start) {
  const unsigned char* in = static_cast<const unsigned char*>(src);
  unsigned char* out = static_cast<unsigned char*>(dst);
  int k = keyIndex(start);
  // Runs up to the end of the key stream, then from its start again.
  while (length > 0) {
    const int run = std::min(length, kKeyLength - k);
    // Each byte is read before it is written, so in and out may be the same buffer, which
    // loadBlock relies on.
    for (int i = 0; i < run; ++i) out[i] = in[i] ^ spexDecodeString[k + i];
    in += run;
    out += run;
    length -= run;
    k = 0;
  }
}

void Spex::codeSpex32(const void* src, void* dst, int length, int start) {
  const unsigned char* in = static_cast<const unsigned char*>(src);
  unsigned char* out = static_cast<unsigned char*>(dst);
  int k = keyIndex(start);
  const int words = length > 0 ? length / 4 : 0;
  for (int w = 0; w < words; ++w) {
    uint32_t key;
    // A word that crosses the end of the key table is put together bytewise, lowest byte first;
    // with 2 key bytes left it takes those and then the table's first 2.
    if (k + 4 <= kKeyLength) {
      std::memcpy(&key, spexDecodeString + k, 4);
    } else {
      key = 0;
      for (int b = 0; b < 4; ++b) key |= uint32_t(spexDecodeString[(k + b) % kKeyLength]) << (8 * b);
    }
    uint32_t word;
    std::memcpy(&word, in + 4 * w, 4);
    word ^= key;
    std::memcpy(out + 4 * w, &word, 4);
    k += 4;
    if (k >= kKeyLength) k -= kKeyLength;
  }
  // A tail shorter than a word is coded byte by byte, as codeSpex would.
  if (length > 4 * words) codeSpex(in + 4 * words, out + 4 * words, length - 4 * words, k);
}

void Spex::loadBlock(unsigned char* block, int& dataSize, const unsigned char* data, int size,
                     bool decode) {
  // Null data or a negative size loads nothing, and an oversized one is cut to kBlockSize; bytes
  // of the block past n are left untouched.
  const int n = data ? std::min(std::max(size, 0), kBlockSize) : 0;
  dataSize = n;
  if (n > 0) std::memcpy(block, data, n);
  // Only the loaded bytes are unscrambled: the rest keeps reading as it was (zero
  // in a new record) instead of as key stream.
  if (decode) codeSpex(block, block, n, 0);
}

int Spex::storeBlock(const unsigned char* block, int dataSize, unsigned char* out) {
  // A null out only asks for the size of the output, which is kBlockSize whatever dataSize is.
  if (!out) return kBlockSize;
  codeSpex(block, out, dataSize, 0);
  std::memset(out + dataSize, 0, kBlockSize - dataSize);
  return kBlockSize;
}

void Spex::initBlock(unsigned char* block, int& dataSize, uint16_t ktsVersion) {
  std::memset(block, 0, kBlockSize);
  dataSize = kBlockSize;
  spexdetail::writeInt<uint16_t>(block + 28, ktsVersion);
}

}  // namespace zorvek

// Fliegel-Van Flandern conversion moved by 2415019 days; serial 60 is the
// 29 February 1900 of the 1900 date system.
void convertExcelSerialDateToDMY(unsigned short serial, unsigned char& day, unsigned char& month,
                                 unsigned short& year) {
  if (serial == 60) {
    day = 29;
    month = 2;
    year = 1900;
    return;
  }
  long s = serial;
  // The formula knows no 29 February 1900, so earlier serials move up by one to close the gap: 59
  // becomes 60 and yields 28 February, while 61 yields 1 March unshifted.
  if (s < 60) ++s;
  long l = s + 2483588;
  const long n = (4 * l) / 146097;
  l = l - (146097 * n + 3) / 4;
  const long i = (4000 * (l + 1)) / 1461001;
  l = l - (1461 * i) / 4 + 31;
  const long j = (80 * l) / 2447;
  day = static_cast<unsigned char>(l - (2447 * j) / 80);
  // j numbers the months from March as 1, so January and February come out as 11 and 12; k is 1
  // for them and moves them into the next year.
  const long k = j / 11;
  month = static_cast<unsigned char>(j + 2 - 12 * k);
  year = static_cast<unsigned short>(100 * (n - 49) + i + k);
}

int convertDMYToExcelSerialDate(unsigned char day, unsigned char month, unsigned short year) {
  if (day == 29 && month == 2 && year == 1900) return 60;
  const long y = year, m = month, d = day;
  // Truncating division makes a -1 for January and February and 0 from March on, which counts
  // those two months with the year before.
  const long a = (m - 14) / 12;
  long s = (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
           (3 * ((y + 4900 + a) / 100)) / 4 + d - 2447094;
  // Mirrors the shift of the other conversion: 28 February 1900 comes out as 60 and is returned as
  // 59, while 1 March 1900 stays 61.
  if (s <= 60) s = s - 1;
  return static_cast<int>(s);
}
