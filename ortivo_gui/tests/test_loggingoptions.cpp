// The shared logging options and log file names, with the user settings in a temporary
// folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "loggingoptions.h"
#include "loggingpage.h"
#include "zvqstring.h"

namespace {

QTemporaryDir* g_config = nullptr;

// Runs the static LoggingOptions under one application object and one settings folder for the
// whole suite. Device and file lists are cleared before each test, while the settings, the mode
// and the input file name carry over, so a test that depends on those sets or removes them itself.
class LoggingOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static QTemporaryDir config;
    g_config = &config;
    // Must be set before the first QSettings is made, since Qt takes the folder of the user
    // settings from this variable on Unix.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Static like the application, because QCoreApplication keeps using argc and argv for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "loggingoptions_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvek"));
    QCoreApplication::setApplicationName(QStringLiteral("Ortivo"));
  }
  void SetUp() override { LoggingOptions::clear(); }
};

// Opening for writing is enough to create the empty file. A failed ASSERT leaves this helper, not
// the calling test.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST_F(LoggingOptionsTest, DeviceListsAndClear) {
  const ZvDeviceId a = ZvDeviceId_make(0x0360005B), b = ZvDeviceId_make(0x00B4000A);
  EXPECT_TRUE(LoggingOptions::empty());
  LoggingOptions::addDevice(a, ZvString("first.ktb"));
  LoggingOptions::addDevice(b, ZvString("b.ktb"));
  // A second entry for the same device is kept, not merged: the count becomes 3, while the lookup
  // by id still finds the first name.
  LoggingOptions::addDevice(a, ZvString("second.ktb"));
  EXPECT_STREQ("first.ktb", LoggingOptions::getFilename(a).c_str());  // the first entry
  EXPECT_STREQ("", LoggingOptions::getFilename(ZvDeviceId_make(5)).c_str());
  EXPECT_TRUE(LoggingOptions::haveDevice(ZvDeviceId_make(0x00B4000A, "KTc2-A1G2")));
  EXPECT_EQ(3u, LoggingOptions::outFilenames()->count());
  ZvStringArray reported;
  for (const char* n : {"m.ktb", "m.ktb", "first.ktb"}) {
    const ZvString s(n);
    ZvArray_append(&reported, &s);
  }
  LoggingOptions::setOutFilenames(reported);
  // Passes the list its own storage; clearing before copying would lose the entries.
  LoggingOptions::setOutFilenames(*LoggingOptions::outFilenames());  // itself: nothing
  EXPECT_STREQ("m.ktb", (*LoggingOptions::outFilenames())[1].c_str());
  EXPECT_STREQ("b.ktb", (*LoggingOptions::filenames())[1].c_str());
  LoggingOptions::setRealTimeMode(false);
  LoggingOptions::setInputFilename(ZvString("/data/in.ktb"));
  LoggingOptions::clear();
  EXPECT_TRUE(LoggingOptions::empty());
  EXPECT_EQ(0u, LoggingOptions::filenames()->count());
  EXPECT_FALSE(LoggingOptions::realTimeMode());
  EXPECT_STREQ("/data/in.ktb", LoggingOptions::inputFilename().c_str());
  EXPECT_EQ(QStringLiteral("/data/in.ktb"), QSettings().value(QStringLiteral("InputFile")).toString());
  // clear() keeps the mode, as just shown, so it is put back by hand for later tests.
  LoggingOptions::setRealTimeMode(true);
}

TEST_F(LoggingOptionsTest, LogFolderFallsBackToTheTemporaryFolder) {
  // No setting: the temporary folder, nothing written.
  QSettings().remove(QStringLiteral("LoggingPath"));
  EXPECT_EQ(QDir::tempPath(), zorvekToQString(LoggingOptions::logDirectory()));
  // A chosen folder that is then deleted: the temporary folder again, written back.
  {
    // The folder is deleted at the closing brace, while the setting still names it.
    QTemporaryDir chosen;
    LoggingOptions::setLogDirectory(qToZorvekString(chosen.path()));
    EXPECT_EQ(chosen.path(), zorvekToQString(LoggingOptions::logDirectory()));
    EXPECT_EQ(chosen.path(), QSettings().value(QStringLiteral("LoggingPath")).toString());
  }
  EXPECT_EQ(QDir::tempPath(), zorvekToQString(LoggingOptions::logDirectory()));
  EXPECT_EQ(QDir::tempPath(), QSettings().value(QStringLiteral("LoggingPath")).toString());
}

TEST_F(LoggingOptionsTest, GeneratedFileNames) {
  QTemporaryDir folder;
  const QString f = folder.path();
  const ZvDeviceId id = ZvDeviceId_make(0x0360005B);
  EXPECT_EQ(f + "/KT_0360005B_000.ktb", LoggingPage::generateFileName(id, f));
  touch(f + "/KT_0360005B_000.ktb");
  touch(f + "/KT_0360005B_001.ktb");
  EXPECT_EQ(f + "/KT_0360005B_002.ktb", LoggingPage::generateFileName(id, f));
  // Fills 002 to 999, padded to three digits (7 gives 007). The next name needs a fourth digit:
  // the width is a minimum, and the numbering neither wraps nor stops.
  for (int i = 2; i < 1000; ++i) touch(f + QStringLiteral("/KT_0360005B_%1.ktb").arg(i, 3, 10, QLatin1Char('0')));
  EXPECT_EQ(f + "/KT_0360005B_1000.ktb", LoggingPage::generateFileName(id, f));
  // Two units named after one master get one name (nothing is created).
  const ZvDeviceId master = ZvDeviceId_make(0x00C20004);
  EXPECT_EQ(LoggingPage::generateFileName(master, f), LoggingPage::generateFileName(master, f));
}
