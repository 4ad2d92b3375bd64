// The per-sample input record of the core pipeline: one inertial increment, the
// magnetometer sample and four flags.
#pragma once

#include <string>

#include "clipflags.h"
#include "sdi.h"
#include "zorvek_quaternion.h"
#include "zorvek_settings.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

class CoreInternalData {
 public:
  struct CoreSdi {
    CoreSdi();
    void reset();
    Quaternion dq;
    Quaternion q;  // carried with the increment, never stored
    Vector3 dv;
    double deltaT;
  };

  CoreInternalData();
  // The second flag is statusFlag, the third noRotation.
  CoreInternalData(const SdiData& sdi, const Vector3& mag, bool hasMag, bool statusFlag, bool noRotation,
                   bool magCalibrationUpdated, const ClipFlags& clip);
  CoreInternalData(const CoreInternalData& other) = default;
  CoreInternalData& operator=(const CoreInternalData& other) = default;
  virtual ~CoreInternalData() = default;

  // As the constructor, but the clip extra byte comes from clip and imu.q stays.
  void set(const SdiData& sdi, const Vector3& mag, bool hasMag, bool statusFlag, bool noRotation,
           bool magCalibrationUpdated, const ClipFlags& clip);
  // Increment, magnetometer, flags and clip word cleared; the clip extra byte stays.
  void reset();

  // "internal.mag", "internal.hasMag", "internal.imu.dq", "internal.imu.dv",
  // "internal.imu.deltaT", each after the prefix as given.
  void writeToFile(SettingsFile& file, const std::string& prefix) const;
  void readFromFile(const SettingsFile& file, const std::string& prefix);

  bool hasMag;
  bool noRotation;
  bool statusFlag;  // bit 5 of the device status word
  bool magCalibrationUpdated;
  Vector3 mag;
  ClipFlags clipFlags;
  CoreSdi imu;
};

}  // namespace fusacore
}  // namespace zorvek
