// Reading the parameter keys of one settings tree with the rules of the values the
// filter divides by or counts with.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "zorvek_settings.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

namespace zorvek {
namespace fusacore {
namespace detail {

constexpr double kDegToRad = 0.017453292519943295;

// Reads the keys of one tree with the settings values' own conversions, and the rules
// of the values the filter divides by or counts with.
class Keys {
 public:
  explicit Keys(const SettingsFile& tree) : m_tree(tree) {}
  double real(const char* key) const {
    const double v = m_tree.setting(key).toZvReal();
    if (std::strncmp(key, "tau", 3) == 0) checkPositive(key, v);
    return v;
  }
  double positive(const char* key) const {
    const double v = m_tree.setting(key).toZvReal();
    checkPositive(key, v);
    return v;
  }
  double radians(const char* key) const { return real(key) * kDegToRad; }
  bool flag(const char* key) const { return m_tree.setting(key).toBool(); }
  int16_t int16(const char* key) const { return checkedCount(key, m_tree.setting(key).toInt32()); }
  // trunc(t / nominalT + 0.5) of the duration under key.
  int16_t count(const char* key, double nominalT) const {
    const double c = std::trunc(m_tree.setting(key).toZvReal() / nominalT + 0.5);
    if (!(c >= 0.0 && c <= 32767.0)) throw ZvException(std::string(key) + " gives a count outside 0 to 32767");
    return static_cast<int16_t>(c);
  }
  Vector3 vector3(const char* key) const { return Vector3(m_tree.setting(key).toVector()); }
  Vector vector(const char* key) const { return m_tree.setting(key).toVector(); }

  static void checkPositive(const char* key, double v) {
    if (!(std::isfinite(v) && v > 0.0)) throw ZvException(std::string(key) + " must be finite and above 0");
  }
  static int16_t checkedCount(const char* key, int32_t v) {
    if (v < 0 || v > 32767) throw ZvException(std::string(key) + " must lie in 0 to 32767");
    return static_cast<int16_t>(v);
  }
  // 0 < min < max.
  static void checkRange(const char* minKey, double min, const char* maxKey, double max) {
    if (!(min > 0.0 && min < max && std::isfinite(max)))
      throw ZvException(std::string(minKey) + " and " + maxKey + " must satisfy 0 < min < max");
  }

 private:
  const SettingsFile& m_tree;
};

}  // namespace detail
}  // namespace fusacore
}  // namespace zorvek
