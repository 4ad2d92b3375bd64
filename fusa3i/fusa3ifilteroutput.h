// The result of one 3i Kalman sub-step.
#pragma once

#include <cstdint>

#include "fusa3iaiding.h"
#include "fusa3isensordata.h"
#include "inruncompasscalibrationoutput.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa3iFilterOutput : public FusaFilterOutput {
 public:
  ~Fusa3iFilterOutput() override = default;

  Fusa3iSensorData sensorData;
  Fusa3iAiding aiding;
  double sampleTime = 0.0;
  Quaternion q_ls{1.0, 0.0, 0.0, 0.0};
  Quaternion q_redefine{1.0, 0.0, 0.0, 0.0};
  Vector3 a_l{0.0, 0.0, 0.0};
  Vector3 gyrBias{0.0, 0.0, 0.0};
  bool zruRunStatusFlag = true;
  uint16_t zruSamplesToProcess = 0;
  bool orientationValid = false;
  // Registered and zeroed by its constructor.
  InrunCompassCalibrationOutput iccOutput;
};

}  // namespace zorvek
