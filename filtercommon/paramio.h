// Typed reads and writes of single settings under prefix + key, for the records that
// persist themselves member by member (ZorvekParams). Each write wraps the member's
// stored kind; each read converts with the variant's own rules and throws the missing-key
// error of ZorvekParams::readSetting.
//
// Fixed-size vectors and matrices take only a stored value of their own size: any other
// size throws ZvException 256 naming the full key and leaves the member unchanged.
// Variable-size members (owning their storage) take the stored size.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "zorvek_lists.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_settings.h"
#include "zorvek_variant.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"
#include "zvtypes/zvexception.h"

namespace paramio {

using zorvek::SettingsFile;
using zorvek::Variant;

// ---- Writes -----------------------------------------------------------------------------
inline void put(SettingsFile& t, const std::string& p, const char* k, double v) { t.setSetting(p, k, Variant(v)); }
inline void put(SettingsFile& t, const std::string& p, const char* k, bool v) { t.setSetting(p, k, Variant(v)); }
inline void put(SettingsFile& t, const std::string& p, const char* k, int32_t v) { t.setSetting(p, k, Variant(v)); }
inline void put(SettingsFile& t, const std::string& p, const char* k, uint32_t v) { t.setSetting(p, k, Variant(v)); }
inline void put(SettingsFile& t, const std::string& p, const char* k, uint16_t v) {
  t.setSetting(p, k, Variant(static_cast<uint32_t>(v)));
}
// 64-bit counts keep their low 32 bits.
inline void put(SettingsFile& t, const std::string& p, const char* k, uint64_t v) {
  t.setSetting(p, k, Variant(static_cast<uint32_t>(v & 0xFFFFFFFFu)));
}
inline void put(SettingsFile& t, const std::string& p, const char* k, const ZvVector& v) {
  t.setSetting(p, k, Variant(v));
}
inline void put(SettingsFile& t, const std::string& p, const char* k, const ZvMatrix& v) {
  t.setSetting(p, k, Variant(v));
}
inline void put(SettingsFile& t, const std::string& p, const char* k, const ZvQuaternion& v) {
  t.setSetting(p, k, Variant(v));
}
inline void put(SettingsFile& t, const std::string& p, const char* k, const std::string& v) {
  t.setSetting(p, k, Variant(v));
}
inline void put(SettingsFile& t, const std::string& p, const char* k, const zorvek::IntList& v) {
  t.setSetting(p, k, Variant(v));
}

// ---- Reads ------------------------------------------------------------------------------
inline Variant value(const SettingsFile& t, const std::string& p, const char* k) {
  return ZorvekParams::readSetting(t, p, k);
}
inline std::string fullName(const SettingsFile& t, const std::string& p, const char* k) {
  return t.getFullName(p + k);
}

inline void get(const SettingsFile& t, const std::string& p, const char* k, double& v) {
  v = value(t, p, k).toZvReal();
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, bool& v) { v = value(t, p, k).toBool(); }
inline void get(const SettingsFile& t, const std::string& p, const char* k, std::string& v) {
  v = value(t, p, k).toStdString();
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, zorvek::IntList& v) {
  v = value(t, p, k).toIntList();
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, int32_t& v) {
  v = value(t, p, k).toInt32();
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, uint32_t& v) {
  v = value(t, p, k).toUint32();
}
// The low 16 bits of the unsigned value.
inline void get(const SettingsFile& t, const std::string& p, const char* k, uint16_t& v) {
  v = static_cast<uint16_t>(value(t, p, k).toUint32() & 0xFFFFu);
}
// A 32-bit value extended with zeros.
inline void get(const SettingsFile& t, const std::string& p, const char* k, uint64_t& v) {
  v = value(t, p, k).toUint32();
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, zorvek::Quaternion& v) {
  v = value(t, p, k).toQuaternion();
}
// The first four elements of a stored vector (fewer throw naming the key).
inline void getQuaternionFromVector(const SettingsFile& t, const std::string& p, const char* k,
                                    zorvek::Quaternion& v) {
  const zorvek::Vector read = value(t, p, k).toVector();
  if (read.size < 4) throw ZvException(256, fullName(t, p, k) + ": a quaternion needs 4 elements");
  v = zorvek::Quaternion(read);
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, zorvek::Vector& v) {
  zorvek::Vector read = value(t, p, k).toVector();
  if (read.size != v.size && !v.mayResize())
    throw ZvException(256, fullName(t, p, k) + ": expected " + std::to_string(v.size) + " elements, stored " +
                               std::to_string(read.size));
  v = std::move(read);
}
inline void get(const SettingsFile& t, const std::string& p, const char* k, zorvek::Matrix& v) {
  zorvek::Matrix read = value(t, p, k).toMatrix();
  if ((read.rows != v.rows || read.cols != v.cols) && !v.mayResize())
    throw ZvException(256, fullName(t, p, k) + ": expected " + std::to_string(v.rows) + " x " +
                               std::to_string(v.cols) + ", stored " + std::to_string(read.rows) + " x " +
                               std::to_string(read.cols));
  v = std::move(read);
}

// A fixed-length array from a stored vector of exactly that length; another length throws
// ZvException 256 naming the key and leaves the array unchanged.
inline void getArray(const SettingsFile& t, const std::string& p, const char* k, double* out, size_t n) {
  const zorvek::Vector v = value(t, p, k).toVector();
  if (v.size != n)
    throw ZvException(256, fullName(t, p, k) + ": expected " + std::to_string(n) + " elements, stored " +
                               std::to_string(v.size));
  for (size_t i = 0; i < n; ++i) out[i] = v[i];
}

// Reads the member when the key is present; false otherwise.
template <typename T>
bool getIfPresent(const SettingsFile& t, const std::string& p, const char* k, T& v) {
  if (!t.hasSetting(p, k)) return false;
  get(t, p, k, v);
  return true;
}

// ---- Millisecond counts stored as seconds ------------------------------------------------
// Seconds to the nearest millisecond, halves away from zero. A non-finite value, or one
// beyond 10^15 ms (where seconds in a double no longer carry whole milliseconds), throws
// ZvException 256 naming the setting.
inline int64_t secondsToMilliseconds(double seconds, const std::string& name) {
  const double ms = seconds * 1000.0;
  if (!std::isfinite(ms) || std::fabs(ms) > 1e15)
    throw ZvException(256, name + ": " + std::to_string(seconds) + " s is no millisecond count");
  return static_cast<int64_t>(std::llround(ms));
}
inline void putMilliseconds(SettingsFile& t, const std::string& p, const char* k, int64_t ms) {
  t.setSetting(p, k, Variant(static_cast<double>(ms) * 0.001));
}
inline void getMilliseconds(const SettingsFile& t, const std::string& p, const char* k, int64_t& ms) {
  ms = secondsToMilliseconds(value(t, p, k).toZvReal(), fullName(t, p, k));
}

}  // namespace paramio
