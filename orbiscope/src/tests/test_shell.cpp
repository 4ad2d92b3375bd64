// The program as a child process: command line, journal, start-up and shutdown order,
// the crash handler.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <signal.h>

namespace {

// The defaults are a failed run: when the child cannot start or times out, run() returns them, so
// a caller's check for exit code 0 or a normal exit fails as well.
struct ChildRun {
  int exitCode = -1;
  QProcess::ExitStatus status = QProcess::CrashExit;
  QString out;
  QString err;
};

// Fixture for tests that start the program as a child. Each test gets its own fixture object and
// so its own home folder, which keeps settings and journals of different tests apart.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    // No update check against the network.
    QDir().mkpath(m_home.filePath("config/Zorvek"));
    // The file closes at the end of SetUp, which flushes the text before a test can start a child
    // that reads it.
    QFile conf(m_home.filePath("config/Zorvek/Orbiscope.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[UpdateCheck]\nInterval=0\n");
  }

  // Follows from XDG_DATA_HOME as run() sets it; the "data" part must change in both places
  // together.
  QString journalPath() const { return m_home.filePath("data/Zorvek/orbiscope/orbiscope.log"); }

  QString journal() const {
    QFile f(journalPath());
    // A journal that is missing reads as an empty text. A check that some text is absent passes on
    // it, so such a check needs a positive one beside it.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }

  // Starts the program with its home, settings and data below m_home, waits for its end and
  // collects exit state and output. The caller can add variables or name another program.
  ChildRun run(const QStringList& args, const QMap<QString, QString>& extra = {}, const char* program = ORBISCOPE_TESTHOOKS_PATH) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_DATA_HOME", m_home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZORVEK_SIM", "default");
    // In a build with AddressSanitizer, a leak report at exit would change the exit code that the
    // tests compare.
    env.insert("ASAN_OPTIONS", "detect_leaks=0:detect_odr_violation=1");
    // Inserted last, so a caller's value replaces a default of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_home.path());
    p.start(QString::fromUtf8(program), args);
    ChildRun r;
    // False after 60 seconds, but also when the program could not be started at all.
    if (!p.waitForFinished(60000)) {
      // The second wait lets the killed process end before the QProcess object is destroyed.
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "orbiscope did not end";
      return r;
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // The exporter plug-ins are built beside the program.
#if defined(ASCIIEXPORT_PLUGIN_PATH) && defined(KMZEXPORT_PLUGIN_PATH)
  static constexpr const char* kPluginsLoaded = "loaded 2 plug-ins from ";
#elif defined(ASCIIEXPORT_PLUGIN_PATH) || defined(KMZEXPORT_PLUGIN_PATH)
  // One of the two macros is defined. The journal line is compared literally, plural included.
  static constexpr const char* kPluginsLoaded = "loaded 1 plug-ins from ";
#else
  static constexpr const char* kPluginsLoaded = "loaded 0 plug-ins from ";
#endif

  // Each text appears, in the given order.
  static void expectInOrder(const QString& text, const QStringList& parts) {
    // The search goes on behind the last hit, so a text listed twice must appear twice: in "ready
    // x ready" the first is found at 0, the next search starts at 5 and finds the second at 8.
    int at = 0;
    for (const QString& part : parts) {
      const int found = text.indexOf(part, at);
      EXPECT_GE(found, 0) << "missing after offset " << at << ": " << part.toStdString() << "\n" << text.toStdString();
      // After a missing part there is no offset to search on from, and later failures would only
      // blur the first.
      if (found < 0) return;
      at = found + part.size();
    }
  }

  QTemporaryDir m_home;
};

TEST_F(ShellTest, HelpAndVersionOptions) {
  const ChildRun help = run({"--help"}, {}, ORBISCOPE_PATH);
  EXPECT_EQ(help.status, QProcess::NormalExit);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains("An ktb file to open")) << help.out.toStdString();
  EXPECT_TRUE(help.out.contains("--help"));
  EXPECT_TRUE(help.out.contains("--version"));
  EXPECT_TRUE(help.out.contains("[file]"));

