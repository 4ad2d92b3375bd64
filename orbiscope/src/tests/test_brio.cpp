// The device access layer on the simulated devices: wrappers and their forwarders,
// the invalid wrapper, request counts, signals on the GUI thread, closing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QPointer>
#include <QThread>

#include <thread>
#include <vector>

#include "brio_test_helpers.h"
#include "deviceobserver.h"

namespace {

// Checks the Qt device layer against the ZvDevice interface beneath it, with simulated ports in
// place of hardware. A typical test opens a port, gets a wrapper from the control by requestDevice
// or a BrioDeviceRequester, acts through it and compares the outcome with what the ZvDevice itself
// reports. Lambdas record signals in local vectors and counters, which are then checked for
// content, order and thread. Signals sent directly are checked right after the call, while posted
// ones need the event loop to run first. The state texts, the state predicates and the spare
// packet runs are checked without opening a port.
TEST(BrioDeviceStateTest, TextsAndInterfaceStates) {
  const std::pair<BrioDeviceState::Type, const char*> texts[] = {
      {BrioDeviceState::Invalid, "Invalid"},
      {BrioDeviceState::Initializing, "Initializing"},
      {BrioDeviceState::ConfigMode, "Config Mode"},
      {BrioDeviceState::Measuring, "Measuring"},
      {BrioDeviceState::StartingRecording, "Starting Recording"},
      {BrioDeviceState::Recording, "Recording"},
      {BrioDeviceState::Flushing, "Flushing"},
      {BrioDeviceState::FinalizingRecording, "Finalizing Recording"},
      {BrioDeviceState::Destroyed, "Destroyed"},
      {BrioDeviceState::StartingMeasurement, "Starting Measurement"},
      {BrioDeviceState::FileMode, "File Mode"},
      {BrioDeviceState::FileModeOpen, "File Mode (open)"},
      {BrioDeviceState::FileModeLoading, "File Mode (loading)"},
      {BrioDeviceState::FileModeReady, "File Mode (ready)"},
      {BrioDeviceState::FileModePlaying, "File Mode (playing)"},
      {BrioDeviceState::FileModePaused, "File Mode (paused)"}};
  for (const auto& t : texts) EXPECT_EQ(BrioDeviceState::toString(t.first), QString::fromLatin1(t.second));
  // The two numberings differ, so a plain cast would be wrong: device state 7 is
  // StartingRecording, which the predicates test below expects at value 4. StartingMeasurement and
  // the finer file mode states have no device state in this table.
  const std::pair<ZvDeviceState, BrioDeviceState::Type> map[] = {
      {2, BrioDeviceState::ConfigMode},          {3, BrioDeviceState::Measuring},
      {7, BrioDeviceState::StartingRecording},   {4, BrioDeviceState::Recording},
      {5, BrioDeviceState::Flushing},            {8, BrioDeviceState::FinalizingRecording},
      {6, BrioDeviceState::Destroyed},           {9, BrioDeviceState::FileMode},
      {1, BrioDeviceState::Initializing},        {0, BrioDeviceState::Invalid}};
  for (const auto& m : map) EXPECT_EQ(BrioDeviceState::fromDeviceState(m.first), m.second) << m.first;
}

}  // namespace

