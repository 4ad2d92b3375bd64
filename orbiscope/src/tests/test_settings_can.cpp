// The CAN output editor and its identifier validator, on a simulated KtaNor unit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <cstring>
#include <random>

#include "canconfigurationwidget.h"
#include "hexstringvalidator.h"
#include "outputconfigurationpage.h"
#include "kinds_test_helpers.h"

namespace {

// The identifier validator is checked on fixed and random texts, and the CAN editor on a simulated
// unit that the fixture adds as sim:8. The editor test takes one list along the whole path: into
// the device, into the form when the page is built, back out through the assemble call, and into
// the device again through apply. Its steps build on each other, since each form edit starts from
// the state the previous one left. It ends by comparing the device's list with the form's.
class CanTest : public SettingsFixture {
 protected:
  // Starts from a copy of the first device, so fields not set here keep valid simulator values. A
  // full device table loses its last entry to the new unit instead of being overrun.
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig nor = w.devices[0];
    std::memset(nor.port, 0, sizeof nor.port);
    // Copying at most size - 1 characters leaves the last zeroed byte in place as the terminator.
    std::strncpy(nor.port, "sim:8", sizeof nor.port - 1);
    nor.id = ZvDeviceId_make(kNor);
    nor.gnss = 0;
    nor.unitCount = 0;
    w.devices[w.deviceCount < ZV_SIM_MAX_DEVICES ? w.deviceCount++ : ZV_SIM_MAX_DEVICES - 1] = nor;
  }
  static constexpr uint64_t kNor = 0x02600008;  // KtaNor without receiver
};

// Both maxima are tested on the edge: 7ff (2047) passes and 800 (2048) fails. Empty text is
// Intermediate, not Invalid, so a user can clear the field while typing.
TEST(HexStringValidatorTest, ValuesUpToTheMaximum) {
  const struct {
    uint32_t maximum;
    const char* text;
    QValidator::State state;
  } rows[] = {{0x7FF, "", QValidator::Intermediate},    {0x7FF, "7ff", QValidator::Acceptable},
              {0x7FF, "7FF", QValidator::Acceptable},   {0x7FF, "800", QValidator::Invalid},
              {0x7FF, "xyz", QValidator::Invalid},      {0x7FF, "-1", QValidator::Invalid},
              {0x7FF, "0x10", QValidator::Invalid},     {0x1FFFFFFF, "1fffffff", QValidator::Acceptable},
              {0x1FFFFFFF, "20000000", QValidator::Invalid}, {0x1FFFFFFF, "1FFFFFFF", QValidator::Acceptable}};
  for (const auto& r : rows) {
    HexStringValidator v(r.maximum);
    QString text = QString::fromLatin1(r.text);
    int pos = 0;
    EXPECT_EQ(v.validate(text, pos), r.state) << r.text;
  }
  HexStringValidator v(0x7FF);
  QString a = QStringLiteral("7fe"), b = QStringLiteral("zz");
  v.fixup(a);
  v.fixup(b);
  EXPECT_EQ(a, QStringLiteral("7FE"));
  EXPECT_TRUE(b.isEmpty());
  // Random texts: never an accepted value above the maximum; fixup leaves upper-case hex or nothing.
  std::mt19937 rng(11);
  const char alphabet[] = "0123456789abcdefABCDEFxz -";
  for (int i = 0; i < 5000; ++i) {
    QString t;
    // Subtracting 1 from the array size keeps the string's terminating zero out of the draw. Texts
    // have 0 to 9 characters, so even nine hex digits (36 bits) fit the 64-bit conversion below.
    for (unsigned n = rng() % 10; n > 0; --n) t += QLatin1Char(alphabet[rng() % (sizeof alphabet - 1)]);
    int pos = 0;
    // validate takes its text by non-const reference, so it works on a copy and the checks below
    // see the text as drawn.
    QString copy = t;
    if (v.validate(copy, pos) == QValidator::Acceptable) {
      bool ok = false;
      EXPECT_LE(t.toULongLong(&ok, 16), 0x7FFu) << t.toStdString();
      EXPECT_TRUE(ok);
    }
    QString fixed = t;
    v.fixup(fixed);
    EXPECT_TRUE(fixed.isEmpty() || fixed == t.toUpper()) << t.toStdString();
  }
}

