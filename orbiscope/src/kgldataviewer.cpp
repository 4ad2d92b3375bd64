/*
 * Feeds the graph viewers of one view from a single graph widget. A viewer is filed under its
 * identifiers before its init runs; packets are then routed through m_registry, which reuses its
 * answer while the item sequence stays the same. Clearing and missed-packet counts bypass that
 * matching and go to the distinct viewers. The display-time limits are computed in the
 * constructor, before a graph viewer can read them.
 */
#include "kgldataviewer.h"

#include <QSettings>

#include <algorithm>

#include "briodevice.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "kglgraphviewer.h"
#include "settingskeys.h"

namespace {

// A display time from the settings: a number within the plotting page's range, else
// the fallback.
unsigned int displayTime(const QSettings& settings, const char* key, unsigned int fallback) {
  bool ok = false;
  const qlonglong value = settings.value(QLatin1String(key)).toLongLong(&ok);
  // A missing or non-numeric setting takes the fallback; a number outside the range is clamped to
  // the nearer limit instead.
  if (!ok) return fallback;
  return static_cast<unsigned int>(
      std::clamp<qlonglong>(value, SettingsKeys::kDisplayTimeLowest, SettingsKeys::kDisplayTimeHighest));
}

}  // namespace

KglDataViewer::KglDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : PacketViewer(manager, deviceId, viewType) {
  calculateMinimumTimeZoomScale();
}

KglDataViewer::~KglDataViewer() = default;

void KglDataViewer::calculateMinimumTimeZoomScale() {
  using namespace SettingsKeys;
  const QSettings settings;
  unsigned int min = displayTime(settings, kMinimumDisplayTimeLive, kMinimumDisplayTimeLiveDefault);
  unsigned int max = displayTime(settings, kMaximumDisplayTimeLive, kMaximumDisplayTimeLiveDefault);
  if (device().isReadingFromFile()) {
    // The live values just read serve as fallbacks for a recording.
    min = displayTime(settings, kMinimumDisplayTimeFile, min);
    max = displayTime(settings, kMaximumDisplayTimeFile, max);
  }
  // Keeps the scale at 2.0 or below: limits of 1000 and 10000 ms give 0.2, while a maximum under
  // the minimum is raised to it and gives 2.0.
  if (max < min) max = min;
  m_maxDisplayTime = max;
  m_minTimeZoomScale = 2.0 * min / max;
}

QWidget* KglDataViewer::createWidget() {
  m_kglWidget = createKglWidget();
  return m_kglWidget;
}

void KglDataViewer::initializeWidget(QWidget&) {
  if (m_kglWidget) initializeKglWidget(*m_kglWidget);
}

void KglDataViewer::postInitialize() {
  if (!m_kglWidget) return;
  int rows = 0, cols = 0;
  m_kglWidget->getLayout(rows, cols);
  int state = 0;
  // The last graph in row order decides the toolbar mode; empty cells are skipped, and without a
  // graph the mode is 0.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (const KglGraphWidget* graph = m_kglWidget->getGraph(r, c)) state = graph->state();
  m_kglWidget->toolbar()->setMode(state);
}

void KglDataViewer::addGraphViewer(QSharedPointer<KglGraphViewer> viewer) {
  if (!viewer) return;
  for (const DataIdentifier& id : viewer->interestedIn()) insertGraphView(id, viewer);
  viewer->init();
}

void KglDataViewer::insertGraphView(const DataIdentifier& id, QSharedPointer<KglGraphViewer> viewer) {
  // Runs once per identifier, so a viewer with three identifiers is listed three times here, while
  // m_registry.distinct() names it once.
  m_graphViewers.append(viewer);
  m_registry.insert(id, viewer);
}

void KglDataViewer::processPacket(const ZvDataPacket& packet) {
  for (KglGraphViewer* viewer : m_registry.match(packet)) viewer->processPacket(packet);
}

void KglDataViewer::redirectPacket(const ZvDataPacket& packet, const ZvDataIdentifier& id) {
  // Leaves the registry's cached match untouched, so a viewer may call this while processPacket is
  // still looping over that match.
  m_registry.forEachFiled(id, [&packet](KglGraphViewer* viewer) { viewer->processPacket(packet); });
}

void KglDataViewer::clear() {
  for (KglGraphViewer* viewer : m_registry.distinct()) viewer->clear();
}

void KglDataViewer::processMissedPackets(unsigned long count) {
  for (KglGraphViewer* viewer : m_registry.distinct()) viewer->processMissedPackets(count);
}
