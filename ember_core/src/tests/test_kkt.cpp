// KKT assembly against independently assembled systems: one cost on two variables, a
// trace constraint with duals, a variable outside the system, two coupled problems;
// balancing, the dense switch and the kept system; block 0 in creation order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "embercore_problem.h"
#include "embercore_solve_support.h"
#include "embercore_stagesolver.h"
#include "embercore_variables.h"

using namespace embercore;
using namespace embercore_test;
using ember_solver::ProtoSparse;

namespace {

// Dense [[H, J^T], [J, 0]] and -[g + J^T l; c] from the evaluated pieces.
void referenceSystem(const zorvek::Matrix& H, const zorvek::Vector& g, const zorvek::Matrix& J,
                     const zorvek::Vector& l, const zorvek::Vector& c, zorvek::Matrix& K, zorvek::Vector& r) {
  const size_t n = H.rows, m = J.rows;
  K = zorvek::Matrix(n + m, n + m);
  r = zorvek::Vector(n + m);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) K(i, j) = H(i, j);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) K(n + i, j) = K(j, n + i) = J(i, j);
  for (size_t j = 0; j < n; ++j) {
    double s = g[j];
    for (size_t i = 0; i < m; ++i) s += J(i, j) * l[i];
    r[j] = -s;
  }
  for (size_t i = 0; i < m; ++i) r[n + i] = -c[i];
}

// A given Hessian, not necessarily its own transpose (as a cost function's own eval may
// leave it), and a zero gradient.
class GivenHessianCost : public CostFunction {
 public:
  GivenHessianCost(std::vector<Variable*> vars, zorvek::Matrix h) : m_h(std::move(h)) {
    for (Variable* v : vars) addVariable(v);
  }
  void eval() override {
    m_hessian = m_h;
    m_gradient = zorvek::Vector(m_h.rows);
    ZvVector_setZero(&m_gradient);
    m_cost = 0.0;
  }
  size_t sizeOfIncrement() const override { return m_h.cols; }
  std::string typeName() const override { return "GivenHessianCost"; }

 private:
  zorvek::Matrix m_h;
};

}  // namespace

TEST(Kkt, OneCostOnTwoVariablesIsItsHessianAndGradient) {
  Problem p;
  auto* a = new Vector3Variable(vec({1, 2, 3}));
  auto* b = new Vector3Variable(vec({-1, 0.5, 4}));
  p.addVariable(a, 1);
  p.addVariable(b, 2);
  zorvek::Matrix A(4, 6);
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 6; ++j) A(i, j) = std::sin(1.0 + i * 6 + j);
  auto* c = new LinearCost({a, b}, A, vec({1, -2, 0.5, 3}), 0.5);

  ProtoSparse lhs[3], rhs[2];
  p.getKktSystem(nullptr, lhs, rhs, true, false);
  EXPECT_EQ(a->kktOffset(), 0);
  EXPECT_EQ(b->kktOffset(), 3);
  // Independent: J^T J / sigma^2 and J^T r / sigma^2 from the plain matrices.
  zorvek::Vector x = vec({1, 2, 3, -1, 0.5, 4}), r(4);
  r.setMatMulVec(A, x);
  r.setVecSubVec(r, vec({1, -2, 0.5, 3}));
  zorvek::Matrix H(6, 6);
  H.setTransMatMulMat(A, A);
  H.setScaMulMat(4.0, H);
  zorvek::Vector g(6);
  g.setTransMatMulVec(A, r);
  g.setScaMulVec(-4.0, g);
  EXPECT_LT(maxAbsDiff(dense(lhs[0]), H), 1e-12);
  EXPECT_LT(maxAbsDiff(denseVector(rhs[0]), g), 1e-12);
  EXPECT_EQ(lhs[1].rows(), 0u);
  // The cached cost is the evaluated one.
  EXPECT_DOUBLE_EQ(p.cost(true), c->m_cost);
  EXPECT_NEAR(p.cost(false), 0.5 * 4.0 * ZvVector_dotProduct(&r, &r), 1e-12);
}

