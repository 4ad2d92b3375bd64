// The program itself in quiet mode, run as a child process on the display of the test
// (under Xvfb) with simulated worlds from world files: its exit status as a shell sees
// it, what it prints, and the recordings it leaves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <string>

#include "zorvekdeviceapi/zvdeviceapi.h"

namespace {

// The world file texts. New devices start as copies of the built-in sim:0 without its
// output list.
const char* const kWorldHeader = "; Zorvek settings file: one setting per line, name=type:value\nworld.base=S:empty\n";

QString device(int n, const char* port, uint32_t number, const char* productCode) {
  return QStringLiteral("world.device%1.port=S:%2\nworld.device%1.number=J:%3\nworld.device%1.productCode=S:%4\n")
      .arg(n)
      .arg(QLatin1String(port))
      .arg(number)
      .arg(QLatin1String(productCode));
}

// The packet counter, the fine sample time, the orientation and the field at 100 Hz.
QString fieldOutput(int n) {
  return QStringLiteral("world.device%1.onboardOrientation=I:1\n"
                        "world.device%1.output=L:8: 4128 65535 4192 65535 8208 100 49184 100\n")
      .arg(n);
}

struct ProgramRun {
  int status = -1;  // as the shell sees it: 0 ... 255
  bool finished = false;
  QString out, err;
  qint64 ms = 0;
};

class QuietRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "gl_quietruns";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(m_home.isValid());
  }
  // A world file in the test's folder; "" keeps the built-in world.
  QString writeWorld(const QString& body) {
    if (body.isEmpty()) return QStringLiteral("default");
    const QString path = m_home.filePath(QStringLiteral("world.zva"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(kWorldHeader) + body.toUtf8());
    return path;
  }
  // Runs the program with its settings, journal and temporary files in the test's folder.
  ProgramRun run(const QString& world, const QStringList& args, int timeoutMs = 180000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVEK_SIM"), world);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("TMPDIR"), m_home.path());
    // Under the address sanitizer: the platform plug-in's blocks at exit are no finding
    // here (the wizard's own are leak-checked by the offscreen tests).
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1:detect_odr_violation=1"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_home.path());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(ORV_GUI_PROGRAM), args);
    ProgramRun r;
    if (!p.waitForStarted(30000)) return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
      p.kill();
      p.waitForFinished(10000);
    }
    r.ms = t.elapsed();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }
  // As run, but again (at most three runs) while it ends with "no device" (253): a
  // simulated device whose answer misses the scan's time-out on a heavily loaded machine
  // is not found, as a real one would not be.
  ProgramRun runFinding(const QString& world, const QStringList& args) {
    ProgramRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      r = run(world, args);
      if (!r.finished || r.status != 253) break;
    }
    return r;
  }
  QTemporaryDir m_home;
};

// The interface's own writer of log files (Python's struct and zlib) without its device
// records: a log file that holds no device.
bool writeFileWithoutDevices(const QString& path) {
  const QString script = QStringLiteral(ORV_KTB_SEED_SCRIPT);
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-B"), QStringLiteral("-c"),
            QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import make_ktb_seed as m; "
                           "m.device = lambda *a: b''; sys.argv = ['', sys.argv[2]]; m.main()"),
            QFileInfo(script).absolutePath(), path});
  return py.waitForFinished(60000) && py.exitCode() == 0 && QFileInfo(path).size() > 0;
}

}  // namespace

