// Linear least-squares costs and dense helpers for the assembly, solver and
// marginalisation tests.
#pragma once

#include <lapacke.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ember_protosparse.h"
#include "embercore_costfunction.h"
#include "embercore_test_support.h"
#include "embercore_variables.h"
#include "zvtypes/zvexception.h"

namespace embercore_test {

// residual = (Σ_k A_k·value(v_k) - target) / sigma, with A_k the block of the given
// matrix for v_k (Euclidean variables).
class LinearCost : public embercore::GaussianCostFunction {
 public:
  // The order of vars sets the column blocks of a, whose columns must add up to the variables'
  // value sizes. sigma is stored inverted and must not be zero.
  LinearCost(std::vector<embercore::Variable*> vars, zorvek::Matrix a, zorvek::Vector target, double sigma = 1.0)
      : m_a(std::move(a)), m_target(std::move(target)) {
    for (embercore::Variable* v : vars) addVariable(v);
    m_inverseStdDev(0, 0) = 1.0 / sigma;
  }
  size_t sizeOfIncrement() const override { return m_a.cols; }
  size_t sizeOfResidual() const override { return m_a.rows; }
  std::string typeName() const override { return "LinearCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    zorvek::Vector x(m_a.cols);
    size_t o = 0;
    // Stacks the values in variable order: two Vector2Variables fill x[0..1] and x[2..3].
    for (const embercore::Variable* v : m_variables) {
      const zorvek::Vector value = v->vectorValue();
      for (size_t k = 0; k < value.size; ++k) x[o + k] = value[k];
      o += value.size;
    }
    r.setMatMulVec(m_a, x);
    r.setVecSubVec(r, m_target);
    j = m_a;
    // Increment scales enter through the variables' Jacobians.
    o = 0;
    // This walk steps by increments, the one above by value elements, so both sizes must agree; a
    // 2 x 2 symmetric matrix with 4 values and 3 increments does not fit. With scale 2 an entry 3
    // of the matrix becomes 6.
    for (const embercore::Variable* v : m_variables) {
      for (size_t row = 0; row < j.rows; ++row)
        for (size_t k = 0; k < v->sizeOfIncrement(); ++k) j(row, o + k) *= v->incrementScale;
      o += v->sizeOfIncrement();
    }
  }

 private:
  zorvek::Matrix m_a;
  zorvek::Vector m_target;
};

// v must hold rows * cols values, row by row.
inline zorvek::Matrix mat(size_t rows, size_t cols, std::vector<double> v) {
  return zorvek::Matrix(rows, cols, v.data());
}
// A braced list picks the initializer_list overload of embercore_test_support.h; this one takes a
// std::vector.
inline zorvek::Vector vec(std::vector<double> v) { return zorvek::Vector(v.size(), v.data()); }

inline zorvek::Matrix dense(const ember_solver::ProtoSparse& p) {
  zorvek::Matrix m;
  p.toDenseMatrix(m, false);
  return m;
}

inline zorvek::Vector denseVector(const ember_solver::ProtoSparse& p) {
  zorvek::Vector v;
  p.toDenseVector(v);
  return v;
}

// Inverse of a general square matrix by LAPACK (LU).
inline zorvek::Matrix lapackInverse(const zorvek::Matrix& a) {
  const lapack_int n = static_cast<lapack_int>(a.rows);
  std::vector<double> m(n * n);
  // Copied element by element so that LAPACK gets rows exactly n apart, whatever the stride of a.
  for (lapack_int i = 0; i < n; ++i)
    for (lapack_int j = 0; j < n; ++j) m[i * n + j] = a(i, j);
  std::vector<lapack_int> piv(n);
  // A non-zero result, such as from an exactly zero pivot, gives an empty matrix, which maxAbsDiff
  // reports as 1e300 against an n x n one.
  if (LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, m.data(), n, piv.data()) != 0) return zorvek::Matrix();
  if (LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, m.data(), n, piv.data()) != 0) return zorvek::Matrix();
  return zorvek::Matrix(n, n, m.data());
}

inline double maxAbsDiff(const ZvMatrix& a, const ZvMatrix& b) {
  // A shape mismatch yields a huge difference, so a tolerance check fails without a separate size
  // test.
  if (a.rows != b.rows || a.cols != b.cols) return 1e300;
  double d = 0;
  for (size_t i = 0; i < a.rows; ++i)
    for (size_t j = 0; j < a.cols; ++j) {
      // The strides may differ, so each matrix is indexed with its own.
      const double x = std::fabs(a.data[i * a.stride + j] - b.data[i * b.stride + j]);
      d = x > d ? x : d;
    }
  return d;
}

inline double maxAbsDiff(const ZvVector& a, const ZvVector& b) {
  if (a.size != b.size) return 1e300;
  double d = 0;
  for (size_t i = 0; i < a.size; ++i) d = std::fmax(d, std::fabs(a.data[i] - b.data[i]));
  return d;
}

}  // namespace embercore_test
