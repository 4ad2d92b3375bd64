// The callback object of the device access layer: receives the device programming
// interface's callbacks on the interface's thread, copies what they carry into posted
// events and turns those into Qt signals on the thread the object lives in (the GUI
// thread).
#pragma once

#include <QEvent>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "briodevicestate.h"
#include "ktcinfo.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

Q_DECLARE_METATYPE(ZvDeviceId)
Q_DECLARE_METATYPE(ZvDataPacket)
Q_DECLARE_METATYPE(ZvMessage)
Q_DECLARE_METATYPE(ZvByteArray)

// Turns one block of string-output bytes into a data packet (empty when the block holds
// no known sentence).
class StringOutputPacketSource {
 public:
  virtual ~StringOutputPacketSource();
  virtual ZvDataPacket parseData(const ZvByteArray& block) = 0;
};

class BrioCallbackRelay;

class BrioCallback : public QObject {
  Q_OBJECT

 public:
  explicit BrioCallback(QObject* parent = nullptr);
  ~BrioCallback() override;

  // The table to register with the interface. Its entries stop reaching this object
  // once detachCallbacks() has returned.
  ZvCallbackPlainC* callbackTable();

  // Posts a copy of the packet to this object; it comes out as postProcessed.
  virtual void processPacket(const ZvDataPacket& packet);
  // Hands the packets to this object's handlers now, as postProcessed, one by one, in
  // order, as a delivered packet event does; on this object's thread. A receiver may
  // delete this object part-way.
  void deliverPackets(std::vector<ZvDataPacket>&& packets);
  // A delivered run for the next run to fetch into (the storage of its packets is
  // reused), the last one kept first; empty when none is kept. On this object's thread.
  std::vector<ZvDataPacket> takeSpareRun();
  // Delivered runs are kept for reuse up to this many packets in all.
  static constexpr size_t kSparePackets = 8192;

  // The five event types this object posts to itself.
  static QEvent::Type packetEventType();
  static QEvent::Type stateEventType();
  static QEvent::Type messageEventType();
  static QEvent::Type progressEventType();
  static QEvent::Type unitEventType();

 signals:
  void postProcessed(const ZvDataPacket& packet);
  void deviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);
  void error(ZvDeviceId id, ZvResultValue result);
  void ktcConnected(KtcInfo info);
  void ktcDisconnected(KtcInfo info);
  void ktcRejected(KtcInfo info);
  void batteryLevelChanged(KtcInfo info);
  void messageSentToDevice(ZvDeviceId id, ZvMessage message);
  void messageReceivedFromDevice(ZvDeviceId id, ZvMessage message);
  void nonDataMessage(ZvDeviceId id, ZvMessage message);
  void messageDetected(ZvDeviceId id, ZvProtocolType protocol, ZvByteArray bytes);
  // Emitted directly on the interface's thread.
  void restoreCommunicationResult(const QString& port, ZvResultValue result);

 protected:
  friend class BrioCallbackRelay;

  // Interface thread. The defaults post an event to this object.
  virtual void onDeviceStateChanged(ZvDevice* device, ZvDeviceState newState, ZvDeviceState oldState);
  virtual void onLiveDataAvailable(ZvDevice* device, const ZvDataPacket* packet);
  virtual void onProgressUpdated(ZvDevice* device, int current, int total, const ZvString* identifier);
  virtual void onConnectivityChanged(ZvDevice* device, ZvConnectivityState state);
  virtual void onInfoResponse(ZvDevice* device, ZvInfoRequest request);
  virtual void onError(ZvDevice* device, ZvResultValue result);
  virtual void onMessage(int kind, ZvDevice* device, const ZvMessage* message);
  virtual void onMessageDetected(ZvDevice* device, ZvProtocolType protocol, const ZvByteArray* bytes);
  virtual void onRestoreCommunication(const ZvString* port, ZvResultValue result);

  // GUI thread.
  virtual void handleDeviceState(const ZvDeviceId& id, ZvDeviceState newState, ZvDeviceState oldState);
  virtual void handleProgress(const ZvDeviceId& id, int current, int total, const QString& identifier);
  virtual void handleError(const ZvDeviceId& id, ZvResultValue result);
  virtual void handleUnitEvent(const KtcInfo& info, int kind);
  virtual void handlePacket(const ZvDataPacket& packet);

  bool event(QEvent* e) override;

  // Entries of the table stop reaching this object; waits for one under way. The relay
  // is handed back: its table must stay alive while the interface may still call it.
  std::shared_ptr<BrioCallbackRelay> detachCallbacks();
  // Entries of other devices than this one are ignored (null: all devices).
  void setCallbackSource(const ZvDevice* device);

  void postToSelf(QEvent* e);
  // Called before an event is posted to an object of this layer from another thread,
  // and at the start of each delivery.
  static void publishPostedEvent();
  static void acquirePostedEvents();

 private:
  std::shared_ptr<BrioCallbackRelay> m_relay;
  std::unique_ptr<StringOutputPacketSource> m_stringOutput;
  // Delivered runs kept for takeSpareRun, and the packets they hold.
  std::vector<std::vector<ZvDataPacket>> m_spareRuns;
  size_t m_sparePackets = 0;
};
