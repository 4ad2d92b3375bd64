// The string and CAN output editors and the output configuration page over the kinds
// world.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QPushButton>
#include <QTabWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <unistd.h>

#include <vector>

#include "canconfigurationwidget.h"
#include "hexstringvalidator.h"
#include "ktsettingsdialog.h"
#include "kinds_test_helpers.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "stringreportwidget.h"

namespace {

// The row index is the bit number in the device's output type word, so the order of the rows
// matters. HCHDM in row 0 is 0x0001, HEHDT in row 8 is 0x0100 and GPZDA in row 13 is 0x2000; HCHDM
// with GPZDA therefore reads 0x2001. Bit 15 has no row. The second column is the object name used
// to find the check box.
const char* const kSentences[15][2] = {
    {"HCHDM", "nmeaHCHDMCheckBox"}, {"HCHDG", "nmeaHCHDGCheckBox"},     {"TSS2", "nmeaTSS2CheckBox"},
    {"PHTRO", "nmeaPHTROCheckBox"}, {"PRDID", "nmeaPRDIDCheckBox"},     {"EM1000", "nmeaEM1000CheckBox"},
    {"PSONCMS", "nmeaPSONCMSCheckBox"}, {"HCMTW", "nmeaHCMTWCheckBox"}, {"HEHDT", "nmeaHEHDTCheckBox"},
    {"HEROT", "nmeaHEROTCheckBox"}, {"GPGGA", "nmeaGPGGACheckBox"},     {"PTCF", "nmeaPTCFCheckBox"},
    {"ZVVEL", "nmeaZVVELCheckBox"}, {"GPZDA", "nmeaGPZDACheckBox"},     {"GPRMC", "nmeaGPRMCCheckBox"}};

// Shown when the device refuses the write. The tests compare the text exactly, line break
// included.
const QString kFailed = QStringLiteral("Warning: Configuration failed.\nPlease check settings.");
// Follows kFailed after a refusal, and stands alone when the write went through but the device
// then holds something other than the form.
const QString kNotAll =
    QStringLiteral("Warning: Not all settings have been properly transferred to the device.\nPlease check settings.");

// Rate lists of the string kinds: 0x4020 on the IMU, 0x2000 elsewhere.
class StringTest : public KindsFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    setRates(*find(w, "sim:10"), 0x4020, {100, 50});
    // The IMU also gets a list under 0x2000, so an editor that looked up the wrong id would show 7
    // Hz instead of 100 and 50.
    setRates(*find(w, "sim:10"), 0x2000, {7});
    if (sim1Rates) setRates(*find(w, "sim:1"), 0x2000, *sim1Rates);
  }
  // Null leaves sim:1 with its own list, which differs from pointing at an empty one. A derived
  // fixture has to set it before adjustKinds reads it, and the list must outlive SetUp.
  const std::initializer_list<uint16_t>* sim1Rates = nullptr;
};

TEST_F(StringTest, SentenceTableBothWaysAndRates) {
  BrioDevice& d = device("sim:1", kKindVera);
  StringReportWidget editor(d);
  for (int i = 0; i < 15; ++i) {
    const unsigned short bit = static_cast<unsigned short>(1u << i);
    auto* box = child<QCheckBox>(editor, kSentences[i][1]);
    EXPECT_EQ(box->text(), QString::fromLatin1(kSentences[i][0]));
    editor.setStringOutputTypeInGUI(bit);
    // Checking all fifteen boxes for each bit also shows that the box ticked in the round before
    // was cleared.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(child<QCheckBox>(editor, kSentences[k][1])->isChecked(), k == i) << i;
    EXPECT_EQ(editor.getStringOutputTypeFromGUI(), bit);
  }
  editor.setStringOutputTypeInGUI(0x8000);  // no box: nothing ticked, nothing assembled
  EXPECT_EQ(editor.getStringOutputTypeFromGUI(), 0);
  EXPECT_EQ(child<QLabel>(editor, "nmeaLabel")->text(), QStringLiteral("NMEA Output"));
  // Every rate sim:1 lists comes back through the sample period and skip factor.
  auto* list = child<QComboBox>(editor, "outputFreqComboBox");
  // Guards the loop below, which would pass without checking anything on an empty list.
  ASSERT_GT(list->count(), 5);
  for (int i = 0; i < list->count(); ++i) {
    const int rate = list->itemData(i).toInt();
    editor.setUpdateRate(rate);
    EXPECT_EQ(editor.updateRate(), rate);
    // The same round trip without the editor: the rate becomes a sample period and skip factor and
    // is turned back. A period of 1152 is 100 Hz with skip factor 0 and 10 Hz with skip factor 9.
    ZvDeviceModePS m;
    m.lead = 4;
    m.samplePeriod = 1152;
    m.skipFactor = 0;
    ZvDeviceModePS_setUpdateRate(&m, rate);
    EXPECT_EQ(ZvDeviceModePS_updateRate(&m), rate) << rate;
  }
  // The IMU lists the rates of 0x4020.
  BrioDevice& imu = another("sim:10", kKindImu);
  StringReportWidget onImu(imu);
  EXPECT_EQ(itemTexts(child<QComboBox>(onImu, "outputFreqComboBox")), (QStringList{"100 Hz", "50 Hz"}));
}

