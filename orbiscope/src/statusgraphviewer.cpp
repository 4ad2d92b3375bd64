/*
 * Plots status bits as lines, one data set per line. initialize() decides from the supported flags
 * and the device type which lines exist, and processPacket() repeats the same tests in the same
 * order, using a running count as the data set index. The detailed viewer extends both steps with
 * axis flags and a filter mode, going on from the count the base class hands back. A line added,
 * removed or moved in one step must change in the other too, or values land in the wrong data set.
 */
#include "statusgraphviewer.h"


#include "briodevice.h"
#include "kgl/kgldataset.h"

namespace {

// flag and bit describe the same position, for example 0x100 and 8: the mask tests whether the
// flag is supported, the bit number extracts its value. The two must be kept in step.
struct AxisFlag {
  unsigned int flag;
  int bit;
  const char* label;
  QColor colour;
};

// Both the set-up and the packet loop walk this table, so its order is the order of the data sets.
const AxisFlag kAxisFlags[] = {
    {0x100, 8, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!AccX"), QColor(32, 0, 128)},
    {0x200, 9, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!AccY"), QColor(0, 32, 128)},
    {0x400, 10, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!AccZ"), QColor(0, 0, 160)},
    {0x800, 11, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!GyrX"), QColor(32, 128, 0)},
    {0x1000, 12, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!GyrY"), QColor(0, 160, 0)},
    {0x2000, 13, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!GyrZ"), QColor(0, 128, 32)},
    {0x4000, 14, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!MagX"), QColor(160, 0, 0)},
    {0x8000, 15, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!MagY"), QColor(128, 32, 0)},
    {0x10000, 16, QT_TRANSLATE_NOOP("DetailedStatusGraphViewer", "!MagZ"), QColor(128, 0, 32)},
};

// A three-bit field in bits 23 to 25, that is 0x3800000.
constexpr unsigned int kFilterModeFlags = 0x7u << 23;

}  // namespace

StatusGraphViewer::StatusGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph,
                                     unsigned int supportedFlags)
    : KglGraphViewer(dataViewer, interestedIn(), widget, graph), m_supportedFlags(supportedFlags) {}

QList<DataIdentifier> StatusGraphViewer::interestedIn() {
  return {DataIdentifier(ZV_DID_STATUS_BYTE, 0xFFF0), DataIdentifier(ZV_DID_STATUS_WORD, 0xFFF0)};
}

void StatusGraphViewer::initialize() {
  KglGraphViewer::initialize();
  setNoDataText(tr("No status data available for this device.\nCheck KT output settings."));
  setAxisStyle('x', QFlags<KglAxisStyleFlag>(65));
  setAxisStyle('y', QFlags<KglAxisStyleFlag>(65));
  setAxisScale('y', 0.0, 1.0);
  setAxisLabel('y', tr("Signal Level"));
  setAutoScaleMethod(KglAutoScaleMethod(0));
  const int style = graphStyle();
  if (m_supportedFlags & 0x1) addDataSet(style, Qt::red, tr("SelfTest"));
  if (m_supportedFlags & 0x2) addDataSet(style, Qt::green, tr("Filter Valid"));
  const ZvDeviceId& id = device()->deviceId();
  m_showGnssFix = ZvDeviceId_isGnss(&id) && (m_supportedFlags & 0x4);
  // Mask 0x18 covers bits 3 and 4, which calcBiasEstimationValue() reads as one value; support for
  // either bit is enough to show the line.
  m_showBiasEstimation = !ZvDeviceId_isImu(&id) && (m_supportedFlags & 0x18);
  m_showRepMo = (m_supportedFlags & 0x20) && (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id));
  // Bias estimation comes before the GNSS fix although its bits are higher; processPacket() writes
  // them in this same order.
  if (m_showBiasEstimation) addDataSet(style, Qt::darkMagenta, tr("Bias Estimation"));
  if (m_showGnssFix) addDataSet(style, Qt::blue, tr("GNSS Fix"));
  if (m_showRepMo) addDataSet(style, QColor(255, 140, 0), tr("RepMo"));
}

double StatusGraphViewer::calcLineValue(unsigned int status, int bit, int index) const {
  return lineOffset(index) + ((status >> bit) & 1u ? 0.9 : 0.1);
}

// Unlike calcLineValue(), the result does not include the line's offset; the caller adds it. With
// neither bit set the level is 0.1, above the 0.0 of bit 3 alone.
double StatusGraphViewer::calcBiasEstimationValue(unsigned int status) const {
  switch (status & 0x18) {
    case 0x08: return 0.0;
    case 0x10: return 0.6;
    case 0x18: return 0.9;
    default: return 0.1;
  }
}

void StatusGraphViewer::processPacket(const ZvDataPacket& packet) {
  int lines = 0;
  processPacket(packet, lines);
}

// Hands back the number of lines written, so that a subclass can go on from there: with just
// SelfTest and Filter Valid shown, lines ends at 2.
void StatusGraphViewer::processPacket(const ZvDataPacket& packet, int& lines) {
  lines = 0;
  const unsigned int s = ZvDataPacket_status(&packet);
  // The tests look at the supported flags, not at the packet, so a shown line gets a value from
  // each packet even while its bit is clear.
  if (m_supportedFlags & 0x1) {
    addData(lines, calcLineValue(s, 0, lines));
    ++lines;
  }
  if (m_supportedFlags & 0x2) {
    addData(lines, calcLineValue(s, 1, lines));
    ++lines;
  }
  if (m_showBiasEstimation) {
    addData(lines, lineOffset(lines) + calcBiasEstimationValue(s));
    ++lines;
  }
  if (m_showGnssFix) {
    addData(lines, calcLineValue(s, 2, lines));
    ++lines;
  }
  if (m_showRepMo) {
    addData(lines, calcLineValue(s, 5, lines));
    ++lines;
  }
}

DetailedStatusGraphViewer::DetailedStatusGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget,
                                                     KglGraphWidget& graph, unsigned int supportedFlags)
    : StatusGraphViewer(dataViewer, widget, graph, supportedFlags) {}

void DetailedStatusGraphViewer::initialize() {
  StatusGraphViewer::initialize();
  const int style = graphStyle();
  for (const AxisFlag& f : kAxisFlags)
    if (supportedFlags() & f.flag) addDataSet(style, f.colour, tr(f.label));
  // Reset first, so that a repeated call which adds no filter mode line does not keep the earlier
  // pointer.
  m_filterMode = nullptr;
  const ZvDeviceId& id = device()->deviceId();
  m_gnss = ZvDeviceId_isGnss(&id) != 0;
  if (m_gnss && (supportedFlags() & kFilterModeFlags)) m_filterMode = addDataSet(style, Qt::magenta, tr("Filter Mode"));
}

void DetailedStatusGraphViewer::processPacket(const ZvDataPacket& packet) {
  int k = 0;
  StatusGraphViewer::processPacket(packet, k);
  const unsigned int s = ZvDataPacket_status(&packet);
  for (const AxisFlag& f : kAxisFlags) {
    // An unsupported flag must not advance k, since initialize() added no data set for it: with
    // only bits 8 and 10 supported, they go to k and k + 1.
    if (!(supportedFlags() & f.flag)) continue;
    // The data set is chosen by k, but the line's offset is taken by bit number.
    addData(k, calcLineValue(s, f.bit, f.bit));
    ++k;
  }
  // The filter mode is written through its stored pointer, so it needs no index and k stays as it
  // is.
  if (m_filterMode && m_gnss && (supportedFlags() & kFilterModeFlags)) {
    const unsigned int mode = (s >> 23) & 7u;
    // Modes are spaced evenly: 0 gives 0.095, 1 about 0.362 and 3 gives 0.895.
    m_filterMode->addData(-0.005 + 0.1 + mode * 0.26666666666666666);
  }
}
