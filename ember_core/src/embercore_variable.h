// Unknowns of the estimation engine: the ordering key, the holding relation between
// variables and their watchers (problems, cost functions, equality constraints), the
// abstract variable with its increment map, and the typed-value bases.
//
// A variable lives while something watches it. When the last watcher lets go it is
// deleted; when the last problem lets go it first drops every cost function and
// constraint that still uses it, and those delete themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <typeinfo>

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_tensor.h"
#include "zorvek_variant.h"
#include "zorvek_vector.h"

namespace embercore {

class CostFunction;
class EqualityConstraint;
class Problem;

// Creation serials: one counter for variables, cost functions and constraints, so that
// two runs of the same program number them alike whatever the heap addresses.
uint64_t nextSerial() noexcept;

// Ordering keys: the object's address, and its creation serial.
class SequenceNumber {
 public:
  SequenceNumber() noexcept : m_serial(nextSerial()) {}
  SequenceNumber(const SequenceNumber&) noexcept : m_serial(nextSerial()) {}
  SequenceNumber& operator=(const SequenceNumber&) noexcept { return *this; }
  virtual ~SequenceNumber() = default;
  uintptr_t sequenceNumber() const noexcept { return reinterpret_cast<uintptr_t>(this); }
  static bool before(const SequenceNumber* a, const SequenceNumber* b) noexcept {
    return a->sequenceNumber() < b->sequenceNumber();
  }
  static void resetObjectCounter() noexcept {}

  uint64_t serial() const noexcept { return m_serial; }
  static bool createdBefore(const SequenceNumber* a, const SequenceNumber* b) noexcept {
    return a->m_serial < b->m_serial;
  }

 private:
  uint64_t m_serial;
};

// Type identities compare by their run-time names.
inline bool sameType(const std::type_info& a, const std::type_info& b) noexcept {
  return std::strcmp(a.name(), b.name()) == 0;
}

template <class T>
class Watcher;

template <class T>
class Watched {
 public:
  typedef std::set<Watcher<T>*> WatcherSet;

  virtual ~Watched() = default;
  // true: the watched object has deleted itself.
  virtual bool handleWatcherRemoved(Watcher<T>* watcher) { return false; }
  virtual void handleWatcherAdded(Watcher<T>* watcher) {}

  WatcherSet watchers;
};

template <class T>
class Watcher {
 public:
  struct WatchedItem {
    T* item;
    typename Watched<T>::WatcherSet::iterator position;
  };
  struct ItemOrder {
    bool operator()(const WatchedItem& a, const WatchedItem& b) const noexcept {
      return std::less<T*>()(a.item, b.item);
    }
  };
  typedef std::set<WatchedItem, ItemOrder> WatchedItemSet;

  explicit Watcher(uint64_t kind) noexcept : watcherKind(kind) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  virtual ~Watcher() { removeAll(); }
  virtual void handleWatchedDropped(T* item) {}

  // Starts watching item; watching it again changes nothing but the notification.
  void watch(T* item) {
    auto pos = item->watchers.insert(this).first;
    item->handleWatcherAdded(this);
    watchedItems.insert(WatchedItem{item, pos});
  }

  // Inserts at hint; returns the new or equal existing item.
  typename WatchedItemSet::iterator watch(T* item, typename WatchedItemSet::const_iterator hint) {
    auto pos = item->watchers.insert(this).first;
    item->handleWatcherAdded(this);
    return watchedItems.insert(hint, WatchedItem{item, pos});
  }

  bool isWatching(const T* item) const {
    return watchedItems.count(WatchedItem{const_cast<T*>(item), {}}) != 0;
  }

  // Lets go of every watched item in address order; an item left unwatched that did
  // not delete itself is deleted.
  void removeAll() {
    while (!watchedItems.empty()) {
      const WatchedItem wi = *watchedItems.begin();
      watchedItems.erase(watchedItems.begin());
      release(wi);
    }
  }

  // Forgets item without telling it (it has dropped this watcher itself).
  void forget(T* item) { watchedItems.erase(WatchedItem{item, {}}); }

  WatchedItemSet watchedItems;
  uint64_t watcherKind;

 protected:
  // Lets go of one item whose entry is no longer in watchedItems.
  void release(const WatchedItem& wi) {
    T* v = wi.item;
    v->watchers.erase(wi.position);
    const bool deleted = v->handleWatcherRemoved(this);
    if (!deleted && v->watchers.empty()) delete v;
  }
};

class Variable : public SequenceNumber, public Watched<Variable> {
 public:
  typedef std::set<CostFunction*> CostFunctionSet;
  typedef std::set<EqualityConstraint*> EqualityConstraintSet;
  typedef std::set<Problem*> ProblemSet;

