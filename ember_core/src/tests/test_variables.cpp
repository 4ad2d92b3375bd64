// Every variable type against central finite differences of its own increment map,
// calculateIncrement followed by applyIncrement reaching its target, and the
// per-type rules of values, setters and type names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embercore_problem.h"
#include "embercore_test_support.h"
#include "embercore_quaternionvariable.h"
#include "embercore_unitvariables.h"
#include "embercore_variables.h"
#include "zvtypes/zvexception.h"

using namespace embercore;
using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;

using embercore_test::vec;
using embercore_test::mat;

namespace {

// Runs f and returns the message of the ZvException it throws, with the leading "256: Error. " cut
// off so that callers compare only the part that differs. Exceptions of other types pass through
// to the test framework. The fixed text at the end makes a missing throw show up as a plain string
// mismatch.
std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    // A non-fatal check, so the message is still returned and compared when the code differs.
    EXPECT_EQ(e.resultValue(), 256);
    const std::string prefix = "256: Error. ", text = e.what();
    // A message without the prefix comes back whole, so the failed comparison shows what was
    // really thrown.
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
  }
  return "(nothing thrown)";
}

// A copy with the same value and scale, built through the variable's own interface.
std::unique_ptr<Variable> copyOf(const Variable& v) {
  std::unique_ptr<Variable> c(v.clone());
  c->fromVariantValue(v.variantValue());
  return c;
}

// Applies the increment to a copy and leaves v as it was, so the finite differences can call this
// again and again and measure every step from the same base point.
Vector valueAfter(const Variable& v, const Vector& inc) {
  std::unique_ptr<Variable> c = copyOf(v);
  c->applyIncrement(inc, 0);
  return c->vectorValue();
}

// One variable type with a start value and a target of the same kind. make is a factory rather
// than a finished object because each increment scale needs a fresh variable; the caller owns the
// returned pointer.
struct Case {
  const char* name;
  std::function<Variable*()> make;
  Vector target;
  bool signFree;  // target and -target are the same value (quaternions)
};

// Normalizes the four parts, given in the order w, x, y, z, so the cases can use round numbers
// whose squares need not sum to one.
Quaternion unitQuat(double w, double x, double y, double z) {
  Quaternion q(w, x, y, z);
  q.setNormalizeSelf();
  return q;
}

std::vector<Case> cases() {
  // The factories run after this function has returned, so they capture q and a by value; a
  // reference would dangle.
  const Quaternion q = unitQuat(0.9, 0.1, -0.3, 0.2), t = unitQuat(0.2, -0.7, 0.4, 0.5);
  // Angles in radians: the equator case starts at longitude a and aims at longitude -1.0 and
  // latitude b. The targets of the circle and sphere cases must have unit length, as in (0.6, 0,
  // 0.8), or no increment could reach them.
  const double a = 0.3, b = 0.25;
  return {
      {"vector2", [] { return new Vector2Variable(vec({1.0, -2.0})); }, vec({0.3, 4.0}), false},
      {"vector3", [] { return new Vector3Variable(vec({1.0, 2.0, 3.0})); }, vec({-1.0, 0.5, 2.0}), false},
      {"scalar", [] { return new ScalarVariable(2.5); }, vec({-1.0}), false},
      {"matrix 2x3", [] { return new MatrixVariable(mat(2, 3, {1, 2, 3, 4, 5, 6})); },
       vec({0.5, -1, 2, 7, 0, -3}), false},
      {"symmetric 3x3", [] { return new SymmetricMatrixVariable(mat(3, 3, {4, 1, 2, 1, 5, 3, 2, 3, 6})); },
       vec({1, -2, 0.5, -2, 3, 4, 0.5, 4, -1}), false},
      {"quaternion", [q] { return new QuaternionVariable(q); }, vec({t.w, t.x, t.y, t.z}), true},
      {"unit circle",
       [] {
         auto* c = new UnitCircleVariable();
         c->setValue(vec({std::cos(0.7), std::sin(0.7)}));
         return c;
       },
       vec({std::cos(2.5), std::sin(2.5)}), false},
      {"unit sphere at the equator",
       [a] {
         auto* s = new UnitSphereVariable();
         s->setValue(vec({std::cos(a), std::sin(a), 0.0}));
         return s;
       },
       vec({std::cos(-1.0) * std::cos(b), std::sin(-1.0) * std::cos(b), std::sin(b)}), false},
      {"unit sphere at the north pole",
       [] {
         auto* s = new UnitSphereVariable();
         s->setValue(vec({0.0, 0.0, 1.0}));
         return s;
       },
       vec({0.6, 0.0, 0.8}), false},
      {"unit sphere at the south pole",
       [] {
         auto* s = new UnitSphereVariable();
         s->setValue(vec({0.0, 0.0, -1.0}));
         return s;
       },
       vec({0.0, -0.6, -0.8}), false},
  };
}

}  // namespace

