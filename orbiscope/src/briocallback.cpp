/*
 * Carries callbacks from the interface's thread to the thread of the object. The relay's table
 * receives a call, checks under its mutex that a target is attached and the device is wanted, and
 * calls the matching on... function, which copies the arguments into an event and posts it. Later
 * event() picks the event apart by type and calls a handle... function or emits a signal directly.
 * Two paths avoid the queue: deliverPackets() hands packets over at once, and
 * onRestoreCommunication() emits on the calling thread.
 */
#include "briocallback.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "stringoutputparser.h"

StringOutputPacketSource::~StringOutputPacketSource() = default;

namespace {

// The string-output parser of the message codecs behind the hook.
class NmeaPacketSource : public StringOutputPacketSource {
 public:
  ZvDataPacket parseData(const ZvByteArray& block) override { return m_parser.parseData(block); }

 private:
  nmea::StringOutputParser m_parser;
};

// Posts and deliveries of events meet on this counter: every post is a release and
// every delivery starts with an acquire, so the hand-over of an event and its contents
// between threads is visible also to tools that do not see the event queue's own lock.
std::atomic<unsigned> s_postedEvents{0};

struct BrioEvent : QEvent {
  explicit BrioEvent(QEvent::Type t) : QEvent(t) {}
};

// One packet, or a run of packets (then packet is empty) handed on in their order.
struct PacketEvent : BrioEvent {
  explicit PacketEvent(const ZvDataPacket& p) : BrioEvent(BrioCallback::packetEventType()), packet(p) {}
  ZvDataPacket packet;
};

struct StateEvent : BrioEvent {
  StateEvent(const ZvDeviceId& i, ZvDeviceState n, ZvDeviceState o)
      : BrioEvent(BrioCallback::stateEventType()), id(i), newState(n), oldState(o) {}
  ZvDeviceId id;
  ZvDeviceState newState, oldState;
};

enum MessageKind { Sent, Received, NonData, Detected };

// The kind Detected fills protocol and bytes, the other kinds fill message; fields not filled keep
// their defaults.
struct MessageEvent : BrioEvent {
  MessageEvent(int k, const ZvDeviceId& i) : BrioEvent(BrioCallback::messageEventType()), kind(k), id(i) {}
  int kind;
  ZvDeviceId id;
  ZvMessage message;
  ZvProtocolType protocol = ZV_PROTOCOL_BINARY;
  ZvByteArray bytes;
};

// Serves both progress and errors: isError tells event() whether to read result or the current,
// total and identifier fields.
struct ProgressEvent : BrioEvent {
  explicit ProgressEvent(const ZvDeviceId& i) : BrioEvent(BrioCallback::progressEventType()), id(i) {}
  ZvDeviceId id;
  bool isError = false;
  ZvResultValue result = ZV_RESULT_OK;
  int current = 0, total = 0;
  QString identifier;
};

enum UnitKind { UnitConnected, UnitDisconnected, UnitRejected, UnitBattery };

// Carries a snapshot taken during the callback, so that receivers need not reach for the device
// later.
struct UnitEvent : BrioEvent {
  UnitEvent(const KtcInfo& i, int k) : BrioEvent(BrioCallback::unitEventType()), info(i), kind(k) {}
  KtcInfo info;
  int kind;
};

// A null device gives the id made from 0, so an event can be built for it all the same.
ZvDeviceId idOf(const ZvDevice* d) { return d ? ZvDevice_deviceId(d) : ZvDeviceId_make(0); }

QEvent::Type registeredType() { return static_cast<QEvent::Type>(QEvent::registerEventType()); }

}  // namespace

