// Assembly of the linearised optimality (KKT) system of a problem, optionally coupled
// with a second problem, the diagonal balancing, the dense switch and the kept system.
#include <algorithm>
#include <cmath>
#include <map>

#include "ember_largepages.h"
#include "ember_solver.h"
#include "embercore_errors.h"
#include "embercore_problem.h"
#include "embercore_stagesolver.h"
#include "zorvek_path.h"

namespace embercore {

using ember_solver::ProtoSparse;

namespace {

const double kEpsilon = 2.220446049250313e-16;

// Splits a and b into a only, b only and both.
template <class Collection>
void intersect(const Collection& a, const Collection& b, Collection& onlyA, Collection& onlyB, Collection& both) {
  onlyA.clear(), onlyB.clear(), both.clear();
  if (&a == &b) {
    both = a;
    return;
  }
  for (auto* c : a) (b.count(c) ? both : onlyA).insert(c);
  for (auto* c : b)
    if (!a.count(c)) onlyB.insert(c);
}

template <class Collection>
size_t valueSize(const Collection& c) {
  size_t n = 0;
  for (const auto* x : c) n += x->sizeOfValue();
  return n;
}

bool holds(const Problem* p, const Variable* v) { return p->m_ids.count(const_cast<Variable*>(v)) != 0; }

}  // namespace

template <class C>
size_t Problem::getKktIndices(const Problem* self, const Problem* other, const C& c, KktIndexItems& items) {
  items.clear();
  items.reserve(c.sizeOfIncrement());
  uint32_t local = 0;
  for (const Variable* v : c.m_variables) {
    const uint32_t s = static_cast<uint32_t>(v->sizeOfIncrement());
    int32_t block = 0;
    bool skip = false;
    if (other) {
      if (holds(self, v))
        block = 0;
      else if (holds(other, v))
        block = 1;
      else
        skip = true;
    }
    if (!skip && v->hasKktOffset())
      for (uint32_t j = 0; j < s; ++j)
        items.push_back(KktIndexItem{static_cast<uint64_t>(v->kktOffset()) + j, local + j, block});
    local += s;
  }
  return local;
}

template size_t Problem::getKktIndices<CostFunction>(const Problem*, const Problem*, const CostFunction&,
                                                     KktIndexItems&);
template size_t Problem::getKktIndices<EqualityConstraint>(const Problem*, const Problem*,
                                                           const EqualityConstraint&, KktIndexItems&);

void Problem::placeHessian(ProtoSparse* lhs, const zorvek::Matrix& H, const KktIndexItems& items, bool singleProblem,
                           bool squareRoot) {
  if (squareRoot) {
    // H is a factor F (local width x k): k new columns.
    const uint64_t k = H.cols;
    const uint64_t c = lhs[0].cols();
    lhs[0].setSize(lhs[0].rows(), c + k);
    if (!singleProblem) lhs[1].setSize(lhs[1].rows(), c + k);
    for (const KktIndexItem& p : items)
      for (uint64_t j = 0; j < k; ++j) {
        const double v = H(p.local, j);
        if (v != 0.0) lhs[singleProblem ? 0 : p.block].addElement(p.index, c + j, v);
      }
    return;
  }
  for (const KktIndexItem& p : items) {
    const double* row = H.rowPtr(p.local);
    for (const KktIndexItem& q : items) {
      const double v = row[q.local];
      if (v == 0.0) continue;
      if (singleProblem)
        lhs[0].addElement(p.index, q.index, v);
      else if (p.block == q.block)
        lhs[p.block].addElement(p.index, q.index, v);
      else if (p.block == 1)
        lhs[2].addElement(p.index, q.index, v);
    }
  }
}

void Problem::placeJacobian(ProtoSparse* dst, const zorvek::Matrix& M, size_t rowOffset, const KktIndexItems& items,
                            DestinationBlock d, KktDimRhs k) {
  if (d != DestinationRhs && d != DestinationConstraint) return;
  for (size_t r = 0; r < M.rows; ++r) {
    const uint64_t row = rowOffset + r;
    for (const KktIndexItem& item : items) {
      const double v = M(r, item.local);
      if (v == 0.0) continue;
      if (d == DestinationRhs) {
        dst[item.block].addElement(item.index, row, v);
      } else if (item.block == static_cast<int32_t>(k)) {
        dst[2].addElement(item.index, row, v);
      } else {
        dst[item.block].addElement(row, item.index, v);
        dst[item.block].addElement(item.index, row, v);
      }
    }
  }
}

void Problem::placeJacobian(ProtoSparse* dst, const zorvek::Vector& v, size_t rowOffset, const KktIndexItems& items,
                            DestinationBlock d, KktDimRhs k) {
  const zorvek::Matrix m(1, v.size, v.size, v.data, ZV_DATA_BORROWED);
  placeJacobian(dst, m, rowOffset, items, d, k);
}

void Problem::accumulateDual(zorvek::Vector* g, const zorvek::Vector& dual, const zorvek::Matrix& J,
                             const KktIndexItems& items) {
  for (size_t i = 0; i < J.rows; ++i)
    for (const KktIndexItem& item : items) g[item.block][item.index] += J(i, item.local) * dual[i];
}

// ---- Assembly by plan ----------------------------------------------------------------------

// One variable of a cost function in the system: its offset there, its first column in
// the cost function's local matrices, its size.
struct KktRun {
  uint64_t offset;
  uint32_t local;
  uint32_t size;
  bool operator==(const KktRun& o) const noexcept {
    return offset == o.offset && local == o.local && size == o.size;
  }
};

// Every variable's columns hold the same rows: those of the variables it shares a cost
// function with, in offset order. The structural pattern is the union of the cost
// functions' variable blocks; a slot whose sum is below the merge limit is left out of
// the assembled list, as compress would leave it.
struct Problem::KktPlan {
  uint64_t size = 0;
  // The numbering (Problem::s_numbering) the plan was last checked against.
  uint64_t numbering = ~uint64_t(0);
  std::vector<CostFunction*> costs;
  std::vector<uint32_t> runBegin;  // per cost function, into runs (one past: the next)
  std::vector<KktRun> runs;
  std::vector<uint32_t> pairBegin;  // per cost function, into pairPos
  std::vector<uint32_t> pairPos;    // per (row run, column run): first row's place in the column
  std::vector<uint64_t> colStart;   // per column, its first slot (size + 1)
  std::vector<uint32_t> rowOf;      // per slot, its row
  std::vector<double> values;       // per slot, the sum
  // Whether the sums below the diagonal may be taken from their mirror images above it:
  // no cost function names a variable twice (each slot then gets one term per cost
  // function, in the same order from both sides).
  bool mirrorable = false;
  std::vector<uint64_t> cursor;  // emit's scratch: per column, its next slot above the diagonal

