// The main window with a profile file named in the settings: File > Open Log File on a
// recording of sim:2 offers the file's profiles for the unit's family in the processing
// dialog, and the chosen one is the host filter's profile of the file device; "Manage" on
// the device settings page puts one of the file's profiles into a device slot (of sim:1,
// and of sim:2 with a world whose sim:2 holds one of them), and the rescan shows the new
// slots.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <memory>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "devicesettingsktspage.h"
#include "fileplaybackmanager.h"
#include "filterprofilemanagerdialog.h"
#include "ktsettingsdialog.h"
#include "mainwindow_device_helpers.h"
#include "orbiscope.h"
#include "processingoptionsdialog.h"
#include "qtapp_environment.h"
#include "recentfiles.h"
#include "userprompt_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

// Answers the processing dialog as a user would: notes the offered profiles, picks one and
// presses OK.
class PickingPrompt : public ScriptedUserPrompt {
 public:
  QString pick;
  QStringList offered;
  bool shown = false;
  int exec(QDialog* dialog) override {
    if (auto* options = qobject_cast<ProcessingOptionsDialog*>(dialog)) {
      auto* box = options->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
      if (box) {
        shown = box->isVisibleTo(options);
        for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
        box->setCurrentIndex(box->findText(pick));
      }
      ScriptedUserPrompt::exec(dialog);
      options->accept();
      return QDialog::Accepted;
    }
    if (auto* manager = qobject_cast<FilterProfileManagerDialog*>(dialog)) {
      // The first available profile into the first slot, then Ok.
      auto* available = manager->findChild<QListWidget*>(QStringLiteral("availableProfileListWidget"));
      auto* onboard = manager->findChild<QListWidget*>(QStringLiteral("onboardProfileListWidget"));
      for (int i = 0; i < available->count(); ++i) offered << available->item(i)->text();
      for (int i = 0; i < onboard->count(); ++i) slotsBefore << onboard->item(i)->text();
      ScriptedUserPrompt::exec(dialog);
      if (available->count() == 0 || onboard->count() == 0) return QDialog::Rejected;
      const QList<QListWidgetItem*> picked = available->findItems(QStringLiteral(" ") + pick, Qt::MatchEndsWith);
      if (picked.isEmpty()) return QDialog::Rejected;
      picked.first()->setSelected(true);
      onboard->item(0)->setSelected(true);
      manager->findChild<QPushButton*>(QStringLiteral("replacePushButton"))->click();
      manager->findChild<QDialogButtonBox*>(QStringLiteral("aDiaglogButtonBox"))->button(QDialogButtonBox::Ok)->click();
      return manager->result();
    }
    return ScriptedUserPrompt::exec(dialog);
  }
  QStringList slotsBefore;
};

QStringList callLog() {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log) out << QString::fromUtf8(l.c_str());
  return out;
}

class FileProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    QSettings().clear();
    QSettings().setValue("UpdateCheck/Interval", 0);
    // Two profiles for sim:2's family and two for sim:1's, as the filter reads them.
    profiles = QDir(folder.path()).filePath(QStringLiteral("field profiles.zva"));
    QFile f(profiles);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("FUSA.scenarios=U:4:P.brisk P.gentle P.other P.orv\n"
            "P.brisk.gp.type=I:1\nP.brisk.gp.version=I:0\nP.brisk.gp.kind=S:base\n"
            "P.brisk.gp.scenario=S:brisk\nP.brisk.gp.supportedDevices=L:1: 108527616\n"
            "P.gentle.gp.type=I:2\nP.gentle.gp.version=I:0\nP.gentle.gp.kind=S:base\n"
            "P.gentle.gp.scenario=S:gentle\nP.gentle.gp.supportedDevices=L:1: 108527616\n"
            "P.other.gp.type=I:3\nP.other.gp.version=I:0\nP.other.gp.kind=S:base\n"
            "P.other.gp.scenario=S:other\nP.other.gp.supportedDevices=L:1: 42467328\n"
            "P.orv.gp.type=I:55\nP.orv.gp.version=I:1\nP.orv.gp.kind=S:base\n"
            "P.orv.gp.scenario=S:vru_general_ORV\nP.orv.gp.supportedDevices=L:1: 42467328\n");
    f.close();
    QSettings().setValue("altFilterProfileFile", profiles);
  }
  void TearDown() override {
    if (window) {
      window->brioControl()->loadAltFilterProfiles(QString());
      window->close();
      window.reset();
    }
    QCoreApplication::processEvents();
  }
  void manageFirstSlot(const ZvDeviceId& id, PickingPrompt& prompt, QStringList* slotsAfter);
  QTemporaryDir folder;
  QString profiles;
  std::unique_ptr<Orbiscope> window;
};

