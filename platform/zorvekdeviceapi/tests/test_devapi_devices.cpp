// Device identity, settings over messages, live data of the simulated devices.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>

#include "devapi_fixture.h"
#include "spexmanager.h"
#include "zorvek_settings.h"

namespace {

using DevicesTest = SimFixture;

// Reads the identity through four routes (id, product code, versions, data queries) before any
// setting is written, so the expected values are those the default world gives sim:0.
TEST_F(DevicesTest, OpensWithIdentityInConfigurationMode) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  const ZvDeviceId id = ZvDevice_deviceId(d);
  // The id is compared as one 32-bit number. Text world files write the same number in decimal:
  // 0x02680001 is 40370177.
  EXPECT_EQ(id.number, 0x02680001u);
  ZvString code;
  ZvDevice_productCode(d, &code);
  EXPECT_STREQ(code.c_str(), "KTa-300-A2G4");
  ZvString hw;
  // The hardware type is the part after the last dash of the product code: "KTa-300-A2G4" gives
  // "A2G4".
  findHardwareTypeC(code.c_str(), &hw);
  EXPECT_STREQ(hw.c_str(), "A2G4");
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_CONFIGURATION);
  EXPECT_EQ(ZvDevice_firmwareVersion(d).major, 1);
  EXPECT_STREQ(ZvDevice_firmwareVersion(d).extra.c_str(), "");
  EXPECT_EQ(ZvDevice_hardwareVersion(d).major, 1);
  // A device opened on its own port has bus id 0xFF. Units behind a master count from 1 instead,
  // as the world-file unit test checks.
  EXPECT_EQ(ZvDevice_busId(d), 0xFF);
  EXPECT_TRUE(ZvDevice_isKinetor(d));
  EXPECT_EQ(ZvDevice_updateRate(d), 100);
  EXPECT_TRUE(ZvDevice_hasDataEnabled(d, 0x2000));   // group
  EXPECT_TRUE(ZvDevice_hasDataEnabled(d, 0x2013));   // kind, any format
  // 0x8030 is not in the default output configuration, so this guards against a query that answers
  // true for whatever it is asked.
  EXPECT_FALSE(ZvDevice_hasDataEnabled(d, 0x8030));
  EXPECT_EQ(ZvControl_deviceCount(control), 1);
  // The same port cannot be opened twice.
  const ZvPortInfo again = simPort("sim:0");
  // A second control is needed to show that a port in use is refused across controls. The test
  // owns it and destroys it below; the fixture's own control keeps sim:0 open meanwhile.
  ZvControl* other = ZvControl_construct();
  EXPECT_FALSE(ZvControl_openPort_1(other, &again, 0, 0));
  EXPECT_EQ(ZvControl_lastResult(other), ZV_RESULT_PORT_IN_USE);
  // The default world has no sim:9, so the failure must carry a different result than a busy port.
  // The result is read straight after each open, before the next call on this control.
  const ZvPortInfo none = simPort("sim:9");
  EXPECT_FALSE(ZvControl_openPort_1(other, &none, 0, 0));
  EXPECT_EQ(ZvControl_lastResult(other), ZV_RESULT_PORT_NOT_OPENED);
  ZvControl_destruct(other);
  // Product-code id.
  ZvDevice* d4 = open("sim:4");
  ASSERT_NE(d4, nullptr);
  const ZvDeviceId id4 = ZvDevice_deviceId(d4);
  EXPECT_TRUE(ZvDeviceId_isKta6X0(&id4));
  EXPECT_STREQ(id4.productCode, "KTa-630-A3G6");
  const ZvVersion v = ZvControl_version();
  ZvString text;
  ZvVersion_toString(&v, &text);
  EXPECT_STREQ(text.c_str(), "1.0.0 build 1 platform");
}

