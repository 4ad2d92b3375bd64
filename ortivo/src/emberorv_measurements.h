// The measurement models of the mapping estimator: the algebraic distance of samples
// to a quadric, the dip of a turned field direction along the vertical, the corrected
// field sample against a unit field direction, and the turned vertical of the
// two-dimensional solution.
#pragma once

#include <string>

#include "embercore_quaternionvariable.h"
#include "embercore_unitvariables.h"
#include "embercore_variables.h"
#include "orvmatrixvariables.h"
#include "radialcostfunction3.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace EmberORV {

// out[i·r + j] = a[i]·b[j] (out resized to a.size·b.size).
void kronVec(const zorvek::Vector& a, const zorvek::Vector& b, zorvek::Vector& out);
// Row i of out (resized to A.rows x A.cols·B.cols) is row i of A ⊗ row i of B.
void kronVec(const zorvek::Matrix& a, const zorvek::Matrix& b, zorvek::Matrix& out);

// r_i = y_i^T·M·y_i + b^T·y_i + c over the rows y_i of Y; M symmetric n x n.
class EllipseMeasurement
    : public embercore::RadialCostFunction3<embercore::MatrixVariable, embercore::GenericVectorVariable,
                                            embercore::ScalarVariable> {
 public:
  EllipseMeasurement(const zorvek::Matrix& y, embercore::MatrixVariable* m,
                     embercore::GenericVectorVariable* b, embercore::ScalarVariable* c);
  ~EllipseMeasurement() override;

  std::string typeName() const override;
  size_t sizeOfResidual() const override { return m_y.rows; }
  void getResidualT(const embercore::MatrixVariable& m, const embercore::GenericVectorVariable& b,
                    const embercore::ScalarVariable& c, zorvek::Vector& r, zorvek::Matrix& j) override;

  const zorvek::Matrix& samples() const noexcept { return m_y; }
  const zorvek::Matrix& kroneckerRows() const noexcept { return m_k; }

 private:
  zorvek::Matrix m_y;
  zorvek::Matrix m_k;
};

// r = (R(q)·m)·y - s for the vertical sample y.
class DipAngleMeasurement
    : public embercore::RadialCostFunction3<embercore::UnitSphereVariable, embercore::ScalarVariable,
                                            embercore::QuaternionVariable> {
 public:
  DipAngleMeasurement(const zorvek::Vector& y, embercore::UnitSphereVariable* m,
                      embercore::ScalarVariable* s, embercore::QuaternionVariable* q);
  ~DipAngleMeasurement() override;

  std::string typeName() const override;
  size_t sizeOfResidual() const override { return 1; }
  void getResidualT(const embercore::UnitSphereVariable& m, const embercore::ScalarVariable& s,
                    const embercore::QuaternionVariable& q, zorvek::Vector& r, zorvek::Matrix& j) override;

  const zorvek::VectorF<3>& sample() const noexcept { return m_y; }

 private:
  zorvek::VectorF<3> m_y;
};

// r = D·y + o - m for the raw field sample y; m and o have as many elements as D rows.
class MagneticMeasurement
    : public embercore::RadialCostFunction3<embercore::GenericVectorVariable, embercore::ORVMatrixVariable,
                                            embercore::GenericVectorVariable> {
 public:
  MagneticMeasurement(const zorvek::Vector& y, embercore::GenericVectorVariable* m,
                      embercore::ORVMatrixVariable* d, embercore::GenericVectorVariable* o);
  ~MagneticMeasurement() override;

  std::string typeName() const override;
  size_t sizeOfResidual() const override { return m_v1->value().size; }
  void getResidualT(const embercore::GenericVectorVariable& m, const embercore::ORVMatrixVariable& d,
                    const embercore::GenericVectorVariable& o, zorvek::Vector& r, zorvek::Matrix& j) override;

  const zorvek::VectorF<3>& sample() const noexcept { return m_y; }

 private:
  zorvek::VectorF<3> m_y;
};

// r = R(q)·(cos θ·c_0, cos θ·c_1, sin θ) - y for the vertical sample y.
class VerticalMeasurement2D
    : public embercore::RadialCostFunction3<embercore::UnitCircleVariable, embercore::ScalarVariable,
                                            embercore::QuaternionVariable> {
 public:
  VerticalMeasurement2D(const zorvek::Vector& y, embercore::UnitCircleVariable* c,
                        embercore::ScalarVariable* theta, embercore::QuaternionVariable* q);
  ~VerticalMeasurement2D() override;

  std::string typeName() const override;
  size_t sizeOfResidual() const override { return 3; }
  void getResidualT(const embercore::UnitCircleVariable& c, const embercore::ScalarVariable& theta,
                    const embercore::QuaternionVariable& q, zorvek::Vector& r, zorvek::Matrix& j) override;

  const zorvek::VectorF<3>& sample() const noexcept { return m_y; }

 private:
  zorvek::VectorF<3> m_y;
};

}  // namespace EmberORV
