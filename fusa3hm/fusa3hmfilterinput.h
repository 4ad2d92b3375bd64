// One sensor sample handed to the 3hm filter.
#pragma once

#include <string>

#include "fusa3hmclipflags.h"
#include "sdi.h"
#include "settingsawareobject.h"
#include "zorvek_vector.h"

namespace zorvek {

// Registers nothing: it reads, writes and clears its seven keys itself ("dq", "dv",
// "dt", "mag", "clipFlags", "interpSample", "validMag") and is compared with compare.
class Fusa3hmFilterInput : public SettingsAwareObject {
 public:
  Fusa3hmFilterInput();
  Fusa3hmFilterInput(const Fusa3hmFilterInput& other);
  Fusa3hmFilterInput& operator=(const Fusa3hmFilterInput& other);
  using SettingsAwareObject::operator=;

  void zero() override;
  void clear() { zero(); }
  // All seven keys are required; "dq", "dv" and "dt" are stored together once read,
  // each later key right after its read.
  void readFromSettingsFile(const SettingsFile& tree) override;
  void writeToSettingsFile(SettingsFile& tree) const override;
  // Field by field in key order; the first difference gives false and, when message
  // is not null, "<key> mismatch: <this> vs <other>".
  bool compare(const SettingsAwareObject& other, double tolerance, std::string* message) const;

  SdiData sdi;
  Vector3 mag;
  Fusa3hmClipFlags clipFlags;
  bool interpSample;
  bool validMag;
};

}  // namespace zorvek
