#include "dataviewers.h"

#include "briodevice.h"
#include "inertialgraphviewers.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "statusgraphviewer.h"
#include "viewmanager.h"

namespace {

// A graph widget of the data views: no layout selection, its minimum size and title.
KglWidget* newGraphWidget(const BrioDevice& device, int rows, const QSize& minimum, const QString& title) {
  auto* widget = new KglWidget(rows, 1, PacketViewer::fontPath());
  widget->setAllowLayoutSelection(false);
  widget->setMinimumSize(minimum);
  ZvString id;
  const ZvDeviceId deviceId = device.deviceId();
  ZvDeviceId_toString(&deviceId, &id);
  widget->setWindowTitle(title.arg(QString::fromUtf8(id.c_str())));
  return widget;
}

template <typename Viewer>
void addViewer(KglDataViewer& viewer, KglWidget& widget, int row) {
  viewer.addGraphViewer(QSharedPointer<Viewer>::create(viewer, widget, *widget.getGraph(row, 0)));
}

}  // namespace

InertialDataViewer::InertialDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : KglDataViewer(manager, deviceId, viewType) {}

InertialDataViewer::~InertialDataViewer() = default;

KglWidget* InertialDataViewer::createKglWidget() {
  KglWidget* widget = newGraphWidget(device(), 3, QSize(200, 280), tr("Inertial Data for KT %1"));
  widget->linkAxes(1);
  widget->toolbar()->setMode(KglModeFollow);
  return widget;
}

void InertialDataViewer::initializeKglWidget(KglWidget& widget) {
  // Increments or plain values: decided once, when the view opens.
  if (device().hasProcessedDataEnabled(0x4010)) addViewer<DeltaVGraphViewer>(*this, widget, 0);
  else addViewer<AccelerationsGraphViewer>(*this, widget, 0);
  if (device().hasProcessedDataEnabled(0x8030)) addViewer<DeltaQGraphViewer>(*this, widget, 1);
  else addViewer<AngularVelocityGraphViewer>(*this, widget, 1);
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
  const unsigned int flags = device().supportedStatusFlags();
  KglGraphWidget& graph = *widget.getGraph(0, 0);
  if (device().hasProcessedDataEnabled(0xE020))
    addGraphViewer(QSharedPointer<DetailedStatusGraphViewer>::create(*this, widget, graph, flags));
  else
    addGraphViewer(QSharedPointer<StatusGraphViewer>::create(*this, widget, graph, flags));
}

void registerDataViewers(ViewManager& manager) {
  manager.setViewConstructor(InertialView, [](ViewManager& m, const ZvDeviceId& id, ViewType t) {
    return new InertialDataViewer(m, id, t);
  });
  manager.setViewConstructor(StatusView, [](ViewManager& m, const ZvDeviceId& id, ViewType t) {
    return new StatusDataViewer(m, id, t);
  });
}
