/*
 * Turns device packets into the orientation, temperature, pressure, altitude, velocity, position
 * and satellite status graphs. Each viewer passes its data identifiers to the base class, sets up
 * axes and data sets in initialize(), and adds values from each packet in processPacket(). The two
 * are joined by index: the order of the addDataSet() calls fixes which number processPacket() must
 * use. Orientation and velocity read their setting again for each packet and call initialize()
 * when it has changed, while temperature keeps the unit read at its last initialize().
 */
#include "othergraphviewers.h"

#include <QSettings>

#include <cfloat>
#include <cmath>

#include "briodevice.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "ownedvector.h"
#include "plotsettings.h"
#include "settingskeys.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvrotation.h"

namespace {

// A key that is missing from the stored settings gives the fallback, so callers get a usable text
// on a first run.
QString setting(const char* key, const char* fallback) {
  return QSettings().value(QLatin1String(key), QLatin1String(fallback)).toString();
}

QString deviceIdText(const BrioDevice& device) {
  ZvString text;
  const ZvDeviceId id = device.deviceId();
  ZvDeviceId_toString(&id, &text);
  return QString::fromUtf8(text.c_str());
}

// Case does not matter, and any text other than this one selects Euler angles.
bool isQuaternionMode(const QString& mode) { return mode.compare(QLatin1String("Quaternion"), Qt::CaseInsensitive) == 0; }


// Shared by the viewers that plot against time; position and satellite status set their own x axis
// style.
const QFlags<KglAxisStyleFlag> kTimeAxis(129);

}  // namespace

// The match is exact, including case. Any other name gives 0, which the velocity viewer labels as
// ENU.
uint32_t outputFrameFlag(const QString& frame) {
  if (frame == QLatin1String("NWU")) return 8;
  if (frame == QLatin1String("NED")) return 4;
  return 0;
}

// Orientation.

OrientationGraphViewer::OrientationGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> OrientationGraphViewer::interestedIn() { return {DataIdentifier(0x2000, 0xFE00)}; }

