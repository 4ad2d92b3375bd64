// The text exporter: factory and settings, file layout, the column groups and their
// counting rules, number formats against coreutils printf, files read back by Python's
// csv and pandas, write errors.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>

#include "abstractoptionspage.h"
#include "asciiexport_test_host.h"
#include "asciiexporter.h"
#include "asciiexporterfactory.h"
#include "pluginmanager.h"
#include "qtapp_environment.h"
#include "settingssynchronizer.h"

// GoogleTest finds this printer through argument-dependent lookup, so it has to stand in the
// global namespace, where QString is declared, and not in the unnamed one below.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString readAll(const QString& path) {
  QFile f(path);
  // The marker keeps a file that cannot be opened apart from an empty one, and it shows up in the
  // failure message of a comparison.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// Runs a command and answers its standard output.
QString run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted()) return QStringLiteral("<not started>");
  p.write(input);
  // Sends end of file, so a program that reads its standard input can finish.
  p.closeWriteChannel();
  p.waitForFinished(120000);
  // Error output is appended, so a Python traceback spoils the comparison with the expected text
  // and is printed along with it. The check for pandas relies on this too.
  return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// GoogleTest constructs the fixture anew for each test, so each starts with default settings and
// its own folder, which is removed at the end. Exporters made by the helpers share the factory's
// store, so settings have to be changed before a helper is called.
class AsciiExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  void only(std::initializer_list<const char*> on) {
    // Clears the 31 column groups first, so the result does not depend on the defaults or on
    // earlier calls. Separator and placeholder keep their values.
    for (const char* key : FakeHost::kGroupSwitches) settings()->setSetting(key, false);
    for (const char* key : on) settings()->setSetting(key, true);
  }
  void all(bool rawGnss) {
    for (const char* key : FakeHost::kGroupSwitches) settings()->setSetting(key, true);
    // The receiver group gets its own argument because it alone adds 275 columns.
    settings()->setSetting("exportRawGnss", rawGnss);
  }
  SettingsSynchronizer* settings() { return factory.settings(); }
  // The frame of the all-groups file: every value present.
  void fill(FakeHost& h, int i) { h.fillAllGroups(i); }

  // Writes frames through a new exporter into a file of the folder; answers its path.
  QString write(FakeHost& h, int frames, const std::function<void(FakeHost&, int)>& frame, const char* name = "out.txt") {
    const QString path = QDir(folder.path()).filePath(name);
    AsciiExporter e(&h, settings());
    // Declared after the exporter, so it is destroyed first. By the time the caller reads the
    // path, the file is closed.
    QFile file(path);
    // EXPECT and not ASSERT, since the latter returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(e.initialize(&file));
    for (int i = 0; i < frames; ++i) {
      // The callback changes the host before each row. Whatever it leaves alone keeps the value of
      // the previous frame.
      frame(h, i);
      EXPECT_TRUE(e.exportFrame());
    }
    EXPECT_TRUE(e.finalize(false));
    return path;
  }
  // The text that one of the exporter's stream writers gives for the host's frame.
  QString render(FakeHost& h, const std::function<void(AsciiExporter&, QTextStream&)>& writer) {
    AsciiExporter e(&h, settings());
    QString text;
    QTextStream out(&text);
    writer(e, out);
    out.flush();
    return text;
  }
  QString row(FakeHost& h) {
    // The result of the writer is dropped, so a refused row appears as an empty string.
    return render(h, [](AsciiExporter& e, QTextStream& out) { e.streamTableRow(out); });
  }
  QString header(FakeHost& h) {
    return render(h, [](AsciiExporter& e, QTextStream& out) { e.streamTableHeader(out); });
  }

  AsciiExporterFactory factory;
  QTemporaryDir folder;
};

// ---- factory -------------------------------------------------------------------------------

