// The production pages of the device settings dialog over simulated devices' records of
// every version: temperature compensation, spatial model, test report and print
// parameters, and the page sets of the dialog in and out of production mode.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "basictestreportktspage.h"
#include "ktsettingsdialog.h"
#include "printparamsktspage.h"
#include "productionmode.h"
#include "record_test_helpers.h"
#include "settings_test_helpers.h"
#include "spatialmodelktspage.h"
#include "spexmanager.h"
#include "temperaturecompensationktspage.h"

namespace {

// Drives the settings pages and their dialog the way a user does: a page fills its widgets from a
// device's record, the test finds them by object name, types into them and applies. What arrived
// is then checked through a separate RecordWriter rather than through the page's own copy, and
// boxTexts() shows which messages the user would have seen. Two pieces of state are process-wide,
// the default QLocale and g_productionMode; scope objects set them before a page or dialog is
// built and reset them afterwards. The every-day test bypasses the page's apply and exchanges
// record messages with eight units in parallel threads.
QLineEdit* edit(QWidget& page, const QString& name) { return page.findChild<QLineEdit*>(name); }

// As a user's typing: the text, the modified state and the edit signal.
void type(QLineEdit* e, const QString& text) {
  // A failed ASSERT here leaves only this helper; the calling test runs on with the failure
  // recorded.
  ASSERT_NE(e, nullptr);
  // The order matters: setText() clears the modified state and does not emit textEdited, so both
  // have to be supplied after it to look like typing.
  e->setText(text);
  e->setModified(true);
  emit e->textEdited(text);
}

// Builds the expected text with C's own formatting, so it depends neither on Qt's number
// conversion nor on the default QLocale. The 64 bytes leave ample room for the "%.6g" and "%.4e"
// used here.
QString printfText(const char* format, double v) {
  char c[64];
  std::snprintf(c, sizeof c, format, v);
  return QString::fromLatin1(c);
}

// Reads the name column from top to bottom. A row without an item becomes "<empty>", so it shows
// up as a mismatch in the list comparison instead of a null dereference.
QStringList tableNames(PrintParamsKtsPage& page) {
  QStringList names;
  for (int r = 0; r < page.table()->rowCount(); ++r) {
    QTableWidgetItem* item = page.table()->item(r, 0);
    names << (item ? item->text() : QStringLiteral("<empty>"));
  }
  return names;
}

// Every simulated device serves a record of the parameter's version.
class RecordVersionTest : public SettingsFixture, public ::testing::WithParamInterface<int> {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i) w.devices[i].spexVersion = GetParam();
  }
};

