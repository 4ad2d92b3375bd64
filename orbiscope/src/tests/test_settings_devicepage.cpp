// The device settings page over simulated devices: rows by kind, the clock buttons and
// an apply that sends the device settings without storing an unchanged record.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "devicesettingsktspage.h"
#include "scenariowidget.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

using DevicePageTest = SettingsFixture;

// The page with its record store reachable.
class StoringDevicePage : public DeviceSettingsKtsPage {
 public:
  using DeviceSettingsKtsPage::DeviceSettingsKtsPage;
  bool store() { return storeSpex(); }
};

// Puts a blank record of the version, with the device's id and the fields fill sets,
// into the device.
bool writeRecord(BrioDevice& d, int version, const std::function<void(zorvek::Spex&)>& fill) {
  StoringDevicePage page(d);
  page.loadSettings();
  if (!page.spex() || !page.spex()->initialize(version)) return false;
  zorvek::Spex& r = *page.spex()->spex();
  r.setDeviceId(static_cast<uint32_t>(d.deviceId().number));
  r.setSerialNumber(d.deviceId().number);
  fill(r);
  return page.store();
}

template <typename W>
W* child(const QWidget& page, const char* name) {
  W* w = page.findChild<W*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

void typeInto(QLineEdit* e, const QString& text) {
  e->setText(text);
  e->setModified(true);
  emit e->textEdited(text);
}

// The lines of the outside interface's calls of that name logged since the last clear.
QStringList loggedLines(const char* name) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log)
    if (std::strncmp(l.c_str(), name, std::strlen(name)) == 0 && l.c_str()[std::strlen(name)] == ' ')
      out << QString::fromUtf8(l.c_str());
  return out;
}
int loggedCalls(const char* name) { return loggedLines(name).size(); }

// The rotation about z by 90 degrees, as the page shows it.
const char* const kRz90[9] = {"0", "-1", "0", "1", "0", "0", "0", "0", "1"};

std::vector<unsigned char> recordBytes(BrioDevice& d) {
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  if (!page.spex()) return {};
  std::vector<unsigned char> bytes(static_cast<size_t>(page.spex()->getEncryptedSpexData(nullptr)));
  page.spex()->getEncryptedSpexData(bytes.data());
  return bytes;
}

TEST(DevicePageNamesTest, UsbPortNames) {
  const struct {
    const char* name;
    bool usb;
  } rows[] = {{"USB0", true}, {"\\\\?\\usb#vid_2639", true}, {"usb0", false}, {"COM3", false}, {"sim:1", false}};
  for (const auto& r : rows) EXPECT_EQ(DeviceSettingsKtsPage::isUsbPortName(QString::fromLatin1(r.name)), r.usb) << r.name;
}

// The offsets at which two scrambled records of one size differ once unscrambled.
std::vector<size_t> changedPlainBytes(std::vector<unsigned char> before, std::vector<unsigned char> after) {
  EXPECT_EQ(after.size(), before.size());
  if (after.size() != before.size()) return {};
  SpexManager::codeSpex(after.data(), after.data(), static_cast<int>(after.size()), 0);
  SpexManager::codeSpex(before.data(), before.data(), static_cast<int>(before.size()), 0);
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) changed.push_back(i);
  return changed;
}

TEST_F(DevicePageTest, RowsClockAndAnUneditedApply) {
  BrioDevice& d = device("sim:1", kSim1);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("portNameNameLabel"))->text(), QStringLiteral("sim:1"));
  EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("usbNameNameLabel"))->isHidden());
  EXPECT_GE(page.findWidgetRow(QStringLiteral("scenarioLabel")), 0);
  EXPECT_EQ(page.findWidgetRow(QStringLiteral("noSuchWidget")), -1);
  // KTa-N: the compass calibration box is shown with " - Beta" once, also after a refill.
  page.loadSettings();
  auto* icc = page.findChild<QCheckBox*>(QStringLiteral("filterFlagsICCCheckBox"));
  EXPECT_FALSE(icc->isHidden());
  EXPECT_EQ(icc->text(), QStringLiteral("In-Run Compass Calibration (ICC) - Beta"));
  EXPECT_TRUE(page.findChild<QCheckBox*>(QStringLiteral("filterFlagsMagAidedVRUCheckBox"))->isHidden());
  // "Set current" puts the host's time into the device and marks the page.
  EXPECT_FALSE(page.haveChanges());
  const QDateTime before = QDateTime::currentDateTimeUtc();
  page.findChild<QPushButton*>(QStringLiteral("utcTimeSetPushButton"))->click();
  EXPECT_TRUE(page.haveChanges());
  page.findChild<QPushButton*>(QStringLiteral("utcTimeGetPushButton"))->click();
  const QDateTime shown = page.findChild<QDateTimeEdit*>(QStringLiteral("utcTimeDateTimeEdit"))->dateTime();
  EXPECT_LE(std::llabs(shown.secsTo(before)), 2) << shown.toString(Qt::ISODate).toStdString();
  // An apply without edits sends the device settings and stores no record.
  const std::vector<unsigned char> bytes = recordBytes(d);
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  page.apply();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(page.haveChanges());
  EXPECT_EQ(recordBytes(d), bytes);
  // An edited position is sent to the device and stored: a page opened again shows it.
  QLineEdit* latitude = page.findChild<QLineEdit*>(QStringLiteral("latitudeLineEdit"));
  latitude->setText(QStringLiteral("52.25"));
  latitude->setModified(true);
  emit latitude->textEdited(latitude->text());
  EXPECT_TRUE(page.haveChanges());
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loggedCalls("ZvDevice_setInitialPositionLLA"), 1);
  EXPECT_EQ(latitude->text(), QStringLiteral("52.25"));
  {
    DeviceSettingsKtsPage reopened(d);
    reopened.loadSettings();
    EXPECT_EQ(reopened.findChild<QLineEdit*>(QStringLiteral("latitudeLineEdit"))->text(), QStringLiteral("52.25"));
  }
  // Unscrambled, the stored record differs only in the latitude (the first float64 of
  // the last position at 588) and the onboard profile type (244) the apply writes.
  const std::vector<size_t> changed = changedPlainBytes(bytes, recordBytes(d));
  EXPECT_FALSE(changed.empty());
  for (size_t i : changed) EXPECT_TRUE((i >= 588 && i < 596) || i == 244 || i == 245) << i;
  // A typo in a number field refuses the apply.
  latitude->setText(QStringLiteral("north"));
  latitude->setModified(true);
  page.apply();
  ASSERT_EQ(boxTexts().size(), 1);
  EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("latitudeLineEdit")));
}

