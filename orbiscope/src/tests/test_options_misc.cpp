// The miscellaneous options page from the INI file to the controls and back, its keys at
// their readers (device control and hardware scan), the manual gyroscope bias dialog with
// the frames it sends, and the data viewer placeholder page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

#include "datavieweroptionspage.h"
#include "devicemodel_test_helpers.h"
#include "ini_test_helpers.h"
#include "manualgyrbiasestimationdialog.h"
#include "miscellaneousoptionspage.h"
#include "qtapp_environment.h"
#include "screen_capture_test_helpers.h"
#include "settingsdialog.h"
#include "userprompt_test_helpers.h"

namespace {

// QSettings writes keys without a group under [General], so "imarPort" is looked up as
// "General/imarPort", while "advanced/..." is used as it stands. The file is read without
// QSettings, which checks what was really written; a missing key reads as "<absent>".
QString stored(const QString& key) { return pythonIniValue(key.contains('/') ? key : "General/" + key); }

class MiscPageTest : public DeviceModelFixture {
 protected:
  void SetUp() override {
    // Comes before the base set-up, so that the machine's own serial ports don't mix with the
    // simulated ones in the port lists.
    ZvSimulator_setSystemPortsHidden(1);
    DeviceModelFixture::SetUp();
    // Each test starts without stored keys and so meets the defaults.
    QSettings().clear();
  }
  void TearDown() override {
    DeviceModelFixture::TearDown();
    ZvSimulator_setSystemPortsHidden(0);
  }
  // Returns the text of the checked button, or an empty string if none is checked.
  static QString frame(const MiscellaneousOptionsPage& p) {
    for (QRadioButton* b : {p.ui().enuRadioButton, p.ui().nwuRadioButton, p.ui().nedRadioButton})
      if (b->isChecked()) return b->text();
    return {};
  }
  // The page as the preferences build it: constructed, then loaded again.
  static std::unique_ptr<MiscellaneousOptionsPage> page() {
    auto p = std::make_unique<MiscellaneousOptionsPage>();
    // The second load must replace what the first one filled in; ImarControls compares the number
    // of combo box entries with the number of ports.
    p->refreshUi();
    return p;
  }
};

TEST_F(MiscPageTest, ControlsFromAndToTheIniFile) {
  {
    auto p = page();
    const Ui_MiscellaneousOptionsPage& ui = p->ui();
    EXPECT_EQ(frame(*p), "ENU");
    EXPECT_TRUE(ui.filterResetCheckBox->isChecked());
    // Shown as ticked but not open to change.
    EXPECT_FALSE(ui.filterResetCheckBox->isEnabled());
    EXPECT_TRUE(ui.showDockedCheckBox->isChecked());
    EXPECT_FALSE(ui.logDockedCheckBox->isChecked());
    EXPECT_TRUE(ui.rs485CheckBox->isChecked());
    EXPECT_FALSE(ui.brioDataViewCheckBox->isChecked());
    // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for all
    // of them here, since the page itself is never shown.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.imarUsageCheckBox, ui.imarTypeComboBox, ui.imarPortComboBox,
                                                      ui.imarBaudRateComboBox, ui.imarTypeLabel, ui.imarPortLabel,
                                                      ui.imarBaudRateLabel, ui.floatingDeviceListCheckBox})
      EXPECT_TRUE(w->isHidden());
    // The docked units' logging follows their listing.
    ui.logDockedCheckBox->setChecked(true);
    ui.showDockedCheckBox->setChecked(false);
    EXPECT_FALSE(ui.logDockedCheckBox->isChecked());
    EXPECT_FALSE(ui.logDockedCheckBox->isEnabled());
    ui.showDockedCheckBox->setChecked(true);
    EXPECT_TRUE(ui.logDockedCheckBox->isEnabled());
    // Showing docked units again only enables the logging box; the earlier tick isn't restored.
    EXPECT_FALSE(ui.logDockedCheckBox->isChecked());
    p->apply();
  }
  EXPECT_EQ(stored("globalOutputFrame"), "ENU");
  EXPECT_EQ(stored("showDockedKTcs"), "true");
  EXPECT_EQ(stored("logDockedKTcs"), "false");
  EXPECT_EQ(stored("rs485Compatibility"), "true");
  EXPECT_EQ(stored("filterResetAtStartOfFile"), "true");
  EXPECT_EQ(stored("allowFloatingDeviceList"), "false");
  EXPECT_EQ(stored("advanced/brioDataViewEnabled"), "false");
  // Without "allowImar" the page doesn't write the iMAR keys at all, not even with default values.
  EXPECT_EQ(stored("imarPort"), "<absent>");

  struct Frame {
    const char* before;
    const char* shown;
  };
  // Names must match exactly, including case: "nwu" and "north" both fall back to ENU, and apply()
  // then replaces the stored text.
  for (const Frame& f : {Frame{"nwu", "ENU"}, Frame{"NWU", "NWU"}, Frame{"NED", "NED"}, Frame{"north", "ENU"}}) {
    QSettings().setValue("globalOutputFrame", f.before);
    // Stored as true to show that apply() writes false whatever was there before; the box for this
    // key is hidden.
    QSettings().setValue("allowFloatingDeviceList", true);
    QSettings().setValue("advanced/brioDataViewEnabled", true);
    auto p = page();
    EXPECT_EQ(frame(*p), f.shown) << f.before;
    EXPECT_TRUE(p->ui().brioDataViewCheckBox->isChecked());
    p->apply();
    EXPECT_EQ(stored("globalOutputFrame"), f.shown);
    EXPECT_EQ(stored("allowFloatingDeviceList"), "false");
  }
  // Without "allowImar" the iMAR keys stay as they are.
  QSettings().setValue("imarPort", "somewhere");
  QSettings().setValue("imarBaudRate", 15);
  // The temporary page lives until the end of this statement, long enough for apply().
  page()->apply();
  EXPECT_EQ(stored("imarPort"), "somewhere");
  EXPECT_EQ(stored("imarBaudRate"), "15");
}