// Also runs in the middle of a session, when processPacket() sees another mode. It stores the mode
// in m_mode, so that field tells which kind of data sets were built.
void OrientationGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setAxisStyle('x', kTimeAxis);
  setNoDataText(tr("No orientation data available for this device.\nCheck KT output settings."));
  const int style = graphStyle();
  m_mode = PlotSettings::orientationMode();
  if (isQuaternionMode(m_mode)) {
    setWindowTitle(tr("Quaternion Orientation Data for KT %1").arg(deviceIdText(*device())));
    // The parts of a unit quaternion lie between -1 and 1, so the fixed range leaves a margin of
    // 0.05 on both sides.
    setAxisScale('y', -1.05, 1.05);
    setAxisLabel('y', tr("Quat"));
    setAxisLabel('x', tr("Time"));
    addDataSet(style, Qt::red, tr("q1"));
    addDataSet(style, Qt::green, tr("q2"));
    addDataSet(style, Qt::blue, tr("q3"));
    // The scalar part comes last: processPacket() sends w to index 3, after x, y and z at 0 to 2.
    addDataSet(style, Qt::black, tr("q0"));
    for (int i = 0; i < 4; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
  } else {
    setWindowTitle(tr("Euler Orientation Data for KT %1").arg(deviceIdText(*device())));
    // The angles stay within 180 degrees either way, which leaves 5 degrees of margin.
    setAxisScale('y', -185, 185);
    setAxisLabel('y', tr("degrees"));
    setAxisLabel('x', tr("Time"));
    addDataSet(style, Qt::red, tr("Roll"));
    addDataSet(style, Qt::green, tr("Pitch"));
    addDataSet(style, Qt::blue, tr("Yaw"));
    for (int i = 0; i < 3; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
  }
}

void OrientationGraphViewer::processPacket(const ZvDataPacket& packet) {
  const QString mode = PlotSettings::orientationMode();
  const int cs = static_cast<int>(outputFrameFlag(PlotSettings::outputFrame()));
  if (isQuaternionMode(mode)) {
    ZvQuaternion q{0, 0, 0, 0};
    ZvDataPacket_orientationQuaternion(&packet, &q, cs);
    // The quaternion starts at zero, so a packet that yields no orientation leaves it empty and
    // adds no point.
    if (!ZvQuaternion_empty(&q)) {
      addData(0, q.x);
      addData(1, q.y);
      addData(2, q.z);
      addData(3, q.w);
    }
  } else {
    ZvEuler e{0, 0, 0};
    ZvDataPacket_orientationEuler(&packet, &e, cs);
    // All three angles at exactly 0 count as no data, since they were zeroed before the call. One
    // angle other than 0 is enough to plot all three, which keeps the three lines at equal length.
    if (!(e.roll == 0.0 && e.pitch == 0.0 && e.yaw == 0.0)) {
      addData(0, e.roll);
      addData(1, e.pitch);
      addData(2, e.yaw);
    }
  }
  if (mode != m_mode) initialize();
}

// Temperature.

TemperatureGraphViewer::TemperatureGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> TemperatureGraphViewer::interestedIn() { return {DataIdentifier(0x0810, 0xFFF0)}; }

void TemperatureGraphViewer::initialize() {
  KglGraphViewer::initialize();
  const int style = graphStyle();
  setNoDataText(tr("No temperature data available for this device.\nCheck KT output settings."));
  // Kept in a member so that processPacket() converts to the same unit as the axis set here, even
  // if the stored setting changes in between.
  m_format = setting(SettingsKeys::kPlotTemperatureFormat, SettingsKeys::kPlotTemperatureFormatDefault);
  if (m_format.compare(QLatin1String("Celsius"), Qt::CaseInsensitive) == 0) {
    setAxisScale('y', 0, 60);
    setAxisLabel('y', tr("Temperature (degrees Celsius)"));
  } else {
    // The same span as the Celsius axis: 0 becomes 32, and 60 * 9 / 5 + 32 gives 140.
    setAxisScale('y', 32, 140);
    setAxisLabel('y', tr("Temperature (degrees Fahrenheit)"));
  }
  setAxisLabel('x', tr("Time"));
  setAxisStyle('x', kTimeAxis);
  addDataSet(style, Qt::red, QString());
  setLabelFormat(0, QStringLiteral("%.2f"));
}

void TemperatureGraphViewer::processPacket(const ZvDataPacket& packet) {
  const double t = ZvDataPacket_temperature(&packet);
  const bool celsius = m_format.compare(QLatin1String("Celsius"), Qt::CaseInsensitive) == 0;
  // The value arrives in Celsius, so 25 is plotted as 25 * 9 / 5 + 32 = 77 in the other unit. Any
  // format other than Celsius means Fahrenheit, as in initialize().
  addData(0, celsius ? t : t * 9.0 / 5.0 + 32.0);
}

// Pressure.

PressureGraphViewer::PressureGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> PressureGraphViewer::interestedIn() { return {DataIdentifier(0x3010, 0xFFF0)}; }

void PressureGraphViewer::initialize() {
  KglGraphViewer::initialize();
  const int style = graphStyle();
  setNoDataText(tr("No pressure data available for this device.\nCheck KT output settings."));
  setAutoScaleMethod(KglAutoScaleGrow);
  // Only a starting range: normal air pressure is near 1013 mbar, so the graph relies on the auto
  // scale method set before.
  setAxisScale('y', 0, 1);
  setAxisLabel('y', tr("Pressure (mbar)"));
  setAxisLabel('x', tr("Time"));
  setAxisStyle('x', kTimeAxis);
  addDataSet(style, Qt::red, QString());
  setLabelFormat(0, QStringLiteral("%.2f"));
}

void PressureGraphViewer::processPacket(const ZvDataPacket& packet) {
  ZvPressure p{};
  ZvDataPacket_pressure(&packet, &p);
  // One mbar is 100 pascal, so 101325 pascal is plotted as 1013.25.
  addData(0, p.pascal / 100.0);
}

// Altitude.

AltitudeGraphViewer::AltitudeGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> AltitudeGraphViewer::interestedIn() { return {DataIdentifier(0x5020, 0xFFF0)}; }

void AltitudeGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setAxisStyle('x', kTimeAxis);
  const int style = graphStyle();
  setNoDataText(tr("No altitude data available for this device.\nCheck KT output settings."));
  setAutoScaleMethod(KglAutoScaleGrow);
  setAxisScale('y', 0, 1);
  setAxisLabel('y', tr("Altitude"));
  setAxisLabel('x', tr("Time"));
  addDataSet(style, Qt::red, QStringLiteral("Altitude"));
}

