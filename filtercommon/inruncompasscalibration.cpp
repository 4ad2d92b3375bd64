// In-run compass calibration: windows, disturbance checks, decisions and output.
#include "inruncompasscalibration.h"

#include <algorithm>
#include <cmath>

using zorvek::Matrix;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

typedef InrunCompassCalibrationState::Process Process;

namespace {

bool finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// H += φ·φᵀ and g += φ for the n elements of φ.
void addRegressor(Matrix& H, Vector& g, const double* phi, int n) {
  for (int i = 0; i < n; ++i) {
    // Each sample states φᵀp = 1, so the right side of the normal equations is the plain sum of φ
    // and the least-squares parameters are H⁻¹·g.
    g[i] += phi[i];
    double* row = H.rowPtr(i);
    for (int j = 0; j < n; ++j) row[j] += phi[i] * phi[j];
  }
}

// temp = window + f·total.
void blend(Matrix& tempH, Vector& tempG, const Matrix& newH, const Vector& newG, const Matrix& totalH,
           const Vector& totalG, double f) {
  // The totals are only read here. They take over the blended sums in applyEstimate, so a refused
  // window leaves the history as it was.
  tempH.setMatAddScaMulMat(newH, f, totalH);
  tempG.setVecAddScaMulVec(newG, f, totalG);
}

double norm3(const double* d) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

// |(v - b)./w|, |M·(v - b)|.
double divNorm(const Vector3& v, const Vector3& b, const Vector3& w) {
  // The gains are relative semi-axes of the ellipsoid, so dividing by them makes it a sphere. The
  // calibratedNorm overload with a vector multiplies instead and would need their reciprocals.
  const double d[3] = {(v[0] - b[0]) / w[0], (v[1] - b[1]) / w[1], (v[2] - b[2]) / w[2]};
  return norm3(d);
}
// M has to be the inverse of the calibration matrix (kMagInv9DOF or kMagInv9DOFNew), not kMag9DOF
// itself.
double matNorm(const Vector3& v, const Vector3& b, const Matrix3x3& M) {
  const double e[3] = {v[0] - b[0], v[1] - b[1], v[2] - b[2]};
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = M(i, 0) * e[0] + M(i, 1) * e[1] + M(i, 2) * e[2];
  return norm3(d);
}

}  // namespace

// Leaves a usable object with settings for 100 Hz and the whole-window check, until init gives the
// real rate and mode.
InrunCompassCalibration::InrunCompassCalibration() : m_settings(100.0) {
  m_scratchMatrix.setIdentity(0.0);
  m_scratchVector.setSub_zero(0, 9);
  m_settings.init(100.0, 0.0);
  m_settings.singleSampleDisturbanceEstimation = false;
  m_state.init(&m_settings);
  workVector.changeSize(std::max<long>(m_settings.nSampleDisturbanceCheck, Helper::kWorkSize));
}

void InrunCompassCalibration::sanitizeSettings() {
  InrunCompassCalibrationSettings& s = m_settings;
  // Its integer part divides the window index: at least 1 (NaN counts as below).
  if (!(s.ratioDisturbanceData >= 1.0)) s.ratioDisturbanceData = 1.0;
}

// Bit 0 of mode selects the check that takes one sample per step; the other bits are ignored. The
// settings are filled and corrected before the state is initialised from them.
void InrunCompassCalibration::init(double rate, unsigned mode, double ddt) {
  m_settings.init(rate, ddt);
  m_settings.singleSampleDisturbanceEstimation = (mode & 1u) != 0;
  sanitizeSettings();
  m_state.init(&m_settings);
  // The work vector serves both the solvers and the list of norms in checkDisturbanceData, so it
  // takes the larger of the two sizes.
  workVector.changeSize(std::max<long>(m_settings.nSampleDisturbanceCheck, Helper::kWorkSize));
}

void InrunCompassCalibration::restart() {
  // Settings changed after init (a filter may set them) are corrected the same way.
  sanitizeSettings();
  m_state.init(&m_settings);
  if (workVector.size < static_cast<ZvSize>(m_settings.nSampleDisturbanceCheck))
    workVector.changeSize(m_settings.nSampleDisturbanceCheck);
}

double InrunCompassCalibration::calibratedNorm(const Vector3& m, const Vector3& b) {
  const double d[3] = {m[0] - b[0], m[1] - b[1], m[2] - b[2]};
  return norm3(d);
}

