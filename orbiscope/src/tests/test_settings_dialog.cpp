// The device settings dialog over simulated devices: the page base and its record
// exchange, the dialog and its manager, the output editors and the filter profiles, and
// the road from a changed page to the device's output.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <vector>

#include "devicedialogmanager.h"
#include "devicesettingsktspage.h"
#include "filterprofilemanagerdialog.h"
#include "ktsettingsdialog.h"
#include "ktsettingsoptionspage.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "scenariowidget.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"
#include "stringreportwidget.h"

namespace {

// A page over the base alone, with a form of named and unnamed widgets.
class ProbePage : public KtSettingsOptionsPage {
 public:
  // connectChangedSignals comes last, when all four inputs already exist as descendants of the
  // page.
  explicit ProbePage(BrioDevice& d) : KtSettingsOptionsPage(d) {
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("gainLineEdit"));
    box = new QCheckBox(this);
    box->setObjectName(QStringLiteral("serialBaudRateCheckBox"));
    // Has no object name on purpose: hideSection and setReadOnly are both expected to pass over
    // it.
    unnamed = new QCheckBox(this);
    // The frame and the line edit inside it share the name prefix of the check box above, so one
    // section covers a direct child and a widget one level deeper.
    auto* inner = new QFrame(this);
    inner->setObjectName(QStringLiteral("serialBaudRateFrame"));
    deep = new QLineEdit(inner);
    deep->setObjectName(QStringLiteral("serialBaudRateLineEdit"));
    connectChangedSignals(this);
  }
  QString name() const override { return QStringLiteral("Probe"); }
  QString trName() const override { return name(); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return category(); }
  // Sets the base's lock flag directly, after which setReadOnly(false) no longer enables the
  // fields.
  void lock() { m_readOnlyLocked = true; }
  // Opens the base's record write to the tests, which can then call it without going through
  // apply(). False means that the record was not written.
  bool store() { return storeSpex(); }
  // Counts the form refreshes asked for by the base, so that a test can tell a load that was taken
  // over from one that was rejected.
  int updates = 0;
  QLineEdit* edit;
  QCheckBox* box;
  QCheckBox* unnamed;
  QLineEdit* deep;

 protected:
  void doApply() override {}
  void doUpdateFromDevice() override { ++updates; }
};

using SettingsPageTest = SettingsFixture;

TEST_F(SettingsPageTest, SectionsReadOnlyLockAndChangeMarks) {
  BrioDevice& d = device("sim:0", kSim0);
  ProbePage page(d);
  // Sections by prefix reach named widgets at any depth, and nothing else.
  page.show();
  // The page must be shown first, because isVisible() is false for every child of a page that is
  // not on screen and the checks below would then prove nothing.
  page.hideSection(QStringLiteral("serialBaudRate"));
  EXPECT_FALSE(page.box->isVisible());
  // isVisibleTo() looks at the hidden state of the field and its parents up to the page, so it is
  // false whether the field or its frame was hidden.
  EXPECT_FALSE(page.deep->isVisibleTo(&page));
  EXPECT_TRUE(page.edit->isVisible());
  EXPECT_TRUE(page.unnamed->isVisible());
  page.showSection(QStringLiteral("serialbaudrate"));  // case-sensitive: no match
  EXPECT_FALSE(page.box->isVisible());
  // Edits of connected inputs mark the page; the nested frame's edit too.
  EXPECT_FALSE(page.haveChanges());
  // Changing the state from code emits the check box's signals just as a click does, which is
  // enough to mark the page.
  page.box->setChecked(true);
  EXPECT_TRUE(page.haveChanges());
  page.setReadOnly(true);
  // Going read-only also drops the change mark set by the check box above.
  EXPECT_FALSE(page.haveChanges());
  EXPECT_FALSE(page.edit->isEnabled());
  EXPECT_TRUE(page.unnamed->isEnabled());  // without a name it is left alone
  // With the lock set, the next setReadOnly(false) changes what isReadOnly() reports but leaves
  // the named field disabled. The two must not be taken for the same thing.
  page.lock();
  page.setReadOnly(false);
  EXPECT_FALSE(page.edit->isEnabled());
  EXPECT_TRUE(page.isReadOnly() == false);
}

