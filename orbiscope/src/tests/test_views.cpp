// The view manager and the packet viewer base over simulated devices, with stub
// viewers: opening, counting, clearing and closing, deferred requests, permissions of
// the main window, padding of lost frames, state changes, device closing, geometry.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "views_test_helpers.h"
#include "devicecontroller.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "viewmanager.h"

namespace {

using Operation = ViewManager::ViewOperation;

// Gives upper-case hex digits with no prefix or leading zeros, so 0x00B40021 becomes "B40021".
// Titles, log lines and expected strings share this form, so they must all be built through it.
QString hexId(const ZvDeviceId& id) { return QString::number(id.number, 16).toUpper(); }

// A viewer whose widget is a label filled with one colour; it records what reaches it.
class StubViewer : public PacketViewer {
 public:
  StubViewer(ViewManager& manager, const ZvDeviceId& id, ViewType type) : PacketViewer(manager, id, type) {
    // Counts stubs constructed minus stubs destroyed. The fixture expects zero after each test, so
    // a stub still owned by someone shows up as a leak.
    ++alive;
  }
  ~StubViewer() override { --alive; }

  // The window title doubles as the settings key: the geometry tests append "_pos" and "_size" to
  // it. Being static, it lets a test write those keys before a viewer exists.
  static QString titleOf(ViewType type, const ZvDeviceId& id) {
    return QStringLiteral("Stub %1 for KT %2").arg(viewTypeName(type), hexId(id));
  }
  // InertialView is red and all other types are blue, so a grab can tell InertialView from one
  // other type but not two of the others apart.
  static QColor colourOf(ViewType type) { return type == InertialView ? QColor(200, 30, 30) : QColor(30, 30, 200); }

  void clear() override { ++clears; }
  QWidget* createWidget() override {
    auto* label = new QLabel;
    label->setWindowTitle(titleOf(viewType(), deviceId()));
    // A label does not paint its background by default. Without this the palette colour would not
    // show and the grab test would see the parent behind it.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colourOf(viewType()));
    label->setPalette(palette);
    return label;
  }
  // Keeps the packet counter and nothing else, so the vector's size is the number of packets
  // processed and its order is the order of arrival.
  void processPacket(const ZvDataPacket& p) override { counters.push_back(ZvDataPacket_packetCounter(&p)); }
  void processMissedPackets(unsigned long count) override {
    pads.push_back(count);
    // At this moment the size of counters is the index the next packet will get. After three
    // packets, a loss of one stores padsBefore[3] = 1, and the packet that follows becomes
    // counters[3]. This relies on padding being reported before the packet that revealed the gap.
    padsBefore[counters.size()] = count;
  }

  int clears = 0;
  std::vector<int> counters;                     // packet counters processed
  std::vector<unsigned long> pads;               // processMissedPackets counts
  std::map<size_t, unsigned long> padsBefore;    // index of the next packet -> pad
  static int alive;
};
int StubViewer::alive = 0;

// The closure captures nothing and returns a bare new object, so whoever calls it takes ownership.
// Tests get the viewers back as shared pointers.
ViewManager::Constructor stubConstructor() {
  return [](ViewManager& m, const ZvDeviceId& id, ViewType t) { return new StubViewer(m, id, t); };
}

// Walks the values from 0 to kViewTypeCount - 1, so it relies on the view types being numbered
// without gaps from zero.
void installStubs(ViewManager& manager) {
  for (int t = 0; t < kViewTypeCount; ++t) manager.setViewConstructor(ViewType(t), stubConstructor());
}

// An unchecked cast, valid only for viewers built by stubConstructor(). The result does not own
// the viewer, so a shared pointer or the registry must keep it alive while it is used.
StubViewer* stub(const QSharedPointer<PacketViewer>& v) { return static_cast<StubViewer*>(v.data()); }

void drain() { viewsDrain(); }

// Builds a packet with a two-byte counter and, unless first is negative, a frame range, both with
// the high byte first. Counter 8 with range 6 to 8 gives the bytes 00 08 and 00 06 00 08. A value
// of 65535 becomes FF FF, which allows wrap-around cases.
ZvDataPacket packetWithRange(int counter, int first, int last) {
  ZvDataPacket p;
  const uint8_t c[2] = {uint8_t(counter >> 8), uint8_t(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, c, 2);
  if (first >= 0) {
    const uint8_t r[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last)};
    ZvDataPacket_setItem(&p, ZV_DID_FRAME_RANGE, r, 4);
  }
  return p;
}

// The order matters: the toggle test expects the manager to open and close devices in this
// sequence.
const ZvDeviceId kIds[] = {briotestId(kSim0), briotestId(kSim1), briotestId(kSim2)};

class ViewsTest : public ViewFixture {
 protected:
  // The base tear-down has to come first, because the check is that no stub outlives it.
  void TearDown() override {
    ViewFixture::TearDown();
    EXPECT_EQ(StubViewer::alive, 0);
  }
  // Makes the fixture's manager build stubs for all types, which is what the cast in stub()
  // depends on.
  void setUpManager(ViewManager& m) override { installStubs(m); }
  // Counts viewers by walking the registry instead of asking viewCount(), so the two figures can
  // be compared. lookup() returns null for a type without views, which counts as zero.
  unsigned int registered(ViewType type) const {
    unsigned int n = 0;
    if (const auto* devices = manager->lookup(type))
      for (const auto& entry : *devices) n += static_cast<unsigned int>(entry.second.size());
    return n;
  }
};

// Every signal of the manager, as text in emission order.
class SignalLog : public QObject {
 public:
  // Passing this as the context object ends the connections when the log is destroyed, so a log
  // may go out of scope before its manager.
  explicit SignalLog(ViewManager& m) {
    // Enumeration values and flags are written as numbers: "toggled 1 1 3" means type 1, switched
    // on, three viewers in the list.
    connect(&m, &ViewManager::viewTypeToggled, this, [this](ViewType t, bool on, ViewManager::ViewerList l) {
      add(QStringLiteral("toggled %1 %2 %3").arg(t).arg(on).arg(l.size()));
    });
    connect(&m, &ViewManager::viewTypeCountChanged, this, [this](ViewType t, unsigned int o, unsigned int n) {
      add(QStringLiteral("count %1 %2->%3").arg(t).arg(o).arg(n));
    });
    // Makes one slot for each signal that carries a type and a device. The inner lambda copies the
    // pointer to the word, which is a string literal and so outlives the connection.
    auto pair = [this](const char* what) {
      return [this, what](ViewType t, const ZvDeviceId& id) {
        add(QStringLiteral("%1 %2 %3").arg(what).arg(t).arg(hexId(id)));
      };
    };
    connect(&m, &ViewManager::beforeConstructingView, this, pair("constructing"));
    connect(&m, &ViewManager::afterConstructingView, this, pair("constructed"));
    connect(&m, &ViewManager::beforeOpeningView, this, pair("opening"));
    connect(&m, &ViewManager::afterOpeningView, this, pair("opened"));
    // The started and completed signals each have two overloads, per device and per type, so
    // qOverload is needed to name one. In the log the per-device line ends with the device's hex
    // id and the per-type line does not.
    connect(&m, qOverload<Operation::Type, ViewType, const ZvDeviceId&>(&ViewManager::viewOperationStarted), this,
            [this](Operation::Type k, ViewType t, const ZvDeviceId& id) {
              add(QStringLiteral("started %1 %2 %3").arg(k).arg(t).arg(hexId(id)));
            });
    connect(&m, qOverload<Operation::Type, ViewType, const ZvDeviceId&>(&ViewManager::viewOperationCompleted), this,
            [this](Operation::Type k, ViewType t, const ZvDeviceId& id) {
              add(QStringLiteral("completed %1 %2 %3").arg(k).arg(t).arg(hexId(id)));
            });
    connect(&m, qOverload<Operation::Type, ViewType>(&ViewManager::viewOperationStarted), this,
            [this](Operation::Type k, ViewType t) { add(QStringLiteral("started %1 %2").arg(k).arg(t)); });
    connect(&m, qOverload<Operation::Type, ViewType>(&ViewManager::viewOperationCompleted), this,
            [this](Operation::Type k, ViewType t) { add(QStringLiteral("completed %1 %2").arg(k).arg(t)); });
  }
  // Empties the log as it returns it, so each expectation covers just the signals since the
  // previous take().
  QStringList take() {
    QStringList out = lines;
    lines.clear();
    return out;
  }

