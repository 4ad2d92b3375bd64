// The Kalman sub-filter of the 3hm filter on hand-made windows: initialisation, the
// time update, the measurement updates against the covariance form (LAPACK), outlier
// rejection, heading redefinition, dominant-field learning and reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "fusa3hmfilter.h"
#include "fusa3hmkalmanfilter.h"
#include "human_params.h"
#include "kalman_reference.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;
using kalmanref::covarianceOf;
using kalmanref::relativeError;

namespace {

constexpr double kGravity = 9.8125318126811685;

struct Rot {
  double m[3][3];
};

// Turns a quaternion into the matrix that maps sensor vectors to the local frame. The formula
// holds for unit quaternions and does not normalise its input.
Rot rotOf(const ZvQuaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  return Rot{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
              {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
              {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// With transpose set, the vector goes from local to sensor, because the transpose of a rotation
// matrix is its inverse.
Vector3 apply(const Rot& r, const Vector3& v, bool transpose = false) {
  Vector3 o;
  for (int i = 0; i < 3; ++i)
    o[i] = transpose ? r.m[0][i] * v[0] + r.m[1][i] * v[1] + r.m[2][i] * v[2]
                     : r.m[i][0] * v[0] + r.m[i][1] * v[1] + r.m[i][2] * v[2];
  return o;
}

// The axis may have any length except zero, since it is divided by its norm. A zero angle gives
// the identity.
Quaternion axisAngle(double ax, double ay, double az, double angle) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az), s = std::sin(0.5 * angle) / n;
  return Quaternion(std::cos(0.5 * angle), ax * s, ay * s, az * s);
}

// A frame on its own state, cold-started; windows are set by hand.
class KalmanSetup {
 public:
  // The cold start has to come before the parameters are read and before windows are set, because
  // every test builds on the state it leaves.
  explicit KalmanSetup(const FilterParams& p = fusa3hmtest::humanParams()) : frame(p, state) {
    frame.coldStart();
    const double d = frame.myParams()->decAngleRad, dip = 67.366064466570535 * M_PI / 180.0;
    // A unit vector with z up: the horizontal part has length cos(dip) and is turned by the
    // declination, and the vertical part points down. Its norm is 1, which later field checks rely
    // on.
    field = Vector3(std::sin(d) * std::cos(dip), std::cos(d) * std::cos(dip), -std::sin(dip));
  }
  // Each call makes a new filter object over the same parameters and state. What must outlast a
  // call lives in FilterState, so a request made through one object is seen by the next.
  KalmanFilter kf() { return KalmanFilter(frame.myParams(), &state); }
  const FilterParams& params() const { return *frame.myParams(); }
  KalmanFilterState& k() { return state.kalmanState; }

  // A still window of the sensor at orientation q (sensor to local).
  FusaSample window(const Quaternion& q, double T = 0.01, bool validMag = true, double rate = 0.0) {
    FusaSample s;
    const Rot r = rotOf(q);
    s.internalImu.dq = axisAngle(0.3, -0.2, 1.0, rate * T);
    // At rest an accelerometer senses the upward reaction to gravity, so dv is g times T along
    // local z, turned into the sensor frame. It stays that of a still unit even when a rate is
    // given; only dq then rotates.
    s.internalImu.dv = apply(r, Vector3(0.0, 0.0, kGravity * T), true);
    s.internalImu.T = T;
    s.internalMag = apply(r, field, true);
    s.internalValidMag = validMag;
    // Neutral values for the zero-rotation window. Tests that exercise that update replace them
    // and also mark the window complete.
    s.dqIntZru.setIdentity();
    for (int i = 0; i < 4; ++i) s.dqVar[i] = 0.0;
    s.magDistUnclamped = 0.0;
    return s;
  }
  void step(const FusaSample& s) {
    // The sample must be stored first, since the step takes its input from the shared state and
    // not from an argument.
    frame.setFusaSample(s);
    kf().singleStep();
  }

  // Declared before the frame because members are constructed in this order and the frame is built
  // on the state.
  FilterState state;
  Fusa3hmFilter frame;
  Vector3 field;
};

// A rotation of 0.9 rad about a skew axis, so that no matrix element is trivially zero or one and
// swapped axes or signs show up.
const Quaternion kTilted = axisAngle(0.4, -0.7, 0.3, 0.9);

}  // namespace

TEST(Fusa3hmKalman, InitialisationWaitingHotStartAndReset) {
  KalmanSetup t;
  // No valid field: waiting, but the feedback is published.
  t.step(t.window(kTilted, 0.01, false));
  EXPECT_FALSE(t.k().initialized);
  EXPECT_FALSE(t.state.kalmanFeedback->initialized);
  EXPECT_EQ(t.state.kalmanFeedback->q_ls.w, 1.0);
  // A hot start asked now is kept through the initialisation.
  t.kf().hotStart();
  t.step(t.window(kTilted));
  ASSERT_TRUE(t.k().initialized);
  // The step that initialises does not use up the request; it is still pending here and is cleared
  // by the following step.
  EXPECT_TRUE(t.k().doHotStart);
  // From acceleration and field: the vertical up, the field north of Rz(-declination).
  const Rot r = rotOf(t.k().q_ls);
  const FusaSample w = t.window(kTilted);
  // The vertical direction alone leaves the heading open. Together with the field check below, it
  // fixes the whole orientation.
  const Vector3 up = apply(r, w.internalImu.dv);
  EXPECT_NEAR(up[0], 0.0, 1e-12);
  EXPECT_NEAR(up[1], 0.0, 1e-12);
  const Vector3 m = apply(r, w.internalMag);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[i], t.field[i], 1e-12) << i;
    // Elements 9 to 11 of the state hold the field in the local frame. The others are orientation
    // error (0 to 2), free acceleration (3 to 5) and gyroscope bias (6 to 8).
    EXPECT_NEAR(t.k().x[9 + i], m[i], 1e-12) << i;
  }
  // sQx is a square root of the covariance, so its diagonal is compared with a standard deviation
  // and not with a variance.
  EXPECT_NEAR(t.k().sQx(0, 0), t.params().initsQOrient_s, 1e-15);
  // Served on the next initialised step with a field.
  t.step(t.window(kTilted));
  EXPECT_FALSE(t.k().doHotStart);

  // A reset keeps the bias, not the orientation.
  t.k().x[7] = 0.004;
  t.k().doReset = true;
  // The request alone makes the filter count as uninitialised, before any step has run; the next
  // step with a valid field then initialises it again.
  EXPECT_FALSE(t.kf().isInitialized());
  t.step(t.window(kTilted));
  EXPECT_TRUE(t.kf().isInitialized());
  EXPECT_EQ(t.k().x[7], 0.004);

