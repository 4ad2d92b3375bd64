// Products of the dense matrix: the plain product, the recursive product of large
// operands (seven products on exact halves, eight-block split otherwise), the
// transposed, accumulating, block-diagonal, congruence, triangular and vector forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorvek_matrix.h"
#include "zorvek_matrix_fixed.h"
#include "zorvek_matrix_util.h"

namespace zorvek {

namespace detail {

// Computes dense matrix products into destinations whose shape the caller has already set. The
// general path tries a fixed-size routine first, then splits large operands recursively and leaves
// the rest to register kernels that sum each element in ascending k. Recursion passes through one
// helper that either splits again or ends in the plain product, while thread-local counters record
// which strategy ran. The transposed, accumulating, Kronecker and congruence forms reuse these two
// engines under the same size test. Destinations of products must not overlap the operands,
// because results are written while operands are still being read.
ProductPaths& productPaths() {
  static thread_local ProductPaths paths;
  return paths;
}

}  // namespace detail

namespace {

using util::at;
using util::rowOf;

constexpr ZvSize kBlockedAbove = 258;

// All three dimensions must exceed the limit, so a single small one keeps the plain product: 259 x
// 259 x 259 is split, 259 x 259 x 258 is not.
inline bool useBlocked(ZvSize rows, ZvSize cols, ZvSize inner) {
  return rows > kBlockedAbove && cols > kBlockedAbove && inner > kBlockedAbove;
}

// Owned scratch matrix, released on every path.
struct ProductScratch : Matrix {
  // With a zero dimension no construction takes place and the base keeps its default state.
  ProductScratch(ZvSize r, ZvSize c) {
    if (r && c) ZvMatrix_construct(this, r, c, c, nullptr, 0);
  }
};

#if defined(__SSE2__)

// R rows by 4 columns of c = a·b in registers; sums in ascending k from +0, each
// product rounded before it is added (no fused multiply-add).
template <int R>
inline void kernel4(const double* a, ZvSize sa, const double* b, ZvSize sb, double* c, ZvSize sc, ZvSize p) {
  // lo gathers columns 0 and 1, hi columns 2 and 3. The old contents of c are never read, so c may
  // be uninitialised, and p = 0 stores zeros.
  __m128d lo[R], hi[R];
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm_setzero_pd();
  for (ZvSize k = 0; k < p; ++k) {
    const double* bk = b + k * sb;
    const __m128d b0 = _mm_loadu_pd(bk), b1 = _mm_loadu_pd(bk + 2);
    for (int r = 0; r < R; ++r) {
      const __m128d x = _mm_set1_pd(a[r * sa + k]);
      lo[r] = _mm_add_pd(lo[r], _mm_mul_pd(x, b0));
      hi[r] = _mm_add_pd(hi[r], _mm_mul_pd(x, b1));
    }
  }
  for (int r = 0; r < R; ++r) {
    _mm_storeu_pd(c + r * sc, lo[r]);
    _mm_storeu_pd(c + r * sc + 2, hi[r]);
  }
}

// R rows by 2 columns.
template <int R>
inline void kernel2(const double* a, ZvSize sa, const double* b, ZvSize sb, double* c, ZvSize sc, ZvSize p) {
  __m128d acc[R];
  for (int r = 0; r < R; ++r) acc[r] = _mm_setzero_pd();
  for (ZvSize k = 0; k < p; ++k) {
    const __m128d b0 = _mm_loadu_pd(b + k * sb);
    for (int r = 0; r < R; ++r) acc[r] = _mm_add_pd(acc[r], _mm_mul_pd(_mm_set1_pd(a[r * sa + k]), b0));
  }
  for (int r = 0; r < R; ++r) _mm_storeu_pd(c + r * sc, acc[r]);
}

// R rows of a by four rows of b of c = a·bᵀ: element (r, j) is the dot product of
// row r of a and row j of b, summed in ascending k from +0.
template <int R>
inline void kernelT4(const double* a, ZvSize sa, const double* b, ZvSize sb, double* c, ZvSize sc, ZvSize p) {
  const double* b0 = b;
  const double* b1 = b0 + sb;
  const double* b2 = b1 + sb;
  const double* b3 = b2 + sb;
  __m128d lo[R], hi[R];
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm_setzero_pd();
  for (ZvSize k = 0; k < p; ++k) {
    // _mm_set_pd takes the high lane first, so b0[k] lands in the low lane and its sum is stored
    // in column 0, b1's in column 1.
    const __m128d x01 = _mm_set_pd(b1[k], b0[k]), x23 = _mm_set_pd(b3[k], b2[k]);
    for (int r = 0; r < R; ++r) {
      const __m128d x = _mm_set1_pd(a[r * sa + k]);
      lo[r] = _mm_add_pd(lo[r], _mm_mul_pd(x, x01));
      hi[r] = _mm_add_pd(hi[r], _mm_mul_pd(x, x23));
    }
  }
  for (int r = 0; r < R; ++r) {
    _mm_storeu_pd(c + r * sc, lo[r]);
    _mm_storeu_pd(c + r * sc + 2, hi[r]);
  }
}

#endif

// R rows of one column.
template <int R>
inline void kernel1(const double* a, ZvSize sa, const double* b, ZvSize sb, double* c, ZvSize sc, ZvSize p) {
  double acc[R];
  for (int r = 0; r < R; ++r) acc[r] = 0.0;
  for (ZvSize k = 0; k < p; ++k) {
    const double x = b[k * sb];
    for (int r = 0; r < R; ++r) acc[r] += a[r * sa + k] * x;
  }
  for (int r = 0; r < R; ++r) c[r * sc] = acc[r];
}

// c = a·b over c's shape and a's columns; every element sums its terms in ascending k
// starting from +0, which gives the textbook loop's bits whatever the traversal.
void plainProduct(ZvMatrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize m = c.rows, q = c.cols, p = a.cols;
  // A true result ends the product here; the check sits in this function too because several
  // callers reach it without going through matMulMat.
  if (detail::fixedProduct(c, a, b)) return;
  // j0 carries over between the column loops. With SSE2 and q = 7, columns 0-3 go to kernel4, 4-5
  // to kernel2 and 6 to kernel1; without SSE2 it stays 0 and the last loop does every column.
  ZvSize j0 = 0;
  const double* ad = a.data;
  const ZvSize sa = a.stride, sb = b.stride, sc = c.stride;
#if defined(__SSE2__)
  // Blocks of four, then two columns: four rows at a time, then the remaining rows.
  for (; j0 + 4 <= q; j0 += 4) {
    ZvSize i = 0;
    for (; i + 4 <= m; i += 4) kernel4<4>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
    for (; i < m; ++i) kernel4<1>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
  }
  for (; j0 + 2 <= q; j0 += 2) {
    ZvSize i = 0;
    for (; i + 4 <= m; i += 4) kernel2<4>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
    for (; i < m; ++i) kernel2<1>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
  }
#endif
  for (; j0 < q; ++j0) {
    ZvSize i = 0;
    for (; i + 4 <= m; i += 4) kernel1<4>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
    for (; i < m; ++i) kernel1<1>(ad + i * sa, sa, b.data + j0, sb, c.data + i * sc + j0, sc, p);
  }
}

// Uninitialised scratch doubles from the C library, released on every path; hands
// out contiguous matrix headers over consecutive pieces of it.
class ScratchBlock {
 public:
  // n = 0 allocates nothing and leaves a null pointer, which free accepts.
  explicit ScratchBlock(ZvSize n) : m_data(nullptr) {
    if (n && !(m_data = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)))))
      throw std::bad_alloc();
  }
  ~ScratchBlock() { std::free(m_data); }
  // A copy would free the same block twice.
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  // Piece k of pieces of r x c elements, as an r x c matrix.
  Matrix matrix(ZvSize k, ZvSize r, ZvSize c) const {
    // The offset k * r * c places pieces correctly only when all pieces in use together share one
    // shape. The header borrows the memory, so it must not outlive the block.
    return Matrix(r, c, c, m_data ? m_data + k * r * c : nullptr, ZV_DATA_BORROWED);
  }

 private:
  double* m_data;
};

