// The main window in-process: its parts, the start-up scan of the simulated devices,
// log file names, recent files, the message window, branding and string conversions.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QMessageBox>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

#include "autoupdate.h"
#include "branding.h"
#include "briocontrol.h"
#include "orbiscope.h"
#include "pluginmanager.h"
#include "qtapp_environment.h"
#include "recentfiles.h"
#include "devicemodel_test_helpers.h"
#include "userprompt_test_helpers.h"
#include "zvqstring.h"

namespace {

// Gives each test cleared settings and a temporary folder of its own. The tests and the window
// talk through default-constructed QSettings objects, which share one store, so a value written
// before makeWindow() is there when the window is built. Clearing happens in SetUp, so what an
// earlier test left behind does not matter.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings settings;
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);  // no request to an update server
    ASSERT_TRUE(m_folder.isValid());
  }

  // The folder is set after construction so that it replaces whatever the window took from the
  // settings, and generated log names point into the temporary folder.
  std::unique_ptr<Orbiscope> makeWindow() {
    auto window = std::make_unique<Orbiscope>();
    window->setCurrentDirectory(m_folder.path());
    return window;
  }

  QTemporaryDir m_folder;
};

TEST_F(MainWindowTest, PartsMenusAndDocks) {
  // Has to be written before the window is built, because the action's visibility is checked
  // before settingsChanged() is called.
  QSettings().setValue("advanced/brioDataViewEnabled", true);
  auto window = makeWindow();
  QStringList menus;
  for (QAction* a : window->menuBar()->actions()) menus << a->menu()->objectName();
  EXPECT_EQ(menus, QStringList({"menuFile", "menuDevices", "menuView", "menuTools", "menuHelp"}));
  for (const char* name : {"MessageWindow", "ScanLogWindow", "DeviceListWindow"})
    EXPECT_NE(window->findChild<QDockWidget*>(name), nullptr) << name;
  EXPECT_FALSE(window->findChild<QDockWidget*>("DeviceListWindow")->features() & QDockWidget::DockWidgetFloatable);
  EXPECT_TRUE(window->findChild<QDockWidget*>("MessageWindow")->features() & QDockWidget::DockWidgetFloatable);
  EXPECT_NE(window->pluginManager(), nullptr);
  EXPECT_EQ(window->pluginManager()->parent(), window.get());
  // The recent files object is itself the menu, so looking the menu up by name must give the same
  // pointer.
  EXPECT_EQ(window->findChild<QMenu*>("recentFilesMenu"), window->recentFiles());

  QAction* brioView = window->findChild<QAction*>("actionBrioDataView");
  ASSERT_NE(brioView, nullptr);
  EXPECT_TRUE(brioView->isVisible());
  QSettings().setValue("advanced/brioDataViewEnabled", false);
  // Writing the setting does not notify the window; this call makes it read the value again.
  window->settingsChanged();
  EXPECT_FALSE(brioView->isVisible());
  // Interval 0: the check stays off and the values are written back.
  EXPECT_EQ(QSettings().value("UpdateCheck/Interval").toInt(), 0);
  EXPECT_TRUE(QSettings().contains("UpdateCheck/LastCheck"));
}

TEST_F(MainWindowTest, UpdateCheckAtStartOnlyWhenTheIntervalHasPassed) {
  QSettings settings;
  // A closed port on this machine: the request fails at once.
  settings.setValue("UpdateCheck/Server", "127.0.0.1");
  settings.setValue("UpdateCheck/Port", 1);
  settings.setValue("UpdateCheck/Interval", 7);
  // Six days ago, in milliseconds, with an interval of seven days: the check is not due yet.
  // Taking off two more days below makes it eight, and the check is due.
  const qint64 recent = QDateTime::currentMSecsSinceEpoch() - 6 * 86400000LL;
  settings.setValue("UpdateCheck/LastCheck", recent);
  EXPECT_EQ(makeWindow()->findChild<AutoUpdate*>(), nullptr);

  settings.setValue("UpdateCheck/LastCheck", recent - 2 * 86400000LL);
  auto window = makeWindow();
  AutoUpdate* update = window->findChild<AutoUpdate*>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->application(), static_cast<AutoUpdatable*>(window.get()));
  // The spy is connected before the event loop runs again, so the failure cannot slip by between
  // building the window and waiting for it.
  QSignalSpy failed(update, &AutoUpdate::failedToGetVersions);
  EXPECT_TRUE(failed.wait(10000));
  // A failed check leaves the time of the last check unchanged, so it is still due at the next
  // start.
  EXPECT_EQ(QSettings().value("UpdateCheck/LastCheck").toLongLong(), recent - 2 * 86400000LL);
  EXPECT_EQ(window->updateName(), QString("ktss_linux"));
  EXPECT_EQ(window->updateInterval(), 7);
}

