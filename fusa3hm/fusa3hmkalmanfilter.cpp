/*
 * Estimates orientation, low-passed local acceleration, gyroscope bias and local magnetic field
 * with a 12-element square-root Kalman filter. Each step predicts from the motion increments, then
 * the accelerometer, magnetic, reference-field and standstill updates change only sx and its root
 * sQx, and correct() turns the result into x and q_ls. A heading redefinition may then turn the
 * local frame slowly towards the magnetic reference. The helper classes are built anew for each
 * call and work on the shared kalmanState, so the order of calls in singleStep() and predict()
 * matters. Between the first measurement update and correct(), x lags behind sx and sQx.
 */
#include "fusa3hmkalmanfilter.h"

#include <algorithm>
#include <cmath>

#include "fusa3hmcommon.h"
#include "fusa3hmfilterparams.h"
#include "fusa3hmgeometry.h"
#include "fusacommon.h"

namespace zorvek {
namespace fusa3hm {

namespace {

using geo::M3;
using geo::V3;

// Machine epsilon of double; a timer below it counts as run out.
constexpr double kKalmanEps = 2.220446049250313e-16;

// The 3 x 3 block of m at (r, c) times b (3 x 3), written back to m at (r, c) of out.
void setBlock(Matrix& m, int r, int c, const M3& b) {
  // Plain assignment: the nine old entries are dropped, and the rest of m stays.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(r + i, c + j) = b.m[i][j];
}

// Rows r..r+2 of S (3 x n) replaced by G times themselves.
void leftMulRows(Matrix& S, int r, const M3& G) {
  const int n = static_cast<int>(S.cols);
  for (int j = 0; j < n; ++j) {
    // The old column is copied first, since the inner loop overwrites the very elements that its
    // next rows still need.
    const double a = S(r, j), b = S(r + 1, j), c = S(r + 2, j);
    for (int i = 0; i < 3; ++i) S(r + i, j) = G.m[i][0] * a + G.m[i][1] * b + G.m[i][2] * c;
  }
}

V3 sub3(const ZvVector& v, int from) { return geo::v3(v.data[from], v.data[from + 1], v.data[from + 2]); }
void put3(ZvVector& v, int from, const V3& a) {
  v.data[from] = a[0], v.data[from + 1] = a[1], v.data[from + 2] = a[2];
}

// x = S·sx, S lower triangular.
void stateOf(VectorF<12>& x, const Matrix& S, const VectorF<12>& sx) {
  // Row i stops at column i, so anything above the diagonal is ignored. S must be back in
  // triangular form before this is called.
  for (int i = 0; i < 12; ++i) {
    double s = 0.0;
    for (int j = 0; j <= i; ++j) s += S(i, j) * sx[j];
    x[i] = s;
  }
}

// Angle in degrees between the horizontal parts of two vectors.
double horizontalAngleDeg(const V3& a, const V3& b) {
  // A vector without a horizontal part gives 0/0 below. With this argument order std::min then
  // returns 1.0, so the angle comes out as 0, not NaN.
  const double d = a[0] * b[0] + a[1] * b[1];
  const double n = std::hypot(a[0], a[1]) * std::hypot(b[0], b[1]);
  // Rounding can take the cosine of parallel vectors just past 1.
  return std::fabs(std::acos(std::max(-1.0, std::min(1.0, d / n)))) * 57.29577951308232;
}

// Positive when the vector points above the horizontal plane: (0.6, 0, -0.8) gives atan2(-0.8,
// 0.6), about -53 degrees in radians. A zero vector gives 0.
double dipOf(const V3& m) { return std::atan2(m[2], std::hypot(m[0], m[1])); }

bool gyrClip(const Fusa3hmClipFlags& f) { return f.gyrClipped(); }

// Orientation (sensor to local) from the up direction of dv and the field m.
Quaternion orientationFrom(const ZvVector& dv, const V3& mHat, double decAngleRad, M3& R0) {
  // Takes the velocity increment as pure reaction to gravity, so it holds best for a device at
  // rest. The field must not be parallel to up, or normalized() returns a zero east and R0 is no
  // rotation.
  const V3 up = geo::normalized(geo::v3(dv));
  const V3 east = geo::normalized(geo::cross(mHat, up));
  const V3 north = geo::cross(up, east);
  // The rows map sensor vectors to magnetic east, north and up; the z rotation then brings in the
  // declination. With 0.1 rad, magnetic north becomes (0.0998, 0.995, 0) in the local frame.
  R0 = geo::mul(geo::rotZ(-decAngleRad), geo::rows(east, north, up));
  return geo::quatOf(R0);
}

}  // namespace

// ---- Lifecycle -----------------------------------------------------------------------------

bool KalmanFilter::isInitialized() const {
  // A pending reset counts as not initialized, although the old estimates are still in place.
  const KalmanFilterState& k = m_state->kalmanState;
  return k.initialized && !k.doReset;
}

void KalmanFilter::singleStep() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const bool valid = s.internalValidMag;
  bool hot = k.doHotStart;
  if (k.initialized && !k.doReset) {
    // A hot start waits for a valid magnetic sample. Only the local copy is cleared here;
    // k.doHotStart stays set while the step runs, because the clip handling, the noise matrix and
    // the redefinition timer read it.
    if (valid && hot) {
      resetOrientation();
      hot = false;
    }
    predict();
    if (p.doAccUpdate) accMeasurementUpdate();
    if (p.doMagUpdate && valid) magMeasurementUpdate();
    if (p.doM0Update) m0MeasurementUpdate();
    // The noise of this update comes from a variance over the window, so a window of one sample is
    // kept out however low minNumberOfSamples is set.
    if (p.doZru && s.windowCompleteZru && s.dqCounter >= std::max(2, p.minNumberOfSamples)) zruMeasurementUpdate();
    // Has to follow all measurement updates and precede the redefinition, which rotates x and q_ls
    // and needs them corrected.
    correct();
    if (p.doHeadingRedef) headingRedefUpdate();
    handleDivergence();
  } else if (valid || !p.doMagUpdate) {
    // Start or restart needs a valid field for the heading, unless magnetic updates are switched
    // off. Until then the step only refreshes the outputs.
    initialize();
  }
  gyrBiasUncertainty();
  outputGenerator();
  // Written back last, so that outputGenerator() still reports the flag the step ran with.
  k.doHotStart = hot;
}

void KalmanFilter::handleDivergence() {
  KalmanFilterState& k = m_state->kalmanState;
  // Squared standstill residual; zero stands for an update that was skipped by its own gates.
  const double d = geo::dot(geo::v3(k.eZru), geo::v3(k.eZru));
  if (d != 0.0 && k.dynamicInit) {
    // A start under motion is judged once, by the first nonzero residual after it was flagged. If
    // that is too large, the next step that may initialize starts over.
    k.dynamicInit = false;
    if (d > m_params->residualTresholdZru * m_params->fZruDynamicInit) k.doReset = true;
  }
}

void KalmanFilter::hotStart() {
  m_state->kalmanState.doHotStart = true;
  MagMeasurement(m_params, m_state).hotStart();
  HeadingRedef(m_params, m_state).hotStart();
}

void KalmanFilter::coldStart() {
  // Clearing comes first, as initBasicStates() puts a configured bias into the cleared state.
  m_state->kalmanState.zero();
  initBasicStates();
  MagMeasurement(m_params, m_state).coldStart();
  HeadingRedef(m_params, m_state).coldStart();
}

void KalmanFilter::initBasicStates() {
  KalmanFilterState& k = m_state->kalmanState;
  // A nominal period that is not positive falls back to 1 s. A window of 0.5 s at a period of 0.04
  // s gives 12.5, hence 13 rows.
  const double t0 = m_params->nominalT > 0.0 ? m_params->nominalT : 1.0;
  const double rows = std::ceil(m_params->magResWinTime / t0);
  // A NaN, negative or huge row count fails the comparison and leaves an empty window.
  const ZvSize n = rows >= 0.0 && rows < 1e6 ? static_cast<ZvSize>(rows) : 0;
  if (k.magResWin.rows != n || k.magResWin.cols != 3) k.magResWin.changeSize(n, 3);
  m_state->kalmanFeedback.writable().initialized = false;
  if (const Variant* b = m_state->initialState.findValue("gyrBiasRad")) {
    k.bGyr = b->toVector();
    k.bGyrStable = false;
  }
}

void KalmanFilter::initialize() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  // Remembered before the flag is set again below: a restart keeps the bias already learned, a
  // first start does not have one.
  const bool wasInitialized = k.initialized;
  initBasicStates();
  k.tauMagAvg = p.tauMagAvg0;
  k.fMagGyrBiasStd = p.fMagGyrBiasStdMax;
  ZvMatrix_setZero(&k.magResWin);

