// Wireless masters and units: the radio, units connecting, accept and reject, battery
// and signal strength, flushing of what the radio lost, and the all-live-data sets.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "devapi_fixture.h"
#include "ports_fixture.h"
#include "wireless.h"
#include "zvtypes/zvrotation.h"

namespace {

// Drives the simulated wireless master on port sim:3 and its three units, and checks what the
// device calls return and what the callbacks deliver. WirelessRecorder gathers connectivity
// changes, live and flushed packets and combined sets; its containers are filled under its mutex,
// and wait conditions that read them take that mutex briefly. WirelessTest opens the port and
// finds the master and its units, and the derived fixtures change the loss rate, the output list
// or the handlers. A typical test connects the units, starts measuring, advances the manual clock,
// waits for the expected number of packets and then checks them.
class WirelessRecorder : public Recorder {
 public:
  void onConnectivityChanged(ZvDevice* d, ZvConnectivityState s) override {
    std::lock_guard<std::mutex> l(mutex);
    connectivity[ZvDevice_deviceId(d).number].push_back(s);
  }
  // The counter is atomic, so this callback needs no lock and a test can poll it without one.
  void onInfoResponse(ZvDevice*, ZvInfoRequest r) override {
    if (r == ZV_INFO_BATTERY_LEVEL) ++battery;
  }
  // Other operations report progress here too, so the entries are filtered by their identifier.
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString* id) override {
    std::lock_guard<std::mutex> l(mutex);
    if (std::strcmp(id->c_str(), "flushing") == 0) flushing.push_back({current, total});
  }
  // Flushed packets share the counters map with live ones, so a test can check that both together
  // leave no gap. Their frame ranges are kept apart from the live packets.
  void onBufferedDataAvailable(ZvDevice* d, const ZvDataPacket* p) override {
    std::lock_guard<std::mutex> l(mutex);
    counters[ZvDevice_deviceId(d).number].push_back(p->sampleCounter);
    ZvRange r;
    if (ZvDataPacket_frameRange(p, &r)) flushedRanges.push_back({r.first, r.last});
    ++buffered;
  }
  // Stores a copy of the packet, because the tests examine it long after the callback has
  // returned.
  void onLiveDataAvailable(ZvDevice* d, const ZvDataPacket* p) override {
    std::lock_guard<std::mutex> l(mutex);
    counters[ZvDevice_deviceId(d).number].push_back(p->sampleCounter);
    packets.push_back(*p);
    ++live;
  }
  // Reduces a set to two counts. Three packets of one sample from three units give {3, 1}; a set
  // that mixed two samples would give {3, 2}, and one that lacks a unit {2, 1}.
  void onAllLiveDataAvailable(ZvDevicePtrArray* d, const ZvDataPacketPtrArray* p) override {
    std::lock_guard<std::mutex> l(mutex);
    std::set<uint64_t> units;
    std::set<uint16_t> packetCounters;
    for (ZvDevice* dev : *d) units.insert(ZvDevice_deviceId(dev).number);
    for (const ZvDataPacket* pk : *p) packetCounters.insert(ZvDataPacket_packetCounter(pk));
    allSets.push_back({units.size(), packetCounters.size()});
  }
  // Counts how often the unit entered the state, not whether it is in it now, so a reconnection
  // shows as 2. A unit without any entry gives 0.
  int connected(uint64_t unit, ZvConnectivityState s) {
    std::lock_guard<std::mutex> l(mutex);
    auto& v = connectivity[unit];
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }
  std::map<uint64_t, std::vector<ZvConnectivityState>> connectivity;
  std::map<uint64_t, std::vector<int64_t>> counters;  // live and buffered sample counters per unit
  std::vector<std::pair<int, int>> flushing;
  std::vector<std::pair<int, int>> flushedRanges;  // frame ranges of flushed packets
  std::vector<std::pair<size_t, size_t>> allSets;  // distinct units, distinct packet counters
  std::atomic<int> battery{0};
  // Plain integers, unlike battery: they are written under the mutex and have to be read under it
  // while packets may still arrive.
  int buffered = 0, live = 0;
};

class WirelessTest : public ::testing::Test {
 protected:
  // Reads dropRate and manual, so a derived fixture has to set them before it calls this method.
  void SetUp() override {
    ASSERT_EQ(configureStationWorld(dropRate), ZV_RESULT_OK);
    if (manual) ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, recorder.callbackTable(), 1);
    const ZvPortInfo p = simPort("sim:3");
    ASSERT_TRUE(ZvControl_openPort_1(control, &p, 0, 0));
    const ZvDeviceId id = ZvDeviceId_make(0x00C20004);
    master = ZvControl_device(control, &id);
    ASSERT_NE(master, nullptr);
    ZvDevicePtrArray kids;
    ZvDevice_children(master, &kids);
    // The tests rely on the order of the children: units[0] is the unit in slot 1, with the lowest
    // device number.
    for (ZvDevice* k : kids) units.push_back(k);
  }
  void TearDown() override {
    // The control goes first, while its simulated port still exists and before the recorder, a
    // member of the fixture, is destroyed.
    ZvControl_destruct(control);
    ZvSimulator_reset();
  }
  // Radio on; the units connect about 200 ms later.
  void connectUnits() {
    ASSERT_TRUE(ZvDevice_enableRadio(master, 11));
    // On the manual clock no simulated time passes by itself, so without this step the wait below
    // would time out.
    if (manual) ZvSimulator_advance(250);
    for (ZvDevice* u : units)
      ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  }
  double dropRate = 0.0;
  // Decides both the clock mode in SetUp and whether connectUnits moves the clock itself.
  bool manual = true;
  ZvControl* control = nullptr;
  ZvDevice* master = nullptr;
  std::vector<ZvDevice*> units;
  WirelessRecorder recorder;
};

