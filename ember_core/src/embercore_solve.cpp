// The problem's run cycle: steps, stages, increments, evaluation, standard deviations,
// propagation, marginalisation settings and the text logs.
#include "embercore_solve.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "ember_partial_inverse.h"
#include "embercore_stagesolver.h"
#include "journaller.h"
#include "zorvek_path.h"
#include "zorvek_text.h"

namespace embercore {

using ember_solver::ProtoSparse;

// ---- Steps and stages ------------------------------------------------------------------

void Problem::exec(Step step) { exec(std::set<Step>{step}); }

// An empty set means every step. Whatever the set holds, the order is propagate, marginalize,
// solve.
void Problem::exec(const std::set<Step>& steps) {
  const bool all = steps.empty();
  const bool doPropagate = all || steps.count(StepPropagate);
  const bool doSolve = all || steps.count(StepSolve);
  const bool doMarginalize = all || steps.count(StepMarginalize);
  m_progress = 0;
  // Has to be set before propagate(), which advances m_progress. If maxIterations(-1) gives 10,
  // running all steps makes the total 12. Without a solve the total is 0, which keeps the progress
  // callback silent.
  m_progressTotal = doSolve ? maxIterations(-1) + (doPropagate ? 1 : 0) + (doMarginalize ? 1 : 0) : 0;
  if (doPropagate) propagate();
  if (doMarginalize) marginalize();
  if (doSolve) {
    solve();
    if (m_logSolveInfo) {
      std::ostringstream line;
      line << "[" << static_cast<const void*>(this) << "] Total " << m_totalWatch << " ms, propagate: "
           << m_propagateWatch << " ms, marginalize: " << m_marginalizeWatch << " ms, solve: " << m_solveWatch
           << " ms";
      JLOG(WRITE, line.str());
    }
  }
}

void Problem::solve() {
  // Makes cost(true) evaluate again instead of summing cached costs, until the caches are rebuilt.
  m_indexCachesValid = false;
  m_totalIterations = 0;
  m_stageOutcomes.assign(m_stages.size(), StageNotRun);
  // Stages are copied: an updater may change the stage list.
  const std::vector<SolveStage> stages = m_stages;
  // The abort flag is tested between stages here; once it is set, the remaining stages are not
  // started.
  for (const SolveStage& stage : stages) {
    if (m_abortRequested) {
      JLOG(ERROR, "Aborted solve.");
      return;
    }
    solveStage(stage);
  }
  m_indexCachesValid = false;
}

// The stage's own solver wins over the default one. With neither, the stage does nothing and no
// outcome is recorded here.
void Problem::solveStage(const SolveStage& stage) {
  StageSolver* s = stage.solver ? stage.solver : m_defaultStageSolver.get();
  if (s) s->solveStage(stage);
}

StageOutcome Problem::stageOutcome(int stage) const {
  if (stage < 0 || stage >= static_cast<int>(m_stageOutcomes.size())) return StageNotRun;
  return m_stageOutcomes[stage];
}

// The list grows on demand and the gap is filled with StageNotRun: with two entries, setting stage
// 4 makes five, and 2 and 3 read as not run. Negative indices are dropped before the cast, which
// would turn them into huge sizes.
void Problem::setStageOutcome(int stage, StageOutcome outcome) {
  if (stage < 0) return;
  if (static_cast<size_t>(stage) >= m_stageOutcomes.size()) m_stageOutcomes.resize(stage + 1, StageNotRun);
  m_stageOutcomes[stage] = outcome;
}

void Problem::finalizeStage(const SolveStage& stage, int iterationsUsed, double lambda, ProtoSparse* lhs,
                            ProtoSparse* rhs) {
  saveKkt(lhs, rhs);
  m_totalIterations += iterationsUsed;
  m_lastLambda = lambda;
  // A stage has a progress budget of maxIterations + 1. Unused iterations are credited here so
  // that the bar still reaches its total: with maxIterations 10 and 4 used, 7 are added.
  if (iterationsUsed != stage.maxIterations + 1) {
    m_progress += stage.maxIterations + 1 - iterationsUsed;
    if (m_progressCallback && m_progressTotal != 0)
      (*m_progressCallback)(static_cast<unsigned int>(m_progress), static_cast<unsigned int>(m_progressTotal));
  }
}

// The count restarts at zero in solve(), but lambda does not: it keeps the value from the last
// finalized stage.
int Problem::getFinalTotalIterationsAndLamda(double& lambda) const {
  lambda = m_lastLambda;
  return m_totalIterations;
}

// ---- Propagation -------------------------------------------------------------------------

void Problem::propagate() {
  // Within one priority, propagators run in the order addPropagator appended them.
  for (auto& entry : m_propagators)
    for (Propagator* p : entry.second) p->exec();
  // Matches the single unit that exec() reserves for propagation, however many propagators ran.
  m_progress += 1;
  if (m_progressCallback && m_progressTotal != 0)
    (*m_progressCallback)(static_cast<unsigned int>(m_progress), static_cast<unsigned int>(m_progressTotal));
}

// The priority is read once, here, so a later change does not move the propagator. p must not be
// null.
void Problem::addPropagator(Propagator* p) {
  p->setProblem(this);
  m_propagators[p->priority()].push_back(p);
}

// Asks for a history of length one per id and clones that newest variable. An id without history
// is skipped.
void VariablePropagator::exec() {
  if (!m_active) return;
  for (int id : m_variableIds) {
    const std::vector<Variable*> newest = m_problem->getVariableHistoryById(id, 1);
    if (!newest.empty()) m_problem->cloneVariable(newest.front());
  }
}

std::string VariablePropagator::typeName() const {
  static const std::string name("VariablePropagator");
  return name;
}

// ---- Increments, duals, standard deviations ---------------------------------------------------

void Problem::applyIncrements(const zorvek::Vector& dx) {
  // The KKT offset marks where a variable's slice starts in dx. Variables without one are not part
  // of the system and keep their value; the test must come before the cast to an unsigned offset.
  for (const auto& entry : m_history)
    for (Variable* v : entry.second)
      if (v->hasKktOffset()) v->applyIncrement(dx, static_cast<size_t>(v->kktOffset()));
}

void Problem::applyStandardDeviations(const zorvek::Vector& sd) {
  for (const auto& entry : m_history)
    for (Variable* v : entry.second)
      if (v->hasKktOffset()) v->applyStandardDeviation(sd, static_cast<size_t>(v->kktOffset()));
}

// applyDualIncrement returns how far to advance, so the order of m_equalityConstraints defines the
// layout of dl. Constraints using 3 and 2 entries read from offsets 0 and 3.
void Problem::applyDualIncrements(const zorvek::Vector& dl) {
  size_t offset = 0;
  for (EqualityConstraint* c : m_equalityConstraints) offset += c->applyDualIncrement(dl, offset);
}

// Collects variances from the inverse of the KKT matrix in d, by way of a triangular factor R in
// square-root mode, then takes roots, so 0.04 becomes 0.2. An empty matrix skips the inversion in
// the other mode.
void Problem::computeStandardDeviations(ProtoSparse& lhs) {
  zorvek::Vector d(lhs.rows());
  if (m_sqrtKkt) {
    zorvek::Matrix R;
    triangulariseKktSystemSqrt(&lhs, R);
    ember_solver::partialInverseSqrt(R, d);
  } else if (lhs.rows()) {
    // The flag is true when there are no equality constraints; with them a KKT matrix is not
    // positive definite.
    ember_solver::partialInverse(lhs, m_equalityConstraints.empty(), d);
  }
  d.setSqrt(d);
  applyStandardDeviations(d);
}

// ---- Evaluation and counts ------------------------------------------------------------------------

double Problem::cost(bool useCached) {
  double sum = 0.0;
  // The cached path sums stored costs without evaluating, so changes to variables since the last
  // evaluation do not show in it.
  if (useCached && m_indexCachesValid) {
    for (const CostFunction* c : m_costFunctions) sum += c->m_cost;
    return sum;
  }
  updateIndexCaches(nullptr, nullptr);
  for (CostFunction* c : m_costFunctions) {
    // The form must be set before eval(), so that the cost is evaluated in the mode the problem
    // currently uses.
    c->m_squareRootForm = m_sqrtKkt;
    c->eval();
    sum += c->m_cost;
  }
  return sum;
}

void Problem::eval() {
  updateIndexCaches(nullptr, nullptr);
  for (CostFunction* c : m_costFunctions) {
    c->m_squareRootForm = m_sqrtKkt;
    c->eval();
  }
  for (EqualityConstraint* c : m_equalityConstraints) c->eval();
}

// Stacks the constraint values in list order, the same layout as duals(). Evaluates the
// constraints, but not the cost functions.
zorvek::Vector Problem::constraintValues() {
  updateIndexCaches(nullptr, nullptr);
  zorvek::Vector values(sizeOfEqualityConstraintValue());
  size_t offset = 0;
  for (EqualityConstraint* c : m_equalityConstraints) {
    c->eval();
    for (size_t k = 0; k < c->m_value.size; ++k) values[offset + k] = c->m_value[k];
    offset += c->sizeOfValue();
  }
  return values;
}

zorvek::Vector Problem::duals() {
  updateIndexCaches(nullptr, nullptr);
  zorvek::Vector values(sizeOfEqualityConstraintValue());
  size_t offset = 0;
  for (EqualityConstraint* c : m_equalityConstraints) {
    const zorvek::Vector& d = c->dual();
    for (size_t k = 0; k < d.size; ++k) values[offset + k] = d[k];
    // Advances by the constraint's size rather than by d.size, so a shorter dual does not shift
    // the entries of later constraints.
    offset += c->sizeOfValue();
  }
  return values;
}

size_t Problem::initDuals() {
  updateIndexCaches(nullptr, nullptr);
  size_t n = 0;
  for (EqualityConstraint* c : m_equalityConstraints) {
    c->initDual(true);
    n += c->sizeOfValue();
  }
  return n;
}

// The index caches are brought up to date first because m_incrementSize depends on them.
size_t Problem::sizeOfIncrements() {
  updateIndexCaches(nullptr, nullptr);
  return m_incrementSize;
}

size_t Problem::sizeOfEqualityConstraintValue() {
  updateIndexCaches(nullptr, nullptr);
  size_t n = 0;
  for (const EqualityConstraint* c : m_equalityConstraints) n += c->sizeOfValue();
  return n;
}

// ---- Marginalisation settings ----------------------------------------------------------------------

void Problem::setMarginalizationSize(int id, size_t size) {
  // Size zero removes the entry instead of storing a zero.
  if (size)
    m_marginalizationSizes[id] = size;
  else
    m_marginalizationSizes.erase(id);
}

// Compares addresses and does not dereference c, so it can be asked about a cost that has already
// been deleted. It searches the costs of each registered variable, so its time grows with the
// problem.
bool Problem::isLiveCost(const CostFunction* c) const {
  for (const auto& entry : m_ids)
    if (entry.first->costFunctions.count(const_cast<CostFunction*>(c))) return true;
  return false;
}

void Problem::deleteFreezeCosts() {
  // fc is a reference, so clearing it changes the stored entry. Parameter and factory stay.
  for (auto& entry : m_freezers) {
    CostFunction*& fc = entry.second.freezeCost;
    // A freeze cost whose variable has left the problem has deleted itself already.
    if (fc && isLiveCost(fc)) delete fc;
    fc = nullptr;
  }
}

// For a known id the old freeze cost is removed first; then a null factory erases the entry and
// any other replaces the settings. For an unknown id a null factory does nothing. fc points into
// the entry and must not be used after erase.
void Problem::setFreezeOnMarginalization(int id, double parameter, FreezeFactory factory) {
  auto it = m_freezers.find(id);
  if (it != m_freezers.end()) {
    CostFunction*& fc = it->second.freezeCost;
    if (fc && isLiveCost(fc)) delete fc;
    fc = nullptr;
    if (!factory) {
      m_freezers.erase(it);
      return;
    }
    it->second.parameter = parameter;
    it->second.factory = factory;
    return;
  }
  if (factory) m_freezers[id] = Freezer{id, nullptr, parameter, factory};
}

// ---- Logs ------------------------------------------------------------------------------------------------

void Problem::logVariables(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "w");
  if (!f) return;
  zorvek::CNumericScope numeric;
  for (const auto& entry : m_history) {
    if (entry.second.empty()) continue;
    std::string name = getVariableName(entry.first);
    if (name.empty()) name = "<unnamed>";
    // The history runs from oldest to newest, so a list of three is labelled 2, 1, 0.
    int age = static_cast<int>(entry.second.size()) - 1;
    for (const Variable* v : entry.second) {
      std::string value;
      v->vectorValue().writeToString(value);
      std::fprintf(f, "%d\t%s[%d]\t%g\t%s\n", static_cast<int>(v->kktOffset()), name.c_str(), age--,
                   v->incrementScale, value.c_str());
    }
  }
  std::fflush(f);
  std::fclose(f);
}

