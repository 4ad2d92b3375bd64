// The binary output editor and its base over the kinds world: form names, read-back,
// rate lists, assembly (against an independent model), linking, apply and presets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "abstractoutputconfigurationwidget.h"
#include "kinds_test_helpers.h"
#include "outputconfigurationwidget.h"

namespace {

using Entries = std::vector<std::pair<int, int>>;

// Builds the library's array from plain pairs, keeping order and duplicates. The identifier is cut
// to 32 bits and the rate to 16, so 0xFFFF survives as it is while 65536 would become 0.
ZvOutputConfigurationArray config(const Entries& entries) {
  ZvOutputConfigurationArray c;
  for (const auto& e : entries) {
    ZvOutputConfiguration o;
    o.dataIdentifier = static_cast<uint32_t>(e.first);
    o.frequency = static_cast<uint16_t>(e.second);
    ZvArray_append(&c, &o);
  }
  return c;
}

// The inverse of config for identifier and rate. Order and duplicates are kept, so comparing two
// results with EXPECT_EQ also compares the order of the entries.
Entries entries(const ZvOutputConfigurationArray& c) {
  Entries out;
  for (const ZvOutputConfiguration& e : c) out.emplace_back(static_cast<int>(e.dataIdentifier), e.frequency);
  return out;
}

// Turns a list into text for failure messages: {0x0811, 50} becomes "0811@50 ", and a rate of
// 0xFFFF prints as 65535.
std::string describe(const Entries& e) {
  std::string s;
  char buf[32];
  for (const auto& p : e) {
    std::snprintf(buf, sizeof buf, "%04X@%d ", p.first, p.second);
    s += buf;
  }
  return s;
}

// The names of the editor's widgets that are disabled, in child order.
QStringList disabledWidgets(QWidget& editor) {
  QStringList out;
  // Labels, separator lines, unnamed widgets, Qt's own "qt_" children and widgets inside a combo
  // box are left out. isEnabled also reports a widget as disabled when one of its parents is.
  for (QWidget* w : editor.findChildren<QWidget*>())
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && !w->isEnabled() &&
        !w->objectName().contains(QLatin1String("Line")) && !w->objectName().endsWith(QLatin1String("Label")) &&
        !qobject_cast<QComboBox*>(w->parentWidget()))
      out << w->objectName();
  // Sorting makes the result independent of the order in which the editor creates its widgets. The
  // lists it is compared with must be sorted too.
  out.sort();
  return out;
}

// An editor over the base alone.
class ProbeEditor : public AbstractOutputConfigurationWidget {
 public:
  explicit ProbeEditor(BrioDevice& d) : AbstractOutputConfigurationWidget(d) { setObjectName(QStringLiteral("probe")); }
  // Both do nothing, so a probe neither reads nor writes outputs and what the tests observe comes
  // from the base class.
  void apply() override {}
  void update() override {}
  void setReadOnly(bool r) override {
    // The base keeps the state; the override adds just the counter, which shows that the base goes
    // through the virtual method.
    AbstractOutputConfigurationWidget::setReadOnly(r);
    ++readOnlyCalls;
  }
  int readOnlyCalls = 0;
};

using OutputFormTest = KindsFixture;

// Checks the widgets by object name, because the other tests and the prefix rules of enableSection
// depend on these names. A row without a text checks name and class alone.
TEST_F(OutputFormTest, EveryObjectNameWithItsClassAndText) {
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  const struct {
    const char* name;
    const char* cls;
    const char* text;
  } rows[] = {
      {"presetLabel", "QLabel", "Preset:"}, {"presetComboBox", "QComboBox", nullptr},
      {"linkSubFormatCheckBox", "QCheckBox", "Link Formats"}, {"linkFreqCheckBox", "QCheckBox", "Link Freqs"},
      {"timestampScLabel", "QLabel", "Timestamp"},
      {"timestampPacketCounterCheckBox", "QCheckBox", "Packet Counter"},
      {"timestampSampleTimeFineCheckBox", "QCheckBox", "Sample Time Fine"},
      {"timestampSampleTimeCoarseCheckBox", "QCheckBox", "Sample Time Coarse"},
      {"timestampFrameRangeCheckBox", "QCheckBox", "Frame Range"},
      {"timestampUtcTimeOfWeekCheckBox", "QCheckBox", "Time Of Week"},
      {"timestampUtcTimeCheckBox", "QCheckBox", "UTC Time"},
      {"oriLabel", "QLabel", "Orientation"}, {"oriFormatComboBox", "QComboBox", nullptr},
      {"oriSubFormatComboBox", "QComboBox", nullptr}, {"oriFreqComboBox", "QComboBox", nullptr},
      {"inertialLabel", "QLabel", "Inertial Data"},
      {"inertialDeltaQCheckBox", "QCheckBox", "\xE2\x88\x86q"},
      {"inertialGyrCheckBox", "QCheckBox", "Rate of Turn"},
      {"inertialDeltaVCheckBox", "QCheckBox", "\xE2\x88\x86v"},
      {"inertialAccCheckBox", "QCheckBox", "Acceleration"},
      {"freeAccCheckBox", "QCheckBox", "Free Acceleration"},
      {"inertialSubFormatComboBox", "QComboBox", nullptr}, {"inertialFreqComboBox", "QComboBox", nullptr},
      {"magLabel", "QLabel", "Magnetic Field"}, {"magFieldCheckBox", "QCheckBox", "Magnetic Field"},
      {"magSubFormatComboBox", "QComboBox", nullptr}, {"magFreqComboBox", "QComboBox", nullptr},
      {"tempLabel", "QLabel", "Temperature"}, {"tempThermometerCheckBox", "QCheckBox", "Temperature"},
      {"tempSubFormatComboBox", "QComboBox", nullptr}, {"tempFreqComboBox", "QComboBox", nullptr},
      {"pressureLabel", "QLabel", "Pressure"}, {"pressureDataCheckBox", "QCheckBox", "Barometric Pressure"},
      {"pressureSubFormatComboBox", "QComboBox", nullptr}, {"pressureFreqComboBox", "QComboBox", nullptr},
      {"hrdLabel", "QLabel", "High-Rate Data"}, {"hrdAccCheckBox", "QCheckBox", "Acceleration HR"},
      {"hrdGyrCheckBox", "QCheckBox", "Rate of Turn HR"}, {"hrdAccFreqComboBox", "QComboBox", nullptr},
      {"hrdGyrFreqComboBox", "QComboBox", nullptr},
      {"statusLabel", "QLabel", "Status"}, {"statusWordCheckBox", "QCheckBox", "Status Word"},
      {"statusLegacyByteCheckBox", "QCheckBox", "Status Byte"}, {"statusRssiCheckBox", "QCheckBox", "RSSI"},
      {"gpsPosVelLabel", "QLabel", "Position and Velocity"},
      {"gpsPosVelLatLonCheckBox", "QCheckBox", "Latitude and Longitude"},
      {"gpsPosVelAltitudeFormatComboBox", "QComboBox", nullptr},
      {"gpsPosVelVelocityCheckBox", "QCheckBox", "Velocity"}, {"gpsAgeCheckBox", "QCheckBox", "GPS Age"},
      {"gpsPosVelSubFormatComboBox", "QComboBox", nullptr}, {"gpsFreqComboBox", "QComboBox", nullptr},
      {"gpsLabel", "QLabel", "GNSS Data"}, {"gpsPvtDataCheckBox", "QCheckBox", "Pvt Data"},
      {"gpsSatInfoCheckBox", "QCheckBox", "SatInfo"}, {"gpsRawFreqComboBox", "QComboBox", nullptr},
      {"analogInLabel", "QLabel", "Analog In"}, {"analogIn1CheckBox", "QCheckBox", "Analog In Channel 1"},
      {"analogIn2CheckBox", "QCheckBox", "Analog In Channel 2"},
      {"analogIn1FreqComboBox", "QComboBox", nullptr}, {"analogIn2FreqComboBox", "QComboBox", nullptr},
      {"oriLine0", "QFrame", nullptr}, {"gpsPosVelLine0", "QFrame", nullptr}};
  for (const auto& r : rows) {
    QWidget* w = editor.findChild<QWidget*>(QString::fromLatin1(r.name));
    ASSERT_NE(w, nullptr) << r.name;
    EXPECT_TRUE(w->inherits(r.cls)) << r.name;
    if (!r.text) continue;
    // Of the rows, just those for labels and check boxes carry a text, so a widget that is no
    // label is read as a button.
    const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                  : qobject_cast<QAbstractButton*>(w)->text();
    // The table holds the increment sign as its three UTF-8 bytes, hence fromUtf8 here and
    // fromLatin1 for the names.
    EXPECT_EQ(text, QString::fromUtf8(r.text)) << r.name;
  }
  EXPECT_EQ(editor.windowTitle(), QStringLiteral("Output configuration options"));
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "oriFormatComboBox")),
            (QStringList{"No Orientation", "Quaternion", "Euler Angles", "Rotation Matrix"}));
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "gpsPosVelAltitudeFormatComboBox")),
            (QStringList{"No Altitude", "Ellipsoid Altitude"}));
  // The order matters: a format's index equals the low two bits of the identifier. 0xC021 reads
  // back as index 1, Fixed Point 12.20, and 0x2033 as index 3, Floating Point 64-bit.
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "magSubFormatComboBox")),
            (QStringList{"Floating Point 32-bit", "Fixed Point 12.20", "Fixed Point 16.32", "Floating Point 64-bit"}));
  EXPECT_EQ(child<QComboBox>(editor, "hrdAccFreqComboBox")->toolTip(),
            QStringLiteral("For some devices, these values can be approximations"));
}

