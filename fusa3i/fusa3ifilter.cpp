/*
 * Estimates orientation from inertial increments and a magnetometer with a square-root Kalman
 * filter of twelve error states: acceleration, gyroscope bias, magnetic field and orientation,
 * three each in that order. A step stores its input, then runs a Kalman sub-step and a
 * compass-calibration sub-step, whose result serves the next sample. The Kalman part predicts,
 * applies the enabled measurement updates and ends in correct(), which moves the orientation error
 * into q_ls. The factor sQx, the normalised state sx and the matrix R_ls are shared by these
 * stages and have to stay consistent with x and q_ls.
 */
#include "fusa3ifilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdi.h"

namespace zorvek {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

double dot3(const ZvVector& a, const ZvVector& b) {
  return a.data[0] * b.data[0] + a.data[1] * b.data[1] + a.data[2] * b.data[2];
}

// Rows row..row+2 of m (all columns) replaced by a·(those rows).
void leftMultiplyRows(Matrix& m, int row, const Matrix3x3& a) {
  // All three results are buffered before any is written back, because each new row depends on all
  // three old ones. The buffer holds twelve columns, so m may not have more.
  double rows[3][12];
  const int cols = static_cast<int>(m.cols);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < cols; ++c)
      rows[i][c] = a(i, 0) * m(row, c) + a(i, 1) * m(row + 1, c) + a(i, 2) * m(row + 2, c);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < cols; ++c) m(row + i, c) = rows[i][c];
}

// H of the magnetic updates: `field` on the field block, −[y×]·R_ls on the orientation block.
void magneticH(MatrixF<3, 12>& H, const Matrix3x3& field, const Vector3& y, const Matrix3x3& Rls) {
  // Cleared first, as only the field columns 6..8 and the orientation columns 9..11 are filled; a
  // magnetic measurement has no direct part on acceleration or gyroscope bias.
  H.setSub_zero(0, 0, 3, 12);
  H.setSub_mat(field, 0, 6, 3, 3, 0, 0);
  Matrix3x3 yx, B;
  yx.setMcrossVec(y);
  B.setMatMulMat(yx, Rls);
  H.setSub_scaMulMat(-1.0, B, 0, 9, 3, 3, 0, 0);
}

}  // namespace

// ---- Object, restart and full state ------------------------------------------------------------

Fusa3iFilter::Fusa3iFilter(const Fusa3iParams* p) {
  // Acceleration is measured directly: the identity sits on columns 0..2 and the other nine stay
  // zero. The matrix is not changed afterwards, so it is built once here.
  H_acc.setSub_zero(0, 0, 3, 12);
  H_acc.setSub_identity(1.0, 0, 0, 3, 3);
  kMagIccInverse.setIdentity(1.0);
  R_ls.setIdentity(1.0);
  workMatrix.setSub_zero(0, 0, 36, 12);
  std::memset(workArea, 0, sizeof workArea);
  restart(p);
}

Fusa3iFilter::~Fusa3iFilter() { delete params; }

void Fusa3iFilter::getVersion(int& major, int& minor, int& revision) const {
  major = 5, minor = 1, revision = 0;
}

void Fusa3iFilter::getTypeAndVersion(uint8_t& type, uint8_t& major, uint8_t& minor, uint8_t& revision) {
  type = 73, major = 5, minor = 1, revision = 0;
}

// Copies the parameters and makes the next usable sample initialise the orientation again. A null
// p keeps the present set, and so does passing the filter's own set, which would otherwise be
// deleted while in use. The copy is made before the delete, so an exception in new leaves the old
// set in place.
void Fusa3iFilter::restart(const Fusa3iParams* p) {
  if (p && p != params) {
    Fusa3iParams* copy = new Fusa3iParams(*p);
    delete params;
    params = copy;
  }
  state.firstIteration = true;
  state.isValidAge = 0;
  // The calibration needs a rate even without usable parameters: a sample time of 0.01 gives 100,
  // and a missing set or a sample time of zero or less also falls back to 100.
  const double rate = params && params->sampleTime > 0.0 ? 1.0 / params->sampleTime : 100.0;
  icc.init(rate, 1, state.iccDdt);
}

void Fusa3iFilter::restart(FusaParams* p) { restart(dynamic_cast<const Fusa3iParams*>(p)); }

// With a null target the caller gets a pointer to the live state, not a copy, so later steps
// change what it sees. A target of another state type comes back unchanged, without an error.
FusaState* Fusa3iFilter::getFullState(FusaState* target) const {
  if (!target) return const_cast<Fusa3iState*>(&state);
  Fusa3iState* s = dynamic_cast<Fusa3iState*>(target);
  if (s) *s = state;
  return target;
}

bool Fusa3iFilter::setFullState(const FusaState* s) {
  const Fusa3iState* own = dynamic_cast<const Fusa3iState*>(s);
  if (!own) return false;
  state = *own;
  // The scratch values derive from the state, so they have to be rebuilt before the next step uses
  // them with the new one.
  initializeScratchies();
  return true;
}

// ---- Step driver ---------------------------------------------------------------------------------

void Fusa3iFilter::doOneKalmanStep(const FusaSensorData& sensor, const FusaAiding& a,
                                   const FusaRealTimeParameters& realTime, FusaFilterOutput& output,
                                   const FusaTime*) {
  // The casts are unchecked: the caller has to pass the 3i types, since another type behind these
  // references is undefined behaviour. The time argument is not used.
  doOneKalmanStep(static_cast<const Fusa3iSensorData&>(sensor), static_cast<const Fusa3iAiding&>(a),
                  static_cast<const Fusa3iRealTimeParameters&>(realTime), static_cast<Fusa3iFilterOutput&>(output));
}

bool Fusa3iFilter::doOneKalmanStep(const Fusa3iSensorData& d, const Fusa3iAiding& a,
                                   const Fusa3iRealTimeParameters& r, Fusa3iFilterOutput& output) {
  setFilterInput(d, a, r);
  // The first call runs the Kalman part and returns false, the second runs the compass calibration
  // and returns true, so the loop makes two calls.
  while (!doNextSubStep()) {
  }
  getLastOutput(output);
  return true;
}

void Fusa3iFilter::setFilterInput(const Fusa3iSensorData& d, const Fusa3iAiding& a,
                                  const Fusa3iRealTimeParameters& r) {
  subStepCount = 0;
  sensorData = d;
  aiding = a;
  realTimeParameters.noRotationDuration = r.noRotationDuration;
  realTimeParameters.repMo = r.repMo;
  // Kept apart because the Kalman sub-step overwrites aiding.mag with the calibrated field and
  // sensorData.dq with the bias-compensated increment, while the compass calibration needs both as
  // measured.
  rawMag = a.mag;
  rawDq = d.dq;
  sensorData.computeGyrAcc(params ? params->sampleTime : 0.01);
}

bool Fusa3iFilter::doNextSubStep() {
  if (subStepCount == 0) {
    subStepKalman();
    ++subStepCount;
    return false;
  }
  subStepIcc(realTimeParameters);
  return true;
}

// Needs a parameter set, as params is dereferenced without a test. The stillness decision comes
// before the updates because it sets zruRunning, which predict() and correct() read as well.
bool Fusa3iFilter::subStepKalman() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  // Tested before the calibration: subtracting the offset would turn an absent, all-zero reading
  // into a non-zero one.
  const bool hasMag = dot3(aiding.mag, aiding.mag) > 0.0;
  if (!s.firstIteration && hasMag) updateStillnessDetectorState();
  decisionLogicZruUpdate(realTimeParameters);

  getInrunCalibratedMag();

  const Fusa3iFilterSteps* steps = p.steps();
  // A custom flow runs each stage by its own flag and does not look at firstIteration, unlike the
  // default flow below.
  if (steps && !steps->defaultFlow) {
    if (steps->init && s.initializeFromMeasurement(p, sensorData, aiding, scratch())) initializeScratchies();
    if (steps->userMagModel) userMagModel();
    if (steps->predict) predict();
    if (steps->accUpdate) doAccelerationUpdate();
    if (steps->magUpdate) doMagAidedUpdate();
    if (steps->zeroRotationUpdate) doZeroRotationUpdate();
    if (steps->magAidedVruUpdate) doMagAidedVruUpdate();
    if (steps->correct) correct();
  } else if (s.firstIteration) {
    // While magnetic updates are on, the start waits for a sample with a field; with them off, the
    // filter may start without one.
    if (hasMag || !p.doMagUpdate) {
      s.firstIteration = false;
      // A sample that gives no orientation leaves the filter waiting for the next one.
      if (s.initializeFromMeasurement(p, sensorData, aiding, scratch()))
        initializeScratchies();
      else
        s.firstIteration = true;
    }
  } else {
    const bool magStep = hasMag && p.doMagUpdate;
    // Runs before predict(), which pulls x_mag towards the m0_def computed here, and before
    // correct(), which applies its q_redefine.
    if (magStep) userMagModel();
    predict();
    if (p.doAccUpdate) doAccelerationUpdate();
    if (magStep && p.doMagAidedVruUpdate) {
      if (s.zruRunning) doZeroRotationUpdate();
      doMagAidedVruUpdate();
    } else if (magStep) {
      doMagAidedUpdate();
      if (s.zruRunning) doZeroRotationUpdate();
    } else if (s.zruRunning) {
      doZeroRotationUpdate();
    }
    correct();
  }
  // Counts down in the step that set it, too. With isValidAgeInit = 3 the age is 2 after the
  // triggering step, then 1, then 0, so two outputs are marked invalid and the third is valid
  // again.
  if (s.isValidAge > 0) --s.isValidAge;
  // This is the calibrated field, since getInrunCalibratedMag has replaced aiding.mag by now; the
  // next sample's clipping code compares like with like.
  s.mag_s_prev = aiding.mag;
  return true;
}

