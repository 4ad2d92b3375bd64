// A radial cost function over three typed variables: registers them in the order
// V1, V2, V3 (the order of its Jacobian's column blocks) and hands them, typed, to
// the residual of the derived model.
#pragma once

#include <cstddef>

#include "embercore_costfunction.h"

namespace embercore {

template <class V1, class V2, class V3, class Base = GaussianCostFunction>
class RadialCostFunction3 : public Base {
 public:
  RadialCostFunction3(V1* v1, V2* v2, V3* v3) : m_v1(v1), m_v2(v2), m_v3(v3) {
    this->addVariable(v1);
    this->addVariable(v2);
    this->addVariable(v3);
  }

  size_t sizeOfIncrement() const override {
    return m_v1->sizeOfIncrement() + m_v2->sizeOfIncrement() + m_v3->sizeOfIncrement();
  }
  void initializeVariables() override { initializeVariablesT(*m_v1, *m_v2, *m_v3); }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    getResidualT(*m_v1, *m_v2, *m_v3, r, j);
  }

  // r (sizeOfResidual()) and J (sizeOfResidual() x sizeOfIncrement()) are sized.
  virtual void getResidualT(const V1& v1, const V2& v2, const V3& v3, zorvek::Vector& r,
                            zorvek::Matrix& j) = 0;
  virtual void initializeVariablesT(V1& v1, V2& v2, V3& v3) {}

  V1* variable1() const noexcept { return m_v1; }
  V2* variable2() const noexcept { return m_v2; }
  V3* variable3() const noexcept { return m_v3; }

 protected:
  V1* m_v1;
  V2* m_v2;
  V3* m_v3;
};

}  // namespace embercore
