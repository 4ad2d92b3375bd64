// A destroyed device answers every device call harmlessly (false, 0, empty; its id
// stays readable, its state reads destroyed): a table of all of them, run on a device
// destroyed before the call and from a second thread while the device is destroyed
// mid-call (runs under AddressSanitizer and ThreadSanitizer).
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devapi_fixture.h"

namespace {

// Arguments of the calls; the outputs start filled, so that a call that leaves stale
// content in them shows.
struct Args {
  Args() {
    ZvDevice* none = nullptr;
    // One element is enough to tell: a call that leaves the array alone shows "count 1" where the
    // table expects "count 0". The element may be null because only the count is shown.
    ZvArray_append(&devices, &none);
    const ZvOutputConfiguration e{};
    ZvArray_append(&output, &e);
    const int32_t one = 1;
    ZvArray_append(&ints, &one);
    const ZvSyncSetting s{};
    ZvArray_append(&sync, &s);
    const ZvCanOutputConfiguration c{};
    ZvArray_append(&can, &c);
    // Members are initialised before this body runs, so profile already has its value here.
    ZvArray_append(&profiles, &profile);
    const double three[3] = {52.0, 6.0, 10.0};
    ZvVector_construct(&lla, 3, three);
    ZvMatrix_construct(&matrix, 3, 3, 3, nullptr, 0);
    // With three values to a row, the indices 0, 4 and 8 are the diagonal, which makes an identity
    // matrix.
    for (int i = 0; i < 3; ++i) matrix.data[i * 4] = 1.0;
    ZvMessage_constructSized(&message, 0);
    // The product code request, which a living device answers in every mode, so a failure to
    // answer comes from the destruction.
    ZvMessage_setMessageId(&message, 0x1C);
    const uint8_t bytes[] = {0x10, 0x20, 0x02, 0x00, 0x01};
    // Five bytes, so a packet that a call leaves untouched shows "items 5" instead of "items 0".
    ZvArray_assign(&packet.items, sizeof bytes, bytes);
  }
  // The vector and the matrix were set up with the C construct calls and need the matching
  // destruct calls.
  ~Args() {
    ZvVector_destruct(&lla);
    ZvMatrix_destruct(&matrix);
  }
  ZvDevicePtrArray devices;
  // The same number that the deviceId row expects of the device on sim:0, so findDevice is asked
  // for the device's own id and must still answer null.
  ZvDeviceId id = ZvDeviceId_make(0x02680001);
  Recorder events;
  // Must stay declared after events, since members are initialised in the order of their
  // declaration.
  ZvCallbackPlainC* handler = events.callbackTable();
  ZvString text = "stale";
  ZvOutputConfigurationArray output;
  ZvIntArray ints;
  ZvSyncSettingArray sync;
  ZvCanOutputConfigurationArray can;
  ZvVector lla;
  ZvMatrix matrix;
  ZvQuaternion quaternion{1, 0, 0, 0};
  ZvTimeInfo time{};
  ZvString path = (std::string(::testing::TempDir()) + "/destroyed_device.ktb").c_str();
  ZvFilterProfile profile{};
  ZvFilterProfileArray profiles;
  ZvString profileName = "exact";
  ZvMessage message, reply;
  ZvDataPacket packet;
};

// The show overloads turn each kind of answer into text, so that one table can hold calls of
// different result types. Integers and enumerations arrive here by conversion to long long.
std::string show(long long v) { return std::to_string(v); }
// Tells only whether there is a device, as an address would differ from run to run.
std::string show(const ZvDevice* d) { return d ? "a device" : "null"; }
std::string show(const ZvDeviceId& id) {
  char text[32];
  // Eight hexadecimal digits with leading zeros, the form in which the table writes the id.
  std::snprintf(text, sizeof text, "id %08llX", static_cast<unsigned long long>(id.number));
  return text;
}
std::string show(const ZvVersion& v) {
  return "version " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision) + "." +
         std::to_string(v.build) + " '" + v.extra.c_str() + "'";
}
std::string show(const ZvQuaternion& q) {
  char text[96];
  // %g prints a zero without decimals, which gives the "q 0 0 0 0" that the table expects.
  std::snprintf(text, sizeof text, "q %g %g %g %g", q.w, q.x, q.y, q.z);
  return text;
}
// Only the valid mark is compared; the other time fields may hold anything.
std::string show(const ZvTimeInfo& t) { return "time valid " + std::to_string(t.valid); }
std::string show(const ZvFilterProfile& p) { return "profile " + std::to_string(p.type) + " '" + p.label + "'"; }
std::string show(const ZvString& s) { return "'" + std::string(s.c_str()) + "'"; }
std::string show(const ZvDataPacket& p) { return "items " + std::to_string(p.items.size); }
// Takes part only for types that have a count(): for others the return type cannot be formed and
// the compiler falls back to the plain overloads. Without that, an int would match this template
// better than the long long version.
template <typename A>
auto show(const A& array) -> decltype(array.count(), std::string()) {
  return "count " + std::to_string(array.count());
}

