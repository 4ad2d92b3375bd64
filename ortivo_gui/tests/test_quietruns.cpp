// The quiet wizard as a separate program on simulator worlds, one world file per run:
// the exit status as the shell sees it, what it prints and the files it leaves.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "orv_record.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

// A tumbling KTa-300 at 1.5 rad/s with field noise 0.001 on sim:0, 100 Hz outputs.
const char* const kBaseWorld =
    "world.base=S:empty\n"
    "world.seed=I:7\n"
    "world.device0.port=S:sim:0\n"
    "world.device0.productCode=S:KTa-300-A2G4\n"
    "world.device0.number=I:40370177\n"  // 02680001
    "world.device0.onboardOrientation=I:1\n"
    "world.device0.motion=I:1\n"
    "world.device0.turnRate=F:1.5\n"
    "world.device0.magNoise=F:0.001\n"
    // packet counter, fine sample time (maximum rate), quaternion, acceleration, rate of
    // turn, field, status word (100 Hz)
    "world.device0.output=L:14: 4128 65535 4192 65535 8208 100 16416 100 32800 100 49184 100 57376 100\n";

// A second KTa-300 (02680002) on sim:1, otherwise as the first.
std::string secondDevice(const std::string& extra) {
  std::string w = std::string(kBaseWorld);
  const QStringList lines = QString::fromLatin1(kBaseWorld).split('\n', Qt::SkipEmptyParts);
  for (const QString& l : lines)
    if (l.startsWith(QStringLiteral("world.device0.")) && !l.contains(QStringLiteral(".port=")) &&
        !l.contains(QStringLiteral(".number=")))
      w += QString(l).replace(QStringLiteral("device0"), QStringLiteral("device1")).toStdString() + "\n";
  w += "world.device1.port=S:sim:1\nworld.device1.number=I:40370178\n";
  return w + extra;
}

// A wireless station (00C20004) with three KTc2 units, each with its own distortion.
const double kUnitSoft[3][9] = {{1.05, 0.02, 0, 0.02, 0.97, -0.01, 0, -0.01, 1.01},
                                {0.92, 0, 0.03, 0, 1.08, 0, 0.03, 0, 0.95},
                                {1.1, -0.02, 0, -0.02, 1.0, 0.02, 0, 0.02, 0.9}};
const double kUnitHard[3][3] = {{0.1, -0.05, 0.2}, {-0.15, 0.1, 0.05}, {0.0, 0.2, -0.1}};

std::string stationWorld() {
  std::string w =
      "world.base=S:empty\n"
      "world.seed=I:7\n"
      "world.device0.port=S:sim:3\n"
      "world.device0.productCode=S:Kelda2-ST-A1G2\n"
      "world.device0.number=I:12713988\n"
      "world.device0.maximumRate=I:120\n"
      "world.device0.onboardOrientation=I:1\n"
      "world.device0.motion=I:1\n"
      "world.device0.turnRate=F:1.5\n"
      "world.device0.magNoise=F:0.001\n"
      "world.device0.output=L:10: 4128 65535 8208 60 16416 60 32800 60 49184 60\n";
  for (int u = 0; u < 3; ++u) {
    const std::string p = "world.device0.unit" + std::to_string(u) + ".";
    w += p + "number=I:" + std::to_string(0x00B4000A + u) + "\n" + p + "productCode=S:KTc2-A1G2\n";
    w += p + "softIron=V:9:";
    for (double v : kUnitSoft[u]) w += " " + QString::number(v, 'g', 17).toStdString();
    w += "\n" + p + "hardIron=V:3:";
    for (double v : kUnitHard[u]) w += " " + QString::number(v, 'g', 17).toStdString();
    w += "\n";
  }
  return w;
}

struct QuietRun {
  int status = -1;  // as the shell's $?
  QByteArray out;
};

class QuietRunsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "quiet_runs";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
  void TearDown() override { ZvSimulator_reset(); }

  QString writeWorld(const QString& name, const std::string& text) {
    const QString path = m_dir.filePath(name + QStringLiteral(".zva"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(text.c_str());
    return path;
  }

  // The program with its arguments in the world; under xvfb-run -a where there is one,
  // else on the offscreen platform. The status comes from the shell that ran it, inside
  // xvfb-run: xvfb-run ends with a status of its own (5) when its clean-up fails, which
  // would hide the program's. The X windows go without GL: the live sphere drawn by the
  // software renderer at every sample took most of each run's processor time, and these
  // runs look at statuses, texts and files; the program's GL drawing in quiet runs is
  // tested under Xvfb by the GL quiet-run tests.
  QuietRun run(const QString& world, const QStringList& args) {
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVEK_SIM"), world);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    const QString statusFile = m_dir.filePath(QStringLiteral("status"));
    QFile::remove(statusFile);
    env.insert(QStringLiteral("ORV_STATUS"), statusFile);
    QStringList command;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!xvfb.isEmpty()) {
      command << xvfb << QStringLiteral("-a") << QStringLiteral("-n") << QStringLiteral("241") << QStringLiteral("-s")
              << QStringLiteral("-screen 0 1024x768x24");
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
      env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
      // The X and D-Bus clients leave blocks no suppression can name (as in the GL tests);
      // the same wizard flow is leak-checked in-process on the offscreen platform.
      env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1:detect_odr_violation=1"));
    } else {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    command << QStringLiteral("/bin/sh") << QStringLiteral("-c") << QStringLiteral("\"$@\"; echo $? > \"$ORV_STATUS\"")
            << QStringLiteral("sh") << QStringLiteral(ORTIVO_GUI_BINARY) << args;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")), QIODevice::Append);
    p.start(command.takeFirst(), command);
    QuietRun r;
    if (!p.waitForFinished(300000)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.out = p.readAllStandardOutput();
    QFile status(statusFile);
    if (status.open(QIODevice::ReadOnly)) r.status = status.readAll().trimmed().toInt();
    return r;
  }

  // Records ms of the device on port in the world into file, in this process (manual clock).
  bool record(const QString& world, const char* port, const QString& file, int ms) {
    ZvSimWorld w;
    if (ZvSimulator_loadWorld(world.toUtf8().constData(), &w) != ZV_RESULT_OK) return false;
    if (ZvSimulator_configure(&w) != ZV_RESULT_OK) return false;
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    const bool ok = orvtest::recordFile(port, file.toStdString(), ms);
    ZvSimulator_reset();
    return ok;
  }

  static QString python(const QStringList& args, int* exitCode) {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), args);
    if (!py.waitForFinished(60000)) return QString();
    *exitCode = py.exitCode();
    return QString::fromLatin1(py.readAllStandardOutput() + py.readAllStandardError()).trimmed();
  }

  static QString sha256(const QString& file) {
    int code = -1;
    const QString digest = python({QStringLiteral("-c"),
                                   QStringLiteral("import hashlib, sys\n"
                                                  "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n"),
                                   file},
                                  &code);
    return code == 0 ? digest : QString();
  }

  // The largest difference between the result file's D (column by column) and o, decoded
  // by Python's struct, and the truth; negative when the file is not 54 bytes.
  static double resultError(const QString& file, const double soft[9], const double hard[3]) {
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("import struct, sys\n"
                                    "b = open(sys.argv[1], 'rb').read()\n"
                                    "if len(b) != 54: print(-1); sys.exit(0)\n"
                                    "got = struct.unpack('>9f3f', b[5:53])\n"
                                    "want = [float(v) for v in sys.argv[2:]]\n"
                                    "print('%.9f' % max(abs(g - w) for g, w in zip(got, want)))\n"),
                     file};
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) args << QString::number(soft[3 * r + c], 'g', 17);
    for (int k = 0; k < 3; ++k) args << QString::number(hard[k], 'g', 17);
    int code = -1;
    const QString out = python(args, &code);
    bool ok = false;
    const double e = out.toDouble(&ok);
    return code == 0 && ok ? e : -2;
  }

  QTemporaryDir m_dir;
};

}  // namespace