TEST_F(WirelessTest, UnitsConnectAndAnswer) {
  EXPECT_TRUE(ZvDevice_isMasterDevice(master));
  ASSERT_EQ(units.size(), 3u);
  // The master and its three units, which are listed before the radio is on.
  EXPECT_EQ(ZvControl_deviceCount(control), 4);
  for (size_t i = 0; i < units.size(); ++i) {
    // The numbers run on from the first unit: 0x00B4000A, 0x00B4000B, 0x00B4000C.
    EXPECT_EQ(ZvDevice_deviceId(units[i]).number, 0x00B4000Au + i);
    EXPECT_EQ(ZvDevice_busId(units[i]), static_cast<int>(i + 1));
    EXPECT_EQ(ZvDevice_master(units[i]), master);
    EXPECT_EQ(ZvDevice_connectivityState(units[i]), ZV_CONNECTIVITY_DISCONNECTED);
    EXPECT_EQ(ZvDevice_deviceState(units[i]), ZV_DEVICE_STATE_CONFIGURATION);
  }
  EXPECT_EQ(ZvDevice_connectivityState(master), ZV_CONNECTIVITY_DOCKED);
  EXPECT_FALSE(ZvDevice_isRadioEnabled(master));
  // Not a master, not a channel the master has.
  EXPECT_FALSE(ZvDevice_enableRadio(units[0], 11));
  EXPECT_FALSE(ZvDevice_enableRadio(master, 5));
  // The master refuses the battery request that the connected units accept below.
  EXPECT_FALSE(ZvDevice_requestBatteryLevel(master));
  connectUnits();
  EXPECT_TRUE(ZvDevice_isRadioEnabled(master));
  EXPECT_EQ(ZvDevice_radioChannel(master), 11);
  for (size_t i = 0; i < units.size(); ++i) {
    // Each slot is 3 weaker than the one before: -45, -48, -51.
    EXPECT_EQ(ZvDevice_lastKnownRssi(units[i]), -45 - 3 * static_cast<int>(i));
    ZvString code;
    ZvDevice_productCode(units[i], &code);
    EXPECT_STREQ(code.c_str(), "KTc2-A1G2");
    EXPECT_EQ(ZvDevice_firmwareVersion(units[i]).minor, 8);
    EXPECT_TRUE(ZvDevice_requestBatteryLevel(units[i]));
  }
  // The level arrives with an answer, so it is read only after all three units have responded.
  ASSERT_TRUE(waitFor([&] { return recorder.battery.load() == 3; }));
  for (ZvDevice* u : units) EXPECT_EQ(ZvDevice_batteryLevel(u), 87);

  // Reject and accept reach the master; the unit drops out and comes back.
  const ZvDeviceId second = ZvDevice_deviceId(units[1]);
  ASSERT_TRUE(ZvDevice_rejectDevice(master, &second));
  ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(units[1]) == ZV_CONNECTIVITY_REJECTED; }));
  EXPECT_EQ(ZvDevice_rejectReason(units[1]), 1);
  // Rejecting one unit must leave its neighbour connected.
  EXPECT_EQ(ZvDevice_connectivityState(units[0]), ZV_CONNECTIVITY_WIRELESS);
  ASSERT_TRUE(ZvDevice_acceptDevice(master, &second));
  ZvSimulator_advance(250);
  // The first connection counts as one and the return as the second. Waiting for 2 proves that the
  // callback came again, not just that the state reads wireless.
  ASSERT_TRUE(waitFor([&] { return recorder.connected(second.number, ZV_CONNECTIVITY_WIRELESS) == 2; }))
      << ::testing::PrintToString(recorder.connectivity[second.number]) << " now " << ZvDevice_connectivityState(units[1]);
  EXPECT_EQ(ZvDevice_rejectReason(units[1]), 0);
  const ZvDeviceId stranger = ZvDeviceId_make(0x00B40099);
  // The number belongs to none of the master's units, so there is nothing to accept.
  EXPECT_FALSE(ZvDevice_acceptDevice(master, &stranger));

  ASSERT_TRUE(ZvDevice_disableRadio(master));
  EXPECT_FALSE(ZvDevice_isRadioEnabled(master));
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitFor([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_DISCONNECTED; }));
}

