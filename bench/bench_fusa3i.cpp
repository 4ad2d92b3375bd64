// One 3i Kalman step (doOneKalmanStep at 100 Hz) with and without a field sample, at rest
// and rotating, with the learning steps (stillness windows, zero-rotation update, compass
// calibration) off and on; against the same step's matrix work written with Eigen
// fixed-size matrices (24 x 12 time-update QR, 15 x 16 update QRs, 12 x 12
// re-triangularisation); and the 24 x 12 triangular-skip QR against Eigen's
// HouseholderQR. Each case reports the heap allocations of one call ("allocs").
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "fusa3ifilter.h"
#include "sdi.h"
#include "synthetic_sensor_stream.h"
#include "test_alloc_counter.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

using namespace zorvek;

namespace {

// Only the stillness, zero-rotation and compass-calibration settings depend on learning; when it
// is false they keep the defaults of Fusa3iParams, so both variants share the same noise and model
// values.
Fusa3iParams benchParams(bool learning) {
  Fusa3iParams p;
  const double dt = 0.01;
  p.sampleTime = dt;
  p.gravity_l = Vector3(0.0, 0.0, -9.81);
  p.earthRotation_l = Vector3(0.0, 4.5e-5, 5.7e-5);
  p.tau_acc = 0.5;
  // exp(-0.01 / 0.5) = 0.9802, the share of the low-passed acceleration kept per step.
  // BM_EigenRendering3iStep has it rounded as 0.98, with 0.02 for the rest, so a change of dt or
  // tau_acc has to be carried over there.
  p.c_acc = std::exp(-dt / p.tau_acc);
  p.c_gyrBias = Vector3(1.0, 1.0, 1.0);
  p.sQvAcc.setIdentity(0.05);
  p.sQvGyr.setIdentity(0.003);
  p.sQwGyrBias.setIdentity(2e-6);
  p.sQv_accLowPass.setIdentity(0.4);
  p.sQvMag.setIdentity(0.05);
  p.sQw_mag_spat.setIdentity(1e-2);
  p.f_acc_dynamic = 1.0;
  p.doAccUpdate = true;
  p.doMagUpdate = p.doMagAidedUpdate = true;
  p.m0 = Vector3(0.0, 1.0, 0.0);
  p.axis_redef = Vector3(0.0, 1.0, 0.0);
  p.RnMagUpdate(2, 2) = 0.0;
  p.magVerticalAngle = 1.5;
  p.c_mag_avg = p.c_mag_var = p.c_vel = 0.99;
  p.c_mag_max = 0.999;
  p.dp_boost = 1.0;
  p.p_mag_spat = 10.0;
  p.f_magvar = 1.0;
  p.sd_w_mag_temporal_min = 1e-4;
  p.sd_w_mag_temporal_max = 1e-2;
  p.accDivMonThreshold = 1e9;
  p.validity_accThreshold = p.validity_magThreshold = 1e9;
  p.validity_gyroBiasThreshold = p.validity_angularUncertaintyThreshold = 1e9;
  p.initialConditions.sd_init_acc = 0.5;
  p.initialConditions.sd_init_gyrBias = 0.5;
  p.initialConditions.sd_init_mag = 0.2;
  p.initialConditions.sd_init_orient = 5.0;
  if (learning) {
    p.stillnessDetectionRate = 10.0;
    p.omegaMaxStillness = 100.0;
    p.accMaxStillness = 100.0;
    p.sigmaDqStillness = p.sigmaDvStillness = Vector3(1.0, 1.0, 1.0);
    p.doCZruUpdate = true;
    p.cZruSamplesThreshold = 1;
    p.nrZruCheck = 1e12;
    p.f_cZruNoise = 1.0;
    p.doIcc = true;
  }
  return p;
}

// Holds 4096 steps of 0.01 s, about 41 s, built before timing starts. data[i] and aiding[i] belong
// to the same instant, so both are read with one index. With field false, mag is the zero vector.
struct Samples {
  std::vector<Fusa3iSensorData> data;
  std::vector<Fusa3iAiding> aiding;
  Samples(bool rotating, bool field) {
    testsupport::SyntheticStreamConfig c;
    c.motion = rotating ? testsupport::SyntheticStreamConfig::FullSphere : testsupport::SyntheticStreamConfig::Static;
    c.earthField = Vector3(0.0, 0.5, -0.85);
    c.gyrNoise = c.magNoise = 0.002;
    testsupport::SyntheticSensorStream s(c);
    for (int i = 0; i < 4096; ++i) {
      const testsupport::SyntheticSample& x = s.next();
      Fusa3iSensorData d;
      Quaternion exact;
      sdiDelta(x.acc, x.gyr, exact, d.dv, 0.01);
      d.dq = x.dq;
      Fusa3iAiding a;
      a.mag = field ? x.mag : Vector3(0.0, 0.0, 0.0);
      data.push_back(d);
      aiding.push_back(a);
    }
  }
};

// Args: rotating, field, learning steps.
void BM_Fusa3iKalmanStep(benchmark::State& state) {
  const bool rotating = state.range(0) != 0, field = state.range(1) != 0, learning = state.range(2) != 0;
  const Fusa3iParams p = benchParams(learning);
  // The field is generated in every case because the first step initialises the filter on a field
  // sample; cases without field pass none in the timed calls instead.
  const Samples s(rotating, true);
  Fusa3iFilter f(&p);
  Fusa3iRealTimeParameters rt;
  Fusa3iFilterOutput out;
  f.doOneKalmanStep(s.data[0], s.aiding[0], rt, out);  // initialised on a field sample
  Fusa3iAiding none;
  size_t i = 1;
  const auto call = [&] {
    f.doOneKalmanStep(s.data[i], field ? s.aiding[i] : none, rt, out);
    // Wraps to 1, not 0, since sample 0 was spent on the initialisation. The filter state carries
    // on across the wrap.
    i = i + 1 < s.data.size() ? i + 1 : 1;
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(out.q_ls.w);
  }
  // One extra call after the timed loop, so the counting adds nothing to the measured time.
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(call));
}
BENCHMARK(BM_Fusa3iKalmanStep)
    ->ArgNames({"rotating", "field", "learning"})
    ->Args({0, 0, 0})->Args({0, 1, 0})->Args({1, 0, 0})->Args({1, 1, 0})->Args({0, 1, 1})->Args({1, 1, 1});

