// The commands of the device settings dialog over the simulator: Apply's page order,
// Revert's pause, Save and Load Settings with their failures, and the device closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <exception>
#include <functional>

#include "devicedialogmanager.h"
#include "dialogmanager_test_helpers.h"
#include "ktsettingsdialog.h"
#include "ktsettingsoptionspage.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "record_test_helpers.h"
#include "settings_test_helpers.h"
#include "zorvek_settings.h"

namespace {

// Index of the first line at or after from that starts with prefix; -1 for none.
int lineStarting(const QStringList& log, const QString& prefix, int from = 0) {
  // Callers compare these indexes to prove an order, and -1 sorts before every real index. A test
  // therefore checks the earlier line with EXPECT_GE(..., 0) first; otherwise a missing first line
  // would pass EXPECT_GT against the second one.
  for (int i = from; i < log.size(); ++i)
    if (log[i].startsWith(prefix)) return i;
  return -1;
}

// Imitates a user's edit. QLineEdit::setText neither emits textEdited nor leaves the modified flag
// set, it clears it, so the flag has to be set after the text and the signal emitted by hand. The
// ASSERT leaves only this helper, not the calling test.
void typeLocation(KtSettingsDialog& dialog, int value) {
  auto* location = dialog.findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"));
  ASSERT_NE(location, nullptr);
  location->setText(QString::number(value));
  location->setModified(true);
  emit location->textEdited(location->text());
}

// The value under name of a configuration file, read with the settings file reader.
QString zvaText(const QString& file, const char* name) {
  // A new reader for each call, so a value from an earlier file cannot answer. The two failures
  // come back as marker texts, which differ from every expected value and show in the failed
  // comparison which step went wrong.
  zorvek::SettingsFile t;
  if (t.readZva(ZvString(file.toUtf8().constData()), "", "") != ZV_RESULT_OK) return QStringLiteral("<unread>");
  zorvek::Variant v;
  if (t.getSetting(name, v) != ZV_RESULT_OK) return QStringLiteral("<absent>");
  // The text form is tried first, and a variant that throws on it is read as an integer. A
  // location of 44 thus compares as "44" whichever way the file holds it.
  try {
    return QString::fromStdString(v.toStdString());
  } catch (const std::exception&) {
    return QString::number(v.toInt64());  // a number
  }
}

// Looks the button up by its object name and gives null when there is none. The tests use the
// result at once, so a renamed button in the form has to be renamed here too.
QPushButton* button(KtSettingsDialog& dialog, const char* name) {
  return dialog.findChild<QPushButton*>(QLatin1String(name));
}

using DialogCommandTest = SettingsFixture;

TEST_F(DialogCommandTest, ApplyWritesOnlyTheChangedPagesInTheDialogsOrder) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  KtSettingsOptionsPage* sync = nullptr;
  for (KtSettingsOptionsPage* p : dialog->pages())
    if (p->name() == QLatin1String("Synchronization Options")) sync = p;
  ASSERT_NE(sync, nullptr);
  // The identification strip (applied last) and the synchronisation page change.
  typeLocation(*dialog, 31);
  // Adding an entry is the quickest way to give this page a pending change; the ASSERT below makes
  // sure the click really had that effect before the test relies on it.
  sync->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  ASSERT_TRUE(sync->haveChanges());
  // The precondition of the negative checks further down: if another page had a change of its own,
  // a write from it would say nothing about Apply.
  for (KtSettingsOptionsPage* p : dialog->pages())
    if (p != sync && p->name() != QLatin1String("Identification Parameters")) {
      EXPECT_FALSE(p->haveChanges());
    }
  // Opening the dialog and adding the entry have already talked to the device. Clearing here
  // leaves only the traffic of Apply in the log.
  ZvSimulator_clearCallLog();
  button(*dialog, "writeToKtPushButton")->click();
  const QStringList log = simulatorCallLog();
  // The blank at the end of the prefix closes the function name, so a longer name that begins the
  // same way does not match.
  const int syncWrite = lineStarting(log, QStringLiteral("ZvDevice_setSyncSettings "));
  const int locationWrite = lineStarting(log, QStringLiteral("ZvDevice_setLocationId "));
  EXPECT_GE(syncWrite, 0) << log.join(QLatin1Char('\n')).toStdString();
  EXPECT_GT(locationWrite, syncWrite);
  // Nothing of the unchanged pages: no output configuration, no record blocks.
  EXPECT_EQ(lineStarting(log, QStringLiteral("ZvDevice_setOutputConfiguration ")), -1);
  EXPECT_EQ(log.filter(QStringLiteral("received 0x96")).size(), 0);
  EXPECT_EQ(d.locationId(), 31);
  // With both changed pages applied no change is pending, and the button that offers Apply goes
  // back to disabled.
  EXPECT_FALSE(button(*dialog, "writeToKtPushButton")->isEnabled());
  delete dialog;
}

