/*
 * Keeps a vector of matrices and converts it as a whole to and from other forms. The first matrix
 * sets the size that stacking, splitting and the tensor copy demand of the rest. Text and binary
 * forms put the count in front and leave each matrix to its own reader or writer; a writer given a
 * null buffer only returns the length. The binary reader swaps in a finished array, whereas the
 * text reader resizes this one before reading into it.
 */
#include "zorvek_matrixarray.h"

#include <cstdio>
#include <cstring>

#include "zorvek_errors.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

bool sameSize(const ZvMatrix& m, ZvSize rows, ZvSize cols) { return m.rows == rows && m.cols == cols; }

// Smallest binary form of one matrix: rows and cols.
const size_t kMatrixHeaderBytes = 8;

// True when the matrix form at p (rows and cols as 32-bit numbers, then the
// elements) lies within available bytes; checked before the matrix allocates.
bool matrixFormFits(const char* p, size_t available) {
  if (available < kMatrixHeaderBytes) return false;
  uint32_t rows, cols;
  std::memcpy(&rows, p, 4);
  std::memcpy(&cols, p + 4, 4);
  uint64_t elements = uint64_t(rows) * cols;  // at most (2^32 - 1)^2: no overflow
  // Dividing the space avoids multiplying elements by 8, which could overflow. With 40 bytes
  // available, 32 / 8 = 4 elements fit: 2 x 2 passes, 2 x 3 does not.
  return elements <= (available - kMatrixHeaderBytes) / 8;
}

}  // namespace

MatrixArray::MatrixArray(ZvSize rows, ZvSize cols, ZvSize count) {
  matrices.reserve(static_cast<size_t>(count));
  for (ZvSize k = 0; k < count; ++k) matrices.emplace_back(rows, cols);
}

MatrixArray::MatrixArray(int rows, int cols, int count) {
  // A negative count becomes a huge size_t: std::length_error.
  matrices.reserve(static_cast<size_t>(static_cast<ptrdiff_t>(count)));
  for (int k = 0; k < count; ++k)
    matrices.emplace_back(static_cast<ZvSize>(rows), static_cast<ZvSize>(cols));
}

void MatrixArray::resizeAll(int rows, int cols, int count) {
  size_t target = count == -1 ? matrices.size() : count < 0 ? 0 : static_cast<size_t>(count);
  // Surplus matrices go first, so they are not resized in vain; the remaining ones are resized
  // before new ones are appended.
  if (matrices.size() > target) matrices.resize(target);
  for (Matrix& m : matrices) ZvMatrix_assign(&m, static_cast<ZvSize>(rows), static_cast<ZvSize>(cols), 0, nullptr, 0);
  matrices.reserve(target);
  while (matrices.size() < target) matrices.emplace_back(static_cast<ZvSize>(rows), static_cast<ZvSize>(cols));
}

void MatrixArray::zeroAll() {
  for (Matrix& m : matrices) ZvMatrix_setZero(&m);
}

bool MatrixArray::isEqual(const MatrixArray& other, double tolerance) const {
  if (matrices.size() != other.matrices.size()) return false;
  for (size_t k = 0; k < matrices.size(); ++k)
    if (!matrices[k].isEqual(other.matrices[k], tolerance)) return false;
  return true;
}

Matrix MatrixArray::toMatrix() const {
  if (matrices.empty()) return Matrix();
  const ZvSize r = matrices[0].rows, c = matrices[0].cols;
  // Three 2 x 4 matrices give a 6 x 4 result, with matrix 2 starting at row 2 · 2 = 4.
  Matrix stacked(matrices.size() * r, c);
  for (size_t k = 0; k < matrices.size(); ++k) {
    if (!sameSize(matrices[k], r, c)) throw ZvException(ZV_MSG_MATRIXARRAY_TOMATRIX_SIZE);
    stacked.setSub_mat(matrices[k], k * r, 0, r, c, 0, 0);
  }
  return stacked;
}

