// Small helpers shared by the matrix and vector sources.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "zvtypes/zvmatrix.h"

// Before a loop whose iterations are independent although its pointers may alias.
#if defined(__clang__)
#define ZV_IVDEP _Pragma("clang loop vectorize(assume_safety)")
#else
#define ZV_IVDEP _Pragma("GCC ivdep")
#endif

namespace zorvek {
namespace util {

// Scratch doubles: inline up to Local elements, from the C library beyond.
template <ZvSize Local>
class LocalBuffer {
 public:
  explicit LocalBuffer(ZvSize n) : m_data(m_local) {
    if (n > Local) {
      m_data = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
      if (!m_data) throw std::bad_alloc();
    }
  }
  ~LocalBuffer() {
    if (m_data != m_local) std::free(m_data);
  }
  LocalBuffer(const LocalBuffer&) = delete;
  LocalBuffer& operator=(const LocalBuffer&) = delete;
  double& operator[](ZvSize i) { return m_data[i]; }
  double* get() { return m_data; }

 private:
  double m_local[Local];
  double* m_data;
};

// Index from a double, truncated toward zero; false when the value is not finite,
// negative or beyond the 32-bit range.
inline bool toIndex(double d, ZvSize* out) {
  if (!(d > -1.0 && d < 2147483648.0)) return false;
  *out = static_cast<ZvSize>(static_cast<int32_t>(d));
  return true;
}

inline const double* rowOf(const ZvMatrix& m, ZvSize i) { return m.data + i * m.stride; }
inline double at(const ZvMatrix& m, ZvSize i, ZvSize j) { return m.data[i * m.stride + j]; }

}  // namespace util
}  // namespace zorvek