// The view keeps the parent's stride and points into its storage: row 2, column 3 at stride 10
// starts at element 23. Writing through a view changes the parent, even though m is const here.
inline Matrix view(const ZvMatrix& m, ZvSize row, ZvSize col, ZvSize r, ZvSize c) {
  return Matrix(r, c, m.stride, m.data + row * m.stride + col, ZV_DATA_BORROWED);
}

void recursiveProduct(Matrix& c, const ZvMatrix& a, const ZvMatrix& b);

// Only products that are not split further are counted as plain.
inline void subProduct(Matrix& c, const ZvMatrix& a, const ZvMatrix& b, bool recurse) {
  if (recurse) {
    recursiveProduct(c, a, b);
  } else {
    ++detail::productPaths().plainSubProducts;
    plainProduct(c, a, b);
  }
}

void recursiveProduct(Matrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize m = a.rows, p = a.cols, q = b.cols;
  const ZvSize h = m / 2;
  // The test looks at the halves, so another level needs every dimension to be at least 518. A 600
  // x 600 product splits into 300 x 300 blocks, which split once more into 150 x 150 blocks
  // handled by the plain product.
  const bool recurse = m / 2 > kBlockedAbove && p / 2 > kBlockedAbove && q / 2 > kBlockedAbove;
  // The seven-product scheme needs four equal square quarters, hence square operands of even
  // order; an odd order such as 259 takes the eight-block split.
  if (p == m && m % 2 == 0 && b.rows == b.cols) {
    ++detail::productPaths().strassen;
    const ZvSize n = h;
    const Matrix a11 = view(a, 0, 0, n, n), a12 = view(a, 0, n, n, n);
    const Matrix a21 = view(a, n, 0, n, n), a22 = view(a, n, n, n, n);
    const Matrix b11 = view(b, 0, 0, n, n), b12 = view(b, 0, n, n, n);
    const Matrix b21 = view(b, n, 0, n, n), b22 = view(b, n, n, n, n);
    Matrix c11 = view(c, 0, 0, n, n), c12 = view(c, 0, n, n, n);
    Matrix c21 = view(c, n, 0, n, n), c22 = view(c, n, n, n, n);
    // The nine half-size scratch matrices share one uninitialised block; every
    // element is written before it is read.
    ScratchBlock block(9 * n * n);
    Matrix s = block.matrix(0, n, n), t = block.matrix(1, n, n), m1 = block.matrix(2, n, n),
           m2 = block.matrix(3, n, n), m3 = block.matrix(4, n, n), m4 = block.matrix(5, n, n),
           m5 = block.matrix(6, n, n), m6 = block.matrix(7, n, n), m7 = block.matrix(8, n, n);
    // s and t are overwritten for each product, so every subProduct must run before the next sum
    // is formed.
    s.setMatAddMat(a11, a22);
    t.setMatAddMat(b11, b22);
    subProduct(m1, s, t, recurse);
    s.setMatAddMat(a21, a22);
    subProduct(m2, s, b11, recurse);
    s.setMatSubMat(b12, b22);
    subProduct(m3, a11, s, recurse);
    s.setMatSubMat(b21, b11);
    subProduct(m4, a22, s, recurse);
    s.setMatAddMat(a11, a12);
    subProduct(m5, s, b22, recurse);
    s.setMatSubMat(a21, a11);
    t.setMatAddMat(b11, b12);
    subProduct(m6, s, t, recurse);
    s.setMatSubMat(a12, a22);
    t.setMatAddMat(b21, b22);
    subProduct(m7, s, t, recurse);
    // Taking each quarter as one number, a = (1 2; 3 4) and b = (5 6; 7 8) give m1..m7 = 65, 35,
    // -2, 8, 24, 22, -30. Then c11 = 65 + 8 - 24 - 30 = 19, c12 = 22, c21 = 43 and c22 = 65 - 2 -
    // 35 + 22 = 50. The order of the additions is part of the rounding, so reordering them can
    // change the last bits.
    c11.setMatAddMat(m1, m4);
    c11.setMatSubMat(c11, m5);
    c11.setMatAddMat(c11, m7);
    c12.setMatAddMat(m3, m5);
    c21.setMatAddMat(m2, m4);
    c22.setMatAddMat(m1, m3);
    c22.setMatSubMat(c22, m2);
    c22.setMatAddMat(c22, m6);
    return;
  }
  ++detail::productPaths().eightBlock;
  // The inner and column splits are rounded down to even: p = 303 gives 151, then d = 150 with 153
  // left over. An even e also spares the left blocks the single-column kernel under SSE2. The row
  // split h is not rounded.
  const ZvSize d = (p / 2) & ~ZvSize(1), e = (q / 2) & ~ZvSize(1);
  const Matrix a11 = view(a, 0, 0, h, d), a12 = view(a, 0, d, h, p - d);
  const Matrix a21 = view(a, h, 0, m - h, d), a22 = view(a, h, d, m - h, p - d);
  const Matrix b11 = view(b, 0, 0, d, e), b12 = view(b, 0, e, d, q - e);
  const Matrix b21 = view(b, d, 0, p - d, e), b22 = view(b, d, e, p - d, q - e);
  Matrix c11 = view(c, 0, 0, h, e), c12 = view(c, 0, e, h, q - e);
  Matrix c21 = view(c, h, 0, m - h, e), c22 = view(c, h, e, m - h, q - e);
  // One scratch block of the largest product's size, reshaped for each use.
  ScratchBlock block(m && q ? (m - h) * (q - e) : 0);
  // m - h >= h and q - e >= e, so the lower right block is the largest and the other three shapes
  // fit in the same memory.
  Matrix w = block.matrix(0, m - h, q - e);
  // Each quarter of c is the sum of two products: the first is written straight into c, the second
  // goes to w and is added.
  subProduct(c22, a21, b12, recurse);
  subProduct(w, a22, b22, recurse);
  c22.setMatAddMat(c22, w);
  subProduct(c21, a21, b11, recurse);
  // w is reshaped to the narrower left column block over the same memory; its previous contents
  // have already been added to c22.
  static_cast<ZvMatrix&>(w) = block.matrix(0, m - h, e);
  subProduct(w, a22, b21, recurse);
  c21.setMatAddMat(c21, w);
  subProduct(c11, a11, b11, recurse);
  static_cast<ZvMatrix&>(w) = block.matrix(0, h, e);
  subProduct(w, a12, b21, recurse);
  c11.setMatAddMat(c11, w);
  subProduct(c12, a11, b12, recurse);
  static_cast<ZvMatrix&>(w) = block.matrix(0, h, q - e);
  subProduct(w, a12, b22, recurse);
  c12.setMatAddMat(c12, w);
}

}  // namespace

