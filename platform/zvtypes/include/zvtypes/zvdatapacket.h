// Data packets: one sample of one device.
//
// The items follow each other as (16-bit identifier big-endian, 1-byte size, data);
// an item holds at most 255 bytes and all numbers are big-endian. Bits 1-0 of an
// identifier give the number format of its values (0 float32, 1 fixed 12.20, 2 fixed
// 16.32 with the fraction first, 3 float64), bits 3-2 the coordinate system (0 ENU,
// 4 NED, 8 NWU). Accessors find items by kind (identifier & 0xFFF0), decode any number
// format and convert to the coordinate system asked for. Setters replace the items of
// their kind and write float64 values; orientation, velocity and free acceleration
// carry the coordinate system they were written in.
//
// Absent data: accessors return 0 (or the value named) and leave their out-record
// empty (vectors, matrices) or zero (quaternions, Euler angles, time and other
// records). Items are changed only through these functions (or call
// ZvDataPacket_reindex after writing the bytes directly): the packet keeps an offset
// index of its items.
#pragma once

#include <cstdint>
#include <cstring>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvenums.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvmessage.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"

struct ZvDataPacketIndexEntry {
  uint16_t id;
  uint16_t offset;
};

enum : uint16_t { ZV_DATA_PACKET_INDEX_SIZE = 32, ZV_DATA_PACKET_INDEX_UNUSABLE = 0xFFFF };

// The index of a packet without items. Copied rather than memset: GCC clears an array of
// this size with rep stos, which costs more than the rest of constructing a packet.
inline constexpr ZvDataPacketIndexEntry g_zvDataPacketEmptyIndex[ZV_DATA_PACKET_INDEX_SIZE] = {};

struct ZvDataPacket {
  ZvDeviceId deviceId;
  // Advances by exactly one per sample at the update rate (the unwrapped packet counter).
  int64_t sampleCounter;
  int64_t arrivalTime;  // ms
  ZvByteArray items;
  uint32_t indexedSize;  // items.size the index describes
  uint16_t indexCount;   // entries in use, or ZV_DATA_PACKET_INDEX_UNUSABLE
  uint16_t reserved;
  ZvDataPacketIndexEntry index[ZV_DATA_PACKET_INDEX_SIZE];

  // An empty packet: every field zero, no allocation.
  ZvDataPacket()
      : deviceId{}, sampleCounter(0), arrivalTime(0), items(), indexedSize(0), indexCount(0), reserved(0) {
    std::memcpy(index, g_zvDataPacketEmptyIndex, sizeof index);
  }
  // Copies allocate only for items.
  ZvDataPacket(const ZvDataPacket& o)
      : deviceId(o.deviceId), sampleCounter(o.sampleCounter), arrivalTime(o.arrivalTime), items(),
        indexedSize(o.indexedSize), indexCount(o.indexCount), reserved(o.reserved) {
    if (o.items.size)
      ZvArray_copyConstruct(&items, &o.items);
    else
      items.descriptor = o.items.descriptor;
    std::memcpy(index, o.index, sizeof index);
  }
  ZvDataPacket(ZvDataPacket&&) noexcept = default;
  ZvDataPacket& operator=(const ZvDataPacket& o) {
    if (this == &o) return *this;
    if (o.items.size) {
      ZvArray_copy(&items, &o.items);
    } else {
      if (items.data) ZvArray_destruct(&items);
      items.size = items.reserved = 0;
      items.flags = 0;
      items.descriptor = o.items.descriptor;
    }
    deviceId = o.deviceId;
    sampleCounter = o.sampleCounter;
    arrivalTime = o.arrivalTime;
    indexedSize = o.indexedSize;
    indexCount = o.indexCount;
    reserved = o.reserved;
    std::memcpy(index, o.index, sizeof index);
    return *this;
  }
  ZvDataPacket& operator=(ZvDataPacket&&) noexcept = default;
  ~ZvDataPacket() = default;
};

