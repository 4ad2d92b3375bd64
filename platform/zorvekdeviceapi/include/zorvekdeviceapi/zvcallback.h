// The callback table of the device programming interface and its class form.
//
// Every entry takes the table's address first; a null entry is skipped. Entries come
// on the control's dispatcher thread, never while a lock of the interface is held.
#pragma once

#include "zorvekdeviceapi/zvdeviceapi.h"

// A table of plain function pointers. There is no separate context argument: a handler gets the
// table's own address back and has to find its object from that, as ZvCallbackTable does with its
// owner field. The order of the entries is the memory layout, so moving or inserting one means
// that code on both sides of the interface must be built again.
struct ZvCallbackPlainC {
  // The new state comes before the old one. Both have the same type, so a swapped pair would still
  // compile.
  void (*m_onDeviceStateChanged)(ZvCallbackPlainC* cb, ZvDevice* dev, ZvDeviceState newState,
                                 ZvDeviceState oldState);
  void (*m_onLiveDataAvailable)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvDataPacket* packet);
  // count missing packets, packet counters first to last.
  void (*m_onMissedPackets)(ZvCallbackPlainC* cb, ZvDevice* dev, int count, int first, int last);
  void (*m_onWakeupReceived)(ZvCallbackPlainC* cb, ZvDevice* dev);
  void (*m_onProgressUpdated)(ZvCallbackPlainC* cb, ZvDevice* dev, int current, int total,
                              const ZvString* identifier);
  void (*m_onWriteMessageToLogFile)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvString* message);
  void (*m_onBufferedDataAvailable)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvDataPacket* packet);
  void (*m_onConnectivityChanged)(ZvCallbackPlainC* cb, ZvDevice* dev, ZvConnectivityState state);
  void (*m_onInfoResponse)(ZvCallbackPlainC* cb, ZvDevice* dev, ZvInfoRequest request);
  void (*m_onError)(ZvCallbackPlainC* cb, ZvDevice* dev, ZvResultValue result);
  void (*m_onNonDataMessage)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvMessage* message);
  void (*m_onMessageDetected)(ZvCallbackPlainC* cb, ZvDevice* dev, ZvProtocolType protocol,
                              const ZvByteArray* bytes);
  void (*m_onMessageReceivedFromDevice)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvMessage* message);
  void (*m_onMessageSentToDevice)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvMessage* message);
  // The entries for several devices pass an array of devices and an array of packets where the
  // others pass one device and one packet.
  void (*m_onAllLiveDataAvailable)(ZvCallbackPlainC* cb, ZvDevicePtrArray* devices,
                                   const ZvDataPacketPtrArray* packets);
  void (*m_onAllBufferedDataAvailable)(ZvCallbackPlainC* cb, ZvDevicePtrArray* devices,
                                       const ZvDataPacketPtrArray* packets);
  void (*m_onDataUnavailable)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvDataPacket* packet);
  void (*m_onDataAvailable)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvDataPacket* packet);
  void (*m_onAllDataAvailable)(ZvCallbackPlainC* cb, ZvDevicePtrArray* devices, const ZvDataPacketPtrArray* packets);
  void (*m_onRecordedDataAvailable)(ZvCallbackPlainC* cb, ZvDevice* dev, const ZvDataPacket* packet);
  void (*m_onAllRecordedDataAvailable)(ZvCallbackPlainC* cb, ZvDevicePtrArray* devices,
                                       const ZvDataPacketPtrArray* packets);
  // This entry and the next carry no device; they name a channel or a port instead.
  void (*m_onTransmissionRequest)(ZvCallbackPlainC* cb, int channel, const ZvByteArray* data);
  void (*m_onRestoreCommunication)(ZvCallbackPlainC* cb, const ZvString* port, ZvResultValue result);
};
// Stops the build when an entry is added or removed without changing the count, or when padding
// creeps in. With 8-byte pointers the table takes 184 bytes. A new entry also needs a trampoline
// and a virtual handler in ZvCallback; without the trampoline it stays null and is skipped.
static_assert(sizeof(ZvCallbackPlainC) == 23 * sizeof(void*), "ZvCallbackPlainC has 23 entries");

class ZvCallback;

// The table with the object it belongs to.
struct ZvCallbackTable : ZvCallbackPlainC {
  // Lies behind the inherited entries, so code that knows only ZvCallbackPlainC sees an unchanged
  // layout.
  ZvCallback* owner;
};