TEST_F(StringTest, ApplyWritesTheModeAndReportsFailures) {
  BrioDevice& d = device("sim:1", kKindVera);
  // Starting in measurement lets the isMeasuring check after apply show that the device was put
  // back into the state it was in.
  ASSERT_TRUE(d.gotoMeasurement());
  StringReportWidget editor(d);
  QSignalSpy submitted(&editor, &AbstractOutputConfigurationWidget::changesSubmitted);
  child<QCheckBox>(editor, "nmeaHCHDMCheckBox")->setChecked(true);
  child<QCheckBox>(editor, "nmeaGPZDACheckBox")->setChecked(true);
  editor.setUpdateRate(10);
  ASSERT_EQ(editor.updateRate(), 10);
  ASSERT_TRUE(editor.isModified());
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  // The expected period and skip factor come from the library's own conversion of 10 Hz, so the
  // test does not fix the pair by hand.
  ZvDeviceModePS m;
  m.lead = 4;
  m.samplePeriod = 1152;
  m.skipFactor = 0;
  ZvDeviceModePS_setUpdateRate(&m, 10);
  // Bit 0 for HCHDM plus bit 13 for GPZDA.
  EXPECT_EQ(d.stringOutputType(), 0x2001);
  EXPECT_EQ(d.stringSamplePeriod(), m.samplePeriod);
  EXPECT_EQ(d.stringSkipFactor(), m.skipFactor);
  EXPECT_EQ(submitted.count(), 1);
  EXPECT_FALSE(editor.isModified());
  EXPECT_TRUE(d.isMeasuring());

  // A refusal: both warnings; the altered store: only the second.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x8E};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &refuse));
  child<QCheckBox>(editor, "nmeaHEHDTCheckBox")->setChecked(true);
  editor.apply();
  EXPECT_EQ(boxTexts(), (QStringList{kFailed, kNotAll}));
  EXPECT_TRUE(editor.isModified());
  // The refusal is taken back before the next fault is set, so the second apply meets the altered
  // store alone.
  const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &none));
  const ZvSimFault alter{ZV_SIM_FAULT_ALTER_SETTING, 1, 0x8E};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &alter));
  editor.apply();
  // boxTexts keeps collecting over the whole test: the first two entries belong to the refused
  // apply, and only the last one is new.
  EXPECT_EQ(boxTexts(), (QStringList{kFailed, kNotAll, kNotAll}));
  // The form asked for HCHDM, HEHDT and GPZDA, which is 0x2101. The form keeps its ticks, so it
  // still differs from the device and stays modified.
  EXPECT_EQ(d.stringOutputType(), 0x2100);  // HCHDM's bit dropped by the device
  EXPECT_TRUE(editor.isModified());
  // Still the one emission of the first apply: neither the refused nor the altered write counts as
  // submitted.
  EXPECT_EQ(submitted.count(), 1);

  // Read-only: nothing written; afterwards only sim:1's ten supported sentences are enabled.
  editor.setReadOnly(true);
  // While the editor is read-only, a request to flag it as modified is ignored.
  editor.setModified(true);
  EXPECT_FALSE(editor.isModified());
  const int64_t frames = ZvSimulator_framesSent("sim:1");
  ASSERT_TRUE(d.gotoConfig());
  // Counted again after gotoConfig, so that frames sent for the change of state are not mistaken
  // for a write by apply.
  const int64_t configFrames = ZvSimulator_framesSent("sim:1");
  editor.apply();
  EXPECT_EQ(ZvSimulator_framesSent("sim:1"), configFrames);
  EXPECT_GT(configFrames, frames - 1);
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(child<QCheckBox>(editor, kSentences[i][1])->isEnabled());
  editor.setReadOnly(false);
  // Leaving read-only must go back to what the device supports instead of enabling everything:
  // TSS2, EM1000, PSONCMS, PTCF and ZVVEL stay disabled. The names are collected in table order,
  // which the expected list follows.
  QStringList enabled;
  for (int i = 0; i < 15; ++i)
    if (child<QCheckBox>(editor, kSentences[i][1])->isEnabled()) enabled << kSentences[i][0];
  EXPECT_EQ(enabled, (QStringList{"HCHDM", "HCHDG", "PHTRO", "PRDID", "HCMTW", "HEHDT", "HEROT", "GPGGA", "GPZDA",
                                  "GPRMC"}));
  EXPECT_TRUE(child<QComboBox>(editor, "outputFreqComboBox")->isEnabled());
}

// Runs the string tests' world with an empty rate list for sim:1. The pointer is set ahead of the
// base SetUp so that it is in place when the world is adjusted, and the list is static because the
// pointer is kept after this function returns.
class StringUnavailableTest : public StringTest {
 protected:
  void SetUp() override {
    static const std::initializer_list<uint16_t> none = {};
    sim1Rates = &none;
    StringTest::SetUp();
  }
};

