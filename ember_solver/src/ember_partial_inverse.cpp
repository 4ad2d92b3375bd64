// Diagonals of inverses: Takahashi recursion on the sparse Cholesky factor, LU solves
// per unit vector, triangular solves for a square-root system.
#include "ember_partial_inverse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ember_columns.h"
#include "ember_errors.h"
#include "ember_solver.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

extern "C" {
#include <cholmod.h>
}

namespace zorvek {

namespace {

// Computes selected entries of an inverse from a factor instead of forming the whole inverse. In
// the Cholesky path the solver's factor is wrapped as a compressed-column matrix without taking
// ownership, copied to give the result its pattern, overwritten in place by the recursion and put
// back into the input's ordering before the diagonal is read. The other paths solve one unit
// vector per diagonal entry. The sparse class relies on ascending row indices within each column,
// because its lookups are binary searches. CHOLMOD settings have to be in place before the
// factorisation runs.
template <typename X>
X* allocArray(size_t n) {
  // A request for zero elements still allocates one, since malloc(0) may return null and would be
  // mistaken for running out of memory.
  void* p = std::malloc((n ? n : 1) * sizeof(X));
  if (!p) throw std::bad_alloc();
  return static_cast<X*>(p);
}

}  // namespace

template <typename I, typename T>
SparseMxMatrix<I, T>::SparseMxMatrix(I rows, I cols, I capacity)
    : m_rows(rows), m_cols(cols), m_capacity(capacity), m_ownsData(true) {
  m_values = allocArray<T>(capacity);
  m_rowIndices = allocArray<I>(capacity);
  m_columnPointers = allocArray<I>(static_cast<size_t>(cols) + 1);
  // All-zero column pointers describe a matrix whose columns are all empty, so the object is
  // consistent before anything is filled in.
  std::memset(m_columnPointers, 0, (static_cast<size_t>(cols) + 1) * sizeof(I));
}

// Wraps existing arrays without copying them. With ownsData set they must come from malloc,
// because release() hands them to std::free.
template <typename I, typename T>
SparseMxMatrix<I, T>::SparseMxMatrix(I rows, I cols, I capacity, T* values, I* rowIndices,
                                     I* columnPointers, bool ownsData)
    : m_rows(rows),
      m_cols(cols),
      m_capacity(capacity),
      m_values(values),
      m_rowIndices(rowIndices),
      m_columnPointers(columnPointers),
      m_ownsData(ownsData) {}

template <typename I, typename T>
SparseMxMatrix<I, T>::~SparseMxMatrix() {
  release();
}

template <typename I, typename T>
void SparseMxMatrix<I, T>::release() noexcept {
  if (m_ownsData) {
    std::free(m_values);
    std::free(m_rowIndices);
    std::free(m_columnPointers);
  }
  // Nulling the pointers makes a second release() harmless and lets copy() recognise a matrix that
  // has lost its storage.
  m_values = nullptr;
  m_rowIndices = nullptr;
  m_columnPointers = nullptr;
}

template <typename I, typename T>
void SparseMxMatrix<I, T>::copy(const SparseMxMatrix& other) {
  const I nnz = other.nnz();
  // All checks come before the first write, so a failed copy leaves the target as it was. The row
  // count may differ and is taken over; the column count may not, because the pointer array is not
  // reallocated.
  if (other.m_cols != m_cols || nnz > m_capacity || !m_columnPointers)
    ember_solver::detail::fail("zorvek::SparseMxMatrix::copy " EMBER_MSG_SIZE_MISMATCH);
  m_rows = other.m_rows;
  std::memcpy(m_columnPointers, other.m_columnPointers, (static_cast<size_t>(m_cols) + 1) * sizeof(I));
  std::memcpy(m_values, other.m_values, static_cast<size_t>(nnz) * sizeof(T));
  std::memcpy(m_rowIndices, other.m_rowIndices, static_cast<size_t>(nnz) * sizeof(I));
}

// Takes over the other matrix's arrays by pointer, not by value. The other's ownership flag stays
// as it is, so the caller must see to it that just one of the two owns the arrays.
template <typename I, typename T>
void SparseMxMatrix<I, T>::clone(SparseMxMatrix& other, bool ownsData) {
  // Going on to release() here would free the very arrays about to be adopted, so a self-clone
  // changes the flag and nothing else.
  if (&other == this) {
    m_ownsData = ownsData;
    return;
  }
  release();
  m_rows = other.m_rows;
  m_cols = other.m_cols;
  m_capacity = other.m_capacity;
  m_values = other.m_values;
  m_rowIndices = other.m_rowIndices;
  m_columnPointers = other.m_columnPointers;
  m_ownsData = ownsData;
}

// Replaces one column from a dense array of m_rows values, dropping zeros, by rebuilding all three
// arrays. Scanning rows upwards keeps the new column sorted for at().
template <typename I, typename T>
void SparseMxMatrix<I, T>::setCol(I col, const T* values, I capacity) {
  if (col >= m_cols) ember_solver::detail::fail("zorvek::SparseMxMatrix::setCol " EMBER_MSG_SIZE_MISMATCH);
  size_t fresh = 0;
  for (I r = 0; r < m_rows; ++r)
    if (values[r] != T(0)) ++fresh;
  // Room for the result even when the caller's capacity is short.
  const size_t needed = nnz() - (m_columnPointers[col + 1] - m_columnPointers[col]) + fresh;
  // With 5 entries stored, 2 of them in this column, and 3 non-zeros coming in, needed is 5 - 2 +
  // 3 = 6; a caller's capacity of 4 is raised to 6.
  const size_t cap = std::max<size_t>({static_cast<size_t>(capacity), needed, 1});
  T* x = allocArray<T>(cap);
  I* ri = allocArray<I>(cap);
  I* cp = allocArray<I>(static_cast<size_t>(m_cols) + 1);
  size_t k = 0;
  for (I j = 0; j < m_cols; ++j) {
    cp[j] = static_cast<I>(k);
    if (j == col) {
      for (I r = 0; r < m_rows; ++r)
        if (values[r] != T(0)) ri[k] = r, x[k++] = values[r];
    } else {
      for (I p = m_columnPointers[j]; p < m_columnPointers[j + 1]; ++p)
        ri[k] = m_rowIndices[p], x[k++] = m_values[p];
    }
  }
  cp[m_cols] = static_cast<I>(k);
  // The temporary does not own the arrays, so its destructor leaves them alone once clone() has
  // made this matrix their owner. The old arrays are freed inside clone(), after the loop above
  // has finished reading them.
  SparseMxMatrix fresh_(m_rows, m_cols, static_cast<I>(cap), x, ri, cp, false);
  clone(fresh_, true);
}

// Binary search within one column; a position that is not stored reads as zero.
template <typename I, typename T>
T SparseMxMatrix<I, T>::at(I r, I c) const {
  const I* begin = m_rowIndices + m_columnPointers[c];
  const I* end = m_rowIndices + m_columnPointers[c + 1];
  const I* p = std::lower_bound(begin, end, r);
  return p != end && *p == r ? m_values[p - m_rowIndices] : T(0);
}

// Uses Z·L = inverse(Lᵀ), which is upper triangular with 1/L(i,i) on its diagonal, to solve for
// Z's entries on L's pattern. Z must arrive with that pattern, as a copy of L does. For L = [2 0;
// 1 3], row 1 gives Z(1,1) = 1/3·1/3 = 1/9 and Z(1,0) = -1/2·(1·1/9) = -1/18; row 0 then gives
// Z(0,0) = 1/2·(1/2 + 1/18) = 5/18.
template <typename I, typename T>
void SparseMxMatrix<I, T>::partialInverseCholesky(SparseMxMatrix& Z, const I* perm) const {
  const I n = m_cols;
  const I* Lp = m_columnPointers;
  const I* Li = m_rowIndices;
  const T* Lx = m_values;
  I* Zp = Z.m_columnPointers;
  I* Zi = Z.m_rowIndices;
  T* Zx = Z.m_values;

  std::vector<T> c(n);
  for (I j = 0; j < n; ++j) c[j] = at(j, j);

  // Row-wise form of L: columns ascending within each row.
  std::vector<I> rowStart(static_cast<size_t>(n) + 1, 0);
  for (I p = 0; p < Lp[n]; ++p) ++rowStart[Li[p] + 1];
  for (I i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
  // fill is a moving copy of the row starts, so rowStart itself stays intact for the main loop.
  std::vector<I> rowCol(Lp[n]), fill(rowStart.begin(), rowStart.end() - 1);
  for (I j = 0; j < n; ++j)
    for (I p = Lp[j]; p < Lp[j + 1]; ++p) rowCol[fill[Li[p]]++] = j;

  // Row i of Z, dense; only the entries written are reset afterwards.
  std::vector<T> w(n, T(0));
  // The sum includes the diagonal term L(j,j)·w[j], which adds nothing because w[j] is still zero
  // when column j is reached.
  auto columnDot = [&](I j) {
    T s = T(0);
    for (I p = Lp[j]; p < Lp[j + 1]; ++p) s += Lx[p] * w[Li[p]];
    return s;
  };
  auto slot = [&](I r, I col) -> T* {
    I* begin = Zi + Zp[col];
    I* end = Zi + Zp[col + 1];
    I* p = std::lower_bound(begin, end, r);
    return p != end && *p == r ? Zx + (p - Zi) : nullptr;
  };
  // The decrement sits in the condition so that an unsigned index can count down through 0 without
  // wrapping inside the body.
  for (I i = n; i-- > 0;) {
    // Z(k, i) for k > i is final (rows below were done first).
    for (I p = Zp[i]; p < Zp[i + 1]; ++p)
      if (Zi[p] > i) w[Zi[p]] = Zx[p];
    // Columns must run from high to low: Z(i,j) needs the Z(i,k) with k > j, which earlier steps
    // of this loop have just put into w.
    for (I q = rowStart[i + 1]; q-- > rowStart[i];) {
      const I j = rowCol[q];
      if (j == i) {
        const T zii = (T(1) / c[i]) * (T(1) / c[i] - columnDot(i));
        if (T* z = slot(i, i)) *z = zii;
        w[i] = zii;
      } else {
        const T zij = -(T(1) / c[j]) * columnDot(j);
        if (T* z = slot(i, j)) *z = zij;
        w[j] = zij;
      }
    }
    // Both the loaded column and the computed row are cleared, since columnDot() for the next row
    // counts on zeros wherever nothing was written. Clearing all of w would cost n steps per row.
    for (I p = Zp[i]; p < Zp[i + 1]; ++p) w[Zi[p]] = T(0);
    for (I q = rowStart[i]; q < rowStart[i + 1]; ++q) w[rowCol[q]] = T(0);
  }

  if (!perm) return;
  // Back to A's ordering: column j is column t[j] of Z with row k renamed perm[k].
  std::vector<I> t(n);
  // Inverts the permutation: perm = {2, 0, 1} gives t = {1, 2, 0}, so column 0 of the result comes
  // from column 1 of Z.
  for (I k = 0; k < n; ++k) t[perm[k]] = k;
  const I nnzZ = Zp[n];
  std::vector<I> np(static_cast<size_t>(n) + 1), ni(nnzZ);
  std::vector<T> nx(nnzZ);
  std::vector<std::pair<I, T>> column;
  I k = 0;
  for (I j = 0; j < n; ++j) {
    np[j] = k;
    const I src = t[j];
    column.clear();
    for (I p = Zp[src]; p < Zp[src + 1]; ++p) column.emplace_back(perm[Zi[p]], Zx[p]);
    // Renaming rows breaks their ascending order, and at() needs it back.
    std::sort(column.begin(), column.end(),
              [](const std::pair<I, T>& a, const std::pair<I, T>& b) { return a.first < b.first; });
    for (const auto& e : column) ni[k] = e.first, nx[k++] = e.second;
  }
  np[n] = k;
  // The entry count is unchanged, so the result fits Z's arrays. It is built aside because Z is
  // read until the last column is done.
  std::copy(np.begin(), np.end(), Zp);
  std::copy(ni.begin(), ni.end(), Zi);
  std::copy(nx.begin(), nx.end(), Zx);
}

// The member templates are defined in this source file, so another index or value type needs its
// own instantiation here.
template class SparseMxMatrix<unsigned int, double>;

}  // namespace zorvek

namespace ember_solver {

namespace {

typedef zorvek::SparseMxMatrix<unsigned int, double> SparseMx;

// d gets exactly n elements (a view of another size throws).
void sizeResult(ZvVector& d, size_t n) {
  if (d.size != n) ZvVector_assign(&d, n, nullptr);
}

// Simplicial, packed, monotonic L·L^T factor settings.
void simplicialLL(cholmod_common* c) {
  // CHOLMOD ignores the other final_ settings while final_asis is set. The L·Lᵀ form matters
  // because the recursion divides by L's own diagonal, where an L·D·Lᵀ factor would hold D.
  c->final_asis = 0;
  c->final_super = 0;
  c->final_ll = 1;
  c->final_pack = 1;
  c->final_monotonic = 1;
}

// Cholesky factorisation of A on s; throws when no Cholesky factor came out.
cholmod_sparse* factorToSparse(Solver& s, Factorisation& f, const ProtoSparse& A,
                               const char* caller) {
  if (A.rows() != A.cols())
    detail::fail(std::string("ember_solver::") + caller + " matrix not square");
  f.setCholmod(true);
  s.factorise(A, &f);
  if (!f.isCholmod() || !f.cholmodFactor())
    detail::fail(std::string("ember_solver::") + caller +
                 " no Cholesky factor (the symbolic analysis failed)");
  // The caller owns the returned matrix and must release it with cholmod_free_sparse on the same
  // common.
  cholmod_sparse* L = cholmod_factor_to_sparse(f.cholmodFactor(), s.common());
  if (!L) detail::failCholmod("cholmod_factor_to_sparse", s.common()->status);
  return L;
}

}  // namespace

void partialInverse(const ProtoSparse& A, bool symmetric, ZvVector& d) {
  if (symmetric)
    partialInverseChol(A, d);
  else
    partialInverseLU(A, d);
}

void partialInverseChol(const ProtoSparse& A, ZvVector& d) {
  Solver s(3);
  simplicialLL(s.common());
  // Declared after the solver it points to, so it is destroyed first.
  Factorisation f(&s);
  cholmod_sparse* Ls = factorToSparse(s, f, A, "partialInverseChol");
  const unsigned n = static_cast<unsigned>(Ls->ncol);
  try {
    sizeResult(d, n);
    // A borrowed view: CHOLMOD keeps ownership of the arrays, which are freed through Ls below.
    SparseMx L(n, n, static_cast<unsigned>(Ls->nzmax), static_cast<double*>(Ls->x),
               static_cast<unsigned*>(Ls->i), static_cast<unsigned*>(Ls->p), false);
    SparseMx Z(n, n, L.nnz());
    Z.copy(L);
    L.partialInverseCholesky(Z, static_cast<const unsigned*>(f.cholmodFactor()->Perm));
    for (unsigned i = 0; i < n; ++i) d.data[i] = Z.at(i, i);
  } catch (...) {
    cholmod_free_sparse(&Ls, s.common());
    throw;
  }
  cholmod_free_sparse(&Ls, s.common());
}

// Solves A·x = e_i for each i and keeps just x[i]. The same factorisation object goes to every
// solve.
void partialInverseLU(const ProtoSparse& A, ZvVector& d) {
  Solver s(3);
  Factorisation f(&s);
  const uint64_t n = std::min(A.rows(), A.cols());
  sizeResult(d, n);
  zorvek::Vector x(A.cols()), e(A.rows());
  for (uint64_t i = 0; i < n; ++i) {
    e[i] = 1.0;
    s.solveGeneric(A, x, e, false, &f, i == 0);
    d.data[i] = x[i];
    e[i] = 0.0;
  }
}

// Gives the diagonal of the inverse of RᵀR for upper triangular R: solve Rᵀy = e_i, then R·x = y,
// and keep x[i]. With R = [2 1; 0 3] and i = 0, y = (1/2, -1/6) and x[0] = 5/18.
void partialInverseSqrt(const ZvMatrix& R, ZvVector& d) {
  if (R.rows != R.cols) detail::fail("ember_solver::partialInverseSqrt matrix not square");
  const ZvSize n = R.rows;
  const zorvek::Matrix Rv(n, n, R.stride, R.data, ZV_DATA_BORROWED);
  zorvek::Matrix Rt(n, n);
  if (n) Rt.setTransposeOf(Rv);
  sizeResult(d, n);
  zorvek::Vector e(n), y(n), x(n);
  for (ZvSize i = 0; i < n; ++i) {
    e[i] = 1.0;
    y.setLeftDivideTriL(Rt, e);
    x.setLeftDivideTriU(Rv, y);
    d.data[i] = x[i];
    e[i] = 0.0;
  }
}

void choleskyFactor(const ProtoSparse& A, ProtoSparse& L, unsigned int* perm) {
  Solver s(3);
  cholmod_common* c = s.common();
  simplicialLL(c);
  // Without perm the caller could not learn of a reordering, so A's own order is kept.
  // Postordering is switched off too, as it would permute the columns by itself.
  if (!perm) {
    c->nmethods = 1;
    c->method[0].ordering = CHOLMOD_NATURAL;
    c->postorder = 0;
  }
  Factorisation f(&s);
  cholmod_sparse* Ls = factorToSparse(s, f, A, "choleskyFactor");
  const size_t n = Ls->ncol;
  const int* p = static_cast<const int*>(Ls->p);
  const int* ri = static_cast<const int*>(Ls->i);
  const double* x = static_cast<const double*>(Ls->x);
  try {
    L = ProtoSparse();
    L.setSize(n, n);
    // The extra one keeps the argument above zero, because reserve(0) picks a default size
    // instead.
    L.reserve(static_cast<uint64_t>(p[n]) + 1);
    for (size_t j = 0; j < n; ++j)
      for (int k = p[j]; k < p[j + 1]; ++k) L.addElement(ri[k], j, x[k]);
    L.sortElements();
    if (perm) {
      const int* P = static_cast<const int*>(f.cholmodFactor()->Perm);
      // Row k of L belongs to row perm[k] of A; a factor without a permutation yields the
      // identity.
      for (size_t k = 0; k < n; ++k) perm[k] = P ? static_cast<unsigned>(P[k]) : k;
    }
  } catch (...) {
    cholmod_free_sparse(&Ls, c);
    throw;
  }
  cholmod_free_sparse(&Ls, c);
}

// Builds an upper triangular pattern, fill included; the stored values are positive marks, not
// entries of an inverse. Just the entries of A below the diagonal steer it. With entries at (1,0)
// and (2,0), step 0 marks row 0 in columns 1 and 2, and step 1 then adds (1,2) although A has
// nothing at (2,1).
void partialInverseLDLMinimalSet(const ProtoSparse& A, ProtoSparse& out) {
  const uint64_t n = A.rows();
  if (A.cols() != n) detail::fail("ember_solver::partialInverseLDLMinimalSet matrix not square");
  const size_t cap = static_cast<size_t>(A.nz()) + 1;
  std::vector<int> Sp(n + 1), Si(cap);
  std::vector<double> Sx(cap);
  detail::fillCompressedColumns(A, Sp.data(), Si.data(), Sx.data());

  // Z column by column, rows ascending; starts as the identity.
  std::vector<std::vector<std::pair<uint64_t, double>>> Z(n);
  for (uint64_t i = 0; i < n; ++i) Z[i].emplace_back(i, 1.0);
  std::vector<double> a(n, 0.0), b(n, 0.0);
  std::vector<uint64_t> touchedA, touchedB;
  for (uint64_t i = 0; i < n; ++i) {
    for (const auto& z : Z[i]) b[z.first] = z.second, touchedB.push_back(z.first);
    for (uint64_t j = 0; j <= i; ++j) {
      if (b[j] == 0.0) continue;
      for (int q = Sp[j]; q < Sp[j + 1]; ++q) {
        const uint64_t r = static_cast<uint64_t>(Si[q]);
        // Marks set here lie ahead of j, so the same ascending sweep reaches them later and
        // follows chains of dependencies.
        if (j < r && r <= i) b[r] = 1.0, touchedB.push_back(r);
        if (r >= i && r > j) a[r] = 1.0, touchedA.push_back(r);
      }
    }
    for (const auto& z : Z[i]) b[z.first] += z.second;
    b[i] += a[i];
    touchedB.push_back(i);
    // The diagonal mark has been folded into b[i], so it is cleared before a is spread along row
    // i.
    a[i] = 0.0;
    // Column i: the non-zeros of b.
    std::sort(touchedB.begin(), touchedB.end());
    touchedB.erase(std::unique(touchedB.begin(), touchedB.end()), touchedB.end());
    Z[i].clear();
    for (uint64_t r : touchedB)
      if (b[r] != 0.0) Z[i].emplace_back(r, b[r]);
    // Row i extends into the columns where a is set.
    std::sort(touchedA.begin(), touchedA.end());
    touchedA.erase(std::unique(touchedA.begin(), touchedA.end()), touchedA.end());
    for (uint64_t j : touchedA) {
      if (j == i || a[j] == 0.0) continue;
      auto& col = Z[j];
      // Inserting at the lower bound keeps each column ascending without a later sort.
      auto it = std::lower_bound(col.begin(), col.end(), i,
                                 [](const std::pair<uint64_t, double>& e, uint64_t r) { return e.first < r; });
      if (it != col.end() && it->first == i)
        it->second += a[j];
      else
        col.insert(it, std::make_pair(i, a[j]));
    }
    // The touched lists name every index set in this step, so a and b return to all zeros without
    // a full sweep.
    for (uint64_t r : touchedA) a[r] = 0.0;
    for (uint64_t r : touchedB) b[r] = 0.0;
    touchedA.clear();
    touchedB.clear();
  }
  size_t count = 0;
  for (const auto& col : Z) count += col.size();
  out = ProtoSparse();
  out.setSize(n, n);
  out.reserve(count + 1);
  for (uint64_t j = 0; j < n; ++j)
    for (const auto& z : Z[j]) out.addElement(z.first, j, z.second);
  out.sortElements();
}

}  // namespace ember_solver
