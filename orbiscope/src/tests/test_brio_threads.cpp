// Wrapper requests from a worker thread while the GUI thread requests, releases and
// deletes the same wrappers, with live data flowing.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

#include "brio_test_helpers.h"

namespace {

using BrioThreadsTest = BrioFixture;

TEST_F(BrioThreadsTest, WorkerRequestsWhileTheGuiThreadReleasesAndDeletes) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  const ZvDeviceId ids[] = {briotestId(kSim0), briotestId(kSim1)};
  std::atomic<int> packets{0};
  {
    // The requester ends with this block and gives back its request, but the device goes on
    // measuring, so data flows during the whole race.
    BrioDeviceRequester r(*control, ids[0]);
    ASSERT_TRUE(r.device()->gotoMeasurement());
  }
  std::atomic<bool> done{false};
  std::atomic<int> workerValid{0};
  std::thread worker([&] {
    for (int i = 0; i < 400; ++i) {
      // Lives for one round only, so the worker requests and releases a wrapper 400 times,
      // alternating between the two devices.
      BrioDeviceRequester r(*control, ids[i % 2]);
      if (r.isValid() && r.device()->updateRate() > 0 && !r.device()->productCode().isEmpty()) ++workerValid;
      control->isVizAndLogAllowedForDevice(ids[i % 2]);
      control->requestBatteryLevel(ids[i % 2]);
    }
    done = true;
  });
  int guiRounds = 0;
  // Runs as long as the worker does, and at least 50 rounds if the worker is quicker.
  while (!done || guiRounds < 50) {
    BrioDevice* d = control->requestDevice(ids[guiRounds % 2]);
    QObject::connect(d, &BrioCallback::postProcessed, [&](const ZvDataPacket&) { ++packets; });
    QCoreApplication::processEvents();
    // Hits rounds 3, 10, 17 and so on; as 7 is odd, both devices get their turn. The request is
    // still held here, so the wrapper must stay usable until the release on the next line.
    if (guiRounds % 7 == 3) control->deleteDevice(d->deviceId());
    control->releaseDevice(*d);
    QCoreApplication::processEvents();
    ++guiRounds;
    if (guiRounds > 100000) break;
  }
  // The worker uses locals of this test by reference, so it must have ended before the counts are
  // checked.
  worker.join();
  ASSERT_TRUE(briotestWait([&] { return control->requestCount(ids[0]) == 0 && control->requestCount(ids[1]) == 0; }));
  QCoreApplication::processEvents();
  EXPECT_GT(workerValid.load(), 0);
  // Every wrapper is gone; a new request works as before.
  EXPECT_EQ(control->getExistingDevice(ids[0]), nullptr);
  EXPECT_EQ(control->getExistingDevice(ids[1]), nullptr);
  BrioDeviceRequester again(*control, ids[0]);
  EXPECT_TRUE(again.isValid());
  EXPECT_EQ(control->requestCount(ids[0]), 1);
  again.device()->gotoConfig();
}

}  // namespace