  // The initial-state orientation, with the field state taken from it; a moving start
  // boosts the orientation uncertainty and opens the clip window.
  KalmanSetup u;
  // This start orientation, a pure heading of 0.3 rad, differs on purpose from the tilt of the
  // window. Finding it in q_ls shows that it was taken from the settings and not worked out from
  // the measurements.
  const Quaternion q0 = axisAngle(0, 0, 1, 0.3);
  u.state.initialState.setSetting("q_ls", Variant(q0));
  u.step(u.window(kTilted, 0.01, true, 1.0));
  EXPECT_NEAR(u.k().q_ls.z, q0.z, 1e-15);
  const Vector3 mq = apply(rotOf(q0), u.window(kTilted).internalMag);
  // The field state is the measured field turned by the given orientation and scaled to length 1.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(u.k().x[9 + i], mq[i] / std::sqrt(mq[0] * mq[0] + mq[1] * mq[1] + mq[2] * mq[2]), 1e-12);
  EXPECT_NEAR(u.k().sQx(0, 0), u.params().fOriBoostDynamicInit * u.params().initsQOrient_s, 1e-15);
  EXPECT_EQ(u.k().redefClipTimer, u.params().redefClipTimer);
}

TEST(Fusa3hmKalman, PredictIsTheSquareRootOfTheCovariancePropagation) {
  // A bias decay below 1, so that its block of A is not the identity.
  FilterParams decaying = fusa3hmtest::humanParams();
  decaying.cGyrBias = 0.9995;
  KalmanSetup t(decaying);
  t.step(t.window(kTilted));
  struct Case {
    const char* name;
    uint16_t clip;
    bool hot;
    double timeToIgnore;  // accDivMonTimeToIgnore before the step, in units of accDivMonTime
  };
  // In the clip bits, 0x02, 0x04 and 0x08 stand for accelerometer x, y and z, 0x10, 0x20 and 0x40
  // for the gyroscope axes, and the mask 0x380 for the field. The cases run one after another on
  // the same filter, so each starts from the covariance the previous one left.
  for (const Case& c :
       {Case{"plain", 0, false, 0.0}, Case{"gyro y clipped", 0x20, false, 0.0}, Case{"hot start", 0, true, 0.0},
        Case{"acc x clipped", 0x02, false, 0.0}, Case{"acc y and z clipped", 0x0C, false, 0.0},
        Case{"field clipped", 0x100, false, 0.0}, Case{"divergence boost", 0, false, 0.6}}) {
    SCOPED_TRACE(c.name);
    FusaSample w = t.window(kTilted, 0.01, true, 0.8);
    w.clipFlags.flags = c.clip;
    t.frame.setFusaSample(w);
    t.k().doHotStart = c.hot;
    const FilterParams& p = t.params();
    t.k().accDivMonTimeToIgnore = c.timeToIgnore * p.accDivMonTime;
    // Everything the expected values depend on is copied before predict, which changes the state
    // in place.
    const kalmanref::Dense P0 = covarianceOf(t.k().sQx);
    const double redef0 = t.k().redefClipTimer, tAccum0 = t.k().tAccum;
    const Quaternion q0 = t.k().q_ls;
    const Vector3 gyrLpf0 = t.k().gyrLpf, acc0(t.k().x[3], t.k().x[4], t.k().x[5]),
                  bias0(t.k().x[6], t.k().x[7], t.k().x[8]);
    t.kf().predict();

    // A and sQw rebuilt from the inputs of the step alone.
    const double T = w.internalImu.T, tAcc = tAccum0 + T;
    // The smaller factor wins. Early on the first term gives a plain mean: with 0.03 s accumulated
    // and T = 0.01 it is 0.03 / 0.04 = 0.75, so the new sample weighs a quarter. Later the
    // exponential limits the memory to tauAcc.
    const double cA = std::min((tAcc - T) / tAcc, std::exp(-T / p.tauAcc));
    const Rot R0 = rotOf(q0), Rdq = rotOf(w.internalImu.dq);
    const Quaternion& d = w.internalImu.dq;
    // The product q0 times dq is the orientation after the step. The accelerometer noise is turned
    // with it, while gravity and the free acceleration use the orientation before the step.
    const Quaternion q1(
        q0.w * d.w - q0.x * d.x - q0.y * d.y - q0.z * d.z, q0.w * d.x + q0.x * d.w + q0.y * d.z - q0.z * d.y,
        q0.w * d.y - q0.x * d.z + q0.y * d.w + q0.z * d.x, q0.w * d.z + q0.x * d.y - q0.y * d.x + q0.z * d.w);
    const Rot R1 = rotOf(q1);
    kalmanref::Dense Ar(144, 0.0), Qr(144, 0.0);
    // The matrices are stored row by row, so element (i, i) lies at 13 i. The diagonal starts at
    // one and keeps that value for the field block.
    for (int i = 0; i < 12; ++i) Ar[i * 13] = 1.0;
    const Vector3 gs = apply(R0, Vector3(p.gravity_l), true);  // gravity in the sensor frame
    const double gx[3][3] = {{0, -gs[2], gs[1]}, {gs[2], 0, -gs[0]}, {-gs[1], gs[0], 0}};  // [g ×]
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The orientation error is carried over by the inverse of the window's rotation, hence the
        // swapped indices.
        Ar[i * 12 + j] = Rdq.m[j][i];
        Ar[i * 12 + 6 + j] = i == j ? T : 0.0;
        double rg = 0.0;
        for (int k = 0; k < 3; ++k) rg += R0.m[i][k] * gx[k][j];
        // A tilt error turns gravity into an apparent acceleration, of which the share of the new
        // sample, 1 - cA, enters the average.
        Ar[(3 + i) * 12 + j] = -(1.0 - cA) * rg;
        Ar[(3 + i) * 12 + 3 + j] = i == j ? cA : 0.0;
        Ar[(6 + i) * 12 + 6 + j] = i == j ? p.cGyrBias : 0.0;
      }
    const double omega2 = 0.8 * 0.8;  // |rotation vector of dq / T|²
    const double kl = std::exp(-T / p.tauFGyrLpfDynamic);
    double lpf2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double axis = Vector3(0.3, -0.2, 1.0)[i] / std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 1.0);
      // The low-passed rate after this step is worked out from its value before, so the filter's
      // own update of gyrLpf is tested as well.
      lpf2 += std::pow(kl * gyrLpf0[i] + (1.0 - kl) * 0.8 * axis, 2);
    }
    const bool gyrClip = c.clip & 0x70, accClip = c.clip & 0x0E;
    // The boost needs a running clip timer and applies only while neither a gyroscope clip nor a
    // hot start raises the noise by itself.
    const double fl = redef0 > 0 && !gyrClip && !c.hot ? p.fGyrLpfClipBoost : 1.0;
    const double qdl = p.fGyrDynamic * p.fGyrDynamic * omega2 / T + std::pow(fl * p.fGyrLpfDynamic, 2) * lpf2 / T;
    // The remaining time is given as a fraction of accDivMonTime, so the boost fades as the time
    // runs out: 0.6 gives 0.6 times fAccBoost, with 1 as the lower limit.
    const double boost = c.timeToIgnore > 0 ? std::max(1.0, c.timeToIgnore * p.fAccBoost) : 1.0;
    double Ng[3][3], Na[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        Ng[i][j] = p.ndGyrRad(i, j) / std::sqrt(T);
        Na[i][j] = p.ndAcc(i, j) / std::sqrt(T);
      }
    const double accClipValue = p.fAccClip * p.clipAcc;
    // A hot start takes precedence over a gyroscope clip, and that over an accelerometer clip. The
    // clipped axis gets the full addition and the others a tenth: with 0x20, y gets 1.0 and x and
    // z get 0.1 of it.
    for (int i = 0; i < 3; ++i) {
      if (c.hot) {
        Ng[i][i] += p.clipGyrRad * p.fGyrClipHotStart;
      } else if (gyrClip) {
        Ng[i][i] += (c.clip & (0x10 << i) ? 1.0 : 0.1) * p.fGyrClip * p.clipGyrRad;
      } else if (accClip) {
        Na[i][i] += (c.clip & (0x02 << i) ? 1.0 : 0.1) * accClipValue;
      }
      // Under a hot start or gyroscope clip the accelerometer noise is replaced by a diagonal
      // matrix, not increased, because the orientation used to remove gravity is then itself
      // uncertain.
      if (c.hot || gyrClip)
        for (int j = 0; j < 3; ++j) Na[i][j] = i == j ? accClipValue : 0.0;
    }
    const double md = std::min(p.magDistMax, std::max(p.magDistMin, 0.0));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double gg = 0.0, rna = 0.0;
        for (int k = 0; k < 3; ++k) gg += Ng[i][k] * Ng[k][j], rna += R1.m[i][k] * Na[k][j];
        // The root is taken element by element, which equals a matrix root only for diagonal noise
        // densities.
        Qr[i * 12 + j] = T * std::sqrt(gg + (i == j ? qdl : 0.0));
        Qr[(3 + i) * 12 + 3 + j] = (1.0 - cA) * boost * rna;
        Qr[(6 + i) * 12 + 6 + j] = std::sqrt(T) * p.ndGyrBias(i, j);
        // A clipped field gets the largest disturbance on all three axes, ahead of the projection
        // case, which gives the vertical axis 1.0. Otherwise the clamped disturbance measure
        // applies.
        Qr[(9 + i) * 12 + 9 + j] = i != j                                  ? 0.0
                                   : (c.clip & 0x380)                      ? p.magDistMax
                                   : (i == 2 && p.doProjectMagOnHoriPlane) ? 1.0
                                                                           : md;
      }
    EXPECT_LT(relativeError(kalmanref::dense(t.k().A), Ar), 1e-15);
    // Each 3 x 3 block is compared on its own scale, so that an error in the small bias noise is
    // not hidden by the much larger acceleration or field noise.
    for (int b = 0; b < 4; ++b) {
      kalmanref::Dense got(9), want(9);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          got[i * 3 + j] = t.k().sQw(3 * b + i, 3 * b + j), want[i * 3 + j] = Qr[(3 * b + i) * 12 + 3 * b + j];
      EXPECT_LT(relativeError(got, want), 1e-13) << "noise block " << b;
    }
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j)
        if (i / 3 != j / 3) {
          // Noise of different state blocks is independent, so these elements must be exactly zero
          // and not merely small.
          EXPECT_EQ(t.k().sQw(i, j), 0.0) << i << ", " << j;
        }
    {
      // The last argument of mul transposes the second factor, which makes this A P A' before the
      // noise is added.
      kalmanref::Dense want = kalmanref::mul(kalmanref::mul(Ar, P0, 12, 12, 12), Ar, 12, 12, 12, true);
      const kalmanref::Dense QQ = kalmanref::mul(Qr, Qr, 12, 12, 12, true);
      for (size_t i = 0; i < want.size(); ++i) want[i] += QQ[i];
      EXPECT_LT(relativeError(covarianceOf(t.k().sQx), want), 1e-12) << "with the rebuilt A and sQw";
    }
    // The state: growing-window mean of the free acceleration, decayed bias, boost time used up.
    const Vector3 fl_ = apply(R0, Vector3(w.internalImu.dv[0] / T, w.internalImu.dv[1] / T, w.internalImu.dv[2] / T));
    // Free acceleration is the measured specific force in the local frame plus gravity, which
    // points down and cancels the reaction at rest. It uses the orientation before the step.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t.k().x[3 + i], cA * acc0[i] + (1.0 - cA) * (fl_[i] + p.gravity_l[i]), 1e-12) << i;
      EXPECT_EQ(t.k().x[6 + i], p.cGyrBias * bias0[i]) << i;
    }
    // Each prediction uses up T of the boost time and stops at zero, so the cases that start with
    // no time left stay there.
    EXPECT_DOUBLE_EQ(t.k().accDivMonTimeToIgnore, std::max(0.0, c.timeToIgnore * p.accDivMonTime - T));
    // A·P·Aᵀ + sQw·sQwᵀ with the filter's A and sQw.
    const kalmanref::Dense A = kalmanref::dense(t.k().A), Q = kalmanref::dense(t.k().sQw);
    // Repeats the propagation with the filter's own matrices. If this passes while the check with
    // the rebuilt ones fails, the matrices are wrong and not the propagation.
    kalmanref::Dense want = kalmanref::mul(kalmanref::mul(A, P0, 12, 12, 12), A, 12, 12, 12, true);
    const kalmanref::Dense QQ = kalmanref::mul(Q, Q, 12, 12, 12, true);
    for (size_t i = 0; i < want.size(); ++i) want[i] += QQ[i];
    EXPECT_LT(relativeError(covarianceOf(t.k().sQx), want), 1e-12);
    // The filter keeps the state twice, as plain x and in the factored pair sQx and sx. A
    // prediction has to leave both in agreement.
    const kalmanref::Dense x = kalmanref::stateOf(t.k().sQx, t.k().sx);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(x[i], t.k().x[i], 1e-12 * (1 + std::fabs(t.k().x[i]))) << i;
    // The blocks of A as written out.
    const Rot rdq = rotOf(w.internalImu.dq);
    // tAccum already includes this step, so it is passed as it stands. The rebuilt cA above had to
    // add T itself.
    const double cAcc = p.c_acc(T, t.k().tAccum);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(t.k().A(i, j), rdq.m[j][i], 1e-15);
        EXPECT_EQ(t.k().A(i, 6 + j), i == j ? T : 0.0);
        EXPECT_EQ(t.k().A(3 + i, 3 + j), i == j ? cAcc : 0.0);
      }
    // The noise blocks: gyroscope terms per axis, accelerometer clip, field clip.
    const double rate = 0.8, rt = 1.0 / std::sqrt(T);
    const double qd = p.fGyrDynamic * p.fGyrDynamic * rate * rate / T;
    const double f = redef0 > 0 && !(c.clip & 0x70) && !c.hot ? p.fGyrLpfClipBoost : 1.0;
    double gl2 = 0.0;
    for (int i = 0; i < 3; ++i) gl2 += t.k().gyrLpf[i] * t.k().gyrLpf[i];
    const double ql = std::pow(f * p.fGyrLpfDynamic, 2) * gl2 / T;
    for (int i = 0; i < 3; ++i) {
      double ng = p.ndGyrRad(i, i) * rt;
      if (c.hot) ng += p.clipGyrRad * p.fGyrClipHotStart;
      if (!c.hot && (c.clip & 0x70)) ng += (c.clip & (0x10 << i)) ? p.fGyrClip * p.clipGyrRad : 0.1 * p.fGyrClip * p.clipGyrRad;
      EXPECT_NEAR(t.k().sQw(i, i), T * std::sqrt(ng * ng + qd + ql), 1e-12 * t.k().sQw(i, i)) << i;
      EXPECT_EQ(t.k().sQw(9 + i, 9 + i), (c.clip & 0x380) ? p.magDistMax : std::max(p.magDistMin, 0.0)) << i;
    }
    // The accelerometer block is (1 - c)·R(q)·Na: its rows have the norm of Na's.
    double row = 0.0;
    // A rotation keeps lengths, so a row of R times a multiple of the identity has the length of
    // that multiple, whatever the orientation.
    for (int j = 0; j < 3; ++j) row += t.k().sQw(3, 3 + j) * t.k().sQw(3, 3 + j);
    const double na = (c.hot || (c.clip & 0x70)) ? p.fAccClip * p.clipAcc
                      : (c.clip & 0x0E)          ? p.ndAcc(0, 0) * rt + p.fAccClip * p.clipAcc
                                                 : p.ndAcc(0, 0) * rt;
    // Skipped for a pure accelerometer clip: its axes get different noise, 1.0 against 0.1 of the
    // clip value, so the row length depends on the orientation.
    if (!(c.clip & 0x0E) || c.hot || (c.clip & 0x70)) {
      EXPECT_NEAR(std::sqrt(row), (1 - cAcc) * boost * na, 1e-9 * na);
    }
    t.k().doHotStart = false;
  }
}

