// The bridge between the wizard and the mapping library: owns the library session,
// receives its callbacks on the library's threads, posts each as an event owning copies
// of its arguments to itself, and turns it into a signal on the main thread.
#pragma once

#include <QEvent>
#include <QHash>
#include <QMetaType>
#include <QObject>

#include "ortivo.h"

// The program's one event type of the bridge (registered at start-up).
extern const QEvent::Type ORVEVENTTYPE;

class OrvEvent : public QEvent {
 public:
  explicit OrvEvent(int kind) : QEvent(ORVEVENTTYPE), m_kind(kind) { accept(); }
  int orvEventType() const noexcept { return m_kind; }

 private:
  int m_kind;
};

class ScanDoneEvent : public OrvEvent {
 public:
  explicit ScanDoneEvent(const ZvDeviceIdArray& ids) : OrvEvent(0), devices(ids) {}
  ZvDeviceIdArray devices;
};

class OrvDoneEvent : public OrvEvent {
 public:
  OrvDoneEvent(const ZvDeviceId& id, ZvOrvResultValue grade) : OrvEvent(1), device(id), result(grade) {}
  ZvDeviceId device;
  ZvOrvResultValue result;
};

class OrvErrorEvent : public OrvEvent {
 public:
  OrvErrorEvent(const ZvDeviceId& id, ZvResultValue code, const ZvString& text)
      : OrvEvent(2), device(id), error(code), description(text) {}
  ZvDeviceId device;
  ZvResultValue error;
  ZvString description;
};

// Owns its packet copies (one per device number).
class AllLiveDataEvent : public OrvEvent {
 public:
  explicit AllLiveDataEvent(const ZvDeviceIdArray& ids) : OrvEvent(3), devices(ids) {}
  ~AllLiveDataEvent() override { qDeleteAll(packets); }
  AllLiveDataEvent(const AllLiveDataEvent&) = delete;
  AllLiveDataEvent& operator=(const AllLiveDataEvent&) = delete;
  ZvDeviceIdArray devices;
  QHash<unsigned long, ZvDataPacket*> packets;
};

typedef QHash<unsigned long, ZvDataPacket*> OrvPacketHash;
Q_DECLARE_METATYPE(ZvDeviceIdArray)
Q_DECLARE_METATYPE(ZvDeviceId)
Q_DECLARE_METATYPE(ZvString)
Q_DECLARE_METATYPE(OrvPacketHash)

class OrvControl : public QObject, public ZvOrvCallback {
  Q_OBJECT

 public:
  explicit OrvControl(QObject* parent = nullptr);
  ~OrvControl() override;

  ZvVersion version() const;
  // Null when the library could not create a session.
  ZvOrv* handle() const noexcept { return m_handle; }

  bool event(QEvent* e) override;

  // Library threads: copy and post.
  void onScanDone(const ZvDeviceIdArray* devices) override;
  void onOrvDone(ZvDeviceId device, ZvOrvResultValue result) override;
  void onOrvError(ZvDeviceId device, ZvResultValue error, const ZvString* description) override;
  void onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) override;

 signals:
  void scanDone(ZvDeviceIdArray devices);
  void orvDone(ZvDeviceId device, ZvOrvResultValue result);
  void error(ZvDeviceId device, ZvResultValue error, ZvString description);
  // The packets live while the signal is delivered.
  void allLiveDataAvailable(ZvDeviceIdArray devices, OrvPacketHash packets);

 protected:
  virtual bool orvEvent(OrvEvent* e);
  virtual void errorEvent(OrvErrorEvent* e);
  virtual void scanDoneEvent(ScanDoneEvent* e);
  virtual void orvDoneEvent(OrvDoneEvent* e);
  virtual void allLiveDataEvent(AllLiveDataEvent* e);

 private:
  ZvOrv* m_handle;
};