 private:
  void add(const QString& s) { lines << s; }
  QStringList lines;
};

// Opening is finished when the call returns, while closing has two halves: the windows go inside
// the call, and the registry entries and counts follow when the queued events are delivered.
TEST_F(ViewsTest, ToggleOpensPerDeviceAndCountsFallOnlyAtDelivery) {
  SignalLog log(*manager);
  const ViewManager::ViewerList list = manager->toggleViews(InertialView, true);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(manager->viewCount(InertialView), 3u);
  EXPECT_EQ(mdi->subWindowList().size(), 3);
  const QString a = hexId(kIds[0]), b = hexId(kIds[1]), c = hexId(kIds[2]);
  QStringList expected;
  unsigned int n = 0;
  for (const QString& id : {a, b, c}) {
    // Since opening is immediate, the type-wide operation starts and completes around each device
    // in turn, not once around all three. For the first device the count line reads "count 1
    // 0->1", between opening and opened.
    expected << "started 0 1" << "started 0 1 " + id << "constructing 1 " + id << "constructed 1 " + id
             << "opening 1 " + id << QStringLiteral("count 1 %1->%2").arg(n).arg(n + 1) << "opened 1 " + id
             << "completed 0 1 " + id << "completed 0 1";
    ++n;
  }
  expected << "toggled 1 1 3";
  EXPECT_EQ(log.take(), expected);
  // isVisibleTo() asks whether the widget would be visible if the area were, so the check holds
  // even when the area itself has not been shown.
  for (const auto& v : list) {
    EXPECT_TRUE(v->isInitialized());
    EXPECT_TRUE(v->window()->isVisibleTo(mdi.get()));
    EXPECT_TRUE(v->getWidget()->isVisibleTo(mdi.get()));
  }

  // Off: windows go at once, the registry and the counts at delivery.
  EXPECT_TRUE(manager->toggleViews(InertialView, false).isEmpty());
  EXPECT_TRUE(mdi->subWindowList().isEmpty());
  EXPECT_EQ(manager->viewCount(InertialView), 3u);
  for (const ZvDeviceId& id : kIds) {
    EXPECT_TRUE(manager->isOperationInProgress(Operation::Close, InertialView, id));
    EXPECT_FALSE(manager->viewAllowed(id, InertialView));  // its closing event is queued
  }
  // Unlike opening, the type-wide close starts once: the operations of all three devices are still
  // pending together. Toggling off is reported with an empty list before any count has changed.
  EXPECT_EQ(log.take(), QStringList({"started 1 1", "started 1 1 " + a, "started 1 1 " + b, "started 1 1 " + c,
                                     "toggled 1 0 0"}));
  drain();
  EXPECT_EQ(manager->viewCount(InertialView), 0u);
  // When the last viewer of a type goes, the type's entry goes too, so lookup() gives null and not
  // an empty map.
  EXPECT_EQ(manager->lookup(InertialView), nullptr);
  // Each delivered event lowers the count by one and completes its own pair. The type-wide
  // completion comes after the third, when nothing of that type is pending any more.
  EXPECT_EQ(log.take(), QStringList({"count 1 3->2", "completed 1 1 " + a, "count 1 2->1", "completed 1 1 " + b,
                                     "count 1 1->0", "completed 1 1 " + c, "completed 1 1"}));

  // A type no device allows: an empty list, toggled with on.
  ViewManager empty(*control, mdi.get());
  // This second manager has had no view type allowed, though it shares the control and the area
  // with the fixture's manager.
  QSignalSpy toggled(&empty, &ViewManager::viewTypeToggled);
  EXPECT_TRUE(empty.toggleViews(ThreeDView, true).isEmpty());
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_TRUE(toggled[0][1].toBool());
  // No constructor for the type: null, the Open operation ended.
  empty.allowView(ThreeDView);
  empty.setViewConstructor(ThreeDView, {});
  EXPECT_TRUE(empty.openView(ThreeDView, kIds[0]).isNull());
  EXPECT_FALSE(empty.isOperationInProgress(Operation::Open, ThreeDView, kIds[0]));
  EXPECT_EQ(empty.viewCount(ThreeDView), 0u);
  // Outside the enumeration.
  EXPECT_TRUE(manager->createView(ViewType(13), kIds[0]).isNull());
  EXPECT_TRUE(manager->createView(ViewType(-1), kIds[0]).isNull());
}

// Runs the forms of closeAndReopenViews() from the same start: four InertialView viewers, two of
// them on the first device, and three StatusView viewers. Counts must come back unchanged, and
// only viewers within the form's scope may be new objects.
TEST_F(ViewsTest, CloseAndReopenInEveryFormKeepsTheCounts) {
  const ZvDeviceId& d0 = kIds[0];
  struct Case {
    const char* name;
    std::function<void(ViewManager&)> call;
    std::map<ViewType, unsigned int> after;  // counts once drained
    std::set<ViewType> renewed;              // types whose viewers are new objects
  };
  const Case cases[] = {
      {"pair", [&](ViewManager& m) { m.closeAndReopenViews(InertialView, d0); }, {{InertialView, 4}, {StatusView, 3}},
       {InertialView}},
      {"type", [&](ViewManager& m) { m.closeAndReopenViews(StatusView); }, {{InertialView, 4}, {StatusView, 3}},
       {StatusView}},
      {"all but status", [&](ViewManager& m) { m.closeAndReopenViews(std::set<ViewType>{StatusView}); },
       {{InertialView, 4}, {StatusView, 3}}, {InertialView}},
      {"device", [&](ViewManager& m) { m.closeAndReopenViews(d0, std::set<ViewType>()); },
       {{InertialView, 4}, {StatusView, 3}}, {InertialView, StatusView}},
      // A pair without views only closes.
      {"absent pair", [&](ViewManager& m) { m.closeAndReopenViews(PressureView, d0); },
       {{InertialView, 4}, {StatusView, 3}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->toggleViews(InertialView, true);
    manager->toggleViews(StatusView, true);
    manager->openView(InertialView, d0);  // two on one pair
    // The raw pointers serve as identities for comparison and do not keep the viewers alive.
    std::map<ViewType, std::set<PacketViewer*>> before;
    for (ViewType t : {InertialView, StatusView})
      for (const auto& entry : *manager->lookup(t))
        for (const auto& v : entry.second) before[t].insert(v.data());
    c.call(*manager);
    // Reopening has to wait for the queued closing events, so counts and viewers can be compared
    // only after the queue has run dry.
    drain();
    for (const auto& count : c.after) EXPECT_EQ(manager->viewCount(count.first), count.second) << count.first;
    for (ViewType t : {InertialView, StatusView}) {
      // Only the viewers of the device or the type are renewed.
      for (const auto& entry : *manager->lookup(t)) {
        for (const auto& v : entry.second) {
          const bool old = before[t].count(v.data()) > 0;
          // The forms "type" and "all but status" reach all devices; the others reach only the
          // first. In the "pair" case, for example, the InertialView viewer of the second device
          // must still be the same object. The "absent pair" case renews nothing, so this is false
          // throughout.
          const bool shouldBeNew = c.renewed.count(t) && (entry.first == d0 || std::string(c.name) == "type" ||
                                                          std::string(c.name) == "all but status");
          EXPECT_EQ(!old, shouldBeNew) << t << " " << hexId(entry.first).toStdString();
        }
      }
    }
    // Four InertialView and three StatusView windows make seven.
    EXPECT_EQ(mdi->subWindowList().size(), 7);
    // The set lists types to leave open, so an empty set closes everything and the next case
    // starts from no views.
    manager->closeViews(std::set<ViewType>());
    drain();
    EXPECT_TRUE(manager->views().isEmpty());
  }
}

TEST_F(ViewsTest, ClearsReachTheirViewersOnly) {
  manager->toggleViews(InertialView, true);
  manager->toggleViews(StatusView, true);
  // Returns six numbers: the InertialView clears for the three devices, then the StatusView clears
  // in the same device order. It takes the first viewer of each pair, so each pair must have one.
  auto clears = [&] {
    std::vector<int> out;
    for (ViewType t : {InertialView, StatusView})
      for (const ZvDeviceId& id : kIds) out.push_back(stub(manager->findViews(t, id).first())->clears);
    return out;
  };
  manager->clearViews(StatusView);
  EXPECT_EQ(clears(), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  manager->clearViews(InertialView, kIds[1]);
  EXPECT_EQ(clears(), (std::vector<int>{0, 1, 0, 1, 1, 1}));
  // A device by equality: an id made from the number alone.
  manager->clearViews(ZvDeviceId_make(kSim2));
  // The third device sits at indexes 2 and 5, one for each of its views, so both rise by one.
  EXPECT_EQ(clears(), (std::vector<int>{0, 1, 1, 1, 1, 2}));
  manager->clearViews();
  EXPECT_EQ(clears(), (std::vector<int>{1, 2, 2, 2, 2, 3}));
  EXPECT_EQ(manager->viewCount(InertialView), 3u);

  // Exclusion sets: every type excluded closes nothing, for all devices and for one.
  std::set<ViewType> all;
  for (int t = 0; t < kViewTypeCount; ++t) all.insert(ViewType(t));
  manager->closeViews(all);
  manager->closeViews(kIds[0], all);
  drain();
  EXPECT_EQ(mdi->subWindowList().size(), 6);
  // A device outside a set: its views of the other types go.
  manager->closeViews(kIds[0], std::set<ViewType>{StatusView});
  drain();
  EXPECT_EQ(manager->viewCountInfo(InertialView, kIds[0]), 0u);
  EXPECT_EQ(manager->viewCountInfo(StatusView, kIds[0]), 1u);
  EXPECT_EQ(manager->viewCount(InertialView), 2u);
  // The result has entries only for types with a view on this device, so one key remains after the
  // close.
  const ViewManager::CountInfo info = manager->viewCountInfo(kIds[0]);
  ASSERT_EQ(info.size(), 1);
  EXPECT_EQ(info.firstKey(), StatusView);
  EXPECT_EQ(manager->viewCountInfo().size(), 2);
  EXPECT_TRUE(manager->viewCountInfo(PressureView).empty());
  EXPECT_EQ(manager->viewCount(PressureView), 0u);
}

// While a pair's closing event is queued, a direct open is refused, so later requests have to go
// through the queue as well. This covers their number, their delay and their exclusion set.
TEST_F(ViewsTest, DeferredRequestsWaitForTheClosingEvents) {
  const ZvDeviceId& id = kIds[0];
  ASSERT_FALSE(manager->openView(InertialView, id).isNull());
  manager->closeViews(InertialView, id);
  // The closing event is still queued: refused, nothing emitted.
  SignalLog log(*manager);
  EXPECT_TRUE(manager->openView(InertialView, id).isNull());
  EXPECT_TRUE(log.take().isEmpty());
  // The request is queued behind the closing event, so by the time it runs the pair accepts views
  // again.
  manager->openViewsLater(InertialView, id, 1);
  drain();
  EXPECT_EQ(manager->viewCount(InertialView), 1u);
  EXPECT_EQ(mdi->subWindowList().size(), 1);
  log.take();

  // Zero requests post nothing; a close request with a delay waits its turns.
  manager->openViewsLater(InertialView, id, 0);
  manager->openViewsLater(StatusView, ViewManager::DeviceCountMap{{id, 0}});
  drain();
  // Looks only for construction, since the point is that a request count of zero builds no viewer.
  EXPECT_TRUE(log.take().filter("constructing").isEmpty());
  // The false asks for closing and the 2 is the delay in turns. One pass of the event loop leaves
  // the window in place; draining lets the remaining turns run and the view closes.
  manager->changeViewStateLater(InertialView, id, false, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(mdi->subWindowList().size(), 1);
  drain();
  EXPECT_TRUE(mdi->subWindowList().isEmpty());
  EXPECT_EQ(manager->viewCount(InertialView), 0u);

  // A map of types with an exclusion set.
  ViewManager::CountInfo counts;
  // Two viewers are requested for one pair and one for a StatusView pair. The exclusion set drops
  // the second request, leaving counts of 2 and 0.
  counts[InertialView][id] = 2;
  counts[StatusView][kIds[1]] = 1;
  manager->openViewsLater(counts, std::set<ViewType>{StatusView});
  drain();
  EXPECT_EQ(manager->viewCountInfo(InertialView, id), 2u);
  EXPECT_EQ(manager->viewCount(StatusView), 0u);
}

// Viewers that share a type and a device must be told apart on closing: shutting one window may
// remove only its own viewer, while the other keeps its window and goes on receiving packets.
TEST_F(ViewsTest, TwoViewersOfOnePairOneClosedByHand) {
  const ZvDeviceId& id = kIds[0];
  QSharedPointer<PacketViewer> first = manager->openView(InertialView, id);
  QSharedPointer<PacketViewer> second = manager->openView(InertialView, id);
  ASSERT_TRUE(first && second);
  // The weak pointer watches for deletion. The strong one is cleared below so that the test itself
  // does not keep the viewer alive; second stays held, which keeps the raw pointer kept valid to
  // the end.
  QWeakPointer<PacketViewer> firstWeak = first;
  StubViewer* kept = stub(second);
  first.clear();
  EXPECT_EQ(manager->viewCount(InertialView), 2u);
  {
    BrioDeviceRequester r(*control, id);
    ASSERT_TRUE(r.device()->gotoMeasurement());
  }
  ASSERT_TRUE(briotestWait([&] { return kept->counters.size() >= 3; }));
  QSignalSpy counts(manager.get(), &ViewManager::viewTypeCountChanged);
  ASSERT_TRUE(firstWeak.toStrongRef()->window()->close());
  drain();
  EXPECT_TRUE(firstWeak.isNull());  // deleted with its registry entry
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts[0][2].toUInt(), 1u);
  EXPECT_EQ(manager->viewCount(InertialView), 1u);
  ASSERT_NE(kept->window(), nullptr);
  EXPECT_TRUE(kept->isInitialized());
  // Three more packets than at this point prove that the remaining viewer is still connected;
  // three already recorded would not show that.
  const size_t seen = kept->counters.size();
  ASSERT_TRUE(briotestWait([&] { return kept->counters.size() >= seen + 3; }));
  // Both closed before delivery: one event removes both.
  manager->openView(InertialView, id);
  // Drops the 1->2 change just emitted by openView(), so the next signal counted comes from the
  // close.
  counts.clear();
  // Both viewers are closing when the event arrives, so the count falls from 2 to 0 in a single
  // signal and not in two steps.
  manager->closeViews(InertialView, id);
  drain();
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts[0][1].toUInt(), 2u);
  EXPECT_EQ(counts[0][2].toUInt(), 0u);
  // A second closing event of the pair only counts its operation down.
  QSignalSpy completed(manager.get(), qOverload<Operation::Type, ViewType>(&ViewManager::viewOperationCompleted));
  // There is no viewer left to remove, so no count signal may follow, but the pending operation
  // must still complete or the pair would stay in progress.
  manager->postClosingEvent(InertialView, id);
  counts.clear();
  drain();
  EXPECT_EQ(counts.count(), 0);
  EXPECT_EQ(completed.count(), 1);
}

// Covers the whole round trip of a window rectangle: the defaults, saving on close, the stored
// text form, restoring by another manager, and falling back when the stored values are unusable.
TEST_F(ViewsTest, GeometryIsSavedOnCloseAndRestored) {
  mdi->show();
  const ZvDeviceId& id = kIds[0];
  QSharedPointer<PacketViewer> v = manager->openView(InertialView, id);
  ASSERT_TRUE(v);
  PacketViewerWindow* window = v->window();
  ASSERT_NE(window, nullptr);
  const QString title = StubViewer::titleOf(InertialView, id);
  // Defaults; the sub-window carries the widget's title.
  EXPECT_EQ(window->pos(), QPoint(0, 0));
  EXPECT_EQ(window->size(), QSize(400, 400));
  EXPECT_EQ(window->windowTitle(), title);
  window->move(50, 60);
  window->resize(330, 250);
  v.clear();
  manager->closeViews(InertialView, id);
  drain();
  QSettings settings;
  // A shared title: the window, written second, wins.
  EXPECT_EQ(settings.value(title + "_pos").toPoint(), QPoint(50, 60));
  EXPECT_EQ(settings.value(title + "_size").toSize(), QSize(330, 250));
  // Another process reads the file next, so pending changes must be on disk first.
  settings.sync();

  // Read back by an independent INI reader.
  QProcess python;
  // Keys without a group are stored under General, percent-encoded. The script therefore decodes
  // the keys, switches off interpolation so that percent signs stay plain, and replaces
  // optionxform, which would otherwise turn keys to lower case.
  const QString script = QStringLiteral(
      "import configparser,sys,urllib.parse\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "for k,v in c['General'].items():\n"
      "  print(urllib.parse.unquote(k)+'='+v)\n");
  // With -c, the first argument after the script is sys.argv[1], here the path of the settings
  // file. The test needs python3 on the search path.
  python.start("python3", {"-c", script, settings.fileName()});
  ASSERT_TRUE(python.waitForFinished(30000));
  const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
  EXPECT_TRUE(lines.contains(title + "_pos=@Point(50 60)")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains(title + "_size=@Size(330 250)")) << lines.join('\n').toStdString();

  // A new manager restores them.
  makeManager();
  v = manager->openView(InertialView, id);
  ASSERT_TRUE(v && v->window());
  EXPECT_EQ(v->window()->pos(), QPoint(50, 60));
  EXPECT_EQ(v->window()->size(), QSize(330, 250));
  v.clear();
  manager->closeViews(std::set<ViewType>());
  drain();

  // Stored values that are no point or no size in range give the defaults.
  const QVariant bad[][2] = {{QString("junk"), QString("junk")},
                             {QSize(10, 10), QPoint(5, 5)},
                             {QPoint(1, 2), QSize(0, 300)},
                             {QPoint(1, 2), QSize(20000, 300)}};
  for (const auto& b : bad) {
    QSettings().setValue(title + "_pos", b[0]);
    QSettings().setValue(title + "_size", b[1]);
    v = manager->openView(InertialView, id);
    ASSERT_TRUE(v && v->window());
    // Position and size fall back separately: QPoint(1, 2) with QSize(0, 300) opens at (1, 2) with
    // the default 400 by 400.
    const bool posOk = b[0].type() == QVariant::Point;
    EXPECT_EQ(v->window()->pos(), posOk ? b[0].toPoint() : QPoint(0, 0));
    EXPECT_EQ(v->window()->size(), QSize(400, 400));
    v.clear();
    manager->closeViews(std::set<ViewType>());
    drain();
  }
}

// Two stubs at restored rectangles: each fill colour covers its own. Run under
// xvfb-run (QT_QPA_PLATFORM=xcb) for a real window; VIEWS_GRAB_PNG names a file that
// keeps the grab.
TEST_F(ViewsTest, GrabShowsEachStubAtItsRestoredRectangle) {
  // The rectangles must not overlap, or one window would hide part of the other's colour. The
  // first ends at x = 439 and the second begins at x = 500.
  const QRect rects[] = {QRect(20, 30, 420, 300), QRect(500, 200, 360, 380)};
  const ViewType types[] = {InertialView, StatusView};
  for (int i = 0; i < 2; ++i) {
    const QString title = StubViewer::titleOf(types[i], kIds[0]);
    // The geometry has to be stored before openView(), which reads it when it places the window.
    QSettings().setValue(title + "_pos", rects[i].topLeft());
    QSettings().setValue(title + "_size", rects[i].size());
  }
  mdi->show();
  // The area must be on screen before the grab, so that layout and painting have really taken
  // place.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  QSharedPointer<PacketViewer> views[2];
  for (int i = 0; i < 2; ++i) {
    views[i] = manager->openView(types[i], kIds[0]);
    ASSERT_TRUE(views[i] && views[i]->window());
    EXPECT_EQ(views[i]->window()->geometry(), rects[i]);
  }
  QTest::qWait(0);
  QCoreApplication::processEvents();
  const QImage image = mdi->viewport()->grab().toImage();
  if (!qgetenv("VIEWS_GRAB_PNG").isEmpty()) image.save(QString::fromLocal8Bit(qgetenv("VIEWS_GRAB_PNG")));
  for (int i = 0; i < 2; ++i) {
    QWidget* content = views[i]->getWidget();
    // Sub-window geometry is relative to the viewport, so the content is mapped into the same
    // coordinates as the rectangles and the grabbed image.
    const QRect inner(content->mapTo(mdi->viewport(), QPoint(0, 0)), content->size());
    EXPECT_TRUE(rects[i].contains(inner));
    // The content must fill more than three fifths of its rectangle, which leaves room for frame
    // and title bar. For 420 by 300 that is more than 75600 of 126000 pixels. Without this check a
    // tiny label would pass the colour test.
    EXPECT_GT(inner.width() * inner.height(), rects[i].width() * rects[i].height() * 3 / 5);
    int wrong = 0;
    // Samples every fourth pixel in both directions, which is enough to notice a covered or
    // unpainted region.
    for (int y = inner.top(); y <= inner.bottom(); y += 4)
      for (int x = inner.left(); x <= inner.right(); x += 4)
        if (QColor(image.pixel(x, y)) != StubViewer::colourOf(types[i])) ++wrong;
    EXPECT_EQ(wrong, 0) << i;
  }
  views[0].clear();
  views[1].clear();
}

// Calls the state handler directly, so no device has to go through a recording. Views are cleared
// on entering Recording and on leaving the flushing and finalizing states, but not on the steps
// that lead into them.
TEST_F(ViewsTest, RecordingStartAndStopClearTheViews) {
  QSharedPointer<PacketViewer> v = manager->openView(InertialView, kIds[0]);
  ASSERT_TRUE(v);
  using S = BrioDeviceState;
  struct Row {
    S::Type from, to;
    int clears;
  };
  const Row rows[] = {{S::StartingRecording, S::Recording, 1}, {S::Flushing, S::Measuring, 1},
                      {S::Measuring, S::StartingRecording, 0}, {S::Recording, S::Flushing, 0},
                      {S::FinalizingRecording, S::ConfigMode, 1}, {S::ConfigMode, S::Measuring, 0}};
  for (const Row& r : rows) {
    const int before = stub(v)->clears;
    // The handler takes the new state before the old one, the reverse of the order in the table.
    v->handleDeviceStateChanged(kIds[0], r.to, r.from);
    EXPECT_EQ(stub(v)->clears - before, r.clears) << r.from << "->" << r.to;
  }
}

// Adds a radio station on sim:3 beside the plain device on sim:0, so that padding can be compared
// between a radio unit and a device that is not one.
class UnitViewsTest : public ViewsTest {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0", "sim:3"}; }
  ZvDeviceId firstUnit() {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    // Takes the first child without checking, so the station must have at least one unit.
    return r.device()->childDeviceIds()[0];
  }
};

// Feeds packets straight into two viewers, one of a radio unit and one of the plain device.
// Padding is derived from the frame range, and only the unit's viewer may receive any.
TEST_F(UnitViewsTest, MissedFramesOfARadioUnitArePaddedOncePerLostFrame) {
  // The unit is not on the radio here, so opening its view depends on this setting.
  QSettings().setValue("logDockedKTcs", true);
  const ZvDeviceId unit = firstUnit();
  QSharedPointer<PacketViewer> v = manager->openView(InertialView, unit);
  QSharedPointer<PacketViewer> other = manager->openView(InertialView, briotestId(kSim0));
  ASSERT_TRUE(v && other);
  struct Row {
    int first, last;
    std::vector<unsigned long> pads;
  };
  // The padding is last - first - 1, counted modulo 65536. Range 8 to 12 loses frames 9, 10 and
  // 11, so 3; range 65535 to 1 loses frame 0, so 1. Equal ends must give nothing rather than a
  // huge number, and -1 stands for a packet without a range.
  const Row rows[] = {{5, 6, {}}, {6, 8, {1}}, {8, 12, {3}}, {65535, 1, {1}}, {7, 7, {}}, {-1, -1, {}}};
  for (const Row& r : rows) {
    for (auto& viewer : {v, other}) {
      stub(viewer)->pads.clear();
      stub(viewer)->counters.clear();
      viewer->packetReceived(packetWithRange(r.last, r.first, r.last));
      EXPECT_EQ(stub(viewer)->pads, viewer == v ? r.pads : std::vector<unsigned long>()) << r.first << " " << r.last;
      // The packet itself is processed once in every row, whether or not padding came before it.
      EXPECT_EQ(stub(viewer)->counters.size(), 1u);
    }
  }
  v.clear();
  other.clear();
}

// Runs the padding through the simulator: samples are dropped at chosen counters, and packets plus
// padding must still add up to one value per elapsed counter.
TEST_F(UnitViewsTest, EndToEndOneValuePerElapsedCounter) {
  const ZvDeviceId master = briotestId(kSim3);
  BrioDeviceRequester r(*control, master);
  ASSERT_TRUE(r.device()->enableRadio(11));
  const ZvDeviceId unit = firstUnit();
  ASSERT_TRUE(briotestWait([&] { return control->isDeviceWireless(unit); }, kArrivalMs));
  // Without the docked setting a unit on the radio is allowed.
  QSharedPointer<PacketViewer> v = manager->openView(InertialView, unit);
  ASSERT_TRUE(v);
  // The faults are set before measuring starts, so none of these counters can have gone by. The
  // three in a row at 20 to 22 form one gap, which is why the expected padding is 1, 3, 1.
  for (int counter : {10, 20, 21, 22, 40}) {
    const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
  }
  ASSERT_TRUE(r.device()->gotoMeasurement());
  StubViewer* s = stub(v);
  // A last counter of 50 or more lies beyond the final fault at 40, so a packet has arrived after
  // every gap and all the padding has been reported.
  ASSERT_TRUE(briotestWait([&] { return !s->counters.empty() && s->counters.back() >= 50; }, kArrivalMs));
  ASSERT_TRUE(r.device()->gotoConfig());
  const std::vector<int> counters = s->counters;
  ASSERT_FALSE(counters.empty());
  unsigned long values = 0;
  for (size_t i = 0; i < counters.size(); ++i) {
    const auto pad = s->padsBefore.find(i);
    // Each packet stands for itself plus the padding reported just before it. If the counters ran
    // from 0 to 50, 46 packets and 5 padded values would give the 51 that are expected.
    values += 1 + (pad == s->padsBefore.end() ? 0 : pad->second);
  }
  EXPECT_EQ(values, static_cast<unsigned long>(counters.back() - counters.front() + 1));
  EXPECT_EQ(s->pads, (std::vector<unsigned long>{1, 3, 1}));
  r.device()->disableRadio();
  v.clear();
}

// Losing a device must close its three views, one InertialView and two StatusView, and leave the
// four views of the other devices alone.
TEST_F(ViewsTest, PulledPortClosesItsViewsThroughOneEventEach) {
  manager->toggleViews(InertialView, true);
  manager->toggleViews(StatusView, true);
  manager->openView(StatusView, kIds[0]);
  // These pointers become null when the windows are deleted and do not prevent it, so they can be
  // polled below.
  std::vector<QPointer<PacketViewerWindow>> windows;
  std::vector<QWeakPointer<PacketViewer>> viewers;
  for (ViewType t : {InertialView, StatusView})
    for (const auto& v : manager->findViews(t, kIds[0])) {
      windows.emplace_back(v->window());
      viewers.emplace_back(v);
    }
  ASSERT_EQ(windows.size(), 3u);
  QSignalSpy started(manager.get(),
                     qOverload<Operation::Type, ViewType, const ZvDeviceId&>(&ViewManager::viewOperationStarted));
  std::vector<std::pair<ViewType, unsigned int>> countsAtEvent;
  const ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 0, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &pull));
  ASSERT_TRUE(briotestWait([&] {
    for (const auto& w : windows)
      if (w) return false;
    return true;
  }, kArrivalMs));
  // Each viewer posted one closing event; the counts are lowered only when delivered.
  ASSERT_TRUE(briotestWait([&] { return manager->viewCount(StatusView) == 2 && manager->viewCount(InertialView) == 2; }));
  int closes = 0;
  for (const auto& args : started)
    if (args[0].value<Operation::Type>() == Operation::Close) ++closes;
  EXPECT_EQ(closes, 2);  // one per pair; the pair's counter counts both events
  for (const auto& v : viewers) EXPECT_TRUE(v.isNull());
  EXPECT_EQ(mdi->subWindowList().size(), 4);
}

// Mixes opening, closing, clearing, deferred requests and partial event handling at random, then
// drains and checks that counts, registry, windows and live stubs all agree.
TEST_F(ViewsTest, SeededRandomSequencesLeaveCountsAndWindowsConsistent) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const ViewType types[] = {InertialView, StatusView, PressureView};
    // The output of mt19937 is fixed by the standard, so a seed replays the same choices
    // everywhere; a standard distribution would not promise that. The argument must be above zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 100; ++step) {
      const ViewType t = types[pick(3)];
      const ZvDeviceId& id = kIds[pick(3)];
      switch (pick(9)) {
        case 0: manager->openView(t, id); break;
        case 1: manager->toggleViews(t, pick(2) == 0); break;
        case 2: manager->closeViews(t, id); break;
        case 3: manager->closeAndReopenViews(t, id); break;
        case 4: manager->closeAndReopenViews(t); break;
        case 5: manager->clearViews(id); break;
        case 6: {
          // Closes a window directly, as a user would, without going through the manager. The list
          // is copied first because closing can change it.
          const QList<QMdiSubWindow*> windows = mdi->subWindowList();
          if (!windows.isEmpty()) windows[pick(windows.size())]->close();
          break;
        }
        // Asks for zero, one or two views, so the empty request is covered as well.
        case 7: manager->openViewsLater(t, id, static_cast<unsigned int>(pick(3))); break;
        // A single pass of the event loop lets queued events land between steps, so that later
        // steps meet half-finished closes.
        default: QCoreApplication::processEvents(); break;
      }
    }
    // Deferred work can queue more work, so the queue is drained several times before the state is
    // taken as settled.
    for (int i = 0; i < 10; ++i) drain();
    int live = 0;
    for (const ViewType t : types) {
      EXPECT_EQ(manager->viewCount(t), registered(t)) << t;
      if (const auto* devices = manager->lookup(t))
        for (const auto& entry : *devices)
          for (const auto& v : entry.second) {
            EXPECT_FALSE(v->isClosing());
            ASSERT_NE(v->window(), nullptr);
            EXPECT_TRUE(mdi->subWindowList().contains(v->window()));
            ++live;
          }
    }
    EXPECT_EQ(mdi->subWindowList().size(), live);
    EXPECT_EQ(StubViewer::alive, live);
    manager->closeViews(std::set<ViewType>());
    drain();
  }
}

