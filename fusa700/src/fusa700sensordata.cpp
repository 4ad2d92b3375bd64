/*
 * Adds a millisecond time to the strapdown sample, stored as seconds after the base keys, and
 * derives rates from increments.
 */
#include "fusa700sensordata.h"

#include "paramio.h"
#include "sdi.h"

namespace zorvek {

Fusa700SensorData::~Fusa700SensorData() = default;
Fusa700Time::~Fusa700Time() = default;

void Fusa700SensorData::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  FusaStrapdownSample::readFromFile(tree, prefix);
  paramio::getMilliseconds(tree, prefix, "time", time);
}

void Fusa700SensorData::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  FusaStrapdownSample::writeToFile(tree, prefix);
  paramio::putMilliseconds(tree, prefix, "time", time);
}

// Overwrites acc and gyr from dv and dq; dt divides both, so it must not be zero.
void Fusa700SensorData::computeGyrAcc(double dt) {
  calcCalAcc(acc, dv, dt);
  calcCalGyr(gyr, dq, dt);
}

}  // namespace zorvek
