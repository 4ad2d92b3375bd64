/*
 * Seeds and advances in time a square-root Kalman filter of twelve states, in blocks of three:
 * acceleration, gyroscope bias, magnetic field and orientation error. coldStart loads the
 * parameters and derives the first orientation and field from one sample; predict then carries the
 * states over the interval of the sample in states.kalmanState.sdi. The covariance P is kept as a
 * lower-triangular factor S with P = S S^T, and stateNorm has to be renewed whenever the state or
 * S changes. Filters, timers and noise values pass between the steps through predictState.
 */
#include "corekalmanfilter.h"

#include <algorithm>
#include <cmath>

#include "corekalmanmath.h"
#include "coreroutines.h"
#include "coretriangularise.h"
#include "sdi.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {

using namespace kalmanmath;

namespace {

// The spacing of doubles at 1.0, used as the tolerance when timers are compared.
const double kEps = 2.220446049250313e-16;


// A NaN comes out as lo, because std::max returns its first argument when the comparison is false.
// If lo exceeds hi, hi wins.
double clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// R(q), row-major.
void rotationOf(const ZvQuaternion& q, double r[9]) { ZvQuaternion_toRotationMatrix(&q, r); }


void setDiag3(Matrix3x3& m, double a, double b, double c) {
  m.setSub_zero(0, 0, 3, 3);
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

KalmanState::KalmanState()
    : orientation(1, 0, 0, 0), qRedefine(1, 0, 0, 0), leakyVelocity(0, 0, 0), lowPassGyr(0, 0, 0), magDistAvg(0),
      stage(0), m0Nav(0, 0, 0), zruUpdateCount(0) {
  covSqrt.setSub_zero(0, 0, kCoreStates, kCoreStates);
  for (int i = 0; i < kCoreStates; ++i) covSqrt(i, i) = 1.0;
  stateNorm.setSub_zero(0, kCoreStates);
  state.setSub_zero(0, kCoreStates);
}

// sdi must already hold the sample: its velocity increment and field give the first orientation.
void KalmanState::init(const CoreKalmanParams& params) {
  const CoreKalmanParams::KalmanParams& k = params.kalman;
  magDistAvg = k.magDistAvgMax;
  const double sd[4] = {k.sdInitAcc, k.sdInitGyrBiasRad, k.sdInitMag, k.sdInitOrientRad};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) covSqrt(3 * b + i, 3 * b + j) = i == j ? sd[b] : 0.0;
  double ws[kQuatAccMagWorkspaceSize];
  Quaternion q0;
  quatAccMag(q0, sdi.imu.dv, sdi.mag, ws, MechanizationEnu);
  // With doM0Update the heading found from the field is kept and turned by the declination.
  // Otherwise roll and pitch are kept and the heading starts at zero.
  if (k.doM0Update) {
    orientation = quatMul(params.pipelineParams->declinationRotation, q0);
  } else {
    Vector3 euler;
    q0.toEuler(euler);
    euler[2] = 0.0;
    orientation.setEuler(euler);
  }
  // The field state is a unit vector in the navigation frame, so it has to wait for the final
  // orientation.
  const Vector3 field = rotate(orientation, normalised(sdi.mag));
  for (int i = 0; i < 3; ++i) state[6 + i] = field[i];
  double inverse[kCoreStates * kCoreStates];
  backSlashOperator(stateNorm, state, covSqrt, inverse);
  m0Nav = k.declinationDirection;
}

PredictState::PredictState()
    : accDivLowPass(0, 0, 0), accDivHoldTime(0), fAccBoostCurrent(0), fAccBoostStart(0), timeAboveThreshold(0),
      boostTimeLeft(0), accDivVelocity(0, 0, 0), gyrClipHoldTime(0), magNormCount(0), magNormRef(0), magDistHeld(0),
      elapsedTime(0), alphaAcc(0), accNav(0, 0, 0), gyrRate(0, 0, 0), accBoostFactor(0), magDist(0),
      magSpatialDist2(0), magDecorrelation(0) {
  for (Matrix3x3* m : {&qGyr, &qAcc, &qBias, &qMag, &qMagSpatial}) m->setSub_zero(0, 0, 3, 3);
}

// A zero interval is refused because the predict steps divide by it; the result becomes
// CoreKalmanStates::initialized. elapsedTime starts at dt, so the seeding sample already counts in
// the adaptive average.
bool PredictState::init(double dt, const CoreKalmanParams::PredictParams* predict) {
  if (dt == 0.0) return false;
  elapsedTime = dt;
  fAccBoostCurrent = fAccBoostStart = predict->fAccBoost;
  return true;
}

MagState::MagState()
    : magResWindow(16), resUpCount(0), resHoldCount(0), winUpCount(0), winHoldCount(0), winDelayCount(0),
      domFieldDir(0, 0, 0), domFieldNorm(1.0), redefFactor(0), headingDeviation(0, 0, 0), magDistortion(0),
      distortionHoldTime(0), redefWindowTime(0), rng(0) {
  domFieldHorVert[0] = domFieldHorVert[1] = 0.0;
}

void MagState::init(const Vector3& mag, const Quaternion& q, const CoreKalmanParams& params) {
  const CoreKalmanParams::MagParams& m = params.mag;
  // Rounds to the nearest slot count: a window of 1 s at a nominal 0.01 s gives 100. The limits
  // are applied before the cast, so a zero nominalT with a positive window yields infinity and
  // then 32767 slots.
  const double slots = std::trunc(m.magResWinTime / m.nominalT + 0.5);
  magResWindow.reset(static_cast<size_t>(std::max(1.0, std::min(slots, 32767.0))));
  const Vector3 v = rotate(q, normalised(mag));
  domFieldDir = normalised(Vector3(v[0], v[1], 0.0));
  // Either the first sample is taken as the undisturbed field, or the configured earth field is
  // used with unit norm and its third component negated. A rotated sample of direction (0.6, 0,
  // -0.8) and an earth field of (0.6, 0, 0.8) both give horizontal 0.6 and vertical -0.8.
  if (m.startInDominantField) {
    domFieldNorm = norm3(mag);
    domFieldHorVert[0] = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    domFieldHorVert[1] = v[2];
  } else {
    domFieldNorm = 1.0;
    const Vector3 w = normalised(params.pipelineParams->earthMagField);
    domFieldHorVert[0] = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    domFieldHorVert[1] = -w[2];
  }
}

CoreKalmanStates::CoreKalmanStates() : initialized(false) {
  std::fill(scratch, scratch + kScratchRows * kCoreStates, 0.0);
  std::fill(scratch2, scratch2 + kScratch2, 0.0);
}

// magState needs the orientation that kalmanState.init computes, so the order of these calls
// matters.
void CoreKalmanStates::init(const CoreKalmanParams& params) {
  kalmanState.init(params);
  magState.init(kalmanState.sdi.mag, kalmanState.orientation, params);
  initialized = predictState.init(kalmanState.sdi.imu.deltaT, &params.predict);
  std::fill(scratch, scratch + kScratchRows * kCoreStates, 0.0);
}

// ---- Filter -------------------------------------------------------------------------------------

FusaCoreKalmanFilter::FusaCoreKalmanFilter(const PipelineParams& p) : params(p) {}

// The four integer words restart from seed 0, while the cached normal value and its flag are
// carried over from the old generator.
void FusaCoreKalmanFilter::reseed() {
  const Rng fresh(0);
  const Rng& old = states.magState.rng;
  states.magState.rng = Rng(static_cast<int>(fresh.jsr()), static_cast<int>(fresh.jcong()), static_cast<int>(fresh.z()),
                            static_cast<int>(fresh.w()), old.cachedNormal(), old.hasCachedNormal());
}

// Restarts the random generator alone; parameters and states stay as they are.
void FusaCoreKalmanFilter::coldStart() { reseed(); }

void FusaCoreKalmanFilter::coldStart(const PipelineParams& p) {
  params.load(p);
  states.init(params);
  reseed();
}

// The order is binding: the first step supplies accNav, gyrRate and alphaAcc, the second
// accBoostFactor and the third magDist, all read further down. The orientation moves at the very
// end, so every step works with the attitude at the start of the interval.
void FusaCoreKalmanFilter::predict(KalmanFeedback& fb) {
  predictUpdateLowPassVariables();
  predictAccDivergenceMonitoring();
  predictGyrClipHandlingMagneticIndicators();
  predictUpdateMagnetometerIndicators(fb);
  predictCalculateNoiseValues();
  predictPerformTimeUpdate();
}

void FusaCoreKalmanFilter::predictUpdateLowPassVariables() {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::PredictParams& p = params.predict;
  const double dt = k.sdi.imu.deltaT;
  s.alphaAcc = std::exp(-dt / p.tauAcc);
  const Vector3 a(k.sdi.imu.dv[0] / dt, k.sdi.imu.dv[1] / dt, k.sdi.imu.dv[2] / dt);
  const Vector3 nav = rotate(k.orientation, a);
  // The gravity vector is added, so it must point opposite to the acceleration measured at rest;
  // the two then cancel and accNav is near zero for a still device.
  const Vector3& g = params.pipelineParams->gravity;
  s.accNav = Vector3(nav[0] + g[0], nav[1] + g[1], nav[2] + g[2]);
  // Makes the early filter a plain running mean. elapsedTime is dt after init, so the first
  // predict gives an old-value weight of at most 1/2, the next 2/3, then 3/4, until the
  // exponential weight is the smaller one.
  if (p.doAdaptiveInitAcc) {
    s.elapsedTime += dt;
    s.alphaAcc = std::min(s.alphaAcc, (s.elapsedTime - dt) / s.elapsedTime);
  }
  const double leak = std::exp(-dt / p.tauVel);
  for (int i = 0; i < 3; ++i) k.leakyVelocity[i] = leak * k.leakyVelocity[i] + dt * s.accNav[i];
  // Zero distance and a factor of 1 mean that the field state is not pulled towards m0Nav.
  s.magSpatialDist2 = 0.0;
  s.magDecorrelation = 1.0;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  if (!kp.doMagneticRandomWalk && kp.doMagnetometerUpdate) {
    // The distance moved in this interval: 0.5 m/s with a boost of 1 over 0.01 s is 0.005 m,
    // squared 0.000025. The smaller of the distance and time factors is used, so the field state
    // still drifts towards m0Nav when the device stands still.
    const double r = norm3(k.leakyVelocity) * kp.dpBoost * dt;
    const double d = r * r;
    s.magSpatialDist2 = d;
    s.magDecorrelation = std::min(std::exp(-d / kp.pMagSpat), std::exp(-dt / p.tauMagSpatMax));
  }
  calcCalGyr(s.gyrRate, k.sdi.imu.dq, dt);
  const double gamma = std::exp(-dt / p.tauFGyrLpfDynamic);
  for (int i = 0; i < 3; ++i) k.lowPassGyr[i] = gamma * k.lowPassGyr[i] + (1.0 - gamma) * s.gyrRate[i];
}

void FusaCoreKalmanFilter::predictAccDivergenceMonitoring() {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::PredictParams& p = params.predict;
  const double dt = k.sdi.imu.deltaT;
  s.accDivHoldTime = std::max(s.accDivHoldTime - dt, 0.0);
  // Clipping restarts the hold time. Until it runs out the gain below is zero, so the low-pass
  // value can just decay and distorted samples do not enter it.
  if (k.sdi.clipFlags.flags & (ClipFlags::AccMask | ClipFlags::GyrMask)) s.accDivHoldTime = p.tauAcc;
  double a = norm3(s.accNav);
  if (p.doAccDivMonHMScenario) {
    const Vector3 f(k.sdi.imu.dv[0] / dt, k.sdi.imu.dv[1] / dt, k.sdi.imu.dv[2] / dt);
    // Compares magnitudes alone, so an error in the orientation does not affect this measure.
    a = std::fabs(norm3(f) - norm3(params.pipelineParams->gravity));
  }
  const double beta = std::exp(-dt / p.accDivMonTauDecay);
  const double gain = (a > p.accDivMonThreshold && s.accDivHoldTime < kEps) ? 1.0 - beta : 0.0;
  for (int i = 0; i < 3; ++i) s.accDivLowPass[i] = beta * s.accDivLowPass[i] + gain * s.accNav[i];
  // Stays true unless the threshold time is still being counted. With dt 0.25 and a required time
  // of 1, the samples at 0.25, 0.5 and 0.75 keep counting; the fourth decides on the boost and
  // starts the count afresh, whether or not a boost was granted.
  bool reset = true;
  if (norm3(s.accDivLowPass) > p.accDivMonThreshold) {
    s.timeAboveThreshold += dt;
    for (int i = 0; i < 3; ++i) s.accDivVelocity[i] += dt * s.accNav[i];
    if (s.timeAboveThreshold < p.accDivMonTimeAboveThreshold) {
      reset = false;
    } else if (!p.doAccDivMonHMScenario || norm3(s.accDivVelocity) > p.accDivMonVelThreshold) {
      s.boostTimeLeft = p.accDivMonTime;
    }
  }
  if (reset) {
    s.timeAboveThreshold = 0.0;
    s.accDivVelocity = Vector3(0, 0, 0);
  }
  const double t = s.boostTimeLeft;
  if (t <= 0.0) {
    s.accBoostFactor = 1.0;
    if (!p.doAccDivMonHMScenario)
      s.fAccBoostCurrent = std::min(s.fAccBoostCurrent + p.fAccBoostIncreaseRate * dt, p.initialFAccBoostMax);
    return;
  }
  double f;
  if (!p.doAccDivMonHMScenario) {
    if (t - p.accDivMonTime < kEps)
      s.fAccBoostStart = norm3(s.accDivLowPass) > p.accDivMonThresholdHighBoost ? p.initialFAccBoostMax : s.fAccBoostCurrent;
    f = s.fAccBoostStart * t / p.accDivMonTime;
    s.fAccBoostCurrent = std::max(s.fAccBoostCurrent - p.fAccBoostDecreaseRate * dt, p.initialFAccBoostMin);
  } else {
    f = p.fAccBoost * t / p.accDivMonTime;
  }
  // The boost fades linearly with the time left: in the HM branch, fAccBoost 10 over 2 s gives 2.5
  // with 0.5 s left. With 0.1 s left it would be 0.5, and the limit of 1 keeps it from shrinking
  // the normal noise.
  s.accBoostFactor = std::max(f, 1.0);
  s.boostTimeLeft = std::max(t - dt, 0.0);
}

void FusaCoreKalmanFilter::predictGyrClipHandlingMagneticIndicators() {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::PredictParams& p = params.predict;
  const double dt = k.sdi.imu.deltaT;
  const double magNorm = norm3(k.sdi.mag);
  // A gyroscope clip starts a hold during which magDist is frozen at its last value from outside a
  // hold. The hold lasts while the field norm stays near the reference.
  if (k.sdi.clipFlags.flags & ClipFlags::GyrMask) {
    s.gyrClipHoldTime = p.magIndicatorGyroClipTimer;
    s.magNormRef = magNorm;
  }
  if (s.gyrClipHoldTime > 0.0 && std::fabs(magNorm - s.magNormRef) <= p.magNormGyroClipThreshold) {
    s.gyrClipHoldTime -= dt;
    s.magNormCount += 1.0;
    const double n = s.magNormCount;
    // Running mean of the norm: 1.0 at the clipped sample, then 1.2 without clipping, gives 1.2/2
    // + 1.0/2 = 1.1.
    s.magNormRef = magNorm / n + ((n - 1.0) / n) * s.magNormRef;
    s.magDist = s.magDistHeld;
  } else {
    // Leaving the threshold ends the hold at once, even with time left, and the count returns to
    // zero so that the next hold starts a new mean.
    if (s.gyrClipHoldTime > 0.0) s.gyrClipHoldTime = 0.0;
    s.magNormCount = 0.0;
    s.magNormRef = 0.0;
    s.magDistHeld = s.magDist = k.sdi.magDistUnclamped;
  }
}

void FusaCoreKalmanFilter::predictUpdateMagnetometerIndicators(KalmanFeedback& fb) {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::PredictParams& p = params.predict;
  const double dt = k.sdi.imu.deltaT;
  // The largest standard deviation of the three bias states. As P = S S^T, a variance is the sum
  // of squares along a row of S: entries 3 and 4 give a deviation of 5.
  double sigma = 0.0;
  for (int i = 3; i < 6; ++i) {
    double v = 0.0;
    for (int j = 0; j <= i; ++j) v += k.covSqrt(i, j) * k.covSqrt(i, j);
    sigma = std::max(sigma, std::sqrt(v));
  }
  // The limits keep the base of the power below between 0 and 1; a negative base with a fractional
  // exponent would give NaN.
  const double sd = clamp(sigma, p.gyrBiasStdMinRad, p.gyrBiasStdMaxRad);
  if (p.doAdaptiveMagnetometerTau) {
    // Each quotient is a position on a logarithmic scale, 0 at the maximum and 1 at the minimum.
    // With limits 8 and 1, an average of 2 gives log2(4)/log2(8) = 2/3. The average is the one
    // from before this sample, as it is updated further down.
    const double l1 = std::log2(p.magDistAvgMax / k.magDistAvg), l2 = std::log2(p.magDistAvgMax / p.magDistAvgMin);
    const double l3 = std::log2(p.gyrBiasStdMaxRad / sd), l4 = std::log2(p.gyrBiasStdMaxRad / p.gyrBiasStdMinRad);
    fb.tauMagAvg = ((p.fTauGyrBiasStdMax - p.fTauGyrBiasStdMin) * l3 / l4 + p.fTauGyrBiasStdMin) *
                   ((p.fTauMagDistAvgMax - p.fTauMagDistAvgMin) * l1 / l2 + p.fTauMagDistAvgMin) * p.tauMagAvg0;
  } else {
    fb.tauMagAvg = p.tauMagAvg0;
  }
  // Runs from fMagGyrBiasStdMax at the smallest bias deviation to fMagGyrBiasStdMin at the
  // largest.
  fb.fMagGyrBiasStd = p.fMagGyrBiasStdMax - std::pow((sd - p.gyrBiasStdMinRad) / (p.gyrBiasStdMaxRad - p.gyrBiasStdMinRad),
                                                     p.fMagGyrBiasStdExp) *
                                                (p.fMagGyrBiasStdMax - p.fMagGyrBiasStdMin);
  // Falling and rising disturbances have their own time constants. Limiting the new value on the
  // side it moves towards keeps an average that starts within the limits inside them.
  if (s.magDist < k.magDistAvg) {
    const double alpha = std::exp(-dt / p.tauMagDistAvgDown);
    k.magDistAvg = (1.0 - alpha) * std::max(p.magDistAvgMin, s.magDist) + alpha * k.magDistAvg;
  } else {
    const double alpha = std::exp(-dt / p.tauMagDistAvgUp);
    k.magDistAvg = (1.0 - alpha) * std::min(p.magDistAvgMax, s.magDist) + alpha * k.magDistAvg;
  }
}

void FusaCoreKalmanFilter::predictCalculateNoiseValues() {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::PredictParams& p = params.predict;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  const double dt = k.sdi.imu.deltaT, rootDt = std::sqrt(dt);
  const uint32_t clip = k.sdi.clipFlags.flags;
  const double rate = norm3(s.gyrRate);
  const double d = p.fGyrDynamic * p.fGyrDynamic * rate * rate / dt;
  // Must be cleared for each sample, since just one of the three branches below fills it.
  s.qMagSpatial.setSub_zero(0, 0, 3, 3);
  double sm;
  if (kp.doMagneticRandomWalk) {
    sm = clamp(rootDt * s.magDist, p.magDistMin, kp.magDistMax);
  } else if (kp.doMagnetometerUpdate) {
    const double v = norm3(k.sdi.magVar);
    sm = clamp(kp.fMagVar * v * v, p.magDistMin, kp.magDistMax);
    const double spatial = std::sqrt(s.magSpatialDist2) * p.sQwMagSpat;
    setDiag3(s.qMagSpatial, spatial, spatial, spatial);
  } else {
    sm = kp.magDistMax;
  }
  if (!(clip & ClipFlags::MagMask)) {
    setDiag3(s.qMag, sm, sm, sm);
    // The field state is of unit size, so a deviation of 1.0 is as large as the whole field and
    // leaves its vertical component practically unknown.
    if (kp.doProjectMagOnHoriPlane) {
      s.qMag(2, 2) = 1.0;
      k.covSqrt(8, 8) = 1.0;
    }
  } else {
    setDiag3(s.qMag, kp.magDistMax, kp.magDistMax, kp.magDistMax);
  }
  const Matrix3x3& nd = params.pipelineParams->ndGyrRad;
  double G[3], c;
  if (!(clip & ClipFlags::GyrMask)) {
    // Dividing by the root of dt turns a noise density into the deviation of one sample: 0.01 at
    // dt 0.01 s gives 0.1.
    for (int i = 0; i < 3; ++i) G[i] = nd(i, i) / rootDt;
    c = 1.0;
    for (int i = 0; i < 3; ++i) {
      // The clipped axis gets the full extra noise and the others a tenth, as clipping on one axis
      // casts some doubt on all: a product of 50 with X clipped adds 50, 5 and 5.
      const double a = (clip & (ClipFlags::AccX << i)) ? 1.0 : 0.1;
      const double clipped = (clip & ClipFlags::AccMask) ? p.fAccClip * p.clipAcc * a : 0.0;
      for (int j = 0; j < 3; ++j) s.qAcc(i, j) = (i == j ? clipped : 0.0) + p.ndAcc(i, j) / rootDt;
    }
  } else {
    Vector3 w;
    calcCalGyr(w, k.sdi.imu.dq, dt);
    // The largest axis rate picks the extra noise: none up to softClipMinRad, then growing
    // linearly up to softClipMaxRad, and the fixed hard-clip value beyond that.
    const double m = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2])));
    double f;
    if (m <= kp.softClipMaxRad)
      f = m > p.softClipMinRad ? p.fGyrClipSoft * (m - p.softClipMinRad) : 0.0;
    else
      f = p.fGyrClip * p.clipGyr;
    for (int i = 0; i < 3; ++i) G[i] = f * ((clip & (ClipFlags::GyrX << i)) ? 1.0 : 0.1) + nd(i, i) / rootDt;
    const double a = p.fAccClip * p.clipAcc;
    setDiag3(s.qAcc, a, a, a);
    c = p.fGyrLpfClipBoost;
  }
  // l is a variance, like d, and both are added to the squares of G. qGyr is thus left as a
  // variance, whereas qAcc, qBias and qMag are deviations; the time update takes the root of qGyr
  // alone.
  const double lp = norm3(k.lowPassGyr);
  const double l = lp * lp * (c * p.fGyrLpfDynamic) * (c * p.fGyrLpfDynamic) / dt;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.qBias(i, j) = rootDt * p.gyrBiasProcessNoise(i, j);
  // G is diagonal, so G∘G is too.
  setDiag3(s.qGyr, G[0] * G[0] + d + l, G[1] * G[1] + d + l, G[2] * G[2] + d + l);
}

