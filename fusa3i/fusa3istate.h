// The complete state of the 3i orientation filter: the 12-element error state with
// its square-root covariance factor, the orientation, the detectors, the magnetic model,
// the divergence monitor, the accelerometer auto-calibration and the compass-calibration
// inputs. Blocks of x: acceleration 0..2, gyroscope bias 3..5, magnetic field 6..8,
// orientation error 9..11.
#pragma once

#include <cstdint>

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa3iParams;
class Fusa3iSensorData;
class Fusa3iAiding;

struct Fusa3iStillnessDetectorState {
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
  Fusa3iStillnessDetectorState() { dqSum = VectorF<4>::zeroVec(), dqVar = VectorF<4>::zeroVec(); }
};

struct Fusa3iCZruState {
  bool attemptCZru = false;
  VectorF<4> dqVar;
  Vector3 dvVar{0.0, 0.0, 0.0};
  Vector3 yGyrMean{0.0, 0.0, 0.0};
  double yGyrMax = -1.0;
  double yAccMax = -1.0;
  Fusa3iCZruState() { dqVar = VectorF<4>::zeroVec(); }
};

struct Fusa3iAccFeedback {
  Vector3 accBias{0.0, 0.0, 0.0};
  Vector3 accGain{1.0, 1.0, 1.0};
  Vector3 accBiasPrev{0.0, 0.0, 0.0};
};

// The saved members, in the order of the persisted form: a plain value whose copies
// copy every member (only magResWin and the two stores own separate storage).
struct Fusa3iStateData {
  Fusa3iStateData();

  VectorF<12> x;
  Vector3 a_l{0.0, 0.0, 0.0};
  Vector3 clipSolve_state{0.0, 0.0, 0.0};
  bool firstIteration = true;
  int32_t isValidAge = 0;
  Vector3 m0_def{0.0, 0.0, 0.0};
  Vector3 mag_s_prev{0.0, 0.0, 0.0};
  Vector3 mag_avg{0.0, 0.0, 0.0};
  Vector3 mag_var{0.0, 0.0, 0.0};
  Vector3 magAvg{0.0, 0.0, 0.0};
  Vector3 magVar{0.0, 0.0, 0.0};
  int32_t NR_magCounter = 0;
  MatrixF<12, 12> sQx;
  VectorF<12> sx;
  Vector3 v_l{0.0, 0.0, 0.0};
  Vector3 m0_proj_def{0.0, 0.0, 0.0};
  Quaternion q_ls{1.0, 0.0, 0.0, 0.0};
  Quaternion q_redefine{0.0, 0.0, 0.0, 0.0};
  Vector3 acc_div{0.0, 0.0, 0.0};
  uint32_t accDivMon_samples_above_threshold = 0;
  uint64_t accDivMonIgnoreSamples = 0;
  double accDivMon_initial_f_acc_boost = 0.0;
  double accDivMon_initial_f_acc_boost_previous = 0.0;
  double c_mag_spat = 0.0;
  bool zruRunning = false;
  bool zruRunStatusFlag = true;
  bool zruSamplesRejected = false;
  bool zruCurrentSampleRejected = false;
  uint64_t zruSamplesToProcess = 0;
  uint64_t zruSamplesBelowThreshold = 0;
  double magFieldDipAngleRad = 0.0;
  double normMag = 1.0;
  double sdMagVar = 0.0;
  Vector3 gyrLPF{0.0, 0.0, 0.0};
  Vector3 magAvgVar{0.0, 0.0, 0.0};
  double magDistAvg = 0.0;
  Matrix magResWin;
  int32_t magResCountU = 0;
  int32_t magResCountD = 0;
  int32_t magResWinCountU = 0;
  int32_t magResWinCountD = 0;
  int32_t magResWinCountDelaySamples = 0;
  Fusa3iStillnessDetectorState stillnessDetectorState;
  Fusa3iCZruState cZruState;
  bool performCZru_on_X = false;
  bool performCZru_on_Y = false;
  bool performCZru_on_Z = false;
  double accCalLowPassAccumulatedTime = 0.0;
  double accCalPosNegAccumulatedTime = 0.0;
  double nAccCalPosNegSamples = 0.0;
  Vector3 accMeanPosNeg{0.0, 0.0, 0.0};
  Vector3 zl_s_meanPosNeg{0.0, 0.0, 0.0};
  double accCalPosNegStillMeasure = 0.0;
  double nAccStillMeasureSamples = 0.0;
  double accCalIgnoreTime = 0.0;
  Vector3 inclMinLowPass{0.0, 0.0, 0.0};
  Vector3 inclMaxLowPass{0.0, 0.0, 0.0};
  double nAccCalLowPassUpdates = 0.0;
  Vector3 accBiasLowPass{0.0, 0.0, 0.0};
  Vector3 uncalibratedAcc{0.0, 0.0, 0.0};
  Vector3 inclMinPosNeg{0.0, 0.0, 0.0};
  Vector3 inclMaxPosNeg{0.0, 0.0, 0.0};
  Vector accCalPosNegStillmeasureStore;
  Vector accCalPosNegMeanStore;
  Vector3 accCalPosNegUpdates{0.0, 0.0, 0.0};
  Vector3 accBiasPosNeg{0.0, 0.0, 0.0};
  // Saved as 32 bits, read back with its sign.
  uint64_t accCalPosNegUpdatedChannel = 0;
  Vector3 accGainPosNeg{1.0, 1.0, 1.0};
  Fusa3iAccFeedback estCalFeedback;
  Quaternion inputDqIcc{1.0, 0.0, 0.0, 0.0};
  Vector3 bMagIcc{0.0, 0.0, 0.0};
  Matrix3x3 kMagIcc;
  double iccDdt = 0.0;
};

