// The export of an open log file: the worker's data interface over packets and
// simulated devices, the batch export dialog, the output names and the run on its own
// thread through a recording test exporter.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QSpinBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QImage>
#include <QTest>
#include <QProgressBar>
#include <QRegularExpression>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "batchexportdialog.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "export_test_helpers.h"
#include "exportworker.h"
#include "orbiscope.h"
#include "pluginmanager.h"
#include "qtapp_environment.h"
#include "screen_capture_test_helpers.h"
#include "settingssynchronizer.h"
#include "userprompt_test_helpers.h"
#include "zvqstring.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrotation.h"

// GoogleTest finds PrintTo through the namespace of the argument. QString lives in the global one,
// so this must stay outside the anonymous namespace below; there it would not be found and failed
// comparisons would not print as plain text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Items as the device sends them: 16-bit numbers big-endian.
void setCounter(ZvDataPacket& p, uint16_t counter) {
  // High byte first: 258 becomes 01 02. The result does not depend on the byte order of the
  // machine that runs the test.
  const uint8_t b[2] = {uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, b, 2);
}
void setRange(ZvDataPacket& p, int first, int last) {
  // The casts cut each number to 16 bits, so a range over the counter's wrap can be given as it
  // is: 65534 to 2 becomes FF FE 00 02.
  const uint8_t b[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last)};
  ZvDataPacket_setItem(&p, ZV_DID_FRAME_RANGE, b, 4);
}

// ---- data interface ----------------------------------------------------------------------