TEST_F(AsciiExportTest, FactoryHoldsTheThirtyNineKeysWithDefaultsAndDescriptions) {
  struct Key {
    const char* key;
    QVariant value;
    const char* description;
  } table[] = {
      {"outputFileFormat", "<inputfile>-<seqnr>",
       "The format of the output file name. e.g. <inputfile>-<seqnr>. The .txt extension is automatically appended."},
      {"outputFileExtension", "txt", "The extension of the output file name"},
      {"exportDateTime", false, "Export date (yyyy-mm-dd seconds)"},
      {"exportUtc", false, "Export 12 byte UTC Time"},
      {"exportPacketCounter", true, "Export the packet counter"},
      {"exportSampleTimeFine", true, "Export the sample time fine"},
      {"exportStatusFlags", false, "Export the status flags"},
      {"exportClipFlags", false, "Export the clip flags"},
      {"exportRssi", false, "Export the RSSI"},
      {"exportCalibratedAcceleration", false, "Export calibrated acceleration data"},
      {"exportFreeAcceleration", false, "Export the free acceleration"},
      {"exportCalibratedAccelerationHR", false, "Export high rate calibrated acceleration"},
      {"exportCalibratedAngularVelocity", false, "Export calibrated rate gyroscope data"},
      {"exportCalibratedAngularVelocityHR", false, "Export high rate calibrated gyroscope data"},
      {"exportMagneticField", false, "Export the calibrated magnetic field"},
      {"exportVelocityIncrement", false, "Export the incremental velocity value since the last successful transmission"},
      {"exportOrientationIncrement", false, "Export the incremental orientation value since the last successful transmission"},
      {"exportQuaternionOrientation", false, "Export orientation data in quaternion format"},
      {"exportEulerAnglesOrientation", true, "Export orientation data in euler angles format"},
      {"exportMatrixOrientation", false, "Export orientation data in matrix format"},
      {"exportPosition", false, "Export position data"},
      {"exportVelocity", false, "Export velocity data"},
      {"exportHeading", false, "Export the heading"},
      {"exportTemperature", false, "Export temperature data"},
      {"exportGyroTemperature", false, "Export gyroscope temperature data"},
      {"exportPressure", false, "Export the calibrated pressure data in hPa"},
      {"exportScrAcceleration", false, "Export SCR acceleration data"},
      {"exportScrGyroscopeData", false, "Export SCR gyroscope data"},
      {"exportScrMagneticField", false, "Export the SCR magnetic field"},
      {"exportScrTemperature", false, "Export RAW temperature data"},
      {"exportScrGyroTemperature", false, "Export SCR gyroscope temperature data"},
      {"exportRawGnss", false, "Export the raw gnss data"},
      {"exportTriggerIn1", false, "Export Trigger Indication 1"},
      {"exportTriggerIn2", false, "Export Trigger Indication 2"},
      {"delimiterOption", "Tab", "Delimiter option: comma, semicolon, space, tab or other delimiter."},
      {"otherDelimiter", "", "Use this custom delimiter"},
      {"emptyFieldOption", "Empty", "Empty field option: nothing, nan, zero or other placeholder."},
      {"otherEmptyField", "", "Use this custom placeholder for empty fields"},
      {"hideTriggerOption", false, "Hide triggers group box"},
  };
  ASSERT_EQ(std::size(table), 39u);
  // Together with the loop below this fixes the exact key set: the loop finds all 39 table keys,
  // and the equal count rules out a further one.
  EXPECT_EQ(settings()->keys().size(), 39);
  for (const Key& k : table) {
    EXPECT_EQ(settings()->defaultSetting(k.key), k.value) << k.key;
    // Compared separately because QVariant equality may convert between types, so a string could
    // pass for a switch.
    EXPECT_EQ(settings()->setting(k.key).type(), k.value.type()) << k.key;
    EXPECT_EQ(settings()->description(k.key), k.description) << k.key;
  }
  // An unknown key gives an invalid value, which differs from a switch that is off.
  EXPECT_FALSE(settings()->setting("exportEverything").isValid());

  EXPECT_EQ(factory.name(), "ASCII Exporter");
  EXPECT_EQ(factory.version(), "3.6");
  EXPECT_EQ(factory.type(), 1);
  EXPECT_EQ(factory.extension(), "txt");
  settings()->setSetting("outputFileExtension", "csv");
  EXPECT_EQ(factory.extension(), "csv");
  EXPECT_TRUE(factory.canExportDevice(ZvDeviceId_make(0)));
  // Trigger options are hidden for KTa and KTa-N devices only; without a device the
  // stored value stays.
  struct Device {
    uint64_t number;
    bool hide;
  } devices[] = {{0x02680001, false}, {0x02880002, true}, {0x00B4000A, false}};
  for (const Device& d : devices) {
    const ZvDeviceId id = ZvDeviceId_make(d.number);
    const bool expected = ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id);
    const auto pages = factory.optionsPages(id);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(settings()->setting("hideTriggerOption").toBool(), expected) << std::hex << d.number;
    EXPECT_EQ(pages[0]->name(), "ASCII Exporter");
    EXPECT_EQ(pages[0]->category(), "Exporters");
    // The pages have no parent widget, so the test has to delete them.
    qDeleteAll(pages);
  }
  // Set by hand to show that the overload without a device leaves the flag alone, while each call
  // still builds a new page.
  settings()->setSetting("hideTriggerOption", true);
  auto a = factory.optionsPages(), b = factory.optionsPages();
  EXPECT_NE(a[0], b[0]);
  EXPECT_TRUE(settings()->setting("hideTriggerOption").toBool());
  qDeleteAll(a);
  qDeleteAll(b);
  FakeHost h;
  std::unique_ptr<AbstractExporter> e(factory.create(&h));
  EXPECT_EQ(e->getFileTypeString(), "ASCII");
}

TEST_F(AsciiExportTest, PluginLoadsOncePerProcessAndCastsToBothInterfaces) {
  // The factory is picked by name, because the folder may hold other exporter plug-ins as well.
  auto find = [](const PluginManager& m) -> AbstractExporterFactory* {
    for (auto* f : m.objects<AbstractExporterFactory>())
      if (f->name() == "ASCII Exporter") return f;
    return nullptr;
  };
  PluginManager manager;
  EXPECT_GE(manager.loadPlugins(ASCIIEXPORT_PLUGIN_DIR), 1);
  AbstractExporterFactory* factory = find(manager);
  ASSERT_TRUE(factory);
  EXPECT_NE(dynamic_cast<AbstractPluginFactory*>(factory), nullptr);
  // Equal counts mean that each plug-in object loaded from this folder is seen through both
  // interfaces.
  EXPECT_EQ(manager.objects<AbstractPluginFactory>().size(), manager.objects<AbstractExporterFactory>().size());
  PluginManager second;
  second.loadPlugins(ASCIIEXPORT_PLUGIN_DIR);
  // Qt keeps one root object per plug-in library and process, so a second manager gets the same
  // pointer and, with it, the same settings store.
  EXPECT_EQ(find(second), factory);
}

// ---- layout ----------------------------------------------------------------------------------

