// Storage records of dense matrices, vectors and quaternions.
//
// Ownership (ZvDataFlags): a record whose flags have ZV_DATA_OWNED set owns its
// storage; any other record that holds data (borrowed views, fixed inline
// storage) may be written in place but never resized.
#pragma once

#include "zvtypes/zvbase.h"

struct ZvMatrix {
  ZvReal* data;
  ZvSize rows;
  ZvSize cols;
  ZvSize stride;  // elements between row starts; (i, j) is data[i * stride + j]
  ZvDataFlags flags;
};

struct ZvVector {
  ZvReal* data;
  ZvSize size;
  ZvDataFlags flags;
};

struct ZvQuaternion {
  ZvReal w, x, y, z;
};

// data == nullptr: allocates zeroed owned storage (stride = cols when 0 is given).
// Otherwise the record refers to data with the given stride and flags.
void ZvMatrix_construct(ZvMatrix* m, ZvSize rows, ZvSize cols, ZvSize stride, ZvReal* data,
                        ZvDataFlags flags);
// Same shape: copies src (when given) in place through both strides, so views can be
// assigned. Other shape: a record holding data without ZV_DATA_OWNED throws
// ZvException 256; otherwise the storage is reallocated contiguous (zeroed when
// src is null). The stride argument is the stride of a newly allocated storage
// (0 or less than cols means cols).
void ZvMatrix_assign(ZvMatrix* m, ZvSize rows, ZvSize cols, ZvSize stride, const ZvReal* src,
                     ZvSize srcStride);
void ZvMatrix_copy(ZvMatrix* m, const ZvMatrix* src);
// Frees owned storage only; leaves an empty borrowed record.
void ZvMatrix_destruct(ZvMatrix* m);
int ZvMatrix_empty(const ZvMatrix* m);  // nonzero when rows or cols is 0
ZvReal* ZvMatrix_offset(const ZvMatrix* m, ZvSize row, ZvSize col);
void ZvMatrix_setZero(ZvMatrix* m);
// Exchanges the records; records with fixed storage exchange their elements
// instead (same shape required, otherwise ZvException 256).
void ZvMatrix_swap(ZvMatrix* a, ZvMatrix* b);

// Allocates zeroed owned storage of size elements, copying src when given.
void ZvVector_construct(ZvVector* v, ZvSize size, const ZvReal* src);
// Refers to data with the given flags (ours: views and fixed forms).
void ZvVector_constructView(ZvVector* v, ZvSize size, ZvReal* data, ZvDataFlags flags);
// Same rules as ZvMatrix_assign.
void ZvVector_assign(ZvVector* v, ZvSize size, const ZvReal* src);
void ZvVector_copy(ZvVector* v, const ZvVector* src);
void ZvVector_destruct(ZvVector* v);
int ZvVector_empty(const ZvVector* v);
void ZvVector_setZero(ZvVector* v);
void ZvVector_swap(ZvVector* a, ZvVector* b);
ZvReal ZvVector_dotProduct(const ZvVector* a, const ZvVector* b);  // over a's size
ZvReal ZvVector_cartesianLength(const ZvVector* v);
// Scales to unit length; a zero vector is left unchanged.
void ZvVector_normalize(ZvVector* v);

// The conjugate.
void ZvQuaternion_inverse(const ZvQuaternion* q, ZvQuaternion* out);
// q divided by its norm; a zero quaternion gives (1, 0, 0, 0).
void ZvQuaternion_normalized(const ZvQuaternion* q, ZvQuaternion* out);
