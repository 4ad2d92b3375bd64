// Sparse solves by CHOLMOD and UMFPACK against LAPACKE dposv / dgesv and residuals.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ember_solver.h"
#include "ember_test_support.h"

extern "C" {
#include <cholmod.h>
}

using ember_solver::Factorisation;
using ember_solver::ProtoSparse;
using ember_solver::Solver;
using ember_test::Triplet;

namespace {

// The length follows the std::vector, which is how ShapesAreChecked gets a right-hand side of 2
// for a 3 x 3 system.
zorvek::Vector vec(const std::vector<double>& v) { return zorvek::Vector(v.size(), v.data()); }

// Returns the text of the ZvException that f throws, or a marker that matches no expected message,
// so a missing throw shows up in the comparison. Exceptions of other types pass through and fail
// the test.
std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    // EXPECT rather than ASSERT: a wrong code is reported and the text is still returned for the
    // caller's comparison.
    EXPECT_EQ(e.resultValue(), 256);
    return e.what();
  }
  return "(nothing thrown)";
}

// Largest absolute difference divided by the largest magnitude in b, the reference: a = {1, 2.5},
// b = {1, 2} gives 0.5 / 2 = 0.25. Tiny entries are therefore judged on the scale of the whole
// vector. A reference with no nonzero entry would divide by zero, so b must have one.
double maxRelDiff(const double* a, const double* b, size_t n) {
  double d = 0, s = 0;
  for (size_t i = 0; i < n; ++i) d = std::fmax(d, std::fabs(a[i] - b[i])), s = std::fmax(s, std::fabs(b[i]));
  return d / s;
}

}  // namespace

TEST(Solver, NestedDissectionAnalysesInThisBuild) {
  const uint32_t n = 400;
  const auto t = ember_test::randomSpd(n, 3, 200, 7);
  ProtoSparse A = ember_test::toProto(n, t);
  for (int method : {1, 3}) {
    Solver s(method);
    Factorisation f(&s);
    // factorise() takes the kind of factorisation from f, not from an argument, and a new
    // Factorisation stands for LU; this must precede the call.
    f.setCholmod(true);
    s.factorise(A, &f);
    // The flag is read again after factorise() because a failed analysis switches f to LU. Both
    // assertions stop the test before the factor is dereferenced.
    ASSERT_TRUE(f.isCholmod()) << "analysis fell back to LU for method " << method;
    ASSERT_NE(f.cholmodFactor(), nullptr);
    // The factor records the ordering CHOLMOD really used, so this catches a silent switch to
    // another method. Nested dissection depends on an optional part of CHOLMOD that a build can
    // leave out.
    EXPECT_EQ(f.cholmodFactor()->ordering, method == 3 ? CHOLMOD_NESDIS : CHOLMOD_AMD);
  }
}

TEST(Solver, RandomSpdAgreesWithDposv) {
  struct Case {
    uint32_t n, band, far;
    bool compare;  // dense reference (O(n^3)) as well
  };
  for (const Case c : {Case{50, 2, 20, true}, Case{500, 4, 400, true}, Case{2000, 5, 3000, true}}) {
    SCOPED_TRACE(c.n);
    const auto t = ember_test::randomSpd(c.n, c.band, c.far, c.n);
    const auto b = ember_test::randomVector(c.n, 99);
    ProtoSparse A = ember_test::toProto(c.n, t);
    // A new solver per case, so no analysis carries over from one size to the next.
    Solver s(3);
    zorvek::Vector x;
    // The first flag asks for Cholesky, the null pointer leaves the factors to the solver, and the
    // last flag has them computed anew instead of reused.
    s.solveGeneric(A, x, vec(b), true, nullptr, true);
    // Must stop here on a mismatch: the checks below read c.n values through the raw pointer.
    ASSERT_EQ(x.size, c.n);
    EXPECT_LE(ember_test::relativeResidual(c.n, t, x.data, b.data()), 1e-10);
    if (!c.compare) continue;
    // The dense copy needs n * n doubles, 32 MB at n = 2000, which is what the compare flag can
    // spare a larger case. ref starts as b because LAPACK overwrites the right-hand side with the
    // solution.
    std::vector<double> a = ember_test::toColumnMajor(c.n, t), ref = b;
    // With 'U' dposv reads the upper triangle and overwrites it with the factor, so a is of no
    // further use as the matrix. A positive return would mean that a leading minor is not positive
    // definite.
    ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'U', c.n, 1, a.data(), c.n, ref.data(), c.n), 0);
    EXPECT_LE(maxRelDiff(x.data, ref.data(), c.n), 1e-10);
  }
}