namespace {

using BrioControlTest = BrioFixture;

// Both sides must have the same array type, so comparing, say, rates with sync settings does not
// compile. Two empty arrays count as equal, which is why a test may also need to check the count.
template <typename A>
bool sameArray(const A& a, const A& b) {
  return ZvArray_compare(&a, &b) == 0;
}

// Every getter of a wrapper without a device gives its stated empty value.
void expectInvalidValues(BrioDevice& d) {
  EXPECT_FALSE(d.isValid());
  EXPECT_TRUE(d.productCode().isEmpty());
  EXPECT_TRUE(d.portName().isEmpty());
  EXPECT_EQ(d.locationId(), 0);
  EXPECT_FALSE(d.transPortMode());
  EXPECT_EQ(d.firmwareVersion().major, 0);
  EXPECT_EQ(d.firmwareVersion().minor, 0);
  EXPECT_TRUE(d.firmwareVersion().extra.isEmpty());
  EXPECT_EQ(d.hardwareVersion().major, 0);
  EXPECT_EQ(d.busId(), 0);
  EXPECT_EQ(d.updateRate(), 0);
  EXPECT_EQ(d.maximumUpdateRate(), 0);
  EXPECT_EQ(d.updateRateForProcessedDataIdentifier(ZV_DID_QUATERNION), 0);
  EXPECT_EQ(d.supportedUpdateRates(ZV_DID_QUATERNION).count(), 0u);
  EXPECT_TRUE(d.getUpdateRates().isEmpty());
  EXPECT_FALSE(d.hasDataEnabled(0x2000));
  EXPECT_FALSE(d.hasProcessedDataEnabled(0x4000));
  EXPECT_EQ(d.supportedStatusFlags(), 0u);
  EXPECT_EQ(d.stringOutputType(), 0);
  EXPECT_EQ(d.childDeviceIds().count(), 0u);
  EXPECT_EQ(d.masterId().number, 0u);
  EXPECT_FALSE(d.isRadioEnabled());
  EXPECT_EQ(d.connectivityState(), ZV_CONNECTIVITY_UNKNOWN);
  EXPECT_EQ(d.lastKnownRssi(), 0);
  EXPECT_EQ(d.syncSettings().count(), 0u);
  EXPECT_EQ(d.supportedSyncSettings().count(), 0u);
  const ZvFilterProfile p = d.brioFilterProfile();
  EXPECT_TRUE(ZvFilterProfile_empty(&p));
  EXPECT_EQ(d.availableBrioFilterProfiles().count(), 0u);
  EXPECT_EQ(d.outputConfiguration().count(), 0u);
  // Both file calls answer with the general error code instead of false, as they return a result
  // value.
  EXPECT_EQ(d.applyConfigFile(ZvString("/tmp/x.zva")), ZV_RESULT_ERROR);
  EXPECT_EQ(d.createConfigFile(ZvString("/tmp/x.zva")), ZV_RESULT_ERROR);
  EXPECT_EQ(d.deviceOptionFlags(), 0u);
  EXPECT_EQ(d.gnssPlatform(), 0);
  EXPECT_EQ(d.queueLength(), 0u);
  const ZvDataPacket packet = d.dataPacketByIndex(0);
  EXPECT_TRUE(ZvDataPacket_empty(&packet));
  EXPECT_TRUE(d.logFileName().isEmpty());
  EXPECT_FALSE(d.isReadingFromFile());
  EXPECT_FALSE(d.isMasterDevice());
  EXPECT_FALSE(d.isRecording());
  EXPECT_FALSE(d.isMeasuring());
  EXPECT_FALSE(d.isInStringOutputMode());
  EXPECT_FALSE(d.gotoConfig());
  EXPECT_FALSE(d.gotoMeasurement());
  EXPECT_FALSE(d.setLocationId(3));
  EXPECT_FALSE(d.resetOrientation(ZV_RESET_HEADING));
  EXPECT_FALSE(d.setNoRotation(5));
  EXPECT_FALSE(d.enableRadio(11));
  EXPECT_FALSE(d.abortLoadFile());
  EXPECT_FALSE(d.setBrioFilterProfile(ZvString("General")));
  // An empty configuration, so the refusal below comes from the lack of a device and not from an
  // entry in the list.
  ZvOutputConfigurationArray config;
  EXPECT_FALSE(d.setOutputConfiguration(config));
  ZvMessage msg, reply;
  ZvMessage_constructSized(&msg, 0);
  // Asks for a reply as well, which must fail at once here because there is no device that could
  // send one.
  EXPECT_FALSE(d.sendCustomMessage(msg, true, reply, 0));
  EXPECT_FALSE(d.sendRawMessage(msg));
  // Without a device the load fails before it announces a start. A wrapper on a live device does
  // announce it and then reports completion, as LoadingALiveDeviceFailsWithCompletion256 shows.
  QSignalSpy started(&d, &BrioDevice::fileLoadingStarted);
  EXPECT_FALSE(d.loadLogFile());
  EXPECT_EQ(started.count(), 0);
}

// Delivered runs reach postProcessed in order and are kept for later fetches, the last
// kept first, while they hold at most kSparePackets packets in all; an empty run and one
// past the bound are not kept.
TEST(BrioCallbackRunsTest, DeliveredRunsAreHandedOnAndKeptUpToTheBound) {
  BrioCallback callback;
  std::vector<int64_t> seen;
  // The handler runs inside deliverPackets itself; no event loop turns in this test, so what is in
  // seen was handed on directly.
  QObject::connect(&callback, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) { seen.push_back(p.sampleCounter); });
  // Numbers the packets upwards from first, so a counter tells both the run and the place in it:
  // 100002 is the third packet of the second run.
  auto run = [](int64_t first, size_t n) {
    std::vector<ZvDataPacket> r(n);
    for (size_t k = 0; k < n; ++k) r[k].sampleCounter = first + int64_t(k);
    return r;
  };
  // Two runs of this length fill the bound exactly, provided kSparePackets is even. With an odd
  // value one place would be left, the single packet delivered third would be kept, and the checks
  // below would fail.
  const size_t half = BrioCallback::kSparePackets / 2;
  callback.deliverPackets(run(0, half));
  callback.deliverPackets(run(100000, half));
  callback.deliverPackets(run(200000, 1));  // past the bound
  callback.deliverPackets({});
  // The run past the bound is counted here too: the bound limits what is kept for reuse, not what
  // is handed on.
  ASSERT_EQ(seen.size(), 2 * half + 1);
  for (size_t k = 0; k < half; ++k) {
    ASSERT_EQ(seen[k], int64_t(k));
    ASSERT_EQ(seen[half + k], 100000 + int64_t(k));
  }
  EXPECT_EQ(seen.back(), 200000);
  // The run from 200000 was not kept, so the newest spare is the one from 100000.
  const std::vector<ZvDataPacket> last = callback.takeSpareRun();
  ASSERT_EQ(last.size(), half);
  EXPECT_EQ(last.front().sampleCounter, 100000);
  // Taken runs make room again.
  callback.deliverPackets(run(300000, 1));
  // Taking the second run freed half the bound, so this single packet fits on top of the first
  // run. The spares now come out as 300000, then 0.
  EXPECT_EQ(callback.takeSpareRun().front().sampleCounter, 300000);
  EXPECT_EQ(callback.takeSpareRun().front().sampleCounter, 0);
  // An empty vector is the answer when no spare is left, which cannot be mistaken for a kept run
  // because empty runs are not kept.
  EXPECT_TRUE(callback.takeSpareRun().empty());
}