TEST_F(QuietRunTest, ExitStatusTable) {
  const QString none = m_home.filePath(QStringLiteral("none.ktb"));
  ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/python3")));
  ASSERT_TRUE(writeFileWithoutDevices(none));
  const QString logs = m_home.filePath(QStringLiteral("logs"));
  QDir().mkpath(logs);
  struct Case {
    const char* name;
    QString world;
    QStringList args;
    int status;
    QString error;  // a line the error output holds
  };
  const Case cases[] = {
      // Not a log file name: ends at once with the reason.
      {"x.txt", QString(), {"-q", "-f", "x.txt"}, 255, QStringLiteral("Not a log file (.ktb): x.txt")},
      // A log file without device records (272).
      {"none.ktb", QString(), {"-q", "-f", none}, 255, QString()},
      // The wanted device is not in the world.
      {"absent id", QString(), {"-q", "-d", "12345678"}, 253, QString()},
      // A world of one IMU, which cannot be mapped.
      {"IMU only", device(0, "sim:0", 0x02580001, "KTa-100-A2G4"), {"-q"}, 253, QString()},
      // A device of a kind without a mapping profile fails its recording start (256).
      {"no profile", device(0, "sim:0", 0x06780003, "KTa-X-A2G4") + fieldOutput(0), {"-q", "-t", "2", "-p", logs}, 252,
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = c.status == 253 ? run(writeWorld(c.world), c.args) : runFinding(writeWorld(c.world), c.args);
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(c.status, r.status) << r.err.toStdString();
    if (!c.error.isEmpty()) {
      EXPECT_TRUE(r.err.split(QLatin1Char('\n')).contains(c.error)) << r.err.toStdString();
      // At once: no scan, no waiting on the page.
      EXPECT_LT(r.ms, 60000);
    }
  }
  // Nothing was recorded for the refused device.
  EXPECT_TRUE(QDir(logs).entryList({QStringLiteral("*.ktb")}, QDir::Files).isEmpty());
}

TEST_F(QuietRunTest, UnparsedIdSelectsEverySupportedDevice) {
  // Two mappable devices around an IMU; "zz" is no id, so every supported device is
  // selected and recorded into its own file, the IMU never.
  const QString world = device(0, "sim:0", 0x02680001, "KTa-300-A2G4") + fieldOutput(0) +
                        device(1, "sim:1", 0x02580002, "KTa-100-A2G4") + fieldOutput(1) +
                        device(2, "sim:2", 0x02680009, "KTa-300-A2G4") + fieldOutput(2);
  const QString logs = m_home.filePath(QStringLiteral("logs"));
  QDir().mkpath(logs);
  // Run again while a device was missed by the scan (see runFinding), at most three runs.
  ProgramRun r;
  QStringList files;
  for (int attempt = 0; attempt < 3 && files.size() < 2; ++attempt) {
    for (const QString& f : QDir(logs).entryList(QDir::Files)) QFile::remove(QDir(logs).filePath(f));
    r = runFinding(writeWorld(world), {"-q", "-d", "zz", "-t", "1", "-p", logs});
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    files = QDir(logs).entryList({QStringLiteral("*.ktb")}, QDir::Files, QDir::Name);
  }
  EXPECT_EQ((QStringList{QStringLiteral("KT_02680001_000.ktb"), QStringLiteral("KT_02680009_000.ktb")}), files)
      << r.err.toStdString();
  // Not the no-device ending.
  EXPECT_NE(253, r.status);
}

TEST_F(QuietRunTest, TwoSecondRecordingOfOneDevice) {
  const QString logs = m_home.filePath(QStringLiteral("logs"));
  QDir().mkpath(logs);
  const ProgramRun r = runFinding(writeWorld(device(0, "sim:0", 0x02680001, "KTa-300-A2G4") + fieldOutput(0)),
                    {"-q", "-t", "2", "-p", logs});
  ASSERT_TRUE(r.finished) << r.err.toStdString();
  const QString file = logs + QStringLiteral("/KT_02680001_000.ktb");
  ASSERT_TRUE(QFileInfo::exists(file)) << r.err.toStdString();
  // The interface's reader tool on the recording.
  QProcess dump;
  dump.start(QStringLiteral(ORV_KTBDUMP_PROGRAM), {file});
  ASSERT_TRUE(dump.waitForFinished(60000));
  const QString text = QString::fromLocal8Bit(dump.readAllStandardOutput());
  EXPECT_EQ(0, dump.exitCode()) << text.toStdString();
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("device 0: 02680001.*rate 100 Hz")))) << text.toStdString();
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("packets of device 0: (\\d+)")).match(text);
  ASSERT_TRUE(m.hasMatch()) << text.toStdString();
  EXPECT_GE(m.captured(1).toLongLong(), 190) << text.toStdString();
  // Read back through the interface: consecutive sample counters.
  ZvControl* c = ZvControl_construct();
  const ZvString path(file.toUtf8().constData());
  ASSERT_TRUE(ZvControl_openLogFile(c, &path));
  const ZvDeviceId any = ZvDeviceId_make(0);
  ZvDevice* f = ZvControl_device(c, &any);
  ASSERT_NE(nullptr, f);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  // The load runs on; it is done when the file's packets are all there.
  const int n = m.captured(1).toInt();
  QElapsedTimer loading;
  loading.start();
  while (ZvDevice_getDataPacketCount(f) < n && loading.elapsed() < 60000) QThread::msleep(1);
  ASSERT_EQ(n, ZvDevice_getDataPacketCount(f));
  int gaps = 0;
  ZvDataPacket p;
  int64_t last = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, i, &p));
    if (i && p.sampleCounter != last + 1) ++gaps;
    last = p.sampleCounter;
  }
  EXPECT_EQ(0, gaps);
  ZvControl_destruct(c);
}