// One device call with its expected answer as text. A call with an output argument shows that
// output, and one without any result gives an empty string, so for it the row checks merely that
// the call returns.
struct Row {
  const char* name;
  std::function<std::string(ZvDevice*, Args&)> call;
  std::string harmless;  // the documented answer of a destroyed device
};

// A row's call: a lambda of the device and the arguments.
#define CALL(...) [](ZvDevice* d, Args& a) { (void)d, (void)a; __VA_ARGS__ }

// The rows run on living devices too, in the threaded test, so a call may really change settings
// or create the log file there. Expected result codes and states go through show(), so they follow
// the enumerations instead of repeating their numbers.
const std::vector<Row>& table() {
  // Built once on first use and constant afterwards, so the second threads can read their row
  // without a lock.
  static const std::vector<Row> rows = {
      {"deviceId", CALL(return show(ZvDevice_deviceId(d));), "id 02680001"},
      {"busId", CALL(return show(ZvDevice_busId(d));), "0"},
      {"master", CALL(return show(ZvDevice_master(d));), "null"},
      {"children", CALL(ZvDevice_children(d, &a.devices); return show(a.devices);), "count 0"},
      {"findDevice", CALL(return show(ZvDevice_findDevice(d, &a.id));), "null"},
      {"isMasterDevice", CALL(return show(ZvDevice_isMasterDevice(d));), "0"},
      {"isKinetor", CALL(return show(ZvDevice_isKinetor(d));), "0"},
      {"isValid", CALL(return show(ZvDevice_isValid(d));), "0"},
      // The count goes up by one and back down.
      {"addRef, release", CALL(const int up = ZvDevice_addRef(d); return show(up - ZvDevice_release(d));), "1"},
      {"addCallbackHandler, removeCallbackHandler",
       CALL(ZvDevice_addCallbackHandler(d, a.handler, 1); ZvDevice_removeCallbackHandler(d, a.handler, 1);
            return std::string();),
       ""},
      {"productCode", CALL(ZvDevice_productCode(d, &a.text); return show(a.text);), "''"},
      {"firmwareVersion", CALL(return show(ZvDevice_firmwareVersion(d));), "version 0.0.0.0 ''"},
      {"hardwareVersion", CALL(return show(ZvDevice_hardwareVersion(d));), "version 0.0.0.0 ''"},
      {"portName", CALL(ZvDevice_portName(d, &a.text); return show(a.text);), "''"},
      {"serialBaudRate", CALL(return show(ZvDevice_serialBaudRate(d));), "0"},
      {"setSerialBaudRate", CALL(return show(ZvDevice_setSerialBaudRate(d, ZV_BAUD_115200));), "0"},
      {"locationId", CALL(return show(ZvDevice_locationId(d));), "0"},
      {"setLocationId", CALL(return show(ZvDevice_setLocationId(d, 3));), "0"},
      {"gotoConfig", CALL(return show(ZvDevice_gotoConfig(d));), "0"},
      {"gotoMeasurement", CALL(return show(ZvDevice_gotoMeasurement(d));), "0"},
      {"isMeasuring", CALL(return show(ZvDevice_isMeasuring(d));), "0"},
      {"deviceState", CALL(return show(ZvDevice_deviceState(d));), show(ZV_DEVICE_STATE_DESTROYED)},
      {"isRecording", CALL(return show(ZvDevice_isRecording(d));), "0"},
      {"isReadingFromFile", CALL(return show(ZvDevice_isReadingFromFile(d));), "0"},
      {"isInLegacyMode", CALL(return show(ZvDevice_isInLegacyMode(d));), "0"},
      {"reset", CALL(return show(ZvDevice_reset(d));), "0"},
      {"reinitialize", CALL(return show(ZvDevice_reinitialize(d));), "0"},
      {"restoreFactoryDefaults", CALL(return show(ZvDevice_restoreFactoryDefaults(d));), "0"},
      {"updateCachedDeviceInformation", CALL(return show(ZvDevice_updateCachedDeviceInformation(d));), "0"},
      {"isInTransportMode", CALL(return show(ZvDevice_isInTransportMode(d));), "0"},
      {"setTransportMode", CALL(return show(ZvDevice_setTransportMode(d, 0));), "0"},
      {"outputConfiguration", CALL(ZvDevice_outputConfiguration(d, &a.output); return show(a.output);), "count 0"},
      {"setOutputConfiguration", CALL(return show(ZvDevice_setOutputConfiguration(d, &a.output));), "0"},
      {"processedOutputConfiguration",
       CALL(ZvDevice_processedOutputConfiguration(d, &a.output); return show(a.output);), "count 0"},
      {"updateRate", CALL(return show(ZvDevice_updateRate(d));), "0"},
      {"maximumUpdateRate", CALL(return show(ZvDevice_maximumUpdateRate(d));), "0"},
      {"updateRateForDataIdentifier",
       CALL(return show(ZvDevice_updateRateForDataIdentifier(d, ZvDataIdentifier(0x1020)));), "0"},
      {"updateRateForProcessedDataIdentifier",
       CALL(return show(ZvDevice_updateRateForProcessedDataIdentifier(d, ZvDataIdentifier(0x1020)));), "0"},
      {"supportedUpdateRates",
       CALL(ZvDevice_supportedUpdateRates(d, ZvDataIdentifier(0x1020), &a.ints); return show(a.ints);), "count 0"},
      {"hasDataEnabled", CALL(return show(ZvDevice_hasDataEnabled(d, ZvDataIdentifier(0x1020)));), "0"},
      {"hasProcessedDataEnabled", CALL(return show(ZvDevice_hasProcessedDataEnabled(d, ZvDataIdentifier(0x1020)));),
       "0"},
      {"supportedStatusFlags", CALL(return show(ZvDevice_supportedStatusFlags(d));), "0"},
      {"syncSettings", CALL(ZvDevice_syncSettings(d, &a.sync); return show(a.sync);), "count 0"},
      {"setSyncSettings", CALL(return show(ZvDevice_setSyncSettings(d, &a.sync));), "0"},
      {"supportedSyncSettings", CALL(ZvDevice_supportedSyncSettings(d, &a.sync); return show(a.sync);), "count 0"},
      {"stringOutputType", CALL(return show(ZvDevice_stringOutputType(d));), "0"},
      {"stringSamplePeriod", CALL(return show(ZvDevice_stringSamplePeriod(d));), "0"},
      {"stringSkipFactor", CALL(return show(ZvDevice_stringSkipFactor(d));), "0"},
      {"setStringOutputMode", CALL(return show(ZvDevice_setStringOutputMode(d, 0, 1, 1));), "0"},
      {"supportedStringOutputTypes", CALL(ZvDevice_supportedStringOutputTypes(d, &a.ints); return show(a.ints);),
       "count 0"},
      {"enableProtocol", CALL(return show(ZvDevice_enableProtocol(d, ZV_PROTOCOL_STRING));), "0"},
      {"isInStringOutputMode", CALL(return show(ZvDevice_isInStringOutputMode(d));), "0"},
      {"canOutputConfiguration", CALL(ZvDevice_canOutputConfiguration(d, &a.can); return show(a.can);), "count 0"},
      {"setCanOutputConfiguration", CALL(return show(ZvDevice_setCanOutputConfiguration(d, &a.can));), "0"},
      {"canConfiguration", CALL(return show(ZvDevice_canConfiguration(d));), "0"},
      {"setCanConfiguration", CALL(return show(ZvDevice_setCanConfiguration(d, 0));), "0"},
      {"portConfiguration", CALL(ZvDevice_portConfiguration(d, &a.ints); return show(a.ints);), "count 0"},
      {"setPortConfiguration", CALL(return show(ZvDevice_setPortConfiguration(d, &a.ints));), "0"},
      {"gnssPlatform", CALL(return show(ZvDevice_gnssPlatform(d));), "0"},
      {"setGnssPlatform", CALL(return show(ZvDevice_setGnssPlatform(d, ZvGnssPlatform(0)));), "0"},
      {"deviceOptionFlags", CALL(return show(ZvDevice_deviceOptionFlags(d));), "0"},
      {"setDeviceOptionFlags",
       CALL(return show(ZvDevice_setDeviceOptionFlags(d, ZvDeviceOptionFlag(0), ZvDeviceOptionFlag(0)));), "0"},
      {"setOptions", CALL(ZvDevice_setOptions(d, ZvOption(0), ZvOption(0)); return std::string();), ""},
      {"options", CALL(return show(ZvDevice_options(d));), "0"},
      {"setInitialPositionLLA", CALL(return show(ZvDevice_setInitialPositionLLA(d, &a.lla));), "0"},
      {"setInitialBiasUpdateEnabled", CALL(return show(ZvDevice_setInitialBiasUpdateEnabled(d, 1));), "0"},
      {"setGravityMagnitude", CALL(return show(ZvDevice_setGravityMagnitude(d, 9.81));), "0"},
      {"setAlignmentRotationMatrix",
       CALL(return show(ZvDevice_setAlignmentRotationMatrix(d, ZvAlignmentFrame(0), &a.matrix));), "0"},
      {"alignmentRotationQuaternion", CALL(return show(ZvDevice_alignmentRotationQuaternion(d, ZvAlignmentFrame(0)));),
       "q 0 0 0 0"},
      {"setAlignmentRotationQuaternion",
       CALL(return show(ZvDevice_setAlignmentRotationQuaternion(d, ZvAlignmentFrame(0), &a.quaternion));), "0"},
      {"utcTime", CALL(return show(ZvDevice_utcTime(d));), "time valid 0"},
      {"setUtcTime", CALL(return show(ZvDevice_setUtcTime(d, &a.time));), "0"},
      {"resetOrientation", CALL(return show(ZvDevice_resetOrientation(d, ZV_RESET_NONE));), "0"},
      {"setNoRotation", CALL(return show(ZvDevice_setNoRotation(d, 0));), "0"},
      {"createConfigFile", CALL(return show(ZvDevice_createConfigFile(d, &a.path));), show(ZV_RESULT_DEVICE_DESTROYED)},
      {"applyConfigFile", CALL(return show(ZvDevice_applyConfigFile(d, &a.path));), show(ZV_RESULT_DEVICE_DESTROYED)},
      {"availableBrioFilterProfiles",
       CALL(ZvDevice_availableBrioFilterProfiles(d, &a.profiles); return show(a.profiles);), "count 0"},
      {"brioFilterProfile", CALL(return show(ZvDevice_brioFilterProfile(d));), "profile 0 ''"},
      {"setBrioFilterProfile_1", CALL(return show(ZvDevice_setBrioFilterProfile_1(d, &a.profileName));), "0"},
      {"availableOnboardFilterProfiles",
       CALL(ZvDevice_availableOnboardFilterProfiles(d, &a.profiles); return show(a.profiles);), "count 0"},
      {"onboardFilterProfile", CALL(return show(ZvDevice_onboardFilterProfile(d));), "profile 0 ''"},
      {"setOnboardFilterProfile_1", CALL(return show(ZvDevice_setOnboardFilterProfile_1(d, &a.profileName));), "0"},
      {"replaceFilterProfile", CALL(return show(ZvDevice_replaceFilterProfile(d, &a.profile, &a.profile));), "0"},
      {"sendCustomMessage", CALL(return show(ZvDevice_sendCustomMessage(d, &a.message, 1, &a.reply, 200));), "0"},
      {"sendRawMessage", CALL(return show(ZvDevice_sendRawMessage(d, &a.message));), "0"},
      {"enableRadio", CALL(return show(ZvDevice_enableRadio(d, 11));), "0"},
      {"disableRadio", CALL(return show(ZvDevice_disableRadio(d));), "0"},
      {"isRadioEnabled", CALL(return show(ZvDevice_isRadioEnabled(d));), "0"},
      {"radioChannel", CALL(return show(ZvDevice_radioChannel(d));), "0"},
      {"acceptDevice", CALL(return show(ZvDevice_acceptDevice(d, &a.id));), "0"},
      {"rejectDevice", CALL(return show(ZvDevice_rejectDevice(d, &a.id));), "0"},
      {"requestBatteryLevel", CALL(return show(ZvDevice_requestBatteryLevel(d));), "0"},
      {"batteryLevel", CALL(return show(ZvDevice_batteryLevel(d));), "0"},
      {"lastKnownRssi", CALL(return show(ZvDevice_lastKnownRssi(d));), "0"},
      {"connectivityState", CALL(return show(ZvDevice_connectivityState(d));), "0"},
      {"rejectReason", CALL(return show(ZvDevice_rejectReason(d));), "0"},
      {"createLogFile", CALL(return show(ZvDevice_createLogFile(d, &a.path));), show(ZV_RESULT_DEVICE_DESTROYED)},
      {"logFileName", CALL(ZvDevice_logFileName(d, &a.text); return show(a.text);), "''"},
      {"startRecording", CALL(return show(ZvDevice_startRecording(d));), "0"},
      {"stopRecording", CALL(return show(ZvDevice_stopRecording(d));), "0"},
      {"closeLogFile", CALL(return show(ZvDevice_closeLogFile(d));), "0"},
      {"abortFlushing", CALL(return show(ZvDevice_abortFlushing(d));), "0"},
      {"loadLogFile", CALL(return show(ZvDevice_loadLogFile(d));), "0"},
      {"abortLoadLogFile", CALL(return show(ZvDevice_abortLoadLogFile(d));), "0"},
      {"getDataPacketCount", CALL(return show(ZvDevice_getDataPacketCount(d));), "0"},
      {"getDataPacketByIndex",
       CALL(const int r = ZvDevice_getDataPacketByIndex(d, 0, &a.packet); return show(r) + " " + show(a.packet);),
       "0 items 0"},
      {"logFileSize", CALL(return show(ZvDevice_logFileSize(d));), "0"},
      {"lastResult", CALL(return show(ZvDevice_lastResult(d));), show(ZV_RESULT_DEVICE_DESTROYED)},
  };
  return rows;
}