// No port is opened here, so even the id of a simulated device is unknown to the control. All such
// requests share one wrapper, which must survive being released.
TEST_F(BrioControlTest, InvalidWrapperStandsInForUnknownIds) {
  BrioDevice& invalid = control->getInvalidDevice();
  const ZvDeviceId zero = ZvDeviceId_make(0);
  EXPECT_TRUE(invalid.deviceId() == zero);
  EXPECT_EQ(invalid.deviceId().number, 0u);
  expectInvalidValues(invalid);
  // No device of that id, and the zero id: the shared invalid wrapper, not counted.
  EXPECT_EQ(control->requestDevice(briotestId(kSim0)), &invalid);
  EXPECT_EQ(control->requestDevice(zero), &invalid);
  EXPECT_EQ(control->requestCount(briotestId(kSim0)), 0);
  // Releasing the shared wrapper must not delete it or upset a count: the requester below is
  // expected to get the same object again.
  control->releaseDevice(invalid);
  EXPECT_EQ(control->getExistingDevice(briotestId(kSim0)), nullptr);
  EXPECT_FALSE(control->isValidExistingDevice(briotestId(kSim0)));
  BrioDeviceRequester r(*control, briotestId(0x12345678));
  EXPECT_FALSE(r.isValid());
  EXPECT_EQ(r.device(), &invalid);
  // Queries on ids without devices.
  EXPECT_FALSE(control->isMeasuring(briotestId(kSim0)));
  EXPECT_FALSE(control->isMasterDevice(briotestId(kSim0)));
  EXPECT_FALSE(control->isInTransportMode(briotestId(kSim0)));
  EXPECT_FALSE(control->isRadioEnabled(briotestId(kSim0)));
  EXPECT_FALSE(control->gotoConfig(briotestId(kSim0)));
  EXPECT_FALSE(control->setInTransportMode(briotestId(kSim0), true));
  EXPECT_FALSE(control->setDeviceAccepted(briotestId(kSim3), briotestId(0x00B4000A)));
  EXPECT_FALSE(control->requestBatteryLevel(briotestId(0x00B4000A)));
  EXPECT_EQ(control->supportedUpdateRates(briotestId(kSim0), ZV_DID_QUATERNION).count(), 0u);
  const ZvDeviceId master = control->getMasterId(briotestId(kSim0));
  // The master of an unknown device is an invalid id, so callers have to test the id before they
  // use it.
  EXPECT_FALSE(ZvDeviceId_isValid(&master));
  EXPECT_EQ(control->deviceCount(), 0);
  EXPECT_EQ(control->mainDeviceIds().count(), 0u);
}

TEST_F(BrioControlTest, StaticPredicates) {
  using S = BrioDeviceState;
  // Runs through the values 0 to 15, one for each of the sixteen states listed in the text table
  // at the top.
  for (int s = 0; s <= 15; ++s) {
    const auto t = static_cast<S::Type>(s);
    // Measuring in the wide sense: recording, its start, the flushing and the finalizing all
    // count, as data is still handled in them.
    EXPECT_EQ(BrioControl::isMeasuring(t), s >= 3 && s <= 7) << s;
    EXPECT_EQ(BrioControl::waitingForRecordingStart(t, S::Measuring), s == 4) << s;
    EXPECT_EQ(BrioControl::flushingStarted(t, S::Recording), s == 6) << s;
    // Flushing that was already going on has not started again; only the change into the state
    // counts.
    EXPECT_EQ(BrioControl::flushingStarted(t, S::Flushing), false) << s;
    // Any state other than flushing ends it, whichever state comes next.
    EXPECT_EQ(BrioControl::flushingStopped(t, S::Flushing), s != 6) << s;
    for (int o = 0; o <= 15; ++o) {
      // A recording has stopped when the state goes from 4 to 7 back to 2 or 3. For example 5 to 3
      // counts, while 5 to 6 is still within the recording, and 5 to 8 does not count because the
      // device is gone.
      const bool stopped = (s == 2 || s == 3) && o >= 4 && o <= 7;
      EXPECT_EQ(BrioControl::recordingStopped(t, static_cast<S::Type>(o)), stopped) << s << " " << o;
    }
  }
}

