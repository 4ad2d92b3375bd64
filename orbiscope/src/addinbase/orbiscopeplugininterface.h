// The host's data interface through which an exporter reads the current frame and
// the recording's metadata. The base answers every operation with a fixed value; the
// host overrides them. Vectors and matrices are handed over as records that the
// caller owns and destructs (ZvVector_destruct, ZvMatrix_destruct).
#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstring>

#include "addinbase_global.h"
#include "zvtypes/zvenums.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"

class ADDINBASE_EXPORT OrbiscopePluginInterface {
 public:
  // What altitude() answers when the packet holds none.
  static constexpr double kNoAltitude = 1.7976931348623157e308;

  virtual ~OrbiscopePluginInterface();

  // The output frame as coordinate-system bits (0 ENU, 4 NED, 8 NWU); base NWU.
  virtual ZvDataIdentifier coordinateSystem() const;
  virtual QString coordinateSystemString() const;  // base "NWU"

  virtual QDateTime utcDateTime() const;  // base: an invalid date-time
  virtual ZvTimeInfo utc() const;
  virtual uint16_t packetCounter() const;
  virtual uint32_t sampleTimeFine() const;
  virtual bool containsSampleTimeFine() const;
  virtual uint64_t sampleTime64() const;  // units of 0.1 ms

  virtual double temperature() const;
  virtual uint16_t scrTemperature() const;
  virtual QList<uint16_t> scrGyroTemperature() const;

  virtual ZvVector acceleration() const;
  virtual ZvVector freeAcceleration() const;
  virtual ZvVector accelerationHR() const;
  virtual ZvVector scrAcceleration() const;
  virtual ZvVector velocityIncrement() const;

  virtual ZvVector angularVelocity() const;
  virtual ZvVector rateOfTurnHR() const;
  virtual ZvVector scrGyroscopeData() const;
  virtual ZvQuaternion orientationIncrement() const;

  virtual ZvVector magneticField() const;
  virtual ZvVector scrMagneticField() const;

  // Orientation in the coordinate system named by the identifier's bits.
  virtual ZvQuaternion orientationQuaternion(ZvDataIdentifier id) const;
  virtual ZvEuler orientationEuler(ZvDataIdentifier id) const;  // degrees
  virtual ZvMatrix orientationMatrix(ZvDataIdentifier id) const;

  virtual double analogIn1() const;
  virtual double analogIn2() const;
  virtual ZvVector latitudeLongitude() const;  // degrees
  virtual double altitude() const;             // base kNoAltitude
  virtual bool containsAltitude() const;
  virtual ZvVector velocity(ZvDataIdentifier id) const;  // m/s

  virtual int32_t status() const;
  virtual double pressure() const;
  virtual int pressureAge() const;
  virtual double updateRate() const;  // Hz
  virtual double updateRate(ZvDataIdentifier id) const;
  virtual double rssi() const;

  virtual bool triggerIndication(int line) const;
  virtual uint16_t clipFlags() const;
  virtual ZvRawGnssPvtData rawGnssPvtData() const;
  virtual ZvRawGnssSatInfo rawGnssSatInfo() const;
  virtual ZvTriggerIndicationData triggerIndicationData(ZvDataIdentifier id) const;

  virtual QString filterProfile() const;
  // Metadata of the recording by key; an invalid value for an unknown key.
  virtual QVariant metaData(const QString& key) const;
  // Tells the host that the exporter could not open a file.
  virtual void onOpenFileFailed(QIODevice::OpenMode mode, const QString& fileName);

 protected:
  // The answers for absent data: a vector without elements, a record of zero bytes.
  static ZvVector emptyVector() { return ZvVector{nullptr, 0, ZV_DATA_BORROWED}; }
  template <typename T>
  static T zeroed() {
    T record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    return record;
  }
};