TEST_F(FileProfilesTest, OpenLogFileOffersTheFilesProfilesAndUsesTheChosenOne) {
  static_assert(108527616 == 0x06780000 && 42467328 == 0x02880000, "families in the file");
  PickingPrompt prompt;
  prompt.pick = QStringLiteral("gentle");
  window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  // The file loaded without a complaint.
  EXPECT_TRUE(prompt.calls().empty());
  EXPECT_EQ(QSettings().value("altFilterProfileFile").toString(), profiles);

  const QString path = QDir(folder.path()).filePath(QStringLiteral("sim2.ktb"));
  BrioControl& control = *window->brioControl();
  ASSERT_NO_FATAL_FAILURE(devlistRecordOnPort(control, "sim:2", kSim2, path));

  ZvSimulator_clearCallLog();
  prompt.fileAnswers << path;
  QAction* open = devlistActionWithText(*window, QStringLiteral("&Open Log File..."));
  ASSERT_NE(open, nullptr);
  open->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({path}), 20000);
  QStringList kinds;
  for (const auto& c : prompt.calls()) kinds << c.kind + " " + c.title;
  EXPECT_EQ(kinds, (QStringList{"openFile Open Log File", "exec Select Processing Options"}));
  EXPECT_TRUE(prompt.shown);
  prompt.offered.sort();
  EXPECT_EQ(prompt.offered, (QStringList{"brisk", "gentle"}));
  QStringList chosen;
  for (const QString& l : callLog())
    if (l.startsWith(QStringLiteral("ZvDevice_setBrioFilterProfile_1 "))) chosen << l;
  ASSERT_EQ(chosen.size(), 1) << callLog().join('\n').toStdString();
  EXPECT_EQ(chosen.first().toStdString(), "ZvDevice_setBrioFilterProfile_1 06780003 gentle/");
  {
    BrioDeviceRequester file(control, briotestId(kSim2));
    ASSERT_TRUE(file.isValid());
    EXPECT_TRUE(file.device()->isReadingFromFile());
    EXPECT_EQ(QString::fromUtf8(file.device()->brioFilterProfile().label), QStringLiteral("gentle"));
  }
  EXPECT_TRUE(window->messageWindowLines().isEmpty()) << window->messageWindowLines().join('\n').toStdString();
}

// A log file open in the main window and the settings dialog of its file device (read-
// only, so its signal is raised by hand): the device settings page's filterChanged,
// relayed by the dialog and the manager, makes the main window load the file again.
TEST_F(FileProfilesTest, FilterChangedOfTheFileDevicesPageReloadsTheOpenFile) {
  PickingPrompt prompt;
  prompt.pick = QStringLiteral("gentle");
  window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  const QString path = QDir(folder.path()).filePath(QStringLiteral("sim2.ktb"));
  ASSERT_NO_FATAL_FAILURE(devlistRecordOnPort(*window->brioControl(), "sim:2", kSim2, path));
  prompt.fileAnswers << path;
  devlistActionWithText(*window, QStringLiteral("&Open Log File..."))->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({path}), 20000);
  FilePlaybackManager* playback = window->filePlaybackManager();
  ASSERT_NE(playback, nullptr);
  ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(*window, briotestId(kSim2)));
  KtSettingsDialog* dialog = mainwindowOpenDeviceSettings(*window);
  ASSERT_NE(dialog, nullptr);
  auto* page = dialog->findChild<DeviceSettingsKtsPage*>();
  ASSERT_NE(page, nullptr);
  QSignalSpy initiated(playback, &FilePlaybackManager::fileLoadingInitiated);
  QSignalSpy finalized(playback, &FilePlaybackManager::fileLoadingFinalized);
  QSignalSpy relayed(dialog, &KtSettingsDialog::filterChanged);
  const int asked = static_cast<int>(prompt.calls().size());
  emit page->filterChanged();
  ASSERT_EQ(relayed.count(), 1);
  EXPECT_EQ(relayed.at(0).at(0).value<ZvDeviceId>().number, kSim2);
  ASSERT_TRUE(briotestWait([&] { return finalized.count() == 1; }, 20000));
  ASSERT_EQ(initiated.count(), 1);
  EXPECT_EQ(initiated.at(0).at(0).toString(), path);
  // The reload asked for the processing options again.
  QStringList kinds;
  for (size_t i = static_cast<size_t>(asked); i < prompt.calls().size(); ++i)
    kinds << prompt.calls()[i].kind + " " + prompt.calls()[i].title;
  EXPECT_EQ(kinds, QStringList{"exec Select Processing Options"});
  BrioDeviceRequester file(*window->brioControl(), briotestId(kSim2));
  ASSERT_TRUE(file.isValid());
  EXPECT_TRUE(file.device()->isReadingFromFile());
}