// sim:1 (version-5 record) on a line at 500000 bit/s, a speed the baud list lacks.
class UnlistedBaudTest : public DevicePageTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:1") == 0) w.devices[i].lineBaud = ZV_BAUD_500000;
  }
};

// The serial baud row of a device on an unlisted speed has no current item; an apply
// that stores an edited position sends no baud rate and leaves the record's baud code
// (bytes 208-209) as it was; a listed speed picked afterwards is sent.
TEST_F(UnlistedBaudTest, UnlistedSerialBaudRateIsKept) {
  ZvPortInfo port = briotestPort("sim:1");
  port.baudrate = ZV_BAUD_500000;
  ASSERT_TRUE(ZvControl_openPort_1(control->zvControl(), &port, 0, 0));
  requester = std::make_unique<BrioDeviceRequester>(*control, briotestId(kSim1));
  ASSERT_TRUE(requester->isValid());
  BrioDevice& d = *requester->device();
  ASSERT_EQ(d.serialBaudRate(), ZV_BAUD_500000);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  const int code = page.spex()->baudrate();
  auto* baud = child<QComboBox>(page, "serialBaudRateComboBox");
  EXPECT_FALSE(baud->isHidden());
  EXPECT_EQ(baud->currentIndex(), -1);
  const std::vector<unsigned char> plainBefore = recordBytes(d);
  typeInto(child<QLineEdit>(page, "latitudeLineEdit"), QStringLiteral("52.25"));
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loggedCalls("ZvDevice_setSerialBaudRate"), 0);
  EXPECT_EQ(loggedCalls("ZvDevice_setInitialPositionLLA"), 1);
  EXPECT_EQ(d.serialBaudRate(), ZV_BAUD_500000);
  const std::vector<size_t> changed = changedPlainBytes(plainBefore, recordBytes(d));
  EXPECT_FALSE(changed.empty());
  for (size_t i : changed) EXPECT_TRUE((i >= 588 && i < 596) || i == 244 || i == 245) << i;
  EXPECT_EQ(page.spex()->baudrate(), code);
  EXPECT_EQ(baud->currentIndex(), -1);  // the refill shows the line's speed again
  baud->setCurrentIndex(baud->findText(QStringLiteral("921600")));
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedLines("ZvDevice_setSerialBaudRate").size(), 1);
  EXPECT_EQ(page.spex()->baudrate(), ZvBaud_rateToCode(ZV_BAUD_921600));
}