  Vector3 omega(0.0, 0.0, 0.0);
  calcCalGyr(omega, s.internalImu.dq, s.internalImu.T);
  // A start in motion makes the gravity direction doubtful, so the initial orientation deviation
  // is multiplied by the boost.
  const bool moving = geo::norm(geo::v3(omega)) > p.omegaInitMinRad;
  const double boost = moving ? p.fOriBoostDynamicInit : 1.0;

  ZvMatrix_setZero(&k.sQx);
  for (int i = 0; i < 3; ++i) {
    k.sQx(i, i) = boost * p.initsQOrient_s;
    k.sQx(3 + i, 3 + i) = p.initsQAccLow_l;
    k.sQx(6 + i, 6 + i) = p.initsQGyrBias_s;
    k.sQx(9 + i, 9 + i) = p.initsQMag_l;
  }
  ZvVector_setZero(&k.eAcc);
  ZvVector_setZero(&k.eMag);
  ZvVector_setZero(&k.eZru);
  ZvVector_setZero(&k.eM0Def);

  const V3 mHat = geo::normalized(geo::v3(s.internalMag));
  M3 R0;
  // A configured orientation takes the place of the one from accelerometer and magnetometer; R0
  // has to match it in both branches, as it carries the field into the local frame below.
  if (const Variant* q = m_state->initialState.findValue("q_ls")) {
    k.q_ls = q->toQuaternion();
    R0 = geo::rot(k.q_ls);
  } else {
    k.q_ls = orientationFrom(s.internalImu.dv, mHat, p.decAngleRad, R0);
  }
  for (int i = 0; i < 6; ++i) k.x[i] = 0.0;
  // On a restart elements 6 to 8 stay as they are; on a first start they come from the configured
  // bias, or are zero.
  if (!wasInitialized) {
    const Variant* b = m_state->initialState.findValue("gyrBiasRad");
    const V3 bias = b ? geo::v3(b->toVector()) : geo::v3(0.0, 0.0, 0.0);
    put3(k.x, 6, bias);
  }
  put3(k.x, 9, geo::mul(R0, mHat));
  // sx is derived from x and sQx, so both must be complete here.
  calculateSX(k.sx, k.x, k.sQx);

  k.tAccum = 1.0;
  k.A.setIdentity();
  ZvMatrix_setZero(&k.sQw);
  ZvVector_setZero(&k.gyrLpf);
  k.magDistAvg = p.initMagDistAvg;
  k.prevMagDistUnclamped = k.magIndicatorGyroClipTimer = k.magNormDuringGyroClip = k.magNormCounterGyroClip = 0.0;
  k.magIndicatorGyroClip = false;
  k.magResCountUp = k.magResCountDown = k.magResWinCountUp = k.magResWinCountDown = k.magResWinCountDelaySamples = 0;
  k.doApplyMagUpdate1 = k.doApplyMagUpdate2 = true;

  // All three read or overwrite state set above; the dominant norm and dip, for example, are taken
  // from field elements 9 to 11 of x.
  MagMeasurement(m_params, m_state).initialize();
  HeadingRedef(m_params, m_state).initialize();
  M0Measurement(m_params, m_state).initialize();
  // Must follow HeadingRedef::initialize(), which sets this timer to zero.
  if (moving) k.redefClipTimer = p.redefClipTimer;

  k.initialized = true;
  k.doHotStart = k.doReset = k.dynamicInit = false;
  for (int i = 0; i < 3; ++i) {
    k.biasUncertainty[i] = p.initsQGyrBias_s;
    k.orientationUncertainty[i] = p.initsQOrient_s;
  }
  k.tauMagAvg = p.tauMagAvg0;
  k.fMagGyrBiasStd = p.fMagGyrBiasStdMax;
  ZvVector_setZero(&k.v_l);
}

void KalmanFilter::resetOrientation() {
  const FusaSample& s = m_state->fusaSample.get();
  M3 R0;
  // Replaces only q_ls. Bias, field state and covariance root are kept, and a configured q_ls is
  // not consulted.
  m_state->kalmanState.q_ls =
      orientationFrom(s.internalImu.dv, geo::normalized(geo::v3(s.internalMag)), m_params->decAngleRad, R0);
}

// ---- Time update ---------------------------------------------------------------------------

void KalmanFilter::predict() {
  // State and transition matrix use the orientation before this sample's rotation, so
  // predictUpdateOrientation() comes after them. The noise matrix needs the new orientation, the
  // clip indicator and the gyroscope low-pass, so it comes after those. The square-root update
  // consumes A and sQw and therefore ends the chain.
  predictUpdateKalmanState();
  predictCalculateTransitionMatrix();
  predictUpdateOrientation();
  predictClipHandlerMagneticIndicators();
  predictUpdateMagneticIndicators();
  predictUpdateGyrLowPass();
  predictCalculateNoiseMatrix();
  predictSquareRootUpdate();
}

