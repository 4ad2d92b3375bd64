// Initial standard deviations of the 700 state.
#pragma once

#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa700InitialConditions : public ZorvekParams {
 public:
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // Zero until the owner sets them.
  double sd_init_acc = 0.0;
  double sd_init_accBias = 0.0;
  double sd_init_mag = 0.0;
  double sd_init_gyrBias = 0.0;
  double sd_init_magVar = 0.0;
  Vector3 sd_init_orient{0.0, 0.0, 0.0};
  double sd_init_pos = 0.0;
  double sd_init_vel = 0.0;
};

}  // namespace zorvek