void Fusa3iFilter::getLastOutput(Fusa3iFilterOutput& out) const {
  out.q_ls = state.q_ls;
  out.q_redefine = state.q_redefine;
  out.orientationValid = !state.firstIteration && state.isValidAge <= 0;
  out.a_l = state.a_l;
  out.gyrBias = state.x_gyrBias;
  out.zruRunStatusFlag = state.zruRunStatusFlag;
  // Saturated, so that a long period never reads as finished.
  out.zruSamplesToProcess = static_cast<uint16_t>(std::min<uint64_t>(state.zruSamplesToProcess, 65535u));
  out.aiding = aiding;
  out.sensorData = sensorData;
  out.sampleTime = params ? params->sampleTime : 0.0;
  icc.generateOutput(out.iccOutput);
}

// ---- Time update ------------------------------------------------------------------------------------

void Fusa3iFilter::jacobianBiasDq(const Vector& w, double dt, Matrix& J) { ::jacobianBiasDq(w, dt, J); }

double Fusa3iFilter::largestBiasStd(const Matrix& L) {
  double best = 0.0;
  for (int i = 3; i < 6; ++i) {
    double v = 0.0;
    for (int j = 0; j <= i; ++j) v += L(i, j) * L(i, j);
    best = std::max(best, std::sqrt(v));
  }
  return best;
}

// Solves sQx·sx = x by forward substitution. It has to follow each change of x or sQx, because the
// measurement updates work on sx and correct() rebuilds x from it. sQx must be lower triangular
// with a non-zero diagonal.
void Fusa3iFilter::normaliseState() { state.sx.setLeftDivideTriL(state.sQx, state.x); }

