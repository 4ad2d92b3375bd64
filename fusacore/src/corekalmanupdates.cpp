// The core Kalman filter's measurement updates, correction, dominant-field learning,
// heading logic and step sequence.
#include <algorithm>
#include <cmath>

#include "corekalmanfilter.h"
#include "corekalmanmath.h"
#include "coreroutines.h"
#include "coretriangularise.h"
#include "fusacommon.h"
#include "journaller.h"
#include "sdi.h"
#include "zorvek_errors.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {

using namespace kalmanmath;

namespace {



// acos of the normalised dot product of two horizontal vectors, clamped against
// rounding; false when either has no length.
bool horizontalAngle(double ax, double ay, double bx, double by, double* angle) {
  // The result is unsigned, from 0 to pi: (1, 0) against (0, 2) gives acos(0), a quarter turn,
  // whichever side it lies on.
  const double na = std::hypot(ax, ay), nb = std::hypot(bx, by);
  // Written as a negated test so that a NaN length also returns false; angle is then left
  // unwritten.
  if (!(na > 0.0 && nb > 0.0)) return false;
  *angle = std::acos(std::max(-1.0, std::min(1.0, (ax * bx + ay * by) / (na * nb))));
  return true;
}

// The rows of m (3 x 12, from row) premultiplied by the 3 x 3 row-major a.
void premultiplyRows(Matrix& m, ZvSize row, const double a[9]) {
  for (ZvSize j = 0; j < m.cols; ++j) {
    // The three old values of the column are read before any is written, which lets the product be
    // formed in place.
    const double c0 = m(row, j), c1 = m(row + 1, j), c2 = m(row + 2, j);
    for (int i = 0; i < 3; ++i) m(row + i, j) = a[3 * i] * c0 + a[3 * i + 1] * c1 + a[3 * i + 2] * c2;
  }
}

void mul3(const double a[9], const double* v, double* out) {
  // Copying v first allows out to be the same array, as headingRedef() relies on when it turns
  // vectors in place.
  const double x = v[0], y = v[1], z = v[2];
  for (int i = 0; i < 3; ++i) out[i] = a[3 * i] * x + a[3 * i + 1] * y + a[3 * i + 2] * z;
}

// v·0 is ±0 for a finite v and NaN otherwise, so a sum of them is NaN exactly when one
// value is not finite; four sums, no branch per value.
bool finite(const double* v, ZvSize n) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  ZvSize i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) s[k] += v[i + k] * 0.0;
  // Takes the values left over after the groups of four; a three-element vector is handled
  // entirely here.
  for (; i < n; ++i) s[0] += v[i] * 0.0;
  const double t = (s[0] + s[1]) + (s[2] + s[3]);
  // Only NaN differs from itself. The test depends on strict IEEE arithmetic: a build with
  // -ffast-math may fold both this and the products with zero.
  return t == t;
}

bool finite(const ZvMatrix& m) {
  // Without gaps between rows the whole matrix is one run; otherwise each row is tested alone, so
  // that padding between rows cannot affect the answer.
  if (m.stride == m.cols) return finite(m.data, m.rows * m.cols);
  for (ZvSize i = 0; i < m.rows; ++i)
    if (!finite(m.data + i * m.stride, m.cols)) return false;
  return true;
}

bool finite(const ZvVector& v) { return finite(v.data, v.size); }

}  // namespace

// Averages each axis with its sign and takes the absolute value last, so scatter cancels and a
// steady offset remains: residuals of 0.2 and -0.2 give 0, while 0.2 and 0.2 give 0.2.
double calcMagResWinMeanAbsMax(const FifoQueueBasic<Vector3>& window) {
  const size_t n = window.count();
  if (n == 0) return 0.0;
  double mean[3] = {0, 0, 0};
  window.forEach([&mean](const Vector3& e) {
    for (int j = 0; j < 3; ++j) mean[j] += e.data[j];
  });
  double m = 0.0;
  for (int j = 0; j < 3; ++j) m = std::max(m, std::fabs(mean[j] / static_cast<double>(n)));
  return m;
}

// ---- Measurement updates -----------------------------------------------------------------------

void FusaCoreKalmanFilter::lowPassAccUpdate() {
  KalmanState& k = states.kalmanState;
  const double dt = k.sdi.imu.deltaT;
  const double a = norm3(k.sdi.imu.dv) / dt - norm3(params.pipelineParams->gravity);
  // A variance: the base part grows as the step shortens and the second with the squared deviation
  // from gravity. With sQvAccLowPass 0.1, dt 0.01, fAccDynamic 0.5 and a = 2 it is 1 + 2 = 3, and
  // R gets its root, 1.73, because the update works with square-root covariances.
  const double h = params.lowPassAcc.sQvAccLowPass * params.lowPassAcc.sQvAccLowPass / dt +
                   params.lowPassAcc.fAccDynamic * a * a;
  Matrix H(3, kCoreStates, kCoreStates, states.scratch, ZV_DATA_BORROWED);
  H.setSub_zero(0, 0, 3, kCoreStates);
  H(0, 0) = H(1, 1) = H(2, 2) = 1.0;
  Matrix3x3 R;
  R.setSub_zero(0, 0, 3, 3);
  R(0, 0) = R(1, 1) = R(2, 2) = std::sqrt(h);
  const Vector3 z(0, 0, 0);
  Vector3 r;
  kfSqrtMeasurementUpdate(k.stateNorm, k.covSqrt, r, z, H, R, measurementWorkspace(), kCoreStates, 9);
}

