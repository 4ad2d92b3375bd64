// Reads arbitrary text as a quaternion; a quaternion read must consume no more than the
// text, come out of unit length (or NaN for a zero one), and read back from its own text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorvek_quaternion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  zorvek::Quaternion q(0.5, 0.5, 0.5, 0.5);
  const unsigned used = q.readFromString(text.c_str());
  if (used == 0) {
    if (q.w != 0.5 || q.x != 0.5 || q.y != 0.5 || q.z != 0.5) std::abort();  // unchanged
    return 0;
  }
  if (used > std::char_traits<char>::length(text.c_str())) std::abort();
  const double n = q.cartesianLength();
  if (std::isfinite(n) && std::fabs(n - 1.0) > 1e-12) std::abort();
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return 0;
  std::string out;
  q.writeToString(out);
  zorvek::Quaternion back;
  if (back.readFromString(out) == 0) std::abort();
  if (!back.isEqual(q, 1e-15)) std::abort();
  return 0;
}
