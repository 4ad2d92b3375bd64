// The 700 fixed parameters and the four product sets: settings tree, device list, page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fusa700fixedparams.h"
#include "scenario_page_decoder.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

// The positions here are shared with the arrays ids, types and velThreshold in
// ProductSetsWriteAndReadBack, so a set that is added or moved needs the same change in each of
// them.
std::vector<std::unique_ptr<Fusa700FixedParams>> products() {
  std::vector<std::unique_ptr<Fusa700FixedParams>> v;
  v.emplace_back(new MKIV700FixedParams);
  v.emplace_back(new MKV700FixedParams);
  v.emplace_back(new VandorFusa700FixedParams);
  v.emplace_back(new LirraFusa700FixedParams);
  return v;
}

// The paged doubles in table order (slot k at byte 22 + 4k).
std::vector<double> pagedValues(const Fusa700FixedParams& s) {
  std::vector<double> out;
// The field table calls PAGED once per field and the kind letter is pasted onto PAGED_. Only D
// expands to a push, so the other kinds vanish without disturbing the order. A new kind in the
// table needs a macro here too.
#define PAGED_D(field) out.push_back(s.field);
#define PAGED_B(field)
#define PAGED_I(field)
#define PAGED_S(field)
#define PAGED_L(field)
#define PAGED(kind, field, key) PAGED_##kind(field)
  FUSA700_FIXED_FIELDS(PAGED)
#undef PAGED
  return out;
}

}  // namespace

TEST(Fusa700FixedParams, ProductSetsWriteAndReadBack) {
  const uint64_t ids[] = {0x07700000, 0x07780000, 0x07880000, 0x07880000};
  const int types[] = {205, 208, 209, 209};
  // The last two sets share id and type; among these expectations only this threshold tells them
  // apart.
  const double velThreshold[] = {0, 0, 1, 0};
  auto sets = products();
  for (size_t i = 0; i < sets.size(); ++i) {
    const Fusa700FixedParams& s = *sets[i];
    SettingsFile t;
    s.writeToFile(t, "");  // an empty prefix: keys at the top
    SettingsFile::FlatMap flat;
    t.flattened(flat, "");
    // The loop below visits just the keys found here, so a field dropped from the writer would go
    // unnoticed without this count.
    EXPECT_EQ(flat.size(), 60u);
    EXPECT_EQ(t.setting("gp.supportedDevices").type(), Variant::TypeIntList);
    Fusa700FixedParams r;
    r.readFromFile(t, "");
    SettingsFile back;
    r.writeToFile(back, "");
    for (const auto& kv : flat) EXPECT_TRUE(back.setting(kv.first) == kv.second) << i << " " << kv.first;
    EXPECT_TRUE(pagedValues(r) == pagedValues(s));
    EXPECT_EQ(r.gp_filter, "FUSA700");
    EXPECT_EQ(r.gp_filterVersion, "5.1");
    EXPECT_EQ(r.gp_scenario, "fixed");
    EXPECT_EQ(r.gp_type, types[i]);
    EXPECT_EQ(r.vel_threshold_mag, velThreshold[i]);
    EXPECT_TRUE(r.dom0defUpdate);
    ASSERT_EQ(r.gp_supportedDevices.count(), 1u);
    EXPECT_EQ(r.gp_supportedDevices[0].number, ids[i]);
    // Nothing clears or merges the list on a read: the same single entry comes back as a duplicate
    // at index 1.
    r.readFromFile(t, "");  // reading again appends
    ASSERT_EQ(r.gp_supportedDevices.count(), 2u);
    EXPECT_EQ(r.gp_supportedDevices[1].number, ids[i]);
  }
}