TEST(Kkt, VariableOutsideTheSystemTakesNoRowsButShiftsColumns) {
  Problem p;
  auto* a = new ScalarVariable(1.0);
  auto* u = new ScalarVariable(5.0);  // not in the problem
  auto* b = new ScalarVariable(2.0);
  p.addVariable(a);
  p.addVariable(b);
  new LinearCost({a, u, b}, mat(2, 3, {1, 10, 2, 3, 20, 4}), vec({0, 0}));
  ProtoSparse lhs[3], rhs[2];
  p.getKktSystem(nullptr, lhs, rhs, true, false);
  EXPECT_EQ(u->kktOffset(), -1);
  ASSERT_EQ(lhs[0].rows(), 2u);
  // Columns a and b of A: [[1, 2], [3, 4]]; residual (1+50+4, 3+100+8).
  const zorvek::Matrix H = dense(lhs[0]);
  const size_t ia = a->kktOffset(), ib = b->kktOffset();
  EXPECT_DOUBLE_EQ(H(ia, ia), 10.0);
  EXPECT_DOUBLE_EQ(H(ia, ib), 14.0);
  EXPECT_DOUBLE_EQ(H(ib, ib), 20.0);
  const zorvek::Vector r = denseVector(rhs[0]);
  EXPECT_DOUBLE_EQ(r[ia], -(55.0 * 1 + 111.0 * 3));
  EXPECT_DOUBLE_EQ(r[ib], -(55.0 * 2 + 111.0 * 4));
  // u's value never entered as an unknown: its owner keeps it alive.
  p.clear();
}

TEST(Kkt, TraceConstraintBordersTheSystemWithDuals) {
  Problem p;
  auto* M = new MatrixVariable(mat(2, 2, {2, 1, 0, 5}));
  auto* v = new Vector2Variable(vec({1, -1}));
  p.addVariable(M, 1);
  p.addVariable(v, 2);
  new LinearCost({M, v}, mat(3, 6, {1, 0, 0, 2, 1, 0, 0, 1, 1, 0, 0, 1, 3, 0, 1, 1, 1, 1}), vec({1, 2, 3}));
  auto* t = new TraceConstraint(M, 3.0);
  t->setDual(vec({0.75}));

  ProtoSparse lhs[3], rhs[2];
  p.getKktSystem(nullptr, lhs, rhs, true, false);
  ASSERT_EQ(lhs[0].rows(), 7u);
  p.eval();
  CostFunction* cost = *p.costFunctions().begin();
  zorvek::Matrix J(1, 6);
  J(0, 0) = J(0, 3) = 1.0;  // d trace / d M: the diagonal entries of the row-major flattening
  zorvek::Matrix K;
  zorvek::Vector r;
  referenceSystem(cost->m_hessian, cost->m_gradient, J, vec({0.75}), vec({7.0 - 3.0}), K, r);
  EXPECT_LT(maxAbsDiff(dense(lhs[0]), K), 1e-12);
  EXPECT_LT(maxAbsDiff(denseVector(rhs[0]), r), 1e-12);

  // Without constraints only the cost part remains.
  p.getKktSystem(nullptr, lhs, rhs, false, false);
  EXPECT_EQ(lhs[0].rows(), 6u);
  EXPECT_EQ(p.sizeOfEqualityConstraintValue(), 1u);
}

TEST(Kkt, CoupledProblemsFillTheThreeBlocks) {
  // This problem holds a (2) and c (1), the other b (2) and c: c is numbered by this one.
  Problem self, other;
  auto* a = new Vector2Variable(vec({1, 2}));
  auto* b = new Vector2Variable(vec({3, -1}));
  self.addVariable(a, 1);
  other.addVariable(b, 1);
  zorvek::Matrix A(3, 4);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) A(i, j) = std::cos(0.3 + i * 4 + j);
  auto* ab = new LinearCost({a, b}, A, vec({1, 0, -1}));
  new LinearCost({b}, mat(2, 2, {2, 0, 1, 1}), vec({0.5, 0.25}));
  new LinearCost({a}, mat(1, 2, {1, 1}), vec({0}));

  ProtoSparse lhs[3], rhs[2];
  self.getKktSystem(&other, lhs, rhs, true, false);
  ASSERT_EQ(lhs[0].rows(), 2u);
  ASSERT_EQ(lhs[1].rows(), 2u);
  ASSERT_EQ(lhs[2].rows(), 2u);
  ASSERT_EQ(lhs[2].cols(), 2u);

  // Reference: the joint Hessian of all three costs over (a, b), split into blocks.
  zorvek::Matrix H(4, 4);
  zorvek::Vector g(4);
  (void)ab;
  std::vector<CostFunction*> all(a->costFunctions.begin(), a->costFunctions.end());
  for (CostFunction* c : b->costFunctions)
    if (!a->costFunctions.count(c)) all.push_back(c);
  for (CostFunction* c : all) {
    c->eval();
    const size_t cols = c->sizeOfIncrement();
    std::vector<size_t> at;  // joint position of each local column
    for (Variable* v : c->m_variables)
      for (size_t k = 0; k < v->sizeOfIncrement(); ++k) at.push_back((v == a ? 0 : 2) + k);
    for (size_t i = 0; i < cols; ++i) {
      g[at[i]] += c->m_gradient[i];
      for (size_t j = 0; j < cols; ++j) H(at[i], at[j]) += c->m_hessian(i, j);
    }
  }
  const zorvek::Matrix L0 = dense(lhs[0]), L1 = dense(lhs[1]), L2 = dense(lhs[2]);
  const zorvek::Vector r0 = denseVector(rhs[0]), r1 = denseVector(rhs[1]);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(r0[i], -g[i], 1e-12);
    EXPECT_NEAR(r1[i], -g[2 + i], 1e-12);
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(L0(i, j), H(i, j), 1e-12);
      EXPECT_NEAR(L1(i, j), H(2 + i, 2 + j), 1e-12);
      EXPECT_NEAR(L2(i, j), H(2 + i, j), 1e-12);  // block 1 rows, block 0 columns
    }
  }
}