TEST_F(WirelessTest, AllLiveDataSetsHoldOnePacketPerUnit) {
  connectUnits();
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  // Starting the master takes its units along; none of them is started on its own.
  for (ZvDevice* u : units) EXPECT_EQ(ZvDevice_deviceState(u), ZV_DEVICE_STATE_MEASUREMENT);
  for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);  // 30 samples at 60 Hz
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // Waits for at least 30 sets, and the check after the return to configuration asks for exactly
    // 30, so a surplus set is caught as well.
    return recorder.allSets.size() >= 30;
  }));
  ASSERT_TRUE(ZvDevice_gotoConfig(master));
  for (ZvDevice* u : units) EXPECT_EQ(ZvDevice_deviceState(u), ZV_DEVICE_STATE_CONFIGURATION);
  std::lock_guard<std::mutex> l(recorder.mutex);
  EXPECT_EQ(recorder.allSets.size(), 30u);
  for (const auto& s : recorder.allSets) {
    EXPECT_EQ(s.first, 3u);
    EXPECT_EQ(s.second, 1u);
  }
  // Three units with 30 samples each.
  EXPECT_EQ(recorder.live, 90);
  // Nothing lost: every unit packet spans one frame.
  for (const ZvDataPacket& p : recorder.packets) {
    ZvRange r;
    ASSERT_TRUE(ZvDataPacket_frameRange(&p, &r));
    // An interval of 1 means that the range runs from the frame before the packet to the packet's
    // own frame.
    EXPECT_EQ(ZvRange_interval(&r), 1);
    EXPECT_EQ(r.last, ZvDataPacket_packetCounter(&p));
  }
}

// The network rate of a master: listed highest first for both identifiers, written as
// the master-rate entry with the status word, read back, and the rate the units send at.
TEST_F(WirelessTest, NetworkRateSetsTheUnitsRate) {
  // These are the divisors of 120 in descending order.
  const std::vector<int32_t> divisors = {120, 60, 40, 30, 24, 20, 15, 12, 10, 8, 6, 5, 4, 3, 2, 1};
  // The list has to be the same for identifier 0 and for the master-rate identifier.
  for (ZvDataIdentifier id : {ZvDataIdentifier(0), ZvDataIdentifier(ZV_DID_WIRELESS_MASTER_RATE)}) {
    ZvIntArray rates;
    ZvDevice_supportedUpdateRates(master, id, &rates);
    EXPECT_EQ(std::vector<int32_t>(rates.begin(), rates.end()), divisors) << id;
  }
  connectUnits();
  for (int rate : {60, 30}) {
    SCOPED_TRACE(rate);
    ZvOutputConfigurationArray config;
    // The read-back below compares entry by entry, so the master has to keep both entries in this
    // order.
    const ZvOutputConfiguration entries[2] = {{ZV_DID_WIRELESS_MASTER_RATE, uint16_t(rate)},
                                              {ZV_DID_STATUS_WORD, uint16_t(rate)}};
    for (const ZvOutputConfiguration& e : entries) ZvArray_append(&config, &e);
    ASSERT_TRUE(ZvDevice_setOutputConfiguration(master, &config));
    ZvOutputConfigurationArray back;
    ZvDevice_outputConfiguration(master, &back);
    ASSERT_EQ(back.count(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(back[i].dataIdentifier, entries[i].dataIdentifier);
      EXPECT_EQ(back[i].frequency, rate);
    }
    EXPECT_EQ(ZvDevice_updateRate(master), rate);
    {
      std::lock_guard<std::mutex> l(recorder.mutex);
      // The second pass counts from zero. The inner scope frees the mutex before measuring starts,
      // since the packet callbacks need it.
      recorder.packets.clear();
      recorder.counters.clear();
      recorder.live = 0;
    }
    ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
    // One simulated second, so each unit sends as many packets as the rate says: 180 in total at
    // 60 Hz, 90 at 30 Hz.
    for (int i = 0; i < 10; ++i) ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> l(recorder.mutex);
      return recorder.live >= 3 * rate;
    }));
    ASSERT_TRUE(ZvDevice_gotoConfig(master));
    std::lock_guard<std::mutex> l(recorder.mutex);
    EXPECT_EQ(recorder.live, 3 * rate);
    for (ZvDevice* u : units) EXPECT_EQ(recorder.counters[ZvDevice_deviceId(u).number].size(), size_t(rate));
    for (const ZvDataPacket& p : recorder.packets) {
      // The master's list names only its rate and the status word, yet the packets of the units
      // bring orientation and calibrated data.
      EXPECT_TRUE(ZvDataPacket_containsOrientation(&p));
      EXPECT_TRUE(ZvDataPacket_containsCalibratedData(&p));
    }
  }
  // A rate the master does not list is refused.
  ZvOutputConfigurationArray bad;
  // 7 does not divide 120, so it is not among the listed rates.
  const ZvOutputConfiguration odd = {ZV_DID_WIRELESS_MASTER_RATE, 7};
  ZvArray_append(&bad, &odd);
  EXPECT_FALSE(ZvDevice_setOutputConfiguration(master, &bad));
}

