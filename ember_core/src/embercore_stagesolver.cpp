/*
 * Runs one stage of a solve: the updaters first, then Newton iterations that assemble the KKT
 * system, solve it for a step and add the step to the variables and duals. solveStage owns the
 * loop, the matrices and the retry and calls the virtual solveIteration, so the variants differ in
 * how they factor the system and how much of the step they take. The increments come first in
 * delta, the duals after them. costsEvaluated travels by reference through the whole chain and
 * says whether the costs match the current variable values, so it is cleared once the variables
 * have moved.
 */
#include "embercore_stagesolver.h"

#include <cmath>
#include <exception>
#include <limits>
#include <sstream>

#include "embercore_errors.h"
#include "journaller.h"
#include "zorvek_path.h"
#include "zorvek_text.h"

namespace embercore {

namespace {

using ember_solver::ProtoSparse;

// Increments at or beyond this many failed iterations end a failed retry normally.
const int kGoodEnoughIterations = 5;

const char* outcomeText(StageOutcome o) {
  switch (o) {
    case StageConverged: return "converged";
    case StageIterationLimit: return "iteration limit";
    case StageFailed: return "failed";
    case StageAborted: return "aborted";
    default: return "not run";
  }
}

}  // namespace

// The problem is borrowed and has to outlive this object; the destructor deletes the solver but
// leaves the problem alone.
StageSolver::StageSolver(Problem* problem, ember_solver::Solver* solver) : m_problem(problem), m_solver(solver) {}

StageSolver::~StageSolver() { delete m_solver; }

std::string StageSolver::decorate() const { return m_problem->decorate(); }

bool StageSolver::abortSolveRequested() const { return m_problem->m_abortRequested; }

// An updater that returns true has changed something the index caches depend on, so they are
// rebuilt before the next updater runs. A change by the last updater leaves them invalid;
// solveStage rebuilds them afterwards. An abort ends the loop early without an error, and
// solveStage picks it up from the same flag.
void StageSolver::doUpdaters(const SolveStage& stage) {
  for (Updater* u : stage.updaters) {
    if (m_problem->m_abortRequested) {
      JLOG(ERROR, "Aborted solve.");
      return;
    }
    if (!m_problem->m_indexCachesValid) m_problem->updateIndexCaches(nullptr, nullptr);
    if (u->update()) m_problem->m_indexCachesValid = false;
  }
}

// The iteration number is the one under way, so 5 means four were completed. Failing in iteration
// 3 gives true and the caller rethrows; failing in iteration 7 with lambda 0.2 gives false and the
// stage ends normally with outcome StageFailed. A negative lambda gives true at any iteration.
// Outcome and finalisation are recorded in both cases, before the exception leaves.
bool StageSolver::failRetry(const SolveStage& stage, int iteration, double lambda, ProtoSparse* lhs, ProtoSparse* rhs) {
  m_problem->setStageOutcome(stage.index, StageFailed);
  m_problem->finalizeStage(stage, iteration, lambda, lhs, rhs);
  return iteration < kGoodEnoughIterations || lambda < 0.0;
}

void StageSolver::solveStage(const SolveStage& stage) {
  Problem& p = *m_problem;
  // Makes at most two passes: a first failure continues the loop, which sets retry. The matrices,
  // delta, lambda and the iteration count are declared inside, so the second pass starts them
  // afresh, while the variables are not put back here and keep the values the first pass reached.
  for (bool retry = false;; retry = true) {
    const int maxIterations = stage.maxIterations;
    const double epsilon = stage.epsilon;
    ProtoSparse lhs[3], rhs[2];
    zorvek::Vector delta;
    double lambda = 0.0;
    bool costsEvaluated = false;
    int iteration = 1;
    try {
      // The updaters run before the sizes are taken, so that a change they make is
      // already counted.
      p.m_indexCachesValid = false;
      doUpdaters(stage);
      // Rebuilds the caches after the last updater, since m_incrementSize on the next line and the
      // duals depend on its changes.
      p.updateIndexCaches(nullptr, nullptr);
      const size_t n = p.m_incrementSize;
      const size_t m = p.initDuals();
      delta = zorvek::Vector(n + m);
      if (p.isDense()) {
        for (ProtoSparse& a : lhs) a.makeDense();
        for (ProtoSparse& b : rhs) b.makeDense();
      }
      StageOutcome outcome = StageIterationLimit;
      // With a limit below 1 no iteration runs and the outcome stays at the iteration limit; the
      // abort test after the loop then still catches an abort raised in the updaters.
      if (maxIterations >= 1) {
        for (;;) {
          if (p.m_abortRequested) {
            JLOG(ERROR, "Aborted solve.");
            p.setStageOutcome(stage.index, StageAborted);
            return;
          }
          solveIteration(n, m, iteration, lhs, rhs, delta, costsEvaluated, lambda, retry);
          if (lambda < 0.0 && p.m_equalityConstraints.empty()) JLOG(ERROR, "Lambda smaller than zero");
          // Only the magnitude counts, so a slightly negative lambda converges too: -1e-9 passes
          // with epsilon 1e-6. A NaN lambda compares false and the loop goes on to its limit.
          if (epsilon > std::fabs(lambda)) {
            outcome = StageConverged;
            break;
          }
          p.increaseAndReportProgress(1);
          // A limit of 3 runs iterations 1, 2 and 3 and leaves with iteration at 4, whereas a
          // converged stage keeps the number of its last iteration. finalizeStage receives this
          // value.
          if (++iteration > maxIterations) break;
        }
      }
      if (p.m_abortRequested) {
        JLOG(ERROR, "Aborted solve.");
        p.setStageOutcome(stage.index, StageAborted);
        return;
      }
      if (p.m_calculateStandardDeviation) {
        // The last step moved the variables after the system was assembled, so it is assembled
        // once more at the final values before the deviations are computed from it.
        p.getKktSystem(nullptr, lhs, rhs, true, costsEvaluated);
        p.computeStandardDeviations(lhs[0]);
      }
      p.setStageOutcome(stage.index, outcome);
      p.finalizeStage(stage, iteration, lambda, lhs, rhs);
      return;
    } catch (const std::exception& e) {
      JLOG(ERROR, "Failed to solve: " << e.what() << ", it=" << iteration << " lambda=" << lambda);
      if (!retry) continue;
      // The bare throw passes on the original exception with its own type, which is why it has to
      // stand inside the handler.
      if (failRetry(stage, iteration, lambda, lhs, rhs)) throw;
    } catch (...) {
      JLOG(ERROR, "Failed to solve, it " << iteration << " lambda " << lambda);
      if (!retry) continue;
      if (failRetry(stage, iteration, lambda, lhs, rhs)) throw;
    }
    // A failed retry that got far enough ends the stage; its outcome says it failed.
    JLOG(ERROR, "Stage " << stage.index << " " << outcomeText(StageFailed) << " after " << iteration
                         << " iterations, kept the values reached");
    return;
  }
}

// n and m come back changed to the caller's own copies; solveStage keeps its first sizes, and just
// delta, passed by reference, carries the new size back to it.
void StageSolver::assemble(size_t& n, size_t& m, int iteration, ProtoSparse* lhs, ProtoSparse* rhs,
                           zorvek::Vector& delta, bool& costsEvaluated) {
  m_problem->getKktSystem(nullptr, lhs, rhs, true, costsEvaluated);
  costsEvaluated = true;
  m_problem->autoBalance(iteration, lhs, rhs);
  // The system as assembled decides the sizes.
  n = m_problem->m_incrementSize;
  const size_t rows = rhs[0].rows();
  // The sizes are unsigned, so a right-hand side shorter than n would wrap to a huge m without
  // this test. With 8 rows and n = 6 there are 2 duals.
  m = rows > n ? rows - n : 0;
  if (delta.size != n + m) {
    delta = zorvek::Vector(n + m);
  }
}

// Takes two triangular solves: R^T y = b going forward, then R delta = y going backward, so the
// product R^T R is not formed here. nz reports the full upper triangle, for example 10 for k = 4.
// An empty system skips both solves and leaves delta empty.
void StageSolver::solveSquareRoot(ProtoSparse* lhs, const zorvek::Vector& b, zorvek::Vector& delta, int& nz) {
  zorvek::Matrix R;
  Problem::triangulariseKktSystemSqrt(lhs, R);
  const size_t k = R.rows;
  nz = static_cast<int>(k * (k + 1) / 2);
  zorvek::Matrix Rt(R.cols, R.rows);
  if (k) Rt.setTransposeOf(R);
  zorvek::Vector y(k);
  if (k) y.setLeftDivideTriL(Rt, b);
  if (delta.size != k) delta = zorvek::Vector(k);
  if (k) delta.setLeftDivideTriU(R, y);
}

void StageSolver::finishIteration(size_t n, const zorvek::Vector& b, const zorvek::Vector& delta, double& lambda) {
  // This test stands before any change to the variables, so a step that fails it leaves them, and
  // lambda, as they were for the retry.
  if (!delta.isValid(0)) zorvek::throwError("", EMBERCORE_MSG_DELTAS_NOT_FINITE);
  // Takes the first n entries alone, so the duals have no part in the convergence measure. For n =
  // 2, b = (2, 1) and delta = (0.5, 1) it is 2.
  lambda = n ? b.dotProductOfSubVector(delta, 0, n) : 0.0;
  m_problem->applyIncrements(delta);
  // Entries from n on belong to the duals: with n = 6 and a delta of size 8 these are delta[6] and
  // delta[7].
  if (delta.size > n) {
    const zorvek::Vector duals(delta.size - n, delta, n);
    m_problem->applyDualIncrements(duals);
  }
}

void StageSolver::solveIteration(size_t n, size_t m, int iteration, ProtoSparse* lhs, ProtoSparse* rhs,
                                 zorvek::Vector& delta, bool& costsEvaluated, double& lambda, bool retry) {
  StopWatch total, solve;
  const double previousLambda = lambda;
  assemble(n, m, iteration, lhs, rhs, delta, costsEvaluated);
  zorvek::Vector b;
  int nz = 0;
  if (!m_problem->m_sqrtKkt) {
    if (!m_problem->m_kktCompressed) lhs[0].compress();
    checkEmptyRows(lhs[0]);
    rhs[0].toDenseVector(b);
    nz = static_cast<int>(lhs[0].nz());
    // True just for a problem without equality constraints on its first attempt; constraints or a
    // retry ask the solver for the general factorisation.
    const bool symmetric = !(!m_problem->m_equalityConstraints.empty() || retry);
    if (b.size) m_solver->solveGeneric(lhs[0], delta, b, symmetric, nullptr, true);
  } else {
    rhs[0].toDenseVector(b);
    solveSquareRoot(lhs, b, delta, nz);
  }
  finishIteration(n, b, delta, lambda);
  // The variables have moved, so costs evaluated for the assembly no longer hold. logSolveInfo
  // sets the flag again if it evaluates the cost at the new values.
  costsEvaluated = false;
  logSolveInfo(total, solve, iteration, lambda, previousLambda, b, delta, nz, costsEvaluated);
}

void DenseSolver::solveIteration(size_t n, size_t m, int iteration, ProtoSparse* lhs, ProtoSparse* rhs,
                                 zorvek::Vector& delta, bool& costsEvaluated, double& lambda, bool retry) {
  StopWatch total, solve;
  const double previousLambda = lambda;
  assemble(n, m, iteration, lhs, rhs, delta, costsEvaluated);
  int nz = 0;
  if (m_problem->m_sqrtKkt) {
    zorvek::Vector b;
    rhs[0].toDenseVector(b);
    solveSquareRoot(lhs, b, delta, nz);
    finishIteration(n, b, delta, lambda);
  } else {
    checkEmptyRows(lhs[0]);
    // A view on the dense right-hand side (a column: one value per row).
    zorvek::Matrix* bm = rhs[0].dense();
    // Borrows the storage of rhs[0] without a copy, so b may be used only while that matrix lives
    // and keeps its storage. A missing dense matrix gives size 0 and skips the solve.
    zorvek::Vector b(bm ? bm->rows : 0, bm ? bm->data : nullptr, ZV_DATA_BORROWED);
    if (b.size) {
      if (m_problem->m_equalityConstraints.empty() && !retry) {
        zorvek::Matrix* A = lhs[0].dense();
        if (Problem::m_keepLastKktSystem) {
          // The factorisation works in place: keep the system for saveKkt.
          zorvek::Matrix work(*A);
          delta.setSolveCholesky(b, work);
        } else {
          delta.setSolveCholesky(b, *A);
        }
      } else {
        m_solver->solveGeneric(lhs[0], delta, b, false, nullptr, true);
      }
    }
    finishIteration(n, b, delta, lambda);
  }
  costsEvaluated = false;
  zorvek::Vector bl;
  rhs[0].toDenseVector(bl);
  logSolveInfo(total, solve, iteration, lambda, previousLambda, bl, delta, 0, costsEvaluated);
}

void SsNewtonWithLineSearch::solveIteration(size_t n, size_t m, int iteration, ProtoSparse* lhs,
                                            ProtoSparse* rhs, zorvek::Vector& delta, bool& costsEvaluated,
                                            double& lambda, bool retry) {
  // Rejected before assembly, as the code below multiplies by lhs[0] as the system matrix, while
  // the square-root form goes through a triangular factor.
  if (m_problem->m_sqrtKkt) zorvek::throwError("", EMBERCORE_MSG_LINESEARCH_SQRT);
  StopWatch total, solve;
  const double previousLambda = lambda;
  assemble(n, m, iteration, lhs, rhs, delta, costsEvaluated);
  if (!m_problem->m_kktCompressed) lhs[0].compress();
  checkEmptyRows(lhs[0]);
  zorvek::Vector b;
  rhs[0].toDenseVector(b);
  const bool symmetric = !(!m_problem->m_equalityConstraints.empty() || retry);
  if (b.size) m_solver->solveGeneric(lhs[0], delta, b, symmetric, nullptr, true);
  if (!delta.isValid(0)) zorvek::throwError("", EMBERCORE_MSG_DELTAS_NOT_FINITE);

  zorvek::Vector r;
  if (m == 0)
    r = b;
  else
    rhs[0].toDenseVectorSub(r, 0, static_cast<uint32_t>(n));
  const zorvek::Vector dn(n, delta, 0);

  auto absSum = [](const zorvek::Vector& v) { return v.sumAbsVal(); };
  double c0 = 0.0, mu = 0.0;
  if (m != 0) {
    c0 = absSum(m_problem->constraintValues());
    if (c0 > 0.0) {
      zorvek::Vector hd(n);
      lhs[0].multiplyDenseSub(dn, hd, 0, 0);
      mu = ZvVector_dotProduct(&r, &dn) + (0.5 * ZvVector_dotProduct(&dn, &hd)) / (0.5 * c0);
      mu = mu > 0.0 ? mu + 0.0001 : 0.0;
    }
  }
  const double f0 = m_problem->cost(costsEvaluated);
  const double phi0 = f0 + c0 * mu;
  const double slope = ZvVector_dotProduct(&r, &dn) - c0 * mu;

  // Taken once at the start point; each rejected trial goes back to it, so the trial steps do not
  // add up.
  m_problem->createVariableValuesBackup(true);
  double t = 1.0;
  bool accepted = false;
  zorvek::Vector step(delta.size);
  m_lastTrials.clear();
  // With three steps the factors tried are 1, 0.5 and 0.25. The whole delta is scaled, and the
  // costs and constraints are evaluated again after each trial because the variables have moved.
  for (int k = 0; k < m_lineSearchSteps; ++k) {
    m_lastTrials.push_back(t);
    step.setScaMulVec(t, delta);
    m_problem->applyIncrements(step);
    costsEvaluated = false;
    const double c1 = m ? absSum(m_problem->constraintValues()) : 0.0;
    const double f1 = m_problem->cost(false);
    // A comparison with NaN on either side accepts as well.
    const double lhsValue = f1 + mu * c1, rhsValue = phi0 + 0.3 * t * slope;
    if (!(lhsValue > rhsValue)) {
      costsEvaluated = true;
      accepted = true;
      break;
    }
    m_problem->restoreVariableValuesBackup();
    t *= 0.5;
  }
  // The last rejected trial was undone, so the variables are at the start point and the full step
  // has to be applied from there. With a step count of 0 this is the only step taken.
  if (!accepted) {
    m_problem->applyIncrements(delta);
    t = 1.0;
  }
  m_lastStepFactor = t;
  // Uses the full delta, not the shortened step, so a small step factor alone cannot make the
  // stage look converged.
  lambda = n ? b.dotProductOfSubVector(delta, 0, n) : 0.0;
  if (delta.size > n) {
    zorvek::Vector dl(delta.size - n);
    // The duals move by the same factor as the variables, to keep both parts of the solution in
    // step.
    for (size_t k = 0; k < dl.size; ++k) dl[k] = t * delta[n + k];
    m_problem->applyDualIncrements(dl);
  }
  costsEvaluated = false;
  logSolveInfo(total, solve, iteration, lambda, previousLambda, b, delta, 0, costsEvaluated);
}

// Does nothing when logging is off and then leaves costsEvaluated as the caller set it. Otherwise
// it evaluates the cost at the new values and sets the flag, so the next assembly is told that
// these costs are current.
void StageSolver::logSolveInfo(StopWatch& total, StopWatch& solve, int iteration, double lambda,
                               double previousLambda, const zorvek::Vector& rhs, const zorvek::Vector& delta,
                               int nz, bool& costsEvaluated) {
  if (!Problem::m_logSolveInfo) return;
  const double cost = m_problem->cost(costsEvaluated);
  zorvek::Vector times;
  ZvStringArray labels;
  m_solver->lastSolveTimes(times, labels);
  std::string suffix;
  {
    // Keeps the decimal point independent of the user's locale while the times are formatted; the
    // streams below get the classic locale for the same reason.
    zorvek::CNumericScope numeric;
    for (size_t i = 0; i < times.size; ++i) {
      const char* label = i < static_cast<size_t>(labels.count()) ? labels[i].c_str() : "";
      suffix += zorvek::_xprintf_b(" %s %f", 65500, label, times[i]);
    }
  }
  auto number = [](double x) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(16);
    s << x;
    return s.str();
  };
  // NaN marks an empty step in the log, to tell it from a step whose entries are all zero.
  double largest = std::numeric_limits<double>::quiet_NaN();
  if (delta.size) {
    largest = 0.0;
    for (size_t i = 0; i < delta.size; ++i) largest = std::fmax(largest, std::fabs(delta[i]));
  }
  const double residual = std::sqrt(ZvVector_dotProduct(&rhs, &rhs));
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << "[" << static_cast<const void*>(this) << "] Iteration " << iteration << ", time " << total
       << " ms, solve " << solve << " ms, cost = " << number(cost) << ", lambda = " << number(lambda)
       << ", residual = " << number(residual) << ", largest dx = " << number(largest)
       << ", KKT size = " << rhs.size << ", nz = " << nz << ", d_lambda = " << (lambda - previousLambda)
       << suffix;
  JLOG(WRITE, line.str());
  costsEvaluated = true;
}

}  // namespace embercore
