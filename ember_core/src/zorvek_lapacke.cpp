/*
 * Computes symmetric eigenvalues and singular values by handing column-major copies of row-major
 * matrices to LAPACK. Both decompositions take the same path: check the input, size the outputs,
 * answer the empty case without LAPACK, copy the input, ask for the workspace size, run the driver
 * and copy matrix results back. The driver works on a copy because it overwrites its input array.
 * Temporary arrays are freed on every exit, a throw included.
 */
#include "zorvek_lapacke.h"

#include <lapacke.h>

#include <cstdlib>
#include <iomanip>
#include <memory>
#include <new>

#include "embercore_errors.h"

namespace zorvek {
namespace lapacke {

namespace {

// Storage from malloc has to go back through free, not through the delete of a default unique_ptr.
struct FreeArray {
  void operator()(double* p) const noexcept { std::free(p); }
};
typedef std::unique_ptr<double, FreeArray> Array;

double* allocate(size_t count) {
  // An empty request still asks for one double, so a null result can only mean failure.
  double* p = static_cast<double*>(std::malloc((count ? count : 1) * sizeof(double)));
  if (!p) throw std::bad_alloc();
  return p;
}

void checkInput(const ZvMatrix* a, const char* signature) {
  if (!a) zorvek::throwError(signature, EMBERCORE_MSG_NULL_INPUT);
}

// Gives v n elements (an owned or empty record is resized; a view of another size throws).
void sizeVector(ZvVector* v, size_t n) {
  if (v->size != n) ZvVector_assign(v, n, nullptr);
}

void sizeMatrix(ZvMatrix* m, size_t rows, size_t cols) {
  if (m->rows != rows || m->cols != cols) ZvMatrix_assign(m, rows, cols, 0, nullptr, 0);
}

int workspaceSize(double query) { return query < 1.0 ? 1 : static_cast<int>(query); }

}  // namespace

double* alloc(const ZvMatrix* m) {
  if (!m) return nullptr;
  return allocate(m->rows * m->cols);
}

double* zorvekMatrixToLapackArray(const ZvMatrix& m) {
  double* a = allocate(m.rows * m.cols);
  // The stride falls away here: in a 2 x 3 matrix, element (1, 2) moves from data[stride + 2] to
  // a[1 + 2·2] = a[5].
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = 0; j < m.cols; ++j) a[i + j * m.rows] = m.data[i * m.stride + j];
  return a;
}

void lapackArrayToZorvekMatrix(const double* a, ZvMatrix& m) {
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = 0; j < m.cols; ++j) m.data[i * m.stride + j] = a[i + j * m.rows];
}

void symmetricEigen(const ZvMatrix* A, ZvVector* w, ZvMatrix* Z) {
  checkInput(A, EMBERCORE_SIG_SYMMETRICEIGEN);
  if (A->rows != A->cols) zorvek::throwError(EMBERCORE_SIG_SYMMETRICEIGEN, EMBERCORE_MSG_NOT_SQUARE_INPUT);
  const lapack_int n = static_cast<lapack_int>(A->rows);
  sizeVector(w, A->rows);
  if (Z) sizeMatrix(Z, A->rows, A->rows);
  if (n == 0) return;
  const char jobz = Z ? 'V' : 'N';
  Array a(zorvekMatrixToLapackArray(*A));
  double query = 0.0;
  // A workspace length of -1 makes the driver only report its preferred length in query; nothing
  // is decomposed yet.
  lapack_int info =
      LAPACKE_dsyev_work(LAPACK_COL_MAJOR, jobz, 'U', n, a.get(), n, w->data, &query, -1);
  if (info != 0) zorvek::throwError("", EMBERCORE_MSG_DSYEV_FAILED);
  const int lwork = workspaceSize(query);
  Array work(allocate(lwork));
  // With 'V' the driver replaces a by the eigenvectors, which is why a itself is copied to Z
  // below. Eigenvalues go straight into w, so w may already be overwritten when this throws.
  info = LAPACKE_dsyev_work(LAPACK_COL_MAJOR, jobz, 'U', n, a.get(), n, w->data, work.get(), lwork);
  if (info != 0) zorvek::throwError("", EMBERCORE_MSG_DSYEV_FAILED);
  if (Z) lapackArrayToZorvekMatrix(a.get(), *Z);
}

void SVDecomposition(const ZvMatrix* A, ZvVector* s, ZvMatrix* U, ZvMatrix* VT) {
  checkInput(A, EMBERCORE_SIG_SVD);
  const size_t m = A->rows, n = A->cols;
  sizeVector(s, m < n ? m : n);
  if (U) sizeMatrix(U, m, m);
  if (VT) sizeMatrix(VT, n, n);
  // An empty matrix gets identity factors: 3 x 0 gives an empty s, a 3 x 3 identity U and a 0 x 0
  // VT.
  if (m == 0 || n == 0) {
    if (U) {
      ZvMatrix_setZero(U);
      for (size_t i = 0; i < m; ++i) U->data[i * U->stride + i] = 1.0;
    }
    if (VT) {
      ZvMatrix_setZero(VT);
      for (size_t i = 0; i < n; ++i) VT->data[i * VT->stride + i] = 1.0;
    }
    return;
  }
  const char jobu = U ? 'A' : 'N', jobvt = VT ? 'A' : 'N';
  Array a(zorvekMatrixToLapackArray(*A));
  Array u(U ? allocate(m * m) : nullptr), vt(VT ? allocate(n * n) : nullptr);
  const lapack_int lm = static_cast<lapack_int>(m), ln = static_cast<lapack_int>(n);
  // LAPACK requires leading dimensions of at least 1 even for a factor that is not computed and
  // whose array is null.
  const lapack_int ldu = U ? lm : 1, ldvt = VT ? ln : 1;
  double query = 0.0;
  lapack_int info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, jobu, jobvt, lm, ln, a.get(), lm, s->data,
                                        u.get(), ldu, vt.get(), ldvt, &query, -1);
  if (info != 0) zorvek::throwError("", EMBERCORE_MSG_DGESVD_FAILED);
  const int lwork = workspaceSize(query);
  Array work(allocate(lwork));
  info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, jobu, jobvt, lm, ln, a.get(), lm, s->data, u.get(), ldu,
                             vt.get(), ldvt, work.get(), lwork);
  if (info != 0) zorvek::throwError("", EMBERCORE_MSG_DGESVD_FAILED);
  if (U) lapackArrayToZorvekMatrix(u.get(), *U);
  if (VT) lapackArrayToZorvekMatrix(vt.get(), *VT);
}

}  // namespace lapacke
}  // namespace zorvek

std::ostream& operator<<(std::ostream& os, const StopWatch& w) {
  os << std::fixed << std::setprecision(3) << 0.0;
  return os;
}

std::ostream& operator<<(std::ostream& os, const StopWatch_noop& w) { return os; }