// Connected units take the orientation commands as a device on its own port does.
TEST_F(WirelessTest, UnitsTakeOrientationCommands) {
  connectUnits();
  for (ZvDevice* u : units) {
    EXPECT_EQ(ZvDevice_setNoRotation(u, 6), 1);
    EXPECT_EQ(ZvDevice_resetOrientation(u, ZV_RESET_HEADING), 1);
    EXPECT_EQ(ZvDevice_resetOrientation(u, ZV_RESET_DEFAULT_ALIGNMENT), 1);
    // A reset method the unit does not accept is answered with 0, while the calls above return 1.
    EXPECT_EQ(ZvDevice_resetOrientation(u, 8), 0);
  }
}

// Slow writes: a battery request, which does not wait for its answer, returns only after
// its frame was written.
TEST_F(WirelessTest, SlowWritesHoldTheWriter) {
  connectUnits();
  // The last field is the delay in milliseconds that the timing check below expects.
  const ZvSimFault slow{ZV_SIM_FAULT_SLOW_WRITES, 0, 300};
  ASSERT_EQ(ZvSimulator_injectFault("sim:3", &slow), 1);
  // Measures real time with the steady clock, because the simulated clock stands still during the
  // call and a change of the system time must not distort the result.
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZvDevice_requestBatteryLevel(units[0]));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  // Only a lower bound: a busy machine may take longer, but a shorter time would mean the call
  // returned before its frame was written.
  EXPECT_GE(timed(), 300);
  // A delay of 0 ends the fault.
  const ZvSimFault end{ZV_SIM_FAULT_SLOW_WRITES, 0, 0};
  ASSERT_EQ(ZvSimulator_injectFault("sim:3", &end), 1);
  EXPECT_TRUE(ZvDevice_requestBatteryLevel(units[0]));
}

// A handler that holds the dispatcher in its second live-data call, while the other
// units' packets of that sample wait in the queue.
class StalledHandlerTest : public WirelessTest {
 protected:
  struct Stall : ZvCallback {
    void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override {
      // Only the second call sleeps. With three units it falls within the first sample, after one
      // packet was handled and before the third.
      if (++calls == 2) ZvTime_msleep(300);
    }
    std::atomic<int> calls{0};
  } stall;  // outlives the control
};

TEST_F(StalledHandlerTest, PacketsThatArrivedInTimeStayInTheirSet) {
  connectUnits();
  // Added beside the recorder, which goes on collecting packets and sets.
  ZvControl_addCallbackHandler(control, stall.callbackTable(), 1);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);  // 30 samples at 60 Hz
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.live >= 90;
  }));
  ASSERT_TRUE(ZvDevice_gotoConfig(master));
  // The sets of the last samples are completed by packets already delivered.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    size_t units = 0;
    for (const auto& s : recorder.allSets) units += s.first;
    // Adds up the units over the sets instead of counting sets, so the wait also ends if a sample
    // was split. The check for exactly 30 sets of three then fails at once rather than by a
    // timeout.
    return units >= 90;
  }));
  std::lock_guard<std::mutex> l(recorder.mutex);
  EXPECT_EQ(recorder.allSets.size(), 30u);
  for (const auto& s : recorder.allSets) EXPECT_EQ(s.first, 3u);
}

class FlushingTest : public WirelessTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which passes it on when it configures the world. At 0.05 about 18
    // of the 360 packets are expected to be lost.
    dropRate = 0.05;
    WirelessTest::SetUp();
  }
};