TEST(DevicePageNamesTest, RotationCheck) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double rz90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const double shown6[9] = {0.707107, -0.707107, 0, 0.707107, 0.707107, 0, 0, 0, 1};  // six digits
  const double mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double scaled[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  const double nan[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero[9] = {};
  EXPECT_TRUE(DeviceSettingsKtsPage::isRotationMatrix(identity));
  EXPECT_TRUE(DeviceSettingsKtsPage::isRotationMatrix(rz90));
  EXPECT_TRUE(DeviceSettingsKtsPage::isRotationMatrix(shown6));
  EXPECT_FALSE(DeviceSettingsKtsPage::isRotationMatrix(mirror));
  EXPECT_FALSE(DeviceSettingsKtsPage::isRotationMatrix(scaled));
  EXPECT_FALSE(DeviceSettingsKtsPage::isRotationMatrix(nan));
  EXPECT_FALSE(DeviceSettingsKtsPage::isRotationMatrix(zero));
}

// sim:1 (KTa-N 710, a receiver, version-5 record as the simulator serves it).
TEST_F(DevicePageTest, VersionFiveRowsPlatformAndRotations) {
  BrioDevice& d = device("sim:1", kSim1);
  StoringDevicePage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  const struct {
    const char* name;
    bool hidden;
  } rows[] = {{"serialBaudRateComboBox", false},        {"portConfig0ProtocolComboBox", true},
              {"portConfigCanComboBox", true},          {"gnssPlatformComboBox", false},
              {"gnssConfigurationComboBox", true},      {"frequencyFusaLineEdit", true},
              {"frequencySdiComboBox", true},           {"rotSensor00LineEdit", false},
              {"rotLocal22LineEdit", false},            {"rotSensorMathLabel", false},
              {"declinationLineEdit", true},            {"fixedGravityEnabledCheckBox", true},
              {"gyroBiasInitialGyroBiasCheckBox", true}, {"gyroBiasEstimationXLineEdit", true},
              {"latitudeLineEdit", false},              {"line_3", false}};
  for (const auto& r : rows) EXPECT_EQ(child<QWidget>(page, r.name)->isHidden(), r.hidden) << r.name;
  EXPECT_EQ(child<QComboBox>(page, "gnssPlatformComboBox")->currentText(), QStringLiteral("Portable"));
  EXPECT_EQ(child<QLineEdit>(page, "frequencyFusaLineEdit")->text(), QStringLiteral("100"));
  EXPECT_EQ(child<QComboBox>(page, "frequencySdiComboBox")->currentText(), QStringLiteral("400"));
  EXPECT_EQ(child<QLineEdit>(page, "latitudeLineEdit")->text(), QStringLiteral("52.2215"));
  const char* identity[9] = {"1", "0", "0", "0", "1", "0", "0", "0", "1"};
  for (int i = 0; i < 9; ++i) {
    const QByteArray s = QStringLiteral("rotSensor%1%2LineEdit").arg(i / 3).arg(i % 3).toLatin1();
    const QByteArray l = QStringLiteral("rotLocal%1%2LineEdit").arg(i / 3).arg(i % 3).toLatin1();
    EXPECT_EQ(child<QLineEdit>(page, s.constData())->text(), QLatin1String(identity[i])) << s.constData();
    EXPECT_EQ(child<QLineEdit>(page, l.constData())->text(), QLatin1String(identity[i])) << l.constData();
  }
  // An unedited apply sends the platform and no rotation.
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedCalls("ZvDevice_setGnssPlatform"), 1);
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
  EXPECT_EQ(loggedCalls("ZvDevice_setSerialBaudRate"), 1);
  EXPECT_EQ(loggedCalls("ZvDevice_setPortConfiguration"), 0);
  // Airborne and the sensor rotated 90 degrees about z: sent, the record's quaternion
  // (w, z) = (sqrt(1/2), sqrt(1/2)), the local rotation not sent.
  QComboBox* platform = child<QComboBox>(page, "gnssPlatformComboBox");
  platform->setCurrentIndex(platform->findText(QStringLiteral("Airborne less than 4g")));
  for (int i = 0; i < 9; ++i) {
    const QByteArray s = QStringLiteral("rotSensor%1%2LineEdit").arg(i / 3).arg(i % 3).toLatin1();
    typeInto(child<QLineEdit>(page, s.constData()), QLatin1String(kRz90[i]));
  }
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(d.gnssPlatform(), 8);
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 1);
  const ZvQuaternion q = page.spex()->quatRotSensor();
  EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(q.x, 0.0, 1e-6);
  EXPECT_NEAR(q.y, 0.0, 1e-6);
  EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(child<QLineEdit>(page, "rotSensor01LineEdit")->text(), QStringLiteral("-1"));
  // Shown again, untouched: nothing sent. A typed mirror image is refused with a warning.
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
  typeInto(child<QLineEdit>(page, "rotLocal00LineEdit"), QStringLiteral("-1"));
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
  ASSERT_EQ(boxTexts().size(), 1);
  EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("rotLocal"))) << boxTexts().first().toStdString();
  EXPECT_EQ(page.spex()->quatRotLocal().w, 1.0);
  // A platform no item carries is kept: the list has no current item and nothing is sent.
  ASSERT_TRUE(d.setGnssPlatform(3));
  page.loadSettings();
  EXPECT_EQ(platform->currentIndex(), -1);
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedCalls("ZvDevice_setGnssPlatform"), 0);
  EXPECT_EQ(d.gnssPlatform(), 3);
}

// Records of other versions written into sim:1: the rows follow the fields they hold.
TEST_F(DevicePageTest, RecordVersionsFillTheirRows) {
  BrioDevice& d = device("sim:1", kSim1);
  // Version 5 with filter frequency 0 and strapdown frequency 0: 115200 / period.
  ASSERT_TRUE(writeRecord(d, 5, [](zorvek::Spex& r) {
    r.setSamplePeriod(1152);
    r.setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
  }));
  {
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    EXPECT_EQ(child<QLineEdit>(page, "frequencyFusaLineEdit")->text(), QStringLiteral("100"));
    EXPECT_TRUE(child<QWidget>(page, "frequencySdiComboBox")->isHidden());
    EXPECT_TRUE(child<QWidget>(page, "frequencySdiLabel")->isHidden());
    // The apply stores the filter frequency 100 the page shows.
    page.apply();
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  }
  {
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    EXPECT_EQ(page.spex()->fusaFrequency(), 100);
  }
  // A period of 0 shows "inf" and writes nothing.
  ASSERT_TRUE(writeRecord(d, 5, [](zorvek::Spex&) {}));
  {
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    EXPECT_EQ(child<QLineEdit>(page, "frequencyFusaLineEdit")->text(), QStringLiteral("inf"));
    const std::vector<unsigned char> before = recordBytes(d);
    page.apply();
    EXPECT_EQ(recordBytes(d), before);
  }
  // Version 3: declination, gravity with its flag, processing flags and the object
  // alignment (in the hidden sensor rotation fields); no local rotation.
  const double rz90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(writeRecord(d, 3, [&rz90](zorvek::Spex& r) {
    r.setMagneticDeclination(0.1);
    r.setGravityMagnitude(9.81);
    r.setProcessingFlags(0x0003);
    r.setObjectAlignment(zorvek::Matrix(3, 3, rz90));
  }));
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  EXPECT_EQ(child<QLineEdit>(page, "declinationLineEdit")->text(), QStringLiteral("5.72958"));
  EXPECT_FALSE(child<QWidget>(page, "declinationLineEdit")->isHidden());
  EXPECT_EQ(child<QLineEdit>(page, "fixedGravityValueLineEdit")->text(), QStringLiteral("9.81"));
  EXPECT_TRUE(child<QCheckBox>(page, "fixedGravityEnabledCheckBox")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(page, "gyroBiasInitialGyroBiasCheckBox")->isChecked());
  EXPECT_FALSE(child<QWidget>(page, "gyroBiasInitialGyroBiasCheckBox")->isHidden());
  EXPECT_TRUE(child<QWidget>(page, "rotSensor00LineEdit")->isHidden());
  EXPECT_TRUE(child<QWidget>(page, "rotLocal00LineEdit")->isHidden());
  EXPECT_EQ(child<QLineEdit>(page, "rotSensor01LineEdit")->text(), QStringLiteral("-1"));
  // Declination 10 degrees and gravity unchecked: the record holds math.radians(10) as its
  // FastFloat image and the cleared gravity bit; gravity is sent, no alignment.
  typeInto(child<QLineEdit>(page, "declinationLineEdit"), QStringLiteral("10"));
  child<QCheckBox>(page, "fixedGravityEnabledCheckBox")->setChecked(false);
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loggedCalls("ZvDevice_setGravityMagnitude"), 1);
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
  SpexManager image;
  ASSERT_TRUE(image.initialize(3));
  image.setMagneticDeclination(0.17453292519943295);
  DeviceSettingsKtsPage fresh(d);
  fresh.loadSettings();
  ASSERT_NE(fresh.spex(), nullptr);
  EXPECT_EQ(fresh.spex()->magneticDeclination(), image.magneticDeclination());
  EXPECT_NEAR(fresh.spex()->magneticDeclination(), 0.17453292519943295, 1e-9);
  EXPECT_EQ(fresh.spex()->processingFlags(), 0x0001);
  EXPECT_NEAR(fresh.spex()->gravityMagnitude(), 9.81, 1e-6);
}