// Takes one device through all four production pages for the given version. The lists are compared
// as a whole, so the order of the table rows is checked as well as their presence.
TEST_P(RecordVersionTest, RowsLabelsAndSectionsFollowTheRecordVersion) {
  const int version = GetParam();
  BrioDevice& d = device("sim:1", kSim1);  // a KTa-N: the barometer row shows
  if (version == 5) {
    // Only the dynamic-boost values that are not 0 are listed.
    RecordWriter writer(d);
    // Has to reach the device before any page loads. With three of the four values at 0,
    // "dynBoostAcc" is the single dynamic-boost row in the version 5 expectation, between the
    // common rows and the self-test limits.
    ASSERT_TRUE(writer.write([](zorvek::Spex& s) {
      s.setDynBoostGyr(0.0);
      s.setDynBoostAcc(1.5);
      s.setDynBoostGainGyr(0.0);
      s.setDynBoostGainAcc(0.0);
    }));
  }
  const QStringList v3 = {"clipAcc", "clipGyr", "sd_v_acc", "sd_v_gyr", "sd_v_mag", "deltaAccBias", "deltaGyrBias",
                          "sd_init_acc_bias", "sd_init_gyr_bias", "f_dynamic_gyro", "sdBaro", "sdPosGps", "sdVelGps"};
  const QStringList raw = {"rawClipAcc", "rawClipGyr", "rawClipMag"};
  const QStringList v56 = {"clipAcc", "clipGyr", "ndAcc", "ndGyr", "sdMag", "sdBaro", "biasTauAcc", "biasCoeffAcc",
                           "biasTauGyr", "biasCoeffGyr"};
  const QStringList selfTest = {"stMinAcc", "stMaxAcc", "stMinGyr", "stMaxGyr", "stMinMag", "stMaxMag"};
  // One entry for each version from 3 to 6, in ascending order, since the lookup below goes by
  // position.
  const struct {
    QStringList rows;
    const char *accUnit, *gyrUnit, *magUnit;
    bool residuals, quadAcc, noise;
  } expected[] = {
      {v3, "1 sigma noise", "1 sigma noise", "1 sigma noise", true, false, false},
      {v3 + raw, "1 sigma noise", "1 sigma noise", "1 sigma noise", true, true, false},
      {v56 + QStringList{"dynBoostAcc"} + selfTest + raw, "Noise density", "Noise density", "1 sigma noise", false,
       true, true},
      {v56 + selfTest + raw, "Noise density", "Noise density", "UnitMag", false, true, true},
  };
  // Version 3 takes entry 0 and version 6 takes entry 3. A version added to the instantiation
  // needs its own entry in the table, or this index runs past the end.
  const auto& e = expected[version - 3];

  PrintParamsKtsPage print(d);
  print.loadSettings();
  // The page holds no record if loading failed; the collected message texts are printed as the
  // reason, and the test stops before spex() is dereferenced.
  ASSERT_NE(print.spex(), nullptr) << boxTexts().join(QLatin1Char('\n')).toStdString();
  // The version number sits above the low eight bits: a value of 0x0500 shifted by 8 gives 5.
  EXPECT_EQ(print.spex()->spex()->ktsVersion() >> 8, version);
  EXPECT_EQ(tableNames(print), e.rows);
  EXPECT_EQ(print.table()->columnCount(), 2);
  EXPECT_EQ(print.table()->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
  EXPECT_EQ(print.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
  for (int r = 0; r < print.table()->rowCount(); ++r) {
    // The name cell must stay read-only, and the value cell repeats the name as its tool tip.
    EXPECT_FALSE(print.table()->item(r, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(print.table()->item(r, 1)->toolTip(), print.table()->item(r, 0)->text());
  }
  // A second refresh holds exactly the record's rows again.
  print.loadSettings();
  EXPECT_EQ(tableNames(print), e.rows);

  BasicTestReportKtsPage report(d);
  // isVisible() is false for the children of a window that is not shown, so the page must be shown
  // before the visibility checks further down mean anything.
  report.show();
  // Before loading, the label still carries its initial text. This proves that the unit text
  // checked next was put there by loadSettings().
  EXPECT_EQ(report.findChild<QLabel*>(QStringLiteral("accUnitLabel"))->text(), QStringLiteral("UnitAcc"));
  report.loadSettings();
  EXPECT_EQ(report.findChild<QLabel*>(QStringLiteral("accUnitLabel"))->text(), QLatin1String(e.accUnit));
  EXPECT_EQ(report.findChild<QLabel*>(QStringLiteral("gyrUnitLabel"))->text(), QLatin1String(e.gyrUnit));
  EXPECT_EQ(report.findChild<QLabel*>(QStringLiteral("magUnitLabel"))->text(), QLatin1String(e.magUnit));
  // A version 6 record yields no magnetometer noise on this page: the field is empty, and the
  // expected unit text in that entry is "UnitMag" rather than a real unit.
  EXPECT_EQ(edit(report, QStringLiteral("magNoiseXLineEdit"))->text().isEmpty(), version == 6);
  for (const char* name : {"staticCalResidualsLabel", "staticCalResiduals0LineEdit", "staticCalResiduals2LineEdit",
                           "staticCalResidualsLine0", "staticCalResidualsLine1"})
    EXPECT_EQ(report.findChild<QWidget*>(QLatin1String(name))->isVisible(), e.residuals) << name;
  auto* tester = report.findChild<QComboBox*>(QStringLiteral("testPersonComboBox"));
  // 26 is the length of the list when the record's tester code is already in it; a code that is
  // not listed would add a 27th entry.
  EXPECT_EQ(tester->count(), 26);
  if (version == 6) {
    EXPECT_EQ(tester->currentData().toInt(), 0);
  }

  TemperatureCompensationKtsPage temperature(d);
  temperature.show();
  temperature.loadSettings();
  // The quadratic accelerometer fields depend on the version and are hidden for version 3, while
  // the gyroscope's quadratic offsets show for all four versions. That is why the shared
  // "quadOffsetLabel" has to stay visible even when the accelerometer fields are gone.
  for (const char* axis : {"X", "Y", "Z"}) {
    EXPECT_EQ(edit(temperature, QStringLiteral("quadOffsetAcc%1LineEdit").arg(QLatin1String(axis)))->isVisible(),
              e.quadAcc);
    EXPECT_EQ(edit(temperature, QStringLiteral("quadGainAcc%1LineEdit").arg(QLatin1String(axis)))->isVisible(),
              e.quadAcc);
    EXPECT_TRUE(edit(temperature, QStringLiteral("quadOffsetGyr%1LineEdit").arg(QLatin1String(axis)))->isVisible());
  }
  EXPECT_TRUE(temperature.findChild<QLabel*>(QStringLiteral("quadOffsetLabel"))->isVisible());
  EXPECT_EQ(edit(temperature, QStringLiteral("linearNoiseGyrLineEdit"))->isVisible(), e.noise);
  EXPECT_EQ(temperature.findChild<QLabel*>(QStringLiteral("linearNoiseLabel"))->isVisible(), e.noise);
  EXPECT_TRUE(edit(temperature, QStringLiteral("baroTempDepLineEdit"))->isVisible());

  SpatialModelKtsPage spatial(d);
  spatial.show();
  spatial.loadSettings();
  // The nine fields are the cells of one 3x3 matrix, and none of them depends on the record
  // version.
  for (QLineEdit* f : spatial.findChildren<QLineEdit*>()) EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(spatial.findChildren<QLineEdit*>().size(), 9);
  // Covers all the pages loaded above: none of them may have raised a message.
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordVersionTest, ::testing::Values(3, 4, 5, 6));

using ProductionPageTest = SettingsFixture;

TEST_F(ProductionPageTest, PrintedVectorsAndNumbers) {
  BrioDevice& d = device("sim:1", kSim1);  // version 5
  RecordWriter writer(d);
  ASSERT_TRUE(writer.write([](zorvek::Spex& s) {
    s.setNdAcc(zorvek::Vector3(0.0001, 0.00012, 0.0002));
    s.setSdBarometer(1e-7);
    s.setStMinAcc(12);
  }));
  PrintParamsKtsPage page(d);
  page.loadSettings();
  const QStringList names = tableNames(page);
  // Looks a value up by its row name, since row numbers shift with the record version. A missing
  // name gives a null string, which fails the comparison instead of asking the table for row -1.
  const auto value = [&](const char* name) {
    const int row = names.indexOf(QLatin1String(name));
    return row < 0 ? QString() : page.table()->item(row, 1)->text();
  };
  // The record narrows its numbers to its own coding: compare with C's "%g" of what it holds.
  const zorvek::Vector nd = page.spex()->ndAcc();
  EXPECT_EQ(value("ndAcc"), QStringLiteral("%1, %2, %3")
                                .arg(printfText("%.6g", nd.data[0]), printfText("%.6g", nd.data[1]),
                                     printfText("%.6g", nd.data[2])));
  // Six significant digits hide the small error of the record's narrower coding, so the numbers
  // read as they were written.
  EXPECT_EQ(value("ndAcc"), QStringLiteral("0.0001, 0.00012, 0.0002"));
  // "%g" switches to an exponent for so small a number and writes it with at least two digits:
  // 1e-07, not 1e-7.
  EXPECT_EQ(value("sdBaro"), QStringLiteral("1e-07"));
  EXPECT_EQ(value("stMinAcc"), QStringLiteral("12"));
  // Edits of a value cell are never written; apply only clears the mark.
  page.setHaveChanges(true);
  const std::vector<unsigned char> before = writer.plain();
  page.apply();
  EXPECT_FALSE(page.haveChanges());
  EXPECT_EQ(writer.plain(), before);
}

TEST_F(ProductionPageTest, TemperatureCoefficientsKeepTheirStoredDigitsAndTyposAreRefused) {
  BrioDevice& d = device("sim:1", kSim1);
  RecordWriter writer(d);
  ASSERT_TRUE(writer.write([](zorvek::Spex& s) {
    // Three values that "%.6g" treats differently: one that needs rounding and an exponent, a
    // whole number shown without decimals, and a small number in plain notation.
    s.setTempLinOffsetAcc(zorvek::Vector3(0.000012345678, -2.0, 0.00123));
    s.setTempLinGainGyr(zorvek::Vector3(1.0, 1.0, 1.0));
  }));
  TemperatureCompensationKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  const zorvek::Vector stored = page.spex()->tempLinOffsetAcc();
  // Python's "%.6g" of 0.000012345678 is 1.23457e-05.
  EXPECT_EQ(edit(page, QStringLiteral("linearOffsetAccXLineEdit"))->text(), QStringLiteral("1.23457e-05"));
  EXPECT_EQ(edit(page, QStringLiteral("linearOffsetAccYLineEdit"))->text(), QStringLiteral("-2"));
  EXPECT_EQ(edit(page, QStringLiteral("linearOffsetAccXLineEdit"))->text(), printfText("%.6g", stored.data[0]));
  // Filling the fields from the record must not count as an edit.
  EXPECT_FALSE(page.haveChanges());
  // One field edited: the page is marked, and only that element's bytes change.
  const std::vector<unsigned char> before = writer.plain();
  // The stored value is 1.0, so 2.5 is sure to change bytes in the record.
  type(edit(page, QStringLiteral("linearGainGyrYLineEdit")), QStringLiteral("2.5"));
  EXPECT_TRUE(page.haveChanges());
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(page.haveChanges());
  const std::vector<unsigned char> after = writer.plain();
  // The loop below indexes both buffers up to before.size(), so unequal lengths must stop the test
  // here.
  ASSERT_EQ(before.size(), after.size());
  std::vector<size_t> differing;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) differing.push_back(i);
  ASSERT_FALSE(differing.empty());
  // The indexes were collected in ascending order, so the last minus the first is the width of the
  // changed stretch. Below 8 it fits into one double; a change further off in the record would
  // widen it.
  EXPECT_LT(differing.back() - differing.front(), 8u);  // one element
  // A second holder loads the record anew, so the page's own copy in memory cannot satisfy these
  // checks. 2.5 is exact in binary and survives a narrower coding unchanged.
  RecordWriter reader(d);
  reader.loadSettings();
  EXPECT_EQ(reader.spex()->tempLinGainGyr().data[1], 2.5);
  // The X offset was shown rounded, as 1.23457e-05. Had apply parsed that text again, the stored
  // digits beyond it would be lost; an untouched field must leave its number as it was.
  EXPECT_EQ(reader.spex()->tempLinOffsetAcc().data[0], stored.data[0]);
  // A typo: a warning naming the field, nothing sent, the text and the mark stay.
  QLineEdit* typo = edit(page, QStringLiteral("quadGainGyrZLineEdit"));
  type(typo, QStringLiteral("abc"));
  // Created after the successful apply, so the count covers the refused one alone.
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  page.apply();
  EXPECT_EQ(saved.count(), 0);
  ASSERT_EQ(boxTexts().size(), 1);
  EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("quadGainGyrZLineEdit")));
  EXPECT_EQ(typo->text(), QStringLiteral("abc"));
  EXPECT_TRUE(page.haveChanges());
  EXPECT_EQ(writer.plain(), after);
}

TEST_F(ProductionPageTest, SpatialMatrixIsNeverTransposed) {
  BrioDevice& d = device("sim:0", kSim0);
  RecordWriter writer(d);
  // Nine different numbers, listed row by row. A transposed matrix would swap cells 01 and 10,
  // that is -2.0 and 10.0, and fail the checks below.
  const double m[9] = {0.00123, -2.0, 3.5e-6, 10.0, 11.0, 12.0, 20.0, 21.0, 22.0};
  ASSERT_TRUE(writer.write([&](zorvek::Spex& s) { s.setGyrOffsetAccDependency(zorvek::Matrix(3, 3, m)); }));
  SpatialModelKtsPage page(d);
  page.loadSettings();
  const zorvek::Matrix held = page.spex()->gyrOffsetAccDependency();
  // Python's "%.4e": 1.2300e-03 and -2.0000e+00.
  EXPECT_EQ(edit(page, QStringLiteral("gSensGyr00LineEdit"))->text(), QStringLiteral("1.2300e-03"));
  EXPECT_EQ(edit(page, QStringLiteral("gSensGyr01LineEdit"))->text(), QStringLiteral("-2.0000e+00"));
  // Row r starts at r * stride, not necessarily at r * 3, so elements are addressed through the
  // matrix's own stride. With a stride of 3, cell 12 is element 5, which was written as 12.0.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(edit(page, QStringLiteral("gSensGyr%1%2LineEdit").arg(r).arg(c))->text(),
                printfText("%.4e", held.data[r * held.stride + c]))
          << r << c;
  type(edit(page, QStringLiteral("gSensGyr01LineEdit")), QStringLiteral("0.5"));
  EXPECT_TRUE(page.haveChanges());
  page.apply();
  EXPECT_FALSE(page.haveChanges());
  RecordWriter reader(d);
  reader.loadSettings();
  const zorvek::Matrix now = reader.spex()->gyrOffsetAccDependency();
  // Cell 01 alone may change. The other eight are compared with the held numbers exactly, not with
  // the five significant digits their fields show.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(now.data[r * now.stride + c], r == 0 && c == 1 ? 0.5 : held.data[r * held.stride + c]) << r << c;
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

// Opens sim:3 and waits for its units; returns the first unit's id.
ZvDeviceId firstUnit(BrioControl& control, BrioDevice& station) {
  int connected = 0;
  // Connected before the radio is switched on, so that no unit can announce itself before the
  // counter is listening.
  QObject::connect(&control, &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(station.enableRadio(11));
  // The list of child devices is read only after all three units have reported in.
  EXPECT_TRUE(briotestWait([&] { return connected == 3; }));
  return station.childDeviceIds()[0];
}

TEST_F(ProductionPageTest, BarometerRowOnlyOnStandAloneAndReceiverUnits) {
  BrioDevice& station = device("sim:3", kSim3);
  const ZvDeviceId unitId = firstUnit(*control, station);
  BrioDeviceRequester unit(*control, unitId);
  ASSERT_TRUE(unit.isValid());
  RecordWriter writer(*unit.device());
  ASSERT_TRUE(writer.write([](zorvek::Spex& s) { s.setTempModelBaro(0.75); }));
  TemperatureCompensationKtsPage page(*unit.device());
  page.show();
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  EXPECT_FALSE(edit(page, QStringLiteral("baroTempDepLineEdit"))->isVisible());
  EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("baroTempDepLabel"))->isVisible());
  const double baro = page.spex()->tempModelBaro();
  // Typed into the hidden field on purpose: apply must ignore it, and the record must still hold
  // the earlier barometer value. The magnetometer edit next to it is visible and proves that the
  // same apply did write.
  type(edit(page, QStringLiteral("baroTempDepLineEdit")), QStringLiteral("9"));
  type(edit(page, QStringLiteral("linearOffsetMagZLineEdit")), QStringLiteral("0.25"));
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  RecordWriter reader(*unit.device());
  reader.loadSettings();
  EXPECT_EQ(reader.spex()->tempModelBaro(), baro);
  EXPECT_EQ(reader.spex()->tempLinOffsetMag().data[2], 0.25);
}

