// Initial standard deviations of the 3i state.
#pragma once

#include "zorvekparams.h"

namespace zorvek {

class Fusa3iInitialConditions : public ZorvekParams {
 public:
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  double sd_init_acc = 0.0;
  double sd_init_gyrBias = 0.0;  // deg/s
  double sd_init_mag = 0.0;
  double sd_init_magvar = 0.0;
  double sd_init_orient = 0.0;  // degrees
};

}  // namespace zorvek
