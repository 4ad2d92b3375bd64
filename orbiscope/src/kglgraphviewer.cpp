/*
 * Runs one graph of a graph widget for a data viewer. The device's output rates give the graph's
 * rate; from it follow the curve capacity and the seconds per sample, both computed on first use
 * and then kept. Set-up goes through init, which calls two virtual steps in order. Curves created
 * here are tracked in m_dataSets, while sample calls find a curve by its index in the graph and
 * drop the sample if there is none.
 */
#include "kglgraphviewer.h"

#include <QSettings>

#include <limits>

#include "briodevice.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "kgldataviewer.h"
#include "settingskeys.h"

KglGraphViewer::KglGraphViewer(const KglDataViewer& dataViewer, const QList<DataIdentifier>& interestedIn,
                               KglWidget& widget, KglGraphWidget& graph)
    : m_dataViewer(dataViewer), m_interestedIn(interestedIn), m_widget(&widget), m_graph(graph) {}

// The data sets belong to the graph.
KglGraphViewer::~KglGraphViewer() = default;

int KglGraphViewer::graphStyle() {
  bool ok = false;
  const int style = QSettings().value(QLatin1String(SettingsKeys::kGraphStyle)).toInt(&ok);
  return ok ? style : SettingsKeys::kGraphStyleDefault;
}

// Not virtual: subclasses change the two steps, and their order stays fixed.
void KglGraphViewer::init() {
  initialize();
  postInitialize();
}

// Drops the curves of an earlier run, so init can be repeated. The loop takes begin() afresh each
// time because removeDataSet alters m_dataSets and would invalidate a held iterator.
void KglGraphViewer::initialize() {
  while (!m_dataSets.isEmpty()) removeDataSet(*m_dataSets.begin());
  setAxisMinScale('x', m_dataViewer.minTimeZoomScale());
}

void KglGraphViewer::postInitialize() {
  m_widget->setTime(&m_graph, calculateDtPerSample(), 0.0);
  m_widget->toolbar()->setTimeAxisMode(true);
}

void KglGraphViewer::clear() { m_widget->clear(&m_graph, nullptr, true); }

// Walks the curves of the graph itself, so one that was not created through addDataSet is extended
// as well.
void KglGraphViewer::processMissedPackets(unsigned long count) {
  for (int i = 0; i < m_graph.dataSetCount(); ++i)
    if (KglDataSet* set = m_graph.dataSet(i)) set->duplicateData(static_cast<qint64>(count));
}

// The data viewer is held as const, so the cast is what gives subclasses a modifiable device. The
// result is the address of a reference and needs no null check.
BrioDevice* KglGraphViewer::device() const { return &const_cast<KglDataViewer&>(m_dataViewer).device(); }

QString KglGraphViewer::productCode() const { return m_dataViewer.productCode(); }

QMap<DataIdentifier, unsigned int> KglGraphViewer::calcUpdateRates() const {
  QMap<DataIdentifier, unsigned int> rates;
  const QMap<uint16_t, uint16_t>& deviceRates = device()->getUpdateRates();
  // A lone entry under key 0 is a rate for the whole device; it is passed on under (0, 0) whatever
  // identifiers the viewer asked for. The size test comes first because firstKey() must not be
  // called on an empty map.
  if (deviceRates.size() == 1 && deviceRates.firstKey() == 0) {
    rates.insert(DataIdentifier(0, 0), deviceRates.first());
    return rates;
  }
  // Keys are visited in ascending order, so if several match one identifier, the rate of the
  // highest key remains.
  for (auto entry = deviceRates.cbegin(); entry != deviceRates.cend(); ++entry)
    for (const DataIdentifier& id : m_interestedIn)
      if (id.matches(entry.key())) rates[id] = entry.value();
  return rates;
}

unsigned int KglGraphViewer::calcUpdateRate() const {
  const QMap<DataIdentifier, unsigned int> rates = calcUpdateRates();
  // Without this exit the search below would return the largest unsigned value as the rate.
  if (rates.isEmpty()) return 0;
  if (rates.size() == 1 && rates.firstKey() == DataIdentifier(0, 0)) return rates.first();
  unsigned int smallest = std::numeric_limits<unsigned int>::max();
  // The slowest stream sets the graph's rate: 100 and 400 give 100.
  for (unsigned int rate : rates) smallest = std::min(smallest, rate);
  return smallest;
}

// Samples needed to fill the longest display time: 10000 ms at 100 per second gives 1000.
// Multiplying before dividing matters, since 500 / 1000 would already be 0 in integers. A rate of
// 0 yields a capacity of 0.
unsigned long KglGraphViewer::calculateMaxNrOfSamples() const {
  if (!m_capacityKnown) {
    // 64 bits: the longest display time times a high rate passes 2^32.
    m_capacity = uint64_t(m_dataViewer.maxDisplayTimeInMilliSeconds()) * calcUpdateRate() / 1000;
    m_capacityKnown = true;
  }
  return static_cast<unsigned long>(m_capacity);
}