TEST_F(MiscPageTest, ImarControls) {
  QSettings().setValue("allowImar", true);
  ZvPortInfoArray ports;
  ZvScanner_enumerateSerialPorts(&ports, 0);
  // The cases below need two different ports, one as the fallback and one as a deliberate choice.
  ASSERT_GE(ports.count(), 2u);
  const QString first = QString::fromUtf8(ports[0].portName), second = QString::fromUtf8(ports[1].portName);
  {
    auto p = page();
    const Ui_MiscellaneousOptionsPage& ui = p->ui();
    EXPECT_FALSE(ui.imarPortComboBox->isHidden());
    EXPECT_EQ(ui.imarPortComboBox->count(), static_cast<int>(ports.count()));
    // With nothing stored the first port is selected, and apply() stores it although the user
    // chose nothing.
    EXPECT_EQ(ui.imarPortComboBox->currentData().toString(), first);
    EXPECT_EQ(ui.imarTypeComboBox->currentText(), "iMAR-FSAS");
    // The baud rate has no such fallback. It stays unselected, which is stored as 0.
    EXPECT_EQ(ui.imarBaudRateComboBox->currentIndex(), -1);
    QStringList rates;
    for (int i = 0; i < ui.imarBaudRateComboBox->count(); ++i)
      rates << ui.imarBaudRateComboBox->itemText(i) + "=" + ui.imarBaudRateComboBox->itemData(i).toString();
    // The item data, not the label, goes into the INI file: choosing 115200 stores 4098.
    // KeysReachTheirReaders relies on the same code.
    EXPECT_EQ(rates, (QStringList{"230400=4099", "115200=4098", "57600=4097", "38400=15", "19200=14", "9600=13"}));
    p->apply();
  }
  EXPECT_EQ(stored("imarPort"), first);
  EXPECT_EQ(stored("imarBaudRate"), "0");
  EXPECT_EQ(stored("imarType"), "0");
  EXPECT_EQ(stored("imarUsage"), "false");

  struct Case {
    // QVariant lets a row store a value of the wrong type, such as the text "fast" for the baud
    // rate.
    QVariant port, baud, type;
    QString shownPort, shownBaud, shownType;
    QString storedPort, storedBaud, storedType;
  };
  // The first row is valid and survives unchanged. In the second, the unknown port falls back to
  // the first one, while the unknown baud code and type leave their boxes empty and are stored as
  // 0. The third shows that port names are compared with case and that texts in place of numbers
  // count as unknown.
  for (const Case& c : {Case{second, 4098, 1, second, "115200", "iMAR-iFOG", second, "4098", "1"},
                        Case{"gone", 12345, 7, first, "", "", first, "0", "0"},
                        Case{second.toUpper(), "fast", "x", first, "", "", first, "0", "0"}}) {
    QSettings().setValue("imarPort", c.port);
    QSettings().setValue("imarBaudRate", c.baud);
    QSettings().setValue("imarType", c.type);
    QSettings().setValue("imarUsage", true);
    auto p = page();
    EXPECT_EQ(p->ui().imarPortComboBox->currentData().toString(), c.shownPort);
    EXPECT_EQ(p->ui().imarBaudRateComboBox->currentText(), c.shownBaud);
    EXPECT_EQ(p->ui().imarTypeComboBox->currentText(), c.shownType);
    EXPECT_TRUE(p->ui().imarUsageCheckBox->isChecked());
    // Applying an untouched page still rewrites the keys, so unusable values are replaced by what
    // the page shows.
    p->apply();
    EXPECT_EQ(stored("imarPort"), c.storedPort);
    EXPECT_EQ(stored("imarBaudRate"), c.storedBaud);
    EXPECT_EQ(stored("imarType"), c.storedType);
  }
  // No serial port: an empty port is stored.
  tester.reset();
  // The model goes before the control, and both before the simulator is reset, so that nothing is
  // left using the world being replaced.
  model.reset();
  control.reset();
  ZvSimulator_reset();
  // Zero-initialised, so it describes no devices and therefore no ports.
  ZvSimWorld empty{};
  ASSERT_EQ(ZvSimulator_configure(&empty), ZV_RESULT_OK);
  auto p = page();
  EXPECT_EQ(p->ui().imarPortComboBox->count(), 0);
  p->apply();
  EXPECT_EQ(stored("imarPort"), "");
}

