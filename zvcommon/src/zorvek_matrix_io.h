// Shared pieces of the text, binary and MAT-file forms of matrices and vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zvtypes/zvmatrix.h"

namespace zorvek {
namespace io {

// Collects text pieces: counts them (null buffer), writes them into an unbounded
// buffer, or appends them to a string.
class TextSink {
 public:
  explicit TextSink(char* buffer) : m_buffer(buffer), m_string(nullptr) {}
  explicit TextSink(std::string& text) : m_buffer(nullptr), m_string(&text) {}
  void put(const char* piece, size_t n);
  // "%.16g " of v, or "%.17g " when "%.16g" would not read back equal.
  void putElement(double v);
  void putPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "%lld" of v.
  void putInt(long long v);
  // Terminates a buffer and returns the length written.
  unsigned int finish();

 private:
  char* m_buffer;
  std::string* m_string;
  size_t m_length = 0;
};

// Reads an optionally signed decimal integer as "%d" does (leading blanks skipped).
// False when there are no digits or the value does not fit in 32 bits.
bool readInt(const char*& p, int32_t* value);
// Reads one double as "%lf" does; false when nothing could be read.
bool readDouble(const char*& p, double* value);
// True when the text from p can hold count numbers (each takes at least one
// character), checked before anything is allocated for them.
bool textCanHold(const char* p, uint64_t count);
// Reads count doubles into out; false at the first failed read.
bool readElements(const char*& p, double* out, uint64_t count);

// Writes a MAT-file (Level 5) holding one rows x cols double matrix; element (i, j)
// is data[i * stride + j]. An unopenable path is ignored.
void saveMatFile(const char* path, const char* name, const ZvMatrix& m);

// True when every one of the n values is finite and, for limit > 0, within
// [-limit, limit].
bool allValid(const double* p, ZvSize n, double limit);

// Little-endian unaligned 32-bit values and doubles.
void put32(char* p, uint32_t v);
uint32_t get32(const char* p);
// Throws std::out_of_range("index out of range") unless need <= available.
void checkLength(uint64_t need, size_t available);

}  // namespace io
}  // namespace zorvek
