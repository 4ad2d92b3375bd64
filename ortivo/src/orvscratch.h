// A matrix with inline storage for small sizes and heap storage beyond them, for the
// temporaries of the per-sample Jacobians.
#pragma once

#include <cstddef>

#include "zorvek_matrix.h"

namespace EmberORV {

template <size_t Inline>
class ScratchMatrix : public zorvek::Matrix {
 public:
  // rows x cols zeros.
  ScratchMatrix(size_t rows, size_t cols) {
    if (rows == 0 || cols == 0) return;
    if (rows * cols <= Inline) {
      this->data = m_inline, this->rows = rows, this->cols = cols, this->stride = cols;
      this->flags = ZV_DATA_BORROWED;
      for (size_t k = 0; k < rows * cols; ++k) m_inline[k] = 0.0;
    } else {
      static_cast<zorvek::Matrix&>(*this) = zorvek::Matrix(rows, cols);
    }
  }
  ScratchMatrix(const ScratchMatrix&) = delete;
  ScratchMatrix& operator=(const ScratchMatrix&) = delete;

 private:
  double m_inline[Inline];
};

}  // namespace EmberORV
