/*
 * Corrects each inertial sample for gyroscope bias and the field for its calibration, integrates
 * the result over a window and reports the progress after every sample. singleStep drives this: it
 * copies the sample into state.calibrated, corrects it there, folds it into state.window and the
 * field statistics, and copies the outcome to the output. Meanwhile a second, zero-rotation window
 * runs on the uncorrected increments. The state carries the sums between samples, while
 * m_sampleJacobian and m_windowDqBefore pass values between the steps of one sample, so the steps
 * depend on their order. A completed window stays in the state until the next sample clears it.
 */
#include "coresmartsdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corekalmanmath.h"
#include "corekeys.h"
#include "fusacommon.h"
#include "sdi.h"
#include "zorvek_variant.h"

namespace zorvek {
namespace fusacore {

namespace {

constexpr uint32_t kGyrClipMask = ClipFlags::GyrMask;  // 0x3800

Quaternion identity() { return Quaternion(1.0, 0.0, 0.0, 0.0); }

Variant sdiVariant(const ZvVector& v) { return Variant(Vector(v)); }

void setAll(Vector3& v, double x) { v[0] = v[1] = v[2] = x; }

}  // namespace

// ---- Field calibration solve -------------------------------------------------------------------

void FusaCoreSmartSdi::MagSolver::factorize(const Matrix3x3& k) {
  // Vector::setSolveQR's factorisation (Householder QR), its reflectors kept in v.
  Matrix3x3 a = k;
  // The decomposition transforms a right-hand side along with the matrix. Only the factors are
  // wanted here, so it gets a zero column whose result is dropped.
  MatrixF<3, 1> c;
  c.setSub_zero(0, 0, 3, 1);
  double work[16];
  a.setQtCRdecomposition(c, v, work);
  for (int i = 0; i < 3; ++i) beta[i] = work[i];
  r = a;
  kMag = k;
  valid = true;
}

// Overwrites c, so the caller must pass a scratch copy. The matrix is compared byte by byte with
// the one last factorised, so any changed bit, even the sign of a zero, leads to a new
// factorisation. The valid flag keeps the first call from comparing against a kMag that was never
// set.
void FusaCoreSmartSdi::MagSolver::solve(Vector3& x, double* c, const Matrix3x3& k) {
  if (!valid || std::memcmp(kMag.data, k.data, sizeof(double) * 9) != 0) factorize(k);
  // c ← Qᵀ·c, the reflections of Matrix::setQtCRdecomposition one by one.
  for (int i = 0; i < 3; ++i) {
    // A zero factor makes the reflection I - beta·v·vᵀ the identity, so there is nothing to apply.
    if (beta[i] == 0.0) continue;
    double w = 0.0;
    for (int row = i; row < 3; ++row) w += c[row] * v(row, i);
    w *= beta[i];
    for (int row = i; row < 3; ++row) c[row] -= w * v(row, i);
  }
  // R·x = c as Vector::setLeftDivideTriU.
  for (int i = 3; i-- > 0;) {
    // Back substitution from the last row up: x[2] comes from one division, and each earlier row
    // first subtracts the terms already solved. k must be invertible, since a zero on the diagonal
    // of R would be a divisor here.
    double sum = c[i];
    for (int j = i + 1; j < 3; ++j) sum -= r(i, j) * x[j];
    x[i] = sum / r(i, i);
  }
}

// ---- Params ------------------------------------------------------------------------------------

FusaCoreSmartSdi::Params::Params()
    : nominalT(0.0),
      tauMagVar(0.0),
      magVarInputClamp(0.0),
      sdMag(0.0),
      doLinearMagnetometerDetection(false),
      tauMagVarLinear(0.0),
      tauMagAvgLinear(0.0),
      fMagMagAvgVarExp(0.0),
      fMagMagAvgVarMin(0.0),
      fMagDist(0.0),
      updateRateZru(0.0),
      zruDetectionRate(0.0),
      globalParams(nullptr),
      doMagneticSdi(false),
      doMagDelay(false),
      magDelay(0.0) {
  setAll(sdInitMagVar, 0.0);
  setAll(magVarNominal, 0.0);
}

FusaCoreSmartSdi::Params::Params(const PipelineParams& p) : Params() { load(p); }

// Most values come from the pipeline settings, but sdMag and magDelay come from the hardware
// settings. Fields are assigned as they are read, so an exception part-way leaves the earlier ones
// already changed.
void FusaCoreSmartSdi::Params::load(const PipelineParams& p) {
  const detail::Keys k(p.settings);
  const SettingsFile& hw = p.hardwareInfo.hwSettings;
  nominalT = k.positive("nominalT");
  setAll(sdInitMagVar, k.real("sdInitMagVar"));
  const Vector sd = detail::Keys(hw).vector("sdMag");
  // The axes are reduced to one mean deviation, and its square becomes the nominal variance of all
  // three: 1, 2 and 3 give a mean of 2 and a variance of 4 per axis. An empty vector gives 0 and
  // goes through the same check, because sdMag is a divisor in updateMagneticIndicators.
  double mean = 0.0;
  for (ZvSize i = 0; i < sd.size; ++i) mean += sd[i];
  mean = sd.size > 0 ? mean / static_cast<double>(sd.size) : 0.0;
  detail::Keys::checkPositive("sdMag", mean);
  setAll(magVarNominal, mean * mean);
  sdMag = mean;
  tauMagVar = k.real("tauMagVar");
  magVarInputClamp = k.real("magVarInputClamp");
  doLinearMagnetometerDetection = k.flag("doLinearMagnetometerDetection");
  tauMagVarLinear = k.real("tauMagVarLinear");
  tauMagAvgLinear = k.real("tauMagAvgLinear");
  fMagMagAvgVarExp = k.real("fMagMagAvgVarExp");
  fMagMagAvgVarMin = k.real("fMagMagAvgVarMin");
  fMagDist = k.real("fMagDist");
  updateRateZru = k.positive("updateRateZru");
  zruDetectionRate = k.positive("zruDetectionRate");
  doMagneticSdi = k.flag("doMagneticSdi");
  // The delay is cleared first so that a reload cannot keep an earlier one. A missing, zero or
  // negative setting leaves it off.
  doMagDelay = false;
  magDelay = 0.0;
  if (hw.hasSetting("magDelay")) {
    const double v = hw.setting("magDelay").toZvReal();
    if (v > 0.0) {
      detail::Keys::checkPositive("magDelay", v);
      doMagDelay = true;
      magDelay = v;
    }
  }
  // Only the address is kept, so the PipelineParams given here must outlive this object or the
  // next load.
  globalParams = &p.globalParams;
}

void FusaCoreSmartSdi::Params::writeToFile(SettingsFile& file, const std::string& prefix) const {
  file.setSetting(prefix + "nominalT", Variant(nominalT));
  file.setSetting(prefix + "sdInitMagVar", sdiVariant(sdInitMagVar));
  file.setSetting(prefix + "magVarNominal", sdiVariant(magVarNominal));
  file.setSetting(prefix + "tauMagVar", Variant(tauMagVar));
  file.setSetting(prefix + "magVarInputClamp", Variant(magVarInputClamp));
  file.setSetting(prefix + "sdMag", Variant(sdMag));
  file.setSetting(prefix + "doLinearMagnetometerDetection", Variant(doLinearMagnetometerDetection));
  file.setSetting(prefix + "fMagMagAvgVarExp", Variant(fMagMagAvgVarExp));
  file.setSetting(prefix + "fMagMagAvgVarMin", Variant(fMagMagAvgVarMin));
  file.setSetting(prefix + "fMagDist", Variant(fMagDist));
  file.setSetting(prefix + "updateRateZru", Variant(updateRateZru));
  file.setSetting(prefix + "zruDetectionRate", Variant(zruDetectionRate));
}

// A key that is absent leaves its field as it was, so a partial file changes only what it names.
void FusaCoreSmartSdi::Params::readFromFile(const SettingsFile& file, const std::string& prefix) {
  auto real = [&](const char* key, double& field) {
    if (file.hasSetting(prefix + key)) field = file.setting(prefix + key).toZvReal();
  };
  auto vector = [&](const char* key, Vector3& field) {
    if (file.hasSetting(prefix + key)) field = Vector3(file.setting(prefix + key).toVector());
  };
  real("nominalT", nominalT);
  vector("sdInitMagVar", sdInitMagVar);
  // Without magVarNominal, an sdMag entry of three values is taken as the variances directly, with
  // no squaring. The scalar sdMag is then read further down only from an entry of at most one
  // value, so the three-value form never reaches it.
  if (file.hasSetting(prefix + "magVarNominal")) {
    vector("magVarNominal", magVarNominal);
  } else if (file.hasSetting(prefix + "sdMag") && file.setting(prefix + "sdMag").toVector().size == 3) {
    vector("sdMag", magVarNominal);
  }
  real("tauMagVar", tauMagVar);
  real("magVarInputClamp", magVarInputClamp);
  if (file.hasSetting(prefix + "sdMag") && file.setting(prefix + "sdMag").toVector().size <= 1) real("sdMag", sdMag);
  if (file.hasSetting(prefix + "doLinearMagnetometerDetection"))
    doLinearMagnetometerDetection = file.setting(prefix + "doLinearMagnetometerDetection").toBool();
  real("fMagMagAvgVarExp", fMagMagAvgVarExp);
  real("fMagMagAvgVarMin", fMagMagAvgVarMin);
  real("fMagDist", fMagDist);
  real("updateRateZru", updateRateZru);
  real("zruDetectionRate", zruDetectionRate);
}

// ---- State -------------------------------------------------------------------------------------

FusaCoreSmartSdi::State::State()
    : initialized(false),
      windowComplete(false),
      qMag(identity()),
      magCounter(0),
      tMag(0.0),
      magDistUnclamped(0.0),
      dqSub(identity()),
      tSub(0.0),
      dqIntZru(identity()),
      dqCounter(0),
      tZru(0.0),
      windowCompleteZru(false) {
  // The field variances start at zero here; initState later gives them their starting values from
  // the parameters.
  window.reset();
  calibrated.reset();
  jacobianBiasDq.setSub_zero(0, 0, 4, 3);
  setAll(magAvg, 0.0);
  setAll(magVar, 0.0);
  setAll(magAvgVar, 0.0);
  dqSum.setSub_zero(0, 4);
  dqSqSum.setSub_zero(0, 4);
  setAll(expectedVarMean, 0.0);
  dqVar.setSub_zero(0, 4);
}

// Does nothing while the window is still filling, so it can be called on every sample. The field
// average, its variances and qMag are left alone because they run on across windows.
void FusaCoreSmartSdi::State::resetWindow() {
  if (!windowComplete) return;
  window.reset();
  windowComplete = false;
  magCounter = 0;
  jacobianBiasDq.setSub_zero(0, 0, 4, 3);
  // The zero-rotation window is restarted only together with the main one, and only if it is
  // complete by then. Until that moment it keeps accumulating past its nominal length.
  resetWindowZru();
}

void FusaCoreSmartSdi::State::resetWindowZru() {
  if (!windowCompleteZru) return;
  tSub = 0.0;
  dqSub = identity();
  dqIntZru = identity();
  dqSum.setSub_zero(0, 4);
  dqSqSum.setSub_zero(0, 4);
  tZru = 0.0;
  windowCompleteZru = false;
  dqCounter = 0;
}

void FusaCoreSmartSdi::State::initState(const Params& p) {
  // Both flags are raised only to get past the guards of resetWindow and resetWindowZru, which
  // lower them again.
  windowComplete = true;
  windowCompleteZru = true;
  resetWindow();
  jacobianBiasDq.setSub_zero(0, 0, 4, 3);
  qMag = identity();
  initialized = false;
  tMag = 0.0;
  setAll(magAvg, 0.0);
  magDistUnclamped = 0.0;
  setAll(expectedVarMean, 0.0);
  dqVar.setSub_zero(0, 4);
  dqSum.setSub_zero(0, 4);
  calibrated.reset();
  magVar = p.sdInitMagVar;
  magAvgVar = p.magVarNominal;
}

// ---- FusaCoreSmartSdi --------------------------------------------------------------------------

FusaCoreSmartSdi::FusaCoreSmartSdi(const PipelineParams& p) : params(p), m_windowDqBefore(1.0, 0.0, 0.0, 0.0) {
  m_sampleJacobian.setSub_zero(0, 0, 4, 3);
  // state is declared before params and so is constructed first; it can take its starting values
  // from params only here in the body.
  state.initState(params);
}

void FusaCoreSmartSdi::coldStart() { state.initState(params); }

void FusaCoreSmartSdi::coldStart(const PipelineParams& p) {
  params.load(p);
  state.initState(params);
}

// Clears the window that the previous sample completed, then seeds the field average from the
// first sample with a field, so that the average does not have to climb from zero.
void FusaCoreSmartSdi::initialize(const CoreInternalData& sample) {
  resetWindow();
  if (!state.initialized && sample.hasMag) {
    state.initialized = true;
    state.magAvg = sample.mag;
  }
}

void FusaCoreSmartSdi::singleStep(SmartSdiOutput& output, const CoreInternalData& sample,
                                  const KalmanFeedback* kalman, const CalibrationFeedback* calib) {
  // The order matters. Later steps read state.calibrated, so calibration comes right after the
  // reset. The field indicators need qMag and the clip flags with this sample included, the
  // end-of-window test needs both window times, and jacobianWindow corrects the increment only
  // once that test has set windowComplete.
  initialize(sample);
  calibrateData(sample, kalman, calib);
  windowData(calib);
  rotateDelayedMag();
  updateMagneticIndicators(kalman);
  updateZruIndicator(sample);
  determineEndWindow(kalman);
  jacobianWindow(sample, kalman);
  obtainOutput(output);
}

void FusaCoreSmartSdi::calibrateData(const CoreInternalData& sample, const KalmanFeedback* kalman,
                                     const CalibrationFeedback* calib) {
  State& s = state;
  s.calibrated = sample;
  Vector3 w;
  calcCalGyr(w, sample.imu.dq, sample.imu.deltaT);
  MatrixF<4, 3> J;
  // J is the sensitivity of the increment to the gyroscope bias, so subtracting J·bias below
  // removes the bias to first order. bGyrPrevious is the bias used here; jacobianWindow accounts
  // for the step to bGyr when the window ends.
  jacobianBiasDq(w, sample.imu.deltaT, J);
  double u[4];
  const double q[4] = {sample.imu.dq.w, sample.imu.dq.x, sample.imu.dq.y, sample.imu.dq.z};
  for (int i = 0; i < 4; ++i) {
    double c = 0.0;
    for (int j = 0; j < 3; ++j) c += J(i, j) * kalman->bGyrPrevious[j];
    u[i] = q[i] - c;
  }
  const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + u[3] * u[3]);
  s.calibrated.imu.dq = Quaternion(u[0] / norm, u[1] / norm, u[2] / norm, u[3] / norm);
  // d(calibrated dq)/d(bias) = -(I - n·nᵀ)·J / |u|, kept for the window Jacobian.
  const Quaternion& n = s.calibrated.imu.dq;
  const double nv[4] = {n.w, n.x, n.y, n.z};
  // A normalised quaternion can change only at right angles to itself, so the part of each column
  // along n is taken out. A column parallel to n therefore ends up as zero.
  for (int j = 0; j < 3; ++j) {
    double nj = 0.0;
    for (int i = 0; i < 4; ++i) nj += nv[i] * J(i, j);
    for (int i = 0; i < 4; ++i) m_sampleJacobian(i, j) = -(J(i, j) - nv[i] * nj) / norm;
  }
  // Inverts raw = kMag·field + bMag by removing the offset and then solving for the field.
  if (sample.hasMag) {
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = sample.mag[i] - calib->bMag[i];
    m_magSolver.solve(s.calibrated.mag, c, calib->kMag);
    s.calibrated.hasMag = true;
  } else {
    s.calibrated.hasMag = false;
    setAll(s.calibrated.mag, 0.0);
  }
}

void FusaCoreSmartSdi::windowData(const CalibrationFeedback* calib) {
  State& s = state;
  CoreInternalData& win = s.window;
  const CoreInternalData& cal = s.calibrated;
  // Kept for jacobianWindow, which needs the window increment as it was before this sample is
  // multiplied in.
  m_windowDqBefore = win.imu.dq;
  double r[3];
  // The velocity increment is rotated with the orientation before this sample, which sums it in
  // the axes of the window start. It must therefore come before the update of win.imu.dq.
  kalmanmath::rotateInline(r, cal.imu.dv.data, win.imu.dq);
  for (int i = 0; i < 3; ++i) win.imu.dv[i] = win.imu.dv[i] + r[i];
  win.imu.dq = kalmanmath::mulInline(win.imu.dq, cal.imu.dq);
  win.imu.dq.setNormalizeSelf();
  win.imu.deltaT += cal.imu.deltaT;
  s.qMag = kalmanmath::mulInline(s.qMag, cal.imu.dq);

  if (!params.doMagneticSdi || params.doMagDelay) {
    if (cal.hasMag) {
      win.mag = cal.mag;
      s.magCounter = 1;
    }
  } else {
    // Running mean of the field, with the earlier mean first turned into the axes of the current
    // sample. With two values already counted, nInv is 1/3 and the old mean keeps a weight of 2/3.
    // A clipped gyroscope makes that rotation unusable, so the count returns to 0 and the next
    // field value, at weight 1, replaces the mean.
    double p[3] = {0.0, 0.0, 0.0};
    if (cal.clipFlags.flags & kGyrClipMask)
      s.magCounter = 0;
    else
      kalmanmath::rotateInline(p, win.mag.data, quatConj(cal.imu.dq));
    if (cal.hasMag) {
      s.magCounter = static_cast<int16_t>(s.magCounter + 1);
      const double nInv = 1.0 / s.magCounter;
      for (int i = 0; i < 3; ++i) win.mag[i] = (1.0 - nInv) * p[i] + nInv * cal.mag[i];
    }
  }
  // These flags are sticky: one sample that sets them marks the whole window until it is reset.
  win.hasMag |= cal.hasMag;
  win.statusFlag |= cal.statusFlag;
  win.noRotation |= cal.noRotation;
  win.magCalibrationUpdated |= calib->updated;
  win.clipFlags.flags |= cal.clipFlags.flags;
}

void FusaCoreSmartSdi::rotateDelayedMag() {
  if (!params.doMagDelay) return;
  State& s = state;
  // The rotation applies only in the last magDelay seconds of the nominal window. For example,
  // 0.010 s with a delay of 0.004 s starts it beyond 0.006 s.
  const double t0 = params.nominalT - params.magDelay;
  if (s.window.imu.deltaT > t0) {
    s.calibrated.imu.q.setQuatMulQuat(s.calibrated.imu.q, s.calibrated.imu.dq);
    s.calibrated.imu.q.setNormalizeSelf();
    if (s.calibrated.hasMag) s.window.mag.setRotateVecByInvQuat(s.calibrated.mag, s.calibrated.imu.q);
  }
}

void FusaCoreSmartSdi::updateMagneticIndicators(const KalmanFeedback* kalman) {
  State& s = state;
  const Params& p = params;
  s.magDistUnclamped = 0.0;
  // Time is summed on every sample but cleared only after a field value, so the decay factors
  // below match the real spacing of the field samples. With 0.01 s and a time constant of 1 s, a1
  // is about 0.99 and the new value weighs about 0.01.
  s.tMag += s.calibrated.imu.deltaT;
  if (s.calibrated.hasMag) {
    double r[3];
    // qMag takes the field back to the axes in which qMag started, so that turning the sensor in a
    // constant field does not count as a disturbance.
    kalmanmath::rotateInline(r, s.calibrated.mag.data, s.qMag);
    const double tauAvg = p.doLinearMagnetometerDetection ? p.tauMagAvgLinear : kalman->tauMagAvg;
    const double tauVar = p.doLinearMagnetometerDetection ? p.tauMagVarLinear : p.tauMagVar;
    const double a1 = std::exp(-s.tMag / tauAvg);
    const double a2 = std::exp(-s.tMag / tauVar);
    double meanAvgVar = 0.0, sumVar = 0.0;
    for (int i = 0; i < 3; ++i) {
      s.magAvg[i] = a1 * s.magAvg[i] + (1.0 - a1) * r[i];
      // The average already includes r, so d equals a1 times the distance from the old average.
      // The clamp limits how far one outlier can raise the variances.
      const double d = r[i] - s.magAvg[i];
      const double e = std::min(d * d, p.magVarInputClamp);
      s.magAvgVar[i] = a1 * s.magAvgVar[i] + (1.0 - a1) * e;
      // In linear mode the signed deviation is filtered, without the clamp, so deviations of
      // opposite sign cancel; otherwise the clamped square is filtered.
      s.magVar[i] = a2 * s.magVar[i] + (1.0 - a2) * (p.doLinearMagnetometerDetection ? d : e);
      meanAvgVar += s.magAvgVar[i] / 3.0;
      sumVar += s.magVar[i];
    }
    // pow(b, 1) is b exactly; the default profile's exponent is 1.
    const double base = std::sqrt(meanAvgVar) / p.sdMag;
    // base is 1 when the average variance equals the nominal sdMag², as it does right after a cold
    // start with loaded parameters. fMagMagAvgVarMin keeps the scale from falling below a floor.
    const double scale = std::max(p.fMagMagAvgVarMin, p.fMagMagAvgVarExp == 1.0 ? base : std::pow(base, p.fMagMagAvgVarExp));
    // Quadratic in the summed variance: twice the sum gives four times the indicator.
    s.magDistUnclamped = sumVar * sumVar * p.fMagDist * scale * kalman->fMagGyrBiasStd;
    s.tMag = 0.0;
  }
  // After clipping, qMag no longer links the axes to those of the average, so both restart
  // together. The window flag persists and a window can end only on a sample with a field, so the
  // average has been restarted by the time the flag is cleared.
  if (s.window.clipFlags.flags & kGyrClipMask) {
    s.qMag = identity();
    if (s.calibrated.hasMag) {
      s.magAvg = s.calibrated.mag;
      s.magVar = p.sdInitMagVar;
      s.magAvgVar = p.magVarNominal;
    }
  }
}

void FusaCoreSmartSdi::updateZruIndicator(const CoreInternalData& sample) {
  State& s = state;
  s.tZru += sample.imu.deltaT;
  // Uses the increment as received. A constant bias shifts the sub-window increments alike and so
  // hardly affects their variance.
  s.dqSub = kalmanmath::mulInline(s.dqSub, sample.imu.dq);
  s.tSub += sample.imu.deltaT;
  // The factor 0.999 absorbs rounding in the summed times: at 10 sub-windows per second the limit
  // is 0.0999 s, so ten samples of 0.01 s are enough even if their sum falls just short of 0.1.
  const bool ended = s.tSub >= 0.999 / params.zruDetectionRate;
  if (ended) {
    s.dqCounter = static_cast<int16_t>(s.dqCounter + 1);
    const double sub[4] = {s.dqSub.w, s.dqSub.x, s.dqSub.y, s.dqSub.z};
    for (int i = 0; i < 4; ++i) {
      s.dqSum[i] += sub[i];
      s.dqSqSum[i] += sub[i] * sub[i];
    }
    const double n = s.dqCounter;
    const Matrix3x3& nd = params.globalParams->ndGyrRad;
    for (int i = 0; i < 3; ++i) {
      // g is the deviation expected from gyroscope noise alone: it grows with the square root of
      // time and is halved because a small rotation enters the quaternion as half its angle. For n
      // = 1 the old mean has weight 0, so a value left from the previous window drops out. tSub
      // must still hold the sub-window length here.
      const double g = std::sqrt(s.tSub) * 0.5 * nd(i, i);
      s.expectedVarMean[i] = ((n - 1.0) / n) * s.expectedVarMean[i] + (1.0 / n) * g * g;
    }
    s.tSub = 0.0;
    s.dqSub = identity();
  }
  // The sums and the count change only when a sub-window ends (or are reset, with the
  // count below two), so the variance is recomputed only then.
  const double n = s.dqCounter;
  // Sample variance from the two sums: values 1 and 3 give (10 - 16/2)/1 = 2. Fewer than two
  // sub-windows give 0.
  if (ended || n < 2)
    for (int i = 0; i < 4; ++i)
      s.dqVar[i] = n >= 2 ? (s.dqSqSum[i] - s.dqSum[i] * s.dqSum[i] / n) / (n - 1.0) : 0.0;
  s.dqIntZru = kalmanmath::mulInline(s.dqIntZru, sample.imu.dq);
  s.dqIntZru.setNormalizeSelf();
}

void FusaCoreSmartSdi::determineEndWindow(const KalmanFeedback* kalman) {
  State& s = state;
  // Once set, the flag holds until resetWindow. A window that is long enough stays open until a
  // sample arrives with a field while processingSample is set, so it can run past nominalT.
  if (!s.windowComplete)
    s.windowComplete = s.window.imu.deltaT >= 0.999 * params.nominalT && s.calibrated.hasMag && kalman->processingSample;
  s.windowCompleteZru = s.tZru > 0.999 * params.updateRateZru;
}

void FusaCoreSmartSdi::jacobianWindow(const CoreInternalData&, const KalmanFeedback* kalman) {
  State& s = state;
  // J ← R(dq)·J + L(window before the sample)·d(dq)/db, dq the calibrated increment;
  // R and L as Quaternion::rightMat and leftMat, on plain arrays.
  const Quaternion& d = s.calibrated.imu.dq;
  const Quaternion& b = m_windowDqBefore;
  const double R[4][4] = {{d.w, -d.x, -d.y, -d.z}, {d.x, d.w, d.z, -d.y}, {d.y, -d.z, d.w, d.x}, {d.z, d.y, -d.x, d.w}};
  const double L[4][4] = {{b.w, -b.x, -b.y, -b.z}, {b.x, b.w, -b.z, b.y}, {b.y, b.z, b.w, -b.x}, {b.z, -b.y, b.x, b.w}};
  // Both 4 x 3 matrices are row-major with stride 3.
  double* J = s.jacobianBiasDq.data;
  const double* S = m_sampleJacobian.data;
  // Each new entry reads a whole column of J, so the result is built apart and copied back
  // afterwards.
  double next[4][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int k = 0; k < 4; ++k) v += R[i][k] * J[3 * k + j] + L[i][k] * S[3 * k + j];
      next[i][j] = v;
    }
  std::memcpy(J, next, sizeof next);
  if (s.windowComplete) {
    // The samples were corrected with bGyrPrevious. The difference to bGyr is applied once to the
    // finished increment through the Jacobian, which avoids integrating the window again. Equal
    // biases add nothing.
    double db[3];
    for (int j = 0; j < 3; ++j) db[j] = kalman->bGyr[j] - kalman->bGyrPrevious[j];
    double q[4] = {s.window.imu.dq.w, s.window.imu.dq.x, s.window.imu.dq.y, s.window.imu.dq.z};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) q[i] += next[i][j] * db[j];
    s.window.imu.dq = Quaternion(q[0], q[1], q[2], q[3], true);
  }
}

void FusaCoreSmartSdi::obtainOutput(SmartSdiOutput& output) const {
  const State& s = state;
  output.windowComplete = s.windowComplete;
  // Copies only the base-class part. hasMag must be set after it, because the window's flag covers
  // all its samples while the output reports the current one.
  static_cast<CoreInternalData&>(output) = s.window;
  output.hasMag = s.calibrated.hasMag;
  setAll(output.magCalibrated, 0.0);
  output.jacobianBiasDq = s.jacobianBiasDq;
  // Without a field in this sample, magDistUnclamped and magCounter keep what the caller's record
  // already held, while magCalibrated has been zeroed.
  if (s.calibrated.hasMag) {
    output.magDistUnclamped = s.magDistUnclamped;
    output.magCounter = s.magCounter;
    output.magCalibrated = s.calibrated.mag;
  }
  output.dqIntZru = s.dqIntZru;
  output.dqCounter = s.dqCounter;
  output.tZru = s.tZru;
  output.dqVar = s.dqVar;
  output.windowCompleteZru = s.windowCompleteZru;
  output.expectedVarMean = s.expectedVarMean;
  output.magVar = s.magVar;
  output.magAvg = s.magAvg;
}

}  // namespace fusacore
}  // namespace zorvek