  static void runsOf(const CostFunction& c, std::vector<KktRun>& out) {
    uint32_t local = 0;
    for (const Variable* v : c.m_variables) {
      const uint32_t s = static_cast<uint32_t>(v->sizeOfIncrement());
      if (v->hasKktOffset() && s) out.push_back(KktRun{static_cast<uint64_t>(v->kktOffset()), local, s});
      local += s;
    }
  }

  bool matches(const CostFunctionCollection& list, uint64_t n, std::vector<KktRun>& scratch) const {
    if (n != size || list.size() != costs.size()) return false;
    size_t k = 0;
    for (const CostFunction* c : list) {
      if (c != costs[k]) return false;
      scratch.clear();
      runsOf(*c, scratch);
      const size_t b = runBegin[k], e = runBegin[k + 1];
      if (scratch.size() != e - b || !std::equal(scratch.begin(), scratch.end(), runs.begin() + b)) return false;
      ++k;
    }
    return true;
  }

  void build(const CostFunctionCollection& list, uint64_t n) {
    size = n;
    costs.assign(list.begin(), list.end());
    runs.clear();
    runBegin.assign(1, 0);
    mirrorable = true;
    for (const CostFunction* c : costs) {
      const size_t first = runs.size();
      runsOf(*c, runs);
      for (size_t i = first; i < runs.size(); ++i)
        for (size_t j = first; j < i; ++j)
          if (runs[i].offset == runs[j].offset) mirrorable = false;
      runBegin.push_back(static_cast<uint32_t>(runs.size()));
    }
    // Variables by first offset, and the variable of every run.
    std::vector<int64_t> varAt(n, -1);
    std::vector<uint32_t> varSize, runVar(runs.size());
    std::vector<uint64_t> varOffset;
    for (size_t j = 0; j < runs.size(); ++j) {
      const KktRun& r = runs[j];
      if (varAt[r.offset] < 0) {
        varAt[r.offset] = static_cast<int64_t>(varSize.size());
        varSize.push_back(r.size);
        varOffset.push_back(r.offset);
      }
      runVar[j] = static_cast<uint32_t>(varAt[r.offset]);
    }
    const size_t vars = varSize.size();
    // The cost functions of each variable, in cost-function order (flat, by variable).
    std::vector<size_t> costsBegin(vars + 1, 0);
    for (uint32_t v : runVar) ++costsBegin[v + 1];
    for (size_t v = 0; v < vars; ++v) costsBegin[v + 1] += costsBegin[v];
    std::vector<uint32_t> costsOf(runs.size());
    {
      std::vector<size_t> at(costsBegin.begin(), costsBegin.end() - 1);
      for (size_t k = 0; k < costs.size(); ++k)
        for (uint32_t j = runBegin[k]; j < runBegin[k + 1]; ++j) costsOf[at[runVar[j]]++] = static_cast<uint32_t>(k);
    }
    // The row blocks of each variable's columns: the variables it shares a cost function
    // with, in offset order, each with its first row's place in the column.
    std::vector<size_t> blocksBegin(vars + 1, 0);
    std::vector<uint32_t> blockVar, blockPlace;
    std::vector<uint32_t> colLength(vars);
    {
      std::vector<size_t> seen(vars, ~size_t(0));
      for (size_t v = 0; v < vars; ++v) {
        const size_t first = blockVar.size();
        for (size_t c = costsBegin[v]; c < costsBegin[v + 1]; ++c) {
          const uint32_t k = costsOf[c];
          for (uint32_t i = runBegin[k]; i < runBegin[k + 1]; ++i) {
            const uint32_t w = runVar[i];
            if (seen[w] == v) continue;
            seen[w] = v;
            blockVar.push_back(w);
          }
        }
        std::sort(blockVar.begin() + static_cast<std::ptrdiff_t>(first), blockVar.end(),
                  [&](uint32_t a, uint32_t b) { return varOffset[a] < varOffset[b]; });
        uint32_t place = 0;
        for (size_t t = first; t < blockVar.size(); ++t) {
          blockPlace.push_back(place);
          place += varSize[blockVar[t]];
        }
        colLength[v] = place;
        blocksBegin[v + 1] = blockVar.size();
      }
    }
    colStart.assign(n + 1, 0);
    for (size_t v = 0; v < vars; ++v)
      for (uint32_t k = 0; k < varSize[v]; ++k) colStart[varOffset[v] + k + 1] = colLength[v];
    for (uint64_t c = 0; c < n; ++c) colStart[c + 1] += colStart[c];
    ember_solver::reserveLarge(rowOf, colStart[n]);
    rowOf.resize(colStart[n]);
    for (size_t v = 0; v < vars; ++v)
      for (uint32_t k = 0; k < varSize[v]; ++k) {
        uint64_t slot = colStart[varOffset[v] + k];
        for (size_t t = blocksBegin[v]; t < blocksBegin[v + 1]; ++t) {
          const uint64_t o = varOffset[blockVar[t]];
          for (uint32_t r = 0; r < varSize[blockVar[t]]; ++r) rowOf[slot++] = static_cast<uint32_t>(o + r);
        }
      }
    pairBegin.assign(1, 0);
    pairPos.clear();
    size_t pairs = 0;
    for (size_t k = 0; k < costs.size(); ++k) {
      const size_t r = runBegin[k + 1] - runBegin[k];
      pairs += r * r;
    }
    ember_solver::reserveLarge(pairPos, pairs);
    for (size_t k = 0; k < costs.size(); ++k) {
      for (uint32_t j = runBegin[k]; j < runBegin[k + 1]; ++j) {
        const size_t v = runVar[j];
        const auto begin = blockVar.begin() + static_cast<std::ptrdiff_t>(blocksBegin[v]);
        const auto end = blockVar.begin() + static_cast<std::ptrdiff_t>(blocksBegin[v + 1]);
        for (uint32_t i = runBegin[k]; i < runBegin[k + 1]; ++i) {
          const uint64_t o = runs[i].offset;
          const auto at = std::lower_bound(begin, end, o, [&](uint32_t w, uint64_t x) { return varOffset[w] < x; });
          pairPos.push_back(blockPlace[static_cast<size_t>(at - blockVar.begin())]);
        }
      }
      pairBegin.push_back(static_cast<uint32_t>(pairPos.size()));
    }
    ember_solver::reserveLarge(values, rowOf.size());
    values.assign(rowOf.size(), 0.0);
  }

