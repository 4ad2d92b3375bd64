// Creates, opens, counts, clears and closes the data views of the main window: one
// viewer per view type and device in its own MDI sub-window. Closing is asynchronous:
// a viewer posts a closing event, and only its delivery removes the viewer.
#pragma once

#include <QEvent>
#include <QLinkedList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>

#include <array>
#include <functional>
#include <list>
#include <map>
#include <set>

#include "packetviewer.h"
#include "viewtype.h"
#include "zvtypes/zvdeviceid.h"

class BrioControl;
class QMdiArea;
class QWidget;

// Finds viewers in two steps, first by view type and then by device, with a list at the end
// because one pair may have several views open. The numbers behind viewCount() are kept apart from
// that registry, so code that adds or removes viewers has to keep both in agreement.
class ViewManager : public QObject {
  Q_OBJECT

 public:
  struct ViewOperation {
    enum Type { Open = 0, Close = 1 };
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  using ViewerList = QLinkedList<QSharedPointer<PacketViewer>>;
#pragma GCC diagnostic pop
  // Device maps order by the total id order; lookups "for a device" compare ids by
  // equality.
  using DeviceViewerMap = std::map<ZvDeviceId, ViewerList, ZvDeviceIdTotalOrder>;
  using Registry = QMap<ViewType, DeviceViewerMap>;
  using DeviceCountMap = std::map<ZvDeviceId, unsigned int, ZvDeviceIdTotalOrder>;
  using CountInfo = QMap<ViewType, DeviceCountMap>;
  using Predicate = std::function<bool(const ZvDeviceId&)>;
  using PermissionTable = std::map<ViewType, std::list<Predicate>>;
  using Constructor = std::function<PacketViewer*(ViewManager&, const ZvDeviceId&, ViewType)>;

  // A deferred request to open one view of a pair or close its views.
  class ChangeViewStateEvent : public QEvent {
   public:
    // The base class gets its number from the static type(), which may be called this early
    // because it reads no member of the object under construction. m_type must already have its
    // value by then, so events should not be built during the static initialisation of another
    // source file.
    ChangeViewStateEvent(ViewType viewType, const ZvDeviceId& deviceId, bool open, unsigned int delay)
        : QEvent(type()), m_viewType(viewType), m_deviceId(deviceId), m_open(open), m_delay(delay) {}
    ViewType viewType() const { return m_viewType; }
    const ZvDeviceId& deviceId() const { return m_deviceId; }
    bool open() const { return m_open; }
    unsigned int delay() const { return m_delay; }
    // Hides QEvent::type() and needs no event object, so a handler can compare the number of a
    // received QEvent with it before casting.
    static QEvent::Type type() { return m_type; }

   private:
    static const QEvent::Type m_type;
    ViewType m_viewType;
    // A copy, since a posted event is delivered after the poster has returned, when a reference
    // could refer to a destroyed id.
    ZvDeviceId m_deviceId;
    bool m_open;
    unsigned int m_delay;
  };

  ViewManager(BrioControl& control, QMdiArea* mdiArea, QObject* parent = nullptr);
  ~ViewManager() override;

  BrioControl& brioControl() const { return m_control; }
  // This is the live registry, not a snapshot: a loop that causes views to be inserted or removed
  // while it runs should walk a copy.
  const Registry& views() const { return m_views; }
  // Gives 0 for a type without an entry, and value() does not add one.
  unsigned int viewCount(ViewType type) const { return m_viewCounts.value(type, 0); }

  // The class built for a view type (none until set: createView then gives null).
  void setViewConstructor(ViewType type, Constructor constructor);

  // Permissions.
  void allowView(ViewType type, Predicate predicate);
  void allowView(ViewType type);
  void allowView(ViewType type, bool (ZvDeviceId::*test)() const);
  static bool viewTypeQuery(const ZvDeviceId& id, ViewType type, const PermissionTable& table);
  bool viewAllowed(const ZvDeviceId& id, ViewType type) const;

  // Opening at once.
  ViewerList toggleViews(ViewType type, bool on);
  ViewerList openViews(ViewType type);
  QSharedPointer<PacketViewer> openView(ViewType type, const ZvDeviceId& id);
  bool openView(QSharedPointer<PacketViewer> viewer);
  QSharedPointer<PacketViewer> createView(ViewType type, const ZvDeviceId& id);
  void insertView(QSharedPointer<PacketViewer> viewer);

  // Opening and closing later.
  void changeViewStateLater(ViewType type, const ZvDeviceId& id, bool open, unsigned int delay);
  void openViewsLater(ViewType type, const ZvDeviceId& id, unsigned int count);
  // Takes the same map type that viewCountInfo(type) returns, so noted counts can be passed back
  // here unchanged.
  void openViewsLater(ViewType type, const DeviceCountMap& counts);
  void openViewsLater(const CountInfo& counts, const std::set<ViewType>& except);

