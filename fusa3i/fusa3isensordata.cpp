/*
 * Turns a sample's strapdown increments back into acceleration and rate.
 */
#include "fusa3isensordata.h"

#include "sdi.h"

namespace zorvek {

Fusa3iSensorData::~Fusa3iSensorData() = default;

void Fusa3iSensorData::computeGyrAcc(double dt) { inverseSdi(acc, gyr, dq, dv, dt); }

}  // namespace zorvek