TEST_F(BrioControlTest, ForwardersAnswerWhatTheDeviceHolds) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:4"));
  // The second number only marks the second pass: the id that is used there comes from the
  // control's own list.
  for (uint64_t number : {kSim0, uint64_t(0x80000005)}) {
    ZvDeviceId id = briotestId(number);
    if (number == 0x80000005) {
      // Index 1 has to be the port opened second, so the order of the two opens above matters.
      const ZvDeviceIdArray ids = control->mainDeviceIds();
      ASSERT_EQ(ids.count(), 2u);
      id = ids[1];
    }
    BrioDeviceRequester r(*control, id);
    ASSERT_TRUE(r.isValid());
    BrioDevice& w = *r.device();
    // Fetched past the wrapper, so each comparison sets the wrapper's answer against the
    // interface's own.
    ZvDevice* d = ZvControl_device(control->zvControl(), &id);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(w.deviceId() == ZvDevice_deviceId(d));
    ZvString code;
    ZvDevice_productCode(d, &code);
    EXPECT_EQ(w.productCode(), QString::fromUtf8(code.c_str()));
    ZvString port;
    ZvDevice_portName(d, &port);
    EXPECT_STREQ(w.portName().c_str(), port.c_str());
    EXPECT_EQ(w.serialBaudRate(), ZvDevice_serialBaudRate(d));
    EXPECT_EQ(w.firmwareVersion().major, ZvDevice_firmwareVersion(d).major);
    EXPECT_EQ(w.firmwareVersion().minor, ZvDevice_firmwareVersion(d).minor);
    EXPECT_EQ(w.hardwareVersion().major, ZvDevice_hardwareVersion(d).major);
    EXPECT_EQ(w.busId(), ZvDevice_busId(d));
    // The C interface answers with an integer, so it is turned into a bool before the comparison.
    EXPECT_EQ(w.isKinetor(), ZvDevice_isKinetor(d) != 0);
    EXPECT_EQ(w.updateRate(), ZvDevice_updateRate(d));
    // A fixed number besides the comparison above, which would also pass if both sides gave the
    // same wrong rate.
    EXPECT_EQ(w.updateRate(), 100);
    EXPECT_EQ(w.maximumUpdateRate(), ZvDevice_maximumUpdateRate(d));
    EXPECT_TRUE(w.hasDataEnabled(0x2000));
    EXPECT_FALSE(w.hasDataEnabled(0x8030));
    EXPECT_EQ(w.supportedStatusFlags(), ZvDevice_supportedStatusFlags(d));
    EXPECT_EQ(w.connectivityState(), ZvDevice_connectivityState(d));
    EXPECT_EQ(w.brioDeviceState(), BrioDeviceState::ConfigMode);
    ZvIntArray rates;
    ZvDevice_supportedUpdateRates(d, ZV_DID_QUATERNION, &rates);
    EXPECT_TRUE(sameArray(rates, w.supportedUpdateRates(ZV_DID_QUATERNION)));
    // The control offers the same query by id, and it must agree with the wrapper.
    EXPECT_TRUE(sameArray(rates, control->supportedUpdateRates(id, ZV_DID_QUATERNION)));
    ZvOutputConfigurationArray config;
    ZvDevice_outputConfiguration(d, &config);
    EXPECT_TRUE(sameArray(config, w.outputConfiguration()));
    // Cached rates by kind.
    const QMap<uint16_t, uint16_t>& cached = w.getUpdateRates();
    EXPECT_EQ(cached.value(0x2010), 100);
    EXPECT_EQ(cached.value(0x1020), 100);  // "at the packet rate" in Hz
    // The cache is keyed by the kind of data, with the last hex digit cleared: the next test
    // configures 0x2014 and finds its rate under 0x2010. A full identifier such as 0x2013 is
    // therefore not a key.
    EXPECT_FALSE(cached.contains(0x2013));
  }
}

TEST_F(BrioControlTest, SettersReachTheDeviceAndRefreshTheRateCache) {
  ASSERT_TRUE(open("sim:0"));
  BrioDeviceRequester r(*control, briotestId(kSim0));
  BrioDevice& w = *r.device();
  const ZvDeviceId id = briotestId(kSim0);
  ZvDevice* d = ZvControl_device(control->zvControl(), &id);
  EXPECT_TRUE(w.setLocationId(42));
  EXPECT_EQ(ZvDevice_locationId(d), 42);
  EXPECT_EQ(w.locationId(), 42);
  ZvOutputConfigurationArray config;
  // The entry with 0xFFFF has no rate of its own, so the cache has to work one out from the other
  // two.
  for (auto e : {std::pair<int, int>{0x1020, 0xFFFF}, {0x2014, 50}, {0x4020, 25}}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = e.first;
    c.frequency = static_cast<uint16_t>(e.second);
    ZvArray_append(&config, &c);
  }
  ASSERT_TRUE(w.setOutputConfiguration(config));
  const QMap<uint16_t, uint16_t>& cached = w.getUpdateRates();
  // Exactly the three entries just written: the cache is rebuilt from the new configuration, not
  // added to.
  EXPECT_EQ(cached.size(), 3);
  EXPECT_EQ(cached.value(0x2010), 50);
  EXPECT_EQ(cached.value(0x4020), 25);
  // 0xFFFF became 50, the higher of the configured 50 and 25, and not 65535.
  EXPECT_EQ(cached.value(0x1020), 50);
  EXPECT_FALSE(cached.contains(0x8020));
  ZvOutputConfigurationArray back;
  ZvDevice_outputConfiguration(d, &back);
  EXPECT_TRUE(sameArray(back, w.outputConfiguration()));
  // A refused write leaves the cache alone.
  ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0xC0};
  // Makes the simulated device refuse the next configuration write, so the failure comes from the
  // device and not from a check in the wrapper.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  ZvOutputConfigurationArray other = config;
  other[1].frequency = 10;
  EXPECT_FALSE(w.setOutputConfiguration(other));
  // Still the 50 of the accepted write, not the refused 10. Updating the cache before the device
  // has agreed would break this.
  EXPECT_EQ(w.getUpdateRates().value(0x2010), 50);
  EXPECT_TRUE(w.setDeviceOptionFlags(ZV_DOF_ORIENTATION_SMOOTHER, 0));
  // Masked, because other option flags may be on at the same time.
  EXPECT_EQ(ZvDevice_deviceOptionFlags(d) & ZV_DOF_ORIENTATION_SMOOTHER, ZV_DOF_ORIENTATION_SMOOTHER);
  EXPECT_EQ(w.deviceOptionFlags(), ZvDevice_deviceOptionFlags(d));
}

}  // namespace