// All settings are written first, then the cache is refreshed once from the device, and only then
// are the values compared. A setting that a later write disturbs would therefore also show up.
TEST_F(DevicesTest, SettingsRoundTripOverMessages) {
  ZvDevice* d = open("sim:1");
  ASSERT_NE(d, nullptr);
  // Output configuration.
  ZvOutputConfigurationArray config;
  // The first element spells out std::pair because the type of a braced list is deduced from it;
  // the bare pairs after it then convert. Rate 0xFFFF means the item goes with each packet, so
  // 0x1020 later reports 100, the highest rate in this list.
  for (auto e : {std::pair<int, int>{0x1020, 0xFFFF}, {0x2014, 50}, {0x4020, 100}, {0x5043, 10}}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = e.first;
    c.frequency = static_cast<uint16_t>(e.second);
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  // Sync settings.
  ZvSyncSettingArray sync;
  // This struct is kept until the read-back, where it is compared with the device's answer as a
  // whole. Changing a field after the write would break that comparison.
  ZvSyncSetting s;
  s.line = ZV_SYNC_LINE_IN1;
  s.function = ZV_SYNC_FUNCTION_TRIGGER_INDICATION;
  s.polarity = ZV_SYNC_POLARITY_FALLING;
  s.pulseWidth = 2500;
  s.offset = -40;
  s.skipFirst = 3;
  s.skipFactor = 7;
  s.triggerOnce = 1;
  ZvArray_append(&sync, &s);
  ASSERT_TRUE(ZvDevice_setSyncSettings(d, &sync));
  ASSERT_TRUE(ZvDevice_setStringOutputMode(d, ZV_SOT_HEHDT | ZV_SOT_GPGGA, 1152, 9));
  // The second argument sets flags and the third clears them. After both calls only
  // ZV_DOF_ENABLE_KELM is left, which is what the read-back expects; a call that overwrote the
  // whole word would lose it.
  ASSERT_TRUE(ZvDevice_setDeviceOptionFlags(d, ZV_DOF_ENABLE_KELM | ZV_DOF_DISABLE_GPS, 0));
  ASSERT_TRUE(ZvDevice_setDeviceOptionFlags(d, 0, ZV_DOF_DISABLE_GPS));
  // The four squares of 0.25 add up to 1, so this is a unit quaternion and a valid rotation. The
  // mixed signs reveal a swapped or negated component.
  const ZvQuaternion q{0.5, 0.5, -0.5, 0.5};
  ASSERT_TRUE(ZvDevice_setAlignmentRotationQuaternion(d, ZV_ALIGNMENT_FRAME_LOCAL, &q));
  // Read row by row, this turns x onto y, a rotation of 90 degrees about z. As a quaternion it is
  // w = z = cos 45° = sqrt(0.5), about 0.7071, the values expected back from the quaternion
  // getter.
  double r90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  // The matrix points at r90 on the stack and does not own it, so r90 has to outlive m.
  ZvMatrix m{r90, 3, 3, 3, ZV_DATA_BORROWED};
  ASSERT_TRUE(ZvDevice_setAlignmentRotationMatrix(d, ZV_ALIGNMENT_FRAME_SENSOR, &m));
  ASSERT_TRUE(ZvDevice_setLocationId(d, 0x1234));
  ASSERT_TRUE(ZvDevice_setSerialBaudRate(d, ZV_BAUD_921600));
  ZvIntArray words;
  for (int32_t w : {0x00010002, 0x00050004}) ZvArray_append(&words, &w);
  ASSERT_TRUE(ZvDevice_setPortConfiguration(d, &words));
  ZvCanOutputConfigurationArray can;
  ZvCanOutputConfiguration c;
  c.frameFormat = 1;
  c.canDataIdentifier = 0x21;
  // An extended CAN identifier has 29 bits and a standard one 11. 0x1FFFFFF0 lies near the top of
  // the extended range, so high bits lost on the way to the device or back would show.
  c.canId = 0x1FFFFFF0;
  c.frequency = 50;
  ZvArray_append(&can, &c);
  ASSERT_TRUE(ZvDevice_setCanOutputConfiguration(d, &can));
  ASSERT_TRUE(ZvDevice_setCanConfiguration(d, 0x10C));
  ASSERT_TRUE(ZvDevice_setGnssPlatform(d, ZV_GNSS_PLATFORM_AUTOMOTIVE));
  ZvFilterProfileArray slots;
  ZvDevice_availableOnboardFilterProfiles(d, &slots);
  // Stops the test before slots[0] is read from a list that may be empty. The same array supplies
  // the slot to replace further down.
  ASSERT_GE(slots.count(), 2u);
  EXPECT_STREQ(slots[0].label, "vru_general");
  // Two profile names joined by a slash select a pair. The active profile must later report the
  // joined text as its label, not one of the two parts.
  const ZvString both("Responsive/VRU");
  ASSERT_TRUE(ZvDevice_setOnboardFilterProfile_1(d, &both));
  // The braces zero the fields that are not set below. The time of day lies well away from a
  // change of hour or date, so the fields from year to hour can be compared exactly although the
  // device's clock runs on.
  ZvTimeInfo t{};
  t.year = 2031;
  t.month = 5;
  t.day = 17;
  t.hour = 12;
  t.minute = 30;
  t.second = 15;
  t.valid = 1;
  ASSERT_TRUE(ZvDevice_setUtcTime(d, &t));

  // Read everything back from the device, not from the cache.
  ASSERT_TRUE(ZvDevice_updateCachedDeviceInformation(d));
  ZvOutputConfigurationArray back;
  ZvDevice_outputConfiguration(d, &back);
  EXPECT_EQ(ZvArray_compare(&back, &config), 0);
  // The configured item is 0x2014, but the question is for 0x2010: the last digit is the format
  // and does not take part in the match.
  EXPECT_EQ(ZvDevice_updateRateForDataIdentifier(d, 0x2010), 50);
  EXPECT_EQ(ZvDevice_updateRateForDataIdentifier(d, 0x1020), 100);
  ZvSyncSettingArray syncBack;
  ZvDevice_syncSettings(d, &syncBack);
  ASSERT_EQ(syncBack.count(), 1u);
  // Compares the whole struct at once, so a field added to it later is covered without another
  // line here.
  EXPECT_EQ(std::memcmp(&syncBack[0], &s, sizeof s), 0);
  EXPECT_EQ(ZvDevice_stringOutputType(d), ZV_SOT_HEHDT | ZV_SOT_GPGGA);
  EXPECT_EQ(ZvDevice_stringSamplePeriod(d), 1152);
  EXPECT_EQ(ZvDevice_stringSkipFactor(d), 9);
  EXPECT_EQ(ZvDevice_deviceOptionFlags(d), static_cast<uint32_t>(ZV_DOF_ENABLE_KELM));
  const ZvQuaternion local = ZvDevice_alignmentRotationQuaternion(d, ZV_ALIGNMENT_FRAME_LOCAL);
  EXPECT_NEAR(local.w, 0.5, 1e-7);
  EXPECT_NEAR(local.y, -0.5, 1e-7);
  const ZvQuaternion sensor = ZvDevice_alignmentRotationQuaternion(d, ZV_ALIGNMENT_FRAME_SENSOR);
  EXPECT_NEAR(sensor.w, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(sensor.z, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(ZvDevice_locationId(d), 0x1234);
  ZvIntArray wordsBack;
  ZvDevice_portConfiguration(d, &wordsBack);
  EXPECT_EQ(ZvArray_compare(&wordsBack, &words), 0);
  ZvCanOutputConfigurationArray canBack;
  ZvDevice_canOutputConfiguration(d, &canBack);
  ASSERT_EQ(canBack.count(), 1u);
  EXPECT_EQ(canBack[0].canId, 0x1FFFFFF0u);
  EXPECT_EQ(canBack[0].frequency, 50);
  EXPECT_EQ(ZvDevice_canConfiguration(d), 0x10Cu);
  EXPECT_EQ(ZvDevice_gnssPlatform(d), ZV_GNSS_PLATFORM_AUTOMOTIVE);
  EXPECT_STREQ(ZvDevice_onboardFilterProfile(d).label, "Responsive/VRU");
  const ZvTimeInfo clock = ZvDevice_utcTime(d);
  EXPECT_EQ(clock.year, 2031);
  EXPECT_EQ(clock.month, 5);
  EXPECT_EQ(clock.day, 17);
  EXPECT_EQ(clock.hour, 12);
  // The clock has moved on since it was set, so minutes and seconds are joined and given two
  // seconds of room. 12:30:15 is 1815 s into the hour; a reading of 12:30:16 gives 1816 and
  // passes.
  EXPECT_NEAR(clock.minute * 60 + clock.second, 30 * 60 + 15, 2);
  // The baud rate takes effect at the device's next start; it holds the new code.
  ZvMessage ask, answer;
  // The request carries no data bytes, which makes it a question. The device answers with the
  // stored baud code in byte 0, so this check does not depend on the host's cache.
  ZvMessage_constructSized(&ask, 0);
  ZvMessage_setMessageId(&ask, 0x18);
  ASSERT_TRUE(ZvDevice_sendCustomMessage(d, &ask, 1, &answer, 0));
  EXPECT_EQ(ZvMessage_getDataByte(&answer, 0), ZvBaud_rateToCode(ZV_BAUD_921600));
  // Host-side switches.
  ZvDevice_setOptions(d, ZV_OPTION_QUEUE | ZV_OPTION_ORIENTATION, 0);
  ZvDevice_setOptions(d, 0, ZV_OPTION_ORIENTATION);
  EXPECT_EQ(ZvDevice_options(d), static_cast<ZvOption>(ZV_OPTION_QUEUE));
  EXPECT_TRUE(ZvDevice_setTransportMode(d, 1));
  EXPECT_TRUE(ZvDevice_isInTransportMode(d));
  // Replacing a slot swaps in the mapping profile.
  ZvFilterProfile to;
  to.type = 55;
  ASSERT_TRUE(ZvDevice_replaceFilterProfile(d, &slots[0], &to));
  // The list is fetched again because the local array is a snapshot and does not follow the
  // replacement on the device.
  ZvDevice_availableOnboardFilterProfiles(d, &slots);
  EXPECT_STREQ(slots[0].label, "vru_general_ORV");
  // Host-side values.
  EXPECT_TRUE(ZvDevice_setGravityMagnitude(d, 9.81));
  EXPECT_FALSE(ZvDevice_setGravityMagnitude(d, -1.0));
  EXPECT_TRUE(ZvDevice_setInitialBiasUpdateEnabled(d, 1));
  ZvVector3 lla(52.0, 6.0, 10.0);
  EXPECT_TRUE(ZvDevice_setInitialPositionLLA(d, &lla));
  EXPECT_TRUE(ZvDevice_resetOrientation(d, ZV_RESET_HEADING));
  EXPECT_TRUE(ZvDevice_setNoRotation(d, 5));
  // Restoring the factory defaults clears them again.
  ASSERT_TRUE(ZvDevice_restoreFactoryDefaults(d));
  // syncBack still holds the one setting read earlier, so a count of 0 also shows that the getter
  // replaces the old contents.
  ZvDevice_syncSettings(d, &syncBack);
  EXPECT_EQ(syncBack.count(), 0u);
}

// Takes a snapshot of the cached output configuration, sends two writes that the device must
// refuse, and compares. A host that updated its cache before the device had agreed would fail
// here.
TEST_F(DevicesTest, RefusedSettingsKeepTheCache) {
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray before, bad;
  ZvDevice_outputConfiguration(d, &before);
  ZvOutputConfiguration e;
  e.dataIdentifier = ZV_DID_QUATERNION;  // this device has no onboard orientation
  e.frequency = 100;
  ZvArray_append(&bad, &e);
  EXPECT_FALSE(ZvDevice_setOutputConfiguration(d, &bad));
  e.dataIdentifier = ZV_DID_ACCELERATION;
  e.frequency = 7;  // not a divisor of 400
  // Replaces the whole list instead of appending. With the quaternion entry still in it, the write
  // would be refused for that reason and the rate check would prove nothing: 400 / 7 is not a
  // whole number.
  ZvArray_assign(&bad, 1, &e);
  EXPECT_FALSE(ZvDevice_setOutputConfiguration(d, &bad));
  ZvOutputConfigurationArray after;
  ZvDevice_outputConfiguration(d, &after);
  EXPECT_EQ(ZvArray_compare(&before, &after), 0);
  EXPECT_FALSE(ZvDevice_setGnssPlatform(d, ZV_GNSS_PLATFORM_AT_SEA));
  ZvString unknown("NoSuchProfile");
  EXPECT_FALSE(ZvDevice_setOnboardFilterProfile_1(d, &unknown));
  // Sync settings need configuration mode.
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSyncSettingArray sync;
  // The same empty list is refused here and accepted right after the return to configuration mode,
  // so the mode alone makes the difference.
  EXPECT_FALSE(ZvDevice_setSyncSettings(d, &sync));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  EXPECT_TRUE(ZvDevice_setSyncSettings(d, &sync));
  // The empty list removes every setting, on the device as well.
  ZvSyncSetting one;
  one.line = ZV_SYNC_LINE_IN1;
  one.function = ZV_SYNC_FUNCTION_TRIGGER_INDICATION;
  ZvSyncSettingArray oneList;
  ZvArray_append(&oneList, &one);
  // One setting is stored first so that the empty list has something to remove. The refresh after
  // it replaces the cached values with what the device really holds.
  ASSERT_TRUE(ZvDevice_setSyncSettings(d, &oneList));
  ASSERT_TRUE(ZvDevice_setSyncSettings(d, &sync));
  ASSERT_TRUE(ZvDevice_updateCachedDeviceInformation(d));
  ZvSyncSettingArray now;
  ZvDevice_syncSettings(d, &now);
  EXPECT_EQ(now.count(), 0u);
  // An injected refusal reaches the caller as failure.
  ZvSimFault f{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x62};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:2", &f));
  EXPECT_FALSE(ZvDevice_setLocationId(d, 7));
  EXPECT_EQ(ZvDevice_locationId(d), 0);
}

TEST_F(DevicesTest, GroupRatesBinaryOutputAndProfileNames) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  // A group identifier answers the rates of its kinds.
  ZvIntArray group, kind, none;
  ZvDevice_supportedUpdateRates(d, 0x4000, &group);
  ZvDevice_supportedUpdateRates(d, 0x4020, &kind);
  // Without this check two empty lists would compare equal and the group test would pass on a
  // device that lists no rates.
  ASSERT_GT(kind.count(), 0u);
  EXPECT_EQ(ZvArray_compare(&group, &kind), 0);
  ZvDevice_supportedUpdateRates(d, 0x4040, &none);  // a kind the device lacks
  EXPECT_EQ(none.count(), 0u);
  // Binary output ends string-output mode, and the cache follows.
  ZvDevice* s = open("sim:1");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(ZvDevice_setStringOutputMode(s, 0x0001, 1152, 0));
  ASSERT_TRUE(ZvDevice_isInStringOutputMode(s));
  ZvOutputConfigurationArray config;
  // Writes back the configuration the device already has. Even an unchanged binary configuration
  // must end string mode, and the cached string type must drop to 0.
  ZvDevice_outputConfiguration(s, &config);
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(s, &config));
  EXPECT_FALSE(ZvDevice_isInStringOutputMode(s));
  EXPECT_EQ(ZvDevice_stringOutputType(s), 0);
  // "main/" names the main onboard profile alone; an unknown part still fails.
  ZvFilterProfileArray slots;
  ZvDevice_availableOnboardFilterProfiles(s, &slots);
  ASSERT_GT(slots.count(), 1u);
  ZvString withSlash((std::string(slots[1].label) + "/").c_str());
  EXPECT_TRUE(ZvDevice_setOnboardFilterProfile_1(s, &withSlash));
  EXPECT_STREQ(ZvDevice_onboardFilterProfile(s).label, slots[1].label);
  // The part before the slash was accepted just above, so only the unknown second part can cause
  // this refusal.
  ZvString unknown((std::string(slots[1].label) + "/NoSuchProfile").c_str());
  EXPECT_FALSE(ZvDevice_setOnboardFilterProfile_1(s, &unknown));
}

// The device accepts these writes but stores something else and echoes what it stored. The calls
// succeed, and the host must take its cache from the echo and not from the list it sent.
TEST_F(DevicesTest, AlteredStoreEchoesTheAlteredSetting) {
  ZvDevice* d = open("sim:1");
  ASSERT_NE(d, nullptr);
  // Output configuration: the last entry is dropped, once.
  ZvOutputConfigurationArray config;
  for (auto e : {std::pair<int, int>{0x1020, 0xFFFF}, {0x2010, 100}, {0x4020, 100}}) {
    ZvOutputConfiguration c{static_cast<ZvDataIdentifier>(e.first), static_cast<uint16_t>(e.second)};
    ZvArray_append(&config, &c);
  }
  // 0xC0 is the message that carries the output configuration and 1 is how many times the fault
  // acts. The two faults below use the same layout with the ids of the string and CAN output
  // messages.
  const ZvSimFault output{ZV_SIM_FAULT_ALTER_SETTING, 1, 0xC0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &output));
  // The call gets a copy, so config keeps its three entries for the second write whatever happens
  // to the argument.
  ZvOutputConfigurationArray written = config;
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &written));
  ZvOutputConfigurationArray now;
  ZvDevice_outputConfiguration(d, &now);
  // Three entries went out and the last, 0x4020, was dropped, leaving 0x1020 and 0x2010. The
  // second write then keeps all three, which shows the fault is used up.
  ASSERT_EQ(now.count(), 2u);
  EXPECT_EQ(now[1].dataIdentifier, 0x2010u);
  written = config;
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &written));
  ZvDevice_outputConfiguration(d, &now);
  EXPECT_EQ(now.count(), 3u);
  // String output: the lowest type bit is cleared.
  const ZvSimFault string{ZV_SIM_FAULT_ALTER_SETTING, 1, 0x8E};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &string));
  ASSERT_TRUE(ZvDevice_setStringOutputMode(d, 0x2001, 1152, 0));
  // Two bits were sent, 0x2000 and 0x0001. Clearing the lowest one leaves 0x2000.
  EXPECT_EQ(ZvDevice_stringOutputType(d), 0x2000);
  // CAN output: the last record is dropped.
  ZvCanOutputConfigurationArray can;
  for (int id : {0x05, 0x21}) {
    ZvCanOutputConfiguration c;
    c.canDataIdentifier = id;
    c.canId = static_cast<uint32_t>(id);
    c.frequency = 100;
    ZvArray_append(&can, &c);
  }
  const ZvSimFault canFault{ZV_SIM_FAULT_ALTER_SETTING, 1, 0xE6};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &canFault));
  ASSERT_TRUE(ZvDevice_setCanOutputConfiguration(d, &can));
  ZvCanOutputConfigurationArray canNow;
  ZvDevice_canOutputConfiguration(d, &canNow);
  ASSERT_EQ(canNow.count(), 1u);
  EXPECT_EQ(canNow[0].canDataIdentifier, 0x05);
}

