// Problem bookkeeping: stages and their limits, histories, ages, names and ids,
// removal of obsolete variables, updater ownership, progress, value backups and the
// index caches that number the increments of the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "embercore_problem.h"
#include "embercore_test_support.h"
#include "embercore_variables.h"
#include "zvtypes/zvexception.h"

using namespace embercore;
using embercore_test::LiveCounts;
using embercore_test::PriorCost;

using embercore_test::thrownText;

namespace {

// Changes nothing and reports no change, so the tests that use it see only how a problem lists,
// counts and deletes updaters. Deletions are counted in the base class's static s_destroyed.
class CountingUpdater : public Updater {
 public:
  bool update() override { return false; }
  std::string typeName() const override { return "CountingUpdater"; }
};

// Keeps every report in call order, so a test can check the numbers passed and also that no report
// was made.
class RecordingProgress : public ProgressCallback {
 public:
  void operator()(unsigned int current, unsigned int total) override { calls.push_back({current, total}); }
  std::vector<std::pair<unsigned, unsigned>> calls;
};

}  // namespace

TEST(Problem, StagesAndLimits) {
  Problem p;
  EXPECT_EQ(p.solveStageCount(), 1);
  EXPECT_EQ(p.maxIterations(0), 10);
  EXPECT_EQ(p.epsilon(0), 1e-9);
  // Stage -1 asks for the sum over the stages, which with a single stage is just its own 10.
  EXPECT_EQ(p.maxIterations(-1), 10);
  EXPECT_EQ(p.stageSolver(0), nullptr);
  EXPECT_FALSE(p.isDense());

  // These limits are set before the stage count grows because new stages copy those of stage 0:
  // stages 1 and 2 start with 12 and 1e-6, not with the defaults 10 and 1e-9.
  p.setMaxIterations(12, 0);
  p.setEpsilon(1e-6, 0);
  p.setSolveStages(3);
  for (int s = 1; s < 3; ++s) {
    EXPECT_EQ(p.solveStage(s).index, s);
    EXPECT_EQ(p.maxIterations(s), 12);
    EXPECT_EQ(p.epsilon(s), 1e-6);
  }
  // As a setter, stage -1 writes the value to every stage, so the sum becomes 3 * 20 = 60.
  // Changing stage 1 alone to 5 then gives 20 + 5 + 20 = 45.
  p.setMaxIterations(20, -1);
  EXPECT_EQ(p.maxIterations(-1), 60);
  p.setMaxIterations(5, 1);
  EXPECT_EQ(p.maxIterations(-1), 45);

  struct Bad {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  // With three stages the valid indices are 0 to 2. Reading epsilon has no -1 form, unlike
  // maxIterations, since -1 is an error there. The null updater on stage -1 must end in the index
  // error too.
  const Bad bad[] = {
      {"maxIterations past the end", [&] { p.setMaxIterations(5, 3); }, "Index out of range"},
      {"epsilon past the end", [&] { p.setEpsilon(1.0, 3); }, "Index out of range"},
      {"solver past the end", [&] { p.setSolver(nullptr, 7); }, "Index out of range"},
      {"read maxIterations past the end", [&] { p.maxIterations(3); }, "Index out of range"},
      {"negative epsilon stage", [&] { p.epsilon(-1); }, "Index out of range"},
      {"epsilon past the end", [&] { p.epsilon(3); }, "Index out of range"},
      {"updater on a negative stage", [&] { p.addUpdater(nullptr, -1); }, "Index out of range"},
      {"zero stages", [&] { p.setSolveStages(0); }, "Stage count should be at least 1"},
      {"negative stages", [&] { p.setSolveStages(-2); }, "Stage count should be at least 1"},
  };
  for (const Bad& b : bad) EXPECT_EQ(thrownText(b.call), b.text) << b.name;
  // The rejected calls, including the two bad stage counts, leave the three stages in place.
  EXPECT_EQ(p.solveStageCount(), 3);
  // Unlike the calls in the table, this getter answers an index out of range with null. Null is
  // also the answer for a stage without a solver, so a caller can't tell the two apart.
  EXPECT_EQ(p.stageSolver(-1), nullptr);
  EXPECT_EQ(p.stageSolver(3), nullptr);

  Problem dense(nullptr, true);
  EXPECT_TRUE(dense.isDense());
  EXPECT_EQ(dense.solveStageCount(), 1);
}

TEST(Problem, HistoriesNamesAndIds) {
  // Taken before the problem exists, and the problem lives in an inner scope, so the check after
  // that scope sees what its destruction left behind.
  const LiveCounts counts;
  {
    Problem p;
    auto* a = new ScalarVariable(1), *b = new ScalarVariable(2), *c = new ScalarVariable(3);
    auto* zero = new ScalarVariable(4);
    // Never added to a problem, so it stays the test's own and is deleted by hand at the end.
    auto* outsider = new ScalarVariable(5);
    p.addVariable(a, 7);
    // The name is stored for the id, not for the variable: a, added earlier under 7 without a
    // name, reads back as "gain" too.
    p.addVariable(b, 7, "gain");
    p.addVariable(c, 7);
    p.addVariable(zero, 0);

    // Histories come newest first, and a limit keeps the newest entries: 2 gives c and b.
    EXPECT_EQ(p.getVariableHistoryById(7), (std::vector<Variable*>{c, b, a}));
    EXPECT_EQ(p.getVariableHistoryById(7, 2), (std::vector<Variable*>{c, b}));
    EXPECT_EQ(p.getVariableHistoryById(7, 10).size(), 3u);
    EXPECT_TRUE(p.getVariableHistoryById(7, 0).empty());
    EXPECT_TRUE(p.getVariableHistoryById(8).empty());
    EXPECT_TRUE(p.getVariableHistoryById(8, 3).empty());
    // A limit of 0 gives nothing and one beyond the history gives all of it, but a negative limit
    // throws instead of being clamped.
    EXPECT_THROW(p.getVariableHistoryById(7, -1), std::length_error);
    // The age is the distance from the newest variable of the same id: c is 0, b is 1, a is 2. A
    // variable the problem doesn't hold gives -1.
    EXPECT_EQ(p.getVariableAge(a), 2);
    EXPECT_EQ(p.getVariableAge(c), 0);
    EXPECT_EQ(p.getVariableAge(outsider), -1);
    EXPECT_EQ(p.getVariableHistorySize(7), 3u);
    EXPECT_EQ(p.getVariableHistorySize(9), 0u);
    // Counts the variables that have an id, not the distinct ids: three under 7 and one under 0
    // make 4, while getAllIds lists two.
    EXPECT_EQ(p.getIdCount(), 4u);
    EXPECT_EQ(p.getAllIds(), (std::vector<int>{0, 7}));
    std::vector<Variable*> all = p.getAllVariables();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), SequenceNumber::before));
    EXPECT_EQ(all.size(), 4u);

    EXPECT_EQ(p.getVariableName(7), "gain");
    EXPECT_EQ(p.getVariableName(a), "gain");
    EXPECT_EQ(p.getVariableName(zero), "");
    EXPECT_EQ(p.getVariableName(outsider), "");
    EXPECT_EQ(p.getVariableIdFromName("gain"), 7);
    // Names are case-sensitive. The 0 for an unknown name is also a valid id, in use here by zero.
    EXPECT_EQ(p.getVariableIdFromName("Gain"), 0);
    EXPECT_EQ(p.getVariableIdFromName("none"), 0);
    p.addVariable(new ScalarVariable(), 3, "gain");  // the lowest id with that name wins
    EXPECT_EQ(p.getVariableIdFromName("gain"), 3);
    p.addVariable(new ScalarVariable(), 3, "");  // an empty name keeps the old one
    EXPECT_EQ(p.getVariableName(3), "gain");

    // getVariableId cannot tell id 0 from "not here"; findVariableId can.
    int id = -5;
    EXPECT_EQ(p.getVariableId(zero), 0);
    EXPECT_EQ(p.getVariableId(outsider), 0);
    // id starts at -5, so the 0 read back must have been written by this call.
    EXPECT_TRUE(p.findVariableId(zero, id));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(p.findVariableId(outsider, id));
    EXPECT_EQ(id, 0);

    // Refused even under another id: a variable has one id within a problem.
    EXPECT_EQ(thrownText([&] { p.addVariable(a, 1); }), "Variable is already added to this problem");
    EXPECT_EQ(thrownText([&] { p.removeVariable(outsider); }), "Variable is not part of this problem");

    p.removeVariable(b);
    EXPECT_EQ(p.getVariableHistoryById(7), (std::vector<Variable*>{c, a}));
    // Removing b, which was newer than a, moves a from age 2 to 1. Ages are positions, not fixed
    // numbers.
    EXPECT_EQ(p.getVariableAge(a), 1);
    p.removeVariable(a);
    p.removeVariable(c);
    EXPECT_EQ(p.getAllIds(), (std::vector<int>{0, 3}));  // the emptied list is gone

    // removeVariableFromLists keeps the emptied list.
    p.removeVariableFromLists(zero);
    EXPECT_EQ(p.getAllIds(), (std::vector<int>{0, 3}));
    EXPECT_EQ(p.getVariableHistorySize(0), 0u);
    p.removeVariableFromLists(outsider);  // nothing
    char expected[64];
    // The text contains the problem's address, so the expected string has to be built at run time.
    std::snprintf(expected, sizeof expected, "[%p] Type: Problem", static_cast<void*>(&p));
    EXPECT_EQ(p.decorate(), expected);
    delete outsider;
  }
  // Only outsider was deleted by hand. A count of 0 therefore needs the other variables freed as
  // well, both those removed one by one and zero, which had merely left its list.
  EXPECT_EQ(counts.variablesNow(), 0);
}