// The table registered with the interface. It outlives its object when needed (see
// BrioControl), and forwards only while attached.
class BrioCallbackRelay : public ZvCallback {
 public:
  explicit BrioCallbackRelay(BrioCallback* target) : m_target(target) {}
  // Taking the mutex waits for an entry being forwarded; after that forward() finds no target and
  // returns.
  void detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
  }
  void setSource(const ZvDevice* d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = d;
  }

  void onDeviceStateChanged(ZvDevice* d, ZvDeviceState n, ZvDeviceState o) override {
    forward(d, [&](BrioCallback* t) { t->onDeviceStateChanged(d, n, o); });
  }
  void onLiveDataAvailable(ZvDevice* d, const ZvDataPacket* p) override {
    forward(d, [&](BrioCallback* t) { t->onLiveDataAvailable(d, p); });
  }
  void onProgressUpdated(ZvDevice* d, int c, int n, const ZvString* s) override {
    forward(d, [&](BrioCallback* t) { t->onProgressUpdated(d, c, n, s); });
  }
  void onConnectivityChanged(ZvDevice* d, ZvConnectivityState s) override {
    forward(d, [&](BrioCallback* t) { t->onConnectivityChanged(d, s); });
  }
  void onInfoResponse(ZvDevice* d, ZvInfoRequest r) override {
    forward(d, [&](BrioCallback* t) { t->onInfoResponse(d, r); });
  }
  void onError(ZvDevice* d, ZvResultValue r) override {
    forward(d, [&](BrioCallback* t) { t->onError(d, r); });
  }
  void onNonDataMessage(ZvDevice* d, const ZvMessage* m) override {
    forward(d, [&](BrioCallback* t) { t->onMessage(NonData, d, m); });
  }
  void onMessageDetected(ZvDevice* d, ZvProtocolType p, const ZvByteArray* b) override {
    forward(d, [&](BrioCallback* t) { t->onMessageDetected(d, p, b); });
  }
  void onMessageReceivedFromDevice(ZvDevice* d, const ZvMessage* m) override {
    forward(d, [&](BrioCallback* t) { t->onMessage(Received, d, m); });
  }
  void onMessageSentToDevice(ZvDevice* d, const ZvMessage* m) override {
    forward(d, [&](BrioCallback* t) { t->onMessage(Sent, d, m); });
  }
  void onRestoreCommunication(const ZvString* p, ZvResultValue r) override {
    forward(nullptr, [&](BrioCallback* t) { t->onRestoreCommunication(p, r); });
  }

 private:
  // The mutex stays locked while f runs, which is what lets detach() promise that no call is still
  // under way. It is not recursive, so nothing reached from f on the same thread may call detach()
  // or setSource().
  template <typename F>
  void forward(const ZvDevice* d, F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_target) return;
    // Entries without a device, such as the restore result, pass whatever the source is set to.
    if (m_source && d && d != m_source) return;
    f(m_target);
  }

  std::mutex m_mutex;  // held while an entry is forwarded
  BrioCallback* m_target;
  const ZvDevice* m_source = nullptr;
};

// Each of these functions needs a static of its own: the number is drawn at the first call and
// then stays the same for the whole process. A shared static would give all five events one type.
QEvent::Type BrioCallback::packetEventType() {
  static const QEvent::Type t = registeredType();
  return t;
}
QEvent::Type BrioCallback::stateEventType() {
  static const QEvent::Type t = registeredType();
  return t;
}
QEvent::Type BrioCallback::messageEventType() {
  static const QEvent::Type t = registeredType();
  return t;
}
QEvent::Type BrioCallback::progressEventType() {
  static const QEvent::Type t = registeredType();
  return t;
}
QEvent::Type BrioCallback::unitEventType() {
  static const QEvent::Type t = registeredType();
  return t;
}

// The relay points at this object from the start, but no entry arrives until callbackTable() has
// been registered, which BrioControl does as the last step of its constructor.
BrioCallback::BrioCallback(QObject* parent)
    : QObject(parent), m_relay(std::make_shared<BrioCallbackRelay>(this)), m_stringOutput(new NmeaPacketSource) {
  // Registered once: each registration by name normalises it under the type registry's lock.
  static const bool registered = [] {
    qRegisterMetaType<ZvResultValue>("ZvResultValue");
    qRegisterMetaType<ZvDeviceId>("ZvDeviceId");
    qRegisterMetaType<ZvDataPacket>("ZvDataPacket");
    qRegisterMetaType<ZvMessage>("ZvMessage");
    qRegisterMetaType<ZvByteArray>("ZvByteArray");
    qRegisterMetaType<ZvProtocolType>("ZvProtocolType");
    qRegisterMetaType<KtcInfo>("KtcInfo");
    qRegisterMetaType<BrioDeviceState::Type>("BrioDeviceState::Type");
    return true;
  }();
  Q_UNUSED(registered);
  // The event types exist before the first callback can arrive.
  packetEventType();
  stateEventType();
  messageEventType();
  progressEventType();
  unitEventType();
}

