// The KMZ exporter over a fake data interface at 100 Hz: exportFrame thinned to one marker
// per second and unthinned, against a bare fprintf loop writing the same four text blocks
// to four temporary files; finalize of a large document against zlib's deflate (level 6)
// of the same bytes read in 8192-byte chunks. Peak RSS is reported after exports of 10^3
// to 10^6 frames.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "asciiexport_test_host.h"
#include "kmzexporter.h"
#include "kmzexporterfactory.h"
#include "settingssynchronizer.h"

namespace {

class KmzBenchHost : public FakeHost {
 public:
  double updateRate(ZvDataIdentifier) const override { return 100.0; }
  uint64_t sampleTime64() const override { return 100ull * counter; }
};

QString kmzBenchFolder() { return QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath(); }

void kmzFrame(KmzBenchHost& h, int i) {
  h.counter = uint16_t(i);
  h.latLon = {52.0 + i * 1e-7, 6.0 + i * 2e-7};
  h.altitude_ = 10.0 + (i % 100) * 0.01;
  h.vel = {1.0, -0.5, 0.1};
  h.euler = ZvEuler{1.5, -2.25, double(i % 360)};
  h.status_ = int32_t(3u << 23);
}

KmzExporterFactory& kmzBenchFactory() {
  static KmzExporterFactory factory;
  return factory;
}

// An unthinned export of `frames` frames up to (not including) finalize; false when the
// exporter cannot start.
bool exportKmzFrames(KmzExporter& e, KmzBenchHost& h, QFile& out, int64_t frames) {
  kmzBenchFactory().settings()->setSetting("maxNofMarkersPerSecond", 100);
  if (!e.initialize(&out)) return false;
  for (int64_t i = 0; i < frames; ++i) {
    kmzFrame(h, int(i));
    e.exportFrame();
  }
  return true;
}

double peakRssMb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// range(0): markers per second (1: thinned to every 100th frame; 100: every frame).
void BM_KmzExportFrame(benchmark::State& state) {
  kmzBenchFactory().settings()->setSetting("maxNofMarkersPerSecond", int(state.range(0)));
  QTemporaryDir folder(QDir(kmzBenchFolder()).filePath("bench-kmz-XXXXXX"));
  KmzBenchHost h;
  KmzExporter e(&h, kmzBenchFactory().settings());
  QFile out(QDir(folder.path()).filePath("frames.kmz"));
  if (!e.initialize(&out)) {
    state.SkipWithError("cannot open the output");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    kmzFrame(h, i++);
    benchmark::DoNotOptimize(e.exportFrame());
  }
  e.finalize(true);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KmzExportFrame)->Arg(1)->Arg(100);

// The anchor: per frame the four blocks of the exported folders (path coordinate, data
// point, arrow, track sample) written with fprintf to four temporary files.
void BM_FprintfFourBlocks(benchmark::State& state) {
  QTemporaryDir folder(QDir(kmzBenchFolder()).filePath("bench-kmz-XXXXXX"));
  std::FILE* files[4];
  for (int k = 0; k < 4; ++k) {
    files[k] = std::fopen(QDir(folder.path()).filePath(QString::number(k)).toLocal8Bit().constData(), "w");
    if (!files[k]) {
      state.SkipWithError("cannot open the output");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    const double lat = 52.0 + i * 1e-7, lon = 6.0 + i * 2e-7, alt = 10.0 + (i % 100) * 0.01, t = i * 0.01;
    std::fprintf(files[0], "\t\t%.7f,%.7f,%.7g\n", lon, lat, alt);
    std::fprintf(files[1],
                 "<Placemark>\n\t<name>Timestamp %.2lf</name>\n\t<description>\n\t<![CDATA[\n\t<table border='0' "
                 "width='100%%'>\n\t<tr>\n\t<td nowrap align=left>Position:</td>\n\t<td nowrap align=right>(%.7f , %.7f "
                 ", %.7f)</td>\n\t<td nowrap align=right><font size='-2'>(lat,lon,alt)</font></td>\n\t</tr>\n\t<tr>\n\t<td "
                 "nowrap align=left>Velocity:</td>\n\t<td nowrap align=right>(%.7f , %.7f , %.7f)</td>\n\t<td nowrap "
                 "align=right><font size='-2'>m/s %s</font></td>\n\t</tr>\n\t<tr>\n\t<td nowrap "
                 "align=left>Orientation:</td>\n\t<td nowrap align=right>(%.7f , %.7f , %.7f)</td>\n\t<td nowrap "
                 "align=right><font size='-2'>deg (roll,pitch,yaw) %s</font></td>\n\t</tr>\n\t<tr>\n\t<td nowrap "
                 "align=left>Gnss mode:</td>\n\t<td nowrap align=right> %02d</td>\n\t</tr>\n\t<tr>\n\t<td nowrap "
                 "align=left>Time:</td>\n\t<td nowrap align=right>%s</td>\n\t<td nowrap align=right><font "
                 "size='-2'>UTC</font></td>\n\t</tr>\n\t</table>\n\t]]>\n\t</description>\n\t<styleUrl>#sample</"
                 "styleUrl>\n\t<Point><altitudeMode>clampToGround</altitudeMode><coordinates>%.7f,%.7f,0</coordinates></"
                 "Point>\n\t<TimeStamp><when>%s</when></TimeStamp>\n</Placemark>\n",
                 t, lat, lon, alt, 1.0, -0.5, 0.1, "ENU", 1.5, -2.25, double(i % 360), "ENU", 3, "01.01.2025 00:00:00",
                 lon, lat, "2025-01-01T00:00:00Z");
    std::fprintf(files[2],
                 "\t<Model>\n\t\t<altitudeMode>clampToGround</altitudeMode>\n\t\t<Location><longitude>%.7f</"
                 "longitude><latitude>%.7f</latitude><altitude>%.7g</altitude></Location>\n\t\t<Orientation><heading>%."
                 "7g</heading><tilt>%.7g</tilt><roll>%.7g</roll></Orientation>\n\t\t<Link><href>fullarrow.dae</href></"
                 "Link>\n\t</Model>\n",
                 lon, lat, alt, double(360 - i % 360), 357.75, 1.5);
    std::fprintf(files[3], "<when>%s</when><gx:coord>%.7f %.7f %.7g</gx:coord>\n<gx:angles>%.7g %.7g %.7g</gx:angles>\n",
                 "2025-01-01T00:00:00Z", lon, lat, alt, double(360 - i % 360), 357.75, 1.5);
    ++i;
  }
  for (std::FILE* f : files) std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFourBlocks);

// An unthinned export of range(0) frames, timed as a whole; peak RSS after it (the
// folders stay on disk, so it should stay flat).
void BM_KmzExportFrames(benchmark::State& state) {
  QTemporaryDir folder(QDir(kmzBenchFolder()).filePath("bench-kmz-XXXXXX"));
  for (auto _ : state) {
    KmzBenchHost h;
    KmzExporter e(&h, kmzBenchFactory().settings());
    QFile out(QDir(folder.path()).filePath("frames.kmz"));
    if (!exportKmzFrames(e, h, out, state.range(0))) {
      state.SkipWithError("cannot open the output");
      return;
    }
    benchmark::DoNotOptimize(e.finalize(false));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peakRSS_MB"] = peakRssMb();
}
BENCHMARK(BM_KmzExportFrames)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// range(0) unthinned frames exported first (not timed), then finalize timed: the four
// folders gathered into the document and the document and model deflated into the archive.
void BM_KmzFinalize(benchmark::State& state) {
  QTemporaryDir folder(QDir(kmzBenchFolder()).filePath("bench-kmz-XXXXXX"));
  const QString archive = QDir(folder.path()).filePath("doc.kmz");
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(archive);
    KmzBenchHost h;
    KmzExporter e(&h, kmzBenchFactory().settings());
    QFile out(archive);
    if (!exportKmzFrames(e, h, out, state.range(0))) {
      state.SkipWithError("cannot open the output");
      return;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(e.finalize(false));
  }
  QProcess size;
  size.start("/bin/sh", {"-c", "unzip -p \"$1\" doc.kml | wc -c", "sh", archive});
  size.waitForFinished(600000);
  state.counters["documentMB"] = size.readAllStandardOutput().trimmed().toDouble() / 1048576.0;
}
BENCHMARK(BM_KmzFinalize)->Arg(2000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The anchor: the document of the same export (taken out of its archive once) read in
// 8192-byte chunks and deflated at level 6 into a file.
void BM_DeflateDocument(benchmark::State& state) {
  QTemporaryDir folder(QDir(kmzBenchFolder()).filePath("bench-kmz-XXXXXX"));
  const QString archive = QDir(folder.path()).filePath("doc.kmz"), document = QDir(folder.path()).filePath("doc.kml");
  {
    KmzBenchHost h;
    KmzExporter e(&h, kmzBenchFactory().settings());
    QFile out(archive);
    if (!exportKmzFrames(e, h, out, state.range(0)) || !e.finalize(false)) {
      state.SkipWithError("cannot write the archive");
      return;
    }
  }
  QProcess unzip;
  unzip.start("/bin/sh", {"-c", "unzip -p \"$1\" doc.kml > \"$2\"", "sh", archive, document});
  unzip.waitForFinished(600000);
  const QByteArray inPath = document.toLocal8Bit(), outPath = (document + ".z").toLocal8Bit();
  std::vector<unsigned char> in(8192), outBuffer(16384);
  for (auto _ : state) {
    std::FILE* src = std::fopen(inPath.constData(), "rb");
    std::FILE* dst = std::fopen(outPath.constData(), "wb");
    if (!src || !dst) {
      if (src) std::fclose(src);
      if (dst) std::fclose(dst);
      state.SkipWithError("cannot open the files");
      return;
    }
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    int flush = Z_NO_FLUSH;
    do {
      z.avail_in = unsigned(std::fread(in.data(), 1, in.size(), src));
      z.next_in = in.data();
      flush = std::feof(src) ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.avail_out = unsigned(outBuffer.size());
        z.next_out = outBuffer.data();
        deflate(&z, flush);
        std::fwrite(outBuffer.data(), 1, outBuffer.size() - z.avail_out, dst);
      } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    std::fclose(src);
    std::fclose(dst);
  }
  state.counters["documentMB"] = double(QFileInfo(document).size()) / 1048576.0;
}
BENCHMARK(BM_DeflateDocument)->Arg(2000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench_qtmain.h"
