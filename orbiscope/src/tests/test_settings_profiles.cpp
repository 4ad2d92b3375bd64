// The filter profile selection form, its dialog and the profile manager over the kinds
// world: onboard slots from the world, host profiles from a profile file of the test
// filter, writes read from the simulator's call log.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include "filterprofilemanagerdialog.h"
#include "kinds_test_helpers.h"
#include "scenariodialog.h"
#include "scenariowidget.h"

namespace {

// Type and version are narrowed to 8 bits, and snprintf cuts a kind or label that is too long for
// its array while still ending it with a zero. Passing the text through "%s" keeps a percent sign
// in a label from being read as a format.
ZvFilterProfile profile(int type, int version, const char* kind, const char* label) {
  ZvFilterProfile p;
  p.type = static_cast<uint8_t>(type);
  p.version = static_cast<uint8_t>(version);
  std::snprintf(p.kind, sizeof p.kind, "%s", kind);
  std::snprintf(p.label, sizeof p.label, "%s", label);
  return p;
}

using Profiles = std::vector<ZvFilterProfile>;

// Resets both counts first, so a second call replaces the earlier lists instead of adding to them.
// An empty held list still marks the slots as listed, which gives a device with zero slots. An
// empty catalogue is marked as not listed at all.
void setSlots(ZvSimDeviceConfig& d, const Profiles& held, const Profiles& catalogue = {}) {
  d.slotsListed = 1;
  d.slotCount = 0;
  for (const ZvFilterProfile& p : held) d.profileSlots[d.slotCount++] = p;
  d.catalogueListed = catalogue.empty() ? 0 : 1;
  d.catalogueCount = 0;
  for (const ZvFilterProfile& p : catalogue) d.catalogue[d.catalogueCount++] = p;
}

// A host profile of a profile file: key, type, version, kind, label, family number (0: every device).
struct FileProfile {
  // Names the profile's node in the file. It must be unique within one file and hold no space,
  // because the list of keys in the file's first line is separated by spaces.
  const char* key;
  int type, version;
  // An empty string leaves the kind line out of the file altogether, which is how the profiles
  // without kinds are made.
  const char* kind;
  const char* label;
  uint32_t family;
};

QStringList itemsOf(QComboBox* box) { return itemTexts(box); }

QStringList listTexts(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The lines of the call log since it was cleared whose call is one of the names.
QStringList calls(const QStringList& names) {
  // The outer loop runs over the log, so the result is in the order the calls were made, whatever
  // the order of the names. The tests that check the order of writes rest on this. A name must be
  // the whole line or be followed by a space, so it does not match a longer call name that begins
  // the same way.
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log) {
    const QString line = QString::fromUtf8(l.c_str());
    for (const QString& n : names)
      if (line.startsWith(n + QLatin1Char(' ')) || line == n) out << line;
  }
  return out;
}

// The call names of those lines, with the profile name for the two profile writes.
QStringList callNames(const QStringList& lines) {
  // The profile name is the last word of a line with more than two words, so labels written in
  // these tests must not contain spaces. A write line ending in "C/" becomes
  // "ZvDevice_setBrioFilterProfile_1 C/". Other calls, ZvDevice_replaceFilterProfile among them,
  // shrink to the bare name and can be counted by it.
  QStringList out;
  for (const QString& l : lines) {
    const QStringList words = l.split(QLatin1Char(' '));
    if (l.startsWith(QLatin1String("ZvDevice_set")) && l.contains(QLatin1String("FilterProfile_1")))
      out << words.first() + QLatin1Char(' ') + (words.size() > 2 ? words.last() : QString());
    else
      out << words.first();
  }
  return out;
}

// The mode switches stand beside the two profile writes, so an empty result also shows that no
// measurement pause was made.
const QStringList kWrites = {"ZvDevice_setBrioFilterProfile_1", "ZvDevice_setOnboardFilterProfile_1",
                             "ZvDevice_gotoConfig", "ZvDevice_gotoMeasurement"};

// A prompt whose modal runs are done by a function of the dialog.
class RunningPrompt : public ScriptedUserPrompt {
 public:
  // The base class sees the dialog first, but its return value is dropped: the result comes from
  // run, or is Rejected while run is unset.
  int exec(QDialog* dialog) override {
    ScriptedUserPrompt::exec(dialog);
    return run ? run(dialog) : QDialog::Rejected;
  }
  // Read at each exec, so a test can set a new function between two modal runs. What it returns
  // becomes the result of the modal run.
  std::function<int(QDialog*)> run;
};

class ProfilesFixture : public KindsFixture {
 protected:
  // The profile file is dropped before the base teardown because the call goes through control,
  // which is inherited from there.
  void TearDown() override {
    control->loadAltFilterProfiles(QString());
    KindsFixture::TearDown();
  }
  // Writes a profile file and loads it into the filter libraries.
  void loadProfiles(const std::vector<FileProfile>& profiles) {
    // Builds the file as text: first the list of keys with its count, then a block for each
    // profile. Two profiles P.a and P.b give "FUSA.scenarios=U:2:P.a P.b". The entry {"P.a", 1, 0,
    // "base", "A", 0x02880000} gives type I:1, version I:0, kind S:base, scenario S:A and
    // supportedDevices "L:1: 42467328", the family number in decimal.
    QString text = QStringLiteral("FUSA.scenarios=U:%1:").arg(profiles.size());
    QStringList keys;
    for (const FileProfile& p : profiles) keys << QString::fromLatin1(p.key);
    text += keys.join(QLatin1Char(' ')) + QLatin1Char('\n');
    for (const FileProfile& p : profiles) {
      const QString k = QString::fromLatin1(p.key);
      text += QStringLiteral("%1.gp.type=I:%2\n%1.gp.version=I:%3\n").arg(k).arg(p.type).arg(p.version);
      if (*p.kind) text += QStringLiteral("%1.gp.kind=S:%2\n").arg(k, QString::fromLatin1(p.kind));
      text += QStringLiteral("%1.gp.scenario=S:%2\n").arg(k, QString::fromLatin1(p.label));
      // Family 0 writes no device line, which leaves the profile open to every device.
      if (p.family) text += QStringLiteral("%1.gp.supportedDevices=L:1: %2\n").arg(k).arg(p.family);
    }
    // The counter gives each load a new file name, so a file loaded earlier is not overwritten by
    // the next one.
    const QString path = dir.filePath(QStringLiteral("profiles%1.zva").arg(++files));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    // Closing flushes the buffered text; the load on the next line opens the file by its path and
    // needs all of it on disk.
    f.close();
    // A failed ASSERT returns from this helper only, and the calling test goes on. The file's text
    // is added to the message to show what was refused.
    ASSERT_TRUE(control->loadAltFilterProfiles(path)) << text.toStdString();
  }
  // Removed with its files when the fixture object is destroyed, which is after TearDown, so the
  // loaded file exists for the whole test.
  QTemporaryDir dir;
  // Keeps counting when a test runs TearDown and SetUp by hand, since the fixture object stays the
  // same.
  int files = 0;
};

// sim:1 holds base, additional, heading and a "Base" profile; sim:0 profiles without kinds.
class ProfileFormTest : public ProfilesFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    // "Base" differs from "base" only in its capital letter, so X shows that kinds are compared
    // with case. The first slot is a normal base profile; sim:12 below has the same two profiles
    // with X in front.
    setSlots(*find(w, "sim:1"), {profile(1, 0, "base", "A"), profile(2, 0, "base", "B"),
                                 profile(3, 0, "additional", "C"), profile(4, 0, "heading", "north"),
                                 profile(5, 0, "Base", "X")});
    setSlots(*find(w, "sim:0"), {profile(31, 0, "", "other"), profile(3, 1, "", "general")});
    setSlots(*find(w, "sim:12"), {profile(5, 0, "Base", "X"), profile(1, 0, "base", "A")});
  }
  // Host profiles: the same sets for the families of sim:1 and sim:0.
  void loadBothSets() {
    // The family sits in the upper half of the number: 0x0288 for sim:1 and 0x0268 for sim:0.
    // Neither set reaches sim:12, which therefore has onboard profiles but none from this file.
    loadProfiles({{"P.a", 1, 0, "base", "A", 0x02880000},
                  {"P.b", 2, 0, "base", "B", 0x02880000},
                  {"P.c", 3, 0, "additional", "C", 0x02880000},
                  {"P.h", 4, 0, "heading", "north", 0x02880000},
                  {"P.x", 5, 0, "Base", "X", 0x02880000},
                  {"P.o", 31, 0, "", "other", 0x02680000},
                  {"P.g", 3, 1, "", "general", 0x02680000}});
  }
};

