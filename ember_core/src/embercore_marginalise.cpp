/*
 * Replaces old variables by a quadratic prior on their neighbours, a Schur complement taken at the
 * current values. The shorter overloads of marginalize only choose the sets; the one with two sets
 * gathers the terms touching a removed variable, assembles them through two temporary problems R
 * and Q and eliminates the removed block, in information or square-root form. The result goes into
 * a ReductionCost, whose eval measures how far the boundary variables have moved since. R, Q and
 * the main problem share the same Variable objects and so their increment numbers, which is why
 * the index caches are invalidated around the assembly.
 */
#include "embercore_marginalise.h"

#include <algorithm>
#include <memory>

#include "ember_solver.h"
#include "embercore_errors.h"
#include "embercore_stagesolver.h"
#include "journaller.h"

namespace embercore {

using ember_solver::ProtoSparse;

// ---- ReductionCost -----------------------------------------------------------------------

ReductionCost::ReductionCost(const std::set<Variable*>& variables, const zorvek::Matrix& information,
                             const zorvek::Vector& linearTerm, double constantCost)
    : m_linearTerm(linearTerm), m_constantCost(constantCost) {
  // Gradient and cost are those at dx = 0, which holds at construction because the linearization
  // points are the present values.
  m_hessian = information;
  m_gradient = linearTerm;
  m_cost = constantCost;
  // The rows of information and linearTerm must follow creation order too, since eval lays out dx
  // in the order of m_variables.
  for (Variable* v : inCreationOrder(variables)) {
    addVariable(v);
    m_linearizationPoints.push_back(v->vectorValue());
  }
}

ReductionCost::~ReductionCost() = default;

const std::string& ReductionCost::staticTypeName() {
  static const std::string name("ReductionCost");
  return name;
}

void ReductionCost::eval() {
  const size_t n = sizeOfIncrement();
  zorvek::Vector dx(n);
  size_t o = 0;
  for (size_t i = 0; i < m_variables.size(); ++i) {
    const size_t s = m_variables[i]->sizeOfIncrement();
    zorvek::Vector slice(s, dx, o);
    m_variables[i]->calculateIncrement(slice, m_linearizationPoints[i], -1.0);
    o += s;
  }
  if (m_gradient.size != n) m_gradient = zorvek::Vector(n);
  if (!n) {
    m_cost = m_constantCost;
    return;
  }
  if (!m_squareRootForm) {
    m_gradient.setVecMulMat(dx, m_hessian);
  } else {
    // Here m_hessian holds a factor G with Hessian G G^T, so the product is taken as t = dx^T G
    // and then G t.
    zorvek::Vector t(m_hessian.cols);
    t.setVecMulMat(dx, m_hessian);
    m_gradient.setMatMulVec(m_hessian, t);
  }
  // At this point m_gradient is only H dx, which the quadratic term needs; the linear term joins
  // it afterwards. With H = 2, linear term 1, constant 0 and dx = 3, H dx is 6, the cost 3 + 9 =
  // 12 and the final gradient 7.
  m_cost = m_constantCost + ZvVector_dotProduct(&m_linearTerm, &dx) + 0.5 * ZvVector_dotProduct(&m_gradient, &dx);
  m_gradient.setVecAddVec(m_gradient, m_linearTerm);
}

void goSet(std::vector<Variable*>& v, std::set<Variable*>& s) {
  std::sort(v.begin(), v.end(), SequenceNumber::createdBefore);
  // unique drops neighbours only, so it relies on the sort. v stays free of repeats for the
  // caller, and marginalize needs that when it fills Q.
  v.erase(std::unique(v.begin(), v.end()), v.end());
  s.insert(v.begin(), v.end());
}

std::vector<Variable*> inCreationOrder(const std::set<Variable*>& s) {
  std::vector<Variable*> v(s.begin(), s.end());
  std::sort(v.begin(), v.end(), SequenceNumber::createdBefore);
  return v;
}

// ---- Marginalisation ------------------------------------------------------------------------

ReductionCost* Problem::marginalize() {
  if (m_marginalizationSizes.empty() || m_marginalizationInterval == 0) return nullptr;
  const int c = m_marginalizationCounter + 1;
  if (c < m_marginalizationInterval) {
    m_marginalizationCounter = c;
    return nullptr;
  }
  m_marginalizationCounter = 0;
  std::vector<Variable*> keep, remove;
  keep.reserve(m_ids.size());
  remove.reserve(m_ids.size());
  for (const auto& entry : m_history) {
    auto size = m_marginalizationSizes.find(entry.first);
    const size_t count = entry.second.size();
    // An id without a configured size keeps its whole history. Histories run from oldest to
    // newest, so with 5 variables and a size of 3 the first 5 - 3 = 2 go to remove.
    const size_t keepCount = size == m_marginalizationSizes.end() ? count : std::min<size_t>(count, size->second);
    size_t k = 0;
    for (Variable* v : entry.second) (k++ < count - keepCount ? remove : keep).push_back(v);
  }
  std::set<Variable*> keepSet, removeSet;
  goSet(keep, keepSet);
  goSet(remove, removeSet);
  return marginalize(keepSet, removeSet);
}

ReductionCost* Problem::marginalize(const std::set<Variable*>& keepSet) {
  std::set<Variable*> removeSet;
  for (const auto& entry : m_ids)
    if (!keepSet.count(entry.first)) removeSet.insert(removeSet.end(), entry.first);
  return marginalize(keepSet, removeSet);
}

ReductionCost* Problem::marginalize(const std::set<Variable*>& keepSet, const std::set<Variable*>& removeSet) {
  if (m_abortRequested || removeSet.empty()) return nullptr;

  // Everything is checked, assembled and solved before the problem changes, so that a
  // failure leaves it as it was.
  for (Variable* v : removeSet)
    if (!m_ids.count(v)) zorvek::throwError("", EMBERCORE_MSG_NOT_PART);

  m_indexCachesValid = false;
  updateIndexCaches(nullptr, nullptr);
  const bool symmetric = m_equalityConstraints.empty();

  // The freezers' costs are remade afterwards and take no part.
  std::set<CostFunction*> oldFreezeCosts;
  for (const auto& entry : m_freezers)
    if (entry.second.freezeCost && isLiveCost(entry.second.freezeCost))
      oldFreezeCosts.insert(entry.second.freezeCost);

  std::vector<CostFunction*> touchingCosts, untouchedCosts;
  std::vector<EqualityConstraint*> touchingConstraints, untouchedConstraints;
  std::vector<Variable*> boundaryList;
  // One removed variable is enough to make an item touching. Its kept variables then join the
  // boundary, with repeats when several items share one.
  auto classify = [&](auto* item, auto& touching, auto& untouched) {
    bool touches = false;
    for (Variable* v : item->m_variables)
      if (removeSet.count(v)) touches = true;
    if (touches) {
      for (Variable* v : item->m_variables)
        if (keepSet.count(v)) boundaryList.push_back(v);
      touching.push_back(item);
    } else {
      untouched.push_back(item);
    }
  };
  for (CostFunction* c : m_costFunctions) {
    if (oldFreezeCosts.count(c))
      untouchedCosts.push_back(c);
    else
      classify(c, touchingCosts, untouchedCosts);
  }
  for (EqualityConstraint* c : m_equalityConstraints) classify(c, touchingConstraints, untouchedConstraints);
  std::set<Variable*> boundary;
  goSet(boundaryList, boundary);
  if (boundary.empty()) {
    m_indexCachesValid = false;
    zorvek::throwError("", EMBERCORE_MSG_NOTHING_TO_MARGINALIZE);
  }

  auto setEnabled = [](auto& items, bool on) {
    for (auto* c : items) c->m_enabled = on;
  };
  // R and Q find terms through the variables' own sets and skip disabled ones, so this limits the
  // assembly to the touching items.
  setEnabled(untouchedCosts, false);
  setEnabled(untouchedConstraints, false);

  // R holds the removed variables and Q the boundary; the destructors let go of them.
  std::unique_ptr<Problem> R(new Problem(m_defaultStageSolver, m_denseMode));
  std::unique_ptr<Problem> Q;
  zorvek::Matrix information;
  zorvek::Vector linearTerm;
  double constantCost = 0.0;
  try {
    // Both are numbered in creation order, and so is the prior's variable list.
    for (Variable* v : inCreationOrder(removeSet)) R->addVariable(v, 1);
    Q.reset(new Problem(m_defaultStageSolver, m_denseMode));
    for (Variable* b : boundaryList) Q->addVariable(b, -1);
    // Numbering R and Q overwrites incrementIndex in variables this problem shares, so its own
    // offsets no longer hold.
    m_indexCachesValid = false;
    R->m_indexCachesValid = false;
    Q->m_indexCachesValid = false;
    R->m_sqrtKkt = m_sqrtKkt;
    Q->m_sqrtKkt = m_sqrtKkt;

    ProtoSparse lhs[3], rhs[2];
    R->getKktSystem(Q.get(), lhs, rhs, true, false);
    const size_t N0 = lhs[0].rows(), N1 = lhs[1].rows();
    zorvek::Vector r0, r1;
    rhs[0].toDenseVector(r0);
    rhs[1].toDenseVector(r1);
    if (!m_sqrtKkt) {
      // M is [H01 | r0], so one solve of H00 X = M serves both the matrix and the linear term.
      // With H00 = 4, H10 = 2, H11 = 3, r0 = 8 and r1 = 1, X is [0.5, 2], Y = H10 X is [1, 4], the
      // information 3 - 1 = 2 and the linear term 4 - 1 = 3.
      zorvek::Matrix M(N0, N1 + 1);
      ZvMatrix_setZero(&M);
      lhs[2].toDenseMatrix(M, true, 0, 0, false);
      for (size_t i = 0; i < N0; ++i) M(i, N1) = r0[i];
      lhs[0].compress();
      zorvek::Matrix X(N0, N1 + 1);
      std::unique_ptr<ember_solver::Solver> own;
      ember_solver::Solver* solver = m_defaultStageSolver ? m_defaultStageSolver->solver() : nullptr;
      if (!solver) {
        own.reset(new ember_solver::Solver(3));
        solver = own.get();
      }
      if (N0) solver->solveGeneric(lhs[0], X, M, symmetric, nullptr, true, true);
      if (!X.isValid(0)) zorvek::throwError("", EMBERCORE_MSG_MARGINAL_NOT_FINITE);
      zorvek::Matrix Y(N1, N1 + 1);
      ZvMatrix_setZero(&Y);
      if (N1 && N0) lhs[2].multiplyDense(X, Y);
      information = zorvek::Matrix(N1, N1);
      ZvMatrix_setZero(&information);
      if (N1) lhs[1].toDenseMatrix(information, false, 0, 0, false);
      for (size_t i = 0; i < N1; ++i)
        for (size_t j = 0; j < N1; ++j) information(i, j) -= Y(i, j);
      if (N1) information.setSymmetric();
      linearTerm = zorvek::Vector(N1);
      for (size_t i = 0; i < N1; ++i) linearTerm[i] = Y(i, N1) - r1[i];
      constantCost = 0.2 * static_cast<double>(boundary.size());
    } else {
      zorvek::Matrix T;
      triangulariseKktSystemSqrt(lhs, T);
      // T is upper triangular with T^T T equal to the joint matrix, so T11^T T11 is already the
      // Schur complement and nothing is subtracted. The numbers of the information form give T00 =
      // 2, T01 = 1, y = 8 / 2 = 4 and again a linear term of 4 - 1 = 3.
      zorvek::Matrix T00(N0, N0, T, 0, 0), T01(N0, N1, T, 0, N0), T11(N1, N1, T, N0, N0);
      information = zorvek::Matrix(N1, N1);
      if (N1) information.setTransposeOf(T11);
      // y = T00^-T r0; T01^T y equals L10 L00^-1 r0, so the term matches the information form.
      zorvek::Vector y(N0);
      if (N0) {
        zorvek::Matrix T00t(N0, N0);
        T00t.setTransposeOf(T00);
        y.setLeftDivideTriL(T00t, r0);
      }
      linearTerm = zorvek::Vector(N1);
      if (N1 && N0) linearTerm.setTransMatMulVec(T01, y);
      for (size_t i = 0; i < N1; ++i) linearTerm[i] -= r1[i];
      constantCost = 0.0;
    }
    if (!information.isValid(0) || !linearTerm.isValid(0))
      zorvek::throwError("", EMBERCORE_MSG_MARGINAL_NOT_FINITE);
  } catch (...) {
    // Only enabled items were classified, so switching the untouched ones back on restores their
    // earlier state.
    setEnabled(untouchedCosts, true);
    setEnabled(untouchedConstraints, true);
    m_indexCachesValid = false;
    Q.reset();
    R.reset();
    throw;
  }

  // Commit: the prior replaces the removed variables and the items that touch them.
  setEnabled(untouchedCosts, true);
  setEnabled(untouchedConstraints, true);
  // The prior now carries what these items said; left enabled, one still attached to a boundary
  // variable would count twice.
  setEnabled(touchingCosts, false);
  setEnabled(touchingConstraints, false);
  // A frozen variable may be among the removed ones, so the old freeze costs go and new ones are
  // made on the oldest survivor of each id.
  deleteFreezeCosts();
  for (Variable* v : removeSet) removeVariable(v);
  for (auto& entry : m_freezers) {
    Freezer& f = entry.second;
    const std::list<Variable*>& history = m_history[f.id];
    if (history.empty()) {
      JLOG(DEBUG, "Freezer of id " << f.id << " has no variable left; no freeze cost made");
      continue;
    }
    Variable* oldest = history.front();
    f.freezeCost = f.factory(oldest, oldest->vectorValue(), f.parameter);
  }
  ReductionCost* cost = new ReductionCost(boundary, information, linearTerm, constantCost);
  m_progress += 1;
  if (m_progressCallback && m_progressTotal != 0)
    (*m_progressCallback)(static_cast<unsigned int>(m_progress), static_cast<unsigned int>(m_progressTotal));
  Q.reset();
  R.reset();
  m_indexCachesValid = false;
  return cost;
}

}  // namespace embercore
