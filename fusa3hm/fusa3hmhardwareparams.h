// Sensor characteristics of one device as the 3hm filter needs them.
#pragma once

#include <string>

#include "settingsawareobject.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusa3hm {

// Accelerometer keys under the prefix of 'A' in the hardware-type code, gyroscope
// keys under that of 'G' ("A0." and "G0." for a code without them), "sdMag" bare.
// No defaults: a read needs all seven keys.
class HardwareParams : public SettingsAwareObject {
 public:
  HardwareParams();
  HardwareParams(const HardwareParams& other);
  ~HardwareParams() override;
  using SettingsAwareObject::operator=;

  // Registers the keys again under the prefixes of code; the values stay.
  void setHardwareType(const std::string& code);
  const std::string& hardwareType() const { return m_hardwareType; }

  double clipAcc;
  Vector3 ndAcc;
  Vector3 biasCoeffGyr;  // deg/s; element 0 used
  Vector3 biasTauGyr;    // s; element 0 used
  double clipGyr;        // deg/s
  Vector3 ndGyr;         // deg units
  Vector3 sdMag;         // element 0 used

 private:
  void saoInit();
  std::string m_hardwareType;
};

}  // namespace fusa3hm
}  // namespace zorvek