TEST(Solver, RandomGeneralAgreesWithDgesv) {
  for (uint32_t n : {40u, 1000u}) {
    SCOPED_TRACE(n);
    const auto t = ember_test::randomGeneral(n, 4, n + 1);
    const auto b = ember_test::randomVector(n, 5);
    ProtoSparse A = ember_test::toProto(n, t);
    Solver s(3);
    zorvek::Vector x;
    // With the symmetric flag off this takes the LU path, which reads the full matrix.
    s.solveGeneric(A, x, vec(b), false, nullptr, true);
    EXPECT_LE(ember_test::relativeResidual(n, t, x.data, b.data()), 1e-10);
    std::vector<double> a = ember_test::toColumnMajor(n, t), ref = b;
    // dgesv pivots by rows and writes n interchange indices here, in LAPACK's own integer type.
    std::vector<lapack_int> piv(n);
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, piv.data(), ref.data(), n), 0);
    EXPECT_LE(maxRelDiff(x.data, ref.data(), n), 1e-10);
  }
}

TEST(Solver, SeveralRightHandSidesAndDenseInput) {
  const uint32_t n = 60, m = 3;
  const auto t = ember_test::randomSpd(n, 2, 30, 3);
  // dense is a copy and is converted alone, so the two objects hold the same matrix in different
  // storage.
  ProtoSparse sparse = ember_test::toProto(n, t), dense = sparse;
  dense.makeDense();
  zorvek::Matrix B(n, m);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) B(i, j) = std::sin(1.0 + i * 0.3 + j);
  std::vector<double> a = ember_test::toColumnMajor(n, t), ref(n * m);
  // LAPACK wants the columns one after the other, so entry (i, j) sits at j * n + i: row 5 of
  // column 2 is at 2 * 60 + 5 = 125.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) ref[j * n + i] = B(i, j);
  ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'U', n, m, a.data(), n, ref.data(), n), 0);
  // A symmetric positive definite matrix given in full suits both Cholesky and LU, so the one
  // dposv reference serves all four combinations.
  for (bool symmetric : {true, false})
    for (ProtoSparse* A : {&sparse, &dense}) {
      Solver s(3);
      zorvek::Matrix X;
      s.solveGeneric(*A, X, B, symmetric, nullptr, true, true);
      ASSERT_EQ(X.rows, n);
      ASSERT_EQ(X.cols, m);
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < m; ++j) EXPECT_NEAR(X(i, j), ref[j * n + i], 1e-12);
    }
}

TEST(Solver, UpperTriangleRuleAndDuplicates) {
  const zorvek::Vector b = vec({1.0, 2.0});
  Solver s(3);
  // The calls share one solver but factorise anew, so the values of an earlier matrix cannot leak
  // into a later answer.
  auto solve = [&](const std::vector<Triplet>& t, bool symmetric) {
    ProtoSparse A = ember_test::toProto(2, t);
    zorvek::Vector x;
    s.solveGeneric(A, x, b, symmetric, nullptr, true);
    return std::vector<double>{x[0], x[1]};
  };
  // [[4, 1], [1, 3]]: x = (1/11, 7/11).
  const auto both = solve({{0, 0, 4}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}}, true);
  const auto upperOnly = solve({{0, 0, 4}, {0, 1, 1}, {1, 1, 3}}, true);
  const auto lowerOnly = solve({{0, 0, 4}, {1, 0, 1}, {1, 1, 3}}, true);
  EXPECT_NEAR(both[0], 1.0 / 11, 1e-15);
  EXPECT_NEAR(both[1], 7.0 / 11, 1e-15);
  // Exact equality is meant: on the symmetric path both lists reduce to the same upper triangle,
  // so not even rounding may differ.
  EXPECT_EQ(both, upperOnly);
  // The lower triangle is not read: seen as diag(4, 3).
  EXPECT_NEAR(lowerOnly[0], 0.25, 1e-15);
  EXPECT_NEAR(lowerOnly[1], 2.0 / 3, 1e-15);
  // Duplicates are summed on both paths: 4 = 1 + 3, 1 = 0.5 + 0.5, 3 = 2 + 1.
  const std::vector<Triplet> split = {{0, 0, 1}, {1, 1, 2}, {0, 1, 0.5}, {0, 0, 3},
                                      {1, 0, 0.5}, {0, 1, 0.5}, {1, 1, 1}, {1, 0, 0.5}};
  // The split list carries both triangles because LU reads (1, 0) as well, where 0.5 + 0.5 must
  // give 1. On the symmetric path those two entries are ignored.
  for (bool symmetric : {true, false}) {
    const auto x = solve(split, symmetric);
    EXPECT_NEAR(x[0], 1.0 / 11, 1e-15);
    EXPECT_NEAR(x[1], 7.0 / 11, 1e-15);
  }
}