void detail::matMulMat(Matrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  if (detail::fixedProduct(c, a, b)) return;
  if (useBlocked(c.rows, c.cols, a.cols)) {
    recursiveProduct(c, a, b);
  } else {
    plainProduct(c, a, b);
  }
}

// The last parameter is ignored, and the fixed-size routine is still tried inside plainProduct.
void Matrix::setMatMulMatTrivial(const ZvMatrix& a, const ZvMatrix& b, unsigned char) {
  plainProduct(*this, a, b);
}

// There is no size test here, so even small operands are split once; their blocks then go to the
// plain product.
void Matrix::setMatMulMatBlocked(const ZvMatrix& a, const ZvMatrix& b) { recursiveProduct(*this, a, b); }

void Matrix::setSelfAddScaMulMatMulMat(double s, const ZvMatrix& a, const ZvMatrix& b) {
  if (useBlocked(rows, cols, a.cols)) {
    // recursiveProduct overwrites its destination, so the product is built in scratch before it is
    // scaled and added.
    ProductScratch prod(a.rows, b.cols);
    recursiveProduct(prod, a, b);
    for (ZvSize i = 0; i < rows; ++i) {
      double* d = rowPtr(i);
      const double* pr = prod.rowPtr(i);
      for (ZvSize j = 0; j < cols; ++j) d[j] = s * pr[j] + d[j];
    }
    return;
  }
  for (ZvSize i = 0; i < rows; ++i) {
    double* __restrict d = rowPtr(i);
    const double* ar = rowOf(a, i);
    for (ZvSize k = 0; k < a.cols; ++k) {
      // Here s is multiplied into a's element before b's, while the large path scales the finished
      // sum, so the two paths can round differently.
      const double x = s * ar[k];
      // __restrict promises that the destination row does not overlap b. The k-then-j order reads
      // b along its rows.
      const double* __restrict br = rowOf(b, k);
      for (ZvSize j = 0; j < cols; ++j) d[j] += x * br[j];
    }
  }
}