// As shown (on the X screen under xvfb-run, read back with xwd; elsewhere the page's own
// rendering): with "allowImar" each iMAR label, box and combo box holds dark ink (a baud
// rate is stored, so every combo box shows a text); without it only background.
TEST_F(MiscPageTest, CapturedImarRows) {
  // Fusion is drawn by Qt itself, so the pixels don't depend on the desktop's theme.
  QApplication::setStyle(QStringLiteral("Fusion"));
  QSettings().setValue("allowImar", true);
  QSettings().setValue("imarBaudRate", 4098);
  auto p = page();
  p->resize(520, 480);
  p->move(40, 40);
  p->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.get()));
  const Ui_MiscellaneousOptionsPage& ui = p->ui();
  ASSERT_EQ(ui.imarBaudRateComboBox->currentText(), "115200");
  // The rectangles are taken while the widgets are visible. The second picture is examined at
  // these same places after the widgets have been hidden.
  std::vector<std::pair<QString, QRect>> rows;
  for (QWidget* w : std::initializer_list<QWidget*>{ui.imarUsageCheckBox, ui.imarTypeLabel, ui.imarPortLabel,
                                                    ui.imarBaudRateLabel, ui.imarTypeComboBox, ui.imarPortComboBox,
                                                    ui.imarBaudRateComboBox}) {
    ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
    // mapTo gives the position within the page, which is also the position in the picture, even
    // for a widget nested in a group.
    rows.emplace_back(w->objectName(), QRect(w->mapTo(p.get(), QPoint(0, 0)), w->size()));
  }
  const QColor background = p->palette().color(QPalette::Window);
  // Dark pixels and pixels other than the background in a rectangle.
  auto inkAndOther = [&](const QImage& shot, const QRect& r) {
    int ink = 0, other = 0;
    // QRect's bottom and right are the last row and column inside it, hence <=.
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // qGray runs from 0 for black to 255 for white; the comparison adds 1 for each pixel
        // darker than 100.
        ink += qGray(c.rgb()) < 100;
        other += c != background;
      }
    return std::make_pair(ink, other);
  };
  // More than 10 dark pixels are asked for, so a stray dot doesn't pass as a label or box.
  auto allInked = [&](const QImage& shot) {
    for (const auto& row : rows)
      if (inkAndOther(shot, row.second).first <= 10) return false;
    return true;
  };
  // Stricter than the check for ink: a single pixel of another colour, such as a faint frame,
  // counts as something left behind.
  auto allBackground = [&](const QImage& shot) {
    for (const auto& row : rows)
      if (inkAndOther(shot, row.second).second != 0) return false;
    return true;
  };
  const QImage on = shownPicture(p.get(), allInked);
  // The rectangles are in page coordinates, so picture and page must have the same size for them
  // to fit.
  ASSERT_EQ(on.size(), p->size());
  // Set ORBISCOPE_MISC_SHOT to a path prefix to keep the pictures; they are saved with "-on.png"
  // and "-off.png" added.
  if (const char* path = std::getenv("ORBISCOPE_MISC_SHOT")) on.save(QString::fromLocal8Bit(path) + "-on.png");
  // Checks each row again, so that a failure names the widget.
  for (const auto& row : rows) EXPECT_GT(inkAndOther(on, row.second).first, 10) << row.first.toStdString();
  QSettings().setValue("allowImar", false);
  // The same page object must hide the rows on a reload, without being built again.
  p->refreshUi();
  const QImage off = shownPicture(p.get(), allBackground);
  ASSERT_EQ(off.size(), p->size());
  if (const char* path = std::getenv("ORBISCOPE_MISC_SHOT")) off.save(QString::fromLocal8Bit(path) + "-off.png");
  for (const auto& row : rows) EXPECT_EQ(inkAndOther(off, row.second).second, 0) << row.first.toStdString();
}

