// The measurement models: worked residuals, Jacobians of every model against central
// differences through each variable's own increment map, and the ownership rules
// under which the engine frees models and variables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "embercore_problem.h"
#include "emberorv_measurements.h"
#include "orv_test_support.h"

using embercore::QuaternionVariable;
using embercore::ScalarVariable;
using embercore::SymmetricMatrixVariable;
using embercore::UnitCircleVariable;
using embercore::UnitSphereVariable;
using embercore::Variable;
using embercore::Vector2Variable;
using embercore::Vector3Variable;
using namespace EmberORV;
using orvtest::mat;
using orvtest::vec;

namespace {

// The variables of one test belong to a problem declared before the models, so the
// models let go first and the problem then deletes the variables.
struct Owned {
  // Returns the pointer with its concrete type, so a variable can be created, handed to the
  // problem and kept for later use in one expression.
  template <class V>
  V* add(V* v) {
    problem.addVariable(v);
    return v;
  }
  embercore::Problem problem;
};

// The result is a bare pointer: the caller must hand it to a problem or a model that will free it.
UnitSphereVariable* sphere(const zorvek::Vector& v) {
  UnitSphereVariable* s = new UnitSphereVariable();
  s->setValue(v);
  return s;
}

UnitCircleVariable* circle(const zorvek::Vector& v) {
  UnitCircleVariable* c = new UnitCircleVariable();
  c->setValue(v);
  return c;
}

void expectNear(const zorvek::Vector& actual, const zorvek::Vector& expected, double tolerance) {
  // A size mismatch leaves this helper before any element is read out of range; the calling test
  // goes on.
  ASSERT_EQ(actual.size, expected.size);
  for (size_t k = 0; k < expected.size; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << k;
}

}  // namespace

TEST(Measurements, RadialFunctionAndKronVec) {
  Owned owned;
  auto* m = owned.add(new UnitSphereVariable());
  auto* s = owned.add(new ScalarVariable());
  auto* q = owned.add(new QuaternionVariable());
  DipAngleMeasurement dip(vec({0, 0, 1}), m, s, q);
  const double xs[] = {4.0, 0.0}, values[] = {2.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    // Starting at -1, a value none of the checks expect, exposes an output that the function fails
    // to write.
    double f = -1, df = -1, d2f = -1;
    dip.radialFunction(f, df, d2f, xs[k]);
    // The function is f(x) = x / 2, with slope 0.5 and no curvature, so 4 gives 2.
    EXPECT_EQ(f, values[k]);
    EXPECT_EQ(df, 0.5);
    EXPECT_EQ(d2f, 0.0);
  }

  zorvek::Vector out;
  kronVec(vec({1, 2}), vec({3, 4, 5}), out);
  // Each element of the first vector multiplies the whole second one: 1 * (3, 4, 5), then 2 * (3,
  // 4, 5).
  EXPECT_TRUE(out == vec({3, 4, 5, 6, 8, 10}));
  zorvek::Matrix mo;
  kronVec(mat(1, 2, {1, 2}), mat(1, 2, {3, 4}), mo);
  ASSERT_EQ(mo.rows, 1u);
  ASSERT_EQ(mo.cols, 4u);
  EXPECT_TRUE(zorvek::Vector(4, mo.data) == vec({3, 4, 6, 8}));
  // Row by row, B with more rows than A.
  kronVec(mat(2, 1, {2, -1}), mat(3, 2, {1, 2, 3, 4, 5, 6}), mo);
  // The row count follows the first matrix. Row 0 is 2 * (1, 2), row 1 is -1 * (3, 4), and the
  // third row of the second matrix goes unused.
  ASSERT_EQ(mo.rows, 2u);
  EXPECT_TRUE(zorvek::Vector(4, mo.data) == vec({2, 4, -3, -4}));
}

TEST(Measurements, WorkedResiduals) {
  Owned owned;
  // Dip angle.
  {
    auto* m = owned.add(sphere(vec({0, 0, 1})));
    auto* s = owned.add(new ScalarVariable(0.5));
    auto* q = owned.add(new QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0)));
    DipAngleMeasurement dip(vec({0, 0, 1}), m, s, q);
    EXPECT_EQ(dip.typeName(), "DipAngleMeasurement");
    EXPECT_EQ(dip.sizeOfResidual(), 1u);
    // Two increments for the direction on the sphere, one for the scalar and three for the
    // quaternion.
    EXPECT_EQ(dip.sizeOfIncrement(), 6u);
    const orvtest::Evaluation e = orvtest::evaluate(dip);
    // The residual is y · R(q) m - s. With the identity rotation and y equal to m it is 1 - 0.5.
    EXPECT_NEAR(e.r[0], 0.5, 1e-15);
    // Column 2 follows the two columns of the sphere and belongs to s, which enters with a minus
    // sign.
    EXPECT_EQ(e.j(0, 2), -1.0);
  }
  {
    auto* m = owned.add(sphere(vec({1, 0, 0})));
    auto* s = owned.add(new ScalarVariable(0.3));
    const double h = std::sqrt(0.5);
    // A turn of 90 degrees about z, scalar part first. It takes m = (1, 0, 0) to (0, 1, 0), which
    // is y, so the residual is 1 - 0.3 = 0.7; turning the other way would give -1.3.
    auto* q = owned.add(new QuaternionVariable(zorvek::Quaternion(h, 0, 0, h)));
    DipAngleMeasurement dip(vec({0, 1, 0}), m, s, q);
    const orvtest::Evaluation e = orvtest::evaluate(dip);
    EXPECT_NEAR(e.r[0], 0.7, 1e-15);
    const zorvek::Matrix am = m->applyIncrementJacobian();
    // The block of m is y^T R times the sphere's own increment Jacobian. Here y^T R is (1, 0, 0),
    // which picks out the first row.
    EXPECT_NEAR(e.j(0, 0), am(0, 0), 1e-15);
    EXPECT_NEAR(e.j(0, 1), am(0, 1), 1e-15);
  }
  // Ellipse.
  {
    auto* m = owned.add(new SymmetricMatrixVariable(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})));
    auto* b = owned.add(new Vector3Variable(vec({0, 0, 0})));
    auto* c = owned.add(new ScalarVariable(-1.0));
    EllipseMeasurement ellipse(mat(2, 3, {1, 0, 0, 0, 2, 0}), m, b, c);
    EXPECT_EQ(ellipse.typeName(), "EllipseMeasurement");
    EXPECT_EQ(ellipse.sizeOfResidual(), 2u);
    EXPECT_EQ(ellipse.sizeOfIncrement(), 10u);
    // Each row y gives y^T M y + b · y + c: the first is 1 - 1 = 0, the second 4 - 1 = 3.
    EXPECT_TRUE(orvtest::evaluate(ellipse).r == vec({0, 3}));
    // An empty sample matrix is a legal input and makes a model with no residuals, which must
    // still evaluate.
    EllipseMeasurement none(zorvek::Matrix(), m, b, c);
    EXPECT_EQ(none.sizeOfResidual(), 0u);
    EXPECT_EQ(orvtest::evaluate(none).r.size, 0u);
  }
  // Magnetic.
  {
    const zorvek::Vector y = vec({0, 0.6, 0.8});
    auto* m = owned.add(sphere(y));
    auto* d = owned.add(new embercore::ORVMatrixVariable(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})));
    auto* o = owned.add(new Vector3Variable(vec({0, 0, 0})));
    MagneticMeasurement magnetic(y, m, d, o);
    EXPECT_EQ(magnetic.typeName(), "MagneticMeasurement");
    EXPECT_EQ(magnetic.sizeOfResidual(), 3u);
    // Two increments for the direction, nine for the matrix and three for the offset.
    EXPECT_EQ(magnetic.sizeOfIncrement(), 14u);
    expectNear(orvtest::evaluate(magnetic).r, vec({0, 0, 0}), 1e-15);
    // The residual is D y + o - m, so moving o alone shows up unchanged. The model reads its
    // variables at each evaluation and need not be rebuilt.
    o->setValue(vec({0.1, 0, 0}));
    expectNear(orvtest::evaluate(magnetic).r, vec({0.1, 0, 0}), 1e-15);
  }
  // Vertical.
  {
    const zorvek::Vector y = vec({0.2, -0.3, 0.9});
    auto* c = owned.add(circle(vec({0.6, 0.8})));
    auto* theta = owned.add(new ScalarVariable(M_PI / 2));
    auto* q = owned.add(new QuaternionVariable(zorvek::Quaternion(0.5, 0.5, -0.5, 0.5)));
    VerticalMeasurement2D vertical(y, c, theta, q);
    EXPECT_EQ(vertical.typeName(), "VerticalMeasurement2D");
    EXPECT_EQ(vertical.sizeOfResidual(), 3u);
    EXPECT_EQ(vertical.sizeOfIncrement(), 5u);
    zorvek::Matrix3x3 r;
    r.setQuat(q->value());
    orvtest::Evaluation e = orvtest::evaluate(vertical);
    // The model rotates (cos θ · c, sin θ) by q and subtracts y. At θ = π/2 the rotated vector is
    // (0, 0, 1), which leaves the third column of the rotation matrix.
    expectNear(e.r, vec({r(0, 2) - 0.2, r(1, 2) + 0.3, r(2, 2) - 0.9}), 1e-15);
    // The derivative with respect to the circle carries the factor cos θ, which vanishes here up
    // to rounding of about 6e-17.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(e.j(i, 0), 0.0, 1e-16);

    q->setValue(zorvek::Quaternion(1, 0, 0, 0));
    theta->setValue(0.0);
    c->setValue(vec({1, 0}));
    e = orvtest::evaluate(vertical);
    // With no rotation and θ = 0 the prediction is (1, 0, 0); subtracting y gives (0.8, 0.3,
    // -0.9).
    expectNear(e.r, vec({0.8, 0.3, -0.9}), 1e-15);
  }
}