double InrunCompassCalibration::calibratedNorm(const Vector3& m, const Vector3& b, const Vector3& w) {
  const double d[3] = {(m[0] - b[0]) * w[0], (m[1] - b[1]) * w[1], (m[2] - b[2]) * w[2]};
  return norm3(d);
}

double InrunCompassCalibration::calibratedNorm(const Vector3& m, const Vector3& b, const Matrix3x3& M) {
  return matNorm(m, b, M);
}

void InrunCompassCalibration::resetWindow() { m_state.resetWindow(); }

// Follows the start and end of a repeated motion without a sample. It does not apply the measured
// threshold at the end: estimatingDDT stays set and the next step without repeated motion calls
// applyDDT.
void InrunCompassCalibration::handleRepMotion(bool active) {
  Process& p = m_state.process;
  p.notEnoughDataRepmo = false;
  if (active && !p.repMotionStarted) {
    restart();
    // Set after the restart, which initialises the state again and could otherwise undo it.
    m_state.process.repMotionStarted = true;
  } else if (!active && p.repMotionStarted) {
    p.repMotionStarted = false;
    if (!p.estimatingDDT) p.notEnoughDataRepmo = true;
  }
}

// ==== One step (begin) ====
void InrunCompassCalibration::step(InrunCompassCalibrationOutput& out, const Vector3& m, const Quaternion& dq,
                                   bool repMotion) {
  Process& p = m_state.process;
  p.notEnoughDataRepmo = false;
  // A repeated motion begins with empty fits, because the threshold is to be measured on this
  // motion alone. At its end applyDDT needs at least one judged window (estimatingDDT); without
  // one the output reports too little data.
  if (repMotion && !p.repMotionStarted) {
    restart();
    p.repMotionStarted = true;
  } else if (!repMotion && p.repMotionStarted) {
    p.repMotionStarted = false;
    if (p.estimatingDDT)
      applyDDT();
    else
      p.notEnoughDataRepmo = true;
  } else if (!repMotion && !p.repMotionStarted && p.estimatingDDT) {
    // Reached when handleRepMotion has already cleared repMotionStarted but the threshold is still
    // to be applied.
    applyDDT();
  }

  // A sample that is not finite takes part in nothing (it would poison the sums).
  const bool validSample = finite3(m.data);
  // Runs for a non-finite sample too: it clears useNewMag, which keeps the sample out of the
  // window, and lets the clock advance.
  detectDynamics(m);
  const bool validIncrement = validSample && std::isfinite(dq.w) && std::isfinite(dq.x) &&
                              std::isfinite(dq.y) && std::isfinite(dq.z);
  // Zero marks the absence of a previous vector, so the next valid sample is not paired with one
  // from before the gap.
  if (!validIncrement) p.magPrevGyr = Vector3(0, 0, 0);

  if (m_settings.singleSampleDisturbanceEstimation) {
    // The check is spread over the steps, one ring sample in each, and ends after
    // nSampleDisturbanceCheck samples.
    if (p.readyForSingleSampleDisturbanceCheck) {
      if (p.ringCount() > 0) {
        buildVarianceSingleSample();
        if (p.distIndex >= m_settings.nSampleDisturbanceCheck) checkDisturbanceDataSingleSample();
      } else if (p.distIndex >= 2) {
        // The ring ran empty: the check ends with the samples it took.
        checkDisturbanceDataSingleSample();
      } else {
        // Nothing to judge the candidates by: the check is dropped.
        p.readyForSingleSampleDisturbanceCheck = false;
        // The index is 0 or 1 here. After one sample the squared sums are still zero and the next
        // check's first update replaces the means, so resetting the index is enough.
        p.distIndex = 0;
      }
    }
    // buildNewRot is false while a check is taking samples, so the rotation sums pause until its
    // decision.
    if (p.estimateRot && p.buildNewRot && validIncrement) getRotationHessian(m, dq);
  } else if (p.estimateRot && validIncrement) {
    getRotationHessian(m, dq);
  }

  if (p.useNewMag) {
    // getHessian must come first: it advances the counter that selectDisturbanceData and the
    // end-of-window test read.
    getHessian(m);
    selectDisturbanceData(m);
    if (p.counter == m_settings.nSamplePerWindow) {
      // The candidates must exist before they are judged. The decisions below run after
      // resetWindow in both modes, so they work from the blended sums and candidate fits, not from
      // the window's own sums.
      getEstimate();
      if (m_settings.singleSampleDisturbanceEstimation)
        p.readyForSingleSampleDisturbanceCheck = true;
      else
        checkDisturbanceData();
      m_state.resetWindow();
    }
  }

  // The order is fixed: the apply flags steer applyEstimate, which leaves the accepted sums for
  // the dimension and the rotation change for the stability test; the stable flags then choose the
  // output.
  if (p.disturbanceDataChecked) {
    decideOnEstimate(repMotion);
    applyEstimate();
    determineDimensionality();
    determineStability();
    decideOnOutput();
    p.disturbanceDataChecked = false;
    // Cleared only now, since decideOnEstimate compares this count with its minimum.
    p.nSamplesRotation = 0;
    p.buildNewRot = true;
  }
  generateOutput(out);
}
// ==== One step (end) ====

