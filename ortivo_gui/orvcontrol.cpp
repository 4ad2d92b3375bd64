/*
 * Moves results from the library's threads to the thread this object lives in. Each callback
 * copies its arguments into a heap event and posts it to the object itself; the Qt event loop
 * later hands it to event(), which picks a handler by kind number, and the handler emits the
 * matching signal. The session handle is created and released with the object.
 */
#include "orvcontrol.h"

#include <QCoreApplication>

// Reserved at run time so it cannot clash with another registered type; event() recognises the
// bridge's events by this value alone.
const QEvent::Type ORVEVENTTYPE = static_cast<QEvent::Type>(QEvent::registerEventType());

OrvControl::OrvControl(QObject* parent) : QObject(parent), m_handle(nullptr) {
  // Queued connections look argument types up by name, so the names are registered before the
  // session can report anything.
  qRegisterMetaType<ZvDeviceIdArray>("ZvDeviceIdArray");
  qRegisterMetaType<ZvDeviceId>("ZvDeviceId");
  qRegisterMetaType<ZvString>("ZvString");
  qRegisterMetaType<OrvPacketHash>("OrvPacketHash");
  qRegisterMetaType<ZvOrvResultValue>("ZvOrvResultValue");
  qRegisterMetaType<ZvResultValue>("ZvResultValue");
  m_handle = ZvOrv_construct();
  if (m_handle) ZvOrv_addCallbackHandler(m_handle, this, 1);
}

OrvControl::~OrvControl() {
  if (m_handle) {
    // After this no callback arrives; the destruction waits for the session's tasks.
    ZvOrv_removeCallbackHandler(m_handle, this, 1);
    ZvOrv_destruct(m_handle);
    m_handle = nullptr;
  }
}

ZvVersion OrvControl::version() const {
  ZvVersion v;
  ZvOrv_version(&v);
  return v;
}

// The cast relies on ORVEVENTTYPE being used for OrvEvent subclasses only. Their constructor
// accepts the event, so this returns true unless a handler ignores it.
bool OrvControl::event(QEvent* e) {
  if (e->type() != ORVEVENTTYPE) return QObject::event(e);
  OrvEvent* orv = static_cast<OrvEvent*>(e);
  orvEvent(orv);
  return orv->isAccepted();
}

bool OrvControl::orvEvent(OrvEvent* e) {
  switch (e->orvEventType()) {
    // These numbers must match the ones the event constructors pass to OrvEvent.
    case 0: scanDoneEvent(static_cast<ScanDoneEvent*>(e)); break;
    case 1: orvDoneEvent(static_cast<OrvDoneEvent*>(e)); break;
    case 2: errorEvent(static_cast<OrvErrorEvent*>(e)); break;
    case 3: allLiveDataEvent(static_cast<AllLiveDataEvent*>(e)); break;
    default: break;
  }
  return e->isAccepted();
}

void OrvControl::errorEvent(OrvErrorEvent* e) { emit error(e->device, e->error, e->description); }

void OrvControl::scanDoneEvent(ScanDoneEvent* e) { emit scanDone(e->devices); }

void OrvControl::orvDoneEvent(OrvDoneEvent* e) { emit orvDone(e->device, e->result); }

// The hash copies pointers, not packets, and the event deletes the packets after delivery, so a
// receiver that keeps one must copy it during the call.
void OrvControl::allLiveDataEvent(AllLiveDataEvent* e) { emit allLiveDataAvailable(e->devices, e->packets); }

void OrvControl::onScanDone(const ZvDeviceIdArray* devices) {
  // A null list still produces a scanDone signal, with an empty array. The event must be on the
  // heap because postEvent takes ownership of it.
  QCoreApplication::postEvent(this, new ScanDoneEvent(devices ? *devices : ZvDeviceIdArray()));
}

void OrvControl::onOrvDone(ZvDeviceId device, ZvOrvResultValue result) {
  QCoreApplication::postEvent(this, new OrvDoneEvent(device, result));
}

void OrvControl::onOrvError(ZvDeviceId device, ZvResultValue code, const ZvString* description) {
  QCoreApplication::postEvent(this, new OrvErrorEvent(device, code, description ? *description : ZvString()));
}

void OrvControl::onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) {
  AllLiveDataEvent* e = new AllLiveDataEvent(devices ? *devices : ZvDeviceIdArray());
  // One packet per id is expected; arrays of other lengths give the shorter one, null
  // packets are skipped and a repeated id keeps its last packet.
  const ZvSize n = devices && packets ? std::min(devices->count(), packets->count()) : 0;
  for (ZvSize i = 0; i < n; ++i) {
    const ZvDataPacket* p = (*packets)[i];
    if (!p) continue;
    const unsigned long key = static_cast<unsigned long>((*devices)[i].number);
    // Frees the earlier copy before the insert replaces its pointer. Numbers 7, 9, 7 leave two
    // packets, the third one under 7, while the device list keeps three entries.
    delete e->packets.value(key, nullptr);
    e->packets.insert(key, new ZvDataPacket(*p));
  }
  QCoreApplication::postEvent(this, e);
}
