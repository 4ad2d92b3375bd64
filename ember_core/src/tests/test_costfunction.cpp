// Radial costs (weights, robust curvature term, square-root form) and equality
// constraints (trace constraint, duals, evaluation checks).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "embercore_costfunction.h"
#include "embercore_problem.h"
#include "embercore_test_support.h"
#include "embercore_variables.h"
#include "zvtypes/zvexception.h"

using namespace embercore;
using embercore_test::FixedRadialCost;
using zorvek::Matrix;
using zorvek::Vector;

using embercore_test::vec;
using embercore_test::mat;
using embercore_test::thrownText;

namespace {

// The product has one row and one column per column of j, whatever the number of residuals. The
// scaling then writes h over itself.
Matrix jtj(const Matrix& j, double factor) {
  Matrix h(j.cols, j.cols);
  h.setTransMatMulMat(j, j);
  h.setScaMulMat(factor, h);
  return h;
}

// The cost f(|W (r + J d)|^2) of a linear residual at increment d.
double costAt(FixedRadialCost& c, const Vector& r, const Matrix& j, const Vector& d) {
  // The increment goes into the residual, so the variable's own value stays untouched.
  Vector rd(r.size);
  rd.setMatMulVec(j, d);
  rd.setVecAddVec(rd, r);
  // A separate cost is evaluated so that c keeps the m_gradient and m_hessian of its last eval,
  // which the caller is still comparing. The probe must take over a, b and the weight, or the
  // differences would belong to another function.
  FixedRadialCost probe(c.m_variables[0], rd, j);
  probe.a = c.a, probe.b = c.b;
  probe.m_inverseStdDev = c.m_inverseStdDev;
  probe.eval();
  return probe.m_cost;
}

// The problem keeps the variable alive while the test's costs come and go.
struct Fixture {
  // The default initialiser of v runs before this body, so the variable already exists when it is
  // added.
  Fixture() { p.addVariable(v); }
  Problem p;
  Vector3Variable* v = new Vector3Variable(vec({0, 0, 0}));
};

}  // namespace

// With W = 2 the weighted residual is (2, 2), its squared length is 8 and the cost is half of
// that, 4. Gradient and Hessian carry the weight squared, hence the factor 4 in both.
TEST(RadialCost, ScalarWeightExample) {
  Fixture f;
  const Matrix j = mat(2, 3, {1, 2, 0, 0, 1, -1});
  auto* c = new FixedRadialCost(f.v, vec({1, 1}), j);
  c->setStandardDeviation(mat(1, 1, {0.5}));  // W = [2]
  EXPECT_EQ(c->m_inverseStdDev, mat(1, 1, {2.0}));
  c->eval();
  EXPECT_DOUBLE_EQ(c->m_cost, 4.0);
  Vector g(3);
  g.setTransMatMulVec(j, vec({4, 4}));
  EXPECT_TRUE(c->m_gradient.isEqual(g, 1e-14));
  EXPECT_TRUE(c->m_hessian.isEqual(jtj(j, 4.0), 1e-14));
  EXPECT_EQ(c->getVariableIndex(f.v), 0);
  // A variable that the cost does not hold gives -1 rather than an error.
  Vector2Variable other;
  EXPECT_EQ(c->getVariableIndex(&other), -1);
  delete c;
}

TEST(RadialCost, StandardDeviationForms) {
  Fixture f;
  auto* c = new FixedRadialCost(f.v, vec({1, 1}), Matrix(2, 3));
  // A vector is taken as the diagonal of the standard deviation: (2, 4) gives the weights 1/2 and
  // 1/4, and the information matrix holds their squares, 1/4 and 1/16.
  c->setStandardDeviation(vec({2, 4}));
  EXPECT_TRUE(c->m_inverseStdDev.isEqual(mat(2, 2, {0.5, 0, 0, 0.25}), 1e-15));
  EXPECT_TRUE(c->getStandardDeviation().isEqual(mat(2, 2, {2, 0, 0, 4}), 1e-15));
  EXPECT_TRUE(c->getInformationMatrix().isEqual(mat(2, 2, {0.25, 0, 0, 1.0 / 16}), 1e-15));
  EXPECT_THROW(c->setStandardDeviation(mat(2, 2, {1, 2, 2, 4})), ZvException);  // singular
  // The rejected matrix must leave the former weight in place.
  EXPECT_TRUE(c->m_inverseStdDev.isEqual(mat(2, 2, {0.5, 0, 0, 0.25}), 1e-15));
  delete c;
}

