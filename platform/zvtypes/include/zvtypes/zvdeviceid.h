// Device identifiers: the record, its family tests, text forms, ordering and the
// sensor ranges of product codes.
//
// Two kinds of ids exist. Legacy ids carry the device type in their number: bits
// 24-31 the generation byte, bits 16-23 the model byte, bits 0-15 the serial. Product-
// code ids have bit 31 of the number set and a product code ("KTa-630-A5G4"); they
// are the KTa-6x0 units and the profile keys made from product-code text lists. An
// id whose product code is empty always counts as legacy, so an id made from a number
// alone (or parsed from text) compares by number.
//
// Equality: when either id is legacy, the numbers; otherwise number, product code and
// hardware version. Less-than: when either id is legacy, the unsigned numbers;
// otherwise product code, hardware version, variant, number. That less-than is NOT a
// strict weak order over a set that mixes the two kinds (it can cycle), so containers
// must order by ZvDeviceIdTotalOrder (legacy ids first, then the product-code order)
// and look mixed keys up by equality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "zvtypes/zvarray.h"

struct ZvDeviceId {
  uint64_t number;         // 0 = no id
  char productCode[24];    // at most 23 characters, NUL-terminated
  uint16_t hardwareVersion;  // major in the high byte
  uint16_t reserved;       // zero
  uint32_t variant;

  // ZvDeviceId_isGnss as a member test.
  bool isGnss() const;
};
static_assert(sizeof(ZvDeviceId) == 40, "ZvDeviceId layout");

// An id with every field zero except number (and product code, cut to 23 characters).
ZvDeviceId ZvDeviceId_make(uint64_t number, const char* productCode = nullptr, uint16_t hardwareVersion = 0,
                           uint32_t variant = 0);
// n | 0x80000000; for 0 the marker 0x80000000 of product-code keys.
uint64_t ZvDeviceId_legacyBit(uint64_t n = 0);

int ZvDeviceId_isValid(const ZvDeviceId* id);  // number != 0
int ZvDeviceId_isLegacyDeviceId(const ZvDeviceId* id);

int ZvDeviceId_equal(const ZvDeviceId* a, const ZvDeviceId* b);
int ZvDeviceId_less(const ZvDeviceId* a, const ZvDeviceId* b);
// A strict total order for containers: legacy ids first by number, then product-code
// ids by product code, hardware version, variant and number. < 0, 0, > 0; 0 only for
// ids that are also equal.
int ZvDeviceId_compareTotal(const ZvDeviceId* a, const ZvDeviceId* b);

inline bool operator==(const ZvDeviceId& a, const ZvDeviceId& b) { return ZvDeviceId_equal(&a, &b) != 0; }
inline bool operator!=(const ZvDeviceId& a, const ZvDeviceId& b) { return !(a == b); }
inline bool operator<(const ZvDeviceId& a, const ZvDeviceId& b) { return ZvDeviceId_less(&a, &b) != 0; }

struct ZvDeviceIdTotalOrder {
  bool operator()(const ZvDeviceId& a, const ZvDeviceId& b) const { return ZvDeviceId_compareTotal(&a, &b) < 0; }
};

namespace std {
// Consistent with equality: equal ids always have equal numbers.
template <>
struct hash<ZvDeviceId> {
  size_t operator()(const ZvDeviceId& id) const noexcept { return std::hash<uint64_t>()(id.number); }
};
}  // namespace std

// "%08X" of the low 32 bits of the number ("0360005B").
void ZvDeviceId_toString(const ZvDeviceId* id, ZvString* out);
// Hexadecimal text (an optional 0x prefix and surrounding blanks allowed) to an id
// without product code; anything else gives the zero id.
ZvDeviceId ZvDeviceId_fromString(const ZvString* text);
ZvDeviceId ZvDeviceId_fromString(const char* text);
// "%016llX|%s|%04X|%08X" (number, product code, hardware version, variant); the flag is
// not used. fromDeviceTypeString reads exactly that form back; other text gives the
// zero id.
void ZvDeviceId_toDeviceTypeString(const ZvDeviceId* id, ZvString* out, int flag = 0);
ZvDeviceId ZvDeviceId_fromDeviceTypeString(const char* text);
ZvDeviceId ZvDeviceId_fromDeviceTypeString(const ZvString* text);
// The type name ("KTa-300", "KTc2", "Kelda Station", "KTa-630", ...); "" when unknown.
// Names made from a product code live in per-thread storage until the next call.
const char* ZvDeviceId_typeName(const ZvDeviceId* id);

