// The mapping session against simulated worlds: scans, the registry, recorded input
// files, destroyed devices, processing requests and the forwarding of device events.
#include <cstdio>
#include <fstream>
#include <functional>

#include "orv_session_support.h"

using namespace orvtest;

namespace {

ZvSimDeviceConfig copyOf(const char* port, const char* newPort) {
  const ZvSimWorld base = baseWorld();
  ZvSimDeviceConfig d = *worldDevice(base, port);
  std::strncpy(d.port, newPort, sizeof d.port - 1);
  return d;
}

// Two single devices on sim:0 and sim:1.
void twoSingles(ZvSimWorld& w) {
  w.deviceCount = 2;
  w.devices[0] = copyOf("sim:0", "sim:0");
  w.devices[1] = copyOf("sim:1", "sim:1");
}

std::vector<uint64_t> registered(ZvOrv& s) {
  std::vector<uint64_t> ids;
  for (OrvInfo* r : s.devices()) ids.push_back(r->m_deviceId.number);
  return ids;
}

class WorldSessionTest : public SessionTest {
 protected:
  std::function<void(ZvSimWorld&)> worldChange;
  void adjustWorld(ZvSimWorld& w) override {
    if (worldChange) worldChange(w);
  }
  // Reconfigures the simulator with a changed world.
  void useWorld(const std::function<void(ZvSimWorld&)>& change) {
    ZvSimWorld w = baseWorld();
    change(w);
    world = w;
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
};

}  // namespace

TEST_F(WorldSessionTest, ScanTable) {
  struct Case {
    const char* name;
    std::function<void(ZvSimWorld&)> world;
    std::function<void(ZvOrv&)> scan;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"no device on any port", [](ZvSimWorld& w) { w.deviceCount = 0; }, [](ZvOrv& s) { s.scanOrvDevices(); }, {}},
      {"station: its three units in child order, not the station", [](ZvSimWorld&) {},
       [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:3")); },
       {0x00B4000A, 0x00B4000B, 0x00B4000C}},
      {"a container that is neither master nor single device is skipped",
       [](ZvSimWorld& w) {
         w.deviceCount = 1;
         w.devices[0] = copyOf("sim:0", "sim:0");
         w.devices[0].id = ZvDeviceId_make(0x00D80001);
       },
       [](ZvOrv& s) { s.scanOrvDevices(); },
       {}},
      {"single port where nothing answers", [](ZvSimWorld&) {}, [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:7")); },
       {}},
      {"custom channel nobody serves", [](ZvSimWorld&) {},
       [](ZvOrv& s) { s.scanOrvDeviceOnCustomChannel(3, 1000, true); },
       {}},
      {"a product-code id is registered", [](ZvSimWorld&) {}, [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:4")); },
       {0x80000005}},
      {"two ports in port order", twoSingles, [](ZvOrv& s) { s.scanOrvDevices(); }, {0x02680001, 0x02880002}},
      {"an empty port record scans all ports", twoSingles, [](ZvOrv& s) { s.scanOrvDevice(ZvPortInfo()); },
       {0x02680001, 0x02880002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useWorld(c.world);
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    c.scan(s);
    ASSERT_TRUE(waitUntil([&] { return events.scanCount() == 1; }));
    s.reset();  // waits for the scan task, so no second report can be under way
    ASSERT_EQ(1u, events.scanCount());
    EXPECT_EQ(c.expected, events.scans[0]);
  }
}

TEST_F(WorldSessionTest, ScanRegistersOpenDevicesOnly) {
  useWorld([](ZvSimWorld& w) {
    twoSingles(w);
    w.deviceCount = 3;
    w.devices[2] = copyOf("sim:0", "sim:2");
    w.devices[2].id = ZvDeviceId_make(0x00D80001);  // skipped kind
  });
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  EXPECT_EQ((std::vector<uint64_t>{0x02680001, 0x02880002}), registered(*s));
  // The skipped device's port was never opened.
  const ZvDeviceId skipped = ZvDeviceId_make(0x00D80001);
  EXPECT_EQ(nullptr, ZvControl_device(s->control(), &skipped));
  EXPECT_EQ(2, ZvControl_deviceCount(s->control()));
  // A new scan starts from an empty list.
  s->scanOrvDevice(portNamed("sim:1"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 2; }));
  EXPECT_EQ((std::vector<uint64_t>{0x02880002}), registered(*s));
}

TEST_F(SessionTest, RegistryLookups) {
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  const ZvDeviceId kta = ZvDeviceId_make(0x02680001), unit = ZvDeviceId_make(0x00B4000B);
  OrvInfo* info = s->getInfo(kta);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(nullptr, info->m_device);
  // Any product code: equality is by device number.
  EXPECT_EQ(info, s->getInfo(ZvDeviceId_make(0x02680001, "KTa-300-A2G4")));
  EXPECT_EQ(0x02680001u, s->master(kta).number);  // a main device is its own master
  EXPECT_EQ(0x00C20004u, s->master(unit).number);
  EXPECT_EQ(0u, s->master(ZvDeviceId_make(0x12345678)).number);
  EXPECT_EQ(nullptr, s->getInfo(ZvDeviceId_make(0x00C20004)));  // the station itself
  // Two records of one device: the first registered one answers.
  s->addDevice(ZvString("second.ktb"), kta);
  EXPECT_EQ(info, s->getInfo(kta));
  EXPECT_NE(nullptr, s->getInfo(ZvString("second.ktb")));
  EXPECT_EQ(nullptr, s->getInfo(ZvString("second")));
  s->removeDevice(info->m_device);
  EXPECT_EQ(s->getInfo(ZvString("second.ktb")), s->getInfo(kta));
}

TEST_F(SessionTest, LoadInputFileTable) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string station = tempFile("station.ktb"), kta = tempFile("kta.ktb"), text = tempFile("text.ktb");
  ASSERT_TRUE(recordFile("sim:3", station));
  ASSERT_TRUE(recordFile("sim:0", kta));
  std::ofstream(text) << "not a log file\n";
  auto s = session();
  const ZvDeviceIdArray none;
  ZvDeviceIdArray found;

  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(station.c_str()), none, found));
  std::vector<uint64_t> ids;
  for (const ZvDeviceId& id : found) ids.push_back(id.number);
  EXPECT_EQ((std::vector<uint64_t>{0x00B4000A, 0x00B4000B, 0x00B4000C}), ids);
  EXPECT_EQ(ids, registered(*s));
  EXPECT_EQ(0x00B4000Cu, s->loadedDeviceId().number);  // the third
  EXPECT_EQ(3u, s->loadedDeviceIds().count());
  EXPECT_STREQ(station.c_str(), s->getInfo(ZvDeviceId_make(0x00B4000B))->m_logFileName.c_str());

  // A wanted list: in the list's order; one naming no device of the file gives 303.
  ZvDeviceIdArray wanted;
  const ZvDeviceId c = ZvDeviceId_make(0x00B4000C), a = ZvDeviceId_make(0x00B4000A), x = ZvDeviceId_make(0x02680001);
  ZvArray_append(&wanted, &c);
  ZvArray_append(&wanted, &x);
  ZvArray_append(&wanted, &a);
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(station.c_str()), wanted, found));
  ASSERT_EQ(2u, found.count());
  EXPECT_EQ(0x00B4000Cu, found[0].number);
  EXPECT_EQ(0x00B4000Au, found[1].number);
  EXPECT_EQ(3u, s->devices().count());  // existing records only gain the file name
  ZvDeviceIdArray onlyX;
  ZvArray_append(&onlyX, &x);
  EXPECT_EQ(ORV_RESULT_NO_DEVICE_FOUND, s->loadInputFile(ZvString(station.c_str()), onlyX, found));
  EXPECT_EQ(0u, found.count());
  EXPECT_EQ(3u, s->devices().count());

  // Not a log file, or no file: the interface's own code, nothing registered.
  const ZvResultValue bad = s->loadInputFile(ZvString(text.c_str()), none, found);
  EXPECT_NE(ZV_RESULT_OK, bad);
  EXPECT_NE(ORV_RESULT_NO_DEVICE_FOUND, bad);
  EXPECT_NE(ZV_RESULT_OK, s->loadInputFile(ZvString(tempFile("missing.ktb").c_str()), none, found));
  EXPECT_EQ(3u, s->devices().count());
  EXPECT_EQ(0x00B4000Au, s->loadedDeviceId().number);

  // A KTa recording with field and orientation registers its device.
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(kta.c_str()), none, found));
  EXPECT_EQ(0x02680001u, s->loadedDeviceId().number);
  EXPECT_EQ(nullptr, s->getInfo(x)->m_device);
  std::remove(station.c_str());
  std::remove(kta.c_str());
  std::remove(text.c_str());
}

