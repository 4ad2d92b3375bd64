#include "fusa3isensordata.h"

#include "paramio.h"
#include "sdi.h"

namespace zorvek {

namespace {
uint16_t clipWord(const SettingsFile& tree, const std::string& prefix, const char* key) {
  return static_cast<uint16_t>(paramio::value(tree, prefix, key).toInt32() & 0xFFFF);
}
}  // namespace

Fusa3iSensorData::Fusa3iSensorData()
    : dq(1.0, 0.0, 0.0, 0.0),
      clipAcc(0),
      clipGyr(0),
      clipMag(0),
      dv(0.0, 0.0, 0.0),
      gyr(0.0, 0.0, 0.0),
      acc(0.0, 0.0, 0.0),
      yGyrMean(0.0, 0.0, 0.0) {}

Fusa3iSensorData::~Fusa3iSensorData() = default;

void Fusa3iSensorData::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  clipAcc = clipWord(tree, prefix, "eventData.clip.acc");
  clipGyr = clipWord(tree, prefix, "eventData.clip.gyr");
  clipMag = clipWord(tree, prefix, "eventData.clip.mag");
  paramio::get(tree, prefix, "internal.imu.dq", dq);
  paramio::get(tree, prefix, "internal.imu.dv", dv);
  paramio::get(tree, prefix, "internal.imu.acc", acc);
  paramio::get(tree, prefix, "internal.imu.gyr", gyr);
  paramio::get(tree, prefix, "eventData.cZru.yGyrMean", yGyrMean);
}

void Fusa3iSensorData::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "eventData.clip.acc", Variant(static_cast<long>(clipAcc)));
  tree.setSetting(prefix, "eventData.clip.gyr", Variant(static_cast<long>(clipGyr)));
  tree.setSetting(prefix, "eventData.clip.mag", Variant(static_cast<long>(clipMag)));
  paramio::put(tree, prefix, "internal.imu.dq", dq);
  paramio::put(tree, prefix, "internal.imu.dv", dv);
  paramio::put(tree, prefix, "internal.imu.acc", acc);
  paramio::put(tree, prefix, "internal.imu.gyr", gyr);
  paramio::put(tree, prefix, "eventData.cZru.yGyrMean", yGyrMean);
}

void Fusa3iSensorData::computeGyrAcc(double dt) { inverseSdi(acc, gyr, dq, dv, dt); }

}  // namespace zorvek