// Carries state and factor over one sample. Until the final initializeScratchies() R_ls still
// belongs to the orientation before this increment, so the rotations into L and the Jacobian
// blocks below refer to the start of the sample.
void Fusa3iFilter::predict() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  const double dt = p.sampleTime;

  // 1, 2: clipping noise and the gyroscope-clip hold-off.
  Matrix3x3 gyrNoise, accNoise;
  if (clipHandler(gyrNoise, accNoise)) s.isValidAge = p.isValidAgeInit;
  // After a clip the divergence monitor gets no new input for tau_acc seconds: 0.5 s at dt = 0.01
  // gives 50 samples. A further clip restarts the count.
  if (sensorData.clipGyr)
    s.gyrClipCountdown = static_cast<int32_t>(std::trunc(p.tau_acc / dt));
  else if (s.gyrClipCountdown > 0)
    --s.gyrClipCountdown;

  // 3: acceleration without gravity in L.
  Vector3 v;
  v.setMatMulVec(R_ls, sensorData.dv);
  // At rest the rotated specific force cancels gravity and a_l is zero, which requires gravity_l
  // to point down with a negative third component.
  s.a_l.setVecAddScaMulVec(p.gravity_l, 1.0 / dt, v);

  // 4 to 6: bias-compensated orientation propagation.
  const Vector3 w(sensorData.gyr);
  Matrix3x3 Rdq;
  Rdq.setIdentity(1.0);
  // During a zero-rotation update the orientation is held: q_ls is not advanced and Rdq stays the
  // identity in the transition matrix.
  const bool propagated = !s.zruRunning;
  if (propagated) {
    MatrixF<4, 3> J;
    jacobianBiasDq(w, dt, J);
    double d[4] = {sensorData.dq.w, sensorData.dq.x, sensorData.dq.y, sensorData.dq.z};
    // Removes the bias to first order, as the increment minus J·bias. The difference is no longer
    // of unit length, hence the normalisation before it multiplies q_ls.
    for (int r = 0; r < 4; ++r) d[r] -= J(r, 0) * s.x_gyrBias[0] + J(r, 1) * s.x_gyrBias[1] + J(r, 2) * s.x_gyrBias[2];
    Quaternion dq(d);
    dq.setNormalizeSelf();
    sensorData.dq = dq;
    s.q_ls = s.q_ls.selfMulQuat(dq);
    Rdq.setQuat(dq);
  }
  // From here on sensorData.gyr is bias-free, while w keeps the measured rate for the noise terms.
  // Code that subtracts the bias itself, such as the stillness detector, has to run before this.
  sensorData.gyr.setVecSubVec(w, s.x_gyrBias);

  // 7: magnetic model.
  Matrix3x3 Ms;
  Ms.setSub_zero(0, 0, 3, 3);
  double cs = 0.0, dist = 0.0, distZ = 0.0;
  // Three magnetic models follow: no magnetic aiding, where the heading uncertainty is damped
  // instead; the magnetically aided one, with a field that changes with distance travelled; and
  // the one for doMagAidedVruUpdate, which rates the disturbance.
  const bool headingDecay = !p.doMagAidedUpdate && !p.doMagAidedVruUpdate;
  if (headingDecay) {
    s.c_mag_spat = 0.0;
    s.sdMagVar = 1.0;
  } else if (p.doMagAidedUpdate) {
    double var = dot3(s.mag_var, s.mag_var) * p.f_magvar;
    var = std::min(var, p.sd_w_mag_temporal_max);
    s.sdMagVar = std::max(var, p.sd_w_mag_temporal_min);
    // A leaky integral of acceleration stands in for velocity; c_vel below 1 makes old errors fade
    // instead of growing without bound.
    s.v_l.setVecAddScaMulVec(Vector3(s.v_l[0] * p.c_vel, s.v_l[1] * p.c_vel, s.v_l[2] * p.c_vel), dt, s.a_l);
    const double e = (dt * p.dp_boost) * (dt * p.dp_boost) * dot3(s.v_l, s.v_l);
    // At standstill e is 0 and the correlation is 1, capped to c_mag_max. With e equal to
    // p_mag_spat it falls to about 0.37: movement makes the old field estimate count less and adds
    // the noise Ms.
    s.c_mag_spat = std::exp(-e / p.p_mag_spat);
    cs = std::min(s.c_mag_spat, p.c_mag_max);
    const double se = std::sqrt(e);
    for (int i = 0; i < 9; ++i) Ms.data[i] = se * p.sQw_mag_spat.data[i];
  } else {
    Vector3 mL;
    mL.setRotateVecByQuat(aiding.mag, s.q_ls);
    // The clamp keeps the logarithm below from going negative and the base of the power within
    // 0..1, where a fractional exponent is defined. It needs gyrBiasStdMin below gyrBiasStdMax.
    const double sb = std::min(std::max(largestBiasStd(s.sQx), p.gyrBiasStdMin), p.gyrBiasStdMax);
    // Interpolates on a logarithmic scale: magDistAvg at its maximum gives log2(1) = 0 and so
    // f_tau_magDistAvgMin, at its minimum the ratio is 1 and gives f_tau_magDistAvgMax. With the
    // factors ordered as named, a calm field is averaged for longer; tauB does the same for the
    // bias uncertainty.
    const double tauA = p.f_tau_magDistAvgMin + (p.f_tau_magDistAvgMax - p.f_tau_magDistAvgMin) *
                                                    std::log2(p.magDistAvgMax / s.magDistAvg) /
                                                    std::log2(p.magDistAvgMax / p.magDistAvgMin);
    const double tauB = p.f_tau_gyrBiasStdMin + (p.f_tau_gyrBiasStdMax - p.f_tau_gyrBiasStdMin) *
                                                    std::log2(p.gyrBiasStdMax / sb) /
                                                    std::log2(p.gyrBiasStdMax / p.gyrBiasStdMin);
    const double fB = p.f_mag_gyrBiasStdMax -
                      std::pow((sb - p.gyrBiasStdMin) / (p.gyrBiasStdMax - p.gyrBiasStdMin), p.f_mag_gyrBiasStd_exp) *
                          (p.f_mag_gyrBiasStdMax - p.f_mag_gyrBiasStdMin);
    const double cA = std::exp(-dt / (tauA * tauB * p.tauMagAvg0));
    Vector3 r;
    double meanAvgVar = 0.0, sumVar = 0.0;
    for (int i = 0; i < 3; ++i) {
      s.magAvg[i] = cA * s.magAvg[i] + (1.0 - cA) * mL[i];
      // Measured against the average just updated, so it is cA times the distance to the old one:
      // cA = 0.9, an old average of 0 and a reading of 1 give an average of 0.1 and dm = 0.9.
      const double dm = mL[i] - s.magAvg[i];
      // The clamp bounds how far one outlier can raise both variances.
      r[i] = std::min(dm * dm, p.magVarInputClamp);
      s.magAvgVar[i] = (1.0 - cA) * r[i] + cA * s.magAvgVar[i];
      meanAvgVar += s.magAvgVar[i] / 3.0;
      s.magVar[i] = (1.0 - p.c_magVar) * r[i] + p.c_magVar * s.magVar[i];
      sumVar += s.magVar[i];
    }
    const double fV = std::max(std::pow(std::sqrt(meanAvgVar) / p.magStd, p.f_mag_magAvgVar_exp), p.f_mag_magAvgVarMin);
    const double vd = std::min(std::max(p.f_magDist * sumVar * sumVar * fB * fV, p.magDistMin), p.magDistMax);
    // A clipped magnetometer reading gets the largest disturbance whatever the statistics say.
    dist = sensorData.clipMag ? p.magDistMax : vd;
    distZ = p.doProjectMagOnHoriPlane ? 1.0 : dist;
    // Rise and fall have their own smoothing factors. The input is limited to magDistAvgMax or
    // magDistAvgMin, so with factors in 0..1 an average that starts between these limits stays
    // there, as the logarithm above needs.
    if (dist >= s.magDistAvg)
      s.magDistAvg = (1.0 - p.c_magDistAvgU) * std::min(dist, p.magDistAvgMax) + p.c_magDistAvgU * s.magDistAvg;
    else
      s.magDistAvg = (1.0 - p.c_magDistAvgD) * std::max(dist, p.magDistAvgMin) + p.c_magDistAvgD * s.magDistAvg;
    s.sdMagVar = 1.0;
    s.c_mag_spat = 0.0;
  }

  // 8: state propagation.
  for (int i = 0; i < 3; ++i) {
    // Each state relaxes by its own factor: acceleration towards the sample's a_l, the bias
    // towards zero, the field towards m0_def. With cs = 0 the field becomes m0_def at once. The
    // orientation error needs no step, since correct() leaves it at zero.
    s.x_acc[i] = p.c_acc * s.x_acc[i] + (1.0 - p.c_acc) * s.a_l[i];
    s.x_gyrBias[i] *= p.c_gyrBias[i];
    if (!p.doMagAidedVruUpdate) s.x_mag[i] = cs * s.x_mag[i] + (1.0 - cs) * s.m0_def[i];
  }

  // 9: transition matrix.
  MatrixF<12, 12> F;
  // Blocks follow the state order: acceleration 0..2, bias 3..5, field 6..8, orientation 9..11.
  // The factors on the diagonal have to match those used for the states just above.
  F.setIdentity(1.0);
  F.setSub_identity(p.c_acc, 0, 0, 3, 3);
  {
    Vector3 gS, wS;
    gS.setTransMatMulVec(R_ls, p.gravity_l);
    Matrix3x3 G, B;
    G.setMcrossVec(gS);
    B.setMatMulMat(R_ls, G);
    F.setSub_scaMulMat(p.c_acc - 1.0, B, 0, 9, 3, 3, 0, 0);
    for (int i = 0; i < 3; ++i) F(3 + i, 3 + i) = p.c_gyrBias[i];
    if (!p.doMagAidedVruUpdate) F.setSub_identity(cs, 6, 6, 3, 3);
    wS.setTransMatMulVec(R_ls, p.earthRotation_l);
    for (int i = 0; i < 3; ++i) wS[i] *= dt;
    G.setMcrossVec(wS);
    // Rdq enters transposed: the orientation error is kept in the sensor frame, which has itself
    // turned by dq.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) F(9 + i, 9 + j) = Rdq(j, i) + G(i, j);
    F.setSub_identity(dt, 9, 3, 3, 3);
    if (headingDecay) {
      // Rows 9..11 from the left by R_lsᵀ·diag(1, 1, 0.9999)·R_ls.
      Matrix3x3 D;
      // Shrinks the orientation error about the vertical by 0.9999 per step and leaves the
      // horizontal axes alone, so without heading aiding the heading variance can't grow without
      // limit. At 100 steps per second that is about 1 % per second.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          D(i, j) = R_ls(0, i) * R_ls(0, j) + R_ls(1, i) * R_ls(1, j) + 0.9999 * R_ls(2, i) * R_ls(2, j);
      leftMultiplyRows(F, 9, D);
    }
  }

  // 10: noise blocks.
  const double Qg = dot3(w, w) * p.f_gyr_dynamic;
  for (int i = 0; i < 3; ++i)
    s.gyrLPF[i] = p.c_f_gyrLPF_dynamic * s.gyrLPF[i] + (1.0 - p.c_f_gyrLPF_dynamic) * w[i];
  const double Qlpf = dot3(s.gyrLPF, s.gyrLPF) * p.f_gyrLPF_dynamic * p.f_gyrLPF_dynamic;
  const double qm[3] = {p.doMagAidedVruUpdate ? dist : s.sdMagVar, p.doMagAidedVruUpdate ? dist : s.sdMagVar,
                        p.doMagAidedVruUpdate ? distZ : 1.0};

  // 11: accelerometer divergence monitor.
  double d;
  if (p.doAccDivergenceSensorFrame) {
    // Comparing lengths makes this measure independent of the orientation; the other branch uses
    // a_l, which also reacts to a wrong inclination.
    d = std::fabs(sensorData.dv.l2Norm() / dt - p.gravity_l.l2Norm());
  } else {
    d = s.a_l.l2Norm();
  }
  // With k = 0, below the threshold or during the hold-off after a gyroscope clip, acc_div only
  // decays.
  const double k = (s.gyrClipCountdown == 0 && d > p.accDivMonThreshold) ? 1.0 - p.accDivMon_cDecay : 0.0;
  for (int i = 0; i < 3; ++i) s.acc_div[i] = p.accDivMon_cDecay * s.acc_div[i] + k * s.a_l[i];
  const uint64_t N = p.accDivMonIgnoreSamples;
  if (s.acc_div.l2Norm() > p.accDivMonThreshold) {
    ++s.accDivMon_samples_above_threshold;
    // Counts successive samples, as one below the threshold clears the counter. With a preset of 3
    // the third sample in a row starts an episode of N samples.
    if (static_cast<int64_t>(s.accDivMon_samples_above_threshold) == p.accDivMon_samples_above_threshold_preset) {
      s.accDivMon_samples_above_threshold = 0;
      s.accDivMonIgnoreSamples = N;
    }
  } else {
    s.accDivMon_samples_above_threshold = 0;
  }
  if (N == 0) s.accDivMonIgnoreSamples = 0;  // a restored count without an episode length
  double boost = 1.0;
  uint64_t& n = s.accDivMonIgnoreSamples;
  if (!(p.doMagAidedVruUpdate && p.m_doAccDivMon_alternative)) {
    if (n != 0) {
      // The boost falls linearly with the samples left and stops at 1: for N = 100 and f_acc_boost
      // = 5 it is 5 at n = 100, 2.5 at n = 50 and 1 from n = 20 down. N can't be zero here,
      // because n was cleared in that case.
      boost = std::max(static_cast<double>(n) * p.f_acc_boost / static_cast<double>(N), 1.0);
      --n;
    }
  } else if (n == 0) {
    // In the alternative scheme the start boost recovers while no episode runs and drops during
    // one, so episodes in quick succession begin with a weaker boost.
    s.accDivMon_initial_f_acc_boost = std::min(s.accDivMon_initial_f_acc_boost + dt * p.m_f_acc_boost_delta_increase,
                                               p.m_initial_f_acc_boost_max);
  } else {
    // The start value is latched at the first sample of an episode, as the line below keeps
    // changing the running one. A strong divergence takes the maximum instead.
    if (n == N)
      s.accDivMon_initial_f_acc_boost_previous = s.acc_div.l2Norm() > p.m_accDivMon_threshold_highBoost
                                                     ? p.m_initial_f_acc_boost_max
                                                     : s.accDivMon_initial_f_acc_boost;
    boost = std::max(s.accDivMon_initial_f_acc_boost_previous * static_cast<double>(n) / static_cast<double>(N), 1.0);
    --n;
    s.accDivMon_initial_f_acc_boost = std::max(s.accDivMon_initial_f_acc_boost - dt * p.m_f_acc_boost_delta_decrease,
                                               p.m_initial_f_acc_boost_min);
  }

  // 12: A = [(F·sQx)ᵀ; Wᵀ] (24 x 12), triangularised.
  Matrix A(24, 12, workMatrix, 0, 0);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      double sum = 0.0;
      // Starts at c = j because sQx is lower triangular and the entries above its diagonal are
      // zero.
      for (int c = j; c < 12; ++c) sum += F(i, c) * s.sQx(c, j);
      A(j, i) = sum;  // (F·L)(i, j) transposed
    }
  // A is a view on workMatrix, which earlier steps have filled; the noise blocks set below cover
  // only part of these rows.
  A.setSub_zero(12, 0, 12, 12);
  {
    Matrix3x3 RA;
    RA.setMatMulMat(R_ls, accNoise);
    const double fa = (1.0 - p.c_acc) * boost;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Rows 12..23 hold Wᵀ, so the indices are swapped: W(i, j) is stored at A(12 + j, i). The
        // same holds for the bias and field blocks.
        A(12 + j, i) = fa * RA(i, j);
        A(15 + j, 3 + i) = p.sQwGyrBias(i, j);
        const double wm = p.doMagAidedVruUpdate
                              ? (i == j ? qm[i] : 0.0)
                              : std::sqrt(Ms(i, j) * Ms(i, j) + (i == j ? qm[i] * qm[i] : 0.0));
        A(18 + j, 6 + i) = wm;
      }
    for (int i = 0; i < 3; ++i) {
      const double g = gyrNoise(i, i);
      // Independent noise parts add as squares before the root; the factor dt turns a rate noise
      // into an angle.
      A(21 + i, 9 + i) = dt * std::sqrt(g * g + Qg + (p.doMagAidedVruUpdate ? Qlpf : 0.0));
    }
  }
  A.setQRdecompositionTriSkip(9, scratch());
  s.sQx.setTransposeOfTriU(Matrix(12, 12, A, 0, 0));

  // 13, 14.
  normaliseState();
  // Only a propagated orientation makes the derived scratch values stale.
  if (propagated) initializeScratchies();
}

