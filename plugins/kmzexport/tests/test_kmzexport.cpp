// The KMZ exporter: thinning, the document and archive read back by unzip, xmllint and
// GDAL, escaping, write errors; the factory and its page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <functional>

#include "asciiexport_test_host.h"
#include "filenamepatternreplacer.h"
#include "kmzexporter.h"
#include "kmzexporterfactory.h"
#include "kmzexporteroptionspage.h"
#include "pluginmanager.h"
#include "qtapp_environment.h"
#include "settingssynchronizer.h"

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one. Inside the unnamed namespace below it would not be found.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Adds a settable rate and sample time to the fake host. Tests write the public fields between
// frames, and the overrides hand them to the exporter.
class KmzHost : public FakeHost {
 public:
  double rate = 100.0;
  // In units of 100 µs: 10000 gives a point named 1.00. With 0 the tests expect the name to come
  // from the frame counter, 600 giving 6.00.
  uint64_t sampleTime = 0;
  double updateRate(ZvDataIdentifier) const override { return rate; }
  uint64_t sampleTime64() const override { return sampleTime; }
};

// Standard error is appended to standard output, so a tool's complaint also breaks a comparison
// with an expected text. A program that cannot start gives "<not started>", which likewise differs
// from the empty answer expected of xmllint.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted()) return QStringLiteral("<not started>");
  p.waitForFinished(120000);
  return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// GoogleTest builds a new fixture for each test, so the tests don't see one another's archives;
// the folder is deleted with the fixture.
class KmzTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
  // folder path.
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  // Exports frames through a new exporter into the named archive; answers finalize's result.
  bool exportFrames(KmzHost& h, const QString& name, int frames, const std::function<void(KmzHost&, int)>& frame) {
    KmzExporter e(&h, factory.settings());
    QFile out(QDir(folder.path()).filePath(name));
    // The QFile is passed on unopened and only carries the path. A failure here looks to the
    // caller the same as a failure of finalize.
    if (!e.initialize(&out)) return false;
    for (int i = 0; i < frames; ++i) {
      // exportFrame takes no arguments, so the frame's values must be in the host before the call.
      frame(h, i);
      // ASSERT_TRUE would not compile here, since it returns without a value from a function that
      // answers bool.
      EXPECT_TRUE(e.exportFrame());
    }
    return e.finalize(false);
  }
  // The document entry of an archive.
  QString document(const QString& archive, const QString& entry) {
    // With -p unzip writes the bare content of the entry, without headers, to standard output.
    return run("/usr/bin/unzip", {"-p", archive, entry});
  }
  // Has the signature of the frame callback, so tables can name it directly. Frame 3 gives
  // latitude 52.000003, longitude 6.000006, altitude 13 and counter 3. Latitude comes first here,
  // while the document writes longitude first.
  static void position(KmzHost& h, int i) {
    h.latLon = {52.0 + i * 1e-6, 6.0 + i * 2e-6};
    h.altitude_ = 10.0 + i;
    h.counter = uint16_t(i);
  }
  KmzExporterFactory factory;
  QTemporaryDir folder;
};