// b is passed untransposed: element (i, j) is row i of a times row j of b, so cols corresponds to
// b.rows.
void Matrix::setMatMulTransMat(const ZvMatrix& a, const ZvMatrix& b) {
  if (useBlocked(rows, cols, a.cols)) {
    setMatMulTransMatBlocked(a, b);
  } else {
    setMatMulTransMatTrivial(a, b);
  }
}

void Matrix::setMatMulTransMatTrivial(const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize p = a.cols, sa = a.stride, sb = b.stride;
  ZvSize j0 = 0;
#if defined(__SSE2__)
  for (; j0 + 4 <= cols; j0 += 4) {
    ZvSize i = 0;
    for (; i + 4 <= rows; i += 4) kernelT4<4>(a.data + i * sa, sa, b.data + j0 * sb, sb, rowPtr(i) + j0, stride, p);
    for (; i < rows; ++i) kernelT4<1>(a.data + i * sa, sa, b.data + j0 * sb, sb, rowPtr(i) + j0, stride, p);
  }
#endif
  // Columns the vector loop left over, for example 4 and 5 when cols = 6, or all of them without
  // SSE2.
  for (ZvSize i = 0; i < rows; ++i) {
    const double* ar = rowOf(a, i);
    double* d = rowPtr(i);
    for (ZvSize j = j0; j < cols; ++j) {
      const double* br = rowOf(b, j);
      double s = 0.0;
      for (ZvSize k = 0; k < p; ++k) s += ar[k] * br[k];
      d[j] = s;
    }
  }
}

