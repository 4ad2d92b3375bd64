// Helpers of the specification record tests: a sample value and a default check
// for every field kind, and a table of all catalogue fields built from them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "spex.h"

namespace spextest {

using zorvek::Spex;
namespace kind = zorvek::spexkind;

using Block = std::vector<unsigned char>;

inline Block blockOf(const Spex& s) {
  return Block(s.pointerToData(), s.pointerToData() + Spex::kBlockSize);
}

inline Block bytes(std::initializer_list<int> values) {
  Block b;
  for (int v : values) b.push_back(static_cast<unsigned char>(v));
  return b;
}

inline Block slice(const Spex& s, int offset, int size) {
  return Block(s.pointerToData() + offset, s.pointerToData() + offset + size);
}

// Sample values are exact in FastFloat, float32 and float64 and have no zero byte
// in their integer forms, so a partial write shows.
template <typename K>
struct Sample;

template <typename T>
struct Sample<kind::Integer<T>> {
  static T value() { return static_cast<T>(0xA5B4C3D2E1F00718ull); }
  static bool isSample(T v) { return v == value(); }
  static bool isDefault(T v) { return v == 0; }
  static bool isBlank(T v) { return v == 0; }
};

template <>
struct Sample<kind::Real> {
  static double value() { return -2.625; }
  static bool isSample(double v) { return v == value(); }
  static bool isDefault(double v) { return v == 0.0; }
  static bool isBlank(double v) { return v == 0.0; }
};

inline bool vectorIs(const zorvek::Vector& v, const std::vector<double>& want) {
  if (v.size != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (v.data[i] != want[i]) return false;
  return true;
}

template <>
struct Sample<kind::Vec3> {
  static zorvek::Vector value() {
    const double v[4] = {1.5, -2.25, 0.375, 99.0};  // the setter takes the first three
    return zorvek::Vector(4, v);
  }
  static bool isSample(const zorvek::Vector& v) { return vectorIs(v, {1.5, -2.25, 0.375}); }
  static bool isDefault(const zorvek::Vector& v) { return vectorIs(v, {0.0, 0.0, 0.0}); }
  static bool isBlank(const zorvek::Vector& v) { return isDefault(v); }
};

template <>
struct Sample<kind::Vec2> {
  static zorvek::Vector value() {
    const double v[3] = {3.5, -0.125, 77.0};  // the setter takes the first two
    return zorvek::Vector(3, v);
  }
  static bool isSample(const zorvek::Vector& v) { return vectorIs(v, {3.5, -0.125}); }
  static bool isDefault(const zorvek::Vector& v) { return v.size == 0; }
  static bool isBlank(const zorvek::Vector& v) { return vectorIs(v, {0.0, 0.0}); }
};

inline bool matrixIs(const zorvek::Matrix& m, const double* want) {
  if (m.rows != 3 || m.cols != 3) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (m.data[r * m.stride + c] != want[3 * r + c]) return false;
  return true;
}

template <>
struct Sample<kind::Mat3> {
  static const double* elements() {
    static const double e[9] = {1.5, -0.75, 2.0, -3.25, 0.5, 4.125, 6.0, -1.0, 0.25};
    return e;
  }
  static zorvek::Matrix value() {
    // 4 x 4: the setter takes the top-left 3 x 3.
    zorvek::Matrix m(4, 4);
    for (int k = 0; k < 16; ++k) m.data[k] = 55.0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.data[r * m.stride + c] = elements()[3 * r + c];
    return m;
  }
  static bool isSample(const zorvek::Matrix& m) { return matrixIs(m, elements()); }
  static bool isDefault(const zorvek::Matrix& m) {
    static const double zeros[9] = {};
    return matrixIs(m, zeros);
  }
  static bool isBlank(const zorvek::Matrix& m) { return isDefault(m); }
};

template <>
struct Sample<kind::Quat> {
  static zorvek::Quaternion value() { return zorvek::Quaternion(0.5, -0.25, 0.125, 1.0); }
  static bool isSample(const zorvek::Quaternion& q) {
    return q.w == 0.5 && q.x == -0.25 && q.y == 0.125 && q.z == 1.0;
  }
  static bool isDefault(const zorvek::Quaternion& q) {
    return q.w == 1.0 && q.x == 0.0 && q.y == 0.0 && q.z == 0.0;
  }
  // Zero bytes give the zero quaternion, not the identity.
  static bool isBlank(const zorvek::Quaternion& q) {
    return q.w == 0.0 && q.x == 0.0 && q.y == 0.0 && q.z == 0.0;
  }
};

template <int N>
struct Sample<kind::Bytes<N>> {
  static const unsigned char* value() {
    static unsigned char b[N];
    for (int i = 0; i < N; ++i) b[i] = static_cast<unsigned char>(0x11 + 3 * i);
    return b;
  }
  static bool isSample(const unsigned char* p) { return p && std::memcmp(p, value(), N) == 0; }
  static bool isDefault(const unsigned char* p) { return p == nullptr; }
  static bool isBlank(const unsigned char* p) {
    static const unsigned char zeros[N] = {};
    return p && std::memcmp(p, zeros, N) == 0;
  }
};

template <typename M>
struct Sample<kind::Fixed<M>> {
  static M value() {
    using T = std::remove_pointer_t<decltype(M::data)>;
    M m;
    for (uint32_t k = 0; k < m.count; ++k) m.data[k] = static_cast<T>(0x0102 + 0x0303 * k);
    return m;
  }
  static bool isSample(const M& m) {
    const M want = value();
    return std::memcmp(m.data, want.data, sizeof(m.data[0]) * m.count) == 0;
  }
  static bool isDefault(const M& m) {
    for (uint32_t k = 0; k < m.count; ++k)
      if (m.data[k] != 0) return false;
    return true;
  }
  static bool isBlank(const M& m) { return isDefault(m); }
};

// One catalogue field, reached through the record's virtual accessors.
// Plain function pointers: a table of std::function objects this size takes minutes to
// compile under the sanitizers.
struct FieldOps {
  const char* name;
  bool (*has)(const Spex&);
  void (*setSample)(Spex&);
  bool (*isSample)(const Spex&);
  bool (*isDefault)(const Spex&);
  bool (*isBlank)(const Spex&);  // what zero bytes read as
};

inline const std::vector<FieldOps>& catalogue() {
#define SPEXTEST_OPS(name, Name, kindName, forwarding)                                  \
  FieldOps{#name, [](const Spex& s) { return s.has##Name(); },                          \
           [](Spex& s) { s.set##Name(Sample<kind::kindName>::value()); },               \
           [](const Spex& s) { return Sample<kind::kindName>::isSample(s.name()); },    \
           [](const Spex& s) { return Sample<kind::kindName>::isDefault(s.name()); },   \
           [](const Spex& s) { return Sample<kind::kindName>::isBlank(s.name()); }},
  static const std::vector<FieldOps> ops = {ZV_SPEX_FIELDS(SPEXTEST_OPS)};
#undef SPEXTEST_OPS
  return ops;
}

// A layout entry as the code computes it: offset and encoded size.
struct LayoutEntry {
  std::string name;
  int offset;
  int size;
};

#define SPEXTEST_LAYOUT_ENTRY(name, Name, offset, enc) \
  LayoutEntry{#name, offset, ZV_SPEX_ACCESS_OF(name, enc)::size},
#define ZV_SPEX_ACCESS_OF(name, enc) \
  ::zorvek::spexdetail::Access<::zorvek::Spex::Kind_##name, ::zorvek::spexenc::enc>

// Fills the block with a pattern that keeps the version byte, without scrambling.
template <typename Record>
void fillPattern(Record& r, unsigned seed) {
  Block b(Spex::kBlockSize);
  for (int i = 0; i < Spex::kBlockSize; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + 3) & 0xFF);
  b[28] = r.pointerToData()[28];
  b[29] = r.pointerToData()[29];
  r.initializeFromBuffer(b.data(), Spex::kBlockSize, false);
}

}  // namespace spextest