TEST(Solver, KeptFactorisationIsReused) {
  const uint32_t n = 200;
  const auto ts = ember_test::randomSpd(n, 3, 100, 11);
  const auto tg = ember_test::randomGeneral(n, 3, 12);
  for (bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric);
    const auto& t = symmetric ? ts : tg;
    ProtoSparse A = ember_test::toProto(n, t);
    Solver s(3);
    // Declared after the solver it points to, so it is destroyed first.
    Factorisation f(&s);
    zorvek::Vector x;
    auto b0 = ember_test::randomVector(n, 1);
    // This solve fills f; the ones below depend on it having succeeded.
    s.solveGeneric(A, x, vec(b0), symmetric, &f, true);
    EXPECT_EQ(f.isCholmod(), symmetric);
    EXPECT_EQ(f.size(), static_cast<int>(n));
    // The matrix changes; reused factors still solve the original system.
    ProtoSparse other = A;
    // Makes an unwanted refactorisation visible: factors of 7A would shrink the solution by 7 and
    // leave a residual of 6/7 of b against the original system.
    other.scalarMultiplication(7.0);
    for (uint32_t seed = 2; seed < 6; ++seed) {
      const auto b = ember_test::randomVector(n, seed);
      s.solveGeneric(other, x, vec(b), symmetric, &f, false);
      EXPECT_LE(ember_test::relativeResidual(n, t, x.data, b.data()), 1e-10);
    }
  }
}

