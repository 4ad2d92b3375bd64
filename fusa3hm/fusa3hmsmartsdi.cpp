#include "fusa3hmsmartsdi.h"

#include <algorithm>
#include <cmath>

#include "fusa3hmfilterparams.h"
#include "fusacommon.h"

namespace zorvek {
namespace fusa3hm {

namespace {

// The step works on local copies of the records' vectors: their elements are reached
// through a pointer, so that every store through one would make the compiler read all
// of them again.
inline void load3(const ZvVector& v, double out[3]) {
  const double* d = v.data;
  out[0] = d[0], out[1] = d[1], out[2] = d[2];
}

inline void store3(ZvVector& v, const double in[3]) {
  double* d = v.data;
  d[0] = in[0], d[1] = in[1], d[2] = in[2];
}

// R(q)·v through q·(0, v)·q*.
inline void rotate3(const ZvQuaternion& q, const double v[3], double out[3]) {
  const ZvQuaternion r = quatMul(quatMul(q, ZvQuaternion{0.0, v[0], v[1], v[2]}), quatConj(q));
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

bool isZero(const Vector3& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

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

// Sample variance of n values from their sum and sum of squares; rounding can make the
// difference slightly negative for near-equal values, so it is clamped at 0.
void sampleVariance(VectorF<4>& var, const VectorF<4>& sum, const VectorF<4>& squares, int n) {
  for (int i = 0; i < 4; ++i)
    var[i] = n >= 2 ? std::max(0.0, (squares[i] - sum[i] * sum[i] / n) / (n - 1)) : 0.0;
}

// calibrateSensorData; returns the calibrated increment it stores.
ZvQuaternion calibrateSample(FilterState& st) {
  SmartSdiState& s = st.smartSDIState;
  const auto& in = st.smartSensorSample.get();
  double bGyr[3], bMag[3], mag[3];
  load3(st.kalmanFeedback->bGyr, bGyr);
  load3(st.calibrationParams->bMag, bMag);
  load3(in.mag, mag);
  const double T = in.sdi.T;
  const ZvQuaternion dq = in.sdi.dq;
  // A sample of no duration holds no bias rotation (and its rate is undefined).
  // jacobianBiasDq writes every element.
  MatrixF<4, 3> J;
  if (T > 0.0) {
    Vector3 omega;
    calcCalGyr(omega, dq, T);
    jacobianBiasDq(omega, T, J);
  } else {
    for (int i = 0; i < 4; ++i) J(i, 0) = J(i, 1) = J(i, 2) = 0.0;
  }
  const double c[4] = {dq.w, dq.x, dq.y, dq.z};
  const double* j = J.data;
  const ZvSize stride = J.stride;
  double q[4];
  for (int i = 0; i < 4; ++i) {
    const double* r = j + i * stride;
    q[i] = c[i] - (r[0] * bGyr[0] + r[1] * bGyr[1] + r[2] * bGyr[2]);
  }
  const ZvQuaternion cq = sdiUnitQuat(q[0], q[1], q[2], q[3]);
  s.calibratedImu.dq = cq;
  s.calibratedImu.dv = in.sdi.dv;
  s.calibratedImu.T = T;
  double cal[3];
  if (!in.interpSample && in.validMag) {
    for (int i = 0; i < 3; ++i) cal[i] = mag[i] - bMag[i];
    store3(s.calibratedMag, cal);
    s.calibratedValidMag = true;
    return cq;
  }
  s.calibratedValidMag = false;
  const double len = std::sqrt(mag[0] * mag[0] + mag[1] * mag[1] + mag[2] * mag[2]);
  if (isZero(s.calibratedMag) && len > 0.0 && len < 10.0) {
    for (int i = 0; i < 3; ++i) cal[i] = mag[i] - bMag[i];
    store3(s.calibratedMag, cal);
  }
  if (isZero(s.fusaSample.mag)) s.fusaSample.mag = s.calibratedMag;
  return cq;
}

// windowImuData on the window (wq, wdv, wT) before the increment (cq, cdv, cT). Inlined,
// so that the step's values reach it in registers rather than through the stack.
__attribute__((always_inline)) inline void addToWindow(SmartSdiState& s, const ZvQuaternion& wq, const double wdv[3], double wT, const ZvQuaternion& cq,
                 const double cdv[3], double cT) {
  SdiData& w = s.fusaSample.sdi;
  double r[3], sum[3];
  rotate3(wq, cdv, r);
  for (int i = 0; i < 3; ++i) sum[i] = wdv[i] + r[i];
  store3(w.dv, sum);
  const ZvQuaternion p = quatMul(wq, cq);
  w.dq = sdiUnitQuat(p.w, p.x, p.y, p.z);
  w.T = wT + cT;
  s.qInt = quatMul(s.qInt, cq);
}

// compressMagneticData with the calibrated increment cq.
__attribute__((always_inline)) inline void compressField(FilterState& st, const ZvQuaternion& cq) {
  SmartSdiState& s = st.smartSDIState;
  const auto& in = st.smartSensorSample.get();
  const bool b = !in.interpSample && in.validMag;
  double r[3] = {0.0, 0.0, 0.0};
  if (in.clipFlags.gyrClipped()) {
    s.magCounter = 0;
  } else {
    double m[3];
    load3(s.fusaSample.mag, m);
    rotate3(quatConj(cq), m, r);
  }
  if (b) {
    const double n = s.magCounter;
    s.magCounter += 1;
    double c[3], m[3];
    load3(s.calibratedMag, c);
    for (int i = 0; i < 3; ++i) m[i] = n / (n + 1) * r[i] + c[i] / (n + 1);
    store3(s.fusaSample.mag, m);
  }
  s.fusaSample.validMag = s.fusaSample.validMag || b;
}

}  // namespace

void SmartSdi::singleStep() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  if (!s.initialized) {
    initialize();
    s.initialized = !in.interpSample && in.validMag;
  }
  const bool fresh = s.windowComplete;
  if (fresh) resetWindow();
  // The calibrated increment and, after a reset, the empty window go on as values rather
  // than being read back from the records just written: a wide load of values still
  // waiting in the store buffer in other widths waits for the stores to retire.
  const ZvQuaternion cq = calibrateSample(*m_state);
  double cdv[3];
  load3(in.sdi.dv, cdv);
  if (fresh) {
    const double empty[3] = {0.0, 0.0, 0.0};
    addToWindow(s, ZvQuaternion{1.0, 0.0, 0.0, 0.0}, empty, 0.0, cq, cdv, in.sdi.T);
  } else {
    const SdiData& w = s.fusaSample.sdi;
    const ZvQuaternion wq = w.dq;
    double wdv[3];
    load3(w.dv, wdv);
    addToWindow(s, wq, wdv, w.T, cq, cdv, in.sdi.T);
  }
  compressField(*m_state, cq);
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
  // SdiData::init written out: its generic vector clear (a memset) is read back at once
  // by the next sample's wider loads, which stalls the step on the store.
  SdiData& w = s.fusaSample.sdi;
  w.dq.setIdentity();
  setZero(w.dv);
  w.T = 0.0;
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

void SmartSdi::calibrateSensorData() { calibrateSample(*m_state); }

void SmartSdi::windowImuData() {
  SmartSdiState& s = m_state->smartSDIState;
  const SdiData& w = s.fusaSample.sdi;
  const ZvQuaternion wq = w.dq;
  double wdv[3], cdv[3];
  load3(w.dv, wdv);
  load3(s.calibratedImu.dv, cdv);
  addToWindow(s, wq, wdv, w.T, s.calibratedImu.dq, cdv, s.calibratedImu.T);
}

void SmartSdi::compressMagneticData() { compressField(*m_state, m_state->smartSDIState.calibratedImu.dq); }

void SmartSdi::updateMagneticIndicators() {
  SmartSdiState& s = m_state->smartSDIState;
  const auto& in = m_state->smartSensorSample.get();
  const auto& fb = m_state->kalmanFeedback.get();
  const FilterParams& p = *m_params;
  s.tMag += in.sdi.T;
  if (in.interpSample || !in.validMag) return;
  double c[3], mL[3], avg[3], avgVar[3], var[3];
  load3(s.calibratedMag, c);
  rotate3(s.qInt, c, mL);
  load3(s.magAvg, avg);
  load3(s.magAvgVar, avgVar);
  load3(s.magVar, var);
  const double k = s.avgDecay(s.tMag, fb.tauMagAvg);
  const double kv = s.varDecay(s.tMag, p.tauMagVar);
  const double clamp = p.magVarInputClamp;
  double meanAvgVar = 0.0, S = 0.0;
  for (int i = 0; i < 3; ++i) {
    avg[i] = k * avg[i] + (1.0 - k) * mL[i];
    const double d = mL[i] - avg[i];
    const double si = std::min(d * d, clamp);
    avgVar[i] = k * avgVar[i] + (1.0 - k) * si;
    var[i] = kv * var[i] + (1.0 - kv) * si;
    meanAvgVar += avgVar[i] / 3.0;
    S += var[i];
  }
  store3(s.magAvg, avg);
  store3(s.magAvgVar, avgVar);
  store3(s.magVar, var);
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
  const FilterParams& p = *m_params;
  const double T = in.sdi.T;
  const ZvQuaternion dq = in.sdi.dq;
  s.tZru += T;
  const ZvQuaternion atRate = quatMul(s.dqAtDetectionRate, dq);
  s.dqAtDetectionRate = atRate;
  s.dtAtDetectionRate += T;
  const bool ended = s.dtAtDetectionRate >= 1.0 / p.zruDetectionRate;
  if (ended) {
    s.dqCounter += 1;
    double* sum = s.dqSum.data;
    double* squares = s.dqSquareSum.data;
    const double c[4] = {atRate.w, atRate.x, atRate.y, atRate.z};
    for (int i = 0; i < 4; ++i) {
      const double si = sum[i] + c[i], qi = squares[i] + c[i] * c[i];
      sum[i] = si, squares[i] = qi;
    }
  }
  // The sums and the count change only when an interval ends (a reset clears the
  // variance with them), so the variance is recomputed only then.
  if (ended || s.dqCounter < 2) sampleVariance(s.dqVar, s.dqSum, s.dqSquareSum, s.dqCounter);
  s.dqIntZru = quatMul(s.dqIntZru, dq);
  s.windowCompleteZru = s.tZru > 0.999 * p.updateRateZru;
  if (!ended) return;
  const double n = s.dqCounter, dt = s.dtAtDetectionRate;
  double mean[3];
  load3(s.expectedVarMean, mean);
  for (int i = 0; i < 3; ++i) {
    const double e = p.ndGyrRad(i, i) * 0.5 * std::sqrt(dt);
    mean[i] = (n - 1) / n * mean[i] + e * e / n;
  }
  store3(s.expectedVarMean, mean);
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