// ---- Measurement updates ---------------------------------------------------------------------------

void Fusa3iFilter::saveFactor() {
  // There is one snapshot: 144 doubles of sQx, then 12 of sx. Each update that may be rejected has
  // to save before it and restore before another update saves again.
  std::memcpy(workArea, state.sQx.data, 144 * sizeof(double));
  std::memcpy(workArea + 144, state.sx.data, 12 * sizeof(double));
}

void Fusa3iFilter::restoreFactor() {
  std::memcpy(state.sQx.data, workArea, 144 * sizeof(double));
  std::memcpy(state.sx.data, workArea + 144, 12 * sizeof(double));
}

// No snapshot is taken here, so this update can't be undone: a large residual only restarts the
// validity countdown.
void Fusa3iFilter::doAccelerationUpdate() {
  const Fusa3iParams& p = *params;
  // Zero when the measured force has the length of gravity, given the negative gravity_l[2]. A
  // force of 10.81 against -9.81 gives a = 1 and adds f_acc_dynamic to the variance, so motion
  // weakens the inclination correction.
  const double a = sensorData.acc.l2Norm() + p.gravity_l[2];
  Matrix3x3 sR;
  sR.setSub_zero(0, 0, 3, 3);
  for (int i = 0; i < 3; ++i)
    sR(i, i) = std::sqrt(p.sQv_accLowPass(i, i) * p.sQv_accLowPass(i, i) + a * a * p.f_acc_dynamic);
  Vector3 nu;
  doMeasurementUpdateSquareRootFusa3i_fw(state.sx, state.sQx, nu, y_acc, H_acc, sR, scratch(), 9);
  // nu enters as a squared length, so the threshold is in squared units too, as in the magnetic
  // updates.
  if (dot3(nu, nu) > p.validity_accThreshold) state.isValidAge = p.isValidAgeInit;
}

// Corrects heading from the horizontal field in L and leaves the field statistics for the next
// sample's models. The update is applied first and judged afterwards, because its innovation nu is
// known only then.
void Fusa3iFilter::doMagAidedUpdate() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Vector3 mL, y;
  mL.setMatMulVec(R_ls, aiding.mag);
  for (int i = 0; i < 3; ++i) {
    s.mag_avg[i] = p.c_mag_avg * s.mag_avg[i] + (1.0 - p.c_mag_avg) * mL[i];
    s.mag_var[i] = p.c_mag_var * s.mag_var[i] + (1.0 - p.c_mag_var) * (mL[i] - s.mag_avg[i]);
  }
  y = mL;
  y[2] = 0.0;
  MatrixF<3, 12> H;
  magneticH(H, p.RnMagUpdate, y, R_ls);
  Matrix3x3 sR(p.sQvMag);
  // With the vertical component set to zero, the large noise gives the third row almost no weight.
  sR(2, 2) = 100.0;
  saveFactor();
  Vector3 nu;
  doMeasurementUpdateSquareRootFusa3i_fw(s.sx, s.sQx, nu, y, H, sR, scratch(), 0);
  const double chi = sumStandardDeviations(nu[0], nu[1]);
  const double threshold = p.nrMagCheck[0], limit = p.nrMagCheck[1];
  // Rejections are limited so that a lasting change of the field gets through in the end: with a
  // limit of 5, five outliers in a row are undone and the sixth is applied and clears the counter.
  // A threshold of 0 turns the test off.
  if (threshold != 0.0 && chi > threshold && limit > s.NR_magCounter) {
    ++s.NR_magCounter;
    restoreFactor();
  } else {
    s.NR_magCounter = 0;
  }
  // Judged even if the update was undone, since nu is not restored.
  if (dot3(nu, nu) > p.validity_magThreshold) s.isValidAge = p.isValidAgeInit;
}

// Applies the update at first and then lets two tests judge the residual: one on the sample alone,
// one on its mean over a window. Each may reject for a limited run of samples and then pauses.
void Fusa3iFilter::doMagAidedVruUpdate() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Matrix3x3 Pm, sR(p.sQv_magAidedVru);
  Pm.setIdentity(1.0);
  if (p.doProjectMagOnHoriPlane) {
    Pm(2, 2) = 0.0;
    sR(2, 2) = 100.0;
  }
  Vector3 mL, y;
  mL.setMatMulVec(R_ls, aiding.mag);
  y.setMatMulVec(Pm, mL);
  MatrixF<3, 12> H;
  magneticH(H, Pm, y, R_ls);
  saveFactor();
  // Read before the update, which shrinks the bias uncertainty in sQx.
  const double biasStd = largestBiasStd(s.sQx);
  Vector3 nu;
  doMeasurementUpdateSquareRootFusa3i_fw(s.sx, s.sQx, nu, y, H, sR, scratch(), 0);

  // Residual window, newest in row 0; without rows the window test sees aw = 0.
  double aw = 0.0, ar = 0.0;
  Matrix& win = s.magResWin;
  if (win.rows > 0 && win.cols == 3) {
    // Moves the rows down by one, three doubles each, and drops the oldest; memmove is needed as
    // the ranges overlap. Residuals of rejected samples enter the window too.
    std::memmove(win.data + 3, win.data, (win.rows - 1) * 3 * sizeof(double));
    for (int j = 0; j < 3; ++j) win(0, j) = nu[j];
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (size_t i = 0; i < win.rows; ++i) sum += win(i, j);
      aw = std::max(aw, std::fabs(sum / static_cast<double>(win.rows)));
    }
  }
  for (int j = 0; j < 3; ++j) ar = std::max(ar, std::fabs(nu[j]));

  bool accept = true;
  // With magResCountUpTh = 3 and magResCountD0 = 10, three outliers in a row are rejected, the
  // next ten samples pass this test unjudged, and then it is active again.
  if (ar > p.magResTh && s.magResCountU < p.magResCountUpTh && s.magResCountD == 0) {
    ++s.magResCountU;
    accept = false;
  } else {
    s.magResCountU = 0;
    if (s.magResCountD > 0) --s.magResCountD;
  }
  if (s.magResCountU >= p.magResCountUpTh) {
    s.magResCountU = 0;
    s.magResCountD = p.magResCountD0;
  }

  const bool windowFree = s.magResWinCountU < p.magResWinCountUpTh && s.magResWinCountD == 0;
  if (aw > p.magResWinTh && windowFree) {
    ++s.magResWinCountU;
    s.magResWinCountDelaySamples = p.magResWinCountDelaySamples;
    // The mean test keeps rejecting for magResWinCountDelaySamples samples after the mean has
    // returned below its limit, and these count towards the same upper limit.
    accept = false;
  } else if (aw <= p.magResWinTh && s.magResWinCountDelaySamples > 0 && windowFree) {
    --s.magResWinCountDelaySamples;
    ++s.magResWinCountU;
    accept = false;
  } else {
    s.magResWinCountU = 0;
    if (s.magResWinCountD > 0) --s.magResWinCountD;
  }
  if (s.magResWinCountU >= p.magResWinCountUpTh) {
    s.magResWinCountU = 0;
    s.magResWinCountDelaySamples = 0;
    s.magResWinCountD = p.magResWinCountD0;
  }

  // A rejected update is undone only if the bias is already well known and the gyroscope did not
  // clip. Otherwise it stays, despite its large residual.
  if (biasStd <= p.magResThGyrBias && sensorData.clipGyr == 0 && !accept) restoreFactor();
  if (dot3(nu, nu) > p.validity_magThreshold) s.isValidAge = p.isValidAgeInit;
}