namespace {

using BrioWrapperTest = BrioFixture;

// Two requests share one wrapper, and the reference count of the interface's device shows when the
// wrapper takes and gives back its hold.
TEST_F(BrioWrapperTest, RequestsAreCountedAndTheLastReleaseDeletes) {
  ASSERT_TRUE(open("sim:0"));
  const ZvDeviceId id = briotestId(kSim0);
  ZvDevice* d = ZvControl_device(control->zvControl(), &id);
  // Reports of the open hold references until delivered. Closing a port returns once
  // every report posted before has been delivered.
  ASSERT_TRUE(open("sim:1"));
  const ZvDeviceId other = briotestId(kSim1);
  ASSERT_TRUE(ZvControl_closePort(control->zvControl(), &other));
  // addRef returns the raised count, so one less is the count before the call. The release that
  // follows undoes the probe; without it the later comparisons would be off by one.
  const int refsBefore = ZvDevice_addRef(d) - 1;
  ZvDevice_release(d);
  BrioDevice* a = control->requestDevice(id);
  BrioDevice* b = control->requestDevice(id);
  ASSERT_TRUE(a->isValid());
  EXPECT_EQ(a, b);
  EXPECT_EQ(control->requestCount(id), 2);
  EXPECT_EQ(control->getExistingDevice(id), a);
  EXPECT_TRUE(control->isValidExistingDevice(id));
  // The wrapper holds one reference to the interface's device.
  EXPECT_EQ(ZvDevice_addRef(d) - 1, refsBefore + 1);
  ZvDevice_release(d);
  // Turns null when the wrapper is destroyed, so deletion can be checked without touching a freed
  // object.
  QPointer<BrioDevice> watch(a);
  QSignalSpy closed(a, &BrioDevice::closed);
  control->releaseDevice(*a);
  EXPECT_EQ(control->requestCount(id), 1);
  EXPECT_FALSE(watch.isNull());
  control->releaseDevice(*b);
  // The last release deletes the wrapper at once; no events are processed before this check.
  // Pointers a and b must not be used from here on.
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(control->requestCount(id), 0);
  EXPECT_EQ(control->getExistingDevice(id), nullptr);
  // The wrapper's reference is gone, while the device itself stays open and can be requested again
  // below.
  EXPECT_EQ(ZvDevice_addRef(d) - 1, refsBefore);
  ZvDevice_release(d);
  // A later request makes a new wrapper.
  BrioDeviceRequester again(*control, id);
  EXPECT_TRUE(again.isValid());
  EXPECT_EQ(control->requestCount(id), 1);
}

// Follows states and packets from the device to the wrapper and on to the control, then feeds in a
// state and a packet by hand to check the same paths.
TEST_F(BrioWrapperTest, StateChangesAndPacketsArriveOnTheGuiThread) {
  ASSERT_TRUE(open("sim:0"));
  const ZvDeviceId id = briotestId(kSim0);
  BrioDeviceRequester r(*control, id);
  BrioDevice& w = *r.device();
  std::vector<std::pair<int, int>> wrapperStates, controlStates;
  bool offThread = false;
  // Connected without a context object, so the lambda runs in whatever thread emits the signal.
  // With a context object Qt would move the call to that object's thread and the check would prove
  // nothing.
  QObject::connect(&w, &BrioCallback::deviceStateChange, [&](const ZvDeviceId& i, BrioDeviceState::Type n,
                                                             BrioDeviceState::Type o) {
    EXPECT_TRUE(i == id);
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    wrapperStates.emplace_back(n, o);
  });
  QObject::connect(control.get(), &BrioCallback::deviceStateChange,
                   [&](const ZvDeviceId&, BrioDeviceState::Type n, BrioDeviceState::Type o) {
                     controlStates.emplace_back(n, o);
                   });
  int packets = 0;
  QObject::connect(&w, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    // Packets without an orientation are passed over, so the hand-made packet further down needs
    // one to be counted.
    if (p.deviceId == id && ZvDataPacket_containsOrientation(&p)) ++packets;
  });
  ASSERT_TRUE(w.gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return packets >= 10; }));
  EXPECT_FALSE(offThread);
  ASSERT_FALSE(wrapperStates.empty());
  // The new state stands first in the pair and the old one second.
  EXPECT_EQ(wrapperStates.front(), std::make_pair(int(BrioDeviceState::Measuring), int(BrioDeviceState::ConfigMode)));
  EXPECT_EQ(controlStates, wrapperStates);
  EXPECT_EQ(w.brioDeviceState(), BrioDeviceState::Measuring);
  EXPECT_TRUE(control->isMeasuring(id));
  // A GUI-level state written by hand runs the same chain with the previous state.
  w.setBrioDeviceState(BrioDeviceState::FileModeOpen);
  EXPECT_EQ(wrapperStates.back(), std::make_pair(int(BrioDeviceState::FileModeOpen), int(BrioDeviceState::Measuring)));
  EXPECT_EQ(controlStates.back(), wrapperStates.back());
  const size_t before = wrapperStates.size();
  w.setBrioDeviceState(BrioDeviceState::FileModeOpen);
  // Setting the state it already has sends no signal, so listeners see real changes only.
  EXPECT_EQ(wrapperStates.size(), before);
  // A packet handed in from another thread comes out on the GUI thread.
  ASSERT_TRUE(w.gotoConfig());
  // Delivers what the ended measurement may still have posted before the counter is reset; a late
  // packet would otherwise be taken for the one handed in below.
  QCoreApplication::processEvents();
  packets = 0;
  ZvDataPacket mine;
  mine.deviceId = id;
  ZvQuaternion q{1, 0, 0, 0};
  // Gives the packet the orientation that the counting lambda asks for.
  ZvDataPacket_setOrientationQuaternion(&mine, &q, ZV_CS_ENU);
  // Joined at once, so processPacket has returned before the next line. The count is still 0 there
  // because the packet waits for the GUI thread's event loop.
  std::thread([&] { w.processPacket(mine); }).join();
  EXPECT_EQ(packets, 0);
  ASSERT_TRUE(briotestWait([&] { return packets == 1; }));
  EXPECT_FALSE(offThread);
}