TEST(RadialCost, RobustCurvatureAgainstFiniteDifferences) {
  // Full weight matrix; each radial function's Hessian is checked against the second
  // differences of the cost of the linear residual r + J d.
  struct Row {
    const char* name;
    double a, b;
    bool curvatureAdded;
  };
  // Here W r = (1, -0.1), so s = 1.01. The curvature along the residual is 2 f' + 4 f'' s: for b =
  // -0.005 it is 0.9798 - 0.0404, still positive, but for b = -0.1 it is 0.596 - 0.808 = -0.212,
  // and the f'' term is left out.
  const Row rows[] = {{"gaussian", 0.5, 0.0, true},
                      {"growing", 0.5, 0.3, true},
                      {"mildly shrinking", 0.5, -0.005, true},
                      {"shrinking past zero curvature", 0.5, -0.1, false}};
  const Vector r = vec({1.0, -0.5});
  const Matrix j = mat(2, 3, {1, 2, 0, 0.5, 1, -1});
  const Matrix w = mat(2, 2, {1.0, 0.0, 0.3, 0.8});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    auto* c = new FixedRadialCost(f.v, r, j);
    c->a = row.a, c->b = row.b;
    c->m_inverseStdDev = w;
    c->eval();
    Vector wr(2);
    wr.setMatMulVec(w, r);
    Matrix wj(2, 3);
    wj.setMatMulMat(w, j);
    const double s = ZvVector_dotProduct(&wr, &wr);
    const double df = row.a + 2 * row.b * s, d2f = 2 * row.b;
    // Ties the table's flag to the formula, so a changed r, w or b cannot silently move a row to
    // the other branch.
    EXPECT_EQ(2 * df + 4 * d2f * s > 0, row.curvatureAdded);
    EXPECT_NEAR(c->m_cost, row.a * s + row.b * s * s, 1e-14);
    const double e = 1e-4;
    for (size_t i = 0; i < 3; ++i) {
      Vector p(3), m(3);
      p[i] = e, m[i] = -e;
      EXPECT_NEAR(c->m_gradient[i], (costAt(*c, r, j, p) - costAt(*c, r, j, m)) / (2 * e), 1e-6);
    }
    if (row.curvatureAdded) {
      for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 3; ++k) {
          Vector pp(3), pm(3), mp(3), mm(3);
          // The steps accumulate with += and -= because i may equal k. Then pp is 2e, mm is -2e
          // and the mixed points are both zero, which turns the formula into the plain second
          // difference with step 2e.
          pp[i] += e, pp[k] += e, pm[i] += e, pm[k] -= e, mp[i] -= e, mp[k] += e, mm[i] -= e, mm[k] -= e;
          const double fd = (costAt(*c, r, j, pp) - costAt(*c, r, j, pm) - costAt(*c, r, j, mp) +
                             costAt(*c, r, j, mm)) / (4 * e * e);
          EXPECT_NEAR(c->m_hessian(i, k), fd, 1e-6) << i << "," << k;
        }
    } else {
      // Without the f'' term the Hessian no longer matches the finite differences, so it is
      // compared with 2 f' (W J)^T (W J) instead.
      EXPECT_TRUE(c->m_hessian.isEqual(jtj(wj, 2 * df), 1e-14));
    }
    delete c;
  }
}

TEST(RadialCost, SquareRootFormReproducesHessian) {
  for (bool scalarWeight : {true, false}) {
    SCOPED_TRACE(scalarWeight);
    Fixture f;
    const Matrix j = mat(3, 3, {1, 2, 0, 0.5, 1, -1, 2, 0, 1});
    auto* c = new FixedRadialCost(f.v, vec({1, -2, 0.5}), j);
    // With a = 0.5 the factor 2 f' would be 1 and a missing square root of it would go unnoticed;
    // 1.5 makes it 3.
    c->a = 1.5;
    if (scalarWeight)
      c->setStandardDeviation(mat(1, 1, {0.25}));
    else
      c->setStandardDeviation(mat(3, 3, {1, 0, 0, 0.2, 2, 0, 0, 0.1, 0.5}));
    c->eval();
    // Taken before the next eval, which overwrites m_hessian with the factor.
    const Matrix full = c->m_hessian;
    c->m_squareRootForm = true;
    c->eval();
    ASSERT_EQ(c->m_hessian.rows, 3u);  // N x M
    ASSERT_EQ(c->m_hessian.cols, 3u);
    Matrix ffT(3, 3);
    ffT.setMatMulTransMat(c->m_hessian, c->m_hessian);
    EXPECT_TRUE(ffT.isEqual(full, 1e-12));
    delete c;
  }
  // N != M: a 2 x 3 factor for one residual pair over a 3-vector... and back.
  Fixture f;
  auto* c = new FixedRadialCost(f.v, vec({1, 1}), mat(2, 3, {1, 0, 2, 0, 1, 1}));
  c->m_squareRootForm = true;
  c->eval();
  // The factor has one row per increment component and one column per residual, which the square
  // case above cannot tell apart.
  EXPECT_EQ(c->m_hessian.rows, 3u);
  EXPECT_EQ(c->m_hessian.cols, 2u);
  // Going back must also restore the shape, from 3 x 2 to 3 x 3.
  c->m_squareRootForm = false;
  c->eval();
  EXPECT_EQ(c->m_hessian.cols, 3u);
  delete c;
}