TEST_F(StringUnavailableTest, NotAvailableKeepsTheDeviceRate) {
  BrioDevice& d = device("sim:1", kKindVera);
  // Gives the device a rate of 10 Hz before the editor opens. With no list to choose from, the
  // editor cannot show that rate, and the period 1152 and skip factor 9 must survive the apply
  // below.
  ASSERT_TRUE(d.setStringOutputMode(0x0001, 1152, 9));
  StringReportWidget editor(d);
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "outputFreqComboBox")), QStringList{"Not Available"});
  // No rate of its own: the same sentences are no change.
  EXPECT_FALSE(editor.isModified());
  child<QCheckBox>(editor, "nmeaHEHDTCheckBox")->setChecked(true);
  ASSERT_TRUE(editor.isModified());
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  // HCHDM from the start word, 0x0001, joined by HEHDT, 0x0100.
  EXPECT_EQ(d.stringOutputType(), 0x0101);
  EXPECT_EQ(d.stringSamplePeriod(), 1152);
  EXPECT_EQ(d.stringSkipFactor(), 9);
  EXPECT_FALSE(editor.isModified());
}

// Gives sim:1 a list whose single entry is 0, which the editor offers as "Default". As above, the
// static list is assigned before the base SetUp.
class StringDefaultTest : public StringTest {
 protected:
  void SetUp() override {
    static const std::initializer_list<uint16_t> zero = {0};
    sim1Rates = &zero;
    StringTest::SetUp();
  }
};

TEST_F(StringDefaultTest, DefaultWritesPeriodZero) {
  BrioDevice& d = device("sim:1", kKindVera);
  StringReportWidget editor(d);
  auto* list = child<QComboBox>(editor, "outputFreqComboBox");
  EXPECT_EQ(itemTexts(list), QStringList{"Default"});
  // The item keeps the listed 0 as its data. Applying it stores sample period 0 and skip factor 0,
  // not a pair worked out from a rate.
  EXPECT_EQ(list->itemData(0).toInt(), 0);
  child<QCheckBox>(editor, "nmeaHCHDMCheckBox")->setChecked(true);
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  EXPECT_EQ(d.stringOutputType(), 0x0001);
  EXPECT_EQ(d.stringSamplePeriod(), 0);
  EXPECT_EQ(d.stringSkipFactor(), 0);
  EXPECT_FALSE(editor.isModified());
}

// Devices reporting type words the form cannot show as they are: sim:1 0x8001 (bit
// 0x8000 has no box) at 10 Hz, sim:12 (a KtaRix, no receiver) 0x2001 with GPZDA, which
// it does not support, and the IMU 0x8000 alone at 100 Hz.
class StringOddWordTest : public StringTest {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    // The base lists are still needed: the IMU reports 100 Hz, and that rate has to be among the
    // entries of its 0x4020 list for the form to show it.
    StringTest::adjustKinds(w);
    const struct {
      const char* port;
      uint16_t mode[3];
    } modes[] = {{"sim:1", {0x8001, 1152, 9}}, {"sim:12", {0x2001, 1152, 9}}, {"sim:10", {0x8000, 1152, 0}}};
    // The three words are the output type, the sample period and the skip factor, in that order.
    for (const auto& m : modes) std::copy(m.mode, m.mode + 3, find(w, m.port)->stringMode);
  }
};

// The box of 0x8000 does not exist: the form shows the rest, reports a change, and apply
// writes the word without that bit. An unsupported sentence the device reports is shown
// ticked in its disabled box and is no change. A word of 0x8000 alone still opens the
// page on the string editor.
TEST_F(StringOddWordTest, ReportedWordsWithoutABoxOrUnsupported) {
  // Ticked names are in the order of kSentences. For sim:12 the written word equals the reported
  // one because no write takes place; for the other two it is the reported word without 0x8000, so
  // 0x8001 becomes 0x0001 and 0x8000 becomes 0.
  const struct {
    const char* port;
    uint64_t number;
    uint16_t reported;
    QStringList ticked;
    bool modified;
    uint16_t written;  // the device's word after an apply
  } rows[] = {{"sim:1", kKindVera, 0x8001, {"HCHDM"}, true, 0x0001},
              {"sim:12", kKindRix, 0x2001, {"HCHDM", "GPZDA"}, false, 0x2001},
              {"sim:10", kKindImu, 0x8000, {}, true, 0x0000}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.port);
    BrioDevice& d = device(r.port, r.number);
    ASSERT_EQ(d.stringOutputType(), r.reported);
    ASSERT_TRUE(d.isInStringOutputMode());
    // Reads the device afresh on each call. Comparing rates instead of raw values accepts a
    // different period and skip factor as long as they give the same rate.
    const auto rate = [&d] {
      ZvDeviceModePS m;
      m.lead = 4;
      m.samplePeriod = d.stringSamplePeriod();
      m.skipFactor = d.stringSkipFactor();
      return ZvDeviceModePS_updateRate(&m);
    };
    const int before = rate();
    OutputConfigurationPage page(d);
    ASSERT_TRUE(page.stringButton()->isChecked());
    ASSERT_EQ(page.currentWidget(), page.stringEditor());
    StringReportWidget& editor = *page.stringEditor();
    QStringList ticked, enabled;
    for (int i = 0; i < 15; ++i) {
      auto* box = child<QCheckBox>(editor, kSentences[i][1]);
      if (box->isChecked()) ticked << kSentences[i][0];
      if (box->isEnabled()) enabled << kSentences[i][0];
    }
    EXPECT_EQ(ticked, r.ticked);
    // sim:12 shows GPZDA ticked but disabled, so the two lists are gathered separately.
    EXPECT_EQ(enabled.contains(QStringLiteral("GPZDA")), std::string(r.port) == "sim:1");
    EXPECT_EQ(editor.isModified(), r.modified);
    QSignalSpy submitted(&editor, &AbstractOutputConfigurationWidget::changesSubmitted);
    // Cleared right before the apply, so a write found in the log can only come from it. An
    // unmodified editor must not write at all.
    ZvSimulator_clearCallLog();
    editor.apply();
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
    EXPECT_EQ(callLogHas("ZvDevice_setStringOutputMode"), r.modified);
    EXPECT_EQ(d.stringOutputType(), r.written);
    EXPECT_EQ(rate(), before);
    EXPECT_EQ(submitted.count(), r.modified ? 1 : 0);
    // Holds for the IMU too: its form has no ticks and the device now stores 0, so nothing differs
    // any more.
    EXPECT_FALSE(editor.isModified());
  }
}

