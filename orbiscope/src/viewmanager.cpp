/*
 * Opens, counts, tiles and closes packet viewers, filed by view type and then by device. An
 * opening checks the permissions, builds the viewer with the constructor of its type, lists and
 * counts it, then initializes it and tiles. Closing has two stages: postClosingEvent() marks the
 * pair of type and device as closing and queues an event, and event() later drops the closed
 * viewers from the list and ends the operation. While a pair is marked, viewAllowed() refuses it,
 * so a reopening goes through the event queue.
 */
#include "viewmanager.h"

#include <QCoreApplication>
#include <QMdiArea>

#include "briocontrol.h"
#include "dataviewers.h"
#include "briodevicerequester.h"
#include "devicecontroller.h"

// Taken from Qt at start-up, so event() can tell this event from other custom events.
const QEvent::Type ViewManager::ChangeViewStateEvent::m_type = QEvent::Type(QEvent::registerEventType());

QString viewTypeName(ViewType type) {
  // The index is the ViewType value, so this order must follow the enumeration; the texts are only
  // marked here and translated at each call.
  static const char* const names[kViewTypeCount] = {
      QT_TRANSLATE_NOOP("ViewManager", "3D View"),
      QT_TRANSLATE_NOOP("ViewManager", "Inertial Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Orientation Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Status Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Position Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Altitude Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Pressure Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Velocity View"),
      QT_TRANSLATE_NOOP("ViewManager", "GNSS Status View"),
      QT_TRANSLATE_NOOP("ViewManager", "UTC Date/Time View"),
      QT_TRANSLATE_NOOP("ViewManager", "BRIO Data View"),
      QT_TRANSLATE_NOOP("ViewManager", "Temperature Plot"),
      QT_TRANSLATE_NOOP("ViewManager", "Device Data View"),
  };
  if (type < 0 || type >= kViewTypeCount) return QString();
  return QCoreApplication::translate("ViewManager", names[type]);
}

ViewManager::ViewManager(BrioControl& control, QMdiArea* mdiArea, QObject* parent)
    : QObject(parent), m_control(control), m_mdiArea(mdiArea) {
  qRegisterMetaType<ViewType>("ViewType");
  qRegisterMetaType<ViewManager::ViewerList>("ViewManager::ViewerList");
  qRegisterMetaType<ViewManager::ViewOperation::Type>("ViewManager::ViewOperation::Type");
  m_operations[ViewOperation::Open] = &m_openOperations;
  m_operations[ViewOperation::Close] = &m_closeOperations;
  // Comes last, so the manager it gets already has both operation tables.
  registerDataViewers(*this);
}

ViewManager::~ViewManager() {
  // The closing events this posts are discarded with the manager.
  closeViews(std::set<ViewType>());
}

void ViewManager::setViewConstructor(ViewType type, Constructor constructor) {
  if (type >= 0 && type < kViewTypeCount) m_constructors[type] = std::move(constructor);
}

// Permissions.

void ViewManager::allowView(ViewType type, Predicate predicate) { m_permissions[type].push_back(std::move(predicate)); }

void ViewManager::allowView(ViewType type) {
  allowView(type, [](const ZvDeviceId&) { return true; });
}

void ViewManager::allowView(ViewType type, bool (ZvDeviceId::*test)() const) {
  allowView(type, [test](const ZvDeviceId& id) { return (id.*test)(); });
}

// One predicate that agrees is enough; a type without an entry is refused.
bool ViewManager::viewTypeQuery(const ZvDeviceId& id, ViewType type, const PermissionTable& table) {
  const auto entry = table.find(type);
  if (entry == table.end()) return false;
  for (const Predicate& allowed : entry->second)
    if (allowed(id)) return true;
  return false;
}

bool ViewManager::viewAllowed(const ZvDeviceId& id, ViewType type) const {
  // A pair that is still closing can't be opened until event() has handled each of its closing
  // events.
  if (isOperationInProgress(ViewOperation::Close, type, id)) return false;
  BrioDeviceRequester requester(m_control, id);
  if (!requester.isValid()) return false;
  if (!viewTypeQuery(id, type, m_permissions)) return false;
  return m_control.isVizAndLogAllowedForDevice(id);
}