TEST_F(DevicesTest, NthRefusalAndTruncatedReplies) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  // The second location-id write from now on is refused, once.
  const ZvSimFault nth{ZV_SIM_FAULT_REFUSE_NTH, 2, 0x62};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &nth));
  // Write 3 is the first and passes, write 4 is the second and is refused, and write 5 shows that
  // the fault acts once. The cache must end at 5.
  EXPECT_TRUE(ZvDevice_setLocationId(d, 3));
  EXPECT_FALSE(ZvDevice_setLocationId(d, 4));
  EXPECT_TRUE(ZvDevice_setLocationId(d, 5));
  EXPECT_EQ(ZvDevice_locationId(d), 5);
  // A refused mode switch is tried again (after a pause) and then taken.
  const ZvSimFault gotoRefused{ZV_SIM_FAULT_REFUSE_NTH, 1, 0x10};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &gotoRefused));
  // Empties the log so that mode switches made while opening the device are not counted.
  ZvSimulator_clearCallLog();
  EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  long tries = 0;
  // Adds 1 for each log entry that matches the whole text. The expected 2 is the refused attempt
  // plus the one that was taken; the caller sees a single successful call.
  for (const ZvString& l : log) tries += std::strcmp(l.c_str(), "sim:0 received 0x10") == 0;
  EXPECT_EQ(tries, 2);
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  // Replies to the record read keep their first 40 data bytes.
  ZvMessage request, reply;
  ZvMessage_constructSized(&request, 2);
  ZvMessage_setMessageId(&request, 0x90);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  ASSERT_TRUE(ZvDevice_sendCustomMessage(d, &request, 1, &reply, 0));
  // Establishes that the reply is complete before the fault is set, so the later 40 bytes come
  // from the fault and not from a short record.
  EXPECT_GE(ZvMessage_dataSize(&reply), 1056u);
  const ZvSimFault cut{ZV_SIM_FAULT_TRUNCATE_REPLY, 40, 0x90};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &cut));
  // A shortened reply still counts as a reply and the call succeeds. Only the data size tells the
  // caller that something is missing.
  ASSERT_TRUE(ZvDevice_sendCustomMessage(d, &request, 1, &reply, 0));
  EXPECT_EQ(ZvMessage_dataSize(&reply), 40u);
}

// The record a simulated device serves, read with 0x90 00 FF and unscrambled.
bool servedRecord(ZvDevice* d, SpexManager& out, size_t* size) {
  ZvMessage request, reply;
  ZvMessage_constructSized(&request, 2);
  ZvMessage_setMessageId(&request, 0x90);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  if (!ZvDevice_sendCustomMessage(d, &request, 1, &reply, 0)) return false;
  *size = ZvMessage_dataSize(&reply);
  return out.initializeFromBuffer(ZvMessage_constData(&reply), static_cast<int>(*size), true);
}

// Uses two devices whose records have different versions, so the version-dependent fields are read
// behind the has... queries while the rest must hold for both.
TEST_F(DevicesTest, ServedRecordsHoldTheSettingsInUse) {
  for (const char* port : {"sim:2", "sim:4"}) {
    ZvDevice* d = open(port);
    ASSERT_NE(d, nullptr) << port;
    SpexManager record;
    size_t size = 0;
    ASSERT_TRUE(servedRecord(d, record, &size)) << port;
    // Equals five pages of 264 bytes. The world test below gets 1056 bytes for a record set to
    // four pages.
    EXPECT_EQ(size, 1320u);
    EXPECT_EQ(record.deviceId(), ZvDevice_deviceId(d).number) << port;  // sim:4: the serial number
    // Both alignments start as the identity rotation. Exact comparison is fine because 1 and 0
    // have exact binary values.
    for (const ZvQuaternion q : {record.quatRotSensor(), record.quatRotLocal()}) {
      EXPECT_EQ(q.w, 1.0);
      EXPECT_EQ(q.x, 0.0);
      EXPECT_EQ(q.y, 0.0);
      EXPECT_EQ(q.z, 0.0);
    }
    if (record.hasSamplePeriod()) {  // version 5 (sim:2)
      EXPECT_EQ(record.samplePeriod(), 1152);
      EXPECT_EQ(record.fusaFrequency(), 100);
      EXPECT_EQ(record.sdiFrequency(), 400);
    }
    if (record.hasPortConfig()) {  // version 6 (sim:4)
      EXPECT_EQ(record.portConfig()(0, 0), 0x00010002u);
    }
    EXPECT_NEAR(record.lastKnownLatLongAlt().data[0], 52.2215, 1e-9);
  }
}

