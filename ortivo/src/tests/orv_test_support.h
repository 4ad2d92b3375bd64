// Helpers of the mapping library's tests: the engine tests' literals, random values,
// and central differences taken through each variable's own increment map.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "embercore_costfunction.h"
#include "embercore_test_support.h"
#include "embercore_variable.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

namespace orvtest {

using embercore_test::mat;
using embercore_test::thrownText;
using embercore_test::vec;

inline zorvek::Vector randomVector(std::mt19937_64& rng, size_t n, double scale = 1.0) {
  std::normal_distribution<double> g(0.0, scale);
  zorvek::Vector v(n);
  for (size_t k = 0; k < n; ++k) v[k] = g(rng);
  return v;
}

inline zorvek::Matrix randomMatrix(std::mt19937_64& rng, size_t rows, size_t cols, double scale = 1.0) {
  std::normal_distribution<double> g(0.0, scale);
  zorvek::Matrix m(rows, cols);
  for (size_t k = 0; k < rows * cols; ++k) m.data[k] = g(rng);
  return m;
}

inline zorvek::Quaternion randomQuaternion(std::mt19937_64& rng) {
  const zorvek::Vector v = randomVector(rng, 4);
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  zorvek::Quaternion q;
  q.w = v[0] / n, q.x = v[1] / n, q.y = v[2] / n, q.z = v[3] / n;
  return q;
}

// Largest |a - b| over the largest |b| (at least 1).
inline double relativeError(const zorvek::Matrix& a, const zorvek::Matrix& b) {
  double diff = 0.0, size = 1.0;
  for (size_t i = 0; i < b.rows; ++i)
    for (size_t j = 0; j < b.cols; ++j) {
      diff = std::max(diff, std::fabs(a(i, j) - b(i, j)));
      size = std::max(size, std::fabs(b(i, j)));
    }
  return diff / size;
}

// Central differences of f (m values) by the increments of the given variables, in
// their order; every step goes through the variable's applyIncrement from a restored
// value, so manifold variables are differentiated in their own tangent bases.
inline zorvek::Matrix numericJacobian(const std::vector<embercore::Variable*>& variables, size_t m,
                                      const std::function<zorvek::Vector()>& f, double h = 1e-6) {
  size_t n = 0;
  for (const embercore::Variable* v : variables) n += v->sizeOfIncrement();
  zorvek::Matrix j(m, n);
  size_t col = 0;
  for (embercore::Variable* v : variables) {
    const zorvek::Variant saved = v->variantValue();
    const size_t k = v->sizeOfIncrement();
    for (size_t i = 0; i < k; ++i, ++col) {
      zorvek::Vector step(k);
      step[i] = h;
      v->applyIncrement(step, 0);
      const zorvek::Vector plus = f();
      v->fromVariantValue(saved);
      step[i] = -h;
      v->applyIncrement(step, 0);
      const zorvek::Vector minus = f();
      v->fromVariantValue(saved);
      for (size_t r = 0; r < m; ++r) j(r, col) = (plus[r] - minus[r]) / (2.0 * h);
    }
  }
  return j;
}

// The residual and Jacobian of a radial cost function at the current values.
struct Evaluation {
  zorvek::Vector r;
  zorvek::Matrix j;
};

inline Evaluation evaluate(embercore::RadialCostFunction& cost) {
  Evaluation e{zorvek::Vector(cost.sizeOfResidual()), zorvek::Matrix(cost.sizeOfResidual(), cost.sizeOfIncrement())};
  cost.getResidual(e.r, e.j);
  return e;
}

}  // namespace orvtest
