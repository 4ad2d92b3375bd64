/*
 * Holds what variables of all kinds share: scaled increments and deviations, value access through
 * variants, and the record of who watches them. Watchers are sorted by kind into cost functions,
 * constraints and problems as they are added and removed. The problems decide the lifetime: a
 * variable that leaves its last problem drops its other watchers and deletes itself. Variables
 * must therefore live on the heap once a problem watches them.
 */
#include "embercore_variable.h"

#include "embercore_costfunction.h"
#include "embercore_problem.h"
#include "zorvek_path.h"

namespace embercore {

std::atomic<uint32_t> Variable::s_created{0};
std::atomic<uint32_t> Variable::s_destroyed{0};

uint64_t nextSerial() noexcept {
  static std::atomic<uint64_t> counter{0};
  // Relaxed order is enough, as the atomic add alone makes the numbers distinct; it orders no
  // other memory between threads.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

Variable::Variable() : incrementScale(1.0), incrementIndex(-1) { ++s_created; }

Variable::~Variable() { ++s_destroyed; }

size_t Variable::sizeOfVectorValue() const {
  const size_t order = orderOfValue();
  const size_t* shape = shapeOfValue();
  // Starting from 1 gives a value of order 0 the size 1; a shape of 2 by 3 gives 6.
  size_t n = 1;
  for (size_t k = 0; k < order; ++k) n *= shape[k];
  return n;
}

void Variable::setVectorValue(const zorvek::Vector& value) { fromVariantValue(zorvek::Variant(value)); }

void Variable::setMatrixValue(const zorvek::Matrix& value) { fromVariantValue(zorvek::Variant(value)); }

void Variable::setTensorValue(const zorvek::Tensor& value) { fromVariantValue(zorvek::Variant(value)); }

bool Variable::haveType(const std::type_info& type) const { return sameType(type, typeid(Variable)); }

bool GenericVectorVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(GenericVectorVariable)) || Variable::haveType(type);
}

// Depends on the virtual sizeOfIncrement, so a derived class that changes that size has to call
// this in its own constructor. Existing deviations are reset to zero.
void Variable::sizeStandardDeviation() {
  const size_t n = sizeOfIncrement();
  if (standardDeviation.size != n) ZvVector_assign(&standardDeviation, n, nullptr);
  ZvVector_setZero(&standardDeviation);
}

zorvek::Matrix Variable::newJacobian(size_t rows, size_t cols) const {
  zorvek::Matrix j(rows, cols);
  // An empty matrix has no element to write, so the fill is skipped for it.
  if (rows && cols) fillApplyIncrementJacobian(j, 1.0);
  return j;
}

zorvek::Matrix Variable::newHessian(size_t rows, size_t cols) const {
  zorvek::Matrix h(rows, cols);
  if (rows && cols) fillApplyIncrementHessian(h, 1.0);
  return h;
}

// The kind tag has to be compared before the static_cast, which checks nothing itself. A watcher
// of another kind is left out of the three sets.
void Variable::handleWatcherAdded(Watcher<Variable>* watcher) {
  const uint64_t kind = watcher->watcherKind;
  if (kind == CostFunction::kind())
    costFunctions.insert(static_cast<CostFunction*>(watcher));
  else if (kind == EqualityConstraint::kind())
    equalityConstraints.insert(static_cast<EqualityConstraint*>(watcher));
  else if (kind == Problem::kind())
    problems.insert(static_cast<Problem*>(watcher));
}

// Returns true when this variable has been deleted, after which the caller must not touch it.
// Removing a cost function or constraint does not end its life; removing the last problem does.
bool Variable::handleWatcherRemoved(Watcher<Variable>* watcher) {
  const uint64_t kind = watcher->watcherKind;
  if (kind == CostFunction::kind()) {
    costFunctions.erase(static_cast<CostFunction*>(watcher));
    return false;
  }
  if (kind == EqualityConstraint::kind()) {
    equalityConstraints.erase(static_cast<EqualityConstraint*>(watcher));
    return false;
  }
  if (kind != Problem::kind()) return false;
  problems.erase(static_cast<Problem*>(watcher));
  if (!problems.empty()) return false;
  if (watchers.empty()) {
    delete this;
    return true;
  }
  // In no problem any more: drop every remaining watcher; cost functions and
  // constraints delete themselves when told.
  Variable* const self = this;
  // Iterates over a copy, because the loop erases from watchers and the member set is gone once
  // the variable is deleted.
  const WatcherSet remaining = watchers;
  for (Watcher<Variable>* x : remaining) {
    watchers.erase(x);
    const bool deleted = handleWatcherRemoved(x);
    const bool last = watchers.empty();
    x->forget(self);
    // From here on just locals are used, and self serves as a plain pointer value. With three
    // watchers left, the third pass empties the set and deletes.
    if (!deleted && last) delete self;
    x->handleWatchedDropped(self);
    if (deleted || last) return true;
  }
  return true;
}

void Variable::applyStandardDeviation(const zorvek::Vector& deviations, size_t offset) {
  // Reads as many entries as the variable has increments: with size 2, offset 4 and scale 0.5 it
  // stores halves of entries 4 and 5.
  const zorvek::Vector slice(standardDeviation.size, deviations, offset);
  standardDeviation.setScaMulVec(incrementScale, slice);
}

std::string Variable::decorate() const {
  std::string problemList, costList, constraintList;
  const char* sep = "";
  for (const Problem* p : problems) {
    problemList += sep;
    problemList += " [id ";
    problemList += std::to_string(p->getVariableId(this));
    problemList += "] \"";
    problemList += p->getVariableName(this);
    problemList += "\"";
    sep = ", ";
  }
  sep = "";
  for (const CostFunction* c : costFunctions) {
    costList += sep;
    costList += c->typeName();
    sep = ", ";
  }
  sep = "";
  for (const EqualityConstraint* c : equalityConstraints) {
    constraintList += sep;
    constraintList += c->typeName();
    sep = ", ";
  }
  return zorvek::_xprintf_b(
      "[%p] Type: %s Problems(%d): %s CostFunctions(%d): %s EqualityConstraints(%d): %s", 65500,
      static_cast<const void*>(this), typeName().c_str(), static_cast<int>(problems.size()),
      problemList.c_str(), static_cast<int>(costFunctions.size()), costList.c_str(),
      static_cast<int>(equalityConstraints.size()), constraintList.c_str());
}

}  // namespace embercore