TEST_F(DialogCommandTest, RevertPausesMeasurementAndReloadsEveryPage) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  // The device must be measuring before Revert, or there would be no pause and no resumption to
  // look for. The second row relies on the first having left it measuring again.
  ASSERT_TRUE(d.gotoMeasurement());
  const struct {
    bool refused;
    const char* box;
  } rows[] = {{false, "Revert Settings: Settings successfully restored"},
              {true, "Revert Settings: Settings NOT successfully restored"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.box);
    // The refusal is set up only for the second row, so the first one runs on a device without a
    // fault.
    if (r.refused) {
      const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x4C};
      ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
    }
    // A new spy for each row starts at 0, so the count of 1 holds for the successful and for the
    // refused restore alike.
    QSignalSpy changed(dialog, &KtSettingsDialog::deviceChanged);
    ZvSimulator_clearCallLog();
    button(*dialog, "revertPushButton")->click();
    const QStringList log = simulatorCallLog();
    EXPECT_EQ(boxTexts().last(), QLatin1String(r.box));
    EXPECT_EQ(changed.count(), 1);
    // Paused before the restore, measuring again after the pages reloaded.
    const int pause = lineStarting(log, QStringLiteral("ZvDevice_gotoConfig "));
    const int restore = lineStarting(log, QStringLiteral("ZvDevice_restoreFactoryDefaults "));
    EXPECT_GE(pause, 0) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(restore, pause);
    int resume = -1;
    // Searched from the end, so this is the last switch to measurement. The loop stops at its
    // first hit, because resume is then no longer negative.
    for (int i = log.size() - 1; i >= 0 && resume < 0; --i)
      if (log[i].startsWith(QLatin1String("ZvDevice_gotoMeasurement "))) resume = i;
    EXPECT_GT(resume, restore);
    // Every page read the record again after the restore.
    int reads = 0;
    // Each comparison adds 0 or 1, so this counts the exact request line from the restore onwards.
    // The check is a lower bound: one read for each page is required, more are allowed.
    for (int i = restore; i < log.size(); ++i) reads += log[i] == QLatin1String("sim:0 received 0x90 data 00 FF");
    EXPECT_GE(reads, dialog->pages().size()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(d.isMeasuring());
    // Checked after both rows: a refused restore also has to leave the button with its normal
    // text.
    EXPECT_EQ(button(*dialog, "revertPushButton")->text(), QStringLiteral("Revert"));
  }
  delete dialog;
}

TEST_F(DialogCommandTest, SaveSettingsAppliesPendingChangesFirstAndOnlyOnce) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  QTemporaryDir folder;
  // No change pending: the file at once, holding the device's settings.
  const QString plain = folder.filePath(QStringLiteral("plain.zva"));
  // The answer is queued before the call because saveToZva asks for the file name while it runs.
  prompt.fileAnswers << plain;
  dialog->saveToZva();
  ASSERT_TRUE(QFileInfo::exists(plain));
  EXPECT_EQ(zvaText(plain, "device.location"), QString::number(d.locationId()));
  // The leading zero shows that the id is held as text; the integer path of zvaText would have
  // dropped it.
  EXPECT_EQ(zvaText(plain, "device.id"), QStringLiteral("02680001"));
  // A change pending: the page is applied first, so the file holds the new value.
  typeLocation(*dialog, 44);
  const QString pending = folder.filePath(QStringLiteral("pending.zva"));
  prompt.fileAnswers << pending;
  dialog->saveToZva();
  // Both sides are checked: the device proves that the page was applied, the file below that it
  // was written after that and not before.
  EXPECT_EQ(d.locationId(), 44);
  EXPECT_EQ(zvaText(pending, "device.location"), QStringLiteral("44"));
  EXPECT_FALSE(button(*dialog, "writeToKtPushButton")->isEnabled());
  // A later Apply does not create the file again.
  ASSERT_TRUE(QFile::remove(pending));
  // A value other than the 44 already applied, so that there is a real change for Apply to write.
  typeLocation(*dialog, 45);
  button(*dialog, "writeToKtPushButton")->click();
  EXPECT_EQ(d.locationId(), 45);
  EXPECT_FALSE(QFileInfo::exists(pending));
  // A folder that cannot be made (the settings writer makes missing ones): below a file.
  QFile blocker(folder.filePath(QStringLiteral("blocker")));
  // Opening for writing creates the file, and a path that leads through a plain file cannot become
  // a folder.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  prompt.fileAnswers << folder.filePath(QStringLiteral("blocker/folder/x.zva"));
  dialog->saveToZva();
  EXPECT_EQ(boxTexts().last(), QStringLiteral("Warning: Configuration not correctly saved."));
  delete dialog;
}