TEST(Solver, RepeatedSolvesMatchAFreshSolver) {
  // One solver solves a sequence of symmetric systems; each solution must equal, bit for
  // bit, that of a new solver with the same settings (the analyses of the last two
  // patterns are reused, another pattern or changed settings get a new one; the factor of
  // an unchanged pattern is factorised anew in place). Once with the solver's own
  // factorisation, once with one the caller keeps.
  struct Step {
    const char* name;
    uint32_t n;
    std::vector<Triplet> t;
    int supernodal;  // the CHOLMOD setting both solvers use
  };
  const auto sparse = ember_test::randomSpd(300, 3, 150, 21);
  const auto wide = ember_test::randomSpd(700, 30, 700, 22);
  // Multiplies the diagonal by f and divides the rest by it, which changes values but neither the
  // pattern nor the symmetry. With f = 1.7 the off-diagonal entries lose a factor of 1.7 * 1.7 =
  // 2.89 against the diagonal, so the matrix stays positive definite. The list is taken by value
  // and the original is untouched.
  auto scaled = [](std::vector<Triplet> t, double f) {
    for (Triplet& e : t) e.value *= e.row == e.col ? f : 1.0 / f;
    return t;
  };
  // Adds the entry and its mirror image. For {299, 0, 0.01} it is the mirror (0, 299) that lies in
  // the upper triangle, the part Cholesky reads.
  auto plus = [](std::vector<Triplet> t, Triplet e) {
    t.push_back(e);
    t.push_back({e.col, e.row, e.value});
    return t;
  };
  // The order matters, as two patterns are kept. The third pattern pushes out the first; the first
  // then returns, needs a new analysis and pushes out the second, so the third is still there for
  // the step after. Inserting or moving a step changes which of them test reuse.
  const std::vector<Step> steps = {
      {"simplicial", 300, sparse, CHOLMOD_AUTO},
      {"same pattern, new values", 300, scaled(sparse, 1.7), CHOLMOD_AUTO},
      {"same again", 300, scaled(sparse, 1.3), CHOLMOD_AUTO},
      {"one entry more", 300, plus(sparse, {299, 0, 0.01}), CHOLMOD_AUTO},
      {"back to the first", 300, sparse, CHOLMOD_AUTO},
      {"the second again", 300, plus(scaled(sparse, 1.1), {299, 0, 0.01}), CHOLMOD_AUTO},
      {"a third pattern", 300, plus(sparse, {298, 1, 0.02}), CHOLMOD_AUTO},
      {"the first, no longer kept", 300, scaled(sparse, 0.9), CHOLMOD_AUTO},
      {"the third, still kept", 300, plus(scaled(sparse, 1.2), {298, 1, 0.02}), CHOLMOD_AUTO},
      {"other size", 299, ember_test::randomSpd(299, 3, 150, 23), CHOLMOD_AUTO},
      {"supernodal", 700, wide, CHOLMOD_AUTO},
      {"supernodal, new values", 700, scaled(wide, 1.1), CHOLMOD_AUTO},
      {"settings changed", 700, scaled(wide, 1.2), CHOLMOD_SIMPLICIAL},
  };
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the solver's factorisation" : "the caller's factorisation");
    Solver s(3);
    Factorisation kept(&s);
    Factorisation* f = own ? nullptr : &kept;
    {
      // Checks a premise of the table: were the wide matrix factorised simplicially, the steps
      // named supernodal would only repeat the earlier path.
      Factorisation g(&s);
      g.setCholmod(true);
      s.factorise(ember_test::toProto(700, wide), &g);
      ASSERT_TRUE(g.cholmodFactor()->is_super) << "the wide case is factorised supernodally";
    }
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      const std::vector<Triplet>& t = step.t;
      ProtoSparse A = ember_test::toProto(step.n, t);
      const auto bv = ember_test::randomVector(step.n, 5);
      const zorvek::Vector b = vec(bv);
      // Set on both solvers before solving, since a different setting could change the rounding
      // and break the bitwise comparison. The last step changes this alone and keeps the pattern,
      // so reusing the old analysis there would be wrong.
      s.common()->supernodal = step.supernodal;
      Solver fresh(3);
      fresh.common()->supernodal = step.supernodal;
      zorvek::Vector x, y;
      s.solveGeneric(A, x, b, true, f, true);
      fresh.solveGeneric(A, y, b, true, nullptr, true);
      ASSERT_EQ(x.size, y.size);
      EXPECT_EQ(std::memcmp(x.data, y.data, x.size * sizeof(double)), 0);
      // Equal bits would also result if both solvers were wrong in the same way; the residual
      // rules that out.
      EXPECT_LE(ember_test::relativeResidual(step.n, t, x.data, bv.data()), 1e-10);
    }
    // A failed factorisation of a known pattern (a refactorisation, simplicial or
    // supernodal) leaves the kept analysis usable.
    s.common()->supernodal = CHOLMOD_AUTO;
    for (const Step* good : {&steps[0], &steps[6]}) {
      SCOPED_TRACE(good->name);
      auto indefinite = good->t;
      // Position (7, 7) already holds a diagonal entry, so the duplicate is summed into it: the
      // pattern stays known while the diagonal turns strongly negative.
      indefinite.push_back({7, 7, -1e6});
      ProtoSparse bad = ember_test::toProto(good->n, indefinite);
      zorvek::Vector x, rhs = vec(ember_test::randomVector(good->n, 6));
      // The second pass meets a pattern that the first has made known, so x comes from a
      // refactorisation. x then serves as the reference below, which also requires that the
      // failing solve leave it alone.
      for (int k = 0; k < 2; ++k) s.solveGeneric(ember_test::toProto(good->n, good->t), x, rhs, true, f, true);
      EXPECT_THROW(s.solveGeneric(bad, x, rhs, true, f, true), ZvException);
      zorvek::Vector again;
      s.solveGeneric(ember_test::toProto(good->n, good->t), again, rhs, true, f, true);
      EXPECT_EQ(std::memcmp(x.data, again.data, x.size * sizeof(double)), 0);
    }
  }
}

TEST(Solver, FactoriseFollowsTheKindHeld) {
  const auto t = ember_test::randomSpd(30, 2, 10, 4);
  ProtoSparse A = ember_test::toProto(30, t);
  Solver s(3);
  Factorisation f(&s);
  // No kind was set, so this gives LU even though the matrix is symmetric positive definite.
  s.factorise(A, &f);
  EXPECT_FALSE(f.isCholmod());
  EXPECT_TRUE(f.hasFactor());
  // Switches the kind while f still holds an LU factor; the next factorise() has to replace it.
  f.setCholmod(true);
  s.factorise(A, &f);
  EXPECT_TRUE(f.isCholmod());
  // These counts belong to LU and must not keep values from the factor held before.
  EXPECT_EQ(f.nnzL(), 0);
  EXPECT_EQ(f.nnzU(), 0);
  f.clear();
  EXPECT_FALSE(f.hasFactor());
}

