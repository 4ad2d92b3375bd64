// Small records of device settings, satellite receivers and packets, with their
// arrays. Records carry explicit reserved fields instead of padding; a default-
// constructed record is all zero unless stated.
#pragma once

#include <cstdint>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvenums.h"

// One filter profile, 72 bytes.
struct ZvFilterProfile {
  uint8_t type = 0;
  uint8_t version = 0;
  char kind[21] = {};   // "base", "additional", "heading" or empty; 20 characters at most
  char label[41] = {};  // the profile's name; 40 characters at most
  uint8_t reserved[2] = {};
  char filterType = 0;  // filter kind character
  uint8_t filterMajor = 0;
  uint8_t filterMinor = 0;
  uint8_t reserved2[3] = {};
};
static_assert(sizeof(ZvFilterProfile) == 72, "ZvFilterProfile layout");

int ZvFilterProfile_empty(const ZvFilterProfile* p);  // nonzero when every byte is 0
// "label (type.version)"; empty for an empty record.
void ZvFilterProfile_toString(const ZvFilterProfile* p, ZvString* out);

// One synchronisation setting. Default: line 13 (none), function 16 (none), polarity 1
// (rising edge), pulse width 1000 us, everything else 0.
struct ZvSyncSetting {
  ZvSyncLine line = ZV_SYNC_LINE_NONE;
  ZvSyncFunction function = ZV_SYNC_FUNCTION_NONE;
  ZvSyncPolarity polarity = ZV_SYNC_POLARITY_RISING;
  uint32_t pulseWidth = 1000;  // us
  int32_t offset = 0;          // us
  uint16_t skipFirst = 0;
  uint16_t skipFactor = 0;
  uint16_t clockPeriod = 0;  // ms
  uint8_t triggerOnce = 0;
  uint8_t reserved = 0;
};
static_assert(sizeof(ZvSyncSetting) == 28, "ZvSyncSetting layout");

// One binary output entry.
struct ZvOutputConfiguration {
  ZvDataIdentifier dataIdentifier = 0;  // low 16 bits used
  uint16_t frequency = 0;               // Hz; 0xFFFF: no rate of its own
  uint16_t reserved = 0;
};

// One CAN output message.
struct ZvCanOutputConfiguration {
  int32_t frameFormat = 0;  // 0: 11-bit identifiers, 1: 29-bit
  int32_t canDataIdentifier = 0;
  uint32_t canId = 0;
  uint16_t frequency = 0;  // Hz; 2047 for the time-stamp and status messages
  uint16_t reserved = 0;
};

// A port with the device found on it. Default: line options 36, everything else 0.
struct ZvPortInfo {
  ZvDeviceId deviceId = ZvDeviceId_make(0);
  char portName[256] = {};
  ZvBaudRate baudrate = 0;  // 0: not given
  int32_t lineOptions = 36;
  uint16_t usbVendorId = 0;
  uint16_t usbProductId = 0;
  uint8_t reserved[4] = {};
};
static_assert(sizeof(ZvPortInfo) == 312, "ZvPortInfo layout");

int ZvPortInfo_empty(const ZvPortInfo* p);  // empty port name and invalid device id

// Sample period and skip factor of the string output: rate = 115200 / (period * (skip + 1)).
struct ZvDeviceModePS {
  uint32_t lead = 4;
  uint16_t samplePeriod = 0;
  uint16_t skipFactor = 0;
};
// Integer Hz; 0 for period 0.
int32_t ZvDeviceModePS_updateRate(const ZvDeviceModePS* m);
// period = 115200 / rate when that fits 16 bits, otherwise the smallest skip factor
// that makes it fit; rate 0 (or less) gives period 0 and skip 0.
void ZvDeviceModePS_setUpdateRate(ZvDeviceModePS* m, int32_t rate);

// Bits per second of a speed code; 0 for auto and unknown codes.
int32_t ZvBaud_rateToNumeric(ZvBaudRate code);
// The device's one-byte baud code of a speed code: 460800 0, 230400 1, 115200 2,
// 57600 4, 38400 5, 19200 7, 9600 9, 921600 10, 4800 11, 2000000 12; 0xFF for others.
uint8_t ZvBaud_rateToCode(ZvBaudRate code);