// Measures the field in the navigation frame: z is the normalised field turned by the current
// orientation, and H ties it to the field states 6-8 and the orientation error 9-11. The updated
// state is written straight into the filter; r goes back for the outlier test, which decides
// whether it stays.
void FusaCoreKalmanFilter::calculateMagnetometerUpdate(Vector3& r) {
  KalmanState& k = states.kalmanState;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  Matrix3x3 R = kp.doMagneticRandomWalk ? params.mag.magNoiseRandomWalk : params.mag.magNoiseConverging;
  // The standard deviation of a mean falls with the root of the sample count, so four samples
  // halve R. The floor of 1 prevents a division by zero.
  const double counter = std::sqrt(static_cast<double>(std::max(k.sdi.magCounter, 1)));
  for (int i = 0; i < 9; ++i) R.flatRow(i) /= counter;
  double D[3] = {1, 1, 1};
  if (kp.doProjectMagOnHoriPlane) {
    // Set after the division above, so the sample count does not shrink it. D clears the vertical
    // part of z and h, but the third row of H still gets orientation entries from h[0] and h[1];
    // this large noise leaves them little weight.
    R(2, 2) = 100.0;
    D[2] = 0.0;
  }
  double Rq[9];
  ZvQuaternion_toRotationMatrix(&k.orientation, Rq);
  double z3[3];
  const Vector3 m = normalised(k.sdi.mag);
  mul3(Rq, m.data, z3);
  const Vector3 z(D[0] * z3[0], D[1] * z3[1], D[2] * z3[2]);
  Vector3 e;
  states.magState.rng.setVectorNormal(e, 0.0, 1.0);
  const double boost = params.mag.sCmagBoost;
  // The random draw disturbs only the field used to build H; the measurement z comes from the
  // undisturbed one. Even with a zero boost the generator has advanced.
  const double mt[3] = {k.sdi.mag[0] + boost * e[0], k.sdi.mag[1] + boost * e[1], k.sdi.mag[2] + boost * e[2]};
  double h[3];
  mul3(Rq, mt, h);
  for (int i = 0; i < 3; ++i) h[i] *= D[i];
  Matrix H(3, kCoreStates, kCoreStates, states.scratch, ZV_DATA_BORROWED);
  H.setSub_zero(0, 0, 3, kCoreStates);
  // The cross-product matrix of h. Multiplied by Rq and negated, it tells how a small orientation
  // error in the sensor frame moves the field in the navigation frame.
  const double hx[9] = {0, -h[2], h[1], h[2], 0, -h[0], -h[1], h[0], 0};
  for (int i = 0; i < 3; ++i) {
    H(i, 6 + i) = D[i];
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int l = 0; l < 3; ++l) v += hx[3 * i + l] * Rq[3 * l + j];
      H(i, 9 + j) = -v;
    }
  }
  r = Vector3(0, 0, 0);
  kfSqrtMeasurementUpdate(k.stateNorm, k.covSqrt, r, z, H, R, measurementWorkspace(), kCoreStates, 0);
}

// Returns true when the update may stay. It needs both the single-sample and the window test to
// pass, or the covariance test at the end to excuse the failure. The counters change on every call
// while rejection is enabled, so it must run exactly once per magnetometer update.
bool FusaCoreKalmanFilter::mustApplyMagnetometerUpdate(const Vector3& r, const Matrix& sPrior) {
  const CoreKalmanParams::MagParams& mp = params.mag;
  MagState& m = states.magState;
  if (!mp.doMagnetometerOutlierRejections) return true;
  const double e = std::max(std::fabs(r[0]), std::max(std::fabs(r[1]), std::fabs(r[2])));
  bool single;
  // With magResCountUp 3 and magResCountDown 50, three outliers in a row are rejected; the third
  // sets the hold count to 50, and the next 50 updates pass this test even when they are outliers.
  // This lets the filter follow a field that has really changed. One good sample in between
  // restarts the count.
  if (e > mp.magResThreshold && m.resUpCount < mp.magResCountUp) {
    if (m.resHoldCount > 0) {
      single = true;
      m.resUpCount = 0;
      m.resHoldCount -= 1;
    } else {
      m.resUpCount += 1;
      single = false;
    }
  } else {
    single = true;
    m.resUpCount = 0;
    if (m.resHoldCount > 0) m.resHoldCount -= 1;
  }
  if (m.resUpCount >= mp.magResCountUp) {
    m.resUpCount = 0;
    m.resHoldCount = mp.magResCountDown;
  }
  // Rejected residuals enter the window too, since a lasting disturbance has to show up in its
  // mean.
  m.magResWindow.push(r);
  const double mean = calcMagResWinMeanAbsMax(m.magResWindow);
  bool windowFailed = false;
  // Fails while the mean is too high and for magResWinCountDelay updates after. With a delay of 2,
  // the first two updates below the threshold still fail and the third passes. After
  // magResWinCountUp failures in a row the hold count takes over and the test passes until it has
  // run down.
  if (m.winUpCount < mp.magResWinCountUp && m.winHoldCount == 0 &&
      (mean > mp.magResWinThreshold || m.winDelayCount > 0)) {
    if (mean > mp.magResWinThreshold)
      m.winDelayCount = mp.magResWinCountDelay;
    else
      m.winDelayCount -= 1;
    windowFailed = true;
    m.winUpCount += 1;
    if (m.winUpCount >= mp.magResWinCountUp) {
      m.winHoldCount = mp.magResWinCountDown;
      m.winUpCount = m.winDelayCount = 0;
    }
  } else {
    m.winUpCount = 0;
    if (m.winHoldCount > 0) m.winHoldCount -= 1;
    // A limit of zero or less never enters the failing branch, so the window test is off; the hold
    // and delay counters are kept at fixed values.
    if (mp.magResWinCountUp <= 0) {
      m.winHoldCount = mp.magResWinCountDown;
      m.winDelayCount = 0;
    }
  }
  if (!windowFailed && single) return true;
  // Covariance test: an uncertain bias or a clipped gyroscope explains the innovation.
  double largest = 0.0;
  // Rows 3-5 belong to the gyroscope bias. The squared length of a row of the covariance root is
  // that state's variance, and j stops at i because the root is lower-triangular. The factor from
  // before the update is used, as the update itself would already have reduced the uncertainty.
  for (int i = 3; i < 6; ++i) {
    double v = 0.0;
    for (int j = 0; j <= i; ++j) v += sPrior(i, j) * sPrior(i, j);
    largest = std::max(largest, v);
  }
  return largest > mp.magResThresholdGyrBiasRad * mp.magResThresholdGyrBiasRad ||
         (states.kalmanState.sdi.clipFlags.flags & ClipFlags::GyrMask) != 0;
}

