#include "kmzfeature.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>

#include "orbiscopeplugininterface.h"
#include "zorvek_text.h"

namespace {

// printf-style text in the C locale.
template <typename... Args>
QString format(const char* pattern, Args... args) {
  zorvek::CNumericScope c;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return QString::fromLatin1(buffer);
}

// A double as seven significant digits, the shorter of fixed and scientific form.
QString streamNumber(double v) { return format("%.7g", v); }

QString whenElement(const QDateTime& t) {
  const QDate d = t.date();
  const QTime h = t.time();
  return format("<when>%04d-%02d-%02dT%02d:%02d:%02dZ</when>", d.year(), d.month(), d.day(), h.hour(), h.minute(),
                h.second());
}

}  // namespace

QString kmzEscaped(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;")); }

QString kmzTemporaryTemplate(const char* stem) {
  const QByteArray named = qgetenv("TMPDIR");
  const QString folder = named.isEmpty() ? QDir::tempPath() : QDir::cleanPath(QFile::decodeName(named));
  return QDir(folder).filePath(QLatin1String(stem) + QLatin1String("-XXXXXX"));
}

KmzFeature::KmzFeature(OrbiscopePluginInterface* host)
    : m_interface(host), m_file(std::make_unique<QTemporaryFile>(kmzTemporaryTemplate("kmzfeature"))) {
  m_file->open();
  m_stream = std::make_unique<QTextStream>(m_file.get());
  m_stream->setCodec("UTF-8");
}

KmzFeature::~KmzFeature() {
  m_stream.reset();
  m_file.reset();
}

bool KmzFeature::isOpen() const { return m_file->isOpen(); }

void KmzFeature::writeStyles(QTextStream&) {}

// ---- Paths ----

void PathFeature::initialize() {
  const QString code = kmzEscaped(m_interface ? m_interface->metaData(QStringLiteral("ProductCode")).toString() : QString());
  *m_stream << "<Folder id='idPaths'>\n<name>Paths</name>\n<Placemark>\n\t<name>Path of " << code
            << "</name>\n\t<styleUrl>#yellowLineGreenPoly</styleUrl>\n"
            << "\t<MultiGeometry>\n\t<LineString id='" << code
            << "Path'>\n\t<extrude>1</extrude>\n\t<tessellate>1</tessellate>\n\t<altitudeMode>clampToGround</altitudeMode>\n\t<coordinates>\n";
}

void PathFeature::exportFrame(const KmzDataPoint& p) {
  *m_stream << format("%.7f,%.7f,%.7f \n", p.position[1], p.position[0], p.position[2]);
  m_stream->flush();
}

void PathFeature::finalize() {
  *m_stream << "\n\t</coordinates>\n</LineString>\n</MultiGeometry>\n</Placemark>\n</Folder>\n";
}

// ---- Data Points ----

void PlacemarkFeature::writeStyles(QTextStream& out) {
  out << "<Style id='sample'>\n\t<IconStyle>\n\t<color>FF007FFF</color><scale>0.5</scale>\n\t<Icon><href>"
      << "http://maps.google.com/mapfiles/kml/shapes/donut.png"
      << "</href></Icon>\n\t</IconStyle>\n\t<LabelStyle>\n\t<scale>0</scale>\n\t</LabelStyle>\n\t</Style>\n";
}

void PlacemarkFeature::initialize() { *m_stream << "<Folder id='idDataPoints'>\n<name>Data Points</name>\n"; }

void PlacemarkFeature::exportFrame(const KmzDataPoint& p) {
  QString rows = format(
      "\t<tr>\n\t<td nowrap align=left>Position:</td>\n\t<td nowrap align=right>(%.7f , %.7f , %.7f)</td>\n\t<td nowrap "
      "align=right><font size='-2'>(lat,lon,alt)</font></td>\n\t</tr>\n",
      p.position[0], p.position[1], p.position[2]);
  if (p.hasVelocity)
    rows += format(
        "\t<tr>\n\t<td nowrap align=left>Velocity:</td>\n\t<td nowrap align=right>(%.7f , %.7f , %.7f)</td>\n\t<td "
        "nowrap align=right><font size='-2'>m/s %s</font></td>\n\t</tr>\n",
        p.velocity[0], p.velocity[1], p.velocity[2], "ENU");
  const char* frame = p.coordinateSystem == 0 ? "ENU" : p.coordinateSystem == 4 ? "NED" : p.coordinateSystem == 8 ? "NWU" : "";
  rows += format(
      "\t<tr>\n\t<td nowrap align=left>Orientation:</td>\n\t<td nowrap align=right>(%.7f , %.7f , %.7f)</td>\n\t<td "
      "nowrap align=right><font size='-2'>deg (roll,pitch,yaw) %s</font></td>\n\t</tr>\n",
      p.euler[0], p.euler[1], p.euler[2], frame);
  rows += format("\t<tr>\n\t<td nowrap align=left>Gnss mode:</td>\n\t<td nowrap align=right> %02d</td>\n\t</tr>\n",
                 p.gnssMode);
  const QString time = p.utcTime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
  if (time.size() > 6 && time.at(6) != QLatin1Char('1'))
    rows += QStringLiteral(
                "\t<tr>\n\t<td nowrap align=left>Time:</td>\n\t<td nowrap align=right>%1</td>\n\t<td nowrap "
                "align=right><font size='-2'>UTC</font></td>\n\t</tr>\n")
                .arg(time);
  *m_stream << format("<Placemark>\n\t<name>Timestamp %.2lf</name>\n\t<description>\n\t<![CDATA[\n\t<table border='0' "
                      "width='100%%'>\n",
                      p.time)
            << rows << "\t</table>\n\t]]>\n\t</description>\n"
            << format("\t<styleUrl>#sample</styleUrl>\n\t<Point><altitudeMode>clampToGround</altitudeMode><coordinates>%."
                      "7f,%.7f,0</coordinates></Point>\n",
                      p.position[1], p.position[0])
            << "\t<TimeStamp>" << whenElement(p.utcTime) << "</TimeStamp>\n"
            << "</Placemark>\n";
  m_stream->flush();
}

void PlacemarkFeature::finalize() { *m_stream << "</Folder>\n"; }

// ---- Orientations ----

void ArrowsFeature::writeStyles(QTextStream& out) {
  out << "<Style id='arrowMarker'>\n\t<IconStyle>\n\t<scale>0</scale>\n\t</IconStyle>\n\t<LabelStyle>\n\t<scale>0</"
         "scale>\n\t</LabelStyle>\n\t</Style>\n";
}

void ArrowsFeature::initialize() {
  m_firstPoint = true;
  *m_stream << "<Folder id='idArrows'>\n<name>Orientations</name>\n";
}

void ArrowsFeature::exportFrame(const KmzDataPoint& p) {
  const QString lat = format("%.7f", p.position[0]);
  const QString lon = format("%.7f", p.position[1]);
  if (m_firstPoint) {
    m_firstPoint = false;
    *m_stream << "<Placemark>\n\t<name>Orientation Arrows</name>\n\t<LookAt>\n\t\t<latitude>" << lat
              << "</latitude>\n\t\t<longitude>" << lon
              << "</longitude>\n\t\t<altitude>0</altitude>\n\t\t<tilt>45</tilt>\n\t\t<range>100</range>\n\t\t<heading>0</"
                 "heading>\n\t</LookAt>\n\t<styleUrl>#arrowMarker</styleUrl>\n<MultiGeometry>\n"
              << "\t<Point>\n\t\t<altitudeMode>clampToGround</altitudeMode>\n\t\t<coordinates>" << lon << "," << lat
              << ",0</coordinates>\n\t</Point>\n";
  }
  *m_stream << "<Model id='KTa-N" << "Object'>\n"
            << "\t<altitudeMode>clampToGround</altitudeMode>\n\t<Location>\n\t\t<latitude>" << lat
            << "</latitude>\n\t\t<longitude>" << lon << "</longitude>\n\t\t<altitude>" << streamNumber(p.position[2])
            << "</altitude>\n\t</Location>\n\t<Orientation>\n\t\t<heading>" << streamNumber(p.kmlAngles[2])
            << "</heading>\n\t\t<tilt>" << streamNumber(p.kmlAngles[0]) << "</tilt>\n\t\t<roll>"
            << streamNumber(p.kmlAngles[1])
            << "</roll>\n\t</Orientation>\n\t<Scale><x>1.0</x><y>1.0</y><z>1.0</z></Scale>\n\t<Link><href>fullarrow.dae</"
               "href></Link>\n</Model>\n";
  m_stream->flush();
}

void ArrowsFeature::finalize() {
  *m_stream << (m_firstPoint ? "</Folder>\n" : "</MultiGeometry>\n</Placemark>\n</Folder>\n");
}

// ---- Tracks ----

void TrackFeature::writeStyles(QTextStream& out) {
  out << "<Style id='trackMarker'>\n\t<IconStyle>\n\t<scale>0</scale>\n\t</IconStyle>\n\t<LineStyle>\n\t\t<color>"
         "7f0074ff</color>\n\t\t<width>4</width>\n\t</LineStyle>\n\t</Style>\n";
}

void TrackFeature::initialize() {
  *m_stream << "<Folder id='idTracks'>\n<name>Tracks</name>\n<Placemark>\n<styleUrl>#trackMarker</styleUrl>\n<gx:Track "
               "id='idKtTrack'>\n<Model id='KTa-N Object'>\n<Scale><x>1.5</x><y>1.5</y><z>1.5</z></Scale>\n<Link><href>"
               "fullarrow.dae</href></Link>\n</Model>\n<altitudeMode>clampToGround</altitudeMode>\n";
}

void TrackFeature::exportFrame(const KmzDataPoint& p) {
  *m_stream << whenElement(p.utcTime) << "<gx:coord>" << format("%.7f", p.position[1]) << ' '
            << format("%.7f", p.position[0]) << ' ' << streamNumber(p.position[2]) << "</gx:coord>\n"
            << "<gx:angles>" << streamNumber(p.kmlAngles[2]) << ' ' << streamNumber(p.kmlAngles[0]) << ' '
            << streamNumber(p.kmlAngles[1]) << "</gx:angles>\n";
  m_stream->flush();
}

void TrackFeature::finalize() { *m_stream << "</gx:Track>\n</Placemark>\n</Folder>\n"; }