// Supplies a device that outlives its own destruction: openHeld takes the extra reference, destroy
// closes the port, and the test gives the reference back when nothing uses the pointer any more.
class DestroyedDeviceTest : public SimFixture {
 protected:
  // The device on sim:0, held by a reference of the test's own.
  ZvDevice* openHeld() {
    ZvDevice* d = open("sim:0");
    // Closing the port ends the control's use of the device; this reference keeps the memory there
    // for the calls that follow. Each test must pair it with one ZvDevice_release.
    if (d) ZvDevice_addRef(d);
    return d;
  }
  void destroy(ZvDevice* d) {
    // Read while the device is open, because the port is closed by the id of its device.
    const ZvDeviceId id = ZvDevice_deviceId(d);
    ASSERT_TRUE(ZvControl_closePort(control, &id));
    // The device must be invalid by the time closePort returns, not some time later; both tests
    // build on that.
    ASSERT_FALSE(ZvDevice_isValid(d));
  }
};

}  // namespace

// Guards against a device call being added without a row. The number is kept by hand, so a new
// call needs both a row and a higher count here.
TEST_F(DestroyedDeviceTest, TheTableHasEveryDeviceCall) {
  // 110 calls take a device: two pairs share a row (addRef with release, adding a
  // handler with removing it).
  EXPECT_EQ(table().size(), 108u);
}