void InrunCompassCalibration::generateOutput(InrunCompassCalibrationOutput& out) const {
  const Process& p = m_state.process;
  out.bMag = m_state.bMag;
  out.kMag = m_state.kMag;
  out.outputStable = m_state.outputStable;
  out.outputUsable = m_state.outputUsable;
  out.orderOfEstimate = p.orderOfEstimate;
  out.DDT = p.DDT;
  out.DDTaccuracy = p.DDTaccuracy;
  out.dimension = p.dimension;
  out.warningDDT = p.warningDDT;
  out.notEnoughDataRepmo = p.notEnoughDataRepmo;
  out.repmo = p.repMotionStarted;
}

void InrunCompassCalibration::detectDynamics(const Vector3& m) {
  Process& p = m_state.process;
  p.useNewMag = false;
  if (finite3(m.data)) {
    const double d[3] = {m[0] - p.magPrev[0], m[1] - p.magPrev[1], m[2] - p.magPrev[2]};
    // The comparison is with the last accepted sample, not the one just before, so slow changes
    // add up: with a threshold of 0.05 and steps of 0.02 in one direction, the third sample is
    // taken.
    p.useNewMag = norm3(d) > m_settings.staticThreshold;
    if (p.useNewMag) p.magPrev = m;
  }
  // Counts samples at rest as well, so the old sums fade with elapsed time and not with the number
  // of samples used.
  p.timeCounter += 1.0 / m_settings.magSampleRate;
}

void InrunCompassCalibration::getHessian(const Vector3& m) {
  Process& p = m_state.process;
  ++p.counter;
  const double x = m[0], y = m[1], z = m[2];
  double* phi = m_scratchVector.data;
  // The factor 2 makes the solved parameters the u of the quadric itself. The sample (1, 2, 2)
  // gives φ = (9, 2, 4, 4).
  phi[0] = x * x + y * y + z * z, phi[1] = 2 * x, phi[2] = 2 * y, phi[3] = 2 * z;
  addRegressor(p.newHessian4DOF, p.newGradient4DOF, phi, 4);
  if (p.do6DOF) {
    phi[0] = x * x, phi[1] = y * y, phi[2] = z * z, phi[3] = 2 * x, phi[4] = 2 * y, phi[5] = 2 * z;
    addRegressor(p.newHessian6DOF, p.newGradient6DOF, phi, 6);
  }
  if (p.do9DOF) {
    // The squares are written again because without the 6-parameter fit phi[0] still holds the
    // squared length.
    phi[0] = x * x, phi[1] = y * y, phi[2] = z * z;
    phi[3] = 2 * x * y, phi[4] = 2 * x * z, phi[5] = 2 * y * z;
    phi[6] = 2 * x, phi[7] = 2 * y, phi[8] = 2 * z;
    addRegressor(p.newHessian9DOF, p.newGradient9DOF, phi, 9);
  }
}

void InrunCompassCalibration::selectDisturbanceData(const Vector3& m) {
  Process& p = m_state.process;
  const double r = m_settings.ratioDisturbanceData;
  // The range test keeps the cast within a long and the divisor at least 1, also for NaN. A ratio
  // of 2.5 becomes 2, so every second sample of the window goes to the ring.
  const long ratio = r >= 1.0 && r < 1e18 ? static_cast<long>(r) : 1;
  if (p.counter % ratio == 0) p.ringPush(m);
}

