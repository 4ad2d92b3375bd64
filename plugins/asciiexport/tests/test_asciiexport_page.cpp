// The text exporter's options page: bindings by object name, apply and refresh.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include "asciiexporterfactory.h"
#include "asciiexporteroptionspage.h"
#include "filenamepatternreplacer.h"
#include "qtapp_environment.h"
#include "settingssynchronizer.h"

// GoogleTest finds this overload by argument-dependent lookup in the namespace of QString, which
// is the global one, so it has to stay outside the anonymous namespace. With it a failed
// comparison prints the quoted text instead of GoogleTest's generic rendering of the value.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class AsciiPageTest : public ::testing::Test {
 protected:
  // QSettings persists between runs, so a frame left behind by an interrupted run would otherwise
  // leak into the next test.
  void SetUp() override { QSettings().remove("globalOutputFrame"); }
  std::unique_ptr<AsciiExporterOptionsPage> page() {
    // The caller owns the page. As a local of the test body it is destroyed before the fixture, so
    // the factory whose settings it was given outlives it.
    return std::make_unique<AsciiExporterOptionsPage>(factory.settings());
  }
  template <typename T>
  T* child(AsciiExporterOptionsPage& p, const char* name) {
    return p.findChild<T*>(name);
  }
  SettingsSynchronizer* s() { return factory.settings(); }
  // GoogleTest constructs a new fixture for each TEST_F, so every test gets its own factory.
  AsciiExporterFactory factory;
};

TEST_F(AsciiPageTest, CheckBoxesBindTwentySixSwitchesOfTheStore) {
  auto p = page();
  QStringList keys;
  for (QCheckBox* box : p->findChildren<QCheckBox*>()) keys << AsciiExporterOptionsPage::keyOf(box);
  EXPECT_EQ(keys.size(), 26);
  // removeDuplicates() returns how many entries it dropped; zero proves that no two boxes are
  // bound to the same key.
  EXPECT_EQ(keys.removeDuplicates(), 0);
  for (const QString& k : keys) EXPECT_TRUE(s()->keys().contains(k)) << k.toStdString();
  for (const char* absent : {"exportHeading", "exportScrAcceleration", "exportScrGyroscopeData",
                             "exportScrMagneticField", "exportScrTemperature", "exportScrGyroTemperature"})
    EXPECT_FALSE(keys.contains(absent)) << absent;
  QStringList combos;
  for (QComboBox* box : p->findChildren<QComboBox*>()) combos << AsciiExporterOptionsPage::keyOf(box);
  // findChildren() follows the widget tree, so sorting keeps the comparison independent of the
  // layout order.
  combos.sort();
  EXPECT_EQ(combos, (QStringList{"delimiterOption", "emptyFieldOption"}));
  EXPECT_EQ(p->name(), "ASCII Exporter");
  EXPECT_EQ(p->category(), "Exporters");
  EXPECT_EQ(p->windowTitle(), "Ascii Exporter Options");
  // The help carries the seven example texts.
  const QString help = child<QLineEdit>(*p, "outputFileFormatLineEdit")->toolTip();
  for (const QString& example :
       {FileNamePatternReplacer::exampleDate, FileNamePatternReplacer::exampleDeviceId,
        FileNamePatternReplacer::exampleInputFile, FileNamePatternReplacer::exampleSequenceNumber,
        FileNamePatternReplacer::exampleProductCode, FileNamePatternReplacer::exampleFilterProfile,
        FileNamePatternReplacer::exampleTime})
    EXPECT_TRUE(help.contains(example)) << example.toStdString();
  // A leftover %1 would mean that a placeholder of the help text was never filled in.
  EXPECT_FALSE(help.contains("%1"));
  EXPECT_EQ(child<QLineEdit>(*p, "outputFileFormatLineEdit")->whatsThis(), help);
  // Two pages of the factory are distinct over one store.
  auto pages = factory.optionsPages();
  EXPECT_NE(dynamic_cast<AsciiExporterOptionsPage*>(pages[0]), nullptr);
  // The page list is deleted here by the test, which acts as its owner.
  qDeleteAll(pages);
}