  const ChildRun version = run({"--version"}, {}, ORBISCOPE_PATH);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.trimmed(), QString("Orbiscope 2019.3.2 build 4006"));
}

TEST_F(ShellTest, BadCommandLinesAreRefused) {
  const ChildRun unknown = run({"--no-such-option"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(unknown.err.contains("no-such-option")) << unknown.err.toStdString();
  // Neither file exists in the child's working folder, so the message text is what ties the
  // refusal to the number of arguments.
  const ChildRun two = run({"a.ktb", "b.ktb"});
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_TRUE(two.err.contains("only one file")) << two.err.toStdString();
}

TEST_F(ShellTest, StartScansCloseRunsInReverseOrder) {
  // An old journal is replaced, not appended to.
  QDir().mkpath(QFileInfo(journalPath()).path());
  {
    // The block closes the file before the child starts, so the old line is on disk by then.
    QFile old(journalPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("left over from the last run\n");
  }
  const ChildRun r = run({}, {{"ORBISCOPE_TEST_QUIT", "scan"}, {"ORBISCOPE_TEST_WARNING", "a warning from Qt"}});
  EXPECT_EQ(r.status, QProcess::NormalExit);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString text = journal();
  EXPECT_FALSE(text.contains("left over"));
  // Five leading digits of the seconds stand for a span of 100000 s, a little over 27 hours:
  // 1700012345 gives "17000". The line's exact second need not be known.
  EXPECT_TRUE(text.startsWith(QString::number(QDateTime::currentSecsSinceEpoch()).left(5))) << text.left(40).toStdString();
  const QString header = text.section('\n', 0, 0);
  EXPECT_TRUE(header.contains("[WRITE] writeFileHeader Journaller logging to " + journalPath() + " for orbiscope on"))
      << header.toStdString();
  EXPECT_TRUE(text.contains("[ALERT] qtMessageToJournal Qt warning: a warning from Qt")) << text.toStdString();
  // The six objects from device control to scan log are deleted in exactly the reverse order of
  // their creation. The journal goes last, since the steps before it still write to it.
  expectInOrder(text, {"creating the plug-in manager", "creating the user interface", "creating the device control",
                       "creating the device controller", "creating the device list", "creating the recent-file menu",
                       "creating the message window", "creating the scan log", kPluginsLoaded, "ready",
                       "queueing the scan of all ports", "handlePortScanRequested all ports 0", "addScanLogLine Found ",
                       "handleScanForHardwareCompleted", "closing the views", "closing the device control",
                       "saving the window and plug-in settings", "deleting the scan log",
                       "deleting the message window", "deleting the recent-file menu", "deleting the device list",
                       "deleting the device controller", "deleting the device control", "event loop ended (0)",
                       "ending the device interface", "deleting the journal"});
  // The simulated world has devices, so a scan that finds none has failed even if it completes.
  EXPECT_FALSE(text.contains("handleScanForHardwareCompleted 0 devices"));
}

TEST_F(ShellTest, QtCriticalAndFatalMessagesLandInTheJournal) {
  const ChildRun r = run({}, {{"ORBISCOPE_TEST_CRITICAL", "a critical one"}, {"ORBISCOPE_TEST_FATAL", "the end"}});
  EXPECT_EQ(r.status, QProcess::NormalExit);
  // The fatal message ends in SIGABRT, yet the status is a normal exit: the handler catches the
  // signal, writes the dump and leaves with 255.
  EXPECT_EQ(r.exitCode, 255);
  expectInOrder(journal(), {"[ERROR] qtMessageToJournal Qt critical: a critical one",
                            "[FATAL] qtMessageToJournal Qt fatal: the end", "Dump Begin",
                            QString("main Caught signal %1 ").arg(SIGABRT), "Dump End"});
}

TEST_F(ShellTest, FileArgumentQueuesItsLoadInsteadOfAScan) {
  const ChildRun r = run({"missing.ktb"}, {{"ORBISCOPE_TEST_QUIT", "300"}});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString text = journal();
  // The child runs with m_home as its working folder, so this is where its relative argument
  // points.
  const QString file = QDir(m_home.path()).absoluteFilePath("missing.ktb");
  expectInOrder(text, {"ready", "queueing the load of " + file, "loadFile " + file,
                       "message: Failed to load file: '" + file + "': 'File does not exist'",
                       "deleting the journal"});
  EXPECT_FALSE(text.contains("handlePortScanRequested"));
}

#ifdef ORBISCOPE_TEST_PLUGIN_PATH
TEST_F(ShellTest, PluginsBesideTheProgramAreLoadedWithTheirSettings) {
  // The program and one exporter plug-in in a folder of their own.
  const QString app = m_home.filePath("app");
  ASSERT_TRUE(QDir().mkpath(app + "/plugins"));
  // QFile::copy carries the permissions over, so the copy can be executed.
  ASSERT_TRUE(QFile::copy(ORBISCOPE_TESTHOOKS_PATH, app + "/orbiscope"));
  ASSERT_TRUE(QFile::copy(ORBISCOPE_TEST_PLUGIN_PATH, app + "/plugins/libaatestexporter.so"));
  const QString conf = m_home.filePath("config/Zorvek/Orbiscope.conf");
  {
    // Append keeps the update-check section from SetUp; opening with WriteOnly alone would cut it
    // away.
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("[aatestexporter]\nmaxRate=9\n");
  }
  // Holds the bytes that constData() points to, so it must live until run() has returned.
  const QByteArray program = (app + "/orbiscope").toUtf8();
  const ChildRun r = run({}, {{"ORBISCOPE_TEST_QUIT", "scan"}}, program.constData());
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(journal().contains("loaded 1 plug-ins from " + app + "/plugins")) << journal().toStdString();
  // Read after the child has ended. The limit of 9 came from the file and must survive; the
  // extension was not in it, so its presence shows that the child stored its settings.
  QSettings stored(conf, QSettings::IniFormat);
  stored.beginGroup("aatestexporter");
  EXPECT_EQ(stored.value("maxRate").toInt(), 9);
  EXPECT_EQ(stored.value("outputFileExtension").toString(), QString("tst"));
}
#endif

// The name becomes the last part of the test's name, the signal goes to the child as a number.
struct CrashCase {
  int signal;
  const char* name;
};

class CrashTest : public ShellTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTest, HandlerWritesTheStackBetweenTheMarkersAndExits255) {
  const CrashCase c = GetParam();
  const ChildRun r = run({}, {{"ORBISCOPE_TEST_CRASH", QString::number(c.signal)}});
  // A process killed by the signal would report CrashExit; a normal exit shows that the handler
  // ended it.
  EXPECT_EQ(r.status, QProcess::NormalExit);
  EXPECT_EQ(r.exitCode, 255);
  const QString text = journal();
  expectInOrder(text, {"ready", "[FATAL] ************ Dump Begin ************\n",
                       QString("[FATAL] main Caught signal %1 (%2); call stack:\n").arg(c.signal).arg(strsignal(c.signal)),
                       "\t#00 0x", "\t#01 0x", "[FATAL] ************* Dump End *************\n"});
  // Nothing may follow the end marker, so no orderly shutdown runs after the dump.
  EXPECT_TRUE(text.endsWith("************* Dump End *************\n")) << text.right(200).toStdString();
  EXPECT_FALSE(text.contains("deleting the journal"));
  (void)c.name;
}

// GoogleTest accepts letters, digits and underscores in a parameter's name and wants each name
// once, which the signal names meet.
INSTANTIATE_TEST_SUITE_P(Signals, CrashTest,
                         ::testing::Values(CrashCase{SIGSEGV, "SIGSEGV"}, CrashCase{SIGABRT, "SIGABRT"},
                                           CrashCase{SIGFPE, "SIGFPE"}, CrashCase{SIGILL, "SIGILL"}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
