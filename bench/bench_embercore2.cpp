// The engine's Newton solve on the shape of the mapping library's 3-D refinement: one
// unit-sphere direction per sample, a 3x3 matrix, an offset, a quaternion and a scale;
// a 3-residual field cost and a 1-residual dip cost per sample, made from a known truth.
// Argument: the sample count. 10 iterations per solve; "per_iteration" is the time of
// one. Sizes above 1000 run only when EMBERCORE2_BENCH_LARGE is set (CI runs the smoke).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "embercore_problem.h"
#include "embercore_quaternionvariable.h"
#include "embercore_unitvariables.h"
#include "embercore_variables.h"

#ifdef ZV_HAVE_CERES
#include "bench_ceres_manifold.h"
#endif

using namespace embercore;

namespace {

// Used both to generate the data and in the residuals, so the true values give a dip residual of
// zero. The two uses must stay equal.
const double kCosDip = 0.4;

// r = A (s d) + b - y.
class FieldCost : public GaussianCostFunction {
 public:
  FieldCost(MatrixVariable* A, Vector3Variable* b, ScalarVariable* s, UnitSphereVariable* d, const zorvek::Vector3& y)
      : m_A(A), m_b(b), m_s(s), m_d(d), m_y(y) {
    // The order here fixes the Jacobian columns that getResidual writes by number: A takes 0 to 8,
    // b 9 to 11, s 12 and d 13 to 14. Changing the order or a size means changing those indices
    // and sizeOfIncrement together.
    addVariable(A), addVariable(b), addVariable(s), addVariable(d);
  }
  size_t sizeOfIncrement() const override { return 9 + 3 + 1 + 2; }
  size_t sizeOfResidual() const override { return 3; }
  std::string typeName() const override { return "FieldCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    const zorvek::Matrix& A = m_A->value();
    const zorvek::Vector& d = m_d->value();
    const double s = m_s->value();
    zorvek::Matrix Jd(3, 2);
    m_d->fillApplyIncrementJacobian(Jd, 1.0);
    // Each row below sets only three of the nine A columns and one of the three b columns, so the
    // others have to be cleared first.
    ZvMatrix_setZero(&j);
    for (int k = 0; k < 3; ++k) {
      double ad = 0;
      for (int c = 0; c < 3; ++c) {
        ad += A(k, c) * d[c];
        // Residual k depends on row k of A alone: k = 1 fills columns 3, 4 and 5.
        j(k, 3 * k + c) = s * d[c] * m_A->incrementScale;
      }
      r[k] = s * ad + m_b->value()[k] - m_y[k];
      j(k, 9 + k) = m_b->incrementScale;
      // The residual is linear in s, so its derivative is the product of A's row and d, before s
      // is applied.
      j(k, 12) = ad * m_s->incrementScale;
      for (int p = 0; p < 2; ++p) {
        double v = 0;
        for (int c = 0; c < 3; ++c) v += A(k, c) * Jd(c, p);
        // Chain rule: the derivative by the direction is s times A's row, carried to the two
        // increments of the sphere through Jd.
        j(k, 13 + p) = s * v;
      }
    }
  }

 private:
  MatrixVariable* m_A;
  Vector3Variable* m_b;
  ScalarVariable* m_s;
  UnitSphereVariable* m_d;
  zorvek::Vector3 m_y;
};

// r = d · rot(q, g) - cos(dip).
class DipCost : public GaussianCostFunction {
 public:
  DipCost(QuaternionVariable* q, UnitSphereVariable* d, const zorvek::Vector3& g) : m_q(q), m_d(d), m_g(g) {
    // The quaternion owns columns 0 to 2 and the direction columns 3 and 4, which the two loops of
    // getResidual rely on.
    addVariable(q), addVariable(d);
  }
  size_t sizeOfIncrement() const override { return 3 + 2; }
  size_t sizeOfResidual() const override { return 1; }
  std::string typeName() const override { return "DipCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    zorvek::Vector3 u;
    u.setRotateVecByQuat(m_g, m_q->value());
    const zorvek::Vector& d = m_d->value();
    r[0] = ZvVector_dotProduct(&d, &u) - kCosDip;
    zorvek::Matrix Jq(3, 3), Jd(3, 2);
    m_q->fillRotateJacobian(Jq, m_g);
    m_d->fillApplyIncrementJacobian(Jd, 1.0);
    // The residual is a dot product, so each factor is differentiated with the other held fixed: d
    // times the rotation's Jacobian here, then u times the direction's Jacobian below.
    for (int p = 0; p < 3; ++p) {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += d[c] * Jq(c, p);
      j(0, p) = v;
    }
    for (int p = 0; p < 2; ++p) {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += u[c] * Jd(c, p);
      j(0, 3 + p) = v;
    }
  }

