// The parameter container of the core pipeline: the merged profile settings, the
// hardware information and the global values derived from the user's date and place.
#pragma once

#include <cstdint>
#include <string>

#include "fusauserparams.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_settings.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

class HardwareInfo {
 public:
  // The code letter and the digits that follow its first occurrence; the letter and
  // "0" when none follow.
  static std::string parseCompoundHwSubTree(char code, const std::string& hwType);
  // Type text, the A and G subtrees it names, and a copy of the tree.
  void setup(const std::string& hwType, const SettingsFile& hwTree);
  void readFromFile(const SettingsFile& file, const std::string& prefix);
  void writeToFile(SettingsFile& file, const std::string& prefix) const;

  SettingsFile accSettings;
  SettingsFile gyrSettings;
  SettingsFile hwSettings;
  std::string hwType;
};

class PipelineParams {
 public:
  struct GlobalParams {
    GlobalParams();
    void readFromFile(const SettingsFile& file, const std::string& prefix);
    void writeToFile(SettingsFile& file, const std::string& prefix) const;

    Vector3 gravity;      // east-north-up, m/s2
    double decAngleRad;   // magnetic declination
    Vector3 earthMagField;  // nT
    Matrix3x3 ndGyrRad;   // gyroscope noise density per axis, rad
    const FusaUserParams* userParams;  // as last given to setUserData; may be gone since
    bool doICC;
    Quaternion declinationRotation;  // about the vertical by -decAngleRad
    double significantBiasChange;
    // The user's date and position as setUserData saw them, for the loaders.
    bool hasUserData;
    uint16_t userYear;
    uint8_t userMonth, userDay;
    Vector3 userLatLongAlt;
  };

  PipelineParams();
  PipelineParams(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
                 const SettingsFile& base, const SettingsFile& additional, const SettingsFile& heading);

  // The merged settings (heading over additional over base), the hardware information
  // and the values that follow from them.
  void setSettingsFile(const SettingsFile& hwTree, const std::string& hwType, const SettingsFile& base,
                       const SettingsFile& additional, const SettingsFile& heading);
  // Gravity, declination and the model field at the user's date and place. Throws
  // ZvException 256 for a position that is not finite or a latitude beyond 90 degrees.
  void setUserData(const FusaUserParams& user);
  void updateGlobalParams();
  void readFromFile(const SettingsFile& file, const std::string& prefix);
  void writeToFile(SettingsFile& file, const std::string& prefix) const;

  SettingsFile settings;
  HardwareInfo hardwareInfo;
  GlobalParams globalParams;
  SettingsFile baseParams;
  SettingsFile additionalParams;
  SettingsFile headingParams;

 private:
  void mergeSettings();
};

}  // namespace fusacore
}  // namespace zorvek
