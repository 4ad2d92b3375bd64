/*
 * Turns the positioned frames of a host device into a KMZ archive. initialize opens a temporary
 * KML document and creates four features, each collecting one folder in its own temporary file.
 * exportFrame builds a KmzDataPoint from the host and hands it to the features, and finalize
 * copies their files into the document behind the shared styles and zips it with the arrow model.
 * The calls must come in that order: m_stream marks an open document, and without it exportFrame
 * and finalize write nothing.
 */
#include "kmzexporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTemporaryFile>
#include <QTextStream>

#include <cmath>
#include <limits>

#include "kmzfeature.h"
#include "orbiscopeplugininterface.h"
#include "settingssynchronizer.h"
#include "zipkit/zipkit.h"
#include "zvtypes/zvmatrix.h"

namespace {

ZvString toZv(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return ZvString(utf8.constData());
}

}  // namespace

KmzExporter::KmzExporter(OrbiscopePluginInterface* host, SettingsSynchronizer* settings, QObject* parent)
    : m_interface(host), m_settings(settings) {
  setParent(parent);
}

KmzExporter::~KmzExporter() { release(); }

QString KmzExporter::getFileTypeString() const { return QStringLiteral("KMZ"); }

// The stream goes before the file because it points to the file and flushes into it when
// destroyed. A repeated call finds empty pointers and does nothing.
void KmzExporter::release() {
  m_features.clear();
  m_stream.reset();
  m_kmlFile.reset();  // removes the temporary document
}

// The quotient is truncated: 100 frames per second with a limit of 3 gives 33. A limit of 0 gives
// infinity or NaN and so falls back to 1.
int KmzExporter::thinning(double rate, double maxPerSecond) {
  const double n = rate / maxPerSecond;
  // Not finite or out of range: every positioned frame.
  if (!std::isfinite(n) || n < 1.0 || n > double(std::numeric_limits<int>::max())) return 1;
  return int(n);
}

bool KmzExporter::initialize(QFile* file) {
  release();
  // Not owned and not opened here: finalize takes just its file name, so the object must live
  // until then.
  m_outputFile = file;
  m_kmlFile = std::make_unique<QTemporaryFile>(kmzTemporaryTemplate("kmzdocument"));
  if (!m_kmlFile->open()) {
    if (m_interface) m_interface->onOpenFileFailed(QIODevice::WriteOnly, m_kmlFile->fileTemplate());
    m_kmlFile.reset();
    return false;
  }
  // The unique name exists once the file is open; finalize passes this path to ZipAdd.
  m_kmlFilePath = m_kmlFile->fileName();
  m_stream = std::make_unique<QTextStream>(m_kmlFile.get());
  m_stream->setCodec("UTF-8");
  m_productCode = m_interface ? m_interface->metaData(QStringLiteral("ProductCode")).toString() : QString();
  m_filterProfile = m_interface ? m_interface->metaData(QStringLiteral("FilterProfile")).toString() : QString();
  bool ok = false;
  const double limit = m_settings ? m_settings->setting(QStringLiteral("maxNofMarkersPerSecond")).toDouble(&ok) : 0.0;
  // A missing or non-numeric setting becomes 0, which thinning turns into "no thinning".
  m_maxMarkersPerSecond = ok ? limit : 0.0;
  m_updateRate = m_interface ? m_interface->updateRate(0x5000) : 0.0;
  m_thinning = thinning(m_updateRate, m_maxMarkersPerSecond);
  m_frameCounter = 0;
  // The order here is the order of the folders in the document, since finalize copies them in this
  // sequence.
  m_features.push_back(std::make_unique<PathFeature>(m_interface));
  m_features.push_back(std::make_unique<PlacemarkFeature>(m_interface));
  m_features.push_back(std::make_unique<ArrowsFeature>(m_interface));
  m_features.push_back(std::make_unique<TrackFeature>(m_interface));
  for (const auto& f : m_features) {
    // A folder that cannot be collected fails the device like the document itself.
    if (!f->isOpen()) {
      if (m_interface) m_interface->onOpenFileFailed(QIODevice::ReadWrite, f->file().fileTemplate());
      release();
      return false;
    }
  }
  // Header and styles go straight into the document, while each feature's initialize writes the
  // folder's opening tags into its own file.
  writeHeader(*m_stream);
  for (const auto& f : m_features) {
    f->writeStyles(*m_stream);
    f->initialize();
  }
  m_stream->flush();
  return true;
}