// The first entry decides how the whole list is stored, as integers or as product codes, and the
// reader follows the stored type.
TEST(Fusa700FixedParams, DeviceListForms) {
  MKIV700FixedParams s;
  // Empty list: an empty integer list, read back empty.
  s.gp_supportedDevices = DeviceIdList();
  SettingsFile t;
  s.writeToFile(t, "f.");
  EXPECT_EQ(t.setting("f.gp.supportedDevices").type(), Variant::TypeIntList);
  Fusa700FixedParams r;
  r.readFromFile(t, "f.");
  EXPECT_EQ(r.gp_supportedDevices.count(), 0u);

  // Legacy first: integers for every entry, the low 32 bits of the numbers.
  s.gp_supportedDevices.append(ZvDeviceId_make(0x107700001ull));
  s.gp_supportedDevices.append(ZvDeviceId_make(ZvDeviceId_legacyBit(), "KTa-630-2A8G4"));
  s.writeToFile(t, "f.");
  ASSERT_EQ(t.setting("f.gp.supportedDevices").type(), Variant::TypeIntList);
  const IntList numbers = t.setting("f.gp.supportedDevices").toIntList();
  ASSERT_EQ(numbers.count(), 2u);
  // 0x107700001 needs 33 bits; storing it as an integer drops the top one and leaves 0x07700001.
  EXPECT_EQ(numbers[0], 0x07700001u);
  EXPECT_EQ(numbers[1], static_cast<unsigned>(ZvDeviceId_legacyBit() & 0xFFFFFFFFu));

  // Product code first: the product codes of the device types.
  DeviceIdList coded;
  coded.append(ZvDeviceId_make(ZvDeviceId_legacyBit(), "KTa-630-2A8G4"));
  coded.append(ZvDeviceId_make(0x07700000));
  s.gp_supportedDevices = coded;
  s.writeToFile(t, "f.");
  ASSERT_EQ(t.setting("f.gp.supportedDevices").type(), Variant::TypeLabelList);
  const LabelList codes = t.setting("f.gp.supportedDevices").toLabelList();
  ASSERT_EQ(codes.count(), 2u);
  // The stored text is the product code of the entry's device type, which also gives a code to the
  // second entry, made from a number alone.
  EXPECT_STREQ(codes[0].c_str(), ZvDeviceId_deviceType(&coded[0], 0).productCode);
  EXPECT_STREQ(codes[1].c_str(), ZvDeviceId_deviceType(&coded[1], 0).productCode);
  Fusa700FixedParams c;
  c.readFromFile(t, "f.");
  ASSERT_EQ(c.gp_supportedDevices.count(), 2u);
  EXPECT_STREQ(c.gp_supportedDevices[0].productCode, codes[0].c_str());
  EXPECT_EQ(c.gp_supportedDevices[0].number, ZvDeviceId_legacyBit());

  // Negative integers are sign-extended; a product code over 23 characters is refused.
  IntList neg;
  // As a signed 32-bit value this is -1, and widening it to 64 bits sets all the upper bits as
  // well.
  neg.append(0xFFFFFFFFu);
  t.setSetting("f.gp.supportedDevices", Variant(neg));
  Fusa700FixedParams n;
  n.readFromFile(t, "f.");
  ASSERT_EQ(n.gp_supportedDevices.count(), 1u);
  EXPECT_EQ(n.gp_supportedDevices[0].number, ~0ull);
  LabelList longCode;
  longCode.append(Label("ABCDEFGHIJKLMNOPQRSTUVWX"));  // 24 characters
  t.setSetting("f.gp.supportedDevices", Variant(longCode));
  try {
    n.readFromFile(t, "f.");
    // Without this line a read that accepts the long code would pass the test silently.
    ADD_FAILURE() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    EXPECT_NE(std::string(e.what()).find("f.gp.supportedDevices"), std::string::npos) << e.what();
  }
}

// Fields are read in a fixed order and the first absent key throws. There is no rollback, so the
// object is left partly filled.
TEST(Fusa700FixedParams, MissingKeyStopsTheRead) {
  MKV700FixedParams s;
  SettingsFile t;
  s.writeToFile(t, "x.");
  t.erase("x.magResTh");
  Fusa700FixedParams r;
  try {
    r.readFromFile(t, "x.");
    ADD_FAILURE() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_NE(std::string(e.what()).find("x.magResTh"), std::string::npos) << e.what();
  }
  EXPECT_EQ(r.f_magDist, 300000.0);  // read before
  EXPECT_EQ(r.gp_supportedDevices.count(), 1u);
  EXPECT_EQ(r.magResWinTime, 0.0);  // after: unchanged
}

TEST(Fusa700FixedParams, PageAgainstStruct) {
  VandorFusa700FixedParams s;
  // 300 does not fit in one byte; the page keeps 300 - 256 = 44, the first decoded line.
  s.gp_type = 300;
  struct Case {
    bool a, b, c;
    int word;
  };
  // dom0defUpdate alone yields 2, and the other two flags add the remaining 5 of 7.
  for (const Case& c : {Case{false, false, false, 0}, Case{true, true, true, 7}, Case{false, true, false, 2}}) {
    s.doAccDivergenceSensorFrame = c.a;
    s.dom0defUpdate = c.b;
    s.doProjectMagOnHoriPlane = c.c;
    unsigned char page[264];
    // The fill pattern exposes stray writes: 51 floats from byte 22 end at 22 + 4 * 51 = 226, and
    // the bytes from there to 261 must keep it.
    std::memset(page, 0xAB, sizeof page);
    s.writeToDecryptedScenarioPage(page);
    for (int b = 226; b < 262; ++b) ASSERT_EQ(page[b], 0xAB) << b;
    const std::vector<std::string> lines = testsupport::decodeScenarioPage(
        page, ::testing::TempDir() + "fusa700_fixed_page.bin",
        std::string(ZV_TEST_SOURCE_DIR) + "/../../filtercommon/tests/decode_scenario_page.py");
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[0], "44");
    EXPECT_EQ(lines[1], "2");
    EXPECT_EQ(lines[2], "fixed               ");
    EXPECT_EQ(lines[63], std::to_string(c.word));
    const std::vector<double> values = pagedValues(s);
    ASSERT_EQ(values.size(), 51u);
    for (size_t k = 0; k < values.size(); ++k)
      EXPECT_EQ(static_cast<float>(std::stod(lines[3 + k])), static_cast<float>(values[k])) << k;
  }
  Fusa700FixedParams empty;
  unsigned char page[264] = {0};
  empty.writeToDecryptedScenarioPage(page);
  // The page began as zeros, so these blanks in bytes 2 to 21 must come from the write: the text
  // is padded with spaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page + 2), 20), std::string(20, ' '));
}