TEST_F(ExportTest, GettersAnswerThePacketOrTheirDefault) {
  // The worker is not started as a thread here. The test hands it packets and calls the getters an
  // exporter would call.
  ExportWorker worker(control(), *window);
  // One case: build fills a fresh packet, check reads it back through the worker.
  struct Row {
    const char* what;
    std::function<void(ZvDataPacket&)> build;
    std::function<void(ExportWorker&)> check;
  };
  // The second row captures these by reference, so they must outlive the loop over the rows.
  const ZvVector3 acc(1.0, -2.0, 9.81), gyr(0.1, 0.2, -0.3);
  const std::vector<Row> rows = {
      {"empty packet",
       [](ZvDataPacket&) {},
       [](ExportWorker& w) {
         EXPECT_TRUE(values(w.acceleration()).empty());
         EXPECT_TRUE(values(w.angularVelocity()).empty());
         EXPECT_TRUE(values(w.magneticField()).empty());
         EXPECT_TRUE(values(w.velocityIncrement()).empty());
         EXPECT_TRUE(w.scrGyroTemperature().isEmpty());
         // A missing signal strength answers -128, not 0 like pressure and its age, so an exporter
         // cannot test every getter against the same default.
         EXPECT_EQ(w.rssi(), -128.0);
         EXPECT_EQ(w.pressure(), 0.0);
         EXPECT_EQ(w.pressureAge(), 0);
         EXPECT_FALSE(w.containsSampleTimeFine());
         EXPECT_FALSE(w.containsAltitude());
         EXPECT_FALSE(w.utcDateTime().isValid());
         const ZvQuaternion dq = w.orientationIncrement();
         // Tells an all-zero quaternion from the identity, whose parts would add up to 1.
         EXPECT_EQ(dq.w + dq.x + dq.y + dq.z, 0.0);
       }},
      {"calibrated data wins over increments",
       [&](ZvDataPacket& p) {
         ZvDataPacket_setCalibratedAcceleration(&p, &acc);
         ZvDataPacket_setCalibratedGyroscopeData(&p, &gyr);
         ZvSdiData sdi;
         sdi.dq = ZvQuaternion{1, 0, 0, 0};
         // Values unlike the calibrated ones, so the check can tell which source answered.
         sdi.dv = ZvVector3(5, 5, 5);
         ZvDataPacket_setSdiData(&p, &sdi);
       },
       [](ExportWorker& w) {
         EXPECT_EQ(values(w.acceleration()), (std::vector<double>{1.0, -2.0, 9.81}));
         EXPECT_EQ(values(w.angularVelocity()), (std::vector<double>{0.1, 0.2, -0.3}));
         // The increment itself stays readable even when calibrated data answers the acceleration.
         EXPECT_EQ(values(w.velocityIncrement()), (std::vector<double>{5, 5, 5}));
       }},
      {"increments without a rate give no derived vectors",
       [](ZvDataPacket& p) {
         ZvSdiData sdi;
         sdi.dq = ZvQuaternion{1, 0, 0, 0};
         sdi.dv = ZvVector3(5, 5, 5);
         ZvDataPacket_setSdiData(&p, &sdi);
       },
       [](ExportWorker& w) {
         // No device is chosen, so there is no rate and hence no interval to divide the increments
         // by. The answer is empty rather than infinite or zero.
         EXPECT_EQ(w.updateRate(), 0.0);
         EXPECT_TRUE(values(w.acceleration()).empty());
         EXPECT_TRUE(values(w.angularVelocity()).empty());
       }},
      {"UTC marked not valid is kept as a record",
       [](ZvDataPacket& p) {
         ZvTimeInfo t{};
         t.year = 2024;
         t.month = 2;
         t.day = 29;
         t.hour = 23;
         t.nanoseconds = 999999999;
         t.valid = 0;
         ZvDataPacket_setUtcTime(&p, &t);
       },
       [](ExportWorker& w) {
         EXPECT_FALSE(w.utcDateTime().isValid());
         // The record's raw fields stay readable when its valid flag is 0; only the QDateTime made
         // from it is invalid.
         EXPECT_EQ(w.utc().year, 2024);
       }},
      {"UTC valid",
       [](ZvDataPacket& p) {
         ZvTimeInfo t{};
         t.year = 2024;
         t.month = 2;
         t.day = 29;
         t.hour = 23;
         t.minute = 59;
         t.second = 58;
         // Cut to milliseconds, not rounded: 123999999 ns gives 123 ms, where rounding would give
         // 124. The date is a leap day, so the calendar is tested too.
         t.nanoseconds = 123999999;
         t.valid = 1;
         ZvDataPacket_setUtcTime(&p, &t);
       },
       [](ExportWorker& w) {
         EXPECT_EQ(w.utcDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC));
         EXPECT_EQ(w.utcDateTime().timeSpec(), Qt::UTC);
       }},
      {"status, clip flags and temperature",
       [](ZvDataPacket& p) {
         ZvDataPacket_setStatus(&p, 0x12345678u);
         ZvDataPacket_setTemperature(&p, 21.5);
         ZvDataPacket_setAltitude(&p, 12.5);
       },
       [](ExportWorker& w) {
         EXPECT_EQ(w.status(), 0x12345678);
         // The clip flags are bits 8 to 23 of the status word: 0x12345678 shifted right by 8 is
         // 0x123456, and its low 16 bits are 0x3456.
         EXPECT_EQ(w.clipFlags(), 0x3456);
         EXPECT_EQ(w.temperature(), 21.5);
         EXPECT_TRUE(w.containsAltitude());
         EXPECT_EQ(w.altitude(), 12.5);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new packet for each row; items of the row before would otherwise answer this row's
    // getters.
    ZvDataPacket p;
    ZvDataPacket_construct(&p);
    row.build(p);
    worker.setCurrentPacket(p);
    row.check(worker);
  }
}

TEST_F(ExportTest, IncrementsOfALiveDeviceScaleWithItsRateAndTheFrameRange) {
  const ZvPortInfo port = briotestPort("sim:0");
  ASSERT_NE(ZvControl_openPort_1(control().zvControl(), &port, 0, 0), 0);
  ExportWorker worker(control(), *window);
  // The increments are scaled with this device's rate, so it has to be chosen before packets are
  // set, and its port has to be open.
  worker.setCurrentDeviceId(id(kSim0));
  const double rate = worker.updateRate();
  ASSERT_GT(rate, 0.0);
  // n is the number of sample intervals in the packet, last minus first in 16-bit arithmetic. 10
  // to 14 gives 4, and 65534 to 2 gives 4 over the wrap. An empty range, 14 to 14, counts as 1.
  // With counter 15 the range ending at 14 does not belong to the packet, and the answer is empty.
  struct Case {
    int first, last;
    uint16_t counter;
    int n;  // 0: empty answer
  } cases[] = {{10, 14, 14, 4}, {14, 14, 14, 1}, {13, 14, 14, 1}, {10, 14, 15, 0}, {65534, 2, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ZvDataPacket p;
    ZvDataPacket_construct(&p);
    ZvSdiData sdi;
    sdi.dq = ZvQuaternion{std::cos(0.05), std::sin(0.05), 0, 0};  // 0.1 rad about x
    sdi.dv = ZvVector3(0.1, 0.2, 0.3);
    ZvDataPacket_setSdiData(&p, &sdi);
    setRange(p, c.first, c.last);
    setCounter(p, c.counter);
    worker.setCurrentPacket(p);
    ASSERT_EQ(worker.packetCounter(), c.counter);
    const auto a = values(worker.acceleration());
    const auto g = values(worker.angularVelocity());
    // The indexing below would read past the end of these empty vectors.
    if (c.n == 0) {
      EXPECT_TRUE(a.empty());
      EXPECT_TRUE(g.empty());
      continue;
    }
    ASSERT_EQ(a.size(), 3u);
    // Velocity change over time: the interval is n / rate seconds. At a rate of 100 and n = 4 the
    // y part would be 0.2 * 100 / 4 = 5.
    EXPECT_NEAR(a[1], 0.2 * rate / c.n, 1e-12);
    ASSERT_EQ(g.size(), 3u);
    // The full rotation angle over the interval, not the half angle held in the quaternion. At a
    // rate of 100 and n = 4 it would be 0.1 / 0.04 = 2.5 rad/s.
    EXPECT_NEAR(g[0], 0.1 / (c.n / rate), 1e-9);
  }
}

TEST_F(ExportTest, RateOfTurnFromIncrementsEqualsScipysRotationVector) {
  const ZvPortInfo port = briotestPort("sim:0");
  ASSERT_NE(ZvControl_openPort_1(control().zvControl(), &port, 0, 0), 0);
  ExportWorker worker(control(), *window);
  worker.setCurrentDeviceId(id(kSim0));
  const double rate = worker.updateRate();
  // The fixed seed repeats the same rotations, so a failure can be looked at again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  QString input;
  std::vector<std::vector<double>> answers;
  std::vector<int> counts;
  for (int k = 0; k < 40; ++k) {
    double ax[3] = {u(rng), u(rng), u(rng)};
    const double len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    // u lies between -1 and 1, which puts the angle between 0 and 3.1. Below pi the rotation
    // vector is unique; beyond it the shorter way round would turn the axis over and the two sides
    // could differ in sign.
    const double angle = 3.1 * (u(rng) + 1.0) / 2.0;
    // Dividing by the length of the random axis makes the quaternion a unit one, as a rotation
    // needs.
    const double s = std::sin(angle / 2) / len;
    const ZvQuaternion q{std::cos(angle / 2), ax[0] * s, ax[1] * s, ax[2] * s};
    // One to eight intervals per packet, so the division by the interval is tested together with
    // the rotation.
    const int n = 1 + int(rng() % 8);
    ZvDataPacket p;
    ZvDataPacket_construct(&p);
    ZvSdiData sdi;
    sdi.dq = q;
    ZvDataPacket_setSdiData(&p, &sdi);
    const uint16_t counter = uint16_t(100 + k);
    // With the counter at 100 or more and n at most 8 the range stays positive; the wrap is
    // covered by the test above.
    setRange(p, counter - n, counter);
    setCounter(p, counter);
    worker.setCurrentPacket(p);
    answers.push_back(values(worker.angularVelocity()));
    counts.push_back(n);
    // Seventeen digits carry a double through text without loss. SciPy takes the scalar part last,
    // while ZvQuaternion has it first.
    input += QString::asprintf("%.17g %.17g %.17g %.17g\n", q.x, q.y, q.z, q.w);
  }
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c",
            "import sys\nfrom scipy.spatial.transform import Rotation as R\n"
            "for line in sys.stdin:\n  v=R.from_quat([float(x) for x in line.split()]).as_rotvec()\n"
            "  print('%.17g %.17g %.17g'%tuple(v))\n"});
  ASSERT_TRUE(py.waitForStarted());
  py.write(input.toLatin1());
  // Ends the script's input. Its loop reads to the end of the stream, so without this it would not
  // finish.
  py.closeWriteChannel();
  ASSERT_TRUE(py.waitForFinished(60000));
  const QStringList lines = QString::fromLatin1(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 40) << py.readAllStandardError().toStdString();
  for (int k = 0; k < 40; ++k) {
    const QStringList r = lines[k].split(' ');
    ASSERT_EQ(answers[k].size(), 3u);
    // The script answers a rotation in radians, the worker a rate; dividing by the packet's
    // interval makes them comparable.
    const double dt = counts[k] / rate;
    for (int i = 0; i < 3; ++i) {
      const double expected = r[i].toDouble() / dt;
      // Absolute for small values and relative above 1: an expected 200 may differ by 2e-10. A
      // rotation near pi over a single interval gives large rates, for which a fixed 1e-12 would
      // be too strict.
      EXPECT_NEAR(answers[k][i], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << k << " " << i;
    }
  }
}

// A station whose units send increments at 60 Hz: what the data interface makes of each
// unit packet equals the unit's own truth over the packet's interval.
TEST_F(ExportTest, UnitIncrementsOfARecordingMatchEachUnitsTruth) {
  // The world is changed and configured before the recording is made, as the packets are produced
  // from this configuration.
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  for (int i = 0; i < w.deviceCount; ++i) {
    ZvSimDeviceConfig& d = w.devices[i];
    if (std::string(d.port) != "sim:3") continue;
    // Dropped packets would lengthen the interval of the next one, while the truth below is taken
    // over one count.
    d.dropRate = 0;
    // With noise and biases at zero the packets can be compared with the truth directly, within
    // small bounds instead of statistical ones.
    d.accNoise = d.gyrNoise = d.magNoise = d.oriNoise = 0.0;
    for (int k = 0; k < 3; ++k) d.ndGyr[k] = d.ndAcc[k] = d.gyrBias[k] = d.accBias[k] = 0.0;
    // Counting from zero again replaces the unit's default outputs instead of adding to them.
    d.outputCount = 0;
    for (ZvDataIdentifier o : {ZvDataIdentifier(ZV_DID_PACKET_COUNTER), ZvDataIdentifier(ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT32),
                               ZvDataIdentifier(ZV_DID_DELTA_V | ZV_FORMAT_FLOAT32)})
      d.output[d.outputCount++] = ZvOutputConfiguration{o, uint16_t(o == ZV_DID_PACKET_COUNTER ? 0xFFFF : 60)};
  }
  // Takes effect for devices opened from here on, so it must come before record().
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  // 2000 ms at 60 Hz make about 120 packets per unit, hence the 119 here and in the check of the
  // queue below.
  load(record("sim:3", kSim3, 119, 2000));
  ExportWorker worker(control(), *window);
  const ZvDeviceIdArray ids = control().ktDeviceIds();
  ASSERT_EQ(ids.size, 3u);
  for (ZvSize k = 0; k < ids.size; ++k) {
    // The simulator names the units by their place under the station: id 0x00B4000A becomes
    // "sim:3/1", the next id "sim:3/2".
    const std::string port = "sim:3/" + std::to_string(ids[k].number - 0x00B4000A + 1);
    SCOPED_TRACE(port);
    worker.setCurrentDeviceId(ids[k]);
    ASSERT_DOUBLE_EQ(worker.updateRate(), 60.0);
    BrioDeviceRequester r(control(), ids[k]);
    const unsigned n = r.device()->queueLength();
    ASSERT_GE(n, 119u);
    // The largest error over the recording is kept and checked once per unit, which gives one
    // message instead of one per packet.
    double worstForce = 0, worstRate = 0, largestRate = 0;
    for (unsigned i = 0; i < n; ++i) {
      worker.setCurrentPacket(r.device()->dataPacketByIndex(i));
      const int counter = worker.packetCounter();
      ZvSimTruth t0{}, t1{};
      // The packet with counter c covers the step from sample c - 1 to sample c, so the truth is
      // needed at both ends.
      ASSERT_TRUE(ZvSimulator_truth(port.c_str(), counter - 1, &t0));
      ASSERT_TRUE(ZvSimulator_truth(port.c_str(), counter, &t1));
      const auto a = values(worker.acceleration());
      const auto g = values(worker.angularVelocity());
      ASSERT_EQ(a.size(), 3u);
      ASSERT_EQ(g.size(), 3u);
      // The increments hold the mean over the interval in the sensor frame at its start:
      // the mean of its two ends, the later one turned back by the truth's own rotation.
      ZvQuaternion back = t0.orientation, step;
      // The conjugate of a unit quaternion is its inverse.
      back.x = -back.x, back.y = -back.y, back.z = -back.z;
      // Inverse of the start times the end: the rotation that takes a vector from the sensor frame
      // at the end into the one at the start.
      ZvQuaternion_multiply(&back, &t1.orientation, &step);
      ZvReal f1[3];
      ZvQuaternion_rotateVector(&step, t1.specificForce, f1);
      for (int j = 0; j < 3; ++j) {
        // The mean of the two ends stands in for the mean over the interval. For a smooth motion
        // the difference shrinks with the interval, and the bound below leaves room for it.
        worstForce = std::max(worstForce, std::fabs(a[j] - 0.5 * (t0.specificForce[j] + f1[j])));
        worstRate = std::max(worstRate, std::fabs(g[j] - 0.5 * (t0.rateOfTurn[j] + t1.rateOfTurn[j])));
        largestRate = std::max(largestRate, std::fabs(t1.rateOfTurn[j]));
      }
    }
    EXPECT_LT(worstForce, 1e-2);
    EXPECT_LT(worstRate, 1e-3);
    // A unit at rest would meet the rate bound with zeros on both sides.
    EXPECT_GT(largestRate, 0.1);  // the unit turned
  }
}

TEST_F(ExportTest, CounterFrameAndMetadata) {
  ExportWorker worker(control(), *window);
  ZvDataPacket bare;
  ZvDataPacket_construct(&bare);
  QList<int> counts;
  // Packets without a counter item are numbered by the worker, starting at 1, one step per
  // setCurrentPacket call.
  for (int i = 0; i < 3; ++i) {
    worker.setCurrentPacket(bare);
    counts << worker.packetCounter();
  }
  EXPECT_EQ(counts, (QList<int>{1, 2, 3}));
  ZvDataPacket withCounter;
  ZvDataPacket_construct(&withCounter);
  // A packet's own counter replaces the running count. The next packet without one goes on from
  // it: 65535 + 1 wraps to 0.
  setCounter(withCounter, 65535);
  worker.setCurrentPacket(withCounter);
  worker.setCurrentDeviceId(id(kSim1));  // the count goes on over devices
  worker.setCurrentPacket(bare);
  EXPECT_EQ(worker.packetCounter(), 0);

  // The frame names are compared with their case: "NED" gives 4, while "ned" gives 0 like a
  // missing setting.
  for (auto c : {std::make_pair(QVariant("NED"), 4), std::make_pair(QVariant("ned"), 0), std::make_pair(QVariant(), 0),
                 std::make_pair(QVariant("NWU"), 8)}) {
    // An invalid QVariant stands for no entry, so the key is removed rather than written empty.
    if (c.first.isValid())
      QSettings().setValue("globalOutputFrame", c.first);
    else
      QSettings().remove("globalOutputFrame");
    EXPECT_EQ(worker.coordinateSystem(), c.second) << c.first.toString().toStdString();
  }
  // Relies on the last pair of the loop, which left "NWU" in the settings.
  EXPECT_EQ(worker.coordinateSystemString(), "NWU");

  // An unknown id answers from the invalid device.
  worker.setCurrentDeviceId(id(0x0BADBEEF));
  // Keys are given here in mixed case, yet "deviceid" and "optionflags" are answered. Known keys
  // fall back to empty text or zeros for this device; a key that is not known gives an invalid
  // QVariant.
  struct Row {
    const char* key;
    QVariant value;
  } unknown[] = {{"deviceid", "0BADBEEF"},          {"InputFile", ""},        {"ProductCode", ""},
                 {"FilterProfileName", "0.0"},       {"FilterProfile", ""},    {"FirmwareVersion", "0.0.0"},
                 {"optionflags", "Orientation Smoother Disabled, KELM Disabled, ICC Disabled"},
                 {"GNSSPLATFORM", ""},               {"StartTime", 0},         {"versionorb", QVariant()},
                 {"NoSuchKey", QVariant()}};
  for (const Row& r : unknown) EXPECT_EQ(worker.metaData(r.key), r.value) << r.key;
  // This key needs its exact spelling: "versionorb" in the table above is unknown. The answer does
  // not depend on the device.
  EXPECT_EQ(worker.metaData("VersionORB"), QCoreApplication::applicationVersion());
  // Comparing two QVariants may convert between types, so the row above does not prove the type.
  EXPECT_EQ(worker.metaData("StartTime").type(), QVariant::Int);
  EXPECT_EQ(worker.updateRate(ZV_DID_ACCELERATION), 0.0);

  // Live devices: sim:0 and the receiver unit sim:1.
  for (const char* p : {"sim:0", "sim:1"}) {
    // Metadata of a live device need an open port. Both are opened first, and the worker is then
    // switched between them.
    const ZvPortInfo port = briotestPort(p);
    ASSERT_NE(ZvControl_openPort_1(control().zvControl(), &port, 0, 0), 0);
  }
  worker.setCurrentDeviceId(id(kSim0));
  {
    BrioDeviceRequester r(control(), id(kSim0));
    EXPECT_EQ(worker.metaData("ProductCode"), r.device()->productCode());
    EXPECT_FALSE(worker.metaData("optionFlags").toString().contains("Beidou"));
    EXPECT_EQ(worker.metaData("gnssPlatform"), "");
    const ZvFilterProfile f = r.device()->brioFilterProfile();
    EXPECT_EQ(worker.metaData("FilterProfileType"), QString::number(f.type));
    // A slash in the label comes back as a plus. The label can also become part of an output name,
    // where a slash would begin a folder.
    EXPECT_EQ(worker.metaData("FilterProfile"), QString::fromUtf8(f.label).replace('/', '+'));
  }
  worker.setCurrentDeviceId(id(kSim1));
  {
    BrioDeviceRequester r(control(), id(kSim1));
    const QString flags = worker.metaData("optionFlags").toString();
    // Whether it is enabled depends on the device, so the test pins down just the last flag's
    // place and wording.
    EXPECT_TRUE(flags.endsWith("ICC Enabled") || flags.endsWith("ICC Disabled")) << flags.toStdString();
    const int platform = r.device()->gnssPlatform();
    // The name is checked for platform 0 alone; on another platform this part tests nothing.
    if (platform == 0) {
      EXPECT_EQ(worker.metaData("gnssPlatform"), "Portable");
    }
  }
}

TEST_F(ExportTest, InputFileNamesTheRecordingOfTheMasterOrTheDeviceItself) {
  // One recording holds the station and its three units. Each unit must answer with the name of
  // that file, though the recording was made from the station.
  const QString station = record("sim:3", kSim3);
  load(station);
  ExportWorker worker(control(), *window);
  const ZvDeviceIdArray ids = control().ktDeviceIds();
  ASSERT_EQ(ids.size, 3u);
  for (ZvSize k = 0; k < ids.size; ++k) {
    worker.setCurrentDeviceId(ids[k]);
    EXPECT_EQ(worker.metaData("InputFile"), QFileInfo(station).baseName());
  }
  const QString single = record("sim:0", kSim0);
  load(single);
  worker.setCurrentDeviceId(id(kSim0));
  // The key in lower case gives the same answer as "InputFile" above.
  EXPECT_EQ(worker.metaData("inputfile"), QFileInfo(single).baseName());
}

TEST_F(ExportTest, OpenFileFailureFromAnotherThreadReachesThePromptOnTheGuiThread) {
  ExportWorker worker(control(), *window);
  std::thread t([&] { worker.onOpenFileFailed(QIODevice::WriteOnly, "/x/y.txt"); });
  // The join returns although no event has been handled yet, so the worker must post the message
  // and not wait for the GUI thread. A blocking call would deadlock here.
  t.join();
  // Waiting keeps the GUI thread's events running, and the posted message is delivered there.
  ASSERT_TRUE(briotestWait([&] { return !prompt->calls().empty(); }));
  const auto c = prompt->calls().front();
  EXPECT_EQ(c.title, "Error");
  EXPECT_EQ(c.text, "Failed to open file: '/x/y.txt'.");
  EXPECT_EQ(c.icon, int(QMessageBox::Critical));
  // The prompt records the thread it was called on; message boxes may be shown on the GUI thread
  // only.
  EXPECT_EQ(c.thread, QCoreApplication::instance()->thread());
}

// ---- output names ------------------------------------------------------------------------

TEST_F(ExportTest, DuplicateNamesGetTheIdThenANumberBeforeTheFirstDot) {
  // The text goes before the first dot of the file name, so a double ending like ".tar.gz" stays
  // whole.
  EXPECT_EQ(ExportWorker::extendFilename("/a/b/x.tar.gz", "_1"), "/a/b/x_1.tar.gz");
  // A name without a dot gets one at its end.
  EXPECT_EQ(ExportWorker::extendFilename("/a/b/x", "_1"), "/a/b/x_1.");
  // Ids 1 and 3 share a name, id 2 has its own. The map is ordered by id, whatever the order in
  // this list.
  ExportPathMap paths{{id(3), "/o/a.b.txt"}, {id(1), "/o/a.b.txt"}, {id(2), "/o/c.txt"}};
  ExportWorker::verifyFilenames(paths);
  EXPECT_EQ(paths[id(1)], "/o/a_00000001.b.txt");
  // One clash is enough for every name to get its id, including this one, which was unique.
  EXPECT_EQ(paths[id(2)], "/o/c_00000002.txt");
  EXPECT_EQ(paths[id(3)], "/o/a_00000003.b.txt");
  // Product-code ids with equal numbers share their id text: numbered per group.
  const ZvDeviceId p1 = id(0x80000005, "KTa-630-A"), p2 = id(0x80000005, "KTa-630-B"), p3 = id(0x80000005, "KTa-630-C");
  // The three ids have the same number and differ in the product code, so adding the id text does
  // not yet separate the first two.
  ExportPathMap same{{p2, "/o/f.txt"}, {p1, "/o/f.txt"}, {p3, "/o/g.txt"}};
  ExportWorker::verifyFilenames(same);
  // p1 and p2 both arrive at "f_80000005" and are numbered from 1 in id order.
  EXPECT_EQ(same[p1], "/o/f_80000005_1.txt");
  EXPECT_EQ(same[p2], "/o/f_80000005_2.txt");
  // Unique once the id is added, so it gets no number.
  EXPECT_EQ(same[p3], "/o/g_80000005.txt");
  // Without a clash the names are left as they are.
  ExportPathMap unique{{id(1), "/o/a.txt"}, {id(2), "/o/b.txt"}};
  ExportWorker::verifyFilenames(unique);
  EXPECT_EQ(unique[id(1)], "/o/a.txt");
}

TEST_F(ExportTest, NamesFollowThePatternAndSkipExistingNumbers) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  SettingsSynchronizer* s = recordingFactory()->settings();
  const QString base = QFileInfo(path).baseName();
  // Opening for writing creates the file, and the temporary QFile closes it at once. Numbers 000
  // and 001 are now taken.
  for (const char* n : {"-000.txt", "-001.txt"}) QFile(QDir(outDir).filePath(base + n)).open(QIODevice::WriteOnly);
  // The first pattern asks for a free number and gets 002. The second spells out 000 and keeps it
  // although that file exists. The last two expected names need the device and are completed
  // below.
  struct Row {
    QString pattern, ext, expected;
  } rows[] = {
      {"<inputfile>-<seqnr>", "txt", base + "-002.txt"},
      {"<inputfile>-000", "txt", base + "-000.txt"},
      {"<deviceid>_<filterprofile>", "txt", QString::asprintf("%08X", unsigned(kSim0)) + "_"},
      {"a/b:<productcode>", "t/x", ""},
  };
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  QString profile;
  {
    // The device can be asked for its profile and product code once the recording is open.
    BrioDeviceRequester r(control(), id(kSim0));
    profile = QString::fromUtf8(r.device()->brioFilterProfile().label).replace('/', '+');
    rows[2].expected += profile + ".txt";
    // Characters that cannot stand in a file name become underscores, in the pattern as well as in
    // the extension: "a/b:" gives "a_b_" and "t/x" gives "t_x".
    rows[3].expected = "a_b_" + r.device()->productCode() + ".t_x";
  }
  for (const Row& row : rows) {
    // Changed while the dialog is open; updateDialog() then works out the names again from the
    // settings.
    s->setSetting("outputFileFormat", row.pattern);
    s->setSetting("outputFileExtension", row.ext);
    worker->updateDialog();
    const ExportPathMap paths = worker->outputPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.begin()->second, QDir(outDir).filePath(row.expected)) << row.pattern.toStdString();
  }
  // Ends the export without a run; this test needs the names alone.
  worker->dialog()->reject();
}