TEST_F(AsciiExportTest, DefaultColumnsGiveTheExampleRowUnderTheCommentLines) {
  FakeHost h;
  // The product code contains a carriage return and a line feed. Each becomes a space in the
  // expected header, since a real line break would end the comment line and put "X" among the
  // data. The three filter profile entries are joined into "General(39.1)".
  h.meta = {{"VersionORB", "1.2.3"}, {"VersionBRIO", "4.5.6"}, {"DeviceID", "0360005B"}, {"ProductCode", "KTa-300\r\nX"},
            {"FirmwareVersion", "1.0.0"}, {"HardwareVersion", "2.0.0"}, {"FilterProfile", "General"},
            {"FilterProfileType", "39"}, {"FilterProfileVersion", "1"}, {"optionFlags", "ICC Disabled"}};
  const QString path = write(h, 2, [](FakeHost& f, int i) {
    f.counter = 7;
    f.sampleTimeFine_ = 101234;
    // Three zero angles mean that no orientation is present. The second row is still written
    // because the sample time counts as data, and its last three fields are empty.
    f.euler = i == 0 ? ZvEuler{1.5, -2.25, 90} : ZvEuler{0, 0, 0};  // the second frame has no data
  });
  EXPECT_EQ(readAll(path),
            "// General information: \n"
            "//  Orbiscope version: 1.2.3\n"
            "//  BRIO version: 4.5.6\n"
            "// Device information: \n"
            "//  DeviceId: 0360005B\n"
            "//  ProductCode: KTa-300  X\n"
            "//  Firmware Version: 1.0.0\n"
            "//  Hardware Version: 2.0.0\n"
            "// Device settings: \n"
            "//  Filter Profile: General(39.1)\n"
            "//  Option Flags: ICC Disabled\n"
            "// Coordinate system: ENU\n"
            "PacketCounter\tSampleTimeFine\tRoll\tPitch\tYaw\n"
            "00007\t101234\t1.500000\t-2.250000\t90.000000\n"
            "00007\t101234\t\t\t\n");
  // With a platform text, thirteen comment lines; with no group, an empty column row.
  h.meta.insert("gnssPlatform", "Automotive");
  // With all groups off no frame yields a row, yet exportFrame() still has to report success,
  // which write() checks for each of the three frames.
  only({});
  const QString none = write(h, 3, [](FakeHost& f, int) { f.sampleTimeFine_ = 5; }, "none.txt");
  const QStringList lines = readAll(none).split('\n');
  // Twelve comment lines as above plus the platform line, which stands between the option flags at
  // index 10 and the coordinate system at index 12.
  EXPECT_EQ(lines.filter(QRegularExpression("^//")).size(), 13);
  EXPECT_EQ(lines[11], "//  GNSS Platform: Automotive");
  // What follows the comments is the empty column row and the empty piece that split() gives after
  // the last line break; a data row would add a further element.
  EXPECT_EQ(lines.mid(13), (QStringList{"", ""}));
}

// One exporter's rows follow every change of the store, also one made between two rows.
TEST_F(AsciiExportTest, RowsFollowASwitchChangedBetweenThem) {
  FakeHost h;
  h.fillAllGroups(0);
  only({"exportPacketCounter"});
  AsciiExporter e(&h, settings());
  auto rowOf = [&] {
    QString text;
    QTextStream out(&text);
    e.streamTableRow(out);
    out.flush();
    return text.split('\t').size();
  };
  // The packet counter never makes a row count on its own, so the text is empty here and split()
  // gives one element. With the quaternion the row has the counter and four components, five
  // fields, which is this value plus 4.
  const int counterOnly = rowOf();
  // Asked twice without a change, so that state kept between two rows would show.
  EXPECT_EQ(rowOf(), counterOnly);
  settings()->setSetting("exportQuaternionOrientation", true);
  EXPECT_EQ(rowOf(), counterOnly + 4);
  settings()->setSetting("exportQuaternionOrientation", false);
  EXPECT_EQ(rowOf(), counterOnly);
}

// Checks known and unknown option words. "Pipe" is not a known separator and gives a tab; "nan"
// and "Bogus" are not known placeholders and give an empty one, as the match is case-sensitive.
// Custom texts with a line break are refused in the same way, because they would split a row.
TEST_F(AsciiExportTest, DelimiterAndPlaceholderOptions) {
  struct Row {
    const char* delimiter;
    const char* other;
    const char* empty;
    const char* otherEmpty;
    QString expectedDelimiter, expectedPlaceholder;
  } rows[] = {
      {"Comma", "", "NaN", "", ",", "NaN"},   {"Semicolon", "", "0", "", ";", "0"},
      {"Space", "", "Empty", "", " ", ""},    {"Tab", "", "Other", "-", "\t", "-"},
      {"Other", "|", "nan", "", "|", ""},     {"Other", "", "Empty", "", "", ""},
      {"Pipe", "", "Bogus", "", "\t", ""},    {"Other", "a\nb", "Other", "x\ry", "\t", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.delimiter);
    settings()->setSetting("delimiterOption", r.delimiter);
    settings()->setSetting("otherDelimiter", r.other);
    settings()->setSetting("emptyFieldOption", r.empty);
    settings()->setSetting("otherEmptyField", r.otherEmpty);
    FakeHost h;
    AsciiExporter e(&h, settings());
    EXPECT_EQ(e.delimiter(), r.expectedDelimiter);
    EXPECT_EQ(e.placeholder(), r.expectedPlaceholder);
    h.counter = 1;
    // The sample time is what gets the row written. The zero angles then show the placeholder, so
    // the first table entry gives 00001,00009,NaN,NaN,NaN.
    h.sampleTimeFine_ = 9;  // counts; the angles are absent
    const QString text = row(h);
    const QString p = r.expectedPlaceholder, d = r.expectedDelimiter;
    EXPECT_EQ(text, "00001" + d + "00009" + d + p + d + p + d + p);
    QString line = "a" + d;
    // An empty separator is the special case here: there is nothing to strip, and the line must
    // come back as it was.
    e.trimTrailingDelimiters(line);
    EXPECT_EQ(line, d.isEmpty() ? QString("a") : QString("a"));
  }
}

