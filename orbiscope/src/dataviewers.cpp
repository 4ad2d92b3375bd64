/*
 * Defines the graph views of a device and registers a constructor function for each view type with
 * the ViewManager. For a graph view, createKglWidget makes a widget with a fixed number of rows,
 * and initializeKglWidget then puts a graph viewer into each row, so the two have to agree on the
 * row count. Views with one graph share SingleGraphDataViewer and differ only in minimum size,
 * title and the factory for their graph viewer.
 */
#include "dataviewers.h"

#include <QCoreApplication>

#include "briodevice.h"
#include "inertialgraphviewers.h"
#include "othergraphviewers.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "messagedataviewer.h"
#include "statusgraphviewer.h"
#include "threedviewer.h"
#include "utcdatetimeviewer.h"
#include "viewmanager.h"

namespace {

// A graph widget of the data views: no layout selection, its minimum size and title.
KglWidget* newGraphWidget(const BrioDevice& device, int rows, const QSize& minimum, const QString& title) {
  // One column throughout, which is why the graphs are fetched with column 0.
  auto* widget = new KglWidget(rows, 1, PacketViewer::fontPath());
  widget->setAllowLayoutSelection(false);
  widget->setMinimumSize(minimum);
  // The title must arrive translated and still contain %1, which the device identifier replaces
  // here.
  widget->setWindowTitle(title.arg(PacketViewer::deviceIdText(device.deviceId())));
  return widget;
}

// Row counts from 0 and must be below the row count given to newGraphWidget. It suits viewers
// built from exactly these three arguments.
template <typename Viewer>
void addViewer(KglDataViewer& viewer, KglWidget& widget, int row) {
  viewer.addGraphViewer(QSharedPointer<Viewer>::create(viewer, widget, *widget.getGraph(row, 0)));
}

}  // namespace

InertialDataViewer::InertialDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : KglDataViewer(manager, deviceId, viewType) {}

InertialDataViewer::~InertialDataViewer() = default;

KglWidget* InertialDataViewer::createKglWidget() {
  // Three rows, matching rows 0 to 2 filled in initializeKglWidget.
  KglWidget* widget = newGraphWidget(device(), 3, QSize(200, 280), tr("Inertial Data for KT %1"));
  widget->linkAxes(1);
  widget->toolbar()->setMode(KglModeFollow);
  return widget;
}

void InertialDataViewer::initializeKglWidget(KglWidget& widget) {
  // Increments or plain values: decided once, when the view opens.
  if (device().hasProcessedDataEnabled(0x4010)) addViewer<DeltaVGraphViewer>(*this, widget, 0);
  else addViewer<AccelerationsGraphViewer>(*this, widget, 0);
  // Tested separately from row 0, so a device with 0x4010 but without 0x8030 enabled shows
  // velocity increments above plain angular velocity.
  if (device().hasProcessedDataEnabled(0x8030)) addViewer<DeltaQGraphViewer>(*this, widget, 1);
  else addViewer<AngularVelocityGraphViewer>(*this, widget, 1);
  // This row has no alternative and is added whatever the device has enabled.
  addViewer<MagneticFieldGraphViewer>(*this, widget, 2);
}

StatusDataViewer::StatusDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : KglDataViewer(manager, deviceId, viewType) {}

StatusDataViewer::~StatusDataViewer() = default;

KglWidget* StatusDataViewer::createKglWidget() {
  KglWidget* widget = newGraphWidget(device(), 1, QSize(230, 160), tr("Status Data for KT %1"));
  widget->toolbar()->setZoomButtonsVisible(false);
  widget->toolbar()->setExportButtonVisible(false);
  widget->setToolBarEnabled(false);
  widget->setLegendLayout(KglLegendBelow);
  return widget;
}

void StatusDataViewer::initializeKglWidget(KglWidget& widget) {
  // Read once as the view is set up and handed to whichever viewer is chosen. This extra argument
  // is why addViewer is not used here.
  const unsigned int flags = device().supportedStatusFlags();
  KglGraphWidget& graph = *widget.getGraph(0, 0);
  if (device().hasProcessedDataEnabled(0xE020))
    addGraphViewer(QSharedPointer<DetailedStatusGraphViewer>::create(*this, widget, graph, flags));
  else
    addGraphViewer(QSharedPointer<StatusGraphViewer>::create(*this, widget, graph, flags));
}

// The title is passed on untranslated and is looked up only when the widget is created.
SingleGraphDataViewer::SingleGraphDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType,
                                             QSize minimum, const char* title, Factory factory)
    : KglDataViewer(manager, deviceId, viewType), m_minimum(minimum), m_title(title), m_factory(factory) {}