TEST(Fusa3hmKalman, MeasurementUpdatesEqualTheCovarianceForm) {
  KalmanSetup t;
  t.step(t.window(kTilted));
  const FusaSample w = t.window(kTilted, 0.01, true, 0.2);
  t.frame.setFusaSample(w);
  t.kf().predict();
  const FilterParams& p = t.params();
  const double T = w.internalImu.T;
  auto check = [&](const char* what, const MatrixF<3, 12>& H, const Matrix3x3& sR, const Vector3& y, auto update) {
    SCOPED_TRACE(what);
    // The reference has to be computed before the update runs, because the update overwrites sQx
    // and sx.
    const kalmanref::Update ref = kalmanref::covarianceUpdate(t.k().sQx, t.k().sx, H, sR, y);
    ASSERT_TRUE(ref.ok);
    update();
    const kalmanref::Dense P = covarianceOf(t.k().sQx), x = kalmanref::stateOf(t.k().sQx, t.k().sx);
    EXPECT_LT(relativeError(P, ref.P), 1e-12);
    EXPECT_LT(relativeError(x, ref.x), 1e-12);
    // Element by element on the scale of the standard deviations involved.
    EXPECT_LT(kalmanref::normalisedError(P, ref.P, 12), 1e-12);
    EXPECT_LT(kalmanref::normalisedStateError(x, ref.x, ref.P, 12), 1e-12);
  };
  // Acceleration: the low-passed free acceleration measured as zero.
  {
    MatrixF<3, 12> H;
    ZvMatrix_setZero(&H);
    Matrix3x3 sR;
    ZvMatrix_setZero(&sR);
    // The factor 1 / sqrt(T) turns the noise density into the standard deviation of a window of
    // length T, so shorter windows count for less.
    for (int i = 0; i < 3; ++i) H(i, 3 + i) = 1.0, sR(i, i) = p.sQvAccLowPass(i, i) / std::sqrt(T);
    check("acceleration", H, sR, Vector3(0, 0, 0), [&] { t.kf().accMeasurementUpdate(); });
  }
  // Field: the Jacobian dithered with three normal numbers of a generator seeded alike.
  {
    // Drawing from a copy leaves the filter's generator where it was, so the update that follows
    // draws the same three numbers.
    Rng rng = t.k().randomizer;
    Vector3 n;
    rng.setVectorNormal(n, 0.0, 1.0);
    const Rot r = rotOf(t.k().q_ls);
    Vector3 ms = w.internalMag, dithered;
    // The dither goes only into the Jacobian. The measurement y is computed from the undisturbed
    // field, so the noise changes the gain and not the measured value.
    for (int i = 0; i < 3; ++i) dithered[i] = ms[i] + p.sCmagBoost * n[i];
    const Vector3 b = apply(r, dithered), y = apply(r, ms);
    const double bx[3][3] = {{0, b[2], -b[1]}, {-b[2], 0, b[0]}, {b[1], -b[0], 0}};  // [-b ×]
    MatrixF<3, 12> H;
    ZvMatrix_setZero(&H);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) H(i, j) += bx[i][k] * r.m[k][j];
      H(i, 9 + i) = 1.0;
    }
    Matrix3x3 sR(p.sQvMag);
    check("field", H, sR, y, [&] { MagMeasurement(&p, &t.state).updateKalmanState(); });
  }
  // m0: the horizontal field state pulled towards m0Def at its own strength.
  {
    // Each block continues from the state the previous update left, so this reads the field state
    // after the field update.
    const kalmanref::Dense x = kalmanref::stateOf(t.k().sQx, t.k().sx);
    const double mh = std::hypot(x[9], x[10]), dn = std::hypot(t.k().m0Def[0], t.k().m0Def[1]);
    // The target has the direction of m0Def and the length of the present horizontal field, so the
    // update corrects the heading and not the strength. With m0Def = (3, 4) and mh = 0.5 it is
    // (0.3, 0.4).
    const Vector3 y(t.k().m0Def[0] / dn * mh, t.k().m0Def[1] / dn * mh, 0.0);
    double v = 0.0;
    for (int i = 0; i < 3; ++i) v += t.k().v_l[i] * t.k().v_l[i];
    // At zero speed the factor is 1. With growing speed it falls, which tightens the measurement,
    // but not below 0.33.
    const double s = std::max(0.33, std::exp(-std::pow(std::sqrt(v) * p.dpBoost * T, 2) / p.pMagSpat));
    MatrixF<3, 12> H;
    ZvMatrix_setZero(&H);
    H(0, 9) = 1.0, H(1, 10) = 1.0;
    Matrix3x3 sR;
    ZvMatrix_setZero(&sR);
    sR(0, 0) = sR(1, 1) = s * p.sQvM0Def;
    // The third row of H is zero and so is its measurement, so this axis carries no information. A
    // value other than zero keeps the innovation covariance invertible.
    sR(2, 2) = 100.0;
    check("m0", H, sR, y, [&] { M0Measurement(&p, &t.state).updateKalmanState(); });
    EXPECT_NE(t.k().eM0Def[0] + t.k().eM0Def[1], 0.0);
  }
  // Zero rotation: the bias seen through the series Jacobian of the window's increment.
  {
    FusaSample z = w;
    z.dqIntZru = axisAngle(1, 2, -1, 0.004);
    z.tZru = 1.0;
    z.dqCounter = 10;
    // Elements 1 to 3 hold the variances of the x, y and z components. Different values per axis
    // reveal a mixed-up index.
    for (int i = 1; i < 4; ++i) z.dqVar[i] = 1e-8 * i;
    z.expectedVarMean = Vector3(1.0, 1.0, 1.0);
    z.windowCompleteZru = true;
    t.frame.setFusaSample(z);
    // H: d vec(dq)/d bias through the rotation vector of the window's increment.
    const auto zruH = [](const Quaternion& dq, double Tz) {
      const double vn = std::sqrt(dq.x * dq.x + dq.y * dq.y + dq.z * dq.z);
      const double angle = 2.0 * std::atan2(vn, dq.w);
      double v[3], a = 0.0;
      // v is half the rotation vector. The division needs a rotation other than zero; for an angle
      // of 0.004 rad its length is 0.002.
      for (int i = 0; i < 3; ++i) v[i] = (i == 0 ? dq.x : i == 1 ? dq.y : dq.z) / vn * angle / 2, a += v[i] * v[i];
      a = std::sqrt(a);
      const double sa = std::sin(a) / a, c2 = (std::cos(a) - sa) / (a * a);
      MatrixF<3, 12> H;
      ZvMatrix_setZero(&H);
      // For small angles sa approaches 1 and the second term vanishes, leaving Tz / 2 on the
      // diagonal, because the vector part of a quaternion is about half the rotation angle.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) H(i, 6 + j) = Tz / 2 * ((i == j ? sa : 0.0) + c2 * v[i] * v[j]);
      return H;
    };
    const MatrixF<3, 12> H = zruH(z.dqIntZru, z.tZru);
    Matrix3x3 sR;
    ZvMatrix_setZero(&sR);
    // The variance is multiplied by the number of samples in the window: for x this gives
    // sqrt(1e-8 x 10), about 3.2e-4.
    for (int i = 0; i < 3; ++i) sR(i, i) = std::sqrt(z.dqVar[i + 1] * 10);
    const Vector3 y(z.dqIntZru.x, z.dqIntZru.y, z.dqIntZru.z);
    const kalmanref::Update ref = kalmanref::covarianceUpdate(t.k().sQx, t.k().sx, H, sR, y);
    t.kf().zruMeasurementUpdate();
    const double e2 = t.k().eZru[0] * t.k().eZru[0] + t.k().eZru[1] * t.k().eZru[1] + t.k().eZru[2] * t.k().eZru[2];
    ASSERT_TRUE(ref.ok);
    // Confirms that the update was accepted. A rejected one would leave the state unchanged, and
    // the comparison below would say nothing about the update.
    ASSERT_LT(e2, p.residualTresholdZru);
    // eZru is the whitened innovation: its square is the normalised innovation squared.
    EXPECT_NEAR(e2, ref.nis, 1e-12 * ref.nis);
    const kalmanref::Dense P = covarianceOf(t.k().sQx), x = kalmanref::stateOf(t.k().sQx, t.k().sx);
    EXPECT_LT(relativeError(P, ref.P), 1e-12);
    EXPECT_LT(relativeError(x, ref.x), 1e-12);
    EXPECT_LT(kalmanref::normalisedError(P, ref.P, 12), 1e-12);
    EXPECT_LT(kalmanref::normalisedStateError(x, ref.x, ref.P, 12), 1e-12);

    // A noise-free still window (no variance), one axis above its variance threshold and a
    // residual above its threshold change nothing but eZru; nothing throws. The first two
    // set it to zero, the residual rejection keeps the whitened innovation.
    struct Rejected {
      const char* name;
      double dqVar[3];
      Quaternion dq;
      bool byResidual;
    };
    for (const Rejected& r :
         {Rejected{"noise-free still window", {0.0, 0.0, 0.0}, axisAngle(1, 2, -1, 0.004), false},
          Rejected{"one axis above its variance threshold", {1e-8, 10.0, 1e-8}, axisAngle(1, 2, -1, 0.004), false},
          Rejected{"residual above its threshold", {1e-10, 1e-10, 1e-10}, axisAngle(1, 0, 0, 0.5), true}}) {
      SCOPED_TRACE(r.name);
      for (int i = 0; i < 3; ++i) z.dqVar[i + 1] = r.dqVar[i];
      z.dqIntZru = r.dq;
      t.frame.setFusaSample(z);
      const Matrix12x12 S0 = t.k().sQx;
      const VectorF<12> sx0 = t.k().sx;
      Matrix3x3 sRr;
      ZvMatrix_setZero(&sRr);
      for (int i = 0; i < 3; ++i) sRr(i, i) = std::sqrt(r.dqVar[i] * 10);
      // Used only in the residual case. The still window has no measurement noise, so nothing is
      // asserted about its reference.
      const kalmanref::Update rr =
          kalmanref::covarianceUpdate(t.k().sQx, t.k().sx, zruH(r.dq, z.tZru), sRr, Vector3(r.dq.x, r.dq.y, r.dq.z));
      // A marker that separates an eZru set to zero from one that was not touched.
      t.k().eZru[0] = 5.0;
      EXPECT_NO_THROW(t.kf().zruMeasurementUpdate());
      const double e = t.k().eZru[0] * t.k().eZru[0] + t.k().eZru[1] * t.k().eZru[1] + t.k().eZru[2] * t.k().eZru[2];
      if (r.byResidual) {
        ASSERT_TRUE(rr.ok);
        EXPECT_GE(e, p.residualTresholdZru);
        EXPECT_NEAR(e, rr.nis, 1e-12 * rr.nis);
      } else {
        EXPECT_EQ(t.k().eZru[0], 0.0);
        EXPECT_EQ(e, 0.0);
      }
      // A rejected window must leave the factor bit for bit as it was, all 12 x 12 values; a
      // tolerance would hide an update with a tiny gain.
      EXPECT_EQ(std::memcmp(S0.data, t.k().sQx.data, sizeof(double) * 144), 0);
      EXPECT_EQ(std::memcmp(sx0.data, t.k().sx.data, sizeof(double) * 12), 0);
    }
  }
}

