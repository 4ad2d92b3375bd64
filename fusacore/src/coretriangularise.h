// Householder QR of the core filter's small row-major arrays with many zero rows.
#pragma once

#include <cstddef>
#include <utility>

namespace zorvek {
namespace fusacore {

// R of the QR decomposition of the rows x kCols array a (row stride kCols, rows at most
// 32) in its upper triangle, by the reflections of Matrix::setQRdecomposition and with
// the same operations in the same order, so the results are equal bit for bit: a row
// whose entry in the reduced column is exactly zero adds nothing to the reflection and
// is not changed by it, so it is left out. The values below the diagonal are what the
// reflections leave there. Throws as setQRdecomposition does on NaN or a singular step.
// rowEnd, when given, bounds the rows looked at for column i to those before rowEnd[i]:
// the caller knows the rows from there on to be zero in columns 0..i (such rows take no
// reflection up to column i, so they are still zero there), which changes no result.
template <size_t kCols>
void triangulariseSparseRows(double* a, size_t rows, const size_t* rowEnd = nullptr);

// The same R for the 2 kCols x kCols array whose row kCols + r is zero before column
// kBlock·(r / kBlock) (a square array over a block-diagonal one, as the time update's
// [(F S)^T; Q^T]): the rows of column i's reflection are rows i + 1 up to the end of
// i's block of the lower rows, all of them taken, sizes known at compile time. A zero
// row adds nothing to a reflection and keeps its values (up to the sign of a zero), so
// the values are those of triangulariseSparseRows with these row ends.
template <size_t kCols, size_t kBlock>
void triangulariseBlockRows(double* a);

// Kernel<1>::run .. Kernel<kWidths>::run, the width known at compile time: widthKernels<
// Kernel, kWidths>()[w - 1] is the kernel of width w.
template <template <size_t> class Kernel, size_t... W>
struct WidthKernelTable {
  static constexpr decltype(&Kernel<1>::run) table[sizeof...(W)] = {&Kernel<W + 1>::run...};
};
template <template <size_t> class Kernel, size_t... W>
constexpr decltype(&Kernel<1>::run) WidthKernelTable<Kernel, W...>::table[sizeof...(W)];

template <template <size_t> class Kernel, size_t... W>
constexpr auto widthKernelTable(std::index_sequence<W...>) {
  return WidthKernelTable<Kernel, W...>::table;
}
template <template <size_t> class Kernel, size_t kWidths>
constexpr auto widthKernels() {
  return widthKernelTable<Kernel>(std::make_index_sequence<kWidths>());
}

}  // namespace fusacore
}  // namespace zorvek