TEST(TraceConstraint, ResidualDualsAndChecks) {
  auto* m = new MatrixVariable(mat(2, 2, {1, 7, 8, 4}));
  auto* t = new TraceConstraint(m, 3.0);
  EXPECT_EQ(t->typeName(), "TraceConstraint");
  EXPECT_EQ(t->sizeOfValue(), 1u);
  EXPECT_EQ(t->getVariableIndex(m), 0);
  EXPECT_EQ(t->dual(), vec({0}));
  // Only the entry at offset 3 belongs to this constraint; the nines around it would show a wrong
  // offset. The return value is the number of entries used.
  EXPECT_EQ(t->applyDualIncrement(vec({9, 9, 9, 2.5, 9}), 3), 1u);
  EXPECT_EQ(t->dual(), vec({2.5}));
  EXPECT_EQ(thrownText([&] { t->setDual(vec({1, 2})); }),
            "void embercore::EqualityConstraint::setDual(const zorvek::Vector&) Assertion 'dual.size() == "
            "sizeOfValue()' failed.");
  EXPECT_EQ(t->dual(), vec({2.5}));
  // With false a dual of the right size survives as a starting value; with true it is reset to
  // zero.
  t->initDual(false);
  EXPECT_EQ(t->dual(), vec({2.5}));
  t->initDual(true);
  EXPECT_EQ(t->dual(), vec({0}));
  t->setDual(vec({-1}));
  EXPECT_EQ(t->dual(), vec({-1}));

  // A stale entry that eval has to clear, since the trace is linear and has no second derivative.
  t->m_hessian.data[0] = 5.0;
  t->eval();
  // The trace 1 + 4 less the target 3 gives 2; the off-diagonal 7 and 8 and the dual of -1 play no
  // part.
  EXPECT_EQ(t->m_value, vec({2.0}));
  EXPECT_EQ(t->m_jacobian, mat(1, 4, {1, 0, 0, 1}));
  EXPECT_EQ(t->m_hessian.countNonZeros(), 0u);
  delete t;  // m goes with its only watcher
}

namespace {

// Sizes no storage and only counts the calls of getResidual, so the test alone decides which of
// eval's checks passes.
class EmptyConstraint : public EqualityConstraint {
 public:
  explicit EmptyConstraint(Variable* v) { addVariable(v); }
  size_t sizeOfIncrement() const override { return 1; }
  size_t sizeOfValue() const override { return 1; }
  std::string typeName() const override { return "EmptyConstraint"; }
  void getResidual(Vector& value, Matrix& jacobian, Matrix& hessian) override { ++calls; }
  int calls = 0;
};

}  // namespace

TEST(EqualityConstraint, EvalChecksItsStorageInOrder) {
  auto* c = new EmptyConstraint(new ScalarVariable());
  const std::string sig = "void embercore::EqualityConstraint::eval() ";
  EXPECT_EQ(thrownText([&] { c->eval(); }), sig + "Assertion 'm_value.size()' failed.");
  // Each matrix or vector filled in satisfies one check and lets eval run on to the next, which
  // fixes their order.
  c->m_value = Vector(1);
  EXPECT_EQ(thrownText([&] { c->eval(); }), sig + "Assertion 'm_jacobian.rows() && m_jacobian.cols()' failed.");
  c->m_jacobian = Matrix(1, 1);
  EXPECT_EQ(thrownText([&] { c->eval(); }), sig + "Assertion 'm_hessian.rows() && m_hessian.cols()' failed.");
  c->m_hessian = Matrix(1, 1);
  // The three failed evals stopped before getResidual was reached.
  EXPECT_EQ(c->calls, 0);
  c->eval();
  EXPECT_EQ(c->calls, 1);
  delete c;
}
