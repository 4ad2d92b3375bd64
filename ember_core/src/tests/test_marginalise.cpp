// Marginalisation: a linear-Gaussian chain gives the same remaining estimates with its
// oldest half marginalised; failures leave the problem as it was; the periodic form,
// the reduction cost's terms and the freezers.
#include <gtest/gtest.h>

#include <cmath>

#include "embercore_marginalise.h"
#include "embercore_problem.h"
#include "embercore_solve_support.h"
#include "embercore_test_support.h"
#include "embercore_variables.h"

using namespace embercore;
using namespace embercore_test;

namespace {

const int kChain = 20;

// x0 ~ 0.3; x[i+1] - x[i] = u[i] (sigma 0.5); x[i] = z[i] for every third i (sigma 2).
std::vector<ScalarVariable*> buildChain(Problem& p, int id = 7) {
  std::vector<ScalarVariable*> x;
  for (int i = 0; i < kChain; ++i) {
    x.push_back(new ScalarVariable(0.0));
    p.addVariable(x.back(), id);
  }
  new LinearCost({x[0]}, mat(1, 1, {1}), vec({0.3}));
  for (int i = 0; i + 1 < kChain; ++i)
    new LinearCost({x[i], x[i + 1]}, mat(1, 2, {-1, 1}), vec({1.0 + 0.1 * std::sin(i)}), 0.5);
  for (int i = 0; i < kChain; i += 3) new LinearCost({x[i]}, mat(1, 1, {1}), vec({1.1 * i + std::cos(i)}), 2.0);
  return x;
}

std::vector<double> values(const std::vector<ScalarVariable*>& x, int from) {
  std::vector<double> v;
  for (int i = from; i < static_cast<int>(x.size()); ++i) v.push_back(x[i]->value());
  return v;
}

struct Snapshot {
  size_t ids;
  long costs;
  std::vector<double> solution;
};

Snapshot snapshot(Problem& p, const LiveCounts& live, const std::vector<ScalarVariable*>& x) {
  return Snapshot{p.getIdCount(), live.costsNow(), values(x, 0)};
}

CostFunction* freezeFactory(Variable* v, const zorvek::Vector& value, double parameter) {
  return new LinearCost({v}, mat(1, 1, {1}), value, parameter);
}

}  // namespace

TEST(Marginalise, ChainGivesTheSameRemainingEstimates) {
  Problem full;
  const auto xf = buildChain(full);
  full.exec(Problem::StepSolve);

  LiveCounts live;
  {
    Problem p;
    const auto x = buildChain(p);
    p.setMarginalizationSize(7, 10);
    const long costsBefore = live.costsNow();
    ReductionCost* prior = p.marginalize();
    ASSERT_NE(prior, nullptr);
    EXPECT_EQ(p.getIdCount(), 10u);
    EXPECT_EQ(p.getVariableHistorySize(7), 10u);
    EXPECT_EQ(p.getVariableHistoryById(7).back(), x[10]);  // oldest kept
    // The variables removed are deleted with their costs: prior, 10 odometry (9 among
    // them and the one to x10), and the four measurements at 0, 3, 6, 9; one prior added.
    EXPECT_EQ(live.costsNow(), costsBefore - 15 + 1);
    EXPECT_EQ(prior->m_variables.size(), 1u);
    EXPECT_EQ(prior->m_variables[0], x[10]);
    p.exec(Problem::StepSolve);
    for (int i = 10; i < kChain; ++i) EXPECT_NEAR(x[i]->value(), xf[i]->value(), 1e-10) << i;
  }
  EXPECT_EQ(live.variablesNow(), 0);
  EXPECT_EQ(live.costsNow(), 0);
}

TEST(Marginalise, SquareRootFormGivesTheSameEstimates) {
  Problem full;
  const auto xf = buildChain(full);
  full.exec(Problem::StepSolve);
  Problem p;
  p.setSquareRootKkt(true);
  const auto x = buildChain(p);
  p.setMarginalizationSize(7, 10);
  ReductionCost* prior = p.marginalize();
  ASSERT_NE(prior, nullptr);
  EXPECT_EQ(prior->m_constantCost, 0.0);
  p.exec(Problem::StepSolve);
  for (int i = 10; i < kChain; ++i) EXPECT_NEAR(x[i]->value(), xf[i]->value(), 1e-10) << i;
}