TEST(Fusa3hmKalman, ZeroRotationRejectionAfterAMovingStartRequestsAReset) {
  KalmanSetup t;
  t.step(t.window(kTilted, 0.01, true, 1.0));  // moving initialisation
  // The flag is set by hand so that the test does not depend on how the moving start left it.
  t.k().dynamicInit = true;
  FusaSample z = t.window(kTilted);
  z.dqIntZru = axisAngle(1, 0, 0, 0.5);  // far more rotation than the bias allows
  z.tZru = 1.0;
  z.dqCounter = 10;
  // With so small a variance, the 0.5 rad rotation cannot be explained by noise, which forces the
  // rejection by residual.
  for (int i = 1; i < 4; ++i) z.dqVar[i] = 1e-10;
  z.expectedVarMean = Vector3(1.0, 1.0, 1.0);
  z.windowCompleteZru = true;
  t.step(z);
  EXPECT_TRUE(t.k().doReset);
  // The rejection clears the flag and asks for the reset together, and the filter counts as
  // uninitialised at once.
  EXPECT_FALSE(t.k().dynamicInit);
  EXPECT_FALSE(t.kf().isInitialized());
}

TEST(Fusa3hmKalman, ZeroRotationNeedsTheSampleCountAndAtLeastTwo) {
  // minNumberOfSamples, samples in the window -> whether the update runs. The windows
  // carry a variance even for one sample, so that only the count decides.
  struct Row {
    int minSamples, count;
    bool runs;
  };
  // The effective minimum is the larger of minNumberOfSamples and 2: the settings 0, 1 and -3
  // refuse one sample, 0 and 1 accept two, and 3 needs three.
  for (const Row& r : {Row{0, 1, false}, Row{1, 1, false}, Row{-3, 1, false}, Row{0, 2, true}, Row{1, 2, true},
                       Row{3, 2, false}, Row{3, 3, true}}) {
    SCOPED_TRACE(testing::Message() << "minNumberOfSamples " << r.minSamples << ", " << r.count << " samples");
    FilterParams p = fusa3hmtest::humanParams();
    p.doZru = true;
    p.minNumberOfSamples = r.minSamples;
    KalmanSetup t(p);
    t.step(t.window(kTilted));
    FusaSample z = t.window(kTilted);
    z.dqIntZru = axisAngle(1, 2, -1, 0.004);
    z.tZru = 1.0;
    z.dqCounter = r.count;
    for (int i = 1; i < 4; ++i) z.dqVar[i] = 1e-8;
    z.expectedVarMean = Vector3(1.0, 1.0, 1.0);
    z.windowCompleteZru = true;
    t.k().eZru[0] = 5.0;
    t.step(z);
    ASSERT_TRUE(t.kf().isInitialized());
    // The marker 5.0 survives only if the update did not run, since both acceptance and rejection
    // write eZru.
    EXPECT_EQ(t.k().eZru[0] != 5.0, r.runs);
    if (r.runs) {
      double e = 0.0;
      for (int i = 0; i < 3; ++i) e += t.k().eZru[i] * t.k().eZru[i];
      EXPECT_LT(e, p.residualTresholdZru);  // taken, not rejected
    }
  }
}