TEST_F(DialogCommandTest, LoadSettingsClaimsSuccessOnlyWhenTheFileApplied) {
  BrioDevice& d0 = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  QTemporaryDir folder;
  // A file of sim:1, a device of another type.
  BrioDevice& d1 = device("sim:1", kSim1);
  const QString other = folder.filePath(QStringLiteral("other.zva"));
  // createConfigFile returns a result code, 0 for success, while setLocationId returns true for
  // it; hence the two forms of ASSERT here.
  ASSERT_EQ(d1.createConfigFile(ZvString(other.toUtf8().constData())), 0);
  const QString own = folder.filePath(QStringLiteral("own.zva"));
  ASSERT_TRUE(d0.setLocationId(17));
  ASSERT_EQ(d0.createConfigFile(ZvString(own.toUtf8().constData())), 0);
  // The file own.zva holds 17. Moving the device on to 23 means that the 17 expected at the end
  // can only come from loading that file.
  ASSERT_TRUE(d0.setLocationId(23));

  const QString reScan = QStringLiteral("A re-scan may be necessary.");
  const struct {
    const char* what;
    QString file;
    int refuse;  // a message id refused during the load; -1: none
    QStringList boxes;
  } rows[] = {
      // Another type's file, and the refresh's identity request refused as well.
      {"other type, refresh refused", other, 0x00,
       {"Warning: Configuration not correctly applied.", "Warning: Failed to update device information."}},
      {"configuration mode refused", own, 0x30,
       {"Warning: Configuration not correctly applied.",
        "Warning: Failed to set device to config mode and update device information."}},
      {"good file", own, -1, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The prompt keeps its calls over all rows. Remembering the count here lets the row look only
    // at the calls it caused itself.
    const int before = static_cast<int>(prompt.calls().size());
    // The good row passes -1 and so refuses nothing; the same injection can run for all rows
    // without a special case.
    const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, r.refuse};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
    QSignalSpy changed(dialog, &KtSettingsDialog::deviceChanged);
    prompt.fileAnswers << r.file;
    dialog->loadFromZva();
    // Lifted before the checks, so the refusal covers the load alone and does not reach into the
    // next row.
    const ZvSimFault lift{ZV_SIM_FAULT_REFUSE_SETTING, 0, -1};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &lift));
    // The signal comes once for each load, whether the file was applied or not.
    EXPECT_EQ(changed.count(), 1);
    QStringList boxes, informative;
    const auto calls = prompt.calls();
    // The calls include the question for the file name as well as the message boxes, so only those
    // of kind "box" are compared, as title and text joined by a colon.
    for (size_t i = static_cast<size_t>(before); i < calls.size(); ++i)
      if (calls[i].kind == QLatin1String("box")) {
        boxes << calls[i].title + QLatin1String(": ") + calls[i].text;
        informative << calls[i].informative;
      }
    EXPECT_EQ(boxes, r.boxes);
    // The second box does not claim the failed file applied.
    if (boxes.size() == 2) {
      // Only the two failing rows have a second box. The good row has none, and last() must not be
      // called on an empty list.
      EXPECT_EQ(informative.last(), reScan);
    }
  }
  // The good file made the device's settings the file's.
  EXPECT_EQ(d0.locationId(), 17);
  // Cancelled: still every page reloads.
  QSignalSpy changed(dialog, &KtSettingsDialog::deviceChanged);
  // Each row has used up its queued answer, so the question for a file gets none here, which
  // counts as cancelling.
  dialog->loadFromZva();
  EXPECT_EQ(changed.count(), 1);
  delete dialog;
}

TEST_F(DialogCommandTest, ClosingTheDeviceEndsTheDialogWithZero) {
  device("sim:0", kSim0);
  // The dialog deletes itself when its device goes. The QPointer turns null at that moment, which
  // gives the test something to wait for without touching a deleted object.
  QPointer<KtSettingsDialog> dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  dialog->show();
  QSignalSpy finished(dialog.data(), &QDialog::finished);
  requester.reset();
  const ZvDeviceId id = briotestId(kSim0);
  ASSERT_TRUE(ZvControl_closePort(control->zvControl(), &id));
  ASSERT_TRUE(briotestWait([&] { return dialog.isNull(); }));
  // The spy is an object of its own and keeps what it recorded after the dialog is gone, so the
  // signal can still be examined here.
  ASSERT_EQ(finished.count(), 1);
  // 0 is QDialog::Rejected: the dialog ends as if it had been cancelled.
  EXPECT_EQ(finished.first().first().toInt(), 0);
}