// Compares the analytic Jacobian and Hessian at the zero increment with central differences of
// applyIncrement itself. Running each case at scales 1.0 and 0.5 catches a derivative that leaves
// out incrementScale, or, in the Hessian, its second power.
TEST(Variables, IncrementDerivativesAgainstFiniteDifferences) {
  for (const Case& c : cases()) {
    for (double scale : {1.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", increment scale " << scale);
      std::unique_ptr<Variable> v(c.make());
      v->incrementScale = scale;
      const size_t n = v->sizeOfIncrement(), m = v->sizeOfVectorValue();
      const Matrix j = v->applyIncrementJacobian();
      const Matrix h = v->applyIncrementHessian();
      // The sizes are asserted, not just expected, because the loops below index by m and n and
      // would read outside a smaller matrix.
      ASSERT_EQ(j.rows, m);
      ASSERT_EQ(j.cols, n);
      ASSERT_EQ(h.rows, m * n);
      ASSERT_EQ(h.cols, n);

      // The truncation error of this step is of order 1e-10 and the rounding error about 1e-11,
      // both well below the tolerance of 1e-7.
      const double e1 = 1e-5;
      for (size_t i = 0; i < n; ++i) {
        // Only entry i is written, so this relies on a sized Vector starting out as zeros.
        Vector plus(n), minus(n);
        plus[i] = e1, minus[i] = -e1;
        const Vector fp = valueAfter(*v, plus), fm = valueAfter(*v, minus);
        for (size_t k = 0; k < m; ++k) EXPECT_NEAR(j(k, i), (fp[k] - fm[k]) / (2 * e1), 1e-7) << k << "," << i;
      }
      // Larger than the first step because the divisor is its square: rounding of about 1e-16 over
      // 4e-8 stays near 1e-8, whereas a step of 1e-5 would lift it above the tolerance.
      const double e2 = 1e-4;
      for (size_t i = 0; i < n; ++i)
        for (size_t jj = 0; jj < n; ++jj) {
          Vector pp(n), pm(n), mp(n), mm(n);
          // The steps are added, not assigned, so that the diagonal works too. For i == jj, pp
          // becomes 2 * e2, mm becomes -2 * e2 and the mixed ones cancel to zero, which leaves the
          // usual second difference with step 2 * e2.
          pp[i] += e2, pp[jj] += e2;
          pm[i] += e2, pm[jj] -= e2;
          mp[i] -= e2, mp[jj] += e2;
          mm[i] -= e2, mm[jj] -= e2;
          const Vector a = valueAfter(*v, pp), b = valueAfter(*v, pm), cc = valueAfter(*v, mp),
                       d = valueAfter(*v, mm);
          // The Hessian stacks one n by n block per value component k, so the entry for increments
          // i and jj sits in row k * n + i. With n = 3, k = 2 and i = 1 that is row 7.
          for (size_t k = 0; k < m; ++k)
            EXPECT_NEAR(h(k * n + i, jj), (a[k] - b[k] - cc[k] + d[k]) / (4 * e2 * e2), 1e-7)
                << k << "," << i << "," << jj;
        }

      // The fill operations scale by their factor.
      Matrix j2(m, n), h2(m * n, n);
      v->fillApplyIncrementJacobian(j2, 2.0);
      v->fillApplyIncrementHessian(h2, 2.0);
      for (size_t k = 0; k < m * n; ++k) EXPECT_NEAR(j2.data[k], 2.0 * j.data[k], 1e-15);
      for (size_t k = 0; k < m * n * n; ++k) EXPECT_NEAR(h2.data[k], 2.0 * h.data[k], 1e-15);
      // The flag is checked in one direction only: a variable that reports a zero Hessian must
      // deliver exact zeros, while nothing is demanded of one that reports false.
      if (v->applyIncrementHessianIsZero()) {
        for (size_t k = 0; k < m * n * n; ++k) EXPECT_EQ(h.data[k], 0.0);
      }
    }
  }
}