// The main window.

class ViewsMainWindowTest : public ::testing::Test {
 protected:
  // The stored settings are cleared so that geometry and permissions left by other tests have no
  // influence. The update interval has to be written after that, or clear() would remove it.
  void SetUp() override {
    QSettings settings;
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);
    ZvSimulator_reset();
  }
  void TearDown() override { ZvSimulator_reset(); }
  // Waits for the start-up scan, as main() queues it.
  void scan(Orbiscope& window) {
    // The spy must exist before the scan starts, or an early signal would be missed. The signal's
    // first argument says whether the scan was aborted. A failed ASSERT here leaves only this
    // helper, not the calling test.
    QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
    window.doScanAllPorts();
    ASSERT_TRUE(finished.wait(kArrivalMs));
    ASSERT_FALSE(finished.first().first().toBool());
  }
};

// The first window aborts its scan and must leave its devices in configuration mode. It is
// destroyed at the end of its block, before a second window scans the same simulator to the end
// and measures.
TEST_F(ViewsMainWindowTest, CompletedScanStartsMeasurementAndAnAbortedOneDoesNot) {
  {
    Orbiscope window;
    QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
    window.doScanAllPorts();
    window.brioControl()->abortScanForHardware();
    ASSERT_TRUE(finished.wait(kArrivalMs));
    ASSERT_TRUE(finished.first().first().toBool());
    EXPECT_FALSE(window.deviceController()->isStartingMeasurement());
    for (const ZvDeviceId& id : toQList(window.brioControl()->mainDeviceIds())) {
      BrioDeviceRequester r(*window.brioControl(), id);
      EXPECT_EQ(r.device()->brioDeviceState(), BrioDeviceState::ConfigMode);
    }
  }
  Orbiscope window;
  scan(window);
  const ZvDeviceIdArray ids = window.brioControl()->mainDeviceIds();
  ASSERT_GE(ids.count(), 5u);
  for (const ZvDeviceId& id : toQList(ids)) {
    BrioDeviceRequester r(*window.brioControl(), id);
    EXPECT_TRUE(briotestWait([&] { return r.device()->brioDeviceState() == BrioDeviceState::Measuring; }, kArrivalMs))
        << std::hex << id.number;
  }
}

