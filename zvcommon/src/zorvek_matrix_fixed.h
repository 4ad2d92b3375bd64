// The 3 x 3 and 4 x 4 products, unrolled: inline in setMatMulMat for packed operands
// (sizes and strides then known to the compiler), and out of line for views.
//
// Each element sums its terms in ascending k from +0, every product rounded before it
// is added, as the general kernels do (so the bits are theirs); every operand element
// is read before the first store, so the target may be an operand.
#pragma once

#include "zvtypes/zvmatrix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvek {
namespace detail {

// c = a·b for 3 x 3 operands at the given strides.
inline void product3x3(double* c, ZvSize sc, const double* a, ZvSize sa, const double* b, ZvSize sb) {
  const double* b0 = b;
  const double* b1 = b0 + sb;
  const double* b2 = b1 + sb;
  const double* a0 = a;
  const double* a1 = a0 + sa;
  const double* a2 = a1 + sa;
#if defined(__SSE2__)
  const __m128d z = _mm_setzero_pd();
  const __m128d p0 = _mm_loadu_pd(b0), p1 = _mm_loadu_pd(b1), p2 = _mm_loadu_pd(b2);
  const double b02 = b0[2], b12 = b1[2], b22 = b2[2];
  // Column 2 of rows 0 and 1 as one pair, of row 2 alone.
  const __m128d q0 = _mm_set1_pd(b02), q1 = _mm_set1_pd(b12), q2 = _mm_set1_pd(b22);
  // Broadcasts from pairs: one load and two shuffles for two elements.
  const __m128d u0 = _mm_loadu_pd(a0), u1 = _mm_loadu_pd(a1), u2 = _mm_loadu_pd(a2);
  const __m128d x00 = _mm_unpacklo_pd(u0, u0), x01 = _mm_unpackhi_pd(u0, u0), x02 = _mm_set1_pd(a0[2]);
  const __m128d x10 = _mm_unpacklo_pd(u1, u1), x11 = _mm_unpackhi_pd(u1, u1), x12 = _mm_set1_pd(a1[2]);
  const __m128d x20 = _mm_unpacklo_pd(u2, u2), x21 = _mm_unpackhi_pd(u2, u2), x22 = _mm_set1_pd(a2[2]);
  const __m128d c01 = _mm_set_pd(a1[0], a0[0]), c11 = _mm_set_pd(a1[1], a0[1]), c21 = _mm_set_pd(a1[2], a0[2]);
  const double s20 = a2[0] * b02, s21 = a2[1] * b12, s22 = a2[2] * b22;
  const __m128d r0 = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(z, _mm_mul_pd(x00, p0)), _mm_mul_pd(x01, p1)), _mm_mul_pd(x02, p2));
  const __m128d r1 = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(z, _mm_mul_pd(x10, p0)), _mm_mul_pd(x11, p1)), _mm_mul_pd(x12, p2));
  const __m128d r2 = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(z, _mm_mul_pd(x20, p0)), _mm_mul_pd(x21, p1)), _mm_mul_pd(x22, p2));
  const __m128d t01 = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(z, _mm_mul_pd(c01, q0)), _mm_mul_pd(c11, q1)), _mm_mul_pd(c21, q2));
  const double t2 = ((0.0 + s20) + s21) + s22;
  double* d0 = c;
  double* d1 = d0 + sc;
  double* d2 = d1 + sc;
  _mm_storeu_pd(d0, r0);
  _mm_storel_pd(d0 + 2, t01);
  _mm_storeu_pd(d1, r1);
  _mm_storeh_pd(d1 + 2, t01);
  _mm_storeu_pd(d2, r2);
  d2[2] = t2;
