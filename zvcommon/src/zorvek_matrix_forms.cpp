// Comparisons, statistics and the text, binary, stream, debug and MAT-file forms of
// the dense matrix, with the pieces the vector's forms share.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "zorvek_math.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_io.h"
#include "zorvek_text.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

// ---- Shared pieces of the forms -----------------------------------------------------------

namespace io {

// The length grows in each mode, so a sink with a null buffer measures what a pass with a real
// buffer writes. Room is not checked here: whoever supplies the buffer must have made it large
// enough.
void TextSink::put(const char* piece, size_t n) {
  if (m_buffer) std::memcpy(m_buffer + m_length, piece, n);
  if (m_string) m_string->append(piece, n);
  m_length += n;
}

void TextSink::putElement(double v) {
  char tmp[64];
  // The size given to formatDouble is one short of tmp, which keeps a place for the separating
  // blank. The blank also follows the last element.
  int n = formatDouble(tmp, sizeof tmp - 1, v);
  tmp[n] = ' ';
  put(tmp, static_cast<size_t>(n) + 1);
}

void TextSink::putPrintf(const char* format, ...) {
  char tmp[256];
  CNumericScope scope;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(tmp, sizeof tmp, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it stored, so a 300
  // character result is cut to the 255 characters that tmp holds. A negative return means an error
  // and adds nothing.
  if (n > 0) put(tmp, std::min<size_t>(static_cast<size_t>(n), sizeof tmp - 1));
}

void TextSink::putInt(long long v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char tmp[24];
  put(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp));
}

// The terminator is not counted in the result, so a caller that measures first must allocate one
// byte more than the returned length.
unsigned int TextSink::finish() {
  if (m_buffer) m_buffer[m_length] = '\0';
  return static_cast<unsigned int>(m_length);
}

namespace {
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

bool readInt(const char*& p, int32_t* value) {
  // Works on a copy of p and moves p only on success, so after a failure p still stands where the
  // number should have begun.
  const char* s = p;
  while (isBlank(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    // The bound is 2147483648 rather than INT32_MAX because the sign is applied later and
    // -2147483648 must pass. Testing after each digit also keeps v from overflowing on a long run
    // of digits.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  p = s;
  return true;
}

bool readDouble(const char*& p, double* value) {
  const char* end = p;
  const double v = parseDouble(p, &end);
  // An end that has not moved means no number was found; p and value then stay as they were.
  if (end == p) return false;
  *value = v;
  p = end;
  return true;
}

bool textCanHold(const char* p, uint64_t count) {
  if (count == 0) return true;
  // Each number takes at least one character.
  const size_t cap = count < SIZE_MAX ? static_cast<size_t>(count) : SIZE_MAX;
  // strnlen stops at cap, so a long text is not scanned to its end: for count 4 it looks at no
  // more than four characters.
  return strnlen(p, cap) >= cap;
}

bool readElements(const char*& p, double* out, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k)
    if (!readDouble(p, out + k)) return false;
  return true;
}

bool allValid(const double* p, ZvSize n, double limit) {
  for (ZvSize i = 0; i < n; ++i) {
    const double x = p[i];
    // The constant is the largest finite double. The comparison is negated so that NaN, for which
    // it is false, is refused along with the infinities.
    if (!(std::fabs(x) <= 1.7976931348623157e308)) return false;
    if (limit > 0 && !(x >= -limit && x <= limit)) return false;
  }
  return true;
}

void put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t get32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void checkLength(uint64_t need, size_t available) {
  if (need > available) throw std::out_of_range("index out of range");
}

void saveMatFile(const char* path, const char* name, const ZvMatrix& m) {
  std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return;
  const uint32_t nameLength = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
  // Data in the file is aligned to 8 bytes: a name of 5 characters gets 3 zero bytes, and the
  // outer remainder turns the 8 that an exact multiple would give into 0.
  const uint32_t pad = (8 - nameLength % 8) % 8;
  const uint32_t realBytes = static_cast<uint32_t>(8 * m.rows * m.cols);
  char header[128];
  // The 128-byte header is 116 bytes of blank-filled text, 8 zero bytes, the version and the
  // byte-order mark, which reads IM for little-endian data.
  std::memset(header, ' ', 116);
  std::memcpy(header, "zvMath/Zorvek", 13);
  std::memset(header + 116, 0, 8);
  const uint16_t version = 0x0100;
  std::memcpy(header + 124, &version, 2);
  header[126] = 'I', header[127] = 'M';
  char tags[48];
  // The words are type and size tags with their short contents. The outer size leaves out its own
  // 8 bytes but counts the other 40 bytes of tags and the 8 of the real-data tag, hence 48. A 2 x
  // 2 matrix named A gives 48 + 1 + 7 + 32 = 88.
  const uint32_t words[12] = {14, 48 + nameLength + pad + realBytes,
                              6,  8,
                              6,  0,
                              5,  8,
                              static_cast<uint32_t>(m.rows), static_cast<uint32_t>(m.cols),
                              1,  nameLength};
  for (int k = 0; k < 12; ++k) put32(tags + 4 * k, words[k]);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
            std::fwrite(tags, 1, sizeof tags, f) == sizeof tags;
  const char zeros[8] = {};
  if (ok && nameLength) ok = std::fwrite(name, 1, nameLength, f) == nameLength;
  if (ok && pad) ok = std::fwrite(zeros, 1, pad, f) == pad;
  char realTag[8];
  put32(realTag, 9);
  put32(realTag + 4, realBytes);
  if (ok) ok = std::fwrite(realTag, 1, 8, f) == 8;
  // MAT-files hold a matrix column by column while this storage runs along rows, so the column
  // loop is outside and elements are written one at a time. After a failed write no further one is
  // tried.
  for (ZvSize j = 0; ok && j < m.cols; ++j)
    for (ZvSize i = 0; ok && i < m.rows; ++i)
      ok = std::fwrite(m.data + i * m.stride + j, sizeof(double), 1, f) == 1;
  std::fclose(f);
}

}  // namespace io

// ---- Comparisons and tests -------------------------------------------------------------------

namespace {

// Each operand steps by its own stride, so matrices with different row spacing can be compared.
// Two empty matrices of the same shape are equal, because there is no pair to fail.
template <typename Test>
bool allPairs(const ZvMatrix& a, const ZvMatrix& b, Test test) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (ZvSize i = 0; i < a.rows; ++i) {
    const double* p = a.data + i * a.stride;
    const double* q = b.data + i * b.stride;
    for (ZvSize j = 0; j < a.cols; ++j)
      if (!test(p[j], q[j], i, j)) return false;
  }
  return true;
}

}  // namespace

bool Matrix::operator==(const ZvMatrix& other) const {
  return allPairs(*this, other, [](double a, double b, ZvSize, ZvSize) { return fuzzyIsEqual(a, b); });
}

bool Matrix::isEqual(const ZvMatrix& other, double tolerance) const {
  return allPairs(*this, other,
                  [tolerance](double a, double b, ZvSize, ZvSize) { return fuzzyIsEqual(a, b, tolerance); });
}

// A non-const matrix selects this overload. It holds the largest absolute difference against the
// tolerance, while the const overload hands each pair to fuzzyIsEqual, so the two need not agree.
bool Matrix::isEqual(const ZvMatrix& other, double tolerance) {
  if (rows != other.rows || cols != other.cols) return false;
  // An empty matrix must leave here, because diff(0, 0) is read below.
  if (rows == 0 || cols == 0) return true;
  Matrix diff;
  try {
    ZvMatrix_construct(&diff, rows, cols, cols, nullptr, 0);
  } catch (const ZvException&) {
    return false;
  }
  diff.setMatSubMat(*this, other);
  double largest = std::fabs(diff(0, 0));
  if (std::isnan(largest)) return false;
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) largest = std::max(largest, std::fabs(diff(i, j)));
  return largest <= tolerance;
}