TEST_F(OutputFormTest, BaseSectionsFlagsAndReadOnlyRule) {
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  editor.show();
  auto* hrdGyrBox = child<QCheckBox>(editor, "hrdGyrCheckBox");
  auto* hrdGyrList = child<QComboBox>(editor, "hrdGyrFreqComboBox");
  auto* mag = child<QCheckBox>(editor, "magFieldCheckBox");
  // Each row tells which of four targets a prefix must reach. The match is case-sensitive and
  // tests the start of the name, so "hrdGyr" reaches both the box and its list while "hrdgyrfreq"
  // reaches neither. The empty prefix reaches the editor itself as well.
  const struct {
    const char* prefix;
    bool reachesGyrList, reachesGyrBox, reachesMag, reachesEditor;
  } rows[] = {{"hrdGyrFreq", true, false, false, false}, {"hrdgyrfreq", false, false, false, false},
              {"hrdGyr", true, true, false, false},      {"mag", false, false, true, false},
              {"Mag", false, false, false, false},       {"", true, true, true, true}};
  for (const auto& r : rows) {
    editor.enableSection(QString::fromLatin1(r.prefix), true);
    // Everything is enabled first, so whatever is found disabled below was disabled by this row's
    // prefix.
    editor.enableSection(QString(), true);
    editor.disableSection(QString::fromLatin1(r.prefix), true);
    // isEnabledTo ignores the state of the editor itself. A widget therefore counts as reached
    // when it, or a parent below the editor, was disabled, and not merely because the whole editor
    // is.
    EXPECT_EQ(!hrdGyrList->isEnabledTo(&editor), r.reachesGyrList) << r.prefix;
    EXPECT_EQ(!hrdGyrBox->isEnabledTo(&editor), r.reachesGyrBox) << r.prefix;
    EXPECT_EQ(!mag->isEnabledTo(&editor), r.reachesMag) << r.prefix;
    EXPECT_EQ(!editor.isEnabled(), r.reachesEditor) << r.prefix;
    editor.enableSection(QString(), true);
    EXPECT_TRUE(editor.isEnabled());
    EXPECT_TRUE(mag->isEnabled());
  }
  ProbeEditor probe(d);
  QSignalSpy modified(&probe, &AbstractOutputConfigurationWidget::settingsModified);
  QSignalSpy switched(&probe, &AbstractOutputConfigurationWidget::deviceSwitched);
  // settingsModified is emitted on a change of the flag, not on each call. The flag starts as
  // false, so this call is silent; setModified() defaults to true and emits once, and repeating
  // true adds nothing.
  probe.setModified(false);
  EXPECT_EQ(modified.count(), 0);
  probe.setModified();
  ASSERT_EQ(modified.count(), 1);
  EXPECT_TRUE(modified.at(0).at(0).toBool());
  probe.setModified(true);
  EXPECT_EQ(modified.count(), 1);
  // Setting the device the editor already has is no switch and emits no signal.
  probe.setDevice(d);
  EXPECT_EQ(switched.count(), 0);
  // Read-only over the device's state: valid and idle, then recording, then invalid.
  EXPECT_FALSE(probe.updateReadOnlyState());
  QTemporaryDir dir;
  // A recording takes three steps in this order: create the log file, enter measurement, start
  // recording. The temporary directory outlives the log file, which is closed further down.
  ASSERT_EQ(d.createLogFile(ZvString(QDir(dir.path()).filePath("r.zvl").toUtf8().constData())), ZV_RESULT_OK);
  ASSERT_TRUE(d.gotoMeasurement());
  ASSERT_TRUE(d.startRecording());
  // The recording state is polled, since it need not have changed by the time startRecording
  // returns.
  ASSERT_TRUE(briotestWait([&d] { return d.isRecording(); }));
  EXPECT_TRUE(probe.updateReadOnlyState());
  ASSERT_TRUE(d.stopRecording());
  d.closeLogFile();
  ASSERT_TRUE(briotestWait([&d] { return !d.isRecording(); }));
  EXPECT_FALSE(probe.updateReadOnlyState());
  BrioDevice invalid(*control, nullptr);
  ProbeEditor onInvalid(invalid);
  EXPECT_TRUE(onInvalid.updateReadOnlyState());
  EXPECT_TRUE(onInvalid.isReadOnly());
  // A virtual call made in the base constructor would not reach the probe's override, so this one
  // call comes from updateReadOnlyState.
  EXPECT_EQ(onInvalid.readOnlyCalls, 1);
}