// By the time this runs, the overrides of a derived class are gone. A derived class that handles
// callbacks therefore detaches in its own destructor, as BrioControl does; the second detach here
// then changes nothing.
BrioCallback::~BrioCallback() { detachCallbacks(); }

ZvCallbackPlainC* BrioCallback::callbackTable() { return m_relay->callbackTable(); }

std::shared_ptr<BrioCallbackRelay> BrioCallback::detachCallbacks() {
  m_relay->detach();
  return m_relay;
}

void BrioCallback::setCallbackSource(const ZvDevice* device) { m_relay->setSource(device); }

void BrioCallback::publishPostedEvent() { s_postedEvents.fetch_add(1, std::memory_order_release); }

void BrioCallback::acquirePostedEvents() { (void)s_postedEvents.load(std::memory_order_acquire); }

// The event must be completely filled in before this call: the release covers only earlier writes,
// and once posted the event belongs to the queue, which may already have delivered and deleted it.
void BrioCallback::postToSelf(QEvent* e) {
  publishPostedEvent();
  QCoreApplication::postEvent(this, e);
}

void BrioCallback::processPacket(const ZvDataPacket& packet) { postToSelf(new PacketEvent(packet)); }

void BrioCallback::deliverPackets(std::vector<ZvDataPacket>&& packets) {
  // A receiver may delete this object during handlePacket, so alive is tested before any further
  // member is touched. The packets belong to the caller and outlast that.
  const QPointer<BrioCallback> alive(this);
  for (const ZvDataPacket& packet : packets) {
    handlePacket(packet);
    if (!alive) return;
  }
  // Ticks that pile up before delivery each fetch into a run of their own: a kept run
  // per tick spares their allocations the next time.
  if (!packets.empty() && m_sparePackets + packets.size() <= kSparePackets) {
    // Counted before the move, which leaves packets empty. With 8000 packets kept, a run of 192
    // just fits under the limit of 8192, while one of 200 is not kept and stays with the caller.
    m_sparePackets += packets.size();
    m_spareRuns.push_back(std::move(packets));
  }
}

std::vector<ZvDataPacket> BrioCallback::takeSpareRun() {
  if (m_spareRuns.empty()) return {};
  std::vector<ZvDataPacket> run = std::move(m_spareRuns.back());
  m_spareRuns.pop_back();
  // Lowers the count by what deliverPackets() added for this run. The run still holds its old
  // packets, which the caller has to overwrite or drop.
  m_sparePackets -= run.size();
  return run;
}

void BrioCallback::onDeviceStateChanged(ZvDevice* device, ZvDeviceState newState, ZvDeviceState oldState) {
  postToSelf(new StateEvent(idOf(device), newState, oldState));
}

void BrioCallback::onLiveDataAvailable(ZvDevice* device, const ZvDataPacket* packet) {
  // Packets of a device that is reading from a file are not posted from here. A null device
  // passes, a null packet does not.
  if (!packet || (device && ZvDevice_isReadingFromFile(device))) return;
  postToSelf(new PacketEvent(*packet));
}

void BrioCallback::onProgressUpdated(ZvDevice* device, int current, int total, const ZvString* identifier) {
  auto* e = new ProgressEvent(idOf(device));
  e->current = current;
  e->total = total;
  if (identifier) e->identifier = QString::fromUtf8(identifier->c_str());
  postToSelf(e);
}

// Only the three states listed become events; others end here without one.
void BrioCallback::onConnectivityChanged(ZvDevice* device, ZvConnectivityState state) {
  int kind;
  switch (state) {
    case ZV_CONNECTIVITY_WIRELESS: kind = UnitConnected; break;
    case ZV_CONNECTIVITY_DISCONNECTED: kind = UnitDisconnected; break;
    case ZV_CONNECTIVITY_REJECTED: kind = UnitRejected; break;
    default: return;
  }
  KtcInfo info = KtcInfo::fromDevice(device);
  // The reported state replaces what fromDevice read, so that info and kind agree even if the
  // device has moved on.
  info.connectivityState = state;
  postToSelf(new UnitEvent(info, kind));
}

