// Interpolators of sampled signals: Squad (spherical quadrangle interpolation of a
// quaternion stream, one key behind the input) and Spline (one cubic Hermite segment
// of a vector signal with tangents from the neighbouring samples).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvek_vector.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

class Squad {
 public:
  Squad() noexcept = default;

  // Appends a key (expected to be a unit quaternion; nothing normalises it).
  void add(const ZvQuaternion& q);
  // The orientation at fraction t of the segment from the third-newest to the
  // second-newest key; at least one key must have been added.
  void interpolate(ZvQuaternion& out, double t);
  // At the end of a stream: extrapolates one virtual key so that the last real
  // segment can be interpolated.
  void flush();
  // counter + 1, cycling through 4 ... 7 once 4 is reached.
  void advance() noexcept;
  size_t size() const noexcept { return counter < 4 ? static_cast<size_t>(counter) : 4; }
  // Control point of the key at (counter + k) mod 4 from it and its ring neighbours.
  void updateControlPoint(size_t k);

 private:
  ZvQuaternion& key(uint64_t k) noexcept { return keys[(counter + k) & 3u]; }
  ZvQuaternion& control(uint64_t k) noexcept { return controls[(k & 1u) ^ (counter & 1u)]; }

  uint64_t counter = 0;
  ZvQuaternion keys[4];
  ZvQuaternion controls[2];
};

class Spline {
 public:
  // Four owned vectors of n elements (contents not initialised).
  explicit Spline(size_t n);

  // The segment from b to c with central-difference tangents.
  void init(const ZvVector& a, const ZvVector& b, const ZvVector& c, const ZvVector& d);
  // The last segment of a series (no sample after c).
  void initABC(const ZvVector& a, const ZvVector& b, const ZvVector& c);
  // The first segment of a series (no sample before b).
  void initBCD(const ZvVector& b, const ZvVector& c, const ZvVector& d);
  // The cubic Hermite curve over out's size: t = 0 gives p0, t = 1 gives p1.
  void interpolate(ZvVector& out, double t);
  static Vector interpolate(double t, const ZvVector& a, const ZvVector& b, const ZvVector& c,
                            const ZvVector& d);

  Vector p0, p1, m0, m1;
};

}  // namespace zorvek
