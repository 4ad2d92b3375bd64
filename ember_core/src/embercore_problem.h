// One non-linear least-squares estimation: the variables grouped by id into
// histories, the cost functions and constraints reached through them, the solve
// stages, and the numbering of the increments in the system (the index caches).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <set>

#include "ember_protosparse.h"
#include "embercore_costfunction.h"
#include "embercore_variable.h"
#include "zorvek_lapacke.h"

namespace embercore {

class Problem;
class StageSolver;
class ReductionCost;

// How a stage ended: within its threshold, at its iteration limit, or failed (its
// second attempt failed and the failure was not passed on, or it was).
enum StageOutcome { StageNotRun = 0, StageConverged, StageIterationLimit, StageFailed, StageAborted };

// Adapts the problem at the start of a stage; the problem owns its updaters.
class Updater {
 public:
  Updater();
  virtual ~Updater();
  // true: the cost functions, constraints or variables may have changed.
  virtual bool update() = 0;
  virtual std::string typeName() const = 0;

  void setProblem(Problem* problem) noexcept { m_problem = problem; }
  Problem* problem() const noexcept { return m_problem; }
  const CostFunctionCollection& costFunctions() const;
  const EqualityConstraintCollection& equalityConstraints() const;
  CostFunctionCollection costFunctions(const std::string& typeName) const;
  EqualityConstraintCollection equalityConstraints(const std::string& typeName) const;

  static std::atomic<uint32_t> s_created;
  static std::atomic<uint32_t> s_destroyed;

 protected:
  Problem* m_problem;
};

// Extends the problem between solves; the problem owns its propagators.
class Propagator {
 public:
  Propagator();
  virtual ~Propagator();
  virtual void exec() = 0;
  virtual std::string typeName() const = 0;
  virtual int priority() const { return 1000; }

  void setProblem(Problem* problem) noexcept { m_problem = problem; }

  static std::atomic<uint32_t> s_created;
  static std::atomic<uint32_t> s_destroyed;

 protected:
  Problem* m_problem;
};

// Reports (current, total) while the total is not 0.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void operator()(unsigned int current, unsigned int total) = 0;
};

struct SolveStage {
  int index;
  int maxIterations;
  double epsilon;
  std::vector<Updater*> updaters;
  StageSolver* solver;  // null: the problem's default stage solver; not owned
};

class Problem : public Watcher<Variable> {
 public:
  enum AutoBalanceMode { AutoBalanceOff = 0, AutoBalanceOnce = 1, AutoBalanceAlways = 2 };
  enum Step { StepPropagate = 0, StepSolve = 1, StepMarginalize = 4 };
  // Placement of a matrix: as right-hand side values, or as a symmetric constraint Jacobian.
  enum DestinationBlock { DestinationRhs = 0, DestinationConstraint = 1 };
  // Block whose constraint entries go to the coupling block (1), or none (2).
  enum KktDimRhs { KktDimCoupling = 1, KktDimNone = 2 };

  // One local increment column of a cost function or constraint in the system.
  struct KktIndexItem {
    uint64_t index;
    uint32_t local;
    int32_t block;
  };
  typedef std::vector<KktIndexItem> KktIndexItems;

  typedef CostFunction* (*FreezeFactory)(Variable*, const zorvek::Vector&, double);
  struct Freezer {
    int id;
    CostFunction* freezeCost;
    double parameter;
    FreezeFactory factory;
  };

  // One stage {0, 10 iterations, epsilon 1e-9}; the default stage solver is a sparse
  // Newton solver.
  Problem();
  Problem(std::shared_ptr<StageSolver> solver, bool dense);
  ~Problem() override;

  static uint64_t kind() noexcept { return typeid(Problem).hash_code(); }

  void handleWatchedDropped(Variable* variable) override;
  void clear();

  // ---- Variables ---------------------------------------------------------------------
  void addVariable(Variable* v);
  void addVariable(Variable* v, int id);
  WatchedItemSet::iterator addVariable(Variable* v, int id, WatchedItemSet::const_iterator hint);
  void addVariable(Variable* v, int id, const std::string& name);
  Variable* cloneVariable(Variable* v);
  void removeVariable(Variable* v);
  void removeVariableFromLists(Variable* v);
  void removeObsoleteVariables();