// The system locale stands in for the program's: tests switch the default one.
class LocaleScope {
 public:
  // The default locale is process-wide and is what a plain QLocale() returns from here on, so the
  // scope must be opened before the page that is to use it.
  explicit LocaleScope(const QLocale& l) { QLocale::setDefault(l); }
  // Goes back to the system locale whatever was set before, so these scopes follow one another and
  // are not nested.
  ~LocaleScope() { QLocale::setDefault(QLocale::system()); }
};

TEST(TestReportDatesTest, SpreadsheetDaysAndEveryDayRoundTrips) {
  const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  // The serial numbering includes a 29 February 1900, which the calendar does not have. Serials
  // below 61 therefore carry the weekday before the true one: 1 January 1900 was a Monday but
  // reads as Sunday. That keeps the weekdays unbroken over 59 Tuesday, 60 Wednesday and 61
  // Thursday, and from 61 on they are the real ones.
  const struct {
    uint16_t serial;
    const char* text;
  } days[] = {{1, "Sunday, January 1, 1900"},
              {59, "Tuesday, February 28, 1900"},
              {60, "Wednesday, February 29, 1900"},
              {61, "Thursday, March 1, 1900"},
              {42005, "Thursday, January 1, 2015"}};
  for (const auto& day : days) {
    EXPECT_EQ(BasicTestReportKtsPage::dateText(day.serial, us), QLatin1String(day.text)) << day.serial;
    uint16_t back = 0;
    EXPECT_TRUE(BasicTestReportKtsPage::serialFromText(QLatin1String(day.text), us, &back));
    EXPECT_EQ(back, day.serial);
  }
  EXPECT_EQ(BasicTestReportKtsPage::dateText(60, de), QStringLiteral("Mittwoch, 29. Februar 1900"));
  // Python's calendar from 30 December 1899 for every serial from 61 on.
  QProcess python;
  // An outside calendar to compare with. The base of 30 December 1899 makes day 61 fall on 1 March
  // 1900, where the serials and the real calendar agree again. If python3 cannot be run, the test
  // fails at the next check.
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import datetime\n"
                               "b = datetime.date(1899, 12, 30)\n"
                               "print('\\n'.join('%d %d %d' % (d.year, d.month, d.day) for d in "
                               "(b + datetime.timedelta(days=s) for s in range(61, 65536))))")});
  ASSERT_TRUE(python.waitForFinished(120000));
  // trimmed() removes the final newline, which would otherwise give an extra empty line. Serials
  // 61 to 65535 make 65475 lines.
  const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 65536 - 61);
  for (const QLocale& locale : {us, de}) {
    int failures = 0;
    // The counter is an int because a 16-bit one would wrap after 0xFFFF and never end the loop.
    // Five failures stop a locale, so one systematic error does not flood the output.
    for (int s = 0; s <= 0xFFFF && failures < 5; ++s) {
      const QString text = BasicTestReportKtsPage::dateText(static_cast<uint16_t>(s), locale);
      uint16_t back = 0;
      const bool read = BasicTestReportKtsPage::serialFromText(text, locale, &back);
      bool same = read && back == s;
      // Below 61 the real calendar does not match, so those serials are held to the round trip
      // alone.
      if (s >= 61) {
        const QList<QByteArray> ymd = lines[s - 61].split(' ');
        const QDate truth(ymd[0].toInt(), ymd[1].toInt(), ymd[2].toInt());
        same = same && text == locale.toString(truth, QLocale::LongFormat);
        // The same day typed as yyyy-MM-dd.
        same = same && BasicTestReportKtsPage::serialFromText(truth.toString(Qt::ISODate), locale, &back) && back == s;
      }
      if (!same) {
        ++failures;
        ADD_FAILURE() << locale.name().toStdString() << " serial " << s << ": " << text.toStdString();
      }
    }
  }
  // Texts that are no day of the date system.
  for (const char* bad : {"", "abc", "February 30, 1900", "Thursday, January 1", "2015-02-29", "2180-01-01",
                          "1899-12-30", "Thursday, January 1, 2015 x"}) {
    // 7 is a marker: a refused text must leave the caller's value alone. Among the texts, 2015 is
    // no leap year, and 2180-01-01 would be serial 102270, which cut to 16 bits would pass as
    // 36734.
    uint16_t back = 7;
    EXPECT_FALSE(BasicTestReportKtsPage::serialFromText(QLatin1String(bad), us, &back)) << bad;
    EXPECT_EQ(back, 7) << bad;
  }
}

