#include "embercore_costfunction.h"

#include <cmath>
#include <vector>

#include "embercore_errors.h"

namespace embercore {

namespace {

template <class C>
int indexOf(const std::vector<Variable*>& variables, const Variable* v) {
  for (size_t k = 0; k < variables.size(); ++k)
    if (variables[k] == v) return static_cast<int>(k);
  return -1;
}

void resizeVector(zorvek::Vector& v, size_t n) {
  if (v.size != n) ZvVector_assign(&v, n, nullptr);
}

void resizeMatrix(zorvek::Matrix& m, size_t rows, size_t cols) {
  if (m.rows != rows || m.cols != cols) ZvMatrix_assign(&m, rows, cols, 0, nullptr, 0);
}

// The weighted Jacobian and residual of the cost being evaluated. The evaluations of a
// thread share one set, grown to the largest cost and never shrunk, so a weighted evaluation
// allocates only while the sizes still grow; an evaluation nested in another one's residual
// gets a set of its own.
struct EvalScratch {
  std::vector<double> weighted, residual;
  bool busy = false;
};

double* sized(std::vector<double>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// H = Jᵀ·J for a Jacobian of M rows (H n x n): each element of the upper triangle summed
// in ascending k from +0, as the general product does, two columns at a time; the lower
// triangle is the mirror image.
template <size_t M>
void setGramOf(zorvek::Matrix& H, const zorvek::Matrix& J) {
  const size_t n = J.cols, sj = J.stride, sh = H.stride;
  const double* a[M];
  for (size_t k = 0; k < M; ++k) a[k] = J.data + k * sj;
  for (size_t i = 0; i < n; ++i) {
    double x[M];
    for (size_t k = 0; k < M; ++k) x[k] = a[k][i];
    double* d = H.data + i * sh;
    size_t c = i;
    for (; c + 2 <= n; c += 2) {
      double s0 = 0.0, s1 = 0.0;
      for (size_t k = 0; k < M; ++k) {
        s0 += x[k] * a[k][c];
        s1 += x[k] * a[k][c + 1];
      }
      d[c] = s0, d[c + 1] = s1;
      H.data[c * sh + i] = s0, H.data[(c + 1) * sh + i] = s1;
    }
    if (c < n) {
      double s0 = 0.0;
      for (size_t k = 0; k < M; ++k) s0 += x[k] * a[k][c];
      d[c] = s0;
      H.data[c * sh + i] = s0;
    }
  }
}

void setGram(zorvek::Matrix& H, const zorvek::Matrix& J) {
  switch (J.rows) {
    case 1: return setGramOf<1>(H, J);
    case 2: return setGramOf<2>(H, J);
    case 3: return setGramOf<3>(H, J);
    default: H.setTransMatMulMat(J);
  }
}

class ScratchUse {
 public:
  ScratchUse() {
    thread_local EvalScratch shared;
    m_scratch = shared.busy ? &m_own : &shared;
    m_scratch->busy = true;
  }
  ~ScratchUse() { m_scratch->busy = false; }
  ScratchUse(const ScratchUse&) = delete;
  ScratchUse& operator=(const ScratchUse&) = delete;
  EvalScratch& operator*() const noexcept { return *m_scratch; }

 private:
  EvalScratch m_own;
  EvalScratch* m_scratch;
};

}  // namespace

// ---- CostFunction ---------------------------------------------------------------------

std::atomic<uint32_t> CostFunction::s_created{0};
std::atomic<uint32_t> CostFunction::s_destroyed{0};

CostFunction::CostFunction()
    : Watcher<Variable>(kind()), m_cost(0.0), m_squareRootForm(false), m_enabled(true) {
  ++s_created;
}

CostFunction::~CostFunction() {
  ++s_destroyed;
  // Let go while this is still a cost function, so the variables unfile it by kind.
  removeAll();
}

void CostFunction::handleWatchedDropped(Variable* variable) { delete this; }

void CostFunction::addVariable(Variable* v) {
  watch(v);
  m_variables.push_back(v);
}

int CostFunction::getVariableIndex(const Variable* v) const { return indexOf<CostFunction>(m_variables, v); }

// ---- RadialCostFunction -----------------------------------------------------------------

RadialCostFunction::RadialCostFunction() : m_inverseStdDev(1, 1) { m_inverseStdDev(0, 0) = 1.0; }

void RadialCostFunction::setStandardDeviation(const zorvek::Matrix& s) {
  zorvek::Matrix w(s.rows, s.cols);
  w.setInverseOf(s);
  m_inverseStdDev = std::move(w);
}

void RadialCostFunction::setStandardDeviation(const zorvek::Vector& s) {
  zorvek::Matrix d(s.size, s.size);
  d.setDiag(s);
  setStandardDeviation(d);
}

zorvek::Matrix RadialCostFunction::getStandardDeviation() const {
  zorvek::Matrix s(m_inverseStdDev.rows, m_inverseStdDev.cols);
  s.setInverseOf(m_inverseStdDev);
  return s;
}

zorvek::Matrix RadialCostFunction::getInformationMatrix() const {
  zorvek::Matrix i(m_inverseStdDev.cols, m_inverseStdDev.cols);
  i.setTransMatMulMat(m_inverseStdDev, m_inverseStdDev);
  return i;
}

void RadialCostFunction::eval() {
  const size_t n = sizeOfIncrement(), m = sizeOfResidual();
  resizeVector(m_gradient, n);
  resizeVector(m_residual, m);
  resizeVector(m_unscaledGradient, n);
  if (m_squareRootForm)
    resizeMatrix(m_hessian, n, m);
  else
    resizeMatrix(m_hessian, n, n);

  // The Jacobian is kept between calls and starts from zeros every time.
  resizeMatrix(m_jacobian, m, n);
  if (m && n) ZvMatrix_setZero(&m_jacobian);
  getResidual(m_residual, m_jacobian);

  const bool scalarWeight = m_inverseStdDev.rows == 1 && m_inverseStdDev.cols == 1;
  const ScratchUse use;
  EvalScratch& scratch = *use;
  zorvek::Matrix wj(m, n, n, scalarWeight ? nullptr : sized(scratch.weighted, m * n), ZV_DATA_BORROWED);
  if (scalarWeight) {
    // A weight of 1 changes no bits.
    const double w = m_inverseStdDev(0, 0);
    if (w != 1.0) {
      if (m_jacobian.rows && m_jacobian.cols) m_jacobian.setScaMulMat(w, m_jacobian);
      m_residual.setScaMulVec(w, m_residual);
    }
  } else {
    if (m && n) wj.setMatMulMat(m_inverseStdDev, m_jacobian);
    zorvek::Vector wr(m, sized(scratch.residual, m), ZV_DATA_BORROWED);
    wr.setMatMulVec(m_inverseStdDev, m_residual);
    m_residual = wr;
  }
  const zorvek::Matrix& j = scalarWeight ? m_jacobian : wj;

  const double s = ZvVector_dotProduct(&m_residual, &m_residual);
  double df = 0.0, d2f = 0.0;
  radialFunction(m_cost, df, d2f, s);

  zorvek::Vector& g = m_unscaledGradient;
  g.setTransMatMulVec(j, m_residual);
  m_gradient.setScaMulVec(2.0 * df, g);

  if (m_squareRootForm) {
    if (n && m) {
      m_hessian.setTransposeOf(j);
      m_hessian.setScaMulMat(std::sqrt(2.0 * df), m_hessian);
    }
    return;
  }
  if (!n) return;
  if (m) {
    // The symmetric form: its mirrored half has the same bits as the full product's.
    setGram(m_hessian, j);
    if (2.0 * df != 1.0) m_hessian.setScaMulMat(2.0 * df, m_hessian);
  } else {
    ZvMatrix_setZero(&m_hessian);
  }
  // With f'' = 0 and a finite g the term adds signed zeros to elements that are never -0
  // (sums from +0, scaled by 2 f' > 0): no bit changes, so it is left out.
  const auto finite = [&g] {
    for (size_t k = 0; k < g.size; ++k)
      if (!std::isfinite(g[k])) return false;
    return true;
  };
  if (2.0 * df + 4.0 * d2f * s > 0.0 && !(d2f == 0.0 && finite())) {
    // H += (4 f'') g gᵀ, element by element.
    const double c = 4.0 * d2f;
    for (size_t r = 0; r < n; ++r) {
      double* h = m_hessian.rowPtr(r);
      const double gr = g[r];
      for (size_t k = 0; k < n; ++k) h[k] = (gr * g[k]) * c + h[k];
    }
  }
}

// ---- EqualityConstraint -----------------------------------------------------------------

std::atomic<uint32_t> EqualityConstraint::s_created{0};
std::atomic<uint32_t> EqualityConstraint::s_destroyed{0};

EqualityConstraint::EqualityConstraint() : Watcher<Variable>(kind()), m_enabled(true) {
  ++s_created;
}

EqualityConstraint::~EqualityConstraint() {
  ++s_destroyed;
  removeAll();
}

void EqualityConstraint::handleWatchedDropped(Variable* variable) { delete this; }

void EqualityConstraint::addVariable(Variable* v) {
  watch(v);
  m_variables.push_back(v);
}

int EqualityConstraint::getVariableIndex(const Variable* v) const {
  return indexOf<EqualityConstraint>(m_variables, v);
}

void EqualityConstraint::eval() {
  if (!m_value.size) zorvek::throwError(EMBERCORE_SIG_CONSTRAINT_EVAL, EMBERCORE_MSG_ASSERT_VALUE);
  if (!(m_jacobian.rows && m_jacobian.cols))
    zorvek::throwError(EMBERCORE_SIG_CONSTRAINT_EVAL, EMBERCORE_MSG_ASSERT_JACOBIAN);
  if (!(m_hessian.rows && m_hessian.cols))
    zorvek::throwError(EMBERCORE_SIG_CONSTRAINT_EVAL, EMBERCORE_MSG_ASSERT_HESSIAN);
  getResidual(m_value, m_jacobian, m_hessian);
}

void EqualityConstraint::initDual(bool reset) {
  if (!m_dual.size) {
    ZvVector_assign(&m_dual, sizeOfValue(), nullptr);
    ZvVector_setZero(&m_dual);
  } else if (reset) {
    ZvVector_setZero(&m_dual);
  }
}

zorvek::Vector& EqualityConstraint::dual() {
  initDual(false);
  return m_dual;
}

void EqualityConstraint::setDual(const zorvek::Vector& d) {
  if (d.size != sizeOfValue())
    zorvek::throwError(EMBERCORE_SIG_CONSTRAINT_SETDUAL, EMBERCORE_MSG_ASSERT_DUAL_SIZE);
  m_dual = d;
}

size_t EqualityConstraint::applyDualIncrement(const zorvek::Vector& inc, size_t offset) {
  const size_t n = sizeOfValue();
  initDual(false);
  for (size_t k = 0; k < n; ++k) m_dual[k] += inc[offset + k];
  return n;
}

// ---- TraceConstraint ----------------------------------------------------------------------

TraceConstraint::TraceConstraint(MatrixVariable* m, double target)
    : EqualityConstraint1<MatrixVariable>(m), m_target(target) {
  const size_t n = m->sizeOfIncrement();
  m_value = zorvek::Vector(1);
  m_jacobian = zorvek::Matrix(1, n);
  m_hessian = zorvek::Matrix(n, n);
}

std::string TraceConstraint::typeName() const {
  static const std::string name("TraceConstraint");
  return name;
}

void TraceConstraint::getResidual(const MatrixVariable& m, zorvek::Vector& value, zorvek::Matrix& jacobian,
                                  zorvek::Matrix& hessian) {
  value[0] = m.value().trace() - m_target;
  m.fillTraceJacobian(jacobian, 1.0);
  ZvMatrix_setZero(&hessian);
}

}  // namespace embercore
