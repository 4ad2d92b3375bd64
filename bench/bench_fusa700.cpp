// The 700 engine: one whole Kalman step (100 Hz, slowly turning at rest) with and without a
// field sample, against the same step's matrix work written with Eigen fixed-size matrices
// (18 states: Φ·S, the 36 x 18 time-update pre-array QR, the triangular solve, the 3- and
// 6-measurement updates); both square-root update routines against Eigen's HouseholderQR
// of the same pre-arrays; and the output mixer's carry per increment
// (Mk4_700SampleMixer::processSample) against the same carry with Eigen quaternions and
// vectors. Each case reports the heap allocations of one call ("allocs").
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "engine_fixture.h"
#include "fusa700filter.h"
#include "mk4_700samplemixer.h"
#include "test_alloc_counter.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

using namespace zorvek;

namespace {

// One increment at rest: dv carries 9.81·dt upward plus a small x component that varies with
// phase. The half angle h is 0.1·dt, so dt = 0.01 gives h = 0.001, a turn of about 0.002 rad per
// step.
Fusa700SensorData turningSample(double dt, int64_t ms, double phase) {
  Fusa700SensorData d;
  d.dv = Vector3(0.01 * std::sin(phase) * dt, 0.0, 9.81 * dt);
  const double h = 0.5 * 0.2 * dt;
  d.dq = Quaternion(std::cos(h), 0.3 * std::sin(h), 0.0, std::sin(h), true);
  d.time = ms;
  return d;
}

void BM_Fusa700KalmanStep(benchmark::State& state) {
  const bool field = state.range(0) != 0;
  enginefixture::EngineInputs in(100.0);
  // The flag has to be set before derive(), because the filter works on the parameters derived
  // from the scenario.
  in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, field);
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding a;
  a.magValid = true, a.mag = Vector3(0.3, 0.0, -0.9);
  int64_t ms = 0;
  double phase = 0.0;
  // Runs 300 steps, 3 s of data, before timing, with a valid field sample in both cases; the case
  // without field drops it only afterwards.
  for (int k = 0; k < 300; ++k, ms += 10, phase += 0.01) f.doOneKalmanStep(turningSample(0.01, ms, phase), a, rt, out, 0);
  if (!field) a.magValid = false;
  long allocs = 0;
  for (auto _ : state) {
    const Fusa700SensorData d = turningSample(0.01, ms, phase);
    // The count wraps the timed call itself, so its small overhead is in the measured time, and
    // allocs ends up holding the count of the last iteration only.
    allocs = alloccount::allocationsOf([&] { f.doOneKalmanStep(d, a, rt, out, 0); });
    // Time has to advance by 10 ms per step to agree with the 0.01 s the increments are made for.
    ms += 10, phase += 0.01;
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_Fusa700KalmanStep)->Arg(0)->Arg(1)->ArgName("field");

// Fills a lower triangular factor whose diagonal lies between 0.5 and 1.5, so it is always
// invertible, with off-diagonal values of at most 0.3 in size. The random draws come in the same
// order as in eigenFactor, so equal seeds give both sides the same factor and sx.
void randomFactor(std::mt19937& rng, Matrix& sQx, Vector& sx) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 18; ++i) {
    for (int j = 0; j < 18; ++j) sQx(i, j) = j < i ? 0.3 * u(rng) : 0.0;
    sQx(i, i) = 0.5 + std::fabs(u(rng));
    sx[i] = u(rng);
  }
}