TEST_F(ProductionPageTest, TestReportRetypedDatesTestersAndEditsReachTheRecord) {
  BrioDevice& d = device("sim:1", kSim1);  // version 5
  RecordWriter writer(d);
  ASSERT_TRUE(writer.write([](zorvek::Spex& s) {
    // Both values are awkward ones: a tester code that is not in the page's list and the day that
    // no QDate can hold.
    s.setTestPersonId(50);
    s.setTestAndCalDate(60);
  }));
  const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  {
    LocaleScope scope(us);
    BasicTestReportKtsPage page(d);
    page.loadSettings();
    auto* tester = page.findChild<QComboBox*>(QStringLiteral("testPersonComboBox"));
    // Code 50 is appended after 99, once.
    ASSERT_EQ(tester->count(), 27);
    EXPECT_EQ(tester->itemText(25), QStringLiteral("99 - Tester 99"));
    EXPECT_EQ(tester->itemText(26), QStringLiteral("50"));
    EXPECT_EQ(tester->currentIndex(), 26);
    // Loading again must find the appended code instead of adding it a second time.
    page.loadSettings();
    EXPECT_EQ(tester->count(), 27);
    EXPECT_FALSE(page.haveChanges());
    QLineEdit* date = edit(page, QStringLiteral("testDateLineEdit"));
    EXPECT_EQ(date->text(), QStringLiteral("Wednesday, February 29, 1900"));
    // An unedited page writes the record's own day and tester back; a noise edit lands.
    type(edit(page, QStringLiteral("accNoiseYLineEdit")), QStringLiteral("0.125"));
    EXPECT_TRUE(page.haveChanges());
    page.apply();
    EXPECT_FALSE(page.haveChanges());
    RecordWriter reader(d);
    reader.loadSettings();
    // Neither field was touched, so apply has to write back 60 and 50 beside the edited noise
    // value.
    EXPECT_EQ(reader.spex()->testAndCalDate(), 60);
    EXPECT_EQ(reader.spex()->testPersonId(), 50);
    EXPECT_EQ(reader.spex()->noiseDensityAcc().data[1], 0.125);
    // Retyped days, shown, applied and read back.
    std::vector<uint16_t> serials = {1, 59, 61, 42005};
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) serials.push_back(static_cast<uint16_t>(1 + rng() % 65535));
    serials.push_back(65535);  // last: the German part reads it
    for (uint16_t serial : serials) {
      type(date, BasicTestReportKtsPage::dateText(serial, us));
      page.apply();
      reader.loadSettings();
      EXPECT_EQ(reader.spex()->testAndCalDate(), serial);
      EXPECT_EQ(date->text(), BasicTestReportKtsPage::dateText(serial, us));
    }
    // Another tester chosen by the user.
    tester->setCurrentIndex(tester->findData(97));
    EXPECT_TRUE(page.haveChanges());
    page.apply();
    reader.loadSettings();
    EXPECT_EQ(reader.spex()->testPersonId(), 97);
    // A date that does not read: refused, nothing sent, text and mark kept.
    type(date, QStringLiteral("31 Febtember"));
    // Taken after the edit but before the apply, so the comparison below shows that a refused
    // apply sent nothing.
    const std::vector<unsigned char> before = reader.plain();
    page.apply();
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("testDateLineEdit")));
    EXPECT_TRUE(page.haveChanges());
    EXPECT_EQ(date->text(), QStringLiteral("31 Febtember"));
    EXPECT_EQ(reader.plain(), before);
  }
  {
    LocaleScope scope(de);
    BasicTestReportKtsPage page(d);
    page.loadSettings();
    QLineEdit* date = edit(page, QStringLiteral("testDateLineEdit"));
    // A new page shows the day of the last successful date edit, 65535: neither the tester change
    // nor the refused text disturbed it.
    EXPECT_EQ(date->text(), BasicTestReportKtsPage::dateText(65535, de));
    // The extra day and the first real one after it, now typed and parsed with German names.
    for (uint16_t serial : {60, 61}) {
      type(date, BasicTestReportKtsPage::dateText(serial, de));
      page.apply();
      RecordWriter reader(d);
      reader.loadSettings();
      EXPECT_EQ(reader.spex()->testAndCalDate(), serial);
    }
  }
}