  // Closing.
  void closeView(QSharedPointer<PacketViewer> viewer);
  void closeViews(ViewType type, const ZvDeviceId& id);
  void closeViews(ViewType type);
  void closeViews(const std::set<ViewType>& except);
  void closeViews(const ZvDeviceId& id, const std::set<ViewType>& except);
  void closeAndReopenViews(ViewType type, const ZvDeviceId& id);
  void closeAndReopenViews(ViewType type);
  void closeAndReopenViews(const std::set<ViewType>& except);
  void closeAndReopenViews(const ZvDeviceId& id, const std::set<ViewType>& except);
  void postClosingEvent(ViewType type, const ZvDeviceId& id);
  void eraseView(ViewType type, const ZvDeviceId& id);

  // Clearing: the views stay open and forget their data.
  void clearViews();
  void clearViews(ViewType type);
  void clearViews(ViewType type, const ZvDeviceId& id);
  void clearViews(const ZvDeviceId& id);

  // Queries.
  DeviceViewerMap* lookup(ViewType type);
  const DeviceViewerMap* lookup(ViewType type) const;
  ViewerList* lookup(ViewType type, const ZvDeviceId& id);
  const ViewerList* lookup(ViewType type, const ZvDeviceId& id) const;
  DeviceViewerMap findViews(ViewType type) const;
  // Returned by value: the shared pointers in the copy keep the viewers alive even if the registry
  // drops them in the meantime.
  ViewerList findViews(ViewType type, const ZvDeviceId& id) const;
  unsigned int viewCountInfo(ViewType type, const ZvDeviceId& id) const;
  DeviceCountMap viewCountInfo(ViewType type) const;
  CountInfo viewCountInfo(const ZvDeviceId& id) const;
  CountInfo viewCountInfo() const;
  bool isOperationInProgress(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id) const;

  // Windows.
  PacketViewerWindow* createWindow(QWidget* widget);
  void removeWidget(QWidget* widget);
  void tileViews();
  void cascadeViews();
  bool autoTile() const { return m_autoTile; }
  void setAutoTile(bool on) { m_autoTile = on; }
  void autoTileViews();

 signals:
  // The nested types carry their ViewManager:: prefix because moc records parameter types as text,
  // and that text has to match the names declared as metatypes below the class.
  void viewTypeToggled(ViewType viewType, bool on, ViewManager::ViewerList list);
  void viewTypeCountChanged(ViewType viewType, unsigned int oldCount, unsigned int newCount);
  void beforeConstructingView(ViewType viewType, const ZvDeviceId& deviceId);
  void afterConstructingView(ViewType viewType, const ZvDeviceId& deviceId);
  void beforeOpeningView(ViewType viewType, const ZvDeviceId& deviceId);
  void afterOpeningView(ViewType viewType, const ZvDeviceId& deviceId);
  void viewOperationStarted(ViewManager::ViewOperation::Type operation, ViewType viewType, const ZvDeviceId& deviceId);
  void viewOperationCompleted(ViewManager::ViewOperation::Type operation, ViewType viewType,
                              const ZvDeviceId& deviceId);
  // Overloads the signal of the same name that also carries a device, so a connect() by member
  // pointer has to pick one with qOverload or a cast.
  void viewOperationStarted(ViewManager::ViewOperation::Type operation, ViewType viewType);
  void viewOperationCompleted(ViewManager::ViewOperation::Type operation, ViewType viewType);

 protected:
  bool event(QEvent* event) override;

 private:
  using OperationTable = std::map<ViewType, std::map<ZvDeviceId, unsigned long, ZvDeviceIdTotalOrder>>;
  // The counts before and after one change, as viewTypeCountChanged carries them. Both are
  // unsigned, so newCount - oldCount for a step from 3 to 2 gives 4294967295 and not -1; compare
  // them instead of subtracting.
  struct CountChange {
    unsigned int oldCount, newCount;
  };

  ViewerList& viewList(ViewType type, const ZvDeviceId& id);
  CountChange increaseViewCount(ViewType type);
  CountChange decreaseViewCount(ViewType type, unsigned int n);
  void beginViewOperation(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id);
  void endViewOperation(ViewOperation::Type kind, ViewType type, const ZvDeviceId& id);
  // Every viewer of the type registered under a device equal to id.
  ViewerList viewersOfDevice(ViewType type, const ZvDeviceId& id) const;

  // Held by reference, so the control object must outlive the manager.
  BrioControl& m_control;
  QMdiArea* m_mdiArea;
  Registry m_views;
  QMap<ViewType, unsigned int> m_viewCounts;
  PermissionTable m_permissions;
  OperationTable m_openOperations;
  OperationTable m_closeOperations;
  // Holds pointers, so a change made through this map lands in the operation table itself and not
  // in a copy.
  std::map<ViewOperation::Type, OperationTable*> m_operations;
  bool m_autoTile = false;
  // Has 13 slots, matching the ViewType values 0 to 12, so DeviceDataView takes the last one. A
  // new view type needs kViewTypeCount raised with it, or its value would index past the end. A
  // slot starts as an empty std::function, and calling an empty one throws std::bad_function_call.
  std::array<Constructor, kViewTypeCount> m_constructors;
};

// Must stand outside the class and after its full definition; it lets the list travel in a
// QVariant.
Q_DECLARE_METATYPE(ViewManager::ViewerList)
Q_DECLARE_METATYPE(ViewManager::ViewOperation::Type)
