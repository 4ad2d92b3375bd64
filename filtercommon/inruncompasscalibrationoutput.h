// The per-step output of the in-run compass calibration that the filters read.
#pragma once

#include "settingsawareobject.h"

class InrunCompassCalibrationOutput : public zorvek::SettingsAwareObject {
 public:
  InrunCompassCalibrationOutput();
  InrunCompassCalibrationOutput(const InrunCompassCalibrationOutput& other);
  InrunCompassCalibrationOutput& operator=(const InrunCompassCalibrationOutput& other);
  // The members registered in saoInit from other, without the walk over the name map: the
  // result of operator= between two records with saoInit's registrations and defaults.
  void assignValues(const InrunCompassCalibrationOutput& other);
  void saoInit();

  zorvek::Vector3 bMag;
  zorvek::Matrix3x3 kMag;
  bool outputStable;
  bool outputUsable;
  int orderOfEstimate;
  double DDT;
  double DDTaccuracy;
  int dimension;
  bool warningDDT;
  bool notEnoughDataRepmo;
  bool repmo;
};
