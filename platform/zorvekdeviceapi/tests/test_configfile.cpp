// Configuration files: written from one device, applied to another of its type.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "devapi_fixture.h"

namespace {

// Every test here starts with a twin of sim:0 in the simulated world, so that a file written from
// one can be applied to the other.
class ConfigFileTest : public SimFixture {
 protected:
  // A second device of sim:0's type on sim:9.
  void adjustWorld(ZvSimWorld& w) override {
    ASSERT_LT(w.deviceCount, ZV_SIM_MAX_DEVICES);
    ZvSimDeviceConfig& twin = w.devices[w.deviceCount++];
    // The whole configuration is copied, so the port and the id must be changed afterwards: the
    // fixture finds an opened device by its port name and the control looks it up by id.
    twin = w.devices[0];
    std::snprintf(twin.port, sizeof twin.port, "sim:9");
    twin.id.number += 0x10;
  }
  // The process id keeps test processes that run side by side from sharing a file.
  std::string path(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(::getpid()) + ".zva";
  }
};

// Lists the outputs in order as decimal text, so that one string comparison covers identifiers,
// rates and order: 0x2014 at 50 becomes "8212@50 ".
std::string outputText(ZvDevice* d) {
  ZvOutputConfigurationArray c;
  ZvDevice_outputConfiguration(d, &c);
  std::string s;
  for (const ZvOutputConfiguration& e : c) s += std::to_string(e.dataIdentifier) + "@" + std::to_string(e.frequency) + " ";
  return s;
}

}  // namespace

TEST_F(ConfigFileTest, SettingsOfOneDeviceAppliedToAnotherOfItsTypeMakeThemEqual) {
  ZvDevice* a = open("sim:0");
  ZvDevice* b = open("sim:9");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Change a's settings away from the defaults both started with.
  ZvOutputConfigurationArray config;
  for (auto e : {std::make_pair(0x1020, 0xFFFF), std::make_pair(0x2014, 50), std::make_pair(0x4020, 100)}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = e.first;
    c.frequency = static_cast<uint16_t>(e.second);
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(a, &config));
  ASSERT_TRUE(ZvDevice_setStringOutputMode(a, 0, 4, 2));
  ASSERT_TRUE(ZvDevice_setLocationId(a, 321));
  ASSERT_TRUE(ZvDevice_setDeviceOptionFlags(a, 0x4, 0));
  // Without a difference beforehand, the equality checked after applying would prove nothing.
  ASSERT_NE(outputText(a), outputText(b));
  const ZvString file(path("cfg").c_str());
  ASSERT_EQ(ZvDevice_createConfigFile(a, &file), ZV_RESULT_OK);
  ASSERT_EQ(ZvDevice_applyConfigFile(b, &file), ZV_RESULT_OK);
  EXPECT_EQ(outputText(a), outputText(b));
  EXPECT_EQ(ZvDevice_locationId(b), 321);
  EXPECT_EQ(ZvDevice_stringSamplePeriod(b), 4);
  EXPECT_EQ(ZvDevice_stringSkipFactor(b), 2);
  EXPECT_EQ(ZvDevice_deviceOptionFlags(b), ZvDevice_deviceOptionFlags(a));
  EXPECT_STREQ(ZvDevice_onboardFilterProfile(b).label, ZvDevice_onboardFilterProfile(a).label);
  ZvIntArray wa, wb;
  ZvDevice_portConfiguration(a, &wa);
  ZvDevice_portConfiguration(b, &wb);
  // An assertion rather than an expectation, because the loop indexes both arrays by the first
  // one's count.
  ASSERT_EQ(wa.count(), wb.count());
  for (size_t i = 0; i < wa.count(); ++i) EXPECT_EQ(wa[i], wb[i]);
  std::remove(file.c_str());
}

// Covers four refusals: a file from another device type, a missing file, a path that cannot be
// created, and a text without settings. The first must also leave the target's outputs as they
// were.
TEST_F(ConfigFileTest, WrongTypesMissingFilesAndNonTreesAreRefused) {
  ZvDevice* a = open("sim:0");
  ZvDevice* x = open("sim:2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(x, nullptr);
  const ZvString file(path("cfg_type").c_str());
  ASSERT_EQ(ZvDevice_createConfigFile(a, &file), ZV_RESULT_OK);
  const std::string before = outputText(x);
  EXPECT_EQ(ZvDevice_applyConfigFile(x, &file), ZV_RESULT_UNKNOWN_DEVICE);
  EXPECT_EQ(outputText(x), before);
  const ZvString missing("/nonexistent/none.zva");
  // A file that cannot be opened for reading gives the same result as one that cannot be written.
  EXPECT_EQ(ZvDevice_applyConfigFile(a, &missing), ZV_RESULT_CANNOT_CREATE);
  // /dev/null is not a directory, so creating a file below it fails whatever rights the test runs
  // with.
  const ZvString unwritable("/dev/null/none.zva");
  EXPECT_EQ(ZvDevice_createConfigFile(a, &unwritable), ZV_RESULT_CANNOT_CREATE);
  const ZvString text(path("cfg_text").c_str());
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("just some words\nand no settings\n", f);
  std::fclose(f);
  EXPECT_EQ(ZvDevice_applyConfigFile(a, &text), ZV_RESULT_UNREADABLE);
  std::remove(file.c_str());
  std::remove(text.c_str());
}

// Applying must convert the whole file before it sends anything. The bad value sits behind valid
// output entries, so an implementation that sent settings as it read them would already have
// changed b's outputs.
TEST_F(ConfigFileTest, AValueThatDoesNotConvertChangesNothingOnTheDevice) {
  ZvDevice* a = open("sim:0");
  ZvDevice* b = open("sim:9");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ZvOutputConfigurationArray config;
  ZvOutputConfiguration c;
  c.dataIdentifier = 0x2014;
  c.frequency = 50;
  ZvArray_append(&config, &c);
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(a, &config));
  const std::string before = outputText(b);
  // The file's outputs must differ from b's, or an unwanted change would go unnoticed.
  ASSERT_NE(outputText(a), before);
  const ZvString file(path("cfg_badvalue").c_str());
  ASSERT_EQ(ZvDevice_createConfigFile(a, &file), ZV_RESULT_OK);
  // The output entries come first in the file; the location, last, is a matrix.
  FILE* f = std::fopen(file.c_str(), "a");
  std::fputs("device.location=M:2,2: 1 2 3 4\n", f);
  std::fclose(f);
  EXPECT_EQ(ZvDevice_applyConfigFile(b, &file), ZV_RESULT_UNREADABLE);
  EXPECT_EQ(outputText(b), before);
  std::remove(file.c_str());
}

// The file itself is good; the target device refuses one setting, and the call must pass that on
// instead of reporting success. What b has taken over by then is not checked.
TEST_F(ConfigFileTest, ARefusedSettingIsReported) {
  ZvDevice* a = open("sim:0");
  ZvDevice* b = open("sim:9");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const ZvString file(path("cfg_refuse").c_str());
  ASSERT_EQ(ZvDevice_createConfigFile(a, &file), ZV_RESULT_OK);
  ZvSimFault fault{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x62};  // the location id
  // The fault is put on the target only, after the file has been written from sim:0.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:9", &fault));
  EXPECT_EQ(ZvDevice_applyConfigFile(b, &file), ZV_RESULT_SETTING_REFUSED);
  std::remove(file.c_str());
}
