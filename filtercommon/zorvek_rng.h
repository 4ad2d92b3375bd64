// The reproducible pseudo-random generator of the filters: KISS (two 16-bit
// multiply-with-carry generators, a 3-shift xorshift and a linear congruential
// generator, combined in 32-bit arithmetic), 53-bit uniform doubles and normal values
// by the polar method with one cached value.
#pragma once

#include <cstdint>

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_tensor.h"
#include "zorvek_vector.h"

namespace zorvek {

class SettingsFile;

class Rng {
 public:
  // Seeded from the current time in seconds.
  Rng();
  explicit Rng(int seed);
  Rng(int jsr, int jcong, int z, int w, double cachedNormal, bool cached);
  Rng(const Rng& other) = default;
  Rng& operator=(const Rng& other) = default;

  uint32_t getUint32();
  // lo + KISS mod (hi - lo + 1); the full 32-bit range gives lo + KISS, and hi < lo
  // is taken as the range [hi, lo].
  uint32_t getUint32(unsigned int lo, unsigned int hi);
  // A value of [lo, hi] with probability rising linearly from lo to hi.
  uint32_t uint32Linear(unsigned int lo, unsigned int hi);
  uint64_t getUint64();
  uint64_t getUint64(unsigned long lo, unsigned long hi);
  // Uniform in [0, 1) with 53 random bits.
  double getDouble();
  double get() { return getDouble(); }
  double get(double lo, double hi) { return lo + (hi - lo) * getDouble(); }
  double getNormal();
  double getNormal(double mean, double deviation) { return mean + deviation * getNormal(); }
  bool getBool() { return get() >= 0.5; }

  // Every element uniform in [lo, hi), or normal; matrices row by row, tensors in
  // storage order.
  void setVector(ZvVector& v, double lo, double hi);
  void setMatrix(ZvMatrix& m, double lo, double hi);
  void setTensor(Tensor& t, double lo, double hi);
  void setVectorNormal(ZvVector& v, double mean, double deviation);
  void setMatrixNormal(ZvMatrix& m, double mean, double deviation);
  // The orthogonal factor of the QR decomposition of a normal square matrix.
  void setMatrixOrthonormal(Matrix& m);
  // A random unit quaternion.
  void setQuaternion(Quaternion& q);
  // Sum of (1 + u)·m(i, j) over all elements with a fresh uniform u for each.
  double getConvolution(const Matrix& m);

  // ==== Settings form (begin) ====
  // Keys "jsr", "jcong", "z", "w" (32-bit integers), "bmCache" and "bmCached".
  void readFromSettingsFile(const SettingsFile& tree);
  void writeToSettingsFile(SettingsFile& tree) const;
  // ==== Settings form (end) ====

  // The state, for tests and records.
  uint32_t z() const { return m_z; }
  uint32_t w() const { return m_w; }
  uint32_t jsr() const { return m_jsr; }
  uint32_t jcong() const { return m_jcong; }
  double cachedNormal() const { return m_cache; }
  bool hasCachedNormal() const { return m_cached; }

 private:
  void seed(uint32_t s);

  uint32_t m_z;
  uint32_t m_w;
  uint32_t m_jsr;
  uint32_t m_jcong;
  double m_cache;
  bool m_cached;
};

namespace rng {

// The process-wide generator of the free functions: created on first use, seeded
// from the time, never destroyed. For use from one thread.
extern Rng* globRng;

uint32_t uint32(unsigned int lo, unsigned int hi);
double real(double lo, double hi);
uint64_t uint64(unsigned long lo, unsigned long hi);
bool boolean();

}  // namespace rng
}  // namespace zorvek