void InrunCompassCalibration::getRotationHessian(const Vector3& m, const Quaternion& dq) {
  Process& p = m_state.process;
  // w = (kMag9DOF·rRotRelinearize)⁻¹·(m - bMag9DOF) in the scratch storage.
  Matrix M(3, 3, 9, m_scratchMatrix.data, ZV_DATA_BORROWED);
  // Built from the accepted 9-parameter fit in the state, not from the candidate of the current
  // window.
  M.setMatMulMat(m_state.kMag9DOF, p.rRotRelinearize);
  Vector w(3, m_scratchVector.data, ZV_DATA_BORROWED);
  Vector d(3, m_scratchVector.data + 3, ZV_DATA_BORROWED);
  d.setVecSubVec(m, m_state.bMag9DOF);
  w.setSolveQR(d, M, workVector.data);
  Vector3 theta;
  dq.toHelical(theta);
  double maxAbs = 0.0;
  for (int i = 0; i < 3; ++i) maxAbs = std::max(maxAbs, std::fabs(p.magPrevGyr[i]));
  // Needs a previous vector and a turn large enough to define an axis; smaller turns would add
  // mostly noise.
  if (maxAbs > 0.0 && theta.l2Norm() > m_settings.staticThresholdGyr) {
    Vector3 e, c;
    e.setVecSubVec(w, p.magPrevGyr);
    // In a constant field the change e of the measured vector is perpendicular to the rotation
    // axis, so s = θ·e should be zero. A small misalignment r changes it to about s + c·r, and
    // minimising the squares gives r = -H⁻¹·g, the sign solveRot applies.
    c.setVecCrossVec(theta, e);
    const double s = theta[0] * e[0] + theta[1] * e[1] + theta[2] * e[2];
    for (int i = 0; i < 3; ++i) {
      p.newGradientRot[i] += s * c[i];
      for (int j = 0; j < 3; ++j) p.newHessianRot(i, j) += c[i] * c[j];
    }
    ++p.nSamplesRotation;
  }
  // Stored even when the turn was too small, so each difference spans exactly the one increment
  // dq.
  p.magPrevGyr = w;
}

void InrunCompassCalibration::getEstimate() {
  Process& p = m_state.process;
  // Weight of the history: 1 for no elapsed time, about 0.37 when timeCounter equals the decay
  // time, so older windows fade exponentially.
  const double f = std::exp(-p.timeCounter / m_settings.decayTimeEstimates);
  blend(p.tempHessian4DOF, p.tempGradient4DOF, p.newHessian4DOF, p.newGradient4DOF, p.totalHessian4DOF,
        p.totalGradient4DOF, f);
  m_helper.solve4DOF(p.bMag4DOFNew, p.tempHessian4DOF, p.tempGradient4DOF, workVector);
  if (p.do6DOF) {
    blend(p.tempHessian6DOF, p.tempGradient6DOF, p.newHessian6DOF, p.newGradient6DOF, p.totalHessian6DOF,
          p.totalGradient6DOF, f);
    p.solvable6DOF = m_helper.solve6DOF(p.bMag6DOFNew, p.gMag6DOFNew, p.tempHessian6DOF, p.tempGradient6DOF,
                                        workVector);
  }
  if (p.do9DOF) {
    blend(p.tempHessian9DOF, p.tempGradient9DOF, p.newHessian9DOF, p.newGradient9DOF, p.totalHessian9DOF,
          p.totalGradient9DOF, f);
    workVector.setSub_zero(0, workVector.size);
    p.solvable9DOF = m_helper.solve9DOF(p.bMag9DOFNew, p.kMag9DOFNew, p.tempHessian9DOF, p.tempGradient9DOF,
                                        workVector);
    // Also defined after a failed fit, because solve9DOF then leaves the identity.
    p.kMagInv9DOFNew.setInverseOf3x3(p.kMag9DOFNew);
  }
  if (p.estimateRot) {
    blend(p.tempHessianRot, p.tempGradientRot, p.newHessianRot, p.newGradientRot, p.totalHessianRot,
          p.totalGradientRot, f);
    m_helper.solveRot(p.rRotNew, p.tempHessianRot, p.tempGradientRot, workVector);
  }
}