TEST_F(ProfileFormTest, FillAndCurrentProfilesOnBothSides) {
  loadBothSets();
  BrioDevice& d = device("sim:1", kKindVera);
  // Set before the form is built, so the constructor's own fill has to find the current profile.
  ASSERT_TRUE(d.setBrioFilterProfile(ZvString("A")));
  ScenarioWidget form(d);
  auto* pc = child<QComboBox>(form, "softwareScenariosComboBox");
  auto* pcExtra = child<QComboBox>(form, "softwareScenariosExtraComboBox");
  auto* onboard = child<QComboBox>(form, "deviceScenariosComboBox");
  auto* onboardExtra = child<QComboBox>(form, "deviceScenariosExtraComboBox");
  // Base profiles A then B and additional C: B, A, C; "heading" in the extra box; "Base" skipped.
  for (QComboBox* main : {pc, onboard}) EXPECT_EQ(itemsOf(main), (QStringList{"B", "A", "C"}));
  for (QComboBox* extra : {pcExtra, onboardExtra}) EXPECT_EQ(itemsOf(extra), QStringList{"north"});
  // The item data holds the bare name, and that is what gets written. Text and name differ for
  // profiles without kinds: "3.1 general" is shown while "general" is sent.
  EXPECT_EQ(onboard->itemData(0).toString(), QStringLiteral("B"));
  // The form is never shown in this test, so isVisible would be false for every child. isVisibleTo
  // asks whether the child would show if the form did.
  EXPECT_TRUE(child<QWidget>(form, "softwareScenariosExtraComboBox")->isVisibleTo(&form));
  EXPECT_TRUE(child<QWidget>(form, "deviceScenariosExtraComboBox")->isVisibleTo(&form));
  // "A" with the extra mark: main chosen, the extra box left empty.
  EXPECT_EQ(pc->currentText(), QStringLiteral("A"));
  EXPECT_EQ(pcExtra->currentIndex(), -1);
  EXPECT_EQ(onboard->currentText(), QStringLiteral("A"));
  EXPECT_EQ(onboardExtra->currentIndex(), -1);
  // "B/north" on the device: both boxes.
  ASSERT_TRUE(d.setOnboardFilterProfile(ZvString("B/north")));
  // The device reports the pair as one label; the form has to split it at the slash, B for the
  // main box and north for the extra one.
  ASSERT_EQ(QString::fromUtf8(d.onboardFilterProfile().label), QStringLiteral("B/north"));
  form.updateFromDevice();
  EXPECT_EQ(onboard->currentText(), QStringLiteral("B"));
  EXPECT_EQ(onboardExtra->currentText(), QStringLiteral("north"));
  // The refresh moved both onboard boxes, yet a fill by the form itself must not count as a change
  // by the user.
  EXPECT_FALSE(form.haveChanges());
  // A new main choice beside an empty extra box applies "C/".
  ZvSimulator_clearCallLog();
  // The extra box still has index -1. The written name is the main name, a slash and an empty
  // extra part.
  pc->setCurrentIndex(pc->findText(QStringLiteral("C")));
  EXPECT_TRUE(form.haveChanges());
  form.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  EXPECT_EQ(callNames(calls({"ZvDevice_setBrioFilterProfile_1"})), QStringList{"ZvDevice_setBrioFilterProfile_1 C/"});

  // Kind-less profiles: "type.version label", no extra boxes, type 3 is "3.1 general".
  BrioDevice& other = another("sim:0", kKindAhrs);
  // Both sides are set before the form moves to this device, so setDevice has to select "general"
  // in both boxes.
  ASSERT_TRUE(other.setBrioFilterProfile(ZvString("general")));
  ASSERT_TRUE(other.setOnboardFilterProfile(ZvString("general")));
  form.setDevice(other);
  for (QComboBox* main : {pc, onboard}) {
    EXPECT_EQ(itemsOf(main), (QStringList{"31.0 other", "3.1 general"}));
    EXPECT_EQ(main->currentText(), QStringLiteral("3.1 general"));
  }
  EXPECT_FALSE(pcExtra->isVisibleTo(&form));
  EXPECT_FALSE(child<QLabel>(form, "softwareScenariosExtraLabel")->isVisibleTo(&form));
  EXPECT_FALSE(onboardExtra->isVisibleTo(&form));
  EXPECT_TRUE(pc->isVisibleTo(&form));
  ZvSimulator_clearCallLog();
  // Both boxes already stand at index 1, so this call and the next move nothing. The host box's
  // trip to 0 and back marks the form as changed even though it ends at the old choice.
  pc->setCurrentIndex(1);
  onboard->setCurrentIndex(1);
  pc->setCurrentIndex(0);
  pc->setCurrentIndex(1);
  form.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  // One mark serves both sides: the onboard name is written too, although its box did not move.
  // With the extra boxes hidden the names carry no slash.
  EXPECT_EQ(callNames(calls({"ZvDevice_setBrioFilterProfile_1", "ZvDevice_setOnboardFilterProfile_1"})),
            (QStringList{"ZvDevice_setBrioFilterProfile_1 general", "ZvDevice_setOnboardFilterProfile_1 general"}));
  // Back to base and heading profiles: both extra sections show again.
  form.setDevice(d);
  EXPECT_TRUE(pcExtra->isVisibleTo(&form));
  EXPECT_TRUE(onboardExtra->isVisibleTo(&form));

  // A current profile matching nothing ("Base" X first on sim:12): no current item.
  BrioDevice& third = another("sim:12", kKindRix);
  ScenarioWidget onThird(third);
  auto* thirdOnboard = child<QComboBox>(onThird, "deviceScenariosComboBox");
  EXPECT_EQ(itemsOf(thirdOnboard), QStringList{"A"});
  EXPECT_EQ(QString::fromUtf8(third.onboardFilterProfile().label), QStringLiteral("X"));
  // X is the device's current profile but its kind keeps it out of the list. The box must stay at
  // -1 and not fall back to "A", which would show a profile that is not active.
  EXPECT_EQ(thirdOnboard->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>(onThird, "deviceScenariosExtraComboBox")->currentIndex(), -1);
  EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(ProfileFormTest, VisibilityOverDevicesAndOwnerChoices) {
  // Host profiles only for sim:1's family.
  loadProfiles({{"P.a", 1, 0, "base", "A", 0x02880000}});
  // A device object without a device behind it: the form must come up in its empty state.
  BrioDevice invalid(*control, nullptr);
  ScenarioWidget form(invalid);
  auto* none = child<QLabel>(form, "noFilterProfilesAvailableLabel");
  auto* pickers = child<QWidget>(form, "scenarioPickersWidget");
  auto* apply = form.findChild<QDialogButtonBox*>(QStringLiteral("theDialogButtonBox"))->button(QDialogButtonBox::Apply);
  auto* manage = child<QPushButton>(form, "managePushButton");
  EXPECT_EQ(none->text(), QStringLiteral("No filter profiles available"));
  EXPECT_TRUE(none->isVisibleTo(&form));
  EXPECT_FALSE(pickers->isVisibleTo(&form));
  EXPECT_FALSE(apply->isEnabled());
  // Onboard profiles without host profiles: the same label, the manage button hidden.
  BrioDevice& rix = device("sim:12", kKindRix);
  // These two checks secure the premise of this step: sim:12 holds onboard profiles from its
  // slots, while the loaded file names only the family of sim:1.
  ASSERT_GT(rix.availableOnboardFilterProfiles().count(), 0u);
  ASSERT_EQ(rix.availableBrioFilterProfiles().count(), 0u);
  form.setDevice(rix);
  EXPECT_TRUE(none->isVisibleTo(&form));
  EXPECT_FALSE(pickers->isVisibleTo(&form));
  EXPECT_FALSE(manage->isVisibleTo(&form));
  // Host profiles at the next refresh: the manage button is back, unless turned off.
  BrioDevice& vera = another("sim:1", kKindVera);
  form.setDevice(vera);
  EXPECT_FALSE(none->isVisibleTo(&form));
  EXPECT_TRUE(pickers->isVisibleTo(&form));
  EXPECT_TRUE(manage->isVisibleTo(&form));
  EXPECT_TRUE(child<QWidget>(form, "managePushButtonLine")->isVisibleTo(&form));
  form.showManageButton(false);
  // Goes through a device that hides the button anyway and back to one that would show it, so the
  // owner's choice has to outlast both refreshes.
  form.setDevice(rix);
  form.setDevice(vera);
  EXPECT_FALSE(manage->isVisibleTo(&form));
  form.showManageButton(true);
  // The owner's onboard choice survives refreshes; the top labels do not stay hidden.
  form.showDeviceScenarios(false);
  // The refresh would show the onboard boxes again if the owner's choice were not kept.
  form.updateFromDevice();
  EXPECT_FALSE(child<QWidget>(form, "deviceScenariosComboBox")->isVisibleTo(&form));
  EXPECT_FALSE(child<QWidget>(form, "deviceScenariosLine")->isVisibleTo(&form));
  EXPECT_TRUE(child<QWidget>(form, "softwareScenariosComboBox")->isVisibleTo(&form));
  form.showDeviceScenarios(true);
  form.updateFromDevice();
  EXPECT_TRUE(child<QWidget>(form, "deviceScenariosComboBox")->isVisibleTo(&form));
  form.showTopLabels(false);
  EXPECT_FALSE(child<QLabel>(form, "softwareScenariosLabel")->isVisibleTo(&form));
  EXPECT_FALSE(child<QLabel>(form, "deviceScenariosLabel")->isVisibleTo(&form));
  form.updateFromDevice();
  EXPECT_TRUE(child<QLabel>(form, "softwareScenariosLabel")->isVisibleTo(&form));
  EXPECT_TRUE(child<QLabel>(form, "deviceScenariosLabel")->isVisibleTo(&form));
  EXPECT_EQ(child<QLabel>(form, "softwareScenariosLabel")->text(), QStringLiteral("BRIO:"));
  EXPECT_EQ(child<QLabel>(form, "deviceScenariosLabel")->text(), QStringLiteral("Onboard:"));
  // Buttons hidden: the box, the rule and the margins go.
  form.showButtons(false);
  EXPECT_FALSE(form.findChild<QDialogButtonBox*>(QStringLiteral("theDialogButtonBox"))->isVisibleTo(&form));
  EXPECT_FALSE(child<QWidget>(form, "hrule")->isVisibleTo(&form));
  // Unlike the top labels, the hidden buttons and rule stay hidden through a refresh.
  form.updateFromDevice();
  EXPECT_FALSE(child<QWidget>(form, "hrule")->isVisibleTo(&form));
  EXPECT_EQ(form.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST_F(ProfileFormTest, ApplyOrderPauseRefusalsAndNothingToWrite) {
  loadBothSets();
  BrioDevice& d = device("sim:1", kKindVera);
  // The device has to be measuring, or the onboard write would have no measurement to pause.
  ASSERT_TRUE(d.gotoMeasurement());
  ScenarioWidget form(d);
  // The count runs through the whole test: it goes to 1 at the one successful apply and must stay
  // there through the read-only and refused ones.
  QSignalSpy saved(&form, &ScenarioWidget::configurationSaved);
  auto* pc = child<QComboBox>(form, "softwareScenariosComboBox");
  auto* pcExtra = child<QComboBox>(form, "softwareScenariosExtraComboBox");
  auto* onboard = child<QComboBox>(form, "deviceScenariosComboBox");
  auto* onboardExtra = child<QComboBox>(form, "deviceScenariosExtraComboBox");
  // No change since the refresh: nothing written, nothing emitted.
  ZvSimulator_clearCallLog();
  // The log was cleared after gotoMeasurement above, so that call does not count. An empty list
  // shows that apply did not even pause the device.
  form.apply();
  EXPECT_TRUE(calls(kWrites).isEmpty()) << calls(kWrites).join('\n').toStdString();
  EXPECT_EQ(saved.count(), 0);
  // The host name first, the onboard name inside a measurement pause.
  pc->setCurrentIndex(pc->findText(QStringLiteral("B")));
  // Index 0 is "north", the only heading profile, so both names below end in "/north".
  pcExtra->setCurrentIndex(0);
  onboard->setCurrentIndex(onboard->findText(QStringLiteral("C")));
  onboardExtra->setCurrentIndex(0);
  form.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
  // The host name needs no pause and goes out before it. Only the onboard write stands between
  // gotoConfig and gotoMeasurement, which keeps the gap in the measurement short.
  EXPECT_EQ(callNames(calls(kWrites)),
            (QStringList{"ZvDevice_setBrioFilterProfile_1 B/north", "ZvDevice_gotoConfig",
                         "ZvDevice_setOnboardFilterProfile_1 C/north", "ZvDevice_gotoMeasurement"}));
  EXPECT_EQ(saved.count(), 1);
  EXPECT_TRUE(d.isMeasuring());
  EXPECT_EQ(QString::fromUtf8(d.onboardFilterProfile().label), QStringLiteral("C/north"));
  EXPECT_TRUE(form.haveChanges());  // kept until the next refresh
  // Read-only: nothing.
  form.setReadOnly(true);
  ZvSimulator_clearCallLog();
  form.apply();
  EXPECT_TRUE(calls(kWrites).isEmpty());
  EXPECT_EQ(saved.count(), 1);
  form.setReadOnly(false);
  // The onboard side refused: a warning, nothing emitted, the mark kept.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x64};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &refuse));
  // A fresh choice sets the mark again; without it apply would return without writing and the
  // injected refusal would not be met.
  onboard->setCurrentIndex(onboard->findText(QStringLiteral("A")));
  ASSERT_TRUE(form.haveChanges());
  form.apply();
  EXPECT_EQ(boxTexts(), QStringList{"Warning: The filter profile could not be set."});
  // One refused side is enough to hold the saved signal back, and the mark stays so that the user
  // can try again.
  EXPECT_EQ(saved.count(), 1);
  EXPECT_TRUE(form.haveChanges());
  EXPECT_EQ(QString::fromUtf8(d.onboardFilterProfile().label), QStringLiteral("C/north"));
  // The host side refused: a name the reloaded file lacks.
  const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
  // Lifts the refusal, so the next warning can come only from the host side.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &none));
  // The form is not refreshed after this load. Its boxes still offer B and north, which the new
  // file does not have, so apply sends a name that is no longer known.
  loadProfiles({{"P.z", 9, 0, "base", "Z", 0x02880000}});
  form.apply();
  EXPECT_EQ(boxTexts().size(), 2);
  // The list keeps the first warning, so the new one is at index 1. value returns an empty string
  // when the entry is missing, where direct indexing would assert.
  EXPECT_EQ(boxTexts().value(1), QStringLiteral("Warning: The filter profile could not be set."));
  EXPECT_EQ(saved.count(), 1);
}

TEST_F(ProfileFormTest, ReadOnlyCloseAndChangeMarks) {
  loadBothSets();
  BrioDevice& d = device("sim:1", kKindVera);
  ScenarioWidget form(d);
  form.show();
  auto* box = form.findChild<QDialogButtonBox*>(QStringLiteral("theDialogButtonBox"));
  QPushButton* ok = box->button(QDialogButtonBox::Ok);
  QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
  QPushButton* apply = box->button(QDialogButtonBox::Apply);
  // Counts the named children as enabled or disabled. Qt's own helpers, whose names begin with
  // "qt_", are left out. The standard buttons have no object name and are left out too, so a
  // disabled Apply or Ok does not upset the counts.
  const auto namedEnabled = [&form] {
    int enabled = 0, disabled = 0;
    for (QWidget* w : form.findChildren<QWidget*>())
      if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
        (w->isEnabled() ? enabled : disabled)++;
    return std::make_pair(enabled, disabled);
  };
  // The steps run one after another on the same form, so each row's values depend on the rows
  // before it. Adding or moving a row means working out the later ones again.
  const struct {
    const char* step;
    std::function<void()> act;
    // The state after the step: Apply enabled, Ok and Cancel both enabled, the change mark, all
    // named widgets enabled, and the form still visible.
    bool applyEnabled, okCancelEnabled, changes, allEnabled, open;
  } rows[] = {
      {"initial", [] {}, false, true, false, true, true},
      {"setHaveChanges", [&] { form.setHaveChanges(true); }, true, true, true, true, true},
      {"setHaveChanges(false)", [&] { form.setHaveChanges(false); }, false, true, false, true, true},
      {"a combo choice", [&] { child<QComboBox>(form, "softwareScenariosComboBox")->setCurrentIndex(2); }, true, true,
       true, true, true},
      {"setReadOnly", [&] { form.setReadOnly(true); }, false, false, false, false, true},
      {"setHaveChanges while read-only", [&] { form.setHaveChanges(true); }, false, false, false, false, true},
      {"setReadOnly(false)", [&] { form.setReadOnly(false); }, false, true, false, true, true},
      {"allowClose(false)", [&] { form.allowClose(false); }, false, false, false, true, true},
      {"cancel not allowed", [&] { form.cancel(); }, false, false, false, true, true},
      {"applyAndClose not allowed", [&] {
         // The mark is set first so that there is something to apply. With closing not allowed the
         // mark must remain and the form must stay open.
         form.setHaveChanges(true);
         form.applyAndClose();
       }, true, false, true, true, true},
      {"allowClose", [&] { form.allowClose(true); }, true, true, true, true, true},
      {"cancel", [&] { form.cancel(); }, true, true, true, true, false},
  };
  for (const auto& r : rows) {
    r.act();
    EXPECT_EQ(apply->isEnabled(), r.applyEnabled) << r.step;
    // Together with the next line this requires both buttons to have the same state. With Ok
    // enabled and Cancel disabled, "and" gives false while "or" gives true, so one of the two
    // checks fails whatever the row expects.
    EXPECT_EQ(ok->isEnabled() && cancel->isEnabled(), r.okCancelEnabled) << r.step;
    EXPECT_EQ(ok->isEnabled() || cancel->isEnabled(), r.okCancelEnabled) << r.step;
    EXPECT_EQ(form.haveChanges(), r.changes) << r.step;
    // Read-only disables every named widget, the form itself included; closing only Ok and Cancel.
    EXPECT_EQ(namedEnabled().second == 0, r.allEnabled) << r.step;
    // The pair of checks also rules out a mixed state: either no named widget is disabled or none
    // is enabled.
    EXPECT_EQ(namedEnabled().first == 0, !r.allEnabled) << r.step;
    EXPECT_EQ(form.isEnabled(), !form.isReadOnly()) << r.step;
    EXPECT_EQ(form.isVisible(), r.open) << r.step;
  }

  // The dialog goes with its widget and relays both signals.
  auto* dialog = new ScenarioDialog(d);
  QPointer<ScenarioDialog> alive(dialog);
  QSignalSpy changed(dialog, &ScenarioDialog::configurationChanged);
  QSignalSpy savedByDialog(dialog, &ScenarioDialog::configurationSaved);
  ScenarioWidget* inner = dialog->scenarioWidget();
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(inner->testAttribute(Qt::WA_DeleteOnClose));
  dialog->show();
  // The box must stand at another index beforehand, since Qt emits no change for setting the
  // current index again.
  child<QComboBox>(*inner, "softwareScenariosComboBox")->setCurrentIndex(0);
  EXPECT_EQ(changed.count(), 1);
  // Ok applies the choice, which gives the saved signal, and then closes the widget and with it
  // the dialog.
  inner->findChild<QDialogButtonBox*>(QStringLiteral("theDialogButtonBox"))->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(savedByDialog.count(), 1);
  // Deletion on close is a deferred event that waits for an event loop the test body does not
  // have. Sending those events by hand on each try lets the dialog go.
  ASSERT_TRUE(briotestWait([&alive] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return alive.isNull();
  }));
}

// The manager: slots (1, 2, 4) and a catalogue of types 2, 3 and 5 (two versions);
// the host offers 3, 5 in two versions and 9, which the device does not know.
class ManagerTest : public ProfilesFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    // The device starts with types 1, 2 and 4 in slots 0, 1 and 2. The catalogue adds 3.0 and 5.1,
    // types that no slot holds yet.
    setSlots(*find(w, "sim:1"), {profile(1, 0, "base", "one"), profile(2, 0, "base", "two"), profile(4, 0, "base", "four")},
             {profile(3, 0, "base", "three"), profile(5, 1, "base", "five")});
    // Slots listed but none present, for the case of an empty manager.
    setSlots(*find(w, "sim:12"), {});
  }
  void SetUp() override {
    ProfilesFixture::SetUp();
    // The order here is the row order of the available list, and the tests use those rows as
    // indexes: 0 is 3.0, 1 is 5.1, 2 is 5.2, 3 is 9.0 and 4 is 1.1.
    loadProfiles({{"P.3", 3, 0, "base", "three", 0},
                  {"P.5", 5, 1, "base", "five", 0},
                  {"P.5b", 5, 2, "base", "five", 0},
                  {"P.9", 9, 0, "base", "nine", 0},
                  {"P.1", 1, 1, "base", "one", 0}});
  }
  // Clears first so that one row at most is selected; a negative row leaves the list without a
  // selection.
  static void select(QListWidget* list, int row) {
    list->clearSelection();
    if (row >= 0) list->item(row)->setSelected(true);
  }
  // Puts available profile a into slot s through the lists and the replace button.
  static void put(FilterProfileManagerDialog& m, int a, int s) {
    // Static, like select and ok, so that the lambdas without captures in the manage test can call
    // it. A click on a disabled button does nothing, so both rows must be selected before the
    // button is pressed.
    select(m.findChild<QListWidget*>(QStringLiteral("availableProfileListWidget")), a);
    select(m.findChild<QListWidget*>(QStringLiteral("onboardProfileListWidget")), s);
    m.findChild<QPushButton*>(QStringLiteral("replacePushButton"))->click();
  }
  static void ok(FilterProfileManagerDialog& m) {
    // The object name has to be spelled exactly as in the dialog, or findChild returns null.
    m.findChild<QDialogButtonBox*>(QStringLiteral("aDiaglogButtonBox"))->button(QDialogButtonBox::Ok)->click();
  }
  // Reads the device and not the dialog, so it shows what was really written. It gives types
  // without versions, so replacing 1.0 by 1.1 leaves the result at 1, 2, 4.
  std::vector<int> slotTypes(BrioDevice& d) {
    std::vector<int> out;
    for (const ZvFilterProfile& p : d.availableOnboardFilterProfiles()) out.push_back(p.type);
    return out;
  }
};

