// One sample of the 3i filter: strapdown increments, rates and clipping flags.
#pragma once

#include <cstdint>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa3iSensorData : public FusaSensorData {
 public:
  Fusa3iSensorData();
  Fusa3iSensorData(const Fusa3iSensorData&) = default;
  Fusa3iSensorData& operator=(const Fusa3iSensorData&) = default;
  ~Fusa3iSensorData() override;

  // Stops at the first missing key; the fields read before it keep their new values.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // acc and gyr: the constant specific force and rate that give (dq, dv) over dt.
  void computeGyrAcc(double dt);

  Quaternion dq;
  uint16_t clipAcc;
  uint16_t clipGyr;
  uint16_t clipMag;
  Vector3 dv;
  Vector3 gyr;
  Vector3 acc;
  Vector3 yGyrMean;
};

}  // namespace zorvek
