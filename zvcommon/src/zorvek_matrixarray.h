// Ordered list of dense matrices, normally all of one size, with conversions to one
// vertically stacked matrix and to a rank-3 tensor, and text and binary forms.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zorvek_matrix.h"
#include "zorvek_tensor.h"

namespace zorvek {

class MatrixArray {
 public:
  MatrixArray() = default;
  // count matrices of rows x cols.
  MatrixArray(ZvSize rows, ZvSize cols, ZvSize count);
  // The same; count <= 0 appends nothing, a negative count throws std::length_error.
  MatrixArray(int rows, int cols, int count);

  // Every matrix resized to rows x cols (contents not kept) and the array made count
  // long; count -1 keeps the number of matrices, any other negative count empties it.
  void resizeAll(int rows, int cols, int count);
  void zeroAll();
  // Same number of matrices, each pair equal within tolerance.
  bool isEqual(const MatrixArray& other, double tolerance) const;

  // The matrices stacked vertically; all must have the first one's size, otherwise
  // ZvException "Size mismatch in MatrixArray::toMatrix".
  Matrix toMatrix() const;
  // Splits a stacked matrix into the matrices already present (see the error texts).
  void fromMatrix(const Matrix& m);
  // {count, rows, cols}, matrix k at flat offset k * rows * cols.
  Tensor toTensor() const;

  // Count (int32), then each matrix's binary form; a null buffer only sizes.
  int serialize(char* buffer) const;
  // Reads at most length bytes; returns the bytes used, or 0 (array unchanged) when
  // the input is shorter than it announces.
  int deserialize(const char* buffer, size_t length);
  // "%d: " with the count, then each matrix's text form.
  int writeToString(char* buffer) const;
  int writeToString(std::string& text) const;
  // Characters used; 0 when the count cannot be read or exceeds the text. A matrix
  // that fails to read adds nothing and the next one starts at the same place.
  int readFromString(const char* text);
  int readFromString(const std::string& text) { return readFromString(text.c_str()); }

  std::vector<Matrix> matrices;
};

}  // namespace zorvek