// The page's keys at their readers, over a world with a docked KTc2 on its own port.
TEST_F(MiscPageTest, KeysReachTheirReaders) {
  const uint64_t docked = 0x00B4000F;
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  useWorld({def.devices[0], devlistDevice("sim:5", docked, "KTc2-A1G2")});
  ASSERT_TRUE(open("sim:5"));
  const ZvDeviceId id = briotestId(docked);
  // Docked units aren't logged by default. After the page is applied, the same control gives the
  // other answer, so it needs no restart to see the change.
  EXPECT_FALSE(control->isVizAndLogAllowedForDevice(id));
  {
    auto p = page();
    p->ui().logDockedCheckBox->setChecked(true);
    p->apply();
  }
  EXPECT_TRUE(control->isVizAndLogAllowedForDevice(id));

  // A scan with docked units hidden leaves it out; the iMAR opens at the stored code's speed.
  control.reset();
  // The new control starts without open devices, so the KTc2 opened above can't appear in the list
  // unless the scan finds it.
  control = std::make_unique<BrioControl>();
  makeModel();
  QSettings().setValue("allowImar", true);
  QSettings().setValue("imarPort", "sim:5");
  QSettings().setValue("imarBaudRate", 4098);
  QSettings().setValue("imarUsage", true);
  {
    auto p = page();
    p->ui().showDockedCheckBox->setChecked(false);
    p->apply();
  }
  // Applying the page for another setting must keep the stored baud code, as the scan needs it.
  EXPECT_EQ(stored("imarBaudRate"), "4098");
  QStringList log;
  // Connected before the scan starts, so no line is missed.
  QObject::connect(control.get(), &BrioControl::scanLogEvent, [&](const QString& line) { log << line; });
  QSignalSpy completed(control.get(), &BrioControl::scanForHardwareCompleted);
  control->scanForHardware(QString(), 0);
  // The end of the scan is announced by a signal, so the test waits for it, for at most a minute.
  ASSERT_TRUE(briotestWait([&] { return completed.count() > 0; }, 60000));
  bool listed = false;
  for (const ZvDeviceId& d : control->deviceIds()) listed = listed || d.number == docked;
  EXPECT_FALSE(listed);
  // The reader has to turn code 4098 into 115200; opening the port with the bare code would show
  // here.
  EXPECT_TRUE(log.contains("Opening port sim:5 at 115200 baud")) << log.join("\n").toStdString();
}

