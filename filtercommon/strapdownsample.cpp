/*
 * Copies strapdown samples and filter times between their members and a settings tree, under fixed
 * keys joined to the caller's prefix. Clip fields pass through a 16-bit mask on reading and are
 * widened to long on writing, while the other members go through paramio directly. Reading fills
 * members one after another, so a read that stops early leaves the earlier ones already changed.
 */
#include "strapdownsample.h"

#include "paramio.h"

namespace zorvek {

namespace {

// Keeps the low 16 bits of the stored integer: -1 becomes 65535 and 65541 becomes 5.
uint16_t strapdownClipWord(const SettingsFile& tree, const std::string& prefix, const char* key) {
  return static_cast<uint16_t>(paramio::value(tree, prefix, key).toInt32() & 0xFFFF);
}

}  // namespace

FusaStrapdownSample::FusaStrapdownSample()
    : dq(1.0, 0.0, 0.0, 0.0),
      clipAcc(0),
      clipGyr(0),
      clipMag(0),
      dv(0.0, 0.0, 0.0),
      gyr(0.0, 0.0, 0.0),
      acc(0.0, 0.0, 0.0),
      yGyrMean(0.0, 0.0, 0.0) {}

FusaStrapdownSample::~FusaStrapdownSample() = default;

void FusaStrapdownSample::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  clipAcc = strapdownClipWord(tree, prefix, "eventData.clip.acc");
  clipGyr = strapdownClipWord(tree, prefix, "eventData.clip.gyr");
  clipMag = strapdownClipWord(tree, prefix, "eventData.clip.mag");
  paramio::get(tree, prefix, "internal.imu.dq", dq);
  paramio::get(tree, prefix, "internal.imu.dv", dv);
  paramio::get(tree, prefix, "internal.imu.acc", acc);
  paramio::get(tree, prefix, "internal.imu.gyr", gyr);
  paramio::get(tree, prefix, "eventData.cZru.yGyrMean", yGyrMean);
}

void FusaStrapdownSample::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "eventData.clip.acc", Variant(static_cast<long>(clipAcc)));
  tree.setSetting(prefix, "eventData.clip.gyr", Variant(static_cast<long>(clipGyr)));
  tree.setSetting(prefix, "eventData.clip.mag", Variant(static_cast<long>(clipMag)));
  paramio::put(tree, prefix, "internal.imu.dq", dq);
  paramio::put(tree, prefix, "internal.imu.dv", dv);
  paramio::put(tree, prefix, "internal.imu.acc", acc);
  paramio::put(tree, prefix, "internal.imu.gyr", gyr);
  paramio::put(tree, prefix, "eventData.cZru.yGyrMean", yGyrMean);
}

void FusaKalmanTime::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  if (!paramio::getIfPresent(tree, prefix, "T_fusa", T_KF)) {
    // With neither key present, the last call asks for T_fusa again, this time as a required key,
    // so the failure concerns the preferred name.
    if (!paramio::getIfPresent(tree, prefix, "T_KF", T_KF)) paramio::get(tree, prefix, "T_fusa", T_KF);
  }
  // A stored T_SDI is not read back, so writing and reading restores T_KF only.
  T_SDI = 0.0;
}

void FusaKalmanTime::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  paramio::put(tree, prefix, "T_KF", T_KF);
  paramio::put(tree, prefix, "T_SDI", T_SDI);
}

}  // namespace zorvek
