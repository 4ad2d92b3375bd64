// Records of the in-run compass calibration: its settings, its state with the process
// data inside, all settings-aware (registered by name) so that a filter saves,
// restores, zeroes, copies and compares them with its own records.
#pragma once

#include <memory>

#include "settingsawareobject.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace zorvek {
// Registrations of the member kinds these records add.
template <>
void SettingsAwareObject::addToMap<unsigned int>(const std::string& name, unsigned int& member);
template <>
void SettingsAwareObject::addToMap<VectorF<6>>(const std::string& name, VectorF<6>& member);
template <>
void SettingsAwareObject::addToMap<VectorF<9>>(const std::string& name, VectorF<9>& member);
template <>
void SettingsAwareObject::addToMap<MatrixF<4, 4>>(const std::string& name, MatrixF<4, 4>& member);
template <>
void SettingsAwareObject::addToMap<MatrixF<6, 6>>(const std::string& name, MatrixF<6, 6>& member);
template <>
void SettingsAwareObject::addToMap<MatrixF<9, 9>>(const std::string& name, MatrixF<9, 9>& member);
}  // namespace zorvek

class InrunCompassCalibrationSettings : public zorvek::SettingsAwareObject {
 public:
  explicit InrunCompassCalibrationSettings(double magSampleRate);
  InrunCompassCalibrationSettings(const InrunCompassCalibrationSettings& other);
  InrunCompassCalibrationSettings& operator=(const InrunCompassCalibrationSettings& other);
  // Every member to its default; ddt exactly 0 means 0.006.
  void init(double magSampleRate, double ddt);
  void saoInit();

  double staticThreshold;
  double staticThresholdGyr;
  double DDT;
  long nSamplePerWindow;
  long nSampleDisturbanceCheck;
  long minSamplesRotation;
  double ratioDisturbanceData;
  double dimensionRatioThreshold;
  double stabilityThreshold;
  double stabilityThresholdRotation;
  double relinearisationThreshold;
  double magSampleRate;
  double decayTimeEstimates;
  bool allow6DOF;
  bool allow9DOF;
  bool singleSampleDisturbanceEstimation;
};

class InrunCompassCalibrationState : public zorvek::SettingsAwareObject {
 public:
  class Process : public zorvek::SettingsAwareObject {
   public:
    Process();
    Process(const Process& other);
    ~Process() override;
    // Every member but disturbanceDataMatrix and its count; the ring oldest first.
    Process& operator=(const Process& other);
    // A process source goes through operator=(Process const&), so that a state copied
    // through the registry takes the ring along.
    zorvek::SettingsAwareObject& operator=(const zorvek::SettingsAwareObject& other) override;
    // All or nothing: a failed read (a missing name, a bad value, a ring row that is
    // not 3 long) throws and leaves the process as it was. The ring takes the stored
    // rows, keeping at least the capacity it has.
    void readFromSettingsFile(const zorvek::SettingsFile& tree) override;

    void init(double ddt, long nSampleDisturbanceCheck, bool allow6DOF, bool allow9DOF);
    void init(const InrunCompassCalibrationSettings* settings);
    void saoInit();
    void syncDisturbanceDataMatrix();

    // The ring of disturbance samples; element i (0 = oldest) at (start + i) mod capacity.
    long ringCapacity() const { return m_capacity; }
    long ringCount() const { return m_count; }
    // Element i, oldest first.
    const double* ringAt(long i) const { return m_storage.get() + 3 * ((m_start + i) % m_capacity); }
    void ringPush(const zorvek::Vector3& v);
    // The oldest element; the ring must not be empty.
    void ringPop(zorvek::Vector3& v);

    int orderOfEstimate;
    double timeCounter;
    long counter;
    double DDT;
    zorvek::MatrixF<4, 4> newHessian4DOF, totalHessian4DOF, tempHessian4DOF;
    zorvek::VectorF<4> newGradient4DOF, totalGradient4DOF, tempGradient4DOF;
    zorvek::Vector3 bMag4DOFNew;
    zorvek::MatrixF<6, 6> newHessian6DOF, totalHessian6DOF, tempHessian6DOF;
    zorvek::VectorF<6> newGradient6DOF, totalGradient6DOF, tempGradient6DOF;
    zorvek::Vector3 bMag6DOFNew, gMag6DOFNew;
    zorvek::MatrixF<9, 9> newHessian9DOF, totalHessian9DOF, tempHessian9DOF;
    zorvek::VectorF<9> newGradient9DOF, totalGradient9DOF, tempGradient9DOF;
    zorvek::Matrix3x3 kMagInv9DOF;
    zorvek::Vector3 bMag9DOFNew;
    zorvek::Matrix3x3 kMag9DOFNew, kMagInv9DOFNew;
    zorvek::Matrix3x3 newHessianRot, totalHessianRot, tempHessianRot;
    zorvek::Vector3 newGradientRot, totalGradientRot, tempGradientRot;
    zorvek::Matrix3x3 rRotNew, rRotRelinearize;
    double normDeltaHelical;
    long nSamplesRotation;
    bool estimateRot, estimatingDDT, solvable6DOF, solvable9DOF;
    bool apply4DOFupdate, apply6DOFupdate, apply9DOFupdate, applyRot, relinearizeRot;
    bool warningDDT, notEnoughDataRepmo;
    bool stable4DOF, stable6DOF, stable9DOF, stableRot, buildNewRot;
    zorvek::Vector3 magPrev, magPrevGyr;
    bool useNewMag, useNewGyr;
    int dimension;
    double stdResUncal;
    zorvek::Vector3 stdResPrev, stdResNew, sumDDTEstimation;
    long nDDTEstimation;
    double DDTaccuracy;
    bool repMotionStarted, disturbanceDataChecked;
    int distIndex;
    bool readyForSingleSampleDisturbanceCheck;
    double meanUncal, sumVarUncal;
    zorvek::Vector3 meanPrev, sumVarPrev, meanNew, sumVarNew;
    bool do6DOF, do9DOF;
    unsigned int disturbanceDataMatrixCount;
    zorvek::Matrix disturbanceDataMatrix;

   private:
    void resizeRing(long capacity);
    // The ring from the stored rows.
    void rebuildRingFromMatrix();

    long m_capacity;
    long m_count;
    long m_start;
    std::unique_ptr<double[]> m_storage;
  };

  InrunCompassCalibrationState();
  InrunCompassCalibrationState(const InrunCompassCalibrationState& other);
  InrunCompassCalibrationState& operator=(const InrunCompassCalibrationState& other);
  void init(const InrunCompassCalibrationSettings* settings);
  void resetWindow();
  void syncDisturbanceDataMatrix() { process.syncDisturbanceDataMatrix(); }
  void saoInit();

  zorvek::Vector3 bMag;
  zorvek::Matrix3x3 kMag;
  bool outputStable;
  bool outputUsable;
  zorvek::Vector3 bMag4DOF, bMag6DOF, bMag9DOF, gMag6DOF;
  zorvek::Matrix3x3 kMag9DOF, rRot;
  Process process;
};
