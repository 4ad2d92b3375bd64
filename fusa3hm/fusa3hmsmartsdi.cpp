#include "fusa3hmsmartsdi.h"

#include <algorithm>
#include <cmath>

#include "fusa3hmfilterparams.h"
#include "fusacommon.h"

namespace zorvek {
namespace fusa3hm {

namespace {

// R(q)·v through q·(0, v)·q*, without a heap vector.
Vector3 rotate3(const ZvQuaternion& q, const Vector3& v) {
  const ZvQuaternion p{0.0, v[0], v[1], v[2]};
  const ZvQuaternion r = quatMul(quatMul(q, p), quatConj(q));
  return Vector3(r.x, r.y, r.z);
}

Vector3 rotate3T(const ZvQuaternion& q, const Vector3& v) { return rotate3(quatConj(q), v); }

bool isZero(const Vector3& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

double norm3(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void setZero(Vector3& v) { v[0] = v[1] = v[2] = 0.0; }

// q / |q| with a plain square root: the increments are near unit length, so the
// library's overflow-safe scaled length is not needed on this per-sample path.
ZvQuaternion sdiUnitQuat(double w, double x, double y, double z) {
  const double n = 1.0 / std::sqrt(w * w + x * x + y * y + z * z);
  return ZvQuaternion{w * n, x * n, y * n, z * n};
}

// b^e, with the common first power and square written out (pow costs a tenth of the
// step); pow(b, 1) is b exactly.
double sdiPowerOf(double b, double e) { return e == 1.0 ? b : e == 2.0 ? b * b : std::pow(b, e); }

double component(const ZvQuaternion& q, int i) { return i == 0 ? q.w : i == 1 ? q.x : i == 2 ? q.y : q.z; }

// Sample variance of n values from their sum and sum of squares; rounding can make the
// difference slightly negative for near-equal values, so it is clamped at 0.
void sampleVariance(VectorF<4>& var, const VectorF<4>& sum, const VectorF<4>& squares, int n) {
  for (int i = 0; i < 4; ++i)
    var[i] = n >= 2 ? std::max(0.0, (squares[i] - sum[i] * sum[i] / n) / (n - 1)) : 0.0;
}

}  // namespace

void SmartSdi::singleStep() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  if (!s.initialized) {
    initialize();
    s.initialized = !in.interpSample && in.validMag;
  }
  if (s.windowComplete) resetWindow();
  calibrateSensorData();
  windowImuData();
  compressMagneticData();
  handleInterpolation();
  if (!in.interpSample) {
    updateMagneticIndicators();
    handleClip();
    determineEndWindow();
    updateZruIndicator();
  }
  outputGenerator();
}

void SmartSdi::coldStart() {
  m_state->smartSDIState.zero();
  resetWindow();
  resetWindowZru();
}

void SmartSdi::resetWindow() {
  SmartSdiState& s = m_state->smartSDIState;
  s.fusaSample.sdi.init();
  setZero(s.fusaSample.mag);
  s.fusaSample.validMag = false;
  s.fusaSample.clipFlags.flags = 0;
  s.magCounter = 0;
  s.windowComplete = false;
  if (s.windowCompleteZru) resetWindowZru();
}

void SmartSdi::resetWindowZru() {
  SmartSdiState& s = m_state->smartSDIState;
  s.dqAtDetectionRate.setIdentity();
  s.dtAtDetectionRate = 0.0;
  s.dqIntZru.setIdentity();
  for (int i = 0; i < 4; ++i) s.dqVar[i] = s.dqSum[i] = s.dqSquareSum[i] = 0.0;
  s.dqCounter = 0;
  s.tZru = 0.0;
  s.windowCompleteZru = false;
}

void SmartSdi::initialize() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  s.zero();
  resetWindow();
  resetWindowZru();
  if (in.interpSample || !in.validMag) {
    s.calibratedValidMag = false;
    setZero(s.calibratedMag);
  } else {
    s.calibratedValidMag = true;
    s.calibratedMag = in.mag;
  }
  s.magAvg = in.mag;
  s.magVar = m_params->initMagVar;
  s.magAvgVar = m_params->initMagAvgVar;
  s.magDistUnclampedAvg = 1.0;
  s.initialized = true;
}

void SmartSdi::calibrateSensorData() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  const Vector3& bGyr = m_state->kalmanFeedback->bGyr;
  const Vector3& bMag = m_state->calibrationParams->bMag;
  const double T = in.sdi.T;
  // A sample of no duration holds no bias rotation (and its rate is undefined).
  // jacobianBiasDq writes every element.
  MatrixF<4, 3> J;
  if (T > 0.0) {
    Vector3 omega;
    calcCalGyr(omega, in.sdi.dq, T);
    jacobianBiasDq(omega, T, J);
  } else {
    for (int i = 0; i < 4; ++i) J(i, 0) = J(i, 1) = J(i, 2) = 0.0;
  }
  double q[4];
  for (int i = 0; i < 4; ++i)
    q[i] = component(in.sdi.dq, i) - (J(i, 0) * bGyr[0] + J(i, 1) * bGyr[1] + J(i, 2) * bGyr[2]);
  s.calibratedImu.dq = sdiUnitQuat(q[0], q[1], q[2], q[3]);
  s.calibratedImu.dv = in.sdi.dv;
  s.calibratedImu.T = T;
  if (!in.interpSample && in.validMag) {
    for (int i = 0; i < 3; ++i) s.calibratedMag[i] = in.mag[i] - bMag[i];
    s.calibratedValidMag = true;
    return;
  }
  s.calibratedValidMag = false;
  const double len = norm3(in.mag);
  if (isZero(s.calibratedMag) && len > 0.0 && len < 10.0)
    for (int i = 0; i < 3; ++i) s.calibratedMag[i] = in.mag[i] - bMag[i];
  if (isZero(s.fusaSample.mag)) s.fusaSample.mag = s.calibratedMag;
}

void SmartSdi::windowImuData() {
  SmartSdiState& s = m_state->smartSDIState;
  SdiData& w = s.fusaSample.sdi;
  const Vector3 dv = rotate3(w.dq, s.calibratedImu.dv);
  for (int i = 0; i < 3; ++i) w.dv[i] += dv[i];
  const ZvQuaternion p = quatMul(w.dq, s.calibratedImu.dq);
  w.dq = sdiUnitQuat(p.w, p.x, p.y, p.z);
  w.T += s.calibratedImu.T;
  s.qInt = quatMul(s.qInt, s.calibratedImu.dq);
}

void SmartSdi::compressMagneticData() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  const bool b = !in.interpSample && in.validMag;
  Vector3 r(0.0, 0.0, 0.0);
  if (in.clipFlags.gyrClipped())
    s.magCounter = 0;
  else
    r = rotate3T(s.calibratedImu.dq, s.fusaSample.mag);
  if (b) {
    const double n = s.magCounter;
    s.magCounter += 1;
    for (int i = 0; i < 3; ++i) s.fusaSample.mag[i] = n / (n + 1) * r[i] + s.calibratedMag[i] / (n + 1);
  }
  s.fusaSample.validMag = s.fusaSample.validMag || b;
}