TEST_F(MainWindowTest, CloseSavesTheWindowAndTheNextStartRestoresIt) {
  {
    // The inner block destroys the first window before the settings are read and the second window
    // is built.
    auto window = makeWindow();
    window->show();
    window->resize(900, 640);
    window->findChild<QDockWidget*>("ScanLogWindow")->hide();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->close();
  }
  QSettings settings;
  EXPECT_FALSE(settings.value("UserInterfaceSettings/geometry").toByteArray().isEmpty());
  EXPECT_TRUE(settings.value("messageWindowGeometry").toRect().isValid());
  // Closing puts the current folder at the front of recentFolders, and the next start takes its
  // folder from the settings. There is no separate currentDirectory key.
  EXPECT_EQ(settings.value("recentFolders").toStringList().value(0), m_folder.path());
  EXPECT_FALSE(settings.contains("currentDirectory"));
  // Built without makeWindow(), whose setCurrentDirectory() call would hide whether the folder was
  // restored.
  auto again = std::make_unique<Orbiscope>();
  EXPECT_EQ(again->size(), QSize(900, 640));
  EXPECT_EQ(again->getCurrentDirectory(), m_folder.path());
  again->show();
  // isHidden() looks at the dock's own state, while isVisible() would also depend on its parents
  // and on tabs lying over it.
  EXPECT_TRUE(again->findChild<QDockWidget*>("ScanLogWindow")->isHidden());
  EXPECT_FALSE(again->findChild<QDockWidget*>("MessageWindow")->isHidden());
}

TEST_F(MainWindowTest, ScanOfAllPortsListsTheSimulatedDevices) {
  auto window = makeWindow();
  // Connected before the scan starts, so that no finished signal is missed.
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  window->doScanAllPorts();
  window->doScanAllPorts();  // ignored while the first runs
  ASSERT_TRUE(finished.wait(20000));
  // Two requests and a single signal: the second call did not start a scan of its own.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished.first().first().toBool());
  EXPECT_GT(window->brioControl()->deviceCount(), 0);
  const QStringList listed = window->listedDeviceIds();
  EXPECT_EQ(listed.size(), window->brioControl()->deviceCount());
  const QStringList log = window->scanLogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_TRUE(log.first().startsWith("Scanning ")) << log.join("\n").toStdString();
  bool found = false;
  for (const QString& line : log) found = found || line.startsWith("Found ");
  EXPECT_TRUE(found) << log.join("\n").toStdString();

  // A recording's trial is free for every scanned device, not only the one asked for.
  const ZvDeviceIdArray ids = window->brioControl()->mainDeviceIds();
  // The check needs two different devices: the file is made for the first one listed, and the name
  // is asked for the last one.
  ASSERT_GE(ids.count(), 2u);
  // Opening the temporary QFile creates an empty file, which is closed again at the end of the
  // statement. That is enough to take trial 001.
  QFile(QDir(m_folder.path()).filePath(QString("KT_%1_001.ktb").arg(listed.first()))).open(QIODevice::WriteOnly);
  const QString name = window->generateLogFileName(ids[ids.count() - 1], QString());
  EXPECT_TRUE(name.endsWith("_002.ktb")) << name.toStdString();

  window->close();
  // Closing the window drops the control object, so brioControl() must not be dereferenced after
  // close(). The ids used above are a separate copy.
  EXPECT_EQ(window->brioControl(), nullptr);
  EXPECT_TRUE(window->listedDeviceIds().isEmpty());
}

