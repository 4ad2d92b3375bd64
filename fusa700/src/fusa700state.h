// The complete state of the 700 filter: the 18-element error state with its square-root
// covariance factor, the orientation, gravity, the magnetic averages and residual window,
// the stillness and zero-rate detectors, the satellite and barometer bookkeeping, the
// compass-calibration inputs and the last aiding record. Blocks of x: position 0..2,
// velocity 3..5, earth field or accelerometer bias 6..8, gyroscope bias 9..11, low-passed
// acceleration 12..14, orientation error 15..17 (local frame east-north-up).
#pragma once

#include <cstdint>

#include "fusa700aiding.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa700Params;
class Fusa700SensorData;

struct Fusa700StillnessDetectorState {
  VectorF<4> dqSum;
  VectorF<4> dqVar;
  Quaternion dqWindow{1.0, 0.0, 0.0, 0.0};
  double dt = 0.0;
  Vector3 dvSum{0.0, 0.0, 0.0};
  Vector3 dvVar{0.0, 0.0, 0.0};
  uint32_t N = 0;
  Vector3 yGyrSum{0.0, 0.0, 0.0};
  double yGyrMax = -1.0;
  double yAccMax = -1.0;
  Fusa700StillnessDetectorState() { dqSum = VectorF<4>::zeroVec(), dqVar = VectorF<4>::zeroVec(); }
};

struct Fusa700CZruState {
  bool attemptCZru = false;
  VectorF<4> dqVar;
  Vector3 dvVar{0.0, 0.0, 0.0};
  Vector3 yGyrMean{0.0, 0.0, 0.0};
  double yGyrMax = -1.0;
  double yAccMax = -1.0;
  Fusa700CZruState() { dqVar = VectorF<4>::zeroVec(); }
};

// The persisted members and gnssHeightMsl: a plain value whose copies copy all.
struct Fusa700StateData {
  Fusa700StateData();

  VectorF<18> x;
  Vector3 g_l{0.0, 0.0, 0.0};
  bool firstIteration = true;
  bool firstBarometer = true;
  Vector3 acc_div{0.0, 0.0, 0.0};
  Vector3 mag_var{0.0, 0.0, 0.0};
  Vector3 mag_avg{0.0, 0.0, 0.0};
  Vector3 magVar{0.0, 0.0, 0.0};
  Vector3 magAvg{0.0, 0.0, 0.0};
  int32_t NR_magCounter = 0;
  Vector3 v_l_m{0.0, 0.0, 0.0};
  Vector3 magCalibratedRotated{0.0, 0.0, 0.0};
  MatrixF<18, 18> sQx;
  VectorF<18> sx;
  Quaternion q_ls{1.0, 0.0, 0.0, 0.0};
  uint32_t accDivMonSamplesAboveThreshold = 0;
  Fusa700StillnessDetectorState stillnessDetectorState;
  Fusa700CZruState cZruState;
  bool performCZru_on_X = false;
  bool performCZru_on_Y = false;
  bool performCZru_on_Z = false;
  Matrix magResWin;
  int32_t magResCountU = 0;
  int32_t magResCountD = 0;
  int32_t magResWinCountU = 0;
  int32_t magResWinCountD = 0;
  int32_t magResWinCountDelaySamples = 0;
  Vector3 gyrLPF{0.0, 0.0, 0.0};
  Vector3 magAvgVar{0.0, 0.0, 0.0};
  double magDistAvg = 0.0;
  bool gnssOutage = false;
  bool firstGNSS = true;
  bool zruRunStatusFlag = true;
  bool zruSamplesRejected = false;
  bool zruCurrentSampleRejected = false;
  uint32_t samples_of_zruUpdate_todo = 0;
  uint32_t samples_of_cZruUpdate_below_threshold = 0;
  uint32_t accDivMon_samples_to_ignore = 0;
  uint32_t validAge = 0;
  VectorF<2> barometer_baseheight;
  int64_t coastingGnss = 0;  // ms since the last good fix
  uint32_t filterMode = 0;
  Quaternion inputDqIcc{1.0, 0.0, 0.0, 0.0};
  Vector3 bMagIcc{0.0, 0.0, 0.0};
  Matrix3x3 kMagIcc;
  double iccDdt = 0.0;
  Vector3 lat_long_alt{0.0, 0.0, 0.0};
  Vector3 lat_long_alt_zero{0.0, 0.0, 0.0};
  Fusa700Aiding lastAiding;
  int64_t lastKnownGnssTime = 0;  // ms
  double gnssHeightMsl = 0.0;  // not persisted
};

class Fusa700State : public FusaState, public Fusa700StateData {
 public:
  Fusa700State();
  Fusa700State(const Fusa700State& other);
  // Every persisted member and gnssHeightMsl; posNwu and qCorrection stay.
  Fusa700State& operator=(const Fusa700State& other);
  ~Fusa700State() override;

  // A missing key (other than "iccDdt", then 0) throws naming it. "barometer_baseheight"
  // needs 2 elements and "magResWin" 3 columns; fixed members keep their size.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // The state of the first sample: orientation from the measured acceleration and the
  // field (or the sensor's y axis), the counters, covariance and averages. upDirection
  // receives the unit acceleration (zero for a zero acceleration).
  void initializeFromMeasurement(const Fusa700Params& params, const Fusa700SensorData& data,
                                 const Fusa700Aiding& aiding, double sampleTime, Vector& upDirection);
  // x, sx and the rows and columns of sQx reordered by the 18 indices p.
  void permute(const Vector& p);
  // Rows of the residual window of a parameter set: ceil(magResWinTime / sampleTime).
  static unsigned long magResWinRows(const Fusa700Params& params);

  Vector statePos;
  Vector stateVel;
  Vector stateMag;
  Vector stateAccBias;
  Vector stateGyrBias;
  Vector stateAcc;
  Vector stateOrient;

  Vector3 posNwu{0.0, 0.0, 0.0};
  Quaternion qCorrection{1.0, 0.0, 0.0, 0.0};
  bool restoredFromFile = false;  // set by readFromFile; not persisted
};

}  // namespace zorvek