void BM_TriSkipQr24x12(benchmark::State& state) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix A0(24, 12), A(24, 12);
  for (int i = 0; i < 24 * 12; ++i) A0.data[i] = u(g);
  // Row 15 + t gets zeros in columns 0 to t: row 15 in column 0 only, row 23 in columns 0 to 8.
  // The 9 passed to setQRdecompositionTriSkip matches these nine rows, so the two change together.
  for (int t = 0; t < 9; ++t)
    for (int c = 0; c <= t; ++c) A0(15 + t, c) = 0.0;
  std::vector<double> w(24 * 12 + 24);
  const auto call = [&] {
    // Restores the input so that each call factorises the same matrix. The copy is part of the
    // measured time, as is the one Eigen's compute makes of A0 in BM_EigenHouseholderQr24x12.
    A = A0;
    A.setQRdecompositionTriSkip(9, w.data());
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(A.data);
  }
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(call));
}
BENCHMARK(BM_TriSkipQr24x12);

#ifdef ZV_HAVE_EIGEN
using M12 = Eigen::Matrix<double, 12, 12>;

void BM_EigenHouseholderQr24x12(benchmark::State& state) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::Matrix<double, 24, 12> A0;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 12; ++j) A0(i, j) = u(g);
  Eigen::HouseholderQR<Eigen::Matrix<double, 24, 12>> qr(24, 12);
  const auto call = [&] { qr.compute(A0); };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(qr.matrixQR().data());
  }
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(call));
}
BENCHMARK(BM_EigenHouseholderQr24x12);