TEST_F(MainWindowTest, LogFileNamesShareOneTrialPerRecording) {
  auto window = makeWindow();
  // The id appears in names as eight hex digits, so 0x3801234 becomes 03801234.
  const ZvDeviceId a = ZvDeviceId_make(0x3801234, "KTa-200");
  const ZvDeviceId b = ZvDeviceId_make(0x3805678, "KTa-200");
  const QDir folder(m_folder.path());
  const QString a1 = window->generateLogFileName(a, "KTa-200");
  EXPECT_EQ(a1, folder.filePath("KT_03801234_001.ktb"));
  // Same pass of the event loop: the same trial although a's file now exists.
  QFile(a1).open(QIODevice::WriteOnly);
  EXPECT_EQ(window->generateLogFileName(b, "KTa-200"), folder.filePath("KT_03805678_001.ktb"));
  // The trial is held until the event loop runs. Without this call the next names would still
  // belong to the first recording and get trial 001 again.
  QCoreApplication::processEvents();
  // The next recording takes the next free trial, for all its devices.
  EXPECT_EQ(window->generateLogFileName(a, "KTa-200"), folder.filePath("KT_03801234_002.ktb"));
  // No file was made for b, so its 001 is still free. It gets 002 because a, asked first in this
  // pass, fixed the trial for both.
  EXPECT_EQ(window->generateLogFileName(b, "KTa-200"), folder.filePath("KT_03805678_002.ktb"));
  QCoreApplication::processEvents();

  // This format has neither a trial nor an extension: the name comes out without a number, and
  // .ktb is appended. The next format brings its own .KTB, which is kept as written and not
  // doubled.
  QSettings().setValue("logFileNameFormat", "<productcode>-<deviceid>-<date>");
  const QString named = window->generateLogFileName(a, "KTa-200");
  EXPECT_EQ(named, folder.filePath("KTa-200-03801234-" + QDate::currentDate().toString("yyyy-MM-dd") + ".ktb"));
  QCoreApplication::processEvents();
  QSettings().setValue("logFileNameFormat", "run_<time>_<trial>.KTB");
  const QString timed = QFileInfo(window->generateLogFileName(a, "")).fileName();
  // The time is matched by pattern, because the minute may change while the test runs.
  EXPECT_TRUE(QRegularExpression("^run_\\d\\dh\\d\\d_001\\.KTB$").match(timed).hasMatch()) << timed.toStdString();
}

TEST_F(MainWindowTest, LoadErrorsReachTheMessageWindowAndTheRecentFiles) {
  // Declared before the window, so the window is destroyed first and the scripted prompt is still
  // there while that happens.
  ScriptedUserPrompt prompt;
  auto window = makeWindow();
  const QString missing = QDir(m_folder.path()).filePath("gone.ktb");
  const QString other = QDir(m_folder.path()).filePath("other.ktb");
  // Both files are listed first, so that the failed load can be seen to remove only the missing
  // one.
  window->recentFiles()->addFile(other);
  window->recentFiles()->addFile(missing);
  window->findChild<QDockWidget*>("MessageWindow")->hide();
  window->loadFile(missing);
  // The error arrives from the event loop.
  EXPECT_TRUE(window->messageWindowLines().isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(!window->messageWindowLines().isEmpty(), 10000);
  EXPECT_EQ(window->messageWindowLines().value(0),
            QString("Failed to load file: '%1': 'File does not exist'").arg(missing));
  EXPECT_EQ(window->recentFiles()->files(), QStringList({other}));
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, "open");  // not waited for
  EXPECT_EQ(prompt.calls()[0].icon, int(QMessageBox::Warning));
  EXPECT_EQ(prompt.calls()[0].title, "Failed to load file");
  EXPECT_EQ(prompt.calls()[0].text, QString("Filename: %1\nError: File does not exist").arg(missing));
  // A load error of another type keeps the recent file. Its box is window-modal and
  // goes when answered.
  QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QMessageBox*>().isEmpty(), 10000);
  // Called directly with another error type, so no load is needed. The file stays listed, and the
  // given text goes into the box unchanged.
  window->handleFileLoadError(other, 1, "unreadable");
  EXPECT_EQ(window->recentFiles()->files(), QStringList({other}));
  ASSERT_EQ(prompt.calls().size(), 2u);
  EXPECT_EQ(prompt.calls()[1].text, QString("Filename: %1\nError: unreadable").arg(other));
  const QList<QMessageBox*> boxes = window->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(boxes[0]->testAttribute(Qt::WA_DeleteOnClose));
  // The QPointer turns null when the box is deleted, which lets the test wait for that without
  // touching a dead object.
  QPointer<QMessageBox> box = boxes[0];
  QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 10000);

  QDockWidget* dock = window->findChild<QDockWidget*>("MessageWindow");
  dock->hide();
  // Without the second argument the line is added but the dock stays hidden; passing true also
  // shows the dock.
  window->addMessageToMessageWindow("quiet line");
  EXPECT_TRUE(dock->isHidden());
  window->addMessageToMessageWindow("loud line", true);
  EXPECT_FALSE(dock->isHidden());
  // The first two lines are the load errors from above, so the comparison starts at the third.
  EXPECT_EQ(window->messageWindowLines().mid(2), QStringList({"quiet line", "loud line"}));
}