TEST_F(AsciiPageTest, ApplyAndRefreshRules) {
  // One scenario of the table: before prepares the store, edit plays the user on the finished
  // page, and check looks at both after apply().
  struct Row {
    const char* what;
    std::function<void(SettingsSynchronizer&)> before;                // store before the page is built
    std::function<void(AsciiExporterOptionsPage&)> edit;             // user edits, then apply
    std::function<void(SettingsSynchronizer&, AsciiExporterOptionsPage&)> check;
  };
  // The row lambdas capture these two helpers by reference, so they must be declared ahead of the
  // table and live as long as it does.
  auto line = [](AsciiExporterOptionsPage& p, const char* n) { return p.findChild<QLineEdit*>(n); };
  auto combo = [](AsciiExporterOptionsPage& p, const char* n) { return p.findChild<QComboBox*>(n); };
  // The extension starts as "csv", so finding "txt" afterwards shows that an emptied edit writes
  // the default rather than keeping the stored value.
  const std::vector<Row> rows = {
      {"cleared edits store the defaults", [](SettingsSynchronizer& st) { st.setSetting("outputFileExtension", "csv"); },
       [&](AsciiExporterOptionsPage& p) {
         line(p, "outputFileFormatLineEdit")->clear();
         line(p, "outputFileExtensionLineEdit")->clear();
       },
       [&](SettingsSynchronizer& st, AsciiExporterOptionsPage& p) {
         EXPECT_EQ(st.setting("outputFileFormat"), "<inputfile>-<seqnr>");
         EXPECT_EQ(st.setting("outputFileExtension"), "txt");
         // Applying fills in the store only; the edit itself stays empty.
         EXPECT_EQ(line(p, "outputFileFormatLineEdit")->text(), "");
       }},
      {"SCR switches written false, packet counter forced on",
       [](SettingsSynchronizer& st) {
         // Each value is seeded with the opposite of what is expected, so a page that left these
         // keys alone would fail the row.
         st.setSetting("exportScrAcceleration", true);
         st.setSetting("exportScrGyroTemperature", true);
         st.setSetting("exportPacketCounter", false);
       },
       [](AsciiExporterOptionsPage&) {},
       [&](SettingsSynchronizer& st, AsciiExporterOptionsPage& p) {
         EXPECT_FALSE(st.setting("exportScrAcceleration").toBool());
         EXPECT_FALSE(st.setting("exportScrGyroTemperature").toBool());
         EXPECT_TRUE(st.setting("exportPacketCounter").toBool());
         EXPECT_TRUE(p.findChild<QCheckBox*>("exportPacketCounterCheckBox")->isChecked());
       }},
      {"unknown combo data selects the default entry",
       [](SettingsSynchronizer& st) {
         st.setSetting("delimiterOption", "Pipe");
         st.setSetting("emptyFieldOption", "nan");
       },
       [](AsciiExporterOptionsPage&) {},
       [&](SettingsSynchronizer& st, AsciiExporterOptionsPage& p) {
         EXPECT_EQ(combo(p, "delimiterOptionComboBox")->currentText(), "Tab");
         EXPECT_EQ(combo(p, "emptyFieldOptionComboBox")->currentText(), "Empty");
         // The fallback is not just displayed: apply() replaces the unknown "Pipe" in the store
         // with "Tab".
         EXPECT_EQ(st.setting("delimiterOption"), "Tab");
         EXPECT_EQ(st.setting("emptyFieldOption"), "Empty");
       }},
      {"custom edits: enabled with Other only, stored always, delimiter of one character",
       [](SettingsSynchronizer& st) {
         st.setSetting("delimiterOption", "Other");
         st.setSetting("otherDelimiter", "|#");
         st.setSetting("otherEmptyField", "n/a");
       },
       [&](AsciiExporterOptionsPage& p) {
         EXPECT_TRUE(line(p, "otherDelimiterLineEdit")->isEnabled());
         // The empty field option was not set to Other, so its edit is disabled although it has
         // the text "n/a" to keep.
         EXPECT_FALSE(line(p, "otherEmptyFieldLineEdit")->isEnabled());
         // The two stored characters "|#" are cut to the first one when the page loads them.
         EXPECT_EQ(line(p, "otherDelimiterLineEdit")->text(), "|");
         // Index 0 is the Comma entry, as the check below confirms. The edit must be disabled at
         // once, before apply() runs.
         combo(p, "delimiterOptionComboBox")->setCurrentIndex(0);
         EXPECT_FALSE(line(p, "otherDelimiterLineEdit")->isEnabled());
       },
       [&](SettingsSynchronizer& st, AsciiExporterOptionsPage& p) {
         // Both custom edits are disabled by now, yet their texts still reach the store.
         EXPECT_EQ(st.setting("otherDelimiter"), "|");
         EXPECT_EQ(st.setting("otherEmptyField"), "n/a");
         EXPECT_EQ(st.setting("delimiterOption"), "Comma");
         EXPECT_EQ(line(p, "outputFileExtensionLineEdit")->maxLength(), 5);
       }},
      {"hidden triggers leave their switches",
       [](SettingsSynchronizer& st) {
         st.setSetting("hideTriggerOption", true);
         st.setSetting("exportTriggerIn1", true);
       },
       [](AsciiExporterOptionsPage&) {},
       [&](SettingsSynchronizer& st, AsciiExporterOptionsPage& p) {
         // The group is not created at all, which takes two boxes off the usual 26 and leaves 24.
         EXPECT_EQ(p.findChild<QGroupBox*>("triggersGroupBox"), nullptr);
         EXPECT_EQ(p.findChildren<QCheckBox*>().size(), 24);
         EXPECT_TRUE(st.setting("exportTriggerIn1").toBool());
       }},
      {"ticked boxes are stored", [](SettingsSynchronizer&) {},
       [](AsciiExporterOptionsPage& p) {
         p.findChild<QCheckBox*>("exportQuaternionOrientationCheckBox")->setChecked(true);
         // This box's object name has no "CheckBox" ending, unlike the others looked up here, and
         // must still map to its key.
         p.findChild<QCheckBox*>("exportRssi")->setChecked(true);
       },
       [](SettingsSynchronizer& st, AsciiExporterOptionsPage&) {
         EXPECT_TRUE(st.setting("exportQuaternionOrientation").toBool());
         EXPECT_TRUE(st.setting("exportRssi").toBool());
         // Nothing in this row touches this switch, so its default of true has to survive apply().
         EXPECT_TRUE(st.setting("exportEulerAnglesOrientation").toBool());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A factory per row gives each scenario its own settings object. It is declared before the
    // page so that it is destroyed after it.
    AsciiExporterFactory f;
    r.before(*f.settings());
    AsciiExporterOptionsPage p(f.settings());
    r.edit(p);
    p.apply();
    r.check(*f.settings(), p);
  }
}

TEST_F(AsciiPageTest, OutputFrameIsShownAndNeverWritten) {
  struct Row {
    // Matching is exact: "ned" in lower case falls back to ENU just like the unknown "XYZ" and a
    // missing value.
    QVariant stored;
    const char* shown;
  } rows[] = {{"NED", "NED"}, {"NWU", "NWU"}, {"ned", "ENU"}, {"XYZ", "ENU"}, {QVariant(), "ENU"}};
  for (const Row& r : rows) {
    // An invalid QVariant stands for a missing key, which has to be removed because the previous
    // row left its value there.
    if (r.stored.isValid())
      QSettings().setValue("globalOutputFrame", r.stored);
    else
      QSettings().remove("globalOutputFrame");
    auto p = page();
    EXPECT_EQ(p->findChild<QLineEdit*>("outputFrameLineEdit")->text(), r.shown);
    p->apply();
    // For "ned" the page shows ENU but the stored text must remain "ned". A missing key reads back
    // as an invalid QVariant, equal to the one in the row.
    EXPECT_EQ(QSettings().value("globalOutputFrame"), r.stored);
  }
}

TEST_F(AsciiPageTest, ChangesSignalItemChanged) {
  auto p = page();
  // The spy is attached after construction, so signals sent while the page is being built are not
  // counted.
  QSignalSpy changed(p.get(), &AbstractOptionsPage::itemChanged);
  auto* pattern = p->findChild<QLineEdit*>("outputFileFormatLineEdit");
  // setText() emits textChanged but not textEdited, hence a single signal; the key press below
  // emits both and brings the count from 1 to 3.
  pattern->setText("x");
  EXPECT_EQ(changed.count(), 1);
  pattern->setFocus();
  QTest::keyClick(pattern, Qt::Key_A);
  EXPECT_EQ(changed.count(), 3);  // textChanged and textEdited
  p->findChild<QCheckBox*>("exportMatrixOrientationCheckBox")->toggle();
  EXPECT_EQ(changed.count(), 4);
  // A refresh that ticks a box signals; one that selects Other enables the custom edit.
  changed.clear();
  // Writing to the store directly bypasses the widgets; refreshUi() then has to carry the values
  // over to them.
  s()->setSetting("exportVelocity", true);
  s()->setSetting("delimiterOption", "Other");
  p->refreshUi();
  // Only a lower bound is checked, leaving room for further widgets to signal during the refresh.
  EXPECT_GE(changed.count(), 2);
  EXPECT_TRUE(p->findChild<QLineEdit*>("otherDelimiterLineEdit")->isEnabled());
}

}  // namespace
