// The identification page over simulated devices: its fields, the lock out of production
// mode, the location-only apply and the product code rules.
#include <gtest/gtest.h>

#include <QDate>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>

#include <cstring>
#include <iterator>

#include "identificationparamsktspage.h"
#include "productionmode.h"
#include "record_test_helpers.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"

namespace {

using IdentificationTest = SettingsFixture;

// Finds a field by its object name, null when the page has none. The callers use the result at
// once, so the names must match those in the form.
QLineEdit* edit(QWidget& page, const char* name) { return page.findChild<QLineEdit*>(QLatin1String(name)); }

// A location id typed as a user would; the field.
QLineEdit* typeLocation(QWidget& page, const QString& text) {
  QLineEdit* location = edit(page, "locationIdLineEdit");
  location->setText(text);
  // setText does not emit textEdited, the signal of a user's typing. Emitting it by hand is what
  // gives the page its pending change.
  emit location->textEdited(location->text());
  return location;
}

TEST(IdentificationTextsTest, VersionsAndDates) {
  const struct {
    uint16_t word;
    const char* text;
  } versions[] = {{0x0203, "2.3"}, {0x0100, "1.0"}, {0xFFFF, "255.255"}, {0, "0.0"}};
  for (const auto& v : versions) {
    EXPECT_EQ(IdentificationParamsKtsPage::versionText(v.word), QString::fromLatin1(v.text));
    EXPECT_EQ(IdentificationParamsKtsPage::versionWord(QString::fromLatin1(v.text)), v.word);
  }
  EXPECT_EQ(IdentificationParamsKtsPage::versionWord(QStringLiteral("3")), 0x0300);  // no second part: 0
  EXPECT_EQ(IdentificationParamsKtsPage::versionWord(QStringLiteral("x.y")), 0);
  // Serials from 61 on are dates from 30 December 1899; 0 and 60 are none.
  EXPECT_EQ(IdentificationParamsKtsPage::dateText(42005),
            QLocale::system().toString(QDate(2015, 1, 1), QLocale::ShortFormat));
  // The first serial that gives a date: from 30 December 1899, 2 days lead to 1 January 1900 and
  // 59 more, January's 31 and February's 28, to 1 March.
  EXPECT_EQ(IdentificationParamsKtsPage::dateText(61),
            QLocale::system().toString(QDate(1900, 3, 1), QLocale::ShortFormat));
  EXPECT_TRUE(IdentificationParamsKtsPage::dateText(0).isEmpty());
  EXPECT_TRUE(IdentificationParamsKtsPage::dateText(60).isEmpty());
}

TEST_F(IdentificationTest, FieldsLockAndTheLocationOnlyApply) {
  BrioDevice& d = device("sim:1", kSim1);
  IdentificationParamsKtsPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  EXPECT_EQ(edit(page, "deviceIdLineEdit")->text(), QStringLiteral("02880002"));
  // The blank after the number stays although no extra text follows it.
  EXPECT_EQ(edit(page, "firmwareVersionLineEdit")->text(), QStringLiteral("1.8.2 "));
  // sim:1 serves a version-5 record: hardware id and self-test shown in eight digits.
  EXPECT_EQ(edit(page, "hardwareIdLineEdit")->text(), QStringLiteral("00000000"));
  EXPECT_TRUE(page.spex()->hasSelfTest());
  // The page is never shown here, so isVisible would be false for every field. isVisibleTo tells
  // whether the field would appear if the page were shown.
  EXPECT_TRUE(edit(page, "selftestLineEdit")->isVisibleTo(&page));
  EXPECT_EQ(edit(page, "selftestLineEdit")->text(), QStringLiteral("00000000"));
  // Out of production mode only the location id is editable, also after leaving read-only.
  for (QLineEdit* e : page.findChildren<QLineEdit*>())
    EXPECT_EQ(e->isEnabled(), e->objectName() == QLatin1String("locationIdLineEdit")) << e->objectName().toStdString();
  page.setReadOnly(false);
  EXPECT_FALSE(edit(page, "productCodeLineEdit")->isEnabled());
  page.setReadOnly(true);
  EXPECT_FALSE(edit(page, "locationIdLineEdit")->isEnabled());
  page.setReadOnly(false);
  EXPECT_FALSE(edit(page, "locationIdLineEdit")->isEnabled());  // locked: stays read-only
  // A location id alone: the device gets it, no record is stored, the page is saved.
  IdentificationParamsKtsPage fresh(d);
  // A new page is needed because the location field of the first one stays disabled after its turn
  // in read-only.
  fresh.loadSettings();
  // Called with null, the function returns only the size; the second call fills the buffer made to
  // that size.
  std::vector<unsigned char> before(static_cast<size_t>(fresh.spex()->getEncryptedSpexData(nullptr)));
  fresh.spex()->getEncryptedSpexData(before.data());
  QLineEdit* location = typeLocation(fresh, QStringLiteral("42"));
  EXPECT_TRUE(fresh.haveChanges());
  QSignalSpy saved(&fresh, &KtSettingsOptionsPage::configurationSaved);
  fresh.apply();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(fresh.haveChanges());
  EXPECT_EQ(d.locationId(), 42);
  EXPECT_EQ(location->text(), QStringLiteral("42"));
  IdentificationParamsKtsPage reread(d);
  // Loaded through another page, so the comparison sees what the device holds and not the copy
  // inside the page that applied.
  reread.loadSettings();
  std::vector<unsigned char> after(static_cast<size_t>(reread.spex()->getEncryptedSpexData(nullptr)));
  reread.spex()->getEncryptedSpexData(after.data());
  EXPECT_EQ(before, after);  // nothing stored
  EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(IdentificationTest, ProductCodeWrittenOnlyWhenEditedAndNeverLongerThanItsField) {
  BrioDevice& d = device("sim:1", kSim1);
  // The page takes the mode over while it is constructed. The global is put back right after that,
  // so later pages and tests start outside production mode, while this page keeps its editable
  // fields.
  g_productionMode = true;
  IdentificationParamsKtsPage page(d);
  g_productionMode = false;
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  QLineEdit* code = edit(page, "productCodeLineEdit");
  EXPECT_TRUE(code->isEnabled());
  // 21 bytes: refused, nothing saved.
  code->setText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"));
  // Set after the text, because setText clears the flag. It marks the code as edited, which the
  // apply needs in order to write it.
  code->setModified(true);
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  page.apply();
  EXPECT_EQ(saved.count(), 0);
  ASSERT_EQ(boxTexts().size(), 1);
  // A code with an inner blank is stored padded with blanks and survives a later apply.
  code->setText(QStringLiteral("KTa 300"));
  // 7 characters in a field of 20, so 13 blanks are added in the record.
  code->setModified(true);
  page.apply();
  EXPECT_EQ(saved.count(), 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
  IdentificationParamsKtsPage reread(d);
  reread.loadSettings();
  ASSERT_NE(reread.spex(), nullptr);
  const unsigned char* stored = reread.spex()->productCode();
  // Built with an explicit length of 20, so the comparison covers the padding and needs no
  // terminator after the field.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored), 20), QByteArray("KTa 300             "));
  // The field shows the code only up to its first blank, so the text on the page is shorter than
  // what is stored.
  EXPECT_EQ(edit(reread, "productCodeLineEdit")->text(), QStringLiteral("KTa"));
  // Only the location is edited. If the apply also wrote the unedited code field, the stored "KTa
  // 300" would shrink to the "KTa" on display; the third page checks that it does not.
  typeLocation(reread, QStringLiteral("5"));
  reread.apply();
  IdentificationParamsKtsPage third(d);
  third.loadSettings();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(third.spex()->productCode()), 20),
            QByteArray("KTa 300             "));
}

// Every simulated device serves a record of the parameter's version; sim:1 runs
// firmware 1.2.3 "beta", sim:0 firmware 1.2.3 without a text, both hardware 2.3.
class IdentificationVersionTest : public SettingsFixture, public ::testing::WithParamInterface<int> {
 protected:
  // Changes all simulated devices alike except for the extra firmware text, which only sim:1 gets.
  // The tests use the difference to compare a version with and without it.
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i) {
      ZvSimDeviceConfig& d = w.devices[i];
      d.spexVersion = GetParam();
      d.hardwareVersion = 0x0203;
      d.firmware[0] = 1, d.firmware[1] = 2, d.firmware[2] = 3;
      if (std::strcmp(d.port, "sim:1") == 0) std::strncpy(d.firmwareExtra, "beta", sizeof d.firmwareExtra - 1);
    }
  }
};

