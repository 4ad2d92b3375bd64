// A data interface over plain values for the text exporter's tests and fuzz target:
// every value is absent until a test sets it.
#pragma once

#include <QMap>
#include <QVariant>

#include <cstring>
#include <optional>
#include <vector>

#include "orbiscopeplugininterface.h"

// Answers the exporter's queries from public fields, which a test sets directly before each row.
// Values stay until they are overwritten, so a host reused over several frames has to be reset by
// the test where a value should disappear.
class FakeHost : public OrbiscopePluginInterface {
 public:
  typedef std::vector<double> Values;

  ZvDataIdentifier frame = ZV_CS_ENU;
  uint16_t counter = 0;
  // Optional because 0 is a possible sample time: containsSampleTimeFine() reports presence
  // separately from the number.
  std::optional<uint32_t> sampleTimeFine_;
  QDateTime dateTime;
  ZvTimeInfo utc_{};
  int32_t status_ = 0;
  // At -1000.0 the exporter takes the temperature as absent and turns to scrTemperature_. With
  // 0x1AC0 there it prints 27, and with 0 there it prints the placeholder.
  double rssi_ = -128.0, pressure_ = 0.0, temperature_ = -1000.0;
  std::optional<double> altitude_;
  uint16_t scrTemperature_ = 0;
  QList<uint16_t> gyroTemperatures;
  Values acc, freeAcc, accHR, gyr, gyrHR, mag, dv, latLon, vel, scrAcc, scrGyr, scrMag;
  ZvQuaternion dq{0, 0, 0, 0}, q{0, 0, 0, 0};
  ZvEuler euler{0, 0, 0};
  std::vector<double> matrix;  // 9 values, row-major, or empty
  ZvRawGnssPvtData pvt = zeroed<ZvRawGnssPvtData>();
  ZvRawGnssSatInfo sat = zeroed<ZvRawGnssSatInfo>();
  ZvTriggerIndicationData trigger1{}, trigger2{};
  QMap<QString, QVariant> meta;
  int openFailures = 0;

  static ZvVector make(const Values& v) {
    // An empty list stands for an absent vector. A list of any other length is passed on at that
    // length, so tests can produce short vectors.
    if (v.empty()) return emptyVector();
    ZvVector out;
    ZvVector_construct(&out, ZvSize(v.size()), v.data());
    return out;
  }

  // The text exporter's 31 column-group switches, in file order.
  static constexpr const char* kGroupSwitches[31] = {
      "exportPacketCounter", "exportSampleTimeFine", "exportDateTime", "exportUtc", "exportStatusFlags",
      "exportClipFlags", "exportRssi", "exportCalibratedAcceleration", "exportFreeAcceleration",
      "exportCalibratedAccelerationHR", "exportCalibratedAngularVelocity", "exportCalibratedAngularVelocityHR",
      "exportMagneticField", "exportVelocityIncrement", "exportOrientationIncrement", "exportPressure",
      "exportQuaternionOrientation", "exportEulerAnglesOrientation", "exportMatrixOrientation", "exportPosition",
      "exportVelocity", "exportTemperature", "exportGyroTemperature", "exportScrAcceleration", "exportScrGyroscopeData",
      "exportScrMagneticField", "exportScrTemperature", "exportScrGyroTemperature", "exportRawGnss", "exportTriggerIn1",
      "exportTriggerIn2"};

  // The line field is 1 for both inputs; triggerIndicationData() tells them apart by identifier. A
  // default-constructed value, as in trigger2 below, stands for no trigger.
  static ZvTriggerIndicationData makeTrigger(uint8_t polarity, uint32_t timestamp, uint16_t frame) {
    ZvTriggerIndicationData t;
    t.line = 1;
    t.polarity = polarity;
    t.timestamp = timestamp;
    t.frameNumber = frame;
    return t;
  }
  // The frame of the all-groups file: every value present.
  void fillAllGroups(int i) {
    // The counter, the sample time and the first acceleration component are what varies with i:
    // frame 2 has 2, 1200 and 3.5. The receiver records are not set here, so callers add them.
    counter = uint16_t(i);
    sampleTimeFine_ = 1000u + 100u * unsigned(i);
    dateTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    utc_ = ZvTimeInfo{250000000u, 2024, 5, 6, 7, 8, 9, 7, 0, {}};
    // Bit 31 is set, so the signed status word is negative. The same word supplies the clip flags.
    status_ = int32_t(0x80000103u);
    rssi_ = -60.5;
    acc = {1.5 + i, -2.25, 9.81};
    freeAcc = {0.125, 0.25, -0.5};
    accHR = {1, 2, 3};
    gyr = {0.001, -0.002, 0.003};
    gyrHR = {4, 5, 6};
    mag = {0.5, 0.25, -0.75};
    dv = {0.01, 0.02, 0.03};
    dq = ZvQuaternion{1, 0, 0, 0};
    pressure_ = 101325.0;
    q = ZvQuaternion{0.5, 0.5, -0.5, 0.5};
    euler = ZvEuler{1.5, -2.25, 90.0};
    // Row-major, so the element in the second row and first column, named Mat[2][1] in the header,
    // is 4.
    matrix = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    latLon = {52.123456789, 6.987654321};
    altitude_ = 12.5;
    vel = {1, -1, 0.5};
    temperature_ = 21.25;
    // The words are signed 1/256 degrees: 0x1A80 is 6784 / 256 = 26.5, and 0xFF80 is -128 / 256 =
    // -0.5.
    gyroTemperatures = {0x1A80, 0x1AC0, 0xFF80};
    // The fractions show the truncation of SCR values: 100.9 and -100.9 are written as 100 and
    // -100.
    scrAcc = {100.9, -100.9, 7};
    scrGyr = {1, 2, 3};
    scrMag = {4, 5, 6};
    scrTemperature_ = 0x1A80;
    trigger1 = makeTrigger(1, 1234, 7);
    // Reset explicitly, so the second trigger's columns hold placeholders even if the host carried
    // a trigger before.
    trigger2 = ZvTriggerIndicationData{};
  }