// calculateIncrement has to undo the scale that applyIncrement multiplies in. The scalar going
// from 2.5 to -1 needs a step of -3.5, so at scale 0.5 the increment must be -7.
TEST(Variables, CalculateThenApplyReachesTarget) {
  for (const Case& c : cases()) {
    for (double scale : {1.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", increment scale " << scale);
      std::unique_ptr<Variable> v(c.make());
      v->incrementScale = scale;
      const size_t n = v->sizeOfIncrement();
      // Through an offset, as the problem hands out its increment vector.
      Vector inc(n + 2);
      Vector out(n);
      v->calculateIncrement(out, c.target, 1.0);
      for (size_t k = 0; k < n; ++k) inc[k + 2] = out[k];
      v->applyIncrement(inc, 2);
      const Vector got = v->vectorValue();
      double sign = 1.0;
      // A quaternion may arrive at the negated target, which is the same rotation; a negative dot
      // product picks that sign before the components are compared.
      if (c.signFree && ZvVector_dotProduct(&got, &c.target) < 0) sign = -1.0;
      for (size_t k = 0; k < got.size; ++k) EXPECT_NEAR(got[k], sign * c.target[k], 1e-12) << k;

      // Factor f scales the increment by f (and a zero target step leaves the value).
      std::unique_ptr<Variable> w(c.make());
      w->incrementScale = scale;
      Vector half(n);
      // Starts from a fresh variable, since v already sits at the target and would give a
      // different increment.
      w->calculateIncrement(half, c.target, 0.5);
      for (size_t k = 0; k < n; ++k) EXPECT_NEAR(half[k], 0.5 * out[k], 1e-14);
      const Vector before = w->vectorValue();
      w->applyIncrement(Vector(n), 0);
      EXPECT_TRUE(w->vectorValue().isEqual(before, 1e-15));
    }
  }
}

TEST(Variables, ShapesAndForms) {
  ScalarVariable s(1.5);
  EXPECT_EQ(s.sizeOfVectorValue(), 1u);
  EXPECT_EQ(s.orderOfValue(), 0u);
  EXPECT_EQ(s.tensorValue().rank(), 0u);
  EXPECT_EQ(s.tensorValue().data()[0], 1.5);
  EXPECT_EQ(s.variantValue().type(), zorvek::Variant::TypeDouble);
  s.setVectorValue(vec({4.0}));
  EXPECT_EQ(s.value(), 4.0);

  MatrixVariable m(Matrix(3, 4));
  EXPECT_EQ(m.sizeOfVectorValue(), 12u);
  EXPECT_EQ(m.tensorValue().dimension(1), 4u);
  EXPECT_EQ(m.standardDeviation.size, 12u);

  Vector3Variable v(vec({1, 2, 3}));
  EXPECT_EQ(v.matrixValue().rows, 3u);
  EXPECT_EQ(v.variantValue().type(), zorvek::Variant::TypeVector);
  // A row is accepted as well, although matrixValue() hands the vector out with three rows.
  v.setMatrixValue(mat(1, 3, {7, 8, 9}));
  EXPECT_EQ(v.value(), vec({7, 8, 9}));
  // The -1 entries are the gaps of the column view, which reads elements 0, 3 and 6. One of them
  // in the result would mean that the stride was ignored. The matrix only borrows this array, so
  // the array has to outlive it.
  double store[] = {1, 2, -1, 3, 4, -1, 5, 6, -1};
  v.setMatrixValue(Matrix(3, 1, 3, store, ZV_DATA_BORROWED));  // a column view with stride 3
  EXPECT_EQ(v.value(), vec({1, 3, 5}));
  EXPECT_EQ(v.standardDeviation.size, 3u);

  QuaternionVariable q;
  EXPECT_EQ(q.variantValue().type(), zorvek::Variant::TypeQuaternion);
  EXPECT_EQ(q.vectorValue(), vec({1, 0, 0, 0}));
  EXPECT_EQ(q.tensorValue().dimension(0), 4u);
}

