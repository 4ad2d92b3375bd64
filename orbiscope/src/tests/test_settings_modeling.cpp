// The modelling parameters page over a simulated device's record: the field mapping,
// production-mode writes and the number check.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "modelingparamsktspage.h"
#include "productionmode.h"
#include "record_test_helpers.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"

namespace {

using ModelingTest = SettingsFixture;

// Pairs a line edit's object name with a getter that reads the same number straight from a record.
// The getter takes the manager as an argument, so one table can check the record of whichever page
// is passed in.
struct Element {
  QString field;
  std::function<double(SpexManager&)> value;
};

// Every field with the record element it must show, named independently of the page.
std::vector<Element> elements() {
  std::vector<Element> out;
  const struct {
    const char* key;
    zorvek::Vector (SpexManager::*offset)() const;
    zorvek::Vector (SpexManager::*gain)() const;
    zorvek::Matrix (SpexManager::*r)() const;
  } sensors[] = {{"acc", &SpexManager::offsetAcc, &SpexManager::gainAcc, &SpexManager::rAcc},
                 {"gyr", &SpexManager::offsetGyr, &SpexManager::gainGyr, &SpexManager::rGyr},
                 {"mag", &SpexManager::offsetMag, &SpexManager::gainMag, &SpexManager::rMag}};
  for (const auto& s : sensors) {
    const char* axes = "XYZ";
    for (int i = 0; i < 3; ++i) {
      // Copied into locals so that the lambdas can capture them by value. The sensors array ends
      // with this function while the returned lambdas live on, so capturing s by reference would
      // dangle.
      const auto offset = s.offset, gain = s.gain;
      out.push_back({QStringLiteral("%1Offset%2LineEdit").arg(QLatin1String(s.key)).arg(QLatin1Char(axes[i])),
                     [offset, i](SpexManager& m) { return (m.*offset)().data[i]; }});
      out.push_back({QStringLiteral("%1Gain%2LineEdit").arg(QLatin1String(s.key)).arg(QLatin1Char(axes[i])),
                     [gain, i](SpexManager& m) { return (m.*gain)().data[i]; }});
    }
    // The table order is offset and gain for X, Y and Z, then the matrix row by row. That is 15
    // entries per sensor: acc takes 0 to 14, gyr 15 to 29 and mag 30 to 44, with magMisalignment20
    // at 30 + 6 + 6 = 42.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const auto matrix = s.r;
        out.push_back({QStringLiteral("%1Misalignment%2%3LineEdit").arg(QLatin1String(s.key)).arg(r).arg(c),
                       [matrix, r, c](SpexManager& m) {
                         // The getter returns the matrix by value, so a named copy keeps data and
                         // stride together while the element is looked up. With a stride of 3,
                         // element (2, 0) is data[6].
                         const zorvek::Matrix x = (m.*matrix)();
                         return x.data[r * x.stride + c];
                       }});
      }
  }
  return out;
}

TEST_F(ModelingTest, ProductionEditsReachExactlyTheirElements) {
  BrioDevice& d = device("sim:1", kSim1);
  // The flag is global. It is switched off again before the first assertion, so a failed ASSERT
  // cannot leave production mode on for later tests.
  g_productionMode = true;
  ModelingParamsKtsPage page(d);
  page.loadSettings();
  g_productionMode = false;
  ASSERT_NE(page.spex(), nullptr);
  const std::vector<Element> all = elements();
  ASSERT_EQ(all.size(), 45u);  // three sensors of 3 + 3 + 9 numbers
  EXPECT_TRUE(page.findChild<QSpinBox*>(QStringLiteral("samplesAvgMagSpinBox"))->isVisibleTo(&page));  // version 5
  // A distinct value in every field.
  for (size_t i = 0; i < all.size(); ++i) {
    auto* e = page.findChild<QLineEdit*>(all[i].field);
    ASSERT_NE(e, nullptr) << all[i].field.toStdString();
    EXPECT_TRUE(e->isEnabled());
    // The values run from 0.25 to 11.25. Quarters are exact in binary and fit the six digits
    // QString::number prints by default, so the comparisons below can demand equality.
    e->setText(QString::number(0.25 * static_cast<double>(i + 1)));
    // setText clears the modified flag and does not emit textEdited. Setting both by hand imitates
    // typing.
    e->setModified(true);
    emit e->textEdited(e->text());
  }
  EXPECT_TRUE(page.haveChanges());
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(page.haveChanges());
  // A fresh read of the device's record holds every value at its element, and shows it.
  ModelingParamsKtsPage again(d);
  again.loadSettings();
  ASSERT_NE(again.spex(), nullptr);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].value(*again.spex()), 0.25 * static_cast<double>(i + 1)) << all[i].field.toStdString();
    EXPECT_EQ(again.findChild<QLineEdit*>(all[i].field)->text(), QString::number(0.25 * static_cast<double>(i + 1)));
  }
  // A typo refuses the apply and sends nothing.
  QLineEdit* typo = page.findChild<QLineEdit*>(QStringLiteral("magMisalignment20LineEdit"));
  // This field was given 0.25 · 43 = 10.75 above. If the refused apply sent anything for it, the
  // third page would show another text than the second.
  typo->setText(QStringLiteral("abc"));
  typo->setModified(true);
  emit typo->textEdited(typo->text());
  page.apply();
  // The list was empty after the first apply, so this one box belongs to the refused apply.
  ASSERT_EQ(boxTexts().size(), 1);
  EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("magMisalignment20LineEdit")));
  ModelingParamsKtsPage third(d);
  third.loadSettings();
  EXPECT_EQ(third.findChild<QLineEdit*>(QStringLiteral("magMisalignment20LineEdit"))->text(),
            again.findChild<QLineEdit*>(QStringLiteral("magMisalignment20LineEdit"))->text());
}