TEST_F(DialogCommandTest, LocationIdAppliedShowsOnReopeningAndNothingElseChanges) {
  BrioDevice& d = device("sim:1", kSim1);
  // The record, the output configuration and the synchronisation settings are taken before the
  // dialog exists, so a change made merely by opening it would show as well.
  RecordWriter record(d);
  const std::vector<unsigned char> before = record.plain();
  const ZvOutputConfigurationArray output = d.outputConfiguration();
  const ZvSyncSettingArray sync = d.syncSettings();
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim1));
  typeLocation(*dialog, 12);
  ZvSimulator_clearCallLog();
  button(*dialog, "writeToKtPushButton")->click();
  // The first dialog is gone before the second is made, so the 12 found below was loaded anew and
  // is not the text typed into the old field.
  delete dialog;
  EXPECT_GE(lineStarting(simulatorCallLog(), QStringLiteral("ZvDevice_setLocationId ")), 0);
  dialog = new KtSettingsDialog(*control, briotestId(kSim1));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"))->text(), QStringLiteral("12"));
  delete dialog;
  EXPECT_EQ(record.plain(), before);
  // The comparison takes pointers, so the returned array needs a variable whose address can be
  // passed. A result of 0 means equal.
  ZvOutputConfigurationArray now = d.outputConfiguration();
  EXPECT_EQ(ZvArray_compare(&now, &output), 0);
  ZvSyncSettingArray syncNow = d.syncSettings();
  EXPECT_EQ(ZvArray_compare(&syncNow, &sync), 0);
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DialogCommandTest, ManagerStepsAndRelayedSignals) {
  device("sim:0", kSim0);
  // Declared before the manager and therefore destroyed after it.
  QWidget parent;
  CountingManager manager(*control, parent);
  QSignalSpy opened(&manager, &DeviceDialogManager::dialogOpened);
  QSignalSpy closed(&manager, &DeviceDialogManager::dialogClosed);
  QSignalSpy activated(&manager, &DeviceDialogManager::dialogActivated);
  const ZvDeviceId invalid{}, id = briotestId(kSim0);
  // The counts are running totals, not counts for one step. "close and reopen" goes from 2 opened
  // and 1 closed to 3 and 2: one of each. The steps also build on each other's state, so their
  // order matters.
  const struct {
    const char* step;
    std::function<void()> run;
    int opened, closed, activated, activations;
    bool open;
  } steps[] = {
      {"open an invalid id", [&] { manager.openDialog(invalid); }, 0, 0, 0, 0, false},
      {"close an invalid id", [&] { manager.closeDialog(invalid); }, 0, 0, 0, 0, false},
      {"close without a dialog", [&] { manager.closeDialog(id); }, 0, 0, 0, 0, false},
      {"close and reopen without a dialog", [&] { manager.closeAndReopenDialog(id); }, 0, 0, 0, 0, false},
      {"open", [&] { manager.openDialog(id); }, 1, 0, 0, 0, true},
      {"open again, not the active window", [&] { manager.openDialog(id); }, 1, 0, 1, 1, true},
      {"open again, the active window",
       [&] {
         // With the dialog already the active window, opening it again must neither signal nor
         // activate, so both counts stay at 1.
         QApplication::setActiveWindow(manager.dialog(id));
         manager.openDialog(id);
       },
       1, 0, 1, 1, true},
      {"the window's close button",
       [&] {
         manager.dialog(id)->close();
         // A deferred deletion waits for an event loop, which the test does not run. Delivering it
         // by hand removes the dialog before the counts of this step are read.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
       },
       1, 1, 1, 1, false},
      {"open a new one", [&] { manager.openDialog(id); }, 2, 1, 1, 1, true},
      {"close and reopen", [&] { manager.closeAndReopenDialog(id); }, 3, 2, 1, 1, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.run();
    EXPECT_EQ(opened.count(), s.opened);
    EXPECT_EQ(closed.count(), s.closed);
    EXPECT_EQ(activated.count(), s.activated);
    EXPECT_EQ(manager.activations, s.activations);
    EXPECT_EQ(manager.isDialogOpen(id), s.open);
    EXPECT_FALSE(manager.isDialogOpen(invalid));
  }
  // Three dialogs were opened and two closed. Exactly one child is left, so the closed ones were
  // really deleted and not just hidden.
  EXPECT_EQ(parent.findChildren<KtSettingsDialog*>().size(), 1);
  // The dialog's device signals reach the manager's, with the device's id.
  auto* dialog = qobject_cast<KtSettingsDialog*>(manager.dialog(id));
  ASSERT_NE(dialog, nullptr);
  using Signal = void (KtSettingsDialogManager::*)(const ZvDeviceId&);
  // Pointers to the signals let one loop check all relays. The cause of deviceChanged is a load
  // without a queued answer: it is cancelled, yet still emits the signal.
  const struct {
    const char* name;
    Signal relayed;
    std::function<void()> cause;
  } relays[] = {
      {"configurationSaved", &KtSettingsDialogManager::configurationSaved, [&] { dialog->handleConfigurationSaved(); }},
      {"deviceChanged", &KtSettingsDialogManager::deviceChanged, [&] { dialog->loadFromZva(); }},
      {"onboardScenariosChanged", &KtSettingsDialogManager::onboardScenariosChanged,
       [&] { dialog->handleOnboardScenariosChanged(); }},
      {"filterOptionsShortcutTriggered", &KtSettingsDialogManager::filterOptionsShortcutTriggered,
       [&] { dialog->handleFilterOptionsShortcutTriggered(); }},
      {"filterChanged", &KtSettingsDialogManager::filterChanged, [&] { dialog->handleFilterChanged(); }},
  };
  for (const auto& r : relays) {
    SCOPED_TRACE(r.name);
    QSignalSpy spy(&manager, r.relayed);
    r.cause();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.first().first().value<ZvDeviceId>() == id);
  }
}