// The matrix work of one step with a field sample in Eigen fixed-size form: F and W, the
// 24 x 12 QR, the acceleration update (15 x 16, six rows factorised), the field update
// (15 x 16), the 12 x 12 re-triangularisation and the triangular solves.
void BM_EigenRendering3iStep(benchmark::State& state) {
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  M12 L = M12::Identity() * 0.1;
  Eigen::Matrix<double, 12, 1> x = Eigen::Matrix<double, 12, 1>::Zero(), sx;
  Eigen::Matrix3d R = Eigen::Quaterniond(0.9, 0.1, 0.2, 0.3).normalized().toRotationMatrix();
  Eigen::Matrix<double, 3, 12> Hacc = Eigen::Matrix<double, 3, 12>::Zero(), Hmag;
  Hacc.leftCols<3>().setIdentity();
  Eigen::HouseholderQR<Eigen::Matrix<double, 24, 12>> qrT(24, 12);
  Eigen::HouseholderQR<Eigen::Matrix<double, 15, 16>> qrM(15, 16);
  Eigen::HouseholderQR<Eigen::Matrix<double, 6, 16>> qrA(6, 16);
  Eigen::HouseholderQR<M12> qrC(12, 12);
  double phase = 0.0;
  const auto update = [&](const Eigen::Matrix<double, 3, 12>& H, const Eigen::Vector3d& y, bool skip) {
    Eigen::Matrix<double, 15, 16> T = Eigen::Matrix<double, 15, 16>::Zero();
    T.block<3, 3>(0, 0) = 0.05 * Eigen::Matrix3d::Identity();
    T.block<12, 3>(3, 0) = (H * L.triangularView<Eigen::Lower>().toDenseMatrix()).transpose();
    T.block<12, 12>(3, 3) = L.transpose();
    T.block<3, 1>(0, 15) = -y / 0.05;
    T.block<12, 1>(3, 15) = sx;
    // Hacc picks states 0 to 2, and L is lower triangular, so H·L is zero beyond its first three
    // columns. Rows 6 to 14 of T therefore have nothing to eliminate, and a QR of the top six rows
    // is enough.
    if (skip) {
      qrA.compute(T.topRows<6>());
      L.topLeftCorner<3, 3>() = qrA.matrixQR().block<3, 3>(3, 3).triangularView<Eigen::Upper>().transpose();
    } else {
      qrM.compute(T);
      // matrixQR keeps the Householder vectors below the diagonal, so the triangular view is
      // needed to keep them out of L.
      L = qrM.matrixQR().block<12, 12>(3, 3).triangularView<Eigen::Upper>().transpose();
      sx = qrM.matrixQR().block<12, 1>(3, 15);
    }
  };
  const auto call = [&] {
    phase += 0.01;
    const Eigen::Vector3d w(std::sin(phase), 0.5, std::cos(phase));
    const Eigen::Matrix3d Rdq = Eigen::AngleAxisd(0.01 * w.norm(), w.normalized()).toRotationMatrix();
    M12 F = M12::Identity();
    F.block<3, 3>(0, 0) *= 0.98;
    const Eigen::Vector3d gS = R.transpose() * Eigen::Vector3d(0, 0, -9.81);
    Eigen::Matrix3d gx;
    gx << 0, -gS.z(), gS.y(), gS.z(), 0, -gS.x(), -gS.y(), gS.x(), 0;
    F.block<3, 3>(0, 9) = -0.02 * R * gx;
    F.block<3, 3>(9, 9) = Rdq.transpose();
    F.block<3, 3>(9, 3) = 0.01 * Eigen::Matrix3d::Identity();
    M12 W = M12::Zero();
    // The noise factors follow benchParams: 0.02 · 0.05 for the acceleration, 2e-6 for the gyro
    // bias, 0.01 for the field and 0.003 · 0.01 = 3e-5 for the orientation.
    W.block<3, 3>(0, 0) = 0.02 * R * 0.05;
    W.block<3, 3>(3, 3).diagonal().setConstant(2e-6);
    W.block<3, 3>(6, 6).diagonal().setConstant(0.01);
    W.block<3, 3>(9, 9).diagonal().setConstant(3e-5);
    Eigen::Matrix<double, 24, 12> A;
    // Stacking (F·L)ᵀ on Wᵀ makes the triangular factor R satisfy Rᵀ·R = F·L·Lᵀ·Fᵀ + W·Wᵀ, so Rᵀ
    // is the predicted L.
    A.topRows<12>() = (F * L.triangularView<Eigen::Lower>().toDenseMatrix()).transpose();
    A.bottomRows<12>() = W.transpose();
    qrT.compute(A);
    L = qrT.matrixQR().topRows<12>().triangularView<Eigen::Upper>().transpose();
    x = F * x;
    // sx is x whitened by the current L, so it can be solved for only after L has been replaced.
    sx = L.triangularView<Eigen::Lower>().solve(x);
    update(Hacc, Eigen::Vector3d::Zero(), true);
    Hmag = Eigen::Matrix<double, 3, 12>::Zero();
    Hmag.block<3, 3>(0, 6).setIdentity();
    Hmag.block<3, 3>(0, 9) = -R;
    update(Hmag, Eigen::Vector3d(0.01, 0.02, 0.0), false);
    x = L.triangularView<Eigen::Lower>() * sx;
    // The orientation error in states 9 to 11 is reset before the next step. That changes x, and
    // the QR may flip signs of columns of L, so sx has to be solved again at the end.
    x.segment<3>(9).setZero();
    qrC.compute(M12(L.transpose()));
    L = qrC.matrixQR().triangularView<Eigen::Upper>().transpose();
    sx = L.triangularView<Eigen::Lower>().solve(x);
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(L.data());
  }
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(call));
}
BENCHMARK(BM_EigenRendering3iStep);
#endif

}  // namespace

BENCHMARK_MAIN();