TEST_F(ModelingTest, OutOfProductionModeEveryFieldStaysDisabled) {
  BrioDevice& d = device("sim:1", kSim1);
  ModelingParamsKtsPage page(d);
  page.loadSettings();
  // Lifting read-only must not enable the fields either; production mode is a separate condition.
  page.setReadOnly(false);
  for (QLineEdit* e : page.findChildren<QLineEdit*>()) EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
  EXPECT_FALSE(page.findChild<QSpinBox*>(QStringLiteral("samplesAvgMagSpinBox"))->isVisibleTo(&page));
  EXPECT_FALSE(page.haveChanges());
}

TEST_F(ModelingTest, NumbersShowAsCsSixDigitForm) {
  BrioDevice& d = device("sim:1", kSim1);
  ModelingParamsKtsPage page(d);
  QLineEdit* field = page.findChild<QLineEdit*>(QStringLiteral("accGainXLineEdit"));
  const double inf = std::numeric_limits<double>::infinity();
  // The values cover both notations and the special cases: 1234567 gives 1.23457e+06, 0.00001
  // gives 1e-05, and -0.000123456789 stays in plain notation as -0.000123457.
  for (double v : {1.0, 0.5, 1234567.0, 0.00001, -0.000123456789, std::nan(""), inf, -inf}) {
    KtSettingsOptionsPage::setWidgetText(field, v, 'g', 6);
    char c[64];
    std::snprintf(c, sizeof c, "%.6g", v);
    EXPECT_EQ(field->text().toStdString(), std::string(c)) << v;
  }
}

TEST_F(ModelingTest, TwoEditsChangeOnlyTheirBytesAndATypoSendsNoBlock) {
  BrioDevice& d = device("sim:1", kSim1);  // a version-5 record
  // Production mode is on only while the page is constructed. Loading, editing and applying run
  // with it off, and the edits still have to reach the record.
  g_productionMode = true;
  ModelingParamsKtsPage page(d);
  g_productionMode = false;
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  RecordWriter record(d);
  const std::vector<unsigned char> before = record.plain();
  const auto type = [&page](const char* name, const char* text) {
    QLineEdit* e = page.findChild<QLineEdit*>(QLatin1String(name));
    e->setText(QLatin1String(text));
    e->setModified(true);
    emit e->textEdited(e->text());
  };
  type("accOffsetYLineEdit", "0.75");
  type("magMisalignment20LineEdit", "-0.125");
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  const std::vector<unsigned char> after = record.plain();
  ASSERT_EQ(before.size(), after.size());
  // Version 5 keeps float32 elements: the accelerometer offset from byte 676 (y at 680),
  // the magnetometer's misalignment from byte 1104 (element (2, 0) at 1104 + 6 · 4).
  for (size_t i = 0; i < before.size(); ++i) {
    // Half-open ranges of four bytes, one float32 each: 680 to 683 and 1128 to 1131.
    const bool edited = (i >= 680 && i < 684) || (i >= 1128 && i < 1132);
    if (!edited) {
      EXPECT_EQ(before[i], after[i]) << "byte " << i;
    }
  }
  // Without these two checks, a page that wrote nothing would pass the loop above.
  EXPECT_NE(std::vector<unsigned char>(before.begin() + 680, before.begin() + 684),
            std::vector<unsigned char>(after.begin() + 680, after.begin() + 684));
  EXPECT_NE(std::vector<unsigned char>(before.begin() + 1128, before.begin() + 1132),
            std::vector<unsigned char>(after.begin() + 1128, after.begin() + 1132));
  // What the device serves over 0x90 is the page's record.
  RecordWriter reader(d);
  reader.loadSettings();
  ASSERT_NE(reader.spex(), nullptr);
  // Called with null, getEncryptedSpexData gives the size in bytes. The second call fills the
  // buffer.
  std::vector<unsigned char> mine(static_cast<size_t>(page.spex()->getEncryptedSpexData(nullptr)));
  page.spex()->getEncryptedSpexData(mine.data());
  EXPECT_EQ(reader.encrypted(), mine);
  // A touched field holding "abc": refused, no block sent.
  type("gyrGainZLineEdit", "abc");
  // Cleared so that just the messages of the refused apply are searched for 0x96.
  ZvSimulator_clearCallLog();
  page.apply();
  EXPECT_EQ(boxTexts().size(), 1);
  EXPECT_TRUE(simulatorCallLog().filter(QStringLiteral("received 0x96")).isEmpty());
  // The refused edit stays pending, so the user can correct it and apply again.
  EXPECT_TRUE(page.haveChanges());
}

// Every simulated device serves a record of the parameter's version.
class ModelingVersionTest : public SettingsFixture, public ::testing::WithParamInterface<int> {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i) w.devices[i].spexVersion = GetParam();
  }
};

TEST_P(ModelingVersionTest, SamplesAverageOnlyInProductionModeWithAVersionFiveRecord) {
  BrioDevice& d = device("sim:1", kSim1);
  for (bool production : {false, true}) {
    g_productionMode = production;
    ModelingParamsKtsPage page(d);
    g_productionMode = production;
    page.loadSettings();
    g_productionMode = false;
    ASSERT_NE(page.spex(), nullptr);
    // True for one of the eight combinations the suite runs: version 5 with production mode on.
    EXPECT_EQ(page.findChild<QSpinBox*>(QStringLiteral("samplesAvgMagSpinBox"))->isVisibleTo(&page),
              production && GetParam() == 5)
        << production;
  }
}

// Versions on both sides of 5 show that the spin box depends on that exact version, not on a
// minimum.
INSTANTIATE_TEST_SUITE_P(Versions, ModelingVersionTest, ::testing::Values(3, 4, 5, 6));

}  // namespace
