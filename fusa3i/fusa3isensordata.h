// One sample of the 3i filter: strapdown increments, rates and clipping flags.
#pragma once

#include "strapdownsample.h"

namespace zorvek {

class Fusa3iSensorData : public FusaStrapdownSample {
 public:
  Fusa3iSensorData() = default;
  Fusa3iSensorData(const Fusa3iSensorData&) = default;
  Fusa3iSensorData& operator=(const Fusa3iSensorData&) = default;
  ~Fusa3iSensorData() override;

  // acc and gyr: the constant specific force and rate that give (dq, dv) over dt.
  void computeGyrAcc(double dt);
};

}  // namespace zorvek