TEST(Measurements, JacobiansMatchCentralDifferences) {
  std::mt19937_64 rng(6514);
  // The angles stay inside ±1.4, short of π/2 = 1.571, where the cosine factor would make whole
  // Jacobian blocks vanish.
  std::uniform_real_distribution<double> scale(0.4, 1.6), angle(-1.4, 1.4);
  auto direction = [&](size_t n) {
    zorvek::Vector v = orvtest::randomVector(rng, n);
    v.setNormalizeSelf();
    return v;
  };
  auto check = [&](embercore::RadialCostFunction& cost, const char* what) {
    // A random increment scale for each variable makes the comparison cover the scaling as well,
    // which a scale of 1 would hide.
    for (Variable* v : cost.variables()) v->incrementScale = scale(rng);
    const orvtest::Evaluation e = orvtest::evaluate(cost);
    // The lambda holds the cost by reference, so each call evaluates it at the values the
    // variables have at that moment.
    const zorvek::Matrix numeric = orvtest::numericJacobian(
        cost.variables(), cost.sizeOfResidual(), [&] { return orvtest::evaluate(cost).r; });
    EXPECT_LT(orvtest::relativeError(e.j, numeric), 1e-6) << what;
  };
  for (int k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    // Declared inside the loop, so the variables of one round are freed before the next begins.
    Owned owned;
    {
      // Sizes 2 and 3 (the fits), 4 and 9 (the general and the dense row paths); now
      // and then a general matrix in place of the symmetric one.
      const size_t sizes[] = {2, 3, 4, 9}, n = sizes[k % 4];
      const zorvek::Matrix a = orvtest::randomMatrix(rng, n, n);
      zorvek::Matrix sym(n, n);
      // A matrix multiplied with its own transpose is symmetric, so the same value suits both
      // kinds of variable below.
      sym.setMatMulTransMat(a, a);
      // The size repeats every 4 rounds and the general matrix every 5, so in 50 rounds the
      // general matrix meets each size: k = 0, 5, 10 and 15 give 2, 3, 4 and 9.
      embercore::MatrixVariable* m = k % 5 == 0 ? new embercore::MatrixVariable(sym)
                                                : new SymmetricMatrixVariable(sym);
      owned.add(m);
      const zorvek::Vector bv = orvtest::randomVector(rng, n);
      embercore::GenericVectorVariable* b;
      if (n == 2)
        b = new Vector2Variable(bv);
      else if (n == 3)
        b = new Vector3Variable(bv);
      else if (n == 4)
        b = new embercore::VectorVariable<4>(bv);
      else
        b = new embercore::VectorVariable<9>(bv);
      owned.add(b);
      auto* c = owned.add(new ScalarVariable(-1.0 + 0.1 * k));
      EllipseMeasurement ellipse(orvtest::randomMatrix(rng, 6, n), m, b, c);
      // The increment is that of the matrix, plus n for the vector and one for the scalar.
      EXPECT_EQ(ellipse.sizeOfIncrement(), m->sizeOfIncrement() + n + 1);
      check(ellipse, "ellipse");
    }
    {
      auto* m = owned.add(sphere(direction(3)));
      auto* s = owned.add(new ScalarVariable(angle(rng)));
      auto* q = owned.add(new QuaternionVariable(orvtest::randomQuaternion(rng)));
      DipAngleMeasurement dip(direction(3), m, s, q);
      check(dip, "dip");
    }
    {
      auto* m = owned.add(sphere(direction(3)));
      auto* d = owned.add(new embercore::ORVMatrixVariable(orvtest::randomMatrix(rng, 3, 3)));
      auto* o = owned.add(new Vector3Variable(orvtest::randomVector(rng, 3, 0.3)));
      MagneticMeasurement magnetic(orvtest::randomVector(rng, 3), m, d, o);
      check(magnetic, "magnetic 3-D");
    }
    {
      zorvek::Vector n = orvtest::randomVector(rng, 3);
      // Moves the third component at least 0.5 away from zero and keeps its sign: 0.1 becomes 0.6
      // and -0.1 becomes -0.6.
      n[2] = n[2] < 0 ? n[2] - 0.5 : n[2] + 0.5;
      auto* m = owned.add(circle(direction(2)));
      auto* d = owned.add(new MatrixVariable2D(orvtest::randomMatrix(rng, 3, 3), n));
      auto* o = owned.add(new Vector2Variable(orvtest::randomVector(rng, 2, 0.3)));
      // The same model class takes a circle, a plane matrix and an offset of two elements here,
      // while the sample keeps three.
      MagneticMeasurement magnetic(orvtest::randomVector(rng, 3), m, d, o);
      check(magnetic, "magnetic 2-D");
    }
    {
      auto* c = owned.add(circle(direction(2)));
      auto* theta = owned.add(new ScalarVariable(angle(rng)));
      auto* q = owned.add(new QuaternionVariable(orvtest::randomQuaternion(rng)));
      VerticalMeasurement2D vertical(direction(3), c, theta, q);
      check(vertical, "vertical");
    }
  }
}

