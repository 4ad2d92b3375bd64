// Output vectors of accessors: records that may be resized become empty, fixed or
// borrowed storage is zeroed instead.
#pragma once

#include "zvtypes/zvmatrix.h"

inline void zvClearVector(ZvVector* v) {
  if (!v->data || (v->flags & ZV_DATA_OWNED))
    ZvVector_assign(v, 0, nullptr);
  else
    ZvVector_setZero(v);
}