// ---- dialog --------------------------------------------------------------------------------

TEST_F(ExportTest, DialogListsExportersPerDeviceAndFollowsTheChoice) {
  const QString path = record("sim:0", kSim0);
  load(path);
  // The folder holds two test exporters. With the recording one loaded next, the chooser has three
  // entries in this order of loading.
  ASSERT_EQ(window->pluginManager()->loadPlugins(QFileInfo(ORBISCOPE_TEST_PLUGIN_PATH).absolutePath()), 2);
  loadRecordingExporter();
  BrioDeviceRequester r(control(), id(kSim0));
  // The window is the parent, but the dialog is deleted by hand so that it goes before the
  // requester whose device it refers to.
  auto* dialog = new BatchExportDialog(*r.device(), window.get());
  const auto factories = window->pluginManager()->objects<AbstractExporterFactory>();
  dialog->setExporterFactories(factories);
  auto* combo = dialog->findChild<QComboBox*>("factoriesComboBox");
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, (QStringList{"aatestexporter (*.tst)", "bbtestexporter (*.tst)", "Recording Exporter (*.txt)"}));
  EXPECT_EQ(dialog->selectedExporter(), items[0]);
  dialog->setSelectedExporter("Recording Exporter (*.txt)");
  // Each factory takes this device, so positions in the chooser, the factory list and the page
  // stack agree. Where a factory refuses a device they would shift.
  EXPECT_EQ(dialog->exporterFactory(), factories[2]);
  EXPECT_EQ(dialog->pageStack()->currentIndex(), 2);
  EXPECT_EQ(dialog->stackedPages()[2]->name(), "Recording Exporter");
  dialog->setSelectedExporter("recording exporter (*.txt)");  // not exact: the first
  EXPECT_EQ(combo->currentIndex(), 0);
  // Moves the choice off the first entry again; otherwise the empty name below would change
  // nothing and prove nothing.
  dialog->setSelectedExporter("Recording Exporter (*.txt)");
  dialog->setSelectedExporter("");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(dialog->pageStack()->currentIndex(), 0);
  QSignalSpy changed(dialog, &BatchExportDialog::selectionChanged);
  // Page 1 is not the visible one, yet its change is passed on as a changed selection.
  emit dialog->stackedPages()[1]->itemChanged();
  EXPECT_EQ(changed.count(), 1);
  delete dialog;

  // An invalid device offers nothing.
  auto* none = new BatchExportDialog(control().getInvalidDevice(), window.get());
  none->setExporterFactories(factories);
  EXPECT_EQ(none->findChild<QComboBox*>("factoriesComboBox")->count(), 0);
  EXPECT_EQ(none->exporterFactory(), nullptr);
  EXPECT_FALSE(exportButton(none)->isEnabled());
  delete none;
}

// A factory that refuses devices without a receiver is left out of their list only.
TEST_F(ExportTest, ExporterListHoldsTheFactoriesThatTakeTheDevice) {
  loadRecordingExporter();
  ASSERT_EQ(window->pluginManager()->loadPlugins(EXPORT_RECEIVER_PLUGIN_DIR), 1);
  // The recording exporter was loaded first, so it stands before the receiver exporter in each
  // list below.
  const auto factories = window->pluginManager()->objects<AbstractExporterFactory>();
  ASSERT_EQ(factories.size(), 2);
  for (const char* p : {"sim:0", "sim:1", "sim:3"}) {
    const ZvPortInfo port = briotestPort(p);
    ASSERT_NE(ZvControl_openPort_1(control().zvControl(), &port, 0, 0), 0);
  }
  // The receiver exporter is expected for sim:1 and missing for the other two, whose devices have
  // no receiver.
  struct Row {
    uint64_t device;
    QStringList items;
  } rows[] = {
      {kSim0, {"Recording Exporter (*.txt)"}},
      {kSim1, {"Recording Exporter (*.txt)", "Receiver Exporter (*.txt)"}},
      {kSim3, {"Recording Exporter (*.txt)"}},
  };
  for (const Row& row : rows) {
    BrioDeviceRequester r(control(), id(row.device));
    ASSERT_TRUE(r.isValid()) << std::hex << row.device;
    auto* dialog = new BatchExportDialog(*r.device(), window.get());
    dialog->setExporterFactories(factories);
    auto* combo = dialog->findChild<QComboBox*>("factoriesComboBox");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, row.items) << std::hex << row.device;
    // The stack holds a page per listed item, in the same order.
    EXPECT_EQ(dialog->pageStack()->count(), combo->count());
    // For sim:1 this is entry 1, for the others entry 0. Choosing the last one shows that factory
    // and page are found by the filtered list.
    dialog->setSelectedExporter(row.items.last());
    // The chooser's text is the factory's name plus its file pattern.
    EXPECT_EQ(dialog->exporterFactory()->name() + " (*.txt)", row.items.last());
    EXPECT_EQ(dialog->pageStack()->currentIndex(), row.items.size() - 1);
    delete dialog;
  }
}