TEST_F(DevicesTest, WorldRecordVersionsAndRateLists) {
  const std::string path = ::testing::TempDir() + "devapi_rates.zva";
  // Wraps a list of integers as a settings value. An empty list is still a value, so the key is
  // present in the file, which is not the same as leaving the key out.
  auto ints = [](std::initializer_list<int32_t> values) {
    ZvIntArray a;
    for (int32_t v : values) ZvArray_append(&a, &v);
    return zorvek::Variant(a);
  };
  // Builds a fresh world file with two devices, lets the caller add keys, and loads it. Nothing
  // carries over from an earlier call because the settings object is new and the file has the same
  // path. The result of loading is returned, so one helper serves both valid and refused worlds.
  auto write = [&](const std::function<void(zorvek::SettingsFile&)>& fill) {
    zorvek::SettingsFile w;
    w.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    w.setSetting("world.device1.port", zorvek::Variant("sim:1"));
    fill(w);
    EXPECT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
    // The variable names the file that the next configure call loads. It is removed straight
    // afterwards, so a later configure in the same process does not pick up this world.
    setenv("ZORVEK_SIM", path.c_str(), 1);
    const ZvResultValue r = ZvSimulator_configure(nullptr);
    unsetenv("ZORVEK_SIM");
    return r;
  };
  ASSERT_EQ(write([&](zorvek::SettingsFile& w) {
              w.setSetting("world.device0.spexVersion", zorvek::Variant(3));
              w.setSetting("world.device0.spexPages", zorvek::Variant(4));
              // The end of the key is the data identifier in hexadecimal, so this is the list for
              // 0x2000. The three cases to tell apart are a filled list, an empty list, and no
              // list.
              w.setSetting("world.device1.rates.2000", ints({100, 50, 0}));
              w.setSetting("world.device1.rates.2010", ints({}));
              w.setSetting("world.device0.firmwareExtra", zorvek::Variant("beta"));
            }),
            ZV_RESULT_OK);
  ZvDevice* d0 = open("sim:0");
  ASSERT_NE(d0, nullptr);
  // The firmware reply's text after its numbers.
  const ZvVersion firmware = ZvDevice_firmwareVersion(d0);
  EXPECT_EQ(firmware.major, 1);
  EXPECT_EQ(firmware.revision, 2);
  EXPECT_STREQ(firmware.extra.c_str(), "beta");
  SpexManager record;
  size_t size = 0;
  ASSERT_TRUE(servedRecord(d0, record, &size));
  // Four pages of 264 bytes make 1056.
  EXPECT_EQ(size, 1056u);
  EXPECT_TRUE(record.hasMagneticDeclination());  // a version-3 field
  // The sensor rotation came with a later record version, so a version-3 record must report it as
  // absent.
  EXPECT_FALSE(record.hasQuatRotSensor());
  ZvDevice* d1 = open("sim:1");
  ASSERT_NE(d1, nullptr);
  ZvIntArray rates;
  ZvDevice_supportedUpdateRates(d1, 0x2000, &rates);
  ASSERT_EQ(rates.count(), 3u);
  EXPECT_EQ(rates[0], 100);
  EXPECT_EQ(rates[1], 50);
  EXPECT_EQ(rates[2], 0);
  ZvDevice_supportedUpdateRates(d1, 0x2010, &rates);
  EXPECT_EQ(rates.count(), 0u);  // listed empty: unsupported
  ZvDevice_supportedUpdateRates(d1, 0x4020, &rates);
  EXPECT_GT(rates.count(), 0u);  // not listed: computed
  // Rate 0 listed for 0x2000: string period 0 is taken; without the list it is refused.
  EXPECT_TRUE(ZvDevice_setStringOutputMode(d1, ZV_SOT_HCHDM, 0, 0));
  EXPECT_EQ(ZvDevice_stringSamplePeriod(d1), 0);
  EXPECT_FALSE(ZvDevice_setStringOutputMode(d0, ZV_SOT_HCHDM, 0, 0));
  // Values out of range refuse the world.
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device0.syncSupported", ints({1, 2})); }),
            ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device0.syncResolutionUs", zorvek::Variant(0)); }),
            ZV_RESULT_UNREADABLE);
  // Rates are 16-bit values, and 70000 is above 65535.
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device1.rates.2000", ints({70000})); }),
            ZV_RESULT_UNREADABLE);
  // The keys accepted above end in digit 0. 0x2001 has a format digit and names neither a group
  // nor a kind.
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device1.rates.2001", ints({1})); }),
            ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device0.spexVersion", zorvek::Variant(7)); }),
            ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write([&](zorvek::SettingsFile& w) { w.setSetting("world.device0.spexPages", zorvek::Variant(3)); }),
            ZV_RESULT_UNREADABLE);
}

// A world's long rate list comes back whole and in order and is what writes are checked
// against; a string mode at power-on is reported as it stands, bits the device does not
// support included, while writes of such a word are still refused; a line speed outside
// the detection list runs the line at that speed only.
TEST_F(DevicesTest, WorldLongRateListsStringModeAndLineSpeed) {
  const std::string path = ::testing::TempDir() + "devapi_long_rates.zva";
  auto write = [&](int rateCount, const char* extra) {
    std::string text = "world.base=S:empty\nworld.device0.port=S:sim:0\nworld.device0.number=I:40370177\n"
                       "world.device0.onboardOrientation=I:1\nworld.device0.rates.4020=L:" +
                       std::to_string(rateCount) + ":";
    for (int i = 0; i < rateCount; ++i) text += " " + std::to_string(401 - i);  // 401 down to 402 - n
    text += "\n";
    text += extra;
    FILE* f = std::fopen(path.c_str(), "w");
    // Leaves before the simulator is configured, so a file from an earlier call at the same path
    // is not loaded by mistake.
    if (!f) return ZvResultValue(-1);
    std::fputs(text.c_str(), f);
    // Closing flushes the buffered text; the simulator opens the file by its path right after
    // this.
    std::fclose(f);
    setenv("ZORVEK_SIM", path.c_str(), 1);
    const ZvResultValue r = ZvSimulator_configure(nullptr);
    unsetenv("ZORVEK_SIM");
    return r;
  };
  // The three numbers are type word, sample period and skip factor. 32769 is 0x8001, the value
  // read back below.
  ASSERT_EQ(write(400, "world.device0.stringMode=L:3: 32769 1152 0\n"), ZV_RESULT_OK);
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvIntArray rates;
  ZvDevice_supportedUpdateRates(d, 0x4020, &rates);
  ASSERT_EQ(rates.count(), 400u);  // 800 data bytes: the extended frame length
  for (int i = 0; i < 400; ++i) ASSERT_EQ(rates[i], 401 - i) << i;
  EXPECT_EQ(ZvDevice_stringOutputType(d), 0x8001);
  EXPECT_EQ(ZvDevice_stringSamplePeriod(d), 1152);
  EXPECT_TRUE(ZvDevice_isInStringOutputMode(d));
  // Sends exactly the word the device already reports, so the refusal comes from the check on
  // writes and not from a difference in the values.
  EXPECT_FALSE(ZvDevice_setStringOutputMode(d, 0x8001, 1152, 0));
  EXPECT_EQ(ZvDevice_stringOutputType(d), 0x8001);
  // The last listed rate is taken, one below it refused.
  ZvOutputConfigurationArray config;
  // The list runs from 401 down to 2. Rate 1 divides any rate, so a check by division would let it
  // through; its refusal shows that the list itself decides.
  const ZvOutputConfiguration last{0x4020, 2}, below{0x4020, 1};
  ZvArray_append(&config, &last);
  EXPECT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  // Empties the list so that the second write holds only the unlisted rate.
  ZvArray_resize(&config, 0);
  ZvArray_append(&config, &below);
  EXPECT_FALSE(ZvDevice_setOutputConfiguration(d, &config));
  const ZvDeviceId id = ZvDevice_deviceId(d);
  // sim:0 is opened again further down on the same control, so it has to be released first. d is
  // not used after this.
  ZvControl_closePort(control, &id);
  // 401 rates, a string mode of two numbers or above 16 bits refuse the world.
  EXPECT_EQ(write(401, ""), ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write(1, "world.device0.stringMode=L:2: 1 2\n"), ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write(1, "world.device0.stringMode=L:3: 65536 0 0\n"), ZV_RESULT_UNREADABLE);
  // 500000 bit/s, no speed of the detection list: open at 115200 finds nothing, at
  // 500000 the device.
  ASSERT_EQ(write(1, "world.device0.lineBaud=I:500000\n"), ZV_RESULT_OK);
  ZvPortInfo port = simPort("sim:0");
  EXPECT_FALSE(ZvControl_openPort_1(control, &port, 0, 0));
  // Only the speed changes between the two attempts. The second one also needs the failed open to
  // have let go of the port.
  port.baudrate = ZV_BAUD_500000;
  ASSERT_TRUE(ZvControl_openPort_1(control, &port, 0, 0));
  ZvDeviceIdArray ids;
  // The port was opened directly on the control, which returns no device pointer, so the device is
  // looked up by its id.
  ZvControl_mainDeviceIds(control, &ids);
  ASSERT_EQ(ids.count(), 1u);
  EXPECT_EQ(ZvDevice_serialBaudRate(ZvControl_device(control, &ids[0])), ZV_BAUD_500000);
}

