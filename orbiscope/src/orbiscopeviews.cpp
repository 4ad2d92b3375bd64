// The main window's data views: the view manager and its permissions.
#include <QAction>
#include <QMap>
#include <QMdiArea>
#include <QMenu>

#include "briocontrol.h"
#include "journaller.h"
#include "orbiscope.h"
#include "viewmanager.h"

void Orbiscope::constructViewManager() {
  m_viewManager = new ViewManager(*m_control, m_mdiArea, this);
  const auto notContainer = [](const ZvDeviceId& id) { return !ZvDeviceId_isContainerDevice(&id); };
  for (ViewType type : {ThreeDView, OrientationView, InertialView, StatusView, TemperatureView, PressureView})
    m_viewManager->allowView(type, notContainer);
  m_viewManager->allowView(BrioDataView);
  m_viewManager->allowView(DeviceDataView);
  m_viewManager->allowView(VelocityView, [](const ZvDeviceId& id) { return ZvDeviceId_isGnss(&id) != 0; });
  for (ViewType type : {PositionView, AltitudeView, SatelliteInfoView, UtcTimeView})
    m_viewManager->allowView(type, &ZvDeviceId::isGnss);

  // One checkable action per view type built so far, checked while views of it are open.
  QMap<ViewType, QAction*> actions;
  for (ViewType type : {InertialView, OrientationView, StatusView, PositionView, AltitudeView, PressureView,
                        VelocityView, SatelliteInfoView, TemperatureView}) {
    QAction* action = m_viewMenu->addAction(viewTypeName(type));
    action->setObjectName(QStringLiteral("actionView%1").arg(int(type)));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, type, action](bool on) {
      m_viewManager->toggleViews(type, on);
      action->setChecked(on && m_viewManager->viewCount(type) != 0);
    });
    actions.insert(type, action);
  }
  connect(m_viewManager, &ViewManager::viewTypeCountChanged, this,
          [actions](ViewType type, unsigned int oldCount, unsigned int newCount) {
            JLOG(ALERT, viewTypeName(type).toStdString() << ": " << oldCount << " -> " << newCount);
            if (QAction* action = actions.value(type)) action->setChecked(newCount != 0);
          });
  connect(m_viewManager, &ViewManager::viewTypeToggled, this, [](ViewType type, bool on, ViewManager::ViewerList list) {
    JLOG(ALERT, viewTypeName(type).toStdString() << (on ? " on, " : " off, ") << list.size() << " opened");
  });
  const auto journal = [](const char* what) {
    return [what](ViewType type, const ZvDeviceId& id) {
      JLOG(ALERT, what << " " << viewTypeName(type).toStdString() << " for " << std::hex << id.number);
    };
  };
  connect(m_viewManager, &ViewManager::beforeConstructingView, this, journal("constructing"));
  connect(m_viewManager, &ViewManager::afterConstructingView, this, journal("constructed"));
  connect(m_viewManager, &ViewManager::beforeOpeningView, this, journal("opening"));
  connect(m_viewManager, &ViewManager::afterOpeningView, this, journal("opened"));
  using Operation = ViewManager::ViewOperation::Type;
  connect(m_viewManager, qOverload<Operation, ViewType>(&ViewManager::viewOperationStarted), this,
          [](Operation operation, ViewType type) {
            JLOG(ALERT, (operation == ViewManager::ViewOperation::Open ? "opening " : "closing ")
                            << viewTypeName(type).toStdString());
          });
  connect(m_viewManager, qOverload<Operation, ViewType>(&ViewManager::viewOperationCompleted), this,
          [](Operation operation, ViewType type) {
            JLOG(ALERT, (operation == ViewManager::ViewOperation::Open ? "opened " : "closed ")
                            << viewTypeName(type).toStdString());
          });
}