TEST_F(ManagerTest, FormSelectionAndReplacementRule) {
  BrioDevice& d = device("sim:1", kKindVera);
  FilterProfileManagerDialog m(d);
  EXPECT_EQ(m.windowTitle(), QStringLiteral("Filter Profiles for KT 02880002"));
  auto* available = m.findChild<QListWidget*>(QStringLiteral("availableProfileListWidget"));
  auto* onboard = m.findChild<QListWidget*>(QStringLiteral("onboardProfileListWidget"));
  auto* replace = m.findChild<QPushButton*>(QStringLiteral("replacePushButton"));
  ASSERT_TRUE(available && onboard && replace);
  EXPECT_EQ(listTexts(available), (QStringList{"3.0 three", "5.1 five", "5.2 five", "9.0 nine", "1.1 one"}));
  EXPECT_EQ(listTexts(onboard), (QStringList{"1.0 one", "2.0 two", "4.0 four"}));
  // Each item carries its slot index as data, which must stay the same when the profile in the
  // slot is replaced.
  EXPECT_EQ(onboard->item(2)->data(Qt::UserRole).toInt(), 2);
  EXPECT_EQ(child<QLabel>(m, "label")->text(), QStringLiteral("Available Filter Profiles"));
  EXPECT_EQ(child<QLabel>(m, "label_2")->text(), QStringLiteral("Onboard Filter Profiles"));
  EXPECT_EQ(child<QLabel>(m, "label_4")->text(), QStringLiteral("Filter Profile File used:"));
  EXPECT_EQ(replace->text(), QStringLiteral("-->"));
  // Every slot shows without scrolling.
  EXPECT_EQ(onboard->minimumHeight(), onboard->maximumHeight());
  EXPECT_GE(onboard->maximumHeight(), 3 * onboard->sizeHintForRow(0));
  // Replace needs a selection in both lists.
  EXPECT_FALSE(replace->isEnabled());
  select(available, 0);
  EXPECT_FALSE(replace->isEnabled());
  select(onboard, 1);
  EXPECT_TRUE(replace->isEnabled());
  select(available, -1);
  EXPECT_FALSE(replace->isEnabled());
  // Calls the slot directly, past the disabled button, to reach its own check for a missing
  // selection.
  m.replaceButtonPressed();
  const QString failed = QStringLiteral("Replace Profile Failed: ");
  EXPECT_EQ(boxTexts(), QStringList{failed + "Please select a source and destination item."});
  // Type 5 into slot 1 while slot 0 holds 5: refused; into slot 0 allowed; the same
  // type in another version allowed.
  put(m, 1, 0);
  EXPECT_EQ(onboard->item(0)->text(), QStringLiteral("5.1 five"));
  // Only the type counts as a duplicate: 5.2 is refused in slot 1 because slot 0 holds 5.1.
  put(m, 2, 1);
  EXPECT_EQ(boxTexts().value(1), failed + "Filter profile is already in onboard list.");
  EXPECT_EQ(onboard->item(1)->text(), QStringLiteral("2.0 two"));
  // The slot being replaced is left out of the duplicate check, so 5.1 can give way to 5.2 in its
  // own slot.
  put(m, 2, 0);
  EXPECT_EQ(boxTexts().size(), 2);
  EXPECT_EQ(onboard->item(0)->text(), QStringLiteral("5.2 five"));
  EXPECT_EQ(onboard->item(0)->data(Qt::UserRole).toInt(), 0);
  // The edits live in the dialog's own list until Ok; the check below finds the device's slots
  // untouched.
  EXPECT_EQ(m.editedProfiles()[0].version, 2);
  // Nothing is sent before Ok.
  EXPECT_EQ(slotTypes(d), (std::vector<int>{1, 2, 4}));
}

