// Marginalisation: old variables leave the problem, and what their cost functions and
// constraints said about the variables that stay becomes one quadratic prior on those.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "embercore_costfunction.h"
#include "embercore_problem.h"

namespace embercore {

// f(dx) = constantCost + linearTerm · dx + ½ dx^T L dx, dx measured from the values the
// variables had when the prior was made.
class ReductionCost : public CostFunction {
 public:
  ReductionCost(const std::set<Variable*>& variables, const zorvek::Matrix& information,
                const zorvek::Vector& linearTerm, double constantCost);
  ~ReductionCost() override;

  static const std::string& staticTypeName();

  void eval() override;
  size_t sizeOfIncrement() const override { return m_linearTerm.size; }
  std::string typeName() const override { return staticTypeName(); }

  zorvek::Vector m_linearTerm;
  double m_constantCost;
  std::vector<zorvek::Vector> m_linearizationPoints;
};

// Sorts v in creation order without repeats and inserts its elements into s.
void goSet(std::vector<Variable*>& v, std::set<Variable*>& s);
// The elements of s in creation order.
std::vector<Variable*> inCreationOrder(const std::set<Variable*>& s);

}  // namespace embercore