// Variables added without an id go under -1, and only these can be obsolete: the one under id 2
// has no cost either, yet it stays.
TEST(Problem, RemoveObsoleteVariables) {
  const LiveCounts counts;
  {
    Problem p;
    p.addVariable(new ScalarVariable(), 2);
    p.removeObsoleteVariables();  // no anonymous variables: an empty entry appears
    EXPECT_EQ(p.getAllIds(), (std::vector<int>{-1, 2}));
    EXPECT_EQ(p.getVariableHistorySize(-1), 0u);

    auto* lonely = new ScalarVariable(), *used = new ScalarVariable(), *lonely2 = new ScalarVariable();
    auto* constrained = new MatrixVariable(zorvek::Matrix(2, 2));
    p.addVariable(lonely);
    p.addVariable(used);
    p.addVariable(lonely2);
    p.addVariable(constrained);
    // Constructing a cost or a constraint attaches it to its variables, and either kind is enough
    // to keep a variable. The pointers are dropped here; the final counts of 0 show that both
    // objects are freed with the problem.
    new PriorCost({used});
    new TraceConstraint(constrained, 1.0);
    p.removeObsoleteVariables();
    EXPECT_EQ(p.getVariableHistoryById(-1), (std::vector<Variable*>{constrained, used}));
    // Left are the variable under id 2, used and constrained; the two lonely ones were deleted,
    // not just unlisted.
    EXPECT_EQ(counts.variablesNow(), 3);

    Problem q;
    q.addVariable(new ScalarVariable());
    q.removeObsoleteVariables();  // the last one removed: the list goes with it
    EXPECT_TRUE(q.getAllIds().empty());
  }
  EXPECT_EQ(counts.variablesNow(), 0);
  EXPECT_EQ(counts.costsNow(), 0);
  EXPECT_EQ(counts.constraintsNow(), 0);
}