TEST(Kkt, BalancingRescalesOnlyWhenNeededUnlessForced) {
  struct Case {
    double sigma;
    Problem::AutoBalanceMode mode;
    bool expected;
  };
  const Case cases[] = {
      {1.0, Problem::AutoBalanceOff, false},  {1.0, Problem::AutoBalanceAlways, false},
      {1.0, Problem::AutoBalanceOnce, true},  {1e-4, Problem::AutoBalanceOff, true},
      {1e4, Problem::AutoBalanceAlways, true},
  };
  for (const Case& c : cases) {
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    new LinearCost({x}, mat(2, 2, {1, 0, 0, 2}), vec({1, 1}), c.sigma);
    p.setAutoBalanceMode(c.mode);
    ProtoSparse lhs[3], rhs[2];
    p.getKktSystem(nullptr, lhs, rhs, true, false);
    EXPECT_EQ(p.balance(lhs[0]), c.expected) << c.sigma << " " << c.mode;
    if (c.expected) {
      // The mean diagonal (1 + 4) / 2 / sigma^2 is divided out of the scale.
      EXPECT_NEAR(x->incrementScale, c.sigma / std::sqrt(2.5), 1e-12 * c.sigma);
    } else {
      EXPECT_EQ(x->incrementScale, 1.0);
    }
  }
}

TEST(Kkt, BalancedSolveReachesTheSameMinimum) {
  Problem p;
  auto* x = new Vector2Variable(vec({0, 0}));
  p.addVariable(x);
  new LinearCost({x}, mat(2, 2, {1, 0, 0, 2}), vec({1, 1}), 1e-4);
  p.setAutoBalanceMode(Problem::AutoBalanceOnce);
  p.exec(Problem::StepSolve);
  EXPECT_NEAR(x->value()[0], 1.0, 1e-10);
  EXPECT_NEAR(x->value()[1], 0.5, 1e-10);
  EXPECT_NE(x->incrementScale, 1.0);
}

TEST(Kkt, DenseSwitchAndKeptSystem) {
  Problem p;
  StageSolver* sparse = p.defaultStageSolver().get();
  ASSERT_NE(dynamic_cast<SsNewton*>(sparse), nullptr);
  p.makeDense(true);
  StageSolver* dense1 = p.defaultStageSolver().get();
  ASSERT_NE(dynamic_cast<DenseSolver*>(dense1), nullptr);
  p.makeDense(true);
  EXPECT_EQ(p.defaultStageSolver().get(), dense1);
  p.makeDense(false);
  EXPECT_NE(dynamic_cast<SsNewton*>(p.defaultStageSolver().get()), nullptr);

  zorvek::Matrix m;
  zorvek::Vector v;
  std::string text = "x";
  p.getLastKktSystem(m, v, text);
  EXPECT_EQ(m.rows, 0u);
  EXPECT_EQ(v.size, 0u);
  EXPECT_EQ(text, "");
}

TEST(Kkt, DenseSolverKeepsTheSystemItFactorises) {
  // The dense Cholesky works in place; the kept system must be the assembled one.
  zorvek::Matrix kept[2];
  std::string texts[2];
  for (int dense = 0; dense < 2; ++dense) {
    Problem p;
    p.makeDense(dense == 1);
    auto* x = new Vector2Variable(vec({0, 0}));
    auto* y = new ScalarVariable(0.0);
    auto* unused = new ScalarVariable(0.0);
    p.addVariable(x, 3, "x");
    p.addVariable(y, 4, "y");
    p.addVariable(unused, 5, "u");
    new LinearCost({x, y}, mat(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4}), vec({1, 2, 3}));
    Problem::m_keepLastKktSystem = true;
    p.exec(Problem::StepSolve);
    Problem::m_keepLastKktSystem = false;
    zorvek::Vector rhs;
    p.getLastKktSystem(kept[dense], rhs, texts[dense]);
    p.clearLastKktSystem();
  }
  zorvek::Matrix A = mat(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4}), H(3, 3);
  H.setTransMatMulMat(A, A);
  EXPECT_LT(maxAbsDiff(kept[0], H), 1e-12);
  EXPECT_LT(maxAbsDiff(kept[1], H), 1e-12);
  EXPECT_EQ(texts[0], "0: x\n2: y\n-1: u\n");
  EXPECT_EQ(texts[1], texts[0]);
}