void FusaCoreKalmanFilter::magnetometerUpdate() {
  KalmanState& k = states.kalmanState;
  // The residual is known only once the update has overwritten the state and its covariance root,
  // so both are saved and put back together on rejection. Restoring just one would leave a pair
  // that no longer describes the same estimate.
  const Vector12 y = k.stateNorm;
  const Matrix12 S = k.covSqrt;
  Vector3 r;
  calculateMagnetometerUpdate(r);
  if (!mustApplyMagnetometerUpdate(r, S)) {
    k.stateNorm = y;
    k.covSqrt = S;
  }
}

// Turns the horizontal field state towards the reference direction of magnetic north, and only if
// the angle, strength and dip of the field all lie close to the reference.
void FusaCoreKalmanFilter::m0Update() {
  KalmanState& k = states.kalmanState;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  const CoreKalmanParams::MagParams& mp = params.mag;
  const MagState& ms = states.magState;
  const double dt = k.sdi.imu.deltaT;
  Vector12 x;
  // stateNorm holds the state divided by the covariance root S, so S times it gives the actual
  // state. k.state is not current until correct() has run.
  kalmanmath::triLMulVec<kCoreStates>(x.data, k.covSqrt.data, k.covSqrt.stride, k.stateNorm.data);
  const double mh = std::hypot(x[6], x[7]);
  const double n0 = kp.doDominantFieldLearning ? ms.domFieldNorm : mp.m0defNorm;
  const double dip0 = kp.doDominantFieldLearning ? std::atan2(ms.domFieldHorVert[1], ms.domFieldHorVert[0])
                                                 : kp.dipAngleRad;
  const double dn = std::hypot(kp.declinationDirection[0], kp.declinationDirection[1]);
  double angle;
  if (!(dn > 0.0) || !horizontalAngle(x[6], x[7], kp.declinationDirection[0], kp.declinationDirection[1], &angle))
    return;
  // The reference direction is stretched to the present horizontal length, so the update changes
  // direction and not strength: a field of (0.3, 0.4) with north at (0, 1) gives the target (0,
  // 0.5).
  const Vector3 z(kp.declinationDirection[0] / dn * mh, kp.declinationDirection[1] / dn * mh, 0.0);
  const double dip = std::atan2(x[8], mh);
  const double n = norm3(k.sdi.mag);
  const double travel = norm3(k.leakyVelocity) * kp.dpBoost * dt;
  // Is 1 at rest and falls towards cMagSpatMin with the distance travelled in the step. It
  // multiplies the noise, so the reference pulls harder while the sensor moves.
  const double c = std::max(mp.cMagSpatMin, std::exp(-travel * travel / kp.pMagSpat));
  const double deg = angle * 57.29577951308232;
  // The noise grows with the squared angle in degrees: at 10 degrees and fAngleDiff 0.01 the
  // bracket is 2, which doubles it.
  const double rv = (mp.sQvM0Def / std::sqrt(dt)) * (mp.fAngleDiff * deg * deg + 1.0) * c;
  // The negated form makes a NaN in any of the three differences skip the update.
  if (!(std::fabs(angle) < mp.angleDiffFromModelMaxRad && std::fabs(n - n0) < mp.normDiffFromModelMax &&
        std::fabs(dip - dip0) < mp.dipDiffFromModelMaxRad))
    return;
  Matrix H(2, kCoreStates, kCoreStates, states.scratch, ZV_DATA_BORROWED);
  H.setSub_zero(0, 0, 2, kCoreStates);
  H(0, 6) = H(1, 7) = 1.0;
  MatrixF<2, 2> R;
  R(0, 0) = R(1, 1) = rv;
  R(0, 1) = R(1, 0) = 0.0;
  VectorF<2> z2, r;
  z2[0] = z[0], z2[1] = z[1];
  kfSqrtMeasurementUpdate(k.stateNorm, k.covSqrt, r, z2, H, R, measurementWorkspace(), kCoreStates, 0);
}