// ==== Disturbance checks (begin) ====
void InrunCompassCalibration::checkDisturbanceData() {
  // Judges the whole ring at once: the spread of the calibrated field length is small when a
  // calibration fits and the field is undisturbed. Accepted and candidate fits are compared on the
  // same samples, which stay in the ring.
  Process& p = m_state.process;
  const long n = std::min<long>(p.ringCount(), static_cast<long>(workVector.size));
  Vector norms(n, workVector.data, ZV_DATA_BORROWED);
  // Fits without a solution keep a spread of zero, so readers must look at the solvable flags
  // before comparing these values.
  p.stdResPrev = Vector3(0, 0, 0);
  p.stdResNew = Vector3(0, 0, 0);
  auto spread = [&](auto norm) {
    // All spreads share the same list in the work vector; each call overwrites the norms of the
    // one before.
    for (long i = 0; i < n; ++i) norms[i] = norm(Vector3(p.ringAt(i)[0], p.ringAt(i)[1], p.ringAt(i)[2]));
    return norms.stdDev();
  };
  const Vector3 zero(0, 0, 0);
  p.stdResUncal = spread([&](const Vector3& v) { return calibratedNorm(v, zero); });
  p.stdResPrev[0] = spread([&](const Vector3& v) { return calibratedNorm(v, m_state.bMag4DOF); });
  p.stdResNew[0] = spread([&](const Vector3& v) { return calibratedNorm(v, p.bMag4DOFNew); });
  if (p.solvable6DOF) {
    p.stdResPrev[1] = spread([&](const Vector3& v) { return divNorm(v, m_state.bMag6DOF, m_state.gMag6DOF); });
    p.stdResNew[1] = spread([&](const Vector3& v) { return divNorm(v, p.bMag6DOFNew, p.gMag6DOFNew); });
  }
  if (p.solvable9DOF) {
    p.stdResPrev[2] = spread([&](const Vector3& v) { return matNorm(v, m_state.bMag9DOF, p.kMagInv9DOF); });
    p.stdResNew[2] = spread([&](const Vector3& v) { return matNorm(v, p.bMag9DOFNew, p.kMagInv9DOFNew); });
  }
  p.disturbanceDataChecked = true;
}

void InrunCompassCalibration::updateDisturbanceStatsUncal(const Vector3& v, unsigned long k) {
  Process& p = m_state.process;
  Helper::updateVarianceCalculation(p.meanUncal, p.sumVarUncal, calibratedNorm(v, Vector3(0, 0, 0)), k);
}

void InrunCompassCalibration::updateDisturbanceStats4DOF(const Vector3& v, unsigned long k) {
  Process& p = m_state.process;
  // "Prev" is the accepted fit in the state, "New" the candidate from getEstimate; both see the
  // same sample and the same k.
  Helper::updateVarianceCalculation(p.meanPrev[0], p.sumVarPrev[0], calibratedNorm(v, m_state.bMag4DOF), k);
  Helper::updateVarianceCalculation(p.meanNew[0], p.sumVarNew[0], calibratedNorm(v, p.bMag4DOFNew), k);
}

void InrunCompassCalibration::updateDisturbanceStats6DOF(const Vector3& v, unsigned long k) {
  Process& p = m_state.process;
  Helper::updateVarianceCalculation(p.meanPrev[1], p.sumVarPrev[1], divNorm(v, m_state.bMag6DOF, m_state.gMag6DOF),
                                    k);
  Helper::updateVarianceCalculation(p.meanNew[1], p.sumVarNew[1], divNorm(v, p.bMag6DOFNew, p.gMag6DOFNew), k);
}

void InrunCompassCalibration::updateDisturbanceStats9DOF(const Vector3& v, unsigned long k) {
  Process& p = m_state.process;
  Helper::updateVarianceCalculation(p.meanPrev[2], p.sumVarPrev[2], matNorm(v, m_state.bMag9DOF, p.kMagInv9DOF),
                                    k);
  Helper::updateVarianceCalculation(p.meanNew[2], p.sumVarNew[2], matNorm(v, p.bMag9DOFNew, p.kMagInv9DOFNew), k);
}