void BrioCallback::onInfoResponse(ZvDevice* device, ZvInfoRequest request) {
  // Answers to other requests are not passed on.
  if (request != ZV_INFO_BATTERY_LEVEL) return;
  postToSelf(new UnitEvent(KtcInfo::fromDevice(device), UnitBattery));
}

void BrioCallback::onError(ZvDevice* device, ZvResultValue result) {
  auto* e = new ProgressEvent(idOf(device));
  e->isError = true;
  e->result = result;
  postToSelf(e);
}

void BrioCallback::onMessage(int kind, ZvDevice* device, const ZvMessage* message) {
  auto* e = new MessageEvent(kind, idOf(device));
  if (message) e->message = *message;
  postToSelf(e);
}

void BrioCallback::onMessageDetected(ZvDevice* device, ZvProtocolType protocol, const ZvByteArray* bytes) {
  auto* e = new MessageEvent(Detected, idOf(device));
  e->protocol = protocol;
  if (bytes) e->bytes = *bytes;
  postToSelf(e);
}

// Runs its receivers on the interface's thread with the relay's mutex held, so a directly
// connected slot must not detach or destroy this object. A null port gives a null string.
void BrioCallback::onRestoreCommunication(const ZvString* port, ZvResultValue result) {
  emit restoreCommunicationResult(port ? QString::fromUtf8(port->c_str()) : QString(), result);
}

void BrioCallback::handleDeviceState(const ZvDeviceId& id, ZvDeviceState newState, ZvDeviceState oldState) {
  emit deviceStateChange(id, BrioDeviceState::fromDeviceState(newState), BrioDeviceState::fromDeviceState(oldState));
}

// Progress is dropped by default; BrioControl overrides this to pass some of it on.
void BrioCallback::handleProgress(const ZvDeviceId&, int, int, const QString&) {}

void BrioCallback::handleError(const ZvDeviceId& id, ZvResultValue result) { emit error(id, result); }

void BrioCallback::handleUnitEvent(const KtcInfo& info, int kind) {
  switch (kind) {
    case UnitConnected: emit ktcConnected(info); break;
    case UnitDisconnected: emit ktcDisconnected(info); break;
    case UnitRejected: emit ktcRejected(info); break;
    case UnitBattery: emit batteryLevelChanged(info); break;
    default: break;
  }
}

// Posted packets, delivered runs and parsed string output all come through here, so one override
// sees them all.
void BrioCallback::handlePacket(const ZvDataPacket& packet) { emit postProcessed(packet); }

// The types are numbers drawn at run time, hence a chain of comparisons and not a switch. Events
// of other types go on to QObject, which needs them for its own work, such as queued slots and
// deferred deletion.
bool BrioCallback::event(QEvent* e) {
  acquirePostedEvents();
  const QEvent::Type t = e->type();
  if (t == packetEventType()) {
    handlePacket(static_cast<PacketEvent*>(e)->packet);
  } else if (t == stateEventType()) {
    auto* s = static_cast<StateEvent*>(e);
    handleDeviceState(s->id, s->newState, s->oldState);
  } else if (t == messageEventType()) {
    auto* m = static_cast<MessageEvent*>(e);
    switch (m->kind) {
      case Sent: emit messageSentToDevice(m->id, m->message); break;
      case Received: emit messageReceivedFromDevice(m->id, m->message); break;
      case NonData: emit nonDataMessage(m->id, m->message); break;
      default:
        emit messageDetected(m->id, m->protocol, m->bytes);
        // String output comes out twice: first as the raw bytes in messageDetected, then as the
        // parsed packet in postProcessed.
        if (m->protocol == ZV_PROTOCOL_STRING && m_stringOutput) handlePacket(m_stringOutput->parseData(m->bytes));
        break;
    }
  } else if (t == progressEventType()) {
    auto* p = static_cast<ProgressEvent*>(e);
    if (p->isError) handleError(p->id, p->result);
    else handleProgress(p->id, p->current, p->total, p->identifier);
  } else if (t == unitEventType()) {
    auto* u = static_cast<UnitEvent*>(e);
    handleUnitEvent(u->info, u->kind);
  } else {
    return QObject::event(e);
  }
  return true;
}