TEST_F(ManagerTest, OkOutcomes) {
  struct Row {
    const char* name;
    // Done in order before Ok. The second number is the row of the onboard list, which equals the
    // slot index.
    std::vector<std::pair<int, int>> puts;  // available index, slot
    const char* message;                    // "title: text", or none
    int result;
    bool changedSignal;
    // Counts attempts, so a write the device refuses is included.
    int replaceCalls;
    std::vector<int> after;  // slot types afterwards
  };
  // Ok sorts the edited list by type and writes only the slots that differ. In "a mix", 3 goes
  // into slot 0 and 9 into slot 2: (3, 2, 9), sorted (2, 3, 9), against (1, 2, 4) on the device.
  // All three slots differ, so there are three calls; 9 is refused and slot 2 keeps 4, which
  // leaves (2, 3, 4). In "all fail" only slot 2 differs, so there is one call.
  const Row rows[] = {
      // (1, 2, 4) + 3 in slot 0: sorted (2, 3, 4). 1->2 first would be refused (slot 1
      // holds 2), so success shows 2->3 went first, then 1->2.
      {"all succeed", {{0, 0}}, "Success: Profile(s) have been successfully replaced. \nPress OK to rescan.",
       QDialog::Accepted, true, 2, {2, 3, 4}},
      // 9 is unknown to the device.
      {"a mix", {{0, 0}, {3, 2}}, "Warning: Not all profiles have been successfully replaced. \nPress OK to rescan",
       QDialog::Accepted, true, 3, {2, 3, 4}},
      {"all fail", {{3, 2}}, "Error: No profiles have been replaced.", QDialog::Rejected, false, 1, {1, 2, 4}},
      {"nothing differed", {}, nullptr, QDialog::Rejected, false, 0, {1, 2, 4}},
      // Another version of a type: a difference, written.
      {"another version", {{4, 0}}, "Success: Profile(s) have been successfully replaced. \nPress OK to rescan.",
       QDialog::Accepted, true, 1, {1, 2, 4}},
  };
  // The test framework has already run SetUp for the first row, and it runs the TearDown for the
  // last one.
  bool first = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!first) {
      // The slots of each row start afresh.
      TearDown();
      SetUp();
    }
    first = false;
    // Requested again in each row, because the teardown between rows ends the world the previous
    // device belonged to.
    BrioDevice& d = device("sim:1", kKindVera);
    ASSERT_TRUE(d.gotoMeasurement());
    // Only messages after this point belong to the row, whatever earlier rows have left in the
    // list.
    const int boxesBefore = boxTexts().size();
    FilterProfileManagerDialog m(d);
    QSignalSpy changed(&m, &FilterProfileManagerDialog::profilesChanged);
    m.show();
    for (const auto& p : r.puts) put(m, p.first, p.second);
    // Cleared after the replacements and just before Ok, so that the gotoMeasurement above is not
    // taken for the end of the pause.
    ZvSimulator_clearCallLog();
    ok(m);
    EXPECT_EQ(boxTexts().mid(boxesBefore), r.message ? QStringList{QString::fromUtf8(r.message)} : QStringList{});
    EXPECT_EQ(m.result(), r.result);
    EXPECT_EQ(changed.count(), r.changedSignal ? 1 : 0);
    EXPECT_EQ(slotTypes(d), r.after);
    // The writes happen inside a measurement pause.
    const QStringList order =
        callNames(calls({"ZvDevice_gotoConfig", "ZvDevice_replaceFilterProfile", "ZvDevice_gotoMeasurement"}));
    // At least two calls are expected in every row: the pause is made even when nothing differs
    // and no replace call follows.
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order.first(), QStringLiteral("ZvDevice_gotoConfig"));
    EXPECT_EQ(order.last(), QStringLiteral("ZvDevice_gotoMeasurement"));
    EXPECT_EQ(order.count(QStringLiteral("ZvDevice_replaceFilterProfile")), r.replaceCalls);
    EXPECT_TRUE(d.isMeasuring());
    EXPECT_FALSE(m.findChild<QDialogButtonBox*>(QStringLiteral("aDiaglogButtonBox"))->isEnabled());
  }
  // A device without slots: Ok ends rejected without a message.
  BrioDevice& empty = another("sim:12", kKindRix);
  ASSERT_EQ(empty.availableOnboardFilterProfiles().count(), 0u);
  const int boxesBefore = boxTexts().size();
  FilterProfileManagerDialog m(empty);
  ok(m);
  EXPECT_EQ(m.result(), QDialog::Rejected);
  EXPECT_EQ(boxTexts().size(), boxesBefore);
}