bool FusaCoreKalmanFilter::zruDue() const {
  const SmartSdiOutput& w = states.kalmanState.sdi;
  // noRotation stands in for the doZru switch only; a complete window with enough samples is
  // needed either way.
  return (params.kalman.doZru || w.noRotation) && w.windowCompleteZru && w.dqCounter > params.kalman.minNumberOfZruSamples;
}

// Treats the rotation integrated over a still window as the work of gyroscope bias alone and
// corrects the bias states 3-5 from it.
void FusaCoreKalmanFilter::zruUpdate() {
  KalmanState& k = states.kalmanState;
  const SmartSdiOutput& w = k.sdi;
  double v[3];
  // Index 0 is the scalar part of the quaternion, which is skipped here and again in the rows of
  // J.
  for (int i = 0; i < 3; ++i) v[i] = w.dqVar[i + 1];
  // Every axis must stay within fZruThreshold times the variance expected from noise, or the
  // sensor counts as moving. A window flagged noRotation skips this check.
  if (!w.noRotation)
    for (int i = 0; i < 3; ++i)
      if (!(params.zru.fZruThreshold * w.expectedVarMean[i] >= v[i])) return;
  // An axis without observed variance (noiseless or quantised still data) takes the
  // variance gyroscope noise alone would give; without that either there is no update.
  for (int i = 0; i < 3; ++i) {
    if (!(v[i] > 0.0)) v[i] = w.expectedVarMean[i];
    if (!(v[i] > 0.0) || !std::isfinite(v[i])) return;
  }
  if (!(w.tZru > 0.0)) return;
  const double counter = std::sqrt(static_cast<double>(std::max(w.dqCounter, 0)));
  Matrix3x3 R;
  R.setSub_zero(0, 0, 3, 3);
  // The error of a sum of independent increments grows with the root of their number: a variance
  // of 4e-6 over 100 samples gives 0.002 * 10 = 0.02.
  for (int i = 0; i < 3; ++i) R(i, i) = std::sqrt(v[i]) * counter;
  Vector3 omega;
  calcCalGyr(omega, w.dqIntZru, w.tZru);
  MatrixF<4, 3> J;
  jacobianBiasDq(omega, w.tZru, J);
  Matrix H(3, kCoreStates, kCoreStates, states.scratch, ZV_DATA_BORROWED);
  H.setSub_zero(0, 0, 3, kCoreStates);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H(i, 3 + j) = J(i + 1, j);
  const Vector3 z(w.dqIntZru.x, w.dqIntZru.y, w.dqIntZru.z);
  const Vector12 y = k.stateNorm;
  const Matrix12 S = k.covSqrt;
  Vector3 r;
  kfSqrtMeasurementUpdate(k.stateNorm, k.covSqrt, r, z, H, R, measurementWorkspace(), kCoreStates, 0);
  // A residual too large for bias alone points to real motion, so the saved pair is restored; the
  // counter records accepted updates only.
  if (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] >= params.zru.residualTresholdZru) {
    k.stateNorm = y;
    k.covSqrt = S;
  } else {
    k.zruUpdateCount += 1;
  }
}

// ---- Correction and re-triangularisation --------------------------------------------------------

namespace {

// The rows of S past the first kLowerRows may be full (the correction turns rows 9-11).
constexpr int kLowerRows = kCoreStates - 3;

// True when rows 0..kLowerRows-1 of S have nothing right of the diagonal.
bool leadingRowsLower(const double* s) {
  // Compares with exact zero, since the shortcut in retriangularise() holds only if nothing at all
  // stands to the right of the diagonal.
  for (int i = 0; i < kLowerRows; ++i)
    for (int j = i + 1; j < kCoreStates; ++j)
      if (s[i * kCoreStates + j] != 0.0) return false;
  return true;
}

// S back to lower-triangular form by QR of S^T, then y = S^-1 x. When the leading rows
// are lower-triangular already, the columns of S^T they give have nothing below the
// diagonal and take no reflection, and the later reflections touch only the trailing
// rows: the QR of the trailing 3 x 3 block alone then gives the same factor bit for bit.
void retriangularise(Matrix12& S, Vector12& y, const Vector12& x, double* t) {
  double* s = S.data;
  if (leadingRowsLower(s)) {
    // As the full QR: a NaN diagonal is refused, and the zeros written are +0.
    for (int i = 0; i < kLowerRows; ++i) {
      if (std::isnan(s[i * kCoreStates + i])) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_ILLEGAL_VALUE);
      // Over the fixed row length (a run of zeros of varying length becomes a string
      // store, slow to start for the few values written).
      for (int j = 0; j < kCoreStates; ++j) s[i * kCoreStates + j] = j > i ? 0.0 : s[i * kCoreStates + j];
    }
    constexpr int b = kCoreStates - kLowerRows;
    double block[b * b];
    for (int r = 0; r < b; ++r)
      for (int c = 0; c < b; ++c) block[r * b + c] = s[(kLowerRows + c) * kCoreStates + kLowerRows + r];
    // The block is held transposed: the upper-triangular factor found for S^T, transposed back, is
    // a lower-triangular root of the same covariance.
    triangulariseSparseRows<b>(block, b);
    for (int i = 0; i < b; ++i)
      for (int j = 0; j < b; ++j) s[(kLowerRows + i) * kCoreStates + kLowerRows + j] = j <= i ? block[j * b + i] : 0.0;
    kalmanmath::leftDivideTriL<kCoreStates>(y.data, S.data, S.stride, x.data);
    return;
  }
  // The full route needs t to hold 12 x 12 values. headingRedef() comes this way when its turn
  // fills the rows 0-2 and 6-8.
  for (int i = 0; i < kCoreStates; ++i)
    for (int j = 0; j < kCoreStates; ++j) t[i * kCoreStates + j] = s[j * kCoreStates + i];
  triangulariseSparseRows<kCoreStates>(t, kCoreStates);
  for (int i = 0; i < kCoreStates; ++i)
    for (int j = 0; j < kCoreStates; ++j) s[i * kCoreStates + j] = j <= i ? t[j * kCoreStates + i] : 0.0;
  kalmanmath::leftDivideTriL<kCoreStates>(y.data, S.data, S.stride, x.data);
}

}  // namespace

