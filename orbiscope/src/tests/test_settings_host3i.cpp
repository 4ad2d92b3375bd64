// The filter profile selection of the simulated fifth-generation unit sim:5 over the
// built host filter libraries: the 3i library's "general" is offered and chosen, and the
// device's packets then carry the host's orientation.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>

#include "devicesettingsktspage.h"
#include "scenariowidget.h"
#include "settings_test_helpers.h"

namespace {

using Host3iProfileTest = SettingsFixture;

TEST_F(Host3iProfileTest, GeneralOfSim5IsOfferedAndChosen) {
  BrioDevice& d = device("sim:5", 0x03780007);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ScenarioWidget* form = page.scenarioWidget();
  auto* host = form->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
  ASSERT_NE(host, nullptr);
  ASSERT_GE(host->count(), 1) << "no host filter library: ZORVEK_FILTER_PATH";
  const int general = host->findText(QStringLiteral("general"));
  ASSERT_GE(general, 0);
  // Another text of the same letters is no label of the library.
  EXPECT_LT(host->findText(QStringLiteral("General"), Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
  if (host->currentIndex() == general) {
    EXPECT_EQ(QString::fromUtf8(d.brioFilterProfile().label), QStringLiteral("general"));
  } else {
    host->setCurrentIndex(general);
    EXPECT_TRUE(page.haveChanges());
    page.apply();
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  }
  const ZvFilterProfile chosen = d.brioFilterProfile();
  EXPECT_EQ(QString::fromUtf8(chosen.label), QStringLiteral("general"));
  EXPECT_EQ(chosen.filterType, 'I');
  EXPECT_EQ(chosen.filterMajor, 5);
  EXPECT_EQ(chosen.filterMinor, 1);
}

}  // namespace
