// Filter parameters from the user's settings or the device rather than from the
// filter profile: declination, local gravity, stored gyroscope bias and position with
// their date, sample rate, switches, antenna lever arm, object alignment and an axis.
#pragma once

#include <cstdint>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {
class Spex;
class Spex5;
}  // namespace zorvek

class FusaUserParams : public ZorvekParams {
 public:
  FusaUserParams();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // The defaults; the date stays.
  virtual void clear();
  // Every member from the record, with defaults for what it lacks.
  void readFromDecryptedSpexPages(const zorvek::Spex* record);
  // The same for a version-5 record, from fewer fields.
  void readFromDecryptedSpexPages(const zorvek::Spex5* record);

  // Sample rate of a record: 115200 / period, 100 Hz without a (non-zero) period.
  static double sampleRateOfPeriod(bool hasPeriod, unsigned short period);

  double declination_angle_deg;  // degrees, magnetic north east of true north
  double gravityMagnitude;
  zorvek::Vector3 storedGyrBias;
  zorvek::Vector3 storedLatLongAlt;
  uint16_t storedYear;
  uint8_t storedMonth;
  uint8_t storedDay;
  double sampleRate;
  bool enabledFixedGravity;
  bool enabledInitialGyroBiasUpdate;
  zorvek::Vector3 r_gps_s;
  zorvek::Quaternion x_alignment;
  zorvek::Vector3 n_s;

 private:
  void recordDefaults();
  void recordDate(unsigned short serial);
  void recordAlignment(const zorvek::Quaternion& q, bool hasOutputSettings, uint32_t outputSettings);
  void gravityFromFormula();
};