// With string output the device sends text blocks, and the headings in them must come out as
// ordinary packets with an orientation.
TEST_F(BrioWrapperTest, StringOutputBlocksBecomePackets) {
  ASSERT_TRUE(open("sim:0"));
  BrioDeviceRequester r(*control, briotestId(kSim0));
  BrioDevice& w = *r.device();
  ASSERT_TRUE(w.setStringOutputMode(ZV_SOT_HCHDM, 1152, 0));
  EXPECT_TRUE(w.isInStringOutputMode());
  EXPECT_EQ(w.stringOutputType(), ZV_SOT_HCHDM);
  int detected = 0, withHeading = 0;
  QObject::connect(&w, &BrioCallback::messageDetected, [&](ZvDeviceId, ZvProtocolType p, ZvByteArray b) {
    if (p == ZV_PROTOCOL_STRING && b.count() > 0) ++detected;
  });
  QObject::connect(&w, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    if (ZvDataPacket_containsOrientation(&p)) ++withHeading;
  });
  ASSERT_TRUE(w.gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return withHeading >= 3; }));
  // Each heading stems from a text block that was reported as well. With three headings seen, at
  // least three blocks must have been detected.
  EXPECT_GE(detected, withHeading);
  // Ends the measurement while the counters that the lambdas refer to still exist.
  w.gotoConfig();
}

TEST_F(BrioWrapperTest, LoadingALiveDeviceFailsWithCompletion256) {
  ASSERT_TRUE(open("sim:0"));
  BrioDeviceRequester r(*control, briotestId(kSim0));
  BrioDevice& w = *r.device();
  std::vector<std::string> order;
  QObject::connect(&w, &BrioDevice::fileLoadingStarted, [&](BrioDevice& d) {
    EXPECT_EQ(&d, &w);
    order.push_back("started");
  });
  QObject::connect(&w, &BrioDevice::fileLoadingCompleted, [&](BrioDevice&, int result) {
    order.push_back("completed " + std::to_string(result));
  });
  // Both signals are sent before loadLogFile returns, so the order can be checked without running
  // the event loop.
  EXPECT_FALSE(w.loadLogFile());
  EXPECT_EQ(order, (std::vector<std::string>{"started", "completed 256"}));
  // The failed load has left nothing running that could be aborted.
  EXPECT_FALSE(w.abortLoadFile());
  // A file that cannot be opened gives the invalid wrapper.
  EXPECT_EQ(control->requestFileDevice(QStringLiteral("/nonexistent/none.ktb")), &control->getInvalidDevice());
}

}  // namespace

namespace {

using BrioClosingTest = BrioFixture;

// Keeps the ids it is told about, so a test can check both how often the closing call came and for
// which device.
class ClosedObserver : public BrioDeviceObserver {
 public:
  using BrioDeviceObserver::BrioDeviceObserver;
  std::vector<ZvDeviceId> closedIds;