// Flattens the records to plain integers in the order frame format, data id, CAN id, frequency, so
// that whole lists can be compared, and printed on failure, by gtest.
std::vector<std::vector<int>> rows(const ZvCanOutputConfigurationArray& a) {
  std::vector<std::vector<int>> out;
  for (const ZvCanOutputConfiguration& r : a)
    out.push_back({r.frameFormat, r.canDataIdentifier, static_cast<int>(r.canId), r.frequency});
  return out;
}

// Shapes the rate lists of sim:11 so that its form has both hidden and visible rows: the two
// emptied lists take away the pressure and high-rate acceleration rows, while 0x8040 supplies the
// 800 and 400 Hz of the high-rate rate-of-turn row.
class CanRowsTest : public KindsFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    ZvSimDeviceConfig& nor = *find(w, "sim:11");
    setRates(nor, 0x4040, {});
    setRates(nor, 0x8040, {800, 400});
    setRates(nor, 0x3010, {});
  }
};

TEST_F(CanRowsTest, GoldenArrayRulesAndReadOnly) {
  BrioDevice& d = device("sim:11", kKindNor);
  ASSERT_TRUE(d.gotoConfig());
  // The start list is out of data id order on purpose of the checks below: 0x78 comes first and is
  // rewritten as 0x71, and 0x06 carries CAN id 0, which the form replaces with 6.
  ZvCanOutputConfigurationArray start;
  for (const ZvCanOutputConfiguration& r : {canRecord(0, 0x78, 0x300, 100), canRecord(0, 0x06, 0, 2047), canRecord(0, 0x22, 0x22, 50),
                                            canRecord(0, 0x41, 0x41, 100)})
    ZvArray_append(&start, &r);
  ASSERT_TRUE(d.setCanOutputConfiguration(start));
  CanConfigurationWidget editor(d);
  // Children of a window that is not shown report isVisible as false, so without this the
  // hidden-row checks would pass for the wrong reason and the visible ones would fail.
  editor.show();
  // Spellings kept.
  EXPECT_EQ(child<QLineEdit>(editor, "timeStampGroupCounteIdLineEdit")->text(), QStringLiteral("6"));
  EXPECT_EQ(child<QLabel>(editor, "gpsPosVelLabel")->text(), QStringLiteral("Postion and Velocity"));
  // 0x78 reads into the latitude and longitude row and is written as 0x71: a change.
  EXPECT_TRUE(child<QCheckBox>(editor, "gpsPosVelLatLonCheckBox")->isChecked());
  EXPECT_EQ(child<QLineEdit>(editor, "gpsPosVelLatLonIdLineEdit")->text(), QStringLiteral("300"));
  EXPECT_EQ(child<QComboBox>(editor, "canIdLengthComboBox")->currentText(), QStringLiteral("11-bit"));
  EXPECT_TRUE(editor.isModified());
  // Unavailable groups hide; the high-rate label stays with the rate-of-turn row.
  EXPECT_FALSE(child<QCheckBox>(editor, "baroPressureCheckBox")->isVisible());
  EXPECT_FALSE(child<QLabel>(editor, "baroLabel")->isVisible());
  EXPECT_FALSE(child<QCheckBox>(editor, "hrAccCheckBox")->isVisible());
  EXPECT_TRUE(child<QCheckBox>(editor, "hrRateOfTurnCheckBox")->isVisible());
  EXPECT_TRUE(child<QLabel>(editor, "hrLabel")->isVisible());
  EXPECT_EQ(itemTexts(child<QComboBox>(editor, "hrRateOfTurnFreqComboBox")), (QStringList{"800 Hz", "400 Hz"}));
  // Tick further rows: status word with an empty field, time stamp, high-rate rate of turn.
  child<QCheckBox>(editor, "statusStatusWordCheckBox")->setChecked(true);
  child<QLineEdit>(editor, "statusStatusWordIdLineEdit")->clear();
  child<QCheckBox>(editor, "timeStampSampleTimeCheckBox")->setChecked(true);
  child<QCheckBox>(editor, "hrRateOfTurnCheckBox")->setChecked(true);
  // Entry 1 is 400 Hz, the frequency expected for 0x61 below.
  child<QComboBox>(editor, "hrRateOfTurnFreqComboBox")->setCurrentIndex(1);
  // The orientation field emptied: it takes the chosen kind.
  child<QLineEdit>(editor, "orientationIdLineEdit")->clear();
  // The records come out by ascending data id, not in the stored order. An emptied status field is
  // written as CAN id 0, while the emptied orientation field falls back to 0x22. The position row
  // keeps its CAN id 0x300 although its data id changes.
  const std::vector<std::vector<int>> golden = {
      {0, 0x05, 0x05, 2047}, {0, 0x06, 0x06, 2047}, {0, 0x11, 0, 2047}, {0, 0x22, 0x22, 50},
      // No receiver: the position list is "Not Available", written as 65535.
      {0, 0x41, 0x41, 100},  {0, 0x61, 0x61, 400},  {0, 0x71, 0x300, 0xFFFF}};
  EXPECT_EQ(rows(editor.assembleCanOutputConfigurationListFromGUI()), golden);
  // Assembling the list also writes the substituted id back into the form, so this check depends
  // on the call before it.
  EXPECT_EQ(child<QLineEdit>(editor, "orientationIdLineEdit")->text(), QStringLiteral("22"));
  editor.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  EXPECT_EQ(rows(d.canOutputConfiguration()), golden);
  EXPECT_FALSE(editor.isModified());
  // An unknown data id is dropped: a change.
  ZvCanOutputConfigurationArray unknown = d.canOutputConfiguration();
  const ZvCanOutputConfiguration odd = canRecord(0, 0x99, 0x99, 100);
  ZvArray_append(&unknown, &odd);
  ASSERT_TRUE(d.setCanOutputConfiguration(unknown));
  // Loads the device's records into the form again. No row stands for 0x99, so the assembled list
  // lacks it and differs from the device.
  editor.update();
  EXPECT_TRUE(editor.isModified());
  // The status word stored with CAN id 0 now shows, and is written with, its data id.
  std::vector<std::vector<int>> reread = golden;
  // Record 2 is the status word and its element 2 is the CAN id, which was 0 in the golden list.
  reread[2][2] = 0x11;
  EXPECT_EQ(child<QLineEdit>(editor, "statusStatusWordIdLineEdit")->text(), QStringLiteral("11"));
  EXPECT_EQ(rows(editor.assembleCanOutputConfigurationListFromGUI()), reread);

  // The altered store: only the second warning.
  const ZvSimFault alter{ZV_SIM_FAULT_ALTER_SETTING, 1, 0xE6};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:11", &alter));
  editor.apply();
  EXPECT_EQ(boxTexts(), QStringList{kNotAll});
  EXPECT_TRUE(editor.isModified());

  // Read-only: enabled states untouched, never modified, nothing written.
  QStringList enabledBefore;
  for (QWidget* w : editor.findChildren<QWidget*>())
    if (w->isEnabled() && !w->objectName().isEmpty()) enabledBefore << w->objectName();
  editor.setReadOnly(true);
  QStringList enabledAfter;
  for (QWidget* w : editor.findChildren<QWidget*>())
    if (w->isEnabled() && !w->objectName().isEmpty()) enabledAfter << w->objectName();
  EXPECT_EQ(enabledAfter, enabledBefore);
  editor.setModified(true);
  EXPECT_FALSE(editor.isModified());
  const int64_t frames = ZvSimulator_framesSent("sim:11");
  editor.apply();
  EXPECT_EQ(ZvSimulator_framesSent("sim:11"), frames);
}

