// The modelling parameters page over a simulated device's record: the field mapping,
// production-mode writes and the number check.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>

#include <functional>

#include "modelingparamsktspage.h"
#include "productionmode.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"

namespace {

using ModelingTest = SettingsFixture;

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
      const auto offset = s.offset, gain = s.gain;
      out.push_back({QStringLiteral("%1Offset%2LineEdit").arg(QLatin1String(s.key)).arg(QLatin1Char(axes[i])),
                     [offset, i](SpexManager& m) { return (m.*offset)().data[i]; }});
      out.push_back({QStringLiteral("%1Gain%2LineEdit").arg(QLatin1String(s.key)).arg(QLatin1Char(axes[i])),
                     [gain, i](SpexManager& m) { return (m.*gain)().data[i]; }});
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const auto matrix = s.r;
        out.push_back({QStringLiteral("%1Misalignment%2%3LineEdit").arg(QLatin1String(s.key)).arg(r).arg(c),
                       [matrix, r, c](SpexManager& m) {
                         const zorvek::Matrix x = (m.*matrix)();
                         return x.data[r * x.stride + c];
                       }});
      }
  }
  return out;
}

TEST_F(ModelingTest, ProductionEditsReachExactlyTheirElements) {
  BrioDevice& d = device("sim:1", kSim1);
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
    e->setText(QString::number(0.25 * static_cast<double>(i + 1)));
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
  typo->setText(QStringLiteral("abc"));
  typo->setModified(true);
  emit typo->textEdited(typo->text());
  page.apply();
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
  page.setReadOnly(false);
  for (QLineEdit* e : page.findChildren<QLineEdit*>()) EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
  EXPECT_FALSE(page.findChild<QSpinBox*>(QStringLiteral("samplesAvgMagSpinBox"))->isVisibleTo(&page));
  EXPECT_FALSE(page.haveChanges());
}

}  // namespace