void Problem::logResiduals(const char* tag, double threshold, const std::string& fileName) {
  (void)tag;
  FILE* f = nullptr;
  if (!fileName.empty()) {
    f = std::fopen(fileName.c_str(), "w");
    // Returning here leaves m_costCache untouched. An empty file name, by contrast, still
    // evaluates the costs and refreshes the cache without writing.
    if (!f) return;
  }
  zorvek::CNumericScope numeric;
  if (f) std::fprintf(f, "CFName\tvalue\tdelta\tvars\tmeasure\tsd\n");
  double total = 0.0;
  for (CostFunction* c : m_costFunctions) {
    c->eval();
    const double v = c->m_cost;
    total += v;
    double delta = 0.0;
    bool print;
    auto it = m_costCache.find(c);
    // A cost seen for the first time has no delta and prints on the threshold alone. Later an
    // increase is enough: with threshold 5, going from 1.0 to 1.5 prints with delta 0.5.
    if (it == m_costCache.end()) {
      m_costCache[c] = v;
      print = std::fabs(v) >= threshold;
    } else {
      delta = v - it->second;
      it->second = v;
      print = std::fabs(v) >= threshold || delta > 0.0;
    }
    // Comes after the total and the cache are updated, so costs that are not printed still count
    // in both.
    if (!print || !f) continue;
    std::string vars;
    // Up to ten variables are written out with name, age and value; beyond that just their number.
    if (c->m_variables.size() < 11) {
      for (const Variable* w : c->m_variables) {
        std::string value;
        w->vectorValue().writeToString(value);
        vars += zorvek::_xprintf_b(" %s[%d](%s)", 65500, getVariableName(w).c_str(), getVariableAge(w),
                                   value.c_str());
      }
    } else {
      vars = zorvek::_xprintf_b(" ... <%d vars> ...", 65500, static_cast<int>(c->m_variables.size()));
    }
    std::string measure = c->measurement();
    if (!measure.empty()) measure = " m: " + measure;
    std::string sd;
    // The standard deviation is available through RadialCostFunction; for other costs the column
    // stays empty.
    if (const RadialCostFunction* r = dynamic_cast<const RadialCostFunction*>(c)) {
      std::string text;
      r->getStandardDeviation().diag().writeToString(text);
      sd = " sd: " + text;
    }
    std::fprintf(f, "%s\t%g\t%g\t%s\t%s\t%s\n", c->typeName().c_str(), v, delta, vars.c_str(), measure.c_str(),
                 sd.c_str());
  }
  if (f) {
    std::fprintf(f, "Total\t%g\t\t\t\t\n", total);
    std::fflush(f);
    std::fclose(f);
  }
}

}  // namespace embercore