TEST_F(FlushingTest, EveryLostPacketComesBackWhenRecordingStops) {
  connectUnits();
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  // The recording starts before the clock moves on, so it covers every sample that is checked
  // below.
  const std::string path = startRecordingIntoTempFile(master);
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 20; ++i) ZvSimulator_advance(100);  // 120 samples per unit
  // Every sample the radio did not lose has been delivered live.
  ASSERT_TRUE(deliveredSoFar(master, recorder));
  // The live count is copied under the lock and fixed here, to tell later how many packets have to
  // come back.
  const int expectedLive = [&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.live;
  }();
  ASSERT_GT(expectedLive, 0);
  EXPECT_LT(expectedLive, 360);  // the radio lost some
  EXPECT_GT(recorder.missed.load(), 0);

  // Stopping: the master resends what it kept, in state 5 with "flushing" progress.
  ASSERT_TRUE(ZvDevice_stopRecording(master));
  EXPECT_FALSE(zvapi::flushBufferedData(master));  // nothing left
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // Done means two things: all 360 packets are in, live or flushed, and the last progress report
    // has reached its total.
    return recorder.live + recorder.buffered >= 360 && !recorder.flushing.empty() &&
           recorder.flushing.back().first == recorder.flushing.back().second;
  }));
  EXPECT_TRUE(ZvDevice_closeLogFile(master));
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // Exactly the lost packets come back; one that had arrived live must not be sent again.
    EXPECT_EQ(recorder.buffered, 360 - expectedLive);
    EXPECT_GT(recorder.flushing.front().first, 0);  // from the first packet on
    EXPECT_EQ(recorder.flushing.back().second, recorder.buffered);
    bool sawFlushing = false;
    // The state is passed through while flushing and is over by now, so it is looked up in the
    // recorded history.
    for (auto& s : recorder.states) sawFlushing |= s.first == ZV_DEVICE_STATE_FLUSHING;
    EXPECT_TRUE(sawFlushing);
    // Sorted by sample counter, every unit's packets run without a gap or a repeat.
    ASSERT_EQ(recorder.counters.size(), 3u);
    for (auto& entry : recorder.counters) {
      std::vector<int64_t> c = entry.second;
      std::sort(c.begin(), c.end());
      ASSERT_EQ(c.size(), 120u) << std::hex << entry.first;
      // Compared relative to the smallest counter, so the test does not depend on where counting
      // starts.
      for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i], c[0] + static_cast<int64_t>(i));
    }
  }
  // Ending the recording does not end the measurement.
  EXPECT_EQ(ZvDevice_deviceState(master), ZV_DEVICE_STATE_MEASUREMENT);
  std::remove(path.c_str());
}

// Unit packets name their frame range, and the increments of a live packet span it.
class UnitFrameRangeTest : public WirelessTest {
 protected:
  // Builds its own world and does not call WirelessTest::SetUp, because the output list and the
  // noise have to be set before the world is configured.
  void SetUp() override {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    for (int i = 0; i < w.deviceCount; ++i) {
      ZvSimDeviceConfig& d = w.devices[i];
      if (std::strcmp(d.port, "sim:3") != 0) continue;
      // Without random loss only the injected faults drop samples, and without orientation noise
      // the increments can be compared closely with the orientations.
      d.dropRate = 0;
      d.oriNoise = 0;
      d.outputCount = 0;
      for (ZvDataIdentifier id : {ZvDataIdentifier(ZV_DID_PACKET_COUNTER), ZvDataIdentifier(ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64),
                                  ZvDataIdentifier(ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64),
                                  ZvDataIdentifier(ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64)}) {
        // Leaves out the two increments when the derived fixture asks for the orientation alone.
        if (!listsIncrements() && id != ZV_DID_PACKET_COUNTER && id != (ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64)) continue;
        d.output[d.outputCount++] = ZvOutputConfiguration{id, uint16_t(id == ZV_DID_PACKET_COUNTER ? 0xFFFF : 60)};
      }
    }
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, recorder.callbackTable(), 1);
    const ZvPortInfo p = simPort("sim:3");
    ASSERT_TRUE(ZvControl_openPort_1(control, &p, 0, 0));
    const ZvDeviceId id = ZvDeviceId_make(0x00C20004);
    master = ZvControl_device(control, &id);
    ASSERT_NE(master, nullptr);
    ZvDevicePtrArray kids;
    ZvDevice_children(master, &kids);
    for (ZvDevice* k : kids) units.push_back(k);
  }
  // Called from SetUp, not from a constructor, so the override of a derived fixture takes effect.
  virtual bool listsIncrements() const { return true; }
  // The first unit's live packets.
  std::vector<ZvDataPacket> firstUnitPackets() {
    std::lock_guard<std::mutex> l(recorder.mutex);
    std::vector<ZvDataPacket> out;
    for (const ZvDataPacket& p : recorder.packets)
      if (p.deviceId.number == 0x00B4000A) out.push_back(p);
    return out;
  }
  // Reads the four values in the order w, x, y, z, and starts from zeros in case the packet does
  // not hold the identifier.
  static ZvQuaternion quaternion(const ZvDataPacket& p, ZvDataIdentifier id) {
    double v[4] = {0, 0, 0, 0};
    ZvDataPacket_values(&p, id, v, 4);
    return ZvQuaternion{v[0], v[1], v[2], v[3]};
  }
};

