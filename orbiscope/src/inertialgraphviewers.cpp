/*
 * Turns data packets into curves for acceleration, angular velocity and magnetic field. Each
 * initialize sets up titles, ranges and data sets, whose order gives the indexes that
 * processPacket later feeds. Two viewers plot measured values as they come, apart from a unit
 * factor; the two increment viewers first divide by the time the increment covers, so they can
 * share axes and ranges with the former through a common base class. A packet without the wanted
 * data adds no point.
 */
#include "inertialgraphviewers.h"

#include <QSettings>

#include <cmath>

#include "briodevice.h"
#include "ownedvector.h"
#include "settingskeys.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrotation.h"

namespace {

// 180 / pi, as the angular velocity axis is in deg/s and the computed rates are in rad/s.
constexpr double kDegreesPerRadian = 57.29577951308232;
const char* const kClipping = QT_TRANSLATE_NOOP("KglGraphViewer", "Warning: Sensor Clipping");


// The three values of the high-rate item when the packet holds it, else of the
// calibrated one; read into v without a heap vector (this runs for every packet).
bool preferred(const ZvDataPacket& packet, ZvDataIdentifier highRate, ZvDataIdentifier calibrated, ZvReal* v) {
  // Presence alone decides: when the high-rate item is there but yields no values, the calibrated
  // one is not tried and the result is false.
  return ZvDataPacket_containsItem(&packet, highRate) ? ZvDataPacket_values(&packet, highRate, v, 3) != 0
                                                      : ZvDataPacket_values(&packet, calibrated, v, 3) != 0;
}

// The seconds an increment covers: the frames of its range less one (at least one) at
// the graph's rate; 0 without a rate.
double incrementSpan(const ZvDataPacket& packet, unsigned int rate) {
  if (rate == 0) return 0.0;
  ZvRange range{0, -1};
  ZvDataPacket_frameRange(&packet, &range);
  // A count of 5 frames spans 4 intervals, at 100 Hz 4 / 100 = 0.04 s. A count of 0 or 1 is taken
  // as one interval, so the result is never 0 while there is a rate.
  const int frames = std::max(1, static_cast<int>(ZvRange_count(&range)) - 1);
  return static_cast<double>(frames) / rate;
}

}  // namespace