TEST_F(KmzTest, ThinningKeepsTheFirstAndEveryNthPositionedFrame) {
  // The quotient is rounded down: 100 / 3 gives 33 and 100 / 51 gives 1. A limit of zero or below,
  // a rate of zero or NaN, and a quotient that overflows to infinity give 1, which means no
  // thinning.
  struct Row {
    double rate, limit;
    int n;
  } rows[] = {{100, 1, 100}, {100, 3, 33}, {100, 50, 2}, {100, 51, 1}, {100, 0, 1},
              {100, -1, 1},  {0, 0, 1},    {NAN, 1, 1},  {1e300, 1e-300, 1}};
  for (const Row& r : rows) EXPECT_EQ(KmzExporter::thinning(r.rate, r.limit), r.n) << r.rate << " " << r.limit;
  // 300 frames at 100 Hz, limit 3, every second one without position: 150 positioned, 5 exported.
  factory.settings()->setSetting("maxNofMarkersPerSecond", 3);
  KmzHost h;
  ASSERT_TRUE(exportFrames(h, "thin.kmz", 300, [](KmzHost& f, int i) {
    position(f, i);
    if (i % 2) f.latLon.clear();
  }));
  const QString kml = document(QDir(folder.path()).filePath("thin.kmz"), "thin.kml");
  // With n = 33 the positioned frames 0, 33, 66, 99 and 132 out of 150 are kept, which makes five.
  // The line break and tab in the search text are part of the document's layout.
  EXPECT_EQ(kml.count("<Placemark>\n\t<name>Timestamp"), 5);
  // A stored limit of text exports every positioned frame.
  factory.settings()->setSetting("maxNofMarkersPerSecond", "many");
  ASSERT_TRUE(exportFrames(h, "text.kmz", 10, [](KmzHost& f, int i) { position(f, i); }));
  // Each exported frame leaves one gx:coord in the track, so ten for ten frames shows that none
  // was thinned out.
  EXPECT_EQ(document(QDir(folder.path()).filePath("text.kmz"), "text.kml").count("<gx:coord>"), 10);
}

