/*
 * Identifies devices by a number, a product code, a hardware version and a variant, and derives
 * text forms, type keys, orderings, family tests and sensor ranges from them. Two layouts share
 * one struct: ZvDeviceId_isLegacyDeviceId tells ids read from the bytes of the number from those
 * read from the product code, and most operations branch on it. Family tests pass through has to
 * familyFlags, which tries the test overrides, then the model tables, then the product code
 * prefix. The overrides are state shared between threads and sit behind a mutex. The range
 * functions need no id, just a product code string.
 */
#include "zvtypes/zvdeviceid.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Bit 31 marks an id described by its product code, but it counts only together with a nonempty
// code. The generations in the model tables run from 0x00 to 0x07, so their numbers leave it
// clear.
constexpr uint64_t kProductCodeBit = 0x80000000u;

// The bounded scan gives a length even when the code fills the array without a terminator.
size_t codeLength(const ZvDeviceId* id) { return strnlen(id->productCode, sizeof id->productCode); }

void setCode(ZvDeviceId* id, const char* code, size_t n) {
  // Clearing the whole array first provides the terminator, since at most size minus one bytes are
  // copied over it. A null code leaves the field empty, and a longer code is cut silently.
  std::memset(id->productCode, 0, sizeof id->productCode);
  if (!code) return;
  if (n > sizeof id->productCode - 1) n = sizeof id->productCode - 1;
  std::memcpy(id->productCode, code, n);
}

int compareCodes(const ZvDeviceId* a, const ZvDeviceId* b) {
  return std::strncmp(a->productCode, b->productCode, sizeof a->productCode);
}