// Opening.

ViewManager::ViewerList ViewManager::toggleViews(ViewType type, bool on) {
  ViewerList list;
  if (on) list = openViews(type);
  else closeViews(type);
  emit viewTypeToggled(type, on, list);
  return list;
}

ViewManager::ViewerList ViewManager::openViews(ViewType type) {
  ViewerList list;
  const ZvDeviceIdArray ids = m_control.deviceIds();
  for (const ZvDeviceId& id : toQList(ids)) {
    QSharedPointer<PacketViewer> viewer = openView(type, id);
    if (viewer) list.append(viewer);
  }
  return list;
}

QSharedPointer<PacketViewer> ViewManager::openView(ViewType type, const ZvDeviceId& id) {
  if (!viewAllowed(id, type)) return {};
  // The code below has no early return, so this is matched by endViewOperation(); the two
  // constructing signals also come as a pair when createView() gives null.
  beginViewOperation(ViewOperation::Open, type, id);
  emit beforeConstructingView(type, id);
  QSharedPointer<PacketViewer> viewer = createView(type, id);
  emit afterConstructingView(type, id);
  if (viewer) openView(viewer);
  endViewOperation(ViewOperation::Open, type, id);
  return viewer;
}

bool ViewManager::openView(QSharedPointer<PacketViewer> viewer) {
  if (!viewer) return false;
  const ZvDeviceId id = viewer->device().deviceId();
  const ViewType type = viewer->viewType();
  emit beforeOpeningView(type, id);
  bool opened = false;
  if (viewer->viewAllowed()) {
    // Listed and counted before initialize(), so code that runs in it finds the viewer through the
    // manager; tiling waits until initialize() is done.
    insertView(viewer);
    viewer->initialize();
    autoTileViews();
    opened = true;
  }
  // Sent after a refusal too, so the two opening signals come in pairs.
  emit afterOpeningView(type, id);
  return opened;
}

QSharedPointer<PacketViewer> ViewManager::createView(ViewType type, const ZvDeviceId& id) {
  if (type < 0 || type >= kViewTypeCount || !m_constructors[type]) return {};
  return QSharedPointer<PacketViewer>(m_constructors[type](*this, id, type));
}

void ViewManager::insertView(QSharedPointer<PacketViewer> viewer) {
  if (!viewer) return;
  // viewList() creates the missing entries, and the signal goes out when list and count agree.
  viewList(viewer->viewType(), viewer->device().deviceId()).append(viewer);
  const CountChange change = increaseViewCount(viewer->viewType());
  emit viewTypeCountChanged(viewer->viewType(), change.oldCount, change.newCount);
}

// Later.

void ViewManager::changeViewStateLater(ViewType type, const ZvDeviceId& id, bool open, unsigned int delay) {
  // The queue owns the event. An opening outranks a waiting closing event, so without a delay it
  // would come up while its pair is still closing and be refused by viewAllowed().
  QCoreApplication::postEvent(this, new ChangeViewStateEvent(type, id, open, delay),
                              open ? Qt::HighEventPriority : Qt::NormalEventPriority);
}

void ViewManager::openViewsLater(ViewType type, const ZvDeviceId& id, unsigned int count) {
  // One event per viewer. The delay of 1 sends each through the queue once more, which lets
  // closing events already waiting go first.
  for (unsigned int i = 0; i < count; ++i) changeViewStateLater(type, id, true, 1);
}

void ViewManager::openViewsLater(ViewType type, const DeviceCountMap& counts) {
  for (const auto& entry : counts) openViewsLater(type, entry.first, entry.second);
}

void ViewManager::openViewsLater(const CountInfo& counts, const std::set<ViewType>& except) {
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (!except.count(it.key())) openViewsLater(it.key(), it.value());
}

// Closing.

void ViewManager::closeView(QSharedPointer<PacketViewer> viewer) {
  if (viewer) viewer->close();
}