TEST(Fusa3hmKalman, MagneticOutlierTests) {
  KalmanSetup t;
  t.step(t.window(kTilted));
  const FilterParams& p = t.params();
  MagMeasurement mm(&p, &t.state);
  KalmanFilterState& k = t.k();
  // The residual test: e, counters before -> verdict and counters after.
  struct Row {
    const char* name;
    double e;
    int up, down;
    bool keep;
    int upAfter, downAfter;
  };
  // Twice and half the threshold keep the rows clear of the limit, so they do not depend on how
  // equality is treated.
  const double big = 2.0 * p.magResThreshold, small = 0.5 * p.magResThreshold;
  const int U = p.magResCountUpThreshold;
  // A lone outlier is rejected and counted. While the down-counter runs, outliers are accepted and
  // it falls, 3 to 2. When the up-counter reaches U, that outlier is still rejected, but the
  // counter restarts and the down-counter is loaded, so the following ones pass: a lasting change
  // of field is accepted in the end. An inlier clears the up-counter and lets the other fall, 2 to
  // 1.
  for (const Row& r : {Row{"single outlier", big, 0, 0, false, 1, 0}, Row{"tolerated", big, 0, 3, true, 0, 2},
                       Row{"count-up reaches the threshold", big, U - 1, 0, false, 0, p.magResCountDown0},
                       Row{"inlier", small, 2, 2, true, 0, 1}, Row{"up-counter at its limit", big, U, 0, true, 0, 0}}) {
    SCOPED_TRACE(r.name);
    // The large component is negative and lies on one axis, so the test has to compare magnitudes
    // and must react to a single axis.
    k.eMag = Vector3(0.1, -r.e, 0.2);
    k.magResCountUp = r.up;
    k.magResCountDown = r.down;
    k.doApplyMagUpdate1 = true;
    mm.residualOutlierRejection();
    EXPECT_EQ(k.doApplyMagUpdate1, r.keep);
    EXPECT_EQ(k.magResCountUp, r.upAfter);
    EXPECT_EQ(k.magResCountDown, r.downAfter);
  }
  // The windowed test: a two-row window swaps its rows; a rejection lingers.
  k.magResWin.changeSize(2, 3);
  // Two distinct rows make the shift visible: the new residual enters at row 0, the old row 0 with
  // 1, 2, 3 moves to row 1, and the sevens drop out.
  for (int j = 0; j < 3; ++j) k.magResWin(0, j) = 1.0 + j, k.magResWin(1, j) = 7.0;
  k.eMag = Vector3(0.0, 0.0, 0.0);
  k.magResWinCountUp = k.magResWinCountDown = 0;
  k.magResWinCountDelaySamples = 2;
  k.doApplyMagUpdate2 = true;
  mm.windowedResidualOutlierRejection();
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(k.magResWin(0, j), 0.0);
    EXPECT_EQ(k.magResWin(1, j), 1.0 + j);
  }
  EXPECT_FALSE(k.doApplyMagUpdate2);  // (1 + 2 + 3)/2 ... above the limit
  // Empties the window so that only the remaining delay can still cause a rejection. The call
  // below counts it down from 2 to 1 and keeps rejecting.
  k.magResWin(1, 0) = k.magResWin(1, 1) = k.magResWin(1, 2) = 0.0;
  k.magResWinCountUp = 0;
  k.magResWinCountDelaySamples = 2;
  k.doApplyMagUpdate2 = true;
  mm.windowedResidualOutlierRejection();  // quiet window, delay still running
  EXPECT_FALSE(k.doApplyMagUpdate2);
  EXPECT_EQ(k.magResWinCountDelaySamples, 1);
  EXPECT_DOUBLE_EQ(calcMagResWinMeanAbsMax(k.magResWin), 0.0);

  // The undo: only with a well-known bias, no gyroscope clip and no clip hold.
  struct Undo {
    const char* name;
    double biasSd;
    uint16_t clip;
    bool hold;
    bool undone;
  };
  // The first row meets all conditions, and each other row breaks exactly one of them, so every
  // condition is shown to block the undo by itself.
  for (const Undo& u : {Undo{"well-known bias", 0.1 * p.magResThresholdGyrBiasRad, 0, false, true},
                        Undo{"bias not known", 10 * p.magResThresholdGyrBiasRad, 0, false, false},
                        Undo{"gyroscope clip", 0.1 * p.magResThresholdGyrBiasRad, 0x10, false, false},
                        Undo{"clip hold", 0.1 * p.magResThresholdGyrBiasRad, 0, true, false}}) {
    SCOPED_TRACE(u.name);
    FusaSample w = t.window(kTilted);
    w.clipFlags.flags = u.clip;
    t.frame.setFusaSample(w);
    ZvMatrix_setZero(&k.sQxBackup);
    // The backup carries the bias uncertainty on diagonal elements 6 to 8, the place of the
    // gyroscope bias, and 0.5 elsewhere.
    for (int i = 0; i < 12; ++i) k.sQxBackup(i, i) = i >= 6 && i < 9 ? u.biasSd : 0.5;
    for (int i = 0; i < 12; ++i) k.sxBackup[i] = 0.25, k.sx[i] = 0.0;
    // The current factor has 1 on its diagonal and the backup 0.5, and sx is 0 against 0.25. One
    // element of each therefore tells whether the backup was restored.
    k.sQx.setIdentity();
    k.magIndicatorGyroClip = u.hold;
    // One refused test is enough to ask for the undo; the windowed test still agrees with the
    // update here.
    k.doApplyMagUpdate1 = false;
    k.doApplyMagUpdate2 = true;
    mm.outlierRejectionDecision();
    EXPECT_EQ(k.sQx(0, 0) == 0.5, u.undone);
    EXPECT_EQ(k.sx[0] == 0.25, u.undone);
  }
}