void SmartSdi::updateMagneticIndicators() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  const auto& fb = m_state->kalmanFeedback.get();
  const FilterParams& p = *m_params;
  s.tMag += in.sdi.T;
  if (in.interpSample || !in.validMag) return;
  const Vector3 mL = rotate3(s.qInt, s.calibratedMag);
  const double k = s.avgDecay(s.tMag, fb.tauMagAvg);
  const double kv = s.varDecay(s.tMag, p.tauMagVar);
  double meanAvgVar = 0.0, S = 0.0;
  for (int i = 0; i < 3; ++i) {
    s.magAvg[i] = k * s.magAvg[i] + (1.0 - k) * mL[i];
    const double d = mL[i] - s.magAvg[i];
    const double si = std::min(d * d, p.magVarInputClamp);
    s.magAvgVar[i] = k * s.magAvgVar[i] + (1.0 - k) * si;
    s.magVar[i] = kv * s.magVar[i] + (1.0 - kv) * si;
    meanAvgVar += s.magAvgVar[i] / 3.0;
    S += s.magVar[i];
  }
  const double fv = std::max(p.fMagMagAvgVarMin, sdiPowerOf(std::sqrt(meanAvgVar) / p.magStd, p.fMagMagAvgVarExp));
  if (fb.initialized) {
    const double n = std::max(1, s.magCounter);
    s.magDistUnclampedAvg = S * S * p.fMagDist * fv * fb.fMagGyrBiasStd / n + (n - 1) / n * s.magDistUnclampedAvg;
  }
  s.tMag = 0.0;
}

