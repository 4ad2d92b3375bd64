// Sensor characteristics of one device family and hardware generation: ranges, noise,
// clipping and bias values of accelerometer, gyroscope, magnetometer, barometer and
// satellite receiver, read from a settings section or from the device-specification
// record, and written into a settings tree.
//
// Readers take the key of each value under the reader's prefix P, the accelerometer
// values under P + accelerometer part and the gyroscope values under P + gyroscope
// part (parts from the hardware-type code, see parseCompoundHwPrefix). A class's
// writer puts every value where its own reader finds it (readers also take the older
// spellings of the keys).
#pragma once

#include <cstdint>
#include <string>

#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {
class Spex;
}

class HardwareParams : public ZorvekParams {
 public:
  // The code is a run of sensor letters ('A', 'G', 'M'), each optionally followed by
  // decimal digits, for example "A12G3M".
  void setHardwareType(const std::string& code) { hardwareType = code; }
  // Letter and digits after its first occurrence in code ("0" without digits), then
  // a point: 'A' in "A12G3M" gives "A12.", 'M' gives "M0.".
  static std::string parseCompoundHwPrefix(char letter, const std::string& code);
  std::string accPrefix(const std::string& prefix) const;
  std::string gyrPrefix(const std::string& prefix) const;
  std::string magPrefix(const std::string& prefix) const;

  std::string hardwareType;

 protected:
  // prefix + key, else prefix + older (when present); the absence of both throws
  // with the name of key.
  static zorvek::Variant readEither(const zorvek::SettingsFile& tree, const std::string& prefix,
                                    const std::string& key, const char* older);
  // The first three elements of a stored vector (fewer throw ZvException 256).
  static void takeVector3(zorvek::Vector3& member, const zorvek::Variant& value, const zorvek::SettingsFile& tree,
                          const std::string& name);
  // The first element of a stored vector, or a stored real.
  static double takeFirst(const zorvek::Variant& value, const zorvek::SettingsFile& tree, const std::string& name);
  static int16_t toInt16(const zorvek::Variant& value) { return static_cast<int16_t>(value.toInt32() & 0xFFFF); }
  // "<format with major and minor of revision>" (section name).
  static std::string sectionName(const char* format, const std::string& revision);
};

class KtHardwareParams : public HardwareParams {
 public:
  KtHardwareParams();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  // Under "FUSA.KTd_C.hw<major>_<minor>." of the revision text.
  void writeToFile(zorvek::SettingsFile& tree, const std::string& revision) const override;
  virtual void readFromDecryptedSpexPages(const zorvek::Spex* record);
  using ZorvekParams::readFromFile;

  double accRange;
  double gyrRange;
  double sdVAcc;
  double sdVGyr;
  double sdVMag;
  double deltaAccBias;
  double deltaGyrBias;
  double sdInitAccBias;
  double sdInitGyrBias;
  double fDynamicGyro;

 protected:
  void writeBase(zorvek::SettingsFile& tree, const std::string& revision) const;
};

// Units with a satellite receiver.
class KtanHardwareParams : public KtHardwareParams {
 public:
  KtanHardwareParams();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  // The base section, which also holds the receiver values, and the receiver's own
  // section "FUSA.GPS_A.hw<major>_<minor>." of gpsPrefix.
  void writeToFile(zorvek::SettingsFile& tree, const std::string& revision) const override;
  void readFromDecryptedSpexPages(const zorvek::Spex* record) override;
  using ZorvekParams::readFromFile;
  void setGpsPrefix(const std::string& revision) { gpsPrefix = revision; }

  double sdBarometer;
  zorvek::Vector sdPosGps;
  zorvek::Vector sdVelGps;
  std::string gpsPrefix;
};

// The older wired and wireless units.
class KtbcHardwareParams : public KtHardwareParams {
 public:
  KtbcHardwareParams();
  // Sets deltaAccBias, sdInitAccBias, deltaGyrBias, fDynamicGyro and sdInitGyrBias to
  // fixed values.
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  // The base section, and "FUSA.KTC.hw<major>_<minor>." with everything this class
  // reads.
  void writeToFile(zorvek::SettingsFile& tree, const std::string& revision) const override;
  void readFromDecryptedSpexPages(const zorvek::Spex* record) override;
  using ZorvekParams::readFromFile;

  double sdBarometer;
  int16_t rawClipAcc;
  int16_t rawClipGyr;
  int16_t rawClipMag;
};

// Fourth generation; the inherited values are not read or written.
class KtMk4HardwareParams : public KtHardwareParams {
 public:
  KtMk4HardwareParams();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  // Under "FUSA.KTmk4.hw<major>_<minor>.".
  void writeToFile(zorvek::SettingsFile& tree, const std::string& revision) const override;
  // Each value from the record when it holds it, else the built-in default.
  void readFromDecryptedSpexPages(const zorvek::Spex* record) override;
  using ZorvekParams::readFromFile;

  zorvek::Vector3 biasCoeffAcc;
  double clipAcc;
  zorvek::Vector3 ndAcc;
  int16_t rawClipAcc;
  int16_t stMaxAcc;
  int16_t stMinAcc;
  zorvek::Vector3 biasCoeffGyr;
  zorvek::Vector3 biasTauGyr;
  double clipGyr;
  zorvek::Vector3 ndGyr;
  int16_t rawClipGyr;
  int16_t stMaxGyr;
  int16_t stMinGyr;
  int16_t rawClipMag;
  zorvek::Vector3 sdMag;
  int16_t stMaxMag;
  int16_t stMinMag;

 protected:
  std::string writeMk4(zorvek::SettingsFile& tree, const std::string& revision) const;
};

class KtMk4_700HardwareParams : public KtMk4HardwareParams {
 public:
  KtMk4_700HardwareParams();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& revision) const override;
  void readFromDecryptedSpexPages(const zorvek::Spex* record) override;
  using ZorvekParams::readFromFile;

  double sdBarometer;
  zorvek::Vector biasTauAcc;
  zorvek::Vector sdPosGps;
  zorvek::Vector sdVelGps;
  double magDelay;
};