TEST(Fusa3hmKalman, HeadingRedefinition) {
  FilterParams p = fusa3hmtest::humanParams();
  p.doRedefineSpatial = true;
  KalmanSetup t(p);
  t.step(t.window(kTilted));
  KalmanFilterState& k = t.k();
  HeadingRedef hr(t.frame.myParams(), &t.state);
  // The default axis of the frame: nothing turns.
  k.axisRedefine = t.params().axisRedef;
  hr.determineRedefRotation();
  // The absolute value is needed because q and -q describe the same rotation.
  EXPECT_NEAR(std::fabs(k.qRedefine.w), 1.0, 1e-15);
  // A disturbance: cRedefine 1.
  FusaSample w = t.window(kTilted);
  w.magDistUnclamped = 2.0 * t.params().magDistThreshold;
  t.frame.setFusaSample(w);
  hr.getRedefConstant();
  EXPECT_EQ(k.cRedefine, 1.0);
  // A steep field resets the axis.
  k.magFieldPars[0] = t.params().magVerticalAngleRad + 0.01;
  k.axisRedefine = Vector3(1.0, 0.0, 0.0);
  hr.determineRedefAxis();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(k.axisRedefine[i], t.params().axisRedef[i]);
  // A 30 degree difference: T·maxRedefRateRad per step, whole inside the clip window.
  const double psi = 30.0 * M_PI / 180.0;
  // With the timer at zero a step may turn only by 0.01 s times the rate limit. While it runs, the
  // full 30 degrees, about 0.524 rad, are turned at once.
  for (double timer : {0.0, 1.0}) {
    // Set again in each pass, so that the second starts from the full difference whatever the
    // first did to the axis.
    k.axisRedefine = Vector3(-std::sin(psi), std::cos(psi), 0.0);
    k.redefClipTimer = timer;
    t.frame.setFusaSample(t.window(kTilted));
    hr.determineRedefRotation();
    const double turned = 2.0 * std::atan2(std::fabs(k.qRedefine.z), std::fabs(k.qRedefine.w));
    EXPECT_NEAR(turned, timer > 0 ? psi : 0.01 * t.params().maxRedefRateRad, 1e-12) << timer;
  }
  // Spatial redefinition only while turning: the field state off m0Def, on m0Avg.
  k.redefClipTimer = 0.0;
  const kalmanref::Dense x = kalmanref::stateOf(k.sQx, k.sx);
  const double a = std::atan2(x[10], x[9]);
  // The default direction is put 0.5 rad away from the field state while the average lies on it:
  // the field is familiar, but its heading disagrees with the default.
  k.m0Def = Vector3(std::cos(a + 0.5), std::sin(a + 0.5), 0.0);
  k.m0Avg = Vector3(std::cos(a), std::sin(a), 0.0);
  // The learned strength and dip are taken from the field state itself, so neither can count as a
  // disturbance and only the heading differs.
  k.magNormDominant = std::sqrt(x[9] * x[9] + x[10] * x[10] + x[11] * x[11]);
  k.magDipDominantRad = std::atan2(x[11], std::hypot(x[9], x[10]));
  // Has to hold first; otherwise the constant below would not be that of the spatial case.
  ASSERT_TRUE(hr.mustDoRedefSpatial());
  for (double rate : {0.0, 1.0}) {
    t.frame.setFusaSample(t.window(kTilted, 0.01, true, rate));
    hr.getRedefConstant();
    EXPECT_EQ(k.cRedefine < 1.0, rate > 0.0) << rate;
  }
}