TEST_F(UnitFrameRangeTest, RangesStepOverLostSamplesAndIncrementsSpanThem) {
  connectUnits();
  // Slot 1 loses the samples with counters 5, 9, 10 and 11.
  for (int counter : {5, 9, 10, 11}) {
    const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  }
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);  // 30 samples at 60 Hz
  // Every unit's packets of the 30 samples are in (the first unit's are not the last).
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // The first unit delivers 30 - 4 = 26 packets, the other two 30 each.
    return recorder.packets.size() >= 26u + 2 * 30u;
  }));
  ASSERT_TRUE(ZvDevice_gotoConfig(master));
  const std::vector<ZvDataPacket> packets = firstUnitPackets();
  ASSERT_EQ(packets.size(), 26u);
  int stepped = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const ZvDataPacket& p = packets[i];
    ZvRange range;
    ASSERT_TRUE(ZvDataPacket_frameRange(&p, &range));
    const int counter = ZvDataPacket_packetCounter(&p);
    EXPECT_EQ(range.last, counter);
    // A range starts where the previous live packet ended. The first packet has none, so its range
    // starts one frame earlier; adding 0xFFFF and masking subtracts one modulo 65536, so counter 0
    // would give 65535.
    EXPECT_EQ(range.first, i == 0 ? (counter + 0xFFFF) & 0xFFFF : ZvDataPacket_packetCounter(&packets[i - 1]));
    const int interval = ZvRange_interval(&range);
    // After the loss of 5 the packet 6 spans 4 to 6, so 2 frames; after the loss of 9, 10 and 11
    // the packet 12 spans 8 to 12, so 4.
    EXPECT_EQ(interval, counter == 6 ? 2 : counter == 12 ? 4 : 1) << counter;
    if (i == 0) continue;
    // The increment is the rotation from the previous live packet's orientation to this one's.
    const ZvQuaternion q0 = quaternion(packets[i - 1], ZV_DID_QUATERNION), q1 = quaternion(p, ZV_DID_QUATERNION);
    const ZvQuaternion dq = quaternion(p, ZV_DID_DELTA_Q);
    // conj(q0) * q1
    const double w = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    const double x = q0.w * q1.x - q0.x * q1.w - q0.y * q1.z + q0.z * q1.y;
    const double y = q0.w * q1.y + q0.x * q1.z - q0.y * q1.w - q0.z * q1.x;
    const double z = q0.w * q1.z - q0.x * q1.y + q0.y * q1.x - q0.z * q1.w;
    // A quaternion and its negative are the same rotation, so the expected one is turned to a
    // non-negative w before the components are compared.
    const double sign = w < 0 ? -1 : 1;
    EXPECT_NEAR(dq.w, sign * w, 1e-6) << counter;
    EXPECT_NEAR(dq.x, sign * x, 1e-6) << counter;
    EXPECT_NEAR(dq.y, sign * y, 1e-6) << counter;
    EXPECT_NEAR(dq.z, sign * z, 1e-6) << counter;
    if (interval > 1) ++stepped;
  }
  // Only the packets with counters 6 and 12 follow a loss.
  EXPECT_EQ(stepped, 2);
  // The other units lost nothing.
  std::lock_guard<std::mutex> l(recorder.mutex);
  EXPECT_EQ(recorder.packets.size(), 26u + 2 * 30u);
}

// KTc2 units send the increments with their orientation when the output lists only the
// orientation: over the frame range, the velocity increment with them.
class UnitIncrementsUnlistedTest : public UnitFrameRangeTest {
 protected:
  bool listsIncrements() const override { return false; }
};

TEST_F(UnitIncrementsUnlistedTest, OrientationBringsTheIncrementsOfTheFrameRange) {
  connectUnits();
  // Three losses in a row: packet 8 then spans 4 to 8, the one range of four frames counted below.
  for (int counter : {5, 6, 7}) {
    const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  }
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);
  // 30 samples less the three lost ones.
  ASSERT_TRUE(waitFor([&] { return firstUnitPackets().size() >= 27; }));
  ASSERT_TRUE(ZvDevice_gotoConfig(master));
  const std::vector<ZvDataPacket> packets = firstUnitPackets();
  ASSERT_EQ(packets.size(), 27u);
  int spanned = 0;
  for (size_t i = 1; i < packets.size(); ++i) {
    const ZvDataPacket& p = packets[i];
    ZvRange range;
    ASSERT_TRUE(ZvDataPacket_frameRange(&p, &range));
    ZvSdiData sdi;
    // Has to succeed for each packet after the first, although the output list names no
    // increments.
    ASSERT_TRUE(ZvDataPacket_sdiData(&p, &sdi)) << i;
    const ZvQuaternion q0 = quaternion(packets[i - 1], ZV_DID_QUATERNION), q1 = quaternion(p, ZV_DID_QUATERNION);
    ZvQuaternion inverse, expected;
    ZvQuaternion_inverse(&q0, &inverse);
    // The inverse of the earlier orientation times the later one is the rotation between them,
    // seen from the start of the range.
    ZvQuaternion_multiply(&inverse, &q1, &expected);
    const double sign = expected.w < 0 ? -1 : 1;
    EXPECT_NEAR(sdi.dq.w, sign * expected.w, 1e-6) << i;
    EXPECT_NEAR(sdi.dq.x, sign * expected.x, 1e-6) << i;
    EXPECT_NEAR(sdi.dq.y, sign * expected.y, 1e-6) << i;
    EXPECT_NEAR(sdi.dq.z, sign * expected.z, 1e-6) << i;
    // A unit turning in place: gravity over the range's time, in the frame at its start
    // (sample times are whole microseconds).
    const double up[3] = {0, 0, 9.812 * ZvRange_interval(&range) / 60.0};
    double dv[3];
    // The inverse orientation turns the vertical vector from the world into the unit's frame at
    // the start of the range.
    ZvQuaternion_rotateVector(&inverse, up, dv);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sdi.dv.storage[k], dv[k], 1e-4) << i;
    spanned += ZvRange_interval(&range) == 4;
  }
  EXPECT_EQ(spanned, 1);
}