// The pressure item: the pressure in Pa first.
struct ZvPressure {
  double pascal;
  uint8_t age;
  uint8_t reserved[7];
};

// A strapdown-integration increment: orientation increment and velocity increment (m/s).
struct ZvSdiData {
  ZvQuaternion dq{0.0, 0.0, 0.0, 0.0};
  ZvVector3 dv;
};

struct ZvAnalogInData {
  uint16_t data;
};

extern const ZvArrayDescriptor g_zvDataPacketPtrArrayDescriptor;
typedef ZvTypedArray<ZvDataPacket*, &g_zvDataPacketPtrArrayDescriptor> ZvDataPacketPtrArray;

// Life.
void ZvDataPacket_construct(ZvDataPacket* p);  // an empty packet (earlier items are released)
void ZvDataPacket_copyConstruct(ZvDataPacket* p, const ZvDataPacket* src);
void ZvDataPacket_copy(ZvDataPacket* dst, const ZvDataPacket* src);
void ZvDataPacket_destruct(ZvDataPacket* p);  // leaves an empty packet
int ZvDataPacket_empty(const ZvDataPacket* p);  // nonzero without items
void ZvDataPacket_reindex(ZvDataPacket* p);

// The items as the data of one message (message id 0x36, bus id 0xFF); items that would
// take the data past 65535 bytes are left out.
void ZvDataPacket_toMessage(const ZvDataPacket* p, ZvMessage* m);
// The message's data become the items; the other fields stay. An item cut short by the
// end of the data is dropped and ZV_RESULT_INSUFFICIENT_DATA returned; otherwise 0.
ZvResultValue ZvDataPacket_fromMessage(ZvDataPacket* p, const ZvMessage* m);

// Generic items (ours). containsItem tests for an item of the identifier's kind.
int ZvDataPacket_containsItem(const ZvDataPacket* p, ZvDataIdentifier id);
// Replaces the item of id's kind by the raw bytes (at most 255).
void ZvDataPacket_setItem(ZvDataPacket* p, ZvDataIdentifier id, const uint8_t* data, ZvSize size);
// Replaces the item of id's kind by count values written in id's number format.
void ZvDataPacket_setValues(ZvDataPacket* p, ZvDataIdentifier id, const ZvReal* values, int count);
// Reads count values of the item of id's kind in whatever format it holds; 0 when the
// item is absent or too short.
int ZvDataPacket_values(const ZvDataPacket* p, ZvDataIdentifier id, ZvReal* values, int count);
// One item of ZvDataPacket_setItems: with values, count values written in id's number
// format (as ZvDataPacket_setValues); otherwise size raw bytes (as ZvDataPacket_setItem).
struct ZvDataPacketItem {
  ZvDataIdentifier id;
  const ZvReal* values;
  int count;
  const uint8_t* data;
  ZvSize size;
};
// The same bytes and index as setting the items one by one in order, each replacing the
// items of its kind; the items are rewritten and reindexed once.
void ZvDataPacket_setItems(ZvDataPacket* p, const ZvDataPacketItem* items, int count);

// Time and counters.
int ZvDataPacket_containsUtcTime(const ZvDataPacket* p);
int ZvDataPacket_utcTime(const ZvDataPacket* p, ZvTimeInfo* out);
void ZvDataPacket_setUtcTime(ZvDataPacket* p, const ZvTimeInfo* t);
// The 12 bytes of the UTC time item as ZvDataPacket_setUtcTime writes them (for
// ZvDataPacket_setItems).
void ZvDataPacket_utcTimeItem(const ZvTimeInfo* t, uint8_t out[12]);
int ZvDataPacket_containsPacketCounter(const ZvDataPacket* p);
uint16_t ZvDataPacket_packetCounter(const ZvDataPacket* p);
int ZvDataPacket_containsSampleTimeFine(const ZvDataPacket* p);
uint32_t ZvDataPacket_sampleTimeFine(const ZvDataPacket* p);  // 0.1 ms ticks
// coarse * 10000 + fine mod 10000 when the coarse sample time is there, else fine; 0
// without a fine sample time.
uint64_t ZvDataPacket_sampleTime64(const ZvDataPacket* p);
int ZvDataPacket_containsFrameRange(const ZvDataPacket* p);
// Absent: first 0, last -1 (an empty range).
int ZvDataPacket_frameRange(const ZvDataPacket* p, ZvRange* out);