TEST_F(ExportTest, FileNameCheckStates) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  BrioDeviceRequester r(control(), id(kSim0));
  auto* dialog = new BatchExportDialog(*r.device(), window.get());
  dialog->setExporterFactories(window->pluginManager()->objects<AbstractExporterFactory>());
  dialog->setOutputPath(outDir);
  // An existing file for the warning rows.
  QFile(QDir(outDir).filePath("there.txt")).open(QIODevice::WriteOnly);
  // A precondition of the check further down that the recording itself is refused: the device must
  // name this file. Canonical paths make links in the temporary folder harmless to the comparison.
  ASSERT_EQ(QFileInfo(zorvekToQString(r.device()->logFileName())).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
  auto* label = dialog->findChild<QLabel*>("filenameLabel");
  auto* remark = dialog->findChild<QLabel*>("remarkLabel");
  auto* name = dialog->findChild<QLineEdit*>("outputFilenameLineEdit");
  // One state of the name check. A file that exists is a warning and still allows the export; an
  // invalid name is an error and disables it, and it outranks a warning. The wording depends on
  // how many names there are, not on how many are at fault: one existing file among three already
  // gives the plural.
  struct Row {
    std::vector<QString> names;
    QString label, style, remark;
    bool enabled;
  } rows[] = {
      {{"there.txt"}, "Filename*", "QLineEdit{color: red;}", "*Warning: File already exists. File will be overwritten", true},
      {{"there.txt", "new.txt", "new2.txt"}, "Filename*", "QLineEdit{color: red;}",
       "*Warning: One or more file already exists. Files will be overwritten", true},
      {{"bad|.txt"}, "Filename*", "QLineEdit{color: darkred;}", "*Error: Filename is invalid", false},
      {{"new.txt", "bad?.txt"}, "Filename*", "QLineEdit{color: darkred;}", "*Error: One or more filename are invalid", false},
      {{"there.txt", "bad?.txt"}, "Filename*", "QLineEdit{color: darkred;}", "*Error: One or more filename are invalid", false},
      {{"new.txt"}, "Filename", "QLineEdit{color: default;}", "", true},
      {{"new.txt", "new2.txt"}, "Filename", "QLineEdit{color: default;}", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.remark.toStdString());
    BatchExportDialog::PathMap paths;
    uint64_t n = 10;
    // The ids count down, so the first name gets the highest id. In {"there.txt", "new.txt",
    // "new2.txt"} the dialog shows new2.txt, and the warning must still come from there.txt.
    for (const QString& f : row.names) paths[id(n--)] = QDir(outDir).filePath(f);
    dialog->setOutputFilepaths(paths);
    EXPECT_EQ(label->text(), row.label);
    EXPECT_EQ(name->styleSheet(), row.style);
    EXPECT_EQ(remark->text(), row.remark);
    EXPECT_EQ(exportButton(dialog)->isEnabled(), row.enabled);
  }
  // The log file being read is never an output, though it exists.
  dialog->setOutputPath(QFileInfo(path).absolutePath());
  dialog->setOutputFilepaths({{id(kSim0), path}});
  EXPECT_EQ(remark->text(), "*Error: Filename is invalid");
  // An ordinary existing file would have left the button enabled with a warning; for the log being
  // read it is an error.
  EXPECT_FALSE(exportButton(dialog)->isEnabled());
  dialog->setOutputPath(outDir);
  // The first device in id order is shown; an edited folder moves every name.
  BatchExportDialog::PathMap two{{id(9), QDir(outDir).filePath("b.txt")}, {id(2), QDir(outDir).filePath("a.txt")}};
  dialog->setOutputFilepaths(two);
  // Id 2 sorts before id 9, though it was listed second.
  EXPECT_EQ(name->text(), "a.txt");
  // Changes the folder and keeps each device's file name.
  dialog->setOutputPath("/elsewhere/x");
  const auto moved = dialog->getOutputFilepaths();
  EXPECT_EQ(moved.at(id(9)), "/elsewhere/x/b.txt");
  EXPECT_EQ(moved.at(id(2)), "/elsewhere/x/a.txt");
  delete dialog;
}

TEST_F(ExportTest, MissingFolderIsOfferedForCreation) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  BrioDeviceRequester r(control(), id(kSim0));
  auto* dialog = new BatchExportDialog(*r.device(), window.get());
  dialog->setExporterFactories(window->pluginManager()->objects<AbstractExporterFactory>());
  QSignalSpy accepted(dialog, &QDialog::accepted);
  // A regular file in the place of a folder: "plain/sub" below it cannot be created, which makes
  // the second attempt fail.
  QFile(QDir(outDir).filePath("plain")).open(QIODevice::WriteOnly);
  dialog->setOutputPath(QDir(outDir).filePath("plain/sub"));
  // The scripted answer to the question whether to create the folder. No leaves the dialog open
  // with its path unchanged.
  prompt->boxAnswers << QMessageBox::No;
  dialog->accept();
  EXPECT_EQ(accepted.count(), 0);
  EXPECT_EQ(dialog->outputPath(), QDir(outDir).filePath("plain/sub"));
  // Yes tries to create the folder, fails, and the dialog must stay open again.
  prompt->boxAnswers << QMessageBox::Yes;
  dialog->accept();
  EXPECT_EQ(accepted.count(), 0);
  auto c = prompt->calls();
  ASSERT_GE(c.size(), 3u);
  // The last three boxes are the question answered No, the question answered Yes, and the report
  // of the failure.
  EXPECT_EQ(c[c.size() - 3].title, "Directory Does Not Exist");
  EXPECT_EQ(c.back().title, "Directory Not Created");
  EXPECT_EQ(c.back().text, "Could not create the directory \"" + QDir(outDir).filePath("plain/sub") + "\"");
  // Two levels are missing here, and both have to be created before the dialog accepts.
  dialog->setOutputPath(QDir(outDir).filePath("new/deeper"));
  prompt->boxAnswers << QMessageBox::Yes;
  dialog->accept();
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_TRUE(QFileInfo(QDir(outDir).filePath("new/deeper")).isDir());
  delete dialog;
}

TEST_F(ExportTest, ExportClickAppliesPagesAndSavesBeforeAccepting) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  BrioDeviceRequester r(control(), id(kSim0));
  auto* dialog = new BatchExportDialog(*r.device(), window.get());
  dialog->setExporterFactories(window->pluginManager()->objects<AbstractExporterFactory>());
  dialog->setOutputPath(outDir);
  dialog->setOutputFilepaths({{id(kSim0), QDir(outDir).filePath("x.txt")}});
  // Filled by the two handlers in the order in which the events happen during the click.
  QStringList order;
  // The test page's apply counts itself in the settings; the saving shows in the INI.
  QObject::connect(recordingFactory()->settings(), &SettingsSynchronizer::settingUpdated, dialog,
                   [&](const QString& k, const QVariant&) { order << "apply " + k; });
  // The INI is read inside the handler because the moment matters: a look after the click could
  // not tell saving before acceptance from saving after it.
  QObject::connect(dialog, &QDialog::accepted, [&] {
    order << "accepted";
    order << (QSettings().value("Recording Exporter/applyCount").toInt() == 1 ? "saved" : "not saved");
  });
  // The click runs the whole chain before it returns, so the list can be checked right away.
  exportButton(dialog)->click();
  EXPECT_EQ(order, (QStringList{"apply applyCount", "accepted", "saved"}));
  delete dialog;
}

// Under xvfb-run (QT_QPA_PLATFORM=xcb) these are taken from the X screen once `ready` holds;
// EXPORT_GRAB_DIR keeps the images.
QImage grabbed(QWidget* w, const char* saveAs, const std::function<bool(const QImage&)>& ready = [](const QImage&) {
  return true;
}) {
  // Lets pending layout and paint events run, so the picture shows the state the test has just
  // set.
  QCoreApplication::processEvents();
  const QImage image = shownPicture(w, ready);
  const QByteArray folder = qgetenv("EXPORT_GRAB_DIR");
  if (!folder.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(folder));
    image.save(QString::fromLocal8Bit(folder) + "/" + saveAs);
  }
  return image;
}

// The distance is the sum of the three channel differences: (10,10,10) and (20,15,10) are 15
// apart. Both ends count, so a tolerance of 15 accepts them.
bool nearColour(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// How well the text, drawn in the font, appears somewhere in the picture: over every offset,
// the best share of the rendering's ink that is dark in the picture, less the share of its
// blank that is dark there too.
double textMatch(const QImage& picture, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  // Two pixels of margin on each side leave room for glyphs that reach beyond their advance width.
  QImage glyphs(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_RGB32);
  glyphs.fill(Qt::white);
  {
    QPainter painter(&glyphs);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(2, 2 + metrics.ascent(), text);
  }
  // Smoothed edges become either ink or blank at mid grey, so small differences in smoothing
  // matter little.
  auto dark = [](QRgb c) { return qGray(c) < 128; };
  std::vector<QPoint> ink, blank;
  for (int y = 0; y < glyphs.height(); ++y)
    for (int x = 0; x < glyphs.width(); ++x) (dark(glyphs.pixel(x, y)) ? ink : blank).push_back(QPoint(x, y));
  // A text without visible glyphs, such as spaces, would otherwise divide by zero below.
  if (ink.empty()) return 0.0;
  // Remains 0 when the picture is smaller than the drawn text, since then neither loop over the
  // offsets finds a place.
  double best = 0.0;
  for (int oy = 0; oy + glyphs.height() <= picture.height(); ++oy)
    for (int ox = 0; ox + glyphs.width() <= picture.width(); ++ox) {
      int hits = 0, strays = 0;
      for (const QPoint& p : ink) hits += dark(picture.pixel(ox + p.x(), oy + p.y()));
      for (const QPoint& p : blank) strays += dark(picture.pixel(ox + p.x(), oy + p.y()));
      // With 100 ink pixels, 95 of them hit and 3 strays the share is 0.92. Subtracting the strays
      // keeps a dark area, which hits all the ink, from counting as a match.
      best = std::max(best, double(hits - strays) / double(ink.size()));
    }
  return best;
}

TEST_F(ExportTest, ExistingFileNameIsDrawnInRed) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  BrioDeviceRequester r(control(), id(kSim0));
  auto* dialog = new BatchExportDialog(*r.device(), window.get());
  dialog->setExporterFactories(window->pluginManager()->objects<AbstractExporterFactory>());
  dialog->setOutputPath(outDir);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  auto* name = dialog->findChild<QLineEdit*>("outputFilenameLineEdit");
  // Counts strong red as the warning's style gives it. The darker red of an invalid name stays
  // below the limit of 150 and is not counted.
  auto countRed = [](const QImage& image) {
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
      }
    return red;
  };
  // On the X screen the picture is taken once the server shows the state asked for.
  auto redPixels = [&](const char* file, bool warning) {
    // Waits for the state that is expected: more than 10 red pixels with the warning, at most 10
    // without it.
    return countRed(grabbed(name, file, [&](const QImage& i) { return (countRed(i) > 10) == warning; }));
  };
  QFile(QDir(outDir).filePath("there.txt")).open(QIODevice::WriteOnly);
  dialog->setOutputFilepaths({{id(kSim0), QDir(outDir).filePath("there.txt")}});
  EXPECT_GT(redPixels("export-warning.png", true), 10);
  dialog->setOutputFilepaths({{id(kSim0), QDir(outDir).filePath("new.txt")}});
  // The wait is satisfied by 10 pixels or fewer, the check then asks for none at all.
  EXPECT_EQ(redPixels("export-clean.png", false), 0);
  delete dialog;
}

// ---- the run --------------------------------------------------------------------------------

TEST_F(ExportTest, NoExporterShowsOnlyTheWarning) {
  const QString path = record("sim:0", kSim0);
  load(path);
  // A fresh prompt has no calls yet, so the count below belongs to this export alone. The old one
  // is destroyed first, not after its successor exists.
  prompt.reset();
    prompt = std::make_unique<ScriptedUserPrompt>();
  window->fileExport();
  const auto c = prompt->calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].title, "Cannot export file");
  EXPECT_EQ(c[0].text, "No exporters are available.");
  EXPECT_EQ(c[0].icon, int(QMessageBox::Warning));
  // The warning replaces the dialog; none may be left behind in the window.
  EXPECT_EQ(window->findChild<BatchExportDialog*>(), nullptr);
}