TEST(Fusa3hmKalman, DominantFieldLearningTable) {
  KalmanSetup t;
  t.step(t.window(kTilted));
  const FilterParams& p = t.params();
  KalmanFilterState& k = t.k();
  const double T = 0.01;
  // These factors are the weight of the old value: near 1 learns slowly, and exactly 1 not at all.
  const double slow = std::exp(-T / p.tauM0AvgSlow), medium = std::exp(-T / p.tauM0AvgMedium),
               fast = std::exp(-T / p.tauM0AvgFast);
  struct Row {
    const char* name;  // learn, still, near
    double nm, dominant;
    bool still;
    double c;
  };
  // In these rows, learn follows the distance of the measured norm from the dominant one (0.05
  // passes, 0.15 does not), and near its distance from 1 (0.15 passes, 0.25 does not). That is why
  // 1.25 against 1.2 learns although it is not near.
  const Row rows[] = {{"yes yes yes", 1.05, 1.0, true, slow},   {"yes no no", 1.25, 1.2, false, medium},
                      {"yes no yes", 1.05, 1.0, false, fast},   {"yes yes no", 1.25, 1.2, true, 1.0},
                      {"no yes yes", 1.15, 1.0, true, slow},    {"no no no", 1.5, 1.0, false, slow},
                      {"no no yes", 1.15, 1.0, false, fast},    {"no yes no", 1.5, 1.0, true, 1.0}};
  M0Measurement m0(&p, &t.state);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With the identity orientation the sensor field is also the local field, and a zero timer is
    // needed because a running clip window stops the learning.
    k.q_ls.setIdentity();
    k.redefClipTimer = 0.0;
    FusaSample w = t.window(Quaternion(1, 0, 0, 0), T, true, r.still ? 0.0 : 1.0);
    // The factors 0.6 and 0.8 give a vector of length nm with the same dip, atan2(-0.8, 0.6) or
    // about -0.927 rad, in every row.
    w.internalMag = Vector3(0.0, r.nm * 0.6, -r.nm * 0.8);
    t.frame.setFusaSample(w);
    k.magNormDominant = r.dominant;
    k.magDipDominantRad = 0.0;
    k.m0Avg = Vector3(1.0, 0.0, 0.0);
    m0.updateMagFieldCharacteristics();
    // Norm and dip must be learned with the same factor. For the first row the norm moves from 1.0
    // towards 1.05 by the share 1 - slow.
    EXPECT_NEAR(k.magNormDominant, r.c * r.dominant + (1 - r.c) * r.nm, 1e-12);
    EXPECT_NEAR(k.magDipDominantRad, (1 - r.c) * std::atan2(-0.8, 0.6), 1e-12);
  }
  // The clip window freezes all three.
  k.redefClipTimer = 0.5;
  k.magNormDominant = 1.0;
  k.magDipDominantRad = 0.2;
  k.m0Avg = Vector3(1.0, 0.0, 0.0);
  m0.updateMagFieldCharacteristics();
  EXPECT_EQ(k.magNormDominant, 1.0);
  EXPECT_EQ(k.magDipDominantRad, 0.2);
  EXPECT_EQ(k.m0Avg[0], 1.0);
}