// The simple case: the device is gone before the first call and nothing runs beside the test.
TEST_F(DestroyedDeviceTest, EveryCallOnADestroyedDeviceAnswersHarmlessly) {
  ZvDevice* d = openHeld();
  ASSERT_NE(d, nullptr);
  destroy(d);
  Args a;
  // An expectation with the row's name, so that one wrong answer does not hide the rows after it.
  for (const Row& row : table()) EXPECT_EQ(row.call(d, a), row.harmless) << row.name;
  // The table adds this recorder as a handler for a moment; no live data may have reached it from
  // a destroyed device.
  EXPECT_EQ(a.events.packetCount(), 0u);
  // Given back after the last row, as the rows still use the pointer.
  ZvDevice_release(d);
}

// For each row a second thread repeats the call while this thread closes the port. The order is
// fixed at both ends: one call has finished before the destruction starts, and one more starts
// after it is complete. In between, the two overlap as the scheduler has it, which is where the
// sanitizers can find a race.
TEST_F(DestroyedDeviceTest, EveryCallFromASecondThreadWhileTheDeviceIsDestroyed) {
  // A fresh device and thread per row, so that a failure belongs to one call and no row inherits
  // what an earlier one did to its device.
  for (const Row& row : table()) {
    // Adds the row's name to failures reported from this thread, including those inside destroy().
    SCOPED_TRACE(row.name);
    // The previous round closed sim:0, so it can be opened again here.
    ZvDevice* d = openHeld();
    ASSERT_NE(d, nullptr);
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    // Needs no lock: the caller writes it before it ends and this thread reads it after the join.
    std::string last;
    std::thread caller([&] {
      // Made per thread, so no argument is shared between threads. Earlier calls may have filled
      // the outputs from the living device, and the last call has to clear them.
      Args a;
      // Calls until the device is gone, then once more.
      for (;;) {
        // Read before the call, not after it. A call that was already running when the flag went
        // up saw false here, so it is not taken for the last one; the next round reads true, and
        // its call lies wholly after the destruction.
        const bool after = destroyed.load();
        const std::string answer = row.call(d, a);
        // Counted after the call, so a count of 1 means that one call has come back.
        ++calls;
        if (after) {
          last = answer;
          break;
        }
      }
    });
    // Makes sure that the thread is running and has called once; otherwise the destruction could
    // be over before it starts, and nothing would overlap.
    ASSERT_TRUE(waitFor([&] { return calls.load() >= 1; }, 10000));
    destroy(d);
    // Raised only after destroy() has returned, which is what makes the caller's last answer that
    // of a destroyed device.
    destroyed = true;
    caller.join();
    // Just the last answer is compared: earlier ones may be those of a living device or of a
    // destroyed one, depending on timing.
    EXPECT_EQ(last, row.harmless);
    // After the join, since the thread uses the device up to its end.
    ZvDevice_release(d);
  }
}
