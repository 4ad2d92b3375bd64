// Derivation of the ready-to-run 3i parameter set.
#include <cmath>
#include <limits>
#include <string>

#include "fusa3ifixedparams.h"
#include "fusa3iparams.h"
#include "fusa3iscenarioparams.h"
#include "fusacommon.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "hardwareparams.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

// Degrees to radians: the factor on each angular input below that arrives in degrees.
constexpr double d = 0.017453292519943295;

// The two parts are joined without a separator, so each reason passed in starts with its own
// space.
[[noreturn]] void refuse(const std::string& what, const std::string& why) { throw ZvException(256, what + why); }

// ratio truncated toward zero into [0, limit]; anything else is refused naming the input.
double checkedTrunc(double ratio, double limit, const char* name) {
  // The fraction of a sample is dropped: 1.0 s at a period of 0.4 s is 2.5, which becomes 2.
  const double t = std::trunc(ratio);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(t >= 0.0 && t <= limit)) refuse(name, " gives a sample count outside 0 to " + std::to_string(limit));
  return t;
}

// A standard deviation an update divides by: positive and finite.
double divisor(double v, const char* name) {
  // Passes the value through unchanged, so the check can wrap an expression right where it is
  // used.
  if (!(std::isfinite(v) && v > 0.0)) refuse(name, " gives a noise figure that is zero or not finite");
  return v;
}

// Turns a time constant and the period into the pole kept by the filter steps; the second
// coefficient is dropped.
double pole(double tau, double T) {
  double a = 0.0, b = 0.0;
  getFirstOrderLowpassFilterCoefs(tau, 0.0, T, a, b);
  return a;
}

// The matrix is reset first so that only the three diagonal entries carry values, even when the
// set is initialized a second time.
void diag3(Matrix3x3& m, double a, double b, double c) {
  m.setIdentity(0.0);
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c;
}

}  // namespace