TEST_F(DevicesTest, WorldOnboardSlotsAndCatalogue) {
  const std::string path = ::testing::TempDir() + "devapi_slots.zva";
  // Slots and catalogue are text with entries separated by semicolons, each holding type, version,
  // kind and label. "2,1,,b" is type 2, version 1, no kind, label b. A null catalogue leaves that
  // key out of the file.
  auto write = [&](const char* slots, const char* catalogue) {
    zorvek::SettingsFile w;
    w.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    w.setSetting("world.device0.slots", zorvek::Variant(slots));
    if (catalogue) w.setSetting("world.device0.catalogue", zorvek::Variant(catalogue));
    EXPECT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
    setenv("ZORVEK_SIM", path.c_str(), 1);
    const ZvResultValue r = ZvSimulator_configure(nullptr);
    unsetenv("ZORVEK_SIM");
    return r;
  };
  ASSERT_EQ(write("1,1,base,a;2,1,,b", "3,2,heading,c"), ZV_RESULT_OK);
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvFilterProfileArray slots;
  ZvDevice_availableOnboardFilterProfiles(d, &slots);
  ASSERT_EQ(slots.count(), 2u);
  EXPECT_EQ(slots[0].type, 1);
  EXPECT_STREQ(slots[0].label, "a");
  EXPECT_STREQ(slots[0].kind, "base");
  EXPECT_EQ(slots[1].type, 2);
  EXPECT_STREQ(slots[1].label, "b");
  EXPECT_STREQ(slots[1].kind, "");
  // A catalogue profile replaces a slot; one the device does not know is refused.
  ZvFilterProfile c;
  // Type and version together point at the catalogue entry "3,2,heading,c". The slot list is read
  // again afterwards, and its second entry must now carry label c.
  c.type = 3;
  c.version = 2;
  EXPECT_TRUE(ZvDevice_replaceFilterProfile(d, &slots[1], &c));
  ZvFilterProfile unknown;
  unknown.type = 9;
  EXPECT_FALSE(ZvDevice_replaceFilterProfile(d, &slots[0], &unknown));
  ZvDevice_availableOnboardFilterProfiles(d, &slots);
  ASSERT_EQ(slots.count(), 2u);
  EXPECT_EQ(slots[1].type, 3);
  EXPECT_STREQ(slots[1].label, "c");
  // An empty list: no slots at all. Bad entries refuse the world.
  ASSERT_EQ(write("", nullptr), ZV_RESULT_OK);
  // The device is opened anew because the earlier pointer belongs to the previous world.
  d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvDevice_availableOnboardFilterProfiles(d, &slots);
  EXPECT_EQ(slots.count(), 0u);
  // The three bad entries are a type one above the 8-bit range, an entry with three fields instead
  // of four, and a type that is not a number.
  EXPECT_EQ(write("256,1,base,a", nullptr), ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write("1,1,base", nullptr), ZV_RESULT_UNREADABLE);
  EXPECT_EQ(write("x,1,base,a", nullptr), ZV_RESULT_UNREADABLE);
}

TEST_F(DevicesTest, WorldSynchronisationListAndResolution) {
  const std::string path = ::testing::TempDir() + "devapi_sync.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    ZvIntArray triples;
    // One triple in the order function, line, polarity. The value 3 must come back as
    // ZV_SYNC_POLARITY_BOTH.
    for (int32_t v : {int32_t(ZV_SYNC_FUNCTION_START_RECORDING_IN), int32_t(ZV_SYNC_LINE_IN1), 0x03})
      ZvArray_append(&triples, &v);
    w.setSetting("world.device0.syncSupported", zorvek::Variant(triples));
    w.setSetting("world.device0.syncResolutionUs", zorvek::Variant(1000));
    ASSERT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
  }
  setenv("ZORVEK_SIM", path.c_str(), 1);
  ASSERT_EQ(ZvSimulator_configure(nullptr), ZV_RESULT_OK);
  unsetenv("ZORVEK_SIM");
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvSyncSettingArray supported;
  ZvDevice_supportedSyncSettings(d, &supported);
  ASSERT_EQ(supported.count(), 1u);
  EXPECT_EQ(supported[0].function, ZV_SYNC_FUNCTION_START_RECORDING_IN);
  EXPECT_EQ(supported[0].line, ZV_SYNC_LINE_IN1);
  EXPECT_EQ(supported[0].polarity, ZV_SYNC_POLARITY_BOTH);
  // The file gives three numbers per entry, so pulse width 1 and offset 0 are filled in and not
  // read from it.
  EXPECT_EQ(supported[0].pulseWidth, 1u);
  EXPECT_EQ(supported[0].offset, 0);
  // Writes are checked against the listed entries.
  ZvSyncSetting s;
  s.function = ZV_SYNC_FUNCTION_START_RECORDING_IN;
  s.line = ZV_SYNC_LINE_IN1;
  ZvSyncSettingArray list;
  ZvArray_append(&list, &s);
  EXPECT_TRUE(ZvDevice_setSyncSettings(d, &list));
  // Changes nothing but the line of an entry that was just accepted, so the refusal is due to the
  // line.
  list[0].line = ZV_SYNC_LINE_IN2;  // built in, not listed
  EXPECT_FALSE(ZvDevice_setSyncSettings(d, &list));
  const ZvDeviceId id = ZvDevice_deviceId(d);
  // The resolution is asked by id and not through an open device. sim:0 answers the 1000 from the
  // file, while sim:1, which was not opened here, answers the default of 100.
  EXPECT_EQ(ZvDevice_syncSettingsTimeResolutionInMicroSeconds(&id), 1000u);
  const ZvDeviceId other = ZvDeviceId_make(0x02880002);  // sim:1, no key
  EXPECT_EQ(ZvDevice_syncSettingsTimeResolutionInMicroSeconds(&other), 100u);
}

// A reply has the message id of its request plus one: 0x00 gives 0x01 and 0x90 gives 0x91. An
// error frame, 0x42, breaks that pattern and turns the call into a failure.
TEST_F(DevicesTest, CustomMessagesMatchRepliesAndReportErrors) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvMessage req, reply;
  ZvMessage_constructSized(&req, 0);
  ZvMessage_setMessageId(&req, 0x00);
  ASSERT_TRUE(ZvDevice_sendCustomMessage(d, &req, 1, &reply, 0));
  EXPECT_EQ(ZvMessage_messageId(&reply), 0x01);
  EXPECT_EQ(ZvMessage_dataSize(&reply), 40u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&reply));
  // The scrambled specification record.
  ZvMessage spex;
  ZvMessage_constructSized(&spex, 2);
  ZvMessage_setMessageId(&spex, 0x90);
  ZvMessage_setDataByte(&spex, 0, 0x00);
  ZvMessage_setDataByte(&spex, 1, 0xFF);
  ASSERT_TRUE(ZvDevice_sendCustomMessage(d, &spex, 1, &reply, 0));
  EXPECT_EQ(ZvMessage_messageId(&reply), 0x91);
  EXPECT_GE(ZvMessage_dataSize(&reply), 1056u);
  // An unknown message: the error frame comes back and the call fails.
  ZvMessage_setMessageId(&req, 0x7A);
  // The call fails but reply is still filled, so a caller can read the one data byte of the error
  // frame.
  EXPECT_FALSE(ZvDevice_sendCustomMessage(d, &req, 1, &reply, 0));
  EXPECT_EQ(ZvMessage_messageId(&reply), 0x42);
  EXPECT_EQ(ZvMessage_dataSize(&reply), 1u);
  // Time-out 0 is the default of 2000 ms: a reply 1100 ms late still counts, while an
  // explicit 300 ms does not wait for it.
  ZvSimFault late{ZV_SIM_FAULT_DELAY_REPLIES, 0, 1100};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &late));
  ZvMessage_setMessageId(&req, 0x62);
  EXPECT_TRUE(ZvDevice_sendCustomMessage(d, &req, 1, &reply, 0));
  EXPECT_FALSE(ZvDevice_sendCustomMessage(d, &req, 1, &reply, 300));
  // Lifts the delay so that later messages are answered at once again.
  ZvSimFault clear{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault("sim:0", &clear);
  // Without waiting the call only sends.
  EXPECT_TRUE(ZvDevice_sendCustomMessage(d, &req, 0, nullptr, 0));
}

// Puts the simulator on a clock that moves only when the test advances it, which makes packet
// counts exact: 300 ms at 100 Hz are 30 packets. Derived classes set seed and zeroNoise before
// calling SetUp, because the world is adjusted from them.
class ManualClockTest : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i) {
      ZvSimDeviceConfig& d = w.devices[i];
      if (zeroNoise) {
        // Removes random noise and sensor biases but leaves the magnetic distortion and the
        // motion, so the data follow the model and can be compared with the truth.
        d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0.0;
        for (int k = 0; k < 3; ++k) d.ndGyr[k] = d.ndAcc[k] = d.gyrBias[k] = d.accBias[k] = 0.0;
      }
    }
    w.seed = seed;
  }
  void SetUp() override {
    // The base class sets up the simulator first; the clock is switched before a test opens a
    // device, so no packets come from real time.
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  // Runs the device for ms of simulated time and waits for every packet.
  size_t run(ZvDevice* d, int64_t ms, size_t expected) {
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    for (int64_t t = 0; t < ms; t += 100) ZvSimulator_advance(100);
    waitFor([&] { return recorder.packetCount() >= expected; }, 5000);
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
    return recorder.packetCount();
  }
  bool zeroNoise = false;
  uint64_t seed = 99;
};