// Asks the manager about each type in turn and returns the permitted ones as plain numbers, which
// can be compared with literal sets.
std::set<int> allowedTypes(ViewManager& m, const ZvDeviceId& id) {
  std::set<int> out;
  for (int t = 0; t < kViewTypeCount; ++t)
    if (m.viewAllowed(id, ViewType(t))) out.insert(t);
  return out;
}

TEST_F(ViewsMainWindowTest, PermissionsAsTheMainWindowRegistersThem) {
  // A docked KTc as a main device beside the default world.
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig& ktc = w.devices[w.deviceCount++];
  // The new entry starts as a copy of the first device, so port and id must be set after this line
  // or the copy would overwrite them.
  ktc = w.devices[0];
  std::strncpy(ktc.port, "sim:9", sizeof ktc.port - 1);
  ktc.id = ZvDeviceId_make(0x00B40021, "KTc2-A1G2");
  // The changed world has to be in place before the window exists, because the scan finds devices
  // from it.
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  Orbiscope window;
  scan(window);
  ViewManager& m = *window.viewManager();
  // The types permitted for one device on its own. Written as numbers, the set also depends on the
  // order of the enumeration.
  const std::set<int> single{0, 1, 2, 3, 6, 10, 11, 12};
  std::set<int> every;
  for (int t = 0; t < kViewTypeCount; ++t) every.insert(t);
  EXPECT_EQ(allowedTypes(m, briotestId(kSim0)), single);
  for (const ZvDeviceId& id : toQList(window.brioControl()->mainDeviceIds()))
    if (id.number == 0x80000005) {
      EXPECT_EQ(allowedTypes(m, id), single);
    }
  EXPECT_EQ(allowedTypes(m, briotestId(kSim1)), every);
  EXPECT_EQ(allowedTypes(m, briotestId(kSim2)), single);
  EXPECT_EQ(allowedTypes(m, briotestId(kSim3)), (std::set<int>{10, 12}));
  const ZvDeviceId docked = ZvDeviceId_make(0x00B40021, "KTc2-A1G2");
  EXPECT_EQ(allowedTypes(m, docked), std::set<int>());
  // The same manager now answers differently, so the setting is read at the time of the query and
  // not just at start-up.
  QSettings().setValue("logDockedKTcs", true);
  EXPECT_EQ(allowedTypes(m, docked), single);
  // Switched off again so that the unit below is permitted because it is on the radio and not
  // because of this setting.
  QSettings().setValue("logDockedKTcs", false);
  // A unit on the radio.
  BrioDeviceRequester station(*window.brioControl(), briotestId(kSim3));
  // The completed scan has started measurement, so the station is brought back to configuration
  // mode before its radio is enabled.
  ASSERT_TRUE(station.device()->gotoConfig());
  ASSERT_TRUE(station.device()->enableRadio(11));
  const ZvDeviceId unit = station.device()->childDeviceIds()[0];
  ASSERT_TRUE(briotestWait([&] { return window.brioControl()->isDeviceWireless(unit); }, kArrivalMs));
  EXPECT_EQ(allowedTypes(m, unit), single);
  // No such device.
  EXPECT_EQ(allowedTypes(m, ZvDeviceId_make(0x02680999)), std::set<int>());
  station.device()->disableRadio();
}