void Matrix::setMatMulTransMatBlocked(const ZvMatrix& a, const ZvMatrix& b) {
  // The recursive product takes only untransposed operands, so b is transposed into scratch first.
  ProductScratch bt(b.cols, b.rows);
  for (ZvSize i = 0; i < b.rows; ++i)
    for (ZvSize j = 0; j < b.cols; ++j) bt(j, i) = at(b, i, j);
  recursiveProduct(*this, a, bt);
}

void Matrix::setKronIdMulMatMulMat(const Matrix& a, const Matrix& b) {
  // Guards the division below; the destination is then left untouched.
  if (a.cols == 0) return;
  const ZvSize n = b.rows / a.cols;
  const bool blocked = useBlocked(cols, a.rows, a.cols);
  // Block i of b has a.cols rows and yields a.rows rows of the result. With a 2 x 3 and b of 12
  // rows, n = 4 and block 1 maps rows 3-5 of b to rows 2-3 here.
  for (ZvSize i = 0; i < n; ++i) {
    const Matrix bi = view(b, i * a.cols, 0, a.cols, b.cols);
    Matrix ci = view(*this, i * a.rows, 0, a.rows, cols);
    if (blocked) {
      recursiveProduct(ci, a, bi);
    } else {
      plainProduct(ci, a, bi);
    }
  }
}

void Matrix::setAtBA(const ZvMatrix& a, const ZvMatrix& b) {
  // t holds aᵀ·b, which is then multiplied by a.
  ProductScratch t(a.cols, a.rows);
  for (ZvSize i = 0; i < t.rows; ++i)
    for (ZvSize j = 0; j < t.cols; ++j) {
      // The sum starts from the k = 0 term, not from +0. That row exists whenever this runs, since
      // t.cols equals a.rows.
      double s = at(a, 0, i) * at(b, 0, j);
      for (ZvSize k = 1; k < a.rows; ++k) s += at(a, k, i) * at(b, k, j);
      t(i, j) = s;
    }
  if (useBlocked(rows, cols, t.cols)) {
    recursiveProduct(*this, t, a);
  } else {
    plainProduct(*this, t, a);
  }
}