TEST(Problem, UpdatersAreOwnedByTheirStages) {
  // The counter is static and other tests add to it, so only differences from this starting value
  // mean anything.
  const uint32_t destroyedBefore = Updater::s_destroyed;
  {
    Problem p;
    p.setSolveStages(3);
    auto* shared = new CountingUpdater();
    auto* last = new CountingUpdater();
    p.addUpdater(shared, 0);
    p.addUpdater(shared, 2);
    p.addUpdater(shared, 2);  // already listed
    p.addUpdater(last, 2);
    EXPECT_EQ(shared->problem(), &p);
    // The count is of stages, not of calls: shared is in stages 0 and 2, and its second add to
    // stage 2 changes nothing.
    EXPECT_EQ(p.updaterRefCount(shared), 2);
    EXPECT_EQ(p.updaterRefCount(last), 1);
    EXPECT_EQ(p.solveStage(2).updaters.size(), 2u);
    EXPECT_EQ(thrownText([&] { p.addUpdater(last, 3); }), "Index out of range");

    // Dropping the stage lowers shared from 2 to 1 and last from 1 to 0; an updater is deleted
    // when its count reaches 0.
    p.setSolveStages(2);  // stage 2 goes: only `last` is deleted
    EXPECT_EQ(Updater::s_destroyed - destroyedBefore, 1u);
    EXPECT_EQ(p.updaterRefCount(shared), 1);
    p.setSolveStages(4);
    // A new stage takes its limits from stage 0 but not its updaters, although shared is still
    // listed there.
    EXPECT_TRUE(p.solveStage(3).updaters.empty());
    EXPECT_EQ(p.solveStage(3).index, 3);
  }
  EXPECT_EQ(Updater::s_destroyed - destroyedBefore, 2u);  // clear() removed every stage
}