template <typename T>
int cmp(T a, T b) {
  // Subtracting would wrap for unsigned 64-bit numbers and lose the sign.
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool codeStartsWith(const ZvDeviceId* id, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return codeLength(id) >= n && std::memcmp(id->productCode, prefix, n) == 0;
}

// Model flags of the legacy number layout.
enum : uint32_t {
  // Each flag is its own bit, so a model can belong to several families and one mask can test a
  // group. A new flag also needs a row in kFamilyNames before ZvDeviceId_setTestFamilies can name
  // it.
  F_KTA = 1u << 0,
  F_KTAN = 1u << 1,
  F_KTB = 1u << 2,
  F_KTB2 = 1u << 3,
  F_KTC = 1u << 4,
  F_KTC2 = 1u << 5,
  F_IMU = 1u << 6,
  F_VRU = 1u << 7,
  F_AHRS = 1u << 8,
  F_GNSS = 1u << 9,
  F_NOR = 1u << 10,
  F_VEX = 1u << 11,
  F_RIX = 1u << 12,
  F_Q = 1u << 13,
  F_VANDOR = 1u << 14,
  F_VERA = 1u << 15,
  F_R = 1u << 16,
  F_SOLA = 1u << 17,
  F_MASTER = 1u << 18,
  F_KELDAX = 1u << 19,
  F_KELDA2 = 1u << 20,
  F_DONGLE = 1u << 21,
  F_VESTPACK = 1u << 22,
  F_PULSEBAY = 1u << 23,
  F_CONTAINER = 1u << 24,
  F_KTA6X0 = 1u << 25,
  F_MK4 = 1u << 26,
  F_ZUVA5 = 1u << 27,
  F_KTAX = 1u << 28,
};

// One table row: model is matched against bits 16 to 23 of a legacy number, flags answer the
// family tests, and name is what ZvDeviceId_typeName returns.
struct Model {
  uint8_t model;
  uint32_t flags;
  const char* name;
};

// Models of the inertial-unit generations 0x02, 0x03, 0x06 and 0x07.
const Model kInertialModels[] = {
    {0x58, F_KTA | F_IMU, "KTa-100"},
    {0x60, F_KTA | F_VRU | F_NOR, "KTa-200"},
    {0x68, F_KTA | F_AHRS | F_VEX, "KTa-300"},
    {0x70, F_KTA | F_AHRS | F_RIX, "KTa-310"},
    {0x78, F_KTA | F_AHRS | F_Q, "KTa-320"},
    {0xA0, F_KTA | F_AHRS | F_VANDOR, "KTa-V"},
    {0x88, F_KTAN | F_GNSS | F_VERA, "KTa-N 710"},
    {0x90, F_KTAN | F_GNSS | F_R, "KTa-N 720"},
    {0x98, F_KTAN | F_GNSS | F_SOLA, "KTa-N 730"},
    {0x7C, F_KTAN | F_GNSS | F_Q, "KTa-N 320"},
    {0x6C, F_KTAN | F_GNSS | F_VEX, "KTa-N 300"},
};

// KTb2 carries the KTb flag too, so ZvDeviceId_isKtb holds for both rows and ZvDeviceId_isKtb2 for
// the second alone.
const Model kWiredModels[] = {
    {0x10, F_KTB, "KTb"},
    {0x20, F_KTB | F_KTB2, "KTb2"},
};

const Model kGeneration0Models[] = {
    {0xB2, F_KTC, "KTc"},
    {0xB4, F_KTC | F_KTC2, "KTc2"},
    {0xC0, F_MASTER | F_KELDAX | F_CONTAINER, "Kelda Station"},
    {0xC2, F_MASTER | F_KELDAX | F_CONTAINER | F_KELDA2, "Kelda2 Station"},
    {0xC8, F_MASTER | F_KELDAX | F_CONTAINER | F_DONGLE, "Kelda Dongle"},
    {0xD0, F_VESTPACK | F_CONTAINER, "Vestpack"},
    {0xD8, F_PULSEBAY | F_CONTAINER, "Pulsebay X"},
};

template <size_t N>
const Model* findModel(const Model (&table)[N], uint8_t model) {
  for (const Model& m : table)
    if (m.model == model) return &m;
  return nullptr;
}

// Reads the generation from bits 24 to 31 and the model from bits 16 to 23; the low 16 bits play
// no part. For 0x03681234 these are 0x03 and 0x68, giving the KTa-300 row with F_ZUVA5 in extra.
// extra may be set even when no row is found, so use it only with a non-null result.
const Model* legacyModel(uint64_t number, uint32_t* extra) {
  *extra = 0;
  // The casts below would drop the upper 32 bits, and a larger number could then match a row by
  // accident.
  if (number >> 32) return nullptr;
  const uint8_t g = static_cast<uint8_t>(number >> 24), m = static_cast<uint8_t>(number >> 16);
  switch (g) {
    case 0x00: return findModel(kGeneration0Models, m);
    case 0x01: return findModel(kWiredModels, m);
    case 0x02: *extra = F_MK4; return findModel(kInertialModels, m);
    case 0x03: *extra = F_ZUVA5; return findModel(kInertialModels, m);
    case 0x06: *extra = F_KTAX; return findModel(kInertialModels, m);
    case 0x07: return findModel(kInertialModels, m);
    default: return nullptr;
  }
}

// Families by product code: the product-code ids, and legacy ids whose number names
// no model (a serial number with a product code).
uint32_t productCodeFlags(const ZvDeviceId* id) {
  // This prefix returns before F_KTA can be added, which matches the tables: KTa-N rows carry
  // F_KTAN without F_KTA. A code such as "KTa-630-A1G2" gets F_KTA, F_KTA6X0 and F_AHRS further
  // down.
  if (codeStartsWith(id, "KTa-N")) return F_KTAN | F_GNSS;
  if (codeStartsWith(id, "KTa-6")) {
    uint32_t f = F_KTA | F_KTA6X0;
    if (codeStartsWith(id, "KTa-620")) f |= F_VRU;
    if (codeStartsWith(id, "KTa-630")) f |= F_AHRS;
    return f;
  }
  return 0;
}

// Test families: numbers whose family tests are named by a test instead of the tables.
struct TestFamilies {
  std::mutex mutex;
  std::map<uint64_t, uint32_t> flags;
  // Lets familyFlags skip the mutex while no override is registered. It is stored only with the
  // mutex held, so it follows whether flags is empty.
  std::atomic<bool> any{false};
};
// A function-local static is built on first use, so family tests also work during the construction
// of other statics.
TestFamilies& testFamilies() {
  static TestFamilies t;
  return t;
}

// Each name is the ending of a ZvDeviceId_is function and sets just its own bit. To imitate a KTb2
// row, a test must therefore pass "Ktb|Ktb2".
const struct {
  const char* name;
  uint32_t flag;
} kFamilyNames[] = {
    {"Kta", F_KTA},           {"Ktan", F_KTAN},         {"Ktb", F_KTB},
    {"Ktb2", F_KTB2},         {"Ktc", F_KTC},           {"Ktc2", F_KTC2},
    {"Kta6X0", F_KTA6X0},     {"KtaX", F_KTAX},         {"KtMk4", F_MK4},
    {"KtZuva5", F_ZUVA5},     {"Imu", F_IMU},           {"Vru", F_VRU},
    {"Ahrs", F_AHRS},         {"Gnss", F_GNSS},         {"KtaNor", F_NOR},
    {"KtaVex", F_VEX},        {"KtaRix", F_RIX},        {"KtaQ", F_Q},
    {"VandorFamily", F_VANDOR}, {"KtanVera", F_VERA},   {"KtanR", F_R},
    {"KtanSola", F_SOLA},     {"WirelessMaster", F_MASTER}, {"KeldaX", F_KELDAX},
    {"Kelda2Station", F_KELDA2}, {"KeldaXDongle", F_DONGLE}, {"Vestpack", F_VESTPACK},
    {"PulsebayX", F_PULSEBAY}, {"ContainerDevice", F_CONTAINER},
};

// An override replaces the computed flags instead of adding to them, and is looked up by number
// alone, whatever the product code says. A legacy id without a table row falls through to its
// product code.
uint32_t familyFlags(const ZvDeviceId* id) {
  TestFamilies& t = testFamilies();
  if (t.any.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.flags.find(id->number);
    if (it != t.flags.end()) return it->second;
  }
  if (ZvDeviceId_isLegacyDeviceId(id)) {
    uint32_t extra;
    if (const Model* m = legacyModel(id->number, &extra)) return m->flags | extra;
  }
  return productCodeFlags(id);
}

// One matching bit is enough, which lets ZvDeviceId_isKt ask about several families at once.
int has(const ZvDeviceId* id, uint32_t flag) { return (familyFlags(id) & flag) != 0; }

// Length of the product code up to (not including) the dash that ends part number
// `parts` (1 or 2); the whole code when it has fewer parts.
size_t cutAfterParts(const ZvDeviceId* id, int parts) {
  // For "KTa-630-A1G2", one part gives 3 ("KTa") and two parts give 7 ("KTa-630").
  const size_t n = codeLength(id);
  int seen = 0;
  for (size_t i = 0; i < n; ++i)
    if (id->productCode[i] == '-' && ++seen == parts) return i;
  return n;
}

bool parseHex(const char* s, size_t n, uint64_t* out) {
  // Sixteen digits fill 64 bits exactly, so this limit keeps the shifts below from losing digits.
  // On failure out is not written.
  if (n == 0 || n > 16) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// The accelerometer and gyroscope codes of a product code's "-A<d>G<d>" suffix.
bool hardwareCodes(const char* productCode, std::string* type, int* acc, int* gyr) {
  if (!productCode) return false;
  // Only the text after the last dash counts, and it must match to its end: "KTa-630-A1G2" yields
  // "A1G2", 1 and 2, while "KTa-630-A1G2-X" fails. The outputs stay unset on failure, so check the
  // result before reading them.
  const char* dash = std::strrchr(productCode, '-');
  if (!dash) return false;
  const char* p = dash + 1;
  if (*p != 'A') return false;
  const char* a = ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == a || *p != 'G') return false;
  const char* g = ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == g || *p != '\0') return false;
  // g - 1 is the position of the G, so the first difference counts the accelerometer digits. Four
  // digits at most also keep atoi within the range of int.
  if (g - 1 - a > 4 || p - g > 4) return false;  // absurd digit runs are no hardware type
  *type = std::string(dash + 1, p);
  *acc = std::atoi(std::string(a, static_cast<size_t>(g - 1 - a)).c_str());
  *gyr = std::atoi(g);
  return true;
}