// sim:4 (KTa-630, product-code id, version-6 record): the port words of RS232 and UART and
// the CAN word.
TEST_F(DevicePageTest, PortAndCanWords) {
  BrioDevice& d = device("sim:4", 0x80000005);
  // Bit 20 set and an unlisted protocol (2) on RS232: both pass through.
  ZvIntArray words;
  for (int32_t w : {0x00120002, 0x00010002}) ZvArray_append(&words, &w);
  ASSERT_TRUE(d.setPortConfiguration(words));
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  ASSERT_TRUE(page.spex()->hasPortConfig());
  EXPECT_TRUE(child<QWidget>(page, "serialBaudRateComboBox")->isHidden());
  EXPECT_FALSE(child<QWidget>(page, "portConfig0ProtocolComboBox")->isHidden());
  EXPECT_FALSE(child<QWidget>(page, "portConfigCanCheckBox")->isHidden());
  EXPECT_EQ(child<QComboBox>(page, "portConfig0ProtocolComboBox")->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>(page, "portConfig0BaudrateComboBox")->currentText(), QStringLiteral("115200"));
  EXPECT_EQ(child<QComboBox>(page, "portConfig1ProtocolComboBox")->currentText(), QStringLiteral("Tbus"));
  EXPECT_EQ(child<QComboBox>(page, "portConfigCanComboBox")->currentText(), QStringLiteral("250k"));
  EXPECT_FALSE(child<QCheckBox>(page, "portConfigCanCheckBox")->isChecked());
  // UART: string output at 38400 (code 5); CAN enabled at 500k (code 10).
  auto pick = [&page](const char* name, const char* text) {
    QComboBox* box = child<QComboBox>(page, name);
    box->setCurrentIndex(box->findText(QLatin1String(text)));
    ASSERT_GE(box->currentIndex(), 0) << text;
  };
  pick("portConfig1ProtocolComboBox", "String Output");
  pick("portConfig1BaudrateComboBox", "38400");
  pick("portConfigCanComboBox", "500k");
  child<QCheckBox>(page, "portConfigCanCheckBox")->setChecked(true);
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loggedCalls("ZvDevice_setSerialBaudRate"), 0);
  const ZvIntArray back = d.portConfiguration();
  ASSERT_EQ(back.count(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(back[0]), 0x00120002u);
  EXPECT_EQ(static_cast<uint32_t>(back[1]), 0x00050005u);
  EXPECT_EQ(d.canConfiguration(), 0x10Au);
  const auto recordWords = page.spex()->portConfig();
  EXPECT_EQ(recordWords(0, 0), 0x00120002u);
  EXPECT_EQ(recordWords(0, 1), 0x00050005u);
  EXPECT_EQ(page.spex()->canConfig(), 0x10Au);
  // The record carries the device's number as its serial number, so it can be stored: an
  // edited position is there when the page is opened again, with the port words.
  EXPECT_EQ(page.spex()->deviceId(), 0x80000005u);
  typeInto(child<QLineEdit>(page, "latitudeLineEdit"), QStringLiteral("-33.5"));
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  DeviceSettingsKtsPage reopened(d);
  reopened.loadSettings();
  ASSERT_NE(reopened.spex(), nullptr);
  EXPECT_EQ(child<QLineEdit>(reopened, "latitudeLineEdit")->text(), QStringLiteral("-33.5"));
  EXPECT_EQ(reopened.spex()->portConfig()(0, 1), 0x00050005u);
  // RS232 "String Output" at 115200 on a word with bit 20, protocol 2 and baud code 5:
  // bit 20 kept, 5 in bits 16-19, code 2 in bits 0-7.
  ZvIntArray odd;
  for (int32_t w : {0x00120005, 0x00010002}) ZvArray_append(&odd, &w);
  ASSERT_TRUE(d.setPortConfiguration(odd));
  DeviceSettingsKtsPage third(d);
  third.loadSettings();
  ASSERT_NE(third.spex(), nullptr);
  for (const auto& p : {std::make_pair("portConfig0ProtocolComboBox", "String Output"),
                        std::make_pair("portConfig0BaudrateComboBox", "115200")}) {
    QComboBox* box = child<QComboBox>(third, p.first);
    box->setCurrentIndex(box->findText(QLatin1String(p.second)));
    ASSERT_GE(box->currentIndex(), 0) << p.second;
  }
  third.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  ASSERT_GE(d.portConfiguration().count(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(d.portConfiguration()[0]), 0x00150002u);
  EXPECT_EQ(static_cast<uint32_t>(d.portConfiguration()[1]), 0x00010002u);
}

class DevicePageKindsTest : public SettingsFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    const struct {
      const char* port;
      uint64_t number;
      bool gnss;
    } extra[] = {{"sim:9", kSola, true}, {"sim:8", kImu, false}};
    for (const auto& e : extra) {
      ZvSimDeviceConfig c = w.devices[1];
      std::memset(c.port, 0, sizeof c.port);
      std::strncpy(c.port, e.port, sizeof c.port - 1);
      c.id = ZvDeviceId_make(e.number);
      c.gnss = e.gnss ? 1 : 0;
      w.devices[w.deviceCount++] = c;
    }
  }
  static constexpr uint64_t kSola = 0x02980007;  // KTa-N 730
  static constexpr uint64_t kImu = 0x02580008;   // KTa-100
};