TEST(Measurements, ColumnBlocksFollowTheRegistrationOrder) {
  Owned owned;
  auto* m = owned.add(sphere(vec({0.6, 0, 0.8})));
  auto* d = owned.add(new embercore::ORVMatrixVariable(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})));
  auto* o = owned.add(new Vector3Variable(vec({0, 0, 0})));
  MagneticMeasurement magnetic(vec({1, 2, 3}), m, d, o);
  ASSERT_EQ(magnetic.variables().size(), 3u);
  // The order in which the variables are registered sets the column blocks: 0 to 1 for the
  // direction, 2 to 10 for the matrix and 11 to 13 for the offset.
  EXPECT_EQ(magnetic.variables()[0], m);
  EXPECT_EQ(magnetic.variables()[1], d);
  EXPECT_EQ(magnetic.variables()[2], o);
  EXPECT_EQ(magnetic.variable1(), m);
  const orvtest::Evaluation e = orvtest::evaluate(magnetic);
  // Offset block last: the identity.
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(e.j(i, 11 + k), i == k ? 1.0 : 0.0);
  // The last of the nine matrix columns belongs to element (2, 2), whose derivative in the third
  // residual is the sample's third element, 3.
  EXPECT_EQ(e.j(2, 2 + 8), 3.0);
  // A mismatched offset is refused rather than read beyond its end.
  auto* o2 = owned.add(new Vector2Variable(vec({0, 0})));
  MagneticMeasurement wrong(vec({1, 2, 3}), m, d, o2);
  // Construction accepts the short offset; the error comes on evaluation.
  EXPECT_NE(orvtest::thrownText([&] { orvtest::evaluate(wrong); }), "(nothing thrown)");
}