TEST_P(IdentificationVersionTest, FieldsByRecordVersionAndIdsThatRoundTrip) {
  const int version = GetParam();
  BrioDevice& d = device("sim:1", kSim1);
  RecordWriter writer(d);
  // The ids are stored before the page loads, so they reach the fields through the device's
  // record.
  ASSERT_TRUE(writer.write([](zorvek::Spex& s) {
    s.setSelfTest(0x12AB);
    // The top bit is set, so a conversion through a signed number on the way to the field would be
    // noticed.
    s.setHid(0x80000001);
  }));
  EXPECT_EQ(QString::fromUtf8(d.firmwareVersion().extra.c_str()), QStringLiteral("beta"));
  IdentificationParamsKtsPage page(d);
  // Shown because the checks below use isVisible, which is true only when the parents are visible
  // too.
  page.show();
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  EXPECT_EQ(edit(page, "firmwareVersionLineEdit")->text(), QStringLiteral("1.2.3 beta"));
  EXPECT_EQ(edit(page, "hardwareVersionLineEdit")->text(), QStringLiteral("2.3"));
  // Only the part before the point has to be the record's version, for instance "4." for version
  // 4; what follows it is left open.
  EXPECT_TRUE(edit(page, "ktSettingsVersionLineEdit")->text().startsWith(QStringLiteral("%1.").arg(version)));
  // Versions 4 and 5 carry a self-test. For 3 and 6 both the field and its label have to be
  // hidden.
  const bool selfTest = version == 4 || version == 5;
  EXPECT_EQ(edit(page, "selftestLineEdit")->isVisible(), selfTest);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("selftestLabel"))->isVisible(), selfTest);
  if (selfTest) {
    EXPECT_EQ(edit(page, "selftestLineEdit")->text(), QStringLiteral("000012AB"));
  }
  // Version 6 has no hardware id: eight zeros.
  EXPECT_EQ(edit(page, "hardwareIdLineEdit")->text(),
            version == 6 ? QStringLiteral("00000000") : QStringLiteral("80000001"));
  // A location-only apply stores no record: every shown id reads back as the record's.
  const std::vector<unsigned char> before = writer.plain();
  typeLocation(page, QStringLiteral("9"));
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(writer.plain(), before);
  EXPECT_EQ(d.locationId(), 9);

  BrioDevice& plain = device("sim:0", kSim0);
  IdentificationParamsKtsPage other(plain);
  other.loadSettings();
  EXPECT_EQ(edit(other, "firmwareVersionLineEdit")->text(), QStringLiteral("1.2.3 "));
}