// Closes the measurement updates: the small orientation error collected in states 9-11 is moved
// into the quaternion and then cleared. k.state is valid from here on, which the learning step and
// the output depend on.
void FusaCoreKalmanFilter::correct() {
  KalmanState& k = states.kalmanState;
  Vector12& x = k.state;
  kalmanmath::triLMulVec<kCoreStates>(x.data, k.covSqrt.data, k.covSqrt.stride, k.stateNorm.data);
  const double e[3] = {x[9], x[10], x[11]};
  // Small-angle quaternion of the error with its sign reversed: e = (0, 0, 0.02) gives (1, 0, 0,
  // -0.01), a turn of about -0.02 rad, applied on the sensor side.
  Quaternion dq(1.0, -e[0] / 2, -e[1] / 2, -e[2] / 2);
  dq.setNormalizeSelf();
  k.orientation = quatMul(k.orientation, dq);
  k.orientation.setNormalizeSelf();
  // Identity plus the cross-product matrix of e. It carries the orientation rows of the covariance
  // root over to the corrected sensor frame.
  const double a[9] = {1, -e[2], e[1], e[2], 1, -e[0], -e[1], e[0], 1};
  premultiplyRows(k.covSqrt, 9, a);
  // The error is now part of the orientation; left in the state, it would be applied again by the
  // next correction. stateNorm is then rebuilt from the cleared state.
  x[9] = x[10] = x[11] = 0.0;
  retriangularise(k.covSqrt, k.stateNorm, x, states.scratch);
}

void FusaCoreKalmanFilter::dominantFieldLearning() {
  KalmanState& k = states.kalmanState;
  MagState& m = states.magState;
  const CoreKalmanParams::MagParams& mp = params.mag;
  const double dt = k.sdi.imu.deltaT;
  const Vector3 f = params.kalman.doRedefBasedOnState ? Vector3(k.state[6], k.state[7], k.state[8])
                                                      : rotate(k.orientation, k.sdi.mag);
  const Vector3& d = params.kalman.declinationDirection;
  double angle;
  if (!horizontalAngle(f[0], f[1], d[0], d[1], &angle)) return;
  const Vector3 u = normalised(Vector3(f[0], f[1], 0.0));
  const Vector3 g = normalised(f);
  const double p[2] = {std::hypot(g[0], g[1]), g[2]};
  const double n = norm3(k.sdi.mag);
  // The field is expected in units where the undisturbed strength is 1. Readings far from that, or
  // taken with a clipped gyroscope or magnetometer, must not enter the averages.
  if (!(std::fabs(n - 1.0) < params.dominantFieldLearning.normDiffMaxM0Avg) ||
      (k.sdi.clipFlags.flags & (ClipFlags::GyrMask | ClipFlags::MagMask)))
    return;
  const bool A = angle < mp.angleDiffFromModelMaxRad, N = std::fabs(n - m.domFieldNorm) < mp.normDiffFromModelMax,
             M = norm3(k.lowPassGyr) > mp.staticThresholdFieldLearningRad;
  // Learning is fast when the strength agrees and either the direction agrees or the sensor is
  // turning, slow when none of the three holds, and medium otherwise.
  const double tau = ((A || M) && N) ? mp.tauM0AvgFast : (!A && !M && !N) ? mp.tauM0AvgSlow : mp.tauM0AvgMedium;
  // Weight of the old average: dt 0.01 and tau 1 give 0.99, so a new reading counts for 1 percent.
  const double alpha = std::exp(-dt / tau);
  for (int i = 0; i < 3; ++i) m.domFieldDir[i] = alpha * m.domFieldDir[i] + (1 - alpha) * u[i];
  m.domFieldNorm = alpha * m.domFieldNorm + (1 - alpha) * n;
  for (int i = 0; i < 2; ++i) m.domFieldHorVert[i] = alpha * m.domFieldHorVert[i] + (1 - alpha) * p[i];
}

// ---- Heading logic ----------------------------------------------------------------------------------