TEST_F(DevicePageKindsTest, SolaConstellationAndOptionMasks) {
  BrioDevice& d = device("sim:9", kSola);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  QComboBox* gnss = child<QComboBox>(page, "gnssConfigurationComboBox");
  EXPECT_FALSE(gnss->isHidden());
  EXPECT_EQ(gnss->currentText(), QStringLiteral("GPS & GLONASS"));
  EXPECT_FALSE(child<QWidget>(page, "filterFlagsOrientationSmootherCheckBox")->isHidden());
  EXPECT_FALSE(child<QWidget>(page, "filterFlagsICCCheckBox")->isHidden());
  EXPECT_TRUE(child<QWidget>(page, "filterFlagsMagAidedVRUCheckBox")->isHidden());
  // BeiDou, compass calibration and smoother: set 0xA4, clear 0x10.
  gnss->setCurrentIndex(gnss->findText(QStringLiteral("GPS & BeiDou")));
  child<QCheckBox>(page, "filterFlagsICCCheckBox")->setChecked(true);
  child<QCheckBox>(page, "filterFlagsOrientationSmootherCheckBox")->setChecked(true);
  ZvSimulator_clearCallLog();
  page.apply();
  const QStringList flagCalls = loggedLines("ZvDevice_setDeviceOptionFlags");
  ASSERT_EQ(flagCalls.size(), 1);
  EXPECT_TRUE(flagCalls.first().endsWith(QStringLiteral(" 164 16"))) << flagCalls.first().toStdString();
  EXPECT_EQ(d.deviceOptionFlags(), 0xA4u);
  EXPECT_EQ(gnss->currentText(), QStringLiteral("GPS & BeiDou"));  // refilled from the device
}

TEST_F(DevicePageKindsTest, ImuShowsNoOptionFlagsAndNoLocalRotation) {
  BrioDevice& d = device("sim:8", kImu);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  for (const char* name : {"filterFlagsLabel", "filterFlagsICCCheckBox", "filterFlagsMagAidedVRUCheckBox",
                           "filterFlagsOrientationSmootherCheckBox", "rotLocal00LineEdit", "rotLocalMathLabel",
                           "gnssPlatformComboBox", "gnssConfigurationComboBox"})
    EXPECT_TRUE(child<QWidget>(page, name)->isHidden()) << name;
  EXPECT_FALSE(child<QWidget>(page, "rotSensor00LineEdit")->isHidden());
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(loggedCalls("ZvDevice_setDeviceOptionFlags"), 1);  // a KTa unit: the three boxes, unchecked
  EXPECT_EQ(loggedCalls("ZvDevice_setGnssPlatform"), 0);
}

// The kinds world with a KTa-N 730, a KTc unit, a KtaNor receiver and a KtaVex receiver
// outside KTa and KTa-N (the last two by test families), every record of one version.
class DevicePageMatrixTest : public SettingsFixture {
 protected:
  // A KtaNor receiver and a KtaVex receiver outside KTa and KTa-N.
  void SetUp() override {
    ASSERT_TRUE(ZvDeviceId_setTestFamilies(kNorGnss, "Kta|Vru|KtaNor|Gnss"));
    ASSERT_TRUE(ZvDeviceId_setTestFamilies(kVexOnly, "KtaVex|Gnss"));
    SettingsFixture::SetUp();
  }
  void TearDown() override {
    for (uint64_t n : {kNorGnss, kVexOnly}) ZvDeviceId_setTestFamilies(n, "");
    SettingsFixture::TearDown();
  }
  void adjustWorld(ZvSimWorld& w) override {
    ASSERT_EQ(ZvSimulator_loadWorld(ZV_SETTINGS_TEST_DIR "/worlds/device_kinds.zva", &w), ZV_RESULT_OK);
    const struct {
      const char* port;
      uint64_t number;
      bool gnss;
    } extra[] = {{"sim:7", kSola, true}, {"sim:8", kKtc, false}, {"sim:15", kNorGnss, true}, {"sim:16", kVexOnly, true}};
    const ZvSimDeviceConfig model = w.devices[1];
    for (const auto& e : extra) {
      ZvSimDeviceConfig c = model;
      std::memset(c.port, 0, sizeof c.port);
      std::strncpy(c.port, e.port, sizeof c.port - 1);
      c.id = ZvDeviceId_make(e.number);
      c.gnss = e.gnss ? 1 : 0;
      w.devices[w.deviceCount++] = c;
    }
    for (int i = 0; i < w.deviceCount; ++i) {
      w.devices[i].spexVersion = version;
      if (std::strcmp(w.devices[i].port, "sim:3") == 0) w.devices[i].radioChannel = 11;  // units join at once
    }
  }
  void useVersion(int v) {
    TearDown();
    version = v;
    SetUp();
  }
  int version = 5;
  static constexpr uint64_t kSola = 0x02980007, kKtc = 0x00B20008, kNorGnss = 0x02600015, kVexOnly = 0x026C0016;
};