TEST(Fusa3hmKalman, TwoRunsAreBitIdentical) {
  auto runOnce = [](std::vector<double>& out) {
    KalmanSetup t;
    // A generator with a fixed seed is made inside each run, so both runs see the same noise and
    // any difference comes from the filter.
    std::mt19937 g(5);
    std::normal_distribution<double> n(0.0, 1.0);
    Quaternion q = kTilted;
    for (int i = 0; i < 600; ++i) {
      // One window in seven has no valid field, so the path without a field update is part of the
      // comparison too.
      FusaSample w = t.window(q, 0.01, i % 7 != 3, 0.6);
      for (int j = 0; j < 3; ++j) w.internalMag[j] += 0.003 * n(g), w.internalImu.dv[j] += 0.0005 * n(g);
      w.magDistUnclamped = 0.001 * std::fabs(n(g));
      t.step(w);
      // The true orientation advances by the exact increment given to the filter, after the step,
      // so that both stand at the end of the window when compared.
      q = quatMul(q, w.internalImu.dq);
      const auto& fb = t.state.kalmanFeedback.get();
      out.insert(out.end(), {fb.q_ls.w, fb.q_ls.x, fb.q_ls.y, fb.q_ls.z, fb.bGyr[0], fb.eMag[1]});
    }
    // And against the true orientation: the filter follows.
    const Quaternion& e = t.k().q_ls;
    // The absolute dot product of two unit quaternions is the cosine of half the angle between
    // them, whichever sign each has.
    return std::fabs(e.w * q.w + e.x * q.x + e.y * q.y + e.z * q.z);
  };
  std::vector<double> a, b;
  const double dotA = runOnce(a);
  runOnce(b);
  ASSERT_EQ(a.size(), b.size());
  // Compares the bits of 600 x 6 values. A tolerance would hide state carried over from the first
  // run or a generator that was not restarted.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  // The bound is the cosine of half of 2 degrees, so the final orientation error has to be below 2
  // degrees.
  EXPECT_GT(dotA, std::cos(0.5 * 2.0 * M_PI / 180.0));
}

TEST(Fusa3hmKalman, DivergenceMonitorAndFieldClipHold) {
  KalmanSetup t;
  t.step(t.window(kTilted));
  const FilterParams& p = t.params();
  KalmanFilterState& k = t.k();
  // A sustained specific force off gravity (the unit accelerates sideways).
  auto pushed = [&](double side, uint16_t clip) {
    FusaSample w = t.window(kTilted);
    const Rot r = rotOf(kTilted);
    // side is an acceleration along local x; times the window length of 0.01 s it becomes the
    // velocity increment added to that of gravity.
    w.internalImu.dv = apply(r, Vector3(side * 0.01, 0.0, kGravity * 0.01), true);
    w.clipFlags.flags = clip;
    t.frame.setFusaSample(w);
    t.kf().predictUpdateKalmanState();
  };
  // A clip suspends the accumulation for tauAcc: the average only decays.
  k.accDiv = Vector3(0.0, 0.0, 0.0);
  pushed(5.0, 0x10);
  EXPECT_EQ(k.accDivMonClipIgnoreTime, p.tauAcc);
  EXPECT_EQ(k.accDiv[0], 0.0);
  // Without clip: above the threshold long enough with speed -> the acceleration noise is
  // boosted for accDivMonTime; the counters restart.
  k.accDivMonClipIgnoreTime = 0.0;
  // Cleared so that the loop below ends only when a new boost is started.
  k.accDivMonTimeToIgnore = 0.0;
  // The bound of 10000 steps, 100 s of data, makes a monitor that does not respond fail the
  // assertion instead of looping without end.
  int steps = 0;
  while (k.accDivMonTimeToIgnore == 0.0 && steps < 10000) pushed(5.0, 0), ++steps;
  ASSERT_LT(steps, 10000);
  EXPECT_EQ(k.accDivMonTimeToIgnore, p.accDivMonTime);
  EXPECT_EQ(k.accDivMonTimeAboveThreshold, 0.0);
  EXPECT_EQ(k.accDivMonVel_l[0], 0.0);
  // Computing the noise matrix is the step that spends the boost time, here one window of 0.01 s.
  t.kf().predictCalculateNoiseMatrix();
  EXPECT_NEAR(k.accDivMonTimeToIgnore, p.accDivMonTime - 0.01, 1e-12);
  // Small speed at the limit: restart without a boost.
  k.accDivMonTimeToIgnore = 0.0;
  // Starts at the time limit with a divergence far above its threshold but no accumulated speed.
  // The monitor must then restart its timer without treating it as a real divergence.
  k.accDivMonTimeAboveThreshold = p.accDivMonTimeAboveThreshold;
  k.accDivMonVel_l = Vector3(0.0, 0.0, 0.0);
  k.accDiv = Vector3(10.0 * p.accDivMonThreshold, 0.0, 0.0);
  pushed(0.0, 0);
  EXPECT_EQ(k.accDivMonTimeToIgnore, 0.0);
  EXPECT_EQ(k.accDivMonTimeAboveThreshold, 0.0);

  // Field clip hold: a gyroscope clip freezes the disturbance measure while the field
  // norm stays; a norm jump releases it.
  FusaSample w = t.window(kTilted);
  w.magDistUnclamped = 0.002;
  // The first call, without a clip, records 0.002 as the disturbance to be held later.
  t.frame.setFusaSample(w);
  t.kf().predictClipHandlerMagneticIndicators();
  EXPECT_FALSE(k.magIndicatorGyroClip);
  EXPECT_EQ(k.prevMagDistUnclamped, 0.002);
  w.clipFlags.flags = 0x20;
  w.magDistUnclamped = 0.04;
  t.frame.setFusaSample(w);
  t.kf().predictClipHandlerMagneticIndicators();
  EXPECT_TRUE(k.magIndicatorGyroClip);
  // The clipped window brings 0.04, but the value from before the clip stays in use while the hold
  // lasts.
  EXPECT_EQ(k.prevMagDistUnclamped, 0.002);
  // The timer is loaded and reduced by one window in the same call, so it already stands 0.01 s
  // below its full value.
  EXPECT_NEAR(k.magIndicatorGyroClipTimer, p.magIndicatorGyroClipTimer - 0.01, 1e-12);
  w.clipFlags.flags = 0;
  // Scales the field, whose length is 1, by twice the allowed change, so the hold ends because of
  // the norm and not because its time has run out.
  for (int i = 0; i < 3; ++i) w.internalMag[i] *= 1.0 + 2.0 * p.magNormGyroClipThreshold;
  t.frame.setFusaSample(w);
  t.kf().predictClipHandlerMagneticIndicators();
  EXPECT_FALSE(k.magIndicatorGyroClip);
  EXPECT_EQ(k.magIndicatorGyroClipTimer, 0.0);
  // Once released, the measure follows the sample again and takes over the 0.04 that was held
  // back.
  EXPECT_EQ(k.prevMagDistUnclamped, 0.04);
}
