/*
 * Builds the KML text of four folders, each in a temporary file that KmzExporter later copies into
 * the document. Opening and closing tags go through m_stream, while frame text gathers in
 * m_pending and is written straight to m_file; writePending flushes the stream first so that the
 * two stay in order. A feature expects initialize, then exportFrame per point, then finalize.
 * writeStyles is separate: it writes to the caller's stream, because styles belong to the document
 * and not to a folder.
 */
#include "kmzfeature.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "exporttext.h"

#include "orbiscopeplugininterface.h"

namespace {


// Frame text is handed to the folder's file in pieces of about this size.
const size_t kPendingBytes = 1 << 16;

// Numbers of a text written in parts: "%.7f", "%.7g", "%.2f".
struct F7 {
  double v;
};
struct G7 {
  double v;
};
struct F2 {
  double v;
};
// The wrapper type selects the number format. A bare double would convert to char and append a
// single character, so numbers have to be wrapped.
void appendPart(std::string& text, const char* part) { text += part; }
void appendPart(std::string& text, char part) { text += part; }
void appendPart(std::string& text, const std::string& part) { text += part; }
void appendPart(std::string& text, F7 n) { exporttext::appendFixed(text, n.v, 7); }
void appendPart(std::string& text, G7 n) { exporttext::appendGeneral(text, n.v, 7); }
void appendPart(std::string& text, F2 n) { exporttext::appendFixed(text, n.v, 2); }
// The comma fold appends the parts from left to right, in argument order.
template <typename... Parts>
void appendParts(std::string& text, const Parts&... parts) {
  (appendPart(text, parts), ...);
}

// Date and time fields as printf's "%0<width>d" gives them, the i-th followed by the i-th
// separator.
void appendTimeFields(std::string& text, std::initializer_list<std::pair<int, int>> fields, const char* separators) {
  // Separators may be one fewer than the fields: six fields with "--T::" give 2024-05-07T08:09:03
  // with nothing after the seconds.
  for (const auto& [value, width] : fields) {
    exporttext::appendSigned(text, value, width, '0');
    if (*separators) text += *separators++;
  }
}

// "<when>yyyy-MM-ddThh:mm:ssZ</when>".
void appendWhen(std::string& text, const QDateTime& t) {
  // The fields are written as they stand and marked Z, so the time must be valid and in UTC;
  // KmzExporter::exportFrame replaces an invalid one beforehand.
  const QDate d = t.date();
  const QTime h = t.time();
  text += "<when>";
  appendTimeFields(text, {{d.year(), 4}, {d.month(), 2}, {d.day(), 2}, {h.hour(), 2}, {h.minute(), 2}, {h.second(), 2}},
                   "--T::");
  text += "Z</when>";
}

// "dd.MM.yyyy hh:mm:ss" of a valid time; empty for an invalid one.
std::string dayTimeText(const QDateTime& t) {
  if (!t.isValid()) return std::string();
  const QDate d = t.date();
  const QTime h = t.time();
  // Years without exactly four digits are left to Qt's own formatting.
  if (d.year() < 1000 || d.year() > 9999) return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toStdString();
  std::string text;
  appendTimeFields(text, {{d.day(), 2}, {d.month(), 2}, {d.year(), 4}, {h.hour(), 2}, {h.minute(), 2}, {h.second(), 2}},
                   ".. ::");
  return text;
}

}  // namespace

