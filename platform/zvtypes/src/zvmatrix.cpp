/*
 * Manages storage for matrices and vectors of reals, with some vector and quaternion arithmetic. A
 * matrix lies row by row, row i starting at i * stride, and elements between cols and stride are
 * padding. Storage is either owned, coming from malloc or calloc and released with free, or a view
 * of memory held elsewhere; the flags tell which. Assignment writes in place when the shape
 * matches, otherwise replaces the block, and throws if that block is not owned.
 */
#include "zvtypes/zvmatrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "zvtypes/zvexception.h"

namespace {

// Zero elements give null, so null data is normal for an empty matrix or vector.
ZvReal* allocZeroed(ZvSize count) {
  if (count == 0) return nullptr;
  if (count > SIZE_MAX / sizeof(ZvReal)) throw std::bad_alloc();
  void* p = std::calloc(static_cast<size_t>(count), sizeof(ZvReal));
  if (!p) throw std::bad_alloc();
  return static_cast<ZvReal*>(p);
}

// A copy of count elements; without a source, zeros. A copy takes malloc, whose per-thread
// cache serves the small blocks of vectors and matrices (calloc passes it by).
ZvReal* allocCopy(ZvSize count, const ZvReal* src) {
  if (!src || count == 0) return allocZeroed(count);
  // The byte count is multiplied by hand for malloc; a wrapped product would allocate too little
  // for the memcpy.
  if (count > SIZE_MAX / sizeof(ZvReal)) throw std::bad_alloc();
  void* p = std::malloc(static_cast<size_t>(count) * sizeof(ZvReal));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, src, static_cast<size_t>(count) * sizeof(ZvReal));
  return static_cast<ZvReal*>(p);
}

// Dividing tests the product without computing it; b == 0 is excluded first to avoid dividing by
// zero.
bool mulOverflows(ZvSize a, ZvSize b) { return b != 0 && a > SIZE_MAX / b; }

void copyRows(ZvReal* dst, ZvSize dstStride, const ZvReal* src, ZvSize srcStride, ZvSize rows,
              ZvSize cols) {
  if (dst == src && dstStride == srcStride) return;
  if (rows == 0 || cols == 0) return;
  // Without padding on either side the rows form one block and move in one call. Otherwise each
  // row moves alone, leaving the target's padding untouched.
  if (dstStride == cols && srcStride == cols) {
    std::memmove(dst, src, static_cast<size_t>(rows * cols) * sizeof(ZvReal));
    return;
  }
  for (ZvSize i = 0; i < rows; ++i)
    std::memmove(dst + i * dstStride, src + i * srcStride, static_cast<size_t>(cols) * sizeof(ZvReal));
}

[[noreturn]] void throwNotResizable(const char* fn) {
  throw ZvException(ZV_RESULT_ERROR, std::string(fn) + " storage that is not owned cannot be resized",
                    true);
}

}  // namespace

// With data given, m uses that memory directly and stride 0 means tightly packed. Without it, the
// stride and flags arguments are ignored and m owns zeroed storage. Earlier contents of m are not
// released.
void ZvMatrix_construct(ZvMatrix* m, ZvSize rows, ZvSize cols, ZvSize stride, ZvReal* data,
                        ZvDataFlags flags) {
  m->rows = rows;
  m->cols = cols;
  if (data) {
    m->data = data;
    m->stride = stride ? stride : cols;
    m->flags = flags;
    return;
  }
  if (mulOverflows(rows, cols)) throw std::bad_alloc();
  m->stride = cols;
  m->flags = ZV_DATA_OWNED;
  // If the allocation throws, data is already null and ZvMatrix_destruct has nothing to free.
  m->data = nullptr;
  m->data = allocZeroed(rows * cols);
}