// Checks the order of shutdown: the view windows must be gone by the time the control announces
// its closing, since viewers work with its devices.
TEST_F(ViewsMainWindowTest, ClosingTheWindowClosesTheViewsBeforeTheControl) {
  auto window = std::make_unique<Orbiscope>();
  scan(*window);
  installStubs(*window->viewManager());
  ViewManager::ViewerList list = window->viewManager()->toggleViews(InertialView, true);
  ASSERT_GE(list.size(), 4);
  std::vector<QPointer<PacketViewerWindow>> windows;
  for (const auto& v : list) windows.emplace_back(v->window());
  // The value -1 means the signal has not arrived. The final check for 0 therefore fails both when
  // a window was still open and when aboutToClose was never emitted.
  int stillOpen = -1;
  QObject::connect(window->brioControl(), &BrioControl::aboutToClose, [&] {
    stillOpen = 0;
    for (const auto& w : windows) stillOpen += w ? 1 : 0;
  });
  QWeakPointer<PacketViewer> weak = list.first();
  // Drops the test's own references, so that weak shows whether closing the window releases the
  // viewers.
  list.clear();
  window->close();
  // Nothing is drained after close(), so the views and the view manager must be gone when that
  // call returns.
  EXPECT_EQ(stillOpen, 0);
  EXPECT_TRUE(weak.isNull());
  EXPECT_EQ(window->viewManager(), nullptr);
  window.reset();
  // This fixture does not share the stub count check of the other one, so it is made here, after
  // the window has been destroyed.
  EXPECT_EQ(StubViewer::alive, 0);
}

}  // namespace
