// The aiding of one 700 sample: magnetometer, satellite fix, barometer, initial heading.
#pragma once

#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa700Aiding : public FusaAiding {
 public:
  // Every value zero: "mag" is written whatever magValid says.
  Fusa700Aiding() { gnss_pAcc[0] = gnss_pAcc[1] = 0.0; }
  Fusa700Aiding(const Fusa700Aiding&) = default;
  // Copies each group of values only when its flag, copied first, is set; baro, the
  // heading and their flags always.
  Fusa700Aiding& operator=(const Fusa700Aiding& other);
  ~Fusa700Aiding() override;

  // Reads stop at the first missing key; a failure on "gnss.pos" becomes code 271.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // "mag" always; the satellite values under gnssValid, "baro" under baroValid.
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  Vector3 mag{0.0, 0.0, 0.0};
  Vector3 gnss_pos{0.0, 0.0, 0.0};  // latitude (deg), longitude (deg), height (m)
  Vector3 gnss_vel{0.0, 0.0, 0.0};  // east, north, up (m/s)
  double gnss_heightMsl = 0.0;
  double baro = 0.0;
  VectorF<2> gnss_pAcc;  // horizontal, vertical (m)
  double gnss_sAcc = 0.0;
  bool magValid = false;
  bool gnssValid = false;
  bool baroValid = false;
  double initialHeading = 0.0;
  bool hasInitialHeading = false;
};

}  // namespace zorvek