TEST_F(ExportTest, CancellingTheDialogStartsNothingAndWritesNoSetting) {
  const QString path = record("sim:0", kSim0);
  load(path);
  loadRecordingExporter();
  // QSettings writes with a delay. Without this, changes still pending from the set-up would reach
  // the file later and look like an effect of the dialog.
  QSettings().sync();
  const QString ini = QSettings().fileName();
  const QString before = readAll(ini);
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker);
  ASSERT_TRUE(worker->dialog()) << prompt->calls().size();
  worker->dialog()->reject();
  // Gives queued work of the closed dialog the chance to run, so a run started late would show in
  // the next check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(worker->isRunning());
  QSettings().sync();
  EXPECT_EQ(readAll(ini), before);
  // The exporter's own log is empty, so not even an exporter object was created.
  EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ExportTest, RunWritesEveryUnitThroughTheExporterContract) {
  const QString path = record("sim:3", kSim3, 200);
  load(path);
  loadRecordingExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  std::vector<int> percents;
  QStringList texts, seen;
  // These lambdas have no context object, so Qt calls them on the thread that emits. The lists are
  // read below after runToEnd() has returned.
  QObject::connect(worker, &ExportWorker::progressChanged, [&](int p) { percents.push_back(p); });
  QObject::connect(worker, &ExportWorker::progressTextChanged, [&](const QString& t) { texts << t; });
  const ZvDeviceIdArray ids = control().ktDeviceIds();
  ASSERT_EQ(ids.size, 3u);
  std::vector<unsigned> lengths;
  // Taken before the run, in id order. The map of paths is ordered by id as well, so the same
  // index fits both.
  for (ZvSize k = 0; k < ids.size; ++k) {
    BrioDeviceRequester r(control(), ids[k]);
    lengths.push_back(r.device()->queueLength());
  }
  // Copied now because the worker does not outlive its run.
  const ExportPathMap paths = worker->outputPaths();
  runToEnd(worker, &seen);
  EXPECT_EQ(seen, (QStringList{"finished"}));
  EXPECT_EQ(QSettings().value("lastUsedExporter").toString(), "Recording Exporter (*.txt)");
  EXPECT_EQ(QSettings().value("lastExportPath").toString(), outDir);

  // One file per unit, named with the id, holding exactly the indices 0..n-1.
  const QString base = QFileInfo(path).baseName();
  ASSERT_EQ(paths.size(), 3u);
  int k = 0;
  QStringList expectedCalls{"create"};
  for (const auto& entry : paths) {
    EXPECT_EQ(QFileInfo(entry.second).fileName(), base + "-000_" + zorvekToQString([&] {
                                                      ZvString t;
                                                      ZvDeviceId_toString(&entry.first, &t);
                                                      return t;
                                                    }()) + ".txt");
    // The test exporter writes one line per frame, beginning with the packet's index.
    const QStringList lines = readAll(entry.second).split('\n', Qt::SkipEmptyParts);
    const unsigned n = lengths[k++];
    ASSERT_EQ(unsigned(lines.size()), n);
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(lines[int(i)].section(' ', 0, 0).toUInt(), i);
    // The calls for one device in their order. The argument of finalize tells the exporter whether
    // the run was aborted; here it is false for each unit. A single exporter, created once, serves
    // all three.
    expectedCalls << "initialize " + QFileInfo(entry.second).fileName() << "getFileTypeString"
                  << "exportFrame" << QString("frames %1").arg(n) << "finalize false";
  }
  EXPECT_EQ(calls(), expectedCalls);
  EXPECT_EQ(texts.mid(0, 3), (QStringList{"Initializing", "Exporting to REC for device " + QString::asprintf("%08X", unsigned(ids[0].number)), "Finalizing"}));

  // Percentages: 0, then each whole number once, never 100, at most 100 per device.
  std::vector<int> first;
  // Keeps the first device's values: the next 0 marks the start of the second. From 0, 1, ... 99,
  // 0, 1 it takes the first hundred.
  for (int p : percents) {
    if (p == 0 && !first.empty()) break;
    first.push_back(p);
  }
  // With 100 frames or fewer some whole percentages could be skipped, and the step check below
  // would not apply.
  ASSERT_GT(lengths[0], 100u);
  EXPECT_LE(first.size(), 100u);
  EXPECT_EQ(first.front(), 0);
  // The value belongs to the frame's index, which ends at n - 1: with 200 frames 100 * 199 / 200
  // gives 99.
  EXPECT_EQ(first.back(), int(100 * (lengths[0] - 1) / lengths[0]));
  for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i], first[i - 1] + 1);
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 0);

  // The next export preselects the exporter.
  ExportWorker* next = startExport();
  ASSERT_TRUE(next && next->dialog());
  // The name stored by the first run must be found among the entries offered for the same
  // recording.
  EXPECT_EQ(next->dialog()->selectedExporter(), "Recording Exporter (*.txt)");
  next->dialog()->reject();
}

// A recording stopped before the manual clock moved holds the device but no packet.
TEST_F(ExportTest, DeviceWithoutPacketsIsInitialisedAndFinalisedAndItsFileStays) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  // Asks for no packets, since with the clock standing still none would come.
  const QString path = record("sim:0", kSim0, 0);
  load(path);
  {
    BrioDeviceRequester r(control(), id(kSim0));
    ASSERT_TRUE(r.isValid());
    // A precondition: with even one packet the expected calls below would be different.
    ASSERT_EQ(r.device()->queueLength(), 0u);
  }
  loadRecordingExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  std::vector<int> percents;
  QObject::connect(worker, &ExportWorker::progressChanged, [&](int p) { percents.push_back(p); });
  const ExportPathMap paths = worker->outputPaths();
  ASSERT_EQ(paths.size(), 1u);
  QStringList seen;
  runToEnd(worker, &seen);
  EXPECT_EQ(seen, (QStringList{"finished"}));
  const QString out = paths.begin()->second;
  // Compared with a normal run "exportFrame" is missing, while initialize and finalize are still
  // paired.
  EXPECT_EQ(calls(), (QStringList{"create", "initialize " + QFileInfo(out).fileName(), "getFileTypeString", "frames 0",
                                  "finalize false"}));
  // The start value alone; no frame follows that could raise it, and there is no division by the
  // zero length.
  EXPECT_EQ(percents, std::vector<int>{0});
  ASSERT_TRUE(QFileInfo::exists(out));
  // The exporter opened the file and wrote nothing. An empty file is the proper result here,
  // unlike after a failure or a cancel.
  EXPECT_EQ(QFileInfo(out).size(), 0);
}

TEST_F(ExportTest, CancelDuringTheSecondDeviceRemovesItsFileAndSkipsTheRest) {
  const QString path = record("sim:3", kSim3, 60);
  load(path);
  loadRecordingExporter();
  const QString gate = QDir(folder.path()).filePath("gate");
  qputenv("RECORDING_EXPORTER_MODE", "slow");
  // Device and frame at which the exporter waits. This fixes the moment of the cancel, which
  // otherwise would depend on the speed of the machine.
  qputenv("RECORDING_EXPORTER_HOLD", "2:5");
  qputenv("RECORDING_EXPORTER_GATE", gate.toLocal8Bit());
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  const ExportPathMap paths = worker->outputPaths();
  ASSERT_EQ(paths.size(), 3u);
  // The exporter holds at frame 5 of device 2 until the gate file exists.
  int devicesStarted = 0;
  QObject::connect(worker, &ExportWorker::progressTextChanged, [&](const QString& t) {
    // The text is sent once at the start of each device, so it can be used as a counter.
    if (t == "Initializing") ++devicesStarted;
  });
  QStringList seen;
  // Becomes null when the worker is destroyed, which is the sign that the run is over; the plain
  // pointer must not be used after that.
  QPointer<ExportWorker> alive(worker);
  QObject::connect(worker, &ExportWorker::aborted, [&] { seen << "aborted"; });
  QObject::connect(worker, &QThread::finished, [&] { seen << "finished"; });
  exportButton(worker->dialog())->click();
  // Two starts and two devices with exported frames: the second device is now in its frames and
  // about to be held.
  ASSERT_TRUE(briotestWait([&] { return devicesStarted == 2 && calls().filter("exportFrame").size() == 2; }));
  QProgressDialog* progress = worker->progressDialog();
  ASSERT_TRUE(progress);
  ASSERT_TRUE(progress->findChild<QPushButton*>());
  progress->findChild<QPushButton*>()->click();
  // Opened after the click on Cancel. The other way round the thread could finish the second
  // device before the abort is seen.
  QFile(gate).open(QIODevice::WriteOnly);
  ASSERT_TRUE(briotestWait([&] { return alive.isNull(); }, 60000));
  EXPECT_EQ(seen, (QStringList{"aborted", "finished"}));
  auto it = paths.begin();
  // The first device was finished before the cancel, so its file is complete and stays.
  EXPECT_TRUE(QFileInfo::exists(it->second));
  // The iterator moves on by one in each of these checks: first the cut file of the second device,
  // then the third, which was not begun.
  EXPECT_FALSE(QFileInfo::exists((++it)->second));
  EXPECT_FALSE(QFileInfo::exists((++it)->second));
  const QStringList c = calls();
  EXPECT_EQ(c.filter("initialize").size(), 2) << c.join(" | ").toStdString();
  // Also on an abort the exporter is finalized, and it is told so by the argument.
  EXPECT_EQ(c.last(), "finalize true");
}