// The test report page with its refill from the held record open to the test.
class ReportProbe : public BasicTestReportKtsPage {
 public:
  using BasicTestReportKtsPage::BasicTestReportKtsPage;
  void refill() { doUpdateFromDevice(); }
};

// The built-in world and eight more KTa-N units like sim:1 on sim:20 to sim:27, which
// take the record transfers of the every-day test side by side.
class EveryDayTest : public ProductionPageTest {
 protected:
  // Copies the complete configuration of sim:1 and changes just the port and the id, so the added
  // units match it in everything else. The array's limit is respected; a unit that found no place
  // would show up when its port is opened.
  void adjustWorld(ZvSimWorld& w) override {
    const ZvSimDeviceConfig base = w.devices[1];
    for (int i = 0; i < kUnits && w.deviceCount < ZV_SIM_MAX_DEVICES; ++i) {
      ZvSimDeviceConfig d = base;
      std::snprintf(d.port, sizeof d.port, "sim:%d", 20 + i);
      d.id.number = kFirst + static_cast<uint64_t>(i);
      w.devices[w.deviceCount++] = d;
    }
  }
  // Ports, ids, threads and the serial stride are all derived from this count, so they stay in
  // step.
  static constexpr int kUnits = 8;
  static constexpr uint64_t kFirst = 0x02880020;
};