void MatrixArray::fromMatrix(const Matrix& m) {
  const bool emptySource = ZvMatrix_empty(&m) != 0;
  if (matrices.empty()) {
    if (emptySource) return;
    throw ZvException(ZV_MSG_MATRIXARRAY_NOT_PRESIZED);
  }
  if (emptySource) return;
  const ZvSize r = matrices[0].rows, c = matrices[0].cols;
  // The matrices present decide the split: two of 3 x 4 accept only a 6 x 4 source, and matrix 1
  // takes rows 3 to 5.
  if (m.rows != matrices.size() * r || m.cols != c) throw ZvException(ZV_MSG_MATRIXARRAY_FROMMATRIX_SIZE);
  for (size_t k = 0; k < matrices.size(); ++k) {
    if (!sameSize(matrices[k], r, c)) throw ZvException(ZV_MSG_MATRIXARRAY_FROMMATRIX_PRESIZE);
    matrices[k].setSub_mat(m, 0, 0, r, c, k * r, 0);
  }
}

Tensor MatrixArray::toTensor() const {
  if (matrices.empty()) return Tensor();
  const ZvSize r = matrices[0].rows, c = matrices[0].cols;
  Tensor t({matrices.size(), r, c});
  for (size_t k = 0; k < matrices.size(); ++k) {
    if (!sameSize(matrices[k], r, c)) throw ZvException(ZV_MSG_MATRIXARRAY_TOTENSOR_SIZE);
    matrices[k].toArray(t.data() + k * r * c);
  }
  return t;
}

// ---- Forms ----------------------------------------------------------------------------------

int MatrixArray::serialize(char* buffer) const {
  int32_t n = static_cast<int32_t>(matrices.size());
  // total is both the byte count and the next write position, so sizing and writing follow the
  // same path.
  size_t total = 4;
  if (buffer) std::memcpy(buffer, &n, 4);
  for (const Matrix& m : matrices) total += m.serialize(buffer ? buffer + total : nullptr);
  return static_cast<int>(total);
}

int MatrixArray::deserialize(const char* buffer, size_t length) {
  if (!buffer || length < 4) return 0;
  int32_t n;
  std::memcpy(&n, buffer, 4);
  size_t rest = length - 4;
  // Every matrix takes at least its header: larger counts fail before allocating.
  size_t count = n == -1 ? matrices.size() : n < 0 ? 0 : static_cast<size_t>(n);
  if (count > rest / kMatrixHeaderBytes) return 0;
  // Read into a fresh array, so a truncated input changes nothing.
  MatrixArray fresh;
  fresh.resizeAll(1, 1, static_cast<int>(count));
  size_t used = 4;
  for (Matrix& m : fresh.matrices) {
    // The count check covered headers only; the elements are tested here against the bytes the
    // earlier matrices left.
    if (!matrixFormFits(buffer + used, length - used)) return 0;
    used += m.deserialize(buffer + used, length - used);
  }
  matrices.swap(fresh.matrices);
  return static_cast<int>(used);
}

int MatrixArray::writeToString(char* buffer) const {
  char prefix[256];
  int n = std::snprintf(prefix, sizeof prefix, "%d: ", static_cast<int>(matrices.size()));
  // The extra byte is the terminating zero, so an array without matrices still yields a complete
  // string; the first matrix's text starts on top of it. The buffer needs one byte more than the
  // returned length.
  if (buffer) std::memcpy(buffer, prefix, static_cast<size_t>(n) + 1);
  size_t total = static_cast<size_t>(n);
  for (const Matrix& m : matrices) total += m.writeToString(buffer ? buffer + total : nullptr);
  return static_cast<int>(total);
}

int MatrixArray::writeToString(std::string& text) const {
  size_t length = static_cast<size_t>(writeToString(static_cast<char*>(nullptr)));
  std::vector<char> buffer(length + 1);
  writeToString(buffer.data());
  text.append(buffer.data(), length);
  return static_cast<int>(length);
}

int MatrixArray::readFromString(const char* text) {
  if (!text) return 0;
  int n = 0;
  int used = -1;
  // sscanf returns 1 once the number is read, even if the colon is missing; %n is then not stored
  // and used stays -1. "3: " gives used = 2, while "3 x" returns 0.
  if (std::sscanf(text, "%d:%n", &n, &used) != 1 || used < 0) return 0;
  const char* p = text + used;
  // Every matrix text takes at least one character: larger counts fail before allocating.
  if (n > 0 && static_cast<size_t>(n) > std::strlen(p)) return 0;
  // Counts below 1 pass the test above: -1 keeps the present number of matrices, 0 and other
  // negatives empty the array.
  resizeAll(1, 1, n);
  for (Matrix& m : matrices) p += m.readFromString(p);
  return static_cast<int>(p - text);
}

}  // namespace zorvek