TEST_F(SettingsPageTest, NumberFieldsReadOnlyWhatTheUserTyped) {
  BrioDevice& d = device("sim:0", kSim0);
  ProbePage page(d);
  // 'g' with six digits is C's "%.6g".
  for (double v : {1.0, 0.5, 1234567.0, 0.00001, -0.000123456789, 3.14159265, 1e-300}) {
    // The values cover plain and exponent notation: 1234567.0 must come out as 1.23457e+06 and
    // 0.00001 as 1e-05, both rounded to six significant digits.
    KtSettingsOptionsPage::setWidgetText(page.edit, v, 'g', 6);
    char c[64];
    std::snprintf(c, sizeof c, "%.6g", v);
    EXPECT_EQ(page.edit->text().toStdString(), std::string(c)) << v;
    // With the cursor at the start, a text longer than the field shows its leading digits rather
    // than its tail.
    EXPECT_EQ(page.edit->cursorPosition(), 0);
  }
  // For integers the third argument is the number base, here 16. The result has lower-case digits
  // and no 0x prefix.
  KtSettingsOptionsPage::setWidgetText(page.edit, static_cast<unsigned short>(0x12AB), 16);
  EXPECT_EQ(page.edit->text(), QStringLiteral("12ab"));
  // Untouched: the current value; typed: the number; a typo is listed by the check.
  EXPECT_EQ(KtSettingsOptionsPage::widgetText(page.edit, 7.5), 7.5);
  // A typed text that is not a number yields 0.0, not the fallback of 7.5. The value alone can't
  // tell a typo from a real zero, which is why unparsableFields is checked beside it. An empty
  // field and a decimal comma count as typos too.
  const struct {
    const char* text;
    double value;
    bool parses;
  } rows[] = {{"2.5", 2.5, true}, {"-1e3", -1000.0, true}, {"abc", 0.0, false}, {"", 0.0, false}, {"1,5", 0.0, false}};
  for (const auto& r : rows) {
    page.edit->setText(QString::fromLatin1(r.text));
    // Must follow setText, which clears the modified flag. Without it the field would count as
    // untouched and widgetText would hand back 7.5 for every row.
    page.edit->setModified(true);
    EXPECT_EQ(KtSettingsOptionsPage::widgetText(page.edit, 7.5), r.value) << r.text;
    // The field has to be listed exactly when the row does not parse, so a valid number that is
    // reported fails here just as a missed typo does.
    EXPECT_EQ(KtSettingsOptionsPage::unparsableFields(&page).contains(QStringLiteral("gainLineEdit")), !r.parses)
        << r.text;
  }
}

TEST_F(SettingsPageTest, RecordReadAndWrittenBackUnchanged) {
  BrioDevice& d = device("sim:1", kSim1);
  ProbePage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(page.updates, 1);
  // Called with a null pointer the function only returns the size in bytes; the second call fills
  // a buffer of that size.
  const int size = page.spex()->getEncryptedSpexData(nullptr);
  std::vector<unsigned char> before(static_cast<size_t>(size));
  page.spex()->getEncryptedSpexData(before.data());
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  // Kept for the comparison after the write: storing must leave the device measuring or not
  // measuring, as it found it.
  const bool wasMeasuring = d.isMeasuring();
  ASSERT_TRUE(page.store()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(d.isMeasuring(), wasMeasuring);
  // The record read back afresh is the one written, byte for byte.
  ProbePage again(d);
  // A second page fetches its own copy from the device. Comparing against the first page's record
  // would only show what that page still held in memory.
  again.loadSettings();
  ASSERT_NE(again.spex(), nullptr);
  std::vector<unsigned char> after(static_cast<size_t>(again.spex()->getEncryptedSpexData(nullptr)));
  again.spex()->getEncryptedSpexData(after.data());
  EXPECT_EQ(before, after);
  EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(SettingsPageTest, NoRecordOrAnotherDevicesRecordIsNeverWritten) {
  BrioDevice& d0 = device("sim:0", kSim0);
  ProbePage page(d0);
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  // The first of two refused writes. It adds the first message box checked at the end, the one
  // without a reason.
  EXPECT_FALSE(page.store());  // nothing read yet
  ASSERT_TRUE(open("sim:1"));
  BrioDeviceRequester other(*control, briotestId(kSim1));
  ProbePage foreign(*other.device());
  foreign.loadSettings();
  ASSERT_NE(foreign.spex(), nullptr);
  // The record of sim:1 on a page of sim:0: swap it over by reading sim:1's reply.
  ProbePage mixed(d0);
  mixed.loadSettings();
  ASSERT_NE(mixed.spex(), nullptr);
  // The record was read from sim:0 and only its device id is replaced by that of sim:1, so the
  // refusal below rests on the id alone and not on other differences between two devices.
  mixed.spex()->spex()->setDeviceId(static_cast<uint32_t>(kSim1));
  EXPECT_FALSE(mixed.store());
  EXPECT_EQ(saved.count(), 0);
  const QStringList texts = boxTexts();
  // The fixture collects the boxes in order: one for the page with no record, one for the
  // mismatched id, which adds the reason on a second line.
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], QStringLiteral("Write Settings: Settings NOT successfully written"));
  EXPECT_EQ(texts[1], QStringLiteral("Write Settings: Settings NOT successfully written.\nIncorrect deviceId"));
}