bool Matrix::isEqual(const ZvMatrix& other, uint64_t maxUlps, uint64_t offDiagonalUlps) const {
  // Zero means that no separate off-diagonal limit is given, so an exact match off the diagonal
  // cannot be requested beside a looser maxUlps.
  const uint64_t off = offDiagonalUlps ? offDiagonalUlps : maxUlps;
  return allPairs(*this, other, [maxUlps, off](double a, double b, ZvSize i, ZvSize j) {
    return ulpCompare(a, b, i == j ? maxUlps : off);
  });
}

bool Matrix::isValid(double limit) const {
  for (ZvSize i = 0; i < rows; ++i)
    if (!io::allValid(rowPtr(i), cols, limit)) return false;
  return true;
}

// ---- Statistics --------------------------------------------------------------------------------

// An empty matrix has no element (0, 0) to start from: NaN.
double Matrix::minVal() const { return rows && cols ? minVal(0, 0, rows, cols) : std::nan(""); }
double Matrix::maxVal() const { return rows && cols ? maxVal(0, 0, rows, cols) : std::nan(""); }

// The start value is read from (row, col) even when nr or nc is 0, so that element must exist.
double Matrix::minVal(ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) const {
  double m = (*this)(row, col);
  for (ZvSize i = 0; i < nr; ++i)
    for (ZvSize j = 0; j < nc; ++j)
      if ((*this)(row + i, col + j) < m) m = (*this)(row + i, col + j);
  return m;
}