// One update routine call on a fresh copy of the same factor each time.
void BM_Fusa700SqrtUpdate(benchmark::State& state) {
  const unsigned long m = static_cast<unsigned long>(state.range(0));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  MatrixF<18, 18> sQx0, sQx;
  VectorF<18> sx0, sx;
  randomFactor(rng, sQx0, sx0);
  Matrix H(m, 18), S(m, m);
  Vector z(m), w(m);
  // Clears S so that the loop only has to set the diagonal, which makes the measurement noise
  // factor 0.5·I.
  S.setIdentity(0.0);
  for (unsigned long i = 0; i < m; ++i) {
    for (unsigned long j = 0; j < 18; ++j) H(i, j) = u(rng);
    S(i, i) = 0.5;
    z[i] = u(rng);
  }
  // Static storage keeps the scratch space out of the allocation count.
  static double work[1400];
  long allocs = 0;
  for (auto _ : state) {
    // The update works in place on sx and sQx, so both are restored before each call. This copy is
    // timed but lies outside the allocation count.
    sQx = sQx0, sx = sx0;
    allocs = alloccount::allocationsOf([&] {
      if (m == 3)
        doMeasurementUpdateSquareRootFusa700_fw(sx, sQx, w, z, H, S, work, 0);
      else
        doMeasurementUpdateSquareRootFusa700_fw_fusa6g(m, sx, sQx, w, z, H, S, work, 0);
    });
    benchmark::DoNotOptimize(sx.data);
  }
  state.counters["allocs"] = static_cast<double>(allocs);
  state.SetLabel(m == 3 ? "fixed three" : "general m");
}
BENCHMARK(BM_Fusa700SqrtUpdate)->Arg(3)->Arg(6)->ArgName("m");

// One 400 Hz increment: dq turns by 0.002 rad about z, which is 0.8 rad/s, and dv is 9.81 / 400
// upward. BM_EigenMixerCarry repeats these numbers, so the two have to be changed together.
Mk4_700SampleMixerInput mixerInput() {
  Mk4_700SampleMixerInput in;
  in.sampleRate = 400.0;
  in.dq = Quaternion(std::cos(0.001), 0.0, 0.0, std::sin(0.001));
  in.dv = Vector3(0.001, 0.0, 9.81 / 400.0);
  in.gravity = Vector3(0.0, 0.0, -9.81);
  in.gyrBias = Vector3(0.001, -0.002, 0.0005);
  in.accBias = Vector3(0.01, 0.0, -0.02);
  in.filterOrientation = Quaternion(0.9, 0.1, -0.2, 0.3, true);
  in.filterPosition = Vector3(52.0, 6.0, 40.0);
  in.filterVelocity = Vector3(10.0, 2.0, 0.0);
  in.filterMode = 3;
  in.sdiValid = in.filterValid = in.orientationValid = true;
  return in;
}

void BM_Mk4MixerProcessSample(benchmark::State& state) {
  Mk4_700SampleMixer m;
  const Mk4_700SampleMixerInput in = mixerInput();
  Mk4_700SampleMixerOutput out;
  // The only call with true is made before timing; the timed calls pass false and continue from
  // the state it leaves in m.
  m.processSample(in, out, true);
  long allocs = 0;
  for (auto _ : state) {
    allocs = alloccount::allocationsOf([&] { m.processSample(in, out, false); });
    benchmark::DoNotOptimize(out.position.data);
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_Mk4MixerProcessSample);

#ifdef ZV_HAVE_EIGEN
using M18 = Eigen::Matrix<double, 18, 18>;
using V18 = Eigen::Matrix<double, 18, 1>;

M18 eigenFactor(std::mt19937& rng, V18& sx) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  M18 L = M18::Zero();
  for (int i = 0; i < 18; ++i) {
    for (int j = 0; j < i; ++j) L(i, j) = 0.3 * u(rng);
    L(i, i) = 0.5 + std::fabs(u(rng));
    sx[i] = u(rng);
  }
  return L;
}