void Matrix::setMatMulMatTriL(const ZvMatrix& a, const ZvMatrix& l) { setMatMulMatTriLSkip(a, l, 0); }

void Matrix::setMatMulMatTriLSkip(const ZvMatrix& a, const ZvMatrix& l, ZvSize skip) {
  for (ZvSize i = 0; i < rows; ++i) {
    const double* ar = rowOf(a, i);
    double* d = rowPtr(i);
    for (ZvSize j = 0; j < cols; ++j) {
      double s = 0.0;
      // Entries of l above the diagonal are never read, and its first skip rows add nothing. With
      // skip = 2 and four rows, column 0 sums k = 2, 3 and column 3 only k = 3; an empty range
      // gives 0.
      for (ZvSize k = std::max(j, skip); k < l.rows; ++k) s += ar[k] * at(l, k, j);
      d[j] = s;
    }
  }
}

void Matrix::setVecMulVec(const ZvVector& u, const ZvVector& v) {
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    const double x = u.data[i];
    for (ZvSize j = 0; j < cols; ++j) d[j] = x * v.data[j];
  }
}

void Matrix::setVecMulMat(const ZvVector& v, const ZvMatrix& m) {
  double* d = data;
  // Only the first row of the destination is written, and it is cleared first because the loop
  // below accumulates into it.
  for (ZvSize j = 0; j < cols; ++j) d[j] = 0.0;
  for (ZvSize k = 0; k < v.size; ++k) {
    const double x = v.data[k];
    const double* mr = rowOf(m, k);
    for (ZvSize j = 0; j < cols; ++j) d[j] += x * mr[j];
  }
}

void Matrix::setMatMulVec(const ZvMatrix& m, const ZvVector& v) {
  for (ZvSize i = 0; i < rows; ++i) {
    const double* mr = rowOf(m, i);
    double s = 0.0;
    // The number of terms comes from v.size, so m needs at least that many columns.
    for (ZvSize j = 0; j < v.size; ++j) s += mr[j] * v.data[j];
    (*this)(i, 0) = s;
  }
}

void Matrix::setSymmetric(const ZvMatrix& a) {
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < i; ++j) {
      // Both mirrored elements are read before either is written, which lets a be this same
      // matrix: 1 and 3 both become 2.
      const double x = (at(a, i, j) + at(a, j, i)) * 0.5;
      (*this)(i, j) = x;
      (*this)(j, i) = x;
    }
}

void Matrix::setSymmetric() { setSymmetric(*this); }

// Reads only the lower triangle and diagonal of a; elements right of the diagonal are mirrored, so
// (1, 3) comes from a(3, 1).
void Matrix::setSymmetricTriL(const ZvMatrix& a) {
  for (ZvSize j = 0; j < rows; ++j) {
    double* d = rowPtr(j);
    for (ZvSize k = 0; k <= j && k < cols; ++k) d[k] = at(a, j, k);
    for (ZvSize k = j + 1; k < cols; ++k) d[k] = at(a, k, j);
  }
}

// Element (i, j) is m(p[i], p[j]): with p = (2, 0, 1), element (0, 1) comes from m(2, 0). Where an
// entry of p does not convert to an index, the matching row and column keep their old values.
void Matrix::setPermutation(const ZvMatrix& m, const ZvVector& p) {
  for (ZvSize i = 0; i < rows; ++i) {
    ZvSize pi;
    if (!util::toIndex(p.data[i], &pi)) continue;
    for (ZvSize j = 0; j < cols; ++j) {
      ZvSize pj;
      if (util::toIndex(p.data[j], &pj)) (*this)(i, j) = at(m, pi, pj);
    }
  }
}

void Matrix::setMin(const ZvMatrix& a, const ZvMatrix& b) {
  for (ZvSize i = 0; i < rows; ++i) {
    double* d = rowPtr(i);
    const double* ar = rowOf(a, i);
    const double* br = rowOf(b, i);
    // A comparison with NaN is false, so a's element is taken: NaN in a is passed on, NaN in b is
    // dropped.
    for (ZvSize j = 0; j < cols; ++j) d[j] = br[j] < ar[j] ? br[j] : ar[j];
  }
}

}  // namespace zorvek