// PathFeature refers to the style id yellowLineGreenPoly, so the two must match. KML colours are
// written aabbggrr: 7f00ff00 is half-transparent green.
void KmzExporter::writeHeader(QTextStream& out) const {
  out << "<?xml version='1.0' encoding='UTF-8'?>\n"
      << "<kml xmlns='http://www.opengis.net/kml/2.2' xmlns:gx='http://www.google.com/kml/ext/2.2'>\n"
      << "<Document>\n\t<name>KTa-N (" << kmzEscaped(m_productCode) << ")</name>\n\t<description>Scenario: "
      << kmzEscaped(m_filterProfile)
      << "</description>\n<Style id=\"yellowLineGreenPoly\">\n\t<LineStyle>\n\t\t<color>7f0074ff</color>\n\t\t<width>2</"
         "width>\n\t</LineStyle>\n\t<PolyStyle>\n\t\t<color>7f00ff00</color>\n\t</PolyStyle>\n</Style>\n";
}

void KmzExporter::writeFooter(QTextStream& out) const { out << "</Document>\n</kml>\n"; }

bool KmzExporter::exportFrame() {
  if (!m_interface) return false;
  if (!m_stream) return true;
  const OrbiscopePluginInterface& h = *m_interface;
  double alt = h.altitude();
  if (alt == OrbiscopePluginInterface::kNoAltitude || !std::isfinite(alt)) alt = 0.0;
  // The vector must be released on both paths, so its values are copied and the test result kept
  // before the destruct call.
  ZvVector ll = h.latitudeLongitude();
  const bool positioned = ll.size >= 2 && ll.data && std::isfinite(ll.data[0]) && std::isfinite(ll.data[1]);
  KmzDataPoint p;
  if (positioned) {
    p.position[0] = ll.data[0];
    p.position[1] = ll.data[1];
  }
  ZvVector_destruct(&ll);
  if (!positioned) return true;  // not counted for thinning
  // Counts positioned frames: with m_thinning 3, frames 0, 3 and 6 are exported and the others
  // only advance the counter.
  if (m_frameCounter == 0) {
    p.position[2] = alt;
    ZvVector v = h.velocity(0);
    if (v.size >= 3 && v.data) {
      p.hasVelocity = true;
      for (int i = 0; i < 3; ++i) p.velocity[i] = v.data[i];
    }
    ZvVector_destruct(&v);
    p.coordinateSystem = h.coordinateSystem();
    const ZvEuler e = h.orientationEuler(p.coordinateSystem);
    p.euler[0] = e.roll;
    p.euler[1] = e.pitch;
    p.euler[2] = e.yaw;
    // NWU yaw grows counter-clockwise and a KML heading clockwise, hence the sign: yaw 90 (west)
    // becomes -90 and then 270.
    const ZvEuler n = h.orientationEuler(8);
    p.kmlAngles[0] = n.roll;
    p.kmlAngles[1] = n.pitch;
    p.kmlAngles[2] = -n.yaw;
    for (double& a : p.kmlAngles)
      if (a < 0) a += 360.0;
    // Times are counted in units of 0.1 ms. Without a sample time, packet 500 at 100 per second
    // gives 50000, or 5 s; the fallback factor 100 amounts to the same rate.
    uint64_t t = h.sampleTime64();
    if (t == 0) {
      // A tiny rate would give a time no 64-bit count holds: the counter rule then.
      const double rate = m_updateRate;
      const double ticks = h.packetCounter() * 10000.0 / rate;
      t = rate > 0.0 && std::isfinite(ticks) && ticks < 18446744073709551616.0 ? uint64_t(ticks)
                                                                              : uint64_t(h.packetCounter()) * 100u;
    }
    p.time = double(t) / 10000.0;
    p.utcTime = h.utcDateTime();
    if (!p.utcTime.isValid()) {
      // The cap keeps the conversion to uint32_t in range. The seconds then count from 1970, so 5
      // s becomes 00:00:05 on 1 January 1970.
      const double seconds = std::min(p.time, 4294967295.0);
      p.utcTime = QDateTime::fromSecsSinceEpoch(qint64(uint32_t(seconds)), Qt::UTC);
    }
    // Takes bits 23 to 25, a value from 0 to 7: 0x1800000 gives 3.
    p.gnssMode = int((uint32_t(h.status()) & 0x3800000u) >> 23);
    for (const auto& f : m_features) f->exportFrame(p);
  }
  if (++m_frameCounter >= m_thinning) m_frameCounter = 0;
  return true;
}