// Closes the step: rebuilds x from sx, moves the orientation error into q_ls, and brings factor,
// scratch values and validity in line with the result. Measurement updates have to come before it.
void Fusa3iFilter::correct() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  s.x.setTriLMulVec(s.sQx, s.sx);
  // While a zero-rotation update runs, neither the filter's correction nor the heading
  // redefinition may turn the orientation.
  if (s.zruRunning) {
    s.x_ori[0] = s.x_ori[1] = s.x_ori[2] = 0.0;
    s.q_redefine = Quaternion(1.0, 0.0, 0.0, 0.0);
  }
  // 3, 4: orientation feedback and the covariance reset.
  const double ex = s.x_ori[0], ey = s.x_ori[1], ez = s.x_ori[2];
  // The small-angle quaternion of the negative error: an error of 0.02 rad about z gives a z part
  // of -0.01. It multiplies q_ls from the right, so the error is taken in the sensor frame.
  Quaternion e(1.0, -ex / 2.0, -ey / 2.0, -ez / 2.0, true);
  s.q_ls = s.q_ls.selfMulQuat(e);
  s.q_ls.setNormalizeSelf();
  {
    Matrix3x3 G;
    Vector3 xo(ex, ey, ez);
    G.setMcrossVec(xo);
    // G becomes I + ½[xo×], which turns the orientation rows of the factor into the corrected
    // sensor frame.
    for (int i = 0; i < 9; ++i) G.data[i] *= 0.5;
    G(0, 0) += 1.0, G(1, 1) += 1.0, G(2, 2) += 1.0;
    leftMultiplyRows(s.sQx, 9, G);
  }
  // The error now lives in q_ls. Left in x, it would pass into sx below and be applied again in
  // the next step.
  s.x_ori[0] = s.x_ori[1] = s.x_ori[2] = 0.0;

  // 5: heading redefinition.
  if (p.doMagAidedUpdate && p.doRedefine) {
    // Turning the L frame has to turn the listed vectors and the acceleration and field rows of
    // sQx with it, or state and covariance would refer to different frames. Bias and orientation
    // error are in the sensor frame and stay.
    s.q_ls = s.q_redefine.selfMulQuat(s.q_ls);
    Matrix3x3 Rr;
    Rr.setQuat(s.q_redefine);
    Vector3 t;
    for (Vector* v : {static_cast<Vector*>(&s.a_l), static_cast<Vector*>(&s.v_l), static_cast<Vector*>(&s.mag_avg),
                      &s.x_acc, &s.x_mag}) {
      t.setMatMulVec(Rr, *v);
      (*v)[0] = t[0], (*v)[1] = t[1], (*v)[2] = t[2];
    }
    leftMultiplyRows(s.sQx, 0, Rr);
    leftMultiplyRows(s.sQx, 6, Rr);
  }
  // 6: accelerometer auto-calibration with the correction just applied.
  if (p.doAccAutoCalibration) doAccAutoCalibration(e);

  // 7 to 9: rotation matrix, re-triangularisation, normalised state.
  initializeScratchies();
  Matrix T(12, 12, workMatrix, 0, 0);
  // The row operations above have destroyed the triangular form. It is restored before
  // normaliseState(), which solves with sQx as a lower triangular matrix.
  T.setTransposeOf(s.sQx);
  T.setQRdecompositionTriSkip(9, scratch());
  s.sQx.setTransposeOfTriU(T);
  normaliseState();

  // 10: acceleration without gravity from the corrected orientation.
  Vector3 dvL;
  dvL.setRotateVecByQuat(sensorData.dv, s.q_ls);
  s.a_l.setVecAddScaMulVec(p.gravity_l, 1.0 / p.sampleTime, dvL);

  // 11: validity.
  if (anyOutOfRange(s.x_gyrBias, p.validity_gyroBiasThreshold)) s.isValidAge = p.isValidAgeInit;
  for (int i = 0; i < 3; ++i) {
    double v = 0.0;
    // Row lengths of the orientation block, hence standard deviations in radians about the sensor
    // axes.
    for (int j = 0; j < 12; ++j) v += s.sQx(9 + i, j) * s.sQx(9 + i, j);
    sigmaOri[i] = std::sqrt(v);
  }
  if (anyOutOfRange(sigmaOri, p.validity_angularUncertaintyThreshold)) s.isValidAge = p.isValidAgeInit;
}

// ---- Accelerometer auto-calibration --------------------------------------------------------------

void Fusa3iFilter::resetAccCalPosNegEstimation() {
  // The inclination limits are not cleared here: an accumulated time of zero makes the next sample
  // overwrite them.
  Fusa3iState& s = state;
  s.accCalPosNegAccumulatedTime = s.nAccCalPosNegSamples = 0.0;
  s.accCalPosNegStillMeasure = s.nAccStillMeasureSamples = 0.0;
  s.accMeanPosNeg = s.zl_s_meanPosNeg = Vector3(0.0, 0.0, 0.0);
}

// Learns accelerometer bias and gain from quiet samples in two ways: a low-pass estimate of the
// vertical bias, and a comparison of opposite orientations of one axis. It stores estimates only;
// getAccFeedbackParams moves them into the calibration.
void Fusa3iFilter::doAccAutoCalibration(const Quaternion& e) {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  const double dt = p.sampleTime;
  const double g = p.gravity_l.l2Norm();
  // The sample's uncalibrated specific force (nothing applies the calibration here).
  for (int i = 0; i < 3; ++i) s.uncalibratedAcc[i] = sensorData.dv[i] / dt;
  Vector3 n;
  n.setNormalizeVec(sensorData.acc);
  s.accCalIgnoreTime = s.accCalIgnoreTime <= dt ? 0.0 : s.accCalIgnoreTime - dt;
  // The parts of e are half angles, so doubling gives the largest correction about one axis in
  // radians. A large correction means the inclination was off, and the samples are ignored for a
  // while.
  const double c = 2.0 * std::max({std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)});
  if (sensorData.clipAcc != 0 || c > p.accCalFusaCorrectionThresholdRad) s.accCalIgnoreTime = p.accCalIgnoreTime;
  const double wMax =
      std::max({std::fabs(sensorData.gyr[0]), std::fabs(sensorData.gyr[1]), std::fabs(sensorData.gyr[2])});
  // Any movement discards both windows, so an estimate rests on an unbroken quiet stretch. The
  // last test drops a force whose length differs from gravity by g or more.
  if (s.accCalIgnoreTime > 0.0 || wMax > p.accCalOmegaStillnessRad ||
      std::fabs(sensorData.acc.l2Norm() - g) >= g) {
    resetAccCalLowPassEstimation();
    resetAccCalPosNegEstimation();
    return;
  }
  // The tolerance for change of inclination within a window: a threshold of 0.9 allows a component
  // of the unit vector to vary by less than 0.1.
  const double spanLimit = 1.0 - p.accCalInclinationThresholdRad;
  const auto span = [](const Vector3& lo, const Vector3& hi) {
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  };
  const auto widen = [&](bool first, Vector3& lo, Vector3& hi) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = first ? n[i] : std::min(lo[i], n[i]);
      hi[i] = first ? n[i] : std::max(hi[i], n[i]);
    }
  };

  // 4: low-pass estimator.
  widen(s.accCalLowPassAccumulatedTime == 0.0, s.inclMinLowPass, s.inclMaxLowPass);
  s.accCalLowPassAccumulatedTime += dt;
  if (s.accCalLowPassAccumulatedTime > p.accCalLowPassEstimationTime && s.accCalLowPassAccumulatedTime > dt) {
    if (span(s.inclMinLowPass, s.inclMaxLowPass) < spanLimit) {
      s.nAccCalLowPassUpdates = std::min(s.nAccCalLowPassUpdates + 1.0, p.accCalMaxUpdates);
      const double k = s.nAccCalLowPassUpdates;
      // Only the vertical component is observable at rest, so the stored bias is turned into L,
      // its third component averaged with weight 1/k, and the result turned back. At k = 4 the new
      // value counts a quarter.
      Vector3 v;
      v.setRotateVecByQuat(s.accBiasLowPass, s.q_ls);
      v[2] = (1.0 - 1.0 / k) * v[2] + (1.0 / k) * s.x_acc[2];
      s.accBiasLowPass.setRotateVecByInvQuat(v, s.q_ls);
    }
    s.accCalLowPassAccumulatedTime = 0.0;
  }

  // 5: positive/negative accumulation.
  widen(s.accCalPosNegAccumulatedTime == 0.0, s.inclMinPosNeg, s.inclMaxPosNeg);
  s.accCalPosNegAccumulatedTime += dt;
  s.nAccCalPosNegSamples += 1.0;
  int j = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(n[i]) > std::fabs(n[j])) j = i;
  const double m = std::fabs(n[j]);
  Vector3 a(s.uncalibratedAcc);
  // Makes up for a slight tilt of the dominant axis: with a component of 0.99 and g = 9.81, 0.0981
  // is added in the direction of its sign, as if the axis were vertical.
  a[j] += (n[j] >= 0.0 ? 1.0 : -1.0) * (1.0 - m) * g;
  for (int i = 0; i < 3; ++i) s.accMeanPosNeg[i] += a[i], s.zl_s_meanPosNeg[i] += n[i];
  const bool windowClosed = s.cZruState.attemptCZru;
  if (windowClosed) {
    // Element 0 is the scalar part of the increment and is left out. The largest variance counts,
    // so smaller means stiller.
    s.accCalPosNegStillMeasure += std::max({s.cZruState.dqVar[1], s.cZruState.dqVar[2], s.cZruState.dqVar[3]});
    s.nAccStillMeasureSamples += 1.0;
  }

  // 6: evaluation.
  if (!(s.accCalPosNegAccumulatedTime > p.accCalPosNegEstimationTime && s.nAccCalPosNegSamples > 1.0 && windowClosed))
    return;
  for (int i = 0; i < 3; ++i) {
    s.accMeanPosNeg[i] /= s.nAccCalPosNegSamples;
    s.zl_s_meanPosNeg[i] /= s.nAccCalPosNegSamples;
  }
  s.accCalPosNegStillMeasure /= s.nAccStillMeasureSamples;
  int axis = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(s.zl_s_meanPosNeg[i]) > std::fabs(s.zl_s_meanPosNeg[axis])) axis = i;
  const double M = std::fabs(s.zl_s_meanPosNeg[axis]);
  // Slots 0..2 hold an axis pointing up, 3..5 the same axis pointing down; z down is slot 5.
  const int slot = s.zl_s_meanPosNeg[axis] >= 0.0 ? axis : axis + 3;
  Vector& meanStore = s.accCalPosNegMeanStore;
  Vector& stillStore = s.accCalPosNegStillmeasureStore;
  // A stored mean is replaced only by one taken more quietly, in a window with little tilt and
  // little change of inclination.
  if (meanStore.size == 6 && stillStore.size == 6 && M > p.accCalInclinationThresholdRad &&
      span(s.inclMinPosNeg, s.inclMaxPosNeg) < spanLimit && stillStore[slot] > s.accCalPosNegStillMeasure) {
    meanStore[slot] = s.accMeanPosNeg[axis];
    stillStore[slot] = s.accCalPosNegStillMeasure;
    const double up = meanStore[axis], down = meanStore[axis + 3];
    const double eps = 2.220446049250313e-16;
    // A zero mean marks a direction not yet seen; both are needed to separate bias from gain.
    if (std::fabs(up) > eps && std::fabs(down) > eps) {
      // Gravity changes sign between the two poses and the bias does not. With up = 9.91, down =
      // -9.71 and g = 9.81 the gain is 19.62 / 19.62 = 1 and the bias 0.1.
      const double gain = g == 0.0 ? 1.0 : (up - down) / (2.0 * g);
      const double dg = g == 0.0 ? 0.0 : std::fabs(gain - 1.0);
      if (dg <= p.accCalMaxGainDiffSanityCheck) {
        s.accCalPosNegUpdates[axis] = std::min(s.accCalPosNegUpdates[axis] + 1.0, p.accCalMaxUpdates);
        const double w = 1.0 / s.accCalPosNegUpdates[axis];
        s.accBiasPosNeg[axis] = w * (up + down) / 2.0 + (1.0 - w) * s.accBiasPosNeg[axis];
        const bool gainOn[3] = {p.accCalGainPosNegEnabledX, p.accCalGainPosNegEnabledY, p.accCalGainPosNegEnabledZ};
        if (gainOn[axis]) s.accGainPosNeg[axis] = (1.0 - w) * s.accGainPosNeg[axis] + w * gain;
        s.accCalPosNegUpdatedChannel = static_cast<uint64_t>(axis);
        accCalPosNegUpdatePending = true;
      } else {
        // An implausible gain discards both poses of the axis. The stillness value 1.0 lets a new
        // measurement below it be stored again.
        meanStore[axis] = meanStore[axis + 3] = 0.0;
        stillStore[axis] = stillStore[axis + 3] = 1.0;
      }
    }
  }
  resetAccCalPosNegEstimation();
}

