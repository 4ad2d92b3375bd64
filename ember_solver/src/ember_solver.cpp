// Solver over CHOLMOD (symmetric) and UMFPACK (general).
#include "ember_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ember_columns.h"
#include "ember_errors.h"
#include "ember_largepages.h"

extern "C" {
#include <cholmod.h>
#include <umfpack.h>
}

namespace ember_solver {

namespace detail {

namespace {

// The fill of a triplet list already in compressed order (positions strictly increasing:
// sorted, no repeats), checked as it goes; false at the first triplet out of that order.
bool fillIfCompressed(const std::vector<MatrixElement>& elements, uint64_t cols, int* Ap, int* Ai,
                      double* Ax, bool upperOnly, size_t& count) {
  size_t k = 0;
  uint64_t col = 0, previous = 0;
  bool first = true;
  Ap[0] = 0;
  for (const MatrixElement& e : elements) {
    const uint64_t key = e.key();
    if (!first && key <= previous) return false;
    first = false;
    previous = key;
    if (upperOnly && e.row > e.col) continue;
    while (col < e.col) Ap[++col] = static_cast<int>(k);
    Ai[k] = static_cast<int>(e.row);
    Ax[k++] = e.value;
  }
  while (col < cols) Ap[++col] = static_cast<int>(k);
  count = k;
  return true;
}

}  // namespace

size_t fillCompressedColumns(const ProtoSparse& A, int* Ap, int* Ai, double* Ax, bool upperOnly) {
  const uint64_t cols = A.cols();
  size_t k = 0;
  if (const zorvek::Matrix* dense = A.dense()) {
    for (uint64_t j = 0; j < cols; ++j) {
      Ap[j] = static_cast<int>(k);
      const uint64_t end = upperOnly ? std::min<uint64_t>(A.rows(), j + 1) : A.rows();
      for (uint64_t i = 0; i < end; ++i) {
        const double x = (*dense)(i, j);
        if (std::fabs(x) > 2.220446049250313e-16) {
          Ai[k] = static_cast<int>(i);
          Ax[k++] = x;
        }
      }
    }
    Ap[cols] = static_cast<int>(k);
    return k;
  }
  size_t compressed = 0;
  if (fillIfCompressed(A.elements(), cols, Ap, Ai, Ax, upperOnly, compressed)) return compressed;
  const_cast<ProtoSparse&>(A).sortElements();
  uint64_t col = 0;
  Ap[0] = 0;
  for (const MatrixElement& e : A.elements()) {
    if (upperOnly && e.row > e.col) continue;
    while (col < e.col) Ap[++col] = static_cast<int>(k);
    if (k > static_cast<size_t>(Ap[col]) && Ai[k - 1] == static_cast<int>(e.row)) {
      Ax[k - 1] += e.value;
    } else {
      Ai[k] = static_cast<int>(e.row);
      Ax[k++] = e.value;
    }
  }
  while (col < cols) Ap[++col] = static_cast<int>(k);
  return k;
}

}  // namespace detail

namespace {

// The dense n x m CHOLMOD copy of B, column-major.
cholmod_dense* toCholmodDense(const ZvMatrix& B, cholmod_common* c) {
  cholmod_dense* d = cholmod_allocate_dense(B.rows, B.cols, B.rows, CHOLMOD_REAL, c);
  if (!d) detail::failCholmod("cholmod_allocate_dense", c->status);
  double* x = static_cast<double*>(d->x);
  for (ZvSize j = 0; j < B.cols; ++j)
    for (ZvSize i = 0; i < B.rows; ++i) x[j * B.rows + i] = B.data[i * B.stride + j];
  return d;
}

// The row indices and values of a newly allocated M, before they are written.
void adviseSparse(const cholmod_sparse* M) {
  adviseLargePages(M->i, M->nzmax * sizeof(int));
  adviseLargePages(M->x, M->nzmax * sizeof(double));
}

// X gets the rows x cols shape (resized when it may be, otherwise it must have it).
void shapeResult(ZvMatrix& X, ZvSize rows, ZvSize cols) {
  if (X.rows == rows && X.cols == cols) return;
  ZvMatrix_assign(&X, rows, cols, cols, nullptr, 0);
}

}  // namespace

// ---- Conversion ------------------------------------------------------------------------------

void protoSparseToCholmodSparse(const ProtoSparse& A, cholmod_sparse*& out, cholmod_common* c) {
  out = cholmod_allocate_sparse(A.rows(), A.cols(), A.nz(), 1, 1, 1, CHOLMOD_REAL, c);
  if (!out) detail::failCholmod("cholmod_allocate_sparse", c->status);
  detail::fillCompressedColumns(A, static_cast<int*>(out->p), static_cast<int*>(out->i),
                                static_cast<double*>(out->x));
}

// ---- Factorisation -------------------------------------------------------------------------------

Factorisation::Factorisation(Solver* s) : m_solver(s) {}

Factorisation::~Factorisation() { clear(); }

void Factorisation::clear() {
  delete[] m_values;
  delete[] m_rowIndices;
  delete[] m_columnPointers;
  m_values = nullptr;
  m_rowIndices = nullptr;
  m_columnPointers = nullptr;
  if (m_numeric) umfpack_di_free_numeric(&m_numeric);
  m_numeric = nullptr;
  if (m_cholmodFactor) cholmod_free_factor(&m_cholmodFactor, m_solver->common());
  if (m_cholmodMatrix) cholmod_free_sparse(&m_cholmodMatrix, m_solver->common());
  if (m_permutedLower) cholmod_free_sparse(&m_permutedLower, m_solver->common());
  if (m_permutedUpper) cholmod_free_sparse(&m_permutedUpper, m_solver->common());
  m_cholmodFactor = nullptr;
  m_cholmodMatrix = nullptr;
  m_permutedLower = nullptr;
  m_permutedUpper = nullptr;
  m_permutedFrom.clear();
  m_analysisId = 0;
}

void Factorisation::init(int rows, int cols, int nnz) {
  clear();
  m_rows = rows;
  m_cols = cols;
  m_values = new double[nnz > 0 ? nnz : 1];
  m_rowIndices = new int[nnz > 0 ? nnz : 1];
  m_columnPointers = new int[cols + 1];
}

void Factorisation::init(const ProtoSparse& A) {
  const_cast<ProtoSparse&>(A).sortElements();
  init(static_cast<int>(A.rows()), static_cast<int>(A.cols()), static_cast<int>(A.nz()));
  detail::fillCompressedColumns(A, m_columnPointers, m_rowIndices, m_values);
}

// ---- Analysis reuse ------------------------------------------------------------------------------

namespace {

// The settings of a CHOLMOD common block that the symbolic analysis depends on.
std::vector<double> analysisSettings(const cholmod_common* c) {
  std::vector<double> v = {static_cast<double>(c->nmethods),
                           static_cast<double>(c->postorder),
                           static_cast<double>(c->supernodal),
                           c->supernodal_switch,
                           static_cast<double>(c->default_nesdis),
                           c->metis_memory,
                           c->metis_dswitch,
                           static_cast<double>(c->metis_nswitch),
                           static_cast<double>(c->itype),
                           static_cast<double>(c->dtype)};
  for (const auto& m : c->method)
    v.insert(v.end(), {m.prune_dense, m.prune_dense2, m.nd_oksep, static_cast<double>(m.nd_small),
                       static_cast<double>(m.aggressive), static_cast<double>(m.order_for_lu),
                       static_cast<double>(m.nd_compress), static_cast<double>(m.nd_camd),
                       static_cast<double>(m.nd_components), static_cast<double>(m.ordering)});
  return v;
}

bool samePattern(const cholmod_sparse* A, const std::vector<int>& p, const std::vector<int>& i) {
  if (p.size() != A->ncol + 1 || A->nrow != A->ncol) return false;
  const int* ap = static_cast<const int*>(A->p);
  if (std::memcmp(ap, p.data(), p.size() * sizeof(int)) != 0) return false;
  const size_t nz = static_cast<size_t>(ap[A->ncol]);
  return nz == i.size() && (nz == 0 || std::memcmp(A->i, i.data(), nz * sizeof(int)) == 0);
}

}  // namespace

// The analyses of the last two patterns analysed (a problem's first matrix may lack the
// entries that are exactly zero at its start, the next ones have them), the latest first.
struct Solver::AnalysisCache {
  struct Entry {
    cholmod_factor* symbolic = nullptr;
    uint64_t id = 0;  // from 1
    std::vector<int> columnPointers, rowIndices;
    std::vector<double> settings;
  };
  static constexpr size_t kKept = 2;
  cholmod_common* common = nullptr;
  uint64_t lastId = 0;
  std::vector<Entry> entries;