// A frame range; frame numbers wrap at 16 bits.
struct ZvRange {
  int32_t first = 0;
  int32_t last = 0;
};
int32_t ZvRange_count(const ZvRange* r);     // (last - first + 1) mod 2^16
int32_t ZvRange_interval(const ZvRange* r);  // (last - first) mod 2^16

struct ZvTriggerIndicationData {
  uint8_t line = 0;
  uint8_t polarity = 0;
  uint8_t reserved[2] = {};
  uint32_t timestamp = 0;
  uint16_t frameNumber = 0;
  uint8_t reserved2[2] = {};
};
int ZvTriggerIndicationData_valid(const ZvTriggerIndicationData* t);  // polarity != 0

// The satellite receiver's position, velocity and time solution, 93 bytes packed.
#pragma pack(push, 1)
struct ZvRawGnssPvtData {
  uint32_t timeOfWeek;  // ms; 0 marks an absent record
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t valid;         // time validity flags
  uint32_t timeAccuracy;  // ns
  int32_t nano;           // ns of the second
  uint8_t fixType;
  uint8_t flags;
  uint8_t numSv;
  int32_t longitude;  // 1e-7 deg
  int32_t latitude;   // 1e-7 deg
  int32_t height;     // mm
  int32_t heightMsl;  // mm
  uint32_t horizontalAccuracy;
  uint32_t verticalAccuracy;
  int32_t velocityNorth;  // mm/s
  int32_t velocityEast;
  int32_t velocityDown;
  int32_t groundSpeed;
  int32_t headingOfMotion;  // 1e-5 deg
  uint32_t speedAccuracy;
  uint32_t headingAccuracy;  // 1e-5 deg
  int32_t heading;           // 1e-5 deg
  uint16_t gdop;             // 0.01
  uint16_t pdop;
  uint16_t tdop;
  uint16_t vdop;
  uint16_t hdop;
  uint16_t ndop;
  uint16_t edop;
};
#pragma pack(pop)
static_assert(sizeof(ZvRawGnssPvtData) == 93, "ZvRawGnssPvtData layout");

struct ZvRawGnssSatellite {
  uint8_t gnssId;
  uint8_t svId;
  uint8_t cno;  // dBHz
  uint8_t flags;
};

// The receiver's satellite table: entries from offset 8, 248 bytes.
struct ZvRawGnssSatInfo {
  uint32_t timeOfWeek;
  uint8_t numSvs;
  uint8_t reserved[3];
  ZvRawGnssSatellite sat[60];
};
static_assert(sizeof(ZvRawGnssSatInfo) == 248, "ZvRawGnssSatInfo layout");

extern const ZvArrayDescriptor g_zvFilterProfileArrayDescriptor;
extern const ZvArrayDescriptor g_zvSyncSettingArrayDescriptor;
extern const ZvArrayDescriptor g_zvOutputConfigurationArrayDescriptor;
extern const ZvArrayDescriptor g_zvCanOutputConfigurationArrayDescriptor;
extern const ZvArrayDescriptor g_zvPortInfoArrayDescriptor;

typedef ZvTypedArray<ZvFilterProfile, &g_zvFilterProfileArrayDescriptor> ZvFilterProfileArray;
// New items are default settings (line 13, function 16, ...).
typedef ZvTypedArray<ZvSyncSetting, &g_zvSyncSettingArrayDescriptor> ZvSyncSettingArray;
// Sorted by ascending identifier, then frequency.
typedef ZvTypedArray<ZvOutputConfiguration, &g_zvOutputConfigurationArrayDescriptor> ZvOutputConfigurationArray;
typedef ZvTypedArray<ZvCanOutputConfiguration, &g_zvCanOutputConfigurationArrayDescriptor>
    ZvCanOutputConfigurationArray;
typedef ZvTypedArray<ZvPortInfo, &g_zvPortInfoArrayDescriptor> ZvPortInfoArray;