void AltitudeGraphViewer::processPacket(const ZvDataPacket& packet) {
  const double altitude = ZvDataPacket_altitude(&packet);
  // DBL_MAX stands for a packet without an altitude. Plotted as a value, it would stretch the axis
  // until the real altitudes looked like a flat line.
  if (altitude != DBL_MAX) addData(0, altitude);
}

// Velocity.

VelocityGraphViewer::VelocityGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> VelocityGraphViewer::interestedIn() { return {DataIdentifier(0xD010, 0xFFF0)}; }

void VelocityGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setNoDataText(tr("No velocity data available for this device.\nCheck KT output settings."));
  setAutoScaleMethod(KglAutoScaleGrow);
  setAxisStyle('x', kTimeAxis);
  setAxisScale('y', -2, 2);
  setAxisLabel('y', tr("Velocity (m/s)"));
  setAxisLabel('x', tr("Time"));
  const int style = graphStyle();
  // Remembers the frame the labels were made for, so processPacket() can see a change.
  m_frame = outputFrameFlag(PlotSettings::outputFrame());
  // Letter i names data set i: flag 4 gives Vel N, Vel E and Vel D, while flag 0 gives Vel E, Vel
  // N and Vel U.
  const char* axes = m_frame == 8 ? "NWU" : m_frame == 4 ? "NED" : "ENU";
  const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i) addDataSet(style, colours[i], QStringLiteral("Vel %1").arg(QLatin1Char(axes[i])));
  for (int i = 0; i < 3; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
}

void VelocityGraphViewer::processPacket(const ZvDataPacket& packet) {
  const uint32_t frame = outputFrameFlag(PlotSettings::outputFrame());
  OwnedZvVector v;
  ZvDataPacket_velocity(&packet, &v.v, static_cast<int>(frame));
  // The size is checked because addXyz() gets a bare pointer and cannot know how many values lie
  // behind it.
  if (!ZvVector_empty(&v.v) && v.v.size >= 3) addXyz(v.v.data, 1.0);
  // A new frame changes what the three lines mean, so the data sets and their labels are set up
  // again.
  if (outputFrameFlag(PlotSettings::outputFrame()) != m_frame) initialize();
}

// Position.

PositionGraphViewer::PositionGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> PositionGraphViewer::interestedIn() { return {DataIdentifier(0x5040, 0xFFF0)}; }

// The graph is a path and not a time window, so the limit is set very high to keep old points. The
// number is 2 to the power 31, which still fits where unsigned long has 32 bits.
unsigned long PositionGraphViewer::calculateMaxNrOfSamples() const { return 2147483648ul; }

void PositionGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setNoDataText(tr("No position data available for this device.\nCheck KT output settings."));
  setAxisScale('x', -1, 1);
  setAxisScale('y', -1, 1);
  setAutoScaleMethod(KglAutoScaleGrow);
  // The x axis carries longitude here, so neither axis gets the time style.
  setAxisStyle('x', QFlags<KglAxisStyleFlag>());
  setAxisStyle('y', QFlags<KglAxisStyleFlag>());
  addDataSet(1, Qt::red, QStringLiteral("Position"));
  setAxisLabel('x', tr("Longitude"));
  setAxisLabel('y', tr("Latitude"));
  // In latitude 0.00005 degrees is about 5.6 metres, a lower bound that keeps the noise of a
  // receiver at rest from filling the graph.
  setAxisMinScale('a', 0.00005);
  setEqualAxes(true);
}

