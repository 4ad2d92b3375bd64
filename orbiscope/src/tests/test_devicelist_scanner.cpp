/*
 * Checks how the hardware scanner turns reports of the control into dialog texts, dialog
 * visibility and signals of its own, and that real scans find the right devices. The first test
 * emits the control's signals by hand, so no scan runs; the second replaces the virtual scan to
 * see its arguments. The remaining two scan simulated ports, one of them through a pseudo-terminal
 * at a fixed rate. A shared event list records the scanner's signals in order, and tests clear it
 * to look at one stage at a time.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>
#include <vector>

#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "hardwarescanner.h"
#include "progressdialog.h"

namespace {

// The event list belongs to the fixture, so it outlives the scanners, which are local to each test
// and whose connections write to it.
class ScannerTest : public DeviceModelFixture {
 protected:
  // The scanner's signals, in order, as text.
  QStringList track(HardwareScanner& s) {
    // The lambdas write to the member through this pointer, while the returned list is just a copy
    // from the moment of connecting. Tests therefore read events itself.
    QStringList* out = &events;
    QObject::connect(&s, &HardwareScanner::scanForHardwareStarted, [out] { *out << "started"; });
    QObject::connect(&s, &HardwareScanner::scanForHardwareCompleted, [out] { *out << "completed"; });
    QObject::connect(&s, &HardwareScanner::scanForHardwareAborted, [out] { *out << "aborted"; });
    QObject::connect(&s, &HardwareScanner::scanForHardwareStateChanged,
                     [out](bool on) { *out << (on ? "state on" : "state off"); });
    QObject::connect(&s, &HardwareScanner::scanForHardwareProgressChanged,
                     [out](int p) { *out << QStringLiteral("progress %1").arg(p); });
    return events;
  }
  static QString label(const HardwareScanner& s) { return s.progressDialog()->labelText(); }
  QStringList events;
};

// Records the scans asked for instead of scanning.
class RecordingScanner : public HardwareScanner {
 public:
  using HardwareScanner::HardwareScanner;
  // Stores the arguments and starts nothing, so the calls show what the convenience methods pass
  // on.
  void scan(const QString& portName, unsigned int baudRate) override { calls << qMakePair(portName, baudRate); }
  QList<QPair<QString, unsigned int>> calls;
};

TEST_F(ScannerTest, ReportsOfTheControlBecomeTheDialogsTextsAndTheSignals) {
  HardwareScanner scanner(*control, nullptr);
  ProgressDialog* dialog = scanner.progressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Scanning for Hardware");
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->minimumWidth(), 300);
  EXPECT_EQ(dialog->maximum(), 100);
  EXPECT_EQ(label(scanner), "Initializing...");
  EXPECT_FALSE(dialog->isVisible());
  track(scanner);
  struct Step {
    const char* what;
    std::function<void()> report;
    QString label;
    bool visible;
    QStringList events;
  };
  // The steps share one dialog and depend on their order. Progress 100 sets the final text while
  // the dialog stays open; only the completed report hides it. A second start keeps the old text
  // until a new report replaces it. The state signal comes before the started, completed or
  // aborted signal it belongs to.
  const std::vector<Step> steps = {
      {"started", [&] { emit control->scanForHardwareStarted(); }, "Initializing...", true, {"state on", "started"}},
      {"ports", [&] { emit control->scanForHardwareScanningPorts(); }, "Scanning ports...", true, {}},
      {"opening", [&] { emit control->scanForHardwareOpeningPort("/dev/ttyUSB0", 115200); },
       "Opening port: /dev/ttyUSB0, baud rate: 115200...", true, {}},
      {"progress 60", [&] { emit control->scanForHardwareProgressChanged(60); },
       "Opening port: /dev/ttyUSB0, baud rate: 115200...", true, {"progress 60"}},
      {"progress 100", [&] { emit control->scanForHardwareProgressChanged(100); }, "Scan completed successfully.", true,
       {"progress 100"}},
      {"completed", [&] { emit control->scanForHardwareCompleted(); }, "Scan completed successfully.", false,
       {"state off", "completed"}},
      {"started again", [&] { emit control->scanForHardwareStarted(); }, "Scan completed successfully.", true,
       {"state on", "started"}},
      {"abort pressed", [&] { dialog->findChild<QPushButton*>()->click(); }, "Aborting...", true, {}},
      {"aborted", [&] { emit control->scanForHardwareAborted(); }, "Aborting...", false, {"state off", "aborted"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Cleared before each report, so the comparison covers this step's signals alone; an empty
    // expected list means that none may be sent.
    events.clear();
    s.report();
    EXPECT_EQ(label(scanner), s.label);
    EXPECT_EQ(dialog->isVisible(), s.visible);
    EXPECT_EQ(events, s.events);
  }
  // The bar stays in its range whatever is reported.
  emit control->scanForHardwareProgressChanged(250);
  EXPECT_EQ(dialog->value(), 100);
  emit control->scanForHardwareProgressChanged(-5);
  EXPECT_EQ(dialog->value(), 0);
}

TEST_F(ScannerTest, ConvenienceScansGoThroughTheVirtualScan) {
  RecordingScanner scanner(*control, nullptr);
  scanner.scanAllPorts();
  scanner.scanPort("");
  scanner.scanPort("sim:0");
  scanner.scanPort("sim:1", 115200);
  using Call = QPair<QString, unsigned int>;
  // An empty port name stands for all ports, and a rate that is not given is passed on as 0.
  EXPECT_EQ(scanner.calls, (QList<Call>{Call("", 0), Call("", 0), Call("sim:0", 0), Call("sim:1", 115200)}));
}

TEST_F(ScannerTest, ARealScanShowsTheDialogAtOnceAndFindsTheSimulatedDevices) {
  // Keeps the machine's own ports out of the scan so the result rests on the simulated ones; the
  // setting is put back at the end.
  ZvSimulator_setSystemPortsHidden(1);
  HardwareScanner scanner(*control, nullptr);
  track(scanner);
  scanner.scanAllPorts();
  // The start is reported inside the request.
  EXPECT_TRUE(scanner.progressDialog()->isVisible());
  ASSERT_TRUE(briotestWait([&] { return events.contains("completed"); }, 60000));
  EXPECT_EQ(events.first(), "state on");
  // Progress reports may come in any number between, so only the start and the last two events are
  // fixed.
  EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"state off", "completed"}));
  EXPECT_FALSE(scanner.progressDialog()->isVisible());
  // Nothing shows the dialog again later (the dialog's own show timer is stopped).
  for (QTimer* t : scanner.progressDialog()->findChildren<QTimer*>()) EXPECT_FALSE(t->isActive());
  EXPECT_GT(control->deviceCount(), 0);
  // More than one main device must be found here, or the scan of a single port below would prove
  // nothing by finding one.
  EXPECT_GT(control->mainDeviceIds().count(), 1u);

  // One port: only its device.
  events.clear();
  scanner.scanPort("sim:0");
  ASSERT_TRUE(briotestWait([&] { return events.contains("completed"); }, 60000));
  const ZvDeviceIdArray main = control->mainDeviceIds();
  // The devices of the full scan are gone from the control: a new scan replaces the earlier
  // result.
  ASSERT_EQ(main.count(), 1u);
  EXPECT_EQ(main[0].number, kSim0);
  ZvSimulator_setSystemPortsHidden(0);
}

// A copy of sim:0 behind a pseudo-terminal, scanned alone at a given rate.
TEST_F(ScannerTest, AOnePortScanAtARateFindsTheDeviceBehindAPseudoTerminal) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  // The copy gets its own id, so finding 0x02680009 cannot be confused with the original sim:0,
  // which stays in the world.
  ZvSimDeviceConfig copy = w.devices[0];
  ASSERT_STREQ(copy.port, "sim:0");
  // The buffer is zeroed and strncpy leaves its last byte alone, so the name stays terminated.
  std::memset(copy.port, 0, sizeof copy.port);
  std::strncpy(copy.port, "pty", sizeof copy.port - 1);
  copy.id = ZvDeviceId_make(0x02680009, "KTa-300-A2G4");
  // The same rate must be passed to scanPort below.
  copy.lineBaud = ZV_BAUD_38400;
  std::vector<ZvSimDeviceConfig> devices{w.devices[0], copy};
  useWorld(devices);
  QString pty;
  ZvStringArray names;
  ZvSimulator_portNames(&names);
  // The terminal's path is assigned by the system at run time, so it is looked up among the
  // simulator's port names. Where none appears, the test is skipped.
  for (const ZvString& n : names)
    if (QString::fromUtf8(n.c_str()).startsWith("/dev/pts/")) pty = QString::fromUtf8(n.c_str());
  if (pty.isEmpty()) GTEST_SKIP() << "no pseudo-terminals here";

  HardwareScanner scanner(*control, nullptr);
  track(scanner);
  scanner.scanPort(pty, 38400);
  ASSERT_TRUE(briotestWait([&] { return events.contains("completed"); }, 60000)) << events.join(", ").toStdString();
  EXPECT_FALSE(events.contains("aborted"));
  const ZvDeviceIdArray main = control->mainDeviceIds();
  // The world also contains sim:0, so a count of 1 shows that no port but the requested one was
  // searched.
  ASSERT_EQ(main.count(), 1u);
  EXPECT_EQ(main[0].number, 0x02680009u);
  BrioDeviceRequester r(*control, main[0]);
  ASSERT_TRUE(r.isValid());
  EXPECT_EQ(QString::fromUtf8(r.device()->portName().c_str()), pty);
}

}  // namespace