void FusaCoreKalmanFilter::headingControlLogic() {
  KalmanState& k = states.kalmanState;
  MagState& m = states.magState;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  const CoreKalmanParams::MagParams& mp = params.mag;
  const CoreKalmanParams::HeadingRedefParams& hp = params.headingRedef;
  const double dt = k.sdi.imu.deltaT;
  Vector3 f;
  if (kp.doRedefBasedOnState) {
    Vector12 x;
    kalmanmath::triLMulVec<kCoreStates>(x.data, k.covSqrt.data, k.covSqrt.stride, k.stateNorm.data);
    f = Vector3(x[6], x[7], x[8]);
  } else if (hp.doRedefBasedOnDomField) {
    f = m.domFieldDir;
  } else {
    f = rotate(k.orientation, k.sdi.mag);
  }
  const Vector3& d = kp.declinationDirection;
  const Vector3 fh = normalised(Vector3(f[0], f[1], 0.0)), dh = normalised(Vector3(d[0], d[1], 0.0));
  m.headingDeviation = Vector3(fh[0] - dh[0], fh[1] - dh[1], fh[2] - dh[2]);
  bool ok = true;
  if (hp.doRedefineDominantCheck) {
    const double n0 = kp.doDominantFieldLearning ? m.domFieldNorm : mp.m0defNorm;
    const double dip0 = kp.doDominantFieldLearning ? std::atan2(m.domFieldHorVert[1], m.domFieldHorVert[0])
                                                   : kp.dipAngleRad;
    const double n = norm3(k.sdi.mag), dip = std::atan2(f[2], std::hypot(f[0], f[1]));
    ok = std::fabs(n - n0) <= mp.normDiffFromModelMax && std::fabs(dip - dip0) <= mp.dipDiffFromModelMaxRad;
  }
  if (hp.doRedefineDistortionCheck) {
    // The hold runs down before it is set again, so a disturbance seen now always blocks for the
    // full magDistTime, and that much undisturbed time must pass before a redefinition.
    m.distortionHoldTime = std::max(m.distortionHoldTime - dt, 0.0);
    if (m.domFieldNorm > hp.magDistNormMax || m.magDistortion > hp.magDistThreshold)
      m.distortionHoldTime = hp.magDistTime;
    if (m.distortionHoldTime > 0.0) ok = false;
  }
  double angle;
  // Within this angle m0Update() can pull the heading itself, so the redefinition stands back.
  if (kp.doM0Update && horizontalAngle(f[0], f[1], d[0], d[1], &angle) && angle < mp.angleDiffFromModelMaxRad)
    ok = false;
  if (hp.doRedefineOnlyInStatic)
    for (int i = 0; i < 3; ++i)
      if (k.sdi.dqVar[i + 1] > hp.fStillnessRedefThreshold * k.sdi.expectedVarMean[i]) ok = false;
  if (hp.doRedefineNotInStatic && norm3(k.lowPassGyr) < hp.movementRedefThresholdRad) {
    ok = false;
    if (hp.doRedefineAfterWindow) m.redefWindowTime = 0.0;
  } else if (hp.doRedefineAfterWindow) {
    // Conditions must hold without a break for magRedefWindowTime; a single failed update sets the
    // clock back to zero.
    if (ok) {
      m.redefWindowTime = std::min(m.redefWindowTime + dt, hp.magRedefWindowTime);
      ok = m.redefWindowTime >= hp.magRedefWindowTime;
    } else {
      m.redefWindowTime = 0.0;
    }
  }
  bool event = k.sdi.magCalibrationUpdated;
  if (!event && (k.sdi.clipFlags.flags & ClipFlags::GyrMask)) {
    Vector3 w;
    calcCalGyr(w, k.sdi.imu.dq, dt);
    event = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2]))) > kp.softClipMaxRad;
  }
  // Such an event lets the redefinition go ahead even when the checks above have failed.
  const bool counts = event && (hp.allowRedefineReset || hp.magRedefEventTime > 0.0);
  m.redefFactor = 1.0;
  if (!counts && !ok) return;
  // A nearly vertical field has too little horizontal part to give a usable heading.
  if (!(kp.doMagnetometerUpdate && std::fabs(m.domFieldHorVert[1]) < hp.magVerticalAngleThresholdSin)) return;
  if (hp.allowRedefineReset) {
    m.redefFactor = 0.0;
    return;
  }
  double ft = 1.0, fh2 = 1.0, fs = 1.0;
  if (kp.doRedefineTemporal) ft = std::exp(-dt / hp.tauRedefineTemporal);
  if (kp.doRedefineSdHeading) {
    double Rq[9];
    ZvQuaternion_toRotationMatrix(&k.orientation, Rq);
    // Row 11 of R(q)·(rows 9-11 of S): the heading row in the navigation frame.
    double p11 = 0.0;
    for (int j = 0; j < kCoreStates; ++j) {
      const double v = Rq[6] * k.covSqrt(9, j) + Rq[7] * k.covSqrt(10, j) + Rq[8] * k.covSqrt(11, j);
      p11 += v * v;
    }
    if (std::sqrt(p11) > hp.sdHeadingThreshold) fh2 = std::exp(-dt / hp.tauRedefineSdHeading);
  }
  if (kp.doRedefineSpatial) {
    Vector3 w;
    calcCalGyr(w, k.sdi.imu.dq, dt);
    const double wz = rotate(k.orientation, w)[2];
    // The faster the turn about the vertical, the smaller the factor and the larger the
    // correction: wz 0.5 with omegaRedefTypicalRad 0.25 gives exp(-1), about 0.37.
    fs = std::fabs(wz) < hp.omegaRedefMinRad ? 1.0 : std::exp(-wz * wz / hp.omegaRedefTypicalRad);
  }
  // Each factor left at 1 has no effect. Factors of 0.99 and 0.37 give 0.366, so about 63 percent
  // of the deviation is corrected.
  m.redefFactor = fs * ft * fh2;
}