// With an unchanged shape this also works on views: the existing stride stays, the stride argument
// is ignored, and a null src leaves the values as they were. With a new shape, a null src gives
// zeros.
void ZvMatrix_assign(ZvMatrix* m, ZvSize rows, ZvSize cols, ZvSize stride, const ZvReal* src,
                     ZvSize srcStride) {
  if (srcStride == 0) srcStride = cols;
  if (m->rows == rows && m->cols == cols && (m->data || rows * cols == 0)) {
    if (src) copyRows(m->data, m->stride, src, srcStride, rows, cols);
    return;
  }
  if (m->data && !(m->flags & ZV_DATA_OWNED)) throwNotResizable("void ZvMatrix_assign(ZvMatrix*, ZvSize, ZvSize, ZvSize, const ZvReal*, ZvSize)");
  if (mulOverflows(rows, cols)) throw std::bad_alloc();
  // A stride below cols would make rows overlap, so it falls back to cols: for 3 columns, stride 2
  // becomes 3 and stride 5 stays 5.
  ZvSize newStride = stride >= cols && stride != 0 ? stride : cols;
  if (mulOverflows(rows, newStride)) throw std::bad_alloc();
  // The new block is filled before the old one is freed, so src may point into the old storage,
  // and a failed allocation leaves m unchanged.
  ZvReal* fresh;
  if (src && newStride == cols && srcStride == cols) {
    fresh = allocCopy(rows * cols, src);
  } else {
    fresh = allocZeroed(rows * newStride);
    if (src) copyRows(fresh, newStride, src, srcStride, rows, cols);
  }
  if (m->data && (m->flags & ZV_DATA_OWNED)) std::free(m->data);
  m->data = fresh;
  m->rows = rows;
  m->cols = cols;
  m->stride = newStride;
  m->flags = ZV_DATA_OWNED;
}

void ZvMatrix_copy(ZvMatrix* m, const ZvMatrix* src) {
  if (m == src) return;
  // Stride 0 packs a newly allocated target tightly, whatever padding the source has.
  ZvMatrix_assign(m, src->rows, src->cols, 0, src->data, src->stride);
}

// The null pointer and borrowed flag make a repeated call harmless to the heap, and a later assign
// can allocate afresh.
void ZvMatrix_destruct(ZvMatrix* m) {
  if (m->data && (m->flags & ZV_DATA_OWNED)) std::free(m->data);
  m->data = nullptr;
  m->rows = m->cols = m->stride = 0;
  m->flags = ZV_DATA_BORROWED;
}

int ZvMatrix_empty(const ZvMatrix* m) { return m->rows == 0 || m->cols == 0; }

// Indices are not checked. With stride 4, row 2 and column 1 give element 9.
ZvReal* ZvMatrix_offset(const ZvMatrix* m, ZvSize row, ZvSize col) {
  return m->data + row * m->stride + col;
}

// Goes element by element to skip the padding, which in a view may hold someone else's values.
void ZvMatrix_setZero(ZvMatrix* m) {
  for (ZvSize i = 0; i < m->rows; ++i)
    for (ZvSize j = 0; j < m->cols; ++j) m->data[i * m->stride + j] = 0.0;
}

// Fixed storage must stay with its matrix, so elements are exchanged one by one, which needs equal
// shapes. Otherwise the structs trade places, and pointers into one matrix's data then belong to
// the other.
void ZvMatrix_swap(ZvMatrix* a, ZvMatrix* b) {
  if (a == b) return;
  if ((a->flags & ZV_DATA_FIXED) || (b->flags & ZV_DATA_FIXED)) {
    if (a->rows != b->rows || a->cols != b->cols)
      throwNotResizable("void ZvMatrix_swap(ZvMatrix*, ZvMatrix*)");
    for (ZvSize i = 0; i < a->rows; ++i)
      for (ZvSize j = 0; j < a->cols; ++j)
        std::swap(a->data[i * a->stride + j], b->data[i * b->stride + j]);
    return;
  }
  std::swap(*a, *b);
}

void ZvVector_construct(ZvVector* v, ZvSize size, const ZvReal* src) {
  v->data = nullptr;
  v->size = size;
  v->flags = ZV_DATA_OWNED;
  v->data = allocCopy(size, src);
}