TEST_F(WorldSessionTest, KtaRecordingWithoutFieldOrOrientationIsRefused) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  for (const uint16_t dropped : {uint16_t(ZV_DID_MAGNETIC_FIELD), uint16_t(ZV_DID_QUATERNION)}) {
    SCOPED_TRACE(dropped);
    useWorld([dropped](ZvSimWorld& w) {
      ZvSimDeviceConfig* d = worldDevice(w, "sim:0");
      int n = 0;
      for (int i = 0; i < d->outputCount; ++i)
        if ((d->output[i].dataIdentifier & 0xFFF0) != dropped) d->output[n++] = d->output[i];
      d->outputCount = n;
    });
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    const std::string path = tempFile("partial.ktb");
    ASSERT_TRUE(recordFile("sim:0", path));
    ZvOrv s;
    s.addDevice(ZvString("other.ktb"), ZvDeviceId_make(0x0268AAAA));
    ZvDeviceIdArray found;
    const ZvDeviceId before = s.loadedDeviceId();
    EXPECT_EQ(ORV_RESULT_NO_ANSWER, s.loadInputFile(ZvString(path.c_str()), ZvDeviceIdArray(), found));
    EXPECT_EQ(before.number, s.loadedDeviceId().number);
    EXPECT_EQ(1u, s.devices().count());
    std::remove(path.c_str());
  }
}