// Each row fills the form from a configuration, then checks boxes, lists and the modified flag.
// The flag must be set where the form cannot reproduce what it was given, as with 0x2040, which
// matches no orientation format.
TEST_F(OutputFormTest, ReadBackRowsSetBoxesFormatsAndRates) {
  BrioDevice& d = device("sim:1", kKindVera);
  ASSERT_TRUE(d.gotoConfig());
  OutputConfigurationWidget editor(d);
  const struct {
    Entries read;
    bool written;  // stored on the device first, then read from it
    std::vector<const char*> checked;
    std::vector<std::pair<const char*, int>> indices;  // list, index
    std::vector<std::pair<const char*, int>> rates;    // rate list, value
    bool modified;
  } rows[] = {
      {{{0x0811, 50}}, true, {"tempThermometerCheckBox"}, {{"tempSubFormatComboBox", 1}}, {{"tempFreqComboBox", 50}}, false},
      {{{0x1020, 0xFFFF}, {0x1070, 0xFFFF}, {0x1010, 0xFFFF}},
       true, {"timestampPacketCounterCheckBox", "timestampSampleTimeCoarseCheckBox", "timestampUtcTimeCheckBox"}, {}, {}, false},
      {{{0x2033, 200}}, true, {}, {{"oriFormatComboBox", 2}, {"oriSubFormatComboBox", 3}}, {{"oriFreqComboBox", 200}}, false},
      {{{0x2040, 100}}, true, {}, {{"oriFormatComboBox", 0}}, {}, true},
      {{{0x3012, 40}}, true, {"pressureDataCheckBox"}, {{"pressureSubFormatComboBox", 2}}, {{"pressureFreqComboBox", 40}}, false},
      {{{0x4022, 100}, {0x4012, 100}}, true, {"inertialAccCheckBox", "inertialDeltaVCheckBox"},
       {{"inertialSubFormatComboBox", 2}}, {{"inertialFreqComboBox", 100}}, false},
      // Coordinate bits: assembled again without them, so a change.
      {{{0x4026, 100}}, true, {"inertialAccCheckBox"}, {{"inertialSubFormatComboBox", 2}}, {}, true},
      {{{0x8033, 80}}, true, {"inertialDeltaQCheckBox"}, {{"inertialSubFormatComboBox", 3}}, {{"inertialFreqComboBox", 80}}, false},
      {{{0xC021, 100}}, true, {"magFieldCheckBox"}, {{"magSubFormatComboBox", 1}}, {{"magFreqComboBox", 100}}, false},
      {{{0xE010, 0xFFFF}, {0xE020, 0xFFFF}}, true, {"statusLegacyByteCheckBox", "statusWordCheckBox"}, {}, {}, false},
      {{{0x5042, 10}, {0x5022, 10}, {0xD012, 10}, {0x1040, 0xFFFF}},
       true, {"gpsPosVelLatLonCheckBox", "gpsPosVelVelocityCheckBox", "gpsAgeCheckBox"},
       {{"gpsPosVelAltitudeFormatComboBox", 1}, {"gpsPosVelSubFormatComboBox", 2}}, {{"gpsFreqComboBox", 10}}, false},
      {{{0x7010, 4}, {0x7020, 4}}, true, {"gpsPvtDataCheckBox", "gpsSatInfoCheckBox"}, {}, {{"gpsRawFreqComboBox", 4}}, false},
      // 0x5010: no altitude selected and no entry written for it.
      {{{0x5013, 20}}, true, {}, {{"gpsPosVelAltitudeFormatComboBox", -1}, {"gpsPosVelSubFormatComboBox", 3}},
       {{"gpsFreqComboBox", 20}}, true},
      // An unknown identifier is ignored; a rate no item carries selects the first.
      {{{0x9990, 100}}, false, {}, {}, {}, true},
      {{{0x0810, 3}}, false, {"tempThermometerCheckBox"}, {}, {{"tempFreqComboBox", 1}}, true},
  };
  for (const auto& r : rows) {
    ZvOutputConfigurationArray c = config(r.read);
    // Written rows take the whole way through the device and update(). The others fill the form
    // directly, to show entries without relying on the device to store them.
    if (r.written) {
      ASSERT_TRUE(d.setOutputConfiguration(c)) << describe(r.read);
      editor.update();
    } else {
      editor.setOutputConfigurationInGUI(c);
    }
    for (QCheckBox* box : editor.findChildren<QCheckBox*>()) {
      // The link boxes steer the form and stand for no output, so read-back says nothing about
      // them.
      if (box->objectName().startsWith(QLatin1String("link"))) continue;
      // A box that the row does not name must be unchecked, so leftovers of the previous row are
      // caught as well.
      bool want = false;
      for (const char* n : r.checked) want = want || box->objectName() == QLatin1String(n);
      EXPECT_EQ(box->isChecked(), want) << describe(r.read) << box->objectName().toStdString();
    }
    for (const auto& i : r.indices)
      EXPECT_EQ(child<QComboBox>(editor, i.first)->currentIndex(), i.second) << describe(r.read) << i.first;
    // The item data holds the rate in Hz; comparing it keeps the row independent of the rate's
    // position in the list.
    for (const auto& i : r.rates)
      EXPECT_EQ(child<QComboBox>(editor, i.first)->currentData().toInt(), i.second) << describe(r.read) << i.first;
    // For example, 0x4026 ends in 6, which is format 2 plus a coordinate bit of 4. The form
    // assembles 0x4022 from it, and the difference marks it as modified.
    EXPECT_EQ(editor.isModified(), r.modified) << describe(r.read);
    // An entry whose box or list has no identifier would come out as bare format bits, such as
    // 0x0003, and 0x0003 & 0xFE00 is 0. The lowest real group here passes: 0x0811 & 0xFE00 is
    // 0x0800.
    for (const ZvOutputConfiguration& e : editor.assembleOutputConfigurationListFromGUI())
      EXPECT_NE(e.dataIdentifier & 0xFE00, 0u) << describe(r.read);
  }
}

// Rate lists from the world's lists on sim:1.
class OutputRatesTest : public KindsFixture {
 protected:
  // Shapes the lists to hit the special cases: {0} for a device without selectable rates, an empty
  // list for an output it lacks, and 1 and 2 Hz for 0x7000, where the editor must not follow the
  // device.
  void adjustKinds(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = *find(w, "sim:1");
    setRates(d, 0x2000, {200, 50, 10});
    setRates(d, 0x4000, {0});
    setRates(d, 0x4020, {0});
    setRates(d, 0xC020, {400, 200, 100, 25});
    setRates(d, 0x3010, {400, 200});
    setRates(d, 0x7000, {1, 2});
    setRates(d, 0x0810, {});
    // Stored: the field at a rate the list lacks.
    d.outputCount = 0;
    d.output[d.outputCount++] = ZvOutputConfiguration{0x1020, 0xFFFF, 0};
    // 50 Hz is missing from {400, 200, 100, 25}, so the form cannot show the stored rate.
    d.output[d.outputCount++] = ZvOutputConfiguration{0xC020, 50, 0};
    ZvSimDeviceConfig& imu = *find(w, "sim:10");
    setRates(imu, 0x2000, {});
  }
};

TEST_F(OutputRatesTest, ListsFollowTheDeviceAndHideWhatIsUnavailable) {
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  // isVisible is false for the children of a window that was not shown, so the visibility checks
  // below need this.
  editor.show();
  // Several rates: the device's order; "Default" for {0}; "Not Available" for none.
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "magFreqComboBox")),
            (QStringList{"400 Hz", "200 Hz", "100 Hz", "25 Hz"}));
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "inertialFreqComboBox")), QStringList{"Default"});
  EXPECT_EQ(child<QComboBox>(editor, "inertialFreqComboBox")->itemData(0).toInt(), 0);
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "tempFreqComboBox")), QStringList{"Not Available"});
  // The data distinguishes the two placeholders: 0 is "Default", a rate that may be written, and
  // -1 is "Not Available".
  EXPECT_EQ(child<QComboBox>(editor, "tempFreqComboBox")->itemData(0).toInt(), -1);
  EXPECT_FALSE(child<QCheckBox>(editor, "tempThermometerCheckBox")->isVisible());
  EXPECT_FALSE(child<QLabel>(editor, "tempLabel")->isVisible());
  // 0x7000: exactly 4 Hz whatever the device lists.
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "gpsRawFreqComboBox")), QStringList{"4 Hz"});
  // Acceleration HR unsupported: only its box and list hide; the group label stays.
  EXPECT_FALSE(child<QCheckBox>(editor, "hrdAccCheckBox")->isVisible());
  EXPECT_FALSE(child<QComboBox>(editor, "hrdAccFreqComboBox")->isVisible());
  EXPECT_TRUE(child<QCheckBox>(editor, "hrdGyrCheckBox")->isVisible());
  EXPECT_TRUE(child<QLabel>(editor, "hrdLabel")->isVisible());
  EXPECT_FALSE(child<QComboBox>(editor, "hrdGyrFreqComboBox")->isVisible());  // not a KtaNor
  // The stored 50 Hz field: the first item, and a change.
  EXPECT_TRUE(child<QCheckBox>(editor, "magFieldCheckBox")->isChecked());
  EXPECT_EQ(child<QComboBox>(editor, "magFreqComboBox")->currentIndex(), 0);
  EXPECT_TRUE(editor.isModified());
  // "Default" is written with frequency 0.
  child<QCheckBox>(editor, "inertialAccCheckBox")->setChecked(true);
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  // The entry has to arrive with the item's data, 0. Read back, 0 selects "Default" again, which
  // is why the form ends up unmodified.
  bool acc0 = false;
  for (const ZvOutputConfiguration& e : d.outputConfiguration()) acc0 = acc0 || (e.dataIdentifier == 0x4020 && e.frequency == 0);
  EXPECT_TRUE(acc0) << describe(entries(d.outputConfiguration()));
  EXPECT_FALSE(editor.isModified());

  // No orientation rate: the whole group hides; no receiver: every "gps" widget.
  BrioDevice& imu = another("sim:10", kKindImu);
  OutputConfigurationWidget onImu(imu);
  onImu.show();
  // Visits the widgets by name prefix, so labels, boxes, lists and separator lines of the two
  // groups are covered together.
  for (QWidget* w : onImu.findChildren<QWidget*>()) {
    const QString n = w->objectName();
    if (n.startsWith(QLatin1String("ori")) || n.startsWith(QLatin1String("gps"))) {
      EXPECT_FALSE(w->isVisible()) << n.toStdString();
    }
  }
  EXPECT_EQ(itemTexts(child<QComboBox>(onImu, "oriFreqComboBox")), QStringList{"Not Available"});
}