// Turns the navigation frame about the vertical so that the target direction v moves onto the y
// axis. Everything expressed in that frame has to turn together: orientation, learned field
// direction, states 0-2 and 6-8 and their covariance rows. Bias and orientation error are in the
// sensor frame and stay.
void FusaCoreKalmanFilter::headingRedef() {
  KalmanState& k = states.kalmanState;
  MagState& m = states.magState;
  const CoreKalmanParams::HeadingRedefParams& hp = params.headingRedef;
  const double dt = k.sdi.imu.deltaT, dec = params.pipelineParams->decAngleRad;
  const double c = std::cos(dec), s = std::sin(dec), share = 1.0 - m.redefFactor;
  const Vector3& hd = m.headingDeviation;
  Vector3 v(share * (c * hd[0] - s * hd[1]) + hp.headingReference[0],
            share * (s * hd[0] + c * hd[1]) + hp.headingReference[1], 0.0);
  v = normalised(v);
  if (norm3(v) == 0.0) return;
  // Rows: normalise(v x e_z), normalise(e_z x r0), e_z.
  const Vector3 r0 = normalised(Vector3(v[1], -v[0], 0.0));
  const Vector3 r1 = normalised(Vector3(-r0[1], r0[0], 0.0));
  double M[9] = {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], 0, 0, 1};
  // The turn angle, equal to atan2(v[0], v[1]): v along (0, 1) gives 0 and an identity matrix, v
  // along (0.1, 1) about 0.1 rad.
  const double psi = std::atan2(M[3], M[0]);
  // At most maxRedefRateRad per second: with 0.5 and dt 0.01 one update turns by no more than
  // 0.005 rad, which spreads a large correction over many steps.
  const double limit = std::copysign(dt * hp.maxRedefRateRad, psi);
  if (std::fabs(limit) < std::fabs(psi)) {
    // Rz(psi - limit)^T M: what is left is a turn by the limit.
    const double a = psi - limit, ca = std::cos(a), sa = std::sin(a);
    const double rt[9] = {ca, sa, 0, -sa, ca, 0, 0, 0, 1};
    double out[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[3 * i + j] = rt[3 * i] * M[j] + rt[3 * i + 1] * M[3 + j] + rt[3 * i + 2] * M[6 + j];
    std::copy(out, out + 9, M);
  }
  Matrix3x3 Mm;
  Mm.setArray(M);
  Quaternion qr;
  ZvQuaternion_fromRotationMatrix(&qr, &Mm);
  k.qRedefine = quatMul(qr, k.qRedefine);
  k.orientation = quatMul(qr, k.orientation);
  k.orientation.setNormalizeSelf();
  mul3(M, m.domFieldDir.data, m.domFieldDir.data);
  Vector12& x = k.state;
  // Must come before the rows of S are turned, because stateNorm belongs to the old S; the new one
  // is derived from x afterwards.
  kalmanmath::triLMulVec<kCoreStates>(x.data, k.covSqrt.data, k.covSqrt.stride, k.stateNorm.data);
  mul3(M, x.data, x.data);
  mul3(M, x.data + 6, x.data + 6);
  premultiplyRows(k.covSqrt, 0, M);
  premultiplyRows(k.covSqrt, 6, M);
  // The rotation leaves S full; bring it back to triangular form for the next update.
  retriangularise(k.covSqrt, k.stateNorm, x, states.scratch);
  if (!params.kalman.doMagneticRandomWalk) {
    const Vector3& d = params.kalman.declinationDirection;
    const double dn = std::hypot(d[0], d[1]);
    if (dn > 0.0) {
      const double kk = std::hypot(k.sdi.magAvg[0], k.sdi.magAvg[1]) / dn;
      const Vector3 u = normalised(Vector3(d[0], d[1], 0.0));
      // The reference field points along the declination direction, with its horizontal size taken
      // from the averaged measurement and its vertical part from the state.
      k.m0Nav = Vector3(u[0] * kk, u[1] * kk, x[8]);
    }
  }
}

// ---- Step sequence ---------------------------------------------------------------------------------

void FusaCoreKalmanFilter::intake(KalmanFeedback& fb, const SmartSdiOutput* w) {
  states.kalmanState.sdi = *w;
  // Keeps the bias as it was before this window, since correct() will overwrite the state.
  for (int i = 0; i < 3; ++i) fb.bGyrPrevious[i] = states.kalmanState.state[3 + i];
}

