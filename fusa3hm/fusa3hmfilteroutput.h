// The 3hm filter's results for one sample.
#pragma once

#include "fusa3hmclipflags.h"
#include "settingsawareobject.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {

// Every field registered under its key; the clip flags sit under the empty name so
// that "clipFlags" stands beside the other keys.
class Fusa3hmFilterOutput : public SettingsAwareObject {
 public:
  Fusa3hmFilterOutput();
  Fusa3hmFilterOutput(const Fusa3hmFilterOutput& other);
  Fusa3hmFilterOutput& operator=(const Fusa3hmFilterOutput& other);
  using SettingsAwareObject::operator=;

  Quaternion q_ls;  // (0, 0, 0, 0) on construction
  Vector3 freeAcc;
  Vector3 freeDv;
  Vector3 calAcc;
  Vector3 calGyr;
  Vector3 mag;
  bool validMag = false;
  bool validity = false;
  Vector3 bGyr;
  Fusa3hmOutputClipFlags clipFlags;
  Vector3 accuracyMeasure;

 private:
  void saoInit();
};

}  // namespace zorvek