TEST_F(ManualClockTest, FollowsTheWrittenOutputConfiguration) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray config;
  // 0x1020 has no rate of its own and follows the fastest item, here 200 Hz. The other rates all
  // divide 200. The map sorts by identifier, so the list goes out in ascending order.
  const std::map<int, int> rates = {{0x1020, 0xFFFF}, {0x2034, 40}, {0x4021, 200}, {0xC023, 25}, {0x8020, 8}};
  for (auto& e : rates) {
    ZvOutputConfiguration c;
    c.dataIdentifier = e.first;
    c.frequency = static_cast<uint16_t>(e.second);
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  EXPECT_EQ(ZvDevice_updateRate(d), 200);
  run(d, 10000, 2000);
  // A packet's set is reported right after the packet itself.
  ASSERT_TRUE(waitFor([&] { return recorder.sets.load() >= static_cast<int>(recorder.packetCount()); }));
  std::map<int, int> counts;
  // Taken only after the waiting is over. Held earlier, it would block the callbacks that fill the
  // recorder.
  std::lock_guard<std::mutex> l(recorder.mutex);
  ASSERT_FALSE(recorder.packets.empty());
  for (const ZvDataPacket& p : recorder.packets) {
    for (auto& e : rates) {
      if (ZvDataPacket_containsItem(&p, e.first)) ++counts[e.first];
    }
    // Items come in the configured formats and coordinate systems.
    if (ZvDataPacket_containsOrientation(&p)) {
      EXPECT_EQ(ZvDataPacket_coordinateSystemOrientation(&p), ZV_CS_NED);
    }
  }
  for (auto& e : rates) {
    // Ten seconds at each rate: 0x8020 at 8 Hz gives 80 and 0x1020 gives 2000. One percent of 80
    // is less than one packet, so the slow item has to match exactly.
    const double expected = (e.second == 0xFFFF ? 200 : e.second) * 10.0;
    EXPECT_NEAR(counts[e.first], expected, expected * 0.01) << std::hex << e.first;
  }
  // The sample counter steps by one per packet.
  EXPECT_EQ(ZvDevice_getDataPacketCount(d), 0);  // no queue without option 0x10
  // Starts at 1 because each packet is compared with the one before it.
  for (size_t i = 1; i < recorder.packets.size(); ++i)
    ASSERT_EQ(recorder.packets[i].sampleCounter, recorder.packets[i - 1].sampleCounter + 1);
  EXPECT_EQ(recorder.missed.load(), 0);
  EXPECT_EQ(recorder.sets.load(), static_cast<int>(recorder.packets.size()));
}

TEST_F(ManualClockTest, QueueOptionKeepsEveryPacket) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  // The option is set on the control after the device was opened, so this also shows that it
  // reaches devices that are already there.
  ZvControl_setOptions(control, ZV_OPTION_QUEUE, 0);
  run(d, 300, 30);
  ASSERT_EQ(ZvDevice_getDataPacketCount(d), 30);
  ZvDataPacket p;
  // The counter starts at 0, so the thirtieth packet has index 29 and counter 29. Index 30 fails
  // and must leave p empty instead of keeping the packet read before.
  ASSERT_TRUE(ZvDevice_getDataPacketByIndex(d, 29, &p));
  EXPECT_EQ(p.sampleCounter, 29);
  EXPECT_FALSE(ZvDevice_getDataPacketByIndex(d, 30, &p));
  EXPECT_TRUE(ZvDataPacket_empty(&p));
  ZvDevice_setOptions(d, 0, ZV_OPTION_QUEUE);
  EXPECT_EQ(ZvDevice_getDataPacketCount(d), 0);
}

// Runs the same world twice and compares the raw item bytes, so even the noise must repeat bit for
// bit. The first round stores the bytes and the second checks against them.
TEST_F(ManualClockTest, SameSeedGivesIdenticalPackets) {
  std::vector<std::vector<uint8_t>> first;
  for (int round = 0; round < 2; ++round) {
    if (round) {
      // The old control is destroyed first, which frees its port, and SetUp is then called by hand
      // to restart the world with the same seed. The lock of the previous round is already
      // released here, as it lives inside the loop body.
      ZvControl_destruct(control);
      recorder.packets.clear();
      SetUp();
    }
    ZvDevice* d = open("sim:0");
    ASSERT_NE(d, nullptr);
    run(d, 500, 50);
    std::lock_guard<std::mutex> l(recorder.mutex);
    ASSERT_EQ(recorder.packets.size(), 50u);
    for (size_t i = 0; i < recorder.packets.size(); ++i) {
      const ZvByteArray& items = recorder.packets[i].items;
      std::vector<uint8_t> bytes(items.begin(), items.end());
      if (!round) {
        first.push_back(bytes);
      } else {
        EXPECT_EQ(bytes, first[i]) << i;
      }
    }
  }
}

// Same as its base but free of noise. The flag has to be set before the base SetUp, which builds
// the world from it.
class ExactModelTest : public ManualClockTest {
 protected:
  void SetUp() override {
    zeroNoise = true;
    ManualClockTest::SetUp();
  }
};

// Starts from the true orientation at the first packet, applies each rotation increment in turn,
// and compares with the truth at each later packet. An increment that is wrong by a little adds up
// over 1200 packets and becomes visible.
TEST_F(ExactModelTest, IncrementsIntegrateToTheTruth) {
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray config;
  for (int id : {0x1020, 0x8033, 0x4013}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = id;
    c.frequency = id == 0x1020 ? 0xFFFF : 400;
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimulator_advance(3000);
  // 3000 ms at 400 Hz are 1200 packets. The manual clock then stands still, so no more arrive
  // although the device stays in measurement mode.
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 1200; }));
  std::lock_guard<std::mutex> l(recorder.mutex);
  ZvSimTruth truth;
  ASSERT_TRUE(ZvSimulator_truth("sim:2", recorder.packets[0].sampleCounter, &truth));
  ZvQuaternion q = truth.orientation;
  double maxError = 0.0;
  // Starts at the second packet: the first increment covers the time before the starting
  // orientation and must not be applied.
  for (size_t i = 1; i < recorder.packets.size(); ++i) {
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&recorder.packets[i], &sdi));
    ZvQuaternion next;
    // The increment goes on the right because it is a turn seen from the sensor's own axes. The
    // result is written to a separate variable, then copied back, so an operand is not overwritten
    // during the product.
    ZvQuaternion_multiply(&q, &sdi.dq, &next);
    q = next;
    ASSERT_TRUE(ZvSimulator_truth("sim:2", recorder.packets[i].sampleCounter, &truth));
    // The angle of truth⁻¹·q.
    ZvQuaternion inverse = truth.orientation, e;
    // For a unit quaternion, negating x, y and z gives the inverse.
    inverse.x = -inverse.x, inverse.y = -inverse.y, inverse.z = -inverse.z;
    ZvQuaternion_multiply(&inverse, &q, &e);
    // The arctangent stays exact for tiny angles, where an arccosine of w near 1 would be off by
    // about 1e-8 and hide the bound below. The absolute value of w is used because q and -q are
    // the same rotation.
    const double angle = 2.0 * std::atan2(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), std::fabs(e.w));
    maxError = std::max(maxError, angle);
  }
  // 32-bit floats resolve only about 1e-7, so this bound also requires the increments to arrive in
  // double precision.
  EXPECT_LT(maxError, 1e-12);  // rad
  // The tumbling covered a real rotation.
  ZvSimTruth start;
  ZvSimulator_truth("sim:2", recorder.packets[0].sampleCounter, &start);
  // Guards against a device that hardly moves, for which the test above would pass trivially. A
  // product below 0.99 means more than about 16 degrees between first and last orientation. truth
  // still holds the last packet's value from the loop.
  EXPECT_LT(std::fabs(start.orientation.w * truth.orientation.w + start.orientation.x * truth.orientation.x +
                      start.orientation.y * truth.orientation.y + start.orientation.z * truth.orientation.z),
            0.99);
}

// Applies the configured compensation to each magnetic sample: the soft iron matrix, stored row by
// row, times the sample plus the hard iron offset. The result must have length 1 whatever the
// orientation.
TEST_F(ExactModelTest, MagnetometerLiesOnTheCompensatedSphere) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  // Refers into w, so w must stay alive. It is a fresh copy of the default world; the running one
  // differs in noise, biases and seed, not in the distortion or gravity used here.
  const ZvSimDeviceConfig& cfg = w.devices[0];
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray config;
  for (int id : {0x1020, 0xC023, 0x4023}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = id;
    c.frequency = 100;
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  run(d, 2000, 200);
  std::lock_guard<std::mutex> l(recorder.mutex);
  ASSERT_GE(recorder.packets.size(), 200u);
  for (const ZvDataPacket& p : recorder.packets) {
    ZvVector3 m, a;
    ASSERT_TRUE(ZvDataPacket_calibratedMagneticField(&p, &m));
    double c[3];
    for (int i = 0; i < 3; ++i)
      c[i] = cfg.softIron[3 * i] * m[0] + cfg.softIron[3 * i + 1] * m[1] + cfg.softIron[3 * i + 2] * m[2] +
             cfg.hardIron[i];
    EXPECT_NEAR(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 1.0, 1e-12);
    ASSERT_TRUE(ZvDataPacket_calibratedAcceleration(&p, &a));
    // This device turns but does not accelerate, so the specific force has the length of gravity
    // in any orientation.
    EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), cfg.gravity, 1e-9);
  }
}

