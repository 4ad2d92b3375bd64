// Cost functions and equality constraints of the engine. Both watch the variables
// they use and delete themselves when a variable drops them (its last problem let
// go of it); a variable is kept alive while one of them watches it.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "embercore_variable.h"
#include "embercore_variables.h"

namespace embercore {

class CostFunction : public SequenceNumber, public Watcher<Variable> {
 public:
  CostFunction();
  ~CostFunction() override;

  static uint64_t kind() noexcept { return typeid(CostFunction).hash_code(); }

  virtual void eval() = 0;
  virtual size_t sizeOfIncrement() const = 0;
  virtual std::string typeName() const = 0;
  virtual void initializeVariables() {}
  virtual std::string measurement() const { return std::string(); }
  void handleWatchedDropped(Variable* variable) override;

  // Position of v in m_variables, -1 when absent.
  int getVariableIndex(const Variable* v) const;
  const std::vector<Variable*>& variables() const noexcept { return m_variables; }
  bool isEnabled() const noexcept { return m_enabled; }
  void setEnabled(bool enabled) noexcept { m_enabled = enabled; }

  double m_cost;
  zorvek::Vector m_gradient;
  zorvek::Matrix m_hessian;
  std::vector<Variable*> m_variables;
  bool m_squareRootForm;
  bool m_enabled;

  static std::atomic<uint32_t> s_created;
  static std::atomic<uint32_t> s_destroyed;

 protected:
  // Watches v and appends it to m_variables.
  void addVariable(Variable* v);
};

// A robust cost f(s) of the squared length s of the weighted residual W·r.
class RadialCostFunction : public CostFunction {
 public:
  RadialCostFunction();

  void eval() override;
  // The M residuals and their M x N Jacobian by the increments, at the current values.
  virtual void getResidual(zorvek::Vector& r, zorvek::Matrix& j) = 0;
  virtual void radialFunction(double& f, double& df, double& d2f, double s) = 0;
  virtual size_t sizeOfResidual() const = 0;

  // W = S^-1; a singular S throws the inverse's error.
  void setStandardDeviation(const zorvek::Matrix& s);
  // W = diag(s)^-1.
  void setStandardDeviation(const zorvek::Vector& s);
  zorvek::Matrix getStandardDeviation() const;
  zorvek::Matrix getInformationMatrix() const;

  zorvek::Matrix m_inverseStdDev;
  zorvek::Vector m_residual;

 private:
  // Kept between evaluations: the Jacobian and Jᵀ·r.
  zorvek::Matrix m_jacobian;
  zorvek::Vector m_unscaledGradient;
};

// Ordinary least squares: f = s / 2.
class GaussianCostFunction : public RadialCostFunction {
 public:
  void radialFunction(double& f, double& df, double& d2f, double s) override {
    f = 0.5 * s;
    df = 0.5;
    d2f = 0.0;
  }
};

class EqualityConstraint : public SequenceNumber, public Watcher<Variable> {
 public:
  EqualityConstraint();
  ~EqualityConstraint() override;

  static uint64_t kind() noexcept { return typeid(EqualityConstraint).hash_code(); }

  virtual void initializeVariables() {}
  virtual size_t sizeOfIncrement() const = 0;
  virtual size_t sizeOfValue() const = 0;
  virtual std::string typeName() const = 0;
  void handleWatchedDropped(Variable* variable) override;
  virtual void getResidual(zorvek::Vector& value, zorvek::Matrix& jacobian, zorvek::Matrix& hessian) = 0;

  void eval();
  void initDual(bool reset);
  zorvek::Vector& dual();
  void setDual(const zorvek::Vector& dual);
  // Adds inc[offset ... offset + sizeOfValue()) to the duals; returns sizeOfValue().
  size_t applyDualIncrement(const zorvek::Vector& inc, size_t offset);
  int getVariableIndex(const Variable* v) const;
  const std::vector<Variable*>& variables() const noexcept { return m_variables; }
  bool isEnabled() const noexcept { return m_enabled; }
  void setEnabled(bool enabled) noexcept { m_enabled = enabled; }

  zorvek::Vector m_value;
  zorvek::Matrix m_jacobian;
  zorvek::Matrix m_hessian;
  std::vector<Variable*> m_variables;
  bool m_enabled;
  zorvek::Vector m_dual;

  static std::atomic<uint32_t> s_created;
  static std::atomic<uint32_t> s_destroyed;

 protected:
  void addVariable(Variable* v);
};

// A constraint on one variable of type V.
template <class V>
class EqualityConstraint1 : public EqualityConstraint {
 public:
  explicit EqualityConstraint1(V* v) : m_variable(v) { addVariable(v); }

  virtual void getResidual(const V& v, zorvek::Vector& value, zorvek::Matrix& jacobian,
                           zorvek::Matrix& hessian) = 0;
  void getResidual(zorvek::Vector& value, zorvek::Matrix& jacobian, zorvek::Matrix& hessian) override {
    getResidual(*m_variable, value, jacobian, hessian);
  }

  V* m_variable;
};

// trace(M) = target.
class TraceConstraint : public EqualityConstraint1<MatrixVariable> {
 public:
  using EqualityConstraint1<MatrixVariable>::getResidual;

  TraceConstraint(MatrixVariable* m, double target);

  size_t sizeOfIncrement() const override { return 1; }
  size_t sizeOfValue() const override { return 1; }
  std::string typeName() const override;
  void getResidual(const MatrixVariable& m, zorvek::Vector& value, zorvek::Matrix& jacobian,
                   zorvek::Matrix& hessian) override;

  double m_target;
};

// Creation order: the sums of the assembly and the rows of the constraints follow it.
struct SerialOrder {
  template <class T>
  bool operator()(const T* a, const T* b) const noexcept {
    return a->serial() < b->serial();
  }
};
typedef std::set<CostFunction*, SerialOrder> CostFunctionCollection;
typedef std::set<EqualityConstraint*, SerialOrder> EqualityConstraintCollection;

}  // namespace embercore