void KalmanFilter::predictUpdateKalmanState() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double T = s.internalImu.T;
  // T must not be zero; this and later steps divide by it.
  const V3 a = geo::scale(1.0 / T, geo::v3(s.internalImu.dv));
  const V3 g = geo::v3(p.gravity_l);
  // Acceleration in the local frame with gravity_l added. It vanishes at rest when gravity_l is
  // opposite to the rotated reading.
  const V3 f = geo::add(geo::rotate(k.q_ls, a), g);
  geo::store(k.v_l, geo::add(geo::scale(p.c_vel(T), geo::v3(k.v_l)), geo::scale(T, f)));
  k.tAccum += T;
  // tAccum is advanced first, so the transition matrix later gets the same factor c from the same
  // arguments.
  const double c = p.c_acc(T, k.tAccum);
  put3(k.x, 3, geo::add(geo::scale(c, sub3(k.x, 3)), geo::scale(1.0 - c, f)));
  put3(k.x, 6, geo::scale(p.cGyrBias, sub3(k.x, 6)));

  k.accDivMonClipIgnoreTime = std::max(k.accDivMonClipIgnoreTime - T, 0.0);
  // A clipped sample arms the hold-off before it is tested below, so for tauAcc seconds after
  // clipping no acceleration enters the divergence average.
  if (s.clipFlags.gyrClipped() || s.clipFlags.accClipped()) k.accDivMonClipIgnoreTime = p.tauAcc;
  const double d = std::fabs(geo::norm(a) - geo::norm(g));
  const double kd = std::exp(-T / p.accDivMonTauDecay);
  // Only a reading whose length departs from gravity feeds the average; otherwise h is 0 and
  // accDiv just decays.
  const double h = d > p.accDivMonThreshold && k.accDivMonClipIgnoreTime < kKalmanEps ? 1.0 - kd : 0.0;
  const V3 div = geo::add(geo::scale(kd, geo::v3(k.accDiv)), geo::scale(h, f));
  geo::store(k.accDiv, div);
  if (geo::dot(div, div) > p.accDivMonThreshold * p.accDivMonThreshold) {
    k.accDivMonTimeAboveThreshold += T;
    const V3 vel = geo::add(geo::v3(k.accDivMonVel_l), geo::scale(T, f));
    geo::store(k.accDivMonVel_l, vel);
    // A velocity gathered over the whole window marks a real, lasting acceleration, and the noise
    // step then trusts the accelerometer less. With T = 0.25 s and a window of 1 s it is judged at
    // the fourth sample in a row, after which a new window begins.
    if (k.accDivMonTimeAboveThreshold >= p.accDivMonTimeAboveThreshold) {
      if (geo::norm(vel) > p.accDivMonVelThreshold) k.accDivMonTimeToIgnore = p.accDivMonTime;
      k.accDivMonTimeAboveThreshold = 0.0;
      ZvVector_setZero(&k.accDivMonVel_l);
    }
  } else {
    // One sample below the threshold discards the gathered time and velocity.
    k.accDivMonTimeAboveThreshold = 0.0;
    ZvVector_setZero(&k.accDivMonVel_l);
  }
}

void KalmanFilter::predictCalculateTransitionMatrix() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double T = s.internalImu.T;
  const double c = p.c_acc(T, k.tAccum);
  k.A.setIdentity();
  // The orientation error lives in the sensor frame, so it turns with the inverse of the sample's
  // rotation.
  setBlock(k.A, 0, 0, geo::transpose(geo::rot(s.internalImu.dq)));
  for (int i = 0; i < 3; ++i) {
    // A bias error integrates into orientation error over T. The field block, rows 9 to 11, keeps
    // the identity and changes through noise only.
    k.A(i, 6 + i) = T;
    k.A(3 + i, 3 + i) = c;
    k.A(6 + i, 6 + i) = p.cGyrBias;
  }
  // A tilt error turns gravity into apparent local acceleration. The term is -(1 - c)·R·[g ×] with
  // g in the sensor frame, where 1 - c is the weight a new sample has in the low-pass.
  const M3 R = geo::rot(k.q_ls);
  const V3 g = geo::mulT(R, geo::v3(p.gravity_l));
  M3 b = geo::mul(R, geo::crossMat(g));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.m[i][j] *= -(1.0 - c);
  setBlock(k.A, 3, 0, b);
}

void KalmanFilter::predictUpdateOrientation() {
  KalmanFilterState& k = m_state->kalmanState;
  // Multiplied from the right, as dq is a rotation in the sensor frame.
  k.q_ls = quatMul(k.q_ls, m_state->fusaSample->internalImu.dq);
}

void KalmanFilter::predictClipHandlerMagneticIndicators() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double m = geo::norm(geo::v3(s.internalMag));
  // Clipping or a hot start arms the timer and takes the current field length as reference.
  if (gyrClip(s.clipFlags) || k.doHotStart) {
    k.magIndicatorGyroClipTimer = p.magIndicatorGyroClipTimer;
    k.magNormDuringGyroClip = m;
  }
  const auto release = [&]() {
    k.magIndicatorGyroClip = false;
    k.magNormDuringGyroClip = 0.0;
    // Copied on each step outside the hold, so that during clipping it still has the disturbance
    // from just before.
    k.prevMagDistUnclamped = s.magDistUnclamped;
    k.magNormCounterGyroClip = 0.0;
  };
  if (k.magIndicatorGyroClipTimer > 0.0) {
    // A field length that leaves the reference shows a real change of field, so the hold ends
    // early.
    if (std::fabs(m - k.magNormDuringGyroClip) > p.magNormGyroClipThreshold) {
      release();
      k.magIndicatorGyroClipTimer = 0.0;
    } else {
      k.magIndicatorGyroClip = true;
      k.magIndicatorGyroClipTimer -= s.internalImu.T;
      // Running mean of the length while the hold lasts. Lengths 1.0, 1.2 and 1.1 without renewed
      // clipping give 1.0, 1.1 and 1.1. The first pass has n = 1 and drops the old value.
      const double n = k.magNormCounterGyroClip + 1.0;
      k.magNormCounterGyroClip = n;
      k.magNormDuringGyroClip = m / n + k.magNormDuringGyroClip * (n - 1.0) / n;
    }
  } else {
    release();
  }
}

double KalmanFilter::magDist() const {
  const KalmanFilterState& k = m_state->kalmanState;
  // During the hold an orientation spoiled by clipping must not pass for magnetic disturbance, so
  // the last earlier value is used.
  return k.magIndicatorGyroClip ? k.prevMagDistUnclamped : m_state->fusaSample->magDistUnclamped;
}