// The device's settings in the main window, "Manage", the picked profile into the first
// slot, Ok: the success box, and after the rescan the device's slots.
void FileProfilesTest::manageFirstSlot(const ZvDeviceId& id, PickingPrompt& prompt, QStringList* slotsAfter) {
  window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  ASSERT_NO_FATAL_FAILURE(mainwindowShowAndScan(*window));
  ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(*window, id));
  KtSettingsDialog* dialog = mainwindowOpenDeviceSettings(*window);
  ASSERT_NE(dialog, nullptr);
  auto* manage = dialog->findChild<QPushButton*>(QStringLiteral("managePushButton"));
  ASSERT_NE(manage, nullptr);
  // The device settings page shown, as the user picks it in the page tree.
  auto* tree = dialog->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  const QList<QTreeWidgetItem*> items =
      tree->findItems(QStringLiteral("Device Settings"), Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_FALSE(items.isEmpty());
  tree->setCurrentItem(items.first());
  ASSERT_TRUE(manage->isVisibleTo(dialog));
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  manage->click();
  ASSERT_FALSE(prompt.slotsBefore.isEmpty());
  QStringList boxes;
  for (const auto& c : prompt.calls())
    if (c.kind == "box") boxes << c.title + ": " + c.text;
  EXPECT_EQ(boxes, QStringList{"Success: Profile(s) have been successfully replaced. \nPress OK to rescan."});
  ASSERT_TRUE(finished.wait(20000));
  BrioDeviceRequester again(*window->brioControl(), id);
  ASSERT_TRUE(again.isValid());
  for (const ZvFilterProfile& p : again.device()->availableOnboardFilterProfiles())
    *slotsAfter << QStringLiteral("%1.%2 %3").arg(p.type).arg(p.version).arg(QString::fromUtf8(p.label));
}

// sim:1: the file's "vru_general_ORV", which its firmware holds, into the first slot.
TEST_F(FileProfilesTest, ManageReplacesASlotAndTheRescanShowsIt) {
  PickingPrompt prompt;
  prompt.pick = QStringLiteral("vru_general_ORV");
  QStringList slotsAfter;
  ASSERT_NO_FATAL_FAILURE(manageFirstSlot(briotestId(kSim1), prompt, &slotsAfter));
  EXPECT_TRUE(prompt.offered.contains(QStringLiteral("55.1 vru_general_ORV"))) << prompt.offered.join(',').toStdString();
  EXPECT_FALSE(prompt.offered.contains(QStringLiteral("1.0 brisk")));
  // The first slot replaced; the device lists its slots in type order.
  EXPECT_EQ(prompt.slotsBefore.first(), QStringLiteral("54.1 vru_general"));
  QStringList expected = prompt.slotsBefore;
  expected[0] = QStringLiteral("55.1 vru_general_ORV");
  expected.sort();
  EXPECT_EQ(slotsAfter.join(','), expected.join(','));
}

// sim:2 (a host-filtering KTa-X) whose firmware also holds the file's "brisk" (the world's
// catalogue): the same flow on it.
class FileProfilesSim2Test : public FileProfilesTest {
 protected:
  void SetUp() override {
    FileProfilesTest::SetUp();
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ZvSimDeviceConfig& sim2 = w.devices[2];
    ASSERT_STREQ(sim2.port, "sim:2");
    sim2.catalogueListed = 1;
    sim2.catalogueCount = 1;
    ZvFilterProfile brisk;
    brisk.type = 1;
    brisk.version = 0;
    std::strcpy(brisk.kind, "base");
    std::strcpy(brisk.label, "brisk");
    sim2.catalogue[0] = brisk;
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
  void TearDown() override {
    FileProfilesTest::TearDown();
    ZvSimulator_reset();
  }
};

TEST_F(FileProfilesSim2Test, ManageOnSim2ReplacesASlotAndTheRescanShowsIt) {
  PickingPrompt prompt;
  prompt.pick = QStringLiteral("brisk");
  QStringList slotsAfter;
  ASSERT_NO_FATAL_FAILURE(manageFirstSlot(briotestId(kSim2), prompt, &slotsAfter));
  QStringList offered = prompt.offered;
  offered.sort();
  EXPECT_EQ(offered, (QStringList{"1.0 brisk", "2.0 gentle"}));
  QStringList expected = prompt.slotsBefore;
  EXPECT_FALSE(expected.contains(QStringLiteral("1.0 brisk")));
  expected[0] = QStringLiteral("1.0 brisk");
  expected.sort();
  EXPECT_EQ(slotsAfter.join(','), expected.join(','));
}

}  // namespace