// The square-root update as a QR of the (m + 18) x (m + 18) pre-array [S, H·L; 0, L]ᵀ.
template <int M>
struct EigenUpdate {
  Eigen::HouseholderQR<Eigen::Matrix<double, M + 18, M + 18>> qr{M + 18, M + 18};
  // The QR gives Rᵀ = [Sy, 0; K, Lnew], where Sy·Syᵀ = s²·I + H·L·Lᵀ·Hᵀ and the gain is K·Sy⁻¹.
  // For a single state with L = 1, H = 1 and s = 0.5, Sy = 1.118 and K = 0.894, so the gain is
  // 0.8, the same as 1 / (1 + 0.25). A sign flipped by the QR hits Sy and K alike and cancels out.
  void operator()(M18& L, V18& sx, const Eigen::Matrix<double, M, 18>& H, const Eigen::Matrix<double, M, 1>& z,
                  double s) {
    Eigen::Matrix<double, M + 18, M + 18> T = Eigen::Matrix<double, M + 18, M + 18>::Zero();
    T.template topLeftCorner<M, M>() = s * Eigen::Matrix<double, M, M>::Identity();
    T.template bottomLeftCorner<18, M>() = (H * L).transpose();
    T.template bottomRightCorner<18, 18>() = L.transpose();
    qr.compute(T);
    const Eigen::Matrix<double, M + 18, M + 18> R = qr.matrixQR().template triangularView<Eigen::Upper>();
    // x and the residual y must be formed from the old L, before the next statement overwrites it.
    const V18 x = L.template triangularView<Eigen::Lower>() * sx;
    const Eigen::Matrix<double, M, 1> y = z - H * x;
    L = R.template bottomRightCorner<18, 18>().transpose();
    const Eigen::Matrix<double, M, M> Sy = R.template topLeftCorner<M, M>().transpose();
    const V18 xn = x + R.template topRightCorner<M, 18>().transpose() *
                           Sy.template triangularView<Eigen::Lower>().solve(y);
    sx = L.template triangularView<Eigen::Lower>().solve(xn);
  }
};

