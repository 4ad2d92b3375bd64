// The mapping estimator's measurement models next to the same residuals and Jacobians
// written by hand over fixed-size arrays: one evaluation pass of the three-dimensional
// refinement (1250 magnetic and 1250 dip-angle models) and the ellipse fit over 10^5
// samples. The counter "allocs" is the number of heap allocations of one pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "test_alloc_counter.h"
#include "embercore_problem.h"
#include "emberorv_measurements.h"

namespace {

using namespace embercore;
using namespace EmberORV;

// Times the library's models and hand-written versions of them on the same inputs. Two fixtures,
// one per problem, fill themselves from fixed seeds, so both members of a pair see identical
// numbers. The library benchmarks call getResidual into buffers sized before the timed loop, then
// run one further pass to count allocations. The hand-written ones copy the fixture's small values
// into arrays first and repeat the arithmetic inline.
constexpr int kCells = 1250;

zorvek::Vector randomVector(std::mt19937_64& rng, size_t n) {
  // The distribution lives for one call, so a value it may hold back is dropped and each vector
  // depends only on the generator's state.
  std::normal_distribution<double> g;
  zorvek::Vector v(n);
  for (size_t k = 0; k < n; ++k) v[k] = g(rng);
  return v;
}

// The refinement's problem: one soft-iron matrix, offset, dip and rotation; a field
// direction per cell with its magnetic and dip-angle model.
struct Refinement {
  // The order of the draws fixes the data: first the offset, then for each cell the magnetic
  // sample followed by the dip sample.
  Refinement() {
    std::mt19937_64 rng(65);
    zorvek::Matrix d(3, 3);
    d.setIdentity(1.0);
    d(0, 1) = 0.05, d(2, 0) = -0.03;
    D = new ORVMatrixVariable(d);
    o = new Vector3Variable(randomVector(rng, 3));
    s = new ScalarVariable(-0.9);
    q = new QuaternionVariable(zorvek::Quaternion(0.9, 0.1, -0.3, 0.2, true));
    problem.addVariable(D);
    problem.addVariable(o);
    problem.addVariable(s);
    problem.addVariable(q);
    for (int i = 0; i < kCells; ++i) {
      zorvek::Vector y = randomVector(rng, 3);
      UnitSphereVariable* m = new UnitSphereVariable();
      m->setValue(y);
      problem.addVariable(m);
      magnetic.push_back(new MagneticMeasurement(y, m, D, o));
      dip.push_back(new DipAngleMeasurement(randomVector(rng, 3), m, s, q));
      fields.push_back(m);
    }
  }
  embercore::Problem problem;
  ORVMatrixVariable* D;
  Vector3Variable* o;
  ScalarVariable* s;
  QuaternionVariable* q;
  // The three vectors share one index: entry i of each belongs to cell i, and the hand-written
  // benchmark gathers its cells on that basis.
  std::vector<UnitSphereVariable*> fields;
  std::vector<MagneticMeasurement*> magnetic;
  std::vector<DipAngleMeasurement*> dip;
};

void BM_RefinementModels(benchmark::State& state) {
  Refinement p;
  zorvek::Vector rm(3), rd(1);
  // Magnetic columns: 2 tangent steps, 9 matrix entries, 3 offset entries, 14 in all. Dip-angle
  // columns: 2 tangent steps, the dip, 3 rotation steps, 6 in all.
  zorvek::Matrix jm(3, 14), jd(1, 6);
  double sum = 0.0;
  const auto pass = [&] {
    for (int i = 0; i < kCells; ++i) {
      p.magnetic[i]->getResidual(rm, jm);
      p.dip[i]->getResidual(rd, jd);
      // Taking a value from each output keeps the results in use; the hand-written loop sums the
      // same four entries.
      sum += rm[0] + jm(2, 10) + rd[0] + jd(0, 4);
    }
  };
  for (auto _ : state) pass();
  benchmark::DoNotOptimize(sum);
  // Allocations of one pass; -1 where the counter sees nothing (sanitised builds).
  state.counters["allocs"] = alloccount::seesAllocations() ? static_cast<double>(alloccount::allocationsOf(pass)) : -1.0;
}
BENCHMARK(BM_RefinementModels);

// The same residuals and Jacobians over plain arrays (the field direction kept as the
// variable keeps it: two angles).
void BM_RefinementHandWritten(benchmark::State& state) {
  Refinement p;
  struct Cell {
    double az, el, y[3], v[3];
  };
  std::vector<Cell> cells(kCells);
  for (int i = 0; i < kCells; ++i) {
    cells[i].az = p.fields[i]->angles()[0];
    cells[i].el = p.fields[i]->angles()[1];
    for (int k = 0; k < 3; ++k) {
      cells[i].y[k] = p.magnetic[i]->sample()[k];
      cells[i].v[k] = p.dip[i]->sample()[k];
    }
  }
  double d[3][3], o[3];
  for (int r = 0; r < 3; ++r) {
    o[r] = p.o->value()[r];
    for (int c = 0; c < 3; ++c) d[r][c] = p.D->value()(r, c);
  }
  const zorvek::Quaternion& q = p.q->value();
  const double s = p.s->value();
  double rm[3], jm[3][14], rd, jd[6];
  double sum = 0.0;
  for (auto _ : state) {
    for (const Cell& c : cells) {
      // Magnetic model.
      double ca = std::cos(c.az), sa = std::sin(c.az), cb = std::cos(c.el), sb = std::sin(c.el);
      const double m[3] = {ca * cb, sa * cb, sb};
      // Unit tangents at m. The first leaves out the factor cos(el) of the true azimuth
      // derivative, so it keeps length 1 even at the poles. For az = el = 0, m is (1,0,0) and the
      // tangents are (0,1,0) and (0,0,1).
      double t1[3] = {-sa, ca, 0.0}, t2[3] = {-ca * sb, -sa * sb, cb};
      for (int r = 0; r < 3; ++r) {
        rm[r] = d[r][0] * c.y[0] + d[r][1] * c.y[1] + d[r][2] * c.y[2] + o[r] - m[r];
        jm[r][0] = -t1[r];
        jm[r][1] = -t2[r];
        // The matrix entries run column by column: column 2 + 3k + e belongs to d[e][k], which
        // affects only residual row e. For k = 2 and e = 1 that is column 9, holding y[2] in row 1
        // and zero elsewhere.
        for (int k = 0; k < 3; ++k)
          for (int e = 0; e < 3; ++e) jm[r][2 + 3 * k + e] = e == r ? c.y[k] : 0.0;
        for (int k = 0; k < 3; ++k) jm[r][11 + k] = k == r ? 1.0 : 0.0;
      }
      // Dip-angle model: the field direction's tangents again, as the model takes them.
      benchmark::DoNotOptimize(rm);
      // Makes the whole array count as used; otherwise the entries that sum never reads could be
      // optimised away.
      benchmark::DoNotOptimize(jm);
      ca = std::cos(c.az), sa = std::sin(c.az), cb = std::cos(c.el), sb = std::sin(c.el);
      // t1[2] is not set again because it is zero for every direction.
      t1[0] = -sa, t1[1] = ca, t2[0] = -ca * sb, t2[1] = -sa * sb, t2[2] = cb;
      const double w = q.w, x = q.x, y = q.y, z = q.z;
      // This form scales by the quaternion's squared norm, so it is a pure rotation only for a
      // unit quaternion.
      const double R[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (w * y + x * z)},
                              {2 * (w * z + x * y), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                              {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
      double u[3], rty[3];
      for (int r = 0; r < 3; ++r) {
        u[r] = R[r][0] * m[0] + R[r][1] * m[1] + R[r][2] * m[2];
        // The sample turned back by the transpose of R; its dot product with a tangent gives that
        // tangent's derivative without rotating both tangents.
        rty[r] = R[0][r] * c.v[0] + R[1][r] * c.v[1] + R[2][r] * c.v[2];
      }
      rd = u[0] * c.v[0] + u[1] * c.v[1] + u[2] * c.v[2] - s;
      jd[0] = rty[0] * t1[0] + rty[1] * t1[1] + rty[2] * t1[2];
      jd[1] = rty[0] * t2[0] + rty[1] * t2[1] + rty[2] * t2[2];
      jd[2] = -1.0;
      // y^T·(-[u]x) = (u x y)^T.
      jd[3] = u[1] * c.v[2] - u[2] * c.v[1];
      jd[4] = u[2] * c.v[0] - u[0] * c.v[2];
      jd[5] = u[0] * c.v[1] - u[1] * c.v[0];
      sum += rm[0] + jm[2][10] + rd + jd[4];
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RefinementHandWritten);

struct EllipseFit {
  explicit EllipseFit(size_t n) {
    std::mt19937_64 rng(100000);
    std::normal_distribution<double> g;
    y = zorvek::Matrix(n, 3);
    // Fills the storage as one run of 3n values, which relies on the rows lying next to each other
    // without gaps.
    for (size_t k = 0; k < 3 * n; ++k) y.data[k] = g(rng);
    zorvek::Matrix a(3, 3);
    a.setIdentity(1.0);
    // Both mirrored entries must be set alike, since the variable holds a symmetric matrix.
    a(0, 1) = a(1, 0) = 0.1;
    m = new SymmetricMatrixVariable(a);
    b = new Vector3Variable(randomVector(rng, 3));
    c = new ScalarVariable(-1.0);
    problem.addVariable(m);
    problem.addVariable(b);
    problem.addVariable(c);
    model = new EllipseMeasurement(y, m, b, c);
  }
  embercore::Problem problem;
  zorvek::Matrix y;
  SymmetricMatrixVariable* m;
  Vector3Variable* b;
  ScalarVariable* c;
  EllipseMeasurement* model;
};

void BM_EllipseModel(benchmark::State& state) {
  EllipseFit f(state.range(0));
  zorvek::Vector r(f.y.rows);
  // Ten columns: 6 for the lower triangle, 3 for the linear term and 1 for the constant.
  zorvek::Matrix j(f.y.rows, 10);
  for (auto _ : state) {
    f.model->getResidual(r, j);
    benchmark::DoNotOptimize(r.data);
    benchmark::DoNotOptimize(j.data);
  }
  const auto once = [&] { f.model->getResidual(r, j); };
  state.counters["allocs"] = alloccount::seesAllocations() ? static_cast<double>(alloccount::allocationsOf(once)) : -1.0;
}
BENCHMARK(BM_EllipseModel)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_EllipsePlainLoop(benchmark::State& state) {
  EllipseFit f(state.range(0));
  const size_t n = f.y.rows;
  std::vector<double> r(n), j(n * 10);
  const zorvek::Matrix& mv = f.m->value();
  double M[3][3], b[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = f.b->value()[i];
    for (int k = 0; k < 3; ++k) M[i][k] = mv(i, k);
  }
  const double c = f.c->value();
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const double* y = f.y.rowPtr(i);
      // Sums c + b·y + y^T·M·y. With c = -1 and M[0][0] = 1, y = (1,0,0) leaves just b[0].
      double q = c;
      for (int a = 0; a < 3; ++a) {
        q += b[a] * y[a];
        for (int e = 0; e < 3; ++e) q += y[a] * M[a][e] * y[e];
      }
      r[i] = q;
      double* row = &j[i * 10];
      // The lower triangle column by column: (0,0) (1,0) (2,0) (1,1) (2,1) (2,2).
      row[0] = y[0] * y[0];
      // An off-diagonal parameter stands for two mirrored entries of M, hence the factor 2. For y
      // = (1,2,3) the row is 1, 4, 6, 4, 12, 9, 1, 2, 3, 1.
      row[1] = 2 * y[1] * y[0];
      row[2] = 2 * y[2] * y[0];
      row[3] = y[1] * y[1];
      row[4] = 2 * y[2] * y[1];
      row[5] = y[2] * y[2];
      row[6] = y[0], row[7] = y[1], row[8] = y[2], row[9] = 1.0;
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::DoNotOptimize(j.data());
  }
}
BENCHMARK(BM_EllipsePlainLoop)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