  // H of cost function k into the slots, column run by column run.
  void add(size_t k, const zorvek::Matrix& H) {
    const uint32_t b = runBegin[k], e = runBegin[k + 1];
    const uint32_t* pos = pairPos.data() + pairBegin[k];
    double* sums = values.data();
    for (uint32_t j = b; j < e; ++j) {
      const KktRun& cr = runs[j];
      for (uint32_t i = b; i < e; ++i, ++pos) {
        const KktRun& rr = runs[i];
        for (uint32_t cj = 0; cj < cr.size; ++cj) {
          double* slot = sums + colStart[cr.offset + cj] + *pos;
          const double* h = H.data + rr.local * H.stride + cr.local + cj;
          for (uint32_t ri = 0; ri < rr.size; ++ri) slot[ri] += h[ri * H.stride];
        }
      }
    }
  }

  // The same for the slots on and above the diagonal only; false (the sums partly made)
  // when H is not its own transpose there, so that the mirror images would differ.
  bool addUpper(size_t k, const zorvek::Matrix& H) {
    const uint32_t b = runBegin[k], e = runBegin[k + 1];
    const uint32_t* pos = pairPos.data() + pairBegin[k];
    double* sums = values.data();
    const size_t stride = H.stride;
    for (uint32_t j = b; j < e; ++j) {
      const KktRun& cr = runs[j];
      for (uint32_t i = b; i < e; ++i, ++pos) {
        const KktRun& rr = runs[i];
        if (rr.offset > cr.offset) continue;  // below the diagonal: another run, or the run itself
        for (uint32_t cj = 0; cj < cr.size; ++cj) {
          double* slot = sums + colStart[cr.offset + cj] + *pos;
          const double* h = H.data + rr.local * stride + cr.local + cj;
          const double* m = H.data + (cr.local + cj) * stride + rr.local;
          // Within a variable's own block the rows up to the column's.
          const uint32_t rows = rr.offset == cr.offset ? cj + 1 : rr.size;
          for (uint32_t ri = 0; ri < rows; ++ri) {
            const double v = h[ri * stride];
            if (!(v == m[ri])) return false;
            slot[ri] += v;
          }
        }
      }
    }
    return true;
  }

