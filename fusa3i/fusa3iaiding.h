// The aiding of one 3i sample: the magnetometer.
#pragma once

#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa3iAiding : public FusaAiding {
 public:
  Fusa3iAiding() : mag(0.0, 0.0, 0.0) {}
  Fusa3iAiding(const Fusa3iAiding&) = default;
  Fusa3iAiding& operator=(const Fusa3iAiding&) = default;
  ~Fusa3iAiding() override;

  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // A zero vector, the default, counts as no reading: the filter then leaves out its stillness
  // detector and, in the default flow, its magnetic updates.
  Vector3 mag;
};

}  // namespace zorvek