TEST(Problem, ClearKeepsSolverSettingsOnly) {
  Problem p;
  p.addVariable(new ScalarVariable(), 1, "x");
  p.m_freezers[1] = Problem::Freezer{1, nullptr, 0.5, nullptr};
  p.m_marginalizationSizes[1] = 2;
  p.clear();
  EXPECT_EQ(p.getIdCount(), 0u);
  EXPECT_TRUE(p.getAllIds().empty());
  EXPECT_EQ(p.getVariableName(1), "");
  // clear() leaves no stages at all, a count that setSolveStages itself refuses.
  EXPECT_EQ(p.solveStageCount(), 0);
  EXPECT_TRUE(p.m_marginalizationSizes.empty());
  // The freezer entry survives, while the marginalization size set beside it is gone.
  EXPECT_EQ(p.m_freezers.size(), 1u);

  // Stages come back after clear(), from the defaults (there is no stage 0 to copy).
  p.setSolveStages(2);
  EXPECT_EQ(p.solveStageCount(), 2);
  EXPECT_EQ(p.maxIterations(1), 10);
  EXPECT_EQ(p.epsilon(0), 1e-9);
  EXPECT_EQ(p.solveStage(1).index, 1);
}

TEST(Problem, ProgressAndValueBackups) {
  Problem p;
  RecordingProgress progress;
  p.setProgressCallback(&progress);
  p.increaseAndReportProgress(2);  // total 0: counted, not reported
  EXPECT_TRUE(progress.calls.empty());
  p.m_progressTotal = 5;
  // An increase of 0 makes no report even with a total set. The next call reports 3 of 5, because
  // the 2 counted while the total was 0 still belong to the sum.
  p.increaseAndReportProgress(0);
  p.increaseAndReportProgress(1);
  ASSERT_EQ(progress.calls.size(), 1u);
  EXPECT_EQ(progress.calls[0], (std::pair<unsigned, unsigned>{3, 5}));

  auto* inSystem = new ScalarVariable(1.0), *outside = new ScalarVariable(2.0);
  p.addVariable(inSystem);
  p.addVariable(outside);
  new PriorCost({inSystem});
  // Must come before the backup: the index caches decide which variables are in the system.
  // inSystem has a cost and gets in, outside has none.
  p.updateIndexCaches(nullptr, nullptr);
  // With true, only variables in the system are saved, so the restore brings inSystem back to 1
  // and leaves outside at 9. With false, both are saved.
  p.createVariableValuesBackup(true);
  EXPECT_EQ(p.m_valueBackups.size(), 1u);
  inSystem->setValue(9.0);
  outside->setValue(9.0);
  p.restoreVariableValuesBackup();
  EXPECT_EQ(inSystem->value(), 1.0);
  EXPECT_EQ(outside->value(), 9.0);
  p.createVariableValuesBackup(false);
  EXPECT_EQ(p.m_valueBackups.size(), 2u);
}