TEST_F(OutputRatesTest, LinkedRatesAndFormats) {
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  auto* mag = child<QComboBox>(editor, "magFreqComboBox");
  auto* ori = child<QComboBox>(editor, "oriFreqComboBox");
  auto* pressure = child<QComboBox>(editor, "pressureFreqComboBox");
  auto* temp = child<QComboBox>(editor, "tempFreqComboBox");
  auto* gps = child<QComboBox>(editor, "gpsFreqComboBox");
  // Pressure starts at its second item, 200 Hz, so that linking visibly moves it to 400. The GPS
  // list is put to 400 Hz as well, but it is disabled and so is no candidate for the reference.
  pressure->setCurrentIndex(1);
  gps->setCurrentIndex(gps->findData(400));
  // Ticking the box links at once. With 400 Hz as the reference, the orientation list {200, 50,
  // 10} goes to 200, its first rate not above 400.
  child<QCheckBox>(editor, "linkFreqCheckBox")->setChecked(true);
  // The no-reference choice: the enabled list with the highest rate (the field at 400).
  EXPECT_EQ(mag->currentData().toInt(), 400);
  EXPECT_EQ(ori->currentData().toInt(), 200);
  EXPECT_EQ(pressure->currentData().toInt(), 400);
  // 100 Hz in the field list: every other list to its first rate not above 100.
  mag->setCurrentIndex(mag->findData(100));
  EXPECT_EQ(ori->currentData().toInt(), 50);
  EXPECT_EQ(pressure->currentData().toInt(), 400);  // kept: no item is at most 100
  EXPECT_EQ(temp->currentData().toInt(), -1);  // "Not Available" qualifies
  EXPECT_EQ(gps->currentData().toInt(), 1);    // ascending list: its first item
  // "Default" carries 0, which is not above 100, so the list stays on its one item.
  EXPECT_EQ(child<QComboBox>(editor, "inertialFreqComboBox")->currentData().toInt(), 0);
  // Unlinked again, so that the format checks below run without the rate link.
  child<QCheckBox>(editor, "linkFreqCheckBox")->setChecked(false);

  // Formats: the enabled list of highest precision wins, 12.20 < FP32 < 16.32 < FP64.
  const int none = -1;
  // Precision does not follow the index: index 1 (12.20) ranks below index 0 (FP32). In the first
  // row the field at 1 and the inertial data at 0 therefore give 0, not the larger index.
  const struct {
    int mag, inertial;  // formats of the two enabled lists
    int result;
  } rows[] = {{1, 0, 0}, {0, 2, 2}, {3, 2, 3}, {1, 1, 1}, {2, 0, 2}, {none, 0, 0}};
  auto* magFormat = child<QComboBox>(editor, "magSubFormatComboBox");
  auto* inertialFormat = child<QComboBox>(editor, "inertialSubFormatComboBox");
  auto* oriFormat = child<QComboBox>(editor, "oriSubFormatComboBox");
  for (const auto& r : rows) {
    // Unlinked before the lists are set; otherwise setting one would already move the others.
    child<QCheckBox>(editor, "linkSubFormatCheckBox")->setChecked(false);
    // Ticks the field and the acceleration, which enables their two format lists and leaves the
    // orientation list disabled.
    editor.setOutputConfigurationInGUI(config({{0xC020, 100}, {0x4020, 0}}));
    magFormat->setCurrentIndex(r.mag == none ? 0 : r.mag);
    // For a row with none, the field's list is disabled by hand, and the inertial list alone
    // decides.
    magFormat->setEnabled(r.mag != none);
    inertialFormat->setCurrentIndex(r.inertial);
    // Index 3 is the highest precision. If disabled lists took part in the choice, the result
    // would be 3 in each row and most rows would fail.
    oriFormat->setCurrentIndex(3);  // disabled: no orientation chosen
    ASSERT_FALSE(oriFormat->isEnabled());
    child<QCheckBox>(editor, "linkSubFormatCheckBox")->setChecked(true);
    EXPECT_EQ(inertialFormat->currentIndex(), r.result) << r.mag << " " << r.inertial;
    EXPECT_EQ(oriFormat->currentIndex(), r.result) << r.mag << " " << r.inertial;
    // The disabled GPS list is no candidate either, yet it has to follow the result like the
    // enabled ones.
    EXPECT_EQ(child<QComboBox>(editor, "gpsPosVelSubFormatComboBox")->currentIndex(), r.result);
  }
}