  ZvDataIdentifier coordinateSystem() const override { return frame; }
  QString coordinateSystemString() const override {
    return frame == ZV_CS_NED ? QStringLiteral("NED") : frame == ZV_CS_NWU ? QStringLiteral("NWU") : QStringLiteral("ENU");
  }
  QDateTime utcDateTime() const override { return dateTime; }
  ZvTimeInfo utc() const override { return utc_; }
  uint16_t packetCounter() const override { return counter; }
  uint32_t sampleTimeFine() const override { return sampleTimeFine_.value_or(0); }
  bool containsSampleTimeFine() const override { return sampleTimeFine_.has_value(); }
  double temperature() const override { return temperature_; }
  uint16_t scrTemperature() const override { return scrTemperature_; }
  QList<uint16_t> scrGyroTemperature() const override { return gyroTemperatures; }
  ZvVector acceleration() const override { return make(acc); }
  ZvVector freeAcceleration() const override { return make(freeAcc); }
  ZvVector accelerationHR() const override { return make(accHR); }
  ZvVector scrAcceleration() const override { return make(scrAcc); }
  ZvVector velocityIncrement() const override { return make(dv); }
  ZvVector angularVelocity() const override { return make(gyr); }
  ZvVector rateOfTurnHR() const override { return make(gyrHR); }
  ZvVector scrGyroscopeData() const override { return make(scrGyr); }
  ZvQuaternion orientationIncrement() const override { return dq; }
  ZvVector magneticField() const override { return make(mag); }
  ZvVector scrMagneticField() const override { return make(scrMag); }
  // The requested frame is ignored here, as it is for the Euler angles, the matrix and the
  // velocity: a test that changes the frame sees other column names but the same numbers.
  ZvQuaternion orientationQuaternion(ZvDataIdentifier) const override { return q; }
  ZvEuler orientationEuler(ZvDataIdentifier) const override { return euler; }
  ZvMatrix orientationMatrix(ZvDataIdentifier) const override {
    ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
    // Any size other than 9 counts as no matrix, and the result then has no data and no
    // dimensions.
    if (matrix.size() == 9) {
      ZvMatrix_construct(&m, 3, 3, 0, nullptr, 0);
      // Index 5 goes to row 5 / 3 = 1 and column 5 % 3 = 2.
      for (int i = 0; i < 9; ++i) *ZvMatrix_offset(&m, ZvSize(i / 3), ZvSize(i % 3)) = matrix[size_t(i)];
    }
    return m;
  }
  ZvVector latitudeLongitude() const override { return make(latLon); }
  double altitude() const override { return altitude_.value_or(kNoAltitude); }
  bool containsAltitude() const override { return altitude_.has_value(); }
  ZvVector velocity(ZvDataIdentifier) const override { return make(vel); }
  int32_t status() const override { return status_; }
  double pressure() const override { return pressure_; }
  double rssi() const override { return rssi_; }
  // Takes bits 8 to 23 of the status word, so 0x80000103 gives 1.
  uint16_t clipFlags() const override { return uint16_t(uint32_t(status_) >> 8); }
  ZvRawGnssPvtData rawGnssPvtData() const override { return pvt; }
  ZvRawGnssSatInfo rawGnssSatInfo() const override { return sat; }
  ZvTriggerIndicationData triggerIndicationData(ZvDataIdentifier id) const override {
    // An identifier other than these two gets an empty trigger.
    return id == 0x4810 ? trigger1 : id == 0x4820 ? trigger2 : ZvTriggerIndicationData{};
  }
  QVariant metaData(const QString& key) const override {
    // Searched entry by entry because the map's own lookup is case-sensitive. Tests can thus store
    // "optionFlags" or "OptionFlags" and get the same header line.
    for (auto it = meta.begin(); it != meta.end(); ++it)
      if (it.key().compare(key, Qt::CaseInsensitive) == 0) return it.value();
    return QVariant();
  }
  // Counts the calls, so a test can check that a failed open is reported exactly once.
  void onOpenFileFailed(QIODevice::OpenMode, const QString&) override { ++openFailures; }
};