// Orientation (quaternion, rotation matrix row-major, or Euler angles in degrees).
int ZvDataPacket_containsOrientation(const ZvDataPacket* p);
// The coordinate-system bits of the stored orientation item; 0 when absent.
int ZvDataPacket_coordinateSystemOrientation(const ZvDataPacket* p);
// coordinateSystem: ZV_CS_ENU, ZV_CS_NED or ZV_CS_NWU (a whole data identifier may be
// given; only its coordinate-system bits count).
int ZvDataPacket_orientationQuaternion(const ZvDataPacket* p, ZvQuaternion* out, int coordinateSystem);
int ZvDataPacket_orientationEuler(const ZvDataPacket* p, ZvEuler* out, int coordinateSystem);
int ZvDataPacket_orientationMatrix(const ZvDataPacket* p, ZvMatrix* out, int coordinateSystem);
void ZvDataPacket_setOrientationQuaternion(ZvDataPacket* p, const ZvQuaternion* q, int coordinateSystem);
void ZvDataPacket_setOrientationEuler(ZvDataPacket* p, const ZvEuler* e, int coordinateSystem);

// Inertial data (3-vectors).
int ZvDataPacket_containsCalibratedAcceleration(const ZvDataPacket* p);
int ZvDataPacket_calibratedAcceleration(const ZvDataPacket* p, ZvVector* out);  // m/s2
void ZvDataPacket_setCalibratedAcceleration(ZvDataPacket* p, const ZvVector* v);
int ZvDataPacket_containsCalibratedGyroscopeData(const ZvDataPacket* p);
int ZvDataPacket_calibratedGyroscopeData(const ZvDataPacket* p, ZvVector* out);  // rad/s
void ZvDataPacket_setCalibratedGyroscopeData(ZvDataPacket* p, const ZvVector* v);
int ZvDataPacket_containsCalibratedData(const ZvDataPacket* p);  // acceleration and rate of turn
int ZvDataPacket_containsCalibratedMagneticField(const ZvDataPacket* p);
int ZvDataPacket_calibratedMagneticField(const ZvDataPacket* p, ZvVector* out);
void ZvDataPacket_setCalibratedMagneticField(ZvDataPacket* p, const ZvVector* v);
void ZvDataPacket_setCorrectedMagneticField(ZvDataPacket* p, const ZvVector* v);
int ZvDataPacket_containsFreeAcceleration(const ZvDataPacket* p);
int ZvDataPacket_freeAcceleration(const ZvDataPacket* p, ZvVector* out, int coordinateSystem = ZV_CS_ENU);
void ZvDataPacket_setFreeAcceleration(ZvDataPacket* p, const ZvVector* v);  // ENU
int ZvDataPacket_containsAccelerationHR(const ZvDataPacket* p);
int ZvDataPacket_accelerationHR(const ZvDataPacket* p, ZvVector* out);
int ZvDataPacket_containsRateOfTurnHR(const ZvDataPacket* p);
int ZvDataPacket_rateOfTurnHR(const ZvDataPacket* p, ZvVector* out);

// Strapdown-integration increments: both items present.
int ZvDataPacket_containsSdiData(const ZvDataPacket* p);
int ZvDataPacket_sdiData(const ZvDataPacket* p, ZvSdiData* out);
void ZvDataPacket_setSdiData(ZvDataPacket* p, const ZvSdiData* sdi);
void ZvDataPacket_setOrientationIncrement(ZvDataPacket* p, const ZvQuaternion* dq);
void ZvDataPacket_setVelocityIncrement(ZvDataPacket* p, const ZvVector* dv);