 private:
  QuaternionVariable* m_q;
  UnitSphereVariable* m_d;
  zorvek::Vector3 m_g;
};

// Holds a variable near a value (fixes the gauge of scale and rotation).
class PriorOn : public GaussianCostFunction {
 public:
  // Without these priors the costs leave freedoms open. Doubling s and halving A gives the same
  // field, and turning all directions and q by one rotation, with A turned back, changes no
  // residual.
  PriorOn(Variable* v, const zorvek::Vector& at) : m_at(at) {
    addVariable(v);
    // With an inverse deviation of 100, a departure of 0.01 from the held value counts as one
    // weighted unit.
    m_inverseStdDev(0, 0) = 100.0;
  }
  // Rows and columns differ for a quaternion: three increments but four residuals, as m_at holds
  // the whole value. For the scalar both are 1.
  size_t sizeOfIncrement() const override { return m_variables[0]->sizeOfIncrement(); }
  size_t sizeOfResidual() const override { return m_at.size; }
  std::string typeName() const override { return "PriorOn"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    const zorvek::Vector v = m_variables[0]->vectorValue();
    r.setVecSubVec(v, m_at);
    m_variables[0]->fillApplyIncrementJacobian(j, 1.0);
  }

 private:
  zorvek::Vector m_at;
};

// A linear congruential generator that relies on unsigned wrap-around at 32 bits. The low 8 bits,
// the least random ones, are dropped; the other 24 are scaled to [-1, 1). An upper part of 0 gives
// -1 and 8388608 gives 0.
double uniform(unsigned& state) {
  state = state * 1664525u + 1013904223u;
  return (state >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
}

// Returns true when the caller must return at once, before it builds any data. Sizes up to 1000
// always run, and the variable counts as set whatever its value. After SkipWithError the empty
// loop ends without a pass.
bool skipLarge(benchmark::State& state) {
  if (state.range(0) <= 1000 || std::getenv("EMBERCORE2_BENCH_LARGE")) return false;
  state.SkipWithError("set EMBERCORE2_BENCH_LARGE for this size");
  for (auto _ : state) {
  }
  return true;
}

// The generated data: per sample the start direction, the field y and the gravity g.
struct Data {
  // The three vectors grow together, so one index means the same sample in each.
  std::vector<zorvek::Vector3> start, y, g;
  zorvek::Quaternion q;
};

// The constant seed gives both solvers the same samples for the same count.
Data makeData(int samples) {
  Data data;
  unsigned seed = 12345;
  const double at[9] = {1.1, 0.05, -0.02, 0.03, 0.95, 0.04, -0.01, 0.02, 1.05};
  zorvek::Matrix At(3, 3, at);
  const double bt[3] = {0.2, -0.1, 0.3};
  // A rotation by 0.6 rad, twice the 0.3 used here, about the axis (0.6, 0, 0.8). The axis has
  // length 1, so the quaternion does too.
  data.q = zorvek::Quaternion(std::cos(0.3), std::sin(0.3) * 0.6, 0.0, std::sin(0.3) * 0.8);
  for (int i = 0; i < samples; ++i) {
    zorvek::Vector3 d(uniform(seed), uniform(seed), uniform(seed));
    d.setNormalizeSelf();
    zorvek::Vector3 e(uniform(seed), uniform(seed), uniform(seed));
    const double ed = ZvVector_dotProduct(&e, &d);
    // Removes the part of e along d. After normalizing, e is a unit vector at right angles to d,
    // which the next construction needs.
    e.setVecAddScaMulVec(e, -ed, d);
    e.setNormalizeSelf();
    zorvek::Vector3 h, g, y;
    // h = 0.4 d + 0.917 e has unit length, and its dot product with d is exactly the cosine
    // wanted.
    h.setScaMulVecAddScaMulVec(kCosDip, d, std::sqrt(1 - kCosDip * kCosDip), e);
    // Rotating by the inverse here means that DipCost, rotating g by the true q, gets h back.
    g.setRotateVecByInvQuat(h, data.q);
    y.setMatMulVec(At, d);
    // Adds the offset and noise of at most 0.001 per component. The true scale is 1, the value at
    // which the prior holds s.
    for (int k = 0; k < 3; ++k) y[k] += bt[k] + 0.001 * uniform(seed);
    // The solve starts from the true direction moved by up to 0.05 per component, so there is
    // something to refine.
    zorvek::Vector3 st(d[0] + 0.05 * uniform(seed), d[1] + 0.05 * uniform(seed), d[2] + 0.05 * uniform(seed));
    st.setNormalizeSelf();
    data.start.push_back(st);
    data.y.push_back(y);
    data.g.push_back(g);
  }
  return data;
}

void BM_Refinement3D(benchmark::State& state) {
  if (skipLarge(state)) return;
  const int samples = static_cast<int>(state.range(0));
  const Data data = makeData(samples);
  Problem p;
  zorvek::Matrix A0(3, 3);
  A0.setIdentity(1.0);
  auto* A = new MatrixVariable(A0);
  auto* b = new Vector3Variable(zorvek::Vector3(0, 0, 0));
  auto* s = new ScalarVariable(1.0);
  auto* q = new QuaternionVariable(data.q);
  p.addVariable(A, 1);
  p.addVariable(b, 2);
  p.addVariable(s, 3);
  p.addVariable(q, 4);
  new PriorOn(s, s->vectorValue());
  new PriorOn(q, q->vectorValue());
  for (int i = 0; i < samples; ++i) {
    auto* dv = new UnitSphereVariable();
    dv->setValue(data.start[i]);
    p.addVariable(dv, 10);
    // Each direction appears only in the two costs of its own sample, while A, b, s and q are
    // shared by all. For 1000 samples that makes 16 + 2000 increments and 5 + 4000 residuals.
    new FieldCost(A, b, s, dv, data.y[i]);
    new DipCost(q, dv, data.g[i]);
  }
  p.setMaxIterations(10, -1);
  // The per_iteration counter assumes ten iterations per solve, so a solve should not stop earlier
  // on a convergence threshold.
  p.setEpsilon(0.0, -1);
  // Has to be taken before the first solve. Each pass restores it with the timer paused; otherwise
  // later passes would start from the values already solved.
  p.createVariableValuesBackup(false);
  double cost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.restoreVariableValuesBackup();
    state.ResumeTiming();
    p.exec(Problem::StepSolve);
    cost = p.cost(false);
  }
  // An inverted rate yields time per unit: 5 solves in 2 s are 50 iterations, or 0.04 s each.
  state.counters["per_iteration"] =
      benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["final_cost"] = cost;
  state.counters["samples"] = samples;
}


#ifdef ZV_HAVE_CERES
// Ambient pseudo-inverse: J_ambient = J_tangent (P^T P)^-1 P^T, so that J_ambient P = J_tangent.
void ambientFromTangent(const zorvek::Matrix& jt, const zorvek::Matrix& P, double* out) {
  // P needs independent columns, or PtP has no inverse. For a quaternion P is 4 by 3, so PtP is 3
  // by 3, pinv 3 by 4, and a 1 by 3 tangent Jacobian becomes 1 by 4.
  zorvek::Matrix PtP(P.cols, P.cols), inv(P.cols, P.cols), pinv(P.cols, P.rows);
  PtP.setTransMatMulMat(P, P);
  inv.setInverseOf(PtP);
  pinv.setMatMulTransMat(inv, P);
  // A borrowed view over the caller's buffer, so the product lands directly in the array Ceres
  // passed. It must hold jt.rows * P.rows doubles.
  zorvek::Matrix o(jt.rows, P.rows, P.rows, out, ZV_DATA_BORROWED);
  o.setMatMulMat(jt, pinv);
}

// The sizes follow the order of the parameter blocks: A, b, s, d. The direction counts with its 3
// coordinates here; its manifold reduces them to 2.
class CeresField : public ceres::SizedCostFunction<3, 9, 3, 1, 3> {
 public:
  explicit CeresField(const zorvek::Vector3& y) : m_y(y) {}
  bool Evaluate(double const* const* x, double* r, double** j) const override {
    const double *A = x[0], *b = x[1], s = x[2][0], *d = x[3];
    for (int k = 0; k < 3; ++k) {
      const double ad = A[3 * k] * d[0] + A[3 * k + 1] * d[1] + A[3 * k + 2] * d[2];
      r[k] = s * ad + b[k] - m_y[k];
      // Ceres passes a null j when it wants residuals only, and a null entry for a block whose
      // derivative it does not need.
      if (!j) continue;
      // c / 3 == k picks A's row k out of the nine columns: k = 1 fills columns 3 to 5 with s * d.
      if (j[0])
        for (int c = 0; c < 9; ++c) j[0][9 * k + c] = c / 3 == k ? s * d[c % 3] : 0.0;
      if (j[1])
        for (int c = 0; c < 3; ++c) j[1][3 * k + c] = c == k ? 1.0 : 0.0;
      if (j[2]) j[2][k] = ad;
      if (j[3])
        for (int c = 0; c < 3; ++c) j[3][3 * k + c] = s * A[3 * k + c];
    }
    return true;
  }