TEST(Problem, IndexCaches) {
  Problem p;
  // Created first but added after a, b and c, so its offset 0 below comes from its id, not from
  // the order of adding.
  auto* d = new Vector3Variable();
  auto* a = new Vector3Variable();
  auto* b = new ScalarVariable();
  auto* c = new Vector2Variable();  // no cost: stays out
  auto* e = new ScalarVariable();   // only a constraint-free, disabled cost
  p.addVariable(a, 1);
  p.addVariable(b, 1);
  p.addVariable(c, 2);
  p.addVariable(d, 0);
  p.addVariable(e, 3);
  auto* ab = new PriorCost({a, b}, "AB");
  auto* dOnly = new PriorCost({d}, "D");
  auto* eOnly = new PriorCost({e}, "E");
  eOnly->setEnabled(false);

  p.updateIndexCaches(nullptr, nullptr);
  EXPECT_TRUE(p.indexCachesValid());
  // Ids ascending, each history oldest first: d (id 0), then a and b (id 1).
  EXPECT_EQ(d->kktOffset(), 0);
  EXPECT_EQ(a->kktOffset(), 3);
  EXPECT_EQ(b->kktOffset(), 6);
  EXPECT_EQ(c->kktOffset(), -1);
  EXPECT_EQ(e->kktOffset(), -1);
  // 3 for d, 3 for a and 1 for b. Variables without an enabled cost, c and e, have offset -1 and
  // take no room.
  EXPECT_EQ(p.incrementSize(), 7u);
  EXPECT_EQ(p.costFunctions(), (CostFunctionCollection{ab, dOnly}));

  // Valid caches are not rebuilt; invalidated ones are.
  dOnly->setEnabled(false);
  p.updateIndexCaches(nullptr, nullptr);
  EXPECT_EQ(p.incrementSize(), 7u);
  // Disabling a cost doesn't invalidate the caches by itself; without this call the size would
  // stay 7. The rebuild also resets d to -1, so no stale offset remains, and a and b move up to 0
  // and 3.
  p.invalidateIndexCaches();
  p.updateIndexCaches(nullptr, nullptr);
  EXPECT_EQ(d->kktOffset(), -1);
  EXPECT_EQ(a->kktOffset(), 0);
  EXPECT_EQ(b->kktOffset(), 3);
  EXPECT_EQ(p.incrementSize(), 4u);

  // The look-ups by name see disabled costs too.
  EXPECT_EQ(p.getCostFunctionsByName("E"), (CostFunctionCollection{eOnly}));
  EXPECT_EQ(p.getCostFunctionsByName("D"), (CostFunctionCollection{dOnly}));
  EXPECT_TRUE(p.getCostFunctionsByName("e").empty());
  auto* u = new CountingUpdater();
  p.addUpdater(u, 0);
  EXPECT_EQ(u->costFunctions("AB"), (CostFunctionCollection{ab}));
  // Without a name the updater gets the problem's active costs, so the disabled ones are left out
  // here.
  EXPECT_EQ(u->costFunctions(), p.costFunctions());
  EXPECT_TRUE(u->equalityConstraints("TraceConstraint").empty());

  // Sorted numbering follows the creation order of the variables.
  Problem::m_sortKktSystem = true;
  dOnly->setEnabled(true);
  p.invalidateIndexCaches();
  p.updateIndexCaches(nullptr, nullptr);
  // The flag is static and would change the numbering in later tests. It can be reset before the
  // checks because the offsets are already stored in the variables.
  Problem::m_sortKktSystem = false;
  std::vector<Variable*> used = {a, b, d};
  std::sort(used.begin(), used.end(), SequenceNumber::createdBefore);
  int32_t offset = 0;
  // The expected offsets are a running sum of increment sizes: with d, a and b created in that
  // order, 0, 3 and 6.
  for (Variable* v : used) {
    EXPECT_EQ(v->kktOffset(), offset);
    offset += static_cast<int32_t>(v->sizeOfIncrement());
  }

  // A problem with no variables has an empty system.
  Problem empty;
  empty.updateIndexCaches(nullptr, nullptr);
  EXPECT_EQ(empty.incrementSize(), 0u);
}

TEST(Problem, KeptCostsKeepTheirOffsets) {
  // A second problem sharing variables keeps the first one's numbering of the shared
  // costs; a kept offset that clashes with its own numbering is an assertion.
  Problem first, second;
  auto* x = new Vector3Variable();
  auto *y = new ScalarVariable(), *z = new ScalarVariable();
  first.addVariable(x, 0);
  first.addVariable(y, 1);
  // y belongs to both problems, but under id 1 in the first and id 0 in the second, so each wants
  // a different offset for it.
  second.addVariable(y, 0);
  second.addVariable(z, 1);
  auto* xy = new PriorCost({x, y});
  new PriorCost({z});
  first.updateIndexCaches(nullptr, nullptr);
  EXPECT_EQ(y->kktOffset(), 3);
  const CostFunctionCollection keep = first.costFunctions();
  EXPECT_EQ(keep, (CostFunctionCollection{xy}));
  // xy is kept with y at offset 3, while the second problem's own numbering starts with y at 0; 3
  // against 0 trips the assertion.
  const std::string text = thrownText([&] { second.updateIndexCaches(&keep, nullptr); });
  const std::string tail = "Assertion '!var->hasKktOffset() || var->kktOffset() == (ZvSize) offset' failed.";
  // Checked first, and fatally, because the subtraction below would wrap around for a text shorter
  // than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // After the failed update the caches still count as invalid, so the next call rebuilds them
  // instead of using a half-finished numbering.
  EXPECT_FALSE(second.indexCachesValid());

  // Without keeping, the second problem renumbers from 0.
  second.updateIndexCaches(nullptr, nullptr);
  // The offset is stored in the variable itself, so this overwrites the 3 that the first problem
  // gave y.
  EXPECT_EQ(y->kktOffset(), 0);
  EXPECT_EQ(z->kktOffset(), 1);
  EXPECT_EQ(second.incrementSize(), 2u);
}