bool KmzExporter::finalize(bool) {
  if (!m_stream) return true;
  bool ok = true;
  // The folders' bytes are UTF-8 like the document's: copied as they are.
  m_stream->flush();
  QByteArray chunk;
  // These bytes bypass m_stream, so it has to be empty before the loop. A failure clears ok but
  // does not stop the work, so that the cleanup below still runs.
  for (const auto& f : m_features) {
    f->finalize();
    f->stream().flush();
    if (f->writeFailed() || f->stream().status() != QTextStream::Ok || !f->file().seek(0)) ok = false;
    for (;;) {
      chunk = f->file().read(1 << 16);
      if (chunk.isEmpty()) break;
      if (m_kmlFile->write(chunk) != chunk.size()) ok = false;
    }
    if (f->file().error() != QFileDevice::NoError || m_kmlFile->error() != QFileDevice::NoError) ok = false;
  }
  m_features.clear();
  writeFooter(*m_stream);
  // The archive entry must keep the name fullarrow.dae, which the links in ArrowsFeature and
  // TrackFeature use. An empty model makes the export fail.
  QFile model(QStringLiteral(":/Resources/fullarrow.dae"));
  const QByteArray modelBytes = model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray();
  m_stream->flush();
  if (m_stream->status() != QTextStream::Ok || !m_kmlFile->flush() || m_kmlFile->error() != QFileDevice::NoError)
    ok = false;
  // Closed so that the complete document can be read by path; the file itself stays until release,
  // which therefore has to follow the zip calls.
  m_kmlFile->close();
  const QString archive = m_outputFile ? m_outputFile->fileName() : QString();
  // baseName stops at the first dot: "run.1.kmz" gives "run.kml".
  const QString entry = QFileInfo(archive).baseName() + QStringLiteral(".kml");
  HZIP zip = CreateZip(toZv(archive), nullptr);
  bool told = false;
  if (!zip) {
    if (m_interface) m_interface->onOpenFileFailed(QIODevice::WriteOnly, archive);
    told = true;
    ok = false;
  }
  if (ZipAdd(zip, toZv(QStringLiteral("fullarrow.dae")), modelBytes.constData(), unsigned(modelBytes.size())) != ZR_OK)
    ok = false;
  if (ZipAdd(zip, toZv(entry), toZv(m_kmlFilePath)) != ZR_OK) ok = false;
  if (CloseZipZ(zip) != ZR_OK) ok = false;
  if (modelBytes.isEmpty()) ok = false;
  release();
  // A cut archive would read as a good one: none is left, and the host hears of it.
  if (!ok && !told && m_interface) m_interface->onOpenFileFailed(QIODevice::WriteOnly, archive);
  if (!ok && !archive.isEmpty()) QFile::remove(archive);
  return ok;
}