TEST_F(DialogCommandTest, RecordingMakesEveryButtonAndPageReadOnlyUntilItStops) {
  BrioDevice& d = device("sim:0", kSim0);
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  QSignalSpy readOnlyChanges(dialog, &KtSettingsDialog::readOnlyChanged);
  // A pending change enables Apply first. Without it the button would be disabled anyway, and its
  // state during the recording would prove nothing.
  typeLocation(*dialog, 5);
  ASSERT_TRUE(button(*dialog, "writeToKtPushButton")->isEnabled());
  QTemporaryDir folder;
  ASSERT_EQ(d.createLogFile(ZvString(folder.filePath(QStringLiteral("r.ktb")).toUtf8().constData())), 0);
  ASSERT_TRUE(d.gotoMeasurement());
  // The device calls and the states are moved on separately: the test sets each state itself, in
  // the order of a real start, and the dialog follows these states.
  d.setBrioDeviceState(BrioDeviceState::Measuring);
  ASSERT_TRUE(d.startRecording());
  d.setBrioDeviceState(BrioDeviceState::StartingRecording);
  d.setBrioDeviceState(BrioDeviceState::Recording);
  EXPECT_TRUE(dialog->isReadOnly());
  for (const char* name : {"writeToKtPushButton", "saveToZvaPushButton", "loadFromZvaPushButton", "revertPushButton"})
    EXPECT_FALSE(button(*dialog, name)->isEnabled()) << name;
  // The output page hands the state to its editors.
  const auto readOnly = [](KtSettingsOptionsPage* page) {
    // For the output page the binary editor is asked instead of the page, as that is where its
    // read-only state arrives.
    if (auto* output = dynamic_cast<OutputConfigurationPage*>(page)) return output->binaryEditor()->isReadOnly();
    return page->isReadOnly();
  };
  for (KtSettingsOptionsPage* page : dialog->pages()) EXPECT_TRUE(readOnly(page)) << page->name().toStdString();
  EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"))->isEnabled());
  // The stop leaves read-only; Apply waits for the next change.
  ASSERT_TRUE(d.stopRecording());
  d.setBrioDeviceState(BrioDeviceState::Measuring);
  // Leaving read-only may take some turns of the event loop, so it is waited for; the pages are
  // checked only after that.
  EXPECT_TRUE(briotestWait([&] { return !dialog->isReadOnly(); }));
  for (KtSettingsOptionsPage* page : dialog->pages()) EXPECT_FALSE(readOnly(page)) << page->name().toStdString();
  EXPECT_FALSE(button(*dialog, "writeToKtPushButton")->isEnabled());
  EXPECT_TRUE(button(*dialog, "revertPushButton")->isEnabled());
  // The identification page is locked out of production mode: leaving read-only does not
  // enable its location id again.
  EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"))->isEnabled());
  // One change on entering read-only and one on leaving it. Further ones for the states in between
  // are allowed.
  EXPECT_GE(readOnlyChanges.count(), 2);
  delete dialog;
}

}  // namespace