// Each case switches on some groups, fills a fresh host and compares the whole row. A row is
// written once at least one group counts as data. The counter, dates, status, clip flags and RSSI
// do not count, and neither do zero pressure nor three zero angles. Temperature counts even when
// it is absent.
TEST_F(AsciiExportTest, CountingRulesAndTemperatures) {
  struct Case {
    const char* what;
    std::vector<const char*> on;
    std::function<void(FakeHost&)> set;
    QString row;  // "-" for no row
  } cases[] = {
      {"never-counting groups alone give no row",
       {"exportPacketCounter", "exportDateTime", "exportUtc", "exportStatusFlags", "exportClipFlags", "exportRssi"},
       [](FakeHost& h) {
         // All these values are present, and the row is still refused because none of their groups
         // counts.
         h.counter = 3;
         h.dateTime = QDateTime(QDate(2020, 1, 2), QTime(0, 0, 1, 500), Qt::UTC);
         h.utc_.year = 2020;
         h.status_ = -5;
       },
       "-"},
      {"counter 0 and a status word with bit 31", {"exportPacketCounter", "exportStatusFlags", "exportSampleTimeFine"},
       [](FakeHost& h) {
         // Present just to make the row count, so that the counter and the status word can be
         // seen.
         h.sampleTimeFine_ = 1;
         // The status is printed as a signed number, so bit 31 alone gives -2147483648.
         h.status_ = int32_t(0x80000000u);
       },
       "00000,00001,-2147483648"},
      {"date and UTC columns", {"exportDateTime", "exportUtc", "exportSampleTimeFine"},
       [](FakeHost& h) {
         h.sampleTimeFine_ = 123456;
         // The time is written as seconds of the day: 3 * 3600 + 4 * 60 + 5 = 11045, then .6780
         // with four decimals.
         h.dateTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
         h.utc_ = ZvTimeInfo{678000000u, 2020, 1, 2, 3, 4, 5, 3, 0, {}};
       },
       "123456,2020,01,02,11045.6780,678000000,2020,1,2,3,4,5,3"},
      {"Euler all zero: placeholders, no row", {"exportEulerAnglesOrientation"}, [](FakeHost&) {}, "-"},
      {"Euler with one non-zero angle", {"exportEulerAnglesOrientation"},
       [](FakeHost& h) { h.euler = ZvEuler{0, 0, 0.5}; }, "0.000000,0.000000,0.500000"},
      {"pressure 0 does not count", {"exportPressure"}, [](FakeHost& h) { h.pressure_ = 0; }, "-"},
      {"temperature from the raw word", {"exportTemperature"}, [](FakeHost& h) { h.scrTemperature_ = 0x1AC0; }, "27"},
      {"temperature absent still counts", {"exportTemperature"}, [](FakeHost&) {}, "NaN"},
      {"temperature fixed", {"exportTemperature"}, [](FakeHost& h) { h.temperature_ = -12.345; }, "-12.35"},
      {"two gyroscope temperatures", {"exportGyroTemperature"},
       [](FakeHost& h) { h.gyroTemperatures = {0x1A80, 0xFF80}; }, "26,-0.5,NaN"},
      {"trigger 2 valid alone", {"exportTriggerIn1", "exportTriggerIn2"},
       [](FakeHost& h) { h.trigger2 = FakeHost::makeTrigger(1, 1234, 7); },
       "NaN,NaN,NaN,1,      1234,    7"},
      {"a counting group among absent ones", {"exportCalibratedAcceleration", "exportMagneticField", "exportPosition"},
       [](FakeHost& h) { h.altitude_ = 3.0; }, "NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,3.000000"},
      {"short vector", {"exportCalibratedAcceleration"}, [](FakeHost& h) { h.acc = {1.0}; }, "1.000000,NaN,NaN"},
      {"SCR values truncated; non-finite and huge ones are placeholders", {"exportScrAcceleration", "exportScrMagneticField"},
       [](FakeHost& h) {
         // Truncation goes toward zero, so -2.9 gives -2, and the -0.5 in the next line gives 0
         // without a sign. Values that no integer can hold become placeholders.
         h.scrAcc = {-2.9, 2.9, NAN};
         h.scrMag = {INFINITY, 1e300, -0.5};
       },
       "-2,2,NaN,NaN,NaN,0"},
      {"SCR gyroscope temperatures, always three", {"exportScrGyroTemperature", "exportScrTemperature"},
       [](FakeHost& h) { h.gyroTemperatures = {1, 2, 3, 4}; }, "NaN,1,2,3"},
      {"matrix goes down the columns", {"exportMatrixOrientation"},
       [](FakeHost& h) { h.matrix = {1, 2, 3, 4, 5, 6, 7, 8, 9}; },
       "1.000000,4.000000,7.000000,2.000000,5.000000,8.000000,3.000000,6.000000,9.000000"},
  };
  // The expected rows in the table are spelled with these two settings, so they have to be in
  // force before the loop.
  settings()->setSetting("delimiterOption", "Comma");
  settings()->setSetting("emptyFieldOption", "NaN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    only({});
    for (const char* k : c.on) settings()->setSetting(k, true);
    FakeHost h;
    c.set(h);
    AsciiExporter e(&h, settings());
    QString text;
    QTextStream out(&text);
    const bool written = e.streamTableRow(out);
    out.flush();
    // The return value and the text are checked separately: a refused row must return false and
    // also leave nothing in the stream.
    EXPECT_EQ(written, c.row != "-");
    EXPECT_EQ(text, c.row == "-" ? QString() : c.row);
  }
  // An exporter without a host can still convert numbers. It refuses to export a frame, but
  // finalize() succeeds because nothing was left to write.
  AsciiExporter e(nullptr, settings());
  // 0x1A80 is 6784, and 6784 / 256 = 26.5.
  EXPECT_EQ(e.rawTemperatureToDouble(0x1A80), 26.5);
  // The word is read as signed: 0xFF80 is 65408 - 65536 = -128, and -128 / 256 = -0.5.
  EXPECT_EQ(e.rawTemperatureToDouble(0xFF80), -0.5);
  EXPECT_FALSE(e.exportFrame());
  EXPECT_TRUE(e.finalize(false));
  EXPECT_TRUE(e.finalize(true));
}