  // ---- Queries -------------------------------------------------------------------------
  size_t getIdCount() const { return m_ids.size(); }
  std::vector<Variable*> getAllVariables() const;
  std::vector<int> getAllIds() const;
  // 0 when v is not in the problem (as for a variable of id 0): use findVariableId to
  // tell the two apart.
  int getVariableId(const Variable* v) const;
  bool findVariableId(const Variable* v, int& id) const;
  std::string getVariableName(int id) const;
  std::string getVariableName(const Variable* v) const;
  int getVariableIdFromName(const std::string& name) const;
  int getVariableAge(const Variable* v) const;
  size_t getVariableHistorySize(int id) const;
  std::vector<Variable*> getVariableHistoryById(int id) const;
  std::vector<Variable*> getVariableHistoryById(int id, int count) const;
  CostFunctionCollection getCostFunctionsByName(const std::string& typeName) const;
  EqualityConstraintCollection getEqualityConstraintsByName(const std::string& typeName) const;
  std::string decorate() const;

  // ---- Solve stages ----------------------------------------------------------------------
  void setSolveStages(int count);
  void setSolveStages_internal(int count);
  int solveStageCount() const { return static_cast<int>(m_stages.size()); }
  const SolveStage& solveStage(int stage) const;
  void setMaxIterations(int maxIterations, int stage);
  void setEpsilon(double epsilon, int stage);
  void setSolver(StageSolver* solver, int stage);
  int maxIterations(int stage) const;
  double epsilon(int stage) const;
  StageSolver* stageSolver(int stage) const;
  void addUpdater(Updater* u, int stage);
  int updaterRefCount(Updater* u) const;
  const std::shared_ptr<StageSolver>& defaultStageSolver() const { return m_defaultStageSolver; }

  // ---- Progress, value backups, flags --------------------------------------------------------
  void setProgressCallback(ProgressCallback* cb) { m_progressCallback = cb; }
  void increaseAndReportProgress(int n);
  void createVariableValuesBackup(bool onlyInSystem);
  void restoreVariableValuesBackup();
  void setCalculateStandardDeviation(bool on) { m_calculateStandardDeviation = on; }
  void setMarginalizationInterval(int interval) { m_marginalizationInterval = interval; }
  bool isDense() const { return m_denseMode; }

  // ---- KKT system -------------------------------------------------------------------------------
  // Items of c's increments in the system; returns the width of c's local matrices.
  template <class C>
  static size_t getKktIndices(const Problem* self, const Problem* other, const C& c, KktIndexItems& items);
  // lhs: three blocks, rhs: two (block 0, block 1, coupling of block 1 rows with block 0 columns).
  void getKktSystem(Problem* other, ember_solver::ProtoSparse* lhs, ember_solver::ProtoSparse* rhs,
                    bool withConstraints, bool reuseEvaluation);
  static void placeHessian(ember_solver::ProtoSparse* lhs, const zorvek::Matrix& H, const KktIndexItems& items,
                           bool singleProblem, bool squareRoot);
  static void placeJacobian(ember_solver::ProtoSparse* dst, const zorvek::Matrix& M, size_t rowOffset,
                            const KktIndexItems& items, DestinationBlock d, KktDimRhs k);
  static void placeJacobian(ember_solver::ProtoSparse* dst, const zorvek::Vector& v, size_t rowOffset,
                            const KktIndexItems& items, DestinationBlock d, KktDimRhs k);
  static void accumulateDual(zorvek::Vector* g, const zorvek::Vector& dual, const zorvek::Matrix& J,
                             const KktIndexItems& items);
  bool balance(ember_solver::ProtoSparse& lhs0);
  void autoBalance(int iteration, ember_solver::ProtoSparse* lhs, ember_solver::ProtoSparse* rhs);
  void setAutoBalanceMode(AutoBalanceMode mode);
  void makeDense(bool dense);
  void setSquareRootKkt(bool on) { m_sqrtKkt = on; }
  void saveKkt(ember_solver::ProtoSparse* lhs, ember_solver::ProtoSparse* rhs);
  void getLastKktSystem(ZvMatrix& m, ZvVector& v, std::string& description) const;
  void clearLastKktSystem();
  static void stackKktSystemSqrt(ember_solver::ProtoSparse* lhs, zorvek::Matrix& S);
  static void triangulariseKktSystemSqrt(ember_solver::ProtoSparse* lhs, zorvek::Matrix& R);

  // ---- Running -----------------------------------------------------------------------------------
  void exec(const std::set<Step>& steps);
  void exec(Step step);
  void solve();
  void solveStage(const SolveStage& stage);
  void finalizeStage(const SolveStage& stage, int iterationsUsed, double lambda, ember_solver::ProtoSparse* lhs,
                     ember_solver::ProtoSparse* rhs);
  void propagate();
  void addPropagator(Propagator* p);
  int getFinalTotalIterationsAndLamda(double& lambda) const;
  // Outcome of a stage of the last solve (StageNotRun for one that did not run).
  StageOutcome stageOutcome(int stage) const;
  void setStageOutcome(int stage, StageOutcome outcome);
  void requestAbort(bool on) { m_abortRequested = on; }