int deviceIdCompare(const void* a, const void* b) {
  return ZvDeviceId_compareTotal(static_cast<const ZvDeviceId*>(a), static_cast<const ZvDeviceId*>(b));
}
int deviceIdEquals(const void* a, const void* b) {
  return ZvDeviceId_equal(static_cast<const ZvDeviceId*>(a), static_cast<const ZvDeviceId*>(b));
}

}  // namespace

// Ordering uses ZvDeviceId_compareTotal rather than ZvDeviceId_less, so arrays mixing both kinds
// of id keep one consistent order.
const ZvArrayDescriptor g_zvDeviceIdArrayDescriptor = {
    sizeof(ZvDeviceId), nullptr, nullptr, nullptr, deviceIdCompare, "ZvDeviceIdArray", deviceIdEquals};

ZvDeviceId ZvDeviceId_make(uint64_t number, const char* productCode, uint16_t hardwareVersion, uint32_t variant) {
  ZvDeviceId id;
  std::memset(&id, 0, sizeof id);
  id.number = number;
  setCode(&id, productCode, productCode ? std::strlen(productCode) : 0);
  id.hardwareVersion = hardwareVersion;
  id.variant = variant;
  return id;
}

// Sets the bit that product-code ids carry: 5 becomes 0x80000005. The id still counts as legacy
// until it also has a product code.
uint64_t ZvDeviceId_legacyBit(uint64_t n) { return n | kProductCodeBit; }