TEST(Solver, FailedAnalysisFallsBackToLu) {
  // Entry 0 of CHOLMOD's table orders by a user permutation, which is never given:
  // the analysis fails and the general factorisation solves the full matrix.
  const uint32_t n = 50;
  const auto t = ember_test::randomSpd(n, 2, 20, 8);
  const auto b = ember_test::randomVector(n, 9);
  ProtoSparse A = ember_test::toProto(n, t);
  Solver s(0);
  Factorisation f(&s);
  zorvek::Vector x;
  // Cholesky is requested and f is passed in so that the test can see which kind was used in the
  // end. The fallback works because t lists both triangles; with the upper one alone, LU would
  // solve a different system.
  s.solveGeneric(A, x, vec(b), true, &f, true);
  EXPECT_FALSE(f.isCholmod());
  EXPECT_LE(ember_test::relativeResidual(n, t, x.data, b.data()), 1e-10);
}

TEST(Solver, FailuresThrowWithTheLibraryStatus) {
  const zorvek::Vector b = vec({1.0, 1.0, 1.0});
  struct Case {
    const char* name;
    std::vector<Triplet> t;
    bool symmetric;
    const char* expected;
  };
  // The minor is the zero-based column where Cholesky stopped. In the semidefinite case the second
  // pivot is 1 - 1 * 1 / 1 = 0, hence minor 1; with no entries the very first pivot is zero, hence
  // 0. In the singular case elimination leaves 4 - 2 * 2 / 1 = 0.
  const std::vector<Case> cases = {
      {"indefinite", {{0, 0, 1}, {1, 1, -2}, {2, 2, 3}}, true,
       "Failed to do cholmod_factorize, status = 1 (matrix not positive definite), minor = 1"},
      {"semidefinite", {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 2, 1}}, true,
       "Failed to do cholmod_factorize, status = 1 (matrix not positive definite), minor = 1"},
      {"no entries, Cholesky", {}, true,
       "Failed to do cholmod_factorize, status = 1 (matrix not positive definite), minor = 0"},
      {"singular", {{0, 0, 1}, {0, 1, 2}, {1, 0, 2}, {1, 1, 4}, {2, 2, 1}}, false,
       "Failed to do umfpack_di_numeric, status = 1 (matrix is singular)"},
      {"no entries, LU", {}, false, "Failed to do umfpack_di_numeric, status = 1 (matrix is singular)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoSparse A = ember_test::toProto(3, c.t);
    Solver s(3);
    Factorisation f(&s);
    // Already of the right size and marked with 42, so that any write before the failure can be
    // noticed.
    zorvek::Vector x(3);
    x[0] = 42.0;
    EXPECT_EQ(thrownText([&] { s.solveGeneric(A, x, b, c.symmetric, &f, true); }), c.expected);
    EXPECT_EQ(x[0], 42.0) << "no partial result";
    // The failed attempt must leave f empty; the call below with the reuse flag then has nothing
    // to solve with and has to say so.
    EXPECT_FALSE(f.hasFactor());
    // Nothing stale is reused either.
    EXPECT_NE(thrownText([&] { s.solveGeneric(A, x, b, c.symmetric, &f, false); }).find("no factorisation"),
              std::string::npos);
  }
  // Indefinite at a size factorised supernodally (L·L^T) and at one factorised
  // simplicially (L·D·L^T, whose pivots are checked): both refuse.
  for (uint32_t n : {20u, 3000u}) {
    SCOPED_TRACE(n);
    // The wide band at n = 3000 gives a dense enough factor for CHOLMOD to choose the supernodal
    // method; the narrow one at n = 20 stays simplicial.
    auto t = ember_test::randomSpd(n, n > 100 ? 30 : 2, n, 3);
    Solver s(3);
    {
      // Confirms on the positive definite matrix that the size leads to the intended method,
      // before the same pattern is made indefinite.
      ProtoSparse spd = ember_test::toProto(n, t);
      Factorisation f(&s);
      f.setCholmod(true);
      s.factorise(spd, &f);
      ASSERT_TRUE(f.isCholmod());
      EXPECT_EQ(f.cholmodFactor()->is_super != 0, n > 100);
    }
    // Summed with the existing diagonal entry, this makes it negative, and one negative diagonal
    // entry is enough to rule out positive definiteness.
    t.push_back({n / 2, n / 2, -1e4});
    ProtoSparse A = ember_test::toProto(n, t);
    zorvek::Vector x, rhs(n);
    // Matches up to the minor only, because the column where it stops depends on the fill-reducing
    // ordering.
    EXPECT_NE(thrownText([&] { s.solveGeneric(A, x, rhs, true, nullptr, true); })
                  .find("Failed to do cholmod_factorize, status = 1 (matrix not positive definite), minor = "),
              std::string::npos);
  }
  // A 0 x 0 system has nothing to factorise.
  Solver s(3);
  // Rejected in the symbolic step with a negative status, an error in UMFPACK's convention,
  // whereas the singular matrices above got as far as the numeric step and the positive status 1,
  // a warning.
  ProtoSparse empty(0, 0);
  zorvek::Vector x, none;
  EXPECT_EQ(thrownText([&] { s.solveGeneric(empty, x, none, false, nullptr, true); }),
            "Failed to do umfpack_di_symbolic, status = -6 (matrix dimension not positive)");
}