TEST_F(KmzTest, ArchiveAndDocumentReadBackByOutsideTools) {
  factory.settings()->setSetting("maxNofMarkersPerSecond", 1);
  KmzHost h;
  // One frame per second against a limit of one marker per second gives n = 1, so only the two
  // frames without position are missing from the 62.
  h.rate = 1.0;
  // The product code holds the five characters XML reserves as well as letters outside ASCII, so
  // escaping and UTF-8 are tested together.
  h.meta = {{"ProductCode", "KTa-N & <Co> 'x' \"y\" äö"}, {"FilterProfile", "General/Extra & <1>"}};
  h.status_ = int32_t(3u << 23);
  // The name has two dots on purpose: the document entry is named after the part before the first
  // one, trip.kml.
  ASSERT_TRUE(exportFrames(h, "trip.2019.kmz", 62, [](KmzHost& f, int i) {
    position(f, i);
    f.euler = ZvEuler{-10.0, 5.0, 30.0};
    f.vel = {1, 2, 3};
    // 10000 units of 100 µs make one second per frame, in step with the rate of 1 Hz.
    f.sampleTime = uint64_t(i) * 10000u;
    if (i == 3) f.altitude_ = NAN;                   // altitude 0
    if (i == 4) f.latLon = {NAN, 6.0};               // no position
    if (i == 5) f.latLon.clear();                    // no position
  }));
  const QString archive = QDir(folder.path()).filePath("trip.2019.kmz");
  EXPECT_TRUE(run("/usr/bin/unzip", {"-t", archive}).contains("No errors detected")) << run("/usr/bin/unzip", {"-t", archive}).toStdString();
  const QString listing = run("/usr/bin/zipinfo", {archive});
  EXPECT_TRUE(listing.contains("2 files")) << listing.toStdString();
  for (const char* entry : {"fullarrow.dae", "trip.kml"}) {
    // value(0) answers an empty string when no line names the entry, so a missing entry fails the
    // check below. The four codes are zipinfo's names for the deflate variants; a stored,
    // uncompressed entry has none of them.
    const QString line = listing.split('\n').filter(entry).value(0);
    EXPECT_TRUE(line.contains("defN") || line.contains("defX") || line.contains("defS") || line.contains("defF"))
        << line.toStdString();
  }
  // testzip reads the entries, checks their CRCs and answers the name of the first bad one, or
  // None.
  EXPECT_EQ(run("/usr/bin/python3", {"-c", "import zipfile,sys;print(zipfile.ZipFile(sys.argv[1]).testzip())", archive}),
            "None\n");
  const QString kml = document(archive, "trip.kml");
  const QString extracted = QDir(folder.path()).filePath("trip.kml");
  {
    // The file is closed at the end of this block, which flushes it before xmllint and Python open
    // it by name.
    QFile f(extracted);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kml.toUtf8());
  }
  // With --noout xmllint prints nothing for well-formed input, so the empty string is the sign of
  // success.
  EXPECT_EQ(run("/usr/bin/xmllint", {"--noout", extracted}), "");
  EXPECT_EQ(run("/usr/bin/xmllint", {"--noout", QString(ZV_TEST_SOURCE_DIR) + "/Resources/fullarrow.dae"}), "");
  // fastkml reads the escaped texts back as they were given.
  const QString script = QStringLiteral(
      "import sys\n"
      "from fastkml import kml\n"
      "k = kml.KML(); k.from_string(open(sys.argv[1], 'rb').read())\n"
      "doc = list(k.features())[0]\n"
      "paths = [f for f in doc.features() if f.name == 'Paths'][0]\n"
      "print(doc.name); print(doc.description); print(list(paths.features())[0].name)\n");
  EXPECT_EQ(run("/usr/bin/python3", {"-c", script, extracted}),
            "KTa-N (KTa-N & <Co> 'x' \"y\" äö)\nScenario: General/Extra & <1>\nPath of KTa-N & <Co> 'x' \"y\" äö\n");
  // Escaped metadata, intact texts.
  EXPECT_TRUE(kml.contains("<name>KTa-N (KTa-N &amp; &lt;Co&gt; &apos;x&apos; &quot;y&quot; äö)</name>"));
  EXPECT_TRUE(kml.contains("Scenario: General/Extra &amp; &lt;1&gt;"));
  EXPECT_EQ(kml.count("<Placemark>\n\t<name>Timestamp"), 60);
  EXPECT_TRUE(kml.contains("<td nowrap align=right> 03</td>"));
  // The third Euler angle, 30, is negated and brought into the full circle: 360 - 30 = 330. The
  // first, -10, keeps its sign and becomes 350 as the tilt in the next check.
  EXPECT_TRUE(kml.contains("<heading>330</heading>"));
  EXPECT_TRUE(kml.contains("<tilt>350</tilt>"));
  // Frame 3 had a NaN altitude and is still written, with altitude 0:
  // 6.0000060,52.0000030,0.0000000.
  EXPECT_TRUE(kml.contains(QString::asprintf("%.7f,%.7f,%.7f \n", 6.0 + 3 * 2e-6, 52.0 + 3 * 1e-6, 0.0)));
  EXPECT_FALSE(kml.contains("nan"));
  // Sample time from 1970: no Time row, yet a when element.
  EXPECT_FALSE(kml.contains(">Time:<"));
  EXPECT_TRUE(kml.contains("<when>1970-01-01T00:00:00Z</when>"));
  EXPECT_TRUE(kml.contains("<name>Timestamp 1.00</name>"));
  // GDAL's tool is optional: where it is not installed, these checks are skipped and the test can
  // still pass.
  if (QFile::exists("/usr/bin/ogrinfo")) {
    // The /vsizip/ prefix makes GDAL open the entry inside the archive itself. -so prints layer
    // summaries without the features, and these still hold the feature counts.
    const QString info = run("/usr/bin/ogrinfo", {"-ro", "-al", "-so", "/vsizip/" + archive + "/trip.kml"});
    for (const char* layer : {"Paths", "Data Points", "Orientations", "Tracks"})
      EXPECT_TRUE(info.contains(QString("Layer name: ") + layer)) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Layer name: Data Points\\n(.*\\n)*?Feature Count: 60")))
        << info.toStdString();
  }
}