void ViewManager::closeViews(ViewType type, const ZvDeviceId& id) {
  // A copy, so the loop and the viewers stay valid if close() changes the manager's lists.
  const ViewerList list = findViews(type, id);
  for (const QSharedPointer<PacketViewer>& viewer : list) viewer->close();
}

void ViewManager::closeViews(ViewType type) {
  const DeviceViewerMap devices = findViews(type);
  for (const auto& entry : devices)
    for (const QSharedPointer<PacketViewer>& viewer : entry.second) viewer->close();
}

void ViewManager::closeViews(const std::set<ViewType>& except) {
  // keys() gives a copy as well, so types may disappear from m_views during the loop.
  for (ViewType type : m_views.keys())
    if (!except.count(type)) closeViews(type);
}

void ViewManager::closeViews(const ZvDeviceId& id, const std::set<ViewType>& except) {
  for (ViewType type : m_views.keys()) {
    if (except.count(type)) continue;
    for (const QSharedPointer<PacketViewer>& viewer : viewersOfDevice(type, id)) viewer->close();
  }
}

void ViewManager::closeAndReopenViews(ViewType type, const ZvDeviceId& id) {
  const ViewerList* list = lookup(type, id);
  if (!list) {
    closeViews(type, id);
    return;
  }
  // Read before closing, since the list may shrink or vanish: two viewers here become two opening
  // events.
  const unsigned int n = static_cast<unsigned int>(list->size());
  closeViews(type, id);
  openViewsLater(type, id, n);
}

void ViewManager::closeAndReopenViews(ViewType type) {
  const DeviceCountMap counts = viewCountInfo(type);
  closeViews(type);
  openViewsLater(type, counts);
}

void ViewManager::closeAndReopenViews(const std::set<ViewType>& except) {
  // The snapshot has to come before the closing. It covers the excepted types too;
  // openViewsLater() leaves them out again.
  const CountInfo counts = viewCountInfo();
  closeViews(except);
  openViewsLater(counts, except);
}

void ViewManager::closeAndReopenViews(const ZvDeviceId& id, const std::set<ViewType>& except) {
  const CountInfo counts = viewCountInfo(id);
  closeViews(id, except);
  openViewsLater(counts, except);
}

void ViewManager::postClosingEvent(ViewType type, const ZvDeviceId& id) {
  // Each call adds one to the pair's counter and queues one event that takes it off again, so the
  // two steps must stay together.
  beginViewOperation(ViewOperation::Close, type, id);
  QCoreApplication::postEvent(this, new PacketViewer::ClosingEvent(type, id), Qt::NormalEventPriority);
}

void ViewManager::eraseView(ViewType type, const ZvDeviceId& id) {
  // Only the viewers that have closed go: another viewer of the pair keeps its window.
  ViewerList& list = viewList(type, id);
  unsigned int n = 0;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->isClosing()) {
      it = list.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  // viewList() makes an empty entry when the pair has none, as when an earlier event already
  // removed its closed viewers; this takes it out again. The list reference is dead once its entry
  // is erased.
  if (list.isEmpty()) {
    DeviceViewerMap& devices = m_views[type];
    devices.erase(id);
    if (devices.empty()) m_views.remove(type);
  }
  // When two viewers have closed before the first event, that event removes both, and the second
  // finds n at 0 and reports nothing.
  if (n > 0) {
    const CountChange change = decreaseViewCount(type, n);
    if (change.oldCount != change.newCount) emit viewTypeCountChanged(type, change.oldCount, change.newCount);
  }
  autoTileViews();
}