void KalmanFilter::predictUpdateMagneticIndicators() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const double T = m_state->fusaSample->internalImu.T;
  const double md = magDist();
  // Largest bias deviation of the three axes, each the length of its row in sQx. Starting at the
  // minimum makes it the lower clamp as well.
  double sMax = p.gyrBiasStdMinRad;
  for (int i = 6; i < 9; ++i) {
    double d = 0.0;
    for (int j = 0; j <= i; ++j) d += k.sQx(i, j) * k.sQx(i, j);
    sMax = std::max(sMax, std::sqrt(d));
  }
  const double sb = std::min(p.gyrBiasStdMaxRad, sMax);
  // Logarithmic interpolation: an average at magDistAvgMax gives fTauMagDistAvgMin, one at
  // magDistAvgMin gives fTauMagDistAvgMax. With limits of 0.01 and 1, an average of 0.1 lies
  // exactly halfway. The bias factor below works the same way with sb.
  const double fd = p.fTauMagDistAvgMin + std::log(p.magDistAvgMax / k.magDistAvg) /
                                              std::log(p.magDistAvgMax / p.magDistAvgMin) *
                                              (p.fTauMagDistAvgMax - p.fTauMagDistAvgMin);
  const double fb = p.fTauGyrBiasStdMin + std::log(p.gyrBiasStdMaxRad / sb) /
                                              std::log(p.gyrBiasStdMaxRad / p.gyrBiasStdMinRad) *
                                              (p.fTauGyrBiasStdMax - p.fTauGyrBiasStdMin);
  k.tauMagAvg = fb * fd * p.tauMagAvg0;
  // Runs from 0 at the smallest to 1 at the largest deviation. With exponent 2, a B of 0.5 becomes
  // 0.25, so the factor has dropped only a quarter of the way to its minimum.
  double B = (sb - p.gyrBiasStdMinRad) / (p.gyrBiasStdMaxRad - p.gyrBiasStdMinRad);
  if (p.fMagGyrBiasStdExp == 2.0) B = B * B;
  k.fMagGyrBiasStd = p.fMagGyrBiasStdMax - B * (p.fMagGyrBiasStdMax - p.fMagGyrBiasStdMin);
  // Rise and decay have separate time constants. The clamps keep an average that starts between
  // its limits there, which the logarithm above relies on.
  if (md >= k.magDistAvg) {
    const double c = std::exp(-T / p.tauMagDistAvgUp);
    k.magDistAvg = c * k.magDistAvg + (1.0 - c) * std::min(p.magDistAvgMax, md);
  } else {
    const double c = std::exp(-T / p.tauMagDistAvgDown);
    k.magDistAvg = c * k.magDistAvg + (1.0 - c) * std::max(p.magDistAvgMin, md);
  }
}

void KalmanFilter::predictUpdateGyrLowPass() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const double T = s.internalImu.T;
  Vector3 w(0.0, 0.0, 0.0);
  calcCalGyr(w, s.internalImu.dq, T);
  const double c = std::exp(-T / m_params->tauFGyrLpfDynamic);
  geo::store(k.gyrLpf, geo::add(geo::scale(c, geo::v3(k.gyrLpf)), geo::scale(1.0 - c, geo::v3(w))));
}

void KalmanFilter::predictCalculateNoiseMatrix() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double T = s.internalImu.T;
  const uint16_t clip = s.clipFlags.flags;
  const bool gClip = s.clipFlags.gyrClipped(), aClip = s.clipFlags.accClipped();

  Vector3 w(0.0, 0.0, 0.0);
  calcCalGyr(w, s.internalImu.dq, T);
  // Noise that grows with the square of the turn rate, to cover errors proportional to motion.
  const double qd = p.fGyrDynamic * p.fGyrDynamic * geo::dot(geo::v3(w), geo::v3(w)) / T;
  // Raised after clipping has ended and while the redefinition timer still runs; a sample that
  // clips itself gets its noise further below instead.
  const double f = k.redefClipTimer > 0.0 && !gClip && !k.doHotStart ? p.fGyrLpfClipBoost : 1.0;
  const double ql = (f * p.fGyrLpfDynamic) * (f * p.fGyrLpfDynamic) * geo::dot(geo::v3(k.gyrLpf), geo::v3(k.gyrLpf)) / T;
  const double mc = std::min(p.magDistMax, std::max(p.magDistMin, magDist()));

  M3 Ng, Na;
  // Turns a noise density into the deviation of one sample: at T = 0.01 s the factor is 10.
  const double rt = 1.0 / std::sqrt(T);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Ng.m[i][j] = p.ndGyrRad(i, j) * rt;
      Na.m[i][j] = p.ndAcc(i, j) * rt;
    }
  const double accClipValue = p.fAccClip * p.clipAcc;
  const auto accClipAll = [&]() {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Na.m[i][j] = i == j ? accClipValue : 0.0;
  };
  // Hot start has priority over clipping flags. Both hot start and gyroscope clipping replace the
  // accelerometer noise altogether, whereas accelerometer clipping alone adds to it.
  if (k.doHotStart) {
    for (int i = 0; i < 3; ++i) Ng.m[i][i] += p.clipGyrRad * p.fGyrClipHotStart;
    accClipAll();
  } else if (gClip) {
    const double u = p.fGyrClip * p.clipGyrRad;
    // Bits 4 to 6 mark the gyroscope axes, so a flag of 0x20 is axis 1. That axis gets the full
    // amount u, the other two a tenth.
    for (int i = 0; i < 3; ++i) Ng.m[i][i] += (clip & (0x10u << i)) ? u : 0.1 * u;
    accClipAll();
  } else if (aClip) {
    // The accelerometer axes are bits 1 to 3, with the same split.
    for (int i = 0; i < 3; ++i) Na.m[i][i] += (clip & (0x02u << i)) ? accClipValue : 0.1 * accClipValue;
  }

  const double c = p.c_acc(T, k.tAccum);
  double boost = 1.0;
  if (k.accDivMonTimeToIgnore > 0.0) {
    // Fades with the remaining time but not below 1. With fAccBoost = 10, half the time left gives
    // 5, and a twentieth gives 0.5, raised to 1.
    boost = std::max(1.0, k.accDivMonTimeToIgnore / p.accDivMonTime * p.fAccBoost);
    k.accDivMonTimeToIgnore = std::max(0.0, k.accDivMonTimeToIgnore - T);
  }

  ZvMatrix_setZero(&k.sQw);
  const M3 NgNg = geo::mul(Ng, Ng);
  const M3 R = geo::rot(k.q_ls);
  const M3 RNa = geo::mul(R, Na);
  const double sT = std::sqrt(T);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Variances add on the diagonal before the root is taken, and T turns the rate into an
      // angle. A deviation of 0.03 with qd + ql = 0.0016 gives q = 0.0025, a root of 0.05 and, at
      // T = 0.01 s, 0.0005.
      const double q = NgNg.m[i][j] + (i == j ? qd + ql : 0.0);
      k.sQw(i, j) = T * std::sqrt(q);
      // Scaled by the same 1 - c with which the sample entered the low-pass.
      k.sQw(3 + i, 3 + j) = (1.0 - c) * boost * RNa.m[i][j];
      k.sQw(6 + i, 6 + j) = sT * p.ndGyrBias(i, j);
    }
  // A clipped magnetometer counts as a field with the largest disturbance, whatever its reading
  // says.
  if (s.clipFlags.magClipped()) {
    for (int i = 0; i < 3; ++i) k.sQw(9 + i, 9 + i) = p.magDistMax;
  } else {
    for (int i = 0; i < 3; ++i) k.sQw(9 + i, 9 + i) = mc;
    // The vertical field is not measured in this mode, so its noise does not depend on the
    // disturbance.
    if (p.doProjectMagOnHoriPlane) k.sQw(11, 11) = 1.0;
  }
}