// "<port>/<slot>" gives a unit's own truth: its noiseless orientation, and the rotation
// its increments integrate to, differ from the other units' and the station's.
TEST_F(UnitFrameRangeTest, UnitTruthFollowsTheUnitsOwnMotion) {
  connectUnits();
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  for (int i = 0; i < 10; ++i) ZvSimulator_advance(100);  // 60 samples per unit
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.packets.size() >= 3 * 60u;
  }));
  ASSERT_TRUE(ZvDevice_gotoConfig(master));
  // The angle of a^-1 b.
  auto angle = [](ZvQuaternion a, const ZvQuaternion& b) {
    a.x = -a.x, a.y = -a.y, a.z = -a.z;
    ZvQuaternion e;
    ZvQuaternion_multiply(&a, &b, &e);
    return 2.0 * std::atan2(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), std::fabs(e.w));
  };
  std::vector<ZvDataPacket> packets;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // Copied so that the long comparison below runs without holding the mutex.
    packets = recorder.packets;
  }
  for (int slot = 1; slot <= 3; ++slot) {
    const uint64_t unit = 0x00B4000A + slot - 1;
    const std::string port = "sim:3/" + std::to_string(slot);
    ZvQuaternion integrated{1, 0, 0, 0};
    int seen = 0;
    ZvSimTruth first{}, t{};
    for (const ZvDataPacket& p : packets) {
      if (p.deviceId.number != unit) continue;
      ASSERT_EQ(ZvSimulator_truth(port.c_str(), p.sampleCounter, &t), 1) << port;
      EXPECT_LT(angle(quaternion(p, ZV_DID_QUATERNION), t.orientation), 1e-9) << port << " " << p.sampleCounter;
      if (seen++ == 0) {
        first = t;
        // Integration starts from the true orientation at the first packet, whose own increment
        // leads up to that moment and is skipped.
        integrated = t.orientation;
        continue;
      }
      const ZvQuaternion dq = quaternion(p, ZV_DID_DELTA_Q), q = integrated;
      // Each increment is multiplied on the right, because it is expressed in the unit's frame at
      // the start of its range.
      ZvQuaternion_multiply(&q, &dq, &integrated);
    }
    EXPECT_EQ(seen, 60) << port;
    // After the loop t still holds the truth at the unit's last packet.
    EXPECT_LT(angle(integrated, t.orientation), 1e-6) << port;
    EXPECT_GT(angle(first.orientation, t.orientation), 0.05) << port;  // it did turn
    // Another slot, and the station itself, moved differently.
    ZvSimTruth other{};
    // Picks the next slot in a circle: 1 gives 2, 2 gives 3, 3 gives 1.
    const std::string next = "sim:3/" + std::to_string(slot % 3 + 1);
    ASSERT_EQ(ZvSimulator_truth(next.c_str(), 60, &other), 1);
    ZvSimTruth own{};
    ASSERT_EQ(ZvSimulator_truth(port.c_str(), 60, &own), 1);
    EXPECT_GT(angle(other.orientation, own.orientation), 1e-3) << port;
  }
  ZvSimTruth t{};
  EXPECT_EQ(ZvSimulator_truth("sim:3", 60, &t), 1);
  // Among them are slots outside 1 to 3, an empty slot, letters, a trailing character, a missing
  // port name and a slot with leading zeros.
  for (const char* bad : {"sim:3/0", "sim:3/4", "sim:3/", "sim:3/x", "sim:3/1x", "sim:9/1", "/1", "sim:3/00001"})
    EXPECT_EQ(ZvSimulator_truth(bad, 60, &t), 0) << bad;
}