TEST_F(OutputFormTest, AssemblyAgreesWithAnIndependentModel) {
  // Three golden forms in the fixed order.
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  // The input order is shuffled on purpose: the assembled order comes from the form, not from the
  // reply that filled it.
  const struct {
    Entries read;
    Entries assembled;
  } goldens[] = {
      {{{0xE020, 0xFFFF}, {0x8020, 100}, {0x1060, 0xFFFF}, {0x4020, 100}, {0x1020, 0xFFFF}, {0x2010, 100}},
       {{0x1020, 0xFFFF}, {0x1060, 0xFFFF}, {0x2010, 100}, {0x4020, 100}, {0x8020, 100}, {0xE020, 0xFFFF}}},
      // GPS Age only with a position item; hidden boxes count.
      {{{0x1040, 0xFFFF}, {0x1080, 0xFFFF}, {0xC022, 50}, {0x0813, 10}},
       {{0x1080, 0xFFFF}, {0xC022, 50}, {0x0813, 10}}},
      {{{0x7010, 4}, {0xD013, 20}, {0x5023, 20}, {0x1040, 0xFFFF}, {0x3011, 40}, {0x8040, 100}},
       // Not a KtaNor: Rate of Turn HR at the acceleration-HR rate, "Not Available" here.
       {{0x3011, 40}, {0x8040, 0xFFFF}, {0x5023, 20}, {0xD013, 20}, {0x1040, 0xFFFF}, {0x7010, 4}}},
  };
  for (const auto& g : goldens) {
    editor.setOutputConfigurationInGUI(config(g.read));
    EXPECT_EQ(entries(editor.assembleOutputConfigurationListFromGUI()), g.assembled) << describe(g.read);
  }
  // Rate of Turn HR goes at the acceleration-HR rate unless on a KtaNor unit.
  editor.setOutputConfigurationInGUI(ZvOutputConfigurationArray());
  // Item 0 is "Not Available", so the added item gets index 1. Its data, 800, is what must appear
  // as the rate of 0x8040.
  child<QComboBox>(editor, "hrdAccFreqComboBox")->addItem(QStringLiteral("800 Hz"), 800);
  child<QComboBox>(editor, "hrdAccFreqComboBox")->setCurrentIndex(1);
  child<QCheckBox>(editor, "hrdGyrCheckBox")->setChecked(true);
  EXPECT_EQ(entries(editor.assembleOutputConfigurationListFromGUI()), (Entries{{0x8040, 800}}));

  // 500 random form states on a KtaNor and a KTa-N unit, against the Python model.
  BrioDevice& nor = another("sim:11", kKindNor);
  OutputConfigurationWidget onNor(nor);
  // A fixed seed gives the same number sequence on each run, so a failing state can be reproduced.
  std::mt19937 rng(5501);
  QJsonArray states;
  for (int n = 0; n < 500; ++n) {
    // Odd states use the KtaNor unit and even ones the other, 250 each, since the rule for the
    // rate of 0x8040 differs between them.
    OutputConfigurationWidget& e = n % 2 ? onNor : editor;
    QJsonObject boxes, lists;
    for (QCheckBox* box : e.findChildren<QCheckBox*>()) {
      if (box->objectName().startsWith(QLatin1String("link"))) continue;
      // With signals blocked, the editor's slots do not react to the change. Boxes and lists can
      // then take combinations that clicking through the form might not produce.
      QSignalBlocker block(box);
      box->setChecked(rng() % 2);
      boxes[box->objectName()] = box->isChecked();
    }
    for (QComboBox* list : e.findChildren<QComboBox*>()) {
      if (list->objectName() == QLatin1String("presetComboBox")) continue;
      QSignalBlocker block(list);
      // Now and then a kind or rate list without a current item; format lists always hold one.
      const bool format = list->objectName().contains(QLatin1String("SubFormat"));
      // The max avoids a modulo by zero for an empty list; setting index 0 there leaves it without
      // a current item. A format list skips the draw for -1, because the check stops at !format.
      list->setCurrentIndex(!format && rng() % 8 == 0 ? -1 : static_cast<int>(rng() % std::max(1, list->count())));
      QJsonObject l;
      l[QStringLiteral("index")] = list->currentIndex();
      // Null marks a list without a current item. A number would be ambiguous, since -1 is already
      // the data of "Not Available".
      l[QStringLiteral("value")] = list->currentIndex() < 0 ? QJsonValue() : QJsonValue(list->currentData().toInt());
      lists[list->objectName()] = l;
    }
    QJsonArray assembled;
    for (const ZvOutputConfiguration& o : e.assembleOutputConfigurationListFromGUI())
      assembled.append(QJsonArray{static_cast<int>(o.dataIdentifier), o.frequency});
    states.append(QJsonObject{{"ktaNor", n % 2 == 1}, {"boxes", boxes}, {"lists", lists}, {"assembled", assembled}});
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("states.json"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(states).toJson());
  // Closed before the script starts, so that the buffered data is on disk when Python opens the
  // file.
  f.close();
  QProcess python;
  const QString model = QStringLiteral(ZV_SETTINGS_TEST_DIR "/output_assembly_model.py");
  python.start(QStringLiteral("python3"), {model, path});
  // Covers a missing interpreter too: if python3 could not be started, waitForFinished returns
  // false.
  ASSERT_TRUE(python.waitForFinished(120000));
  // Standard error is appended so that a Python traceback shows up in the failure message.
  const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
  EXPECT_EQ(python.exitCode(), 0) << out.toStdString();
  // Also checks the number of states, so a script that ended early with exit code 0 would not
  // pass.
  EXPECT_TRUE(out.contains(QStringLiteral("500 states, 0 mismatches"))) << out.toStdString();
}

// Follows apply through its outcomes: written and confirmed, written but read back differently,
// and not sent. In between, the modified flag and the count of changesSubmitted tell which outcome
// the editor saw.
TEST_F(OutputFormTest, ApplyVerifiesAndReportsFailures) {
  BrioDevice& d = device("sim:1", kKindVera);
  ASSERT_TRUE(d.gotoMeasurement());
  OutputConfigurationWidget editor(d);
  QSignalSpy submitted(&editor, &AbstractOutputConfigurationWidget::changesSubmitted);
  // Starts as true, so the check below also fails if the signal was not emitted.
  bool measuringAtSubmit = true;
  QObject::connect(&editor, &AbstractOutputConfigurationWidget::changesSubmitted, [&] { measuringAtSubmit = d.isMeasuring(); });
  editor.selectDefaultConfigurationPreset();
  ASSERT_TRUE(editor.isModified());
  // Taken before apply, which reads the configuration back and may change the form.
  const Entries wanted = entries(editor.assembleOutputConfigurationListFromGUI());
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  EXPECT_EQ(submitted.count(), 1);
  EXPECT_FALSE(measuringAtSubmit);  // emitted inside the pause
  // The device was measuring before, so apply has to put it back into measurement after its pause.
  EXPECT_TRUE(d.isMeasuring());
  EXPECT_EQ(entries(d.outputConfiguration()), wanted);
  EXPECT_FALSE(editor.isModified());

  // The altered store: the write passes, the read-back differs.
  const ZvSimFault alter{ZV_SIM_FAULT_ALTER_SETTING, 1, 0xC0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &alter));
  // Two unticked boxes make the form differ from the device; an unmodified form would send nothing
  // and the fault would not show.
  child<QCheckBox>(editor, "statusWordCheckBox")->setChecked(false);
  child<QCheckBox>(editor, "magFieldCheckBox")->setChecked(false);
  ASSERT_TRUE(editor.isModified());
  editor.apply();
  EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Warning: Not all settings have been properly transferred to the "
                                                   "device.\nPlease check settings.")});
  // The edits count as pending after a failed comparison, and the submit count stays at 1:
  // changesSubmitted belongs to a confirmed write.
  EXPECT_TRUE(editor.isModified());
  // words
  EXPECT_EQ(submitted.count(), 1);

  // Nothing is sent while read-only, unmodified or on an invalid device.
  ASSERT_TRUE(d.gotoConfig());
  // Loads what the device really stores, which drops the edits left by the failed apply.
  editor.update();
  ASSERT_FALSE(editor.isModified());
  // The frame counter is the evidence for the cases below: if apply exchanged anything with sim:1,
  // the number would go up.
  int64_t frames = ZvSimulator_framesSent("sim:1");
  editor.apply();
  EXPECT_EQ(ZvSimulator_framesSent("sim:1"), frames);
  child<QCheckBox>(editor, "statusWordCheckBox")->setChecked(true);
  ASSERT_TRUE(editor.isModified());
  // The form is modified at this point, so read-only alone must stop the apply.
  editor.setReadOnly(true);
  editor.apply();
  EXPECT_EQ(ZvSimulator_framesSent("sim:1"), frames);
  BrioDevice invalid(*control, nullptr);
  OutputConfigurationWidget onInvalid(invalid);
  EXPECT_TRUE(onInvalid.isReadOnly());
  // Forced, so that the apply is not refused merely because nothing has changed.
  onInvalid.setModified(true);
  onInvalid.apply();
  EXPECT_EQ(ZvSimulator_framesSent("sim:1"), frames);

  // String-output mode counts as a change, except on a KtaNor unit.
  editor.setReadOnly(false);
  // The binary configuration on the device is unchanged; the string-output mode alone must make
  // the form count as modified after update().
  ASSERT_TRUE(d.setStringOutputMode(0x0001, 1152, 0));
  editor.update();
  EXPECT_TRUE(editor.isModified());
  BrioDevice& nor = another("sim:11", kKindNor);
  ASSERT_TRUE(nor.setStringOutputMode(0x0001, 1152, 0));
  // This editor is created after the mode was set, so its constructor has already read the state
  // that would mark another unit.
  OutputConfigurationWidget onNor(nor);
  EXPECT_FALSE(onNor.isModified());
}

TEST_F(OutputFormTest, PresetsPerKind) {
  // The preset names each unit must offer, in order. Other tests address presets by these
  // positions, for instance presets()[2] for "Onboard Processing".
  const struct {
    const char* port;
    uint64_t number;
    QStringList names;
  } rows[] = {{"sim:14", kKindKtb2, {"BRIO Processing"}},
              {"sim:10", kKindImu, {"BRIO Processing", "High-Rate Calibrated Outputs"}},
              {"sim:0", kKindAhrs, {"BRIO Processing", "High-Rate Calibrated Outputs", "Onboard Processing"}},
              {"sim:1", kKindVera, {"BRIO Processing", "High-Rate Calibrated Outputs", "Onboard Processing"}},
              {"sim:11", kKindNor, {"BRIO Processing", "High-Rate Calibrated Outputs", "Onboard Processing"}},
              {"sim:12", kKindRix, {"BRIO Processing", "High-Rate Calibrated Outputs", "Onboard Processing"}},
              {"sim:13", kKindVexGnss, {"BRIO Processing", "High-Rate Calibrated Outputs", "Onboard Processing"}}};
  for (const auto& r : rows) {
    BrioDevice& d = device(r.port, r.number);
    OutputConfigurationWidget editor(d);
    QStringList names;
    for (const auto& p : editor.presets()) names << QString::fromStdString(p.first);
    EXPECT_EQ(names, r.names) << r.port;
    auto* box = child<QComboBox>(editor, "presetComboBox");
    EXPECT_EQ(itemTexts(box), r.names) << r.port;
    // The editor is not shown in this test, so isVisible would be false in any case. isHidden
    // tells whether the box itself was hidden.
    EXPECT_FALSE(box->isHidden());
  }
  // "BRIO Processing" applied, then loaded again onto the device storing it: unmodified.
  BrioDevice& d = again(kKindAhrs);
  OutputConfigurationWidget editor(d);
  editor.selectDefaultConfigurationPreset();
  editor.apply();
  ASSERT_FALSE(editor.isModified());
  editor.update();
  // Loading a preset that equals the stored configuration must not count as a change, because the
  // flag depends on the comparison with the device and not on the act of choosing.
  editor.selectDefaultConfigurationPreset();
  EXPECT_FALSE(editor.isModified());
  EXPECT_EQ(child<QComboBox>(editor, "presetComboBox")->currentIndex(), 0);
  // The highest rate is asked with the format bits: "Onboard Processing" at 400 Hz.
  const Entries onboard = entries(editor.presets()[2].second);
  EXPECT_EQ(onboard, (Entries{{0x1020, 0xFFFF}, {0x1060, 0xFFFF}, {0x2010, 400}, {0xE020, 0xFFFF}}));
}