class Fusa3iState : public FusaState, public Fusa3iStateData {
 public:
  Fusa3iState();
  Fusa3iState(const Fusa3iState& other);
  // Copies every member; the block views keep referring to this record's own x.
  Fusa3iState& operator=(const Fusa3iState& other);
  ~Fusa3iState() override;

  // The 89 saved keys in order; a missing key other than "iccDdt" throws naming it, a
  // missing "iccDdt" reads as 0. A stored value of another size for a fixed-size member
  // throws ZvException 256 and keeps the member.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // Rows of the residual window for a parameter set: ceil(magResWinTime / sampleTime),
  // 0 when that is not positive.
  static unsigned long magResWinRows(const Fusa3iParams& params);
  // The variable sizes fit the parameter set: magResWin rows x 3, the stores 6 each.
  bool sizesFit(const Fusa3iParams& params) const;

  // A fresh start from one sample (orientation from gravity and the heading reference,
  // error state, factor and normalised state from the initial conditions, every model and
  // detector reset). False, with nothing changed, when the sample gives no orientation
  // (zero acceleration, or a heading reference parallel to it). workspace is unused.
  bool initializeFromMeasurement(const Fusa3iParams& params, const Fusa3iSensorData& data,
                                 const Fusa3iAiding& aiding, double* workspace);
  // Starts a zero-rotation period of duration seconds unless rate fails the threshold.
  void startNoRotation(const Fusa3iParams& params, const Vector& rate, double duration);
  // x_i = x[p_i], sx_i = sx[p_i], sQx(i, j) = sQx(p_i, p_j); p holds the indices 0..11 as
  // doubles (an index outside them leaves its row, column or element unchanged).
  void permute(const Vector& p);
  // floor(duration / sampleTime + 0.25) saturated at 65535 samples (0 for a negative or
  // non-finite ratio).
  static uint64_t noRotationSamples(double duration, double sampleTime);

  // Views of x (not saved).
  Vector x_acc;
  Vector x_gyrBias;
  Vector x_mag;
  Vector x_ori;
  // Working members (not saved).
  Vector3 mag_l{0.0, 0.0, 0.0};
  int32_t gyrClipCountdown = 0;
};

}  // namespace zorvek
