// The records between the real-time and the background halves of the core filter, and
// the pipeline's output record. Plain values; the file forms use the keys after the
// caller's prefix as given (no separator added).
#pragma once

#include <cstdint>
#include <string>

#include "coreinternaldata.h"
#include "corekalmanparams.h"
#include "inruncompasscalibrationoutput.h"
#include "pipelineparams.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_settings.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

// Status of the no-rotation update as the pipeline reports it.
struct NoRotationStatus {
  uint8_t status = 0;      // 1 running, or the last run accepted an update, or none ran
  uint16_t remaining = 0;  // percent of the duration still to go while running
};

class KalmanFeedback {
 public:
  KalmanFeedback();
  // Zero biases, no orientation, free for a window, the time constants of the
  // prediction parameters; q_redefine stays.
  void init(const CoreKalmanParams::PredictParams* predict);
  // Unless all four components equal 0 (a NaN component counts as valid).
  bool hasValidQls() const;
  bool hasValidQredefine() const;
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  Vector3 bGyr;
  Vector3 bGyrPrevious;
  double tauMagAvg;
  double fMagGyrBiasStd;
  bool processingSample;
  Quaternion q_ls;
  Quaternion q_redefine;
  int32_t zruUpdateCount;  // not stored
};

class SmartSdiOutput : public CoreInternalData {
 public:
  SmartSdiOutput();
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  double magDistUnclamped;
  int32_t magCounter;
  bool windowComplete;
  Quaternion dqIntZru;
  int32_t dqCounter;
  double tZru;
  VectorF<4> dqVar;
  bool windowCompleteZru;
  Vector3 expectedVarMean;
  Vector3 magAvg;         // not stored
  Vector3 magVar;         // not stored
  Vector3 magCalibrated;  // not stored
  MatrixF<4, 3> jacobianBiasDq;
};

class CalibrationFeedback {
 public:
  CalibrationFeedback();
  // Takes over a stable calibration whose offset moved by more than the significant
  // bias change of the global parameters.
  void handlingICCOutput(const InrunCompassCalibrationOutput& icc, const PipelineParams& params);
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  bool updated;  // not stored
  Vector3 bMag;
  Matrix3x3 kMag;  // raw = kMag · field + bMag
};

}  // namespace fusacore

class FusaCoreOutput {
 public:
  FusaCoreOutput();
  bool hasValidQls() const;
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  Quaternion q_ls;  // all zero: not valid
  Vector3 freeAcc_l;
  bool filterValid;
  Vector3 correctedMag;                          // not stored
  fusacore::NoRotationStatus noRotationStatus;   // not stored
  InrunCompassCalibrationOutput iccOutput;       // not stored
};

namespace fusacore {

class PipelineState {
 public:
  PipelineState();
  ~PipelineState();
  // Store and read nothing.
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  FusaCoreOutput output;
  KalmanFeedback kalmanFeedback;
  SmartSdiOutput smartSdiOutput;
  CalibrationFeedback calibrationFeedback;
  InrunCompassCalibrationOutput iccOutput;
};

}  // namespace fusacore
}  // namespace zorvek