TEST(HexStringValidatorRows, ValidateAndFixupTable) {
  // The last column is what fixup makes of the original text. It turns valid hex into upper case
  // and empties text that is not hex, but it does not enforce the maximum: 800 stays 800 although
  // validate rejects it above 7FF. An empty field is Intermediate, so the user can clear it while
  // typing.
  const struct {
    uint32_t maximum;
    const char* text;
    QValidator::State state;
    const char* fixed;
  } table[] = {{0x7FF, "", QValidator::Intermediate, ""},
               {0x7FF, "g1", QValidator::Invalid, ""},
               {0x7FF, "7ff", QValidator::Acceptable, "7FF"},
               {0x7FF, "7FF", QValidator::Acceptable, "7FF"},
               {0x7FF, "800", QValidator::Invalid, "800"},
               {0x1FFFFFFF, "1fffffff", QValidator::Acceptable, "1FFFFFFF"},
               {0x1FFFFFFF, "20000000", QValidator::Invalid, "20000000"},
               {0x1FFFFFFF, "aBc", QValidator::Acceptable, "ABC"}};
  for (const auto& r : table) {
    HexStringValidator v(r.maximum);
    // validate takes the text and position by non-const reference, so fixup gets its own copy of
    // the row's text.
    QString t = QString::fromLatin1(r.text);
    int pos = 0;
    EXPECT_EQ(v.validate(t, pos), r.state) << r.text;
    QString f = QString::fromLatin1(r.text);
    v.fixup(f);
    EXPECT_EQ(f, QString::fromLatin1(r.fixed)) << r.text;
  }
}

// The page over the kinds world.
using PageTest = KindsFixture;