double Matrix::maxVal(ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) const {
  double m = (*this)(row, col);
  for (ZvSize i = 0; i < nr; ++i)
    for (ZvSize j = 0; j < nc; ++j)
      if ((*this)(row + i, col + j) > m) m = (*this)(row + i, col + j);
  return m;
}

double Matrix::sumVal(ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) const {
  double s = 0.0;
  for (ZvSize i = 0; i < nr; ++i)
    for (ZvSize j = 0; j < nc; ++j) s += (*this)(row + i, col + j);
  return s;
}

// An empty block divides 0.0 by 0.0 and gives NaN.
double Matrix::avgVal(ZvSize row, ZvSize col, ZvSize nr, ZvSize nc) const {
  return sumVal(row, col, nr, nc) / static_cast<double>(nr * nc);
}

double Matrix::trace() const {
  double s = 0.0;
  for (ZvSize i = 0, n = std::min(rows, cols); i < n; ++i) s += (*this)(i, i);
  return s;
}

// The strict comparison keeps the first position in row order among equal maxima. An empty matrix
// gives NaN with position 0, 0, and either pointer may be null.
double Matrix::maxAbsVal(ZvSize* row, ZvSize* col) const {
  double m = rows && cols ? std::fabs(data[0]) : std::nan("");
  ZvSize r = 0, c = 0;
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) {
      const double a = std::fabs((*this)(i, j));
      if (a > m) m = a, r = i, c = j;
    }
  if (row) *row = r;
  if (col) *col = c;
  return m;
}

namespace {

// Largest |p[k * step]| for k < n, first position of the maximum; 0 and index 0 when
// n is 0.
double maxAbsStrided(const double* p, ZvSize n, ZvSize step, ZvSize* index) {
  double m = 0.0;
  ZvSize at = 0;
  if (n) m = std::fabs(p[0]);
  for (ZvSize k = 1; k < n; ++k)
    if (std::fabs(p[k * step]) > m) m = std::fabs(p[k * step]), at = k;
  if (index) *index = at;
  return m;
}

}  // namespace

// An index outside the matrix becomes a length of 0, so the null pointer is not read and the
// answer is 0 at index 0.
double Matrix::maxAbsValForRow(ZvSize row, ZvSize* col) const {
  return maxAbsStrided(row < rows ? rowPtr(row) : nullptr, row < rows ? cols : 0, 1, col);
}

// Walks down a column by using the stride as step: with a stride of 4, column 1 is data[1],
// data[5], data[9].
double Matrix::maxAbsValForCol(ZvSize col, ZvSize* row) const {
  return maxAbsStrided(col < cols ? data + col : nullptr, col < cols ? rows : 0, stride, row);
}

ZvSize Matrix::countNonZeros() const {
  ZvSize n = 0;
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) n += ((*this)(i, j) != 0.0);
  return n;
}

Vector Matrix::row(ZvSize i) const {
  if (cols == 0) return Vector();
  return Vector(cols, rowPtr(i));
}

Vector Matrix::col(ZvSize j) const {
  Vector v;
  if (rows == 0) return v;
  ZvVector_construct(&v, rows, nullptr);
  getCol(v, j);
  return v;
}

Vector Matrix::diag() const {
  Vector v;
  const ZvSize n = std::min(rows, cols);
  if (n == 0) return v;
  ZvVector_construct(&v, n, nullptr);
  for (ZvSize i = 0; i < n; ++i) v.data[i] = *ZvMatrix_offset(this, i, i);
  return v;
}

// ---- Text, binary, stream, debug and MAT-file forms ----------------------------------------------

namespace {

// A 1 x 2 matrix holding 1 and 2 becomes "1,2: 1 2 ", a length of 9. Testing cols first spares a
// pass over the rows of a matrix that has no columns.
unsigned int writeMatrixText(const Matrix& m, io::TextSink sink) {
  sink.putPrintf("%d,%d: ", static_cast<int>(m.rows), static_cast<int>(m.cols));
  if (m.cols)
    for (ZvSize i = 0; i < m.rows; ++i)
      for (ZvSize j = 0; j < m.cols; ++j) sink.putElement(m(i, j));
  return sink.finish();
}

}  // namespace

unsigned int Matrix::writeToString(char* buffer) const { return writeMatrixText(*this, io::TextSink(buffer)); }

unsigned int Matrix::writeToString(std::string& text) const {
  return writeMatrixText(*this, io::TextSink(text));
}