#else
  const double b00 = b0[0], b01 = b0[1], b02 = b0[2], b10 = b1[0], b11 = b1[1], b12 = b1[2];
  const double b20 = b2[0], b21 = b2[1], b22 = b2[2];
  double out[9];
  const double* rows[3] = {a0, a1, a2};
  for (ZvSize i = 0; i < 3; ++i) {
    const double x0 = rows[i][0], x1 = rows[i][1], x2 = rows[i][2];
    out[3 * i] = ((0.0 + x0 * b00) + x1 * b10) + x2 * b20;
    out[3 * i + 1] = ((0.0 + x0 * b01) + x1 * b11) + x2 * b21;
    out[3 * i + 2] = ((0.0 + x0 * b02) + x1 * b12) + x2 * b22;
  }
  for (ZvSize i = 0; i < 3; ++i) {
    double* d = c + i * sc;
    d[0] = out[3 * i], d[1] = out[3 * i + 1], d[2] = out[3 * i + 2];
  }
#endif
}

#if defined(__SSE2__)
// Row r (r[0 .. 3]) times the 4 x 4 b held as column pairs (l: 0-1, h: 2-3).
inline void row4(const double* r, const __m128d* l, const __m128d* h, __m128d& lo, __m128d& hi) {
  const __m128d z = _mm_setzero_pd();
  const __m128d r01 = _mm_loadu_pd(r), r23 = _mm_loadu_pd(r + 2);
  const __m128d y0 = _mm_unpacklo_pd(r01, r01), y1 = _mm_unpackhi_pd(r01, r01);
  const __m128d y2 = _mm_unpacklo_pd(r23, r23), y3 = _mm_unpackhi_pd(r23, r23);
  lo = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_add_pd(z, _mm_mul_pd(y0, l[0])), _mm_mul_pd(y1, l[1])), _mm_mul_pd(y2, l[2])),
      _mm_mul_pd(y3, l[3]));
  hi = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_add_pd(z, _mm_mul_pd(y0, h[0])), _mm_mul_pd(y1, h[1])), _mm_mul_pd(y2, h[2])),
      _mm_mul_pd(y3, h[3]));
}

// c = a·b for 4 x 4 operands at the given strides.
inline void product4x4(double* c, ZvSize sc, const double* a, ZvSize sa, const double* b, ZvSize sb) {
  __m128d l[4], h[4];
  for (int k = 0; k < 4; ++k) l[k] = _mm_loadu_pd(b + k * sb), h[k] = _mm_loadu_pd(b + k * sb + 2);
  __m128d lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3;
  row4(a, l, h, lo0, hi0);
  row4(a + sa, l, h, lo1, hi1);
  row4(a + 2 * sa, l, h, lo2, hi2);
  row4(a + 3 * sa, l, h, lo3, hi3);
  _mm_storeu_pd(c, lo0), _mm_storeu_pd(c + 2, hi0);
  _mm_storeu_pd(c + sc, lo1), _mm_storeu_pd(c + sc + 2, hi1);
  _mm_storeu_pd(c + 2 * sc, lo2), _mm_storeu_pd(c + 2 * sc + 2, hi2);
  _mm_storeu_pd(c + 3 * sc, lo3), _mm_storeu_pd(c + 3 * sc + 2, hi3);
}
#endif

// c = a·b with the unrolled kernel when c is 3 x 3 or 4 x 4 over as many columns of a,
// each operand at its own stride; false otherwise.
inline bool fixedProduct(ZvMatrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize m = c.rows;
  if (m != c.cols || m != a.cols) return false;
  if (m == 3) {
    product3x3(c.data, c.stride, a.data, a.stride, b.data, b.stride);
    return true;
  }
#if defined(__SSE2__)
  if (m == 4) {
    product4x4(c.data, c.stride, a.data, a.stride, b.data, b.stride);
    return true;
  }
#endif
  return false;
}

// The same for packed operands (every stride the size), with the strides as constants.
inline bool packedFixedProduct(ZvMatrix& c, const ZvMatrix& a, const ZvMatrix& b) {
  const ZvSize n = c.cols;
  if (((c.rows ^ n) | (a.cols ^ n) | (c.stride ^ n) | (a.stride ^ n) | (b.stride ^ n)) != 0) return false;
#if defined(__SSE2__)
  if (n == 4) {
    product4x4(c.data, 4, a.data, 4, b.data, 4);
    return true;
  }
#endif
  if (n == 3) {
    product3x3(c.data, 3, a.data, 3, b.data, 3);
    return true;
  }
  return false;
}

}  // namespace detail
}  // namespace zorvek