TEST_F(PageTest, StringButtonPerKindTitleAndCount) {
  const struct {
    const char* port;
    uint64_t number;
    bool stringEnabled;
  } table[] = {{"sim:0", kKindAhrs, false},  {"sim:13", kKindVexGnss, false}, {"sim:14", kKindKtb2, false},
               {"sim:3", 0x00C20004, false}, {"sim:1", kKindVera, true},      {"sim:10", kKindImu, true},
               {"sim:12", kKindRix, true}};
  for (const auto& r : table) {
    SCOPED_TRACE(r.port);
    BrioDevice& d = device(r.port, r.number);
    OutputConfigurationPage page(d);
    // The tabbed form of the page has no such button and returns null, so this also shows that
    // these kinds get the button form.
    ASSERT_NE(page.stringButton(), nullptr) << r.port;
    EXPECT_EQ(page.stringButton()->isEnabled(), r.stringEnabled) << r.port;
    EXPECT_TRUE(page.tbusButton()->isEnabled()) << r.port;
    EXPECT_EQ(page.stringButton()->text(), QStringLiteral("String report mode"));
    EXPECT_EQ(page.tbusButton()->text(), QStringLiteral("Tbus mode"));
    // Three editors exist although the page offers two buttons; an index of -1 stands for the one
    // being shown.
    EXPECT_EQ(page.widgetCount(), 3);
    EXPECT_EQ(page.widgetAt(-1), page.currentWidget());
    EXPECT_EQ(page.name(), QStringLiteral("Output Configuration"));
  }
  BrioDevice& d = again(kKindVera);
  OutputConfigurationPage page(d);
  EXPECT_EQ(page.windowTitle(), QStringLiteral("Output configuration options for KT 02880002"));
  // A device object with no device behind it must still give a page, whose title then leaves out
  // the "for" part.
  BrioDevice invalid(*control, nullptr);
  OutputConfigurationPage onInvalid(invalid);
  EXPECT_EQ(onInvalid.windowTitle(), QStringLiteral("Output configuration options"));
}

TEST_F(PageTest, ModesRememberedEditorAndApply) {
  BrioDevice& d = device("sim:1", kKindVera);
  ASSERT_TRUE(d.setStringOutputMode(0x0001, 1152, 9));
  OutputConfigurationPage page(d);
  // Opens on the string editor; an apply without edit leaves its flag as it reports.
  EXPECT_TRUE(page.stringButton()->isChecked());
  EXPECT_EQ(page.currentWidget(), page.stringEditor());
  // The test does not fix the flag's value; it only requires that an apply without an edit leaves
  // it unchanged.
  const bool reported = page.stringEditor()->isModified();
  const int64_t before = ZvSimulator_framesSent("sim:1");
  page.apply();
  EXPECT_EQ(page.stringEditor()->isModified(), reported);
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  Q_UNUSED(before);
  // "Tbus mode": the page is flagged, preset 0 loaded, and apply writes it.
  QSignalSpy changed(&page, &KtSettingsOptionsPage::configurationChanged);
  std::vector<uint64_t> applied;
  QObject::connect(&page, &OutputConfigurationPage::configurationChangeApplied,
                   [&applied](const ZvDeviceId& id) { applied.push_back(id.number); });
  // Cleared so that the flag seen after the click can only come from the click.
  page.setHaveChanges(false);
  page.tbusButton()->click();
  EXPECT_GE(changed.count(), 1);
  EXPECT_TRUE(page.haveChanges());
  EXPECT_EQ(page.currentWidget(), page.binaryEditor());
  auto* presets = page.binaryEditor()->findChild<QComboBox*>(QStringLiteral("presetComboBox"));
  EXPECT_EQ(presets->currentIndex(), 0);
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  EXPECT_FALSE(d.isInStringOutputMode());
  // One entry: the connection was made after the first apply, and the apply in Tbus mode reports
  // the device once.
  EXPECT_EQ(applied, std::vector<uint64_t>{kKindVera});
  // Back to string mode and again to "Tbus mode": the equal preset is still written.
  page.stringButton()->click();
  page.stringEditor()->findChild<QCheckBox*>(QStringLiteral("nmeaHCHDMCheckBox"))->setChecked(true);
  page.apply();
  ASSERT_TRUE(d.isInStringOutputMode());
  page.tbusButton()->click();
  // The device already holds this preset from the earlier apply, so comparing settings would find
  // no difference. The write is still needed, because it is what takes the device out of string
  // mode.
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_TRUE(callLogHas("ZvDevice_setOutputConfiguration"));
  EXPECT_FALSE(d.isInStringOutputMode());
}

