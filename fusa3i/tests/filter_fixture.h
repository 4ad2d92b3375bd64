// Helpers of the 3i filter tests: a plausible parameter set, random states and the
// conversions to Eigen for the independent references.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "fusa3ifilter.h"
#include "sdi.h"

namespace fusa3itest {

using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vec = Eigen::VectorXd;

// Reads through the stride, because the rows may be padded in memory, and returns an unpadded copy
// that stays as it was when the filter later changes its own matrix.
inline Mat toEigen(const ZvMatrix& m) {
  Mat out(m.rows, m.cols);
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = 0; j < m.cols; ++j) out(i, j) = m.data[i * m.stride + j];
  return out;
}
inline Vec toEigen(const ZvVector& v) {
  Vec out(v.size);
  for (size_t i = 0; i < v.size; ++i) out[i] = v.data[i];
  return out;
}
// Goes through the library's own setQuat, so a reference built on it checks the steps around the
// conversion and takes the quaternion convention itself as given.
inline Mat rotation(const ZvQuaternion& q) {
  zorvek::Matrix3x3 r;
  r.setQuat(q);
  return toEigen(r);
}
// The skew matrix for which cross(v)·w is v × w: with v = (0, 0, 1) and w = (1, 0, 0) it gives (0,
// 1, 0). v needs at least three elements.
inline Mat cross(const Vec& v) {
  Mat m(3, 3);
  m << 0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0;
  return m;
}
// Largest element of |a - b| over the largest element of |b| (at least 1).
inline double relErr(const Mat& a, const Mat& b) {
  // The floor of 1 turns the ratio into an absolute error when b is small: 0.002 against 0.001
  // gives 0.001, not 1. Both matrices need the same non-zero size.
  return (a - b).cwiseAbs().maxCoeff() / std::max(1.0, b.cwiseAbs().maxCoeff());
}
inline bool lowerTriangular(const ZvMatrix& m) {
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = i + 1; j < m.cols; ++j)
      if (m.data[i * m.stride + j] != 0.0) return false;
  return true;
}