 private:
  zorvek::Vector3 m_y;
};

class CeresDip : public ceres::SizedCostFunction<1, 4, 3> {
 public:
  explicit CeresDip(const zorvek::Vector3& g) : m_g(g) {}
  bool Evaluate(double const* const* x, double* r, double** j) const override {
    // Evaluate is const, hence the mutable member. Each residual block gets its own CeresDip, so
    // blocks do not share this scratch quaternion.
    m_q.setVectorValue(zorvek::Vector(4, x[0]));
    zorvek::Vector3 u;
    u.setRotateVecByQuat(m_g, m_q.value());
    const double* d = x[1];
    r[0] = d[0] * u[0] + d[1] * u[1] + d[2] * u[2] - kCosDip;
    if (!j) return true;
    if (j[0]) {
      zorvek::Matrix Jr(3, 3), P(4, 3), jt(1, 3);
      m_q.fillRotateJacobian(Jr, m_g);
      m_q.fillApplyIncrementJacobian(P, 1.0);
      for (int p = 0; p < 3; ++p) jt(0, p) = d[0] * Jr(0, p) + d[1] * Jr(1, p) + d[2] * Jr(2, p);
      // Ceres multiplies this Jacobian by the manifold's own, so the tangent derivative must first
      // be expressed in the four quaternion components.
      ambientFromTangent(jt, P, j[0]);
    }
    if (j[1])
      for (int c = 0; c < 3; ++c) j[1][c] = u[c];
    return true;
  }