void InrunCompassCalibration::buildVarianceSingleSample() {
  Process& p = m_state.process;
  Vector3 v;
  p.ringPop(v);
  // The count before this sample, as the running update expects; distIndex advances only after all
  // fits have used it.
  const unsigned long k = static_cast<unsigned long>(p.distIndex);
  updateDisturbanceStatsUncal(v, k);
  updateDisturbanceStats4DOF(v, k);
  if (p.solvable6DOF) updateDisturbanceStats6DOF(v, k);
  if (p.solvable9DOF) updateDisturbanceStats9DOF(v, k);
  ++p.distIndex;
  p.buildNewRot = false;
  // The rotation sums pause during the check, so the first vector after it must not be paired with
  // one from before.
  p.magPrevGyr = Vector3(0, 0, 0);
}

void InrunCompassCalibration::checkDisturbanceDataSingleSample() {
  Process& p = m_state.process;
  const unsigned long n = static_cast<unsigned long>(p.distIndex);
  p.stdResUncal = m_helper.stdDev(p.meanUncal, p.sumVarUncal, n);
  // An unsolvable fit received no updates, so its deviation is zero, just as in
  // checkDisturbanceData.
  for (int i = 0; i < 3; ++i) {
    p.stdResPrev[i] = m_helper.stdDev(p.meanPrev[i], p.sumVarPrev[i], n);
    p.stdResNew[i] = m_helper.stdDev(p.meanNew[i], p.sumVarNew[i], n);
  }
  // The results are out, so the running sums start again from zero for the next check.
  p.distIndex = 0;
  p.meanUncal = p.sumVarUncal = 0.0;
  p.meanPrev = p.sumVarPrev = p.meanNew = p.sumVarNew = Vector3(0, 0, 0);
  p.readyForSingleSampleDisturbanceCheck = false;
  p.disturbanceDataChecked = true;
}
// ==== Disturbance checks (end) ====

void InrunCompassCalibration::applyDDT() {
  Process& p = m_state.process;
  p.warningDDT = false;
  if (p.nDDTEstimation > 0) {
    const double n = static_cast<double>(p.nDDTEstimation);
    const double a0 = p.sumDDTEstimation[0] / n, a1 = p.sumDDTEstimation[1] / n, a2 = p.sumDDTEstimation[2] / n;
    // Warns when the new fits did worse on average than the accepted ones or than no calibration.
    p.warningDDT = a0 > a1 || a0 > a2;
    if (a0 > p.DDT) p.DDT = a0;
  }
  p.estimatingDDT = false;
  p.DDTaccuracy = p.DDT / m_settings.DDT;
}

// ==== Decisions (begin) ====
void InrunCompassCalibration::decideOnEstimate(bool repMotion) {
  Process& p = m_state.process;
  if (repMotion) {
    // The threshold is still being measured here, so no window is refused on its account.
    p.apply4DOFupdate = p.apply6DOFupdate = p.apply9DOFupdate = true;
    double minA = p.stdResNew[0], minP = p.stdResPrev[0];
    // Only solvable fits may enter the minimum: the zero of an unsolvable one would win it.
    if (p.solvable6DOF) minA = std::min(minA, p.stdResNew[1]), minP = std::min(minP, p.stdResPrev[1]);
    if (p.solvable9DOF) minA = std::min(minA, p.stdResNew[2]), minP = std::min(minP, p.stdResPrev[2]);
    p.sumDDTEstimation[0] += minA;
    p.sumDDTEstimation[1] += minP;
    p.sumDDTEstimation[2] += p.stdResUncal;
    ++p.nDDTEstimation;
    p.estimatingDDT = true;
    p.applyRot = p.relinearizeRot = false;
    return;
  }
  p.estimatingDDT = false;
  p.apply4DOFupdate = p.stdResNew[0] < p.DDT;
  // An unsolvable fit does not count as refused here; applyEstimate tests the solvable flag itself
  // before taking it.
  p.apply6DOFupdate = !(p.solvable6DOF && p.stdResNew[1] >= p.DDT);
  p.apply9DOFupdate = !(p.solvable9DOF && p.stdResNew[2] >= p.DDT);
  p.applyRot = p.relinearizeRot = false;
  // The rotation is estimated on top of the 9-parameter matrix, so a refused fit also blocks the
  // rotation update.
  if (!p.apply9DOFupdate) return;
  // A rotation candidate that is not finite (a degenerate rotation system) is none.
  if (p.estimateRot && p.nSamplesRotation >= m_settings.minSamplesRotation && p.rRotNew.isValid(0.0)) {
    p.applyRot = true;
    Vector3 r;
    Helper::rMatToHelical(p.rRotNew, r);
    // The rotation system is linear only for small angles; a larger correction has to become the
    // new starting point.
    p.relinearizeRot = r.l2Norm() > m_settings.relinearisationThreshold;
  }
}