TEST_F(AsciiExportTest, FrameNamesFollowTheOutputFrameAndRawReceiverFieldsCount) {
  FakeHost h;
  h.frame = ZV_CS_NED;
  only({"exportFreeAcceleration", "exportVelocity"});
  // The axis letters come from the host's frame, here north, east and down.
  EXPECT_EQ(header(h), "FreeAcc_N\tFreeAcc_E\tFreeAcc_D\tVel_N\tVel_E\tVel_D");
  only({"exportPosition", "exportRawGnss"});
  const QStringList names = header(h).split('\t');
  // Three position columns, then 275 receiver columns: 34 for the position record and 241 for the
  // satellites, which are two leading fields' worth less than they seem: one time of week and 60
  // satellites of four fields.
  EXPECT_EQ(names.size(), 3 + 275);
  // The name stands once in the position group and once in the receiver record, so a reader of the
  // file has to tell the two apart by column.
  EXPECT_EQ(names.count("Latitude"), 2);
  // Index 37 is the first satellite column, after 3 position and 34 receiver fields.
  EXPECT_EQ(names[3 + 34], "NSVTimeOfWeek");
  EXPECT_EQ(names.last(), "Flags[59]");

  AsciiExporter e(&h, settings());
  // Zeroed records stand for an absent receiver. They still have to fill all 275 columns, or later
  // groups would shift.
  QString absent = e.formatRawGnssPvtData(h.pvt) + "\t" + e.formatRawGnssSatInfo(h.sat);
  EXPECT_EQ(absent.split('\t').size(), 275);
  EXPECT_EQ(absent.split('\t')[34], "0");
  ZvRawGnssPvtData p{};
  p.timeOfWeek = 1000;
  p.latitude = 523456789;
  p.longitude = -12345678;
  p.headingOfMotion = 18000000;
  p.gdop = 123;
  p.nano = -5;
  const QStringList f = e.formatRawGnssPvtData(p).split('\t');
  ASSERT_EQ(f.size(), 34);
  // Longitude comes before latitude. Both are integers in units of 1e-7 degrees, so -12345678
  // becomes -1.2345678.
  EXPECT_EQ(f[13], "-1.2345678");
  EXPECT_EQ(f[14], "52.3456789");
  EXPECT_EQ(f[2], "-5");
  // The heading is stored in units of 1e-5 degrees: 18000000 gives 180.00.
  EXPECT_EQ(f[23], "180.00");
  EXPECT_EQ(f[27], "1.23");
  ZvRawGnssSatInfo s{};
  s.timeOfWeek = 77;
  // Claims more satellites than the record has room for. The count must be limited to 60, so the
  // output stays at 1 + 60 * 4 = 241 fields.
  s.numSvs = 200;
  for (int i = 0; i < 60; ++i) s.sat[i] = ZvRawGnssSatellite{uint8_t(i % 7), uint8_t(i), uint8_t(40), uint8_t(3)};
  QStringList sf = e.formatRawGnssSatInfo(s).split('\t');
  ASSERT_EQ(sf.size(), 241);
  // Field 1 + 59 * 4 + 1 = 238 is the second field of the last satellite, which the loop above set
  // to its index.
  EXPECT_EQ(sf[1 + 59 * 4 + 1], "59");
  s.numSvs = 3;
  sf = e.formatRawGnssSatInfo(s).split('\t');
  EXPECT_EQ(sf[1 + 2 * 4 + 1], "2");
  // With three satellites, field 13 is the first one of the fourth satellite and has to be empty
  // although the record still holds data there.
  EXPECT_EQ(sf[1 + 3 * 4], "");
  // A zero time of week marks the whole record as absent: the first field is "0" and the others
  // are empty, whatever the satellite count says.
  s.timeOfWeek = 0;
  sf = e.formatRawGnssSatInfo(s).split('\t');
  EXPECT_EQ(sf[0], "0");
  EXPECT_EQ(sf.mid(1).join(""), "");
}

// ---- outside checks --------------------------------------------------------------------------

