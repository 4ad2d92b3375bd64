// The library bridge: callbacks made on other threads arrive as signals on the main
// thread with copies of their arguments; live sets own their packet copies; nothing is
// delivered once the bridge is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>

#include "orvcontrol.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "orvcontrol_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// Runs f on a thread of its own and waits for it.
template <class F>
void onOtherThread(F f) {
  std::thread t(f);
  t.join();
}

ZvDeviceIdArray ids(std::initializer_list<uint64_t> numbers) {
  ZvDeviceIdArray a;
  for (uint64_t n : numbers) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    ZvArray_append(&a, &id);
  }
  return a;
}

class OrvControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    ZvSimulator_reset();
  }
};

}  // namespace

TEST_F(OrvControlTest, CallbacksBecomeSignalsOnTheMainThread) {
  OrvControl bridge;
  ASSERT_NE(nullptr, bridge.handle());
  EXPECT_EQ(2019, bridge.version().major);
  EXPECT_STREQ("built on 2019-10-11", bridge.version().extra.c_str());
  QSignalSpy scans(&bridge, &OrvControl::scanDone), done(&bridge, &OrvControl::orvDone),
      errors(&bridge, &OrvControl::error);
  std::atomic<bool> onMain{true};
  QObject::connect(&bridge, &OrvControl::orvDone, [&] { onMain = QThread::currentThread() == app().thread(); });
  ZvOrvCallbackPlainC* table = &bridge;
  onOtherThread([&] {
    const ZvDeviceIdArray none;
    table->onScanDone(table, &none);
    table->onOrvDone(table, ZvDeviceId_make(0x02680001), ZvOrvResultGood);
    const ZvString text("Failed to go to config.");
    table->onOrvError(table, ZvDeviceId_make(7), 314, &text);
    table->onOrvError(table, ZvDeviceId_make(8), 259, nullptr);
  });
  EXPECT_EQ(0, scans.count());  // nothing is emitted on the library's thread
  QCoreApplication::sendPostedEvents(&bridge);
  ASSERT_EQ(1, scans.count());
  EXPECT_EQ(0u, scans[0][0].value<ZvDeviceIdArray>().count());
  ASSERT_EQ(1, done.count());
  EXPECT_EQ(0x02680001u, done[0][0].value<ZvDeviceId>().number);
  EXPECT_EQ(ZvOrvResultGood, done[0][1].value<ZvOrvResultValue>());
  EXPECT_TRUE(onMain);
  ASSERT_EQ(2, errors.count());
  EXPECT_EQ(314, errors[0][1].value<ZvResultValue>());
  EXPECT_STREQ("Failed to go to config.", errors[0][2].value<ZvString>().c_str());
  EXPECT_STREQ("", errors[1][2].value<ZvString>().c_str());
}

TEST_F(OrvControlTest, LiveSetsOwnTheirPacketCopies) {
  OrvControl bridge;
  std::vector<std::pair<std::vector<uint64_t>, int>> seen;
  QObject::connect(&bridge, &OrvControl::allLiveDataAvailable, [&](ZvDeviceIdArray d, OrvPacketHash p) {
    std::vector<uint64_t> n;
    for (const ZvDeviceId& id : d) n.push_back(id.number);
    seen.push_back({n, p.size()});
    for (ZvDataPacket* packet : p) EXPECT_NE(nullptr, packet);
  });
  ZvOrvCallbackPlainC* table = &bridge;
  onOtherThread([&] {
    ZvDataPacket a, b;
    ZvDataPacketPtrArray packets;
    ZvDataPacket* pa = &a;
    ZvDataPacket* pb = &b;
    ZvArray_append(&packets, &pa);
    ZvArray_append(&packets, &pb);
    ZvDeviceIdArray two = ids({0xB4000A, 0xB4000B});
    table->onAllLiveDataAvailable(table, &two, &packets);
    // Mismatched lengths, a repeated id and a null packet: no crash, no leak.
    ZvDeviceIdArray three = ids({1, 1, 2});
    table->onAllLiveDataAvailable(table, &three, &packets);
    ZvDataPacket* none = nullptr;
    ZvArray_append(&packets, &none);
    ZvDeviceIdArray more = ids({1, 2, 3});
    table->onAllLiveDataAvailable(table, &more, &packets);
  });
  QCoreApplication::sendPostedEvents(&bridge);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ((std::vector<uint64_t>{0xB4000A, 0xB4000B}), seen[0].first);
  EXPECT_EQ(2, seen[0].second);
  EXPECT_EQ(1, seen[1].second);  // id 1 twice: its last packet
  EXPECT_EQ(2, seen[2].second);  // the null packet skipped
}

TEST_F(OrvControlTest, NothingArrivesAfterTheBridgeIsGone) {
  int delivered = 0;
  {
    OrvControl bridge;
    QObject::connect(&bridge, &OrvControl::orvDone, [&] { ++delivered; });
    ZvOrvCallbackPlainC* table = &bridge;
    onOtherThread([&] { table->onOrvDone(table, ZvDeviceId_make(1), ZvOrvResultBad); });
    // A real scan on the session as well, still running or queued when the bridge goes.
    ZvOrv_scanOrvDevices(bridge.handle());
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(0, delivered);
}
