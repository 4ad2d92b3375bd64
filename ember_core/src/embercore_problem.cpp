/*
 * Keeps the variables of an estimation in linked tables and turns them into column numbers for the
 * linear system. Adding a variable watches it and enters it in m_history and m_ids; removeVariable
 * undoes this, and both mark the index caches invalid. updateIndexCaches then rebuilds them by
 * walking the histories, collecting the enabled terms attached to the variables and handing out
 * consecutive offsets. Solve stages hold iteration limits, thresholds and updaters beside this; an
 * updater may sit in several stages and is deleted when the last of them is dropped.
 */
#include "embercore_problem.h"

#include <algorithm>

#include "ember_solver.h"
#include "embercore_errors.h"
#include "embercore_stagesolver.h"
#include "zorvek_path.h"

namespace embercore {

namespace {

const int kDefaultMaxIterations = 10;
const double kDefaultEpsilon = 1e-9;

[[noreturn]] void fail(const char* message) { zorvek::throwError("", message); }

SolveStage makeStage(int index, int maxIterations, double epsilon) {
  SolveStage s;
  s.index = index;
  s.maxIterations = maxIterations;
  s.epsilon = epsilon;
  s.solver = nullptr;
  return s;
}

}  // namespace

// ---- Updater, Propagator ---------------------------------------------------------------

std::atomic<uint32_t> Updater::s_created{0};
std::atomic<uint32_t> Updater::s_destroyed{0};

Updater::Updater() : m_problem(nullptr) { ++s_created; }
Updater::~Updater() { ++s_destroyed; }

// Needs setProblem first, which addUpdater calls. The collection is the one gathered by
// updateIndexCaches, which takes in enabled terms only.
const CostFunctionCollection& Updater::costFunctions() const { return m_problem->m_costFunctions; }

const EqualityConstraintCollection& Updater::equalityConstraints() const {
  return m_problem->m_equalityConstraints;
}

// Looks through the variables' own sets instead of the cached collection, so disabled cost
// functions are found as well.
CostFunctionCollection Updater::costFunctions(const std::string& typeName) const {
  return m_problem->getCostFunctionsByName(typeName);
}

EqualityConstraintCollection Updater::equalityConstraints(const std::string& typeName) const {
  return m_problem->getEqualityConstraintsByName(typeName);
}

std::atomic<uint32_t> Propagator::s_created{0};
std::atomic<uint32_t> Propagator::s_destroyed{0};

Propagator::Propagator() : m_problem(nullptr) { ++s_created; }
Propagator::~Propagator() { ++s_destroyed; }

// ---- Problem -----------------------------------------------------------------------------

bool Problem::m_logSolveInfo = false;
bool Problem::m_keepLastKktSystem = false;
bool Problem::m_sortKktSystem = false;
bool Problem::m_throwOnWarnings = true;
std::atomic<uint64_t> Problem::s_numbering{0};

Problem::Problem() : Problem(std::shared_ptr<StageSolver>(), false) {
  m_defaultStageSolver = std::make_shared<SsNewton>(this, new ember_solver::Solver(3));
}

Problem::Problem(std::shared_ptr<StageSolver> solver, bool dense)
    : Watcher<Variable>(kind()),
      m_calculateStandardDeviation(false),
      m_progressCallback(nullptr),
      m_progress(0),
      m_progressTotal(0),
      m_indexCachesValid(false),
      m_abortRequested(false),
      m_marginalizationInterval(1),
      m_marginalizationCounter(0),
      m_defaultStageSolver(std::move(solver)),
      m_totalIterations(0),
      m_lastLambda(0.0),
      m_autoBalanceMode(AutoBalanceOff),
      m_autoBalanced(false),
      m_sqrtKkt(false),
      m_incrementSize(0),
      m_denseMode(dense) {
  m_stages.push_back(makeStage(0, kDefaultMaxIterations, kDefaultEpsilon));
}

Problem::~Problem() { clear(); }

void Problem::handleWatchedDropped(Variable* variable) { removeVariableFromLists(variable); }

void Problem::clear() {
  // Freeze costs go first: letting go of their variables would delete them behind the
  // freezers' backs.
  deleteFreezeCosts();
  removeAll();
  for (auto& entry : m_propagators)
    for (Propagator* p : entry.second) delete p;
  m_propagators.clear();
  m_ids.clear();
  m_history.clear();
  m_names.clear();
  m_marginalizationSizes.clear();
  m_indexCachesValid = false;
  // No stage is left after this, so checkStage refuses every index until setSolveStages makes new
  // ones.
  setSolveStages_internal(0);
}

// ---- Variables ---------------------------------------------------------------------------

void Problem::addToLists(Variable* v, int id) {
  // Appending keeps the order oldest to newest, on which the age and history queries and
  // marginalize rely.
  m_history[id].push_back(v);
  m_ids[v] = id;
  m_indexCachesValid = false;
}

// -1 is the id of anonymous variables, the only ones removeObsoleteVariables looks at.
void Problem::addVariable(Variable* v) { addVariable(v, -1); }

void Problem::addVariable(Variable* v, int id) {
  // Tested before anything changes, so a second add fails and leaves the lists intact.
  if (isWatching(v)) fail(EMBERCORE_MSG_ALREADY_ADDED);
  watch(v);
  addToLists(v, id);
}

Problem::WatchedItemSet::iterator Problem::addVariable(Variable* v, int id,
                                                       WatchedItemSet::const_iterator hint) {
  // Nothing here tests for a repeat: the caller must know that v is new, or it enters the history
  // twice.
  auto it = watch(v, hint);
  addToLists(v, id);
  return it;
}

void Problem::addVariable(Variable* v, int id, const std::string& name) {
  if (!name.empty()) m_names[id] = name;
  addVariable(v, id);
}

Variable* Problem::cloneVariable(Variable* v) {
  Variable* c = v->clone();
  // The clone becomes the newest entry in v's history; if v is not in this problem, it goes under
  // id 0.
  addVariable(c, getVariableId(v));
  return c;
}

void Problem::removeVariable(Variable* v) {
  auto idIt = m_ids.find(v);
  if (idIt == m_ids.end()) fail(EMBERCORE_MSG_NOT_PART);
  auto histIt = m_history.find(idIt->second);
  if (histIt != m_history.end()) {
    histIt->second.remove(v);
    if (histIt->second.empty()) m_history.erase(histIt);
  }
  m_ids.erase(idIt);
  auto itemIt = watchedItems.find(WatchedItem{v, {}});
  if (itemIt != watchedItems.end()) {
    // Copied because the erase destroys the set's element while release still needs it. Release
    // comes last, since v may not outlive it.
    const WatchedItem item = *itemIt;
    watchedItems.erase(itemIt);
    release(item);
  }
  m_indexCachesValid = false;
}

void Problem::removeVariableFromLists(Variable* v) {
  auto idIt = m_ids.find(v);
  if (idIt == m_ids.end()) return;
  auto histIt = m_history.find(idIt->second);
  // Unlike removeVariable, this keeps an emptied list under its id and does not release the watch.
  if (histIt != m_history.end()) histIt->second.remove(v);
  m_ids.erase(idIt);
}

void Problem::removeObsoleteVariables() {
  // Copy first: each removal changes the list, and may erase it once it is empty.
  const std::list<Variable*> anonymous = m_history[-1];
  for (Variable* v : anonymous)
    if (v->costFunctions.empty() && v->equalityConstraints.empty()) removeVariable(v);
}

// ---- Queries -------------------------------------------------------------------------------

std::vector<Variable*> Problem::getAllVariables() const {
  std::vector<Variable*> all;
  all.reserve(m_ids.size());
  for (const auto& entry : m_ids) all.push_back(entry.first);
  return all;
}

std::vector<int> Problem::getAllIds() const {
  std::vector<int> ids;
  ids.reserve(m_history.size());
  for (const auto& entry : m_history) ids.push_back(entry.first);
  return ids;
}

bool Problem::findVariableId(const Variable* v, int& id) const {
  auto it = m_ids.find(const_cast<Variable*>(v));
  if (it == m_ids.end()) return false;
  id = it->second;
  return true;
}

int Problem::getVariableId(const Variable* v) const {
  int id = 0;
  return findVariableId(v, id) ? id : 0;
}

std::string Problem::getVariableName(int id) const {
  auto it = m_names.find(id);
  return it == m_names.end() ? std::string() : it->second;
}

std::string Problem::getVariableName(const Variable* v) const {
  int id = 0;
  return findVariableId(v, id) ? getVariableName(id) : std::string();
}

int Problem::getVariableIdFromName(const std::string& name) const {
  // Names are searched in id order, so the lowest id wins among equal names; a result of 0 also
  // stands for no match.
  for (const auto& entry : m_names)
    if (entry.second == name) return entry.first;
  return 0;
}

int Problem::getVariableAge(const Variable* v) const {
  int id = 0;
  if (!findVariableId(v, id)) return -1;
  auto histIt = m_history.find(id);
  if (histIt == m_history.end()) return -1;
  int age = 0;
  // Counts back from the newest: in a history a, b, c the age of c is 0 and that of a is 2.
  for (auto it = histIt->second.rbegin(); it != histIt->second.rend(); ++it, ++age)
    if (*it == v) return age;
  return -1;
}

size_t Problem::getVariableHistorySize(int id) const {
  auto it = m_history.find(id);
  return it == m_history.end() ? 0 : it->second.size();
}

std::vector<Variable*> Problem::getVariableHistoryById(int id) const {
  std::vector<Variable*> result;
  auto it = m_history.find(id);
  if (it != m_history.end()) result.assign(it->second.rbegin(), it->second.rend());
  return result;
}

std::vector<Variable*> Problem::getVariableHistoryById(int id, int count) const {
  std::vector<Variable*> result;
  // A negative count becomes a huge size here, which reserve refuses with length_error.
  result.reserve(static_cast<size_t>(static_cast<long>(count)));
  auto it = m_history.find(id);
  if (it == m_history.end()) return result;
  // Newest first: with five variables and a count of 2, the two latest are returned.
  for (auto v = it->second.rbegin(); v != it->second.rend() && static_cast<int>(result.size()) < count; ++v)
    result.push_back(*v);
  return result;
}

template <class Collection, class Getter>
Collection Problem::collectByName(const std::string& typeName, Getter sets) const {
  Collection result;
  for (const auto& entry : m_ids)
    for (auto* c : sets(entry.first))
      if (c->typeName() == typeName) result.insert(c);
  return result;
}

CostFunctionCollection Problem::getCostFunctionsByName(const std::string& typeName) const {
  return collectByName<CostFunctionCollection>(
      typeName, [](const Variable* v) -> const Variable::CostFunctionSet& { return v->costFunctions; });
}

EqualityConstraintCollection Problem::getEqualityConstraintsByName(const std::string& typeName) const {
  return collectByName<EqualityConstraintCollection>(
      typeName,
      [](const Variable* v) -> const Variable::EqualityConstraintSet& { return v->equalityConstraints; });
}

std::string Problem::decorate() const {
  return zorvek::_xprintf_b("[%p] Type: Problem", 65500, static_cast<const void*>(this));
}

// ---- Solve stages ------------------------------------------------------------------------

void Problem::checkStage(int stage) const {
  if (stage < 0 || stage >= static_cast<int>(m_stages.size())) fail(EMBERCORE_MSG_INDEX_RANGE);
}

const SolveStage& Problem::solveStage(int stage) const {
  checkStage(stage);
  return m_stages[stage];
}

void Problem::setSolveStages(int count) {
  if (count < 1) fail(EMBERCORE_MSG_STAGE_COUNT);
  setSolveStages_internal(count);
}

void Problem::setSolveStages_internal(int count) {
  if (count < 0) count = 0;
  const size_t n = static_cast<size_t>(count);
  while (m_stages.size() > n) {
    // The list is copied and the stage popped first, so that updaterRefCount sees only the
    // remaining stages. An updater in stages 1 and 2 survives the drop of stage 2 with a count of
    // 1 and is deleted with stage 1, at 0.
    const std::vector<Updater*> dropped = m_stages.back().updaters;
    m_stages.pop_back();
    for (Updater* u : dropped)
      if (u && updaterRefCount(u) == 0) delete u;
  }
  // New stages copy the limits of stage 0; after clear() there is none, and the first
  // new stage starts from the defaults.
  while (m_stages.size() < n) {
    const int maxIterations = m_stages.empty() ? kDefaultMaxIterations : m_stages.front().maxIterations;
    const double epsilon = m_stages.empty() ? kDefaultEpsilon : m_stages.front().epsilon;
    m_stages.push_back(makeStage(static_cast<int>(m_stages.size()), maxIterations, epsilon));
  }
}

void Problem::setMaxIterations(int maxIterations, int stage) {
  // A negative stage addresses all present stages; those made later copy stage 0.
  if (stage < 0) {
    for (SolveStage& s : m_stages) s.maxIterations = maxIterations;
    return;
  }
  checkStage(stage);
  m_stages[stage].maxIterations = maxIterations;
}

void Problem::setEpsilon(double epsilon, int stage) {
  if (stage < 0) {
    for (SolveStage& s : m_stages) s.epsilon = epsilon;
    return;
  }
  checkStage(stage);
  m_stages[stage].epsilon = epsilon;
}

void Problem::setSolver(StageSolver* solver, int stage) {
  if (stage < 0) {
    for (SolveStage& s : m_stages) s.solver = solver;
    return;
  }
  checkStage(stage);
  m_stages[stage].solver = solver;
}

int Problem::maxIterations(int stage) const {
  if (stage < 0) {
    // A negative stage asks for the total: three stages of 10 give 30.
    int sum = 0;
    for (const SolveStage& s : m_stages) sum += s.maxIterations;
    return sum;
  }
  checkStage(stage);
  return m_stages[stage].maxIterations;
}

double Problem::epsilon(int stage) const {
  checkStage(stage);
  return m_stages[stage].epsilon;
}

StageSolver* Problem::stageSolver(int stage) const {
  // Null covers both a bad index and a stage without its own solver, so callers cannot tell the
  // two apart.
  if (stage < 0 || stage >= static_cast<int>(m_stages.size())) return nullptr;
  return m_stages[stage].solver;
}

void Problem::addUpdater(Updater* u, int stage) {
  checkStage(stage);
  std::vector<Updater*>& list = m_stages[stage].updaters;
  // A repeat within one stage is ignored. setSolveStages_internal depends on this, as a doubled
  // entry would be deleted twice.
  if (std::find(list.begin(), list.end(), u) != list.end()) return;
  u->setProblem(this);
  list.push_back(u);
}

int Problem::updaterRefCount(Updater* u) const {
  int count = 0;
  for (const SolveStage& s : m_stages)
    if (std::find(s.updaters.begin(), s.updaters.end(), u) != s.updaters.end()) ++count;
  return count;
}

// ---- Progress, value backups -------------------------------------------------------------------

void Problem::increaseAndReportProgress(int n) {
  if (n == 0) return;
  m_progress += n;
  if (m_progressCallback && m_progressTotal != 0)
    (*m_progressCallback)(static_cast<unsigned int>(m_progress), static_cast<unsigned int>(m_progressTotal));
}

void Problem::createVariableValuesBackup(bool onlyInSystem) {
  m_valueBackups.clear();
  for (const auto& entry : m_ids) {
    Variable* v = entry.first;
    if (onlyInSystem && !v->hasKktOffset()) continue;
    m_valueBackups.emplace(v, v->vectorValue());
  }
}

void Problem::restoreVariableValuesBackup() {
  // The backup holds bare pointers and is kept after restoring, so it can be applied again, but
  // its variables must still exist.
  for (const auto& entry : m_valueBackups) entry.first->setVectorValue(entry.second);
}

// ---- Index caches ---------------------------------------------------------------------------------

void Problem::updateIndexCaches(const CostFunctionCollection* keep,
                                const EqualityConstraintCollection* keepConstraints) {
  // keep and keepConstraints name terms whose variables may hold on to their old offsets. Both may
  // be null, and then every used variable is numbered anew.
  if (m_indexCachesValid) return;
  s_numbering.fetch_add(1, std::memory_order_relaxed);
  m_costFunctions.clear();
  m_equalityConstraints.clear();
  m_costCache.clear();
  if (m_history.empty()) {
    m_incrementSize = 0;
    m_indexCachesValid = true;
    return;
  }

  std::vector<Variable*> order;
  order.reserve(m_ids.size());
  // Ids come in ascending order and each history oldest first, so anonymous variables, with id -1,
  // precede those with ids from 0 up.
  for (const auto& entry : m_history)
    for (Variable* v : entry.second) order.push_back(v);
  if (m_sortKktSystem) std::sort(order.begin(), order.end(), SequenceNumber::createdBefore);

  // Collects the enabled terms of one kind; a term seen for the first time un-numbers
  // its variables unless the caller keeps them.
  auto collect = [](const auto& terms, auto& collected, const auto* keepSet) {
    bool used = false;
    for (auto* c : terms) {
      if (!c->m_enabled) continue;
      if (!collected.count(c)) {
        // Resetting here does not undo an offset handed out in this pass: a variable's terms are
        // all collected before it is numbered, so a term met for the first time has no freshly
        // numbered variable yet.
        if (!(keepSet && keepSet->count(c)))
          for (Variable* w : c->m_variables) w->incrementIndex = -1;
        collected.insert(c);
      }
      used = true;
    }
    return used;
  };
  size_t offset = 0;
  for (Variable* v : order) {
    const bool usedByCost = collect(v->costFunctions, m_costFunctions, keep);
    // collect stands on the left of || so that the constraints are gathered even when a cost
    // function has already marked the variable as used.
    const bool used = collect(v->equalityConstraints, m_equalityConstraints, keepConstraints) || usedByCost;
    if (!used) {
      v->incrementIndex = -1;
      continue;
    }
    // Only a variable whose terms are all kept can still have an offset here, and it must come out
    // unchanged. If a new variable of size 3 now stands ahead of one kept at 3, the latter would
    // land at 6 and the call throws.
    if (v->hasKktOffset() && static_cast<size_t>(v->kktOffset()) != offset)
      zorvek::throwError(EMBERCORE_SIG_UPDATEINDEXCACHES, EMBERCORE_MSG_KKT_OFFSET);
    // Sizes 3, 2 and 3 give offsets 0, 3 and 5 and a total of 8.
    v->incrementIndex = static_cast<int32_t>(offset);
    offset += v->sizeOfIncrement();
  }
  m_incrementSize = offset;
  // Set last, so a throw above leaves the caches marked invalid and the next call starts over.
  m_indexCachesValid = true;
}

}  // namespace embercore