 protected:
  void onDeviceClosed(const ZvDeviceId& id) override { closedIds.push_back(id); }
};

// Deleting detaches the wrapper from the control at once, but the object lives on until its holder
// releases it.
TEST_F(BrioClosingTest, DeleteAnnouncesSynchronouslyAndFreesAtTheLastRelease) {
  ASSERT_TRUE(open("sim:0"));
  const ZvDeviceId id = briotestId(kSim0);
  BrioDevice* w = control->requestDevice(id);
  ASSERT_TRUE(w->isValid());
  QPointer<BrioDevice> watch(w);
  std::vector<std::string> order;
  QObject::connect(control.get(), &BrioControl::aboutToCloseDevice, [&](const ZvDeviceId& i) {
    EXPECT_TRUE(i == id);
    order.push_back("control aboutToCloseDevice");
  });
  QObject::connect(w, &BrioDevice::aboutToClose, [&](BrioDevice& d) {
    // The device can still be read at this point, so a listener has a last chance to use it. By
    // the time the delete call returns, the wrapper is invalid.
    EXPECT_TRUE(d.isValid());
    order.push_back("wrapper aboutToClose");
  });
  QObject::connect(w, &BrioDevice::closed, [&](const ZvDeviceId& i) {
    EXPECT_TRUE(i == id);
    order.push_back("wrapper closed");
  });
  control->deleteDeviceAndChildren(id);
  // Checked straight after the call: the control speaks first, then the wrapper, and closed comes
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"control aboutToCloseDevice", "wrapper aboutToClose", "wrapper closed"}));
  // Still held: detached and invalid, but not freed; a new request makes a new wrapper.
  ASSERT_FALSE(watch.isNull());
  EXPECT_FALSE(w->isValid());
  // The id outlives the device, so a holder can still tell which device the wrapper stood for.
  EXPECT_TRUE(w->deviceId() == id);
  EXPECT_EQ(control->getExistingDevice(id), nullptr);
  BrioDevice* fresh = control->requestDevice(id);
  // The old wrapper is no longer on the control's books, though it still exists. The new one is
  // valid because only the wrapper was deleted and the port is still open.
  EXPECT_NE(fresh, w);
  EXPECT_TRUE(fresh->isValid());
  // Both wrappers carry the same id, so release goes by the object passed in and not by the id.
  control->releaseDevice(*fresh);
  // The detached wrapper is freed by its holder's release, although the control no longer lists
  // it.
  control->releaseDevice(*w);
  EXPECT_TRUE(watch.isNull());
  // Nothing happens for an id without a wrapper.
  order.clear();
  control->deleteDevice(id);
  EXPECT_TRUE(order.empty());
}

// Closes the control with two devices open, one of them held by an observer, and separates what
// happens within close from what arrives later through the event loop.
TEST_F(BrioClosingTest, CloseRunsOnceAndObserversHearOfTheClosedDevice) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  const ZvDeviceId id = briotestId(kSim0);
  auto observer = std::make_unique<ClosedObserver>(*control, id);
  EXPECT_TRUE(observer->isDeviceValid());
  EXPECT_EQ(observer->productCode(), QStringLiteral("KTa-300-A2G4"));
  // The observer makes a request of its own, so it keeps the wrapper alive through the close
  // below.
  EXPECT_EQ(control->requestCount(id), 1);
  int aboutToClose = 0, closed = 0;
  std::vector<ZvDeviceId> destroyed;
  QObject::connect(control.get(), &BrioControl::aboutToClose, [&] {
    // Each close sends this signal, so calling close from here would recurse without end if the
    // running one were not recognised. The count of 1 below shows a single pass.
    ++aboutToClose;
    control->close();  // re-entry is ignored
  });
  QObject::connect(control.get(), &BrioControl::closed, [&] { ++closed; });
  QObject::connect(control.get(), &BrioControl::deviceDestroyedByBrio, [&](ZvDeviceId i) { destroyed.push_back(i); });
  std::vector<int> states;
  QObject::connect(&observer->device(), &BrioCallback::deviceStateChange,
                   [&](const ZvDeviceId&, BrioDeviceState::Type n, BrioDeviceState::Type) { states.push_back(n); });
  control->close();
  EXPECT_EQ(aboutToClose, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(control->deviceCount(), 0);
  // These reports are posted, so they need the event loop. Both devices are reported destroyed,
  // but the observer hears just of its own.
  ASSERT_TRUE(briotestWait([&] { return observer->closedIds.size() == 1 && destroyed.size() == 2; }));
  EXPECT_TRUE(observer->closedIds[0] == id);
  // One change alone reaches the held wrapper, straight to Destroyed, with no other state before
  // or after it.
  EXPECT_EQ(states, std::vector<int>{BrioDeviceState::Destroyed});
  EXPECT_FALSE(observer->isDeviceValid());
  EXPECT_TRUE(observer->device().deviceId() == id);
  ZvDeviceId observedId = ZvDeviceId_make(0);
  QObject::connect(observer.get(), &BrioDeviceObserver::observerDestroyed,
                   [&](const ZvDeviceId& i, BrioDeviceObserver*) { observedId = i; });
  // The observer announces its own end while it is being destroyed, still giving the id of a
  // device that has long been closed.
  observer.reset();
  EXPECT_TRUE(observedId == id);
  // The observer's request went with it, so the wrapper is no longer held.
  EXPECT_EQ(control->requestCount(id), 0);
  // Closed again later: every signal once more.
  control->close();
  // Closing a control with no devices left still sends its signals, so the guard against re-entry
  // must be lifted when close ends.
  EXPECT_EQ(aboutToClose, 2);
  EXPECT_EQ(closed, 2);
}

// The closing call is posted and not made directly, so the observer can die in between. A call
// delivered afterwards would write to the closedIds of a freed object.
TEST_F(BrioClosingTest, AnObserverGoneBeforeTheEventIsNotCalled) {
  ASSERT_TRUE(open("sim:0"));
  const ZvDeviceId id = briotestId(kSim0);
  auto observer = std::make_unique<ClosedObserver>(*control, id);
  control->deleteDevice(id);  // posts the observer's call
  observer.reset();
  QCoreApplication::processEvents();  // must not reach the deleted observer
  EXPECT_EQ(control->requestCount(id), 0);
}

}  // namespace