// Loaded back, the live packet after a loss holds only its own frame: the file has one
// packet per frame, each with the range (k - 1, k), and its increments compose to what
// the live packets' increments compose to.
TEST_F(UnitFrameRangeTest, LoadedRecordingHoldsEachFrameOnceWithTheIncrementsUnfolded) {
  connectUnits();
  for (int counter : {5, 9, 10, 11}) {
    const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  }
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  const std::string path = startRecordingIntoTempFile(master);
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 5; ++i) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return firstUnitPackets().size() >= 26; }));
  ASSERT_TRUE(ZvDevice_stopRecording(master));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // The four samples lost on the way come back once the recording stops, and the file is closed
    // only after that.
    return recorder.buffered == 4;
  }));
  ASSERT_TRUE(ZvDevice_closeLogFile(master));
  const std::vector<ZvDataPacket> live = firstUnitPackets();

  struct LoadEnd : Recorder {
    void onProgressUpdated(ZvDevice*, int current, int total, const ZvString* id) override {
      // Loading is finished when the progress of this operation reaches its total; other progress
      // is ignored.
      if (std::string(id->c_str()) == "loadLogFile" && current == total) done = true;
    }
    std::atomic<bool> done{false};
  } events;
  // A second control reads the file back, apart from the one that still has the port open. It is
  // destroyed before events, its handler, goes out of scope.
  ZvControl* reader = ZvControl_construct();
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  const ZvString file(path.c_str());
  ASSERT_TRUE(ZvControl_openLogFile(reader, &file));
  const ZvDeviceId stationId = ZvDeviceId_make(0x00C20004), unitId = ZvDeviceId_make(0x00B4000A);
  // Loading is started on the station, and the packets of its unit are then read from the unit.
  ASSERT_TRUE(ZvDevice_loadLogFile(ZvControl_device(reader, &stationId)));
  ASSERT_TRUE(waitFor([&] { return events.done.load(); }));
  ZvDevice* unit = ZvControl_device(reader, &unitId);
  ASSERT_NE(unit, nullptr);
  const int count = ZvDevice_getDataPacketCount(unit);
  // 26 live packets and 4 flushed ones.
  ASSERT_EQ(count, 30);
  // Composition of increments: q ⊗ dq, and v + R(q) dv.
  auto compose = [](ZvQuaternion& q, double v[3], const ZvDataPacket& p) {
    double dq[4], dv[3], turned[3];
    ASSERT_TRUE(ZvDataPacket_values(&p, ZV_DID_DELTA_Q, dq, 4));
    ASSERT_TRUE(ZvDataPacket_values(&p, ZV_DID_DELTA_V, dv, 3));
    ZvQuaternion_rotateVector(&q, dv, turned);
    for (int a = 0; a < 3; ++a) v[a] += turned[a];
    const ZvQuaternion before = q, step{dq[0], dq[1], dq[2], dq[3]};
    ZvQuaternion_multiply(&before, &step, &q);
  };
  ZvQuaternion qFile{1, 0, 0, 0}, qLive{1, 0, 0, 0};
  double vFile[3] = {0, 0, 0}, vLive[3] = {0, 0, 0};
  int64_t first = 0;
  for (int i = 0; i < count; ++i) {
    ZvDataPacket p;
    ASSERT_TRUE(ZvDevice_getDataPacketByIndex(unit, i, &p));
    if (i == 0) first = p.sampleCounter;
    // Flushed packets have to be sorted in among the live ones, without a gap or a repeat.
    ASSERT_EQ(p.sampleCounter, first + i);
    ZvRange range;
    ASSERT_TRUE(ZvDataPacket_frameRange(&p, &range));
    EXPECT_EQ(ZvRange_interval(&range), 1) << p.sampleCounter;
    EXPECT_EQ(range.last, ZvDataPacket_packetCounter(&p));
    // The first frame's increments lead up to the recording; neither side counts them.
    if (i > 0) compose(qFile, vFile, p);
  }
  // Both sums have to start at the same sample, otherwise they would cover different spans.
  ASSERT_EQ(live.front().sampleCounter, first);
  for (size_t i = 1; i < live.size(); ++i) compose(qLive, vLive, live[i]);
  // For unit quaternions the dot product is 1 or -1 when both describe the same rotation, hence
  // the absolute value below.
  const double dot = qFile.w * qLive.w + qFile.x * qLive.x + qFile.y * qLive.y + qFile.z * qLive.z;
  EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(vFile[a], vLive[a], 1e-9) << a;
  // The unit did turn and move over the recording.
  EXPECT_LT(std::fabs(qLive.w), 1.0 - 1e-8);
  ZvControl_destruct(reader);
  std::remove(path.c_str());
}

TEST_F(UnitFrameRangeTest, LostSamplesComeBackWithOneFrameRangesWhenFlushed) {
  connectUnits();
  // Slot 2 loses the one sample with counter 7.
  const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 2, 7};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
  const std::string path = startRecordingIntoTempFile(master);
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 3; ++i) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // 300 ms at 60 Hz are 18 samples for each of three units, less the lost one: 53.
    return recorder.live >= 3 * 18 - 1;
  }));
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    // 0x00B4000B is the unit in slot 2. The scope ends before the recording stops, because the
    // flushed packet's callback needs the mutex.
    const auto& c = recorder.counters[0x00B4000B];
    EXPECT_EQ(std::count(c.begin(), c.end(), 7), 0);
  }
  ASSERT_TRUE(ZvDevice_stopRecording(master));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.buffered == 1;
  }));
  EXPECT_TRUE(ZvDevice_closeLogFile(master));
  std::remove(path.c_str());
  std::lock_guard<std::mutex> l(recorder.mutex);
  // The packet that came back covers only its own frame, from 6 to 7.
  EXPECT_EQ(recorder.flushedRanges, (std::vector<std::pair<int, int>>{{6, 7}}));
}

}  // namespace