TEST_F(SessionTest, LiveDeviceFoundInAFileKeepsItsRecord) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string path = tempFile("live.ktb");
  ASSERT_TRUE(recordFile("sim:0", path));
  auto s = session();
  s->scanOrvDevice(portNamed("sim:0"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  OrvInfo* live = s->getInfo(ZvDeviceId_make(0x02680001));
  ASSERT_NE(nullptr, live);
  ZvDevice* device = live->m_device;
  ZvDeviceIdArray found;
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(path.c_str()), ZvDeviceIdArray(), found));
  EXPECT_EQ(1u, s->devices().count());
  EXPECT_EQ(live, s->getInfo(ZvDeviceId_make(0x02680001)));
  EXPECT_EQ(device, live->m_device);
  EXPECT_STREQ(path.c_str(), live->m_logFileName.c_str());
  std::remove(path.c_str());
}

TEST_F(SessionTest, DestroyedDeviceIsReportedOnceAndLeavesTheList) {
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  const size_t before = s->devices().count();
  const ZvDeviceId kta = ZvDeviceId_make(0x02680001);
  OrvInfo* info = s->getInfo(kta);
  ASSERT_NE(nullptr, info);
  // Other state changes leave the list alone.
  ASSERT_TRUE(ZvDevice_gotoMeasurement(info->m_device));
  ASSERT_TRUE(ZvDevice_gotoConfig(info->m_device));
  EXPECT_EQ(before, s->devices().count());
  const ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 1, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &pull));
  ASSERT_TRUE(waitUntil([&] { return !client.errorList().empty(); }));
  EXPECT_EQ(nullptr, s->getInfo(kta));
  EXPECT_EQ(before - 1, s->devices().count());
  // The retired record stays readable until the next reset.
  EXPECT_EQ(0x02680001u, info->m_deviceId.number);
  s.reset();  // destroyed: the control's dispatcher is joined, nothing more can arrive
  const auto errors = client.errorList();
  size_t destroyed = 0;
  for (const auto& e : errors)
    if (e.device == 0x02680001u) {
      ++destroyed;
      EXPECT_EQ(ORV_RESULT_DEVICE_DESTROYED, e.code);
      EXPECT_EQ("", e.text);
    }
  EXPECT_EQ(1u, destroyed);
}