TEST_F(ManagerTest, PreferencesButtonAndManageSignals) {
  BrioDevice& d = device("sim:1", kKindVera);
  {
    FilterProfileManagerDialog m(d);
    QSignalSpy shortcut(&m, &FilterProfileManagerDialog::filterOptionsShortcutTriggered);
    m.show();
    auto* button = child<QPushButton>(m, "altProfilePreferencePushButton");
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Select Different Profile File<br>(Will close current KT settings dialog)"));
    // A new dialog already has the result Rejected. Setting Accepted first shows that the button
    // really rejects the dialog.
    m.setResult(QDialog::Accepted);
    button->click();
    EXPECT_EQ(shortcut.count(), 1);
    EXPECT_EQ(m.result(), QDialog::Rejected);
    EXPECT_FALSE(m.isVisible());
  }
  // manage(): the manager run modally; accepted, the shortcut, or nothing.
  RunningPrompt running;
  ScenarioWidget form(d);
  QSignalSpy rescan(&form, &ScenarioWidget::onboardScenariosChanged);
  QSignalSpy options(&form, &ScenarioWidget::filterOptionsShortcutTriggered);
  QString title;
  // The two numbers are running totals, since the spies live through all rows: "cancelled" repeats
  // the 1 and 1 of the row before because it adds nothing.
  const struct {
    const char* name;
    std::function<int(QDialog*)> run;
    int rescans, shortcuts;
  } rows[] = {
      {"accepted", [](QDialog*) { return int(QDialog::Accepted); }, 1, 0},
      {"shortcut", [](QDialog* dialog) {
         // The dialog ends as rejected here, the same result as a cancel, so only its signal tells
         // the two cases apart.
         dialog->findChild<QPushButton*>(QStringLiteral("altProfilePreferencePushButton"))->click();
         return dialog->result();
       }, 1, 1},
      {"cancelled", [](QDialog*) { return int(QDialog::Rejected); }, 1, 1},
      {"replaced and accepted", [](QDialog* dialog) {
         // The cast relies on manage running no other dialog; the title check after each run
         // supports this.
         auto* m = static_cast<FilterProfileManagerDialog*>(dialog);
         // Puts 3 into slot 0 and really writes it: (3, 2, 4) is sorted to (2, 3, 4), the slots
         // checked after the loop.
         put(*m, 0, 0);
         ok(*m);
         return m->result();
       }, 2, 1},
  };
  for (const auto& r : rows) {
    running.run = [&title, &r](QDialog* dialog) {
      // Taken before the run, because the dialog no longer exists once manage has returned.
      title = dialog->windowTitle();
      return r.run(dialog);
    };
    form.manage();
    EXPECT_EQ(rescan.count(), r.rescans) << r.name;
    EXPECT_EQ(options.count(), r.shortcuts) << r.name;
    EXPECT_EQ(title, QStringLiteral("Filter Profiles for KT 02880002")) << r.name;
  }
  EXPECT_EQ(slotTypes(d), (std::vector<int>{2, 3, 4}));
  // The manager is deleted after its run.
  EXPECT_TRUE(form.findChildren<FilterProfileManagerDialog*>().isEmpty());
}