  // The kept sums as triplets in column-major order.
  // mirrored: the sums below the diagonal are those of their mirror images (addUpper).
  void emit(std::vector<ember_solver::MatrixElement>& out, bool mirrored) {
    // Appended into kept capacity: no zero fill of elements about to be written. Each
    // element is written in place (one built on the stack and copied stalls the loop).
    out.clear();
    ember_solver::reserveLarge(out, values.size());
    const uint64_t* start = colStart.data();
    const uint32_t* rows = rowOf.data();
    const double* sums = values.data();
    auto put = [&out](uint32_t row, uint32_t col, double v) {
      if (std::fabs(v) < ember_solver::kMergeDropBelow) return;
      ember_solver::MatrixElement& e = out.emplace_back();
      e.row = row;
      e.col = col;
      e.value = v;
    };
    if (!mirrored) {
      for (uint64_t c = 0; c < size; ++c)
        for (uint64_t t = start[c], end = start[c + 1]; t < end; ++t) put(rows[t], static_cast<uint32_t>(c), sums[t]);
      return;
    }
    // Row r of column c below the diagonal is row c of column r: column r's rows above its
    // diagonal come up in order as c grows.
    cursor.assign(colStart.begin(), colStart.end() - 1);
    uint64_t* next = cursor.data();
    for (uint64_t c = 0; c < size; ++c)
      for (uint64_t t = start[c], end = start[c + 1]; t < end; ++t) {
        const uint32_t r = rows[t];
        put(r, static_cast<uint32_t>(c), r <= c ? sums[t] : sums[next[r]++]);
      }
  }
};

bool Problem::assembleCostsByPlan(ProtoSparse* lhs, ProtoSparse* rhs, bool evaluate) {
  if (lhs[0].isDense() || !rhs[0].isDense() || m_incrementSize > UINT32_MAX) return false;
  if (!m_kktPlan) m_kktPlan = std::make_shared<KktPlan>();
  KktPlan& plan = *m_kktPlan;
  // Offsets change only when some problem numbers its variables anew.
  const uint64_t numbering = s_numbering.load(std::memory_order_relaxed);
  if (plan.numbering != numbering || plan.costs.size() != m_costFunctions.size()) {
    std::vector<KktRun> scratch;
    if (!plan.matches(m_costFunctions, m_incrementSize, scratch)) plan.build(m_costFunctions, m_incrementSize);
    plan.numbering = numbering;
  }
  std::fill(plan.values.begin(), plan.values.end(), 0.0);
  zorvek::Matrix& g = *rhs[0].dense();
  bool mirrored = plan.mirrorable;
  size_t k = 0;
  for (CostFunction* c : plan.costs) {
    if (evaluate) {
      c->m_squareRootForm = false;
      c->eval();
    }
    if (mirrored && !plan.addUpper(k, c->m_hessian)) {
      // Not symmetric: every sum from the start, both triangles.
      mirrored = false;
      std::fill(plan.values.begin(), plan.values.end(), 0.0);
      for (size_t i = 0; i < k; ++i) plan.add(i, plan.costs[i]->m_hessian);
    }
    if (!mirrored) plan.add(k, c->m_hessian);
    const zorvek::Vector& grad = c->m_gradient;
    for (uint32_t r = plan.runBegin[k]; r < plan.runBegin[k + 1]; ++r) {
      const KktRun& run = plan.runs[r];
      for (uint32_t i = 0; i < run.size; ++i) {
        const double v = grad[run.local + i];
        if (v != 0.0) g(run.offset + i, 0) += v;
      }
    }
    ++k;
  }
  plan.emit(lhs[0].elements(), mirrored);
  return true;
}

void Problem::getKktSystem(Problem* other, ProtoSparse* lhs, ProtoSparse* rhs, bool withConstraints,
                           bool reuseEvaluation) {
  CostFunctionCollection unionCosts;
  const CostFunctionCollection* costs = &m_costFunctions;
  bool evaluate = true;
  size_t n = 0, m = 0;
  if (other) {
    other->m_indexCachesValid = false;
    updateIndexCaches(nullptr, nullptr);
    other->updateIndexCaches(&m_costFunctions, &m_equalityConstraints);
    unionCosts = m_costFunctions;
    unionCosts.insert(other->m_costFunctions.begin(), other->m_costFunctions.end());
    costs = &unionCosts;
    n = m_incrementSize;
    m = other->m_incrementSize;
  } else {
    if (reuseEvaluation && m_indexCachesValid)
      evaluate = false;
    else
      updateIndexCaches(nullptr, nullptr);
    n = m_incrementSize;
  }

  EqualityConstraintCollection thisOnly, otherOnly, both;
  if (withConstraints) {
    if (other)
      intersect(m_equalityConstraints, other->m_equalityConstraints, thisOnly, otherOnly, both);
    else
      thisOnly = m_equalityConstraints;
  }
  if (m_sqrtKkt && (!thisOnly.empty() || !otherOnly.empty() || !both.empty()))
    zorvek::throwError("", EMBERCORE_MSG_SQRT_CONSTRAINTS);

  const size_t N0 = n + valueSize(thisOnly) + valueSize(both);
  const size_t N1 = m + valueSize(otherOnly);
  if (m_sqrtKkt) {
    lhs[0].setSize(N0, 0);
    lhs[1].setSize(N1, 0);
  } else {
    lhs[0].setSize(N0, N0);
    lhs[1].setSize(N1, N1);
    lhs[2].setSize(N1, N0);
    lhs[2].clear();
  }
  lhs[0].clear();
  lhs[1].clear();
  rhs[0].setSize(N0, 1);
  rhs[1].setSize(N1, 1);
  rhs[0].clear();
  rhs[1].clear();
  zorvek::Vector g[2] = {zorvek::Vector(n), zorvek::Vector(m)};

  const bool single = other == nullptr;
  KktIndexItems items;
  const bool byPlan = single && !m_sqrtKkt && thisOnly.empty() && assembleCostsByPlan(lhs, rhs, evaluate);
  m_kktCompressed = byPlan;
  if (!byPlan) {
    for (CostFunction* c : *costs) {
      getKktIndices(this, other, *c, items);
      if (evaluate) {
        c->m_squareRootForm = m_sqrtKkt;
        c->eval();
      }
      placeHessian(lhs, c->m_hessian, items, single, m_sqrtKkt);
      placeJacobian(rhs, c->m_gradient, 0, items, DestinationRhs, KktDimNone);
    }
  }

  auto placeConstraints = [&](const EqualityConstraintCollection& set, size_t rowCounter, KktDimRhs k,
                              ProtoSparse& valueTarget) {
    for (EqualityConstraint* c : set) {
      const size_t width = getKktIndices(this, other, *c, items);
      c->eval();
      const zorvek::Vector& dual = c->dual();
      zorvek::Matrix H(width, width);
      if (width) H.setKronHorVecMulIdMulMat(dual, c->m_hessian);
      placeHessian(lhs, H, items, single, false);
      placeJacobian(lhs, c->m_jacobian, rowCounter, items, DestinationConstraint, k);
      accumulateDual(g, dual, c->m_jacobian, items);
      valueTarget.addDenseVector(c->m_value, rowCounter, 0, ProtoSparse::Column);
      rowCounter += c->sizeOfValue();
    }
    return rowCounter;
  };
  size_t row = placeConstraints(thisOnly, n, KktDimNone, rhs[0]);
  placeConstraints(both, row, KktDimCoupling, rhs[0]);
  placeConstraints(otherOnly, m, KktDimNone, rhs[1]);

  for (int k = 0; k < 2; ++k) {
    if (!rhs[k].rows() || !rhs[k].cols()) continue;
    rhs[k].addDenseVector(g[k], 0, 0, ProtoSparse::Column);
    rhs[k].scalarMultiplication(-1.0);
  }
}

// ---- Balancing ---------------------------------------------------------------------------

bool Problem::balance(ProtoSparse& lhs0) {
  zorvek::Vector d;
  lhs0.getDiagonal(d);
  auto mean = [&d](const Variable* v) {
    const size_t o = static_cast<size_t>(v->kktOffset()), s = v->sizeOfIncrement();
    double sum = 0.0;
    for (size_t k = 0; k < s && o + k < d.size; ++k) sum += std::fabs(d[o + k]);
    return s ? sum / static_cast<double>(s) : 0.0;
  };
  if (m_autoBalanceMode != AutoBalanceOnce) {
    bool needed = false;
    for (const auto& entry : m_ids) {
      if (!entry.first->hasKktOffset()) continue;
      const double mv = mean(entry.first);
      if (mv > kEpsilon && (mv > 100000.0 || mv < 1e-5)) {
        needed = true;
        break;
      }
    }
    if (!needed) return false;
  }
  for (const auto& entry : m_ids) {
    Variable* v = entry.first;
    if (!v->hasKktOffset()) continue;
    const double mv = mean(v);
    if (mv > kEpsilon)
      v->incrementScale /= std::sqrt(mv);
    else
      v->incrementScale = 1.0;
  }
  return true;
}

void Problem::autoBalance(int iteration, ProtoSparse* lhs, ProtoSparse* rhs) {
  if (iteration != 2 || m_sqrtKkt) return;
  if (m_autoBalanceMode == AutoBalanceAlways || (m_autoBalanceMode == AutoBalanceOnce && !m_autoBalanced)) {
    if (balance(lhs[0])) {
      m_autoBalanced = true;
      getKktSystem(nullptr, lhs, rhs, true, false);
    }
  }
}

void Problem::setAutoBalanceMode(AutoBalanceMode mode) {
  m_autoBalanceMode = mode;
  m_autoBalanced = false;
}

void Problem::makeDense(bool dense) {
  if (dense == m_denseMode) return;
  m_denseMode = dense;
  if (dense)
    m_defaultStageSolver = std::make_shared<DenseSolver>(this, new ember_solver::Solver(1));
  else
    m_defaultStageSolver = std::make_shared<SsNewton>(this, new ember_solver::Solver(3));
}

// ---- Kept system ---------------------------------------------------------------------------

void Problem::saveKkt(ProtoSparse* lhs, ProtoSparse* rhs) {
  if (!m_keepLastKktSystem) return;
  lhs[0].toDenseMatrix(m_lastKktMatrix, false);
  if (rhs[0].isDense())
    rhs[0].toDenseVector(m_lastKktRhs);
  else
    ZvVector_assign(&m_lastKktRhs, 0, nullptr);
  std::map<uint64_t, int> byOffset;
  bool outside = false;
  int outsideId = 0;
  for (const auto& entry : m_ids) {
    if (entry.first->hasKktOffset()) {
      byOffset[static_cast<uint64_t>(entry.first->kktOffset())] = entry.second;
    } else {
      outside = true;
      outsideId = entry.second;
    }
  }
  m_lastKktDescription.clear();
  for (const auto& e : byOffset)
    m_lastKktDescription +=
        zorvek::_xprintf_b("%d: %s\n", 65500, static_cast<int>(e.first), getVariableName(e.second).c_str());
  if (outside) m_lastKktDescription += zorvek::_xprintf_b("%d: %s\n", 65500, -1, getVariableName(outsideId).c_str());
}

void Problem::getLastKktSystem(ZvMatrix& m, ZvVector& v, std::string& description) const {
  static_cast<zorvek::Matrix&>(m) = m_lastKktMatrix;
  static_cast<zorvek::Vector&>(v) = m_lastKktRhs;
  description = m_lastKktDescription;
}

void Problem::clearLastKktSystem() {
  m_lastKktMatrix = zorvek::Matrix();
  m_lastKktRhs = zorvek::Vector();
  m_lastKktDescription.clear();
}

// ---- Square-root form ------------------------------------------------------------------------

void Problem::stackKktSystemSqrt(ProtoSparse* lhs, zorvek::Matrix& S) {
  const uint64_t r0 = lhs[0].rows(), c0 = lhs[0].cols(), r1 = lhs[1].rows(), c1 = lhs[1].cols();
  const bool two = lhs[1].isDense() ? (r1 && c1) : !lhs[1].elements().empty();
  if (two) {
    S = zorvek::Matrix(c0 + c1, r0 + r1);
    if (S.rows && S.cols) {
      ZvMatrix_setZero(&S);
      lhs[0].toDenseMatrix(S, true, 0, 0, false);
      lhs[1].toDenseMatrix(S, true, 0, r0, false);
    }
  } else {
    S = zorvek::Matrix(c0, r0);
    if (S.rows && S.cols) {
      ZvMatrix_setZero(&S);
      lhs[0].toDenseMatrix(S, true, 0, 0, false);
    }
  }
}

void Problem::triangulariseKktSystemSqrt(ProtoSparse* lhs, zorvek::Matrix& R) {
  zorvek::Matrix S;
  stackKktSystemSqrt(lhs, S);
  const size_t n = S.cols;
  if (S.rows < n) {
    // Fewer factor columns than unknowns: pad with zero rows so R is square.
    zorvek::Matrix padded(n, n);
    ZvMatrix_setZero(&padded);
    if (S.rows) padded.setSub_mat(S, 0, 0, S.rows, n, 0, 0);
    S = std::move(padded);
  }
  if (S.rows && S.cols) S.setQRdecomposition();
  R = zorvek::Matrix(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) R(i, j) = j >= i ? S(i, j) : 0.0;
}

}  // namespace embercore