class GyroBiasTest : public DeviceModelFixture {
 protected:
  void SetUp() override {
    DeviceModelFixture::SetUp();
    QSettings().clear();
  }
  static void setStored(const QVariant& v) {
    QSettings().setValue("Manual Gyro Bias Estimation/gyroBiasEstimationDuration", v);
  }
  // The INI file writes the blanks of the group name as %20.
  static QString storedDuration() {
    // This key has a group of its own, so it bypasses stored(), which would leave the blanks as
    // they are.
    return pythonIniValue("Manual%20Gyro%20Bias%20Estimation/gyroBiasEstimationDuration");
  }
};

TEST_F(GyroBiasTest, DurationIsClampedAndStored) {
  const ZvDeviceIdArray none;
  struct Case {
    QVariant before;
    int shown;
  };
  // Numbers outside the range are clamped, 150 to 99 and -3 to 0, while a missing value or a text
  // gives the default of 6.
  for (const Case& c : {Case{QVariant(), 6}, Case{150, 99}, Case{-3, 0}, Case{"long", 6}, Case{42, 42}}) {
    setStored(c.before);
    // An invalid QVariant stands for "no key", so the settings are cleared to make the key truly
    // absent.
    if (!c.before.isValid()) QSettings().clear();
    auto* d = new ManualGyrBiasEstimationDialog(*control, none);
    EXPECT_EQ(d->durationSpinBox()->value(), c.shown) << c.before.toString().toStdString();
    EXPECT_EQ(d->deviceLabel()->text(), "Perform estimation for all connected devices");
    EXPECT_EQ(d->windowTitle(), "Manual Gyro Bias Estimation");
    // Becomes null when the dialog is destroyed, which allows the check without touching a deleted
    // object.
    QPointer<ManualGyrBiasEstimationDialog> watched(d);
    d->close();  // deletes itself
    // No event loop is running here, so the deferred deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // Closing stores the value shown, so an out-of-range number in the file is corrected even if
    // the user changes nothing.
    EXPECT_EQ(storedDuration(), QString::number(c.shown));
  }
  // No devices: nothing sent, the bar runs for the duration.
  auto d = std::make_unique<ManualGyrBiasEstimationDialog>(*control, none);
  // The unique_ptr owns this dialog; if closing deleted it too, it would be destroyed twice.
  d->setAttribute(Qt::WA_DeleteOnClose, false);
  d->durationSpinBox()->setValue(3);
  d->start();
  EXPECT_TRUE(d->estimationTimer().isActive());
  // The timer counts milliseconds, so 3 seconds become 3000.
  EXPECT_EQ(d->estimationTimer().interval(), 3000);
}