TEST(Measurements, ProblemFreesEveryModelAndVariable) {
  // The difference between created and destroyed is the number alive now, so objects from earlier
  // tests do not disturb the comparison.
  const uint32_t variablesBefore = Variable::s_created - Variable::s_destroyed;
  const uint32_t costsBefore = embercore::CostFunction::s_created - embercore::CostFunction::s_destroyed;
  {
    std::mt19937_64 rng(1250);
    // Allocated by hand so that its deletion happens at a known point between the two sets of
    // counts.
    embercore::Problem* problem = new embercore::Problem();
    auto* d = new embercore::ORVMatrixVariable(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    auto* o = new Vector3Variable(vec({0, 0, 0}));
    auto* s = new ScalarVariable(-0.9);
    auto* q = new QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0));
    problem->addVariable(d);
    problem->addVariable(o);
    problem->addVariable(s);
    problem->addVariable(q);
    for (int i = 0; i < 1250; ++i) {
      zorvek::Vector y = orvtest::randomVector(rng, 3);
      auto* m = sphere(y);
      problem->addVariable(m);
      // The test keeps no pointer to the models. They attach themselves to their variables, and
      // through these the problem has to free them. Both models share m, which must still be freed
      // only once.
      new MagneticMeasurement(y, m, d, o);
      new DipAngleMeasurement(orvtest::randomVector(rng, 3), m, s, q);
    }
    // 1250 directions plus the four shared variables make 1254; two models per sample make 2500.
    EXPECT_EQ(Variable::s_created - Variable::s_destroyed, variablesBefore + 1254);
    EXPECT_EQ(embercore::CostFunction::s_created - embercore::CostFunction::s_destroyed, costsBefore + 2500);
    delete problem;
  }
  // Back to the starting counts: a leak would leave the number higher, a second destruction lower.
  EXPECT_EQ(Variable::s_created - Variable::s_destroyed, variablesBefore);
  EXPECT_EQ(embercore::CostFunction::s_created - embercore::CostFunction::s_destroyed, costsBefore);
}