TEST(Marginalise, FailuresLeaveTheProblemUnchanged) {
  LiveCounts live;
  Problem p;
  const auto x = buildChain(p);
  auto* lonely = new ScalarVariable(4.0);
  p.addVariable(lonely, 8);
  new LinearCost({lonely}, mat(1, 1, {1}), vec({1}));
  // A removed variable without information makes the removed block singular.
  auto* blind = new ScalarVariable(0.0);
  p.addVariable(blind, 9);
  new LinearCost({blind, x[5]}, mat(1, 2, {0, 1}), vec({5.5}));
  const Snapshot before = snapshot(p, live, x);

  std::set<Variable*> keep(x.begin(), x.end());
  auto* foreign = new ScalarVariable(0.0);
  struct Case {
    const char* name;
    std::set<Variable*> remove;
    const char* text;
  };
  const Case cases[] = {
      {"foreign", {x[0], x[1], foreign}, "Variable is not part of this problem"},
      {"nothing shared", {lonely}, "Nothing to marginalize"},
      {"singular block", {blind}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = thrownText([&] { p.marginalize(keep, c.remove); });
    if (c.text)
      EXPECT_EQ(text, c.text) << c.name;
    else
      EXPECT_NE(text, "(nothing thrown)") << c.name;
    const Snapshot after = snapshot(p, live, x);
    EXPECT_EQ(after.ids, before.ids) << c.name;
    EXPECT_EQ(after.costs, before.costs) << c.name;
    EXPECT_EQ(after.solution, before.solution) << c.name;
    for (Variable* v : p.getAllVariables())
      for (CostFunction* f : v->costFunctions) EXPECT_TRUE(f->m_enabled) << c.name;
  }
  delete foreign;
  // Still whole: the solve uses every cost (without the variable nothing determines).
  p.removeVariable(blind);
  p.exec(Problem::StepSolve);
  EXPECT_NEAR(lonely->value(), 1.0, 1e-12);
}

TEST(Marginalise, PeriodicFormAndItsCounter) {
  Problem p;
  const auto x = buildChain(p);
  EXPECT_EQ(p.marginalize(), nullptr);  // no sizes
  EXPECT_EQ(p.m_marginalizationCounter, 0);
  p.setMarginalizationSize(7, 25);
  p.setMarginalizationInterval(3);
  EXPECT_EQ(p.marginalize(), nullptr);
  EXPECT_EQ(p.m_marginalizationCounter, 1);
  EXPECT_EQ(p.marginalize(), nullptr);
  EXPECT_EQ(p.m_marginalizationCounter, 2);
  EXPECT_EQ(p.marginalize(), nullptr);  // due, but 25 keeps all 20
  EXPECT_EQ(p.m_marginalizationCounter, 0);
  p.setMarginalizationSize(7, 18);
  p.setMarginalizationInterval(1);
  ReductionCost* prior = p.marginalize();
  ASSERT_NE(prior, nullptr);
  EXPECT_EQ(p.getVariableHistorySize(7), 18u);
  // keepSet with every variable: nothing to do.
  const std::vector<Variable*> all = p.getAllVariables();
  EXPECT_EQ(p.marginalize(std::set<Variable*>(all.begin(), all.end())), nullptr);
  // A second marginalisation condenses the first prior (it touches x2) as well.
  p.setMarginalizationSize(7, 15);
  LiveCounts live;
  ReductionCost* second = p.marginalize();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(p.getCostFunctionsByName("ReductionCost").size(), 1u);
  EXPECT_EQ(*p.getCostFunctionsByName("ReductionCost").begin(), second);
}

TEST(Marginalise, ReductionCostTermsAtTheMarginalisationPoint) {
  Problem p;
  auto* r = new Vector2Variable(vec({0.5, -1}));
  auto* a = new ScalarVariable(1.0);
  auto* b = new Vector2Variable(vec({2, 3}));
  auto* c = new ScalarVariable(-2.0);
  p.addVariable(r, 1);
  p.addVariable(a, 2);
  p.addVariable(b, 3);
  p.addVariable(c, 4);
  new LinearCost({r}, mat(2, 2, {1, 0, 0, 1}), vec({0, 0}));
  new LinearCost({r, a, b, c}, mat(2, 6, {1, 2, 1, 0, 1, 1, 0, 1, 1, 1, 0, 2}), vec({1, 1}));
  ReductionCost* prior = p.marginalize(std::set<Variable*>{a, b, c}, std::set<Variable*>{r});
  ASSERT_NE(prior, nullptr);
  EXPECT_EQ(prior->typeName(), "ReductionCost");
  EXPECT_EQ(prior->sizeOfIncrement(), 4u);
  EXPECT_DOUBLE_EQ(prior->m_constantCost, 0.6);
  prior->eval();
  EXPECT_DOUBLE_EQ(prior->m_cost, 0.6);
  EXPECT_LT(maxAbsDiff(prior->m_gradient, prior->m_linearTerm), 1e-15);
  // Independent Schur complement of the dense Hessian (r first).
  zorvek::Matrix A = mat(2, 6, {1, 2, 1, 0, 1, 1, 0, 1, 1, 1, 0, 2}), H(6, 6);
  H.setTransMatMulMat(A, A);
  H(0, 0) += 1, H(1, 1) += 1;
  zorvek::Matrix Hrr(2, 2), Hbr(4, 2), Hbb(4, 4);
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j) {
      if (i < 2 && j < 2) Hrr(i, j) = H(i, j);
      if (i >= 2 && j < 2) Hbr(i - 2, j) = H(i, j);
      if (i >= 2 && j >= 2) Hbb(i - 2, j - 2) = H(i, j);
    }
  const zorvek::Matrix inv = lapackInverse(Hrr);
  ASSERT_EQ(inv.rows, 2u);
  zorvek::Matrix t(4, 2), schur(4, 4);
  t.setMatMulMat(Hbr, inv);
  schur.setMatMulTransMat(t, Hbr);
  schur.setMatSubMat(Hbb, schur);
  // The prior's variables are in address order; map them to a, b, c.
  std::vector<size_t> at;
  for (Variable* v : prior->m_variables) {
    const size_t base = v == a ? 0 : v == b ? 1 : 3;
    for (size_t k = 0; k < v->sizeOfIncrement(); ++k) at.push_back(base + k);
  }
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(prior->m_hessian(i, j), schur(at[i], at[j]), 1e-12);
  // Moving a variable changes the prior's gradient by L dx.
  a->setValue(1.5);
  prior->eval();
  const size_t ia = std::find(at.begin(), at.end(), 0u) - at.begin();
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(prior->m_gradient[i], prior->m_linearTerm[i] + 0.5 * prior->m_hessian(i, ia), 1e-12);
}

