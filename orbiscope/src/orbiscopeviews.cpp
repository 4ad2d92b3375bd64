// The main window's data views: the view manager and its permissions.
#include <QAction>
#include <QMap>
#include <QMdiArea>
#include <QMenu>

#include "briocontrol.h"
#include "journaller.h"
#include "fileplaybackmanager.h"
#include "orbiscope.h"
#include "plotmanager.h"
#include "viewmanager.h"

// Sets which devices each view type may open for, builds the actions, then ties both to the
// manager's signals. The view menu and the BRIO data view's action must exist already, as that
// action goes into the same map as the new ones.
void Orbiscope::constructViewManager() {
  m_viewManager = new ViewManager(*m_control, m_mdiArea, this);
  const auto notContainer = [](const ZvDeviceId& id) { return !ZvDeviceId_isContainerDevice(&id); };
  for (ViewType type : {ThreeDView, OrientationView, InertialView, StatusView, TemperatureView, PressureView})
    m_viewManager->allowView(type, notContainer);
  // These two types are allowed without a condition on the device id, unlike the groups around
  // them.
  m_viewManager->allowView(BrioDataView);
  m_viewManager->allowView(DeviceDataView);
  m_viewManager->allowView(VelocityView, [](const ZvDeviceId& id) { return ZvDeviceId_isGnss(&id) != 0; });
  for (ViewType type : {PositionView, AltitudeView, SatelliteInfoView, UtcTimeView})
    m_viewManager->allowView(type, &ZvDeviceId::isGnss);

  // One checkable action per view type, checked while views of it are open; the BRIO
  // data view's action is the menu's own (shown by "advanced/brioDataViewEnabled").
  QMap<ViewType, QAction*> actions;
  actions.insert(BrioDataView, m_brioDataViewAction);
  for (ViewType type : {ThreeDView, InertialView, OrientationView, StatusView, PositionView, AltitudeView,
                        PressureView, VelocityView, SatelliteInfoView, UtcTimeView, TemperatureView, DeviceDataView}) {
    QAction* action = m_viewMenu->addAction(viewTypeName(type));
    action->setObjectName(QStringLiteral("actionView%1").arg(int(type)));
    action->setCheckable(true);
    actions.insert(type, action);
  }
  m_viewActions = actions;
  for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
    const ViewType type = it.key();
    QAction* action = it.value();
    // Only user clicks arrive here, so the setChecked() calls below do not toggle views again. The
    // click has already changed the check mark, so it is set from the real count: switching on a
    // type for which no view opens leaves 0 views and the action unchecked.
    connect(action, &QAction::triggered, this, [this, type, action](bool on) {
      m_viewManager->toggleViews(type, on);
      action->setChecked(on && m_viewManager->viewCount(type) != 0);
    });
  }
  // The lambda keeps its own copy of the map, holding the same action pointers. A count going from
  // 0 to 2 checks the action, 2 to 1 keeps it checked and 1 to 0 unchecks it. A type without an
  // action gives null and is skipped.
  connect(m_viewManager, &ViewManager::viewTypeCountChanged, this,
          [actions](ViewType type, unsigned int oldCount, unsigned int newCount) {
            JLOG(ALERT, viewTypeName(type).toStdString() << ": " << oldCount << " -> " << newCount);
            if (QAction* action = actions.value(type)) action->setChecked(newCount != 0);
          });
  connect(m_viewManager, &ViewManager::viewTypeToggled, this, [](ViewType type, bool on, ViewManager::ViewerList list) {
    JLOG(ALERT, viewTypeName(type).toStdString() << (on ? " on, " : " off, ") << list.size() << " opened");
  });
  const auto journal = [](const char* what) {
    // Only the pointer is captured, which is enough because the callers pass string literals that
    // live as long as the program.
    return [what](ViewType type, const ZvDeviceId& id) {
      JLOG(ALERT, what << " " << viewTypeName(type).toStdString() << " for " << std::hex << id.number);
    };
  };
  connect(m_viewManager, &ViewManager::beforeConstructingView, this, journal("constructing"));
  connect(m_viewManager, &ViewManager::afterConstructingView, this, journal("constructed"));
  connect(m_viewManager, &ViewManager::beforeOpeningView, this, journal("opening"));
  connect(m_viewManager, &ViewManager::afterOpeningView, this, journal("opened"));
  using Operation = ViewManager::ViewOperation::Type;
  // An action is disabled while an operation of its type runs.
  connect(m_viewManager, qOverload<Operation, ViewType>(&ViewManager::viewOperationStarted), this,
          [this](Operation operation, ViewType type) {
            JLOG(ALERT, (operation == ViewManager::ViewOperation::Open ? "opening " : "closing ")
                            << viewTypeName(type).toStdString());
            // A count, not a flag, because operations of one type can overlap: after two starts
            // and one completion it is 1 and the action stays disabled.
            ++m_viewOperations[type];
            updateViewAction(type);
          });
  connect(m_viewManager, qOverload<Operation, ViewType>(&ViewManager::viewOperationCompleted), this,
          [this](Operation operation, ViewType type) {
            JLOG(ALERT, (operation == ViewManager::ViewOperation::Open ? "opened " : "closed ")
                            << viewTypeName(type).toStdString());
            // A completion without a counted start must not take the count below zero, as
            // updateViewAction() enables the action at exactly 0.
            if (m_viewOperations.value(type) > 0) --m_viewOperations[type];
            updateViewAction(type);
          });
}

// The playback manager must exist, since it is passed by reference. The manager is given this
// window as parent afterwards, so it is deleted with it. The direct call at the end applies the
// present availability, for which no signal has arrived.
void Orbiscope::constructPlotManager() {
  m_plotManager = new PlotManager(*m_control, *m_filePlaybackManager);
  m_plotManager->setParent(this);
  connect(m_plotManager, &PlotManager::plotAvailibilityChanged, this, &Orbiscope::handlePlotAvailibiltyChanged);
  handlePlotAvailibiltyChanged();
}

// Two conditions must hold to enable an action: its plot type is available and no operation on it
// is running. Until the plot manager is built, each type counts as available.
void Orbiscope::updateViewAction(ViewType type) {
  QAction* action = m_viewActions.value(type);
  if (!action) return;
  const bool available = !m_plotManager || m_plotManager->viewTypePlotAvailable(type);
  action->setEnabled(available && m_viewOperations.value(type) == 0);
}

// Goes through the actions after a change in availability, and closes open views of a type that
// has become unavailable, so no view is left behind a disabled action. During shutdown it does
// nothing.
void Orbiscope::handlePlotAvailibiltyChanged() {
  if (m_shutDown) return;
  for (auto it = m_viewActions.cbegin(); it != m_viewActions.cend(); ++it) {
    updateViewAction(it.key());
    if (m_plotManager && !m_plotManager->viewTypePlotAvailable(it.key()) && m_viewManager->viewCount(it.key()) != 0)
      m_viewManager->closeViews(it.key());
  }
}

void Orbiscope::clearAllGraphs() { m_viewManager->clearViews(); }