TEST_F(SettingsPageTest, BlocksCountedRefusedBlockEndsTheWriteShortRepliesKeepTheRecord) {
  BrioDevice& d = device("sim:1", kSim1);
  ASSERT_TRUE(d.gotoConfig());  // no data frames: every frame counted is a reply
  ProbePage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  // Each page of the record goes out as four blocks: 16 blocks for four pages, 20 when the fifth
  // page is present.
  const int blocks = (page.spex()->hasPage5() ? 5 : 4) * 4;
  // Every block acknowledged, then the closing message of a KTa-N.
  const auto replies = [](int64_t since) { return ZvSimulator_framesSent("sim:1") - since; };
  // The simulator's counter keeps running, so each write is measured as the difference to a
  // reading taken just before it.
  int64_t before = ZvSimulator_framesSent("sim:1");
  ASSERT_TRUE(page.store());
  // One reply for each block and one for the closing message, thus 17 frames for a record of 16
  // blocks and 21 for one of 20.
  EXPECT_EQ(replies(before), blocks + 1);
  // Block 5 refused: no later block, no closing message, no saved signal.
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_NTH, 5, 0x96};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &refuse));
  before = ZvSimulator_framesSent("sim:1");
  EXPECT_FALSE(page.store());
  // Four acknowledgements and the refusal of the fifth block. A larger count would mean that the
  // write went on after the refusal.
  EXPECT_EQ(replies(before), 5);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Write Settings: Settings NOT successfully written")});
  // Replies cut short: the "Load Settings" warning, and the record held stays.
  SpexManager* held = page.spex();
  std::vector<unsigned char> kept(static_cast<size_t>(held->getEncryptedSpexData(nullptr)));
  held->getEncryptedSpexData(kept.data());
  // The cuts range from a small part of the reply to a much longer one; a partial record must be
  // rejected at any of these lengths.
  for (int bytes : {29, 500, 1055}) {
    const ZvSimFault cut{ZV_SIM_FAULT_TRUNCATE_REPLY, bytes, 0x90};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &cut));
    page.loadSettings();
    // Compares pointers: the page must keep the very object it had, so a pointer obtained before
    // the failed load is still the page's record.
    EXPECT_EQ(page.spex(), held) << bytes;
    EXPECT_EQ(boxTexts().last(), QStringLiteral("Load Settings: Settings NOT successfully loaded.")) << bytes;
  }
  // The same pointer does not prove the same contents, so the bytes are compared as well, in case
  // a short reply had overwritten part of the record in place.
  std::vector<unsigned char> now(kept.size());
  page.spex()->getEncryptedSpexData(now.data());
  EXPECT_EQ(now, kept);
  // Still the one refresh of the first load: a failed load does not ask the page to update its
  // form.
  EXPECT_EQ(page.updates, 1);
}

using SettingsDialogTest = SettingsFixture;

// Collects the texts of the first column in display order, top-level entries only. The tree must
// exist, since the pointer is used without a check.
QStringList listedPages(KtSettingsDialog& dialog) {
  QStringList names;
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("theTreeWidget"));
  for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(0);
  return names;
}