  void applyIncrements(const zorvek::Vector& dx);
  void applyDualIncrements(const zorvek::Vector& dl);
  void applyStandardDeviations(const zorvek::Vector& sd);
  void computeStandardDeviations(ember_solver::ProtoSparse& lhs);
  double cost(bool useCached);
  zorvek::Vector constraintValues();
  zorvek::Vector duals();
  void eval();
  size_t initDuals();
  size_t sizeOfIncrements();
  size_t sizeOfEqualityConstraintValue();

  // ---- Marginalisation -----------------------------------------------------------------------------
  void setMarginalizationSize(int id, size_t size);
  void setFreezeOnMarginalization(int id, double parameter, FreezeFactory factory);
  ReductionCost* marginalize(const std::set<Variable*>& keepSet, const std::set<Variable*>& removeSet);
  ReductionCost* marginalize(const std::set<Variable*>& keepSet);
  ReductionCost* marginalize();

  // ---- Logs --------------------------------------------------------------------------------------------
  void logVariables(const std::string& fileName);
  void logResiduals(const char* tag, double threshold, const std::string& fileName);
  void logCostFunctions() {}
  void resetLogFiles() {}
  void logStates() {}

  // ---- Index caches ---------------------------------------------------------------------------
  void updateIndexCaches(const CostFunctionCollection* keep,
                         const EqualityConstraintCollection* keepConstraints);
  void invalidateIndexCaches() { m_indexCachesValid = false; }
  bool indexCachesValid() const { return m_indexCachesValid; }
  size_t incrementSize() const { return m_incrementSize; }
  const CostFunctionCollection& costFunctions() const { return m_costFunctions; }
  const EqualityConstraintCollection& equalityConstraints() const { return m_equalityConstraints; }

  static bool m_logSolveInfo;
  static bool m_keepLastKktSystem;
  static bool m_sortKktSystem;
  static bool m_throwOnWarnings;
  // Counts the numberings of every problem (updateIndexCaches that renumbered).
  static std::atomic<uint64_t> s_numbering;

  bool m_calculateStandardDeviation;
  ProgressCallback* m_progressCallback;
  int m_progress;
  int m_progressTotal;
  bool m_indexCachesValid;
  bool m_abortRequested;
  std::map<int, std::string> m_names;
  std::map<int, std::list<Variable*>> m_history;
  std::map<Variable*, int> m_ids;
  std::map<int, std::list<Propagator*>> m_propagators;
  std::map<int, uint64_t> m_marginalizationSizes;
  std::map<Variable*, zorvek::Vector> m_valueBackups;
  std::map<int, Freezer> m_freezers;
  int m_marginalizationInterval;
  int m_marginalizationCounter;
  std::shared_ptr<StageSolver> m_defaultStageSolver;
  std::vector<SolveStage> m_stages;
  int m_totalIterations;
  double m_lastLambda;
  AutoBalanceMode m_autoBalanceMode;
  bool m_autoBalanced;
  bool m_sqrtKkt;
  uint64_t m_incrementSize;
  CostFunctionCollection m_costFunctions;
  std::map<CostFunction*, double> m_costCache;
  EqualityConstraintCollection m_equalityConstraints;
  StopWatch m_totalWatch;
  StopWatch m_propagateWatch;
  StopWatch m_marginalizeWatch;
  StopWatch m_solveWatch;
  zorvek::Matrix m_lastKktMatrix;
  zorvek::Vector m_lastKktRhs;
  std::string m_lastKktDescription;
  bool m_denseMode;
  // The slots of the cost functions' Hessian blocks in the assembled matrix, kept while
  // the cost functions and their variables' offsets stay the same.
  struct KktPlan;
  std::shared_ptr<KktPlan> m_kktPlan;
  // Whether the last getKktSystem left block 0 compressed (assembled by m_kktPlan).
  bool m_kktCompressed = false;
  std::vector<StageOutcome> m_stageOutcomes;

 private:
  // Deletes the freezers' costs that still live (a cost whose variable left the
  // problem has deleted itself) and clears them.
  void deleteFreezeCosts();
  bool isLiveCost(const CostFunction* c) const;
  void addToLists(Variable* v, int id);
  // Throws "Index out of range" unless 0 <= stage < stage count.
  void checkStage(int stage) const;
  // Block 0 of a single problem without constraints, summed in cost-function order into
  // the slots of m_kktPlan; false when the system is not of that kind.
  bool assembleCostsByPlan(ember_solver::ProtoSparse* lhs, ember_solver::ProtoSparse* rhs, bool evaluate);
  template <class Collection, class Getter>
  Collection collectByName(const std::string& typeName, Getter sets) const;
};

}  // namespace embercore