TEST_F(PageTest, TabsOnKtaNorAndRecordingReEvaluatesReadOnly) {
  BrioDevice& nor = device("sim:11", kKindNor);
  OutputConfigurationPage tabs(nor);
  auto* tabWidget = tabs.findChild<QTabWidget*>();
  ASSERT_NE(tabWidget, nullptr);
  // This kind gets tabs in place of the two buttons, so there is no button to return.
  EXPECT_EQ(tabs.stringButton(), nullptr);
  EXPECT_EQ(tabWidget->tabText(0), QStringLiteral("Tbus mode"));
  EXPECT_EQ(tabWidget->tabText(1), QStringLiteral("String report mode"));
  EXPECT_EQ(tabWidget->tabText(2), QStringLiteral("CAN mode"));
  EXPECT_EQ(tabs.currentWidget(), tabs.binaryEditor());
  // The first apply applies the shown tab even unchanged: nothing remembered yet.
  ASSERT_FALSE(tabs.binaryEditor()->isModified());
  ZvSimulator_clearCallLog();
  tabs.apply();
  EXPECT_TRUE(callLogHas("ZvDevice_setOutputConfiguration"));

  BrioDevice& d = another("sim:1", kKindVera);
  OutputConfigurationPage page(d);
  // Another transition leaves the editors alone.
  page.setReadOnly(true);
  ASSERT_TRUE(d.gotoMeasurement());
  // Lets pending notifications of the state change arrive before the editors are checked.
  QCoreApplication::processEvents();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(page.widgetAt(i)->isReadOnly()) << i;
  QTemporaryDir dir;
  ASSERT_EQ(d.createLogFile(ZvString(QDir(dir.path()).filePath("r.zvl").toUtf8().constData())), ZV_RESULT_OK);
  // Lifted by hand before recording starts, so the read-only state awaited next can only come from
  // the recording.
  page.setReadOnly(false);
  ASSERT_TRUE(d.startRecording());
  // The page reacts to the state change through the event loop, so the test waits for it instead
  // of checking at once. Stopping the recording is awaited the same way.
  ASSERT_TRUE(briotestWait([&] { return page.widgetAt(0)->isReadOnly() && page.widgetAt(2)->isReadOnly(); }));
  EXPECT_TRUE(page.widgetAt(1)->isReadOnly());
  ASSERT_TRUE(d.stopRecording());
  ASSERT_TRUE(briotestWait([&] { return !page.widgetAt(0)->isReadOnly(); }));
  EXPECT_FALSE(page.widgetAt(1)->isReadOnly());
  EXPECT_FALSE(page.widgetAt(2)->isReadOnly());
  // Closed while the temporary directory still exists; the directory is removed when dir goes out
  // of scope.
  d.closeLogFile();
}

// The clock mode is a setting of the whole simulator, so it would carry over into later tests.
// Resetting it in TearDown covers a test that a failed ASSERT ends early.
class ManualClockStringTest : public StringTest {
 protected:
  void TearDown() override {
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
    StringTest::TearDown();
  }
};

// On the manual clock, 10 s after the apply sim:1 sends exactly the ticked sentences at
// the chosen rate, and an independent sentence parser reads every one with its checksum.
TEST_F(ManualClockStringTest, TickedSentencesAtTheChosenRate) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  BrioDevice& d = device("sim:1", kKindVera);
  StringReportWidget editor(d);
  child<QCheckBox>(editor, "nmeaHCHDMCheckBox")->setChecked(true);
  child<QCheckBox>(editor, "nmeaGPZDACheckBox")->setChecked(true);
  const int rate = 20;
  editor.setUpdateRate(rate);
  ASSERT_EQ(editor.updateRate(), rate);
  editor.apply();
  ASSERT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  QStringList sentences;
  QObject::connect(&d, &BrioCallback::messageDetected, [&](ZvDeviceId, ZvProtocolType protocol, ZvByteArray bytes) {
    if (protocol != ZV_PROTOCOL_STRING) return;
    const QString block = QString::fromLatin1(reinterpret_cast<const char*>(bytes.begin()), static_cast<int>(bytes.count()));
    // One message may carry several sentences. Splitting at runs of line ends and skipping empty
    // parts gives one entry per sentence, provided that no sentence is spread over two messages.
    for (const QString& line : block.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
      sentences << line;
  });
  ASSERT_TRUE(d.gotoMeasurement());
  // A hundred steps of 100 ms make the 10 s.
  for (int t = 0; t < 10000; t += 100) ZvSimulator_advance(100);
  // Two sentences at 20 Hz for 10 s are 400; the wait ends at 400 * 99 / 100 = 396, which leaves
  // room for a few missing at the edges.
  ASSERT_TRUE(briotestWait([&] { return sentences.size() >= 2 * rate * 10 * 99 / 100; }, 60000)) << sentences.size();
  ASSERT_TRUE(d.gotoConfig());
  // Delivers what is still queued after the device has stopped measuring, so that the counts below
  // are final.
  QCoreApplication::processEvents();
  std::map<QString, int> kinds;
  for (const QString& line : sentences) ++kinds[line.section(QLatin1Char(','), 0, 0)];
  // Has to come before the loop below, since operator[] on a map adds an entry for a missing key.
  // The keys are the text before the first comma, such as $HCHDM.
  EXPECT_EQ(kinds.size(), 2u);
  // 200 of each are expected, give or take 2.
  for (const char* kind : {"$HCHDM", "$GPZDA"})
    EXPECT_NEAR(kinds[QLatin1String(kind)], rate * 10, rate * 10 / 100.0) << kind;
  // pynmea2 with the checksum checked: one line of output per sentence.
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("sentences.txt")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sentences.join(QLatin1Char('\n')).toLatin1());
  f.close();
  QProcess python;
  // Prefers the system interpreter and falls back to a search of the path if it is not executable.
  python.start(QString::fromLatin1(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"),
               {QStringLiteral("-c"), QStringLiteral("import sys, pynmea2\n"
                                                     "ok = bad = 0\n"
                                                     "for line in open(sys.argv[1]):\n"
                                                     "    try:\n"
                                                     "        pynmea2.parse(line.strip(), check=True); ok += 1\n"
                                                     "    except Exception as e:\n"
                                                     "        bad += 1; print(line.strip(), e)\n"
                                                     "print('parsed', ok, 'failed', bad)\n"),
                f.fileName()});
  ASSERT_TRUE(python.waitForFinished(120000));
  const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
  // The parsed count must equal the number collected, so a lost line fails as well as a bad
  // checksum. An interpreter error, such as a missing module, prints no such line, and its message
  // appears in the failure text because stderr is included.
  EXPECT_TRUE(out.contains(QStringLiteral("parsed %1 failed 0").arg(sentences.size()))) << out.toStdString();
}