double KglGraphViewer::calculateDtPerSample() const {
  // The flag is separate from m_dt because 0.0 is also a valid result, for a rate of 0; at 100 per
  // second the step is 0.01.
  if (m_dtKnown == 0.0) {
    const unsigned int rate = calcUpdateRate();
    m_dt = rate ? 1.0 / rate : 0.0;
    m_dtKnown = 1.0;
  }
  return m_dt;
}

KglDataSet* KglGraphViewer::addDataSet(unsigned long style, const QColor& colour, QString label) {
  return addDataSet(style, colour, calculateMaxNrOfSamples(), std::move(label));
}

KglDataSet* KglGraphViewer::addDataSet(unsigned long style, const QColor& colour, unsigned long capacity,
                                       QString label) {
  // A device without a matching rate leads here with 0 through calculateMaxNrOfSamples, so callers
  // must expect null.
  if (capacity == 0) return nullptr;
  KglDataSet* set = m_graph.addDataSet(static_cast<int>(style), colour, static_cast<qint64>(capacity));
  if (!set) return nullptr;
  set->setLabel(label);
  m_dataSets.insert(set);
  return set;
}

void KglGraphViewer::removeDataSet(KglDataSet* set) {
  // Curves that this viewer did not add are left in the graph.
  if (!m_dataSets.remove(set)) return;
  m_graph.removeDataSet(set);
}

// Reaches the curves in m_dataSets, not others that the graph may hold.
void KglGraphViewer::setMaxItemCount(unsigned long count) {
  for (KglDataSet* set : m_dataSets) set->setMaxItemCount(static_cast<qint64>(count));
}

KglDataSet* KglGraphViewer::getDataSet(unsigned long index) const { return m_graph.dataSet(static_cast<int>(index)); }

void KglGraphViewer::addData(unsigned long index, double y) {
  if (KglDataSet* set = getDataSet(index)) set->addData(y);
}

void KglGraphViewer::addData(unsigned long index, double x, double y) {
  if (KglDataSet* set = getDataSet(index)) set->addData(x, y);
}

// v must point to at least three values; (1, 2, 3) with scale 10 adds 10, 20 and 30.
void KglGraphViewer::addXyz(const double* v, double scale) {
  for (unsigned long i = 0; i < 3; ++i) addData(i, v[i] * scale);
}

void KglGraphViewer::duplicateData(unsigned long index, unsigned long count) {
  if (KglDataSet* set = getDataSet(index)) set->duplicateData(static_cast<qint64>(count));
}

void KglGraphViewer::setDataLabel(unsigned long index, unsigned long item, const QString& text) {
  if (KglDataSet* set = getDataSet(index)) set->setDataLabel(static_cast<int>(item), text);
}

void KglGraphViewer::setLabelFormat(unsigned long index, const QString& format) {
  if (KglDataSet* set = getDataSet(index)) set->setLabelFormat(format);
}

void KglGraphViewer::setData(unsigned long set, unsigned long item, double value, bool update) {
  m_graph.setData(static_cast<int>(set), static_cast<qint64>(item), value, update);
}

void KglGraphViewer::setAxisScale(char axis, double min, double max) { m_graph.setAxisScale(axis, min, max); }
void KglGraphViewer::setAxisLimits(char axis, double min, double max) { m_graph.setAxisLimits(axis, min, max); }
void KglGraphViewer::setAxisMinScale(char axis, double span) { m_graph.setAxisMinScale(axis, span); }
void KglGraphViewer::setAxisLabel(char axis, QString text) { m_graph.setAxisLabel(axis, text); }
void KglGraphViewer::setAxisStyle(char axis, QFlags<KglAxisStyleFlag> style) { m_graph.setAxisStyle(axis, style); }
void KglGraphViewer::setGraphTitle(const QString& title) { m_graph.setTitle(title); }
void KglGraphViewer::setNoDataText(const QString& text) { m_graph.setNoDataText(text); }
void KglGraphViewer::setGraphText(const QString& text) { m_graph.setGraphText(text); }
void KglGraphViewer::setValidRange(double min, double max, const QString& warning) {
  m_graph.setValidRange(min, max, warning);
}
void KglGraphViewer::setScopeOffset(long item) { m_graph.setScopeOffset(static_cast<int>(item)); }
void KglGraphViewer::setAutoScaleMethod(KglAutoScaleMethod method) { m_graph.setAutoScaleMethod(method); }
void KglGraphViewer::setEqualAxes(bool on) { m_graph.setEqualAxes(on); }
void KglGraphViewer::setWindowTitle(const QString& title) { m_widget->setWindowTitle(title); }