TEST_F(AsciiExportTest, NumberFormatsEqualCoreutilsPrintf) {
  AsciiExporter e(nullptr, settings());
  // Chosen for rounding ties such as 0.5 and 2.5, the sign of negative zero, numbers that need
  // many digits or vanish at the given precision, and non-finite values.
  const double values[] = {0.5, 1.5, 2.5, -0.5, -0.0, 1e15, 1e-7, -123.456789, 0.125, 2.675, NAN, INFINITY, -INFINITY};
  QString ours;
  // printf starts its format again while arguments are left, so one call prints a line of six
  // numbers for each value.
  QStringList args{"%.6f %.9f %.4f %.2f %.2g %.7f\\n"};
  for (double v : values) {
    ours += e.dataFormat(v, AsciiExporter::StandardPrecision) + ' ' + e.dataFormat(v, AsciiExporter::FinePrecision) + ' ' +
            e.dataFormat(v, AsciiExporter::CoarsePrecision) + ' ';
    char b[256];
    std::snprintf(b, sizeof b, "%.2f %.2g %.7f\n", v, v, v);
    ours += QString::fromLatin1(b);
    const QString text = std::isnan(v) ? QString(std::signbit(v) ? "-nan" : "nan")
                                       : std::isinf(v) ? QString(v < 0 ? "-inf" : "inf") : [v] {
                                           char t[64];
                                           // Seventeen significant digits are enough to identify a
                                           // double.
                                           std::snprintf(t, sizeof t, "%.17g", v);
                                           return QString::fromLatin1(t);
                                         }();
    // One copy for each of the six conversions in the format.
    for (int i = 0; i < 6; ++i) args << text;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QProcess p;
  // Forces a decimal point, whatever locale the tests run in.
  env.insert("LC_ALL", "C");
  p.setProcessEnvironment(env);
  p.start("/usr/bin/printf", args);
  ASSERT_TRUE(p.waitForFinished());
  EXPECT_EQ(ours, QString::fromLatin1(p.readAllStandardOutput()));
  // Integers: %05u %10u %5u.
  FakeHost h;
  // The counter does not make a row count by itself, but the trigger does. The largest values show
  // that a number wider than its padding is not cut.
  only({"exportPacketCounter", "exportTriggerIn1"});
  h.counter = 65535;
  h.trigger1 = FakeHost::makeTrigger(1, 4294967295u, 65535);
  EXPECT_EQ(row(h), run("/usr/bin/printf", {"%05u\t%u\t%10u\t%5u", "65535", "1", "4294967295", "65535"}));
}

TEST_F(AsciiExportTest, PythonCsvReadsEveryDelimiterBack) {
  // Gives eight columns: the counter, three accelerations, pressure, latitude, longitude and
  // altitude. The script below relies on this order, with pressure at index 4 and latitude at
  // index 5.
  only({"exportPacketCounter", "exportCalibratedAcceleration", "exportPosition", "exportPressure"});
  settings()->setSetting("emptyFieldOption", "Empty");
  const char* options[][2] = {{"Comma", ","}, {"Semicolon", ";"}, {"Space", " "}, {"Tab", "\t"}, {"Other", "#"}};
  for (auto& o : options) {
    SCOPED_TRACE(o[0]);
    settings()->setSetting("delimiterOption", o[0]);
    settings()->setSetting("otherDelimiter", "#");
    FakeHost h;
    const QString path = write(h, 50, [](FakeHost& f, int i) {
      f.counter = uint16_t(i);
      f.acc = {i * 0.1234567, -i / 3.0, 1e3 + i};
      // Position is present in frames 0, 3, 6 and so on, and pressure in odd frames, so absent
      // groups fall both in the middle and at the end of a row. The acceleration keeps each row
      // counting.
      f.latLon = i % 3 ? FakeHost::Values{} : FakeHost::Values{45.0 + i * 1e-9, -7.5};
      f.pressure_ = i % 2 ? 100000.0 + i / 7.0 : 0.0;
    });
    // Deviations are measured against half a unit of the last printed digit: 5e-7 for six
    // decimals, 5e-10 for the nine of the latitude and 5e-5 for the four of the pressure. The
    // codes 96 to 99 tell which of the pressure and position checks failed.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "rows=[r for r in csv.reader(open(sys.argv[1],newline=''),delimiter=sys.argv[2]) if not (r and r[0].startswith('//'))]\n"
        "head=rows[0]; bad=[i for i,r in enumerate(rows) if len(r)!=len(head)]\n"
        "err=0\n"
        "for i,r in enumerate(rows[1:]):\n"
        "  exp=[i, i*0.1234567, -i/3.0, 1e3+i]\n"
        "  got=[float(r[0]),float(r[1]),float(r[2]),float(r[3])]\n"
        "  err=max(err,max(abs(a-b)/(5e-7 if k else 0.5) for k,(a,b) in enumerate(zip(exp,got))))\n"
        "  if i%3==0 and abs(float(r[5])-(45.0+i*1e-9))>5e-10: err=99\n"
        "  if i%3 and r[5]!='': err=98\n"
        "  if i%2 and abs(float(r[4])-(100000.0+i/7.0))>5e-5: err=97\n"
        "  if i%2==0 and r[4]!='': err=96\n"
        "print(len(head),len(rows)-1,len(bad),'ok' if err<=1+1e-6 else err)\n");
    // Eight columns, 50 data rows and no row of another length than the header.
    EXPECT_EQ(run("/usr/bin/python3", {"-c", script, path, o[1]}), "8 50 0 ok\n");
  }
}

TEST_F(AsciiExportTest, AllGroupsFileIsRectangularAndPandasReadsItsValues) {
  all(true);
  settings()->setSetting("emptyFieldOption", "NaN");
  FakeHost h;
  const QString path = write(h, 20, [this](FakeHost& f, int i) {
    fill(f, i);
    // fill() restores the vector in the next frame, so presence alternates from row to row.
    if (i % 2) f.acc.clear();  // absent in odd frames
  });
  // awk prints the number of fields of each line that is not a comment, and sort -u merges equal
  // numbers. A single number in the output means that all lines have the width of the header.
  EXPECT_EQ(run("/bin/sh", {"-c", "awk -F'\\t' '!/^\\/\\//{print NF}' '" + path + "' | sort -u"}),
            QString::number(header(h).split('\t').size()) + "\n");
  // A successful import prints nothing, so any output means that pandas cannot be used.
  if (run("/usr/bin/python3", {"-c", "import pandas"}) != "") GTEST_SKIP() << "python3-pandas is not installed";
  // comment='/' removes the leading comment lines, which works as long as no data field contains a
  // slash. Just the placeholder "NaN" is read as missing, so an unexpected empty field would turn
  // its column into text.
  const QString script = QStringLiteral(
      "import pandas,sys,math\n"
      "d=pandas.read_csv(sys.argv[1],sep='\\t',comment='/',na_values=['NaN'],keep_default_na=False)\n"
      "acc=d['Acc_X'].tolist(); ok=all((math.isnan(a) if i%2 else abs(a-(1.5+i))<5e-7) for i,a in enumerate(acc))\n"
      "ok=ok and d['Quat_q2'].eq(-0.5).all() and d['Mat[2][1]'].eq(4).all() and d['Pressure'].eq(101325).all()\n"
      "ok=ok and d['Latitude'].sub(52.123456789).abs().max()<5e-10 and d['GyrTemp_Z'].eq(-0.5).all()\n"
      "ok=ok and d['TrigIn1_Timestamp'].eq(1234).all() and d['TrigIn2_Polarity'].isna().all()\n"
      "print(len(d), d.shape[1], d.select_dtypes('number').shape[1]>=60, ok)\n");
  EXPECT_EQ(run("/usr/bin/python3", {"-c", script, path}),
            QString("20 %1 True True\n").arg(header(h).split('\t').size()));
}