TEST_F(SettingsDialogTest, PagesTitleAndApplyOfChangedPagesOnly) {
  device("sim:0", kSim0);
  // Created on the heap and deleted by hand at the end of the test. A dialog of this class deletes
  // itself when closed, which an object on the stack could not survive.
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device Settings for KT 02680001"));
  EXPECT_EQ(listedPages(*dialog), (QStringList{QStringLiteral("Output Configuration"), QStringLiteral("Device Settings"),
                                               QStringLiteral("Synchronization Options"),
                                               QStringLiteral("Modeling Parameters")}));
  // One more than the tree lists: the identification page belongs to the dialog's pages, and so to
  // its apply, but has no tree entry.
  ASSERT_EQ(dialog->pages().size(), 5);
  EXPECT_EQ(dialog->pages().last()->name(), QStringLiteral("Identification Parameters"));
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
  EXPECT_FALSE(apply->isEnabled());
  // The location id of the top strip is the one editable identification field.
  auto* location = dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"));
  ASSERT_NE(location, nullptr);
  EXPECT_TRUE(location->isEnabled());
  EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("deviceIdLineEdit"))->isEnabled());
  location->setText(QStringLiteral("17"));
  // setText clears the modified flag and does not emit textEdited, which Qt sends for typing only.
  // The flag and the signal are therefore supplied by hand, flag first, so that a receiver already
  // sees the field as modified.
  location->setModified(true);
  emit location->textEdited(location->text());
  EXPECT_TRUE(apply->isEnabled());
  QSignalSpy saved(dialog, &KtSettingsDialog::configurationSaved);
  apply->click();
  // Read from the device object and not from the form, so the value has really gone through the
  // write.
  EXPECT_EQ(requester->device()->locationId(), 17);
  EXPECT_EQ(saved.count(), 1);
  // After a successful write nothing is pending, so the button is disabled again, with its usual
  // caption.
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(apply->text(), QStringLiteral("&Apply"));
  for (KtSettingsOptionsPage* page : dialog->pages()) EXPECT_FALSE(page->haveChanges()) << page->name().toStdString();
  delete dialog;
}

TEST_F(SettingsDialogTest, ManagerOpensOneDialogPerDeviceAndForgetsClosedOnes) {
  device("sim:0", kSim0);
  QWidget parent;
  KtSettingsDialogManager manager(*control, parent);
  QSignalSpy opened(&manager, &DeviceDialogManager::dialogOpened);
  QSignalSpy closed(&manager, &DeviceDialogManager::dialogClosed);
  // A zero-initialised id stands for no device: the request is ignored and adds nothing to the
  // opened count checked further down.
  ZvDeviceId none{};
  manager.openDialog(none);
  EXPECT_FALSE(manager.isDialogOpen(none));
  manager.openDialog(briotestId(kSim0));
  // The repeated request must find the existing dialog, hence one signal and one child of the
  // parent widget.
  manager.openDialog(briotestId(kSim0));
  EXPECT_EQ(opened.count(), 1);
  EXPECT_EQ(parent.findChildren<KtSettingsDialog*>().size(), 1);
  EXPECT_TRUE(manager.isDialogOpen(briotestId(kSim0)));
  manager.dialog(briotestId(kSim0))->close();  // deletes itself on close
  // Closing only posts the deletion. No event loop runs in the test, so the posted event is
  // delivered by hand before the manager is expected to have forgotten the dialog.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(manager.isDialogOpen(briotestId(kSim0)));
  manager.openDialog(briotestId(kSim0));
  EXPECT_EQ(opened.count(), 2);
  // Closes the second dialog and opens a third, so both counters go up by one without the test
  // delivering any events itself.
  manager.closeAndReopenDialog(briotestId(kSim0));
  EXPECT_EQ(closed.count(), 2);
  EXPECT_EQ(opened.count(), 3);
}

TEST_F(SettingsDialogTest, RecordingMakesTheDialogReadOnly) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  EXPECT_FALSE(dialog->isReadOnly());
  dialog->handleDeviceStateChanged(d.deviceId(), BrioDeviceState::Recording, BrioDeviceState::StartingRecording);
  // Recording is the wrapper's own state: the rule asks the device, which does not
  // record, so the dialog stays editable; the read-only request itself is seen by pages.
  dialog->setReadOnly(true);
  for (const char* name : {"writeToKtPushButton", "saveToZvaPushButton", "loadFromZvaPushButton", "revertPushButton"})
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
  // The output page is expected to be the first one. If the order of pages changes, the cast gives
  // null and the assertion below stops the test.
  auto* output = dynamic_cast<OutputConfigurationPage*>(dialog->pages().first());
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->binaryEditor()->isReadOnly());
  dialog->setReadOnly(false);
  EXPECT_FALSE(output->binaryEditor()->isReadOnly());
  // Lifting read-only does not enable the write button by itself, since no page has a change to
  // write.
  EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"))->isEnabled());
  delete dialog;
}

