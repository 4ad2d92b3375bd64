// The 12-state square-root error-state Kalman sub-filter of the 3hm filter and its
// measurement and heading views. It runs once per completed integration window and
// publishes orientation, gyroscope bias and uncertainties through the Kalman feedback.
#pragma once

#include "fusa3hmfilterstate.h"
#include "fusa3hmsubfilter.h"

namespace zorvek {
namespace fusa3hm {

class KalmanFilter : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override;
  void hotStart() override;
  bool isInitialized() const override;

  void initialize();
  void initBasicStates();
  void resetOrientation();

  // Time update.
  void predict();
  void predictUpdateKalmanState();
  void predictCalculateTransitionMatrix();
  void predictUpdateOrientation();
  void predictClipHandlerMagneticIndicators();
  void predictUpdateMagneticIndicators();
  void predictUpdateGyrLowPass();
  void predictCalculateNoiseMatrix();
  void predictSquareRootUpdate();

  void accMeasurementUpdate();
  void zruMeasurementUpdate();
  void magMeasurementUpdate();
  void m0MeasurementUpdate();
  void headingRedefUpdate();
  void handleDivergence();
  void correct();
  void gyrBiasUncertainty();
  void outputGenerator();

 private:
  // The disturbance measure of this window, or the one held over a gyroscope clip.
  double magDist() const;
};

// The magnetometer update with its two outlier tests and the undo from a backup.
class MagMeasurement : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override;
  void hotStart() override;
  void initialize() { coldStart(); }

  void updateKalmanState();
  void residualOutlierRejection();
  void windowedResidualOutlierRejection();
  void outlierRejectionDecision();
};

// The largest absolute value among the column means of a residual window.
double calcMagResWinMeanAbsMax(const Matrix& window);

// Dominant-field learning and the pull of the horizontal field towards m0Def.
class M0Measurement : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override {}
  void initialize();
  void updateMagFieldCharacteristics();
  void updateKalmanState();
};

// Turns the local frame about the vertical towards the observed magnetic north.
class HeadingRedef : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override {}
  void hotStart() override {}
  bool isInitialized() const override;

  void initialize();
  void calculateSpatialModel();
  bool mustDoRedefSpatial() const;
  bool magNormOk() const;
  void getRedefConstant();
  void determineRedefAxis();
  void determineRedefRotation();
  void applyHeadingRedef();
};

}  // namespace fusa3hm
}  // namespace zorvek
