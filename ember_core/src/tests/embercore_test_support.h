// Small cost functions and helpers shared by the engine's tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "embercore_costfunction.h"
#include "embercore_variable.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

namespace embercore_test {

using embercore::Variable;

inline zorvek::Vector vec(std::initializer_list<double> values) {
  zorvek::Vector v(values.size());
  size_t k = 0;
  for (double x : values) v[k++] = x;
  return v;
}

inline zorvek::Matrix mat(size_t rows, size_t cols, std::initializer_list<double> values) {
  zorvek::Matrix m(rows, cols);
  size_t k = 0;
  // Writes row by row straight through data, so it counts on a new matrix having no gap between
  // rows, and values must not hold more than rows * cols numbers.
  for (double x : values) m.data[k++] = x;
  return m;
}

// The text of the exception f throws: a ZvException's without its "256: Error. "
// prefix, another standard exception's after "std: ".
inline std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    const std::string prefix = "256: Error. ", text = e.what();
    // "256: Error. Bad size" becomes "Bad size"; text without the prefix is returned whole.
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
  // A marker text, so a test comparing messages fails when nothing was thrown.
  return "(nothing thrown)";
}

// A least-squares prior pulling each variable's flattened value towards zero:
// residual = the concatenated vector values, Jacobian = the increment Jacobians.
class PriorCost : public embercore::GaussianCostFunction {
 public:
  explicit PriorCost(std::vector<Variable*> variables, std::string name = "PriorCost")
      : m_name(std::move(name)) {
    for (Variable* v : variables) addVariable(v);
  }
  // Summed on request, since a matrix variable can change its size after the cost is built.
  size_t sizeOfIncrement() const override {
    size_t n = 0;
    for (const Variable* v : m_variables) n += v->sizeOfIncrement();
    return n;
  }
  size_t sizeOfResidual() const override {
    size_t n = 0;
    for (const Variable* v : m_variables) n += v->sizeOfVectorValue();
    return n;
  }
  std::string typeName() const override { return m_name; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    size_t row = 0, col = 0;
    // Only the blocks on the diagonal are written below, so the rest has to be cleared first. r
    // and j must arrive in the sizes reported above.
    ZvMatrix_setZero(&j);
    for (const Variable* v : m_variables) {
      const zorvek::Vector value = v->vectorValue();
      for (size_t k = 0; k < value.size; ++k) r[row + k] = value[k];
      // block refers to the part of j at (row, col), so filling it writes into j. It need not be
      // square: a 2 x 2 symmetric value takes 4 rows and 3 columns.
      zorvek::Matrix block(value.size, v->sizeOfIncrement(), j, row, col);
      v->fillApplyIncrementJacobian(block, 1.0);
      row += value.size;
      col += v->sizeOfIncrement();
    }
  }

 private:
  std::string m_name;
};

// A fixed residual and Jacobian with a chosen radial function, for the cost algebra.
class FixedRadialCost : public embercore::RadialCostFunction {
 public:
  // The value of v has no effect on the residual; j should have as many columns as v has
  // increments.
  FixedRadialCost(Variable* v, zorvek::Vector r, zorvek::Matrix j) : m_r(std::move(r)), m_j(std::move(j)) {
    addVariable(v);
  }
  size_t sizeOfIncrement() const override { return m_j.cols; }
  size_t sizeOfResidual() const override { return m_r.size; }
  std::string typeName() const override { return "FixedRadialCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    r = m_r;
    j = m_j;
  }
  void radialFunction(double& f, double& df, double& d2f, double s) override {
    // A quadratic in s with its first two derivatives. For a = 0.5, b = 0.25 and s = 2 this gives
    // f = 2, df = 1.5 and d2f = 0.5.
    f = a * s + b * s * s;
    df = a + 2.0 * b * s;
    d2f = 2.0 * b;
  }
  // The defaults give the straight line s / 2; a non-zero b adds curvature.
  double a = 0.5, b = 0.0;

 private:
  zorvek::Vector m_r;
  zorvek::Matrix m_j;
};

// Live instances of variables, cost functions and constraints since construction.
struct LiveCounts {
  // Takes the current counts as the baseline, so objects alive before it do not disturb a test.
  LiveCounts()
      : variables(live(Variable::s_created, Variable::s_destroyed)),
        costs(live(embercore::CostFunction::s_created, embercore::CostFunction::s_destroyed)),
        constraints(live(embercore::EqualityConstraint::s_created, embercore::EqualityConstraint::s_destroyed)) {}
  // Widened before subtracting, because a uint32_t difference would wrap below zero. The two loads
  // are separate, so the figure is exact only while no other thread creates or destroys objects.
  static long live(const std::atomic<uint32_t>& c, const std::atomic<uint32_t>& d) {
    return static_cast<long>(c.load()) - static_cast<long>(d.load());
  }
  // With 5 alive at construction and 7 now this returns 2; 0 means as many were destroyed as
  // created since.
  long variablesNow() const { return live(Variable::s_created, Variable::s_destroyed) - variables; }
  long costsNow() const {
    return live(embercore::CostFunction::s_created, embercore::CostFunction::s_destroyed) - costs;
  }
  long constraintsNow() const {
    return live(embercore::EqualityConstraint::s_created, embercore::EqualityConstraint::s_destroyed) -
           constraints;
  }
  long variables, costs, constraints;
};

}  // namespace embercore_test