KglWidget* SingleGraphDataViewer::createKglWidget() {
  // The context must be the "DataViewer" used in the QT_TRANSLATE_NOOP marks below; with another
  // one the lookup would fail and the English text would appear.
  return newGraphWidget(device(), 1, m_minimum, QCoreApplication::translate("DataViewer", m_title));
}

void SingleGraphDataViewer::initializeKglWidget(KglWidget& widget) {
  addGraphViewer(m_factory(*this, widget, *widget.getGraph(0, 0)));
}

namespace {

// Gives every viewer class a creating function with the same signature, returning the base class
// pointer, so that its address can serve as the factory.
template <typename Viewer>
QSharedPointer<KglGraphViewer> make(KglDataViewer& viewer, KglWidget& widget, KglGraphWidget& graph) {
  return QSharedPointer<Viewer>::create(viewer, widget, graph);
}

}  // namespace

// Defines just the constructor of a view class. The line for OrientationDataViewer, for example,
// becomes a constructor that passes QSize(200, 120), its title and &make<OrientationGraphViewer>
// to the base. The expansion ends with the constructor's body, so the uses need no semicolon.
#define ZV_SINGLE_GRAPH_VIEW(Name, Viewer, w, h, title)                                \
  Name::Name(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)     \
      : SingleGraphDataViewer(manager, deviceId, viewType, QSize(w, h), title, &make<Viewer>) {}

// QT_TRANSLATE_NOOP leaves the literal as it is and only lets the translation tools find it.
ZV_SINGLE_GRAPH_VIEW(OrientationDataViewer, OrientationGraphViewer, 200, 120,
                     QT_TRANSLATE_NOOP("DataViewer", "Orientation Data for KT %1"))
ZV_SINGLE_GRAPH_VIEW(PositionDataViewer, PositionGraphViewer, 150, 100,
                     QT_TRANSLATE_NOOP("DataViewer", "Position Data for KT %1"))
ZV_SINGLE_GRAPH_VIEW(AltitudeDataViewer, AltitudeGraphViewer, 150, 100,
                     QT_TRANSLATE_NOOP("DataViewer", "Altitude Data for KT %1"))
ZV_SINGLE_GRAPH_VIEW(PressureDataViewer, PressureGraphViewer, 220, 200,
                     QT_TRANSLATE_NOOP("DataViewer", "Pressure Data for KT %1"))
ZV_SINGLE_GRAPH_VIEW(VelocityDataViewer, VelocityGraphViewer, 150, 200,
                     QT_TRANSLATE_NOOP("DataViewer", "Velocity Data for KT %1"))
ZV_SINGLE_GRAPH_VIEW(GnssSatInfoDataViewer, GnssStatusGraphViewer, 200, 220,
                     QT_TRANSLATE_NOOP("DataViewer", "GNSS Satellite Status for KT %1"))
ZV_SINGLE_GRAPH_VIEW(TemperatureDataViewer, TemperatureGraphViewer, 220, 200,
                     QT_TRANSLATE_NOOP("DataViewer", "Temperature Data for KT %1"))
#undef ZV_SINGLE_GRAPH_VIEW

namespace {

// Viewer needs a constructor taking manager, device identifier and view type. The lambda captures
// nothing and gets all three at the call, so it does not depend on the manager reference passed
// here. The view is created with new and returned to the caller.
template <typename Viewer>
void registerType(ViewManager& manager, ViewType type) {
  manager.setViewConstructor(type, [](ViewManager& m, const ZvDeviceId& id, ViewType t) { return new Viewer(m, id, t); });
}

}  // namespace

// Has to run before the manager is asked to open one of these views. A new view class needs its
// own line here, as defining its constructor alone does not make it known to the manager.
void registerDataViewers(ViewManager& manager) {
  registerType<InertialDataViewer>(manager, InertialView);
  registerType<OrientationDataViewer>(manager, OrientationView);
  registerType<StatusDataViewer>(manager, StatusView);
  registerType<PositionDataViewer>(manager, PositionView);
  registerType<AltitudeDataViewer>(manager, AltitudeView);
  registerType<PressureDataViewer>(manager, PressureView);
  registerType<VelocityDataViewer>(manager, VelocityView);
  registerType<GnssSatInfoDataViewer>(manager, SatelliteInfoView);
  registerType<TemperatureDataViewer>(manager, TemperatureView);
  // registerType asks only for the matching constructor, so a view does not have to be built on
  // the graph classes above to be registered.
  registerType<ThreeDViewer>(manager, ThreeDView);
  registerType<UtcDateTimeViewer>(manager, UtcTimeView);
  registerType<BRIOMessageDataViewer>(manager, BrioDataView);
  registerType<DeviceMessageDataViewer>(manager, DeviceDataView);
}