void SmartSdi::handleInterpolation() {
  m_state->smartSDIState.fusaSample.interpSample = m_state->smartSensorSample->interpSample;
}

void SmartSdi::handleClip() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  s.fusaSample.clipFlags.flags |= in.clipFlags.flags;
  if (!s.fusaSample.clipFlags.gyrClipped()) return;
  s.qInt.setIdentity();
  if (in.interpSample || !in.validMag) return;
  s.magAvg = s.calibratedMag;
  s.magVar = m_params->initMagVar;
  s.magAvgVar = m_params->initMagAvgVar;
  s.magDistUnclampedAvg = 1.0;
}

void SmartSdi::determineEndWindow() {
  SmartSdiState& s = m_state->smartSDIState;
  s.windowComplete = s.fusaSample.sdi.T >= 0.999 * m_params->nominalT && s.fusaSample.validMag;
}

void SmartSdi::updateZruIndicator() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  const double T = in.sdi.T;
  s.tZru += T;
  s.dqAtDetectionRate = quatMul(s.dqAtDetectionRate, in.sdi.dq);
  s.dtAtDetectionRate += T;
  const bool ended = s.dtAtDetectionRate >= 1.0 / m_params->zruDetectionRate;
  if (ended) {
    s.dqCounter += 1;
    for (int i = 0; i < 4; ++i) {
      const double c = component(s.dqAtDetectionRate, i);
      s.dqSum[i] += c;
      s.dqSquareSum[i] += c * c;
    }
  }
  // The sums and the count change only when an interval ends (a reset clears the
  // variance with them), so the variance is recomputed only then.
  if (ended || s.dqCounter < 2) sampleVariance(s.dqVar, s.dqSum, s.dqSquareSum, s.dqCounter);
  s.dqIntZru = quatMul(s.dqIntZru, in.sdi.dq);
  s.windowCompleteZru = s.tZru > 0.999 * m_params->updateRateZru;
  if (!ended) return;
  const double n = s.dqCounter;
  for (int i = 0; i < 3; ++i) {
    const double e = m_params->ndGyrRad(i, i) * 0.5 * std::sqrt(s.dtAtDetectionRate);
    s.expectedVarMean[i] = (n - 1) / n * s.expectedVarMean[i] + e * e / n;
  }
  s.dtAtDetectionRate = 0.0;
  s.dqAtDetectionRate.setIdentity();
}

void SmartSdi::outputGenerator() {
  const SmartSdiState& s = m_state->smartSDIState;
  FusaSample& out = m_state->fusaSample.writable();
  out.internalImu.dq = s.fusaSample.sdi.dq;
  out.internalImu.dv = s.fusaSample.sdi.dv;
  out.internalImu.T = s.fusaSample.sdi.T;
  out.internalMag = s.fusaSample.mag;
  out.internalValidMag = s.fusaSample.validMag;
  out.clipFlags.flags = s.fusaSample.clipFlags.flags;
  out.interpSample = s.fusaSample.interpSample;
  out.magCounter = s.magCounter;
  out.windowComplete = s.windowComplete;
  out.dqIntZru = s.dqIntZru;
  out.dqVar = s.dqVar;
  out.dqCounter = s.dqCounter;
  out.windowCompleteZru = s.windowCompleteZru;
  out.tZru = s.tZru;
  out.expectedVarMean = s.expectedVarMean;
  out.magDistUnclamped = s.magDistUnclampedAvg;
  out.calibratedImu.dq = s.calibratedImu.dq;
  out.calibratedImu.dv = s.calibratedImu.dv;
  out.calibratedImu.T = s.calibratedImu.T;
  out.calibratedMag = s.calibratedMag;
  out.calibratedValidMag = s.calibratedValidMag;
}

}  // namespace fusa3hm
}  // namespace zorvek
