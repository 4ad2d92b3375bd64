// Helpers of the matrix and vector tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

namespace testsupport {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

inline zorvek::Matrix make(ZvSize r, ZvSize c, std::initializer_list<double> v) {
  std::vector<double> a(v);
  return zorvek::Matrix(r, c, a.data());
}

inline zorvek::Vector vec(std::initializer_list<double> v) {
  std::vector<double> a(v);
  return zorvek::Vector(a.size(), a.data());
}

inline std::vector<double> values(const ZvMatrix& m) {
  std::vector<double> out;
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) out.push_back(m.data[i * m.stride + j]);
  return out;
}

inline std::vector<double> values(const ZvVector& v) {
  return std::vector<double>(v.data, v.data + v.size);
}

// The given text of a ZvException (after "256: Error. "), or "" when f does not throw.
inline std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    const std::string prefix = "256: Error. ", text = e.text();
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    return text.substr(prefix.size());
  }
  return "";
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A matrix over a parent whose stride exceeds the width, filled with values from rng.
struct StridedMatrix {
  std::vector<double> storage;
  zorvek::Matrix m;
  StridedMatrix(ZvSize r, ZvSize c, std::mt19937& rng, ZvSize extra = 3)
      : storage(r * (c + extra) + 1, -777.0), m(r, c, c + extra, storage.data(), ZV_DATA_BORROWED) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (ZvSize i = 0; i < r; ++i)
      for (ZvSize j = 0; j < c; ++j) m(i, j) = u(rng);
  }
  // The stride gaps are untouched.
  bool gapsIntact() const {
    for (ZvSize i = 0; i < m.rows; ++i)
      for (ZvSize j = m.cols; j < m.stride; ++j)
        if (storage[i * m.stride + j] != -777.0) return false;
    return true;
  }
};

}  // namespace testsupport