void FusaCoreKalmanFilter::predictPerformTimeUpdate() {
  KalmanState& k = states.kalmanState;
  PredictState& s = states.predictState;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  const double dt = k.sdi.imu.deltaT;
  Vector12& x = k.state;
  // The copies have to be taken before the state and the factor are overwritten below.
  if (m_record) {
    m_record->covSqrtBefore = k.covSqrt;
    m_record->stateBefore = x;
  }
  for (int i = 0; i < 3; ++i) x[i] = s.alphaAcc * x[i] + (1.0 - s.alphaAcc) * s.accNav[i];
  for (int i = 0; i < 3; ++i) x[3 + i] *= params.predict.onesVector[i];
  if (!kp.doMagneticRandomWalk)
    for (int i = 0; i < 3; ++i) x[6 + i] = s.magDecorrelation * x[6 + i] + (1.0 - s.magDecorrelation) * k.m0Nav[i];

  // Scratch rows 0-11: F (kept for a recorder); rows 12-35: the pre-array; rows 36-47: Q.
  double R[9], Rdq[9];
  rotationOf(k.orientation, R);
  rotationOf(k.sdi.imu.dq, Rdq);
  // Gravity seen in the body frame; the matrix below is its cross product, so skew times v equals
  // gb × v.
  const Vector3 gb = rotate(quatConj(k.orientation), params.pipelineParams->gravity);
  const double skew[9] = {0, -gb[2], gb[1], gb[2], 0, -gb[0], -gb[1], gb[0], 0};
  // The blocks of F besides its identity: F[0..2, 0..2] = alpha I, F[0..2, 9..11] = fa,
  // F[3..5, 3..5] = diag(ones), F[6..8, 6..8] = decorrelation I, F[9..11, 3..5] = dt I,
  // F[9..11, 9..11] = fr.
  const double* ones = params.predict.onesVector.data;
  const double decorrelation = kp.doMagneticRandomWalk ? 1.0 : s.magDecorrelation;
  double fa[9], fr[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // An orientation error tilts gravity into the acceleration. The coupling is weighted by 1 -
      // alphaAcc, the share that the new sample has in the acceleration state.
      double rs = 0.0;
      for (int l = 0; l < 3; ++l) rs += R[3 * i + l] * skew[3 * l + j];
      fa[3 * i + j] = (s.alphaAcc - 1.0) * rs;
      fr[3 * i + j] = Rdq[3 * j + i];
    }
  if (!kp.doMagneticRandomWalk && !kp.doMagnetometerUpdate) {
    // R(q)^T diag(1, 1, e^(-dt/100)) R(q) R(dq)^T: the heading error decays with 100 s.
    const double decay = std::exp(-dt / 100.0);
    double M[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0.0;
        for (int l = 0; l < 3; ++l) v += R[3 * l + i] * (l == 2 ? decay : 1.0) * R[3 * l + j];
        M[3 * i + j] = v;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0.0;
        for (int l = 0; l < 3; ++l) v += M[3 * i + l] * Rdq[3 * j + l];
        fr[3 * i + j] = v;
      }
  }
  // The diagonal blocks of Q.
  const double accScale = (1.0 - s.alphaAcc) * s.accBoostFactor;
  // These blocks are square roots of the noise covariance, since they are stacked under the factor
  // S and not added to P.
  double q[4][9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double rq = 0.0;
      for (int l = 0; l < 3; ++l) rq += R[3 * i + l] * s.qAcc(l, j);
      q[0][3 * i + j] = accScale * rq;
      q[1][3 * i + j] = s.qBias(i, j);
      q[2][3 * i + j] = std::sqrt(s.qMag(i, j) * s.qMag(i, j) + s.qMagSpatial(i, j) * s.qMagSpatial(i, j));
      // Rate noise becomes an angle over the interval: a variance of 0.01 at dt 0.01 s gives 0.01
      // * 0.1 = 0.001 rad.
      q[3][3 * i + j] = dt * std::sqrt(s.qGyr(i, j));
    }
  // The full matrices are built just for a recorder; the update itself works from the blocks.
  if (m_record) {
    Matrix12& F = m_record->F;
    Matrix12& Q = m_record->Q;
    F.setSub_zero(0, 0, kCoreStates, kCoreStates);
    Q.setSub_zero(0, 0, kCoreStates, kCoreStates);
    for (int i = 0; i < 3; ++i) {
      F(i, i) = s.alphaAcc;
      F(3 + i, 3 + i) = ones[i];
      F(6 + i, 6 + i) = decorrelation;
      F(9 + i, 3 + i) = dt;
      for (int j = 0; j < 3; ++j) {
        F(i, 9 + j) = fa[3 * i + j];
        F(9 + i, 9 + j) = fr[3 * i + j];
        for (int b = 0; b < 4; ++b) Q(3 * b + i, 3 * b + j) = q[b][3 * i + j];
      }
    }
    m_record->valid = true;
  }
  // Pre-array [(F S)^T; Q^T]: (F S)^T(i, j) = sum over l of S(l, i) F(j, l) with S
  // lower-triangular, summed over the non-zero F(j, l) in increasing l: the same sums as
  // over every l, the zero terms left out. S is stored with zeros above its diagonal, so
  // the terms of S(l, i) with l < i are taken too, without a test: a sum starts at +0 and
  // is never -0, so a zero term changes none.
  const double* S = k.covSqrt.data;
  double* A = states.scratch + 12 * kCoreStates;
#pragma GCC unroll 12
  for (int i = 0; i < kCoreStates; ++i) {
    double* row = A + i * kCoreStates;
    const double s9 = S[9 * kCoreStates + i], s10 = S[10 * kCoreStates + i], s11 = S[11 * kCoreStates + i];
    for (int j = 0; j < 3; ++j) {
      row[j] = 0.0 + S[j * kCoreStates + i] * s.alphaAcc + s9 * fa[3 * j] + s10 * fa[3 * j + 1] + s11 * fa[3 * j + 2];
      row[3 + j] = 0.0 + S[(3 + j) * kCoreStates + i] * ones[j];
      row[6 + j] = 0.0 + S[(6 + j) * kCoreStates + i] * decorrelation;
      row[9 + j] = 0.0 + S[(3 + j) * kCoreStates + i] * dt + s9 * fr[3 * j] + s10 * fr[3 * j + 1] + s11 * fr[3 * j + 2];
    }
    double* qrow = A + (kCoreStates + i) * kCoreStates;
    const int b = i / 3, c = i % 3;
    // Row i of Q^T is a column of one block: for i = 4, b and c are both 1, and columns 3, 4 and 5
    // take q[1][1], q[1][4] and q[1][7].
    for (int j = 0; j < kCoreStates; ++j) qrow[j] = j / 3 == b ? q[b][3 * (j % 3) + c] : 0.0;
  }
  // The Q rows of block b are zero before column 3b.
  triangulariseBlockRows<kCoreStates, 3>(A);
  // The triangular result T satisfies T^T T = F P F^T + Q Q^T, so its transpose is the new S. The
  // zeros above the diagonal must be written, because the sums for the next sample read those
  // entries.
  double* out = k.covSqrt.data;
#pragma GCC unroll 12
  for (int i = 0; i < kCoreStates; ++i)
#pragma GCC unroll 12
    for (int j = 0; j < kCoreStates; ++j) out[i * kCoreStates + j] = j <= i ? A[j * kCoreStates + i] : 0.0;
  // Has to follow both the state update and the new factor, as it depends on the two.
  kalmanmath::leftDivideTriL<kCoreStates>(k.stateNorm.data, k.covSqrt.data, k.covSqrt.stride, x.data);
  // Comes last because R and gb above need the orientation from before this increment.
  k.orientation = quatMul(k.orientation, k.sdi.imu.dq);
}

}  // namespace fusacore
}  // namespace zorvek