// The preference as another program writes it: Python's configparser into the INI file
// Qt reads for the program's names.
TEST_F(ManagerTest, ProfileFileOfThePreferencesFromAnIniFile) {
  BrioDevice& d = device("sim:1", kKindVera);
  QTemporaryDir settingsDir;
  ASSERT_TRUE(settingsDir.isValid());
  // Must come before the first QSettings object that is to use it, as existing objects keep their
  // path. It also keeps the test away from the user's own settings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  // The two names belong to the whole process, so they are kept here and put back at the end for
  // the tests that follow.
  const QString organization = QCoreApplication::organizationName(), application = QCoreApplication::applicationName();
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvek"));
  QCoreApplication::setApplicationName(QStringLiteral("Orbiscope"));
  // A QSettings object without arguments takes its file from the names just set.
  const QString ini = QSettings().fileName();
  EXPECT_TRUE(ini.startsWith(settingsDir.path())) << ini.toStdString();
  // The space in the name checks that a path written without quotes is read back whole.
  const QString chosen = dir.filePath(QStringLiteral("my profiles.zva"));
  const struct {
    QString value;
    QString shown;
  } rows[] = {{chosen, chosen}, {QString(), QStringLiteral("BRIO built-in profiles")}};
  for (const auto& r : rows) {
    // Python's open creates the file but not its folder, and nothing has written settings there
    // yet.
    QDir().mkpath(QFileInfo(ini).path());
    QProcess python;
    // With -c the arguments begin at sys.argv[1]: the INI path, then the value, which needs no
    // quoting this way. The optionxform line keeps the capitals of the key, which configparser
    // would otherwise turn to lower case. Qt reads the section General as keys without a group.
    // Mode 'w' replaces the file of the previous row.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser, sys\n"
                                 "c = configparser.ConfigParser()\n"
                                 "c.optionxform = str\n"
                                 "c['General'] = {'altFilterProfileFile': sys.argv[2]}\n"
                                 "with open(sys.argv[1], 'w') as f:\n"
                                 "    c.write(f)\n"),
                  ini, r.value});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // A new dialog for each row, created after the file is written, since the label is expected to
    // show the value found there.
    FilterProfileManagerDialog m(d);
    EXPECT_EQ(child<QLabel>(m, "altProfileFileLabel")->text(), r.shown);
    EXPECT_TRUE(child<QLabel>(m, "altProfileFileLabel")->wordWrap());
  }
  QCoreApplication::setOrganizationName(organization);
  QCoreApplication::setApplicationName(application);
}