TEST(Variables, EuclideanEdgeCases) {
  Vector3Variable v(vec({0, 0, 0}));
  v.incrementScale = 0.5;
  // Reading starts at offset 2, so the leading zeros are skipped and 1, 2, 3 are halved by the
  // scale.
  v.applyIncrement(vec({0, 0, 1, 2, 3}), 2);
  EXPECT_EQ(v.value(), vec({0.5, 1.0, 1.5}));

  SymmetricMatrixVariable sym(Matrix(3, 3));
  // A symmetric 3x3 matrix has 3 * 4 / 2 = 6 free entries. The increment runs along the upper
  // triangle row by row, and each off-diagonal entry lands in both mirrored places.
  EXPECT_EQ(sym.sizeOfIncrement(), 6u);
  sym.applyIncrement(vec({1, 2, 3, 4, 5, 6}), 0);
  EXPECT_EQ(sym.value(), mat(3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6}));
  sym.setValue(mat(3, 3, {1, 9, 9, 2, 3, 9, 4, 5, 6}));  // lower triangle kept and mirrored
  EXPECT_EQ(sym.value(), mat(3, 3, {1, 2, 4, 2, 3, 5, 4, 5, 6}));
  EXPECT_EQ(sym.typeName(), "MatrixVariable");

  MatrixVariable m(Matrix(2, 3));
  EXPECT_EQ(m.sizeOfIncrement(), 6u);
  // One column per matrix element in row order. For a 2x3 matrix the diagonal elements (0,0) and
  // (1,1) are numbers 0 and 4, which is where the ones belong.
  Matrix tj(1, 6);
  m.fillTraceJacobian(tj, 1.0);
  EXPECT_EQ(tj, mat(1, 6, {1, 0, 0, 0, 1, 0}));

  // Deviations: zeros on a new shape, kept on the same shape.
  m.standardDeviation[0] = 7.0;
  m.setValue(Matrix(2, 3));
  EXPECT_EQ(m.standardDeviation[0], 7.0);
  m.setValue(Matrix(2, 2));
  EXPECT_EQ(m.standardDeviation.size, 4u);
  EXPECT_EQ(m.standardDeviation[0], 0.0);
  EXPECT_EQ(m.shapeOfValue()[0], 2u);
  EXPECT_EQ(m.shapeOfValue()[1], 2u);
}

TEST(Variables, WrongSizesAreRefused) {
  // The expected messages carry the full signature of the throwing constructor, so they also pin
  // down the fixed size, two or three, that each variable type stores.
  const std::string sig2 = "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 2ul] ";
  const std::string sig3 = "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 3ul] ";
  Vector2Variable v2(vec({1, 2}));
  EXPECT_EQ(thrownText([&] { v2.setValue(vec({1})); }), sig2 + "Source vector too small");
  EXPECT_EQ(thrownText([&] { v2.setVectorValue(vec({1, 2, 3})); }), sig2 + "Source vector too large");
  // An empty matrix counts as a vector that is too small, not as a request to clear the value.
  EXPECT_EQ(thrownText([&] { v2.setMatrixValue(Matrix()); }), sig2 + "Source vector too small");
  EXPECT_EQ(thrownText([&] { v2.fromVariantValue(zorvek::Variant(vec({1, 2, 3}))); }),
            sig2 + "Source vector too large");
  // None of the four refused calls above may have changed the value.
  EXPECT_EQ(v2.value(), vec({1, 2}));
  EXPECT_EQ(thrownText([&] { Vector3Variable bad(vec({1, 2})); }), sig3 + "Source vector too small");
  UnitSphereVariable sphere;
  EXPECT_EQ(thrownText([&] { sphere.setValue(vec({1, 2, 3, 4})); }), sig3 + "Source vector too large");
  UnitCircleVariable circle;
  EXPECT_EQ(thrownText([&] { circle.setValue(vec({1})); }), sig2 + "Source vector too small");

  // A symmetric matrix must be square; a taller one used to be read out of bounds.
  SymmetricMatrixVariable sym(Matrix(2, 2));
  // The 1x4 shape has as many elements as the stored 2x2 matrix, so a check of the element count
  // alone would let it pass.
  for (const Matrix& bad : {Matrix(3, 2), Matrix(2, 3), Matrix(1, 4)})
    EXPECT_EQ(thrownText([&] { sym.setValue(bad); }),
              "void embercore::SymmetricMatrixVariable::setValue(const zorvek::Matrix&) Matrix is not square");
  // The refused shapes must leave the size alone; the duplication matrix has one row for each of
  // the 2 * 2 full entries.
  EXPECT_EQ(sym.value().rows, 2u);
  EXPECT_EQ(sym.duplicationMatrix().rows, 4u);
}

