// One sample of the 700 filter: the strapdown sample and its time, and the filter's
// time record.
#pragma once

#include <cstdint>

#include "strapdownsample.h"

namespace zorvek {

class Fusa700SensorData : public FusaStrapdownSample {
 public:
  Fusa700SensorData() = default;
  Fusa700SensorData(const Fusa700SensorData&) = default;
  Fusa700SensorData& operator=(const Fusa700SensorData&) = default;
  ~Fusa700SensorData() override;

  // The strapdown keys, then "time" (seconds, rounded to the nearest millisecond).
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // acc = dv / dt, gyr = rotation vector of dq / dt.
  void computeGyrAcc(double dt);

  int64_t time = 0;  // ms
};

class Fusa700Time : public FusaKalmanTime {
 public:
  Fusa700Time() = default;
  Fusa700Time(const Fusa700Time&) = default;
  Fusa700Time& operator=(const Fusa700Time&) = default;
  ~Fusa700Time() override;
};

}  // namespace zorvek