// Serials 1 to 61 and every 61st after them in en_US and de_DE: shown by the page from its
// record, retyped and read as the page's apply reads them (every serial's text goes
// through the same conversion in the dates test). Then every serial 1 to 65535 through a
// device: the record blocks that change with that day are written, and the record read
// back over the device holds the bytes written (every 16th decoded to the day). The
// transfers run on eight simulated units side by side, each in a thread of its own; the
// page's whole apply carries a few hundred serials (the test above).
TEST_F(EveryDayTest, EverySerialShownRetypedAndThroughTheDevice) {
  BrioDevice& d = device("sim:1", kSim1);
  ReportProbe page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  QLineEdit* date = edit(page, QStringLiteral("testDateLineEdit"));
  const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  for (const QLocale& locale : {us, de}) {
    LocaleScope scope(locale);
    int failures = 0;
    // Steps by one up to 62, then by 61: 123, 184 and so on to 65515, 1135 serials in each locale.
    // Since 61 is not a multiple of 7, the long steps still pass through all the weekdays.
    for (int s = 1; s <= 0xFFFF && failures < 5; s += s < 62 ? 1 : 61) {
      // Changes the record held by the page in memory; the refill then shows it without a transfer
      // from the device.
      page.spex()->spex()->setTestAndCalDate(static_cast<uint16_t>(s));
      page.refill();
      const QString shown = date->text();
      // The text stays the same, but typing marks the field as modified, the state checked below
      // before the text is parsed.
      type(date, shown);
      uint16_t back = 0;
      if (shown != BasicTestReportKtsPage::dateText(static_cast<uint16_t>(s), locale) || !date->isModified() ||
          !BasicTestReportKtsPage::serialFromText(date->text(), QLocale(), &back) || back != s) {
        ++failures;
        ADD_FAILURE() << locale.name().toStdString() << " serial " << s << ": " << shown.toStdString();
      }
    }
  }
  // Through the devices: each unit takes every eighth serial.
  std::vector<std::unique_ptr<BrioDeviceRequester>> units;
  for (int i = 0; i < kUnits; ++i) {
    const std::string port = "sim:" + std::to_string(20 + i);
    ASSERT_TRUE(open(port.c_str()));
    units.push_back(std::make_unique<BrioDeviceRequester>(*control, briotestId(kFirst + static_cast<uint64_t>(i))));
    ASSERT_TRUE(units.back()->isValid());
  }
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed. Failures are kept as text and reported after the join.
  std::vector<std::string> errors(kUnits);
  std::vector<int> transferred(kUnits, 0);
  // An upper bound for a stuck device only: the threads share a loaded machine.
  constexpr int kReplyMs = 30000;
  const auto run = [&](int unit) {
    BrioDevice& device = *units[static_cast<size_t>(unit)]->device();
    ZvMessage read, reply, block;
    ZvMessage_constructSized(&read, 2);
    ZvMessage_setMessageId(&read, 0x90);
    ZvMessage_setDataByte(&read, 0, 0x00);
    ZvMessage_setDataByte(&read, 1, 0xFF);
    if (!device.sendCustomMessage(read, true, reply, kReplyMs)) {
      errors[unit] = "no record";
      return;
    }
    const std::vector<unsigned char> served(ZvMessage_constData(&reply),
                                            ZvMessage_constData(&reply) + ZvMessage_dataSize(&reply));
    // Two holders: "record" carries the day being written, and "readBack" decodes what the device
    // returns, so the check does not lean on the writer's copy.
    SpexManager record, readBack;
    if (!record.initializeFromBuffer(served.data(), static_cast<int>(served.size()), true)) {
      errors[unit] = "record unread";
      return;
    }
    // Called with a null buffer, getEncryptedSpexData() gives the size to allocate; the second
    // call fills it. "stored" stands for what the device currently holds.
    std::vector<unsigned char> stored(static_cast<size_t>(record.getEncryptedSpexData(nullptr)));
    record.getEncryptedSpexData(stored.data());
    std::vector<unsigned char> next(stored.size());
    // Three leading bytes, two of which give the block's position, and then 66 bytes of record.
    ZvMessage_constructSized(&block, 3 + 66);
    ZvMessage_setBusId(&block, static_cast<uint8_t>(device.busId() & 0xFF));
    ZvMessage_setMessageId(&block, 0x96);
    ZvMessage_setDataByte(&block, 0, 0);
    // Unit 0 takes 1, 9, 17 and unit 7 takes 8, 16, 24, so no serial is sent twice.
    for (int s = 1 + unit; s <= 0xFFFF; s += kUnits) {
      record.spex()->setTestAndCalDate(static_cast<uint16_t>(s));
      record.getEncryptedSpexData(next.data());
      for (size_t at = 0; at + 66 <= next.size(); at += 66) {
        // A block equal to what the device already holds is skipped, which keeps the traffic down
        // to what the new day changes.
        if (std::equal(next.begin() + static_cast<long>(at), next.begin() + static_cast<long>(at + 66),
                       stored.begin() + static_cast<long>(at)))
          continue;
        // The position is split into groups of four blocks, as 264 is 4 * 66. Offset 462 gives 462
        // / 264 = 1 and 198 / 66 = 3, the last block of the second group.
        ZvMessage_setDataByte(&block, 1, static_cast<uint8_t>(at / 264));
        ZvMessage_setDataByte(&block, 2, static_cast<uint8_t>(at % 264 / 66));
        ZvMessage_setDataBuffer(&block, 3, next.data() + at, 66);
        ZvMessage ack;
        // A missing answer or another message id ends this unit's run; the other threads carry on.
        if (!device.sendCustomMessage(block, true, ack, kReplyMs) || ZvMessage_messageId(&ack) != 0x97) {
          errors[unit] = "block of serial " + std::to_string(s) + " refused";
          return;
        }
      }
      // Updated after the blocks of this serial were acknowledged; otherwise the next comparison
      // would skip or resend the wrong ones.
      stored = next;
      // Read back: the bytes written, and (every 16th serial, the reader being the same for
      // equal bytes) the day decoded from them.
      const bool sameBytes = device.sendCustomMessage(read, true, reply, kReplyMs) &&
                             ZvMessage_dataSize(&reply) == next.size() &&
                             std::equal(next.begin(), next.end(), ZvMessage_constData(&reply));
      // s % 16 == 1 also means s % 8 == 1, so the decoding falls to unit 0, on 1, 17, 33 and so
      // on. The other units compare bytes alone.
      if (!sameBytes || (s % 16 == 1 && (!readBack.initializeFromBuffer(ZvMessage_constData(&reply),
                                                                           static_cast<int>(ZvMessage_dataSize(&reply)),
                                                                           true) ||
                                         readBack.spex()->testAndCalDate() != s))) {
        errors[unit] = "serial " + std::to_string(s) + " not read back";
        return;
      }
      ++transferred[unit];
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kUnits; ++i) threads.emplace_back(run, i);
  // Joined before the results are read, as the threads work on this function's local variables.
  for (std::thread& t : threads) t.join();
  int total = 0;
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(errors[i], std::string()) << "unit " << i;
    total += transferred[i];
  }
  // Units 0 to 6 carry 8192 serials and unit 7 carries 8191, together 65535. A thread that ended
  // early would leave the sum short.
  EXPECT_EQ(total, 65535);
}