// Fills the table with trampolines to virtual handlers that do nothing by default.
// Register callbackTable() with ZvControl_addCallbackHandler or ZvDevice_addCallbackHandler.
class ZvCallback {
 public:
  // The empty braces set the entries to null before they are filled one by one. The lambdas
  // capture nothing, which is what lets them turn into plain function pointers, so each must get
  // its object through self. The handler is looked up at call time and overrides in a derived
  // class are reached, but only once that class's constructor has begun; register the table after
  // the object is complete.
  ZvCallback() : m_table{} {
    // Each trampoline goes through this pointer, so it must be set before the table is handed out.
    m_table.owner = this;
    // The pattern for the whole table: a call with (t, d, n, o) finds the owner from t and goes on
    // as onDeviceStateChanged(d, n, o). The table address is dropped because the handler already
    // has its object.
    m_table.m_onDeviceStateChanged = [](ZvCallbackPlainC* t, ZvDevice* d, ZvDeviceState n, ZvDeviceState o) {
      self(t)->onDeviceStateChanged(d, n, o);
    };
    m_table.m_onLiveDataAvailable = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvDataPacket* p) {
      self(t)->onLiveDataAvailable(d, p);
    };
    // The three numbers are count, first and last. As they are all ints, the compiler would not
    // notice a changed order.
    m_table.m_onMissedPackets = [](ZvCallbackPlainC* t, ZvDevice* d, int c, int f, int l) {
      self(t)->onMissedPackets(d, c, f, l);
    };
    m_table.m_onWakeupReceived = [](ZvCallbackPlainC* t, ZvDevice* d) { self(t)->onWakeupReceived(d); };
    // Here c is the current step and n the total.
    m_table.m_onProgressUpdated = [](ZvCallbackPlainC* t, ZvDevice* d, int c, int n, const ZvString* s) {
      self(t)->onProgressUpdated(d, c, n, s);
    };
    m_table.m_onWriteMessageToLogFile = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvString* s) {
      self(t)->onWriteMessageToLogFile(d, s);
    };
    m_table.m_onBufferedDataAvailable = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvDataPacket* p) {
      self(t)->onBufferedDataAvailable(d, p);
    };
    m_table.m_onConnectivityChanged = [](ZvCallbackPlainC* t, ZvDevice* d, ZvConnectivityState s) {
      self(t)->onConnectivityChanged(d, s);
    };
    m_table.m_onInfoResponse = [](ZvCallbackPlainC* t, ZvDevice* d, ZvInfoRequest r) {
      self(t)->onInfoResponse(d, r);
    };
    m_table.m_onError = [](ZvCallbackPlainC* t, ZvDevice* d, ZvResultValue r) { self(t)->onError(d, r); };
    m_table.m_onNonDataMessage = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvMessage* m) {
      self(t)->onNonDataMessage(d, m);
    };
    m_table.m_onMessageDetected = [](ZvCallbackPlainC* t, ZvDevice* d, ZvProtocolType p, const ZvByteArray* b) {
      self(t)->onMessageDetected(d, p, b);
    };
    m_table.m_onMessageReceivedFromDevice = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvMessage* m) {
      self(t)->onMessageReceivedFromDevice(d, m);
    };
    m_table.m_onMessageSentToDevice = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvMessage* m) {
      self(t)->onMessageSentToDevice(d, m);
    };
    // In this trampoline and the others for several devices, d is the array of devices and not a
    // single one.
    m_table.m_onAllLiveDataAvailable = [](ZvCallbackPlainC* t, ZvDevicePtrArray* d, const ZvDataPacketPtrArray* p) {
      self(t)->onAllLiveDataAvailable(d, p);
    };
    m_table.m_onAllBufferedDataAvailable = [](ZvCallbackPlainC* t, ZvDevicePtrArray* d,
                                              const ZvDataPacketPtrArray* p) {
      self(t)->onAllBufferedDataAvailable(d, p);
    };
    m_table.m_onDataUnavailable = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvDataPacket* p) {
      self(t)->onDataUnavailable(d, p);
    };
    m_table.m_onDataAvailable = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvDataPacket* p) {
      self(t)->onDataAvailable(d, p);
    };
    m_table.m_onAllDataAvailable = [](ZvCallbackPlainC* t, ZvDevicePtrArray* d, const ZvDataPacketPtrArray* p) {
      self(t)->onAllDataAvailable(d, p);
    };
    m_table.m_onRecordedDataAvailable = [](ZvCallbackPlainC* t, ZvDevice* d, const ZvDataPacket* p) {
      self(t)->onRecordedDataAvailable(d, p);
    };
    m_table.m_onAllRecordedDataAvailable = [](ZvCallbackPlainC* t, ZvDevicePtrArray* d,
                                              const ZvDataPacketPtrArray* p) {
      self(t)->onAllRecordedDataAvailable(d, p);
    };
    // With no device to pass on, c is the channel and b the bytes.
    m_table.m_onTransmissionRequest = [](ZvCallbackPlainC* t, int c, const ZvByteArray* b) {
      self(t)->onTransmissionRequest(c, b);
    };
    m_table.m_onRestoreCommunication = [](ZvCallbackPlainC* t, const ZvString* p, ZvResultValue r) {
      self(t)->onRestoreCommunication(p, r);
    };
  }
  // Virtual, so an object can be deleted through a ZvCallback pointer. The destructor does not
  // unregister anything, and the table dies with the object, so registrations must be gone before
  // destruction starts. Once a derived class's destructor has finished, calls no longer reach its
  // overrides.
  virtual ~ZvCallback() = default;
  // A copied table would keep the owner of the source object, and its calls would land there.
  // Declaring these two also means that no move operations are generated, so the address of the
  // table stays fixed for the object's life.
  ZvCallback(const ZvCallback&) = delete;
  ZvCallback& operator=(const ZvCallback&) = delete;

  // Gives the same address on each call. The table is part of this object, so the caller must not
  // free it, and the pointer is good only as long as the object lives.
  ZvCallbackPlainC* callbackTable() { return &m_table; }

  // The handlers have empty bodies instead of being pure, so a subclass overrides just those it
  // needs. Mark them override: a handler with slightly different parameters would only hide this
  // one, and the empty version would go on being called without any sign. The new state is the
  // first of the two states.
  virtual void onDeviceStateChanged(ZvDevice*, ZvDeviceState, ZvDeviceState) {}
  virtual void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) {}
  // Arguments after the device are count, first and last, as in the table.
  virtual void onMissedPackets(ZvDevice*, int, int, int) {}
  virtual void onWakeupReceived(ZvDevice*) {}
  // The two numbers are the current step and the total, followed by the identifier.
  virtual void onProgressUpdated(ZvDevice*, int, int, const ZvString*) {}
  virtual void onWriteMessageToLogFile(ZvDevice*, const ZvString*) {}
  virtual void onBufferedDataAvailable(ZvDevice*, const ZvDataPacket*) {}
  virtual void onConnectivityChanged(ZvDevice*, ZvConnectivityState) {}
  virtual void onInfoResponse(ZvDevice*, ZvInfoRequest) {}
  virtual void onError(ZvDevice*, ZvResultValue) {}
  virtual void onNonDataMessage(ZvDevice*, const ZvMessage*) {}
  virtual void onMessageDetected(ZvDevice*, ZvProtocolType, const ZvByteArray*) {}
  virtual void onMessageReceivedFromDevice(ZvDevice*, const ZvMessage*) {}
  virtual void onMessageSentToDevice(ZvDevice*, const ZvMessage*) {}
  // Overriding this does not replace onLiveDataAvailable: each table entry leads to its own
  // handler, and neither default calls the other.
  virtual void onAllLiveDataAvailable(ZvDevicePtrArray*, const ZvDataPacketPtrArray*) {}
  virtual void onAllBufferedDataAvailable(ZvDevicePtrArray*, const ZvDataPacketPtrArray*) {}
  virtual void onDataUnavailable(ZvDevice*, const ZvDataPacket*) {}
  virtual void onDataAvailable(ZvDevice*, const ZvDataPacket*) {}
  virtual void onAllDataAvailable(ZvDevicePtrArray*, const ZvDataPacketPtrArray*) {}
  virtual void onRecordedDataAvailable(ZvDevice*, const ZvDataPacket*) {}
  virtual void onAllRecordedDataAvailable(ZvDevicePtrArray*, const ZvDataPacketPtrArray*) {}
  virtual void onTransmissionRequest(int, const ZvByteArray*) {}
  virtual void onRestoreCommunication(const ZvString*, ZvResultValue) {}

 private:
  // The cast down is valid because the trampolines are installed only in m_table, which is a
  // ZvCallbackTable. Copying just the ZvCallbackPlainC part into another table and calling through
  // that copy would read an owner that is not there.
  static ZvCallback* self(ZvCallbackPlainC* t) { return static_cast<ZvCallbackTable*>(t)->owner; }
  // Held by value, so the table needs no allocation of its own and shares the object's lifetime.
  ZvCallbackTable m_table;
};