void AccelerationGraphBase::initialize() {
  KglGraphViewer::initialize();
  // Held in a local because the range lookups get a bare pointer into its bytes.
  const QByteArray code = productCode().toUtf8();
  const int major = device()->hardwareVersion().major;
  const double nominal = accelerometerRangeC(code.constData(), major);
  const double actual = actualAccelerometerRangeC(code.constData(), major);
  setGraphTitle(tr("Acceleration"));
  setNoDataText(tr("No acceleration data available for this device.\nCheck KT output settings."));
  // Two different ranges are in use: the nominal one bounds the valid values and carries the
  // clipping warning, the actual one scales the axis.
  setValidRange(-nominal, nominal, tr(kClipping));
  setAxisStyle('x', QFlags<KglAxisStyleFlag>(129));
  setAxisScale('y', -actual, actual);
  setAxisLabel('y', tr("m/s2"));
  setAxisLabel('x', tr("Time"));
  const int style = graphStyle();
  // X, Y, Z in this order become data sets 0, 1 and 2, the indexes used for the label formats.
  addDataSet(style, Qt::red, tr("Acc X"));
  addDataSet(style, Qt::green, tr("Acc Y"));
  addDataSet(style, Qt::blue, tr("Acc Z"));
  for (int i = 0; i < 3; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
}

void AngularVelocityGraphBase::initialize() {
  KglGraphViewer::initialize();
  const QByteArray code = productCode().toUtf8();
  // Unlike the accelerometer's, these ranges depend on the product code alone, not on the hardware
  // version.
  const double actual = actualGyroscopeRangeC(code.constData());
  const double nominal = gyroscopeRangeC(code.constData());
  setGraphTitle(tr("Angular velocity"));
  setNoDataText(tr("No angular velocity data available for this device.\nCheck KT output settings."));
  setAxisScale('y', -actual, actual);
  setAxisLabel('y', tr("deg/s"));
  setAxisLabel('x', tr("Time"));
  const int style = graphStyle();
  addDataSet(style, Qt::red, tr("Ang vel X"));
  addDataSet(style, Qt::green, tr("Ang vel Y"));
  addDataSet(style, Qt::blue, tr("Ang vel Z"));
  for (int i = 0; i < 3; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
  setValidRange(-nominal, nominal, tr(kClipping));
  setAxisStyle('x', QFlags<KglAxisStyleFlag>(129));
}

// interestedIn is static, so it can supply the base's argument before the object is constructed.
AccelerationsGraphViewer::AccelerationsGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : AccelerationGraphBase(v, interestedIn(v), w, g) {}

QList<DataIdentifier> AccelerationsGraphViewer::interestedIn(const KglDataViewer&) {
  // Two entries, since processPacket can draw on either of two items.
  return {DataIdentifier(0x4020, 0xFFF0), DataIdentifier(0x4040, 0xFFF0)};
}

void AccelerationsGraphViewer::processPacket(const ZvDataPacket& packet) {
  ZvReal a[3];
  if (preferred(packet, ZV_DID_ACCELERATION_HR, ZV_DID_ACCELERATION, a)) addXyz(a, 1.0);
}

DeltaVGraphViewer::DeltaVGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : AccelerationGraphBase(v, interestedIn(v), w, g) {}

QList<DataIdentifier> DeltaVGraphViewer::interestedIn(const KglDataViewer&) { return {DataIdentifier(0x4010, 0xFFF0)}; }

void DeltaVGraphViewer::processPacket(const ZvDataPacket& packet) {
  if (!ZvDataPacket_containsSdiData(&packet)) return;
  const double span = incrementSpan(packet, calcUpdateRate());
  // Only a missing rate gives exactly 0; leaving here avoids the division by zero below.
  if (span == 0.0) return;
  ZvSdiData sdi;
  ZvDataPacket_sdiData(&packet, &sdi);
  // Velocity increment over time is the mean acceleration: 0.0981 m/s in 0.01 s plots as 9.81
  // m/s2.
  addXyz(sdi.dv.storage, 1.0 / span);
}

AngularVelocityGraphViewer::AngularVelocityGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : AngularVelocityGraphBase(v, interestedIn(v), w, g) {}

QList<DataIdentifier> AngularVelocityGraphViewer::interestedIn(const KglDataViewer&) {
  return {DataIdentifier(0x8020, 0xFFF0), DataIdentifier(0x8040, 0xFFF0)};
}

void AngularVelocityGraphViewer::processPacket(const ZvDataPacket& packet) {
  ZvReal w[3];
  if (preferred(packet, ZV_DID_RATE_OF_TURN_HR, ZV_DID_RATE_OF_TURN, w)) addXyz(w, kDegreesPerRadian);
}

DeltaQGraphViewer::DeltaQGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : AngularVelocityGraphBase(v, interestedIn(v), w, g) {}

QList<DataIdentifier> DeltaQGraphViewer::interestedIn(const KglDataViewer&) { return {DataIdentifier(0x8030, 0xFFF0)}; }

void DeltaQGraphViewer::processPacket(const ZvDataPacket& packet) {
  if (!ZvDataPacket_containsSdiData(&packet)) return;
  const double span = incrementSpan(packet, calcUpdateRate());
  if (span == 0.0) return;
  ZvSdiData sdi;
  ZvDataPacket_sdiData(&packet, &sdi);
  OwnedZvVector w;
  // The orientation increment becomes a mean rate over the span: a turn of 0.01 rad in 0.01 s is 1
  // rad/s, plotted as about 57.3 deg/s.
  ZvVector_angularVelocityFromQuaternion(&w.v, span, &sdi.dq);
  // Without a filled result there is nothing to read from the vector, and the packet is skipped.
  if (w.filled()) addXyz(w.v.data, kDegreesPerRadian);
}

MagneticFieldGraphViewer::MagneticFieldGraphViewer(const KglDataViewer& v, KglWidget& w, KglGraphWidget& g)
    : KglGraphViewer(v, interestedIn(), w, g) {}

QList<DataIdentifier> MagneticFieldGraphViewer::interestedIn() { return {DataIdentifier(0xC020, 0xFFF0)}; }

void MagneticFieldGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setGraphTitle(tr("Magnetic field"));
  setNoDataText(tr("No magnetic field data available for this device.\nCheck KT output settings."));
  // Fixed limits, the same for the warning and the axis; no product code is consulted as for the
  // other sensors.
  setValidRange(-2.0, 2.0, tr(kClipping));
  setAxisScale('y', -2.0, 2.0);
  setAxisLabel('y', tr("AU"));
  setAxisLabel('x', tr("Time"));
  setAxisStyle('x', QFlags<KglAxisStyleFlag>(129));
  const int style = graphStyle();
  addDataSet(style, Qt::red, tr("Mag X"));
  addDataSet(style, Qt::green, tr("Mag Y"));
  addDataSet(style, Qt::blue, tr("Mag Z"));
  addDataSet(style, Qt::black, tr("Mag Norm"));
  // Four formats, as the norm is a data set of its own after the three components.
  for (int i = 0; i < 4; ++i) setLabelFormat(i, QStringLiteral("%.2f"));
}

void MagneticFieldGraphViewer::processPacket(const ZvDataPacket& packet) {
  ZvReal m[3];
  if (!ZvDataPacket_values(&packet, ZV_DID_MAGNETIC_FIELD, m, 3)) return;
  // Widened to double before squaring, so the norm is computed in double whatever ZvReal is.
  const double x = m[0], y = m[1], z = m[2];
  addData(0, x);
  addData(1, y);
  addData(2, z);
  // The field's strength regardless of direction: (0.3, 0, 0.4) gives 0.5.
  addData(3, std::sqrt(x * x + y * y + z * z));
}