void InrunCompassCalibration::applyEstimate() {
  Process& p = m_state.process;
  // A sphere fit that is not finite (a degenerate window) is never taken.
  if (p.apply4DOFupdate && finite3(p.bMag4DOFNew.data)) {
    // Sums and fit are taken together, so the totals hold just the windows behind the accepted
    // parameters.
    p.totalHessian4DOF = p.tempHessian4DOF;
    p.totalGradient4DOF = p.tempGradient4DOF;
    m_state.bMag4DOF = p.bMag4DOFNew;
  }
  if (p.apply6DOFupdate && p.solvable6DOF) {
    p.totalHessian6DOF = p.tempHessian6DOF;
    p.totalGradient6DOF = p.tempGradient6DOF;
    m_state.bMag6DOF = p.bMag6DOFNew;
    m_state.gMag6DOF = p.gMag6DOFNew;
  }
  if (p.apply9DOFupdate && p.solvable9DOF) {
    p.totalHessian9DOF = p.tempHessian9DOF;
    p.totalGradient9DOF = p.tempGradient9DOF;
    m_state.bMag9DOF = p.bMag9DOFNew;
    m_state.kMag9DOF = p.kMag9DOFNew;
    p.kMagInv9DOF = p.kMagInv9DOFNew;
  }
  // Zero means that no two rotations were compared in this round; determineStability relies on it.
  p.normDeltaHelical = 0.0;
  if (p.applyRot && p.solvable9DOF) {
    Matrix3x3 R;
    R.setMatMulMat(p.rRotRelinearize, p.rRotNew);
    if (p.relinearizeRot) {
      // These sums were built about the old starting rotation and do not fit the new one, so
      // collecting starts afresh.
      p.totalHessianRot.setIdentity(0.0);
      p.totalGradientRot = Vector3(0, 0, 0);
      m_state.rRot = R;
      p.rRotRelinearize = R;
    } else {
      p.totalHessianRot = p.tempHessianRot;
      p.totalGradientRot = p.tempGradientRot;
      Matrix3x3 delta;
      // The angle of Rᵀ·rRot tells how far the rotation moved since the last accepted one.
      delta.setTransMatMulMat(R, m_state.rRot);
      Vector3 r;
      Helper::rMatToHelical(delta, r);
      p.normDeltaHelical = r.l2Norm();
      m_state.rRot = R;
    }
  }
}

// Judges how well the motion determined the offset, from the covariance J·H⁻¹·Jᵀ of the sphere's
// centre. Zero means undetermined; after a refused window the earlier result stands.
void InrunCompassCalibration::determineDimensionality() {
  Process& p = m_state.process;
  if (!p.apply4DOFupdate) return;
  p.dimension = 0;
  try {
    Matrix Hc(4, 4, 9, m_scratchMatrix.data, ZV_DATA_BORROWED);
    Hc.setSub_mat(p.totalHessian4DOF, 0, 0, 4, 4, 0, 0);
    Vector pv(4, m_scratchVector.data, ZV_DATA_BORROWED);
    pv.setSolveQR(p.totalGradient4DOF, Hc, workVector.data);
    // J (3 x 4) of the offset -(p₂, p₃, p₄)/p₁, its transpose, X = H⁻¹·Jᵀ and S = J·X.
    Matrix J(3, 4, 9, m_scratchMatrix.data, ZV_DATA_BORROWED);
    const double p1 = pv[0];
    for (int i = 0; i < 3; ++i) {
      // Derivatives of -pᵢ₊₁/p₁: by p₁ it is pᵢ₊₁/p₁², by pᵢ₊₁ itself -1/p₁. With p₁ = 0.5 and
      // pᵢ₊₁ = 1 they are 4 and -2.
      J(i, 0) = pv[i + 1] / (p1 * p1);
      for (int j = 1; j < 4; ++j) J(i, j) = j == i + 1 ? -1.0 / p1 : 0.0;
    }
    // The blocks share one scratch matrix and must not overlap: J has rows 0-2 and columns 0-3,
    // its transpose and X rows 3-6, S rows 0-2 and columns 5-7.
    Matrix Jt(4, 3, m_scratchMatrix, 3, 0);
    Jt.setTransposeOf(J);
    Matrix X(4, 3, m_scratchMatrix, 3, 3);
    X.setSolveQR(Jt, p.totalHessian4DOF, workVector.data);
    Matrix S(3, 3, m_scratchMatrix, 0, 5);
    S.setMatMulMat(J, X);
    if (!S.isValid(0.0)) return;
    Vector3 lambda;
    lambda.setEig3x3Symmetric(S);
    if (!lambda.isValid(0.0)) return;
    // A large ratio means one direction of the offset is far less certain than another, as after
    // turning in one plane only.
    p.dimension = lambda.maxVal() / lambda.minVal() > m_settings.dimensionRatioThreshold ? 2 : 3;
  } catch (const ZvException&) {
    p.dimension = 0;
  }
}