void KalmanFilter::predictSquareRootUpdate() {
  KalmanFilterState& k = m_state->kalmanState;
  // x already has the predicted acceleration and bias at this point.
  doSqrtTimeUpdate(k.sx, k.sQx, k.x, k.A, k.sQw, 12);
}

// ---- Measurement updates and correction ------------------------------------------------------

void KalmanFilter::accMeasurementUpdate() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const double T = m_state->fusaSample->internalImu.T;
  Matrix3x3 sR;
  const double rt = 1.0 / std::sqrt(T);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sR(i, j) = p.sQvAccLowPass(i, j) * rt;
  MatrixF<3, 12> H;
  ZvMatrix_setZero(&H);
  // Pseudo-measurement: over the low-pass time the local acceleration should average to zero, so y
  // is zero and H picks x 3 to 5. A residual means tilt or lasting motion.
  for (int i = 0; i < 3; ++i) H(i, 3 + i) = 1.0;
  Vector3 y(0.0, 0.0, 0.0);
  ZvVector_setZero(&k.eAcc);
  kfSqrtMeasurementUpdate(k.sx, k.sQx, k.eAcc, y, H, sR, m_state->scratch.data(), 12);
  // tAccum starts at 1.0, so with tauAcc = 3 s a large residual can flag a start in motion for
  // about the first 2 s. handleDivergence() settles that flag later.
  if (k.tAccum < p.tauAcc && geo::dot(geo::v3(k.eAcc), geo::v3(k.eAcc)) > p.accDynamicInitRes) k.dynamicInit = true;
}

void KalmanFilter::zruMeasurementUpdate() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double n = s.dqCounter, Tz = s.tZru;
  // Element 0 of dqVar is skipped. More spread than a resting sensor shows on one axis ends the
  // update, and the cleared residual keeps handleDivergence() from acting on an old one.
  for (int i = 0; i < 3; ++i)
    if (s.dqVar[i + 1] > p.fZruThreshold * s.expectedVarMean[i]) {
      ZvVector_setZero(&k.eZru);
      return;
    }
  Matrix3x3 sR;
  ZvMatrix_setZero(&sR);
  for (int i = 0; i < 3; ++i) {
    // The total of n increments has n times their variance: 1e-8 with 100 samples gives a
    // deviation of 1e-3.
    const double r = std::sqrt(s.dqVar[i + 1] * n);
    // A noise-free or quantised still window has no variance to weigh the update with.
    if (!(r > 0.0) || !std::isfinite(r)) {
      ZvVector_setZero(&k.eZru);
      return;
    }
    sR(i, i) = r;
  }
  Vector3 w(0.0, 0.0, 0.0);
  calcCalGyr(w, s.dqIntZru, Tz);
  MatrixF<4, 3> J;
  jacobianBiasDq(w, Tz, J);
  MatrixF<3, 12> H;
  ZvMatrix_setZero(&H);
  // Row 0 of J is skipped, so the rows fit the vector part of the quaternion used as y. At rest
  // the rotation over the window comes from the bias alone.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H(i, 6 + j) = J(i + 1, j);
  Vector3 y(s.dqIntZru.x, s.dqIntZru.y, s.dqIntZru.z);
  // Worked out on copies, because the residual that decides on acceptance is known only after the
  // update. A rejected one stays in eZru for handleDivergence().
  VectorF<12> sx(k.sx);
  Matrix12x12 S(k.sQx);
  kfSqrtMeasurementUpdate(sx, S, k.eZru, y, H, sR, m_state->scratch.data(), 12);
  if (geo::dot(geo::v3(k.eZru), geo::v3(k.eZru)) < p.residualTresholdZru) {
    k.sx = sx;
    k.sQx = S;
  }
}

void KalmanFilter::magMeasurementUpdate() { MagMeasurement(m_params, m_state).singleStep(); }
void KalmanFilter::m0MeasurementUpdate() { M0Measurement(m_params, m_state).singleStep(); }
void KalmanFilter::headingRedefUpdate() { HeadingRedef(m_params, m_state).singleStep(); }

void KalmanFilter::correct() {
  KalmanFilterState& k = m_state->kalmanState;
  // The measurement updates changed only sx and sQx, so x is rebuilt before its error part is
  // used.
  stateOf(k.x, k.sQx, k.sx);
  // Small-angle quaternion with half the error and opposite sign, which removes it in the sensor
  // frame: 0.02 rad about x gives -0.01.
  Quaternion dq(1.0, -0.5 * k.x[0], -0.5 * k.x[1], -0.5 * k.x[2], true);
  k.q_ls.setNormalizeQuat(quatMul(k.q_ls, dq));
  // Moves the covariance root into the corrected sensor frame. It needs the error angles, so they
  // are cleared only afterwards.
  M3 G = geo::crossMat(geo::scale(0.5, sub3(k.x, 0)));
  for (int i = 0; i < 3; ++i) G.m[i][i] += 1.0;
  leftMulRows(k.sQx, 0, G);
  k.x[0] = k.x[1] = k.x[2] = 0.0;
  // The product above fills entries over the diagonal; the triangular form that stateOf() expects
  // is restored here, and sx then has to follow the new root.
  triuQrMat(k.sQx, k.sQx);
  calculateSX(k.sx, k.x, k.sQx);
}

void KalmanFilter::gyrBiasUncertainty() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  k.bGyr = Vector3(k.x[6], k.x[7], k.x[8]);
  for (int i = 0; i < 3; ++i) {
    double d = 0.0;
    for (int j = 0; j < 12; ++j) d += k.sQx(6 + i, j) * k.sQx(6 + i, j);
    k.biasUncertainty[i] = std::sqrt(d);
  }
  // Rotating the rows first gives deviations about the local axes, so element 2 is the heading.
  const M3 R = geo::rot(k.q_ls);
  for (int i = 0; i < 3; ++i) {
    double d = 0.0;
    for (int j = 0; j < 12; ++j) {
      const double v = R.m[i][0] * k.sQx(0, j) + R.m[i][1] * k.sQx(1, j) + R.m[i][2] * k.sQx(2, j);
      d += v * v;
    }
    k.orientationUncertainty[i] = std::sqrt(d);
  }
  // isInitialized() is false once a reset is pending, so a diverged filter does not report a
  // stable bias. Of the accelerometer residual only the horizontal part counts.
  k.bGyrStable = isInitialized() && geo::norm(geo::v3(k.eMag)) < p.residualThreshold &&
                 std::hypot(k.eAcc[0], k.eAcc[1]) < p.residualThreshold &&
                 geo::norm(geo::v3(k.biasUncertainty)) < p.gyrBiasUncertaintyThreshold;
}