// The page list of a dialog.
QStringList listedPages(KtSettingsDialog& dialog) {
  QStringList names;
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("theTreeWidget"));
  for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(0);
  return names;
}

// Sets the global flag for one dialog's lifetime and always leaves it false, not at its earlier
// value. It must exist before the dialog is built and outlast it.
class ProductionModeScope {
 public:
  explicit ProductionModeScope(bool on) { g_productionMode = on; }
  ~ProductionModeScope() { g_productionMode = false; }
};

using DialogPageSetTest = SettingsFixture;

TEST_F(DialogPageSetTest, DeviceKindsTimesProductionMode) {
  BrioDevice& station = device("sim:3", kSim3);
  const ZvDeviceId unit = firstUnit(*control, station);
  ASSERT_TRUE(open("sim:0"));
  const QStringList production = {"Temperature Compensation", "Spatial Model", "Basic Test Report",
                                  "Print Parameters"};
  const QStringList all = {"Output Configuration", "Device Settings", "Synchronization Options",
                           "Modeling Parameters"};
  const QStringList ktc = {"Output Configuration", "Device Settings", "Modeling Parameters"};
  // The page lists are ordered, with the production pages ahead of the ordinary ones. Production
  // mode also lifts the read-only state of the wireless unit, while its save and load buttons stay
  // hidden.
  const struct {
    const char* kind;
    ZvDeviceId id;
    bool production;
    QStringList pages;
    bool strip, saveLoad, revert, readOnly;
  } rows[] = {
      {"station", briotestId(kSim3), false, {"Synchronization Options"}, false, false, false, false},
      {"station", briotestId(kSim3), true, production + QStringList{"Synchronization Options"}, false, false, false,
       false},
      {"unit", unit, false, ktc, true, false, true, true},
      {"unit", unit, true, production + ktc, true, false, true, false},
      {"KTa", briotestId(kSim0), false, all, true, true, true, false},
      {"KTa", briotestId(kSim0), true, production + all, true, true, true, false},
  };
  for (const auto& r : rows) {
    // Adds the row's kind and mode to each failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(r.kind) + (r.production ? " in production mode" : ""));
    ProductionModeScope mode(r.production);
    auto* dialog = new KtSettingsDialog(*control, r.id);
    dialog->show();
    EXPECT_EQ(listedPages(*dialog), r.pages);
    // Where the strip with the device id exists, it counts as a page of the dialog but has no
    // entry in the tree, hence one more.
    EXPECT_EQ(dialog->pages().size(), r.pages.size() + (r.strip ? 1 : 0));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("deviceIdLineEdit")) != nullptr, r.strip);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("saveToZvaPushButton"))->isVisible(), r.saveLoad);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("loadFromZvaPushButton"))->isVisible(), r.saveLoad);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("revertPushButton"))->isVisible(), r.revert);
    EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"))->isVisible());
    EXPECT_EQ(dialog->isReadOnly(), r.readOnly);
    for (KtSettingsOptionsPage* page : dialog->pages()) EXPECT_EQ(page->category(), QStringLiteral("spex"));
    // In production mode the modelling fields follow the dialog; out of it they stay disabled.
    for (KtSettingsOptionsPage* page : dialog->pages()) {
      if (page->name() != QLatin1String("Modeling Parameters")) continue;
      auto* field = page->findChild<QLineEdit*>(QStringLiteral("accGainXLineEdit"));
      // Both conditions are needed: the KTa outside production mode is not read-only, yet its
      // modelling fields are disabled.
      EXPECT_EQ(field->isEnabled(), r.production && !r.readOnly);
    }
    // Deleted inside the loop, so the dialog is gone before the scope resets the mode and the next
    // row begins.
    delete dialog;
  }
}

TEST_F(DialogPageSetTest, InvalidDeviceTitleAndReadOnlyFromTheStart) {
  // This test opens no device, so the id leads to none. The dialog must still be constructed, with
  // the general title, read-only and with its four buttons disabled.
  ZvDeviceId none = ZvDeviceId_make(0x02680077);
  auto* dialog = new KtSettingsDialog(*control, none);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device Settings"));
  EXPECT_TRUE(dialog->isReadOnly());
  for (const char* name : {"writeToKtPushButton", "saveToZvaPushButton", "loadFromZvaPushButton", "revertPushButton"})
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
  delete dialog;
}

}  // namespace
