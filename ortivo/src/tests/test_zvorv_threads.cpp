// The session's lifetime against its tasks and the interface's threads: destroying or
// resetting it while a scan runs, while processing tasks run (one device twice) and
// while the simulator pulls ports.
#include <thread>

#include "orv_session_support.h"

using namespace orvtest;

TEST_F(SessionTest, DestroyOrResetWhileScanning) {
  for (int round = 0; round < 6; ++round) {
    ClientEvents events;
    std::unique_ptr<ZvOrv> s(new ZvOrv);
    s->addCallbackHandler(&events, false);
    s->scanOrvDevices();
    if (round % 2) {
      // A new scan waits for the running one, then starts from an empty list.
      s->scanOrvDevice(portNamed("sim:0"));
      ASSERT_TRUE(waitUntil([&] { return events.scanCount() >= 1 && s->devices().count() == 1; }));
    }
    if (round % 3 == 0) s->reset();
    s.reset();
    EXPECT_LE(events.scanCount(), 2u);
  }
}

TEST_F(SessionTest, DestroyOrResetWhileProcessing) {
  for (int round = 0; round < 6; ++round) {
    ClientEvents events;
    std::unique_ptr<ZvOrv> s(new ZvOrv);
    s->addCallbackHandler(&events, false);
    const ZvDeviceId a = ZvDeviceId_make(0x02680001), b = ZvDeviceId_make(0x02880002);
    s->addDevice(ZvString("a.ktb"), a);
    s->addDevice(ZvString("b.ktb"), b);
    ZvDeviceIdArray ids;
    for (const ZvDeviceId& id : {a, a, b, a}) ZvArray_append(&ids, &id);
    s->startProcessing(ids);
    if (round % 2) s->reset();
    s.reset();
    EXPECT_LE(events.doneCount(), 4u);
  }
}

TEST_F(SessionTest, ClientReadsWhilePortsArePulled) {
  ClientEvents events;
  std::unique_ptr<ZvOrv> s(new ZvOrv);
  s->addCallbackHandler(&events, false);
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return events.scanCount() == 1; }));
  const size_t before = s->devices().count();
  ASSERT_GE(before, 3u);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (uint64_t n : {0x02680001u, 0x02880002u, 0x00B4000Au}) {
        OrvInfo* info = s->getInfo(ZvDeviceId_make(n));
        if (info) (void)info->m_deviceId.number;
        (void)s->master(ZvDeviceId_make(n));
      }
      std::this_thread::yield();
    }
  });
  const ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 1, 0};
  // The reader is joined before any failure ends the test.
  const bool pulled = ZvSimulator_injectFault("sim:0", &pull) && ZvSimulator_injectFault("sim:1", &pull) &&
                      waitUntil([&] { return s->devices().count() == before - 2; }, 120) &&
                      ZvSimulator_injectFault("sim:3", &pull);
  // Destroyed while the station's units may still be going.
  stop = true;
  reader.join();
  ASSERT_TRUE(pulled);
  s.reset();
  size_t destroyed = 0;
  for (const auto& e : events.errorList()) destroyed += e.code == ORV_RESULT_DEVICE_DESTROYED;
  EXPECT_EQ(before, destroyed);  // every device once: pulled, or closed with the session
}