TEST_P(IdentificationVersionTest, ProductionModeFollowsTheDialogAndVersionSixNeverWritesIds) {
  const int version = GetParam();
  BrioDevice& d = device("sim:1", kSim1);
  g_productionMode = true;
  IdentificationParamsKtsPage page(d);
  g_productionMode = false;
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  // Unlike a page outside production mode, this one must get all its fields back after read-only,
  // the location id among them.
  page.setReadOnly(true);
  for (QLineEdit* e : page.findChildren<QLineEdit*>()) EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
  page.setReadOnly(false);
  for (QLineEdit* e : page.findChildren<QLineEdit*>()) EXPECT_TRUE(e->isEnabled()) << e->objectName().toStdString();
  // The rest concerns only records of version 6; the other versions end here.
  if (version != 6) return;
  // Hardware and device id edited on a record that holds neither: nothing is stored.
  RecordWriter writer(d);
  const std::vector<unsigned char> before = writer.plain();
  edit(page, "hardwareIdLineEdit")->setText(QStringLiteral("12345678"));
  edit(page, "deviceIdLineEdit")->setText(QStringLiteral("0ABCDEF1"));
  // The location is a change the page can apply, so the apply still succeeds and reports one save
  // although neither id is written.
  typeLocation(page, QStringLiteral("3"));
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  page.apply();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(writer.plain(), before);
  // The typed ids are gone after the apply: the fields again show eight zeros and the device's own
  // id.
  EXPECT_EQ(edit(page, "hardwareIdLineEdit")->text(), QStringLiteral("00000000"));
  EXPECT_EQ(edit(page, "deviceIdLineEdit")->text(), QStringLiteral("02880002"));
}

INSTANTIATE_TEST_SUITE_P(Versions, IdentificationVersionTest, ::testing::Values(3, 4, 5, 6));

TEST(IdentificationDatesTest, ShortDatesEqualPythonsCalendar) {
  // 61 is the lowest serial with a date and 65535 the highest that fits the 16-bit parameter.
  const int serials[] = {61, 100, 36526, 42005, 65535};
  QStringList args;
  for (int s : serials) args << QString::number(s);
  QProcess python;
  // Python's calendar serves as an independent reference, so python3 must be found on the machine
  // that runs the test.
  python.start(QStringLiteral("python3"),
               QStringList{QStringLiteral("-c"), QStringLiteral("import datetime, sys\n"
                                                                "for s in sys.argv[1:]:\n"
                                                                "  print((datetime.datetime(1899, 12, 30) + "
                                                                "datetime.timedelta(int(s))).date().isoformat())")} +
                   args);
  ASSERT_TRUE(python.waitForFinished(60000));
  // Trimming drops the last line break; with it the split would give a sixth, empty entry for the
  // 5 serials.
  const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), static_cast<int>(std::size(serials)));
  // Checks the reference itself on a known date before it is used: index 3 is the serial 42005.
  EXPECT_EQ(lines[3], QByteArray("2015-01-01"));
  for (size_t i = 0; i < std::size(serials); ++i) {
    // The dates arrive in ISO form, which does not depend on the locale. Only the expected text is
    // then formatted with the system's, as dateText does.
    const QDate truth = QDate::fromString(QString::fromLatin1(lines[static_cast<int>(i)]), Qt::ISODate);
    EXPECT_EQ(IdentificationParamsKtsPage::dateText(static_cast<uint16_t>(serials[i])),
              QLocale::system().toString(truth, QLocale::ShortFormat))
        << serials[i];
  }
}

}  // namespace