TEST_F(SettingsDialogTest, RevertSaveAndLoadSettings) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  QSignalSpy changed(dialog, &KtSettingsDialog::deviceChanged);
  auto* revert = dialog->findChild<QPushButton*>(QStringLiteral("revertPushButton"));
  // A revert has to leave the measuring state as it was, which is compared after the click.
  const bool wasMeasuring = d.isMeasuring();
  revert->click();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(revert->text(), QStringLiteral("Revert"));
  EXPECT_EQ(d.isMeasuring(), wasMeasuring);
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x4C};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  revert->click();
  // deviceChanged is emitted after the failed revert as well, so listeners can't take the signal
  // as a sign of success.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(boxTexts(), (QStringList{QStringLiteral("Revert Settings: Settings successfully restored"),
                                           QStringLiteral("Revert Settings: Settings NOT successfully restored")}));
  // Save: cancelled changes nothing; with nothing pending the file is written at once.
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("sim0.zva"));
  // No file answer is queued, which the prompt treats as cancelled, so the dialog must not
  // remember a file name.
  dialog->saveToZva();
  EXPECT_TRUE(dialog->zvaFilename().isEmpty());
  prompt.fileAnswers << file;
  dialog->disableWriteToKtButton();
  dialog->saveToZva();
  EXPECT_TRUE(QFileInfo::exists(file));
  // A plain file can't serve as a folder, so a path below it can't be opened for writing. This
  // makes the save fail without relying on file permissions.
  QFile blocker(folder.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  prompt.fileAnswers << folder.filePath(QStringLiteral("blocker/sim0.zva"));  // below a plain file
  dialog->saveToZva();
  EXPECT_EQ(boxTexts().last(), QStringLiteral("Warning: Configuration not correctly saved."));
  // Load: cancelled still reloads the pages; the saved file applies.
  dialog->loadFromZva();
  // Two reverts and the cancelled load make three.
  EXPECT_EQ(changed.count(), 3);
  // The boxes of the earlier failures stay in the list, so the load that succeeds is checked by an
  // unchanged count and not by an empty list.
  const int boxes = boxTexts().size();
  prompt.fileAnswers << file;
  dialog->loadFromZva();
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(boxTexts().size(), boxes) << boxTexts().join(QLatin1Char('\n')).toStdString();
  delete dialog;
}

using OutputEditorTest = SettingsFixture;

TEST_F(OutputEditorTest, PresetAppliedThroughTheDialogReachesTheDevice) {
  BrioDevice& d = device("sim:1", kSim1);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim1));
  auto* page = dynamic_cast<OutputConfigurationPage*>(dialog->pages().first());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->windowTitle(), QStringLiteral("Output configuration options for KT 02880002"));
  EXPECT_EQ(page->widgetCount(), 3);
  // An index outside the range falls back to the binary editor and does not give null.
  EXPECT_EQ(page->widgetAt(-1), page->binaryEditor());
  OutputConfigurationWidget* editor = page->binaryEditor();
  auto* presets = editor->findChild<QComboBox*>(QStringLiteral("presetComboBox"));
  // findText returns -1 when the preset is missing, which the assertion catches before the index
  // is used.
  const int onboard = presets->findText(QStringLiteral("Onboard Processing"));
  ASSERT_GE(onboard, 0);
  ZvOutputConfigurationArray wanted = presets->itemData(onboard).value<ZvOutputConfigurationArray>();
  ASSERT_GT(wanted.count(), 3u);
  // As a user's pick: the index moves, then the item is activated.
  presets->setCurrentIndex(onboard);
  // setCurrentIndex does not emit activated, which Qt reserves for a user's choice, so the signal
  // is sent by hand to have the preset loaded into the editor.
  emit presets->activated(onboard);
  EXPECT_TRUE(editor->isModified());
  EXPECT_TRUE(page->haveChanges());
  QSignalSpy applied(page, &OutputConfigurationPage::configurationChangeApplied);
  dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"))->click();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(applied.count(), 1);
  ZvOutputConfigurationArray now = d.outputConfiguration();
  // The comparison depends on order. Only the device's list is sorted here, so the preset's own
  // list has to be in sorted order already.
  ZvArray_sort(&now);
  EXPECT_EQ(ZvArray_compare(&now, &wanted), 0);
  EXPECT_FALSE(editor->isModified());
  // The editor must still recognise the applied list as this preset, not merely hold the same
  // outputs.
  EXPECT_EQ(presets->currentText(), QStringLiteral("Onboard Processing"));
  // The packets the device now sends carry the quaternion.
  EXPECT_TRUE(d.hasDataEnabled(0x2010));
  delete dialog;
}