TEST_F(AsciiExportTest, GermanLocaleWritesTheSameBytes) {
  all(false);
  FakeHost h;
  const QString c = readAll(write(h, 5, [this](FakeHost& f, int i) { fill(f, i); }, "c.txt"));
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale() call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  // This check does not end the test when it fails, so the locale is still restored below.
  EXPECT_STREQ(probe, "0,5");  // the locale is in force
  const QString de = readAll(write(h, 5, [this](FakeHost& f, int i) { fill(f, i); }, "de.txt"));
  // Restored before the comparison, as the locale belongs to the whole process and would reach
  // later tests.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(de, c);
}

// The three golden files: default columns, all groups, all groups with the raw receiver.
// ASCII_GOLDEN_UPDATE=1 writes them anew (review the difference before committing).
TEST_F(AsciiExportTest, GoldenFiles) {
  struct Golden {
    const char* name;
    // The loop runs over one store, so the order of the entries matters: "default.txt" changes
    // nothing itself and has to come before the entries that switch groups on.
    std::function<void()> configure;
  } goldens[] = {{"default.txt", [] {}},
                 {"allgroups.txt", [this] { all(false); }},
                 {"allgroups-rawgnss.txt", [this] { all(true); }}};
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.name);
    factory.settings()->setSetting("delimiterOption", "Tab");
    g.configure();
    FakeHost h;
    h.meta = {{"VersionORB", "9.9.9"}, {"VersionBRIO", "8.8.8"}, {"DeviceID", "02880002"}, {"ProductCode", "KTa-N"},
              {"FirmwareVersion", "1.2.3"}, {"HardwareVersion", "4.5.6"}, {"FilterProfile", "General"},
              {"FilterProfileType", "39"}, {"FilterProfileVersion", "1"},
              {"OptionFlags", "Orientation Smoother Disabled, KELM Disabled, ICC Enabled"},
              {"GnssPlatform", "Automotive"}};
    const QString written = readAll(write(h, 3, [this](FakeHost& f, int i) {
      fill(f, i);
      // The receiver values are set for all three files but appear in the last one alone, where
      // that group is on.
      f.pvt.timeOfWeek = 1000u * unsigned(i + 1);
      f.pvt.latitude = 523456789;
      f.pvt.longitude = -12345678;
      f.sat.timeOfWeek = 77;
      f.sat.numSvs = uint8_t(i + 1);
      // Frame i has i + 1 satellites, numbered from 10, so the rows show one, two and three filled
      // satellites followed by placeholders.
      for (int k = 0; k <= i; ++k) f.sat.sat[k] = ZvRawGnssSatellite{1, uint8_t(10 + k), 40, 7};
    }, g.name));
    const QString golden = QString(ASCIIEXPORT_GOLDEN_DIR) + "/" + g.name;
    // After an update the comparison below reads back what was just written, so such a run says
    // nothing about a change in the output.
    if (qEnvironmentVariableIsSet("ASCII_GOLDEN_UPDATE")) {
      QFile f(golden);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(written.toUtf8());
    }
    EXPECT_EQ(written, readAll(golden));
  }
}