TEST_F(ManualClockTest, StringOutputSentencesCarryRightChecksums) {
  ZvDevice* d = open("sim:1");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ZvDevice_enableProtocol(d, ZV_PROTOCOL_STRING));
  // 115200 / (1152 * (9 + 1)) = 10 Hz.
  const uint16_t types = ZV_SOT_HCHDM | ZV_SOT_HEHDT | ZV_SOT_HEROT | ZV_SOT_PHTRO | ZV_SOT_GPGGA | ZV_SOT_GPZDA |
                         ZV_SOT_GPRMC;
  ASSERT_TRUE(ZvDevice_setStringOutputMode(d, types, 1152, 9));
  EXPECT_TRUE(ZvDevice_isInStringOutputMode(d));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimulator_advance(1000);
  // The condition takes the lock itself and gives it back between polls, so the callbacks can add
  // lines. The outer lock comes afterwards because std::mutex cannot be locked twice by one
  // thread.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.lines.size() >= 70;
  }));
  std::lock_guard<std::mutex> l(recorder.mutex);
  // Seven sentence types at 10 Hz for one second make 70 lines. The wait ends at 70 or more, so
  // this catches extra ones.
  EXPECT_EQ(recorder.lines.size(), 70u);
  EXPECT_TRUE(recorder.packets.empty());
  std::map<std::string, int> kinds;
  for (const std::string& s : recorder.lines) {
    // Keeps the index arithmetic below from wrapping around on a short line.
    ASSERT_GE(s.size(), 10u);
    ASSERT_EQ(s[0], '$');
    ASSERT_EQ(s.substr(s.size() - 2), "\r\n");
    const size_t star = s.rfind('*');
    // A sentence ends in a star, two hex digits, carriage return and line feed, so the star is the
    // fifth character from the end.
    ASSERT_EQ(star, s.size() - 5) << s;
    unsigned sum = 0;
    // The checksum is the exclusive or of the characters between the dollar sign and the star,
    // with neither of them included.
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
    EXPECT_EQ(std::stoul(s.substr(star + 1, 2), nullptr, 16), sum) << s;
    ++kinds[s.substr(1, 5)];
  }
  for (const char* k : {"HCHDM", "HEHDT", "HEROT", "PHTRO", "GPGGA", "GPZDA", "GPRMC"}) EXPECT_EQ(kinds[k], 10) << k;
}

TEST_F(DevicesTest, CorruptFramesAreDroppedAndResynchronised) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  // The clock is stopped before measuring starts, so the 200 ms advanced below are all the data
  // there is: 20 packets at 100 Hz, of which one is lost.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimFault f{ZV_SIM_FAULT_CORRUPT_FRAME, 5, 0};
  // Set after the mode switch, so the fault meets live data and not the reply to the switch.
  ZvSimulator_injectFault("sim:0", &f);
  ZvSimulator_advance(200);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 19; }));
  ASSERT_TRUE(deliveredSoFar(d, recorder));  // the report of the lost frame too
  EXPECT_EQ(recorder.packetCount(), 19u);
  EXPECT_EQ(recorder.missed.load(), 1);
}

TEST_F(ExactModelTest, ReceiverFollowsItsCircularTrack) {
  ZvDevice* d = open("sim:1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZvDevice_updateRateForDataIdentifier(d, ZV_DID_GNSS_PVT_DATA), 4);
  // One second at 100 Hz gives 100 packets, of which four carry a receiver fix, since that item
  // runs at 4 Hz.
  run(d, 1000, 100);
  std::lock_guard<std::mutex> l(recorder.mutex);
  ASSERT_EQ(recorder.packets.size(), 100u);
  int pvt = 0;
  for (const ZvDataPacket& p : recorder.packets) {
    ZvVector3 ll, v;
    ASSERT_TRUE(ZvDataPacket_latitudeLongitude(&p, &ll));
    ASSERT_TRUE(ZvDataPacket_velocity(&p, &v, ZV_CS_ENU));
    ZvSimTruth t;
    ASSERT_TRUE(ZvSimulator_truth("sim:1", p.sampleCounter, &t));
    EXPECT_NEAR(ll[0], t.latLonAlt[0], 1e-12);
    EXPECT_NEAR(ll[1], t.latLonAlt[1], 1e-12);
    EXPECT_NEAR(std::hypot(v[0], v[1]), 5.0, 1e-5);  // float32 velocity
    // The track's centripetal acceleration shows in the specific force.
    ZvVector3 a;
    ASSERT_TRUE(ZvDataPacket_calibratedAcceleration(&p, &a));
    // Speed 5 on a circle of radius 50 gives 25 / 50 = 0.5 m/s² sideways. At right angles to
    // gravity of 9.812 the total is about 9.8247.
    EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), std::hypot(9.812, 25.0 / 50.0), 1e-5);
    if (ZvDataPacket_containsRawGnssPvtData(&p)) {
      ++pvt;
      ZvRawGnssPvtData r;
      ASSERT_TRUE(ZvDataPacket_rawGnssPvtData(&p, &r));
      // The receiver sends whole numbers in steps of 1e-7 degrees, so rounding costs up to half a
      // step; 0.6 of a step leaves a little room. Ground speed comes in mm/s, 5000 for 5 m/s.
      EXPECT_NEAR(r.latitude * 1e-7, t.latLonAlt[0], 0.6e-7);
      EXPECT_NEAR(r.longitude * 1e-7, t.latLonAlt[1], 0.6e-7);
      EXPECT_EQ(r.fixType, 3);
      EXPECT_EQ(r.numSv, 9);
      EXPECT_NEAR(r.groundSpeed * 1e-3, 5.0, 1e-3);
    }
    // Fix valid (bit 2), filter mode 3 (bits 23 to 25), nothing clipped.
    EXPECT_EQ(ZvDataPacket_status(&p), 0x01880007u);
  }
  EXPECT_EQ(pvt, 4);
}

TEST_F(ManualClockTest, WirelessStationConnectsItsUnits) {
  ZvDevice* d = open("sim:3");
  ASSERT_NE(d, nullptr);
  const ZvDeviceId id = ZvDevice_deviceId(d);
  EXPECT_TRUE(ZvDeviceId_isWirelessMaster(&id));
  EXPECT_TRUE(ZvDeviceId_isKelda2Station(&id));
  // Builds and sends one request. Bus 0xFF addresses the station itself, and 1 upward its units.
  // The data call is skipped for an empty list, whose data pointer may be null. Time-out 0 selects
  // the default.
  auto ask = [&](uint8_t bus, uint8_t mid, std::vector<uint8_t> data, ZvMessage* reply, int timeout = 0) {
    ZvMessage req;
    ZvMessage_constructSized(&req, data.size());
    ZvMessage_setBusId(&req, bus);
    ZvMessage_setMessageId(&req, mid);
    if (!data.empty()) ZvMessage_setDataBuffer(&req, 0, data.data(), data.size());
    return ZvDevice_sendCustomMessage(d, &req, 1, reply, timeout) != 0;
  };
  ZvMessage reply;
  ASSERT_TRUE(ask(0xFF, 0xB2, {}, &reply));
  // The station answers with its unit ids, four bytes each: 12 bytes are three units, and the
  // third starts at byte 8.
  ASSERT_EQ(ZvMessage_dataSize(&reply), 12u);
  EXPECT_EQ(ZvMessage_getDataLong(&reply, 8), 0x00B4000Cu);
  // A unit answers only once its radio link is up, about 200 ms after the radio is on.
  ASSERT_TRUE(ask(0xFF, 0xB0, {11}, &reply));
  // No simulated time has passed since the radio was switched on, so unit 1 stays silent. The 150
  // here is a time-out in real time that keeps the test from waiting out the default.
  EXPECT_FALSE(ask(1, 0xB8, {}, &reply, 150));
  // 150 ms is still short of the link time; the further 100 ms bring the total to 250 and the
  // three units report.
  ZvSimulator_advance(150);
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    EXPECT_TRUE(recorder.nonData.empty());
  }
  ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.nonData.size() >= 3;
  }));
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    for (int i = 0; i < 3; ++i) {
      const ZvMessage& m = recorder.nonData[i];
      EXPECT_EQ(ZvMessage_messageId(&m), 0xB6);
      // Each report carries the unit id in bytes 0 to 3 and its connection state in byte 4. The
      // units report in the order of their ids.
      EXPECT_EQ(ZvMessage_getDataLong(&m, 0), 0x00B4000Au + i);
      EXPECT_EQ(ZvMessage_getDataByte(&m, 4), ZV_CONNECTIVITY_WIRELESS);
    }
  }
  ASSERT_TRUE(ask(2, 0xB8, {}, &reply));
  EXPECT_EQ(ZvMessage_busId(&reply), 2);
  EXPECT_EQ(ZvMessage_messageId(&reply), 0xB9);
  EXPECT_EQ(ZvMessage_getDataByte(&reply, 0), 87);
  // Rejecting a unit drops its link.
  ASSERT_TRUE(ask(0xFF, 0xB4, {0x00, 0xB4, 0x00, 0x0B, 0}, &reply));
  EXPECT_FALSE(ask(2, 0xB8, {}, &reply, 150));
  ASSERT_TRUE(ask(0xFF, 0xB2, {}, &reply));
  EXPECT_EQ(ZvMessage_dataSize(&reply), 8u);
}