// A non-IMU unit without orientation, receiver, increments, pressure and high rates; the
// field list lacks 100 Hz.
class BarePresetsTest : public KindsFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    ZvSimDeviceConfig& d = *find(w, "sim:12");
    d.onboardOrientation = 0;
    // Empty lists make these outputs unavailable, so the presets have to leave their entries out.
    for (uint16_t kind : {0x4010, 0x8030, 0x3010, 0x3000}) setRates(d, kind, {});
    setRates(d, 0xC020, {50, 25});
  }
};

TEST_F(BarePresetsTest, BaseEntriesEqualPresetsAndMissingRates) {
  BrioDevice& d = device("sim:12", kKindRix);
  OutputConfigurationWidget editor(d);
  // Three presets remain although two of them end up with equal entries; duplicates are not
  // merged.
  ASSERT_EQ(editor.presets().size(), 3u);
  // This preset asks for the field at 100 Hz even though the device lists just 50 and 25. The
  // mismatch appears when it is loaded into the form.
  EXPECT_EQ(entries(editor.presets()[0].second),
            (Entries{{0x1020, 0xFFFF}, {0x1060, 0xFFFF}, {0xC020, 100}, {0xE020, 0xFFFF}}));
  // Both other presets reduce to the base entries: the selector shows the later.
  EXPECT_EQ(entries(editor.presets()[1].second), entries(editor.presets()[2].second));
  editor.setOutputConfigurationInGUI(editor.presets()[1].second);
  auto* box = child<QComboBox>(editor, "presetComboBox");
  EXPECT_EQ(box->currentIndex(), 2);
  // The field at 100 Hz is not in the list: loaded, it shows no preset and is modified.
  editor.selectDefaultConfigurationPreset();
  // The form falls back to 50 Hz, the first item of {50, 25}. What it assembles then equals none
  // of the presets, so the selector shows no item.
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>(editor, "magFreqComboBox")->currentData().toInt(), 50);
  EXPECT_TRUE(editor.isModified());
}

TEST_F(OutputFormTest, EnabledStatesPerKindAndReadOnly) {
  // Disabled on each unit below, because the outputs these lists belong to are not selected. The
  // inertial lists are absent from it, since the configuration stored in the loop includes the
  // acceleration, 0x4020.
  const QStringList common = {"analogIn1FreqComboBox", "analogIn2FreqComboBox", "gpsAgeCheckBox", "gpsFreqComboBox",
                              "gpsPosVelSubFormatComboBox", "gpsRawFreqComboBox", "hrdAccFreqComboBox",
                              "hrdGyrFreqComboBox", "magFreqComboBox", "magSubFormatComboBox", "oriFreqComboBox",
                              "oriSubFormatComboBox", "pressureFreqComboBox", "pressureSubFormatComboBox",
                              "statusLegacyByteCheckBox", "tempFreqComboBox", "tempSubFormatComboBox"};
  const struct {
    const char* port;
    uint64_t number;
    QStringList extra;        // disabled besides the common ones
    QStringList hrdDisabled;  // with "Rate of Turn HR" ticked
  } rows[] = {
      {"sim:10", kKindImu, {"oriFormatComboBox"}, {"hrdGyrFreqComboBox"}},
      {"sim:12", kKindRix, {}, {"hrdGyrFreqComboBox"}},
      {"sim:13", kKindVexGnss, {"gpsSatInfoCheckBox"}, {"hrdGyrFreqComboBox"}},
      {"sim:11", kKindNor, {}, {"hrdAccFreqComboBox"}},
      {"sim:0", kKindAhrs, {}, {"hrdGyrFreqComboBox"}},
  };
  for (const auto& r : rows) {
    BrioDevice& d = device(r.port, r.number);
    ASSERT_TRUE(d.gotoConfig());
    // A small known configuration, so the expected states do not depend on what the simulated unit
    // stored before.
    ZvOutputConfigurationArray c = config({{0x1020, 0xFFFF}, {0x4020, 100}});
    ASSERT_TRUE(d.setOutputConfiguration(c)) << r.port;
    OutputConfigurationWidget editor(d);
    editor.updateAllOptions();
    QStringList want = common + r.extra;
    want.sort();
    EXPECT_EQ(disabledWidgets(editor), want) << r.port;
    // Rate of Turn HR ticked: the list it is written at is enabled.
    child<QCheckBox>(editor, "hrdGyrCheckBox")->setChecked(true);
    editor.updateAllOptions();
    QStringList hrd = common + r.extra;
    // Both high-rate lists are taken out, then the one that stays disabled is put back. On sim:11
    // that is the acceleration list, on the other units the rate-of-turn list, because 0x8040 is
    // written at the other one.
    hrd.removeAll(QStringLiteral("hrdAccFreqComboBox"));
    hrd.removeAll(QStringLiteral("hrdGyrFreqComboBox"));
    hrd += r.hrdDisabled;
    hrd.sort();
    EXPECT_EQ(disabledWidgets(editor), hrd) << r.port;
    // Read-only disables everything, link boxes and presets included; leaving re-applies.
    editor.setReadOnly(true);
    for (QWidget* w : editor.findChildren<QWidget*>())
      if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
        EXPECT_FALSE(w->isEnabled()) << r.port << w->objectName().toStdString();
      }
    EXPECT_FALSE(editor.isEnabled());
    // Leaving read-only must restore the states found before, not simply enable everything, so the
    // same list is expected as above.
    editor.setReadOnly(false);
    EXPECT_EQ(disabledWidgets(editor), hrd) << r.port;
  }
}

// The identifiers of a packet's items, in order, with their format bits.
std::vector<int> itemIds(const ZvDataPacket& p) {
  ZvMessage m;
  ZvDataPacket_toMessage(&p, &m);
  std::vector<int> ids;
  const uint8_t* d = ZvMessage_constData(&m);
  const ZvSize n = ZvMessage_dataSize(&m);
  // Each item is a two-byte identifier with the high byte first, a length byte and that many data
  // bytes. For 10 20 02 and two data bytes the loop stores 0x1020 and moves on to offset 5. It
  // stops when fewer than three bytes remain or there is no data.
  for (ZvSize at = 0; d && at + 3 <= n; at += 3 + d[at + 2]) ids.push_back(d[at] << 8 | d[at + 1]);
  // Destroyed after the loop, which still reads the payload through d.
  ZvMessage_destruct(&m);
  return ids;
}

class ManualClockOutputTest : public OutputFormTest {
 protected:
  // The clock mode belongs to the whole simulator, not to one device. Restoring it here also works
  // when an ASSERT left the test early; otherwise later tests would wait on a clock that nobody
  // advances.
  void TearDown() override {
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
    OutputFormTest::TearDown();
  }
};

