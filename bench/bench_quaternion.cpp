// Quaternion products, rotations (of vectors, to and from matrices) and slerp next to
// Eigen's Quaterniond, over arrays of 1024 values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Geometry>
#endif

namespace {

// Each benchmark here works through this many values per iteration and reports iterations times
// kCount as items, so the item rate is per single operation.
constexpr size_t kCount = 1024;

// The values depend only on seed and k, so two calls with one seed give equal arrays and the Eigen
// cases can start from the same rotations. The constant 0.3 keeps the four numbers from all being
// zero; seed 0.1 with k = 0 passes about 0.995, 0, 0.995 and 0.3.
std::vector<zorvek::Quaternion> quats(double seed) {
  std::vector<zorvek::Quaternion> q;
  for (size_t k = 0; k < kCount; ++k)
    q.emplace_back(std::cos(seed + 0.37 * k), std::sin(0.11 * k), std::cos(0.23 * k + seed), 0.3, true);
  return q;
}

void BM_Zv_QuatProduct(benchmark::State& state) {
  const auto a = quats(0.1), b = quats(0.7);
  std::vector<zorvek::Quaternion> c(kCount);
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) c[k].setQuatMulQuat(a[k], b[k]);
    // Handing over the result pointer keeps the compiler from dropping the products, which nothing
    // else reads.
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Zv_QuatProduct);

void BM_Zv_QuatRotateVector(benchmark::State& state) {
  const auto a = quats(0.1);
  std::vector<double> v(3 * kCount), out(3 * kCount);
  // The components cycle through 0, 0.1 up to 1.0. As 11 is no multiple of 3, the vectors differ
  // from one to the next: vector 0 is (0, 0.1, 0.2), vector 3 is (0.9, 1.0, 0).
  for (size_t k = 0; k < v.size(); ++k) v[k] = 0.1 * (k % 11);
  std::vector<zorvek::Vector> in, res;
  // With the room reserved, no element is moved while the vectors fill, so each stays the object
  // built over its own three doubles.
  in.reserve(kCount);
  res.reserve(kCount);
  for (size_t k = 0; k < kCount; ++k) {
    // The objects refer to v and out instead of owning data, so neither array may be resized or
    // destroyed while in and res are in use.
    in.emplace_back(3, v.data() + 3 * k, ZV_DATA_BORROWED);
    res.emplace_back(3, out.data() + 3 * k, ZV_DATA_BORROWED);
  }
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) res[k].setRotateVecByQuat(in[k], a[k]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Zv_QuatRotateVector);

void BM_Zv_QuatToMatrix(benchmark::State& state) {
  const auto a = quats(0.1);
  zorvek::Matrix3x3 m;
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) {
      m.setQuat(a[k]);
      // One matrix is overwritten for every k, so it has to be marked as used inside the inner
      // loop; after the loop only the last conversion would count.
      benchmark::DoNotOptimize(m.data);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Zv_QuatToMatrix);

void BM_Zv_QuatFromMatrix(benchmark::State& state) {
  const auto a = quats(0.1);
  std::vector<zorvek::Matrix3x3> m(kCount);
  // The matrices are prepared before the timed loop, so only the way back to quaternions is
  // measured.
  for (size_t k = 0; k < kCount; ++k) m[k].setQuat(a[k]);
  std::vector<zorvek::Quaternion> c(kCount);
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) c[k].setRmat(m[k]);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Zv_QuatFromMatrix);

void BM_Zv_QuatSlerp(benchmark::State& state) {
  const auto a = quats(0.1), b = quats(0.7);
  std::vector<zorvek::Quaternion> c(kCount);
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) c[k].setSlerp(a[k], b[k], 0.3, 1e-16, true);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Zv_QuatSlerp);

#ifdef ZV_HAVE_EIGEN
std::vector<Eigen::Quaterniond> eigenQuats(double seed) {
  std::vector<Eigen::Quaterniond> out;
  // Eigen's constructor takes w first, although it stores the coefficients as x, y, z, w.
  for (const auto& q : quats(seed)) out.emplace_back(q.w, q.x, q.y, q.z);
  return out;
}

void BM_Eigen_QuatProduct(benchmark::State& state) {
  const auto a = eigenQuats(0.1), b = eigenQuats(0.7);
  std::vector<Eigen::Quaterniond> c(kCount);
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) c[k] = a[k] * b[k];
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_QuatProduct);

void BM_Eigen_QuatRotateVector(benchmark::State& state) {
  const auto a = eigenQuats(0.1);
  std::vector<Eigen::Vector3d> v(kCount), out(kCount);
  // Only the first component varies; k = 12 gives (0.1, 0.2, 0.3).
  for (size_t k = 0; k < kCount; ++k) v[k] = Eigen::Vector3d(0.1 * (k % 11), 0.2, 0.3);
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) out[k] = a[k] * v[k];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_QuatRotateVector);

void BM_Eigen_QuatToMatrix(benchmark::State& state) {
  const auto a = eigenQuats(0.1);
  Eigen::Matrix3d m;
  for (auto _ : state) {
    for (size_t k = 0; k < kCount; ++k) {
      // Eigen does not normalise here: the result is a rotation matrix only for a unit quaternion.
      m = a[k].toRotationMatrix();
      benchmark::DoNotOptimize(m.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_QuatToMatrix);

void BM_Eigen_QuatFromMatrix(benchmark::State& state) {
  const auto a = eigenQuats(0.1);
  std::vector<Eigen::Matrix3d> m(kCount);
  for (size_t k = 0; k < kCount; ++k) m[k] = a[k].toRotationMatrix();
  std::vector<Eigen::Quaterniond> c(kCount);
  for (auto _ : state) {
    // Eigen's conversion branches on the trace of the matrix, so its cost depends on the rotations
    // given.
    for (size_t k = 0; k < kCount; ++k) c[k] = Eigen::Quaterniond(m[k]);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_QuatFromMatrix);

void BM_Eigen_QuatSlerp(benchmark::State& state) {
  const auto a = eigenQuats(0.1), b = eigenQuats(0.7);
  std::vector<Eigen::Quaterniond> c(kCount);
  for (auto _ : state) {
    // The fraction 0.3 is the one passed to setSlerp. Eigen flips the sign of one end when the dot
    // product is negative, and so follows the shorter arc.
    for (size_t k = 0; k < kCount; ++k) c[k] = a[k].slerp(0.3, b[k]);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_QuatSlerp);
#endif

}  // namespace

BENCHMARK_MAIN();
