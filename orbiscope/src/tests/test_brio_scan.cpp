// The hardware scan thread and the control's scan signals on the simulated ports.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "brio_test_helpers.h"
#include "brioscanforhardwarethread.h"

namespace {

using BrioScanTest = BrioFixture;

// Scans a fixed list of simulated ports; the probe asks for an abort after the first.
class ListScan : public BrioScanForHardwareThread {
 public:
  // An abortAfter of 0 means no abort: probes is incremented before it is compared, so it is at
  // least 1 by then.
  ListScan(ZvControl* c, std::vector<std::string> names, int abortAfter)
      : BrioScanForHardwareThread(c, QString(), 0), m_names(std::move(names)), m_abortAfter(abortAfter) {}
  int probes = 0;

 protected:
  // Replaces the port search with the given names, in the given order, so the expected signals are
  // known in advance.
  std::vector<ZvPortInfo> ports() override {
    std::vector<ZvPortInfo> out;
    for (const std::string& n : m_names) out.push_back(briotestPort(n.c_str()));
    return out;
  }
  bool probe(ZvPortInfo&, bool) override {
    // The abort is requested from inside the probe, yet the probe still reports success. The port
    // in hand is therefore finished, and the request takes effect before the next one.
    if (++probes == m_abortAfter) abort();
    return true;
  }

 private:
  std::vector<std::string> m_names;
  int m_abortAfter;
};

// With abortAfter at 1, sim:0 is probed, opened and its device found, while sim:1 and sim:2 are
// never probed. That is why the probe, opening and device counts are all 1 although three ports
// are listed.
TEST_F(BrioScanTest, AbortIsCheckedBetweenPorts) {
  ListScan scan(control->zvControl(), {"sim:0", "sim:1", "sim:2"}, 1);
  QSignalSpy ended(&scan, &BrioScanForHardwareThread::scanEnded);
  QSignalSpy opening(&scan, &BrioScanForHardwareThread::openingPort);
  QSignalSpy log(&scan, &BrioScanForHardwareThread::logEvent);
  scan.start();
  ASSERT_TRUE(scan.wait(10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(scan.probes, 1);
  ASSERT_EQ(ended.count(), 1);
  // The argument of scanEnded tells an aborted scan (true) from one that ran through its list
  // (false, as in the next test).
  EXPECT_TRUE(ended[0][0].toBool());
  ASSERT_EQ(opening.count(), 1);
  EXPECT_EQ(opening[0][0].toString(), QStringLiteral("sim:0"));
  // The scan was constructed with a baud rate of 0; the signal carries the rate the port was
  // actually opened at.
  EXPECT_EQ(opening[0][1].toInt(), 115200);
  EXPECT_EQ(control->deviceCount(), 1);
  QStringList lines;
  for (const QList<QVariant>& l : log) lines << l[0].toString();
  // The last two literals are joined by the compiler into "Found 02680001 on sim:0". The exact
  // list also proves that nothing is logged for the two ports that were skipped.
  EXPECT_EQ(lines, (QStringList{"Scanning 3 ports", "Opening port sim:0 at 115200 baud", "Found 0268000"
                                                                                         "1 on sim:0"}));
}

TEST_F(BrioScanTest, AFullListIsScannedToOneHundredPercent) {
  // sim:9 has no device and stands in the middle, so the test shows that a failed port neither
  // ends the scan nor loses its progress step.
  ListScan scan(control->zvControl(), {"sim:0", "sim:9", "sim:1"}, 0);
  QSignalSpy ended(&scan, &BrioScanForHardwareThread::scanEnded);
  QSignalSpy progress(&scan, &BrioScanForHardwareThread::progressChanged);
  QSignalSpy log(&scan, &BrioScanForHardwareThread::logEvent);
  scan.start();
  ASSERT_TRUE(scan.wait(10000));
  QCoreApplication::processEvents();
  ASSERT_EQ(ended.count(), 1);
  EXPECT_FALSE(ended[0][0].toBool());
  std::vector<int> steps;
  for (const QList<QVariant>& p : progress) steps.push_back(p[0].toInt());
  // One step at the start and one after each of the three ports, cut to whole percent: 100/3 gives
  // 33, 200/3 gives 66, and the last port gives 100.
  EXPECT_EQ(steps, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(control->deviceCount(), 2);
  EXPECT_TRUE(log.count() >= 1 && log.last()[0].toString().startsWith(QStringLiteral("Found")));
  bool noDevice = false;
  // The order of the log is left open here: one matching line anywhere is enough.
  for (const QList<QVariant>& l : log) noDevice |= l[0].toString() == QStringLiteral("No device on sim:9");
  EXPECT_TRUE(noDevice);
}

TEST_F(BrioScanTest, TheControlClosesFirstAndRelaysTheScan) {
  // Leaves a port open so that the scan has something to close. At the end only the device of
  // sim:0 may remain, which shows that sim:1 was really closed.
  ASSERT_TRUE(open("sim:1"));
  std::vector<std::string> order;
  // The handlers append to one shared list, because separate spies would give counts but not the
  // order between different signals.
  QObject::connect(control.get(), &BrioControl::closed, [&] { order.push_back("closed"); });
  QObject::connect(control.get(), &BrioControl::scanForHardwareStarted, [&] { order.push_back("started"); });
  QObject::connect(control.get(), &BrioControl::scanForHardwareScanningPorts, [&] { order.push_back("scanning"); });
  QObject::connect(control.get(), &BrioControl::scanForHardwareOpeningPort,
                   [&](const QString& p, int) { order.push_back("opening " + p.toStdString()); });
  QObject::connect(control.get(), &BrioControl::scanForHardwareCompleted, [&] { order.push_back("completed"); });
  QObject::connect(control.get(), &BrioControl::scanForHardwareAborted, [&] { order.push_back("aborted"); });
  QSignalSpy progress(control.get(), &BrioControl::scanForHardwareProgressChanged);
  QSignalSpy log(control.get(), &BrioControl::scanLogEvent);
  control->scanForHardware(QStringLiteral("sim:0"), 115200);
  // The start is reported before the call returns.
  ASSERT_EQ(order, (std::vector<std::string>{"closed", "started"}));
  // Either outcome ends the wait, so an aborted scan fails at the comparison below instead of
  // using up the 10 seconds. back() is valid because the list was just checked to hold two
  // entries.
  ASSERT_TRUE(briotestWait([&] { return order.back() == "completed" || order.back() == "aborted"; }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"closed", "started", "scanning", "opening sim:0", "completed"}));
  ASSERT_GE(progress.count(), 2);
  EXPECT_EQ(progress.last()[0].toInt(), 100);
  EXPECT_GE(log.count(), 2);
  EXPECT_EQ(control->deviceCount(), 1);
  const ZvDeviceIdArray ids = control->mainDeviceIds();
  ASSERT_EQ(ids.count(), 1u);
  EXPECT_EQ(ids[0].number, kSim0);
}

// A rate without a code of its own, such as 12345, falls back to automatic detection just as 0
// does.
TEST(BrioScanBaudTest, RatesToCodes) {
  EXPECT_EQ(BrioScanForHardwareThread::baudCode(115200), ZV_BAUD_115200);
  EXPECT_EQ(BrioScanForHardwareThread::baudCode(921600), ZV_BAUD_921600);
  EXPECT_EQ(BrioScanForHardwareThread::baudCode(0), ZV_BAUD_AUTO);
  EXPECT_EQ(BrioScanForHardwareThread::baudCode(12345), ZV_BAUD_AUTO);
}

}  // namespace