// Runs the whole sequence for one window in a single call. The order matters: prediction first,
// then the updates, then correct(), and only then the learning and heading steps, which read the
// corrected state.
void FusaCoreKalmanFilter::singleStep(KalmanFeedback& fb, const SmartSdiOutput* w) {
  if (!w || !w->windowComplete) return;
  intake(fb, w);
  try {
    // The first window only initialises the filter and produces no output.
    if (!states.initialized) {
      states.init(params);
      return;
    }
    const CoreKalmanParams::KalmanParams& kp = params.kalman;
    predict(fb);
    if (kp.doLowPassAccUpdate) lowPassAccUpdate();
    if (kp.doMagnetometerUpdate) magnetometerUpdate();
    if (kp.doM0Update) m0Update();
    if (zruDue()) zruUpdate();
    correct();
    if (kp.doDominantFieldLearning) dominantFieldLearning();
    if (kp.doHeadingRedef) {
      headingControlLogic();
      headingRedef();
    }
  } catch (const std::exception& e) {
    diverge(fb, e.what());
    return;
  }
  obtainOutput(fb);
}

void FusaCoreKalmanFilter::diverge(KalmanFeedback& fb, const char* why) {
  // Warns once per spell: the flag is cleared only by the next finite output, so repeated failures
  // do not flood the log.
  if (!m_divergedReported)
    JLOG(ALERT, "the core Kalman filter diverged (" << why << "); it starts again with the next window");
  m_divergedReported = true;
  states.initialized = false;
  // What the window poisoned goes back to its constructed values; the next window
  // initialises from there.
  const int32_t accepted = states.kalmanState.zruUpdateCount;
  const SmartSdiOutput window = states.kalmanState.sdi;
  states.kalmanState = KalmanState();
  states.kalmanState.sdi = window;
  states.kalmanState.zruUpdateCount = accepted;
  states.predictState = PredictState();
  fb.processingSample = true;
  // An all-zero quaternion is no rotation, so a reader can tell that this window has no
  // orientation.
  fb.q_ls = Quaternion(0, 0, 0, 0);
  fb.zruUpdateCount = states.kalmanState.zruUpdateCount;
}

// Spreads the work of singleStep() over several calls, one stage each. A new window is taken only
// at stage 0 or 1; w is ignored while one is still being processed.
void FusaCoreKalmanFilter::nextStep(KalmanFeedback& fb, const SmartSdiOutput* w) {
  int32_t& stage = states.kalmanState.stage;
  if (stage <= 1) {
    if (!w || !w->windowComplete) return;
    intake(fb, w);
  }
  fb.processingSample = false;
  try {
    runStage(fb);
  } catch (const std::exception& e) {
    diverge(fb, e.what());
  }
}

// Does at most one costly step per call and falls through steps that are switched off or not due.
// With all of them active a window takes eight calls; with only prediction, correction and heading
// it takes three.
void FusaCoreKalmanFilter::runStage(KalmanFeedback& fb) {
  int32_t& stage = states.kalmanState.stage;
  const CoreKalmanParams::KalmanParams& kp = params.kalman;
  switch (stage) {
    case 0:
      if (!states.initialized) states.init(params);
      if (states.initialized) stage = 1;
      fb.processingSample = true;
      return;
    case 1:
      predict(fb);
      stage = 2;
      return;
    case 2:
      stage = 3;
      if (kp.doLowPassAccUpdate) {
        lowPassAccUpdate();
        return;
      }
      // fall through
    case 3:
      stage = 4;
      if (kp.doMagnetometerUpdate) {
        magnetometerUpdate();
        return;
      }
      // fall through
    case 4:
      stage = 5;
      if (kp.doM0Update) {
        m0Update();
        return;
      }
      // fall through
    case 5:
      stage = 6;
      if (zruDue()) {
        zruUpdate();
        return;
      }
      // fall through
    case 6:
      correct();
      stage = 7;
      return;
    case 7:
      stage = 8;
      if (kp.doDominantFieldLearning) {
        dominantFieldLearning();
        return;
      }
      // fall through
    case 8:
      if (kp.doHeadingRedef) {
        headingControlLogic();
        headingRedef();
      }
      // Set before obtainOutput(), which may call diverge() and reset the whole state, stage
      // included; setting it afterwards would undo that reset.
      stage = 1;
      obtainOutput(fb);
      return;
    default:
      return;
  }
}

void FusaCoreKalmanFilter::obtainOutput(KalmanFeedback& fb) {
  KalmanState& k = states.kalmanState;
  fb.processingSample = true;
  // One value that is not finite would spread through every later window, so all parts of the
  // estimate are tested before anything is handed out.
  const bool diverged = !finite(k.state) || !finite(k.covSqrt) || !finite(k.stateNorm) ||
                        !std::isfinite(k.orientation.w) || !std::isfinite(k.orientation.x) ||
                        !std::isfinite(k.orientation.y) || !std::isfinite(k.orientation.z);
  if (diverged) {
    diverge(fb, "the state is not finite");
    return;
  }
  m_divergedReported = false;
  for (int i = 0; i < 3; ++i) fb.bGyr[i] = k.state[3 + i];
  fb.q_ls = k.orientation;
  if (params.kalman.doHeadingRedef)
    fb.q_redefine = k.qRedefine;
  else
    fb.q_redefine.w = 0.0;
  fb.zruUpdateCount = k.zruUpdateCount;
}

}  // namespace fusacore
}  // namespace zorvek