// The flags decide who frees: with ZV_DATA_OWNED the block must come from malloc or calloc, since
// ZvVector_destruct calls free on it.
void ZvVector_constructView(ZvVector* v, ZvSize size, ZvReal* data, ZvDataFlags flags) {
  v->data = data;
  v->size = size;
  v->flags = flags;
}

// At equal size a null src changes nothing; at a new size it yields zeros.
void ZvVector_assign(ZvVector* v, ZvSize size, const ZvReal* src) {
  if (v->size == size && (v->data || size == 0)) {
    if (src && src != v->data && size)
      std::memmove(v->data, src, static_cast<size_t>(size) * sizeof(ZvReal));
    return;
  }
  if (v->data && !(v->flags & ZV_DATA_OWNED))
    throwNotResizable("void ZvVector_assign(ZvVector*, ZvSize, const ZvReal*)");
  // Copied before the old block is freed, because src may lie inside it.
  ZvReal* fresh = allocCopy(size, src);
  if (v->data && (v->flags & ZV_DATA_OWNED)) std::free(v->data);
  v->data = fresh;
  v->size = size;
  v->flags = ZV_DATA_OWNED;
}

void ZvVector_copy(ZvVector* v, const ZvVector* src) {
  if (v == src) return;
  ZvVector_assign(v, src->size, src->data);
}

void ZvVector_destruct(ZvVector* v) {
  if (v->data && (v->flags & ZV_DATA_OWNED)) std::free(v->data);
  v->data = nullptr;
  v->size = 0;
  v->flags = ZV_DATA_BORROWED;
}

int ZvVector_empty(const ZvVector* v) { return v->size == 0; }

void ZvVector_setZero(ZvVector* v) {
  for (ZvSize i = 0; i < v->size; ++i) v->data[i] = 0.0;
}

void ZvVector_swap(ZvVector* a, ZvVector* b) {
  if (a == b) return;
  if ((a->flags & ZV_DATA_FIXED) || (b->flags & ZV_DATA_FIXED)) {
    if (a->size != b->size) throwNotResizable("void ZvVector_swap(ZvVector*, ZvVector*)");
    for (ZvSize i = 0; i < a->size; ++i) std::swap(a->data[i], b->data[i]);
    return;
  }
  std::swap(*a, *b);
}

// The length comes from a alone, so b must hold at least as many elements.
ZvReal ZvVector_dotProduct(const ZvVector* a, const ZvVector* b) {
  ZvReal s = 0.0;
  for (ZvSize i = 0; i < a->size; ++i) s += a->data[i] * b->data[i];
  return s;
}

ZvReal ZvVector_cartesianLength(const ZvVector* v) { return std::sqrt(ZvVector_dotProduct(v, v)); }

void ZvVector_normalize(ZvVector* v) {
  ZvReal n = ZvVector_cartesianLength(v);
  // A zero vector has no direction and stays as it is, avoiding division by zero. {3, 4} has
  // length 5 and becomes {0.6, 0.8}.
  if (n == 0.0) return;
  for (ZvSize i = 0; i < v->size; ++i) v->data[i] /= n;
}

// Negating x, y and z gives the inverse only for a quaternion of unit length. The result is built
// before it is stored, so out may be q itself.
void ZvQuaternion_inverse(const ZvQuaternion* q, ZvQuaternion* out) {
  *out = ZvQuaternion{q->w, -q->x, -q->y, -q->z};
}

void ZvQuaternion_normalized(const ZvQuaternion* q, ZvQuaternion* out) {
  ZvReal n = std::sqrt(q->w * q->w + q->x * q->x + q->y * q->y + q->z * q->z);
  // Zero length cannot be scaled to one, so the identity rotation is returned.
  if (n == 0.0) {
    *out = ZvQuaternion{1.0, 0.0, 0.0, 0.0};
    return;
  }
  *out = ZvQuaternion{q->w / n, q->x / n, q->y / n, q->z / n};
}