// Odd onboard profiles fill the form as the rules say; an unreadable profile file leaves
// the libraries' profiles.
class OddProfilesTest : public ProfilesFixture {
 protected:
  void adjustKinds(ZvSimWorld& w) override {
    // One odd case for each slot: an unknown kind in first place, an empty base label, a base
    // label of 40 characters, an additional label containing the slash that joins the two names,
    // and an empty heading label.
    setSlots(*find(w, "sim:1"), {profile(9, 0, "weird", "odd"), profile(1, 0, "base", ""),
                                 profile(2, 0, "base", "0123456789012345678901234567890123456789"),
                                 profile(3, 0, "additional", "a/b"), profile(4, 0, "heading", "")});
  }
};

TEST_F(OddProfilesTest, UnknownKindsEmptyLongAndSlashLabels) {
  BrioDevice& d = device("sim:1", kKindVera);
  ScenarioWidget form(d);
  auto* onboard = child<QComboBox>(form, "deviceScenariosComboBox");
  auto* extra = child<QComboBox>(form, "deviceScenariosExtraComboBox");
  // Base profiles come in the reverse of their slot order with the additional one last. The empty
  // label keeps its item, and "odd" is in neither box.
  EXPECT_EQ(itemsOf(onboard), (QStringList{"0123456789012345678901234567890123456789", "", "a/b"}));
  EXPECT_EQ(onboard->itemData(2).toString(), QStringLiteral("a/b"));
  EXPECT_EQ(itemsOf(extra), QStringList{""});
  // The current profile, of the unknown kind, matches no item.
  EXPECT_EQ(QString::fromUtf8(d.onboardFilterProfile().label), QStringLiteral("odd"));
  EXPECT_EQ(onboard->currentIndex(), -1);
  // "a/b" is written as it stands, with the empty heading: the device knows no such name.
  onboard->setCurrentIndex(2);
  // Selects the heading with the empty label, so the name is "a/b", a slash and nothing: "a/b/".
  extra->setCurrentIndex(0);
  ZvSimulator_clearCallLog();
  form.apply();
  EXPECT_EQ(callNames(calls({"ZvDevice_setOnboardFilterProfile_1"})), QStringList{"ZvDevice_setOnboardFilterProfile_1 a/b/"});
  EXPECT_EQ(boxTexts(), QStringList{"Warning: The filter profile could not be set."});

  // A host profile file, then an unreadable one: the first file's profiles stay.
  loadProfiles({{"P.a", 1, 0, "base", "A", 0}});
  const QString bad = dir.filePath(QStringLiteral("bad.zva"));
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("this is no settings tree\n\x01\x02");
  f.close();
  const QByteArray utf8 = bad.toUtf8();
  // The byte array has its own name so that the pointer handed over here stays valid for as long
  // as path is used.
  const ZvString path(utf8.constData());
  // Calls the library directly to see its result code; the path is a readable file whose content
  // is wrong.
  EXPECT_NE(ZvControl_loadFilterProfiles(control->zvControl(), &path), ZV_RESULT_OK);
  form.updateFromDevice();
  EXPECT_EQ(itemsOf(child<QComboBox>(form, "softwareScenariosComboBox")), QStringList{"A"});
}