namespace {

using BrioForwarderTest = BrioFixture;

// Writes settings through the wrapper or the control and reads them back by both routes, with
// fixed values where two equal but wrong answers could slip through.
TEST_F(BrioForwarderTest, MoreSettingsReadBackFromTheDevice) {
  ASSERT_TRUE(open("sim:1"));
  const ZvDeviceId id = briotestId(kSim1);
  BrioDeviceRequester r(*control, id);
  BrioDevice& w = *r.device();
  ZvDevice* d = ZvControl_device(control->zvControl(), &id);
  // Sync settings.
  ZvSyncSettingArray sync;
  ZvSyncSetting s;
  s.line = ZV_SYNC_LINE_IN1;
  s.function = ZV_SYNC_FUNCTION_TRIGGER_INDICATION;
  s.skipFirst = 2;
  s.skipFactor = 5;
  ZvArray_append(&sync, &s);
  ASSERT_TRUE(w.setSyncSettings(sync));
  ZvSyncSettingArray back;
  ZvDevice_syncSettings(d, &back);
  EXPECT_TRUE(sameArray(back, w.syncSettings()));
  ASSERT_EQ(w.syncSettings().count(), 1u);
  // Ties the result to the value written above; the comparison of the two arrays only shows that
  // both routes agree.
  EXPECT_EQ(w.syncSettings()[0].skipFactor, 5);
  ZvSyncSettingArray supported;
  ZvDevice_supportedSyncSettings(d, &supported);
  EXPECT_TRUE(sameArray(supported, w.supportedSyncSettings()));
  // Needed besides the comparison, since two empty arrays would compare as equal.
  EXPECT_GT(supported.count(), 0u);
  // String output mode, switched off again.
  ASSERT_TRUE(w.setStringOutputMode(ZV_SOT_HCHDM | ZV_SOT_GPZDA, 1152, 3));
  EXPECT_EQ(w.stringOutputType(), ZvDevice_stringOutputType(d));
  EXPECT_EQ(w.stringSamplePeriod(), 1152);
  EXPECT_EQ(w.stringSkipFactor(), 3);
  // Type 0 switches string output off, so the output types are back to none for the checks that
  // follow.
  ASSERT_TRUE(w.setStringOutputMode(0, 0, 0));
  EXPECT_EQ(w.stringOutputType(), 0);
  ZvIntArray types;
  ZvDevice_supportedStringOutputTypes(d, &types);
  EXPECT_TRUE(sameArray(types, w.supportedStringOutputTypes()));
  // Other words and records.
  ASSERT_TRUE(w.setCanConfiguration(0x00000C01));
  EXPECT_EQ(w.canConfiguration(), ZvDevice_canConfiguration(d));
  EXPECT_EQ(w.canConfiguration(), 0x00000C01u);
  ASSERT_TRUE(w.setGnssPlatform(ZV_GNSS_PLATFORM_AUTOMOTIVE));
  EXPECT_EQ(w.gnssPlatform(), ZV_GNSS_PLATFORM_AUTOMOTIVE);
  EXPECT_EQ(ZvDevice_gnssPlatform(d), ZV_GNSS_PLATFORM_AUTOMOTIVE);
  ZvIntArray words;
  ZvDevice_portConfiguration(d, &words);
  EXPECT_TRUE(sameArray(words, w.portConfiguration()));
  ZvFilterProfileArray onboard;
  ZvDevice_availableOnboardFilterProfiles(d, &onboard);
  EXPECT_TRUE(sameArray(onboard, w.availableOnboardFilterProfiles()));
  const ZvFilterProfile selected = ZvDevice_onboardFilterProfile(d);
  const ZvFilterProfile viaWrapper = w.onboardFilterProfile();
  // Compares raw bytes, including those after the end of any text in the record. The wrapper
  // therefore has to pass the record on whole, not rebuild it from its fields.
  EXPECT_EQ(std::memcmp(&selected, &viaWrapper, sizeof selected), 0);
  ASSERT_TRUE(w.setTransportMode(true));
  EXPECT_TRUE(w.transPortMode());
  // Set through the wrapper and read through the control; the next lines go the other way round,
  // so both must work on the same device.
  EXPECT_TRUE(control->isInTransportMode(id));
  ASSERT_TRUE(control->setInTransportMode(id, false));
  EXPECT_FALSE(w.transPortMode());
  // A request through the wrapper gets its reply: the device id message.
  ZvMessage request, reply;
  ZvMessage_constructSized(&request, 0);
  ZvMessage_setMessageId(&request, 0x00);
  // The call waits for the answer and fills in reply, so the reply's id can be read straight
  // afterwards.
  ASSERT_TRUE(w.sendCustomMessage(request, true, reply, 0));
  EXPECT_EQ(ZvMessage_messageId(&reply), 0x01);
  EXPECT_FALSE(w.isMasterDevice());
  EXPECT_EQ(w.isInLegacyMode(), ZvDevice_isInLegacyMode(d) != 0);
  EXPECT_FALSE(control->deviceUsesUsb(id));
  EXPECT_FALSE(control->isReadingFromFile());
}

// An empty name and a path that does not exist must both be reported as a failure, with no device
// needed for the call.
TEST_F(BrioForwarderTest, AlternativeFilterProfilesNeedAReadableFile) {
  EXPECT_FALSE(control->loadAltFilterProfiles(QString()));
  EXPECT_FALSE(control->loadAltFilterProfiles(QStringLiteral("/nonexistent/profiles.zva")));
  // The version is asked of the class itself and must carry the major number of the interface
  // beneath it.
  EXPECT_EQ(BrioControl::version().major, ZvControl_version().major);
}

}  // namespace