// Live runs: the grade, or the failure, of every device decides the status.
TEST_F(QuietRunsTest, StatusOfLiveRuns) {
  ASSERT_TRUE(m_dir.isValid());
  struct Row {
    const char* name;
    std::string world;
    QStringList args;
    int status;
  };
  const QStringList one{QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("02680001"), QStringLiteral("-t"),
                        QStringLiteral("6")};
  const QStringList all{QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("6")};
  const std::string base(kBaseWorld);
  const Row rows[] = {
      {"base", base, one, 0},
      // Norms spread beyond the 3-D limit of 0.009: acceptable.
      {"noise", base + "world.device0.magNoise=F:0.01\n", one, 2},
      // m = 2u: the compensation 0.5·I, whose determinant is below 0.2.
      {"softiron", base + "world.device0.softIron=V:9: 0.5 0 0 0 0.5 0 0 0 0.5\n", one, 1},
      {"still", base + "world.device0.motion=I:0\nworld.device0.magNoise=F:0\n", one, 254},
      {"one_still", secondDevice("world.device1.motion=I:0\nworld.device1.magNoise=F:0\n"), all, 254},
      {"good_and_bad", secondDevice("world.device1.softIron=V:9: 0.5 0 0 0 0.5 0 0 0 0.5\n"), all, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString world = writeWorld(QString::fromLatin1(row.name), row.world);
    const QString logs = m_dir.filePath(QString::fromLatin1(row.name));
    ASSERT_TRUE(QDir().mkpath(logs));
    const QuietRun r = run(world, row.args + QStringList{QStringLiteral("-p"), logs});
    EXPECT_EQ(row.status, r.status) << r.out.toStdString();
    // Each device was recorded into a file of its own.
    EXPECT_EQ(row.args == one ? 1 : 2,
              QDir(logs).entryList({QStringLiteral("*.ktb")}, QDir::Files).size());
  }
}

// -w on a live device that takes the factory-values reset (222) and refuses the result (222): −6, the failure text on standard
// output, the result file beside the log file.
TEST_F(QuietRunsTest, RefusedWriteEndsWithItsCodeAndText) {
  ASSERT_TRUE(m_dir.isValid());
  const QString world = writeWorld(QStringLiteral("refuse"), std::string(kBaseWorld) + "world.device0.refuseMessage=I:222\nworld.device0.refuseAfter=I:1\n");
  const QString logs = m_dir.filePath(QStringLiteral("refuse"));
  ASSERT_TRUE(QDir().mkpath(logs));
  const QuietRun r = run(world, {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("-d"), QStringLiteral("02680001"),
                                 QStringLiteral("-t"), QStringLiteral("6"), QStringLiteral("-p"), logs});
  EXPECT_EQ(250, r.status);
  EXPECT_TRUE(r.out.contains("Could not write results to save KT Settings to non-volatile memory for device(s):\n\n"
                             "02680001\n"))
      << r.out.toStdString();
  const QStringList results = QDir(logs).entryList({QStringLiteral("*_result.bin")}, QDir::Files);
  ASSERT_EQ(1, results.size());
  EXPECT_EQ(54, QFileInfo(QDir(logs).filePath(results[0])).size());
}

// -w -f on a recording of three station units with their own distortion: one result
// file per unit, each decoded to its unit's D and o.
TEST_F(QuietRunsTest, ThreeUnitsOfARecordingGetTheirOwnResultFiles) {
  ASSERT_TRUE(m_dir.isValid());
  const QString world = writeWorld(QStringLiteral("station"), stationWorld());
  const QString recording = m_dir.filePath(QStringLiteral("units.ktb"));
  ASSERT_TRUE(record(world, "sim:3", recording, 60000));
  const QuietRun r = run(world, {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("-f"), recording});
  EXPECT_EQ(0, r.status) << r.out.toStdString();
  for (int u = 0; u < 3; ++u) {
    const QString id = QStringLiteral("%1").arg(0x00B4000A + u, 8, 16, QLatin1Char('0')).toUpper();
    const QString name = m_dir.filePath(QStringLiteral("units_result_%1.bin").arg(id));
    SCOPED_TRACE(name.toStdString());
    const double e = resultError(name, kUnitSoft[u], kUnitHard[u]);
    EXPECT_GE(e, 0.0);
    EXPECT_LT(e, 2e-3);
  }
}

// A recording named in capitals: it stays as it was (SHA-256) and the result goes to a
// file of its own.
TEST_F(QuietRunsTest, RecordingIsNeverOverwritten) {
  ASSERT_TRUE(m_dir.isValid());
  const QString world = writeWorld(QStringLiteral("base"), kBaseWorld);
  const QString recording = m_dir.filePath(QStringLiteral("RUN1.KTB"));
  ASSERT_TRUE(record(world, "sim:0", recording, 20000));
  const QString before = sha256(recording);
  ASSERT_EQ(64, before.size());
  const QuietRun r = run(world, {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("-f"), recording});
  EXPECT_EQ(0, r.status) << r.out.toStdString();
  EXPECT_EQ(before, sha256(recording));
  const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("RUN1*")}, QDir::Files);
  EXPECT_EQ((QStringList{QStringLiteral("RUN1.KTB"), QStringLiteral("RUN1.KTB_result_02680001.bin")}), files);
  EXPECT_EQ(54, QFileInfo(m_dir.filePath(QStringLiteral("RUN1.KTB_result_02680001.bin"))).size());
}

// -w, live, three units of one station sharing the station's log file: three distinct
// result files beside it, each near its unit's own D and o.
TEST_F(QuietRunsTest, LiveUnitsOfOneStationGetDistinctResultFiles) {
  ASSERT_TRUE(m_dir.isValid());
  const QString world = writeWorld(QStringLiteral("live_station"), stationWorld() + "world.device0.radioChannel=I:11\n");
  const QString logs = m_dir.filePath(QStringLiteral("live_station"));
  ASSERT_TRUE(QDir().mkpath(logs));
  const QuietRun r = run(world, {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("6"),
                                 QStringLiteral("-p"), logs});
  EXPECT_EQ(0, r.status) << r.out.toStdString();
  const QStringList logFiles = QDir(logs).entryList({QStringLiteral("*.ktb")}, QDir::Files);
  ASSERT_EQ(1, logFiles.size());
  const QString stem = QDir(logs).filePath(logFiles[0].chopped(4));
  QSet<QByteArray> contents;
  for (int u = 0; u < 3; ++u) {
    const QString id = QStringLiteral("%1").arg(0x00B4000A + u, 8, 16, QLatin1Char('0')).toUpper();
    const QString name = stem + QStringLiteral("_result_%1.bin").arg(id);
    SCOPED_TRACE(name.toStdString());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    contents.insert(f.readAll());
    const double e = resultError(name, kUnitSoft[u], kUnitHard[u]);
    EXPECT_GE(e, 0.0);
    EXPECT_LT(e, 1e-2);
  }
  EXPECT_EQ(3, contents.size());
  EXPECT_EQ(4, QDir(logs).entryList(QDir::Files).size());  // nothing else written there
}