// A 100 Hz tilt-and-heading set in the units of the filter steps.
inline zorvek::Fusa3iParams plausibleParams() {
  zorvek::Fusa3iParams p;
  const double dt = 0.01;
  p.sampleTime = dt;
  // Points down, so up is +z and a level sensor at rest measures +9.81 there.
  p.gravity_l = zorvek::Vector3(0.0, 0.0, -9.81);
  p.earthRotation_l = zorvek::Vector3(0.0, 4.5e-5, 5.7e-5);
  p.tau_acc = 0.5;
  p.c_acc = std::exp(-dt / p.tau_acc);
  p.c_gyrBias = zorvek::Vector3(1.0, 1.0, 1.0);
  p.sQvAcc.setIdentity(0.05);
  p.sQvGyr.setIdentity(0.003);
  p.sQwGyrBias.setIdentity(2e-6);
  p.sQv_accLowPass.setIdentity(0.4);
  p.sQvMag.setIdentity(0.05);
  p.sQv_magAidedVru.setIdentity(0.05);
  p.sQw_mag.setIdentity(1e-3);
  p.sQw_mag_spat.setIdentity(1e-2);
  p.f_acc_dynamic = 1.0;
  p.f_gyr_dynamic = 1e-4;
  p.f_gyrLPF_dynamic = 0.1;
  p.c_f_gyrLPF_dynamic = 0.9;
  p.doAccUpdate = true;
  p.accRange = 160.0;
  // In degrees per second: the clipping test multiplies by kDeg before it adds the share f_gyr_oor
  // to the noise.
  p.gyrRange = 2000.0;
  p.f_acc_oor = 0.1;
  p.f_gyr_oor = 0.01;
  p.m0 = zorvek::Vector3(0.0, 0.5, -0.8);
  p.c_mag_avg = 0.99;
  p.c_mag_var = 0.99;
  p.c_vel = 0.99;
  p.c_mag_max = 0.999;
  p.dp_boost = 1.0;
  p.p_mag_spat = 10.0;
  p.f_magvar = 1.0;
  p.sd_w_mag_temporal_min = 1e-4;
  p.sd_w_mag_temporal_max = 1e-2;
  p.accDivMonThreshold = 1e9;
  p.accDivMon_cDecay = 0.99;
  p.validity_accThreshold = 1e9;
  p.validity_magThreshold = 1e9;
  p.validity_gyroBiasThreshold = 1e9;
  p.validity_angularUncertaintyThreshold = 1e9;
  p.magStd = 0.05;
  p.magDistMin = p.magDistMax = 0.02;
  p.magDistAvgMin = 0.01;
  p.magDistAvgMax = 0.1;
  p.gyrBiasStdMin = 1e-4;
  p.gyrBiasStdMax = 1e-2;
  p.f_tau_magDistAvgMin = p.f_tau_magDistAvgMax = 1.0;
  p.f_tau_gyrBiasStdMin = p.f_tau_gyrBiasStdMax = 1.0;
  p.f_mag_gyrBiasStdMin = p.f_mag_gyrBiasStdMax = 1.0;
  p.f_mag_gyrBiasStd_exp = 1.0;
  p.f_mag_magAvgVarMin = 1.0;
  p.f_mag_magAvgVar_exp = 1.0;
  p.tauMagAvg0 = 10.0;
  p.magVarInputClamp = 1.0;
  p.c_magVar = 0.99;
  p.f_magDist = 1.0;
  p.magResWinTime = 0.1;
  p.initialConditions.sd_init_acc = 0.5;
  p.initialConditions.sd_init_gyrBias = 0.5;
  p.initialConditions.sd_init_mag = 0.2;
  p.initialConditions.sd_init_magvar = 0.01;
  // In degrees, as is sd_init_gyrBias: the initial factor holds 5° as 0.0873 rad. sd_init_acc and
  // sd_init_mag enter it unscaled.
  p.initialConditions.sd_init_orient = 5.0;
  return p;
}

// A random lower-triangular factor with a dominant diagonal, a random normalised state,
// orientation and magnetometer sample on an initialised filter.
inline void randomise(zorvek::Fusa3iFilter& f, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  zorvek::Fusa3iState& s = f.state;
  for (int i = 0; i < 12; ++i) {
    // Elements above the diagonal are exactly zero and the diagonal lies between 0.05 and 0.10,
    // against at most 0.02 beside it, so the factor can be inverted.
    for (int j = 0; j < 12; ++j) s.sQx(i, j) = j < i ? 0.02 * u(rng) : 0.0;
    s.sQx(i, i) = 0.05 + 0.05 * std::fabs(u(rng));
    s.sx[i] = u(rng);
  }
  // Keeps the invariant x = sQx·sx; a test that replaces one of the three must restore it.
  s.x.setTriLMulVec(s.sQx, s.sx);
  s.q_ls = zorvek::Quaternion(u(rng), u(rng), u(rng), u(rng), true);
  s.firstIteration = false;
  f.initializeScratchies();
  f.aiding.mag = zorvek::Vector3(0.3 * u(rng), 0.4 + 0.1 * u(rng), -0.8 + 0.1 * u(rng));
  f.sensorData.acc = zorvek::Vector3(u(rng), u(rng), 9.81 + u(rng));
  f.sensorData.gyr = zorvek::Vector3(u(rng), u(rng), u(rng));
  // Formed from the same rate and force over the filter's sample time, so both forms of the sample
  // agree.
  sdiDelta(f.sensorData.acc, f.sensorData.gyr, f.sensorData.dq, f.sensorData.dv, f.params->sampleTime);
  for (int i = 0; i < 3; ++i) s.mag_var[i] = 0.01 * u(rng), s.v_l[i] = u(rng);
  s.m0_def = zorvek::Vector3(0.0, 0.5, -0.8);
  s.magDistAvg = f.params->magDistAvgMax;
}

}  // namespace fusa3itest