// A device reading a recording: the onboard side hidden after every refresh; apply writes
// the host name only and still reports it saved.
TEST_F(ProfileFormTest, AFileDeviceOffersTheHostSideOnly) {
  const QString path = dir.filePath(QStringLiteral("vera.zvl"));
  // Simulated time now moves only through ZvSimulator_advance, so the recording does not depend on
  // the speed of the machine.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  {
    BrioDevice& d = device("sim:1", kKindVera);
    int packets = 0;
    QObject::connect(&d, &BrioCallback::postProcessed, &d, [&packets](const ZvDataPacket&) { ++packets; });
    // The log file has to exist before the recording starts, and it is created before the device
    // goes to measurement.
    ASSERT_EQ(d.createLogFile(ZvString(path.toUtf8().constData())), ZV_RESULT_OK);
    ASSERT_TRUE(d.gotoMeasurement());
    ASSERT_TRUE(d.startRecording());
    // Ten steps of 100 make 1000 in all.
    for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
    // Waits until at least 50 packets have been processed, so that the recording is known to hold
    // data before it is stopped.
    ASSERT_TRUE(briotestWait([&packets] { return packets >= 50; }, 20000)) << packets;
    ASSERT_TRUE(d.stopRecording());
    // Stopping takes effect later; the device must be back in Measuring before it goes to config
    // and the file is closed.
    ASSERT_TRUE(briotestWait([&d] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 10000));
    ASSERT_TRUE(d.gotoConfig());
    d.closeLogFile();
  }
  // The live side is shut down before the recording is opened, and the reference d ended with its
  // block so that nothing can use it after this.
  requester.reset();
  control->close();
  QCoreApplication::processEvents();
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
  BrioDevice* file = control->requestFileDevice(path);
  ASSERT_TRUE(file->isValid());
  ASSERT_TRUE(file->isReadingFromFile());
  {
    ScenarioWidget form(*file);
    QSignalSpy saved(&form, &ScenarioWidget::configurationSaved);
    auto* pc = child<QComboBox>(form, "softwareScenariosComboBox");
    ASSERT_GT(pc->count(), 0);
    EXPECT_TRUE(pc->isVisibleTo(&form));
    // The first pass checks the state after the constructor, the second the state after a refresh.
    // isHidden asks for the widget's own hidden flag, whatever its parents do.
    for (int refresh = 0; refresh < 2; ++refresh) {
      EXPECT_TRUE(child<QWidget>(form, "deviceScenariosComboBox")->isHidden()) << refresh;
      EXPECT_TRUE(child<QWidget>(form, "deviceScenariosLabel")->isHidden()) << refresh;
      form.updateFromDevice();
    }
    // The last entry is taken by position, since this test loads no profile file and knows no
    // names.
    pc->setCurrentIndex(pc->count() - 1);
    const QString chosen = pc->currentData().toString();
    ZvSimulator_clearCallLog();
    form.apply();
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
    const QStringList written = callNames(calls(kWrites));
    // The list also covers the onboard write and the mode switches, so one entry shows that
    // neither was tried on the recording.
    ASSERT_EQ(written.size(), 1) << written.join('\n').toStdString();
    // Compares only the beginning, because a slash and an extra part may follow the main name.
    EXPECT_TRUE(written.first().startsWith(QStringLiteral("ZvDevice_setBrioFilterProfile_1 ") + chosen));
    EXPECT_EQ(saved.count(), 1);
  }
  // The form has gone out of scope by now, so no widget refers to the file device while it is
  // removed.
  control->deleteDeviceAndChildren(file->deviceId());
  control->releaseDevice(*file);
}

}  // namespace
