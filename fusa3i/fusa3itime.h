// The time record of the 3i filter: Kalman-filter time and strapdown time.
#pragma once

#include "zorvekparams.h"

namespace zorvek {

class Fusa3iTime : public FusaTime {
 public:
  Fusa3iTime() : T_KF(T_int), T_SDI(0.0) {}
  Fusa3iTime(const Fusa3iTime& other) : FusaTime(), T_KF(T_int), T_SDI(0.0) { *this = other; }
  Fusa3iTime& operator=(const Fusa3iTime& other) {
    if (this != &other) {
      T_KF = other.T_KF;
      T_SDI = other.T_SDI;
    }
    return *this;
  }
  ~Fusa3iTime() override = default;

  // "T_fusa", else the written "T_KF"; T_SDI becomes 0.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // "T_KF" and "T_SDI".
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  double& T_KF;
  double T_SDI;
};

}  // namespace zorvek
