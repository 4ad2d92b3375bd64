#include "zorvek_quaternion.h"

#include <cmath>

namespace zorvek {

Quaternion::Quaternion(double w, double x, double y, double z, bool normalize) noexcept
    : ZvQuaternion{w, x, y, z} {
  if (normalize) ZvQuaternion_normalized(this, this);
}

double Quaternion::cartesianLength() const noexcept {
  return std::sqrt(w * w + x * x + y * y + z * z);
}

}  // namespace zorvek