// Zero is what both text parsers return on failure, so this is the check to make after parsing.
int ZvDeviceId_isValid(const ZvDeviceId* id) { return id->number != 0; }

int ZvDeviceId_isLegacyDeviceId(const ZvDeviceId* id) {
  return (id->number & kProductCodeBit) == 0 || id->productCode[0] == '\0';
}

// With a legacy id on either side only the numbers count. Two product-code ids must also agree in
// code and hardware version; the variant is not looked at.
int ZvDeviceId_equal(const ZvDeviceId* a, const ZvDeviceId* b) {
  if (ZvDeviceId_isLegacyDeviceId(a) || ZvDeviceId_isLegacyDeviceId(b)) return a->number == b->number;
  return a->number == b->number && compareCodes(a, b) == 0 && a->hardwareVersion == b->hardwareVersion;
}

int ZvDeviceId_less(const ZvDeviceId* a, const ZvDeviceId* b) {
  if (ZvDeviceId_isLegacyDeviceId(a) || ZvDeviceId_isLegacyDeviceId(b)) return a->number < b->number;
  if (int c = compareCodes(a, b)) return c < 0;
  if (a->hardwareVersion != b->hardwareVersion) return a->hardwareVersion < b->hardwareVersion;
  if (a->variant != b->variant) return a->variant < b->variant;
  return a->number < b->number;
}

// Separates the kinds first: a legacy id ranks before a product-code id whatever their numbers.
// Legacy ids then differ by number only, the others by code, hardware version, variant and finally
// number.
int ZvDeviceId_compareTotal(const ZvDeviceId* a, const ZvDeviceId* b) {
  const bool la = ZvDeviceId_isLegacyDeviceId(a), lb = ZvDeviceId_isLegacyDeviceId(b);
  if (la != lb) return la ? -1 : 1;
  if (la) return cmp(a->number, b->number);
  if (int c = compareCodes(a, b)) return c < 0 ? -1 : 1;
  if (int c = cmp(a->hardwareVersion, b->hardwareVersion)) return c;
  if (int c = cmp(a->variant, b->variant)) return c;
  return cmp(a->number, b->number);
}

void ZvDeviceId_toString(const ZvDeviceId* id, ZvString* out) {
  char buf[16];
  // Only the low 32 bits are written, padded to eight digits: 0x3680000 gives "03680000".
  // ZvDeviceId_toDeviceTypeString keeps the full number and the other fields.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(id->number & 0xFFFFFFFFu));
  ZvString_assignCharArray(out, buf);
}

ZvDeviceId ZvDeviceId_fromString(const char* text) {
  ZvDeviceId id = ZvDeviceId_make(0);
  if (!text) return id;
  const char* b = text;
  const char* e = text + std::strlen(text);
  while (b < e && std::isspace(static_cast<unsigned char>(*b))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
  // The prefix is dropped only when something follows it. A bare "0x" reaches parseHex, which
  // rejects the x, and the id stays zero.
  if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) b += 2;
  uint64_t v;
  if (parseHex(b, static_cast<size_t>(e - b), &v)) id.number = v;
  return id;
}