// toHtmlEscaped leaves the apostrophe alone, but the KML here puts attribute values in single
// quotes. It runs first, so the ampersand of &apos; is not escaped again.
QString kmzEscaped(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;")); }

QString kmzTemporaryTemplate(const char* stem) {
  const QByteArray named = qgetenv("TMPDIR");
  const QString folder = named.isEmpty() ? QDir::tempPath() : QDir::cleanPath(QFile::decodeName(named));
  return QDir(folder).filePath(QLatin1String(stem) + QLatin1String("-XXXXXX"));
}

KmzFeature::KmzFeature(OrbiscopePluginInterface* host)
    : m_interface(host), m_file(std::make_unique<QTemporaryFile>(kmzTemporaryTemplate("kmzfeature"))) {
  // A failure is not reported here; the caller has to ask isOpen before using the feature, as
  // KmzExporter::initialize does.
  m_file->open();
  m_stream = std::make_unique<QTextStream>(m_file.get());
  m_stream->setCodec("UTF-8");
}

KmzFeature::~KmzFeature() {
  // The stream flushes into the file when destroyed, so it has to go first.
  m_stream.reset();
  m_file.reset();
}

bool KmzFeature::isOpen() const { return m_file->isOpen(); }

void KmzFeature::frameWritten() {
  // Tested after a whole frame, so a piece may exceed the limit but ends at a frame boundary.
  if (m_pending.size() >= kPendingBytes) writePending();
}

void KmzFeature::writePending() {
  if (m_pending.empty()) return;
  // The stream's text comes first in the file.
  m_stream->flush();
  // A short write is remembered in m_writeFailed for KmzExporter::finalize. The text is dropped
  // either way, which keeps the buffer from growing.
  if (m_file->write(m_pending.data(), qint64(m_pending.size())) != qint64(m_pending.size())) m_writeFailed = true;
  m_pending.clear();
}

// By default a feature adds no style; PathFeature relies on this and uses the one from the
// document header.
void KmzFeature::writeStyles(QTextStream&) {}

// ---- Paths ----

void PathFeature::initialize() {
  // The code lands both in element text and in an id attribute, so quotes must be escaped too.
  const QString code = kmzEscaped(m_interface ? m_interface->metaData(QStringLiteral("ProductCode")).toString() : QString());
  *m_stream << "<Folder id='idPaths'>\n<name>Paths</name>\n<Placemark>\n\t<name>Path of " << code
            << "</name>\n\t<styleUrl>#yellowLineGreenPoly</styleUrl>\n"
            << "\t<MultiGeometry>\n\t<LineString id='" << code
            << "Path'>\n\t<extrude>1</extrude>\n\t<tessellate>1</tessellate>\n\t<altitudeMode>clampToGround</altitudeMode>\n\t<coordinates>\n";
}

void PathFeature::exportFrame(const KmzDataPoint& p) {
  // KML wants longitude first while position holds latitude first: latitude 52.1, longitude 6.8
  // and altitude 0 give "6.8000000,52.1000000,0.0000000".
  appendParts(m_pending, F7{p.position[1]}, ',', F7{p.position[0]}, ',', F7{p.position[2]}, " \n");
  frameWritten();
}

void PathFeature::finalize() {
  // Puts the remaining points into the file before the closing tags, which wait in the stream
  // until it is flushed.
  writePending();
  *m_stream << "\n\t</coordinates>\n</LineString>\n</MultiGeometry>\n</Placemark>\n</Folder>\n";
}

// ---- Data Points ----

void PlacemarkFeature::writeStyles(QTextStream& out) {
  // The id must match #sample in exportFrame. Label scale 0 hides the timestamp names on the map.
  out << "<Style id='sample'>\n\t<IconStyle>\n\t<color>FF007FFF</color><scale>0.5</scale>\n\t<Icon><href>"
      << "http://maps.google.com/mapfiles/kml/shapes/donut.png"
      << "</href></Icon>\n\t</IconStyle>\n\t<LabelStyle>\n\t<scale>0</scale>\n\t</LabelStyle>\n\t</Style>\n";
}

void PlacemarkFeature::initialize() { *m_stream << "<Folder id='idDataPoints'>\n<name>Data Points</name>\n"; }

void PlacemarkFeature::exportFrame(const KmzDataPoint& p) {
  std::string& t = m_pending;
  // Label and unit are inserted unescaped into the CDATA section, so they must be plain constants
  // without "]]>". v needs three elements.
  auto row = [&t](const char* label, const double* v, const char* unit) {
    appendParts(t, "\t<tr>\n\t<td nowrap align=left>", label, "</td>\n\t<td nowrap align=right>(", F7{v[0]}, " , ",
                F7{v[1]}, " , ", F7{v[2]}, ")</td>\n\t<td nowrap align=right><font size='-2'>", unit,
                "</font></td>\n\t</tr>\n");
  };
  appendParts(t, "<Placemark>\n\t<name>Timestamp ", F2{p.time},
              "</name>\n\t<description>\n\t<![CDATA[\n\t<table border='0' width='100%'>\n");
  row("Position:", p.position, "(lat,lon,alt)");
  if (p.hasVelocity) row("Velocity:", p.velocity, "m/s ENU");
  // Names the system the Euler angles refer to; other values show the unit without a system.
  const char* frame = p.coordinateSystem == 0   ? "deg (roll,pitch,yaw) ENU"
                      : p.coordinateSystem == 4 ? "deg (roll,pitch,yaw) NED"
                      : p.coordinateSystem == 8 ? "deg (roll,pitch,yaw) NWU"
                                                : "deg (roll,pitch,yaw) ";
  row("Orientation:", p.euler, frame);
  t += "\t<tr>\n\t<td nowrap align=left>Gnss mode:</td>\n\t<td nowrap align=right> ";
  exporttext::appendSigned(t, p.gnssMode, 2, '0');
  t += "</td>\n\t</tr>\n";
  const std::string time = dayTimeText(p.utcTime);
  // Index 6 is the first digit of the year in "dd.MM.yyyy". A year such as 1970, which the
  // exporter's substitute time produces, leaves the row out; the TimeStamp below is still written.
  if (time.size() > 6 && time[6] != '1')
    appendParts(t, "\t<tr>\n\t<td nowrap align=left>Time:</td>\n\t<td nowrap align=right>", time,
                "</td>\n\t<td nowrap align=right><font size='-2'>UTC</font></td>\n\t</tr>\n");
  appendParts(t,
              "\t</table>\n\t]]>\n\t</description>\n\t<styleUrl>#sample</styleUrl>\n\t<Point><altitudeMode>clampToGround</"
              "altitudeMode><coordinates>",
              F7{p.position[1]}, ',', F7{p.position[0]}, ",0</coordinates></Point>\n\t<TimeStamp>");
  appendWhen(t, p.utcTime);
  t += "</TimeStamp>\n</Placemark>\n";
  frameWritten();
}

void PlacemarkFeature::finalize() {
  writePending();
  *m_stream << "</Folder>\n";
}

// ---- Orientations ----

void ArrowsFeature::writeStyles(QTextStream& out) {
  out << "<Style id='arrowMarker'>\n\t<IconStyle>\n\t<scale>0</scale>\n\t</IconStyle>\n\t<LabelStyle>\n\t<scale>0</"
         "scale>\n\t</LabelStyle>\n\t</Style>\n";
}

void ArrowsFeature::initialize() {
  // Tells exportFrame to open the shared Placemark, and finalize whether that happened.
  m_firstPoint = true;
  *m_stream << "<Folder id='idArrows'>\n<name>Orientations</name>\n";
}

void ArrowsFeature::exportFrame(const KmzDataPoint& p) {
  // Formatted once, as the first point uses the same texts for its view, its marker and its model.
  std::string lat, lon;
  appendPart(lat, F7{p.position[0]});
  appendPart(lon, F7{p.position[1]});
  if (m_firstPoint) {
    // The first point opens one Placemark and MultiGeometry that stay open for the models of the
    // later points.
    m_firstPoint = false;
    appendParts(m_pending, "<Placemark>\n\t<name>Orientation Arrows</name>\n\t<LookAt>\n\t\t<latitude>", lat,
                "</latitude>\n\t\t<longitude>", lon,
                "</longitude>\n\t\t<altitude>0</altitude>\n\t\t<tilt>45</tilt>\n\t\t<range>100</range>\n\t\t<heading>0</"
                "heading>\n\t</LookAt>\n\t<styleUrl>#arrowMarker</styleUrl>\n<MultiGeometry>\n\t<Point>\n\t\t<altitudeMode>"
                "clampToGround</altitudeMode>\n\t\t<coordinates>",
                lon, ',', lat, ",0</coordinates>\n\t</Point>\n");
  }
  // Heading, tilt and roll take kmlAngles 2, 0 and 1. TrackFeature uses the same order, so a
  // change here belongs there too.
  appendParts(m_pending,
              "<Model id='KTa-NObject'>\n\t<altitudeMode>clampToGround</altitudeMode>\n\t<Location>\n\t\t<latitude>", lat,
              "</latitude>\n\t\t<longitude>", lon, "</longitude>\n\t\t<altitude>", G7{p.position[2]},
              "</altitude>\n\t</Location>\n\t<Orientation>\n\t\t<heading>", G7{p.kmlAngles[2]}, "</heading>\n\t\t<tilt>",
              G7{p.kmlAngles[0]}, "</tilt>\n\t\t<roll>", G7{p.kmlAngles[1]},
              "</roll>\n\t</Orientation>\n\t<Scale><x>1.0</x><y>1.0</y><z>1.0</z></Scale>\n\t<Link><href>fullarrow.dae</"
              "href></Link>\n</Model>\n");
  frameWritten();
}

void ArrowsFeature::finalize() {
  // Without a point no Placemark was opened, so just the folder is closed; otherwise the
  // MultiGeometry and Placemark are closed as well.
  writePending();
  *m_stream << (m_firstPoint ? "</Folder>\n" : "</MultiGeometry>\n</Placemark>\n</Folder>\n");
}

// ---- Tracks ----

void TrackFeature::writeStyles(QTextStream& out) {
  // Icon scale 0 hides the marker, leaving the track line and the model.
  out << "<Style id='trackMarker'>\n\t<IconStyle>\n\t<scale>0</scale>\n\t</IconStyle>\n\t<LineStyle>\n\t\t<color>"
         "7f0074ff</color>\n\t\t<width>4</width>\n\t</LineStyle>\n\t</Style>\n";
}

void TrackFeature::initialize() {
  *m_stream << "<Folder id='idTracks'>\n<name>Tracks</name>\n<Placemark>\n<styleUrl>#trackMarker</styleUrl>\n<gx:Track "
               "id='idKtTrack'>\n<Model id='KTa-N Object'>\n<Scale><x>1.5</x><y>1.5</y><z>1.5</z></Scale>\n<Link><href>"
               "fullarrow.dae</href></Link>\n</Model>\n<altitudeMode>clampToGround</altitudeMode>\n";
}

void TrackFeature::exportFrame(const KmzDataPoint& p) {
  // A gx:Track pairs its n-th when, gx:coord and gx:angles, so a frame must write the three
  // together. gx:coord separates its numbers by spaces, unlike the commas of coordinates.
  appendWhen(m_pending, p.utcTime);
  appendParts(m_pending, "<gx:coord>", F7{p.position[1]}, ' ', F7{p.position[0]}, ' ', G7{p.position[2]},
              "</gx:coord>\n<gx:angles>", G7{p.kmlAngles[2]}, ' ', G7{p.kmlAngles[0]}, ' ', G7{p.kmlAngles[1]},
              "</gx:angles>\n");
  frameWritten();
}

void TrackFeature::finalize() {
  // initialize opened the track and Placemark unconditionally, so they are closed even when no
  // frame came.
  writePending();
  *m_stream << "</gx:Track>\n</Placemark>\n</Folder>\n";
}