TEST(Variables, MatrixBackupRestoresShape) {
  // A saved vectorValue() given back refills the matrix rather than making it a row.
  Problem p;
  auto* m = new MatrixVariable(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  auto* sym = new SymmetricMatrixVariable(mat(2, 2, {1, 2, 2, 3}));
  // The test keeps using m and sym after handing them to the problem, so the backup and the
  // restore must act on these very objects.
  p.addVariable(m);
  p.addVariable(sym);
  p.createVariableValuesBackup(false);
  m->applyIncrement(vec({1, 1, 1, 1, 1, 1}), 0);
  // Three increments suffice for the 2x2 symmetric matrix, while its saved vectorValue() is
  // checked through the full matrix below.
  sym->applyIncrement(vec({1, 1, 1}), 0);
  p.restoreVariableValuesBackup();
  EXPECT_EQ(m->value(), mat(2, 3, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sym->value(), mat(2, 2, {1, 2, 2, 3}));
  // Another length still goes through the Variant (a row).
  m->setVectorValue(vec({1, 2}));
  EXPECT_EQ(m->value().rows, 1u);
  EXPECT_EQ(m->value().cols, 2u);
}

TEST(Variables, TypeNamesAndChains) {
  struct Row {
    std::unique_ptr<Variable> v;
    std::string name;
    // Types that haveType must accept and must reject. They are held as pointers because type_info
    // cannot be copied; typeid objects live until the program ends.
    std::vector<const std::type_info*> yes, no;
  };
  typedef VariableT<zorvek::VectorF<2>, GenericVectorVariable, zorvek::Vector> Fixed2;
  typedef VariableT<zorvek::VectorF<3>, GenericVectorVariable, zorvek::Vector> Fixed3;
  typedef VariableT<Matrix, Variable, Matrix> MatrixT;
  // A plain array, since the unique_ptr makes Row move-only and a vector could not be filled from
  // an initializer list. Note the symmetric matrix: it reports the name "MatrixVariable" but is
  // not of that type, so a type name cannot stand in for haveType.
  Row rows[] = {
      {std::make_unique<Vector2Variable>(), "Vector2Variable",
       {&typeid(Vector2Variable), &typeid(Fixed2), &typeid(GenericVectorVariable), &typeid(Variable)},
       {&typeid(Vector3Variable), &typeid(SequenceNumber)}},
      {std::make_unique<Vector3Variable>(), "Vector3Variable", {&typeid(Vector3Variable), &typeid(Fixed3)}, {}},
      {std::make_unique<ScalarVariable>(), "ScalarVariable",
       {&typeid(ScalarVariable), &typeid(VariableT<double, Variable, double>), &typeid(Variable)},
       {&typeid(GenericVectorVariable)}},
      {std::make_unique<MatrixVariable>(), "MatrixVariable", {&typeid(MatrixVariable), &typeid(MatrixT)}, {}},
      {std::make_unique<SymmetricMatrixVariable>(), "MatrixVariable",
       {&typeid(SymmetricMatrixVariable), &typeid(MatrixT), &typeid(Variable)}, {&typeid(MatrixVariable)}},
      {std::make_unique<QuaternionVariable>(), "QuaternionVariable",
       {&typeid(QuaternionVariable), &typeid(VariableT<Quaternion, Variable, Quaternion>)}, {}},
      {std::make_unique<UnitCircleVariable>(), "UnitCircleVariable",
       {&typeid(UnitCircleVariable), &typeid(Fixed2), &typeid(GenericVectorVariable), &typeid(Variable)},
       {&typeid(Vector2Variable)}},
      {std::make_unique<UnitSphereVariable>(), "UnitSphereVariable",
       {&typeid(UnitSphereVariable), &typeid(Fixed3), &typeid(GenericVectorVariable)},
       {&typeid(Vector3Variable), &typeid(UnitCircleVariable)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.v->typeName(), r.name);
    for (const std::type_info* t : r.yes) EXPECT_TRUE(r.v->haveType(*t)) << t->name();
    for (const std::type_info* t : r.no) EXPECT_FALSE(r.v->haveType(*t)) << t->name();
    // Even a default-constructed variable has one deviation per increment component, not per value
    // component.
    EXPECT_EQ(r.v->standardDeviation.size, r.v->sizeOfIncrement());
  }
}

TEST(Variables, StandardDeviationsFromTheSystem) {
  Vector3Variable v;
  v.incrementScale = 2.0;
  // The deviations start at offset 1 and are multiplied by incrementScale, giving 2, 4, 6. The
  // nines on both sides would show up in the result if the offset were wrong.
  v.applyStandardDeviation(vec({9, 1, 2, 3, 9}), 1);
  EXPECT_EQ(v.standardDeviation, vec({2, 4, 6}));
}