ZvDeviceId ZvDeviceId_fromString(const ZvString* text) { return ZvDeviceId_fromString(text->c_str()); }

void ZvDeviceId_toDeviceTypeString(const ZvDeviceId* id, ZvString* out, int /*flag*/) {
  char code[sizeof id->productCode];
  std::memcpy(code, id->productCode, sizeof code);
  // The %s below reads up to a zero byte, so the copy is terminated even if the array is full.
  code[sizeof code - 1] = '\0';
  char buf[96];
  // An id with bit 31 alone and code "KTa-630" gives "0000000080000000|KTa-630|0000|00000000". The
  // fixed parts take 31 characters, so the buffer has room for a code of up to 64.
  std::snprintf(buf, sizeof buf, "%016" PRIX64 "|%s|%04X|%08X", id->number, code,
                static_cast<unsigned>(id->hardwareVersion), static_cast<unsigned>(id->variant));
  ZvString_assignCharArray(out, buf);
}

ZvDeviceId ZvDeviceId_fromDeviceTypeString(const char* text) {
  ZvDeviceId id = ZvDeviceId_make(0);
  if (!text) return id;
  // The tail has a fixed width, so its separators are located from the end, and the code may have
  // any length or even contain a '|'. With "KTa-630" as code, n is 38, the second separator is at
  // 24 and codeLen is 38 - 14 - 17 = 7.
  const size_t n = std::strlen(text);
  // 16 hex digits, '|', the code, '|', 4 hex digits, '|', 8 hex digits.
  if (n < 17 + 14 || text[16] != '|' || text[n - 14] != '|' || text[n - 9] != '|') return id;
  uint64_t number, hw, variant;
  if (!parseHex(text, 16, &number) || !parseHex(text + n - 13, 4, &hw) || !parseHex(text + n - 8, 8, &variant))
    return id;
  const size_t codeLen = n - 14 - 17;
  // setCode would cut a long code and produce a different id, so it is refused instead. The fields
  // are filled only after this last check, which leaves the id zero on each failure.
  if (codeLen > sizeof id.productCode - 1) return id;
  id.number = number;
  setCode(&id, text + 17, codeLen);
  id.hardwareVersion = static_cast<uint16_t>(hw);
  id.variant = static_cast<uint32_t>(variant);
  return id;
}

ZvDeviceId ZvDeviceId_fromDeviceTypeString(const ZvString* text) {
  return ZvDeviceId_fromDeviceTypeString(text->c_str());
}

const char* ZvDeviceId_typeName(const ZvDeviceId* id) {
  if (ZvDeviceId_isLegacyDeviceId(id)) {
    uint32_t extra;
    if (const Model* m = legacyModel(id->number, &extra)) return m->name;
    // Reached only when the tables have no row; it accepts model bytes 0xE0 to 0xEF in whichever
    // generation.
    if ((id->number >> 32) == 0 && (id->number & 0xF00000u) == 0xE00000u) return "iMAR";
    // A legacy id may still carry the product code of a known family, and its name is then cut
    // from that code.
    if (!productCodeFlags(id)) return "";
  }
  // The detailed type's product code, kept per thread so the pointer stays valid.
  thread_local char name[sizeof id->productCode];
  // The next call on this thread that gets here overwrites the buffer, so copy the name before
  // asking for another.
  const size_t n = cutAfterParts(id, 2);
  std::memcpy(name, id->productCode, n);
  name[n] = '\0';
  return name;
}