// Moves finished estimates into the feedback calibration and clears what has been moved, so it is
// not applied twice. The low-pass bias waits for accCalMaxUpdates windows and is added; the
// two-pose values replace bias and gain of one axis.
void Fusa3iFilter::getAccFeedbackParams() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Fusa3iAccFeedback& fb = s.estCalFeedback;
  if (s.nAccCalLowPassUpdates >= p.accCalMaxUpdates) {
    s.nAccCalLowPassUpdates = 0.0;
    fb.accBias.setVecAddVec(fb.accBias, s.accBiasLowPass);
    fb.accBiasPrev = s.accBiasLowPass;
    s.accBiasLowPass = Vector3(0.0, 0.0, 0.0);
    s.x_acc[2] = 0.0;
  }
  if (accCalPosNegUpdatePending && s.accCalPosNegUpdatedChannel < 3) {
    const size_t c = static_cast<size_t>(s.accCalPosNegUpdatedChannel);
    const Vector3 old(fb.accBias);
    fb.accBias[c] = s.accBiasPosNeg[c];
    fb.accGain[c] = s.accGainPosNeg[c];
    s.accBiasLowPass[c] = 0.0;
    // The difference to the value before this replacement, not the full bias.
    fb.accBiasPrev.setVecSubVec(fb.accBias, old);
    s.x_acc[2] = 0.0;
    s.accCalPosNegUpdatedChannel = 0;
  }
  accCalPosNegUpdatePending = false;
}

// Takes the bias effects out before dividing by the gain, axis by axis, so no gain may be zero.
// The accelerometer bias is rotated by the increment and scaled by dt, because dv is a velocity
// increment.
void Fusa3iFilter::getCalibratedDv(const Vector3& bias, const Vector3& gain, const Vector& gyrBias, double dt,
                                   Vector3& dv, Quaternion& dq) {
  Vector3 a, w;
  inverseSdi(a, w, dq, dv, dt);
  Matrix3x3 J, R;
  jacobianGyrBiasDv(dv, dq, w, dt, J);
  R.setQuat(dq);
  Vector3 rb, jb;
  rb.setMatMulVec(R, bias);
  jb.setMatMulVec(J, gyrBias);
  for (int i = 0; i < 3; ++i) dv[i] = (dv[i] - dt * rb[i] - jb[i]) / gain[i];
}

void Fusa3iFilter::correctDvForAccCal(double dt, Vector3& dv, Quaternion& dq) {
  // Recorded first, because the call below overwrites dv with its calibrated value.
  for (int i = 0; i < 3; ++i) state.uncalibratedAcc[i] = dv[i] / dt;
  getCalibratedDv(Vector3(state.estCalFeedback.accBias), Vector3(state.estCalFeedback.accGain), state.x_gyrBias, dt,
                  dv, dq);
}

// ---- Compass-calibration sub-step ---------------------------------------------------------------

void Fusa3iFilter::correctDqForGyrBias(const Vector3& w, const Vector3& bias, Quaternion& dq) {
  MatrixF<4, 3> J;
  jacobianBiasDq(w, params->sampleTime, J);
  double d[4] = {dq.w, dq.x, dq.y, dq.z};
  for (int r = 0; r < 4; ++r) d[r] -= J(r, 0) * bias[0] + J(r, 1) * bias[1] + J(r, 2) * bias[2];
  dq = Quaternion(d);
}

void Fusa3iFilter::generateIccInputs() {
  // Starts from the raw increment: predict() has already taken the bias out of sensorData.dq, and
  // correcting that one would subtract it twice.
  state.inputDqIcc = rawDq;
  correctDqForGyrBias(sensorData.gyr, Vector3(state.x_gyrBias), state.inputDqIcc);
}

void Fusa3iFilter::getIccEstimates(const InrunCompassCalibrationOutput& out) {
  // An unsettled estimate does not replace the calibration in use. The DDT value is kept in either
  // case, and restart() hands it back to the calibration.
  if (out.outputStable) {
    state.bMagIcc = out.bMag;
    state.kMagIcc = out.kMag;
  }
  state.iccDdt = out.DDT;
}

// Applies the inverse gain matrix to the field minus the offset, so kMagIcc must be invertible. It
// works in place and may run only once per sample.
void Fusa3iFilter::getInrunCalibratedMag() {
  kMagIccInverse.setInverseOf3x3(state.kMagIcc);
  Vector3 centred;
  centred.setVecSubVec(aiding.mag, state.bMagIcc);
  aiding.mag.setMatMulVec(kMagIccInverse, centred);
}

bool Fusa3iFilter::subStepIcc(const Fusa3iRealTimeParameters& rtp) {
  // An active repMo run goes on even if the request or doIcc is off. The raw field is passed on,
  // so the offset found is the full one and not a remainder after the present calibration.
  if (!(icc.repmoActive() || (params && params->doIcc) || rtp.repMo)) return true;
  generateIccInputs();
  iccStepOutput.zero();
  icc.step(iccStepOutput, rawMag, state.inputDqIcc, rtp.repMo);
  getIccEstimates(iccStepOutput);
  return true;
}

// ---- Stillness detector and zero-rotation update ------------------------------------------------

void Fusa3iFilter::updateStillnessDetectorState() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Fusa3iStillnessDetectorState& w = s.stillnessDetectorState;
  s.cZruState.attemptCZru = false;
  w.dt += p.sampleTime;
  Vector3 r;
  // Uses dqWindow before the sample's rotation is added, which expresses each dv in the sensor
  // frame at the start of the window; a turn during the window then does not look like changing
  // acceleration.
  r.setRotateVecByQuat(sensorData.dv, w.dqWindow);
  w.dqWindow = w.dqWindow.selfMulQuat(sensorData.dq);
  const double dq[4] = {sensorData.dq.w, sensorData.dq.x, sensorData.dq.y, sensorData.dq.z};
  for (int i = 0; i < 4; ++i) {
    w.dqSum[i] += dq[i];
    w.dqVar[i] += dq[i] * dq[i];
  }
  double gyrMax = 0.0, gMax = 0.0;
  for (int i = 0; i < 3; ++i) {
    w.yGyrSum[i] += sensorData.gyr[i];
    gyrMax = std::max(gyrMax, std::fabs(sensorData.gyr[i] - s.x_gyrBias[i]));
    gMax = std::max(gMax, std::fabs(p.gravity_l[i]));
    w.dvSum[i] += r[i];
    w.dvVar[i] += r[i] * r[i];
  }
  w.yGyrMax = std::max(w.yGyrMax, gyrMax);
  w.yAccMax = std::max(w.yAccMax, std::fabs(sensorData.acc.l2Norm() - gMax));
  ++w.N;
  // Rounds to hundredths of a second, so a sum of 0.9999999 counts as 1.00 and the window does not
  // run one sample too long.
  const double t = std::floor(100.0 * w.dt + 0.5) / 100.0;
  if (p.stillnessDetectionRate != 0.0 && t >= 1.0 / p.stillnessDetectionRate && w.N > 1) {
    Fusa3iCZruState& c = s.cZruState;
    const double n = static_cast<double>(w.N);
    c.attemptCZru = true;
    // The sample variance from the two sums, without storing samples; it divides by n - 1, hence
    // the test for more than one sample.
    for (int i = 0; i < 4; ++i) c.dqVar[i] = (w.dqVar[i] - w.dqSum[i] * w.dqSum[i] / n) / (n - 1.0);
    for (int i = 0; i < 3; ++i) {
      c.dvVar[i] = (w.dvVar[i] - w.dvSum[i] * w.dvSum[i] / n) / (n - 1.0);
      c.yGyrMean[i] = w.yGyrSum[i] / n;
    }
    c.yGyrMax = w.yGyrMax;
    c.yAccMax = w.yAccMax;
    w = Fusa3iStillnessDetectorState();
  }
}

