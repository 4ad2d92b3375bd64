// In-run compass calibration: the cost of one step over a synthetic 100 Hz stream
// (windows, single-sample checks and decisions included), and the 9-parameter
// ellipsoid solve against the same normal equations solved with LAPACKE.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <vector>

#include "icc_solvers.h"
#include "inruncompasscalibration.h"
#include "synthetic_sensor_stream.h"

using testsupport::SyntheticSensorStream;
using testsupport::SyntheticStreamConfig;
using zorvek::Matrix;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// The whole stream is generated before timing starts, so the loops that read it pay for the
// calibration or the solve and not for the synthesis. The hard-iron offset and the non-symmetric
// soft-iron matrix give the calibration a real distortion to work on.
struct Stream {
  std::vector<Vector3> mag;
  std::vector<Quaternion> dq;
  explicit Stream(int n) {
    SyntheticStreamConfig c;
    c.hardIron = Vector3(0.3, -0.2, 0.15);
    const double k[9] = {1.1, 0.05, -0.03, 0.02, 0.95, 0.04, -0.01, 0.03, 1.02};
    for (int i = 0; i < 9; ++i) c.softIron.data[i] = k[i];
    c.magNoise = 0.001;
    SyntheticSensorStream s(c);
    for (int i = 0; i < n; ++i) {
      const auto& x = s.next();
      mag.push_back(x.mag);
      dq.push_back(x.dq);
    }
  }
};

void BM_CalibrationStep(benchmark::State& state) {
  const Stream stream(20000);
  InrunCompassCalibration cal;
  cal.init(100.0, static_cast<unsigned>(state.range(0)), 0.0);
  InrunCompassCalibrationOutput out;
  size_t k = 0;
  for (auto _ : state) {
    cal.step(out, stream.mag[k], stream.dq[k], false);
    // The index wraps from sample 19999 to 0 without resetting cal, so a long run sees a jump in
    // the field at each wrap.
    if (++k == stream.mag.size()) k = 0;
    benchmark::DoNotOptimize(out.bMag.data);
  }
  state.SetLabel(state.range(0) ? "single-sample check" : "whole-ring check");
}
BENCHMARK(BM_CalibrationStep)->Arg(1)->Arg(0);

// Normal equations of 300 samples of the stream.
struct System {
  Matrix H;
  Vector g;
  System() : H(9, 9), g(9) {
    const Stream s(1200);
    for (size_t k = 0; k < s.mag.size(); k += 4) {
      const double x = s.mag[k][0], y = s.mag[k][1], z = s.mag[k][2];
      // The factor 2 on the cross and linear terms makes the unknowns the plain entries of a
      // symmetric matrix and a vector: (1, 2, 3) gives {1, 4, 9, 4, 6, 12, 2, 4, 6}. The target is
      // 1 for each sample, so g is just the sum of phi.
      const double phi[9] = {x * x, y * y, z * z, 2 * x * y, 2 * x * z, 2 * y * z, 2 * x, 2 * y, 2 * z};
      for (int i = 0; i < 9; ++i) {
        g[i] += phi[i];
        for (int j = 0; j < 9; ++j) H(i, j) += phi[i] * phi[j];
      }
    }
  }
};

void BM_Solve9DOF(benchmark::State& state) {
  const System sys;
  Helper helper;
  Vector work(Helper::kWorkSize);
  Vector3 b;
  Matrix3x3 K;
  for (auto _ : state) {
    benchmark::DoNotOptimize(helper.solve9DOF(b, K, sys.H, sys.g, work));
  }
}
BENCHMARK(BM_Solve9DOF);

// The parameter solve alone: Householder QR of the helper against LAPACKE dgels.
void BM_Solve9Parameters_Helper(benchmark::State& state) {
  const System sys;
  Vector work(Helper::kWorkSize);
  Matrix a(9, 9);
  Vector p(9);
  for (auto _ : state) {
    // The matrix is copied afresh on each pass, inside the timing, as the LAPACKE variant also
    // does.
    a = sys.H;
    p.setSolveQR(sys.g, a, work.data);
    benchmark::DoNotOptimize(p.data);
  }
}
BENCHMARK(BM_Solve9Parameters_Helper);

void BM_Solve9Parameters_Lapacke(benchmark::State& state) {
  const System sys;
  double a[81], y[9];
  for (auto _ : state) {
    // dgels overwrites a with its factors and y with the solution, so both are refilled before
    // each call.
    for (int i = 0; i < 9; ++i) {
      y[i] = sys.g[i];
      for (int j = 0; j < 9; ++j) a[9 * i + j] = sys.H(i, j);
    }
    // In row-major layout the leading dimension of y is its column count, hence 1.
    LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', 9, 9, 1, a, 9, y, 1);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_Solve9Parameters_Lapacke);

}  // namespace

BENCHMARK_MAIN();
