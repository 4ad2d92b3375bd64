// The result of one 700 Kalman step.
#pragma once

#include <cstdint>

#include "inruncompasscalibrationoutput.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa700FilterOutput : public FusaFilterOutput {
 public:
  ~Fusa700FilterOutput() override = default;

  double sampleTime = 0.0;
  Quaternion q_ls{1.0, 0.0, 0.0, 0.0};
  bool zruRunStatusFlag = true;
  uint16_t zruSamplesToProcess = 0;
  Vector3 gyrBias{0.0, 0.0, 0.0};
  Vector3 accBias{0.0, 0.0, 0.0};   // zero while the magnetometer update is on
  Vector3 magField{0.0, 0.0, 0.0};  // zero while the magnetometer update is off
  Vector3 g_l{0.0, 0.0, 0.0};
  Vector3 latLongAlt{0.0, 0.0, 0.0};  // deg, deg, m; zero outside filter modes 1 and 3
  Vector3 velocity{0.0, 0.0, 0.0};
  double heightMsl = 0.0;
  int32_t filterMode = 0;  // 0 no position, 1 satellite outage, 3 satellite aided
  bool ready = false;
  bool doMagUpdate = false;
  bool orientationValid = false;
  // Registered and zeroed by its constructor.
  InrunCompassCalibrationOutput iccOutput;
  Quaternion qCorrection{1.0, 0.0, 0.0, 0.0};
  bool gnssUpdate = false;
};

}  // namespace zorvek
