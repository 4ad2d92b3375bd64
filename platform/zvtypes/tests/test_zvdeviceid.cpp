/*
 * Checks device ids from several sides: the family predicates and type name an id answers to, how
 * a test override replaces those families, how ids compare, cover one another and turn into text,
 * and which sensor ranges a product code gives. Most cases build ids with two small helpers, one
 * for a bare number and one for a number with a product code, and run them through tables of
 * expected results. Three relations are kept apart: equality, the plain ordering and the total
 * order. Family overrides outlast the call that sets them, so their test clears what it sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zvtypes/zvdeviceid.h"

namespace {

// Bit 31 may still be set in n, as in legacy(0x80001234u). The absent product code is what lets
// such an id equal another by number alone.
ZvDeviceId legacy(uint64_t n) { return ZvDeviceId_make(n); }
// The default number has nothing but bit 31 set, which suits type keys and rows where the product
// code alone should decide the outcome.
ZvDeviceId coded(const char* code, uint64_t n = 0x80000000u, uint16_t hw = 0, uint32_t variant = 0) {
  return ZvDeviceId_make(n, code, hw, variant);
}

typedef int (*Predicate)(const ZvDeviceId*);
struct NamedPredicate {
  const char* name;
  Predicate fn;
};

// One argument yields both the printed name and the function pointer, so the name in a failure
// message cannot drift from the function that was called.
#define P(x) {#x, ZvDeviceId_##x}
const NamedPredicate kPredicates[] = {
    P(isKt),        P(isKta),         P(isKtan),         P(isKtb),        P(isKtb2),          P(isKtc),
    P(isKtc2),      P(isKta6X0),      P(isKtaX),         P(isKtMk4),      P(isKtMark4),       P(isKtZuva5),
    P(isImu),       P(isVru),         P(isAhrs),         P(isGnss),       P(isKtaNor),        P(isKtaVex),
    P(isKtaRix),    P(isKtaQ),        P(isVandorFamily), P(isKtanVera),   P(isKtanR),         P(isKtanSola),
    P(isWirelessMaster), P(isKeldaX), P(isKelda2Station), P(isKeldaXDongle), P(isVestpack), P(isPulsebayX),
    P(isContainerDevice),
};
#undef P

// Names come out in kPredicates order and are compared as whole vectors. Reordering that table
// breaks the expected lists even when the answers stay the same.
std::vector<std::string> truePredicates(const ZvDeviceId& id) {
  std::vector<std::string> out;
  for (const NamedPredicate& p : kPredicates)
    if (p.fn(&id)) out.push_back(p.name);
  return out;
}

struct FamilyRow {
  ZvDeviceId id;
  std::vector<std::string> predicates;  // every predicate that answers true, in table order
  const char* typeName;
};

// The rows read the number in two parts. The top byte gives the generation: 0x02 answers isKtMk4
// and isKtMark4, 0x03 isKtZuva5, 0x06 isKtaX. The next byte gives the model: 0x88 is isKtanVera in
// 0x02880000, 0x03880000 and 0x07880000 alike. 0x78 and 0x7C both answer isKtaQ, but 0x78 is isKta
// with isAhrs while 0x7C is isKtan with isGnss.
TEST(ZvDeviceId, FamilyPredicatesOfEveryNamedId) {
  using V = std::vector<std::string>;
  const FamilyRow rows[] = {
      // Device types of the mapping profile table and the filter defaults.
      {legacy(0x02880000), V{"isKt", "isKtan", "isKtMk4", "isKtMark4", "isGnss", "isKtanVera"}, "KTa-N 710"},
      {legacy(0x03880000), V{"isKt", "isKtan", "isKtZuva5", "isGnss", "isKtanVera"}, "KTa-N 710"},
      {legacy(0x02600000), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isVru", "isKtaNor"}, "KTa-200"},
      {legacy(0x03600000), V{"isKt", "isKta", "isKtZuva5", "isVru", "isKtaNor"}, "KTa-200"},
      {legacy(0x02700000), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isAhrs", "isKtaRix"}, "KTa-310"},
      {legacy(0x03700000), V{"isKt", "isKta", "isKtZuva5", "isAhrs", "isKtaRix"}, "KTa-310"},
      {legacy(0x02680000), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isAhrs", "isKtaVex"}, "KTa-300"},
      {legacy(0x03680000), V{"isKt", "isKta", "isKtZuva5", "isAhrs", "isKtaVex"}, "KTa-300"},
      {legacy(0x02780000), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isAhrs", "isKtaQ"}, "KTa-320"},
      {legacy(0x03780000), V{"isKt", "isKta", "isKtZuva5", "isAhrs", "isKtaQ"}, "KTa-320"},
      {legacy(0x06780000), V{"isKt", "isKta", "isKtaX", "isAhrs", "isKtaQ"}, "KTa-320"},
      {legacy(0x00B40000), V{"isKt", "isKtc", "isKtc2"}, "KTc2"},
      {legacy(0x00B20000), V{"isKt", "isKtc"}, "KTc"},
      // The example ids.
      {legacy(0x0360005A), V{"isKt", "isKta", "isKtZuva5", "isVru", "isKtaNor"}, "KTa-200"},
      {legacy(0x0360005B), V{"isKt", "isKta", "isKtZuva5", "isVru", "isKtaNor"}, "KTa-200"},
      // One of each remaining model.
      {legacy(0x02580012), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isImu"}, "KTa-100"},
      {legacy(0x06A00001), V{"isKt", "isKta", "isKtaX", "isAhrs", "isVandorFamily"}, "KTa-V"},
      {legacy(0x06900001), V{"isKt", "isKtan", "isKtaX", "isGnss", "isKtanR"}, "KTa-N 720"},
      {legacy(0x03980001), V{"isKt", "isKtan", "isKtZuva5", "isGnss", "isKtanSola"}, "KTa-N 730"},
      {legacy(0x027C0001), V{"isKt", "isKtan", "isKtMk4", "isKtMark4", "isGnss", "isKtaQ"}, "KTa-N 320"},
      {legacy(0x036C0001), V{"isKt", "isKtan", "isKtZuva5", "isGnss", "isKtaVex"}, "KTa-N 300"},
      {legacy(0x01100001), V{"isKt", "isKtb"}, "KTb"},
      {legacy(0x01200001), V{"isKt", "isKtb", "isKtb2"}, "KTb2"},
      {legacy(0x00C00001), V{"isWirelessMaster", "isKeldaX", "isContainerDevice"}, "Kelda Station"},
      {legacy(0x00C20001), V{"isWirelessMaster", "isKeldaX", "isKelda2Station", "isContainerDevice"},
       "Kelda2 Station"},
      {legacy(0x00C80001), V{"isWirelessMaster", "isKeldaX", "isKeldaXDongle", "isContainerDevice"},
       "Kelda Dongle"},
      {legacy(0x00D00001), V{"isVestpack", "isContainerDevice"}, "Vestpack"},
      {legacy(0x00D80001), V{"isPulsebayX", "isContainerDevice"}, "Pulsebay X"},
      {legacy(0x00E30001), V{}, "iMAR"},
      // Generation 0x07 (the product-default ids): the inertial models without a generation flag.
      {legacy(0x07700000), V{"isKt", "isKta", "isAhrs", "isKtaRix"}, "KTa-310"},
      {legacy(0x07780000), V{"isKt", "isKta", "isAhrs", "isKtaQ"}, "KTa-320"},
      {legacy(0x07880000), V{"isKt", "isKtan", "isGnss", "isKtanVera"}, "KTa-N 710"},
      {legacy(0), V{}, ""},
      // Product-code ids.
      {coded("KTa-620-A2G4", 0x80001234u), V{"isKt", "isKta", "isKta6X0", "isVru"}, "KTa-620"},
      {coded("KTa-630-A5G6", 0x80001235u), V{"isKt", "isKta", "isKta6X0", "isAhrs"}, "KTa-630"},
      {coded("KTa-N"), V{"isKt", "isKtan", "isGnss"}, "KTa-N"},
      // A serial number that names no model: the product code tells the family.
      {coded("KTa-630-A5G6", 0x00001235u), V{"isKt", "isKta", "isKta6X0", "isAhrs"}, "KTa-630"},
      {coded("XYZ-1", 0x00001235u), V{}, ""},
      // A product code on a legacy number that names a model does not change the family.
      {coded("KTa-630-A5G6", 0x02680001u), V{"isKt", "isKta", "isKtMk4", "isKtMark4", "isAhrs", "isKtaVex"},
       "KTa-300"},
  };
  for (const FamilyRow& r : rows) {
    // The trace prints the number in decimal, so convert it to hexadecimal to find the failing
    // row.
    SCOPED_TRACE(std::to_string(r.id.number) + " " + r.id.productCode);
    EXPECT_EQ(truePredicates(r.id), r.predicates);
    // The isGnss() member is a second way to ask the same question. Its expected value is taken
    // from the row's list, so the member and the C function are held to one answer.
    const bool gnss = std::find(r.predicates.begin(), r.predicates.end(), std::string("isGnss")) != r.predicates.end();
    EXPECT_EQ(r.id.isGnss(), gnss);
    EXPECT_STREQ(ZvDeviceId_typeName(&r.id), r.typeName);
  }
}

// Overrides are stored per number outside the id object: vex is const and never rebuilt, yet its
// answers change after each accepted call.
TEST(ZvDeviceId, TestFamiliesAnswerOnlyTheNamedTests) {
  using V = std::vector<std::string>;
  const ZvDeviceId vex = legacy(0x026C000D), other = legacy(0x026C000E);
  const V tables = truePredicates(vex);
  // This baseline is asserted before any override is set, because the last row and the checks on
  // the neighbouring number compare against it.
  ASSERT_EQ(tables, (V{"isKt", "isKtan", "isKtMk4", "isKtMark4", "isGnss", "isKtaVex"}));
  const struct {
    const char* families;
    int result;
    V predicates;  // of vex afterwards
  } rows[] = {
      {"KtaVex|Gnss", 1, V{"isGnss", "isKtaVex"}},
      {"Kta|KtaNor|Gnss", 1, V{"isKt", "isKta", "isGnss", "isKtaNor"}},
      {"Kta|NoSuchFamily", 0, V{"isKt", "isKta", "isGnss", "isKtaNor"}},  // refused: unchanged
      {"kta", 0, V{"isKt", "isKta", "isGnss", "isKtaNor"}},               // names are case-sensitive
      {"Kta||Gnss", 0, V{"isKt", "isKta", "isGnss", "isKtaNor"}},
      {"", 1, tables},
  };
  // The rows depend on their order. A refused string must leave the families of the last accepted
  // row in force, so rows three to five expect what row two set, and the empty string then brings
  // back the built-in answers. Kta brings isKt with it, while KtaVex alone does not.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.families);
    EXPECT_EQ(ZvDeviceId_setTestFamilies(vex.number, r.families), r.result);
    EXPECT_EQ(truePredicates(vex), r.predicates);
    EXPECT_EQ(truePredicates(other), tables);  // one number only
  }
  // A product-code id with the number answers the same way.
  ASSERT_TRUE(ZvDeviceId_setTestFamilies(0x80000077u, "Ktc"));
  // The override wins over the product code completely: isKta6X0 and isAhrs, which the code would
  // give, are gone until the null pointer below removes the override.
  EXPECT_EQ(truePredicates(coded("KTa-630-A5G6", 0x80000077u)), (V{"isKt", "isKtc"}));
  ASSERT_TRUE(ZvDeviceId_setTestFamilies(0x80000077u, nullptr));
  EXPECT_EQ(truePredicates(coded("KTa-630-A5G6", 0x80000077u)), (V{"isKt", "isKta", "isKta6X0", "isAhrs"}));
}

TEST(ZvDeviceId, LegacyKindAndValidity) {
  // The cast binds the temporary to a const reference so that its address can be taken. It lives
  // until the end of the full expression, which covers the call.
  EXPECT_TRUE(ZvDeviceId_isLegacyDeviceId(&static_cast<const ZvDeviceId&>(legacy(0x0360005B))));
  ZvDeviceId marker = legacy(ZvDeviceId_legacyBit(0));  // bit 31 but no product code
  EXPECT_EQ(marker.number, 0x80000000u);
  EXPECT_TRUE(ZvDeviceId_isLegacyDeviceId(&marker));
  ZvDeviceId kta = coded("KTa-630");
  EXPECT_FALSE(ZvDeviceId_isLegacyDeviceId(&kta));
  EXPECT_EQ(ZvDeviceId_legacyBit(0x1234), 0x80001234u);
  ZvDeviceId none = legacy(0);
  EXPECT_FALSE(ZvDeviceId_isValid(&none));
  EXPECT_TRUE(ZvDeviceId_isValid(&kta));
  // The product code is cut to 23 characters and NUL-terminated.
  ZvDeviceId longCode = coded("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The input has 26 letters. 23 characters and the terminator fill 24 bytes, which after an
  // 8-byte number puts hardwareVersion at offset 32.
  EXPECT_EQ(std::strlen(longCode.productCode), 23u);
  EXPECT_EQ(sizeof(ZvDeviceId), 40u);
  EXPECT_EQ(offsetof(ZvDeviceId, hardwareVersion), 32u);
  // Two bytes of padding follow the 16-bit hardware version. They count in the byte-wise
  // comparison made in TextForms.
  EXPECT_EQ(offsetof(ZvDeviceId, variant), 36u);
}

// In a legacy key, trailing zero hexadecimal digits match anything: 0x06780000 covers 0x0678005B
// but not 0x0679005B. Whole digits count, not bits, since masking the zero bits of 0x78 would let
// 0x79 through. In a coded key the product code is a prefix, and a zero hardware version or
// variant matches any value. A zero legacy key covers nothing, not even itself.
TEST(ZvDeviceId, Contains) {
  struct Row {
    ZvDeviceId key, device;
    bool contains;
  } rows[] = {
      {legacy(0x06780000), legacy(0x0678005B), true},
      {legacy(0x06780000), legacy(0x06780000), true},
      {legacy(0x06780000), legacy(0x0679005B), false},
      {legacy(0x00B40000), legacy(0x00B2000A), false},
      {legacy(0x00B40000), legacy(0x00B4000A), true},
      {legacy(0x00B00000), legacy(0x00B2000A), true},  // fewer digits cover more
      {legacy(0x0360005B), legacy(0x0360005B), true},
      {legacy(0x0360005B), legacy(0x0360005A), false},
      {legacy(0), legacy(0x0360005A), false},
      {legacy(0), legacy(0), false},
      {legacy(0x06780000), coded("KTa-630", 0x80780000u), false},  // legacy keys cover legacy devices
      {coded("KTa-6"), coded("KTa-630-A5G6", 0x80000042u), true},
      {coded("KTa-630"), coded("KTa-630-A5G6", 0x80000042u, 0x0201), true},
      {coded("KTa-630"), coded("KTa-620-A5G6", 0x80000042u), false},
      {coded("KTa-630", 0x80000000u, 0x0201), coded("KTa-630-A5G6", 0x80000042u, 0x0201), true},
      {coded("KTa-630", 0x80000000u, 0x0200), coded("KTa-630-A5G6", 0x80000042u, 0x0201), false},
      {coded("KTa-630", 0x80000000u, 0, 7), coded("KTa-630-A5G6", 0x80000042u, 0x0201, 7), true},
      {coded("KTa-630", 0x80000000u, 0, 7), coded("KTa-630-A5G6", 0x80000042u, 0x0201, 8), false},
      {coded("KTa-630-A5G6-LONGER"), coded("KTa-630-A5G6", 0x80000042u), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.key.number) + " " + r.key.productCode + " / " + std::to_string(r.device.number));
    EXPECT_EQ(ZvDeviceId_contains(&r.key, &r.device) != 0, r.contains);
  }
}

// The second argument picks how much detail survives. On the legacy number 0x0368005B, 1 keeps the
// top two bytes and 0 keeps the top byte. On a coded id, 1 keeps the product code up to its second
// dash and 0 up to its first.
TEST(ZvDeviceId, DeviceType) {
  ZvDeviceId id = coded("KTa-300-A2G4", 0x0368005B, 0x0201, 5);
  ZvDeviceId t = ZvDeviceId_deviceType(&id, 1);
  EXPECT_EQ(t.number, 0x03680000u);
  // With bit 31 clear the number carries the type, so the product code is left whole instead of
  // being cut to KTa-300.
  EXPECT_STREQ(t.productCode, "KTa-300-A2G4");
  EXPECT_EQ(t.hardwareVersion, 0);
  EXPECT_EQ(t.variant, 0u);
  EXPECT_EQ(ZvDeviceId_deviceType(&id, 0).number, 0x03000000u);

  ZvDeviceId k630 = coded("KTa-630-A5G6", 0x80001234u, 0x0201, 3);
  ZvDeviceId d = ZvDeviceId_deviceType(&k630, 1);
  // The serial digits 0x1234 are dropped and bit 31 stays, so the key still counts as a coded id.
  EXPECT_EQ(d.number, 0x80000000u);
  EXPECT_STREQ(d.productCode, "KTa-630");
  EXPECT_EQ(d.hardwareVersion, 0);
  EXPECT_EQ(d.variant, 0u);
  EXPECT_STREQ(ZvDeviceId_deviceType(&k630, 0).productCode, "KTa");
  // A type key covers the device it came from.
  EXPECT_TRUE(ZvDeviceId_contains(&d, &k630));
  EXPECT_TRUE(ZvDeviceId_contains(&t, &id));
  ZvDeviceId shortCode = coded("KTa");
  // A code with no dash has nothing to cut and comes back whole.
  EXPECT_STREQ(ZvDeviceId_deviceType(&shortCode, 1).productCode, "KTa");
}

// Equality is not transitive here: plain equals both a and c, yet a and c differ. Code that groups
// ids by == can therefore get results that depend on the order of comparison.
TEST(ZvDeviceId, EqualityAndPartOrder) {
  const ZvDeviceId plain = legacy(0x80001234u);
  const ZvDeviceId a = coded("KTa-630", 0x80001234u, 0x0100, 1);
  const ZvDeviceId b = coded("KTa-630", 0x80001234u, 0x0100, 2);  // variant differs
  const ZvDeviceId c = coded("KTa-630", 0x80001234u, 0x0200, 1);  // hardware differs
  const ZvDeviceId d = coded("KTa-620", 0x80001234u, 0x0100, 1);  // product code differs
  // A number alone equals every id with that number.
  EXPECT_TRUE(plain == a);
  EXPECT_TRUE(plain == c);
  EXPECT_TRUE(plain == d);
  EXPECT_TRUE(a == b);  // the variant takes part only in the ordering
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == d);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a < c);
  EXPECT_TRUE(d < a);
  // Neither is less than the other, which agrees with plain == a: with equal numbers and one code
  // absent, the ordering sees a tie.
  EXPECT_FALSE(plain < a);
  EXPECT_FALSE(a < plain);
  EXPECT_TRUE(legacy(5) < legacy(6));
  EXPECT_TRUE(legacy(0x7FFFFFFFu) < legacy(0xFFFFFFFFu));  // unsigned
  // The ordering rules can cycle when kinds mix: l5 < pA < pB < l5.
  const ZvDeviceId l5 = legacy(0x80000005u), pA = coded("A", 0x8000000Au), pB = coded("B", 0x80000001u);
  // The first and last steps compare numbers, because one side has no code: 5 is below 0xA, and 1
  // is below 5. The middle step compares the codes, A before B, and ignores the numbers.
  EXPECT_TRUE(l5 < pA);
  EXPECT_TRUE(pA < pB);
  EXPECT_TRUE(pB < l5);
  // ... while the total order does not.
  ZvDeviceIdTotalOrder total;
  EXPECT_TRUE(total(l5, pA));
  EXPECT_TRUE(total(pA, pB));
  // The plain ordering puts pB first because of its smaller number. Here the id without a code
  // leads whatever the numbers are, which breaks the cycle.
  EXPECT_TRUE(total(l5, pB));
  // Since plain equals a, their hashes must match, so the hash cannot take in the product code or
  // hardware version.
  EXPECT_EQ(std::hash<ZvDeviceId>()(plain), std::hash<ZvDeviceId>()(a));
}

// The value pools are small on purpose: many draws share a number or a code, so ties and near-ties
// turn up. Widely spread values would leave the equivalence checks with almost nothing to test.
ZvDeviceId randomId(std::mt19937& rng) {
  static const char* codes[] = {"", "KTa-620", "KTa-630", "KTa-630-A5G6", "KTa-N", "A"};
  const uint64_t numbers[] = {0x80000000u, 0x80000001u, 0x0360005Bu, 0x0360005Au, 0x00B40000u, 5};
  ZvDeviceId id = ZvDeviceId_make(numbers[rng() % 6], codes[rng() % 6], static_cast<uint16_t>(rng() % 3),
                                  static_cast<uint32_t>(rng() % 3));
  return id;
}

// Tests the four properties that std::map and sorting rely on: no id is less than itself, no pair
// is less both ways, and both "less" and "tied" carry over from a to b to c. All triples of the 60
// ids are tried.
TEST(ZvDeviceId, TotalOrderIsAStrictWeakOrderOverMixedIds) {
  std::mt19937 rng(12345);
  std::vector<ZvDeviceId> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(randomId(rng));
  ZvDeviceIdTotalOrder less;
  for (const ZvDeviceId& a : ids) {
    EXPECT_FALSE(less(a, a));
    for (const ZvDeviceId& b : ids) {
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a));
      }
      const bool equivalent = !less(a, b) && !less(b, a);
      if (equivalent) {
        // The reverse need not hold: ids that differ just in variant are equal under ==, but the
        // total order may still separate them.
        EXPECT_TRUE(a == b) << "total-order ties are equal ids";
      }
      for (const ZvDeviceId& c : ids) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c));
        }
        const bool bc = !less(b, c) && !less(c, b);
        if (equivalent && bc) {
          EXPECT_TRUE(!less(a, c) && !less(c, a));
        }
      }
    }
  }
  // Within one kind the ordering is consistent as well.
  std::vector<ZvDeviceId> legacyOnly;
  for (const ZvDeviceId& id : ids)
    if (ZvDeviceId_isLegacyDeviceId(&id)) legacyOnly.push_back(id);
  // The plain ordering is tested for transitivity on legacy ids alone, because the cycle shown
  // earlier needs both kinds.
  for (const ZvDeviceId& a : legacyOnly)
    for (const ZvDeviceId& b : legacyOnly)
      for (const ZvDeviceId& c : legacyOnly)
        if (a < b && b < c) {
          EXPECT_TRUE(a < c);
        }
  // A map keyed by the total order keeps every distinct key.
  std::map<ZvDeviceId, int, ZvDeviceIdTotalOrder> map;
  for (const ZvDeviceId& id : ids) map[id] = 1;
  // The bound is loose because the number of distinct ids depends on the random draws.
  EXPECT_GE(map.size(), 10u);
}

// Covers two text forms. The short one holds just the number in hexadecimal, while the device type
// string holds all four fields.
TEST(ZvDeviceId, TextForms) {
  ZvString s;
  const ZvDeviceId id = legacy(0x0360005B);
  ZvDeviceId_toString(&id, &s);
  EXPECT_STREQ(s.c_str(), "0360005B");
  EXPECT_TRUE(ZvDeviceId_fromString(&s) == id);
  const ZvDeviceId kta = coded("KTa-630-A5G6", 0x8000ABCDu, 0x0201, 9);
  ZvDeviceId_toString(&kta, &s);
  EXPECT_STREQ(s.c_str(), "8000ABCD");
  // The text has lost the product code, version and variant. The comparison still holds because
  // the parsed id is a number alone, which equals any id with that number.
  EXPECT_TRUE(ZvDeviceId_fromString(&s) == kta);

  struct Parse {
    const char* text;
    uint64_t number;
  } parses[] = {{"0360005B", 0x0360005B}, {"360005b", 0x0360005B}, {" 0x0360005B\n", 0x0360005B},
                {"", 0},                  {"xyz", 0},             {"0360 005B", 0},
                {"-1", 0},                {"12345678901234567", 0}, {"FFFFFFFFFFFFFFFF", ~uint64_t{0}}};
  // Blanks around the number, a 0x prefix, lower case and missing leading zeros are accepted. A
  // blank inside, a sign or a 17th digit gives 0, while 16 digits of F still fit in 64 bits.
  for (const Parse& p : parses) EXPECT_EQ(ZvDeviceId_fromString(p.text).number, p.number) << p.text;

  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    ZvDeviceId r = randomId(rng);
    r.number &= 0xFFFFFFFFu;
    ZvDeviceId_toString(&r, &s);
    EXPECT_TRUE(ZvDeviceId_fromString(&s) == r);
    ZvDeviceId_toDeviceTypeString(&r, &s);
    const ZvDeviceId back = ZvDeviceId_fromDeviceTypeString(&s);
    // Bytes are compared because == ignores the variant and would miss its loss. This also
    // requires both ids to have the same padding bytes.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0) << s.c_str();
  }
  ZvDeviceId_toDeviceTypeString(&kta, &s, 0);
  // The fields have fixed widths of 16, 4 and 8 hexadecimal digits around the code, so version
  // 0x0201 becomes 0201 and variant 9 becomes 00000009.
  EXPECT_STREQ(s.c_str(), "000000008000ABCD|KTa-630-A5G6|0201|00000009");
  const ZvDeviceId pipe = coded("A|B", 0x80000001u);
  ZvDeviceId_toDeviceTypeString(&pipe, &s);
  // A code may contain the separator itself, so the reader cannot simply take the text between the
  // first two bars as the code.
  EXPECT_STREQ(ZvDeviceId_fromDeviceTypeString(&s).productCode, "A|B");
  // A malformed string is refused as a whole, even when its number is readable. The last code has
  // 24 characters, one more than fits, and is rejected here, whereas ZvDeviceId_make cuts a long
  // code.
  for (const char* bad : {"", "0360005B", "000000008000ABCD|KTa|0201", "000000008000ABCD|KTa|02G1|00000009",
                          "000000008000ABCD|KTa-630-A5G6-TOO-LONG-XX|0201|00000009"})
    EXPECT_EQ(ZvDeviceId_fromDeviceTypeString(bad).number, 0u) << bad;
}

// Searching and sorting use different relations, so a search can match an id that the sort would
// place elsewhere.
TEST(ZvDeviceIdArray, FindsByEqualitySortsByTotalOrder) {
  ZvDeviceIdArray a;
  const ZvDeviceId items[] = {coded("KTa-630", 0x80000007u), legacy(0x0360005B), coded("KTa-620", 0x80000007u),
                              legacy(0x00B40000)};
  for (const ZvDeviceId& id : items) ZvArray_append(&a, &id);
  const ZvDeviceId byNumber = legacy(0x80000007u);
  EXPECT_EQ(ZvArray_find(&a, &byNumber), 0);  // a number alone finds the first id with it
  const ZvDeviceId k620 = coded("KTa-620", 0x80000007u, 0, 4);
  EXPECT_EQ(ZvArray_find(&a, &k620), 2);  // variant ignored by equality
  // Ids without a code come first, by number. The two coded ids share the number 0x80000007, so
  // their codes decide.
  ZvArray_sort(&a);
  EXPECT_EQ(a[0].number, 0x00B40000u);
  EXPECT_EQ(a[1].number, 0x0360005Bu);
  EXPECT_STREQ(a[2].productCode, "KTa-620");
  EXPECT_STREQ(a[3].productCode, "KTa-630");
  ZvDeviceIdArray b = a;
  b[3].variant = 9;  // equal ids, so the arrays compare equal
  EXPECT_EQ(ZvArray_compare(&a, &b), 0);
  // Equality does look at the hardware version. The difference also shows that b has its own
  // elements, since a write through shared storage would have changed both arrays.
  b[3].hardwareVersion = 1;
  EXPECT_NE(ZvArray_compare(&a, &b), 0);
}

// The type is the part after the last dash, in the form A, digits, G, digits. A well-formed type
// without ranges of its own, such as A9G9, is still returned but gets the defaults 450 and 50, as
// does a code with no type. The gyroscope range does not follow from the A digits alone: A3G8
// gives 2000 and A3G2 gives 300.
TEST(ZvDeviceId, ProductTable) {
  struct Row {
    const char* code;
    int major;
    const char* type;
    double gyr, acc;
  } rows[] = {
      {"KTa-300-A2G4", 1, "A2G4", 450, 50},     {"KTa-300-A1G1", 1, "A1G1", 150, 20},
      {"KTa-630-A5G6", 2, "A5G6", 1000, 360},   {"KTa-100-A3G8", 3, "A3G8", 2000, 200},
      {"KTa-100-A3G2", 0, "A3G2", 300, 100},    {"KTa-100-A9G9", 1, "A9G9", 450, 50},
      {"KTa-630", 1, "", 450, 50},              {"", 2, "", 450, 50},
      {"KTa-300-A2G4x", 1, "", 450, 50},        {"KTa-300-AG4", 1, "", 450, 50},
      {"A2G4", 1, "", 450, 50},                 {"KTa-300-A12G34", 1, "A12G34", 450, 50},
      {"KTa-300-A99999G4", 1, "", 450, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // The string starts non-empty so that rows expecting no type show that the function clears its
    // output.
    ZvString t("stale");
    findHardwareTypeC(r.code, &t);
    EXPECT_STREQ(t.c_str(), r.type);
    EXPECT_DOUBLE_EQ(gyroscopeRangeC(r.code), r.gyr);
    // The actual range is 1.2 times the nominal one, so 450 becomes 540. The same factor applies
    // to the defaults.
    EXPECT_DOUBLE_EQ(actualGyroscopeRangeC(r.code), 1.2 * r.gyr);
    EXPECT_DOUBLE_EQ(accelerometerRangeC(r.code, r.major), r.acc);
    EXPECT_DOUBLE_EQ(actualAccelerometerRangeC(r.code, r.major), 1.2 * r.acc);
  }
  ZvString t;
  findHardwareTypeC(nullptr, &t);
  EXPECT_TRUE(t.isEmpty());
}

}  // namespace