TEST_F(GyroBiasTest, CommandsTheDevicesForTheDuration) {
  // Records the message boxes in calls(), so the test can check which warnings were given.
  ScriptedUserPrompt prompt;
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId sim0 = briotestId(kSim0);
  std::vector<std::vector<uint8_t>> frames;
  QObject::connect(control.get(), &BrioCallback::messageSentToDevice, [&](ZvDeviceId, ZvMessage m) {
    // Keeps only messages with id 0x22 and copies their bytes, since the message itself is gone
    // when the handler returns.
    if (ZvMessage_messageId(&m) == 0x22) frames.emplace_back(m.begin(), m.end());
  });
  // One valid device and one that is not there.
  ZvDeviceIdArray ids;
  ZvArray_append(&ids, &sim0);
  // This id belongs to no opened device. It must be passed over without a warning, as the empty
  // prompt list below shows.
  const ZvDeviceId absent = briotestId(0x02680099);
  ZvArray_append(&ids, &absent);
  {
    ZvDeviceIdArray one;
    ZvArray_append(&one, &sim0);
    ManualGyrBiasEstimationDialog single(*control, one);
    single.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(single.deviceLabel()->text(), "Perform estimation for device 02680001");
  }
  auto d = std::make_unique<ManualGyrBiasEstimationDialog>(*control, ids);
  d->setAttribute(Qt::WA_DeleteOnClose, false);
  d->durationSpinBox()->setValue(7);
  // A real click tests the button's connection as well; the later runs call start() directly.
  QTest::mouseClick(d->estimateButton(), Qt::LeftButton);
  EXPECT_FALSE(d->estimateButton()->isEnabled());
  EXPECT_FALSE(d->closeButton()->isEnabled());
  EXPECT_FALSE(d->busyBar()->isHidden());
  EXPECT_TRUE(d->estimationTimer().isActive());
  // Single shot, so the estimation ends once and the timer doesn't start over.
  EXPECT_TRUE(d->estimationTimer().isSingleShot());
  EXPECT_EQ(d->estimationTimer().interval(), 7000);
  EXPECT_TRUE(prompt.calls().empty());
  ASSERT_TRUE(briotestWait([&] { return frames.size() == 1; }, 10000));
  // The frame as an independent decoder reads it: preamble, bus, message 0x22, two data bytes
  // holding the seconds (big-endian), and a checksum that makes bus..checksum sum to 0.
  QString hex;
  for (uint8_t b : frames[0]) hex += QString::asprintf("%02X", b);
  QProcess python;
  // For 7 seconds the data bytes are 00 07, so n is 2 and the whole frame has 7 bytes. With a bus
  // byte of FF, for example, FF + 22 + 02 + 00 + 07 is 12A, and a checksum of D6 brings the sum to
  // 200, which is 0 modulo 256.
  python.start("/usr/bin/python3",
               {"-c",
                "import sys\n"
                "b=bytes.fromhex(sys.argv[1])\n"
                "assert b[0]==0xFA, 'preamble'\n"
                "n=b[3]; d=b[4:4+n]\n"
                "assert len(b)==n+5, 'length'\n"
                "assert sum(b[1:])%256==0, 'checksum'\n"
                "print('%02X %d %d' % (b[2], n, int.from_bytes(d,'big')))",
                hex});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "22 2 7")
      << hex.toStdString() << python.readAllStandardError().toStdString();
  // The timer's end gives the buttons back.
  QMetaObject::invokeMethod(const_cast<QTimer*>(&d->estimationTimer()), "timeout");
  EXPECT_TRUE(d->estimateButton()->isEnabled());
  EXPECT_TRUE(d->closeButton()->isEnabled());
  EXPECT_TRUE(d->busyBar()->isHidden());
  // Duration 0 ends at once.
  d->durationSpinBox()->setValue(0);
  // The buttons are back as soon as start() returns, without a timer or a pass of the event loop.
  d->start();
  EXPECT_TRUE(d->estimateButton()->isEnabled());
  EXPECT_FALSE(d->estimationTimer().isActive());

  // A refusal is named; when every device refused the estimation ends at once.
  const ZvSimFault f{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x22};
  // From here on the simulator refuses message 0x22 on sim:0.
  ZvSimulator_injectFault("sim:0", &f);
  d->durationSpinBox()->setValue(5);
  d->start();
  // Just one box, although two ids were given: the absent device isn't reported as a refusal.
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, "box");
  EXPECT_EQ(prompt.calls()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompt.calls()[0].title, "Manual Gyro Bias Estimation");
  EXPECT_TRUE(prompt.calls()[0].text.contains("02680001"));
  EXPECT_TRUE(d->estimateButton()->isEnabled());
  EXPECT_FALSE(d->estimationTimer().isActive());
  // With a unit that accepts, the refusal is named and the estimation runs.
  ZvDeviceIdArray mixed;
  ZvArray_append(&mixed, &sim0);
  BrioDeviceRequester station(*control, briotestId(kSim3));
  // The wireless unit is reached through the station, so the radio has to be on before the unit
  // can take commands.
  ASSERT_TRUE(station.device()->enableRadio(11));
  const ZvDeviceId unit = station.device()->childDeviceIds()[0];
  // The unit joins some time after the radio is enabled; starting earlier would count it as
  // unavailable.
  ASSERT_TRUE(briotestWait([&] { return control->isDeviceWireless(unit); }, 10000));
  ZvArray_append(&mixed, &unit);
  ManualGyrBiasEstimationDialog both(*control, mixed);
  both.setAttribute(Qt::WA_DeleteOnClose, false);
  both.start();
  // One box from the run before and one new one for sim:0. The wireless unit adds none.
  EXPECT_EQ(prompt.calls().size(), 2u);
  // A single accepting device is enough to keep the estimation running.
  EXPECT_TRUE(both.estimationTimer().isActive());
  station.device()->disableRadio();
}