// Frames without position are accepted, yet leave nothing in the document. Its folders, path and
// track must still be opened and closed properly, so that the result stays a complete KML
// document.
TEST_F(KmzTest, EmptyRecordingGivesTheSkeleton) {
  KmzHost h;
  ASSERT_TRUE(exportFrames(h, "empty.kmz", 5, [](KmzHost& f, int) { f.latLon.clear(); }));
  const QString kml = document(QDir(folder.path()).filePath("empty.kmz"), "empty.kml");
  EXPECT_TRUE(kml.contains("<coordinates>\n\n\t</coordinates>"));
  EXPECT_TRUE(kml.contains("<name>Data Points</name>\n</Folder>"));
  EXPECT_TRUE(kml.contains("<name>Orientations</name>\n</Folder>"));
  EXPECT_TRUE(kml.contains("<altitudeMode>clampToGround</altitudeMode>\n</gx:Track>"));
  EXPECT_TRUE(kml.endsWith("</Document>\n</kml>\n"));
}

// Three failures in turn: the archive, the temporary files, and writing beyond a size limit. The
// first two share one host, so openFailures goes from 1 to 2; the third has its own host in the
// child process.
TEST_F(KmzTest, WriteFailuresLeaveNoArchive) {
  KmzHost h;
  // An output folder that does not exist: the archive cannot be created.
  const QString missing = QDir(folder.path()).filePath("no/such/out.kmz");
  {
    KmzExporter e(&h, factory.settings());
    QFile out(missing);
    // initialize succeeds although the output folder is missing; the failure shows in the answer
    // of finalize.
    ASSERT_TRUE(e.initialize(&out));
    position(h, 0);
    e.exportFrame();
    EXPECT_FALSE(e.finalize(false));
  }
  EXPECT_EQ(h.openFailures, 1);
  EXPECT_FALSE(QFile::exists(missing));

  // Temporary files that cannot be made (TMPDIR below a regular file, which stops root
  // too): initialize fails and says so; no archive.
  const QByteArray oldTmp = qgetenv("TMPDIR");
  QFile plain(QDir(folder.path()).filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // On Unix Qt takes the folder for temporary files from TMPDIR, so the change reaches the
  // exporter created next.
  qputenv("TMPDIR", (plain.fileName() + "/tmp").toLocal8Bit());
  const QString noTemp = QDir(folder.path()).filePath("notemp.kmz");
  {
    KmzExporter e(&h, factory.settings());
    QFile out(noTemp);
    EXPECT_FALSE(e.initialize(&out));
    EXPECT_TRUE(e.exportFrame());  // nothing open: nothing written
    // After a failed initialize finalize still answers true, so a caller must take this failure
    // from initialize.
    EXPECT_TRUE(e.finalize(false));
  }
  EXPECT_EQ(h.openFailures, 2);
  EXPECT_FALSE(QFile::exists(noTemp));

  // A file-size limit (SIGXFSZ ignored, in a child process) that the document outgrows:
  // finalize answers false and removes the archive.
  qputenv("TMPDIR", folder.path().toLocal8Bit());
  const QString limited = QDir(folder.path()).filePath("limited.kmz");
  // The limit and the signal setting apply to a whole process, and a lowered hard limit cannot be
  // raised again without privileges. In a child they don't touch the remaining tests.
  const pid_t child = fork();
  if (child == 0) {
    // By default SIGXFSZ ends the process. When it is ignored, the write itself fails and the
    // exporter gets an error to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    KmzHost f;
    // At 100 Hz this gives n = 1, so none of the 2000 frames is thinned out. About 33 bytes per
    // frame already exceed 64 KiB, and one gx:coord element is longer than that.
    factory.settings()->setSetting("maxNofMarkersPerSecond", 100);
    KmzExporter e(&f, factory.settings());
    QFile out(limited);
    if (!e.initialize(&out)) _exit(2);
    for (int i = 0; i < 2000; ++i) {
      position(f, i);
      e.exportFrame();
    }
    const bool ok = e.finalize(false);
    // The exit status tells the parent what happened: 0 finalize succeeded, 2 initialize failed, 3
    // the archive was left behind, 4 the host was not told exactly once, 1 the wanted outcome.
    // _exit skips the destructors; otherwise the child's copy of the fixture would delete the
    // folder it shares with the parent.
    _exit(ok ? 0 : QFile::exists(limited) ? 3 : f.openFailures != 1 ? 4 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A null value means the variable was not set, which differs from set but empty. It is restored
  // before the assertion on the exit status, which would leave the test early and keep TMPDIR
  // pointing into a folder about to be deleted.
  if (oldTmp.isNull()) qunsetenv("TMPDIR");
  else qputenv("TMPDIR", oldTmp);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // false, the host told once, no archive
  EXPECT_FALSE(QFile::exists(limited));
}

// Edge cases of the exporter and its features, one row each.
TEST_F(KmzTest, EdgeCases) {
  // The callback runs for frames 0 to 2. Afterwards the document must contain each text of present
  // and none of absent; aborted is passed to finalize.
  struct Row {
    const char* what;
    std::function<void(KmzHost&, int)> frame;
    bool aborted;
    std::vector<const char*> present, absent;
  } rows[] = {
      {"an aborted export is archived all the same", position, true, {"<gx:coord>6.0000000 52.0000000 10</gx:coord>"}, {}},
      {"altitudes in %.7g, positions in %.7f",
       [](KmzHost& h, int i) {
         position(h, i);
         // Seven significant digits turn 1234567.89 into 1234568 and 0.000012345678 into
         // 1.234568e-05 in the track, while the point's coordinates keep seven decimals,
         // 1234567.8900000.
         h.altitude_ = i == 0 ? 1234567.89 : i == 1 ? 0.000012345678 : -0.5;
       },
       false,
       {"<gx:coord>6.0000000 52.0000000 1234568</gx:coord>", "<gx:coord>6.0000020 52.0000010 1.234568e-05</gx:coord>",
        "<gx:coord>6.0000040 52.0000020 -0.5</gx:coord>", "6.0000000,52.0000000,1234567.8900000 \n"},
       {}},
      {"without sample time, a tiny rate takes the counter rule",
       [](KmzHost& h, int i) {
         position(h, i);
         h.rate = 1e-300;
         // The counter is read as hundredths, so 600 and 601 become 6.00 and 6.01. Dividing by the
         // rate of 1e-300 instead would give numbers around 6e302.
         h.counter = uint16_t(600 + i);
       },
       false,
       {"<name>Timestamp 6.00</name>", "<name>Timestamp 6.01</name>"},
       {"nan"}},
      {"a 1970 fallback has no Time row", position, false, {"<when>1970-01-01T00:00:00Z</when>"}, {">Time:<"}},
      {"a UTC time gives the Time row",
       [](KmzHost& h, int i) {
         position(h, i);
         h.dateTime = QDateTime(QDate(2019, 6, 1), QTime(12, 30, 15), Qt::UTC);
       },
       false,
       {">Time:<", "<when>2019-06-01T12:30:15Z</when>"},
       {}},
  };
  // With n = 1 all three frames are exported; thinning would remove frames 1 and 2, whose texts
  // some rows look for.
  factory.settings()->setSetting("maxNofMarkersPerSecond", 100);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new host per row keeps a rate or time set by one row from reaching the next.
    KmzHost h;
    const QString name = QStringLiteral("edge%1.kmz").arg(n++);
    {
      KmzExporter e(&h, factory.settings());
      QFile out(QDir(folder.path()).filePath(name));
      ASSERT_TRUE(e.initialize(&out));
      for (int i = 0; i < 3; ++i) {
        row.frame(h, i);
        ASSERT_TRUE(e.exportFrame());
      }
      ASSERT_TRUE(e.finalize(row.aborted));
    }
    const QString archive = QDir(folder.path()).filePath(name);
    EXPECT_TRUE(run("/usr/bin/unzip", {"-t", archive}).contains("No errors detected"));
    const QString kml = document(archive, QFileInfo(name).baseName() + ".kml");
    for (const char* text : row.present) EXPECT_TRUE(kml.contains(text)) << text;
    for (const char* text : row.absent) EXPECT_FALSE(kml.contains(text)) << text;
  }
}

// The document of an export over frames of every kind, byte for byte: velocity present
// and absent, a UTC time and the 1970 fallback, unpositioned frames, NaN and tiny or huge
// altitudes, angles on both sides of zero, thinning by two.
TEST_F(KmzTest, DocumentEqualsTheGoldenFile) {
  factory.settings()->setSetting("maxNofMarkersPerSecond", 50);
  KmzHost h;
  h.meta = {{"ProductCode", "KTa-N <&>"}, {"FilterProfile", "General"}};
  // A fixed seed and plain integer arithmetic give the same frames on each run. The standard
  // library's distributions may differ between implementations, which a byte-for-byte comparison
  // would not survive.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto uniform = [&state](double low, double high) {
    // Unsigned overflow is intended and wraps modulo 2^64. The next line takes the upper 53 bits
    // and divides by 2^53, so the fraction lies from 0 up to but not including 1.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return low + (high - low) * double(state >> 11) / 9007199254740992.0;
  };
  ASSERT_TRUE(exportFrames(h, "golden.kmz", 120, [&](KmzHost& f, int i) {
    f.counter = uint16_t(i);
    f.sampleTime = i % 7 == 3 ? 0 : 10000ull + 100ull * unsigned(i);
    // The order of the draws is part of the golden file: adding, removing or moving a call of
    // uniform changes the values after it. Braced lists are evaluated from left to right, so
    // latitude is drawn before longitude.
    f.latLon = {uniform(-89.9, 89.9), uniform(-179.9, 179.9)};
    // Must come before the clearing below: frame 71 meets both conditions (71 = 6 * 11 + 5 = 5 *
    // 13 + 6), and after clear there would be no element 0 to write.
    if (i % 11 == 5) f.latLon[0] = NAN;
    if (i % 13 == 6) f.latLon.clear();
    // Drawing the exponent spreads the altitudes evenly over the powers of ten from 1e-6 to 1e8,
    // so tiny values are as likely as huge ones.
    const double magnitude = std::pow(10.0, uniform(-6.0, 8.0));
    f.altitude_ = i % 17 == 2 ? NAN : i % 3 == 0 ? -magnitude : magnitude;
    if (i % 19 == 4) f.altitude_.reset();
    // Frames without velocity skip three draws, so changing this condition also shifts the values
    // that follow.
    f.vel = i % 4 == 1 ? FakeHost::Values{} : FakeHost::Values{uniform(-30, 30), uniform(-30, 30), uniform(-5, 5)};
    f.euler = ZvEuler{uniform(-180, 180), uniform(-90, 90), uniform(-180, 180)};
    f.frame = ZvDataIdentifier((i % 3) * 4);
    f.dateTime = i % 5 == 0 ? QDateTime() : QDateTime(QDate(2019, 6, 1), QTime(12, 30, 15, 250), Qt::UTC).addMSecs(10 * i);
    f.status_ = int32_t(uint32_t(i % 8) << 23);
  }));
  QProcess unzip;
  // Called directly and not through run, which decodes the bytes and appends standard error; the
  // comparison needs the raw bytes.
  unzip.start("/usr/bin/unzip", {"-p", QDir(folder.path()).filePath("golden.kmz"), "golden.kml"});
  ASSERT_TRUE(unzip.waitForFinished(120000));
  const QByteArray written = unzip.readAllStandardOutput();
  const QString golden = QStringLiteral(KMZEXPORT_GOLDEN_DIR "/document.kml");
  // With this variable set the golden file is overwritten by the present output, so the comparison
  // below then holds by itself. Look through the changed file before keeping it.
  if (qEnvironmentVariableIsSet("KMZ_GOLDEN_UPDATE")) {
    QFile f(golden);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(written);
  }
  QFile f(golden);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(written, f.readAll());
}

TEST_F(KmzTest, FactoryAndPage) {
  EXPECT_EQ(factory.name(), "KMZ Exporter");
  EXPECT_EQ(factory.extension(), "kmz");
  EXPECT_EQ(factory.version(), "4.0");
  EXPECT_EQ(factory.type(), 1);
  for (uint64_t n : {0x02680001ull, 0x02880002ull, 0x00B4000Aull, 0x00C20004ull}) {
    const ZvDeviceId id = ZvDeviceId_make(n);
    EXPECT_EQ(factory.canExportDevice(id), ZvDeviceId_isGnss(&id) != 0) << std::hex << n;
  }
  // The loop only compares two answers with each other; these two lines fix what the answer is for
  // one GNSS device and one without.
  EXPECT_TRUE(factory.canExportDevice(ZvDeviceId_make(0x02880002)));
  EXPECT_FALSE(factory.canExportDevice(ZvDeviceId_make(0x02680001)));
  auto a = factory.optionsPages(), b = factory.optionsPages(ZvDeviceId_make(1));
  // Each call makes new pages, and the test deletes what it received: b at once, the first page of
  // a at the end.
  EXPECT_NE(a[0], b[0]);
  qDeleteAll(b);
  auto* page = static_cast<KmzExporterOptionsPage*>(a[0]);
  // The widgets are found by object name, so renaming them in the form breaks the test although
  // the page still works.
  auto* edit = page->findChild<QLineEdit*>("outputFileFormatLineEdit");
  auto* spin = page->findChild<QSpinBox*>("maxNofMarkersPerSecondSpinBox");
  ASSERT_TRUE(edit && spin);
  for (const QString& example :
       {FileNamePatternReplacer::exampleDate, FileNamePatternReplacer::exampleDeviceId,
        FileNamePatternReplacer::exampleInputFile, FileNamePatternReplacer::exampleSequenceNumber,
        FileNamePatternReplacer::exampleProductCode, FileNamePatternReplacer::exampleFilterProfile,
        FileNamePatternReplacer::exampleTime})
    EXPECT_TRUE(edit->toolTip().contains(example)) << example.toStdString();
  QSignalSpy changed(page, &AbstractOptionsPage::itemChanged);
  edit->setText("abc");
  EXPECT_EQ(changed.count(), 1);
  QTest::keyClick(edit, Qt::Key_D);
  // setText makes QLineEdit emit textChanged alone, whereas a typed key emits textChanged and
  // textEdited. That fits one signal for the first and two more for the second.
  EXPECT_EQ(changed.count(), 3);
  edit->clear();
  page->apply();
  // An empty file name pattern is not stored; apply puts the default pattern in its place.
  EXPECT_EQ(factory.settings()->setting("outputFileFormat"), "<inputfile>-<seqnr>");
  factory.settings()->setSetting("maxNofMarkersPerSecond", 5000);
  page->refreshUi();
  // The spin box limits the stored 5000 to its maximum of 2000, and the following apply writes the
  // limited value back to the settings.
  EXPECT_EQ(spin->value(), 2000);
  page->apply();
  EXPECT_EQ(factory.settings()->setting("maxNofMarkersPerSecond").toInt(), 2000);
  delete page;
}

TEST_F(KmzTest, PluginLoadsFromItsFolderAndCastsToTheExporterFactory) {
  PluginManager manager;
  // loadPlugins takes a folder, so the library's path is cut back to its directory. The folder may
  // hold other plugins, hence the search for one name among those found.
  manager.loadPlugins(QFileInfo(KMZEXPORT_PLUGIN_PATH).absolutePath());
  QStringList names;
  for (auto* f : manager.objects<AbstractExporterFactory>()) names << f->name();
  EXPECT_TRUE(names.contains("KMZ Exporter")) << names.join(",").toStdString();
}

}  // namespace