// The device type of an id. Legacy: number & 0xFFFF0000 (detailed) or & 0xFF000000,
// same product code. Product-code ids: number 0x80000000 and the product code cut
// after its second ("KTa-630") or first ("KTa") dash-separated part. Hardware version
// and variant 0.
ZvDeviceId ZvDeviceId_deviceType(const ZvDeviceId* id, int detailed);
// Whether the family key covers the device. A legacy key k != 0 covers legacy devices
// whose number agrees with k on every hexadecimal digit above k's trailing zero digits
// (0x06780000 covers 0x0678xxxx). A product-code key covers devices whose product code
// starts with the key's, when the key's hardware version and variant are 0 or equal
// to the device's. Key 0 covers nothing.
int ZvDeviceId_contains(const ZvDeviceId* key, const ZvDeviceId* device);

// Family tests: nonzero for yes. Legacy ids answer by their number; a legacy id whose
// number names no model (a serial number) and product-code ids answer by the product
// code: "KTa-N..." is a KTa-N unit, "KTa-6..." a KTa-6x0 ("KTa-620" VRU, "KTa-630" AHRS).
int ZvDeviceId_isKt(const ZvDeviceId* id);
int ZvDeviceId_isKta(const ZvDeviceId* id);
int ZvDeviceId_isKtan(const ZvDeviceId* id);
int ZvDeviceId_isKtb(const ZvDeviceId* id);
int ZvDeviceId_isKtb2(const ZvDeviceId* id);
int ZvDeviceId_isKtc(const ZvDeviceId* id);
int ZvDeviceId_isKtc2(const ZvDeviceId* id);
int ZvDeviceId_isKta6X0(const ZvDeviceId* id);
int ZvDeviceId_isKtaX(const ZvDeviceId* id);
int ZvDeviceId_isKtMk4(const ZvDeviceId* id);
int ZvDeviceId_isKtMark4(const ZvDeviceId* id);  // the same test as isKtMk4
int ZvDeviceId_isKtZuva5(const ZvDeviceId* id);
int ZvDeviceId_isImu(const ZvDeviceId* id);
int ZvDeviceId_isVru(const ZvDeviceId* id);
int ZvDeviceId_isAhrs(const ZvDeviceId* id);
int ZvDeviceId_isGnss(const ZvDeviceId* id);
inline bool ZvDeviceId::isGnss() const { return ZvDeviceId_isGnss(this) != 0; }
int ZvDeviceId_isKtaNor(const ZvDeviceId* id);
int ZvDeviceId_isKtaVex(const ZvDeviceId* id);
int ZvDeviceId_isKtaRix(const ZvDeviceId* id);
int ZvDeviceId_isKtaQ(const ZvDeviceId* id);
int ZvDeviceId_isVandorFamily(const ZvDeviceId* id);
int ZvDeviceId_isKtanVera(const ZvDeviceId* id);
int ZvDeviceId_isKtanR(const ZvDeviceId* id);
int ZvDeviceId_isKtanSola(const ZvDeviceId* id);
int ZvDeviceId_isWirelessMaster(const ZvDeviceId* id);
int ZvDeviceId_isKeldaX(const ZvDeviceId* id);
int ZvDeviceId_isKelda2Station(const ZvDeviceId* id);
int ZvDeviceId_isKeldaXDongle(const ZvDeviceId* id);
int ZvDeviceId_isVestpack(const ZvDeviceId* id);
int ZvDeviceId_isPulsebayX(const ZvDeviceId* id);
int ZvDeviceId_isContainerDevice(const ZvDeviceId* id);
// For tests: the family tests named in families ("Kta|KtaNor|Gnss", each name a test
// above without "ZvDeviceId_is") answer true for ids with this number and every other
// test false; empty text gives the number back to the tables. 0 for an unknown name
// (nothing changes). Production code never calls it.
int ZvDeviceId_setTestFamilies(uint64_t number, const char* families);

extern const ZvArrayDescriptor g_zvDeviceIdArrayDescriptor;
// Sorted by ZvDeviceId_compareTotal; found and compared by ZvDeviceId_equal.
typedef ZvTypedArray<ZvDeviceId, &g_zvDeviceIdArrayDescriptor> ZvDeviceIdArray;

// Product codes ending in "-A<digits>G<digits>" (for example "KTa-300-A2G4").
// The hardware type "A<d>G<d>" of the code, or empty when it has none.
void findHardwareTypeC(const char* productCode, ZvString* out);
// Nominal gyroscope range in deg/s: G1 150, G2 300, G4 450, G6 1000, G8 2000; 450 for
// other codes. The actual range is 1.2 times the nominal one.
double gyroscopeRangeC(const char* productCode);
double actualGyroscopeRangeC(const char* productCode);
// Nominal accelerometer range in m/s2: A1 20, A2 50, A3 100, A5 180, doubled for
// hardware major version 2 and up; 50 for other codes. Actual = 1.2 times nominal.
double accelerometerRangeC(const char* productCode, int hardwareMajor);
double actualAccelerometerRangeC(const char* productCode, int hardwareMajor);
