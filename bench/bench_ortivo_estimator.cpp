// The mapping estimator's steps on the simulator's sensor model, each next to an anchor
// in the same binary: the ellipsoid fit against LAPACKE dgels on the N x 9 design of the
// same constrained linear problem, the geometric selection against single-pass
// bucketing of the same cells, the three-dimensional refinement against Ceres Solver on
// the same model (same weights, start and iterations), and whole runs.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <cmath>
#include <map>
#include <vector>

#include "emberorv.h"
#include "orv_sim_samples.h"

#ifdef ZV_HAVE_CERES
#include "bench_ceres_manifold.h"
#include "embercore_unitvariables.h"
#endif

namespace {

const double kPi = 3.14159265358979323846;

// One sensor configuration serves all the benchmarks of this program; they vary the motion and the
// sample count, and turning uses 67.0 where other motions use 60.0.
orvtest::SimSamples samples(ZvSimMotion motion, int count) {
  const double d[9] = {1.1, 0.0, 0.0, 0.0, 0.935, -0.165, 0.0, 0.174, 0.985};
  const double o[3] = {0.3, -0.2, 0.15};
  ZvSimDeviceConfig c = orvtest::simDevice(motion, d, o, motion == ZV_SIM_MOTION_TURNING ? 67.0 : 60.0, 0.001);
  c.turnRate = 1.5;
  return orvtest::simSamples(c, 66, 100, count);
}

void BM_EllipseFit(benchmark::State& state) {
  const orvtest::SimSamples s = samples(ZV_SIM_MOTION_TUMBLING, static_cast<int>(state.range(0)));
  EmberOrv orv;
  for (auto _ : state) {
    // Inputs are set again inside the loop so that each fit starts from the raw samples; the time
    // includes this step.
    orv.setInputs(s.mag, s.zvec);
    orv.ellipseFit();
    benchmark::DoNotOptimize(orv.getState()->D.data);
  }
  // Gives Complexity() the N with which it fits a growth law over the three sample counts.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EllipseFit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// The same fit as one linear least-squares problem (a33 = 1 - a11 - a22 eliminated).
void BM_EllipseFitDgels(benchmark::State& state) {
  const orvtest::SimSamples s = samples(ZV_SIM_MOTION_TUMBLING, static_cast<int>(state.range(0)));
  const lapack_int n = static_cast<lapack_int>(s.mag.rows);
  std::vector<double> x(static_cast<size_t>(n) * 9), rhs(static_cast<size_t>(n));
  for (auto _ : state) {
    // The design is rebuilt in each iteration because dgels overwrites both arrays, the matrix
    // with its factorization and the right side with the solution. Building it is thus part of the
    // time.
    for (lapack_int i = 0; i < n; ++i) {
      const double y1 = s.mag(i, 0), y2 = s.mag(i, 1), y3 = s.mag(i, 2);
      double* r = &x[static_cast<size_t>(i) * 9];
      // Putting a33 = 1 - a11 - a22 into the quadric moves -y3² to the right side and leaves nine
      // unknowns. A sample (1, 2, 3) gives the row -8, -5, 4, 6, 12, 1, 2, 3, 1 with right side
      // -9.
      r[0] = y1 * y1 - y3 * y3, r[1] = y2 * y2 - y3 * y3, r[2] = 2 * y1 * y2, r[3] = 2 * y1 * y3;
      r[4] = 2 * y2 * y3, r[5] = y1, r[6] = y2, r[7] = y3, r[8] = 1.0;
      rhs[static_cast<size_t>(i)] = -y3 * y3;
    }
    // In row-major layout the leading dimensions are the column counts, 9 and 1. LAPACKE
    // transposes such input into its own buffers first, and that cost is in the measurement too.
    LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', n, 9, 1, x.data(), 9, rhs.data(), 1);
    benchmark::DoNotOptimize(rhs.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EllipseFitDgels)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// The estimator after its fit: the selection's input.
struct Fitted {
  explicit Fitted(ZvSimMotion motion, int count) {
    const orvtest::SimSamples s = samples(motion, count);
    orv.setInputs(s.mag, s.zvec);
    orv.ellipseFit();
    // Snapshot of the fitted state, which BM_GeometricalSelection puts back before each run and
    // BM_SingleBucketing reads without changing the estimator.
    state = *orv.getState();
  }
  EmberOrv orv;
  EmberOrvState state;
};

void BM_GeometricalSelection(benchmark::State& state) {
  Fitted f(ZV_SIM_MOTION_TUMBLING, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The selection writes its results into the estimator, so the fitted state is restored first
    // and each iteration does the same work. The restore is timed.
    f.orv.setState(f.state);
    f.orv.geometricalSelection();
  }
  state.counters["selected"] = static_cast<double>(f.orv.getState()->nSamplesSelection);
}
BENCHMARK(BM_GeometricalSelection)->Arg(60000)->Unit(benchmark::kMillisecond);

// One pass that buckets every sample into the same cells and keeps the sample nearest
// its cell's centre.
void BM_SingleBucketing(benchmark::State& state) {
  Fitted f(ZV_SIM_MOTION_TUMBLING, static_cast<int>(state.range(0)));
  const int bins = 25;
  std::vector<double> cellsOfBand(bins);
  for (int k = 0; k < bins; ++k) {
    // Area of the band on the unit sphere. Each band gets its share of 25 * 50 = 1250 cells by
    // area, so cells cover about equal areas: about 4.9 in the band at a pole and 78.5 in the
    // middle one. The counts stay fractional.
    const double area = std::fabs(2 * kPi * (std::cos((k + 1) * kPi / bins) - std::cos(k * kPi / bins)));
    cellsOfBand[k] = bins * 50 / (4 * kPi) * area;
  }
  size_t selected = 0;
  for (auto _ : state) {
    zorvek::Vector az, el;
    f.state.cart2sph(az, el);
    std::map<long, std::pair<double, size_t>> best;
    for (size_t i = 0; i < az.size; ++i) {
      // Maps elevation from -pi/2..pi/2 onto 0..24, with 0 landing on 12, so the floor is a valid
      // index into the 25 bands even at the poles.
      const double e = el[i] * (bins - 1) / kPi + (bins - 1) / 2.0;
      const double b = std::floor(e), cells = cellsOfBand[static_cast<int>(b)];
      // Azimuth from -pi..pi becomes 0..cells - 1 of this band, so the same angle falls into
      // different cell numbers in different bands.
      const double a = az[i] * (cells - 1) / (2 * kPi) + (cells - 1) / 2;
      const double c = std::floor(a);
      // Squared distance from the cell's centre, in cell units: a = 38.7 and e = 12.3 give 0.04 +
      // 0.04 = 0.08.
      const double d = (a - c - 0.5) * (a - c - 0.5) + (e - b - 0.5) * (e - b - 0.5);
      // Band and cell share one key; with fewer than 100 cells in a band they cannot run into each
      // other. Band 12, cell 38 is 1200038.
      const long key = static_cast<long>(b) * 100000 + static_cast<long>(c);
      // The comparison below is strict, so of two equally near samples the earlier one stays.
      auto it = best.find(key);
      if (it == best.end())
        best.emplace(key, std::make_pair(d, i));
      else if (d < it->second.first)
        it->second = std::make_pair(d, i);
    }
    selected = best.size();
    benchmark::DoNotOptimize(selected);
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_SingleBucketing)->Arg(60000)->Unit(benchmark::kMillisecond);

// The estimator after its alignment: the refinement's start.
struct Aligned {
  // The steps depend on their order: fit, then selection, then alignment, each working on what the
  // one before left in the estimator. The snapshot lets the refinement be repeated from this
  // point.
  Aligned() : fitted(ZV_SIM_MOTION_TUMBLING, 60000) {
    fitted.orv.geometricalSelection();
    fitted.orv.rotationAlignment3D();
    state = *fitted.orv.getState();
  }
  Fitted fitted;
  EmberOrvState state;
};

// Half the sum of squares over the three magnetic residuals and the one dip residual of each
// selected sample. Ceres defines its cost with the same half, so the two final_cost counters can
// be compared.
double refinementCost(const EmberOrvState& s) {
  double c = 0.0;
  for (size_t i = 0; i < s.normalizedResidualMagnetic.rows; ++i) {
    for (size_t k = 0; k < 3; ++k) c += s.normalizedResidualMagnetic(i, k) * s.normalizedResidualMagnetic(i, k);
    c += s.normalizedResidualDipAngle(i, 0) * s.normalizedResidualDipAngle(i, 0);
  }
  return 0.5 * c;
}

// Carries the iteration count from BM_Refinement3D to BM_Refinement3DCeres, which therefore has to
// run after it to use the same number.
int g_engineIterations = 0;

void BM_Refinement3D(benchmark::State& state) {
  Aligned a;
  EmberOrv& orv = a.fitted.orv;
  for (auto _ : state) {
    orv.setState(a.state);
    orv.refinement3D();
  }
  g_engineIterations = orv.refinementIterations();
  state.counters["samples"] = static_cast<double>(a.state.nSamplesSelection);
  state.counters["iterations"] = g_engineIterations;
  // An inverted rate is seconds per solver step: 4 steps in each of 10 runs taking 2 s give 40 / 2
  // = 20 per second, shown as 0.05 s.
  state.counters["per_iteration"] = benchmark::Counter(
      g_engineIterations * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["final_cost"] = refinementCost(*orv.getState());
}
BENCHMARK(BM_Refinement3D)->Unit(benchmark::kMillisecond);

#ifdef ZV_HAVE_CERES
// (D·y + o - h) / σm with D row by row; the field direction on the engine's sphere.
class CeresMagnetic : public ceres::SizedCostFunction<3, 9, 3, 3> {
 public:
  // Copies the sample, so the cost function does not depend on the caller's row staying alive.
  CeresMagnetic(const double* y, double sigma) : m_w(1.0 / sigma) { std::copy(y, y + 3, m_y); }
  bool Evaluate(double const* const* x, double* r, double** j) const override {
    const double *d = x[0], *o = x[1], *h = x[2];
    for (int k = 0; k < 3; ++k) {
      r[k] = m_w * (d[3 * k] * m_y[0] + d[3 * k + 1] * m_y[1] + d[3 * k + 2] * m_y[2] + o[k] - h[k]);
      // Ceres passes no Jacobian array when it wants residuals alone, and a null entry for a block
      // whose derivative it does not need; hence the separate checks.
      if (!j) continue;
      // Row-major 3 x 9: residual k depends on row k of D alone. For k = 1 the nonzero columns are
      // 3, 4 and 5, holding the weighted y1, y2 and y3.
      if (j[0])
        for (int c = 0; c < 9; ++c) j[0][9 * k + c] = c / 3 == k ? m_w * m_y[c % 3] : 0.0;
      if (j[1])
        for (int c = 0; c < 3; ++c) j[1][3 * k + c] = c == k ? m_w : 0.0;
      if (j[2])
        for (int c = 0; c < 3; ++c) j[2][3 * k + c] = c == k ? -m_w : 0.0;
    }
    return true;
  }

 private:
  double m_y[3], m_w;
};

// (h·z - s) / σd.
class CeresDip : public ceres::SizedCostFunction<1, 3, 1> {
 public:
  CeresDip(const double* z, double sigma) : m_w(1.0 / sigma) { std::copy(z, z + 3, m_z); }
  bool Evaluate(double const* const* x, double* r, double** j) const override {
    const double* h = x[0];
    // x[1] is a block of one value, s, compared with the projection of the field direction on z.
    // The residual is linear in both blocks, so the derivatives below are the weighted z and the
    // negative weight.
    r[0] = m_w * (h[0] * m_z[0] + h[1] * m_z[1] + h[2] * m_z[2] - x[1][0]);
    if (j && j[0])
      for (int c = 0; c < 3; ++c) j[0][c] = m_w * m_z[c];
    if (j && j[1]) j[1][0] = -m_w;
    return true;
  }

 private:
  double m_z[3], m_w;
};

void BM_Refinement3DCeres(benchmark::State& state) {
  Aligned a;
  const EmberOrvState& s = a.state;
  const size_t m = s.nSamplesSelection;
  // Falls back to 3 when BM_Refinement3D has not run, for instance because a filter left it out.
  const int iterations = g_engineIterations > 0 ? g_engineIterations : 3;
  double cost = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // Solve changes these arrays in place, so they are filled again from the aligned state each
    // time, with the timer stopped. h gets its full size at once because the problem keeps
    // pointers into it, which a reallocation would break.
    std::vector<double> d(s.D.data, s.D.data + 9), o(s.o.data, s.o.data + 3), dip = {s.dip}, h(3 * m);
    for (size_t i = 0; i < m; ++i) {
      // The starting field direction is the corrected sample scaled to length 1, as the manifold
      // of this block requires a point on the unit sphere.
      zorvek::Vector u(3, s.magCorrectedSelection.rowPtr(i));
      u.setNormalizeSelf();
      for (int k = 0; k < 3; ++k) h[3 * i + k] = u[k];
    }
    ceres::Problem problem;
    problem.AddParameterBlock(d.data(), 9);
    problem.AddParameterBlock(o.data(), 3);
    problem.AddParameterBlock(dip.data(), 1);
    for (size_t i = 0; i < m; ++i) {
      // Three stored numbers but two degrees of freedom: steps move the direction along the
      // sphere. By default the problem owns the manifolds and cost functions it is given and
      // deletes them.
      problem.AddParameterBlock(&h[3 * i], 3, new EngineManifold<embercore::UnitSphereVariable, 3, 2>);
      problem.AddResidualBlock(new CeresMagnetic(s.magSelection.rowPtr(i), 0.0009), nullptr, d.data(), o.data(),
                               &h[3 * i]);
      // Uses the same direction block as the magnetic residual above, which is what ties the two
      // measurements of a sample together.
      problem.AddResidualBlock(new CeresDip(s.zvecSelection.rowPtr(i), 0.004), nullptr, &h[3 * i], dip.data());
    }
    const ceres::Solver::Options options = gaussNewtonOptions(iterations);
    ceres::Solver::Summary summary;
    state.ResumeTiming();
    ceres::Solve(options, &problem, &summary);
    cost = summary.final_cost;
  }
  state.counters["samples"] = static_cast<double>(m);
  state.counters["iterations"] = iterations;
  state.counters["per_iteration"] =
      benchmark::Counter(iterations * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["final_cost"] = cost;
}
BENCHMARK(BM_Refinement3DCeres)->Unit(benchmark::kMillisecond);
#endif

void BM_Run(benchmark::State& state) {
  // The second argument picks the motion: 1 is tumbling and 0 is turning, shown as "3D" in the
  // benchmark's name.
  const ZvSimMotion motion = state.range(1) ? ZV_SIM_MOTION_TUMBLING : ZV_SIM_MOTION_TURNING;
  const orvtest::SimSamples s = samples(motion, static_cast<int>(state.range(0)));
  int grade = 0;
  for (auto _ : state) {
    // A new estimator for each run, so nothing carries over between iterations; constructing it is
    // part of the time.
    EmberOrv orv;
    orv.run(s.mag, s.zvec);
    grade = orv.getOutput()->result;
  }
  state.counters["grade"] = grade;
}
BENCHMARK(BM_Run)
    ->Args({6000, 1})
    ->Args({60000, 1})
    ->Args({6000, 0})
    ->Args({60000, 0})
    ->ArgNames({"N", "3D"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