void PositionGraphViewer::processPacket(const ZvDataPacket& packet) {
  OwnedZvVector ll;
  ZvDataPacket_latitudeLongitude(&packet, &ll.v);
  if (ZvVector_empty(&ll.v) || ll.v.size < 2) return;
  KglDataSet* track = getDataSet(0);
  if (!track) return;
  // The vector holds latitude first, but x is longitude, so the two are swapped: 52.2 and 6.9 give
  // the point x = 6.9, y = 52.2.
  addData(0, ll.v.data[1], ll.v.data[0]);
  // Moves the offset to the newest point, so with 100 items it becomes 99. The count is read after
  // addData() so that the new point is included.
  setScopeOffset(static_cast<int32_t>(track->getItemCount() - 1));
}

// Satellite status.

GnssStatusGraphViewer::GnssStatusGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g),
      m_colours{QColor(154, 217, 234), QColor(0, 128, 0), QColor(119, 216, 61), QColor(210, 0, 0)} {}

QList<DataIdentifier> GnssStatusGraphViewer::interestedIn() { return {DataIdentifier(0x7020, 0xFFF0)}; }

void GnssStatusGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setNoDataText(tr("No satellite status information available for this device."));
  setAxisStyle('x', QFlags<KglAxisStyleFlag>(33));
  setAxisLabel('y', tr("Signal Strength (dbHz)"));
  setAxisLimits('y', 0, 256);
  setAxisScale('y', 0, 75);
  setAutoScaleMethod(KglAutoScaleGrow);
  setGraphText(tr("GNSS Identifiers: 0: GPS 1: SBAS 2: Galileo 3: BeiDou 5: QZSS 6: GLONASS"));
  const char* labels[4] = {"Detected (unused)", "Used", "Used+D", "Unhealthy"};
  // Index i is the state that calculateIndex() returns, so colours, labels and return values must
  // keep the same order.
  for (int i = 0; i < 4; ++i) addDataSet(32, m_colours[i], 60, QString::fromLatin1(labels[i]));
  m_shown = 0;
}

// The health bits are tested first, so a satellite not marked healthy gets 3 even when it is in
// use. Flags 0x17 give 0, 0x1F give 1, 0x5F give 2 and 0x07 give 3.
int GnssStatusGraphViewer::calculateIndex(unsigned char flags) const {
  if ((flags & 0x30) != 0x10) return 3;
  if (flags & 0x08) return (flags & 0x40) ? 2 : 1;
  return 0;
}

void GnssStatusGraphViewer::processPacket(const ZvDataPacket& packet) {
  ZvRawGnssSatInfo info{};
  ZvDataPacket_rawGnssSatInfo(&packet, &info);
  const int count = std::min<int>(info.numSvs, 60);
  // At least 16 places are kept, so 5 satellites do not spread over the whole width; with 20 there
  // are 20 places.
  setMaxItemCount(static_cast<unsigned long>(std::max(count, 16)));
  for (int j = 0; j < count; ++j) {
    const ZvRawGnssSatellite& s = info.sat[j];
    const int state = calculateIndex(s.flags);
    // One bar per satellite: the other states' items at j are cleared.
    for (int k = 0; k < 4; ++k)
      if (k != state) setData(k, j, 0.0, true);
    setData(state, j, s.cno, true);
    // The label goes on data set 0 whatever the state is, so each place has one label and a change
    // of state does not leave an old one behind. Satellite 12 of system 0 reads 0:12.
    setDataLabel(0, j, QStringLiteral("%1:%2").arg(s.gnssId).arg(s.svId));
  }
  // Satellites no longer listed leave no bar.
  for (int j = count; j < m_shown; ++j)
    for (int k = 0; k < 4; ++k) setData(k, j, 0.0, true);
  // Kept for the next packet: after 12 satellites and then 9, the loop above clears places 9 to
  // 11.
  m_shown = count;
}