// Talks to the simulated device through a real terminal file with raw frames, without the
// library's own port code. This covers what another program would see.
TEST_F(DevicesTest, PseudoTerminalCopyAnswersOnTheSlaveSide) {
  ZvStringArray ports;
  ZvSimulator_portNames(&ports);
  std::string pty;
  for (const ZvString& p : ports)
    if (std::strncmp(p.c_str(), "/dev/pts/", 9) == 0) pty = p.c_str();
  if (pty.empty()) GTEST_SKIP() << "no pseudo-terminals here";
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // Without raw mode the terminal layer would echo bytes, hold them back until a line end, or
  // translate some of them, which breaks binary frames.
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  auto exchange = [fd](std::vector<uint8_t> request, size_t replySize) {
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::vector<uint8_t> got;
    // A reply may come in several pieces, so reading goes on until the expected size is reached.
    // With 10 ms per poll an unanswered request gives up after about two seconds, and the short
    // result then fails the caller's comparison.
    for (int i = 0; i < 200 && got.size() < replySize; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        uint8_t b[512];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) got.insert(got.end(), b, b + n);
      }
    }
    return got;
  };
  // The bytes after the first add up to a multiple of 256: 0xFF + 0x30 + 0x00 + 0xD1 is 0x200, and
  // the reply's 0xFF + 0x31 + 0x00 + 0xD0 as well.
  EXPECT_EQ(exchange({0xFA, 0xFF, 0x30, 0x00, 0xD1}, 5), (std::vector<uint8_t>{0xFA, 0xFF, 0x31, 0x00, 0xD0}));
  const std::vector<uint8_t> id = exchange({0xFA, 0xFF, 0x00, 0x00, 0x01}, 45);
  // Four header bytes, 40 data bytes and a checksum make 45.
  ASSERT_EQ(id.size(), 45u);
  EXPECT_EQ(id[2], 0x01);
  EXPECT_EQ(id[3], 40);
  // The data start at index 4, so these are data bytes 4 to 7, high byte first.
  EXPECT_EQ((id[8] << 24) | (id[9] << 16) | (id[10] << 8) | id[11], 0x02680006);
  ::close(fd);
}

TEST_F(DevicesTest, WorldFileChangesAndAddsDevices) {
  const std::string path = ::testing::TempDir() + "devapi_world.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("world.seed", zorvek::Variant(42));
    // The port decides which device an entry is about. sim:0 exists in the default world and gets
    // a new number; sim:9 does not, so the second entry adds a device.
    w.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    w.setSetting("world.device0.number", zorvek::Variant(0x02680077));
    w.setSetting("world.device1.port", zorvek::Variant("sim:9"));
    w.setSetting("world.device1.number", zorvek::Variant(0x06780008));
    w.setSetting("world.device1.productCode", zorvek::Variant("KTa-X-A2G4"));
    const double hard[3] = {0.3, 0.0, -0.1};
    w.setSetting("world.device1.hardIron", zorvek::Variant(hard, 3));
    ZvIntArray output;
    // Identifier and rate alternate in one flat list: 0x1020 with each packet and 0x8030 at 200
    // Hz. This list replaces the default output, so acceleration must be absent later.
    for (int32_t v : {0x1020, 0xFFFF, 0x8030, 200}) ZvArray_append(&output, &v);
    w.setSetting("world.device1.output", zorvek::Variant(output));
    ASSERT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
  }
  setenv("ZORVEK_SIM", path.c_str(), 1);
  const ZvResultValue r = ZvSimulator_configure(nullptr);
  unsetenv("ZORVEK_SIM");
  ASSERT_EQ(r, ZV_RESULT_OK);
  ZvStringArray ports;
  ZvSimulator_portNames(&ports);
  bool found = false;
  for (const ZvString& p : ports) found |= std::strcmp(p.c_str(), "sim:9") == 0;
  EXPECT_TRUE(found);
  ZvDevice* d0 = open("sim:0");
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(d0).number, 0x02680077u);
  ZvDevice* d7 = open("sim:9");
  ASSERT_NE(d7, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(d7).number, 0x06780008u);
  EXPECT_EQ(ZvDevice_updateRate(d7), 200);
  EXPECT_TRUE(ZvDevice_hasDataEnabled(d7, ZV_DID_DELTA_Q));
  EXPECT_FALSE(ZvDevice_hasDataEnabled(d7, ZV_DID_ACCELERATION));
  // Files that hold no world, or none at all.
  const std::string other = ::testing::TempDir() + "devapi_noworld.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("something.else", zorvek::Variant(1));
    ASSERT_EQ(w.writeZva(ZvString(other.c_str()), "", "test"), ZV_RESULT_OK);
  }
  // A value that does not convert to its field (a matrix for the hard iron vector).
  const std::string badValue = ::testing::TempDir() + "devapi_badworld.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    w.setSetting("world.device0.hardIron", zorvek::Variant(zorvek::Matrix(2, 2)));
    // 1e300 is far beyond the range of a 64-bit integer, a second value in this file that cannot
    // be converted.
    w.setSetting("world.device0.maximumRate", zorvek::Variant(1e300));
    ASSERT_EQ(w.writeZva(ZvString(badValue.c_str()), "", "test"), ZV_RESULT_OK);
  }
  // A file that exists but holds no usable world is reported differently from one that cannot be
  // found.
  for (auto c : {std::pair<std::string, ZvResultValue>{other, ZV_RESULT_UNREADABLE},
                 {badValue, ZV_RESULT_UNREADABLE},
                 {::testing::TempDir() + "devapi_missing.zva", ZV_RESULT_CANNOT_CREATE}}) {
    setenv("ZORVEK_SIM", c.first.c_str(), 1);
    EXPECT_EQ(ZvSimulator_configure(nullptr), c.second) << c.first;
    unsetenv("ZORVEK_SIM");
    // A valid world was loaded earlier in this test, so this also shows that a failed load
    // switches the simulator off instead of keeping the previous world.
    EXPECT_FALSE(ZvSimulator_isEnabled());
  }
}

// Units in a world file: a Vestpack with a KTb and a KTb2 on its bus, a dongle with a KTc
// on its radio, and a KTb2 of its own.
TEST_F(DevicesTest, WorldFileUnitsAndKtb2Devices) {
  const std::string path = ::testing::TempDir() + "devapi_units.zva";
  {
    zorvek::SettingsFile w;
    w.setSetting("world.base", zorvek::Variant("empty"));
    const struct {
      const char* tree;
      const char* port;  // null for a unit
      int64_t number;
      const char* productCode;
    } entries[] = {
        {"world.device0", "sim:0", 0x00D00011, "Vestpack-A1G2"},
        {"world.device0.unit0", nullptr, 0x01100012, "KTb-A1G2"},
        {"world.device0.unit1", nullptr, 0x01200013, "KTb2-A1G2"},
        {"world.device1", "sim:1", 0x00C80014, "KeldaDongle-A1G2"},
        {"world.device1.unit0", nullptr, 0x00B20015, "KTc-A1G2"},
        {"world.device2", "sim:2", 0x01200016, "KTb2-A2G4"},
    };
    for (const auto& e : entries) {
      const std::string tree = e.tree;
      // A unit gets no port because it is reached through the master whose key it is nested under.
      if (e.port) w.setSetting(tree + ".port", zorvek::Variant(e.port));
      w.setSetting(tree + ".number", zorvek::Variant(static_cast<int>(e.number)));
      w.setSetting(tree + ".productCode", zorvek::Variant(e.productCode));
    }
    ASSERT_EQ(w.writeZva(ZvString(path.c_str()), "", "test"), ZV_RESULT_OK);
  }
  setenv("ZORVEK_SIM", path.c_str(), 1);
  const ZvResultValue r = ZvSimulator_configure(nullptr);
  unsetenv("ZORVEK_SIM");
  ASSERT_EQ(r, ZV_RESULT_OK);
  struct Expected {
    const char* port;
    std::vector<uint64_t> units;
  };
  // Units must come back in the order of the file with bus ids counted from 1, and each must point
  // back to the master it was listed under.
  for (const Expected& e : {Expected{"sim:0", {0x01100012, 0x01200013}}, Expected{"sim:1", {0x00B20015}}}) {
    ZvDevice* master = open(e.port);
    ASSERT_NE(master, nullptr) << e.port;
    ZvDevicePtrArray children;
    ZvDevice_children(master, &children);
    ASSERT_EQ(children.count(), e.units.size()) << e.port;
    for (size_t i = 0; i < e.units.size(); ++i) {
      EXPECT_EQ(ZvDevice_deviceId(children[i]).number, e.units[i]) << e.port;
      EXPECT_EQ(ZvDevice_busId(children[i]), static_cast<int>(i + 1)) << e.port;
      EXPECT_EQ(ZvDevice_master(children[i]), master);
    }
  }
  ZvDevice* ktb2 = open("sim:2");
  ASSERT_NE(ktb2, nullptr);
  const ZvDeviceId id = ZvDevice_deviceId(ktb2);
  EXPECT_EQ(id.number, 0x01200016u);
  EXPECT_STREQ(id.productCode, "KTb2-A2G4");
  EXPECT_TRUE(ZvDeviceId_isKtb2(&id));
  // sim:0 carries a KTb2 as a unit, while this one has its own port. It therefore has no master
  // and must appear among the main devices.
  EXPECT_EQ(ZvDevice_master(ktb2), nullptr);
  ZvDeviceIdArray mains;
  ZvControl_mainDeviceIds(control, &mains);
  bool listed = false;
  for (const ZvDeviceId& m : mains) listed |= m.number == 0x01200016u;
  EXPECT_TRUE(listed);
}

}  // namespace