TEST_F(DevicePageMatrixTest, RowsOverKindsAndRecordVersions) {
  enum : unsigned { KTA = 1, KTAN = 2, GNSS = 4, IMU = 8, NOR = 16, VERA = 32, SOLA = 64, KTC = 128, HOST = 256 };
  const struct {
    const char* name;
    const char* port;
    uint64_t number;
    unsigned kinds;  // HOST: the test filter has host profiles for it
  } devices[] = {
      {"IMU", "sim:10", 0x0258000A, KTA | IMU | HOST},
      {"KtaNor", "sim:11", 0x0260000B, KTA | NOR | HOST},
      {"KtaNor receiver", "sim:15", kNorGnss, KTA | NOR | GNSS | HOST},
      {"KtaVex", "sim:0", 0x02680001, KTA | HOST},
      {"KtaVex receiver (KTa-N)", "sim:13", 0x026C000D, KTAN | GNSS | HOST},
      // The filter library keeps its own family tables: a KTa-N number to it.
      {"KtaVex receiver", "sim:16", kVexOnly, GNSS | HOST},
      {"KtaRix", "sim:12", 0x0270000C, KTA | HOST},
      {"KTa-N Vera", "sim:1", 0x02880002, KTAN | GNSS | VERA | HOST},
      {"KTa-N Sola", "sim:7", kSola, KTAN | GNSS | SOLA | HOST},
      {"KTc", "sim:8", kKtc, KTC},
      {"KTb2", "sim:14", 0x0120000E, HOST},
  };
  for (int v = 3; v <= 6; ++v) {
    useVersion(v);
    for (const auto& dev : devices) {
      SCOPED_TRACE(std::string(dev.name) + " v" + std::to_string(v));
      const unsigned k = dev.kinds;
      const bool kt = k & (KTA | KTAN);
      // Shown rows, from the page's rules.
      const std::map<std::string, bool> shown = {
          {"gnssConfigurationComboBox", (k & GNSS) && !(k & VERA)},
          {"gnssPlatformComboBox", (k & GNSS) && v == 5},
          {"filterFlagsMagAidedVRUCheckBox", (k & KTA) && !(k & (GNSS | IMU | NOR))},
          {"filterFlagsICCCheckBox", kt && !(k & IMU)},
          {"filterFlagsOrientationSmootherCheckBox", (k & SOLA) || ((k & NOR) && (k & GNSS))},
          {"filterFlagsLabel", !(k & IMU)},
          {"serialBaudRateComboBox", v != 6},
          {"portConfig0ProtocolComboBox", v == 6},
          {"portConfigCanCheckBox", v == 6},
          {"portNameNameLabel", true},
          {"usbNameNameLabel", false},
          {"frequencyFusaLineEdit", false},
          {"rotSensor00LineEdit", v >= 5},
          {"rotLocal00LineEdit", v >= 5 && !(k & IMU)},
          {"declinationLineEdit", v == 3},
          {"fixedGravityEnabledCheckBox", v == 3 || v == 4},
          {"gyroBiasInitialGyroBiasCheckBox", v == 3 || (v == 5 && !kt)},
          {"latitudeLineEdit", true},
      };
      BrioDevice& d = device(dev.port, dev.number);
      DeviceSettingsKtsPage page(d);
      page.loadSettings();
      ASSERT_NE(page.spex(), nullptr);
      // The record the simulator serves is of the world's version.
      ASSERT_EQ(page.spex()->hasPortConfig(), v == 6);
      ASSERT_EQ(page.spex()->hasGnssPlatform(), v == 5);
      ASSERT_EQ(page.spex()->hasMagneticDeclination(), v == 3);
      ASSERT_EQ(page.spex()->hasGravityMagnitude(), v == 3 || v == 4);
      for (const auto& row : shown)
        EXPECT_EQ(!child<QWidget>(page, row.first.c_str())->isHidden(), row.second) << row.first;
      // The onboard section and the manage button of the profile form.
      ScenarioWidget* form = page.scenarioWidget();
      EXPECT_EQ(!child<QWidget>(*form, "deviceScenariosComboBox")->isHidden(), !(k & KTC));
      EXPECT_EQ(!child<QWidget>(*form, "managePushButton")->isHidden(),
                (k & HOST) && !(k & KTC) && !((k & NOR) && !(k & GNSS)));
      EXPECT_EQ(!child<QWidget>(*form, "noFilterProfilesAvailableLabel")->isHidden(), !(k & HOST));
      // A receiver outside KTa and KTa-N with "GPS & GLONASS": only BeiDou cleared.
      if (dev.number == kVexOnly) {
        QComboBox* gnss = child<QComboBox>(page, "gnssConfigurationComboBox");
        gnss->setCurrentIndex(gnss->findText(QStringLiteral("GPS & GLONASS")));
        ZvSimulator_clearCallLog();
        page.apply();
        const QStringList flagCalls = loggedLines("ZvDevice_setDeviceOptionFlags");
        ASSERT_EQ(flagCalls.size(), 1);
        EXPECT_TRUE(flagCalls.first().endsWith(QStringLiteral(" 0 4"))) << flagCalls.first().toStdString();
      }
    }
  }
}