TEST_F(MainWindowTest, FailuresFromOtherThreadsArePostedToTheWindow) {
  ScriptedUserPrompt prompt;
  auto window = makeWindow();
  std::thread worker([&]() {
    window->onOpenFileFailed(QIODevice::WriteOnly, "/data/a.ktb");
    window->handleExportDeviceFailed("0360005B");
    // Both return before any box exists.
    EXPECT_TRUE(prompt.calls().empty());
  });
  // join() blocks this thread without running its event loop, so the posted calls are still
  // waiting and no box may have been recorded yet.
  worker.join();
  EXPECT_TRUE(prompt.calls().empty());
  // Waiting here runs the event loop, which delivers both posted calls in the order the worker
  // made them.
  QTRY_COMPARE_WITH_TIMEOUT(prompt.calls().size(), size_t(2), 10000);
  const auto calls = prompt.calls();
  QStringList shown;
  for (const auto& c : calls) {
    EXPECT_EQ(c.kind, "box");
    EXPECT_EQ(c.icon, int(QMessageBox::Critical));
    EXPECT_EQ(c.thread, window->thread());  // the GUI thread
    shown << c.title + "|" + c.text;
  }
  EXPECT_EQ(shown, (QStringList{"Error|Failed to open file: '/data/a.ktb'.",
                                "Error|Failed to export device: '0360005B'."}));
}

TEST_F(MainWindowTest, DeviceErrorsBecomeMessageLines) {
  auto window = makeWindow();
  const ZvDeviceId id = ZvDeviceId_make(0x3801234, "KTa-200");
  // Emitting the control's signal stands in for a real device fault. The lines are compared
  // without running the event loop, so the window has to add them during the emit.
  emit window->brioControl()->error(id, ZV_RESULT_TIMEOUT);
  emit window->brioControl()->error(id, ZV_RESULT_INSUFFICIENT_DATA);
  // The result code decides the prefix: a timeout is reported as an error, too little data only as
  // a warning.
  EXPECT_EQ(window->messageWindowLines(),
            QStringList({QString("ERROR: Device: 03801234: %1.").arg(ZvResultValue_toString(ZV_RESULT_TIMEOUT)),
                         QString("WARNING: Device: 03801234: %1.")
                             .arg(ZvResultValue_toString(ZV_RESULT_INSUFFICIENT_DATA))}));
}

// Makes dropEvent callable from the test, so that a drop can be handed over without a real drag.
struct DropTarget : Orbiscope {
  using Orbiscope::dropEvent;
};