// A fit is stable when its spread hardly differs from that of the fit before. A fit not taken in
// this round keeps its flag.
void InrunCompassCalibration::determineStability() {
  Process& p = m_state.process;
  const double T = m_settings.stabilityThreshold;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = std::fabs(p.stdResNew[i] - p.stdResPrev[i]);
  if (p.apply4DOFupdate) p.stable4DOF = T > d[0];
  if (p.apply6DOFupdate && p.solvable6DOF) p.stable6DOF = T > d[1];
  if (p.apply9DOFupdate && p.solvable9DOF) {
    if (T > d[2]) {
      // A stable 9-parameter fit switches the rotation estimate on, and an unstable one switches
      // it off, because the rotation is measured with that matrix.
      p.stable9DOF = p.estimateRot = true;
      if (p.relinearizeRot) return;
    } else {
      p.stable9DOF = p.estimateRot = false;
      return;
    }
  } else if (!(p.estimateRot && !p.relinearizeRot)) {
    return;
  }
  // The lower bound excludes rounds in which no rotation was compared.
  if (p.normDeltaHelical > 0.0 && p.normDeltaHelical < m_settings.stabilityThresholdRotation) p.stableRot = true;
}

void InrunCompassCalibration::decideOnOutput() {
  Process& p = m_state.process;
  double r[3] = {p.stdResNew[0], p.stdResNew[1], p.stdResNew[2]};
  // A value this large keeps the zero spread of an unsolvable fit from winning the minimum below.
  if (!p.solvable6DOF) r[1] = 100.0;
  if (!p.solvable9DOF) r[2] = 100.0;
  m_state.outputStable = m_state.outputUsable = false;
  int order = 0;
  if (p.stable4DOF || p.stable6DOF || p.stable9DOF || p.stableRot) {
    m_state.outputStable = m_state.outputUsable = true;
    // Of the stable fits the one with the most parameters wins; 12 stands for the 9-parameter fit
    // plus a stable rotation.
    if (p.stable9DOF && p.stableRot)
      order = 12;
    else if (p.stable9DOF)
      order = 9;
    else if (p.stable6DOF)
      order = 6;
    else if (p.stable4DOF)
      order = 4;
  }
  if (order == 0) {
    // With no stable order the smallest spread decides, provided it beats the raw data: spreads
    // 0.03, 0.02 and 100 against 0.05 uncalibrated give order 6, and ties go to fewer parameters.
    // Otherwise the earlier offset and matrix stay.
    const double minR = std::min(r[0], std::min(r[1], r[2]));
    if (minR >= p.stdResUncal) return;
    m_state.outputUsable = true;
    order = r[0] == minR ? 4 : r[1] == minR ? 6 : 9;
  }
  p.orderOfEstimate = order;
  switch (order) {
    case 4:
      m_state.bMag = m_state.bMag4DOF;
      m_state.kMag.setIdentity();
      break;
    case 6:
      m_state.bMag = m_state.bMag6DOF;
      m_state.kMag.setIdentity(0.0);
      m_state.kMag.setDiag(m_state.gMag6DOF);
      break;
    case 9:
      m_state.bMag = m_state.bMag9DOF;
      m_state.kMag = m_state.kMag9DOF;
      break;
    default:
      m_state.bMag = m_state.bMag9DOF;
      // The same product that getRotationHessian inverts, so the output matrix maps the
      // orientation frame to the measured field.
      m_state.kMag.setMatMulMat(m_state.kMag9DOF, m_state.rRot);
      break;
  }
}
// ==== Decisions (end) ====