// Every group with receiver columns over frames of varied values, byte for byte: tiny,
// huge, negative, -0.0, ties, NaN and infinities, absent and short vectors, extreme counts.
TEST_F(AsciiExportTest, VariedFramesEqualTheirGoldenFile) {
  all(true);
  settings()->setSetting("delimiterOption", "Semicolon");
  settings()->setSetting("emptyFieldOption", "NaN");
  // The start value is fixed, so each run draws the same frames. The golden file depends on the
  // order of the draws: a call to next() that is added, dropped or moved changes all values after
  // it.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of this kind of generator repeat after short periods, so the lowest 11 are
    // dropped. The remainders taken below would otherwise show a pattern.
    return state >> 11;
  };
  auto number = [&]() -> double {
    switch (next() % 10) {
      case 0: return NAN;
      case 1: return next() % 2 ? INFINITY : -INFINITY;
      case 2: return -0.0;
      case 3: return double(int64_t(next() % 2000001) - 1000000) / 8.0;  // exact binary ties
      case 4: {
        const double sign = next() % 2 ? 1 : -1;
        // Powers of ten from 1e-20 to 1e19, so some vanish at the printed precision and others
        // need twenty digits before the point.
        return sign * std::pow(10.0, double(next() % 40) - 20.0);
      }
      default: {
        // The exponent runs from -10 to 15.99 in steps of 0.01. The last factor is below 1 and may
        // be 0.
        const double magnitude = std::pow(10.0, double(next() % 2600) / 100.0 - 10.0);
        const double sign = next() % 2 ? 1 : -1;
        return sign * magnitude * double(next() % 1000000) / 1e6;
      }
    }
  };
  auto vector = [&]() {
    // One draw in six gives a vector of 0 to 2 components; the others have all three.
    FakeHost::Values v(next() % 6 == 0 ? next() % 3 : 3);
    for (double& x : v) x = number();
    return v;
  };
  // One host serves all 80 frames, so the callback has to set or reset each field. A value left
  // over from the previous frame would otherwise count as present.
  FakeHost h;
  const QString written = readAll(write(h, 80, [&](FakeHost& f, int) {
    f.counter = uint16_t(next());
    if (next() % 4) f.sampleTimeFine_ = uint32_t(next()); else f.sampleTimeFine_.reset();
    f.dateTime = next() % 3 ? QDateTime::fromMSecsSinceEpoch(int64_t(next() % 4000000000000ull), Qt::UTC) : QDateTime();
    f.utc_ = next() % 3 ? ZvTimeInfo{uint32_t(next()), uint16_t(next()), uint8_t(next()), uint8_t(next()), uint8_t(next()),
                                     uint8_t(next()), uint8_t(next()), uint8_t(next()), 0, {}}
                        : ZvTimeInfo{};
    f.status_ = int32_t(uint32_t(next()));
    f.rssi_ = number();
    for (FakeHost::Values* v : {&f.acc, &f.freeAcc, &f.accHR, &f.gyr, &f.gyrHR, &f.mag, &f.dv, &f.latLon, &f.vel,
                                &f.scrAcc, &f.scrGyr, &f.scrMag})
      *v = vector();
    f.dq = next() % 4 ? ZvQuaternion{number(), number(), number(), number()} : ZvQuaternion{0, 0, 0, 0};
    f.q = ZvQuaternion{number(), number(), number(), number()};
    f.pressure_ = number();
    f.euler = next() % 5 ? ZvEuler{number(), number(), number()} : ZvEuler{0, 0, 0};
    // The size has to be settled first, to 9 or 0 values, because the loop after it fills whatever
    // is there.
    f.matrix.assign(next() % 4 ? 9 : 0, 0.0);
    for (double& x : f.matrix) x = number();
    if (next() % 3) f.altitude_ = number(); else f.altitude_.reset();
    f.temperature_ = next() % 3 ? number() : -1000.0;
    f.scrTemperature_ = uint16_t(next());
    f.gyroTemperatures.clear();
    for (int k = int(next() % 5); k > 0; --k) f.gyroTemperatures << uint16_t(next());
    // Cleared first, so that a frame without receiver data holds an absent record and not that of
    // the frame before.
    std::memset(static_cast<void*>(&f.pvt), 0, sizeof f.pvt);
    if (next() % 3) {
      uint8_t* bytes = reinterpret_cast<uint8_t*>(&f.pvt);
      for (size_t k = 0; k < sizeof f.pvt; ++k) bytes[k] = uint8_t(next());
    }
    std::memset(static_cast<void*>(&f.sat), 0, sizeof f.sat);
    if (next() % 3) {
      f.sat.timeOfWeek = uint32_t(next());
      // Runs up to 79 and thus beyond the 60 satellites of a record, which exercises the limit on
      // the count.
      f.sat.numSvs = uint8_t(next() % 80);
      for (auto& sat : f.sat.sat) sat = ZvRawGnssSatellite{uint8_t(next()), uint8_t(next()), uint8_t(next()), uint8_t(next())};
    }
    for (ZvTriggerIndicationData* t : {&f.trigger1, &f.trigger2}) {
      *t = ZvTriggerIndicationData{};
      // Half of the triggers stay empty and therefore absent.
      if (next() % 2 == 0) continue;
      // Drawn into variables one after the other because C++ does not fix the order in which
      // function arguments are evaluated. With several draws inside the call, the values could
      // differ between compilers.
      const uint8_t polarity = uint8_t(next());
      const uint32_t timestamp = uint32_t(next());
      *t = FakeHost::makeTrigger(polarity, timestamp, uint16_t(next()));
    }
  }, "varied.txt"));
  const QString golden = QString(ASCIIEXPORT_GOLDEN_DIR) + "/varied.txt";
  if (qEnvironmentVariableIsSet("ASCII_GOLDEN_UPDATE")) {
    QFile f(golden);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(written.toUtf8());
  }
  EXPECT_EQ(written, readAll(golden));
}

// ---- write errors ------------------------------------------------------------------------------

TEST_F(AsciiExportTest, WriteErrorsAreReported) {
  FakeHost h;
  {
    AsciiExporter e(&h, settings());
    // This Linux device can be opened, but writing to it fails for lack of space. initialize()
    // therefore has to notice that the header did not get through, and later frames have to be
    // refused.
    QFile full("/dev/full");
    EXPECT_FALSE(e.initialize(&full));
    EXPECT_FALSE(e.exportFrame());
  }
  {
    AsciiExporter e(&h, settings());
    QFile missing(QDir(folder.path()).filePath("no/such/dir/x.txt"));
    EXPECT_FALSE(e.initialize(&missing));
    // Exactly one: the missing folder is an open failure that the host hears of, while the full
    // device before it was not.
    EXPECT_EQ(h.openFailures, 1);
    EXPECT_FALSE(e.exportFrame());
  }
  // A size limit just above the header: the rows do not fit, finalize says so.
  const QString path = QDir(folder.path()).filePath("limited.txt");
  // The size limit holds for the whole process and could not be raised again without privileges,
  // so it is set in a child process.
  const pid_t child = fork();
  if (child == 0) {
    // By default this signal ends the process at the limit. When it is ignored, the write fails
    // with an error that the exporter can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes hold the header but not the rows: each has 15 characters with the default
    // columns, so 2000 rows need 30000 bytes.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    FakeHost f;
    AsciiExporter e(&f, settings());
    QFile file(path);
    // Status 2 keeps a failed start apart from the expected failure at the end, which is status 1.
    if (!e.initialize(&file)) _exit(2);
    for (int i = 0; i < 2000; ++i) {
      f.counter = uint16_t(i);
      f.sampleTimeFine_ = unsigned(i);
      // The result is not checked, since buffered rows may be accepted before the error shows.
      // finalize() has to report it in the end.
      e.exportFrame();
    }
    // _exit() skips destructors and exit handlers, so the child neither removes the folder it
    // shares with the parent nor goes on with the test run.
    _exit(e.finalize(false) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status exists only after a normal exit, so death by a signal has to be ruled out
  // first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