// Reduces a device to a key for its type, with hardware version and variant zero. Legacy
// 0x03681234 becomes 0x03680000 when detailed and 0x03000000 otherwise, keeping its product code.
// For the other kind the number becomes the bare marker bit and "KTa-630-A1G2" is cut to "KTa-630"
// or "KTa".
ZvDeviceId ZvDeviceId_deviceType(const ZvDeviceId* id, int detailed) {
  if (ZvDeviceId_isLegacyDeviceId(id)) {
    ZvDeviceId t = ZvDeviceId_make(id->number & (detailed ? 0xFFFF0000u : 0xFF000000u));
    std::memcpy(t.productCode, id->productCode, sizeof t.productCode);
    t.productCode[sizeof t.productCode - 1] = '\0';
    return t;
  }
  ZvDeviceId t = ZvDeviceId_make(kProductCodeBit);
  setCode(&t, id->productCode, cutAfterParts(id, detailed ? 2 : 1));
  return t;
}

// Tells whether device falls under key, which may be a type key from ZvDeviceId_deviceType. The
// order of arguments matters, because only zeros and missing text in the key act as wildcards.
int ZvDeviceId_contains(const ZvDeviceId* key, const ZvDeviceId* device) {
  if (ZvDeviceId_isLegacyDeviceId(key)) {
    if (key->number == 0 || !ZvDeviceId_isLegacyDeviceId(device)) return 0;
    int zeroDigits = 0;
    while (zeroDigits < 16 && ((key->number >> (4 * zeroDigits)) & 0xF) == 0) ++zeroDigits;
    // Trailing zero hex digits of the key match anything: 0x03680000 has four, so the low 16 bits
    // are masked off and 0x03681234 matches. The key is nonzero here, which keeps the shift below
    // 64.
    const uint64_t mask = zeroDigits >= 16 ? 0 : ~((uint64_t{1} << (4 * zeroDigits)) - 1);
    return (device->number & mask) == (key->number & mask);
  }
  // The key's code has to be a prefix of the device's code, so "KTa-630" covers "KTa-630-A1G2".
  // Zero in the key's hardware version or variant accepts every value.
  const size_t n = codeLength(key);
  if (codeLength(device) < n || std::memcmp(device->productCode, key->productCode, n) != 0) return 0;
  if (key->hardwareVersion != 0 && key->hardwareVersion != device->hardwareVersion) return 0;
  if (key->variant != 0 && key->variant != device->variant) return 0;
  return 1;
}

int ZvDeviceId_isKt(const ZvDeviceId* id) { return has(id, F_KTA | F_KTAN | F_KTB | F_KTC | F_KTA6X0); }
int ZvDeviceId_isKta(const ZvDeviceId* id) { return has(id, F_KTA); }
int ZvDeviceId_isKtan(const ZvDeviceId* id) { return has(id, F_KTAN); }
int ZvDeviceId_isKtb(const ZvDeviceId* id) { return has(id, F_KTB); }
int ZvDeviceId_isKtb2(const ZvDeviceId* id) { return has(id, F_KTB2); }
int ZvDeviceId_isKtc(const ZvDeviceId* id) { return has(id, F_KTC); }
int ZvDeviceId_isKtc2(const ZvDeviceId* id) { return has(id, F_KTC2); }
int ZvDeviceId_isKta6X0(const ZvDeviceId* id) { return has(id, F_KTA6X0); }
int ZvDeviceId_isKtaX(const ZvDeviceId* id) { return has(id, F_KTAX); }
int ZvDeviceId_isKtMk4(const ZvDeviceId* id) { return has(id, F_MK4); }
int ZvDeviceId_isKtMark4(const ZvDeviceId* id) { return ZvDeviceId_isKtMk4(id); }
int ZvDeviceId_isKtZuva5(const ZvDeviceId* id) { return has(id, F_ZUVA5); }
int ZvDeviceId_isImu(const ZvDeviceId* id) { return has(id, F_IMU); }
int ZvDeviceId_isVru(const ZvDeviceId* id) { return has(id, F_VRU); }
int ZvDeviceId_isAhrs(const ZvDeviceId* id) { return has(id, F_AHRS); }
int ZvDeviceId_isGnss(const ZvDeviceId* id) { return has(id, F_GNSS); }
int ZvDeviceId_isKtaNor(const ZvDeviceId* id) { return has(id, F_NOR); }
int ZvDeviceId_isKtaVex(const ZvDeviceId* id) { return has(id, F_VEX); }
int ZvDeviceId_isKtaRix(const ZvDeviceId* id) { return has(id, F_RIX); }
int ZvDeviceId_isKtaQ(const ZvDeviceId* id) { return has(id, F_Q); }
int ZvDeviceId_isVandorFamily(const ZvDeviceId* id) { return has(id, F_VANDOR); }
int ZvDeviceId_isKtanVera(const ZvDeviceId* id) { return has(id, F_VERA); }
int ZvDeviceId_isKtanR(const ZvDeviceId* id) { return has(id, F_R); }
int ZvDeviceId_isKtanSola(const ZvDeviceId* id) { return has(id, F_SOLA); }
int ZvDeviceId_isWirelessMaster(const ZvDeviceId* id) { return has(id, F_MASTER); }
int ZvDeviceId_isKeldaX(const ZvDeviceId* id) { return has(id, F_KELDAX); }
int ZvDeviceId_isKelda2Station(const ZvDeviceId* id) { return has(id, F_KELDA2); }
int ZvDeviceId_isKeldaXDongle(const ZvDeviceId* id) { return has(id, F_DONGLE); }
int ZvDeviceId_isVestpack(const ZvDeviceId* id) { return has(id, F_VESTPACK); }
int ZvDeviceId_isPulsebayX(const ZvDeviceId* id) { return has(id, F_PULSEBAY); }
int ZvDeviceId_isContainerDevice(const ZvDeviceId* id) { return has(id, F_CONTAINER); }