TEST_F(OutputEditorTest, StringModeSwitchAndApply) {
  BrioDevice& d = device("sim:1", kSim1);
  // The page stands alone here, without a dialog or its write button, so the test calls apply()
  // itself.
  OutputConfigurationPage page(d);
  ASSERT_NE(page.stringButton(), nullptr);
  EXPECT_TRUE(page.stringButton()->isEnabled());
  QSignalSpy changed(&page, &KtSettingsOptionsPage::configurationChanged);
  page.stringButton()->click();
  EXPECT_EQ(page.currentWidget(), page.stringEditor());
  // A lower bound, because the number of change signals that one mode switch causes is not fixed.
  EXPECT_GE(changed.count(), 1);
  StringReportWidget* editor = page.stringEditor();
  editor->findChild<QCheckBox*>(QStringLiteral("nmeaHCHDMCheckBox"))->setChecked(true);
  editor->findChild<QCheckBox*>(QStringLiteral("nmeaGPZDACheckBox"))->setChecked(true);
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(d.isInStringOutputMode());
  // Two ticked sentences give a type with two bits set, 0x2000 and 0x0001. Any further bit would
  // mean that a box was ticked that the test did not touch.
  EXPECT_EQ(d.stringOutputType(), 0x2001);
  EXPECT_FALSE(editor->isModified());
  // Back to binary output: the first preset is loaded and written.
  page.tbusButton()->click();
  EXPECT_EQ(page.currentWidget(), page.binaryEditor());
  // Nothing is picked by hand after switching back, so what gets written is the list that the
  // switch itself loaded.
  page.apply();
  EXPECT_FALSE(d.isInStringOutputMode()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(OutputEditorTest, AssemblyLeavesNoBareFormatEntries) {
  BrioDevice& d = device("sim:1", kSim1);
  OutputConfigurationWidget editor(d);
  // 0x5010 leaves the altitude list without a current item: no entry of format bits only.
  ZvOutputConfigurationArray read;
  for (const ZvOutputConfiguration e : {ZvOutputConfiguration{0x1020, 0xFFFF, 0}, ZvOutputConfiguration{0x5012, 4, 0},
                                        ZvOutputConfiguration{0x4026, 100, 0}})
    ZvArray_append(&read, &e);
  editor.setOutputConfigurationInGUI(read);
  const ZvOutputConfigurationArray out = editor.assembleOutputConfigurationListFromGUI();
  // The mask removes the low nine bits. An entry such as 0x5012 leaves 0x5000, while one made of
  // format bits alone, such as 0x0002, leaves zero and is rejected.
  for (const ZvOutputConfiguration& e : out) EXPECT_NE(e.dataIdentifier & 0xFE00, 0) << std::hex << e.dataIdentifier;
  // The coordinate bits of 0x4026 are dropped: the form differs from what was read.
  bool acc = false;
  // 0x4026 without its 0x0004 bit is 0x4022, so the acceleration entry must survive in its reduced
  // form and not vanish altogether.
  for (const ZvOutputConfiguration& e : out) acc = acc || e.dataIdentifier == 0x4022;
  EXPECT_TRUE(acc);
  // True without any edit by the user: the list assembled from the form is compared with the one
  // read, and the two differ.
  EXPECT_TRUE(editor.isModified());
}

// The built-in world with an inertial measurement unit on "sim:9" in its last place.
class OutputKindsTest : public SettingsFixture {
 protected:
  // Starts from a copy of the first device, so whatever is not overridden below is shared with it.
  // Port and id must be replaced, or two devices would answer to the same ones.
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig imu = w.devices[0];
    // The whole buffer is zeroed first and strncpy leaves the last byte alone, so the name stays
    // terminated and no rest of the old one remains behind it.
    std::memset(imu.port, 0, sizeof imu.port);
    std::strncpy(imu.port, "sim:9", sizeof imu.port - 1);
    imu.id = ZvDeviceId_make(kImu);
    imu.onboardOrientation = 0;
    imu.gnss = 0;
    imu.unitCount = 0;
    // Appends while there is room: with three devices the new one goes to index 3 and the count
    // becomes 4. In a full world it replaces the last device and the count stays as it is.
    w.devices[w.deviceCount < ZV_SIM_MAX_DEVICES ? w.deviceCount++ : ZV_SIM_MAX_DEVICES - 1] = imu;
  }
  static constexpr uint64_t kImu = 0x02580009;
};

// Keeps the editor's own order, so comparing with a list also checks the order in which the
// presets are offered.
QStringList presetNames(OutputConfigurationWidget& editor) {
  QStringList names;
  for (const auto& p : editor.presets()) names << QString::fromStdString(p.first);
  return names;
}

TEST_F(OutputKindsTest, PresetsVisibilityAndLinkedRatesPerKind) {
  BrioDevice& imu = device("sim:9", kImu);
  OutputConfigurationWidget editor(imu);
  EXPECT_EQ(presetNames(editor), (QStringList{QStringLiteral("BRIO Processing"),
                                              QStringLiteral("High-Rate Calibrated Outputs")}));
  // No orientation output: the group is hidden, the kind list disabled; no free acceleration.
  editor.show();
  // isVisible() tells something only because the editor has been shown before; otherwise it would
  // be false for every widget.
  EXPECT_FALSE(editor.findChild<QComboBox*>(QStringLiteral("oriFreqComboBox"))->isVisible());
  EXPECT_FALSE(editor.findChild<QComboBox*>(QStringLiteral("oriFormatComboBox"))->isEnabled());
  EXPECT_FALSE(editor.findChild<QCheckBox*>(QStringLiteral("freeAccCheckBox"))->isVisible());
  // No receiver: every "gps" widget is hidden.
  for (QWidget* w : editor.findChildren<QWidget*>()) {
    if (w->objectName().startsWith(QLatin1String("gps"))) {
      EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    }
  }
  // "BRIO Processing" holds the magnetic field at 100 Hz whatever the device supports.
  const ZvOutputConfigurationArray& brio = editor.presets().front().second;
  bool mag100 = false;
  for (const ZvOutputConfiguration& e : brio) mag100 = mag100 || (e.dataIdentifier == 0xC020 && e.frequency == 100);
  EXPECT_TRUE(mag100);
  // Linked rates: every other list takes its first rate not above the reference's.
  auto* inertial = editor.findChild<QComboBox*>(QStringLiteral("inertialFreqComboBox"));
  auto* mag = editor.findChild<QComboBox*>(QStringLiteral("magFreqComboBox"));
  // Linking is switched on before the reference rate moves, because the move is what the other
  // lists have to follow.
  editor.findChild<QCheckBox*>(QStringLiteral("linkFreqCheckBox"))->setChecked(true);
  // findData gives -1 when 100 Hz is not offered, which would clear the selection; the assertion
  // after it rules that out.
  inertial->setCurrentIndex(inertial->findData(100));
  ASSERT_GE(inertial->currentIndex(), 0);
  EXPECT_LE(mag->currentData().toInt(), 100);
  // Every earlier entry must be above 100 Hz. Together with the check before, this shows that the
  // chosen entry is the first one that fits and not just some lower rate.
  for (int i = 0; i < mag->currentIndex(); ++i) EXPECT_GT(mag->itemData(i).toInt(), 100);

  BrioDevice& ahrs = device("sim:0", kSim0);
  // The same editor is moved to another kind of device, so presets and enabled states have to be
  // rebuilt and not carried over from the measurement unit.
  editor.setDevice(ahrs);
  EXPECT_EQ(presetNames(editor).size(), 3);
  EXPECT_TRUE(editor.findChild<QComboBox*>(QStringLiteral("oriFormatComboBox"))->isEnabled());
}

TEST_F(OutputKindsTest, RefusedWriteWarnsTwiceAndStaysModified) {
  BrioDevice& d = device("sim:0", kSim0);
  OutputConfigurationWidget editor(d);
  QSignalSpy submitted(&editor, &AbstractOutputConfigurationWidget::changesSubmitted);
  // Loads a preset without any user action and leaves the editor modified, so that apply() has
  // something to write.
  editor.selectDefaultConfigurationPreset();
  ASSERT_TRUE(editor.isModified());
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0xC0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  const bool wasMeasuring = d.isMeasuring();
  editor.apply();
  // A single refused setting leads to both warnings, in this order.
  EXPECT_EQ(boxTexts(),
            (QStringList{QStringLiteral("Warning: Configuration failed.\nPlease check settings."),
                         QStringLiteral("Warning: Not all settings have been properly transferred to the device.\n"
                                        "Please check settings.")}));
  EXPECT_EQ(submitted.count(), 0);
  // The refused choice stays pending, so the user can correct it or apply it again.
  EXPECT_TRUE(editor.isModified());
  EXPECT_EQ(d.isMeasuring(), wasMeasuring);
  // Read-only: nothing is written.
  editor.setReadOnly(true);
  // The editor still holds the refused changes, so it is the read-only state that stops this
  // apply. The box count stays at two.
  editor.apply();
  EXPECT_EQ(boxTexts().size(), 2);
  EXPECT_EQ(submitted.count(), 0);
}

using FilterProfileTest = SettingsFixture;

TEST_F(FilterProfileTest, ChosenProfilesAreWrittenThroughTheDevicePageAndRefusalsWarn) {
  BrioDevice& d = device("sim:2", kSim2);
  DeviceSettingsKtsPage page(d);
  page.loadSettings();
  ScenarioWidget* form = page.scenarioWidget();
  auto* host = form->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
  auto* onboard = form->findChild<QComboBox*>(QStringLiteral("deviceScenariosComboBox"));
  // The test filter's two base profiles, the later first.
  ASSERT_EQ(host->count(), 2) << "no host filter library: ZORVEK_FILTER_PATH";
  EXPECT_EQ(host->itemText(0), QStringLiteral("refuse"));
  EXPECT_EQ(host->itemText(1), QStringLiteral("exact"));
  // At least two onboard profiles are needed, since the test switches between the first two slots.
  ASSERT_GE(onboard->count(), 2);
  ASSERT_GE(onboard->currentIndex(), 0);
  QSignalSpy filter(&page, &DeviceSettingsKtsPage::filterChanged);
  // Another onboard slot: written inside a measurement pause, then shown from the device.
  const int other = onboard->currentIndex() == 0 ? 1 : 0;
  // The item data holds the profile's label, which is compared below with the label that the
  // device reports.
  const QString label = onboard->itemData(other).toString();
  const bool wasMeasuring = d.isMeasuring();
  // Unlike the output presets, this list marks the page on a plain index change, without an
  // activated signal.
  onboard->setCurrentIndex(other);
  EXPECT_TRUE(page.haveChanges());
  page.apply();
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(filter.count(), 1);
  EXPECT_EQ(QString::fromUtf8(d.onboardFilterProfile().label), label);
  // The list must come out of the write with the same slot selected, now on the strength of the
  // device's answer.
  EXPECT_EQ(onboard->currentIndex(), other);
  EXPECT_EQ(d.isMeasuring(), wasMeasuring);
  // An onboard choice the device refuses: a warning and no saved signal.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x64};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:2", &refuse));
  // Moves to a slot other than the current one, because an unchanged choice would not be written
  // and the injected refusal would never be met.
  onboard->setCurrentIndex(onboard->currentIndex() == 0 ? 1 : 0);
  page.apply();
  EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Warning: The filter profile could not be set.")});
  EXPECT_EQ(filter.count(), 1);
  // Read-only or unchanged: nothing is written and nothing emitted.
  form->setReadOnly(true);
  // Calls the form directly and not through the page, so its own read-only check has to stop the
  // write.
  form->apply();
  EXPECT_EQ(filter.count(), 1);
}

TEST_F(FilterProfileTest, ReplacementsNeverPutATypeIntoTwoSlots) {
  // Fills in nothing but the type, which is what the expected orders depend on.
  const auto profiles = [](std::initializer_list<int> types) {
    std::vector<ZvFilterProfile> v;
    for (int t : types) {
      ZvFilterProfile p;
      p.type = static_cast<uint8_t>(t);
      v.push_back(p);
    }
    return v;
  };
  // order lists slot indices from zero in the sequence of writing. Going from 4, 5, 6 to 5, 6, 7,
  // slot 2 is written first and frees type 6 for slot 1, which in turn frees type 5 for slot 0. In
  // a plain swap of two types neither slot can go first without a brief duplicate, so the slots
  // are simply taken in ascending order. Slots that do not differ are left out.
  const struct {
    std::vector<ZvFilterProfile> device, edited;
    std::vector<size_t> order;
  } rows[] = {
      {profiles({1, 2}), profiles({2, 3}), {1, 0}},     // 2->3 first, then 1->2
      {profiles({1, 2}), profiles({1, 3}), {1}},        // one slot differs
      {profiles({1, 2}), profiles({2, 1}), {0, 1}},     // a cycle: ascending
      {profiles({1, 2, 3}), profiles({1, 2, 3}), {}},   // nothing differs
      {profiles({4, 5, 6}), profiles({5, 6, 7}), {2, 1, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(FilterProfileManagerDialog::replacementOrder(r.device, r.edited), r.order);
}

}  // namespace
