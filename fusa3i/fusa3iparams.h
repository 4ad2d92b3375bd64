// The ready-to-run parameter set of the 3i Kalman filter, in the units of the filter
// steps (rad, rad/s, s, poles per sample).
#pragma once

#include <cstdint>

#include "fusa3ifiltersteps.h"
#include "fusa3iinitialconditions.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

class KtMk4HardwareParams;
class FusaUserParams;

namespace zorvek {

class Fusa3iScenarioParams;
class Fusa3iFixedParams;

// The value members of the set, in the order of the persisted form; copies copy all.
struct Fusa3iParamsData {
  Fusa3iParamsData();

  double accRange = 0.0;
  Vector3 earthRotation_l{0.0, 0.0, 0.0};
  double c_acc = 0.0;
  Vector3 c_gyrBias{0.0, 0.0, 0.0};
  double c_mag_avg = 0.0;
  double c_mag_local = 0.0;
  double c_mag_max = 0.0;
  double c_mag_redefine = 0.0;
  double c_mag_var = 0.0;
  double c_vel = 0.0;
  double declination_angle_rad = 0.0;
  double dp_boost = 0.0;
  bool doAccUpdate = false;
  bool doOrvInUse = false;
  bool doClipSolve = false;
  bool doFixedGravity = false;
  bool doInitialGyroBiasUpdate = false;
  bool doMagAidedUpdate = false;
  bool doMagAidedVruUpdate = false;
  bool doMagUpdate = false;
  bool doRedefine = false;
  bool convergeNorthWithoutRedefine = false;
  bool doRedefineTemporal = false;
  bool doRedefineDelta_x0 = false;
  bool doRedefineMagDist = false;
  bool doRedefineSdHeading = false;
  bool doRedefineSpatial = false;
  bool doRedefineDominantMagField = false;
  bool doCZruUpdate = false;
  bool doProjectMagOnHoriPlane = false;
  bool m_doAccDivMon_alternative = false;
  bool doIcc = false;
  double nrZruCheck = 0.0;
  double sigmaDqZruThreshold = 0.0;
  double sigmaDvZruThreshold = 0.0;
  double omegaMaxStillness = 0.0;
  double accMaxStillness = 0.0;
  double stillnessDetectionRate = 0.0;
  Vector3 sigmaDq{0.0, 0.0, 0.0};
  Vector3 sigmaDv{0.0, 0.0, 0.0};
  Vector3 sigmaDqStillness{0.0, 0.0, 0.0};
  Vector3 sigmaDvStillness{0.0, 0.0, 0.0};
  double m_gyrBiasUncertaintyThreshold = 0.0;
  double f_acc_dynamic = 0.0;
  double f_acc_oor = 0.0;
  VectorF<4> f_clipSolve_boost;
  double f_gyr_dynamic = 0.0;
  double f_gyr_oor = 0.0;
  double f_gyrLPF_dynamic = 0.0;
  double c_f_gyrLPF_dynamic = 0.0;
  double f_magvar = 0.0;
  Vector3 gravity_l{0.0, 0.0, 0.0};
  double gyrRange = 0.0;
  uint16_t isValidAgeInit = 200;
  Vector3 m0{0.0, 0.0, 0.0};
  Vector3 axis_redef{0.0, 0.0, 0.0};
  Quaternion q_NWU2ENU{0.0, 0.0, 0.0, 0.0};
  VectorF<2> nrMagCheck;
  double p_mag_spat = 0.0;
  Matrix3x3 RnMagUpdate;
  double sampleTime = 0.0;
  double sd_w_mag_temporal_max = 0.0;
  double sd_w_mag_temporal_min = 0.0;
  Matrix3x3 sQv_accLowPass;
  Matrix3x3 sQvAcc;
  Matrix3x3 sQvGyr;
  Matrix3x3 sQvMag;
  Matrix3x3 sQw_mag;
  Matrix3x3 sQw_mag_spat;
  Matrix3x3 sQwGyrBias;
  Vector3 storedGyrBias{0.0, 0.0, 0.0};
  Vector3 storedAccBias{0.0, 0.0, 0.0};
  Vector3 storedAccGain{1.0, 1.0, 1.0};
  Vector3 storedLatLongAlt{0.0, 0.0, 0.0};
  double validity_accThreshold = 0.0;
  double validity_angularUncertaintyThreshold = 0.0;
  double validity_gyroBiasThreshold = 0.0;
  double validity_magThreshold = 0.0;
  double zruDuration = 100.0;
  double zruThreshold = 5.0;
  double c_redefine_temporal = 1.0;
  double c_redefine_delta_x0 = 1.0;
  double delta_x0_threshold = 0.0;
  double c_redefine_magDist = 0.0;
  double c_redefine_sdHeading = 1.0;
  double c_redefine_spatial = 1.0;
  double c_redefine_dominantMagField = 1.0;
  double sdHeadingThresholdRad = 0.0;
  double omegaRedefTypicalRad = 0.0;
  double omegaRedefMinRad = 0.0;
  double maxRedefAngleRad = 0.0;
  double m_initial_f_acc_boost_max = 0.0;
  double m_initial_f_acc_boost_min = 0.0;
  double m_f_acc_boost_decrease_time = 0.0;
  double m_f_acc_boost_increase_time = 0.0;
  double m_f_acc_boost_delta_increase = 0.0;
  double m_f_acc_boost_delta_decrease = 0.0;
  double m_accDivMon_threshold_highBoost = 0.0;
  double accDivMonThreshold = 0.0;
  uint64_t accDivMonIgnoreSamples = 0;
  double accDivMon_cDecay = 0.0;
  int32_t accDivMon_samples_above_threshold_preset = 0;
  double f_acc_boost = 0.0;
  uint64_t cZruSamplesThreshold = 0;
  double f_cZruNoise = 0.0;
  double f_zruNoise = 0.0;
  double magDist_threshold = 0.0;
  double magVerticalAngle = 0.0;
  double magDistNorm_max = 0.0;
  double tau_acc = 0.0;
  // Not persisted: (sQvGyr(0, 0) * zruThreshold)^2.
  double zruGyrThresholdSquared = 0.0;
  double magStd = 0.0;
  double f_magDist = 0.0;
  double magDistMin = 0.0;
  double magDistMax = 0.0;
  double c_magVar = 0.0;
  double magVarInputClamp = 0.0;
  double f_mag_magAvgVarMin = 0.0;
  double f_mag_magAvgVar_exp = 0.0;
  double gyrBiasStdMax = 0.0;
  double gyrBiasStdMin = 0.0;
  double f_mag_gyrBiasStdMax = 0.0;
  double f_mag_gyrBiasStdMin = 0.0;
  double f_mag_gyrBiasStd_exp = 0.0;
  double f_tau_magDistAvgMin = 0.0;
  double f_tau_magDistAvgMax = 0.0;
  double f_tau_gyrBiasStdMin = 0.0;
  double f_tau_gyrBiasStdMax = 0.0;
  double tauMagAvg0 = 0.0;
  double magDistAvgMax = 0.0;
  double magDistAvgMin = 0.0;
  double c_magDistAvgU = 0.0;
  double c_magDistAvgD = 0.0;
  Matrix3x3 sQv_magAidedVru;
  double magResThGyrBias = 0.0;
  double magResTh = 0.0;
  double magResWinTh = 0.0;
  int32_t magResCountUpTh = 0;
  int32_t magResWinCountUpTh = 0;
  int32_t magResCountD0 = 0;
  int32_t magResWinCountD0 = 0;
  int32_t magResWinCountDelaySamples = 0;
  double magResWinTime = 0.0;
  double accCalFusaCorrectionThresholdRad = 0.0;
  double accCalPosNegEstimationTime = 0.0;
  double accCalOmegaStillnessRad = 0.0;
  double accCalMaxUpdates = 0.0;
  double accCalMaxGainDiffSanityCheck = 0.0;
  double accCalLowPassEstimationTime = 0.0;
  double accCalInclinationThresholdRad = 0.0;
  double accCalIgnoreTime = 0.0;
  bool accCalGainPosNegEnabledZ = false;
  bool accCalGainPosNegEnabledY = false;
  bool accCalGainPosNegEnabledX = false;
  bool doAccAutoCalibration = false;
  bool doAccDivergenceSensorFrame = false;
  Fusa3iInitialConditions initialConditions;
};

class Fusa3iParams : public FusaParams, public Fusa3iParamsData {
 public:
  // A new default step set and the defaults of the data members.
  Fusa3iParams();
  // Copies every value; the step set is the source's duplicate (none when it has none).
  Fusa3iParams(const Fusa3iParams& other);
  Fusa3iParams& operator=(const Fusa3iParams& other);
  ~Fusa3iParams() override;

  FusaFilterSteps* filterSteps() const override;
  // The owned set as the 3i steps; null when there is none.
  Fusa3iFilterSteps* steps() const;

  // The ready-to-run set from the profile, the device's hardware, the user parameters and
  // the product's fixed parameters; the step set becomes a duplicate of steps. Throws
  // ZvException 256 naming the input for a sample rate that is not positive and finite, a
  // count whose ratio is negative, not finite or out of range, and a noise figure that
  // an update divides by and that comes out zero or not finite.
  void initialize(const Fusa3iScenarioParams& scenario, const KtMk4HardwareParams& hardware,
                  const FusaUserParams& user, const Fusa3iFixedParams& fixed, const Fusa3iFilterSteps& steps);

  // Stops at the first missing key (named prefix + key). Keys also read in the written
  // spelling where the two differ, so a written set reads back equal.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
};

}  // namespace zorvek
