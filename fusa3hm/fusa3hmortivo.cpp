/*
 * Estimates the magnetometer offset while the device is in use, by fitting spheres to sets of five
 * well-spread samples. A valid, non-interpolated sample is first compared with the current sphere,
 * then offered to the slots in turn; the fit from a filled slot is judged and, if no disturbance
 * is flagged, blended into the running bias and radius. While the disturbed flag is set, fits are
 * only gathered until a group of them agrees. The steps share one OrtivoState and depend on their
 * order, since each reads flags or fits left by the one before. The bias is published on each
 * step, even when no sample was used.
 */
#include "fusa3hmortivo.h"

#include <algorithm>
#include <cmath>

#include "fusa3hmfilterparams.h"
#include "fusa3hmgeometry.h"

namespace zorvek {
namespace fusa3hm {

namespace {

geo::V3 sampleRow(const Matrix& M, ZvSize r) { return geo::v3(M(r, 0), M(r, 1), M(r, 2)); }

double distanceToRow(const geo::V3& m, const Matrix& M, ZvSize r) { return geo::norm(geo::sub(m, sampleRow(M, r))); }

bool isZero3(const Vector3& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

}  // namespace

void Ortivo::singleStep() {
  OrtivoState& o = m_state->inUseOrvState;
  const auto& in = m_state->smartSensorSample.get();
  if (!o.initialized) initialize();
  if (!in.interpSample && in.validMag) {
    const Vector3 m = in.mag;
    if (!o.isDisturbed) prioriDisturbanceCheck(m);
    inUseBiasEstimation(m);
    // An exactly zero newBias means that no slot was completed by this sample, so there is no fit
    // to judge.
    if (!isZero3(o.newBias)) posterioriDisturbanceCheck(m);
    // The check above may just have cleared the flag, in which case the fit that completed the
    // accepted group is blended in at once.
    if (!o.isDisturbed) combineEstimations();
  }
  outputGenerator();
}

void Ortivo::initialize() {
  OrtivoState& o = m_state->inUseOrvState;
  const int n = std::max(0, m_params->nEstimates);
  if (o.arrayCounter.size != static_cast<ZvSize>(n)) o.arrayCounter.changeSize(n);
  if (o.biasEstimationArray.matrices.size() != static_cast<size_t>(n)) o.biasEstimationArray.resizeAll(5, 3, n);
  for (Matrix& M : o.biasEstimationArray.matrices)
    if (M.rows != 5 || M.cols != 3) M.changeSize(5, 3);
  o.zero();
  // Starting as disturbed keeps single fits out of the bias until a whole group has passed
  // posterioriDisturbanceCheck.
  o.isDisturbed = true;
  o.initialized = true;
  o.firstFit = true;
  o.radius = 1.0;
  if (const Variant* b = m_state->initialState.findValue("magBias")) o.bias = b->toVector();
}

void Ortivo::coldStart() {
  initialize();
  outputGenerator();
}

void Ortivo::hotStart() {
  // Saved first because initialize overwrites the state and may load the bias from initialState.
  const Vector3 keep = m_state->inUseOrvState.bias;
  initialize();
  m_state->inUseOrvState.bias = keep;
  outputGenerator();
}

// Drops the collected samples and group sums but keeps bias, radius and their update counters, so
// the last accepted estimate stays published during a disturbance.
void Ortivo::resetState() {
  OrtivoState& o = m_state->inUseOrvState;
  ZvVector_setZero(&o.arrayCounter);
  o.biasEstimationArray.zeroAll();
  o.distCounter = 0;
  ZvVector_setZero(&o.distCheckMean);
  ZvVector_setZero(&o.distCheckVar);
  o.residuals = 0.0;
}

void Ortivo::prioriDisturbanceCheck(const Vector3& m) {
  OrtivoState& o = m_state->inUseOrvState;
  if (std::fabs(geo::norm(geo::sub(geo::v3(m), geo::v3(o.bias))) - o.radius) > m_params->distNormCheckThreshold) {
    o.isDisturbed = true;
    resetState();
  }
}

void Ortivo::inUseBiasEstimation(const Vector3& m) {
  OrtivoState& o = m_state->inUseOrvState;
  ZvVector_setZero(&o.newBias);
  o.newRadius = 0.0;
  bool stored = false;
  const size_t n = std::min(static_cast<size_t>(std::max(0, m_params->nEstimates)), o.biasEstimationArray.matrices.size());
  // A sample goes into the first slot that accepts it. Completion also sets stored, so the loop
  // ends there and the residual of the fit is not cleared by a later slot.
  for (size_t i = 0; i < n && !stored; ++i) {
    Matrix& M = o.biasEstimationArray.matrices[i];
    bool complete = false;
    biasEstimateDataSelection(m, i, M, stored, complete);
    if (complete) {
      getBiasEstimate(o.newBias, o.newRadius, M);
      double r = 0.0;
      for (ZvSize j = 0; j < 5; ++j) {
        const double d = geo::norm(geo::sub(sampleRow(M, j), geo::v3(o.newBias))) - o.newRadius;
        r += d * d;
      }
      o.residuals = std::sqrt(r);
    } else {
      o.residuals = 0.0;
    }
  }
}

bool Ortivo::checkYtoThreshold(size_t row, const Vector3& m, const Matrix& M, double threshold) const {
  return distanceToRow(geo::v3(m), M, row) > threshold;
}

// Distance of m from the plane through the first three rows, measured along the plane's normal.
// Samples near that plane are refused because nearly coplanar points leave the sphere's centre
// poorly determined.
bool Ortivo::checkPlane(const Vector3& m, const Matrix& M, double t) const {
  const geo::V3 r0 = sampleRow(M, 0), r1 = sampleRow(M, 1), r2 = sampleRow(M, 2);
  const geo::V3 n = geo::cross(geo::sub(r0, r1), geo::sub(r1, r2));
  const double len = geo::norm(n);
  const geo::V3 c = geo::sub(geo::scale(1.0 / 3.0, geo::add(geo::add(r0, r1), r2)), geo::v3(m));
  return std::fabs(geo::dot(c, n) / len) > t;
}

void Ortivo::biasEstimateDataSelection(const ZvVector& sample, size_t slot, Matrix& M, bool& stored,
                                       bool& complete) {
  OrtivoState& o = m_state->inUseOrvState;
  const FilterParams& p = *m_params;
  const Vector3 m(sample);  // throws for a sample of other than three elements
  const int k = static_cast<int>(o.arrayCounter[slot]);
  const double t = p.angleThreshold;
  bool write = false;
  switch (k) {
    case 0: write = true; break;
    case 1: write = checkYtoThreshold(0, m, M, t); break;
    case 2: write = checkYtoThreshold(0, m, M, t) && checkYtoThreshold(1, m, M, t); break;
    case 3: write = checkPlane(m, M, p.angleOutOfPlaneThreshold); break;
    case 4:
      if (checkPlane(m, M, p.angleOutOfPlaneThreshold) && checkYtoThreshold(3, m, M, t)) {
        M.setRow(m, 4);
        stored = complete = true;
        // Only the count restarts; the five rows stay in place because the caller still fits them,
        // and later samples overwrite them.
        o.arrayCounter[slot] = 0.0;
      }
      return;
    default: return;
  }
  if (write) {
    M.setRow(m, static_cast<ZvSize>(k));
    stored = true;
    o.arrayCounter[slot] += 1.0;
  }
}

// Subtracting the mean from the sphere equations removes the radius and leaves a linear system for
// the centre. On one axis with points 1 and 3, the mean is 2, A is 2 and b is 4, giving centre 2.
// The radius is then the root mean square distance to the centre, here 1.
void Ortivo::getBiasEstimate(Vector3& centre, double& radius, const Matrix& P) {
  const ZvSize n = P.rows;
  geo::V3 s = geo::v3(0.0, 0.0, 0.0);
  for (ZvSize i = 0; i < n; ++i) s = geo::add(s, sampleRow(P, i));
  s = geo::scale(1.0 / n, s);
  Matrix3x3 A;
  ZvMatrix_setZero(&A);
  geo::V3 b = geo::v3(0.0, 0.0, 0.0);
  for (ZvSize i = 0; i < n; ++i) {
    const geo::V3 pi = sampleRow(P, i), d = geo::sub(pi, s);
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) A(j, k) += 2.0 / n * pi[j] * d[k];
    b = geo::add(b, geo::scale(geo::dot(pi, pi) / n, d));
  }
  Vector3 rhs(b[0], b[1], b[2]);
  centre.setSolveQR(rhs, A);
  double r = 0.0;
  for (ZvSize i = 0; i < n; ++i) {
    const geo::V3 d = geo::sub(sampleRow(P, i), geo::v3(centre));
    r += geo::dot(d, d);
  }
  radius = std::sqrt(r / n);
}

void Ortivo::posterioriDisturbanceCheck(const Vector3& m) {
  OrtivoState& o = m_state->inUseOrvState;
  const FilterParams& p = *m_params;
  if (o.residuals > p.residualThreshold) {
    o.isDisturbed = true;
    resetState();
    return;
  }
  // Outside a disturbance a fit with a small residual needs no group check and goes straight to
  // combineEstimations.
  if (!o.isDisturbed) return;
  o.distCounter += 1;
  for (int i = 0; i < 3; ++i) {
    o.distCheckMean[i] += o.newBias[i];
    o.distCheckVar[i] += o.newBias[i] * o.newBias[i];
  }
  const int n = p.nDisturbanceCheck;
  if (o.distCounter < n) return;
  geo::V3 mean, sd;
  for (int i = 0; i < 3; ++i) {
    mean[i] = o.distCheckMean[i] / n;
    // Sample variance from running sums: estimates 1, 2, 3 give (14 - 36/3) / 2 = 1. It needs
    // nDisturbanceCheck to be at least 2.
    sd[i] = std::sqrt((o.distCheckVar[i] - o.distCheckMean[i] * o.distCheckMean[i] / n) / (n - 1));
  }
  const double g = geo::norm(geo::sub(geo::v3(m), mean));
  o.distCounter = 0;
  ZvVector_setZero(&o.distCheckMean);
  ZvVector_setZero(&o.distCheckVar);
  // sd is NaN when rounding makes a variance slightly negative: that group counts as
  // consistent only when its spread is plainly below the limit.
  const double spread = geo::norm(sd);
  // The radius test is skipped for the first group, as the radius is still the starting value 1.0
  // and not a fitted one.
  if (!(spread < p.biasStdThreshold) || (std::fabs(g - o.radius) >= p.distNormCheckThreshold && !o.firstFit)) {
    o.isDisturbed = true;
    resetState();
    return;
  }
  o.firstFit = false;
  o.isDisturbed = false;
  if (geo::norm(geo::sub(mean, geo::v3(o.bias))) > p.biasJumpThreshold) {
    // After a jump the group mean counts as nDisturbanceCheck earlier estimates, so with 4 the
    // next fit gets weight 1/5, unless the cap in combineEstimations is lower.
    o.biasUpdateCounter = p.nDisturbanceCheck;
    geo::store(o.bias, mean);
  }
}

// A running mean that turns into a low-pass filter once its counter reaches the cap. With
// cLowPassBias 0.75 the cap is 4: weights of new fits fall from 1 through 1/2 and 1/3 to 1/4 and
// stay there. At counter 1 the old value has no weight. Both constants must be below 1.
void Ortivo::combineEstimations() {
  OrtivoState& o = m_state->inUseOrvState;
  if (isZero3(o.newBias)) return;
  const int nb = static_cast<int>(std::ceil(1.0 / (1.0 - m_params->cLowPassBias)));
  const int nr = static_cast<int>(std::ceil(1.0 / (1.0 - m_params->cLowPassRadius)));
  o.biasUpdateCounter = std::min(nb, o.biasUpdateCounter + 1);
  o.radiusUpdateCounter = std::min(nr, o.radiusUpdateCounter + 1);
  const double cb = o.biasUpdateCounter, cr = o.radiusUpdateCounter;
  for (int i = 0; i < 3; ++i) o.bias[i] = (1.0 - 1.0 / cb) * o.bias[i] + o.newBias[i] / cb;
  o.radius = (1.0 - 1.0 / cr) * o.radius + o.newRadius / cr;
}

void Ortivo::outputGenerator() {
  // SmartSdi subtracts this offset from the raw magnetometer samples, while the fits here use the
  // raw samples themselves.
  m_state->calibrationParams.writable().bMag = m_state->inUseOrvState.bias;
}

}  // namespace fusa3hm
}  // namespace zorvek