TEST(Solver, ShapesAreChecked) {
  ProtoSparse A = ember_test::toProto(3, {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}});
  Solver s(3);
  zorvek::Vector x, shortB = vec({1.0, 2.0});
  EXPECT_NE(thrownText([&] { s.solveGeneric(A, x, shortB, true, nullptr, true); }).find("size mismatch"),
            std::string::npos);
  double storage[2];
  // Borrowed storage of two values cannot be enlarged to three, so the solve must throw instead of
  // writing past the array.
  zorvek::Vector view(2, storage, ZV_DATA_BORROWED);
  // With the matrix 2I the solution is (1, 2, 3), hence the 3 expected in the last element below.
  const zorvek::Vector b = vec({2.0, 4.0, 6.0});
  EXPECT_THROW(s.solveGeneric(A, view, b, true, nullptr, true), ZvException);
  // An owned result of the wrong size is resized.
  zorvek::Vector grown(1);
  s.solveGeneric(A, grown, b, false, nullptr, true);
  ASSERT_EQ(grown.size, 3u);
  EXPECT_DOUBLE_EQ(grown[2], 3.0);
  // Non-square for Cholesky: CHOLMOD refuses the symmetric matrix.
  ProtoSparse wide(3, 4);
  wide.addElement(0, 0, 1.0);
  zorvek::Vector y;
  EXPECT_NE(thrownText([&] { s.solveGeneric(wide, y, b, true, nullptr, true); }).find("cholmod_allocate_sparse"),
            std::string::npos);
  // LU gets further than Cholesky with this shape; the prefix leaves open which UMFPACK step
  // refuses it.
  EXPECT_NE(thrownText([&] { s.solveGeneric(wide, y, b, false, nullptr, true); }).find("Failed to do umfpack_di_"),
            std::string::npos);
}

TEST(Solver, TimesAndVersion) {
  Solver s(3);
  zorvek::Vector times;
  ZvStringArray labels;
  // Asking before any solve must not throw; what it returns is not checked.
  s.lastSolveTimes(times, labels);
  ProtoSparse A = ember_test::toProto(2, {{0, 0, 1}, {1, 1, 1}});
  zorvek::Vector x;
  s.solveGeneric(A, x, vec({1.0, 1.0}), true, nullptr, true);
  s.lastSolveTimes(times, labels);
  ASSERT_EQ(times.size, 6u);
  // The six times are zero even after a solve; callers can rely on the count and the labels, not
  // on measurements.
  for (ZvSize i = 0; i < 6; ++i) EXPECT_EQ(times[i], 0.0);
  ASSERT_EQ(labels.count(), 6u);
  const char* expected[] = {"Total", "Convert", "Factorization", "B", "SolveX", "ExtractX"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(labels[i].c_str(), expected[i]);
  const ZvVersion v = ember_solver::getDllVersion();
  ZvString text;
  ZvVersion_toString(&v, &text);
  EXPECT_STREQ(text.c_str(), "1.0.0 build 4006 rev 95750 built on 2019-10-11");
  // The argument indexes CHOLMOD's table of ordering methods, whose entries run from 0 to 9, so 10
  // is the first value past the end.
  EXPECT_THROW(Solver(10), ZvException);
}