TEST_F(SessionTest, LifetimeAndNetworkScanning) {
  EXPECT_FALSE(brioNetworkScanningEnabled());
  {
    ZvOrv s;
    EXPECT_TRUE(brioNetworkScanningEnabled());
    s.reset();  // fresh: returns at once
    s.reset();
    EXPECT_EQ(0u, s.loadedDeviceId().number);
    EXPECT_EQ(0u, s.loadedDeviceIds().count());
    const ZvVersion v = ZvOrv::version();
    EXPECT_EQ(2019, v.major);
    EXPECT_EQ(95750, v.repositoryRevision);
    EXPECT_STREQ("built on 2019-10-11", v.extra.c_str());
  }
  EXPECT_FALSE(brioNetworkScanningEnabled());
}

TEST_F(SessionTest, ProcessingRequestsEachReport) {
  auto s = session();
  const ZvDeviceId a = ZvDeviceId_make(0x02680001), b = ZvDeviceId_make(0x02880002);
  s->addDevice(ZvString("a.ktb"), a);
  s->addDevice(ZvString("b.ktb"), b);
  EXPECT_FALSE(s->startProcessing(ZvDeviceId_make(0x1234)));
  ZvDeviceIdArray ids;
  const ZvDeviceId unknown = ZvDeviceId_make(0x1234);
  for (const ZvDeviceId& id : {a, unknown, a, b}) ZvArray_append(&ids, &id);
  EXPECT_TRUE(s->startProcessing(ids));
  EXPECT_TRUE(s->startProcessing(ZvDeviceIdArray()));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 3; }));
  s->reset();
  std::lock_guard<std::mutex> l(client.mutex);
  ASSERT_EQ(3u, client.done.size());
  ASSERT_EQ(3u, client.errors.size());
  size_t forA = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ZvOrvResultFailed, client.done[i].second);
    EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, client.errors[i].code);  // no such files
    EXPECT_EQ("Not enough data in file", client.errors[i].text);
    forA += client.done[i].first == a.number;
  }
  EXPECT_EQ(2u, forA);
}

TEST_F(SessionTest, DeviceEventsAreForwarded) {
  auto s = session();
  s->scanOrvDevice(portNamed("sim:3"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  ZvDevicePtrArray units;
  const zorvek::List<OrvInfo*> records = s->devices();
  for (size_t i = records.count(); i-- > 0;) ZvArray_append(&units, &records[i]->m_device);
  ZvDataPacketPtrArray packets;
  ZvArray_resize(&packets, 3);
  s->callbackTable()->m_onAllLiveDataAvailable(s->callbackTable(), &units, &packets);
  ZvByteArray data;
  ZvArray_assign(&data, 4, "raw\x01");
  s->callbackTable()->m_onTransmissionRequest(s->callbackTable(), 5, &data);
  std::lock_guard<std::mutex> l(client.mutex);
  ASSERT_EQ(1u, client.liveSets.size());
  EXPECT_EQ((std::vector<uint64_t>{0x00B4000C, 0x00B4000B, 0x00B4000A}), client.liveSets[0].first);
  EXPECT_EQ(3u, client.liveSets[0].second);
  ASSERT_EQ(1u, client.transmissions.size());
  EXPECT_EQ(5, client.transmissions[0].first);
  EXPECT_EQ(std::string("raw\x01", 4), client.transmissions[0].second);
}

TEST(DeviceTypeOrv, Table) {
  struct Case {
    ZvDeviceId in;
    uint64_t number;
    const char* productCode;
  };
  const Case cases[] = {
      {ZvDeviceId_make(0x0360005B, "KTb-200"), 0x03600000, "KTb-200"},
      {ZvDeviceId_make(0x0360005B), 0x03600000, ""},
      {ZvDeviceId_make(0x80000005, "KTa-630-A3G6", 0x0100, 7), 0x80000000, "KTa-630"},
      {ZvDeviceId_make(0x80000009, "Other-9-A1", 0x0200, 3), 0x80000009, "Other-9-A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productCode);
    const ZvDeviceId out = deviceTypeOrv(c.in);
    EXPECT_EQ(c.number, out.number);
    EXPECT_STREQ(c.productCode, out.productCode);
    if (c.number == 0x80000009) {
      EXPECT_EQ(c.in.hardwareVersion, out.hardwareVersion);  // unchanged
      EXPECT_EQ(c.in.variant, out.variant);
    } else {
      EXPECT_EQ(0, out.hardwareVersion);
      EXPECT_EQ(0u, out.variant);
    }
  }
}
