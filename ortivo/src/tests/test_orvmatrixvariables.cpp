// The soft-iron matrix variables: worked values of the column-major free matrix and of
// the plane-projection matrix, their increment Jacobians against central differences,
// and the Kronecker product Jacobians against numpy.kron (reference/orv_reference.inc).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "embercore_variables.h"
#include "orv_test_support.h"
#include "orvmatrixvariables.h"
#include "zorvek_tensor.h"

using embercore::ORVMatrixVariable;
using EmberORV::MatrixVariable2D;
using orvtest::mat;
using orvtest::vec;

namespace {

#include "reference/orv_reference.inc"

// Fills the storage linearly, so the array must list its values in the order in which the matrix
// stores them.
zorvek::Matrix fromArray(size_t rows, size_t cols, const double* values) {
  zorvek::Matrix m(rows, cols);
  for (size_t k = 0; k < rows * cols; ++k) m.data[k] = values[k];
  return m;
}

// Compares exactly, which suits the small worked numbers used here. A shape mismatch leaves this
// helper before any element is read out of range, but the calling test goes on.
void expectMatrix(const zorvek::Matrix& actual, const zorvek::Matrix& expected) {
  ASSERT_EQ(actual.rows, expected.rows);
  ASSERT_EQ(actual.cols, expected.cols);
  for (size_t i = 0; i < expected.rows; ++i)
    for (size_t j = 0; j < expected.cols; ++j) EXPECT_EQ(actual(i, j), expected(i, j)) << i << "," << j;
}

}  // namespace

