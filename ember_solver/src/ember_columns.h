// Compressed-column form of a ProtoSparse, shared by both factorisations.
#pragma once

#include "ember_protosparse.h"

namespace ember_solver {
namespace detail {

// Columns in order, rows ascending within a column. Triplets: sorted (in place),
// repeated positions summed, zeros kept. Dense form: values above machine epsilon.
// columnPointers holds cols + 1 entries, the other arrays at least A.nz(); returns the
// number of values written. upperOnly: only the entries on and above the diagonal.
size_t fillCompressedColumns(const ProtoSparse& A, int* columnPointers, int* rowIndices,
                             double* values, bool upperOnly = false);

}  // namespace detail
}  // namespace ember_solver
