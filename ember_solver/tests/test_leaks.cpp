// 1,000 factorisations (successful and failing) leave nothing allocated: CHOLMOD's
// own count of memory in use returns, after each kind of step, to its level after the
// first such step, and LeakSanitizer checks the rest when the process ends.
#include <gtest/gtest.h>

#include <vector>

#include "ember_partial_inverse.h"
#include "ember_solver.h"
#include "ember_test_support.h"

extern "C" {
#include <cholmod.h>
}

using ember_solver::Factorisation;
using ember_solver::ProtoSparse;
using ember_solver::Solver;

TEST(Leaks, ThousandFactorisations) {
  const uint32_t n = 40;
  ProtoSparse spd = ember_test::toProto(n, ember_test::randomSpd(n, 2, 20, 1));
  ProtoSparse general = ember_test::toProto(n, ember_test::randomGeneral(n, 3, 2));
  ProtoSparse indefinite = spd;
  indefinite.addElement(7, 7, -1000.0);
  ProtoSparse singular(n, n);
  singular.addElement(0, 0, 1.0);
  zorvek::Vector b(n), x;
  for (uint32_t i = 0; i < n; ++i) b[i] = 1.0 + i;

  Solver s(3);
  // The common block keeps its workspace after the first factorisation, the solver the
  // storage of its own factorisation after the first refactorisation of a pattern.
  s.solveGeneric(spd, x, b, true, nullptr, true);
  s.solveGeneric(spd, x, b, true, nullptr, true);
  const size_t refactorised = s.common()->memory_inuse;
  for (int k = 0; k < 100; ++k) {
    s.solveGeneric(spd, x, b, true, nullptr, true);
    ASSERT_EQ(s.common()->memory_inuse, refactorised) << k;
  }
  // An LU factorisation by the solver's own factorisation frees what it kept.
  s.solveGeneric(general, x, b, false, nullptr, true);
  const size_t baseline = s.common()->memory_inuse;
  EXPECT_LT(baseline, refactorised);
  Factorisation kept(&s);
  int failures = 0;
  size_t level[5] = {};
  for (int k = 0; k < 1000; ++k) {
    switch (k % 5) {
      case 0:
        s.solveGeneric(spd, x, b, true, nullptr, true);
        break;
      case 1:
        s.solveGeneric(general, x, b, false, &kept, true);
        s.solveGeneric(general, x, b, false, &kept, false);
        break;
      case 2:
        kept.setCholmod(true);
        s.factorise(spd, &kept);
        s.solveGeneric(spd, x, b, true, &kept, false);
        break;
      case 3:
        try {
          s.solveGeneric(indefinite, x, b, true, &kept, true);
        } catch (const ZvException&) {
          ++failures;
        }
        break;
      case 4:
        try {
          s.solveGeneric(singular, x, b, false, nullptr, true);
        } catch (const ZvException&) {
          ++failures;
        }
        break;
    }
    if (k < 5)
      level[k] = s.common()->memory_inuse;
    else
      ASSERT_EQ(s.common()->memory_inuse, level[k % 5]) << k;
  }
  EXPECT_EQ(failures, 400);
  // After the last kind of step (a failed LU factorisation by the solver's own
  // factorisation, after a failed one by the caller's) neither holds anything CHOLMOD's.
  EXPECT_EQ(level[4], baseline);
  kept.clear();
  EXPECT_EQ(s.common()->memory_inuse, baseline);
}

TEST(Leaks, PartialInversesAndFactors) {
  const uint32_t n = 30;
  ProtoSparse spd = ember_test::toProto(n, ember_test::randomSpd(n, 2, 10, 3));
  ProtoSparse indefinite = spd;
  indefinite.addElement(3, 3, -1000.0);
  zorvek::Vector d;
  ProtoSparse L;
  std::vector<unsigned> perm(n);
  for (int k = 0; k < 100; ++k) {
    ember_solver::partialInverseChol(spd, d);
    ember_solver::partialInverseLU(spd, d);
    ember_solver::choleskyFactor(spd, L, k % 2 ? perm.data() : nullptr);
    EXPECT_THROW(ember_solver::partialInverseChol(indefinite, d), ZvException);
  }
}
