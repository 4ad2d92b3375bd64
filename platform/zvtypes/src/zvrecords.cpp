/*
 * Helpers for small plain records, and the descriptors that tell the generic array code how to
 * handle arrays of them. A descriptor carries the element size, a type name and function slots, of
 * which the ones used here default-construct an element or compare two. The remaining functions
 * work on one record at a time and share no state, so they can be called in any order. They test
 * for emptiness, format text, convert sample rates and baud codes, and measure frame ranges.
 */
#include "zvtypes/zvrecords.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Value-initialises a T in memory that the caller provides, so p must be large enough and aligned
// for T.
template <typename T>
void constructDefault(void* p) {
  new (p) T();
}

// Compares with < and > instead of subtracting, which could overflow or wrap for unsigned fields.
template <typename T>
int compareValues(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Orders by identifier first; the frequency decides only between entries with equal identifiers.
int outputConfigurationCompare(const void* x, const void* y) {
  const auto* a = static_cast<const ZvOutputConfiguration*>(x);
  const auto* b = static_cast<const ZvOutputConfiguration*>(y);
  if (int c = compareValues(a->dataIdentifier, b->dataIdentifier)) return c;
  return compareValues(a->frequency, b->frequency);
}

}  // namespace

const ZvArrayDescriptor g_zvFilterProfileArrayDescriptor = {
    sizeof(ZvFilterProfile), nullptr, nullptr, nullptr, nullptr, "ZvFilterProfileArray", nullptr};
const ZvArrayDescriptor g_zvSyncSettingArrayDescriptor = {
    sizeof(ZvSyncSetting), constructDefault<ZvSyncSetting>, nullptr, nullptr, nullptr, "ZvSyncSettingArray",
    nullptr};
const ZvArrayDescriptor g_zvOutputConfigurationArrayDescriptor = {
    sizeof(ZvOutputConfiguration), nullptr, nullptr, nullptr, outputConfigurationCompare,
    "ZvOutputConfigurationArray", nullptr};
const ZvArrayDescriptor g_zvCanOutputConfigurationArrayDescriptor = {
    sizeof(ZvCanOutputConfiguration), nullptr, nullptr, nullptr, nullptr, "ZvCanOutputConfigurationArray",
    nullptr};
const ZvArrayDescriptor g_zvPortInfoArrayDescriptor = {
    sizeof(ZvPortInfo), constructDefault<ZvPortInfo>, nullptr, nullptr, nullptr, "ZvPortInfoArray", nullptr};

// Looks at the raw bytes, so a nonzero byte behind the label's terminator also makes the profile
// non-empty.
int ZvFilterProfile_empty(const ZvFilterProfile* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  for (size_t i = 0; i < sizeof *p; ++i)
    if (b[i]) return 0;
  return 1;
}

void ZvFilterProfile_toString(const ZvFilterProfile* p, ZvString* out) {
  if (ZvFilterProfile_empty(p)) {
    ZvString_assignCharArray(out, "");
    return;
  }
  // The label may fill its field without a terminator, so it is copied and its last byte forced to
  // NUL before printing.
  char label[sizeof p->label];
  std::memcpy(label, p->label, sizeof label);
  label[sizeof label - 1] = '\0';
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s (%u.%u)", label, unsigned{p->type}, unsigned{p->version});
  ZvString_assignCharArray(out, buf);
}

int ZvPortInfo_empty(const ZvPortInfo* p) { return p->portName[0] == '\0' && !ZvDeviceId_isValid(&p->deviceId); }

// The rate is 115200 / (period * (skip + 1)), rounded down. A period of 0 stands for no rate and
// would otherwise divide by zero.
int32_t ZvDeviceModePS_updateRate(const ZvDeviceModePS* m) {
  if (m->samplePeriod == 0) return 0;
  return static_cast<int32_t>(115200u / (uint32_t{m->samplePeriod} * (uint32_t{m->skipFactor} + 1)));
}

// Picks the smallest skip factor whose period fits 16 bits. Rate 1 needs period 115200, which is
// too large, so skip becomes 1 and the period 57600. Division rounds down: rate 1000 gives period
// 115, which reads back as 1001.
void ZvDeviceModePS_setUpdateRate(ZvDeviceModePS* m, int32_t rate) {
  if (rate <= 0) {
    m->samplePeriod = 0;
    m->skipFactor = 0;
    return;
  }
  uint32_t skip = 0;
  uint32_t period = 115200u / static_cast<uint32_t>(rate);
  while (period > 65535u) {
    ++skip;
    period = 115200u / (static_cast<uint32_t>(rate) * (skip + 1));
  }
  // A rate above 115200 Hz cannot be reached; the fastest period is 1.
  if (period == 0) period = 1;
  m->samplePeriod = static_cast<uint16_t>(period);
  m->skipFactor = static_cast<uint16_t>(skip);
}

int32_t ZvBaud_rateToNumeric(ZvBaudRate code) {
  switch (code) {
    case ZV_BAUD_4800: return 4800;
    case ZV_BAUD_9600: return 9600;
    case ZV_BAUD_19200: return 19200;
    case ZV_BAUD_38400: return 38400;
    case ZV_BAUD_57600: return 57600;
    case ZV_BAUD_115200: return 115200;
    case ZV_BAUD_230400: return 230400;
    case ZV_BAUD_460800: return 460800;
    case ZV_BAUD_500000: return 500000;
    case ZV_BAUD_576000: return 576000;
    case ZV_BAUD_921600: return 921600;
    case ZV_BAUD_1000000: return 1000000;
    case ZV_BAUD_1152000: return 1152000;
    case ZV_BAUD_1500000: return 1500000;
    case ZV_BAUD_2000000: return 2000000;
    default: return 0;
  }
}

// Failure is 0xFF because 0 is a real code, that of 460800.
uint8_t ZvBaud_rateToCode(ZvBaudRate code) {
  switch (code) {
    case ZV_BAUD_460800: return 0;
    case ZV_BAUD_230400: return 1;
    case ZV_BAUD_115200: return 2;
    case ZV_BAUD_57600: return 4;
    case ZV_BAUD_38400: return 5;
    case ZV_BAUD_19200: return 7;
    case ZV_BAUD_9600: return 9;
    case ZV_BAUD_921600: return 10;
    case ZV_BAUD_4800: return 11;
    case ZV_BAUD_2000000: return 12;
    default: return 0xFF;
  }
}

// Counts both ends modulo 65536, so a range may wrap: 65534..2 gives 5, and 0..-1 gives 0.
int32_t ZvRange_count(const ZvRange* r) {
  return static_cast<int32_t>((static_cast<uint32_t>(r->last) - static_cast<uint32_t>(r->first) + 1u) & 0xFFFFu);
}

int32_t ZvRange_interval(const ZvRange* r) {
  return static_cast<int32_t>((static_cast<uint32_t>(r->last) - static_cast<uint32_t>(r->first)) & 0xFFFFu);
}

int ZvTriggerIndicationData_valid(const ZvTriggerIndicationData* t) { return t->polarity != 0; }