bool ViewManager::event(QEvent* event) {
  if (event->type() == PacketViewer::ClosingEvent::type()) {
    const auto* closing = static_cast<PacketViewer::ClosingEvent*>(event);
    const ViewType type = closing->viewType();
    const ZvDeviceId id = closing->deviceId();
    // The viewers go before the operation ends, so a slot on viewOperationCompleted finds them
    // already removed.
    eraseView(type, id);
    endViewOperation(ViewOperation::Close, type, id);
    return true;
  }
  if (event->type() == ChangeViewStateEvent::type()) {
    const auto* change = static_cast<ChangeViewStateEvent*>(event);
    // The delay counts trips through the event queue, not time: a delay of 1 is posted again with
    // 0 and acted on the next time.
    if (change->delay() > 0) changeViewStateLater(change->viewType(), change->deviceId(), change->open(), change->delay() - 1);
    else if (change->open()) openView(change->viewType(), change->deviceId());
    else closeViews(change->viewType(), change->deviceId());
    return true;
  }
  return QObject::event(event);
}

// Clearing.

void ViewManager::clearViews() {
  for (ViewType type : m_views.keys()) clearViews(type);
}

void ViewManager::clearViews(ViewType type) {
  const DeviceViewerMap devices = findViews(type);
  for (const auto& entry : devices)
    for (const QSharedPointer<PacketViewer>& viewer : entry.second) viewer->clear();
}

void ViewManager::clearViews(ViewType type, const ZvDeviceId& id) {
  for (const QSharedPointer<PacketViewer>& viewer : findViews(type, id)) viewer->clear();
}

void ViewManager::clearViews(const ZvDeviceId& id) {
  for (ViewType type : m_views.keys())
    for (const QSharedPointer<PacketViewer>& viewer : viewersOfDevice(type, id)) viewer->clear();
}

// Queries.

ViewManager::DeviceViewerMap* ViewManager::lookup(ViewType type) {
  // A plain search: unlike viewList(), it adds no entry and gives null for a missing type.
  const auto it = m_views.find(type);
  return it == m_views.end() ? nullptr : &it.value();
}

const ViewManager::DeviceViewerMap* ViewManager::lookup(ViewType type) const {
  const auto it = m_views.constFind(type);
  return it == m_views.constEnd() ? nullptr : &it.value();
}

// The pointer leads into m_views, so it must not be kept across a change of the tables.
ViewManager::ViewerList* ViewManager::lookup(ViewType type, const ZvDeviceId& id) {
  DeviceViewerMap* devices = lookup(type);
  if (!devices) return nullptr;
  const auto it = devices->find(id);
  return it == devices->end() ? nullptr : &it->second;
}

const ViewManager::ViewerList* ViewManager::lookup(ViewType type, const ZvDeviceId& id) const {
  const DeviceViewerMap* devices = lookup(type);
  if (!devices) return nullptr;
  const auto it = devices->find(id);
  return it == devices->end() ? nullptr : &it->second;
}

ViewManager::DeviceViewerMap ViewManager::findViews(ViewType type) const {
  // Returned by value, empty for an unknown type; the shared pointers in the copy keep the viewers
  // alive while the caller works through them.
  const DeviceViewerMap* devices = lookup(type);
  return devices ? *devices : DeviceViewerMap();
}

ViewManager::ViewerList ViewManager::findViews(ViewType type, const ZvDeviceId& id) const {
  const ViewerList* list = lookup(type, id);
  return list ? *list : ViewerList();
}

unsigned int ViewManager::viewCountInfo(ViewType type, const ZvDeviceId& id) const {
  const ViewerList* list = lookup(type, id);
  return list ? static_cast<unsigned int>(list->size()) : 0;
}

ViewManager::DeviceCountMap ViewManager::viewCountInfo(ViewType type) const {
  DeviceCountMap counts;
  if (const DeviceViewerMap* devices = lookup(type))
    for (const auto& entry : *devices) counts[entry.first] = static_cast<unsigned int>(entry.second.size());
  return counts;
}

// Tests the device with == across the entries of each type, and leaves out types in which it has
// no entry.
ViewManager::CountInfo ViewManager::viewCountInfo(const ZvDeviceId& id) const {
  CountInfo info;
  for (auto it = m_views.cbegin(); it != m_views.cend(); ++it)
    for (const auto& entry : it.value())
      if (entry.first == id) info[it.key()][entry.first] = static_cast<unsigned int>(entry.second.size());
  return info;
}