// Registers the families a number shall report, as names joined by '|', replacing an earlier entry
// for it. Null or empty text removes the entry and restores the normal lookup. Returns 1 on
// success and 0 for an unknown name.
int ZvDeviceId_setTestFamilies(uint64_t number, const char* families) {
  uint32_t flags = 0;
  const std::string text = families ? families : "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    uint32_t flag = 0;
    for (const auto& f : kFamilyNames)
      if (name == f.name) flag = f.flag;
    // An unknown name, including the empty one in "Kta||Gnss", ends the call before the map is
    // touched, so an earlier override survives.
    if (!flag) return 0;
    flags |= flag;
  }
  TestFamilies& t = testFamilies();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (text.empty())
    t.flags.erase(number);
  else
    t.flags[number] = flags;
  // Stored while the lock is still held, so two concurrent calls cannot leave it out of step with
  // the map.
  t.any.store(!t.flags.empty(), std::memory_order_release);
  return 1;
}

void findHardwareTypeC(const char* productCode, ZvString* out) {
  std::string type;
  int acc, gyr;
  ZvString_assignCharArray(out, hardwareCodes(productCode, &type, &acc, &gyr) ? type.c_str() : "");
}

// "KTa-630-A1G2" has gyroscope code 2 and gives 300. A missing suffix or an unlisted code falls
// back to 450, the same value as code 4, so the result alone does not show that a code was
// recognised.
double gyroscopeRangeC(const char* productCode) {
  std::string type;
  int acc, gyr;
  if (hardwareCodes(productCode, &type, &acc, &gyr)) {
    switch (gyr) {
      case 1: return 150.0;
      case 2: return 300.0;
      case 4: return 450.0;
      case 6: return 1000.0;
      case 8: return 2000.0;
      default: break;
    }
  }
  return 450.0;
}

// Adds a fifth to the nominal range: 300 becomes 360.
double actualGyroscopeRangeC(const char* productCode) { return 1.2 * gyroscopeRangeC(productCode); }

// Code 2 gives 50, or 100 from hardware major version 2 on.
double accelerometerRangeC(const char* productCode, int hardwareMajor) {
  std::string type;
  int acc, gyr;
  if (hardwareCodes(productCode, &type, &acc, &gyr)) {
    double r = 0.0;
    switch (acc) {
      case 1: r = 20.0; break;
      case 2: r = 50.0; break;
      case 3: r = 100.0; break;
      case 5: r = 180.0; break;
      default: break;
    }
    // r stays zero for an unlisted code, which then takes the fallback of 50; that fallback is not
    // doubled for newer hardware.
    if (r > 0.0) return hardwareMajor >= 2 ? 2.0 * r : r;
  }
  return 50.0;
}

double actualAccelerometerRangeC(const char* productCode, int hardwareMajor) {
  return 1.2 * accelerometerRangeC(productCode, hardwareMajor);
}