  Variable();
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;
  ~Variable() override;

  virtual void applyIncrement(const zorvek::Vector& increment, size_t offset) = 0;
  virtual size_t sizeOfIncrement() const = 0;
  virtual const size_t* shapeOfValue() const = 0;
  virtual size_t orderOfValue() const = 0;
  virtual std::string typeName() const = 0;
  virtual zorvek::Vector vectorValue() const = 0;
  virtual size_t sizeOfVectorValue() const;
  virtual zorvek::Matrix matrixValue() const = 0;
  virtual zorvek::Tensor tensorValue() const = 0;
  virtual zorvek::Variant variantValue() const = 0;
  virtual void fromVariantValue(const zorvek::Variant& value) = 0;
  virtual void calculateIncrement(zorvek::Vector& increment, const zorvek::Vector& target,
                                  double factor) const = 0;
  virtual void setVectorValue(const zorvek::Vector& value);
  virtual void setMatrixValue(const zorvek::Matrix& value);
  virtual void setTensorValue(const zorvek::Tensor& value);
  virtual Variable* clone() const = 0;
  virtual void fillApplyIncrementJacobian(zorvek::Matrix& jacobian, double factor) const = 0;
  virtual void fillApplyIncrementHessian(zorvek::Matrix& hessian, double factor) const = 0;
  virtual zorvek::Matrix applyIncrementJacobian() const = 0;
  virtual zorvek::Matrix applyIncrementHessian() const = 0;
  virtual bool applyIncrementHessianIsZero() const { return false; }
  virtual bool haveType(const std::type_info& type) const;
  void handleWatcherAdded(Watcher<Variable>* watcher) override;
  bool handleWatcherRemoved(Watcher<Variable>* watcher) override;

  // standardDeviation = incrementScale · deviations[offset ...], as long as it is.
  void applyStandardDeviation(const zorvek::Vector& deviations, size_t offset);
  std::string decorate() const;

  // KKT offset as the problem keeps it (negative: not in the system).
  bool hasKktOffset() const noexcept { return incrementIndex >= 0; }
  int32_t kktOffset() const noexcept { return incrementIndex; }

  double incrementScale;
  int32_t incrementIndex;
  CostFunctionSet costFunctions;
  EqualityConstraintSet equalityConstraints;
  ProblemSet problems;
  zorvek::Vector standardDeviation;

  static std::atomic<uint32_t> s_created;
  static std::atomic<uint32_t> s_destroyed;

 protected:
  // Sizes standardDeviation to sizeOfIncrement() zeros when its length differs.
  void sizeStandardDeviation();
  // New rows x cols matrices filled by the fill operations with factor 1.
  zorvek::Matrix newJacobian(size_t rows, size_t cols) const;
  zorvek::Matrix newHessian(size_t rows, size_t cols) const;
};

// The base through which cost functions take any vector variable.
class GenericVectorVariable : public Variable {
 public:
  bool haveType(const std::type_info& type) const override;
  virtual void setValue(const zorvek::Vector& value) = 0;
  virtual const zorvek::Vector& value() const = 0;
};

// Typed value over Variable (scalar, matrix, quaternion).
template <class T, class Base, class S>
class VariableT;

template <class T, class S>
class VariableT<T, Variable, S> : public Variable {
 public:
  const T& value() const noexcept { return m_value; }
  zorvek::Variant variantValue() const override { return zorvek::Variant(m_value); }
  bool haveType(const std::type_info& type) const override {
    return sameType(type, typeid(VariableT)) || Variable::haveType(type);
  }
  virtual void setValue(const T& value) {
    if (&value != &m_value) m_value = value;
  }

 protected:
  VariableT() = default;
  explicit VariableT(const T& value) : m_value(value) {}
  T m_value{};
};

// Fixed-size vector value.
template <ZvSize N>
class VariableT<zorvek::VectorF<N>, GenericVectorVariable, zorvek::Vector>
    : public GenericVectorVariable {
 public:
  using GenericVectorVariable::setValue;
  const zorvek::VectorF<N>& value() const override { return m_value; }
  zorvek::Variant variantValue() const override {
    return zorvek::Variant(static_cast<const ZvVector&>(m_value));
  }
  bool haveType(const std::type_info& type) const override {
    return sameType(type, typeid(VariableT)) || GenericVectorVariable::haveType(type);
  }
  virtual void setValue(const zorvek::VectorF<N>& value) { m_value = value; }

 protected:
  VariableT() { ZvVector_setZero(&m_value); }
  zorvek::VectorF<N> m_value;
};

}  // namespace embercore
