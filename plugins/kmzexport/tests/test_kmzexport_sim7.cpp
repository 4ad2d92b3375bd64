// The KMZ exporter over sim:7 processed on the host with the 700 filter's profile
// "General": the archive's Data Points, as GDAL reads them, lie on the unit's true track.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <map>

#include "asciiexport_test_host.h"
#include "kmzexporter.h"
#include "kmzexporterfactory.h"
#include "qtapp_environment.h"
#include "simrun.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

// Plays the host for recorded packets: take must be called before each exportFrame, which reads
// the values from here.
class PacketHost : public FakeHost {
 public:
  uint64_t sampleTime = 0;  // 100 µs
  double updateRate(ZvDataIdentifier) const override { return 400.0; }
  uint64_t sampleTime64() const override { return sampleTime; }
  // The exporter's view of one processed packet.
  void take(const ZvDataPacket& p, double seconds) {
    // Rounded and not cut off, because the product can fall just below a whole number; 1.0025 s
    // becomes 10025.
    sampleTime = static_cast<uint64_t>(std::llround(seconds * 1e4));
    status_ = static_cast<int32_t>(ZvDataPacket_status(&p));
    double ll[2], v[3];
    // The vectors only borrow the two stack arrays, which the packet functions fill. The values
    // are copied into the host's fields before the arrays go out of scope.
    ZvVector llv{ll, 2, ZV_DATA_BORROWED}, vv{v, 3, ZV_DATA_BORROWED};
    // Cleared first, so that a packet lacking a field doesn't repeat the value of the packet
    // before it.
    latLon.clear();
    vel.clear();
    altitude_.reset();
    if (ZvDataPacket_latitudeLongitude(&p, &llv)) latLon = {ll[0], ll[1]};
    if (ZvDataPacket_velocity(&p, &vv, 0)) vel = {v[0], v[1], v[2]};
    if (ZvDataPacket_containsAltitude(&p)) altitude_ = ZvDataPacket_altitude(&p);
    ZvDataPacket_orientationEuler(&p, &euler, 0);
  }
};

}  // namespace

TEST(KmzOfSim7, GdalReadsTheTrackWithinThreeMetresOfTheTruth) {
  (void)kFilterPath;
  simrun::HostProcessing host;
  host.profile = "General";
  const simrun::Capture cap =
      simrun::capture(std::string(ZV_SIM7_WORLD), "sim:7", 120.0, host);
  ASSERT_EQ(cap.error, "");
  // 120 s at 400 Hz make 48000 packets; up to one second's worth, 400, may be missing.
  ASSERT_GE(cap.packets.size(), 120u * 400 - 400);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString archive = QDir(folder.path()).filePath("sim7.kmz");
  KmzExporterFactory factory;
  PacketHost h;
  h.meta = {{"ProductCode", "KTa-N-760-A2G4"}, {"FilterProfile", "General"}};
  // The truth by the time the exporter names each point with (centiseconds).
  std::map<long, const ZvSimTruth*> truth;
  {
    KmzExporter e(&h, factory.settings());
    QFile out(archive);
    ASSERT_TRUE(e.initialize(&out));
    for (size_t k = 0; k < cap.packets.size(); ++k) {
      const double t = cap.truths[k].timeSeconds;
      h.take(cap.packets[k], t);
      // Four packets at 400 Hz share a centisecond, and the last one stays in the map, so the
      // truth compared may be some milliseconds off. The pointers lead into cap, which outlives
      // the map.
      truth[std::lround(t * 100)] = &cap.truths[k];
      ASSERT_TRUE(e.exportFrame());
    }
    ASSERT_TRUE(e.finalize(false));
  }
  QProcess ogr;
  ogr.start("/usr/bin/ogrinfo", {"-ro", "-al", "/vsizip/" + archive + "/sim7.kml", "Data Points"});
  ASSERT_TRUE(ogr.waitForFinished(120000));
  const QString info = QString::fromUtf8(ogr.readAllStandardOutput());
  // Captures the time in the point's name, then skips lazily to the next POINT, where longitude
  // comes before latitude.
  const QRegularExpression feature("Name \\(String\\) = Timestamp ([0-9.]+)(?:.*\\n)*?\\s*POINT(?: Z)? \\(([-0-9.]+) ([-0-9.]+)");
  const double kDeg = 3.14159265358979323846 / 180.0, kR = 6378137.0;
  int points = 0, checked = 0;
  double worst = 0.0;
  for (auto it = feature.globalMatch(info); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    ++points;
    const double t = m.captured(1).toDouble(), lon = m.captured(2).toDouble(), lat = m.captured(3).toDouble();
    const auto found = truth.find(std::lround(t * 100));
    ASSERT_NE(found, truth.end()) << t;
    if (t < 10.0) continue;  // the first fixes anchor the position
    const ZvSimTruth& tr = *found->second;
    // Over distances this small the earth counts as flat: 0.00001 degrees of latitude are about
    // 1.11 m. Longitude is scaled by the cosine of the latitude, as meridians draw together
    // towards the poles.
    const double dn = (lat - tr.latLonAlt[0]) * kDeg * kR;
    const double de = (lon - tr.latLonAlt[1]) * kDeg * kR * std::cos(tr.latLonAlt[0] * kDeg);
    worst = std::max(worst, std::hypot(dn, de));
    ++checked;
  }
  std::printf("GDAL read %d data points; %d after 10 s, the farthest %.3f m from the truth\n", points, checked, worst);
  // Without these minimum counts, a pattern that matched nothing would leave worst at 0 and pass
  // the distance check.
  EXPECT_GE(points, 100) << info.left(2000).toStdString();
  EXPECT_GE(checked, 100);
  EXPECT_LT(worst, 3.0);
}