 private:
  zorvek::Vector3 m_g;
  mutable QuaternionVariable m_q;
};

template <int N>
class CeresPrior : public ceres::SizedCostFunction<N, N> {
 public:
  // Copies the values, so the caller's array need not outlive the constructor.
  explicit CeresPrior(const double* at) { std::copy(at, at + N, m_at); }
  bool Evaluate(double const* const* x, double* r, double** j) const override {
    for (int k = 0; k < N; ++k) r[k] = 100.0 * (x[0][k] - m_at[k]);
    // In an N by N row-major matrix the diagonal lies at multiples of N + 1: for N = 4 at 0, 5, 10
    // and 15. The factor 100 matches PriorOn's weight.
    if (j && j[0])
      for (int k = 0; k < N * N; ++k) j[0][k] = k % (N + 1) == 0 ? 100.0 : 0.0;
    return true;
  }

 private:
  double m_at[N];
};

void BM_Refinement3DCeres(benchmark::State& state) {
  if (skipLarge(state)) return;
  const int samples = static_cast<int>(state.range(0));
  const Data data = makeData(samples);
  double cost = 0;
  for (auto _ : state) {
    // Solve writes its result into the parameter blocks, so start values and problem are rebuilt
    // in each pass, outside the timed part.
    state.PauseTiming();
    std::vector<double> A = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b = {0, 0, 0}, s = {1.0};
    std::vector<double> q = {data.q.w, data.q.x, data.q.y, data.q.z};
    std::vector<double> d(3 * samples);
    for (int i = 0; i < samples; ++i)
      for (int k = 0; k < 3; ++k) d[3 * i + k] = data.start[i][k];
    // With default options the problem takes ownership of the cost functions and manifolds
    // allocated below.
    ceres::Problem::Options po;
    ceres::Problem problem(po);
    problem.AddParameterBlock(A.data(), 9);
    problem.AddParameterBlock(b.data(), 3);
    problem.AddParameterBlock(s.data(), 1);
    problem.AddParameterBlock(q.data(), 4, new EngineManifold<QuaternionVariable, 4, 3>);
    const double s0[1] = {1.0};
    problem.AddResidualBlock(new CeresPrior<1>(s0), nullptr, s.data());
    const std::vector<double> q0 = q;
    problem.AddResidualBlock(new CeresPrior<4>(q0.data()), nullptr, q.data());
    for (int i = 0; i < samples; ++i) {
      // The problem keeps pointers into d, so d is sized once above and must not grow while the
      // problem exists.
      problem.AddParameterBlock(&d[3 * i], 3, new EngineManifold<UnitSphereVariable, 3, 2>);
      problem.AddResidualBlock(new CeresField(data.y[i]), nullptr, A.data(), b.data(), s.data(), &d[3 * i]);
      problem.AddResidualBlock(new CeresDip(data.g[i]), nullptr, q.data(), &d[3 * i]);
    }
    const ceres::Solver::Options options = gaussNewtonOptions(10);
    ceres::Solver::Summary summary;
    state.ResumeTiming();
    ceres::Solve(options, &problem, &summary);
    state.PauseTiming();
    cost = summary.final_cost;
    // The summary also lists the initial evaluation as an entry, hence the minus one. This shows
    // the steps actually taken, while per_iteration divides by a fixed ten.
    state.counters["iterations"] = summary.iterations.size() - 1;
    state.ResumeTiming();
  }
  state.counters["per_iteration"] =
      benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["final_cost"] = cost;
  state.counters["samples"] = samples;
}

BENCHMARK(BM_Refinement3DCeres)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_Refinement3D)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
