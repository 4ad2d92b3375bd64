// The identification page over simulated devices: its fields, the lock out of production
// mode, the location-only apply and the product code rules.
#include <gtest/gtest.h>

#include <QDate>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>

#include "identificationparamsktspage.h"
#include "productionmode.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"

namespace {

using IdentificationTest = SettingsFixture;

QLineEdit* edit(QWidget& page, const char* name) { return page.findChild<QLineEdit*>(QLatin1String(name)); }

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
  EXPECT_EQ(edit(page, "firmwareVersionLineEdit")->text(), QStringLiteral("1.8.2 "));
  // sim:1 serves a version-5 record: hardware id and self-test shown in eight digits.
  EXPECT_EQ(edit(page, "hardwareIdLineEdit")->text(), QStringLiteral("00000000"));
  EXPECT_TRUE(page.spex()->hasSelfTest());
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
  fresh.loadSettings();
  std::vector<unsigned char> before(static_cast<size_t>(fresh.spex()->getEncryptedSpexData(nullptr)));
  fresh.spex()->getEncryptedSpexData(before.data());
  QLineEdit* location = edit(fresh, "locationIdLineEdit");
  location->setText(QStringLiteral("42"));
  emit location->textEdited(location->text());
  EXPECT_TRUE(fresh.haveChanges());
  QSignalSpy saved(&fresh, &KtSettingsOptionsPage::configurationSaved);
  fresh.apply();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(fresh.haveChanges());
  EXPECT_EQ(d.locationId(), 42);
  EXPECT_EQ(location->text(), QStringLiteral("42"));
  IdentificationParamsKtsPage reread(d);
  reread.loadSettings();
  std::vector<unsigned char> after(static_cast<size_t>(reread.spex()->getEncryptedSpexData(nullptr)));
  reread.spex()->getEncryptedSpexData(after.data());
  EXPECT_EQ(before, after);  // nothing stored
  EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(IdentificationTest, ProductCodeWrittenOnlyWhenEditedAndNeverLongerThanItsField) {
  BrioDevice& d = device("sim:1", kSim1);
  g_productionMode = true;
  IdentificationParamsKtsPage page(d);
  g_productionMode = false;
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  QLineEdit* code = edit(page, "productCodeLineEdit");
  EXPECT_TRUE(code->isEnabled());
  // 21 bytes: refused, nothing saved.
  code->setText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"));
  code->setModified(true);
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  page.apply();
  EXPECT_EQ(saved.count(), 0);
  ASSERT_EQ(boxTexts().size(), 1);
  // A code with an inner blank is stored padded with blanks and survives a later apply.
  code->setText(QStringLiteral("KTa 300"));
  code->setModified(true);
  page.apply();
  EXPECT_EQ(saved.count(), 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
  IdentificationParamsKtsPage reread(d);
  reread.loadSettings();
  ASSERT_NE(reread.spex(), nullptr);
  const unsigned char* stored = reread.spex()->productCode();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored), 20), QByteArray("KTa 300             "));
  EXPECT_EQ(edit(reread, "productCodeLineEdit")->text(), QStringLiteral("KTa"));
  QLineEdit* location = edit(reread, "locationIdLineEdit");
  location->setText(QStringLiteral("5"));
  emit location->textEdited(location->text());
  reread.apply();
  IdentificationParamsKtsPage third(d);
  third.loadSettings();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(third.spex()->productCode()), 20),
            QByteArray("KTa 300             "));
}

}  // namespace
