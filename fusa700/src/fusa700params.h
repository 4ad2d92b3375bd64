// The ready-to-run parameter set of the 700 Kalman filter, in the units of the filter
// steps (rad, rad/s, s, poles per sample; satellite times in ms).
#pragma once

#include <cstdint>

#include "fusa700filtersteps.h"
#include "fusa700initialconditions.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

class KtMk4_700HardwareParams;
class FusaUserParams;

namespace zorvek {

class Fusa700ScenarioParams;
class Fusa700FixedParams;

// The value members of the set in declaration order; copies copy all.
struct Fusa700ParamsData {
  Fusa700ParamsData();

  double accDivMonCDecay = 0.0;
  uint64_t accDivMonSamples = 0;
  uint64_t accDivMonSamplesAboveThresholdPreset = 0;
  double accDivMonThreshold = 0.0;
  double accClipBoost = 0.0;
  double accRange = 0.0;
  double c_acc = 0.0;
  double c_baroAdaptation = 0.0;
  double c_magAvg = 0.0;
  double c_magDist = 0.0;
  double c_magVar = 0.0;
  double c_mag_var = 0.0;
  double c_mag_max = 0.0;
  double c_vel = 0.0;
  double dp_boost = 0.0;
  double p_mag_spat = 0.0;
  double declinationAngleRad = 0.0;
  bool doAccUpdate = false;
  bool doBaroUpdate = false;
  bool doGnssUpdate = false;
  bool doHolonomicConstraintUpdate = false;
  bool doMagUpdate = false;
  bool doIcc = false;
  double f_accBoost = 0.0;
  double f_magVar = 0.0;
  double cZruSamplesThreshold = 0.0;
  double f_cZruNoise = 0.0;
  Matrix3x3 sR;
  double sd_w_mag_temporal_min = 0.0;
  double sd_w_mag_temporal_max = 1.0;
  int64_t gnssCoastingTime = 0;
  int64_t gnssOutageTimeThreshold = 0;
  double updateLocalConstant = 2000.0;
  double gnssPositionAccuracyThreshold = 0.0;
  double gyrOorBoost = 0.0;
  double gyrRangeDeg = 0.0;
  Vector3 projectedMagEarth{0.0, 0.0, 0.0};
  Matrix3x3 RnMagUpdate;
  double sampleTime = 0.0;
  double sd_vAccLowPass = 0.0;
  Matrix3x3 sQwAcc;
  Matrix3x3 sQwGyr;
  Matrix3x3 sQvMag;
  Matrix3x3 sQw_mag_spat;
  Matrix3x3 sQwAccBias;
  Matrix sQwBarometer{1, 1};
  Matrix3x3 sQwGyrBias;
  Matrix3x3 sQwHolonomic;
  Vector3 storedGyrBias{0.0, 0.0, 0.0};
  Vector3 storedLatLongAlt{0.0, 0.0, 0.0};
  double velocityHolonomic = 0.0;
  double velocityZeroRotation = 0.0;
  Vector3 sdMag{0.0, 0.0, 0.0};
  Vector3 n_s{0.0, 0.0, 0.0};
  VectorF<2> nrMagCheck;  // no key
  Fusa700InitialConditions initialConditions;  // keys under the same prefix
  int32_t validAgeReset = 0;  // no key
  Matrix hBarometer{1, 18};  // no key
  Quaternion qNwuToLocal{0.7071067811865476, 0.0, 0.0, 0.7071067811865476};  // no key
  bool doProjectMagOnHoriPlane = false;
  double fMagDist = 0.0;
  double magDistMin = 0.0;
  double magDistMax = 0.0;
  double magVarInputClamp = 0.0;
  double fMagMagAvgVarMin = 0.0;
  double fMagMagAvgVarExp = 0.0;
  double gyrBiasStdMax = 0.0;
  double gyrBiasStdMin = 0.0;
  double tauMagAvg0 = 0.0;
  double magDistAvgMax = 0.0;
  double magDistAvgMin = 0.0;
  bool doAccDivSensorFrame = false;
  bool doMagAidedVruUpdate = false;
  double sQvMagAidedVru = 0.0;
  double magResThGyrBias = 0.0;
  double magResTh = 0.0;
  double magResWinTh = 0.0;
  double magResCountUpTh = 0.0;
  double magResWinCountUpTh = 0.0;
  double magResCountD0 = 0.0;
  double magResWinCountD0 = 0.0;
  double magResWinCountDelaySamples = 0.0;
  bool doCZruUpdate = false;
  double nrZruCheck = 0.0;
  double omegaMaxStillnessRad = 0.0;
  double accMaxStillness = 0.0;
  double stillnessDetectionRate = 0.0;
  Vector3 sigmaDq;  // not set
  Vector3 sigmaDqStillnessSquared;  // not set
  Vector3 sigmaDv;  // not set
  Vector3 sigmaDvStillnessSquared;  // not set
  double gyrBiasUncertainty_th = 0.0;
  double f_gyrLPF_dynamic = 0.0;
  double c_f_gyrLPF_dynamic = 0.0;
  double magStd = 0.0;
  double f_magDist = 0.0;
  double f_mag_gyrBiasStdMax = 0.0;
  double f_mag_gyrBiasStdMin = 0.0;
  double f_mag_gyrBiasStd_exp = 0.0;
  double f_tau_magDistAvgMin = 0.0;
  double f_tau_magDistAvgMax = 0.0;
  double f_tau_gyrBiasStdMin = 0.0;
  double f_tau_gyrBiasStdMax = 0.0;
  double c_magDistAvgU = 0.0;
  double c_magDistAvgD = 0.0;
  Matrix3x3 sQv_magAidedVru;
  double f_mag_magAvgVarMin = 0.0;
  double f_mag_magAvgVar_exp = 0.0;
  double magResWinTime = 0.0;
  double f_velThresholdMag = 0.0;
  double c_accBiasDecay = 0.0;
  double f_accBiasBoost = 0.0;
  double f_accLocalVerticalBoost = 0.0;
  double nrHoloCheck = 0.0;
  double gnssPosBoost = 0.0;
  double gnssVelBoost = 0.0;
  double nrGnssCheck = 0.0;
  bool hasMagDelay = false;  // no key
  double magDelay = 0.0;
};

class Fusa700Params : public FusaParams, public Fusa700ParamsData {
 public:
  // A new default step set and the defaults of the data members.
  Fusa700Params();
  // Copies every value; the step set is the source's duplicate (none when it has none).
  Fusa700Params(const Fusa700Params& other);
  Fusa700Params& operator=(const Fusa700Params& other);
  ~Fusa700Params() override;

  FusaFilterSteps* filterSteps() const override;
  // The owned set as the 700 steps; null when there is none.
  Fusa700FilterSteps* steps() const;

  // validAgeReset (samples in 2.0 s, 0 while sampleTime is 0), hBarometer and qNwuToLocal
  // from sampleTime. A negative, non-finite or out-of-range ratio throws ZvException 256.
  void initSpeedups();

  // The set a device runs with, from its profile, hardware, user and fixed parameters;
  // the step set becomes a duplicate of steps. A zero or non-finite noise figure that an
  // update divides by, a bad sample rate or a sample count that does not convert throws
  // ZvException 256 naming the input.
  void initialize(const Fusa700ScenarioParams& scenario, const KtMk4_700HardwareParams& hardware,
                  const FusaUserParams& user, const Fusa700FixedParams& fixed, const Fusa700FilterSteps& steps);

  // Stops at the first missing key ("magDelay" alone may be absent: not positive or absent
  // means no delay); the millisecond counts round to the nearest millisecond.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
};

}  // namespace zorvek