void KalmanFilter::outputGenerator() {
  const KalmanFilterState& k = m_state->kalmanState;
  FilterState::KalmanFeedback& fb = m_state->kalmanFeedback.writable();
  fb.q_ls = k.q_ls;
  fb.bGyr = k.bGyr;
  fb.eMag = k.eMag;
  fb.eAcc = k.eAcc;
  fb.initialized = k.initialized;
  fb.tauMagAvg = k.tauMagAvg;
  fb.fMagGyrBiasStd = k.fMagGyrBiasStd;
  fb.qRedefine = k.qRedefine;
  fb.biasUncertainty = k.biasUncertainty;
  fb.orientationUncertainty = k.orientationUncertainty;
  fb.dynamicInit = k.dynamicInit;
  fb.bGyrStable = k.bGyrStable;
  fb.hotStart = k.doHotStart;
}

// ---- Magnetic update -----------------------------------------------------------------------

void MagMeasurement::coldStart() {
  KalmanFilterState& k = m_state->kalmanState;
  // The fixed seed makes the noise drawn in updateKalmanState() repeat from one start to the next.
  k.randomizer = Rng(0);
  ZvVector_setZero(&k.sxBackup);
  ZvMatrix_setZero(&k.sQxBackup);
}

void MagMeasurement::hotStart() { m_state->kalmanState.randomizer = Rng(0); }

void MagMeasurement::singleStep() {
  updateKalmanState();
  residualOutlierRejection();
  windowedResidualOutlierRejection();
  outlierRejectionDecision();
}

void MagMeasurement::updateKalmanState() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const V3 ms = geo::v3(m_state->fusaSample->internalMag);
  Matrix3x3 sR(p.sQvMag);
  double P2 = 1.0;
  // Without the vertical component both y and H get a zero third row; the large deviation gives
  // that row a valid but weak weight.
  if (p.doProjectMagOnHoriPlane) {
    sR(2, 2) = 100.0;
    P2 = 0.0;
  }
  const M3 R = geo::rot(k.q_ls);
  V3 yv = geo::mul(R, ms);
  yv[2] *= P2;
  Vector3 n(0.0, 0.0, 0.0);
  // The random part enters only the matrix H, while y uses the field as measured.
  k.randomizer.setVectorNormal(n, 0.0, 1.0);
  V3 b = geo::mul(R, geo::add(ms, geo::scale(p.sCmagBoost, geo::v3(n))));
  b[2] *= P2;
  // The predicted local field depends on the orientation error through -[b ×]·R and on the field
  // state through the identity below.
  const M3 Ho = geo::mul(geo::crossMat(geo::scale(-1.0, b)), R);
  MatrixF<3, 12> H;
  ZvMatrix_setZero(&H);
  setBlock(H, 0, 0, Ho);
  H(0, 9) = 1.0, H(1, 10) = 1.0, H(2, 11) = P2;
  Vector3 y(yv[0], yv[1], yv[2]);
  ZvVector_setZero(&k.eMag);
  // Saved before the update, so that outlierRejectionDecision() can undo it. The residual itself
  // is not restored.
  k.sxBackup = k.sx;
  k.sQxBackup = k.sQx;
  kfSqrtMeasurementUpdate(k.sx, k.sQx, k.eMag, y, H, sR, m_state->scratch.data(), 12);
  k.doApplyMagUpdate1 = k.doApplyMagUpdate2 = true;
}

void MagMeasurement::residualOutlierRejection() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const double e = std::max(std::fabs(k.eMag[0]), std::max(std::fabs(k.eMag[1]), std::fabs(k.eMag[2])));
  // Up to magResCountUpThreshold outliers in a row are rejected, after which magResCountDown0
  // samples pass whatever their residual. With 3 and 5, samples 1 to 3 of a lasting disturbance
  // are dropped, 4 to 8 are used and 9 is dropped again, so the filter cannot shut the
  // magnetometer out for good.
  if (e > p.magResThreshold && k.magResCountUp < p.magResCountUpThreshold) {
    if (k.magResCountDown != 0) {
      k.magResCountDown -= 1;
      k.magResCountUp = 0;
    } else {
      k.doApplyMagUpdate1 = false;
      k.magResCountUp += 1;
    }
  } else {
    k.magResCountUp = 0;
    if (k.magResCountDown != 0) k.magResCountDown -= 1;
  }
  if (k.magResCountUp >= p.magResCountUpThreshold) {
    k.magResCountUp = 0;
    k.magResCountDown = p.magResCountDown0;
  }
}

double calcMagResWinMeanAbsMax(const Matrix& w) {
  double best = 0.0;
  if (w.rows == 0) return best;
  for (ZvSize j = 0; j < w.cols; ++j) {
    // Signed mean per column, so noise cancels and a steady offset remains. Rows (0.2, 0.1, 0) and
    // (-0.2, 0.3, 0) give 0, 0.2 and 0, hence 0.2.
    double s = 0.0;
    for (ZvSize i = 0; i < w.rows; ++i) s += w(i, j);
    best = std::max(best, std::fabs(s / static_cast<double>(w.rows)));
  }
  return best;
}

void MagMeasurement::windowedResidualOutlierRejection() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  Matrix& win = k.magResWin;
  const ZvSize n = win.rows;
  if (n > 0) {
    // Shifted from the end backwards so that no row is overwritten before it is copied; the newest
    // residual is row 0.
    for (ZvSize i = n - 1; i > 0; --i)
      for (int j = 0; j < 3; ++j) win(i, j) = win(i - 1, j);
    for (int j = 0; j < 3; ++j) win(0, j) = k.eMag[j];
  }
  const double w = calcMagResWinMeanAbsMax(win);
  // The mean of n residuals scatters less by the root of n: a threshold of 4 over 100 rows gives
  // 0.4. With no rows a positive threshold gives infinity, and w = 0 stays below it.
  const double limit = p.magResWinThreshold / std::sqrt(static_cast<double>(n));
  // Same counting as in residualOutlierRejection(). A reload also arms a delay: with 2 delay
  // samples, the two samples after the mean has dropped back are still rejected, unless the count
  // limit comes first.
  const auto reject = [&](bool reload) {
    if (k.magResWinCountUp >= p.magResWinCountUpThreshold || k.magResWinCountDown != 0) {
      k.magResWinCountUp = 0;
      if (k.magResWinCountDown > 0) k.magResWinCountDown -= 1;
    } else {
      k.doApplyMagUpdate2 = false;
      k.magResWinCountUp += 1;
      if (reload)
        k.magResWinCountDelaySamples = p.magResWinCountDelaySamples;
      else
        k.magResWinCountDelaySamples -= 1;
    }
  };
  if (w > limit) {
    reject(true);
  } else if (k.magResWinCountDelaySamples >= 1) {
    reject(false);
  } else {
    k.magResWinCountUp = 0;
    if (k.magResWinCountDown > 0) k.magResWinCountDown -= 1;
  }
  if (k.magResWinCountUp >= p.magResWinCountUpThreshold) {
    k.magResWinCountUp = 0;
    k.magResWinCountDelaySamples = 0;
    k.magResWinCountDown = p.magResWinCountDown0;
  }
}