TEST_F(GyroBiasTest, ClosingDuringAnEstimation) {
  ASSERT_TRUE(open("sim:0"));
  ZvDeviceIdArray ids;
  const ZvDeviceId sim0 = briotestId(kSim0);
  ZvArray_append(&ids, &sim0);
  auto* d = new ManualGyrBiasEstimationDialog(*control, ids);
  QPointer<ManualGyrBiasEstimationDialog> watched(d);
  d->show();
  d->start();
  ASSERT_TRUE(d->estimationTimer().isActive());
  // The close button is disabled during an estimation, but Escape still closes the dialog, so it
  // can be destroyed with its timer running.
  QTest::keyClick(d, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  // Delivers whatever is still queued; nothing may reach the dialog now that it's gone.
  QCoreApplication::processEvents();
}

TEST(DataViewerPageTest, DisabledPlaceholder) {
  QSettings().clear();
  auto* page = new DataViewerOptionsPage;
  QSignalSpy changes(page, &AbstractOptionsPage::itemChanged);
  SettingsDialog d({page});
  QTreeWidgetItem* top = d.ui().pageTreeWidget->topLevelItem(0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->text(0), "Orbiscope");
  ASSERT_EQ(top->childCount(), 1);
  EXPECT_EQ(top->child(0)->text(0), "Data Viewer");
  // Searches all levels, so controls inside group boxes are checked too.
  const QList<QWidget*> controls = page->findChildren<QWidget*>();
  int checkBoxes = 0;
  for (QWidget* w : controls) {
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    if (auto* b = qobject_cast<QCheckBox*>(w)) {
      ++checkBoxes;
      EXPECT_FALSE(b->isChecked());
    }
  }
  EXPECT_EQ(checkBoxes, 5);
  EXPECT_EQ(page->ui().bufferSizeLineEdit->text(), "10000");
  EXPECT_FALSE(d.ui().theDialogButtonBox->button(QDialogButtonBox::Ok)->isEnabled());
  QSettings().clear();
  // Enabled by hand, because a disabled button ignores clicks and the path that applies the page
  // would stay untested.
  d.ui().theDialogButtonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
  QTest::mouseClick(d.ui().theDialogButtonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
  // Accepting the dialog must not write a single key for this page.
  EXPECT_TRUE(QSettings().allKeys().isEmpty());
  // The spy has watched since before the dialog was built, so neither loading nor accepting may
  // report a change.
  EXPECT_EQ(changes.count(), 0);
}

}  // namespace