TEST(Marginalise, FreezersAreRemadeAndNeverDeletedTwice) {
  LiveCounts live;
  {
    Problem p;
    const auto x = buildChain(p);
    p.setFreezeOnMarginalization(7, 0.1, freezeFactory);
    p.setFreezeOnMarginalization(11, 0.1, freezeFactory);  // an id without variables
    p.setMarginalizationSize(7, 12);
    ASSERT_NE(p.marginalize(), nullptr);
    CostFunction* freeze = p.m_freezers[7].freezeCost;
    ASSERT_NE(freeze, nullptr);
    EXPECT_EQ(freeze->m_variables[0], x[8]);  // the oldest remaining
    EXPECT_EQ(p.m_freezers[11].freezeCost, nullptr);
    EXPECT_EQ(p.getVariableHistorySize(11), 0u);

    p.setMarginalizationSize(7, 10);
    ASSERT_NE(p.marginalize(), nullptr);
    EXPECT_EQ(p.m_freezers[7].freezeCost->m_variables[0], x[10]);
    // The frozen variable leaves the problem: its cost deletes itself, the freezer
    // must not delete it again.
    p.removeVariable(x[10]);
    p.setFreezeOnMarginalization(7, 0.2, freezeFactory);
    EXPECT_EQ(p.m_freezers[7].freezeCost, nullptr);
    p.clear();
  }
  EXPECT_EQ(live.variablesNow(), 0);
  EXPECT_EQ(live.costsNow(), 0);
  {
    // clear() with a live freeze cost, then destruction: each deleted once.
    Problem p;
    buildChain(p);
    p.setFreezeOnMarginalization(7, 0.1, freezeFactory);
    p.setMarginalizationSize(7, 15);
    ASSERT_NE(p.marginalize(), nullptr);
    p.clear();
  }
  EXPECT_EQ(live.costsNow(), 0);
  {
    Problem p;
    buildChain(p);
    p.setFreezeOnMarginalization(7, 0.1, freezeFactory);
    p.setMarginalizationSize(7, 15);
    ASSERT_NE(p.marginalize(), nullptr);
    p.setFreezeOnMarginalization(7, 0.1, nullptr);  // removes the freezer and its cost
    EXPECT_EQ(p.m_freezers.count(7), 0u);
  }
  EXPECT_EQ(live.variablesNow(), 0);
  EXPECT_EQ(live.costsNow(), 0);
}