// Raw sensor words.
int ZvDataPacket_containsRawData(const ZvDataPacket* p);
int ZvDataPacket_containsRawAcceleration(const ZvDataPacket* p);
int ZvDataPacket_containsRawGyroscopeData(const ZvDataPacket* p);
int ZvDataPacket_containsRawMagneticField(const ZvDataPacket* p);
int ZvDataPacket_rawAccelerationConverted(const ZvDataPacket* p, ZvVector* out);
int ZvDataPacket_rawGyroscopeDataConverted(const ZvDataPacket* p, ZvVector* out);
int ZvDataPacket_rawMagneticFieldConverted(const ZvDataPacket* p, ZvVector* out);
uint16_t ZvDataPacket_rawTemperature(const ZvDataPacket* p);
int ZvDataPacket_containsRawGyroscopeTemperatureData(const ZvDataPacket* p);
int ZvDataPacket_rawGyroscopeTemperatureData(const ZvDataPacket* p, uint16_t out[3]);

// Position, velocity, environment.
int ZvDataPacket_containsAltitude(const ZvDataPacket* p);  // either altitude
// Above the ellipsoid, else above mean sea level, else 1.7976931348623157e308.
double ZvDataPacket_altitude(const ZvDataPacket* p);
void ZvDataPacket_setAltitude(ZvDataPacket* p, double altitude);     // ellipsoid
void ZvDataPacket_setAltitudeMsl(ZvDataPacket* p, double altitude);  // mean sea level
int ZvDataPacket_containsLatitudeLongitude(const ZvDataPacket* p);
int ZvDataPacket_latitudeLongitude(const ZvDataPacket* p, ZvVector* out);  // degrees
void ZvDataPacket_setLatitudeLongitude(ZvDataPacket* p, const ZvVector* latLon);
// Latitude, longitude (degrees) and altitude above the ellipsoid.
void ZvDataPacket_setPositionLLA(ZvDataPacket* p, const ZvVector* lla);
int ZvDataPacket_containsVelocity(const ZvDataPacket* p);
int ZvDataPacket_velocity(const ZvDataPacket* p, ZvVector* out, int coordinateSystem);
void ZvDataPacket_setVelocity(ZvDataPacket* p, const ZvVector* v, int coordinateSystem);
double ZvDataPacket_temperature(const ZvDataPacket* p);  // degrees Celsius
void ZvDataPacket_setTemperature(ZvDataPacket* p, double temperature);
int ZvDataPacket_containsPressure(const ZvDataPacket* p);
int ZvDataPacket_pressure(const ZvDataPacket* p, ZvPressure* out);
int ZvDataPacket_containsRawGnssPvtData(const ZvDataPacket* p);
int ZvDataPacket_rawGnssPvtData(const ZvDataPacket* p, ZvRawGnssPvtData* out);
int ZvDataPacket_containsRawGnssSatInfo(const ZvDataPacket* p);
int ZvDataPacket_rawGnssSatInfo(const ZvDataPacket* p, ZvRawGnssSatInfo* out);

// Status, triggers, analog inputs, signal strength.
uint32_t ZvDataPacket_status(const ZvDataPacket* p);  // the word, else the byte, else 0
void ZvDataPacket_setStatus(ZvDataPacket* p, uint32_t status);  // writes the status word
int ZvDataPacket_containsDetailedStatus(const ZvDataPacket* p);  // the status word is there
int ZvDataPacket_containsTriggerIndication(const ZvDataPacket* p, ZvDataIdentifier id);
int ZvDataPacket_triggerIndication(const ZvDataPacket* p, ZvDataIdentifier id, ZvTriggerIndicationData* out);
int ZvDataPacket_analogIn1Data(const ZvDataPacket* p, ZvAnalogInData* out);
int ZvDataPacket_analogIn2Data(const ZvDataPacket* p, ZvAnalogInData* out);
int ZvDataPacket_containsRssi(const ZvDataPacket* p);
int ZvDataPacket_rssi(const ZvDataPacket* p);  // dBm; 0 when absent