bool Fusa3iFilter::determineStillness() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Fusa3iCZruState& c = s.cZruState;
  bool gyrStill = p.omegaMaxStillness > c.yGyrMax;
  bool accStill = p.accMaxStillness > c.yAccMax;
  for (int i = 0; i < 3; ++i) {
    gyrStill = gyrStill && p.sigmaDqStillness[i] > c.dqVar[i + 1];
    accStill = accStill && p.sigmaDvStillness[i] > c.dvVar[i];
  }
  bool* flags[3] = {&s.performCZru_on_X, &s.performCZru_on_Y, &s.performCZru_on_Z};
  for (int i = 0; i < 3; ++i) {
    double v = 0.0;
    for (int j = 0; j <= 3 + i; ++j) v += s.sQx(3 + i, j) * s.sQx(3 + i, j);
    // The bias uncertainty in degrees. While it is large, a quiet gyroscope is enough for an axis;
    // once the bias is known well, the accelerometer has to be quiet too.
    const double sigmaDeg = std::sqrt(v) * 57.29577951308232;
    *flags[i] = gyrStill && (sigmaDeg >= p.m_gyrBiasUncertaintyThreshold || accStill);
  }
  // Copied before the results are cleared, as doZeroRotationUpdate reads the mean from sensorData.
  // Clearing c, including attemptCZru, keeps a window from being judged twice.
  sensorData.yGyrMean = c.yGyrMean;
  const Fusa3iCZruState consumed;
  c = consumed;
  return s.performCZru_on_X || s.performCZru_on_Y || s.performCZru_on_Z;
}

void Fusa3iFilter::decisionLogicZruUpdate(const Fusa3iRealTimeParameters& rtp) {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  s.zruRunning = false;
  const uint16_t d = rtp.noRotationDuration;
  if (d > 0 && s.zruSamplesToProcess == 0) {
    // Turns the requested duration into samples: 2 at a sample time of 0.01 gives 200. A new
    // request has no effect while samples of an earlier one are left.
    const double n = std::trunc(d / p.sampleTime);
    s.zruSamplesToProcess = n > 0.0 ? static_cast<uint64_t>(n) : 0;
    s.zruRunStatusFlag = false;
  }
  bool judge = false;
  if (s.zruSamplesToProcess > 0) {
    judge = s.cZruState.attemptCZru;
    --s.zruSamplesToProcess;
  } else {
    // Outside a requested period stillness is judged only if doCZruUpdate allows it.
    judge = p.doCZruUpdate && s.cZruState.attemptCZru;
  }
  if (!judge) return;
  if (determineStillness()) {
    // Counts still windows in a row, not samples: with a threshold of 2 the second one triggers
    // the update and the count starts again. A step in which no window closes leaves it as it is.
    if (++s.zruSamplesBelowThreshold >= p.cZruSamplesThreshold) {
      s.zruRunning = true;
      s.zruRunStatusFlag = true;
      s.zruSamplesBelowThreshold = 0;
    }
  } else {
    s.zruSamplesBelowThreshold = 0;
  }
}

// Treats the mean rate of a still window, less the Earth's rotation seen in the sensor frame, as a
// measurement of the gyroscope bias.
void Fusa3iFilter::doZeroRotationUpdate() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  Vector3 wE, y;
  wE.setTransMatMulVec(R_ls, p.earthRotation_l);
  y.setVecSubVec(sensorData.yGyrMean, wE);
  MatrixF<3, 12> H;
  H.setSub_zero(0, 0, 3, 12);
  H.setSub_identity(1.0, 0, 3, 3, 3);
  Matrix3x3 wx;
  wx.setMcrossVec(wE);
  H.setSub_scaMulMat(-1.0, wx, 0, 9, 3, 3, 0, 0);
  Matrix3x3 sR;
  for (int i = 0; i < 9; ++i) sR.data[i] = p.f_cZruNoise * p.sQvGyr.data[i];
  const bool on[3] = {s.performCZru_on_X, s.performCZru_on_Y, s.performCZru_on_Z};
  // The large noise leaves an axis not judged still with almost no weight.
  for (int i = 0; i < 3; ++i)
    if (!on[i]) sR(i, i) = 100.0;
  saveFactor();
  Vector3 nu;
  doMeasurementUpdateSquareRootFusa3i_fw(s.sx, s.sQx, nu, y, H, sR, scratch(), 0);
  if (std::max({std::fabs(nu[0]), std::fabs(nu[1]), std::fabs(nu[2])}) > p.nrZruCheck) restoreFactor();
}

// ---- User magnetic model ------------------------------------------------------------------------

namespace {

Vector3 horizontalUnit(const ZvVector& v) {
  Vector3 h(v.data[0], v.data[1], 0.0), out;
  out.setNormalizeVec(h);
  return out;
}

}  // namespace

// Tracks the direction, dip and strength of the local field and derives two things from them:
// q_redefine, a small heading turn that correct() applies, and m0_def, the field towards which
// predict() pulls x_mag.
void Fusa3iFilter::userMagModel() {
  const Fusa3iParams& p = *params;
  Fusa3iState& s = state;
  const double c = p.c_mag_local;
  const Vector3 nRef = horizontalUnit(p.m0);
  s.mag_l.setMatMulVec(R_ls, aiding.mag);
  const Vector3 h = horizontalUnit(s.mag_l);
  Vector3 mix;
  mix.setScaMulVecAddScaMulVec(c, s.m0_proj_def, 1.0 - c, h);
  s.m0_proj_def = horizontalUnit(mix);
  const Vector3& ml = s.mag_l;
  s.magFieldDipAngleRad = (1.0 - c) * std::atan2(ml[2], std::sqrt(ml[0] * ml[0] + ml[1] * ml[1])) +
                          c * s.magFieldDipAngleRad;
  s.normMag = (1.0 - c) * ml.l2Norm() + c * s.normMag;

  // 6: target axis.
  Vector3 ax(p.axis_redef);
  // Near the magnetic poles the horizontal field is too weak to give a heading, so a steep dip
  // leaves the axis unchanged.
  if (p.doMagAidedUpdate && p.doRedefine && std::fabs(s.magFieldDipAngleRad) <= p.magVerticalAngle) {
    // w is the share of the present heading that is kept. Each enabled reason multiplies it by its
    // factor: 0.99 alone moves the axis by 1 % of the deviation per step, while 1 means no pull.
    double w = 1.0;
    if (p.doRedefineTemporal) w *= p.c_redefine_temporal;
    Vector3 d;
    d.setVecSubVec(s.m0_proj_def, nRef);
    if (p.doRedefineDelta_x0 && d.l2Norm() > p.delta_x0_threshold) w *= p.c_redefine_delta_x0;
    if (p.doRedefineSdHeading) {
      double v = 0.0;
      for (int col = 0; col < 12; ++col) {
        // The third row of R_ls turns the orientation error into L; the squared length over the
        // columns is the heading variance, compared with a squared threshold.
        const double z = R_ls(2, 0) * s.sQx(9, col) + R_ls(2, 1) * s.sQx(10, col) + R_ls(2, 2) * s.sQx(11, col);
        v += z * z;
      }
      if (v > p.sdHeadingThresholdRad * p.sdHeadingThresholdRad) w *= p.c_redefine_sdHeading;
    }
    if (p.doRedefineSpatial) {
      Vector3 wl;
      wl.setMatMulVec(R_ls, sensorData.gyr);
      const double wz = std::fabs(wl[2]);
      if (wz >= p.omegaRedefMinRad) w *= std::exp(-wz * wz / p.omegaRedefTypicalRad);
    }
    double fM = 0.0;
    if (!p.doRedefineMagDist) {
      if (s.sdMagVar > std::max(p.magDist_threshold * p.sd_w_mag_temporal_max, p.sd_w_mag_temporal_min))
        fM = 1.0;
      else
        fM = s.normMag > p.magDistNorm_max ? 1.0 : 0.0;
    }
    // A disturbed field gives fM = 1, which overrides every factor in w and stops the pull.
    const double cw = std::max(w, fM);
    Matrix3x3 Rz;
    Rz.setRotateZ(p.declination_angle_rad);
    Vector3 turned;
    turned.setMatMulVec(Rz, d);
    Vector3 sum;
    sum.setVecAddScaMulVec(p.axis_redef, 1.0 - cw, turned);
    ax = horizontalUnit(sum);
  }

  // 7: the frame of the axis.
  const Vector3 z(0.0, 0.0, 1.0);
  const Vector3& a = p.axis_redef;
  Vector3 e1, e2, t;
  // The axis may stand for x or for y of the frame. For y, (0, 1, 0) × z gives e1 = (1, 0, 0); for
  // x, z × (1, 0, 0) gives e2 = (0, 1, 0). Either way an unchanged axis leads to the identity.
  if (a[1] > std::max(a[0], 0.0) && a[2] <= a[1]) {
    t.setVecCrossVec(ax, z);
    e1.setNormalizeVec(t);
  } else {
    t.setVecCrossVec(z, ax);
    e2.setNormalizeVec(t);
    t.setVecCrossVec(e2, z);
    e1.setNormalizeVec(t);
  }
  t.setVecCrossVec(z, e1);
  e2.setNormalizeVec(t);
  t.setVecCrossVec(e2, z);
  e1.setNormalizeVec(t);
  Matrix3x3 Rm;
  for (int j = 0; j < 3; ++j) Rm(0, j) = e1[j], Rm(1, j) = e2[j], Rm(2, j) = z[j];

  // 8, 9: rate limit and the redefinition rotation.
  const double psi = std::atan2(Rm(1, 0), Rm(0, 0));
  // Limits the turn per step and keeps its sign: for psi = 0.05 and a limit of 0.01, Rm is turned
  // back by 0.04.
  const double L = psi < 0.0 ? -p.maxRedefAngleRad : p.maxRedefAngleRad;
  if (std::fabs(psi) > std::fabs(L)) {
    Matrix3x3 Rz, limited;
    Rz.setRotateZ(L - psi);
    limited.setMatMulMat(Rz, Rm);
    Rm = limited;
  }
  s.q_redefine.setRmat(Rm);

  // 10, 11: the projected reference and the reference field.
  if (!p.doMagAidedUpdate || (!p.doRedefine && p.convergeNorthWithoutRedefine)) {
    s.m0_proj_def = nRef;
  } else {
    // The tracked direction turns with the frame that correct() is about to redefine, or the same
    // deviation would be corrected again in the next step.
    t.setMatMulVec(Rm, s.m0_proj_def);
    s.m0_proj_def = t;
  }
  const double ref2 = p.m0[0] * p.m0[0] + p.m0[1] * p.m0[1];
  // Scales the reference direction to the averaged horizontal field. mag_avg is still that of an
  // earlier sample, as doMagAidedUpdate runs later; a reference without a horizontal part gives 0
  // instead of a division by zero.
  const double k = ref2 > 0.0 ? std::sqrt((s.mag_avg[0] * s.mag_avg[0] + s.mag_avg[1] * s.mag_avg[1]) / ref2) : 0.0;
  s.m0_def = Vector3(k * nRef[0], k * nRef[1], s.x_mag[2]);
}

