// The program started as a shell would start it, with its home, settings, data and
// temporary folders in a test folder (offscreen): the command line's exit statuses and
// texts, and the journal that every start continues, with lines of the mapping library
// and of the device interface in it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// One device on sim:0 without output; the id's kind selects what the wizard makes of it.
QString world(const char* number, const char* productCode) {
  return QStringLiteral("; Zorvek settings file: one setting per line, name=type:value\n"
                        "world.base=S:empty\n"
                        "world.device0.port=S:sim:0\n"
                        "world.device0.number=J:%1\n"
                        "world.device0.productCode=S:%2\n"
                        "world.device0.onboardOrientation=I:1\n"
                        "world.device0.output=L:8: 4128 65535 4192 65535 8208 100 49184 100\n")
      .arg(QLatin1String(number), QLatin1String(productCode));
}

struct ProgramRun {
  bool finished = false;
  int status = -1;  // as the shell sees it: 0 ... 255
  QString out, err;
};

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "program_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
  void SetUp() override { ASSERT_TRUE(m_home.isValid()); }
  QString path(const QString& name) const { return m_home.filePath(name); }
  QString writeWorld(const QString& name, const QString& text) {
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    return f.fileName();
  }
  ProgramRun run(const QStringList& args, const QString& worldFile = QStringLiteral("default")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("TMPDIR"), m_home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZORVEK_SIM"), worldFile);
    // The platform plug-in's blocks at exit are no finding here; the wizard's own are
    // leak-checked by the in-process tests.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1:detect_odr_violation=1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_home.path());
    p.start(QStringLiteral(ORTIVO_GUI_BINARY), args);
    ProgramRun r;
    if (!p.waitForStarted(30000)) return r;
    r.finished = p.waitForFinished(300000);
    if (!r.finished) {
      p.kill();
      p.waitForFinished(10000);
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }
  QString journal() const { return path(QStringLiteral(".local/share/Zorvek/Ortivo/orv_gui.log")); }
  // grep -c of a basic regular expression over the journal.
  int journalCount(const QString& pattern) const {
    QProcess grep;
    grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), pattern, journal()});
    if (!grep.waitForFinished(30000)) return -1;
    return QString::fromLatin1(grep.readAllStandardOutput()).trimmed().toInt();
  }
  QTemporaryDir m_home, m_runtime;
};

bool hasLine(const QString& text, const QString& line) { return text.split(QLatin1Char('\n')).contains(line); }

}  // namespace

TEST_F(ProgramTest, CommandLineStatuses) {
  // A KTa-100 only: the quiet flow finds no device it can map and ends with -3.
  const QString imu = writeWorld(QStringLiteral("imu.zva"), world("39321601", "KTa-100-A2G4"));  // 02580001
  struct Case {
    QStringList args;
    int status;
    const char* out;  // the whole standard output, or null
    const char* err;  // a line of the error output, or null
  };
  const Case cases[] = {
      {{"--version"}, 0, "Ortivo 2019.3.2 \n", nullptr},
      {{"-v"}, 0, "Ortivo 2019.3.2 \n", nullptr},
      {{"-x"}, 1, "", "Unknown option 'x'."},
      {{"-qw"}, 1, "", "Unknown option 'qw'."},
      {{"-f"}, 1, "", "Missing value after '-f'."},
      {{"-q", "-t", "abc"}, 1, "", "Invalid recording time: abc"},
      {{"-q", "-t", "0"}, 1, "", "Invalid recording time: 0"},
      // -quiet is --quiet: the run ends by itself.
      {{"--quiet"}, 253, nullptr, nullptr},
      {{"-quiet"}, 253, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    const ProgramRun r = run(c.args, imu);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(c.status, r.status) << r.err.toStdString();
    if (c.out) {
      EXPECT_EQ(QString::fromLatin1(c.out), r.out);
    }
    if (c.err) {
      EXPECT_TRUE(hasLine(r.err, QString::fromLatin1(c.err))) << r.err.toStdString();
    }
  }
}

// A time that is no number reads as 0: alone it opens the wizard, as -t 0 does (a time
// of 0 is refused only in quiet mode, above). Under xvfb-run: the program runs until its
// window is on the X server, and is then ended from outside.
TEST_F(ProgramTest, TimeThatIsNoNumberAloneOpensTheWizardAsTimeZeroDoes) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
    GTEST_SKIP() << "needs xvfb-run and xwininfo";
  const QString imu = writeWorld(QStringLiteral("imu.zva"), world("39321601", "KTa-100-A2G4"));
  // Prints "shown" once a top-level window titled "Ortivo" exists while the program still
  // runs, or "ended <status>" when the program ended first.
  const QString script = QStringLiteral(
      "\"$@\" & pid=$!\n"
      "until xwininfo -root -tree 2>/dev/null | grep -q '\"Ortivo\": '; do\n"
      "  kill -0 $pid 2>/dev/null || { wait $pid; echo \"ended $?\"; exit 0; }\n"
      "  sleep 0.1\n"
      "done\n"
      "echo shown; kill $pid; wait $pid\n");
  for (const QStringList& args : {QStringList{QStringLiteral("-t"), QStringLiteral("abc")},
                                  QStringList{QStringLiteral("-t"), QStringLiteral("0")}}) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("TMPDIR"), m_home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    env.insert(QStringLiteral("ZORVEK_SIM"), imu);
    // The X clients' blocks at exit are no finding here (the program is ended by a signal).
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1:detect_odr_violation=1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_home.path());
    p.start(xvfb, QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                              QStringLiteral(ORTIVO_GUI_BINARY)} +
                  args);
    ASSERT_TRUE(p.waitForFinished(300000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(hasLine(out, QStringLiteral("shown"))) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Invalid recording time"))) << err.toStdString();
  }
}

TEST_F(ProgramTest, JournalIsContinuedWithTheLibrariesLines) {
  const QString header = QStringLiteral("writeFileHeader Journaller logging to .*/Zorvek/Ortivo/orv_gui.log for Ortivo on ");
  ASSERT_EQ(0, run({QStringLiteral("--version")}).status);
  EXPECT_EQ(1, journalCount(header));
  ASSERT_EQ(0, run({QStringLiteral("--version")}).status);
  EXPECT_EQ(2, journalCount(header));

  // The device interface: a log file that cannot be opened (-1).
  const QString missing = path(QStringLiteral("missing.ktb"));
  const ProgramRun load = run({QStringLiteral("-q"), QStringLiteral("-f"), missing});
  ASSERT_TRUE(load.finished);
  EXPECT_EQ(255, load.status);
  EXPECT_EQ(3, journalCount(header));
  EXPECT_EQ(1, journalCount(QStringLiteral("\\[ALERT\\] ZvControl_openLogFile cannot open the log file ") + missing + "$"));

  // The mapping library: a device of a kind without a mapping profile fails its
  // recording start (-4).
  const QString other = writeWorld(QStringLiteral("other.zva"), world("108527619", "KTa-X-A2G4"));  // 06780003
  QDir().mkpath(path(QStringLiteral("logs")));
  const ProgramRun start = run(
      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-p"), path(QStringLiteral("logs"))},
      other);
  ASSERT_TRUE(start.finished);
  EXPECT_EQ(252, start.status) << start.err.toStdString();
  EXPECT_GE(journalCount(QStringLiteral("\\[ALERT\\] startLogging Failed to start logging$")), 1);
  // Every start wrote one header; the earlier lines are kept.
  EXPECT_GE(journalCount(header), 4);
  EXPECT_EQ(1, journalCount(QStringLiteral("ZvControl_openLogFile")));
}
