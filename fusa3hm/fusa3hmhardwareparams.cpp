/*
 * Ties the device's sensor characteristics to named settings keys, where the accelerometer and
 * gyroscope keys carry prefixes cut from the hardware-type code. A new code therefore means
 * emptying the map and registering the members again.
 */
#include "fusa3hmhardwareparams.h"

#include "hardwareparams.h"

namespace zorvek {
namespace fusa3hm {

HardwareParams::HardwareParams() { saoInit(); }

HardwareParams::HardwareParams(const HardwareParams& other)
    : SettingsAwareObject(), m_hardwareType(other.m_hardwareType) {
  saoInit();
  // Runs after saoInit(), which has already tied the keys to this object's own members.
  SettingsAwareObject::operator=(other);
}

HardwareParams::~HardwareParams() = default;

void HardwareParams::setHardwareType(const std::string& code) {
  m_hardwareType = code;
  clearMap();
  saoInit();
}

void HardwareParams::saoInit() {
  const std::string acc = ::HardwareParams::parseCompoundHwPrefix('A', m_hardwareType);
  addToMap(acc + "clipAcc", clipAcc);
  addToMap(acc + "ndAcc", ndAcc);
  const std::string gyr = ::HardwareParams::parseCompoundHwPrefix('G', m_hardwareType);
  addToMap(gyr + "biasCoeffGyr", biasCoeffGyr);
  addToMap(gyr + "biasTauGyr", biasTauGyr);
  addToMap(gyr + "clipGyr", clipGyr);
  addToMap(gyr + "ndGyr", ndGyr);
  addToMap("sdMag", sdMag);
}

}  // namespace fusa3hm
}  // namespace zorvek