TEST(Measurements, WrongSampleLengthLeavesNoTrace) {
  // One element too few and one too many around the required three.
  for (size_t length : {2u, 4u}) {
    // 0 is the dip angle model, 1 the magnetic one and 2 the vertical one.
    for (int model = 0; model < 3; ++model) {
      SCOPED_TRACE(testing::Message() << "model " << model << " length " << length);
      embercore::Problem problem;
      // The second and third variables belong to the problem; the first only to the model.
      Variable *v1, *v2, *v3;
      if (model == 2) {
        v1 = circle(vec({1, 0}));
        v2 = new ScalarVariable();
      } else {
        v1 = sphere(vec({0, 0, 1}));
        v2 = model == 0 ? static_cast<Variable*>(new ScalarVariable())
                        : new embercore::ORVMatrixVariable(zorvek::Matrix(3, 3));
      }
      v3 = model == 1 ? static_cast<Variable*>(new Vector3Variable()) : new QuaternionVariable();
      // v1 is left out on purpose, so that the model under construction is its only owner.
      problem.addVariable(v2);
      problem.addVariable(v3);
      const zorvek::Vector y(length);
      // Taken right before the constructor runs, so the differences below come from the failed
      // construction alone.
      const uint32_t destroyed = Variable::s_destroyed, costsDestroyed = embercore::CostFunction::s_destroyed;
      // When a constructor throws, C++ destroys the base parts already built and releases the
      // memory of the new expression, so there is no model left to delete.
      const std::string text = orvtest::thrownText([&] {
        if (model == 0)
          new DipAngleMeasurement(y, static_cast<UnitSphereVariable*>(v1), static_cast<ScalarVariable*>(v2),
                                  static_cast<QuaternionVariable*>(v3));
        else if (model == 1)
          new MagneticMeasurement(y, static_cast<UnitSphereVariable*>(v1),
                                  static_cast<embercore::ORVMatrixVariable*>(v2),
                                  static_cast<Vector3Variable*>(v3));
        else
          new VerticalMeasurement2D(y, static_cast<UnitCircleVariable*>(v1), static_cast<ScalarVariable*>(v2),
                                    static_cast<QuaternionVariable*>(v3));
      });
      EXPECT_NE(text.find(length < 3 ? "Source vector too small" : "Source vector too large"),
                std::string::npos)
          << text;
      EXPECT_EQ(Variable::s_destroyed, destroyed + 1);  // the first variable
      // The base part of the unfinished model was destroyed, and counted, exactly once.
      EXPECT_EQ(embercore::CostFunction::s_destroyed, costsDestroyed + 1);
      // No variable may keep an entry for the destroyed model, since the problem would follow it
      // when it cleans up.
      EXPECT_TRUE(v2->costFunctions.empty());
      EXPECT_TRUE(v3->costFunctions.empty());
      // The one watcher left is the problem, which still has to delete both variables at the end
      // of the round.
      EXPECT_EQ(v2->watchers.size(), 1u);
      EXPECT_EQ(v3->watchers.size(), 1u);
    }
  }
}
