// One strapdown sample of an orientation filter (increments, calibrated readings, clip
// fields, the zero-rate mean) and the Kalman/strapdown time pair, persisted under the
// filters' common keys.
#pragma once

#include <cstdint>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class FusaStrapdownSample : public FusaSensorData {
 public:
  FusaStrapdownSample();
  FusaStrapdownSample(const FusaStrapdownSample&) = default;
  FusaStrapdownSample& operator=(const FusaStrapdownSample&) = default;
  ~FusaStrapdownSample() override;

  // Stops at the first missing key; clip fields keep their low 16 bits.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  Quaternion dq;
  uint16_t clipAcc;
  uint16_t clipGyr;
  uint16_t clipMag;
  Vector3 dv;
  Vector3 gyr;
  Vector3 acc;
  Vector3 yGyrMean;
};

// T_KF is the base's time value.
class FusaKalmanTime : public FusaTime {
 public:
  FusaKalmanTime() : T_KF(T_int), T_SDI(0.0) {}
  FusaKalmanTime(const FusaKalmanTime& other) : FusaTime(), T_KF(T_int), T_SDI(0.0) { *this = other; }
  FusaKalmanTime& operator=(const FusaKalmanTime& other) {
    if (this != &other) {
      T_KF = other.T_KF;
      T_SDI = other.T_SDI;
    }
    return *this;
  }
  ~FusaKalmanTime() override = default;
  // "T_fusa", else the written "T_KF"; T_SDI becomes 0.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // "T_KF" and "T_SDI".
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  double& T_KF;
  double T_SDI;
};

}  // namespace zorvek
