// Stage solvers: run a stage's updaters, then Newton iterations on the problem's KKT
// system until the step measure lambda falls below the stage's epsilon or the stage's
// iterations are used up. A failed stage is run once more with LU factorisation.
#pragma once

#include <string>
#include <vector>

#include "ember_protosparse.h"
#include "ember_solver.h"
#include "embercore_problem.h"
#include "zorvek_lapacke.h"
#include "zorvek_vector.h"

namespace embercore {

class StageSolver {
 public:
  // Takes ownership of solver.
  StageSolver(Problem* problem, ember_solver::Solver* solver);
  virtual ~StageSolver();
  StageSolver(const StageSolver&) = delete;
  StageSolver& operator=(const StageSolver&) = delete;

  virtual void solveStage(const SolveStage& stage);
  // One Newton iteration: on return the variables and duals carry the new values,
  // delta the solution (resized to the assembled system), lambda the step measure.
  virtual void solveIteration(size_t n, size_t m, int iteration, ember_solver::ProtoSparse* lhs,
                              ember_solver::ProtoSparse* rhs, zorvek::Vector& delta, bool& costsEvaluated,
                              double& lambda, bool retry);
  virtual void doUpdaters(const SolveStage& stage);
  virtual void checkEmptyRows(const ember_solver::ProtoSparse& lhs0) {}

  std::string decorate() const;
  bool abortSolveRequested() const;
  void logSolveInfo(StopWatch& total, StopWatch& solve, int iteration, double lambda, double previousLambda,
                    const zorvek::Vector& rhs, const zorvek::Vector& delta, int nz, bool& costsEvaluated);

  Problem* problem() const noexcept { return m_problem; }
  ember_solver::Solver* solver() const noexcept { return m_solver; }

 protected:
  // Assembles, balances and checks the system against n + m; returns the sizes the
  // assembled system has (an updater may have changed them) and sizes delta to match.
  void assemble(size_t& n, size_t& m, int iteration, ember_solver::ProtoSparse* lhs,
                ember_solver::ProtoSparse* rhs, zorvek::Vector& delta, bool& costsEvaluated);
  // Square-root form: delta from R^T R delta = b.
  void solveSquareRoot(ember_solver::ProtoSparse* lhs, const zorvek::Vector& b, zorvek::Vector& delta,
                       int& nz);
  // Records a failed second attempt and finalises the stage; true when the failure is
  // to be passed on (the stage did not get far enough).
  bool failRetry(const SolveStage& stage, int iteration, double lambda, ember_solver::ProtoSparse* lhs,
                 ember_solver::ProtoSparse* rhs);
  // Throws "Deltas are not finite"; lambda = b[0, n) · delta[0, n); applies the increments
  // and the duals.
  void finishIteration(size_t n, const zorvek::Vector& b, const zorvek::Vector& delta, double& lambda);

  Problem* m_problem;
  ember_solver::Solver* m_solver;
};

class SsNewton : public StageSolver {
 public:
  using StageSolver::StageSolver;
};

// Dense Cholesky solve of the dense system; LU for constrained problems and retries.
class DenseSolver : public StageSolver {
 public:
  using StageSolver::StageSolver;
  void solveIteration(size_t n, size_t m, int iteration, ember_solver::ProtoSparse* lhs,
                      ember_solver::ProtoSparse* rhs, zorvek::Vector& delta, bool& costsEvaluated,
                      double& lambda, bool retry) override;
};

// Newton steps shortened by halving until the cost (plus a constraint penalty) falls
// enough; at most lineSearchSteps trials, else the full step.
class SsNewtonWithLineSearch : public StageSolver {
 public:
  SsNewtonWithLineSearch(Problem* problem, ember_solver::Solver* solver, int lineSearchSteps)
      : StageSolver(problem, solver), m_lineSearchSteps(lineSearchSteps) {}
  void solveIteration(size_t n, size_t m, int iteration, ember_solver::ProtoSparse* lhs,
                      ember_solver::ProtoSparse* rhs, zorvek::Vector& delta, bool& costsEvaluated,
                      double& lambda, bool retry) override;

  int m_lineSearchSteps;
  // The step factor the last iteration took, and the factors it tried.
  double m_lastStepFactor = 1.0;
  std::vector<double> m_lastTrials;
};

}  // namespace embercore
