/*
 * Fills, clears and stores the input record of one sample. The constructor with arguments and set
 * share one path that copies the increment, field and flags, and reset puts back neutral values.
 * writeToFile and readFromFile use the same keys, so a record survives the round trip only when
 * both get the same prefix.
 */
#include "coreinternaldata.h"

#include "zorvek_variant.h"

namespace zorvek {
namespace fusacore {

CoreInternalData::CoreSdi::CoreSdi() { reset(); }

void CoreInternalData::CoreSdi::reset() {
  dq = Quaternion(1, 0, 0, 0);
  q = Quaternion(1, 0, 0, 0);
  dv = Vector3(0, 0, 0);
  deltaT = 0.0;
}

CoreInternalData::CoreInternalData()
    : hasMag(false), noRotation(false), statusFlag(false), magCalibrationUpdated(false), mag(0, 0, 0) {}

CoreInternalData::CoreInternalData(const SdiData& sdi, const Vector3& m, bool a, bool b, bool c, bool d,
                                   const ClipFlags& clip)
    : CoreInternalData() {
  set(sdi, m, a, b, c, d, clip);
  // set has just copied clip whole, extra byte included, so the byte has to be zeroed after that
  // call.
  clipFlags.extra = 0;
}

void CoreInternalData::set(const SdiData& sdi, const Vector3& m, bool a, bool b, bool c, bool d,
                           const ClipFlags& clip) {
  hasMag = a;
  statusFlag = b;
  noRotation = c;
  magCalibrationUpdated = d;
  mag = m;
  clipFlags = clip;
  imu.dq = sdi.dq;
  imu.dv = sdi.dv;
  imu.deltaT = sdi.T;
}

void CoreInternalData::reset() {
  imu.reset();
  mag = Vector3(0, 0, 0);
  hasMag = noRotation = statusFlag = magCalibrationUpdated = false;
  clipFlags.flags = 0;
}

void CoreInternalData::writeToFile(SettingsFile& file, const std::string& prefix) const {
  // The status, no-rotation and calibration flags and the clip flags are not stored, so after
  // readFromFile they still hold what they held before.
  file.setSetting(prefix + "internal.mag", Variant(static_cast<const ZvVector&>(mag)));
  file.setSetting(prefix + "internal.hasMag", Variant(hasMag));
  file.setSetting(prefix + "internal.imu.dq", Variant(static_cast<const ZvQuaternion&>(imu.dq)));
  file.setSetting(prefix + "internal.imu.dv", Variant(static_cast<const ZvVector&>(imu.dv)));
  file.setSetting(prefix + "internal.imu.deltaT", Variant(imu.deltaT));
}

void CoreInternalData::readFromFile(const SettingsFile& file, const std::string& prefix) {
  mag = Vector3(file.setting(prefix + "internal.mag").toVector());
  hasMag = file.setting(prefix + "internal.hasMag").toBool();
  // The quaternion is taken as stored, without being normalised here.
  imu.dq = file.setting(prefix + "internal.imu.dq").toQuaternion();
  imu.dv = Vector3(file.setting(prefix + "internal.imu.dv").toVector());
  imu.deltaT = file.setting(prefix + "internal.imu.deltaT").toZvReal();
}

}  // namespace fusacore
}  // namespace zorvek