ViewManager::CountInfo ViewManager::viewCountInfo() const {
  CountInfo info;
  for (auto it = m_views.cbegin(); it != m_views.cend(); ++it) info[it.key()] = viewCountInfo(it.key());
  return info;
}

bool ViewManager::isOperationInProgress(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id) const {
  const OperationTable& table = *m_operations.at(kind);
  const auto entry = table.find(type);
  if (entry == table.end()) return false;
  const auto device = entry->second.find(id);
  return device != entry->second.end() && device->second > 0;
}

// Internal.

ViewManager::ViewerList& ViewManager::viewList(ViewType type, const ZvDeviceId& id) { return m_views[type][id]; }

ViewManager::ViewerList ViewManager::viewersOfDevice(ViewType type, const ZvDeviceId& id) const {
  ViewerList viewers;
  // Gathers by == over all entries of the type, where findViews() relies on the map's key lookup.
  if (const DeviceViewerMap* devices = lookup(type))
    for (const auto& entry : *devices)
      if (entry.first == id) viewers += entry.second;
  return viewers;
}

ViewManager::CountChange ViewManager::increaseViewCount(ViewType type) {
  // A type seen for the first time gets 0 here, so the result is 0 and 1.
  unsigned int& count = m_viewCounts[type];
  const unsigned int old = count;
  ++count;
  return {old, count};
}

ViewManager::CountChange ViewManager::decreaseViewCount(ViewType type, unsigned int n) {
  const auto it = m_viewCounts.find(type);
  if (it == m_viewCounts.end()) return {0, 0};
  const unsigned int old = it.value();
  // Capped, so the unsigned count can't wrap: 2 less 3 gives 0. At 0 the entry goes altogether.
  const unsigned int now = old - std::min(n, old);
  if (now == 0) m_viewCounts.erase(it);
  else it.value() = now;
  return {old, now};
}

void ViewManager::beginViewOperation(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id) {
  auto& devices = (*m_operations.at(kind))[type];
  unsigned long& counter = devices[id];
  // Operations on a pair nest: a second one raises the counter to 2 and sends no signal.
  ++counter;
  if (counter != 1) return;
  // Finished devices are erased, so a size of 1 means that no other device of this type has an
  // operation running; the type is announced before the device.
  if (devices.size() == 1) emit viewOperationStarted(kind, type);
  emit viewOperationStarted(kind, type, id);
}

void ViewManager::endViewOperation(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id) {
  OperationTable& table = *m_operations.at(kind);
  const auto entry = table.find(type);
  if (entry == table.end()) return;
  auto& devices = entry->second;
  const auto device = devices.find(id);
  if (device != devices.end()) {
    if (device->second > 0) --device->second;
    if (device->second == 0) {
      // Erased before the signal, so a slot that asks isOperationInProgress() gets false.
      devices.erase(device);
      emit viewOperationCompleted(kind, type, id);
    }
  }
  // Looked at after the device's signal: an operation that a slot has meanwhile started on this
  // type keeps the entry.
  if (devices.empty()) {
    table.erase(entry);
    emit viewOperationCompleted(kind, type);
  }
}

// Windows.

PacketViewerWindow* ViewManager::createWindow(QWidget* widget) {
  auto* window = new PacketViewerWindow(widget, nullptr, Qt::WindowFlags());
  // addSubWindow() hands the window to the MDI area; its settings are loaded once it is there.
  m_mdiArea->addSubWindow(window);
  window->loadSettings();
  return window;
}

// QMdiArea does not delete what it removes here, so the widget still needs an owner.
void ViewManager::removeWidget(QWidget* widget) { m_mdiArea->removeSubWindow(widget); }

void ViewManager::tileViews() { m_mdiArea->tileSubWindows(); }

void ViewManager::cascadeViews() { m_mdiArea->cascadeSubWindows(); }

void ViewManager::autoTileViews() {
  // Reached after an opening and after each closing event, even one that removed nothing.
  if (m_autoTile) tileViews();
}
