// Thin wrappers of two LAPACK drivers for the engine's dense linear algebra (singular
// value and symmetric eigen decompositions), and the stop-watch types printed in the
// solve-information lines.
//
// LAPACK works on column-major arrays; the row-major matrices with a stride are copied
// in and out. Arrays returned by these functions are released with free().
#pragma once

#include <ostream>

#include "zvtypes/zvmatrix.h"

namespace zorvek {
namespace lapacke {

// Uninitialised rows·cols doubles, null for a null m.
double* alloc(const ZvMatrix* m);
// m in column-major order (rows·cols values).
double* zorvekMatrixToLapackArray(const ZvMatrix& m);
// m(i, j) = a[i + j·m.rows] over m's current size.
void lapackArrayToZorvekMatrix(const double* a, ZvMatrix& m);

// Eigenvalues (ascending) of the symmetric n x n matrix A (upper triangle read) into w;
// with Z also the eigenvectors, column k for w[k]. Outputs of another size are resized
// (a view of the wrong size throws).
void symmetricEigen(const ZvMatrix* A, ZvVector* w, ZvMatrix* Z);
// A = U·diag(s)·VT for the m x n matrix A, s descending; U (m x m) and VT (n x n)
// are computed when given. Outputs of another size are resized as above.
void SVDecomposition(const ZvMatrix* A, ZvVector* s, ZvMatrix* U, ZvMatrix* VT);

}  // namespace lapacke
}  // namespace zorvek

// Timers without state: the system measures no time with them.
struct StopWatch {};
struct StopWatch_noop {};

// Fixed notation with 3 decimals (kept on os), then the elapsed time 0.000.
std::ostream& operator<<(std::ostream& os, const StopWatch& w);
std::ostream& operator<<(std::ostream& os, const StopWatch_noop& w);