// ---- Clipping recovery and sample mixing ---------------------------------------------------------

bool Fusa3iFilter::clipHandler(Matrix3x3& gyrNoise, Matrix3x3& accNoise) {
  const Fusa3iParams& p = *params;
  gyrNoise = p.sQvGyr;
  accNoise = p.sQvAcc;
  if (sensorData.clipAcc == 0 && sensorData.clipGyr == 0) return false;
  if (sensorData.clipGyr == 0) {
    for (int i = 0; i < 3; ++i)
      if (sensorData.clipAcc & (1u << i)) accNoise(i, i) += p.f_acc_oor * p.accRange;
    return true;
  }
  if (!(p.doClipSolve && clipSolve(gyrNoise))) {
    gyrNoise = p.sQvGyr;
    // gyrRange is in degrees per second and the noise in radians: a range of 2000 corresponds to
    // about 34.9.
    const double g = p.f_gyr_oor * p.gyrRange * kDegToRad;
    for (int i = 0; i < 3; ++i) gyrNoise(i, i) += g;
  }
  const double a = p.f_acc_oor * p.accRange;
  for (int i = 0; i < 3; ++i) accNoise(i, i) += a;
  return true;
}

bool Fusa3iFilter::clipSolve(Matrix3x3& gyrNoise) {
  // The problem the hook assembles; its solver provides no replacement rate.
  const Fusa3iParams& p = *params;
  const double dt = p.sampleTime;
  const Vector3& m = aiding.mag;
  const Vector3& mp = state.mag_s_prev;
  VectorF<6> y;
  MatrixF<6, 3> H;
  MatrixF<6, 6> R;
  Matrix3x3 mx;
  mx.setMcrossVec(m);
  H.setSub_zero(0, 0, 6, 3);
  R.setSub_zero(0, 0, 6, 6);
  // A field fixed in L changes in a turning sensor by m × rate per second, so the matrix links the
  // rate to the field difference in y.
  H.setSub_mat(mx, 0, 0, 3, 3, 0, 0);
  H.setSub_identity(1.0, 3, 0, 3, 3);
  const double dn = std::fabs(m.l2Norm() - mp.l2Norm()) * p.f_clipSolve_boost[1] + p.f_clipSolve_boost[2];
  for (int i = 0; i < 3; ++i) {
    y[i] = (m[i] - mp[i]) / dt;
    y[3 + i] = sensorData.gyr[i];
    R(i, i) = dn;
    const bool clipped = (sensorData.clipGyr & (1u << i)) != 0;
    R(3 + i, 3 + i) = (clipped ? p.f_clipSolve_boost[0] : 0.0) + (clipped ? 0.0 : p.sQvGyr(i, i));
  }
  Vector3 rate;
  solveClipSolve(rate, H, y, R);
  (void)gyrNoise;
  return false;
}

void Fusa3iFilter::solveClipSolve(Vector3& rate, const Matrix&, const Vector&, const Matrix&) {
  rate = Vector3(0.0, 0.0, 0.0);
}

void Fusa3iFilter::getClipSolveSdi(Quaternion& dq, Matrix3x3& noise, bool& repaired) {
  repaired = false;
  const double dt = params->sampleTime;
  const Vector3& m = aiding.mag;
  const Vector3& mp = state.mag_s_prev;
  Vector3& cs = state.clipSolve_state;
  const double nm = m.l2Norm(), np = mp.l2Norm();
  // Compares with the smoothed length and the change stored by the previous call, so it has to
  // come before both are overwritten below.
  const bool disturbed = std::fabs(cs[0] - nm) > 0.2 || cs[1] > 7.85 * dt;
  cs[0] = cs[0] == 0.0 ? (np + nm) / 2.0 : 0.997 * cs[0] + 0.003 * nm;
  if (sensorData.clipGyr != 0 && nm > 0.0 && np > 0.0) {
    // The assembled problem has no solver that replaces a rate: the zero result stands.
    Vector3 rate;
    solveClipSolve(rate, Matrix(), Vector(), Matrix());
  }
  cs[1] = std::fabs(nm - np);
  cs[2] = disturbed ? 0.0 : 1.0;
  dq = sensorData.dq;
  (void)noise;
}

void Fusa3iFilter::mixSamples(const Quaternion& qA, const Quaternion& qB, Quaternion& qOut) {
  qOut = qA.selfMulQuat(qB);
}

// Takes the bias out of the increment to first order, as predict() does, and appends the result to
// q.
void Fusa3iFilter::mixSamples(const Quaternion& q, const Quaternion& dq, const Vector& bias, double dt,
                              Quaternion& qOut, Quaternion& dqOut) {
  Vector3 w;
  calcCalGyr(w, dq, dt);
  MatrixF<4, 3> J;
  ::jacobianBiasDq(w, dt, J);
  double d[4] = {dq.w, dq.x, dq.y, dq.z};
  for (int r = 0; r < 4; ++r) d[r] -= J(r, 0) * bias[0] + J(r, 1) * bias[1] + J(r, 2) * bias[2];
  Quaternion out(d);
  out.setNormalizeSelf();
  dqOut = out;
  qOut = q.selfMulQuat(out);
}

void Fusa3iFilter::mixSamples(const Quaternion& qA, const Quaternion& qB, const Vector& vA, const Vector& vB,
                              double s, Quaternion& qOut, Vector& vOut) {
  qOut = qA.selfMulQuat(qB);
  Vector3 sv(s * vA[0], s * vA[1], s * vA[2]);
  // The rotation qOut is complete before the scaled first vector is turned by it and the second
  // one added.
  vOut.setRotateVecByQuatAddVec(sv, qOut, vB);
}

void Fusa3iFilter::mixSamples(const Quaternion& q, const Vector& v, const Fusa3iSensorData& data, const Vector& bias,
                              const Vector& vB, double f, Quaternion& qOut, Vector& vOut, Quaternion& dqOut) {
  // Written this way a NaN rate also ends here. q and v pass through, and dqOut is left as the
  // caller set it.
  if (!(f > 0.0)) {
    qOut = q;
    vOut = v;
    return;
  }
  mixSamples(q, data.dq, bias, 1.0 / f, qOut, dqOut);
  // Multiplying by the rate turns the velocity increment into an acceleration: at f = 100 a dv of
  // 0.0981 becomes 9.81.
  Vector3 fv(f * data.dv[0], f * data.dv[1], f * data.dv[2]);
  vOut.setRotateVecByQuatAddVec(fv, qOut, vB);
}

}  // namespace zorvek