TEST(ORVMatrixVariable, ColumnMajorWorkedValues) {
  ORVMatrixVariable m(mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(m.sizeOfIncrement(), 9u);
  EXPECT_EQ(m.orderOfValue(), 2u);
  EXPECT_EQ(m.shapeOfValue()[0], 3u);
  EXPECT_EQ(m.shapeOfValue()[1], 3u);
  EXPECT_EQ(m.sizeOfVectorValue(), 9u);
  EXPECT_EQ(m.standardDeviation.size, 9u);
  EXPECT_EQ(m.typeName(), "ORVMatrixVariable");
  // The vector form runs down the columns, while the tensor below keeps the row order 1 to 9.
  // Increments and Jacobian columns use the column order.
  EXPECT_TRUE(m.vectorValue() == vec({1, 4, 7, 2, 5, 8, 3, 6, 9}));
  const zorvek::Tensor t = m.tensorValue();
  EXPECT_EQ(t.count(), 9u);
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(t.data()[k], k + 1.0);
  EXPECT_TRUE(m.haveType(typeid(ORVMatrixVariable)));
  EXPECT_TRUE(m.haveType(typeid(embercore::VariableT<zorvek::Matrix, embercore::Variable, zorvek::Matrix>)));
  EXPECT_TRUE(m.haveType(typeid(embercore::Variable)));
  // The type check follows the base classes only; a class derived from this one, such as
  // MatrixVariable2D, does not count.
  EXPECT_FALSE(m.haveType(typeid(embercore::MatrixVariable)));
  EXPECT_FALSE(m.haveType(typeid(MatrixVariable2D)));

  // Increment index 1 is element (1, 0).
  ORVMatrixVariable z(zorvek::Matrix(3, 3));
  z.applyIncrement(vec({1, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(z.value()(0, 0), 1.0);
  // The second argument is where the increment starts in a longer vector. Starting at 1 skips the
  // 7, so the 1 lands on increment index 1.
  z.applyIncrement(vec({7, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 1);
  EXPECT_EQ(z.value()(1, 0), 1.0);
  EXPECT_EQ(z.value()(0, 1), 0.0);

  zorvek::Vector d(9);
  m.calculateIncrement(d, m.vectorValue(), 1.0);
  EXPECT_EQ(d.maxAbsVal(nullptr), 0.0);
  zorvek::Vector target = m.vectorValue();
  for (size_t k = 0; k < 9; ++k) target[k] += 1.0;
  // The increment is the difference between target and value times the last argument: 1.0 * 2.0 =
  // 2.0 for each element.
  m.calculateIncrement(d, target, 2.0);
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(d[k], 2.0);

  zorvek::Matrix trace(1, 9);
  // In column order the diagonal of a 3x3 matrix sits at indices 0, 4 and 8, which is where the
  // trace has its ones.
  m.fillTraceJacobian(trace, 1.0);
  expectMatrix(trace, mat(1, 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}));

  zorvek::Matrix pre(3, 9);
  // The Jacobian of the matrix times (1, 2, 3) with respect to its increments. Increment 3 is
  // element (0, 1), which multiplies the 2 and affects only row 0 of the product.
  m.fillPreMultiplyJacobian(pre, mat(3, 1, {1, 2, 3}));
  expectMatrix(pre, mat(3, 9, {1, 0, 0, 2, 0, 0, 3, 0, 0,  //
                               0, 1, 0, 0, 2, 0, 0, 3, 0,  //
                               0, 0, 1, 0, 0, 2, 0, 0, 3}));

  std::unique_ptr<embercore::Variable> c(m.clone());
  // A clone takes over the type and the increment scale but not the value, so its shape is 0 by 0.
  // The caller owns it.
  EXPECT_EQ(c->sizeOfVectorValue(), 0u);
  EXPECT_EQ(c->shapeOfValue()[0], 0u);
  EXPECT_EQ(c->shapeOfValue()[1], 0u);
  EXPECT_EQ(c->incrementScale, 1.0);
  EXPECT_EQ(c->typeName(), "ORVMatrixVariable");

  // Values through the base setters: a vector becomes one row; a failed conversion
  // keeps the value.
  m.setVectorValue(vec({1, 2}));
  EXPECT_EQ(m.shapeOfValue()[0], 1u);
  EXPECT_EQ(m.shapeOfValue()[1], 2u);
  EXPECT_EQ(m.standardDeviation.size, 2u);
  EXPECT_NE(orvtest::thrownText([&] { m.fromVariantValue(zorvek::Variant("text")); }), "(nothing thrown)");
  EXPECT_EQ(m.value()(0, 1), 2.0);
}

TEST(ORVMatrixVariable, IncrementScaleEntersEveryMap) {
  ORVMatrixVariable m(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  m.incrementScale = 0.5;
  // Increments are multiplied by the scale before they are added: 1 + 0.5 * 2 = 2 and 6 + 0.5 * 4
  // = 8.
  m.applyIncrement(vec({2, 0, 0, 0, 0, 4}), 0);
  EXPECT_EQ(m.value()(0, 0), 2.0);
  EXPECT_EQ(m.value()(1, 2), 8.0);
  zorvek::Vector d(6);
  zorvek::Vector target = m.vectorValue();
  target[5] += 1.0;
  m.calculateIncrement(d, target, 1.0);
  // Going back divides by the scale, so a difference of 1 needs an increment of 1 / 0.5 = 2.
  EXPECT_EQ(d[5], 2.0);
  const zorvek::Matrix j = m.applyIncrementJacobian();
  EXPECT_EQ(j(3, 3), 0.5);
  // The value depends linearly on the increment, so the second derivative is zero.
  EXPECT_EQ(m.applyIncrementHessian().maxAbsVal(nullptr, nullptr), 0.0);
  zorvek::Matrix pre(2, 6);
  m.fillPreMultiplyJacobian(pre, mat(3, 1, {1, 2, 3}));
  // Increment 5 is element (1, 2), which multiplies the 3; with the scale that gives 3 * 0.5 =
  // 1.5.
  EXPECT_EQ(pre(1, 5), 1.5);
  std::unique_ptr<embercore::Variable> c(m.clone());
  EXPECT_EQ(c->incrementScale, 0.5);
}

// The variable has three free numbers, u00, u01 and u11, of an upper triangular 2x2 matrix U. The
// third column follows from the plane's normal n as -(U * (n0, n1)) / n2. For the tilted plane
// with normal (1, 0, 1) this gives -(2 * 1 + 1 * 0) / 1 = -2 in row 0 and 0 in row 1.
TEST(MatrixVariable2D, ConstructionAndIncrementCases) {
  struct Case {
    const char* name;
    zorvek::Matrix a;
    // Need not have unit length, since the variable normalizes it, but its third component must
    // not be zero.
    zorvek::Vector normal;
    zorvek::Matrix value;
  };
  const Case cases[] = {
      {"plane z = 0", mat(2, 2, {2, 1, 0, 3}), vec({0, 0, 5}), mat(2, 3, {2, 1, 0, 0, 3, 0})},
      {"tilted plane", mat(2, 2, {2, 1, 0, 3}), vec({1, 0, 1}), mat(2, 3, {2, 1, -2, 0, 3, 0})},
      // Three rows: u01 from row 2, column 0; u11 from (0, 1).
      {"three rows", mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), vec({0, 0, 1}), mat(2, 3, {1, 7, 0, 0, 2, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatrixVariable2D m(c.a, c.normal);
    expectMatrix(m.value(), c.value);
    EXPECT_EQ(m.shapeOfValue()[0], 2u);
    EXPECT_EQ(m.shapeOfValue()[1], 3u);
    EXPECT_EQ(m.sizeOfIncrement(), 3u);
    EXPECT_EQ(m.sizeOfVectorValue(), 6u);
    EXPECT_EQ(m.standardDeviation.size, 3u);
    EXPECT_DOUBLE_EQ(m.normal().l2Norm(), 1.0);
    // Setting the variable's own value changes nothing.
    m.setValue(m.value());
    expectMatrix(m.value(), c.value);
  }
  MatrixVariable2D unit(mat(2, 2, {2, 1, 0, 3}), vec({0, 0, 5}));
  EXPECT_TRUE(unit.normal() == vec({0, 0, 1}));

  MatrixVariable2D tilted(mat(2, 2, {2, 1, 0, 3}), vec({1, 0, 1}));
  // Rows follow the six values in column order, columns the increments of u00, u01 and u11. Row 4
  // is element (0, 2), which changes by -n0 / n2 = -1 per unit of u00 and not at all with u01,
  // because n1 is 0.
  const zorvek::Matrix j = tilted.applyIncrementJacobian();
  ASSERT_EQ(j.rows, 6u);
  ASSERT_EQ(j.cols, 3u);
  EXPECT_EQ(j(4, 0), -1.0);
  EXPECT_EQ(j(4, 1), 0.0);
  EXPECT_EQ(j(5, 2), 0.0);
  // Raising u00 to 2.5 also moves the dependent element (0, 2) to -2.5, so the value keeps to the
  // plane after an increment.
  tilted.applyIncrement(vec({0.5, 0, -1}), 0);
  expectMatrix(tilted.value(), mat(2, 3, {2.5, 1, -2.5, 0, 2, 0}));

  // Only positions 0, 2 and 3 of the target count.
  zorvek::Vector target = tilted.vectorValue();
  target[0] += 1.0, target[2] += 1.0, target[3] += 1.0;
  // Position 1 is the fixed zero below the diagonal, and 4 and 5 follow from the normal, so
  // whatever the target holds there must not affect the increment.
  target[1] = 99.0, target[4] = -99.0, target[5] = 42.0;
  zorvek::Vector d(3);
  tilted.calculateIncrement(d, target, 1.0);
  EXPECT_TRUE(d == vec({1, 1, 1}));

  EXPECT_EQ(tilted.typeName(), "MatrixVariable2D");
  EXPECT_TRUE(tilted.haveType(typeid(MatrixVariable2D)));
  EXPECT_TRUE(tilted.haveType(typeid(ORVMatrixVariable)));
  EXPECT_TRUE(tilted.haveType(typeid(embercore::Variable)));

  tilted.incrementScale = 0.25;
  std::unique_ptr<embercore::Variable> c(tilted.clone());
  EXPECT_EQ(c->incrementScale, 0.25);
  EXPECT_EQ(c->typeName(), "MatrixVariable2D");
  EXPECT_EQ(c->sizeOfVectorValue(), 6u);
  // Unlike the clone of the free matrix, this one keeps its 2x3 shape and holds zeros.
  EXPECT_EQ(c->vectorValue().maxAbsVal(nullptr), 0.0);
  EXPECT_EQ(c->standardDeviation.size, 0u);

  // A normal in the plane z = 0 and too small a matrix are refused.
  EXPECT_NE(orvtest::thrownText([] { MatrixVariable2D(mat(2, 2, {1, 0, 0, 1}), vec({1, 0, 0})); }),
            "(nothing thrown)");
  EXPECT_NE(orvtest::thrownText([&] { tilted.setValue(mat(1, 3, {1, 2, 3})); }), "(nothing thrown)");
  // Projected samples: M·y is U applied to the point of the plane z = 0 along n.
  MatrixVariable2D p(mat(2, 2, {2, 1, 0, 3}), vec({0.5, -1, 2}));
  const zorvek::Vector y = vec({0.3, -0.7, 1.1});
  zorvek::Vector my(2);
  my.setMatMulVec(p.value(), y);
  // The sample is moved along n until its third coordinate is 0: px = 0.3 - 0.275 = 0.025 and py =
  // -0.7 + 0.55 = -0.15. Only ratios of the components of n enter, so normalizing it makes no
  // difference.
  const double px = 0.3 - 0.5 * 1.1 / 2, py = -0.7 + 1.0 * 1.1 / 2;
  EXPECT_NEAR(my[0], 2 * px + py, 1e-15);
  EXPECT_NEAR(my[1], 3 * py, 1e-15);
  zorvek::Matrix pre(2, 3);
  // With the projected point (px, py), row 0 of the product is u00 * px + u01 * py and row 1 is
  // u11 * py, which gives the entries checked below.
  p.fillPreMultiplyJacobian(pre, zorvek::Matrix(3, 1, y.data));
  EXPECT_NEAR(pre(0, 0), px, 1e-15);
  EXPECT_NEAR(pre(0, 1), py, 1e-15);
  EXPECT_EQ(pre(0, 2), 0.0);
  EXPECT_EQ(pre(1, 0), 0.0);
  EXPECT_EQ(pre(1, 1), 0.0);
  EXPECT_NEAR(pre(1, 2), py, 1e-15);
}

TEST(MatrixVariables, IncrementJacobiansMatchCentralDifferences) {
  std::mt19937_64 rng(65);
  for (int k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    std::uniform_real_distribution<double> scale(0.3, 2.0);
    std::unique_ptr<embercore::Variable> v;
    if (k % 2) {
      v.reset(new ORVMatrixVariable(orvtest::randomMatrix(rng, 1 + k % 3, 1 + (k / 2) % 3)));
    } else {
      zorvek::Vector n = orvtest::randomVector(rng, 3);
      // Pushes the third component at least 0.3 away from zero. The dependent column divides by
      // it, so a value near zero would blow up the entries and spoil the numeric comparison.
      n[2] = n[2] < 0 ? n[2] - 0.3 : n[2] + 0.3;
      v.reset(new MatrixVariable2D(orvtest::randomMatrix(rng, 2 + k % 2, 3), n));
    }
    v->incrementScale = scale(rng);
    // The numeric Jacobian comes from changing the variable and reading its vector form again, so
    // it checks the analytic one against applyIncrement itself, with a random scale included.
    const zorvek::Matrix numeric =
        orvtest::numericJacobian({v.get()}, v->sizeOfVectorValue(), [&] { return v->vectorValue(); });
    EXPECT_LT(orvtest::relativeError(v->applyIncrementJacobian(), numeric), 1e-6);
  }
}

TEST(MatrixVariables, KroneckerJacobiansMatchNumpy) {
  for (const KronCase& c : kKronCases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " op " << c.op << " " << c.rows << "x" << c.cols);
    std::unique_ptr<ORVMatrixVariable> v;
    // Kind 0 is the free matrix with all its elements given. Otherwise the three values are u00,
    // u01 and u11, with the lower left element set to 0.
    if (c.kind == 0)
      v.reset(new ORVMatrixVariable(fromArray(c.rows, c.cols, c.value)));
    else
      v.reset(new MatrixVariable2D(mat(2, 2, {c.value[0], c.value[1], 0, c.value[2]}),
                                   zorvek::Vector(3, c.normal)));
    // The second factor matters only for the operation that multiplies from both sides.
    const zorvek::Matrix a = fromArray(c.ar, c.ac, c.a), b = fromArray(c.br, c.bc, c.b);
    const zorvek::Matrix expected = fromArray(c.jr, c.jc, c.j);
    zorvek::Matrix j(c.jr, c.jc);
    if (c.op == 0)
      v->fillPreMultiplyJacobian(j, a);
    else if (c.op == 1)
      v->fillPostMultiplyJacobian(j, a);
    else
      v->prePostMultiplyJacobian(j, a, b);
    // Both sides are computed analytically, so the bound can be far tighter than the one for
    // central differences.
    EXPECT_LT(orvtest::relativeError(j, expected), 1e-13);
  }
}