void MagMeasurement::outlierRejectionDecision() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  // An outlier is undone only if the gyroscope can carry the orientation. During clipping, its
  // hold, or a large bias deviation, the magnetic update stays despite its residual.
  if (k.doApplyMagUpdate1 && k.doApplyMagUpdate2) return;
  if (m_state->fusaSample->clipFlags.gyrClipped() || k.magIndicatorGyroClip) return;
  double sMax = 0.0;
  for (int i = 6; i < 9; ++i) {
    double d = 0.0;
    for (int j = 0; j < 12; ++j) d += k.sQxBackup(i, j) * k.sQxBackup(i, j);
    sMax = std::max(sMax, std::sqrt(d));
  }
  if (sMax > p.magResThresholdGyrBiasRad) return;
  k.sx = k.sxBackup;
  k.sQx = k.sQxBackup;
}

// ---- m0 update -----------------------------------------------------------------------------

void M0Measurement::singleStep() {
  // Comes first, as the gates of the update compare with the dominant norm and dip learned here.
  updateMagFieldCharacteristics();
  updateKalmanState();
}

void M0Measurement::initialize() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const V3 m = sub3(k.x, 9);
  k.magDipDominantRad = dipOf(m);
  // A start in a strong disturbance must not become the dominant norm, so 1.0 is used.
  k.magNormDominant = geo::norm(m) < p.magDistNormMax ? geo::norm(m) : 1.0;
  k.m0Def = p.m0;
  k.m0Avg = p.m0;
}

void M0Measurement::updateMagFieldCharacteristics() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double T = s.internalImu.T;
  const V3 mL = geo::rotate(k.q_ls, geo::v3(s.internalMag));
  const double nm = geo::norm(mL), dip = dipOf(mL);
  const V3 hL = geo::normalized(geo::v3(mL[0], mL[1], 0.0));
  // The vector part of dq is about half the rotation angle, hence the 0.5: 10 deg/s at T = 0.01 s
  // gives a limit of about 0.00087.
  const double still = std::sqrt(s.internalImu.dq.x * s.internalImu.dq.x + s.internalImu.dq.y * s.internalImu.dq.y +
                                 s.internalImu.dq.z * s.internalImu.dq.z) <=
                       p.omegaRedefMinDeg * 0.017453292519943295 * T * 0.5;
  const bool near = std::fabs(nm - 1.0) < p.normDiffFromModelMax;
  const bool learn = std::fabs(nm - k.magNormDominant) < p.normDiffLearnFromModelMax;
  const double slow = std::exp(-T / p.tauM0AvgSlow), medium = std::exp(-T / p.tauM0AvgMedium),
               fast = std::exp(-T / p.tauM0AvgFast);
  // Weight of the old averages, where 1 learns nothing. A device at rest sees one spot, so it
  // learns slowly and only near norm 1; in motion a norm near 1 is learned fast, and another one
  // faster if it is close to the dominant norm.
  double c;
  if (nm >= p.magDistNormMax)
    c = 1.0;
  else if (still)
    c = near ? slow : 1.0;
  else if (near)
    c = fast;
  else
    c = learn ? medium : slow;
  // Orientation is doubtful after clipping, so a field rotated with it must not be learned.
  if (k.redefClipTimer > 0.0) c = 1.0;
  k.magNormDominant = c * k.magNormDominant + (1.0 - c) * nm;
  k.magDipDominantRad = c * k.magDipDominantRad + (1.0 - c) * dip;
  geo::store(k.m0Avg, geo::normalized(geo::add(geo::scale(c, geo::v3(k.m0Avg)), geo::scale(1.0 - c, hL))));
}

void M0Measurement::updateKalmanState() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const double T = m_state->fusaSample->internalImu.T;
  // A local x from the current sx and sQx, as k.x does not yet contain this step's updates.
  VectorF<12> x;
  stateOf(x, k.sQx, k.sx);
  const V3 m = sub3(x, 9);
  const double mh = std::hypot(m[0], m[1]);
  // The reference direction gets the length of the estimated horizontal field, so only direction
  // is corrected: a field of (0.3, 0.4) with reference (1, 0) gives (0.5, 0).
  const V3 d = geo::scale(mh, geo::normalized(geo::v3(k.m0Def[0], k.m0Def[1], 0.0)));
  const double alpha = horizontalAngleDeg(m, d);
  const double delta = dipOf(m);
  if (alpha < p.angleDiffFromModelMaxDeg && std::fabs(geo::norm(m) - k.magNormDominant) < p.normDiffFromModelMax &&
      std::fabs(delta - k.magDipDominantRad) * 57.29577951308232 < p.dipDiffFromModelMaxDeg) {
    const double v = geo::norm(geo::v3(k.v_l)) * p.dpBoost * T;
    // Covering ground lowers the deviation, down to a third, so the reference weighs more in
    // motion than at rest, where s is 1.
    const double s = std::max(0.33, std::exp(-(v * v) / p.pMagSpat));
    Matrix3x3 sR;
    ZvMatrix_setZero(&sR);
    sR(0, 0) = sR(1, 1) = s * p.sQvM0Def;
    sR(2, 2) = 100.0;
    MatrixF<3, 12> H;
    ZvMatrix_setZero(&H);
    // Row 2 stays zero, so the vertical field is left alone.
    H(0, 9) = 1.0, H(1, 10) = 1.0;
    Vector3 y(d[0], d[1], d[2]);
    kfSqrtMeasurementUpdate(k.sx, k.sQx, k.eM0Def, y, H, sR, m_state->scratch.data(), 12);
  } else {
    ZvVector_setZero(&k.eM0Def);
  }
}

// ---- Heading redefinition ------------------------------------------------------------------

bool HeadingRedef::isInitialized() const { return m_state->kalmanState.initialized; }

void HeadingRedef::singleStep() {
  if (!isInitialized()) {
    initialize();
    return;
  }
  calculateSpatialModel();
  getRedefConstant();
  determineRedefAxis();
  determineRedefRotation();
  applyHeadingRedef();
}

void HeadingRedef::initialize() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  geo::store(k.m0ProjDef, geo::normalized(geo::v3(p.m0[0], p.m0[1], 0.0)));
  const V3 m = sub3(k.x, 9);
  k.magFieldPars[0] = dipOf(m);
  k.magFieldPars[1] = geo::norm(m);
  k.cRedefine = 0.0;
  // Without a deviation from this axis the redefinition is the identity.
  k.axisRedefine = p.axisRedef;
  k.qRedefine.setIdentity();
  k.redefClipTimer = 0.0;
}

void HeadingRedef::calculateSpatialModel() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const double c = std::exp(-s.internalImu.T / m_params->tauMagRedef);
  const V3 mL = geo::rotate(k.q_ls, geo::v3(s.internalMag));
  // Current horizontal direction, not filtered, unlike dip and norm below.
  geo::store(k.m0ProjDef, geo::normalized(geo::v3(mL[0], mL[1], 0.0)));
  k.magFieldPars[0] = c * k.magFieldPars[0] + (1.0 - c) * dipOf(mL);
  k.magFieldPars[1] = c * k.magFieldPars[1] + (1.0 - c) * geo::norm(mL);
}