TEST_F(ExportTest, FailuresAreReportedAndLeaveNoCutFile) {
  const QString path = record("sim:3", kSim3, 20);
  load(path);
  loadRecordingExporter();
  // One way to fail. The mode goes to the test exporter; folderBelowFile puts a regular file where
  // the output folder should be; preexisting places an older file under the first name. The boxes
  // are the error texts expected, in order.
  struct Row {
    const char* mode;
    bool folderBelowFile, preexisting;
    QStringList boxes;
  } rows[] = {
      {"", true, false, {"Failed to open file: '%1'.", "Failed to export device: '00B4000A'."}},
      {"refuse-init", false, true, {"Failed to export device: '00B4000A'."}},
      {"fail-finalize", false, false, {"Failed to export device: '00B4000A'."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    qputenv("RECORDING_EXPORTER_MODE", row.mode);
    // Removes the exporter's log of the row before, so that the calls counted below come from this
    // row.
    QFile::remove(logPath);
    // Also starts the list of shown boxes afresh for this row.
    prompt.reset();
    prompt = std::make_unique<ScriptedUserPrompt>();
    const QString target = QDir(outDir).filePath(QString(row.mode) + "dir");
    QDir().mkpath(target);
    if (row.folderBelowFile) {
      QFile(QDir(target).filePath("file")).open(QIODevice::WriteOnly);
    }
    ExportWorker* worker = startExport();
    ASSERT_TRUE(worker && worker->dialog());
    worker->dialog()->setOutputPath(row.folderBelowFile ? QDir(target).filePath("file") : target);
    // The folder was changed from outside, so the names have to be worked out again before they
    // are read.
    worker->updateDialog();
    ExportPathMap paths = worker->outputPaths();
    const QString first = paths.begin()->second;
    // An exporter that refuses to start has not written anything, so a file that was there before
    // must keep its content.
    if (row.preexisting) {
      QFile f(first);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("keep me\n");
    }
    QStringList seen;
    QObject::connect(worker, &ExportWorker::aborted, [&] { seen << "aborted"; });
    if (row.folderBelowFile) {
      // The dialog would offer to create the folder; the run is started as its
      // acceptance does, with the names joined to the regular file.
      QPointer<ExportWorker> alive(worker);
      // Starts the run directly; the dialog's own check of the folder is passed by.
      worker->dialogDone();
      worker->dialog()->close();
      ASSERT_TRUE(briotestWait([&] { return alive.isNull(); }, 60000));
    } else {
      runToEnd(worker);
    }
    // The boxes are shown by the GUI thread and may come after the worker has ended, so their
    // number is waited for. The events handled next would bring a surplus box to light.
    ASSERT_TRUE(briotestWait([&] { return prompt->calls().size() >= size_t(row.boxes.size()); }));
    QCoreApplication::processEvents();
    QStringList boxes;
    // Questions from the dialog may be in the list as well; the errors are picked by their title.
    for (const auto& c : prompt->calls())
      if (c.title == "Error") boxes << c.text;
    QStringList expected = row.boxes;
    // The path is known only after the dialog has built the names, so it is filled into the text
    // here.
    if (row.folderBelowFile) expected[0] = expected[0].arg(first);
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(seen, QStringList{"aborted"});
    EXPECT_EQ(calls().filter("initialize").size(), 1);  // no further device
    if (row.preexisting) {
      // Neither the refused start nor the cleaning up after it may touch the older file.
      EXPECT_EQ(readAll(first), "keep me\n");
    } else if (!row.folderBelowFile) {
      // A file that could not be finished is removed instead of being left half written.
      EXPECT_FALSE(QFileInfo::exists(first));
    }
  }
}

TEST_F(ExportTest, ProgressBarOfAHeldRunEndsAtItsPercentageOfTheWidth) {
  const QString path = record("sim:0", kSim0, 40);
  load(path);
  loadRecordingExporter();
  unsigned n = 0;
  {
    BrioDeviceRequester r(control(), id(kSim0));
    // Clearing the lowest bit rounds down to an even number: 41 becomes 40.
    n = r.device()->queueLength() & ~1u;  // even: half of it gives exactly 50 %
  }
  ASSERT_GE(n, 20u);
  const QString gate = QDir(folder.path()).filePath("gate");
  qputenv("RECORDING_EXPORTER_MODE", "slow");
  // For n = 40 this is "1:21", the frame after the middle one of the first device.
  qputenv("RECORDING_EXPORTER_HOLD", QByteArray("1:") + QByteArray::number(n / 2 + 1));
  qputenv("RECORDING_EXPORTER_GATE", gate.toLocal8Bit());
  // A failed check must not leave the thread held.
  struct GateOpener {
    QString path;
    // Creating the gate file releases the thread. As a destructor it also runs when an ASSERT
    // leaves the test early.
    ~GateOpener() { QFile(path).open(QIODevice::WriteOnly); }
  } opener{gate};
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  // Held after frame n/2 of an n-frame (or n+1-frame) device.
  unsigned length = 0;
  {
    BrioDeviceRequester r(control(), id(kSim0));
    length = r.device()->queueLength();
  }
  // Computed like the worker's own percentage, rounded down: with n = 40 and a length of 40 it is
  // 50, with a length of 41 it is 2000 / 41 = 48.
  const int expected = int(100ull * (n / 2) / length);
  QPointer<ExportWorker> alive(worker);
  exportButton(worker->dialog())->click();
  QProgressDialog* progress = worker->progressDialog();
  ASSERT_TRUE(progress);
  auto* bar = progress->findChild<QProgressBar*>();
  ASSERT_TRUE(bar);
  // The value stays at this mark, because the thread is held and no further frame can raise it.
  ASSERT_TRUE(briotestWait([&] { return bar->value() == expected; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
  // The digits would lie across the middle row of pixels that is searched below.
  bar->setTextVisible(false);
  const QRgb highlight = bar->palette().color(QPalette::Active, QPalette::Highlight).rgb();
  // A quarter of the width lies well inside the filled part at about half progress, so highlight
  // colour there means that the bar has been drawn.
  const QImage image = grabbed(bar, "export-progress.png", [&](const QImage& i) {
    return nearColour(i.pixel(i.width() / 4, i.height() / 2), highlight, 60);
  });
  // First and last pixel of highlight colour in the middle row; the first also gives the width of
  // the frame.
  int first = -1, last = -1;
  const int y = image.height() / 2;
  for (int x = 0; x < image.width(); ++x) {
    const QColor c(image.pixel(x, y)), h(highlight);
    if (std::abs(c.red() - h.red()) + std::abs(c.green() - h.green()) + std::abs(c.blue() - h.blue()) < 60) {
      if (first < 0) first = x;
      last = x;
    }
  }
  // The chunk ends where the empty groove begins (its outline is darker than the highlight).
  ASSERT_GE(first, 0);
  // A pixel near the right end, as far in as the filled part begins on the left, plus 3. At about
  // half progress this part of the bar is empty.
  const QColor empty(image.pixel(image.width() - first - 3, y));
  // Moves the end over the outline, as long as the pixels still differ from the empty groove.
  for (int x = last; x < image.width() - first - 3; ++x) {
    const QColor c(image.pixel(x, y));
    if (std::abs(c.red() - empty.red()) + std::abs(c.green() - empty.green()) + std::abs(c.blue() - empty.blue()) > 30)
      last = x;
  }
  // The highlight starts inside the bar's frame; the groove is as wide as the bar less both frames.
  const double groove = image.width() - 2.0 * first;
  // For a bar 200 wide whose fill begins at 2 the groove is 196 wide, and at 50 percent the fill
  // should end at 2 + 98 = 100. Two pixels either way are allowed for rounding.
  EXPECT_NEAR(last + 1, first + groove * expected / 100.0, 2.0) << image.width() << " " << expected;
  QFile(gate).open(QIODevice::WriteOnly);
  ASSERT_TRUE(briotestWait([&] { return alive.isNull(); }, 60000));
}

TEST_F(ExportTest, ClosingTheWindowDuringARunWaitsForTheThread) {
  const QString path = record("sim:0", kSim0, 50);
  load(path);
  loadRecordingExporter();
  const QString gate = QDir(folder.path()).filePath("gate");
  qputenv("RECORDING_EXPORTER_MODE", "slow");
  // Holds the run early, at the third frame of the first device, so it cannot end by itself before
  // the window closes.
  qputenv("RECORDING_EXPORTER_HOLD", "1:3");
  qputenv("RECORDING_EXPORTER_GATE", gate.toLocal8Bit());
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  bool exporting = false;
  QObject::connect(worker, &ExportWorker::progressTextChanged, [&](const QString& t) {
    if (t.startsWith("Exporting")) exporting = true;
  });
  exportButton(worker->dialog())->click();
  // The window is closed once frames are being exported, not while the run is still starting.
  ASSERT_TRUE(briotestWait([&] { return exporting; }));
  EXPECT_TRUE(worker->isRunning());
  // The thread holds at frame 3 until the gate opens; open it from another thread after
  // the close has begun to wait, so the close ends only with the thread.
  std::thread opener([&] {
    while (!worker->isAborted()) std::this_thread::yield();
    // Reached after the abort flag is set, so the thread finds the abort as soon as it is
    // released.
    QFile f(gate);
    f.open(QIODevice::WriteOnly);
  });
  // Does not return before the worker's thread has ended. Opening the gate after this call on the
  // same thread would therefore wait for ever.
  window->close();
  opener.join();
  // The worker object still exists at this point and can be asked; it is the thread that has
  // ended.
  EXPECT_TRUE(worker->isFinished());
  window.reset();
}

#ifdef ASCIIEXPORT_PLUGIN_PATH
TEST_F(ExportTest, TextExporterWritesOneFilePerDeviceThatPythonReadsBack) {
  const QString path = record("sim:3", kSim3, 40);
  load(path);
  loadAsciiExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  EXPECT_EQ(worker->dialog()->selectedExporter(), "ASCII Exporter (*.txt)");
  const ExportPathMap paths = worker->outputPaths();
  std::vector<unsigned> lengths;
  for (const auto& e : paths) {
    BrioDeviceRequester r(control(), e.first);
    // One row per packet is expected in each file, so the queue lengths are taken before the run.
    lengths.push_back(r.device()->queueLength());
  }
  runToEnd(worker);
  ASSERT_EQ(paths.size(), 3u);
  int k = 0;
  for (const auto& e : paths) {
    SCOPED_TRACE(e.second.toStdString());
    // Default columns; one row per packet with orientation; counters rising by one.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "rows=[r for r in csv.reader(open(sys.argv[1],newline=''),delimiter='\\t') if r and not r[0].startswith('//')]\n"
        "head=rows[0]; data=rows[1:]\n"
        "c=[int(r[0]) for r in data]\n"
        "steps=all((b-a)%65536==1 for a,b in zip(c,c[1:]))\n"
        "print('|'.join(head), len(data), all(len(r)==len(head) for r in data), steps)\n");
    // An independent CSV reader checks the file. Lines that begin with "//" are the exporter's
    // header and are skipped.
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, e.second});
    ASSERT_TRUE(py.waitForFinished(60000));
    // The header, the number of rows, equal width of all rows and counters rising by one. The
    // script counts modulo 65536, so the step from 65535 to 0 is 1 too.
    EXPECT_EQ(QString::fromUtf8(py.readAll()),
              QString("PacketCounter|SampleTimeFine|Roll|Pitch|Yaw %1 True True\n").arg(lengths[size_t(k++)]));
  }
}

// On the text exporter's page: Comma, "NaN", and Quaternion, Position and the raw receiver
// ticked.
void chooseCommaNaNQuaternionPositionAndReceiver(AbstractOptionsPage* page) {
  auto* delimiter = page->findChild<QComboBox*>("delimiterOptionComboBox");
  auto* empty = page->findChild<QComboBox*>("emptyFieldOptionComboBox");
  // An ASSERT leaves just this function; the test that called it goes on.
  ASSERT_TRUE(delimiter && empty);
  // Chosen by the stored key and not by the text shown, so the wording on the page may change.
  delimiter->setCurrentIndex(delimiter->findData("Comma"));
  empty->setCurrentIndex(empty->findData("NaN"));
  // Added to the boxes that are ticked by default, which stay as they are.
  for (const char* box : {"exportQuaternionOrientationCheckBox", "exportPositionCheckBox", "exportRawGnssCheckBox"})
    page->findChild<QCheckBox*>(box)->setChecked(true);
}

TEST_F(ExportTest, TextExporterPageChoicesReachTheFileAndTheSettings) {
  // 10 s of simulated time at 100 Hz.
  const QString path = record("sim:1", kSim1, 999, 10000);
  load(path);
  loadAsciiExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  BatchExportDialog* dialog = worker->dialog();
  // value() answers null for an empty list, which the next check reports instead of reading out of
  // bounds.
  AbstractOptionsPage* page = dialog->stackedPages().value(0);
  ASSERT_TRUE(page);
  // A KTa-N: the page has no Triggers group.
  EXPECT_EQ(page->findChild<QWidget*>("triggersGroupBox"), nullptr);
  chooseCommaNaNQuaternionPositionAndReceiver(page);
  const ExportPathMap paths = worker->outputPaths();
  ASSERT_EQ(paths.size(), 1u);
  // A single device keeps the plain pattern; an id is added only when names would clash, as for
  // the station's units.
  EXPECT_EQ(QFileInfo(paths.begin()->second).fileName(), "KT_02880002_001-000.txt");
  unsigned packets = 0;
  {
    BrioDeviceRequester r(control(), id(kSim1));
    packets = r.device()->queueLength();
  }
  runToEnd(worker);
  // The quaternion test asks for a unit length within 1e-5. Latitude and longitude occur twice,
  // first for the device's own position and last in the receiver columns. index() finds the first;
  // the reversed list finds the last: with matches at 1 and 3 of five columns the reversed index
  // is 1, and 5 - 1 - 1 = 3.
  const QString script = QStringLiteral(
      "import csv,sys\n"
      "rows=[r for r in csv.reader(open(sys.argv[1],newline='')) if r and not r[0].startswith('//')]\n"
      "head=rows[0]; data=rows[1:]\n"
      "c=[int(r[0]) for r in data]\n"
      "steps=all((b-a)%65536==1 for a,b in zip(c,c[1:]))\n"
      "q=head.index('Quat_q0'); lat=head.index('Latitude')\n"
      "quats=all(abs(sum(float(x)**2 for x in r[q:q+4])-1)<1e-5 for r in data)\n"
      "print(len(head), len(data), all(len(r)==len(head) for r in data), steps, quats, head.count('Latitude'))\n"
      // Then per row the values that the truth checks below need.
      "lon=head.index('Longitude')\n"
      "rlat=len(head)-1-head[::-1].index('Latitude'); rlon=len(head)-1-head[::-1].index('Longitude')\n"
      "for r in data: print(r[0], *r[q:q+4], r[lat], r[lon], r[rlat], r[rlon])\n");
  QProcess py;
  py.start("/usr/bin/python3", {"-c", script, paths.begin()->second});
  ASSERT_TRUE(py.waitForFinished(60000));
  QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  // Counter, sample time, quaternion, Euler, position and the 275 receiver columns.
  EXPECT_EQ(lines.takeFirst(), QString("%1 %2 True True True 2").arg(2 + 4 + 3 + 3 + 275).arg(packets));
  // Against the simulator's truth of each row's sample: the orientation within 6 sigma of
  // its noise, the position to its nine decimals, the receiver's own position on the rows
  // that carry a receiver record ("NaN" elsewhere) to its 1e-7 degrees.
  ASSERT_EQ(unsigned(lines.size()), packets);
  // The recording was made in the default world, so the noise level of its devices can be read
  // from a fresh copy.
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  double sigma = 0;
  for (int i = 0; i < world.deviceCount; ++i)
    if (std::string(world.devices[i].port) == "sim:1") sigma = world.devices[i].oriNoise;
  // If the port were not found, sigma would stay 0 and the bound below would fail for the wrong
  // reason.
  ASSERT_GT(sigma, 0.0);
  int withReceiver = 0;
  double worstAngle = 0;
  for (const QString& line : lines) {
    const QStringList f = line.split(' ');
    // Counter, four quaternion parts, own latitude and longitude, receiver latitude and longitude.
    ASSERT_EQ(f.size(), 9);
    ZvSimTruth t{};
    // The row's counter is also the sample number in the simulator. A recording of about 1000
    // packets stays below the 16-bit wrap.
    ASSERT_TRUE(ZvSimulator_truth("sim:1", f[0].toInt(), &t)) << f[0].toStdString();
    // The conjugate, which times the exported quaternion leaves just the error rotation in e.
    ZvQuaternion inverse = t.orientation, e;
    inverse.x = -inverse.x, inverse.y = -inverse.y, inverse.z = -inverse.z;
    const ZvQuaternion q{f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
    ZvQuaternion_multiply(&inverse, &q, &e);
    // The angle of the error rotation. The absolute value of w treats q and -q as the same
    // rotation, and atan2 stays exact for tiny angles: w = cos 0.001 with a vector part of sin
    // 0.001 gives 0.002 rad.
    worstAngle = std::max(worstAngle, 2.0 * std::atan2(std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z), std::fabs(e.w)));
    // Half a unit in the ninth decimal is the most that rounding can change; 1e-13 is added for
    // the binary representation.
    EXPECT_NEAR(f[5].toDouble(), t.latLonAlt[0], 5e-10 + 1e-13) << line.toStdString();
    EXPECT_NEAR(f[6].toDouble(), t.latLonAlt[1], 5e-10 + 1e-13) << line.toStdString();
    // Receiver records come far less often than packets. On the rows between them both fields must
    // hold the chosen filler.
    if (f[7] == "NaN") {
      EXPECT_EQ(f[8], "NaN");
      continue;
    }
    ++withReceiver;
    EXPECT_NEAR(f[7].toDouble(), t.latLonAlt[0], 1e-7) << line.toStdString();
    EXPECT_NEAR(f[8].toDouble(), t.latLonAlt[1], 1e-7) << line.toStdString();
  }
  // Bounds the worst of about a thousand rows, so the limit has to lie well above a single
  // standard deviation.
  EXPECT_LT(worstAngle, 6 * sigma);
  // An error of exactly zero would mean that the noise is missing and that the bound above tested
  // nothing.
  EXPECT_GT(worstAngle, 0.0);
  // 4 Hz over the 10 s.
  EXPECT_GE(withReceiver, 39);
  // Four per second over 10 s make 40; one more or less depends on where the recording begins and
  // ends.
  EXPECT_LE(withReceiver, 41);
  // After the program closed, the choices are in the INI section of the exporter.
  window.reset();
  // Makes sure the file on disk is up to date before another process reads it.
  QSettings().sync();
  const QString ini = QSettings().fileName();
  QProcess cp;
  // QSettings writes the space in the group name as "%20". The raw parser leaves percent signs
  // alone, and optionxform = str keeps the case of the keys, which the parser would otherwise
  // lower.
  cp.start("/usr/bin/python3",
           {"-c",
            "import configparser,sys\nc=configparser.RawConfigParser()\nc.optionxform=str\nc.read(sys.argv[1])\n"
            "s=c['ASCII%20Exporter']\nprint(s['delimiterOption'],s['emptyFieldOption'],s['exportRawGnss'],"
            "s['exportQuaternionOrientation'],s['exportPosition'])\n",
            ini});
  ASSERT_TRUE(cp.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(cp.readAll()), "Comma NaN true true true\n");

  // A second run: the store starts from its defaults and reads the INI; the page shows the
  // choices again.
  window = std::make_unique<Orbiscope>();
  // The new window knows nothing of the old one's folder, so it is set again as the fixture's
  // tests expect it.
  window->setCurrentDirectory(outDir);
  load(path);
  loadAsciiExporter();
  ExportWorker* second = startExport();
  ASSERT_TRUE(second && second->dialog());
  AbstractOptionsPage* again = second->dialog()->stackedPages().value(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->findChild<QComboBox*>("delimiterOptionComboBox")->currentData().toString(), "Comma");
  EXPECT_EQ(again->findChild<QComboBox*>("emptyFieldOptionComboBox")->currentData().toString(), "NaN");
  QStringList ticked;
  for (QCheckBox* box : again->findChildren<QCheckBox*>())
    if (box->isChecked()) ticked << box->objectName();
  // The order of findChildren follows the page's object tree; sorting makes the list independent
  // of the layout.
  ticked.sort();
  // The three boxes ticked by the helper and the three that are on by default: Euler angles,
  // packet counter and sample time.
  EXPECT_EQ(ticked, (QStringList{"exportEulerAnglesOrientationCheckBox", "exportPacketCounterCheckBox", "exportPositionCheckBox",
                                 "exportQuaternionOrientationCheckBox", "exportRawGnssCheckBox", "exportSampleTimeFineCheckBox"}));
  second->dialog()->reject();
}

// The station's units exported with the same choices: one file per unit named with its id,
// position columns "NaN" (the units have no receiver), orientations against each unit's own
// truth.
TEST_F(ExportTest, TextExporterWritesTheStationsUnitsAgainstTheirTruth) {
  load(record("sim:3", kSim3, 200, 10000));
  loadAsciiExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  AbstractOptionsPage* page = worker->dialog()->stackedPages().value(0);
  ASSERT_TRUE(page);
  chooseCommaNaNQuaternionPositionAndReceiver(page);
  const ExportPathMap paths = worker->outputPaths();
  // Keyed by path, so the count can be looked up whatever the order of the loop below.
  std::map<QString, unsigned> packets;
  for (const auto& e : paths) {
    BrioDeviceRequester r(control(), e.first);
    packets[e.second] = r.device()->queueLength();
  }
  runToEnd(worker);
  ASSERT_EQ(paths.size(), 3u);
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  // One noise level, taken from the station's entry in the world, serves all of its units.
  double sigma = 0;
  for (int i = 0; i < world.deviceCount; ++i)
    if (std::string(world.devices[i].port) == "sim:3") sigma = world.devices[i].oriNoise;
  // The paths come in id order, so the first is unit 0x00B4000A and belongs to "sim:3/1".
  int slot = 0;
  for (const auto& e : paths) {
    ++slot;
    SCOPED_TRACE(e.second.toStdString());
    EXPECT_EQ(QFileInfo(e.second).fileName(), QString::asprintf("KT_00C20004_001-000_%08X.txt", unsigned(0x00B4000A + slot - 1)));
    // Five columns carry a position name: three of the position group and two among the
    // receiver's. Counters must be distinct here but may have gaps, since a packet lost by radio
    // leaves one out.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "rows=[r for r in csv.reader(open(sys.argv[1],newline='')) if r and not r[0].startswith('//')]\n"
        "head=rows[0]; data=rows[1:]; q=head.index('Quat_q0')\n"
        "pos=[i for i,h in enumerate(head) if h in ('Latitude','Longitude','Altitude')]\n"
        "c=[int(r[0]) for r in data]\n"
        "print(len(data), all(len(r)==len(head) for r in data), len(set(c))==len(c),\n"
        "      len(pos), all(r[i]=='NaN' for r in data for i in pos))\n"
        "for r in data: print(r[0], *r[q:q+4])\n");
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, e.second});
    ASSERT_TRUE(py.waitForFinished(60000));
    QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << py.readAllStandardError().toStdString();
    EXPECT_EQ(lines.takeFirst(), QString("%1 True True 5 True").arg(packets[e.second]));
    const std::string port = "sim:3/" + std::to_string(slot);
    double worst = 0;
    for (const QString& line : lines) {
      const QStringList f = line.split(' ');
      // Counter and four quaternion parts; the position columns were already checked by the
      // script.
      ASSERT_EQ(f.size(), 5);
      ZvSimTruth t{};
      ASSERT_TRUE(ZvSimulator_truth(port.c_str(), f[0].toInt(), &t)) << line.toStdString();
      ZvQuaternion inverse = t.orientation, d;
      inverse.x = -inverse.x, inverse.y = -inverse.y, inverse.z = -inverse.z;
      const ZvQuaternion q{f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
      ZvQuaternion_multiply(&inverse, &q, &d);
      // The angle between exported and true orientation, found as in the receiver test above.
      worst = std::max(worst, 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::fabs(d.w)));
    }
    // As above, a perfect match would mean that the noise the bound is made for is missing.
    EXPECT_GT(worst, 0.0);
    EXPECT_LT(worst, 6 * sigma);
  }
}
#endif