// Derives the values in numbered sections, and the order matters: the period feeds nearly every
// section, the zero-rotation threshold needs the gyroscope noise, and the boost section needs the
// magnetic switches. Members are assigned as they are derived, so a refusal part-way leaves the
// earlier ones changed while the step set, replaced last, is still the old one.
void Fusa3iParams::initialize(const Fusa3iScenarioParams& sc, const KtMk4HardwareParams& hw, const FusaUserParams& user,
                              const Fusa3iFixedParams& fx, const Fusa3iFilterSteps& newSteps) {
  using F = Fusa3iScenarioParams;
  // 1: period.
  if (!(std::isfinite(user.sampleRate) && user.sampleRate > 0.0))
    refuse("sampleRate", " must be positive and finite");
  const double T = 1.0 / user.sampleRate;
  // The root of the period scales noise densities to one sample: 100 Hz gives T = 0.01 and s =
  // 0.1.
  const double s = std::sqrt(T);
  sampleTime = T;

  // 2: sensor noise.
  diag3(sQvAcc, divisor(hw.ndAcc[0] / s, "ndAcc"), divisor(hw.ndAcc[1] / s, "ndAcc"),
        divisor(hw.ndAcc[2] / s, "ndAcc"));
  // Density over the root of the period is the deviation of one sample. At 100 Hz, dividing by 0.1
  // makes it ten times the density; the gyroscope figures are also converted from degrees.
  diag3(sQvGyr, divisor(d * hw.ndGyr[0] / s, "ndGyr"), divisor(d * hw.ndGyr[1] / s, "ndGyr"),
        divisor(d * hw.ndGyr[2] / s, "ndGyr"));
  c_gyrBias = Vector3(1.0, 1.0, 1.0);
  double qb[3];
  // Growth of the bias deviation over one sample. With T = 0.01 and a time constant of 300, s is
  // 0.1 and the root of 3/300 is 0.1, so the result is d * 0.01 * the coefficient. These figures
  // skip the divisor check, so a zero coefficient is accepted.
  for (int i = 0; i < 3; ++i) qb[i] = d * s * hw.biasCoeffGyr[i] * std::sqrt(3.0 / hw.biasTauGyr[i]);
  diag3(sQwGyrBias, qb[0], qb[1], qb[2]);
  sQw_mag.setIdentity(sc.sd_w_mag);

  // 3: accelerometer and gyroscope filters.
  tau_acc = sc.tau_acc;
  c_acc = pole(tau_acc, T);
  f_gyr_dynamic = sc.f_gyr_dynamic;
  f_gyrLPF_dynamic = fx.f_gyrLPF_dynamic;
  // This decay factor is computed directly rather than through pole(): T = 0.01 with a time
  // constant of 1 gives about 0.990.
  c_f_gyrLPF_dynamic = std::exp(-T / fx.tau_f_gyrLPF_dynamic);

  // 4: ranges and clipping.
  gyrRange = hw.clipGyr;
  accRange = hw.clipAcc;
  doClipSolve = sc.flag(F::DoClipSolve);
  f_acc_oor = sc.f_acc_clip;
  f_gyr_oor = sc.f_gyr_clip;
  for (int i = 0; i < 4; ++i) f_clipSolve_boost[i] = sc.f_clipSolve_boost[i];

  // 5: magnetic filters.
  c_mag_avg = pole(sc.tau_magavg, T);
  c_mag_var = pole(sc.tau_magvar, T);
  f_magvar = sc.f_magvar;
  // The temporal limits are multiples of the base deviation: factors of 1 and 100 on 0.001 give
  // 0.001 and 0.1.
  sd_w_mag_temporal_min = sc.f_mag_temporal_min * sc.sd_w_mag;
  sd_w_mag_temporal_max = sc.f_mag_temporal_max * sc.sd_w_mag;
  dp_boost = sc.dp_boost;
  p_mag_spat = sc.p_mag_spat;
  c_vel = pole(sc.tau_vel, T);
  sQw_mag_spat.setIdentity(sc.sd_w_mag_spat);
  c_mag_max = pole(sc.tau_mag_max, T);
  c_mag_local = pole(sc.tau_mag_local, T);

  // 6: heading redefinition.
  doRedefine = sc.flag(F::DoRedefine);
  doRedefineTemporal = sc.flag(F::DoRedefineTemporal);
  doRedefineDelta_x0 = sc.flag(F::DoRedefineDelta_x0);
  doRedefineSdHeading = sc.flag(F::DoRedefineSdHeading);
  doRedefineSpatial = sc.flag(F::DoRedefineSpatial);
  doRedefineDominantMagField = sc.flag(F::DoRedefineDominantMagField);
  convergeNorthWithoutRedefine = sc.flag(F::ConvergeNorthWithoutRedefine);
  // The scenario flag is a negative one, so a cleared bit turns this redefinition on.
  doRedefineMagDist = !sc.flag(F::NoRedefineMagDist);
  c_redefine_temporal = pole(sc.tau_redefine_temporal, T);
  c_redefine_delta_x0 = pole(sc.tau_redefine_delta_x0, T);
  c_redefine_sdHeading = pole(sc.tau_redefine_sdHeading, T);
  delta_x0_threshold = sc.delta_x0_threshold;
  sdHeadingThresholdRad = d * sc.sdHeading_threshold;
  omegaRedefTypicalRad = d * sc.omegaRedefTyp;
  // A rate becomes the largest angle per sample: 50 degrees per second at 100 Hz is 0.5 degrees,
  // about 0.0087 rad.
  maxRedefAngleRad = d * sc.maxRedefRate * T;
  omegaRedefMinRad = d * sc.omegaRedefMin;

  // 7: magnetic disturbance.
  doProjectMagOnHoriPlane = fx.doProjectMagOnHoriPlane;
  // One figure for all axes: the plain mean of the three deviations.
  magStd = (hw.sdMag[0] + hw.sdMag[1] + hw.sdMag[2]) / 3.0;
  f_magDist = fx.f_magDist;
  magDistMin = fx.magDistMin;
  magDistMax = fx.magDistMax;
  magVarInputClamp = fx.magVarInputClamp;
  f_mag_magAvgVarMin = fx.f_mag_magAvgVarMin;
  f_mag_magAvgVar_exp = fx.f_mag_magAvgVar_exp;
  f_mag_gyrBiasStdMax = fx.f_mag_gyrBiasStdMax;
  f_mag_gyrBiasStdMin = fx.f_mag_gyrBiasStdMin;
  f_mag_gyrBiasStd_exp = fx.f_mag_gyrBiasStd_exp;
  f_tau_magDistAvgMin = fx.f_tau_magDistAvgMin;
  f_tau_magDistAvgMax = fx.f_tau_magDistAvgMax;
  f_tau_gyrBiasStdMin = fx.f_tau_gyrBiasStdMin;
  f_tau_gyrBiasStdMax = fx.f_tau_gyrBiasStdMax;
  tauMagAvg0 = fx.tauMagAvg0;
  magDistAvgMax = fx.magDistAvgMax;
  magDistAvgMin = fx.magDistAvgMin;
  c_magVar = std::exp(-T / fx.tauMagVar);
  gyrBiasStdMax = d * fx.gyrBiasStdMax;
  gyrBiasStdMin = d * fx.gyrBiasStdMin;
  // Two separate decay factors, each from its own time constant.
  c_magDistAvgU = std::exp(-T / fx.tauMagDistAvgU);
  c_magDistAvgD = std::exp(-T / fx.tauMagDistAvgD);

  // 8: accelerometer update.
  f_acc_dynamic = sc.f_acc_dynamic;
  doAccUpdate = sc.flag(F::DoAccUpdate);
  sQv_accLowPass.setIdentity(divisor(sc.sd_v_accLowPass, "sd_v_accLowPass"));

  // 9: divergence monitor.
  accDivMonThreshold = sc.accDivMon_threshold;
  // Seconds become whole samples: 1.0 s at 100 Hz is 100. The limit lies just below 2^64, which
  // keeps the cast to uint64_t defined.
  accDivMonIgnoreSamples = static_cast<uint64_t>(checkedTrunc(sc.accDivMon_time / T, 1.8e19, "accDivMon_time"));
  accDivMon_cDecay = pole(sc.accDivMon_tauDecay, T);
  f_acc_boost = sc.f_acc_boost;
  // The count is range-checked as a 63-bit number, then only its low 32 bits are kept. 0.5 s at
  // 100 Hz stays 50, while 2^32 + 5 would be stored as 5.
  accDivMon_samples_above_threshold_preset = static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(checkedTrunc(sc.accDivMon_time_above_threshold / T, 9.2e18,
                                         "accDivMon_time_above_threshold")) & 0xFFFFFFFFu));

  // 10: magnetometer noise and switches.
  doMagAidedUpdate = sc.flag(F::DoMagUpdate);
  double mv[3];
  // Sensor noise and the stabilising term add as squares: 0.03 and 0.04 give 0.05. One of them may
  // be zero, but not both, because the result is a divisor.
  for (int i = 0; i < 3; ++i)
    mv[i] = divisor(std::sqrt(hw.sdMag[i] * hw.sdMag[i] + sc.stab_sd_v_mag * sc.stab_sd_v_mag),
                    "sdMag and stab.sd_v_mag");
  diag3(sQvMag, mv[0], mv[1], mv[2]);
  nrMagCheck[0] = sc.nrMagCheck[0];
  nrMagCheck[1] = sc.nrMagCheck[1];
  doMagAidedVruUpdate = sc.flag(F::DoMagAidedVruUpdate);
  // The two magnetic modes exclude each other, and the aided VRU mode wins when both flags are
  // set.
  if (doMagAidedVruUpdate) doMagAidedUpdate = false;
  sQv_magAidedVru.setIdentity(divisor(fx.sd_v_mag, "sd_v_mag"));
  doMagUpdate = doMagAidedUpdate || doMagAidedVruUpdate;

  // 11: residual monitor.
  const double int32Max = 2147483647.0;
  magResThGyrBias = d * fx.magResThGyrBias;
  magResTh = fx.magResTh;
  magResWinTh = fx.magResWinTh;
  // Rounded up first, so a started sample counts in full: 0.025 s at 100 Hz is 2.5 and becomes 3.
  // Both counters share the preset.
  magResCountUpTh = magResWinCountUpTh =
      static_cast<int32_t>(checkedTrunc(std::ceil(fx.magResTimeU / T), int32Max, "magResTimeU"));
  magResCountD0 = magResWinCountD0 =
      static_cast<int32_t>(checkedTrunc(std::ceil(fx.magResTimeD / T), int32Max, "magResTimeD"));
  magResWinCountDelaySamples =
      static_cast<int32_t>(checkedTrunc(std::ceil(fx.magResWinCountDelayTime / T), int32Max, "magResWinCountDelayTime"));
  magResWinTime = fx.magResWinTime;

  // 12, 13: zero rotation and stillness.
  zruThreshold = sc.f_zruThreshold;
  zruDuration = sc.zruDuration;
  // The scenario flag can only force this on; when it is clear the fixed parameters decide.
  // Section 15 may still turn it on.
  doCZruUpdate = sc.flag(F::DoCZruUpdate) ? true : fx.doContinuousZruUpdate;
  nrZruCheck = fx.nrZruCheck;
  sigmaDqZruThreshold = fx.sigmaDqZruThreshold;
  sigmaDvZruThreshold = fx.sigmaDvZruThreshold;
  accMaxStillness = fx.accMaxStillness;
  stillnessDetectionRate = fx.stillnessDetectionRate;
  omegaMaxStillness = d * fx.omegaMaxStillness;
  m_gyrBiasUncertaintyThreshold = fx.gyrBiasUncertainty_th;
  for (int i = 0; i < 3; ++i) {
    // Half of the rotation noise gathered over one sample, in radians.
    sigmaDq[i] = (d * s / 2.0) * hw.ndGyr[i];
    // Stored already squared, so it has to be compared with a squared quantity: a factor of 3 on a
    // sigma of 0.001 gives 0.000009.
    sigmaDqStillness[i] = (sigmaDqZruThreshold * sigmaDq[i]) * (sigmaDqZruThreshold * sigmaDq[i]);
    sigmaDv[i] = s * hw.ndAcc[i];
    sigmaDvStillness[i] = (sigmaDvZruThreshold * sigmaDv[i]) * (sigmaDvZruThreshold * sigmaDv[i]);
  }

  // 14: accelerometer auto-calibration.
  doAccAutoCalibration = fx.doAccelerometerAutoCalibration;
  accCalOmegaStillnessRad = d * fx.accCalOmegaStillness;
  accCalIgnoreTime = fx.accCalIgnoreTime;
  // Holds a cosine, not an angle: 60 degrees is stored as 0.5, and a wider angle gives a smaller
  // value.
  accCalInclinationThresholdRad = std::cos(d * fx.accCalInclinationThreshold);
  accCalMaxUpdates = fx.accCalMaxUpdates;
  accCalFusaCorrectionThresholdRad = d * fx.accCalFusaCorrectionThreshold;
  accCalLowPassEstimationTime = fx.accCalLowPassEstimationTime;
  accCalPosNegEstimationTime = fx.accCalPosNegEstimationTime;
  accCalMaxGainDiffSanityCheck = fx.accCalMaxGainDiffSanityCheck;
  // Bit 0 stands for Z, bit 1 for Y and bit 2 for X, so a bitfield of 5 enables Z and X.
  accCalGainPosNegEnabledZ = (fx.accCalEnableGainBitfield & 1) != 0;
  accCalGainPosNegEnabledY = (fx.accCalEnableGainBitfield & 2) != 0;
  accCalGainPosNegEnabledX = (fx.accCalEnableGainBitfield & 4) != 0;
  doAccDivergenceSensorFrame = fx.doAccDivergenceSensorFrame;

  // 15: accelerometer boost.
  m_doAccDivMon_alternative = fx.doAccDivMon_alternative;
  m_initial_f_acc_boost_max = fx.initial_f_acc_boost_max;
  m_initial_f_acc_boost_min = fx.initial_f_acc_boost_min;
  m_f_acc_boost_decrease_time = fx.f_acc_boost_decrease_time;
  m_f_acc_boost_increase_time = fx.f_acc_boost_increase_time;
  // Slope across the boost range: from 2 to 10 in a time of 4 gives 2 per unit of time. It is not
  // scaled by the sample period.
  m_f_acc_boost_delta_increase = (m_initial_f_acc_boost_max - m_initial_f_acc_boost_min) / m_f_acc_boost_increase_time;
  m_f_acc_boost_delta_decrease = (m_initial_f_acc_boost_max - m_initial_f_acc_boost_min) / m_f_acc_boost_decrease_time;
  m_accDivMon_threshold_highBoost = fx.accDivMon_threshold_highBoost;
  // With the alternative monitor, continuous zero-rotation updates follow the aided VRU mode
  // unless already on. This relies on sections 10 and 12 having run.
  if (!doCZruUpdate && m_doAccDivMon_alternative) doCZruUpdate = doMagAidedVruUpdate;

  // 16, 17: validity and stored values.
  validity_accThreshold = sc.validity_accThreshold;
  validity_magThreshold = sc.validity_magThreshold;
  validity_gyroBiasThreshold = sc.validity_gyroBiasThreshold;
  validity_angularUncertaintyThreshold = sc.validity_angularUncertaintyThreshold;
  storedGyrBias = user.storedGyrBias;
  // Accelerometer corrections start neutral, with zero bias and unit gain; only the gyroscope bias
  // comes from the user parameters.
  storedAccBias = Vector3(0.0, 0.0, 0.0);
  storedAccGain = Vector3(1.0, 1.0, 1.0);
  initialConditions.sd_init_acc = sc.initialConditions.sd_init_acc;
  initialConditions.sd_init_gyrBias = sc.initialConditions.sd_init_gyrBias;
  initialConditions.sd_init_mag = sc.initialConditions.sd_init_mag;
  initialConditions.sd_init_magvar = sc.initialConditions.sd_init_magvar;
  initialConditions.sd_init_orient = sc.initialConditions.sd_init_orient;

  // 18 to 22: position, magnetic reference, frame rotation, earth rotation, gravity.
  storedLatLongAlt = user.storedLatLongAlt;
  // Runs before the position is split up, so everything below works on what the check leaves in
  // the member.
  latLongAltSanityCheck(storedLatLongAlt);
  const double lat = storedLatLongAlt[0], lon = storedLatLongAlt[1], alt = storedLatLongAlt[2];
  const double delta = d * estimateDeclination(user.storedYear, user.storedMonth, user.storedDay, lat, lon, alt);
  declination_angle_rad = delta;
  // Horizontal unit vector with north on the second axis: zero declination gives (0, 1, 0).
  m0 = Vector3(std::sin(delta), std::cos(delta), 0.0);
  {
    Matrix3x3 Rz;
    Rz.setRotateZ(delta);
    Vector3 a;
    a.setMatMulVec(Rz, m0);
    // A rotation keeps the unit length of m0, so normalizing only removes rounding.
    axis_redef.setNormalizeVec(a);
  }
  {
    Matrix3x3 r;
    r.setIdentity(0.0);
    // Maps (north, west, up) to (-west, north, up), so pure north (1, 0, 0) becomes (0, 1, 0).
    r(0, 1) = -1.0, r(1, 0) = 1.0, r(2, 2) = 1.0;
    q_NWU2ENU.setRmat(r);
  }
  RnMagUpdate.setIdentity(1.0);
  // Clears the vertical entry, so multiplying (x, y, z) by this matrix gives (x, y, 0).
  RnMagUpdate(2, 2) = 0.0;
  Vector3 nwu;
  computeEarthRotationInLtp(lat, nwu);
  // Needs q_NWU2ENU, which is why the frame rotation is set up first.
  earthRotation_l.setRotateVecByQuat(nwu, q_NWU2ENU);
  double g = 0.0;
  // This method does not assign doFixedGravity; it uses the value the object already holds. The
  // user's magnitude is negated because the third axis points up, while the computed value is used
  // with the sign it comes with.
  if (doFixedGravity)
    g = -user.gravityMagnitude;
  else
    gravityIgf1980(storedLatLongAlt, g);
  gravity_l = Vector3(0.0, 0.0, g);

  // 23 to 25: remaining values and switches.
  f_zruNoise = sc.f_zruNoise;
  f_cZruNoise = divisor(sc.f_cZruNoise, "f_cZruNoise");
  magDist_threshold = sc.magDist_threshold;
  magVerticalAngle = d * sc.magVerticalAngle;
  magDistNorm_max = sc.magDistNorm_max;
  // Already a number of samples, so it is not divided by the period.
  cZruSamplesThreshold = static_cast<uint64_t>(checkedTrunc(sc.cZruSamplesThreshold, 1.8e19, "cZruSamplesThreshold"));
  // Uses the noise of the first axis for all: 0.01 with a threshold of 6 gives 0.06 squared, or
  // 0.0036. It must follow sections 2 and 12.
  zruGyrThresholdSquared = (sQvGyr(0, 0) * zruThreshold) * (sQvGyr(0, 0) * zruThreshold);
  doIcc = sc.flag(F::DoIcc);
  doOrvInUse = sc.flag(F::DoOrvInUse);

  // 26: filter steps.
  setFilterSteps(newSteps.duplicate());
}

}  // namespace zorvek