namespace {
V3 fieldState(const KalmanFilterState& k) {
  V3 m;
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    // Field part of sQx times sx, up to the diagonal as in stateOf().
    for (int j = 0; j <= 9 + i; ++j) s += k.sQx(9 + i, j) * k.sx[j];
    m[i] = s;
  }
  return m;
}
}  // namespace

bool HeadingRedef::magNormOk() const {
  const KalmanFilterState& k = m_state->kalmanState;
  return m_params->normDiffFromModelMax > std::fabs(geo::norm(fieldState(k)) - k.magNormDominant);
}

bool HeadingRedef::mustDoRedefSpatial() const {
  const KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const V3 m = fieldState(k);
  // The field must look undisturbed in norm and dip, point away from the defined reference, yet
  // agree with the learned average: it has settled in a new direction.
  return std::fabs(geo::norm(m) - k.magNormDominant) < p.normDiffFromModelMax &&
         std::fabs(dipOf(m) - k.magDipDominantRad) * 57.29577951308232 < p.dipDiffFromModelMaxDeg &&
         horizontalAngleDeg(m, geo::v3(k.m0Def)) >= p.angleDiffFromModelMaxDeg &&
         horizontalAngleDeg(m, geo::v3(k.m0Avg)) < p.angleDiffFromModelMaxDeg;
}

void HeadingRedef::getRedefConstant() {
  KalmanFilterState& k = m_state->kalmanState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterParams& p = *m_params;
  const double T = s.internalImu.T;
  // Counted down before it is armed again, so a clipped sample leaves the full time on it.
  k.redefClipTimer = std::max(k.redefClipTimer - T, 0.0);
  if (s.clipFlags.gyrClipped()) k.redefClipTimer = p.redefClipTimer;
  if (k.doHotStart) k.redefClipTimer = p.redefClipTimerHotStart;
  // A cDist of 1 blocks redefinition, since the maximum below then yields 1 whatever the other
  // factors are.
  const double cDist = s.magDistUnclamped > p.magDistThreshold ? 1.0 : p.magDistNormMax < k.magFieldPars[1] ? 1.0 : 0.0;
  const double cTemp = p.doRedefineTemporal ? std::exp(-T / p.tauRedefineTemporal) : 1.0;
  const double dqLen = std::sqrt(s.internalImu.dq.x * s.internalImu.dq.x + s.internalImu.dq.y * s.internalImu.dq.y +
                                 s.internalImu.dq.z * s.internalImu.dq.z);
  const double cSpat = p.doRedefineSpatial && dqLen > p.omegaRedefMinDeg * 0.017453292519943295 * T * 0.5 &&
                               mustDoRedefSpatial()
                           ? std::exp(-T / p.tauRedefineSpatial)
                           : 1.0;
  // Active only in the last half of the clip time: with 4 s it waits until less than 2 s are left.
  const double cClip = k.redefClipTimer > 0.0 && k.redefClipTimer < 0.5 * p.redefClipTimer && magNormOk()
                           ? std::exp(-T / p.tauRedefineClipping)
                           : 1.0;
  // The factors multiply, so each active reason speeds the redefinition up.
  k.cRedefine = std::max(cDist, cClip * cTemp * cSpat);
}

void HeadingRedef::determineRedefAxis() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  // A nearly vertical field has no usable horizontal direction, so the default axis is kept.
  if (std::fabs(k.magFieldPars[0]) > p.magVerticalAngleRad) {
    k.axisRedefine = p.axisRedef;
    return;
  }
  const V3 h = geo::normalized(geo::v3(p.m0[0], p.m0[1], 0.0));
  M3 M = geo::rotZ(p.decAngleRad);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M.m[i][j] *= 1.0 - k.cRedefine;
  // Moves the axis by the fraction 1 - cRedefine of the heading error. With a factor of 0.99, no
  // declination, reference (0, 1, 0) and measured (0.6, 0.8, 0), an axis of (0, 1, 0) becomes
  // (0.006, 0.998, 0), about 0.006 rad.
  V3 w = geo::add(geo::mul(M, geo::sub(geo::v3(k.m0ProjDef), h)), geo::v3(p.axisRedef));
  w[2] = 0.0;
  geo::store(k.axisRedefine, geo::normalized(w));
}

void HeadingRedef::determineRedefRotation() {
  KalmanFilterState& k = m_state->kalmanState;
  const FilterParams& p = *m_params;
  const double T = m_state->fusaSample->internalImu.T;
  const V3 up = geo::v3(0.0, 0.0, 1.0), axis = geo::v3(k.axisRedefine);
  V3 r0 = geo::v3(0.0, 0.0, 0.0), r1 = r0;
  // The redefinition axis is the local x axis in this frame and the y axis in the other one; the
  // cross products complete a right-handed set.
  if (p.axisRedefFrame == FilterParams::NorthWestUp) {
    r1 = geo::normalized(geo::cross(up, axis));
    r0 = geo::normalized(geo::cross(r1, up));
  } else if (p.axisRedefFrame == FilterParams::EastNorthUp) {
    r0 = geo::normalized(geo::cross(axis, up));
    r1 = geo::normalized(geo::cross(up, r0));
  }
  M3 R = geo::rows(r0, r1, up);
  const double psi = std::atan2(R.m[1][0], R.m[0][0]);
  double s = T * p.maxRedefRateRad;
  if (psi < 0.0) s = -s;
  // Limits the turn per step by rotating the excess back: psi = 0.05 with s = 0.01 undoes 0.04 and
  // leaves 0.01. While the clip timer runs, the full angle is applied.
  if (std::fabs(psi) > std::fabs(s) && k.redefClipTimer < kKalmanEps)
    R = geo::mul(geo::transpose(geo::rotZ(psi - s)), R);
  k.qRedefine = geo::quatOf(R);
}

void HeadingRedef::applyHeadingRedef() {
  KalmanFilterState& k = m_state->kalmanState;
  const M3 G = geo::rot(k.qRedefine);
  // Multiplied from the left, because the local frame is turned.
  k.q_ls = quatMul(k.qRedefine, k.q_ls);
  geo::store(k.m0ProjDef, geo::mul(G, geo::v3(k.m0ProjDef)));
  put3(k.x, 3, geo::mul(G, sub3(k.x, 3)));
  put3(k.x, 9, geo::mul(G, sub3(k.x, 9)));
  // Only the acceleration and field rows are in local coordinates; orientation error and bias
  // belong to the sensor frame and stay. The triangular form and sx are then restored as in
  // correct().
  leftMulRows(k.sQx, 3, G);
  leftMulRows(k.sQx, 9, G);
  triuQrMat(k.sQx, k.sQx);
  calculateSX(k.sx, k.x, k.sQx);
}

}  // namespace fusa3hm
}  // namespace zorvek
