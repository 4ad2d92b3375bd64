// Derivation of the ready-to-run 700 parameter set.
#include <cmath>
#include <string>

#include "fusa700fixedparams.h"
#include "fusa700params.h"
#include "fusa700scenarioparams.h"
#include "fusacommon.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "hardwareparams.h"
#include "paramderivation.h"

namespace zorvek {

namespace {

// Radians per degree.
constexpr double kDeg700 = 0.017453292519943295;

// Checks the size before v[0] is read, so an empty vector is reported by name. Further elements
// are ignored.
double firstOf700(const Vector& v, const char* name) {
  if (v.size < 1) paramderive::refuseInput(name, " has no elements");
  return v[0];
}

}  // namespace

// Fills the set step by step, and the order matters: the period feeds nearly every later step, sR
// needs sQwGyr, and the vertical-reference switch overrides doMagUpdate. Members are written
// directly, so a refused input leaves the earlier steps applied.
void Fusa700Params::initialize(const Fusa700ScenarioParams& sc, const KtMk4_700HardwareParams& hw,
                               const FusaUserParams& user, const Fusa700FixedParams& fx,
                               const Fusa700FilterSteps& newSteps) {
  using F = Fusa700ScenarioParams;
  using paramderive::divisorNoise;
  using paramderive::lowpassPole;
  using paramderive::nearestCount;
  using paramderive::setDiagonal3;
  const double d = kDeg700;

  // 1: period.
  if (!(std::isfinite(user.sampleRate) && user.sampleRate > 0.0))
    paramderive::refuseInput("sampleRate", " must be positive and finite");
  const double T = 1.0 / user.sampleRate;
  // Noise densities are divided by this root to give a deviation per sample. At 100 Hz, T is 0.01
  // and s is 0.1, so the deviation is ten times the density.
  const double s = std::sqrt(T);
  sampleTime = T;

  // 2: inertial process noise.
  setDiagonal3(sQwAcc, hw.ndAcc[0] / s, hw.ndAcc[1] / s, hw.ndAcc[2] / s);
  setDiagonal3(sQwGyr, d * hw.ndGyr[0] / s, d * hw.ndGyr[1] / s, d * hw.ndGyr[2] / s);
  double qb[3];
  // The bias step grows with the root of the period and shrinks with a longer tau. With T = 0.01
  // and a tau of 300, the factors are 0.1 and 0.1, so the step is a hundredth of the coefficient,
  // in radians.
  for (int i = 0; i < 3; ++i) qb[i] = d * hw.biasCoeffGyr[i] * s * std::sqrt(3.0 / hw.biasTauGyr[i]);
  setDiagonal3(sQwGyrBias, qb[0], qb[1], qb[2]);

  // 3: accelerometer bias.
  f_accBiasBoost = fx.f_accBias_boost;
  // The first coefficient and the first tau serve all three axes. The boost is added to the noise,
  // not multiplied with it.
  sQwAccBias.setIdentity(hw.biasCoeffAcc[0] * std::sqrt(10.1115 * T / firstOf700(hw.biasTauAcc, "biasTauAcc")) +
                         fx.f_accBias_boost);

  // 4: clipping.
  gyrRangeDeg = hw.clipGyr;
  gyrOorBoost = sc.f_gyr_clip;
  accRange = hw.clipAcc;
  accClipBoost = sc.f_acc_clip;
  c_accBiasDecay = fx.c_accBias_decay;

  // 5: magnetometer switch and filters.
  doMagUpdate = sc.flag(F::MagFieldUpdate);
  c_magAvg = lowpassPole(sc.tau_magavg, T);
  f_velThresholdMag = fx.vel_threshold_mag;
  f_magVar = sc.f_magvar;
  // The two limits are factors of sd_w_mag, not absolute figures: 0.5 and 2 with a deviation of
  // 0.01 give 0.005 and 0.02.
  sd_w_mag_temporal_min = sc.f_mag_temporal_min * sc.sd_w_mag;
  sd_w_mag_temporal_max = sc.sd_w_mag * sc.f_mag_temporal_max;
  dp_boost = sc.dp_boost;
  p_mag_spat = sc.p_mag_spat;
  c_vel = lowpassPole(sc.tau_vel, T);
  sQw_mag_spat.setIdentity(sc.sd_w_mag_spat);
  c_mag_max = lowpassPole(sc.tau_mag_max, T);

  // 6: magnetometer noise.
  sdMag = hw.sdMag;
  // Sensor noise and the stabilising term combine as a root of summed squares, so 0.003 and 0.004
  // give 0.005. An axis is refused only if the combined value is unusable; one term alone may be
  // zero.
  double mv[3];
  for (int i = 0; i < 3; ++i)
    mv[i] = divisorNoise(std::sqrt(sdMag[i] * sdMag[i] + sc.stab_sd_v_mag * sc.stab_sd_v_mag),
                         "sdMag and stab.sd_v_mag");
  setDiagonal3(sQvMag, mv[0], mv[1], mv[2]);
  nrMagCheck[0] = sc.nrMagCheck[0];
  nrMagCheck[1] = sc.nrMagCheck[1];

  // 7: satellite and barometer.
  gnssPositionAccuracyThreshold = sc.gnssPositionAccuracyThreshold;
  doGnssUpdate = sc.flag(F::GnssUpdate);
  c_baroAdaptation = sc.c_baroadaptation;
  gnssCoastingTime = sc.gnssCoastingTime;
  gnssOutageTimeThreshold = sc.gnssOutageThreshold;
  updateLocalConstant = sc.gnssLocalConstant;
  doBaroUpdate = sc.flag(F::BarometerUpdate);
  if (sQwBarometer.rows != 1 || sQwBarometer.cols != 1) sQwBarometer = Matrix(1, 1);
  // A zero barometer figure is replaced by 2.0, where the other divisor noises are refused.
  sQwBarometer(0, 0) = hw.sdBarometer == 0.0 ? 2.0 : hw.sdBarometer;

  // 8: vehicle motion.
  doHolonomicConstraintUpdate = sc.flag(F::HolonomicUpdate);
  // Checked even when the holonomic update is switched off, so the profile needs a usable
  // sd_holonomic in either case.
  sQwHolonomic.setIdentity(divisorNoise(sc.sd_holonomic, "sd_holonomic"));
  velocityHolonomic = sc.velocity_holonomic;
  velocityZeroRotation = sc.velocity_zero_rotation;
  nrHoloCheck = fx.nrHoloCheck;

  // 9: user vector.
  n_s = user.n_s;

  // 10: acceleration and zero-rotation noise.
  sd_vAccLowPass = divisorNoise(sc.sd_v_accLowPass, "sd_v_accLowPass");
  cZruSamplesThreshold = sc.cZruSamplesThreshold;
  f_cZruNoise = sc.f_cZruNoise;
  // Called for the check alone; the returned value is dropped. It tests the products that become
  // the diagonal of sR, and relies on step 2 having set sQwGyr for this period.
  for (int i = 0; i < 3; ++i) divisorNoise(f_cZruNoise * sQwGyr(i, i), "f_cZruNoise and ndGyr");
  sR.setScaMulMat(f_cZruNoise, sQwGyr);

  // 11: accelerometer divergence monitor.
  accDivMonThreshold = sc.accDivMon_threshold;
  doAccUpdate = sc.flag(F::DoAccUpdate);
  // Seconds become samples: 0.5 s at T = 0.01 gives 50.
  accDivMonSamples = nearestCount(sc.accDivMon_time / T, "accDivMon_time");
  accDivMonCDecay = lowpassPole(sc.accDivMon_tauDecay, T);
  f_accBoost = sc.f_acc_boost;
  accDivMonSamplesAboveThresholdPreset =
      nearestCount(sc.accDivMon_time_above_threshold / T, "accDivMon_time_above_threshold");
  c_acc = lowpassPole(sc.tau_acc, T);

  // 12: stored values and initial conditions.
  storedGyrBias = user.storedGyrBias;
  // Copied member by member, so a deviation added to the initial conditions needs a line here too.
  initialConditions.sd_init_acc = sc.initialConditions.sd_init_acc;
  initialConditions.sd_init_accBias = sc.initialConditions.sd_init_accBias;
  initialConditions.sd_init_mag = sc.initialConditions.sd_init_mag;
  initialConditions.sd_init_gyrBias = sc.initialConditions.sd_init_gyrBias;
  initialConditions.sd_init_magVar = sc.initialConditions.sd_init_magVar;
  initialConditions.sd_init_orient = sc.initialConditions.sd_init_orient;
  initialConditions.sd_init_pos = sc.initialConditions.sd_init_pos;
  initialConditions.sd_init_vel = sc.initialConditions.sd_init_vel;

  // 13, 14: position and magnetic reference.
  storedLatLongAlt = user.storedLatLongAlt;
  // Comes first because the declination below is estimated from this position.
  latLongAltSanityCheck(storedLatLongAlt);
  const double delta = d * estimateDeclination(user.storedYear, user.storedMonth, user.storedDay, storedLatLongAlt[0],
                                               storedLatLongAlt[1], storedLatLongAlt[2]);
  declinationAngleRad = delta;
  // A horizontal unit vector: zero declination gives (0, 1, 0), and 10 degrees gives about (0.174,
  // 0.985, 0).
  projectedMagEarth = Vector3(std::sin(delta), std::cos(delta), 0.0);
  // The zero removes the third component of a vector this matrix is applied to.
  setDiagonal3(RnMagUpdate, 1.0, 1.0, 0.0);

  // 15: magnetic disturbance.
  doProjectMagOnHoriPlane = fx.doProjectMagOnHoriPlane;
  // The same figure also goes to f_magDist in step 17, and the two f_mag_magAvgVar figures below
  // are likewise stored twice. Each copy has its own key, so a change must cover both.
  fMagDist = fx.f_magDist;
  magDistMin = fx.magDistMin;
  magDistMax = fx.magDistMax;
  // Not to be confused with c_mag_var below, which comes from the scenario's tau_magvar. With T =
  // 0.01 and a tau of 1 the pole is about 0.990; a tau of zero gives 0, which keeps no memory.
  c_magVar = std::exp(-T / fx.tauMagVar);
  c_mag_var = lowpassPole(sc.tau_magvar, T);
  magVarInputClamp = fx.magVarInputClamp;
  fMagMagAvgVarMin = fx.f_mag_magAvgVarMin;
  fMagMagAvgVarExp = fx.f_mag_magAvgVar_exp;
  gyrBiasStdMax = d * fx.gyrBiasStdMax;
  gyrBiasStdMin = d * fx.gyrBiasStdMin;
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
  c_magDistAvgU = std::exp(-T / fx.tauMagDistAvgU);
  c_magDistAvgD = std::exp(-T / fx.tauMagDistAvgD);
  doAccDivSensorFrame = fx.doAccDivergenceSensorFrame;

  // 16: magnetometer-aided vertical reference.
  doMagAidedVruUpdate = sc.flag(F::DoMagAidedVruUpdate);
  // Overrides the switch set in step 5, so it must stay after it: the aided vertical reference and
  // the ordinary magnetometer update do not run together.
  if (doMagAidedVruUpdate) doMagUpdate = false;
  sQvMagAidedVru = fx.sd_v_mag;
  sQv_magAidedVru.setIdentity(divisorNoise(fx.sd_v_mag, "sd_v_mag"));

  // 17: magnetic residual monitor.
  magResThGyrBias = d * fx.magResThGyrBias;
  magResTh = fx.magResTh;
  magResWinTh = fx.magResWinTh;
  f_magDist = fx.f_magDist;
  // Rounds up so that the count covers at least the given time: 0.255 s at T = 0.01 is 25.5 and
  // becomes 26. The plain and the window counter share the value.
  magResCountUpTh = magResWinCountUpTh = std::ceil(fx.magResTimeU / T);
  magResCountD0 = magResWinCountD0 = std::ceil(fx.magResTimeD / T);
  magResWinCountDelaySamples = std::ceil(fx.magResWinCountDelayTime / T);
  // Remains a time, while the delay above is converted to samples.
  magResWinTime = fx.magResWinTime;

  // 18: magnetometer level.
  magStd = (hw.sdMag[0] + hw.sdMag[1] + hw.sdMag[2]) / 3.0;
  f_mag_magAvgVarMin = fx.f_mag_magAvgVarMin;
  f_mag_magAvgVar_exp = fx.f_mag_magAvgVar_exp;

  // 19: stillness.
  nrZruCheck = fx.nrZruCheck;
  doCZruUpdate = sc.flag(F::DoContinuousZruUpdate);
  omegaMaxStillnessRad = d * fx.omegaMaxStillness;
  accMaxStillness = fx.accMaxStillness;
  stillnessDetectionRate = fx.stillnessDetectionRate;
  gyrBiasUncertainty_th = fx.gyrBiasUncertainty_th;
  for (int i = 0; i < 3; ++i) {
    // The noise of one sample's angle, halved. The rate noise of step 2 is density / s, and times
    // T this gives density * s; a density of 0.01 at T = 0.01 yields about 8.73e-6.
    sigmaDq[i] = (d * s / 2.0) * hw.ndGyr[i];
    // Holds the square of threshold times sigma, so a threshold of 3 gives nine times the
    // variance.
    sigmaDqStillnessSquared[i] = (fx.sigmaDqZruThreshold * sigmaDq[i]) * (fx.sigmaDqZruThreshold * sigmaDq[i]);
    // Needs neither the degree factor nor the halving used for the angle.
    sigmaDv[i] = s * hw.ndAcc[i];
    sigmaDvStillnessSquared[i] = (fx.sigmaDvZruThreshold * sigmaDv[i]) * (fx.sigmaDvZruThreshold * sigmaDv[i]);
  }

  // 20: gyroscope low-pass.
  f_gyrLPF_dynamic = fx.f_gyrLPF_dynamic;
  c_f_gyrLPF_dynamic = std::exp(-T / fx.tau_f_gyrLPF_dynamic);

  // 21: satellite boosts.
  gnssPosBoost = fx.gnssPosBoost;
  gnssVelBoost = fx.gnssVelBoost;
  nrGnssCheck = fx.nrGnssCheck;
  f_accLocalVerticalBoost = fx.f_acc_localVertBoost;

  // 22: last switches.
  magDelay = hw.magDelay;
  doIcc = sc.flag(F::DoIcc);
  // magDelay keeps the hardware value as given; the flag tells whether a delay applies.
  hasMagDelay = magDelay > 0.0;

  // 23, 24: filter steps and speed-ups.
  setFilterSteps(newSteps.duplicate());
  // Runs once sampleTime is final; at 100 Hz validAgeReset becomes 200.
  initSpeedups();
}

}  // namespace zorvek