  explicit AnalysisCache(cholmod_common* c) : common(c) {}
  ~AnalysisCache() {
    while (!entries.empty()) drop(entries.size() - 1);
  }
  void drop(size_t k) {
    if (entries[k].symbolic) cholmod_free_factor(&entries[k].symbolic, common);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // The entry made under these settings for A's pattern, or null.
  Entry* find(const cholmod_sparse* A, const std::vector<double>& settings) {
    for (Entry& e : entries)
      if (e.settings == settings && samePattern(A, e.columnPointers, e.rowIndices)) return &e;
    return nullptr;
  }
};

// The symbolic analysis of A (sorted and packed, upper triangle), and in id the number of
// the kept analysis it is (0: none): a copy of a kept one when A has the pattern it was
// made for under the same settings (the analysis depends on nothing else), otherwise a new
// one, which is kept. Null when CHOLMOD cannot make it.
cholmod_factor* Solver::analyse(cholmod_sparse* A, uint64_t& id) {
  AnalysisCache& cache = *m_analysis;
  id = 0;
  std::vector<double> settings = analysisSettings(m_common);
  if (AnalysisCache::Entry* e = cache.find(A, settings)) {
    cholmod_factor* L = cholmod_copy_factor(e->symbolic, m_common);
    const size_t k = static_cast<size_t>(e - cache.entries.data());
    if (L) {
      std::rotate(cache.entries.begin(), cache.entries.begin() + static_cast<std::ptrdiff_t>(k),
                  cache.entries.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      id = cache.entries.front().id;
      return L;
    }
    cache.drop(k);
  }
  cholmod_factor* L = cholmod_analyze(A, m_common);
  if (!L) return nullptr;
  // Kept only when a copy can be made; the analysis itself is returned either way.
  const int status = m_common->status;
  AnalysisCache::Entry e;
  e.symbolic = cholmod_copy_factor(L, m_common);
  m_common->status = status;
  if (e.symbolic) {
    if (cache.entries.size() == AnalysisCache::kKept) cache.drop(cache.entries.size() - 1);
    const int* ap = static_cast<const int*>(A->p);
    e.columnPointers.assign(ap, ap + A->ncol + 1);
    const int* ai = static_cast<const int*>(A->i);
    reserveLarge(e.rowIndices, static_cast<size_t>(ap[A->ncol]));
    e.rowIndices.assign(ai, ai + ap[A->ncol]);
    e.settings = std::move(settings);
    e.id = id = ++cache.lastId;
    cache.entries.insert(cache.entries.begin(), std::move(e));
  }
  return L;
}

bool Solver::keptAnalysisFits(const Factorisation& f, const cholmod_sparse* A) const {
  if (f.m_analysisId == 0) return false;
  for (const AnalysisCache::Entry& e : m_analysis->entries)
    if (e.id == f.m_analysisId)
      return e.settings == analysisSettings(m_common) && samePattern(A, e.columnPointers, e.rowIndices);
  return false;
}

// The library's factorisation of a matrix with its upper triangle in use, for a factor kept
// as it comes out (final_asis), when the factor already holds a numeric factorisation of a
// matrix with the same pattern: the lower triangle of A(p,p) goes to the supernodal
// factorisation, the upper one to the simplicial factorisation (on a factor set back to
// the identity it starts from). That matrix and the factor keep their storage; the first
// refactorisation makes it by the library's transposes, recording where each value came
// from, and later ones gather the values in that order.
void Solver::refactorise(Factorisation& f) {
  cholmod_factor* L = f.m_cholmodFactor;
  cholmod_sparse* A = f.m_cholmodMatrix;
  const size_t nz = static_cast<size_t>(static_cast<const int*>(A->p)[A->ncol]);
  cholmod_sparse*& handed = L->is_super ? f.m_permutedLower : f.m_permutedUpper;
  std::vector<int>& from = f.m_permutedFrom;
  m_common->status = CHOLMOD_OK;
  double* Ax = static_cast<double*>(A->x);
  if (!handed || from.empty() || from.size() != nz) {
    from.clear();
    auto kept = [&](cholmod_sparse*& M, int stype) {
      if (M && M->nzmax < nz) cholmod_free_sparse(&M, m_common);
      if (!M) {
        M = cholmod_allocate_sparse(A->ncol, A->nrow, nz, 1, 1, stype, CHOLMOD_REAL, m_common);
        if (M) adviseSparse(M);
      }
      return M != nullptr;
    };
    // The transposes carry the position of each value in A instead of the value.
    std::vector<double> values;
    reserveLarge(values, nz);
    values.assign(Ax, Ax + nz);
    for (size_t k = 0; k < nz; ++k) Ax[k] = static_cast<double>(k);
    int* perm = L->ordering == CHOLMOD_NATURAL ? nullptr : static_cast<int*>(L->Perm);
    cholmod_sparse*& lower = f.m_permutedLower;
    cholmod_sparse*& upper = f.m_permutedUpper;
    const bool made = kept(lower, -1) && cholmod_transpose_sym(A, 2, perm, lower, m_common) &&
                      (L->is_super || (kept(upper, 1) && cholmod_transpose_sym(lower, 2, nullptr, upper, m_common)));
    std::copy(values.begin(), values.end(), Ax);
    if (!made) return;
    if (!L->is_super) cholmod_free_sparse(&f.m_permutedLower, m_common);
    const double* position = static_cast<const double*>(handed->x);
    reserveLarge(from, nz);
    from.resize(nz);
    for (size_t k = 0; k < nz; ++k) from[k] = static_cast<int>(position[k]);
  }
  double* Hx = static_cast<double*>(handed->x);
  for (size_t k = 0; k < nz; ++k) Hx[k] = Ax[from[k]];
  double beta[2] = {0.0, 0.0};
  if (L->is_super) {
    cholmod_super_numeric(handed, nullptr, beta, L, m_common);
    return;
  }
  int* Lp = static_cast<int*>(L->p);
  int* Li = static_cast<int*>(L->i);
  int* Lnz = static_cast<int*>(L->nz);
  double* Lx = static_cast<double*>(L->x);
  for (size_t k = 0; k < L->n; ++k) {
    Li[Lp[k]] = static_cast<int>(k);
    Lx[Lp[k]] = 1.0;
    Lnz[k] = 1;
  }
  L->minor = L->n;
  cholmod_rowfac(handed, nullptr, beta, 0, L->n, L, m_common);
}

// ---- Solver ------------------------------------------------------------------------------------------

Solver::Solver(int method) : m_timings(new zorvek::Vector(6)) {
  if (method < 0 || method > CHOLMOD_MAXMETHODS)
    detail::fail("ember_solver::Solver::Solver(int) ordering method out of range");
  m_common = new cholmod_common;
  cholmod_start(m_common);
  // Library messages would go to the standard output of the host program.
  m_common->print = 0;
  m_common->nmethods = 1;
  if (method > 0) std::swap(m_common->method[0], m_common->method[method]);
  m_analysis.reset(new AnalysisCache(m_common));
}

Solver::~Solver() {
  m_work.reset();
  m_analysis.reset();
  cholmod_finish(m_common);
  delete m_common;
}

void Solver::factoriseUmfpack(const ProtoSparse& A, Factorisation& f) {
  f.m_isCholmod = false;
  f.init(A);
  void* symbolic = nullptr;
  int status = umfpack_di_symbolic(f.m_rows, f.m_cols, f.m_columnPointers, f.m_rowIndices,
                                   f.m_values, &symbolic, nullptr, nullptr);
  if (status != UMFPACK_OK) {
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
    f.clear();
    detail::failUmfpack("umfpack_di_symbolic", status);
  }
  status = umfpack_di_numeric(f.m_columnPointers, f.m_rowIndices, f.m_values, symbolic,
                              &f.m_numeric, nullptr, nullptr);
  umfpack_di_free_symbolic(&symbolic);
  // The determinant warnings leave usable factors; a singular matrix does not.
  if (status < 0 || status == UMFPACK_WARNING_singular_matrix) {
    f.clear();
    detail::failUmfpack("umfpack_di_numeric", status);
  }
}

void Solver::factoriseCholmod(const ProtoSparse& A, Factorisation& f) {
  f.m_isCholmod = true;
  // What an earlier factorisation left: only CHOLMOD storage for a matrix of this size is kept.
  if (f.m_numeric) umfpack_di_free_numeric(&f.m_numeric);
  f.m_numeric = nullptr;
  delete[] f.m_values;
  delete[] f.m_rowIndices;
  delete[] f.m_columnPointers;
  f.m_values = nullptr;
  f.m_rowIndices = nullptr;
  f.m_columnPointers = nullptr;
  cholmod_sparse*& M = f.m_cholmodMatrix;
  if (M && (M->nrow != A.rows() || M->ncol != A.cols() || M->nzmax < std::max<uint64_t>(A.nz(), 1))) f.clear();
  f.m_rows = static_cast<int>(A.rows());
  f.m_cols = static_cast<int>(A.cols());
  // The matrix is marked symmetric with its upper triangle in use (stype 1): the analysis
  // and the factorisation read no entry below the diagonal, so those are not copied and
  // not carried through the permutations.
  if (!M) {
    M = cholmod_allocate_sparse(A.rows(), A.cols(), A.nz(), 1, 1, 1, CHOLMOD_REAL, m_common);
    if (M) adviseSparse(M);
  }
  if (!M) {
    const int status = m_common->status;
    f.clear();
    detail::failCholmod("cholmod_allocate_sparse", status);
  }
  detail::fillCompressedColumns(A, static_cast<int*>(M->p), static_cast<int*>(M->i), static_cast<double*>(M->x),
                                true);
  cholmod_factor*& L = f.m_cholmodFactor;
  // A factor kept from the last factorisation of this pattern is factorised anew in place.
  const bool refactor = L && L->xtype == CHOLMOD_REAL && m_common->final_asis && L->n == M->ncol &&
                        (L->is_super || !L->is_ll) && keptAnalysisFits(f, M);
  if (refactor) {
    refactorise(f);
  } else {
    if (L) cholmod_free_factor(&L, m_common);
    f.m_permutedFrom.clear();
    L = analyse(M, f.m_analysisId);
    if (!L) {
      if (m_common->status == CHOLMOD_OUT_OF_MEMORY) {
        f.clear();
        throw std::bad_alloc();
      }
      // No analysis: the general factorisation takes over.
      f.clear();
      factoriseUmfpack(A, f);
      return;
    }
    cholmod_factorize(M, L, m_common);
  }
  const int status = m_common->status;
  size_t minor = L->minor;
  const size_t n = L->n;
  if (status == CHOLMOD_OK && minor == n && !L->is_ll && !L->is_super) {
    // A simplicial L·D·L^T factor also exists for indefinite matrices; a Cholesky
    // factorisation needs every pivot of D positive.
    const int* p = static_cast<const int*>(L->p);
    const double* x = static_cast<const double*>(L->x);
    for (size_t j = 0; j < n; ++j)
      if (!(x[p[j]] > 0.0)) {
        minor = j;
        break;
      }
  }
  if (status < CHOLMOD_OK || status == CHOLMOD_NOT_POSDEF || minor < n) {
    f.clear();
    detail::failCholmod("cholmod_factorize", status == CHOLMOD_OK ? CHOLMOD_NOT_POSDEF : status,
                        ", minor = " + std::to_string(minor));
  }
}

void Solver::solveCholmod(Factorisation& f, ZvMatrix& X, const ZvMatrix& B) {
  cholmod_common* c = f.m_solver->common();
  cholmod_dense* b = toCholmodDense(B, c);
  cholmod_dense* x = cholmod_solve(CHOLMOD_A, f.m_cholmodFactor, b, c);
  cholmod_free_dense(&b, c);
  if (!x) detail::fail(EMBER_MSG_CHOLMOD_SOLVE);
  const double* v = static_cast<const double*>(x->x);
  for (ZvSize j = 0; j < X.cols; ++j)
    for (ZvSize i = 0; i < X.rows; ++i) X.data[i * X.stride + j] = v[j * X.rows + i];
  cholmod_free_dense(&x, c);
}

void Solver::solveUmfpack(Factorisation& f, ZvMatrix& X, const ZvMatrix& B) {
  const ZvSize n = B.rows, m = B.cols, nx = X.rows;
  // One column per row of the work matrices.
  std::vector<double> bt(n * m), xt(nx * m);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < m; ++j) bt[j * n + i] = B.data[i * B.stride + j];
  for (ZvSize j = 0; j < m; ++j) {
    const int status = umfpack_di_solve(UMFPACK_A, f.m_columnPointers, f.m_rowIndices, f.m_values,
                                        xt.data() + j * nx, bt.data() + j * n, f.m_numeric,
                                        nullptr, nullptr);
    if (status != UMFPACK_OK) detail::failUmfpack("umfpack_di_solve", status);
  }
  for (ZvSize i = 0; i < nx; ++i)
    for (ZvSize j = 0; j < m; ++j) X.data[i * X.stride + j] = xt[j * nx + i];
}

void Solver::solveGeneric(const ProtoSparse& A, ZvMatrix& X, const ZvMatrix& B, bool symmetric,
                          Factorisation* f, bool factorise, bool solve) {
  ZvVector_setZero(m_timings.get());
  if (solve) {
    if (B.rows != A.rows())
      detail::fail("ember_solver::Solver::solveGeneric right-hand side size mismatch");
    shapeResult(X, A.cols(), B.cols);
  }
  if (!f) {
    if (!m_work) m_work.reset(new Factorisation(this));
    f = m_work.get();
    factorise = true;
  }
  if (factorise) {
    // The storage of a factorisation by the same solver may serve again.
    if (f->m_solver != this || !symmetric) f->clear();
    f->m_solver = this;
    if (symmetric)
      factoriseCholmod(A, *f);
    else
      factoriseUmfpack(A, *f);
  } else if (!f->hasFactor()) {
    detail::fail("ember_solver::Solver::solveGeneric no factorisation to reuse");
  }
  if (!solve) return;
  // The kind held decides: a symmetric request whose analysis failed was factorised by LU.
  if (f->m_isCholmod)
    solveCholmod(*f, X, B);
  else
    solveUmfpack(*f, X, B);
}

void Solver::solveGeneric(const ProtoSparse& A, ZvVector& x, const ZvVector& b, bool symmetric,
                          Factorisation* f, bool factorise) {
  const ZvMatrix B{b.data, b.size, 1, 1, ZV_DATA_BORROWED};
  if (b.size != A.rows())
    detail::fail("ember_solver::Solver::solveGeneric right-hand side size mismatch");
  if (x.size != A.cols()) ZvVector_assign(&x, A.cols(), nullptr);
  ZvMatrix X{x.data, x.size, 1, 1, ZV_DATA_BORROWED};
  solveGeneric(A, X, B, symmetric, f, factorise, true);
}

void Solver::factorise(const ProtoSparse& A, Factorisation* f) {
  ZvMatrix X{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  const ZvMatrix B{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  solveGeneric(A, X, B, f ? f->isCholmod() : false, f, true, false);
}

void Solver::lastSolveTimes(zorvek::Vector& times, ZvStringArray& labels) const {
  static const ZvStringArray kLabels = [] {
    ZvStringArray l;
    for (const char* s : {"Total", "Convert", "Factorization", "B", "SolveX", "ExtractX"}) {
      const ZvString item(s);
      ZvArray_append(&l, &item);
    }
    return l;
  }();
  times = *m_timings;
  if (ZvArray_compare(&labels, &kLabels) != 0) labels = kLabels;
}

}  // namespace ember_solver
