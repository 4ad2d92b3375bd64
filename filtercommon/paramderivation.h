// Checked conversions used by the parameter derivations: per-sample poles, sample
// counts and the noise figures an update divides by. A value that cannot be used throws
// ZvException 256 naming the input it came from.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "fusacommon.h"
#include "zorvek_matrix.h"
#include "zvtypes/zvexception.h"

namespace paramderive {

[[noreturn]] inline void refuseInput(const std::string& name, const std::string& why) {
  throw ZvException(256, name + why);
}

// e^(-T/tau) through the shared first-order low-pass coefficients (noise level 0).
inline double lowpassPole(double tau, double T) {
  double a = 0.0, b = 0.0;
  getFirstOrderLowpassFilterCoefs(tau, 0.0, T, a, b);
  return a;
}

// A standard deviation an update divides by: positive and finite.
inline double divisorNoise(double v, const char* name) {
  if (!(std::isfinite(v) && v > 0.0)) refuseInput(name, " gives a noise figure that is zero or not finite");
  return v;
}

// floor(ratio + 0.5) as an unsigned 64-bit count; a negative, non-finite or too large
// ratio is refused.
inline uint64_t nearestCount(double ratio, const char* name) {
  const double n = std::floor(ratio + 0.5);
  if (!(ratio >= 0.0 && n < 18446744073709551616.0)) refuseInput(name, " gives a sample count outside 0 to 2^64");
  return static_cast<uint64_t>(n);
}

inline void setDiagonal3(zorvek::Matrix3x3& m, double a, double b, double c) {
  m.setIdentity(0.0);
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c;
}

}  // namespace paramderive
