// An owned vector for the packet getters of the types library, freed with its scope.
#pragma once

#include "zvtypes/zvmatrix.h"

struct OwnedZvVector {
  OwnedZvVector() = default;
  OwnedZvVector(const OwnedZvVector&) = delete;
  OwnedZvVector& operator=(const OwnedZvVector&) = delete;
  ~OwnedZvVector() { ZvVector_destruct(&v); }
  // Holds at least three values.
  bool filled() const { return !ZvVector_empty(&v) && v.size >= 3; }
  ZvVector v{nullptr, 0, ZV_DATA_OWNED};
};