// On the manual clock, 10 s after a good apply every packet holds only the assembled
// identifiers, each at its rate within 1 %. Forms: a preset with the field and the
// temperature; a quaternion with both increments at its rate; Euler angles alone, to
// which a unit of the mapping families adds its orientation and velocity increments at
// the orientation's rate (as it does with every orientation it sends).
TEST_F(ManualClockOutputTest, PacketsCarryTheAssembledIdentifiersAtTheirRates) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  BrioDevice& d = device("sim:1", kKindVera);
  // findData gives -1 for a rate that is not in the list, and then no item is current. The false
  // result makes fill fail, so the test stops before measuring with a wrong rate.
  const auto pick = [](QComboBox* list, int rate) {
    list->setCurrentIndex(list->findData(rate));
    return list->currentIndex() >= 0;
  };
  const struct Form {
    const char* name;
    // Sets up the form and returns false when the unit does not offer what the case needs.
    std::function<bool(OutputConfigurationWidget&)> fill;
    std::vector<int> addedByTheDevice;  // identifiers beside the assembled ones
  } forms[] = {
      {"preset, field and temperature",
       [&](OutputConfigurationWidget& editor) {
         auto* presets = child<QComboBox>(editor, "presetComboBox");
         const int onboard = presets->findText(QStringLiteral("High-Rate Calibrated Outputs"));
         if (onboard < 0) return false;
         presets->setCurrentIndex(onboard);
         // Setting the index from code does not emit activated, the signal QComboBox reserves for
         // a choice by the user, so it is emitted by hand.
         emit presets->activated(onboard);  // as the user's choice
         child<QCheckBox>(editor, "magFieldCheckBox")->setChecked(true);
         child<QCheckBox>(editor, "tempThermometerCheckBox")->setChecked(true);
         return pick(child<QComboBox>(editor, "magFreqComboBox"), 100) &&
                pick(child<QComboBox>(editor, "tempFreqComboBox"), 10);
       },
       {}},
      {"quaternion with the increments at its rate",
       [&](OutputConfigurationWidget& editor) {
         auto* format = child<QComboBox>(editor, "oriFormatComboBox");
         format->setCurrentIndex(format->findText(QStringLiteral("Quaternion")));
         child<QCheckBox>(editor, "inertialDeltaQCheckBox")->setChecked(true);
         child<QCheckBox>(editor, "inertialDeltaVCheckBox")->setChecked(true);
         child<QCheckBox>(editor, "timestampPacketCounterCheckBox")->setChecked(true);
         // Index 0 is "No Orientation" and -1 means the text was not found, so a usable format is
         // above 0.
         return format->currentIndex() > 0 && pick(child<QComboBox>(editor, "oriFreqComboBox"), 100) &&
                pick(child<QComboBox>(editor, "inertialFreqComboBox"), 100);
       },
       {}},
      {"Euler angles alone",
       [&](OutputConfigurationWidget& editor) {
         // The editor starts from what the previous form stored on the device, so its boxes are
         // unticked to leave the orientation alone.
         for (QCheckBox* box : editor.findChildren<QCheckBox*>())
           if (!box->objectName().startsWith(QLatin1String("link"))) box->setChecked(false);
         auto* format = child<QComboBox>(editor, "oriFormatComboBox");
         format->setCurrentIndex(format->findText(QStringLiteral("Euler Angles")));
         return format->currentIndex() > 0 && pick(child<QComboBox>(editor, "oriFreqComboBox"), 50);
       },
       {ZV_DID_DELTA_Q, ZV_DID_DELTA_V}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    ASSERT_TRUE(d.gotoConfig());
    OutputConfigurationWidget editor(d);
    ASSERT_TRUE(form.fill(editor));
    // Captured before apply, so the packets are judged against what the user asked for.
    const ZvOutputConfigurationArray wanted = editor.assembleOutputConfigurationListFromGUI();
    editor.apply();
    ASSERT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
    ASSERT_FALSE(editor.isModified());
    std::map<int, int> rates;
    int top = 0, orientationRate = 0;
    for (const ZvOutputConfiguration& e : wanted) {
      rates[static_cast<int>(e.dataIdentifier)] = e.frequency;
      // 0xFFFF marks entries without a rate of their own, such as the packet counter. They are
      // left out of the maximum, which serves as the expected packet rate.
      if (e.frequency != 0xFFFF) top = std::max(top, static_cast<int>(e.frequency));
      // The mask drops the format and type bits of the orientation group: 0x2010 and 0x2030 both
      // give 0x2000.
      if ((e.dataIdentifier & 0xF800) == 0x2000) orientationRate = e.frequency;
    }
    // At 50 Hz, ten seconds give 500 packets and a tolerance of 5. With a much lower rate, 1 %
    // would be less than one packet.
    ASSERT_GE(top, 50) << describe(entries(wanted));
    // What the device adds on its own is expected at the orientation's rate, so it is counted like
    // the rest and not reported as a stranger.
    for (int id : form.addedByTheDevice) rates[id] = orientationRate;
    std::map<int, int> counts;
    int packets = 0;
    std::vector<int> strangers;
    const QMetaObject::Connection seen = QObject::connect(&d, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
      ++packets;
      for (int id : itemIds(p)) {
        ++counts[id];
        // count is used for the lookup because the index operator would insert the identifier and
        // so hide a later stranger.
        if (!rates.count(id)) strangers.push_back(id);
      }
    });
    ASSERT_TRUE(d.gotoMeasurement());
    // Ten seconds in 100 steps of 100 ms.
    for (int t = 0; t < 10000; t += 100) ZvSimulator_advance(100);
    // The simulated time has passed, but the packets still have to be processed. Waiting for 99 %
    // (990 of 1000 at 100 Hz) leaves room for the tolerance checked below.
    ASSERT_TRUE(briotestWait([&] { return packets >= top * 10 * 99 / 100; }, 60000)) << packets;
    ASSERT_TRUE(d.gotoConfig());
    QCoreApplication::processEvents();
    // The lambda refers to variables of this loop pass, so the connection must be gone before they
    // are destroyed and the next form measures.
    QObject::disconnect(seen);
    EXPECT_TRUE(strangers.empty()) << strangers.size() << " items outside the assembled list, first "
                                   << std::hex << (strangers.empty() ? 0 : strangers.front());
    EXPECT_NEAR(packets, top * 10, top * 10 / 100.0);
    for (const auto& r : rates) {
      // An entry at 0xFFFF is expected in each packet; the others follow their rate, so 10 Hz
      // gives 100 items within 1.
      const double expected = r.second == 0xFFFF ? packets : r.second * 10.0;
      // An identifier that did not arrive gets the count 0 from the map and fails here.
      EXPECT_NEAR(counts[r.first], expected, expected / 100.0) << std::hex << r.first << std::dec << " at " << r.second;
    }
  }
}

// Device replies the form cannot hold: fed back, a form's own assembly comes out again;
// with an unknown identifier, a duplicate, coordinate bits or a rate no list carries added,
// the form differs from the reply; random arrays fill it without a crash. No assembled
// identifier lacks group bits.
TEST_F(OutputFormTest, OddRepliesFillTheFormAndDiffer) {
  BrioDevice& d = device("sim:1", kKindVera);
  OutputConfigurationWidget editor(d);
  std::mt19937 rng(5502);
  // Puts the form into a random state with about a third of the boxes ticked. Signals are blocked
  // so that one change does not trigger others, and empty lists are skipped because the modulo
  // needs a count above 0.
  const auto randomForm = [&] {
    for (QCheckBox* box : editor.findChildren<QCheckBox*>()) {
      if (box->objectName().startsWith(QLatin1String("link"))) continue;
      QSignalBlocker block(box);
      box->setChecked(rng() % 3 == 0);
    }
    for (QComboBox* list : editor.findChildren<QComboBox*>()) {
      if (list->objectName() == QLatin1String("presetComboBox") || list->count() == 0) continue;
      QSignalBlocker block(list);
      list->setCurrentIndex(static_cast<int>(rng() % list->count()));
    }
  };
  const auto groupBits = [](const ZvOutputConfigurationArray& a) {
    for (const ZvOutputConfiguration& e : a)
      if ((e.dataIdentifier & 0xFE00) == 0) return false;
    return true;
  };
  int corrupted = 0;
  for (int n = 0; n < 300; ++n) {
    randomForm();
    const ZvOutputConfigurationArray own = editor.assembleOutputConfigurationListFromGUI();
    editor.setOutputConfigurationInGUI(own);
    // What the form can express must survive the round trip in the same order; otherwise a
    // difference found below would prove nothing about the corruption.
    ASSERT_EQ(entries(editor.assembleOutputConfigurationListFromGUI()), entries(own)) << n << " " << describe(entries(own));
    if (own.count() == 0) continue;
    Entries odd = entries(own);
    const size_t at = rng() % odd.size();
    // Four corruptions in turn. The first two insert an entry at a random position, the third sets
    // bits 2 and 3 of an identifier, and the last swaps a rate for a value its list does not
    // offer.
    switch (n % 4) {
      case 0: odd.insert(odd.begin() + static_cast<long>(at), {0x9990 + static_cast<int>(rng() % 16), 100}); break;
      case 1: odd.insert(odd.begin() + static_cast<long>(at), odd[at]); break;
      case 2: odd[at].first |= 0x000C; break;  // coordinate bits
      default: odd[at].second = odd[at].second == 0xFFFF ? 0 : 0xFFFF; break;
    }
    if (odd == entries(own)) continue;  // the bits were there already
    editor.setOutputConfigurationInGUI(config(odd));
    const ZvOutputConfigurationArray back = editor.assembleOutputConfigurationListFromGUI();
    // Both are sorted before the comparison, so that a mere difference in order does not pass for
    // a difference in content.
    ZvOutputConfigurationArray sortedOdd = config(odd), sortedBack = back;
    ZvArray_sort(&sortedOdd);
    ZvArray_sort(&sortedBack);
    EXPECT_NE(ZvArray_compare(&sortedOdd, &sortedBack), 0) << n << " " << describe(odd);
    EXPECT_TRUE(groupBits(back)) << describe(entries(back));
    ++corrupted;
  }
  // Forms with nothing selected and corruptions without effect are skipped; this makes sure enough
  // of the 300 rounds really compared something.
  EXPECT_GT(corrupted, 200);
  // Random arrays of 0 to 64 entries.
  for (int n = 0; n < 200; ++n) {
    Entries random;
    for (unsigned k = rng() % 65; k > 0; --k) {
      // Half of the identifiers are arbitrary 16-bit numbers. The others are built like real ones
      // from group, type and format, for example 5, 2 and 3 to 0x5023, so that known entries turn
      // up too.
      const int id = rng() % 2 ? static_cast<int>(rng() & 0xFFFF) : static_cast<int>((rng() % 15 + 1) << 12 | (rng() % 8) << 4 | rng() % 16);
      const unsigned r = rng() % 4;
      // The limits 0 and 0xFFFF get a quarter of the draws each; the rest are arbitrary rates.
      random.emplace_back(id, r == 0 ? 0 : r == 1 ? 0xFFFF : static_cast<int>(rng() & 0xFFFF));
    }
    editor.setOutputConfigurationInGUI(config(random));
    EXPECT_TRUE(groupBits(editor.assembleOutputConfigurationListFromGUI())) << describe(random);
  }
  // The device's own configuration is still what the form compares with.
  editor.update();
  EXPECT_FALSE(editor.isModified());
}