// M = 3 and M = 6 factorise 21 x 21 and 24 x 24 arrays. Seed 3 yields the same L and sx as in
// BM_Fusa700SqrtUpdate.
template <int M>
void BM_EigenHouseholderQrUpdate(benchmark::State& state) {
  std::mt19937 rng(3);
  V18 sx0;
  const M18 L0 = eigenFactor(rng, sx0);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::Matrix<double, M, 18> H;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < 18; ++j) H(i, j) = u(rng);
  Eigen::Matrix<double, M, 1> z = Eigen::Matrix<double, M, 1>::Random();
  EigenUpdate<M> upd;
  M18 L;
  V18 sx;
  long allocs = 0;
  for (auto _ : state) {
    L = L0, sx = sx0;
    allocs = alloccount::allocationsOf([&] { upd(L, sx, H, z, 0.5); });
    benchmark::DoNotOptimize(sx.data());
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK_TEMPLATE(BM_EigenHouseholderQrUpdate, 3);
BENCHMARK_TEMPLATE(BM_EigenHouseholderQrUpdate, 6);

// The matrix work of one step in Eigen fixed-size form: Φ with the strapdown blocks, the
// 36 x 18 pre-array [Φ·L, G]ᵀ and its QR, the whitened state, the acceleration update and,
// with a field sample, the field update.
void BM_EigenRendering700Step(benchmark::State& state) {
  const bool field = state.range(0) != 0;
  std::mt19937 rng(5);
  V18 sx;
  M18 L = eigenFactor(rng, sx);
  V18 x = L * sx;
  Eigen::Matrix3d R = Eigen::Quaterniond(0.9, 0.1, 0.2, 0.3).normalized().toRotationMatrix();
  Eigen::HouseholderQR<Eigen::Matrix<double, 36, 18>> qrT(36, 18);
  EigenUpdate<3> upd;
  M18 G = 0.01 * M18::Identity();
  Eigen::Matrix<double, 3, 18> Hacc = Eigen::Matrix<double, 3, 18>::Zero(), Hmag = Hacc;
  double phase = 0.0;
  long allocs = 0;
  const auto step = [&] {
    const Eigen::Vector3d w(std::sin(phase), 0.5, std::cos(phase));
    const Eigen::Matrix3d Rdq = Eigen::AngleAxisd(0.01 * w.norm(), w.normalized()).toRotationMatrix();
    R = R * Rdq;
    const Eigen::Vector3d dv = R * Eigen::Vector3d(0.0, 0.0, 0.0981);
    Eigen::Matrix3d dvx;
    dvx << 0, -dv.z(), dv.y(), dv.z(), 0, -dv.x(), -dv.y(), dv.x(), 0;
    // Transition over dt = 0.01: states 0 to 2 integrate 3 to 5, which in turn react to the
    // orientation error in 15 to 17 through the cross-product matrix of dv and to 6 to 8 through
    // R. States 9 to 11 feed the orientation error, and 12 to 14 decay by 0.98.
    M18 F = M18::Identity();
    F.block<3, 3>(0, 3) = 0.01 * Eigen::Matrix3d::Identity();
    F.block<3, 3>(3, 15) = -dvx;
    F.block<3, 3>(3, 6) = -0.01 * R;
    F.block<3, 3>(15, 9) = -0.01 * R;
    F.block<3, 3>(12, 12) = 0.98 * Eigen::Matrix3d::Identity();
    Eigen::Matrix<double, 36, 18> A;
    // The triangular factor of this stack gives the new L with L·Lᵀ = F·Lold·Loldᵀ·Fᵀ + G·Gᵀ.
    A.topRows<18>() = (F * L).transpose();
    A.bottomRows<18>() = G.transpose();
    qrT.compute(A);
    L = qrT.matrixQR().topRows<18>().triangularView<Eigen::Upper>().transpose();
    x = F * x;
    sx = L.triangularView<Eigen::Lower>().solve(x);
    Hacc.block<3, 3>(0, 12) = Eigen::Matrix3d::Identity();
    Hacc.block<3, 3>(0, 15) = dvx;
    upd(L, sx, Hacc, Eigen::Vector3d(0.01, -0.02, 0.0), 0.05);
    if (field) {
      Hmag.block<3, 3>(0, 6) = R.transpose();
      Hmag.block<3, 3>(0, 15) = R.transpose();
      upd(L, sx, Hmag, Eigen::Vector3d(0.0, 0.001, 0.0), 0.02);
    }
    x = L * sx;
    // Resets the orientation error, so the next step starts from zero in these states. L stays as
    // it is, and one triangular solve brings sx back in line with x.
    x.segment<3>(15).setZero();
    sx = L.triangularView<Eigen::Lower>().solve(x);
    phase += 0.01;
  };
  for (auto _ : state) {
    allocs = alloccount::allocationsOf(step);
    benchmark::DoNotOptimize(sx.data());
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_EigenRendering700Step)->Arg(0)->Arg(1)->ArgName("field");

// The mixer's carry per increment with Eigen: bias-corrected increments (the bias
// Jacobians of dq and dv, R(dq)·dt·accBias), the position and velocity carry through the
// north-west-up rotation, the orientation and the free acceleration.
void BM_EigenMixerCarry(benchmark::State& state) {
  const double dt = 1.0 / 400.0;
  Eigen::Quaterniond q(0.9, 0.1, -0.2, 0.3), dq(std::cos(0.001), 0.0, 0.0, std::sin(0.001));
  // The four components have a squared sum of 0.95, so q is not a rotation until it is normalised.
  q.normalize();
  const Eigen::Vector3d dv(0.001, 0.0, 9.81 / 400.0), g(0.0, 0.0, -9.81), gb(0.001, -0.002, 0.0005),
      ab(0.01, 0.0, -0.02), anchor(52.0, 6.0, 40.0);
  Eigen::Vector3d vel(10.0, 2.0, 0.0), off = Eigen::Vector3d::Zero(), lla, acc;
  const Eigen::Quaterniond nwu(std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5));
  long allocs = 0;
  const auto carry = [&] {
    const Eigen::AngleAxisd aa(dq);
    const Eigen::Vector3d wr = aa.axis() * aa.angle() / dt;
    const Eigen::Vector3d v = 0.5 * wr * dt;
    // a is half the turn of one increment, here 0.001. It is a divisor here and in J, so dq must
    // not be the identity.
    const double a = v.norm(), sa = std::sin(a) / a;
    // J is the derivative of the increment quaternion with respect to the rate of turn: first with
    // respect to the half rotation vector v, then scaled by dv/dw = 0.5·dt. For small a the factor
    // (cos a - sa) / a² tends to -1/3.
    Eigen::Matrix<double, 4, 3> J;
    J.row(0) = -sa * v.transpose();
    J.bottomRows<3>() = sa * Eigen::Matrix3d::Identity() + ((std::cos(a) - sa) / (a * a)) * v * v.transpose();
    J *= 0.5 * dt;
    // The components are listed with w first to match the rows of J, since Eigen stores a
    // quaternion as x, y, z, w. The linear correction leaves unit length, hence the normalisation
    // that follows.
    const Eigen::Vector4d c = Eigen::Vector4d(dq.w(), dq.x(), dq.y(), dq.z()) - J * gb;
    const Eigen::Quaterniond dqc = Eigen::Quaterniond(c[0], c[1], c[2], c[3]).normalized();
    // K = rows 1..3 of (R(dq)ᵀ·R(f) + L(dq)·L(f)·C)·J with f = (0, dv), C = diag(1, -1, -1, -1).
    const auto left = [](double w, double x, double y, double z) {
      Eigen::Matrix4d m;
      m << w, -x, -y, -z, x, w, -z, y, y, z, w, -x, z, -y, x, w;
      return m;
    };
    const auto right = [](double w, double x, double y, double z) {
      Eigen::Matrix4d m;
      m << w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w;
      return m;
    };
    Eigen::Matrix4d D = right(dq.w(), dq.x(), dq.y(), dq.z()).transpose() * right(0.0, dv.x(), dv.y(), dv.z());
    Eigen::Matrix4d B = left(dq.w(), dq.x(), dq.y(), dq.z()) * left(0.0, dv.x(), dv.y(), dv.z());
    // Negating the last three columns is the multiplication by C, the conjugation of the
    // quaternion.
    B.rightCols<3>() *= -1.0;
    D += B;
    const Eigen::Matrix3d K = D.bottomRows<3>() * J;
    const Eigen::Vector3d dvc = dv - dq.toRotationMatrix() * (dt * ab) - K * gb;
    const Eigen::Vector3d u = q * dvc;
    // The offset needs the velocity from the start of the interval, so it is updated before vel. u
    // likewise uses q from before this increment's turn.
    off += dt * vel + 0.5 * dt * u + 0.5 * dt * dt * g;
    vel += u + dt * g;
    const Eigen::Vector3d p = nwu.conjugate() * off;
    const double phi = anchor[0] * 0.017453292519943295;
    // Earth radius at the anchor latitude, about 6,364,858 m at 52 degrees, so 1 m north adds
    // roughly 9.0e-6 degrees of latitude. Longitude takes a minus sign because p[1] points west,
    // and cos(phi) shrinks its circle.
    const double Rr = 6378137.0 * (1.0 - 0.0033528106647474805 * std::sin(phi) * std::sin(phi));
    lla << anchor[0] + 57.29577951308232 * p[0] / Rr, anchor[1] - 57.29577951308232 * p[1] / (Rr * std::cos(phi)),
        anchor[2] + p[2];
    q = q * dqc;
    // Uses the orientation after the turn, unlike u, so it has to follow the update of q.
    acc = g + (q * dvc) / dt;
  };
  for (auto _ : state) {
    allocs = alloccount::allocationsOf(carry);
    benchmark::DoNotOptimize(lla.data());
    benchmark::DoNotOptimize(acc.data());
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_EigenMixerCarry);
#endif

}  // namespace

BENCHMARK_MAIN();