// Returns the number of characters consumed, or 0 on failure. A bad header leaves the matrix as it
// was; a bad element is met after the reassignment, when earlier elements are already stored.
unsigned int Matrix::readFromString(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int32_t r, c;
  if (!io::readInt(p, &r) || *p != ',') return 0;
  ++p;
  if (!io::readInt(p, &c) || *p != ':') return 0;
  ++p;
  // Negative counts, and counts the remaining text cannot hold, fail before anything
  // is allocated.
  if (r < 0 || c < 0) return 0;
  // Both factors are below 2^31, so the 64-bit product cannot overflow.
  const uint64_t count = static_cast<uint64_t>(r) * static_cast<uint64_t>(c);
  if (!io::textCanHold(p, count)) return 0;
  ZvMatrix_assign(this, static_cast<ZvSize>(r), static_cast<ZvSize>(c), 0, nullptr, 0);
  // A matrix without columns has nothing to read, however many rows it announces.
  if (cols)
    for (ZvSize i = 0; i < rows; ++i)
      if (!io::readElements(p, rowPtr(i), cols)) return 0;
  return static_cast<unsigned int>(p - text);
}

unsigned int Matrix::readFromString(const std::string& text) { return readFromString(text.c_str()); }

// A null buffer asks for the size alone: 2 x 3 gives 8 + 48 = 56. Rows are copied one by one so
// that the gap left by a wider stride stays out of the packed form.
unsigned int Matrix::serialize(char* buffer) const {
  const uint32_t size = 8u + 8u * static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  if (!buffer) return size;
  io::put32(buffer, static_cast<uint32_t>(rows));
  io::put32(buffer + 4, static_cast<uint32_t>(cols));
  char* p = buffer + 8;
  if (cols)
    for (ZvSize i = 0; i < rows; ++i, p += 8 * cols) std::memcpy(p, rowPtr(i), static_cast<size_t>(cols) * 8);
  return size;
}

unsigned int Matrix::deserialize(const char* buffer, size_t available) {
  // This must come before the counts are read, and it also keeps available - 8 from wrapping
  // below.
  io::checkLength(8, available);
  const uint32_t r = io::get32(buffer), c = io::get32(buffer + 4);
  const uint64_t count = static_cast<uint64_t>(r) * c;  // 8 * count may exceed 64 bits
  // Compares in elements instead of bytes: with 56 bytes available, 48 / 8 = 6 elements is the
  // most that passes.
  io::checkLength(count, (available - 8) / 8);
  ZvMatrix_assign(this, r, c, c, nullptr, 0);
  if (cols)
    for (ZvSize i = 0; i < rows; ++i) std::memcpy(rowPtr(i), buffer + 8 + 8 * i * cols, static_cast<size_t>(cols) * 8);
  return static_cast<unsigned int>(8 + 8 * count);
}

std::ostream& operator<<(std::ostream& os, const ZvMatrix& m) {
  os << "[" << m.rows << "," << m.cols << "]{";
  for (ZvSize i = 0; i < m.rows; ++i) {
    os << "\n(";
    for (ZvSize j = 0; j < m.cols; ++j) os << " " << m.data[i * m.stride + j];
    os << " )";
  }
  return os << "}";
}

int Matrix::display(char* buffer) const {
  io::TextSink sink(buffer);
  sink.putPrintf("Matrix %d,%d:\n", static_cast<int>(rows), static_cast<int>(cols));
  // The index width follows the largest index, rows - 1: 10 rows need one digit, 11 need two and
  // 101 need three.
  const char* indexFormat = rows <= 10 ? "%.1d " : rows <= 100 ? "%.2d " : "%.3d ";
  for (ZvSize i = 0; i < rows; ++i) {
    sink.putPrintf(indexFormat, static_cast<int>(i));
    char open = '\xB3', close = '\xB3';
    // A lone row is both first and last, so it gets plain brackets before the corner marks are
    // considered.
    if (rows == 1) {
      open = '[', close = ']';
    } else if (i == 0) {
      open = '\xDA', close = '\xBF';
    } else if (i == rows - 1) {
      open = '\xC0', close = '\xD9';
    }
    const char openMark[2] = {open, ' '}, closeMark[2] = {close, '\n'};
    sink.put(openMark, 2);
    for (ZvSize j = 0; j < cols; ++j) sink.putPrintf("%8.7g ", (*this)(i, j));
    sink.put(closeMark, 2);
  }
  return static_cast<int>(sink.finish());
}

void Matrix::saveAsMatlab(const char* path, const char* name) const { io::saveMatFile(path, name, *this); }

}  // namespace zorvek