TEST_F(CanTest, ReadAssembleAndApplyOnAKtaNor) {
  BrioDevice& d = device("sim:8", kNor);
  ZvCanOutputConfigurationArray start;
  // The arguments are frame format, data id, CAN id and frequency. Only the 0x77 record has format
  // 1.
  for (const ZvCanOutputConfiguration& r : {canRecord(0, 0x05, 0x05, 2047), canRecord(1, 0x77, 0x123, 100),
                                            canRecord(0, 0x21, 0, 100), canRecord(0, 0x99, 0x99, 100)})
    ZvArray_append(&start, &r);
  ASSERT_TRUE(d.setCanOutputConfiguration(start));
  OutputConfigurationPage page(d);
  EXPECT_NE(page.findChild<QTabWidget*>(), nullptr);
  EXPECT_EQ(page.stringButton(), nullptr);
  CanConfigurationWidget* editor = page.canEditor();
  // 0x77 reads into the latitude and longitude row; CAN id 0 shows the data id; mixed
  // formats read "29-bit"; the unknown 0x99 is dropped: a change.
  EXPECT_TRUE(editor->findChild<QCheckBox*>(QStringLiteral("gpsPosVelLatLonCheckBox"))->isChecked());
  EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("gpsPosVelLatLonIdLineEdit"))->text(), QStringLiteral("123"));
  EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("orientationIdLineEdit"))->text(), QStringLiteral("21"));
  EXPECT_EQ(editor->findChild<QComboBox*>(QStringLiteral("canIdLengthComboBox"))->currentText(), QStringLiteral("29-bit"));
  EXPECT_TRUE(editor->isModified());
  // No receiver on this KtaNor: the UTC row is hidden.
  EXPECT_FALSE(editor->findChild<QCheckBox*>(QStringLiteral("timeStampUtcTimeCheckBox"))->isVisibleTo(editor));
  ZvCanOutputConfigurationArray assembled = editor->assembleCanOutputConfigurationListFromGUI();
  // Four records went in and three come out, because 0x99 has no row. 0x77 returns as 0x71 and
  // therefore comes after 0x21.
  ASSERT_EQ(assembled.count(), 3u);
  EXPECT_EQ(assembled[0].canDataIdentifier, 0x05);
  EXPECT_EQ(assembled[0].frequency, 2047);
  EXPECT_EQ(assembled[1].canDataIdentifier, 0x21);
  EXPECT_EQ(assembled[2].canDataIdentifier, 0x71);
  // The frame format belongs to the whole form, so the records read with format 0 also leave with
  // 1.
  for (const ZvCanOutputConfiguration& r : assembled) EXPECT_EQ(r.frameFormat, 1);
  // Euler angles: the orientation id at the other kind's default follows; 40 stays.
  auto* kind = editor->findChild<QComboBox*>(QStringLiteral("orientationComboBox"));
  kind->setCurrentIndex(kind->findData(0x22));
  // The returned list is not needed here; the id field is checked after an assembly.
  editor->assembleCanOutputConfigurationListFromGUI();
  EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("orientationIdLineEdit"))->text(), QStringLiteral("22"));
  editor->findChild<QLineEdit*>(QStringLiteral("orientationIdLineEdit"))->setText(QStringLiteral("40"));
  kind->setCurrentIndex(kind->findData(0x21));
  editor->assembleCanOutputConfigurationListFromGUI();
  EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("orientationIdLineEdit"))->text(), QStringLiteral("40"));
  // 29 to 11 bits clamps identifiers to 7ff.
  editor->findChild<QLineEdit*>(QStringLiteral("gpsPosVelLatLonIdLineEdit"))->setText(QStringLiteral("1abcd"));
  auto* length = editor->findChild<QComboBox*>(QStringLiteral("canIdLengthComboBox"));
  length->setCurrentIndex(length->findData(0));
  EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("gpsPosVelLatLonIdLineEdit"))->text(), QStringLiteral("7ff"));
  // The first tab is applied at the first apply; then the CAN tab writes its form.
  page.findChild<QTabWidget*>()->setCurrentWidget(editor);
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  const ZvCanOutputConfigurationArray now = d.canOutputConfiguration();
  const ZvCanOutputConfigurationArray form = editor->assembleCanOutputConfigurationListFromGUI();
  EXPECT_EQ(ZvArray_compare(&now, &form), 0);
  // The mark set by the dropped 0x99 record is gone once the device holds the form's list.
  EXPECT_FALSE(editor->isModified());
}

}  // namespace