// sim:1 answers 400 field rates (a fixed-seed order of 1 to 400 Hz), its stored field at
// the last of them; the IMU stores its field at a rate its 400-rate list lacks.
class LongRateListTest : public KindsFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    for (int r = 1; r <= 400; ++r) rates.push_back(static_cast<uint16_t>(r));
    // An unsorted order shows whether the editor keeps the device's order; with ascending rates, a
    // sorting editor would pass unnoticed.
    std::shuffle(rates.begin(), rates.end(), std::mt19937(5540));
    for (const char* port : {"sim:1", "sim:10"}) {
      ZvSimDeviceConfig& d = *find(w, port);
      setRates(d, 0xC020, rates);
      d.outputCount = 0;
      d.output[d.outputCount++] = ZvOutputConfiguration{0x1020, 0xFFFF, 0};
      // rates.back() sits at index 399, the last item. 401 is one above the highest rate in the
      // list, so no item can match it.
      d.output[d.outputCount++] = ZvOutputConfiguration{0xC020, std::string(port) == "sim:1" ? rates.back() : uint16_t(401), 0};
    }
  }
  // Filled in adjustKinds and then used by the test as the expected order, so the simulator and
  // the checks share one list.
  std::vector<uint16_t> rates;
};

// A device reply of 400 rates: every item in the device's order, the stored rate
// selected without a change; a rate picked anywhere in the list is written and shown
// again by a new editor; a stored rate the list lacks selects the first item and marks
// the form.
TEST_F(LongRateListTest, FourHundredRatesFromTheDevice) {
  BrioDevice& d = device("sim:1", kKindVera);
  QStringList expected;
  for (uint16_t r : rates) expected << QStringLiteral("%1 Hz").arg(r);
  {
    OutputConfigurationWidget editor(d);
    auto* mag = child<QComboBox>(editor, "magFreqComboBox");
    ASSERT_EQ(itemTexts(mag), expected);
    EXPECT_EQ(mag->currentIndex(), 399);
    EXPECT_TRUE(child<QCheckBox>(editor, "magFieldCheckBox")->isChecked());
    EXPECT_FALSE(editor.isModified());
  }
  // First, second, middle and last but one. Index 399 is left out because it is stored at the
  // start, and picking it would be no change. Each pick differs from the one applied before it, so
  // the form is modified each time.
  for (int index : {0, 1, 200, 398}) {
    OutputConfigurationWidget editor(d);
    auto* mag = child<QComboBox>(editor, "magFreqComboBox");
    mag->setCurrentIndex(index);
    ASSERT_TRUE(editor.isModified()) << index;
    editor.apply();
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
    EXPECT_FALSE(editor.isModified()) << index;
    // Stays -1 when the device holds no field entry, which matches no rate.
    int stored = -1;
    for (const ZvOutputConfiguration& e : d.outputConfiguration())
      if (e.dataIdentifier == 0xC020) stored = e.frequency;
    EXPECT_EQ(stored, rates[static_cast<size_t>(index)]) << index;
    // A new editor knows nothing of the pick, so the index it shows comes from the device.
    OutputConfigurationWidget again(d);
    EXPECT_EQ(child<QComboBox>(again, "magFreqComboBox")->currentIndex(), index);
    EXPECT_FALSE(again.isModified()) << index;
  }
  BrioDevice& imu = another("sim:10", kKindImu);
  OutputConfigurationWidget onImu(imu);
  auto* mag = child<QComboBox>(onImu, "magFreqComboBox");
  EXPECT_EQ(itemTexts(mag), expected);
  EXPECT_EQ(mag->currentIndex(), 0);
  EXPECT_TRUE(onImu.isModified());
}

// The editor with its rate-list filling open to the test.
class RateListProbe : public OutputConfigurationWidget {
 public:
  using OutputConfigurationWidget::OutputConfigurationWidget;
  using AbstractOutputConfigurationWidget::fillRateList;
  using AbstractOutputConfigurationWidget::selectRateItem;
};

// Rate lists of 0 to 400 rates, as a device might answer (fixed seed): the items in the
// device's order, "Default" for {0}, "Not Available" for none, the first selected; a
// stored rate the list carries selects its item unmarked, one it lacks selects the first
// and marks the form as differing.
TEST_F(OutputFormTest, RateListsOfUpTo400Rates) {
  BrioDevice& d = device("sim:1", kKindVera);
  RateListProbe editor(d);
  auto* mag = child<QComboBox>(editor, "magFreqComboBox");
  std::mt19937 rng(4400);
  int marked = 0;
  for (int n = 0; n < 150; ++n) {
    // The first three rounds force the sizes that matter: none, the full 400 and a single rate.
    // The rest are random.
    const int size = n == 0 ? 0 : n == 1 ? 400 : n == 2 ? 1 : static_cast<int>(rng() % 401);
    ZvIntArray rates;
    std::vector<int> list;
    for (int k = 0; k < size; ++k) {
      // A quarter of the rates come from 0 to 7, which makes zeros and repeated rates likely
      // within longer lists, where 0 must show as "0 Hz" and not as "Default".
      const int32_t r = static_cast<int32_t>(rng() % 4 == 0 ? rng() % 8 : rng() % 65536);
      ZvArray_append(&rates, &r);
      list.push_back(r);
    }
    // Turns the single rate into 0, the one list that must read "Default". Both copies are changed
    // so that the expectation matches the input.
    if (n == 2) rates[0] = list[0] = 0;
    QSignalBlocker block(mag);  // as a refill from the device does
    mag->clear();
    editor.fillRateList(mag, rates, false);
    QStringList expected;
    if (list.size() == 1 && list[0] == 0)
      expected << QStringLiteral("Default");
    else if (list.empty())
      expected << QStringLiteral("Not Available");
    else
      for (int r : list) expected << QStringLiteral("%1 Hz").arg(r);
    ASSERT_EQ(itemTexts(mag), expected) << n;
    EXPECT_EQ(mag->currentIndex(), 0) << n;
    // Selecting is tested with at least two rates, as a shorter list may consist of a placeholder.
    if (list.size() < 2) continue;
    // Cleared so that a mark found below can come from selectRateItem alone.
    editor.setModified(false);
    const int pick = list[rng() % list.size()];
    editor.selectRateItem(mag, static_cast<uint16_t>(pick));
    // Compares the rate and not the index, because a repeated rate may be found at an earlier
    // position than the one drawn.
    EXPECT_EQ(mag->currentData().toInt(), pick) << n;
    EXPECT_FALSE(editor.isModified()) << n;
    // Looks for the smallest rate the list lacks: {0, 1, 3} gives 2. With at most 400 entries the
    // search ends at 400 or before.
    uint16_t absent = 0;
    while (std::find(list.begin(), list.end(), absent) != list.end()) ++absent;
    editor.selectRateItem(mag, absent);
    EXPECT_EQ(mag->currentIndex(), 0) << n;
    EXPECT_TRUE(editor.isModified()) << n;
    ++marked;
  }
  // Guards against a run in which nearly all rounds were skipped as too short.
  EXPECT_GT(marked, 100);
}

}  // namespace