// "Get" and "Set current" inside a measurement pause; the set clock against date -u.
TEST_F(DevicePageTest, ClockButtonsPauseAndSetTheHostTime) {
  BrioDevice& d = device("sim:1", kSim1);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_TRUE(d.gotoMeasurement());
  const QStringList names = {"ZvDevice_gotoConfig", "ZvDevice_gotoMeasurement", "ZvDevice_setUtcTime", "ZvDevice_utcTime"};
  const auto logged = [&names] {
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    QStringList out;
    for (const ZvString& l : log) {
      const QString name = QString::fromUtf8(l.c_str()).section(QLatin1Char(' '), 0, 0);
      if (names.contains(name)) out << name;
    }
    return out;
  };
  ZvSimulator_clearCallLog();
  child<QPushButton>(page, "utcTimeSetPushButton")->click();
  EXPECT_EQ(logged(), (QStringList{"ZvDevice_gotoConfig", "ZvDevice_setUtcTime", "ZvDevice_gotoMeasurement"}));
  EXPECT_TRUE(d.isMeasuring());
  EXPECT_TRUE(page.haveChanges());
  QProcess date;
  date.start(QStringLiteral("date"), {QStringLiteral("-u"), QStringLiteral("+%s")});
  ASSERT_TRUE(date.waitForFinished(30000));
  const qint64 hostSeconds = QString::fromLatin1(date.readAllStandardOutput()).trimmed().toLongLong();
  ASSERT_GT(hostSeconds, 1700000000);
  const ZvTimeInfo clock = d.utcTime();
  const qint64 deviceSeconds = ZvTimeStamp_fromTimeInfo(&clock) / 1000;
  EXPECT_LE(std::llabs(deviceSeconds - hostSeconds), 1) << deviceSeconds << " " << hostSeconds;
  // "Get" shows the device's clock, marking a page that was not marked.
  page.setHaveChanges(false);
  ZvSimulator_clearCallLog();
  child<QPushButton>(page, "utcTimeGetPushButton")->click();
  EXPECT_EQ(logged(), (QStringList{"ZvDevice_gotoConfig", "ZvDevice_utcTime", "ZvDevice_gotoMeasurement"}));
  EXPECT_TRUE(page.haveChanges());
  const QDateTime shown = child<QDateTimeEdit>(page, "utcTimeDateTimeEdit")->dateTime();
  EXPECT_EQ(shown.timeSpec(), Qt::UTC);
  EXPECT_LE(std::llabs(shown.toSecsSinceEpoch() - hostSeconds), 2);
}

// A unit on the radio (connectivity state 3) with a version-5 record, and a version-4
// record: no sensor rotation row, and an apply sends no alignment.
TEST_F(DevicePageMatrixTest, WirelessUnitAndVersionFourSendNoAlignment) {
  const uint64_t unit = 0x00B4000A;  // the first KTc2 of sim:3
  useVersion(5);
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId unitId = briotestId(unit);
  ASSERT_TRUE(briotestWait([&] {
    ZvDevice* u = ZvControl_device(control->zvControl(), &unitId);
    return u && ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS;
  }, 20000));
  {
    BrioDeviceRequester r(*control, unitId);
    ASSERT_TRUE(r.isValid());
    ASSERT_EQ(r.device()->connectivityState(), 3);
    DeviceSettingsKtsPage page(*r.device());
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    ASSERT_TRUE(page.spex()->hasQuatRotSensor());
    EXPECT_TRUE(child<QWidget>(page, "rotSensor00LineEdit")->isHidden());
    EXPECT_TRUE(child<QWidget>(page, "rotSensorMathLabel")->isHidden());
    EXPECT_FALSE(child<QWidget>(page, "rotLocal00LineEdit")->isHidden());
    ZvSimulator_clearCallLog();
    page.apply();
    EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
    page.loadSettings();
    EXPECT_TRUE(child<QWidget>(page, "rotSensor00LineEdit")->isHidden());  // hidden rows stay so
  }
  useVersion(4);
  BrioDevice& d = device("sim:1", 0x02880002);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  ASSERT_TRUE(page.spex()->hasObjectAlignment());
  EXPECT_TRUE(child<QWidget>(page, "rotSensor00LineEdit")->isHidden());
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loggedCalls("ZvDevice_setAlignmentRotationMatrix"), 0);
}