#ifdef ASCIIEXPORT_PLUGIN_PATH
// The Triggers group of the text exporter's page: a station unit's page draws it; on the page
// of sim:1's recording (a KTa-N) its cell holds only the window colour.
TEST_F(ExportTest, TriggersGroupAreaIsEmptyForTheReceiverUnitOnly) {
  loadAsciiExporter();
  const auto factories = window->pluginManager()->objects<AbstractExporterFactory>();
  // Finds the place of the Triggers group, row 1 and column 4 of the data group's grid. Without a
  // grid layout the rectangle is empty, and the checks on it fail.
  auto triggersCell = [](AbstractOptionsPage* page, QGroupBox** data) {
    *data = page->findChild<QGroupBox*>("exportedDataGroupBox");
    auto* grid = qobject_cast<QGridLayout*>((*data)->layout());
    return grid ? grid->cellRect(1, 4) : QRect();
  };
  auto show = [](BatchExportDialog* dialog) {
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog);
  };
  {
    const ZvPortInfo port = briotestPort("sim:3");
    ASSERT_NE(ZvControl_openPort_1(control().zvControl(), &port, 0, 0), 0);
    BrioDeviceRequester station(control(), id(kSim3));
    // The units are reached through the station's radio and appear as devices after it is switched
    // on.
    ASSERT_TRUE(station.device()->enableRadio(11));
    const ZvDeviceId unitId = ZvDeviceId_make(0x00B4000A, "KTc2-A1G2");
    // The requester is made anew on each try, so a unit that appears between two tries is found.
    ASSERT_TRUE(briotestWait([&] {
      BrioDeviceRequester u(control(), unitId);
      return u.isValid() && u.device()->connectivityState() == ZV_CONNECTIVITY_WIRELESS;
    }, 10000));
    BrioDeviceRequester unit(control(), unitId);
    auto* dialog = new BatchExportDialog(*unit.device(), window.get());
    dialog->setExporterFactories(factories);
    ASSERT_TRUE(show(dialog));
    AbstractOptionsPage* page = dialog->stackedPages().value(0);
    auto* group = page->findChild<QGroupBox*>("triggersGroupBox");
    ASSERT_TRUE(group);
    QGroupBox* data = nullptr;
    const QRect cell = triggersCell(page, &data);
    // Proves that the cell computed by the lambda is the one where the group would be; the second
    // half relies on this when there is no group to ask.
    ASSERT_TRUE(cell.contains(group->geometry()));
    const QRgb window = data->palette().color(QPalette::Window).rgb();
    // The frame's left line: a column of other pixels down most of the group's height.
    auto frameLine = [&](const QImage& image) {
      // The line may lie up to two pixels inside the group's edge, depending on the style, so
      // three columns are tried and the fullest one counts.
      int best = 0;
      for (int x = group->geometry().left(); x <= group->geometry().left() + 2; ++x) {
        int other = 0;
        for (int y = group->geometry().top(); y <= group->geometry().bottom(); ++y)
          other += !nearColour(image.pixel(x, y), window, 24);
        best = std::max(best, other);
      }
      return best;
    };
    // More than half the height tells a drawn frame from a label or tick box that crosses the
    // column.
    const QImage image =
        grabbed(data, "export-triggers-unit.png", [&](const QImage& i) { return frameLine(i) > group->height() / 2; });
    EXPECT_GT(frameLine(image), group->height() / 2);
    delete dialog;
  }
  // Leaves the live devices before a recording is opened through the same control.
  control().close();
  QCoreApplication::processEvents();

  load(record("sim:1", kSim1, 20));
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  BatchExportDialog* dialog = worker->dialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  AbstractOptionsPage* page = dialog->stackedPages().value(0);
  ASSERT_EQ(page->findChild<QGroupBox*>("triggersGroupBox"), nullptr);
  QGroupBox* data = nullptr;
  // One pixel less on each side, so that the edges of neighbouring groups do not count.
  const QRect cell = triggersCell(page, &data).adjusted(1, 1, -1, -1);
  // A cell that had collapsed to nothing would have no foreign pixels and pass without being empty
  // space.
  ASSERT_GT(cell.width(), 10);
  ASSERT_GT(cell.height(), 10);
  const QRgb window = data->palette().color(QPalette::Window).rgb();
  // Counts the pixels in the cell that differ from the window colour by more than 24.
  auto others = [&](const QImage& image) {
    int n = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) n += !nearColour(image.pixel(x, y), window, 24);
    return n;
  };
  // The neighbouring groups are drawn: the picture is of the shown page.
  auto statusDrawn = [&](const QImage& image) {
    // Follows the left frame line of the Status group, which is present on this page too.
    const QRect status = page->findChild<QGroupBox*>("statusGroupBox")->geometry();
    int n = 0;
    for (int y = status.top(); y <= status.bottom(); ++y) n += !nearColour(image.pixel(status.left() + 1, y), window, 24);
    return n > status.height() / 2;
  };
  const QImage image = grabbed(data, "export-triggers-receiver.png",
                               [&](const QImage& i) { return statusDrawn(i) && others(i) == 0; });
  // A picture that was not painted yet could also show an empty cell. The drawn Status group rules
  // that out.
  EXPECT_TRUE(statusDrawn(image));
  EXPECT_EQ(others(image), 0);
  dialog->reject();
}
#endif