// In the settings dialog: an apply writes the output page only when it is flagged, and
// then through the editor it shows.
TEST_F(PageTest, DialogApplyReachesTheShownEditorOfAFlaggedPageOnly) {
  BrioDevice& d = device("sim:1", kKindVera);
  // Set before the dialog is built, so that its output page opens on the string editor.
  ASSERT_TRUE(d.setStringOutputMode(0x0001, 1152, 0));
  auto* dialog = new KtSettingsDialog(*control, briotestId(kKindVera));
  OutputConfigurationPage* page = dialog->findChild<OutputConfigurationPage*>();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->currentWidget(), page->stringEditor());
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
  // Lists which of the two write calls the log holds since it was last cleared. The order is that
  // of the list here, not the order of the calls.
  const auto written = [] {
    QStringList out;
    for (const char* w : {"ZvDevice_setOutputConfiguration", "ZvDevice_setStringOutputMode"})
      if (callLogHas(w)) out << QLatin1String(w);
    return out;
  };
  // Another page flagged: the output page writes nothing.
  auto* location = dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"));
  location->setText(QStringLiteral("5"));
  // setText clears the modified flag of a QLineEdit and does not emit textEdited, so both are
  // supplied by hand to imitate typing.
  location->setModified(true);
  emit location->textEdited(location->text());
  ASSERT_FALSE(page->haveChanges());
  ZvSimulator_clearCallLog();
  apply->click();
  EXPECT_EQ(written(), QStringList{});
  // The string editor shown and changed: the string mode alone.
  page->stringEditor()->findChild<QCheckBox*>(QStringLiteral("nmeaHEHDTCheckBox"))->setChecked(true);
  ASSERT_TRUE(page->haveChanges());
  ZvSimulator_clearCallLog();
  apply->click();
  EXPECT_EQ(written(), QStringList{"ZvDevice_setStringOutputMode"});
  EXPECT_EQ(d.stringOutputType(), 0x0101);
  // "Tbus mode" shown: the binary configuration alone.
  page->tbusButton()->click();
  ASSERT_TRUE(page->haveChanges());
  ZvSimulator_clearCallLog();
  apply->click();
  EXPECT_EQ(written(), QStringList{"ZvDevice_setOutputConfiguration"});
  EXPECT_FALSE(d.isInStringOutputMode());
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  delete dialog;
}

// CAN records the form cannot hold (unknown data ids, frame formats other than 0 and 1,
// 64 records): a form, a difference, no crash.
TEST_F(CanRowsTest, OddCanRecords) {
  BrioDevice& nor = device("sim:11", kKindNor);
  ASSERT_TRUE(nor.gotoConfig());
  // The first set mixes unknown frame formats with an unknown data id; the second has unknown data
  // ids and a CAN id beyond 29 bits.
  std::vector<std::vector<ZvCanOutputConfiguration>> sets = {
      {canRecord(2, 0x05, 0x05, 2047), canRecord(0, 0x99, 0x99, 100), canRecord(255, 0x22, 0x22, 100)},
      {canRecord(0, 0x00, 0, 0), canRecord(1, 0xFF, 0xFFFFFFFF, 0xFFFF)},
  };
  std::vector<ZvCanOutputConfiguration> many;
  // Frame formats alternate, every third record is 0x41 and the others are 0x22, and the CAN ids
  // run from 0 to 63. The form has one row per data id, so it cannot hold these repeats.
  for (int i = 0; i < 64; ++i) many.push_back(canRecord(i % 2, i % 3 ? 0x22 : 0x41, static_cast<uint32_t>(i), 100));
  sets.push_back(many);
  for (const auto& set : sets) {
    SCOPED_TRACE(set.size());
    ZvCanOutputConfigurationArray records;
    for (const ZvCanOutputConfiguration& r : set) ZvArray_append(&records, &r);
    ASSERT_TRUE(nor.setCanOutputConfiguration(records));
    CanConfigurationWidget editor(nor);
    EXPECT_TRUE(editor.isModified());
    // The assembled list may be shorter than the input, or empty, because unknown data ids are
    // dropped. Whatever remains must be valid: format 0 allows CAN ids of 11 bits, up to 0x7FF,
    // and format 1 of 29 bits, up to 0x1FFFFFFF.
    for (const ZvCanOutputConfiguration& r : editor.assembleCanOutputConfigurationListFromGUI()) {
      EXPECT_TRUE(r.frameFormat == 0 || r.frameFormat == 1);
      EXPECT_LE(r.canId, r.frameFormat ? 0x1FFFFFFFu : 0x7FFu);
    }
  }
}

}  // namespace