TEST_F(MainWindowTest, DropLoadsTheFirstExistingLogFileLater) {
  ScriptedUserPrompt prompt;
  auto window = std::make_unique<DropTarget>();
  const QDir folder(m_folder.path());
  const QString text = folder.filePath("notes.txt");
  // The upper-case extension checks that log files are recognised whatever the case of their
  // ending.
  const QString log = folder.filePath("broken.KTB");
  for (const QString& name : {text, log}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both files hold plain text, so loading either one would fail, and the path in the message
    // shows which one was chosen.
    f.write("not a log file");
  }
  QMimeData mime;
  // The choice has to pass over a missing log file and an existing text file before it reaches
  // broken.KTB. The entry after that must not be loaded too, so exactly one message is expected.
  mime.setUrls({QUrl::fromLocalFile(folder.filePath("absent.ktb")), QUrl::fromLocalFile(text),
                QUrl::fromLocalFile(log), QUrl::fromLocalFile(folder.filePath("second.ktb"))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  window->dropEvent(&drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(window->messageWindowLines().isEmpty());  // not during the drop
  // Polls for at most 1000 times 10 ms, about ten seconds, and goes on either way, so the
  // assertion below can print the window's state when no message came.
  for (int i = 0; i < 1000 && window->messageWindowLines().isEmpty(); ++i) QTest::qWait(10);
  const QStringList lines = window->messageWindowLines();
  ASSERT_EQ(lines.size(), 1) << window->recentFiles()->files().join(",").toStdString() << " " << window->listedDeviceIds().join(",").toStdString();
  EXPECT_TRUE(lines.first().startsWith(QString("Failed to load file: '%1': '").arg(log))) << lines.first().toStdString();
  EXPECT_TRUE(window->recentFiles()->files().isEmpty());
}

TEST_F(MainWindowTest, OpenedRecordingAsksForProcessingOptionsAndListsTheFile) {
  ScriptedUserPrompt prompt;
  prompt.dialogAnswers << QDialog::Accepted;
  auto window = makeWindow();
  const QString path = QDir(m_folder.path()).filePath("sim2.ktb");
  // A fatal failure inside the helper only returns from the helper. The wrapper stops the test as
  // well, which would otherwise try to open a recording that was not made.
  ASSERT_NO_FATAL_FAILURE(devlistRecordOnPort(*window->brioControl(), "sim:2", kSim2, path));

  // The answers for the file dialog and the options dialog have to be queued before the action is
  // triggered, as the scripted prompt replies in place of a user.
  prompt.fileAnswers << path;
  QAction* open = devlistActionWithText(*window, "&Open Log File...");
  ASSERT_NE(open, nullptr);
  open->trigger();
  // The path showing up among the recent files is the sign that the load is through; the device
  // list is compared only after that.
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({path}), 20000);
  ZvString id;
  const ZvDeviceId sim2 = briotestId(kSim2);
  ZvDeviceId_toString(&sim2, &id);
  EXPECT_EQ(window->listedDeviceIds(), QStringList({QString::fromUtf8(id.c_str())}));
  std::vector<std::string> kinds;
  for (const auto& c : prompt.calls()) kinds.push_back((c.kind + " " + c.title).toStdString());
  // The file is asked for first and the processing options second, with no further prompt such as
  // an error box.
  EXPECT_EQ(kinds, (std::vector<std::string>{"openFile Open Log File", "exec Select Processing Options"}));
  EXPECT_TRUE(window->messageWindowLines().isEmpty());
}

TEST_F(MainWindowTest, RecentFilesKeepTenNewestFirstAcrossRuns) {
  {
    RecentFiles recent;
    // Adding f0 to f11 to a list of ten drops f0 and f1. Adding f5 again moves it to the front
    // instead of listing it twice, and /data/./f5.ktb counts as the same path, so f5 is followed
    // by f11.
    for (int i = 0; i < 12; ++i) recent.addFile(QString("/data/f%1.ktb").arg(i));
    recent.addFile("/data/f5.ktb");
    recent.addFile("/data/./f5.ktb");
    ASSERT_EQ(recent.files().size(), RecentFiles::MaximumCount);
    EXPECT_EQ(recent.files().first(), QString("/data/f5.ktb"));
    EXPECT_EQ(recent.files().at(1), QString("/data/f11.ktb"));
    EXPECT_FALSE(recent.files().contains("/data/f1.ktb"));
    recent.removeFile("/data/f11.ktb");
  }
  // A new object finds the list in the settings. With f11 removed, nine files are left and f10
  // comes after f5.
  RecentFiles again;
  EXPECT_EQ(again.files().size(), RecentFiles::MaximumCount - 1);
  EXPECT_EQ(again.files().at(1), QString("/data/f10.ktb"));
  QSignalSpy selected(&again, &RecentFiles::fileSelected);
  // The first action belongs to the newest file, so triggering it has to report f5.
  again.actions().first()->trigger();
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.first().first().toString(), QString("/data/f5.ktb"));
  again.clearFiles();
  EXPECT_TRUE(RecentFiles().files().isEmpty());
}

TEST(BrandingTest, ValuesAndResources) {
  // Each call hands over a new object that the caller owns. Resetting one at the end must
  // therefore leave the other usable.
  std::unique_ptr<AbstractBranding> one(Branding::instance());
  std::unique_ptr<AbstractBranding> two(Branding::instance());
  EXPECT_NE(one.get(), two.get());
  EXPECT_EQ(one->organizationName(), QString("Zorvek"));
  EXPECT_EQ(one->applicationName(), QString("Orbiscope"));
  EXPECT_FALSE(one->organizationDomain().contains("://"));
  for (const QString& url : {one->onlineShop(), one->supportPortal(), one->documentation(), one->contactSupport()})
    EXPECT_TRUE(url.startsWith("https://")) << url.toStdString();
  EXPECT_TRUE(one->contactSupport().startsWith(one->supportPortal()));
  EXPECT_FALSE(one->trademarksText().isEmpty());
  EXPECT_FALSE(one->applicationIcon().isNull());
  EXPECT_FALSE(one->bigLogo().isNull());
  QFile eula(one->eulaFileName());
  EXPECT_TRUE(eula.open(QIODevice::ReadOnly));
  const QStringList textures = one->threeDViewTextureList();
  EXPECT_EQ(textures, QStringList({":/orbiscope/Resources/3dview/+X.bmp", ":/orbiscope/Resources/3dview/-X.bmp",
                                   ":/orbiscope/Resources/3dview/+Y.bmp", ":/orbiscope/Resources/3dview/-Y.bmp",
                                   ":/orbiscope/Resources/3dview/+Z.bmp", ":/orbiscope/Resources/3dview/-Z.bmp"}));
  // QImage stays null when a file is missing or cannot be decoded, so this checks the embedded
  // images themselves and not only their names.
  for (const QString& path : textures) EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
  one.reset();
  EXPECT_EQ(two->organizationName(), QString("Zorvek"));
}

TEST(QtVersionTest, RunTimesOlderThanTheMinimumAreRefused) {
  // Each run time is compared with the minimum 5.0.1. "5.1" passes without a third number because
  // its second is already larger, while a bare "5" falls below the minimum. Text without a version
  // number is refused.
  const struct {
    const char* runtime;
    bool supported;
  } cases[] = {{"5.0.1", true}, {"5.0.0", false}, {"5.15.8", true}, {"5.1", true}, {"4.8.7", false},
               {"6.2.4", true}, {"5", false}, {"", false}, {"x", false}};
  for (const auto& c : cases)
    EXPECT_EQ(Orbiscope::isSupportedQtVersion(c.runtime, "5.0.1"), c.supported) << c.runtime;
  EXPECT_TRUE(Orbiscope::isSupportedQtVersion(qVersion(), "5.0.1"));
}

TEST(StringConversionTest, RoundTripsAndEmptyTexts) {
  // The texts mix characters of one to four UTF-8 bytes. The emoji also takes two QChar units, so
  // a conversion that went unit by unit would break it.
  for (const QString& text : {QString(), QString("KT_001"), QString::fromUtf8("Größe µT — 北"),
                             QString::fromUtf8("Zürich – 東京 😀")}) {
    const ZvString converted = qToZorvekString(text);
    // The converted length counts UTF-8 bytes, not characters: "ä" has length 2.
    EXPECT_EQ(converted.length(), ZvSize(text.toUtf8().size()));
    EXPECT_EQ(zorvekToQString(converted), text);
    // Both operand orders are checked, with the converted string on the left and then on the
    // right.
    EXPECT_TRUE(converted == text);
    EXPECT_TRUE(text == converted);
  }
  EXPECT_STREQ(qToZorvekString(QString::fromUtf8("ä")).c_str(), "\xC3\xA4");
  EXPECT_FALSE(ZvString("a") == QString("b"));
}

}  // namespace
