// Ceres helpers of the benchmarks that compare the engine with Ceres Solver: manifolds
// that move values with the engine's own increment maps (so both walk the same
// manifolds with the same tangent coordinates), and the solver options of plain
// Gauss-Newton steps.
#pragma once

#include <ceres/ceres.h>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"

template <class V, int Ambient, int Tangent>
class EngineManifold : public ceres::Manifold {
 public:
  int AmbientSize() const override { return Ambient; }
  int TangentSize() const override { return Tangent; }
  bool Plus(const double* x, const double* delta, double* xPlus) const override {
    at(x);
    const zorvek::Vector inc(Tangent, delta);
    m_scratch.applyIncrement(inc, 0);
    const zorvek::Vector v = m_scratch.vectorValue();
    for (int k = 0; k < Ambient; ++k) xPlus[k] = v[k];
    return true;
  }
  bool PlusJacobian(const double* x, double* jacobian) const override {
    at(x);
    zorvek::Matrix j(Ambient, Tangent, Tangent, jacobian, ZV_DATA_BORROWED);
    m_scratch.fillApplyIncrementJacobian(j, 1.0);
    return true;
  }
  bool Minus(const double* y, const double* x, double* yMinusX) const override {
    at(x);
    zorvek::Vector out(Tangent, yMinusX, ZV_DATA_BORROWED);
    m_scratch.calculateIncrement(out, zorvek::Vector(Ambient, y), 1.0);
    return true;
  }
  bool MinusJacobian(const double* x, double* jacobian) const override {
    // The pseudo-inverse of the plus Jacobian.
    double p[Ambient * Tangent];
    PlusJacobian(x, p);
    zorvek::Matrix P(Ambient, Tangent, p), PtP(Tangent, Tangent), inv(Tangent, Tangent);
    PtP.setTransMatMulMat(P, P);
    inv.setInverseOf(PtP);
    zorvek::Matrix out(Tangent, Ambient, Ambient, jacobian, ZV_DATA_BORROWED);
    out.setMatMulTransMat(inv, P);
    return true;
  }

 private:
  void at(const double* x) const { m_scratch.setVectorValue(zorvek::Vector(Ambient, x)); }
  mutable V m_scratch;
};

// Exactly the given number of sparse Gauss-Newton steps on one thread, silent: the
// steps the engine takes.
inline ceres::Solver::Options gaussNewtonOptions(int iterations) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.max_num_iterations = iterations;
  options.function_tolerance = 0;
  options.gradient_tolerance = 0;
  options.parameter_tolerance = 0;
  options.initial_trust_region_radius = 1e16;
  options.max_trust_region_radius = 1e16;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  return options;
}