// Block 0 of a problem without constraints holds, entry by entry, the bits of the cost
// functions' Hessians summed in their creation order; an exact cancellation leaves no
// entry; added variables and costs and a disabled cost are followed, and so are a Hessian
// that is not its own transpose and a cost function naming a variable twice.
TEST(Kkt, BlockZeroSumsTheCostsInCreationOrder) {
  std::mt19937 rng(22);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Problem p;
  auto* x = new Vector2Variable(vec({0.5, -1}));
  auto* y = new Vector3Variable(zorvek::Vector3(1, 2, 3));
  auto* z = new ScalarVariable(0.25);
  p.addVariable(x, 1);
  p.addVariable(y, 2);
  p.addVariable(z, 3);
  std::vector<CostFunction*> created;
  auto randomCost = [&](std::vector<Variable*> vars) {
    size_t n = 0;
    for (Variable* v : vars) n += v->sizeOfIncrement();
    zorvek::Matrix a(2, n);
    for (size_t k = 0; k < 2 * n; ++k) a.data[k] = u(rng);
    created.push_back(new LinearCost(vars, a, vec({u(rng), u(rng)}), 0.7));
  };
  for (int round = 0; round < 6; ++round) {
    randomCost({x, y});
    randomCost({y, z});
    randomCost({z, x});
    randomCost({y});
  }
  // (v, t) enters once with +1 and once with -1: no entry is left there.
  auto* v = new ScalarVariable(1.0);
  auto* t = new ScalarVariable(2.0);
  p.addVariable(v, 5);
  p.addVariable(t, 6);
  created.push_back(new LinearCost({v, t}, mat(1, 2, {1, 1}), vec({0})));
  created.push_back(new LinearCost({v, t}, mat(1, 2, {1, -1}), vec({0})));
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    ProtoSparse lhs[3], rhs[2];
    p.getKktSystem(nullptr, lhs, rhs, true, false);
    const size_t n = p.incrementSize();
    zorvek::Matrix H(n, n);
    for (CostFunction* c : created) {
      if (!c->isEnabled()) continue;
      std::vector<size_t> at;
      for (Variable* v : c->m_variables)
        for (size_t k = 0; k < v->sizeOfIncrement(); ++k) at.push_back(static_cast<size_t>(v->kktOffset()) + k);
      // Column by column: a variable named twice gives a slot its terms in that order.
      for (size_t j = 0; j < at.size(); ++j)
        for (size_t i = 0; i < at.size(); ++i) H(at[i], at[j]) += c->m_hessian(i, j);
    }
    lhs[0].compress();
    size_t nonZero = 0;
    for (size_t k = 0; k < n * n; ++k) nonZero += H.data[k] != 0.0;
    EXPECT_EQ(lhs[0].nz(), nonZero);
    const zorvek::Matrix L = dense(lhs[0]);
    size_t differing = 0;
    for (size_t k = 0; k < n * n; ++k) differing += std::memcmp(&L.data[k], &H.data[k], sizeof(double)) != 0;
    EXPECT_EQ(differing, 0u);
    return n;
  };
  EXPECT_EQ(check("first"), 2u + 3u + 1u + 2u);
  check("again");
  auto* w = new Vector2Variable(vec({3, 4}));
  p.addVariable(w, 4);
  randomCost({w, x});
  randomCost({z, w});
  EXPECT_EQ(check("added"), 2u + 3u + 1u + 2u + 2u);
  created[3]->setEnabled(false);
  p.invalidateIndexCaches();
  check("disabled");
  zorvek::Matrix skew(5, 5);
  for (size_t k = 0; k < 25; ++k) skew.data[k] = u(rng);
  CostFunction* skewed = new GivenHessianCost({y, x}, skew);
  created.push_back(skewed);
  randomCost({x, z});
  p.invalidateIndexCaches();
  check("not symmetric");
  skewed->setEnabled(false);
  // On a variable of its own, (0, 1) takes 1, -1, 2^-53, 0 and (1, 0) takes 1, 2^-53, -1,
  // 0: the two sums differ.
  auto* twice = new Vector2Variable(vec({1, 1}));
  p.addVariable(twice, 7);
  created.push_back(new LinearCost({twice, twice}, mat(2, 4, {1, 1, -1, 0, std::ldexp(1.0, -53), 0, 0, 1}),
                                   vec({0, 0})));
  randomCost({x, x});
  check("variable twice");
}