#ifdef KMZEXPORT_PLUGIN_PATH
TEST_F(ExportTest, KmzExporterIsOfferedForTheReceiverUnitAndWritesAReadableArchive) {
  // With this plug-in alone in its folder the chooser can hold no other exporter, and the counts
  // below are exact.
  const QString only = folderWithOnly(KMZEXPORT_PLUGIN_PATH, "kmzonly");
  // sim:0 has no receiver: nothing to offer, Export stays disabled.
  load(record("sim:0", kSim0, 20));
  ASSERT_EQ(window->pluginManager()->loadPlugins(only), 1);
  // Called after loading, as settings can be read just for exporters that are already there.
  window->pluginManager()->loadPluginSettings();
  // An exporter is loaded, so the dialog opens instead of the warning; it merely has nothing to
  // offer for this device.
  ExportWorker* refused = startExport();
  ASSERT_TRUE(refused && refused->dialog());
  EXPECT_EQ(refused->dialog()->findChild<QComboBox*>("factoriesComboBox")->count(), 0);
  EXPECT_FALSE(exportButton(refused->dialog())->isEnabled());
  refused->dialog()->reject();

  // 60 s of simulated time at 100 Hz; at most one marker per second (the default).
  const QString path = record("sim:1", kSim1, 5999, 60000);
  load(path);
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  EXPECT_EQ(worker->dialog()->selectedExporter(), "KMZ Exporter (*.kmz)");
  const QString archive = worker->outputPaths().begin()->second;
  EXPECT_EQ(QFileInfo(archive).fileName(), "KT_02880002_001-000.kmz");
  // The positions of every hundredth positioned packet, read as the exporter reads them.
  QString expected;
  int positioned = 0;
  {
    // A second worker that is not started as a thread. It reads positions through the same
    // interface as the exporter does, so both see the same numbers.
    ExportWorker reader(control(), *window);
    reader.setCurrentDeviceId(id(kSim1));
    BrioDeviceRequester r(control(), id(kSim1));
    const unsigned n = r.device()->queueLength();
    EXPECT_GE(n, 5999u);
    for (unsigned i = 0; i < n; ++i) {
      reader.setCurrentPacket(r.device()->dataPacketByIndex(i));
      const auto ll = values(reader.latitudeLongitude());
      // Packets without a position are skipped and not counted, so the step of 100 runs over
      // positioned packets.
      if (ll.size() < 2) continue;
      // Takes numbers 0, 100, 200 and so on. At 100 Hz that is one per second and 60 in a minute.
      // Longitude is written first, as in KML.
      if (positioned++ % 100 == 0) expected += QString::asprintf("%.12f %.12f\n", ll[1], ll[0]);
    }
  }
  runToEnd(worker);
  // Python: the archive's entries and their methods, the Data Points' coordinates, the
  // mode rows, and the arrow model.
  const QString script = QStringLiteral(
      "import sys, zipfile, io\n"
      "from fastkml import kml\n"
      "import collada, numpy\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip(), [(i.filename, i.compress_type == zipfile.ZIP_DEFLATED) for i in z.infolist()])\n"
      "data = z.read(sys.argv[2])\n"
      "k = kml.KML(); k.from_string(data)\n"
      "doc = list(k.features())[0]\n"
      "folders = {f.name: f for f in doc.features()}\n"
      "pts = list(folders['Data Points'].features())\n"
      "print(len(pts), data.count(b'> 03</td>'), sorted(folders))\n"
      "for p in pts: print('%.12f %.12f' % (p.geometry.x, p.geometry.y))\n"
      "m = collada.Collada(io.BytesIO(z.read('fullarrow.dae')))\n"
      "v = numpy.vstack([t.vertex for g in m.geometries for t in g.primitives])\n"
      "lo, hi = v.min(axis=0), v.max(axis=0)\n"
      "print('%.6f %.6f %.6f %.6f %.2f' % (lo[0], hi[0], lo[1], hi[1], hi[2] - lo[2]))\n"
      "print(sorted(tuple(round(c, 6) for c in mat.effect.diffuse[:3]) for mat in m.materials))\n");
  QProcess py;
  // The second argument is the name of the document inside the archive, which follows the
  // archive's own name.
  py.start("/usr/bin/python3", {"-c", script, archive, "KT_02880002_001-000.kml"});
  ASSERT_TRUE(py.waitForFinished(120000));
  const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // Two lines about the archive and its folders, 60 points, two lines about the arrow model. The
  // checks below use these positions.
  ASSERT_EQ(out.size(), 2 + 60 + 2) << py.readAllStandardError().toStdString() << out.join('\n').toStdString();
  // testzip() answers None when no entry is damaged. True after each name means that the entry is
  // deflated and not merely stored.
  EXPECT_EQ(out[0], "None [('fullarrow.dae', True), ('KT_02880002_001-000.kml', True)]");
  // One mode row for each of the 60 points, and the four folders in sorted order.
  EXPECT_EQ(out[1], "60 60 ['Data Points', 'Orientations', 'Paths', 'Tracks']");
  const QStringList want = expected.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(want.size(), 60);
  for (int i = 0; i < 60; ++i) {
    const QStringList got = out[2 + i].split(' '), exp = want[i].split(' ');
    // Allows half a unit in the seventh decimal of a degree, plus a little for the binary form.
    EXPECT_NEAR(got[0].toDouble(), exp[0].toDouble(), 5e-8 + 1e-12) << i;
    EXPECT_NEAR(got[1].toDouble(), exp[1].toDouble(), 5e-8 + 1e-12) << i;
  }
  // Smallest and largest x, smallest and largest y, and the height in z of the arrow over all of
  // its parts.
  EXPECT_EQ(out[62], "-1.770000 1.005000 0.000000 6.011948 0.54");
  // The two colours in sorted order, as shares of 255: 173, 255, 47 and 255, 140, 0.
  EXPECT_EQ(out[63], "[(0.678431, 1.0, 0.184314), (1.0, 0.54902, 0.0)]");
  QProcess lint;
  // "sh" fills $0, so the archive is $1; the quotes keep a path with spaces in one piece. The exit
  // code of the pipe is that of xmllint.
  lint.start("/bin/sh", {"-c", "unzip -p \"$1\" KT_02880002_001-000.kml | xmllint --noout -", "sh", archive});
  ASSERT_TRUE(lint.waitForFinished(60000));
  EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
  QProcess unzip;
  unzip.start("/usr/bin/unzip", {"-t", archive});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  EXPECT_TRUE(QString::fromUtf8(unzip.readAll()).contains("No errors detected"));
  QProcess list;
  // Prints the bare names in archive order: the model comes before the document that uses it.
  list.start("/usr/bin/unzip", {"-Z1", archive});
  ASSERT_TRUE(list.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(list.readAll()), "fullarrow.dae\nKT_02880002_001-000.kml\n");
  // Used where it is installed; the test passes without it.
  if (QFile::exists("/usr/bin/ogrinfo")) {
    QProcess ogr;
    // The archive's path begins with a slash, so joined to "/vsizip/" it stays absolute, and the
    // document inside can be opened without unpacking.
    ogr.start("/usr/bin/ogrinfo", {"-ro", "-so", "/vsizip/" + archive + "/KT_02880002_001-000.kml", "Data Points"});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    const QString info = QString::fromUtf8(ogr.readAll());
    const QRegularExpressionMatch m = QRegularExpression("Feature Count: (\\d+)").match(info);
    ASSERT_TRUE(m.hasMatch()) << info.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), 60);
  }
}

// The dialog over sim:1's recording with the KMZ exporter and a stored limit of 5000: the
// exporter's name is drawn in the chooser and the limit, cut to 2000, in the spin box.
TEST_F(ExportTest, KmzDialogShowsTheExporterAndTheLimitCutTo2000) {
  const QString only = folderWithOnly(KMZEXPORT_PLUGIN_PATH, "kmzonly");
  load(record("sim:1", kSim1, 20));
  ASSERT_EQ(window->pluginManager()->loadPlugins(only), 1);
  window->pluginManager()->loadPluginSettings();
  AbstractExporterFactory* kmz = window->pluginManager()->objects<AbstractExporterFactory>().value(0);
  ASSERT_TRUE(kmz);
  // Kept so that the last line can put the setting back for later users of the same factory.
  const QVariant before = kmz->settings()->setting("maxNofMarkersPerSecond");
  // Set before the export starts, because the page takes its values when it is built.
  kmz->settings()->setSetting("maxNofMarkersPerSecond", 5000);
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  BatchExportDialog* dialog = worker->dialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  auto* chooser = dialog->findChild<QComboBox*>("factoriesComboBox");
  auto* limit = dialog->stackedPages().value(0)->findChild<QSpinBox*>("maxNofMarkersPerSecondSpinBox");
  ASSERT_TRUE(chooser && limit);
  EXPECT_EQ(chooser->currentText(), "KMZ Exporter (*.kmz)");
  // The spin box cuts the stored 5000 to the end of its range.
  EXPECT_EQ(limit->value(), 2000);
  // The picture is taken when the name can be recognised in it, which also covers a window that is
  // painted late.
  const QImage name = grabbed(chooser, "export-kmz-chooser.png",
                              [&](const QImage& i) { return textMatch(i, "KMZ Exporter", chooser->font()) > 0.9; });
  const QImage number = grabbed(limit, "export-kmz-limit.png",
                                [&](const QImage& i) { return textMatch(i, "2000", limit->font()) > 0.9; });
  // Checked again on the returned picture, since the wait may give up without its condition being
  // met.
  EXPECT_GT(textMatch(name, "KMZ Exporter", chooser->font()), 0.9);
  EXPECT_GT(textMatch(number, "2000", limit->font()), 0.9);
  // Texts that are not there match less.
  EXPECT_LT(textMatch(number, "5000", limit->font()), textMatch(number, "2000", limit->font()) - 0.05);
  // "Exporter" is part of both names, so the wrong one still matches to some degree; the limit is
  // 0.8 and not close to 0.
  EXPECT_LT(textMatch(name, "ASCII Exporter", chooser->font()), 0.8);
  dialog->reject();
  // The old value is restored after the dialog has closed, so the page cannot write its own over
  // it.
  kmz->settings()->setSetting("maxNofMarkersPerSecond", before);
}
#endif

}  // namespace