// The mended faults of applying, a row each: what a faulty apply would send or write,
// and what is sent and written instead.
TEST_F(DevicePageTest, MendedFaultsOfApplying) {
  BrioDevice& d = device("sim:1", kSim1);
  {
    SCOPED_TRACE("no record held: nothing sent, a warning, the mark kept");
    DeviceSettingsKtsPage page(d);  // loadSettings never ran
    ASSERT_EQ(page.spex(), nullptr);
    page.setHaveChanges(true);
    ZvSimulator_clearCallLog();
    page.apply();
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    for (const ZvString& l : log) EXPECT_NE(std::strncmp(l.c_str(), "ZvDevice_set", 12), 0) << l.c_str();
    EXPECT_EQ(boxTexts(), QStringList{"Write Settings: Settings NOT successfully written"});
    EXPECT_TRUE(page.haveChanges());
  }
  {
    SCOPED_TRACE("an unlisted strapdown frequency is kept and marks nothing");
    ASSERT_TRUE(writeRecord(d, 5, [](zorvek::Spex& r) {
      r.setSamplePeriod(1152);
      r.setFusaFrequency(100);
      r.setSdiFrequency(450);
      r.setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
      r.setQuatRotLocal(zorvek::Quaternion(1, 0, 0, 0));
    }));
    const std::vector<unsigned char> before = recordBytes(d);
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    EXPECT_EQ(child<QComboBox>(page, "frequencySdiComboBox")->currentIndex(), -1);
    page.apply();
    EXPECT_TRUE(boxTexts().size() == 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(recordBytes(d), before);
    EXPECT_EQ(page.spex()->sdiFrequency(), 450);
  }
  {
    SCOPED_TRACE("an edited declination equal to the old radians is still written, converted");
    ASSERT_TRUE(writeRecord(d, 3, [](zorvek::Spex& r) {
      r.setMagneticDeclination(0.1);
      r.setGravityMagnitude(9.81);
      r.setProcessingFlags(0x0001);
    }));
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    typeInto(child<QLineEdit>(page, "declinationLineEdit"), QStringLiteral("0.1"));
    page.apply();
    ASSERT_EQ(boxTexts().size(), 1);
    DeviceSettingsKtsPage reopened(d);
    reopened.loadSettings();
    ASSERT_NE(reopened.spex(), nullptr);
    EXPECT_NEAR(reopened.spex()->magneticDeclination(), 0.0017453292519943296, 1e-9);
    EXPECT_EQ(child<QLineEdit>(reopened, "declinationLineEdit")->text(), QStringLiteral("0.1"));
  }
  {
    SCOPED_TRACE("unchecking the initial gyro bias update reaches device and record");
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    auto* bias = child<QCheckBox>(page, "gyroBiasInitialGyroBiasCheckBox");
    ASSERT_TRUE(bias->isChecked());
    bias->setChecked(false);
    ZvSimulator_clearCallLog();
    page.apply();
    const QStringList sent = loggedLines("ZvDevice_setInitialBiasUpdateEnabled");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().endsWith(QStringLiteral(" 0"))) << sent.first().toStdString();
    EXPECT_EQ(page.spex()->processingFlags() & 1, 0);
    EXPECT_FALSE(bias->isChecked());  // the refill shows what was written
  }
  {
    SCOPED_TRACE("a non-finite gravity and position are shown, never sent or written back");
    ASSERT_TRUE(writeRecord(d, 3, [](zorvek::Spex& r) {
      r.setGravityMagnitude(NAN);
      r.setLastKnownLatLongAlt(zorvek::Vector(3, std::vector<double>{NAN, 5.0, 10.0}.data()));
    }));
    const std::vector<unsigned char> before = recordBytes(d);
    DeviceSettingsKtsPage page(d);
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    // The record's number format keeps them as infinite.
    const QStringList nonFinite = {"nan", "inf", "-inf"};
    EXPECT_TRUE(nonFinite.contains(child<QLineEdit>(page, "fixedGravityValueLineEdit")->text().toLower()));
    EXPECT_TRUE(nonFinite.contains(child<QLineEdit>(page, "latitudeLineEdit")->text().toLower()));
    ZvSimulator_clearCallLog();
    page.apply();
    EXPECT_EQ(loggedCalls("ZvDevice_setGravityMagnitude"), 0);
    EXPECT_EQ(loggedCalls("ZvDevice_setInitialPositionLLA"), 0);
    EXPECT_EQ(recordBytes(d), before);
  }
}

// A storing apply changes the unscrambled record only at the offsets of the edited field
// and of the two fields every apply writes (the serial baud code and the onboard profile
// type): the version-3 declination (six bytes at 518; baud 804, type 772) and the
// version-5 filter frequency (242; baud 208, type 244).
TEST_F(DevicePageTest, StoringApplyChangesOnlyTheEditedFieldsBytes) {
  BrioDevice& d = device("sim:1", kSim1);
  const struct {
    int version;
    std::function<void(zorvek::Spex&)> fill;
    std::function<void(DeviceSettingsKtsPage&)> edit;
    std::vector<std::pair<size_t, size_t>> allowed;  // [from, to)
    std::pair<size_t, size_t> edited;
  } rows[] = {
      {3,
       [](zorvek::Spex& r) {
         r.setMagneticDeclination(0.1);
         r.setGravityMagnitude(9.81);
         r.setProcessingFlags(0x0001);
       },
       [](DeviceSettingsKtsPage& page) { typeInto(child<QLineEdit>(page, "declinationLineEdit"), QStringLiteral("10")); },
       {{518, 524}, {772, 774}, {804, 806}},
       {518, 524}},
      {5,
       [](zorvek::Spex& r) {
         r.setSamplePeriod(1152);
         r.setSdiFrequency(400);
         r.setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
         r.setQuatRotLocal(zorvek::Quaternion(1, 0, 0, 0));
       },
       [](DeviceSettingsKtsPage&) {},  // the filter frequency 100 shown for period 1152 is the edit
       {{242, 246}, {208, 210}},
       {242, 244}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    ASSERT_TRUE(writeRecord(d, r.version, r.fill));
    std::vector<unsigned char> before = recordBytes(d);
    {
      DeviceSettingsKtsPage page(d);
      page.loadSettings();
      ASSERT_NE(page.spex(), nullptr);
      r.edit(page);
      page.apply();
    }
    bool editedChanged = false;
    for (size_t i : changedPlainBytes(before, recordBytes(d))) {
      bool inside = false;
      for (const auto& a : r.allowed) inside = inside || (i >= a.first && i < a.second);
      EXPECT_TRUE(inside) << i;
      editedChanged = editedChanged || (i >= r.edited.first && i < r.edited.second);
    }
    EXPECT_TRUE(editedChanged);
  }
}

}  // namespace
