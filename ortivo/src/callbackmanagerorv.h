// The session's list of registered callback tables and its fan-out of every event to
// them, under a recursive reader/writer lock: fan-outs read, registration changes
// write. Chained managers receive the registrations made with the chain flag.
#pragma once

#include "ortivo.h"
#include "zorvek_mutexreadwrite.h"

class CallbackManagerOrv : public ZvOrvCallback {
 public:
  CallbackManagerOrv();
  ~CallbackManagerOrv() override;
  CallbackManagerOrv(const CallbackManagerOrv&) = delete;
  CallbackManagerOrv& operator=(const CallbackManagerOrv&) = delete;

  void addCallbackHandler(ZvOrvCallbackPlainC* handler, bool chain);
  void removeCallbackHandler(ZvOrvCallbackPlainC* handler, bool chain);
  void clearCallbackHandlers(bool chain);
  // Null, this manager and a manager that would close a cycle are refused.
  void addChainedManager(CallbackManagerOrv* manager);
  void removeChainedManager(CallbackManagerOrv* manager);
  void clearChainedManagers();
  void copyCallbackHandlersFrom(CallbackManagerOrv* other, bool chain);
  void copyCallbackHandlersTo(CallbackManagerOrv* other, bool chain);

  void onScanDone(const ZvDeviceIdArray* devices) override;
  void onOrvDone(ZvDeviceId device, ZvOrvResultValue result) override;
  void onOrvError(ZvDeviceId device, ZvResultValue error, const ZvString* description) override;
  void onTransmissionRequest(int channel, const ZvByteArray* data) override;
  void onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) override;

  // For tests.
  zorvek::MutexReadWrite& lock() noexcept { return m_lock; }

 private:
  struct HandlerNode {
    ZvOrvCallbackPlainC* handler;
    HandlerNode* next;
  };
  struct ManagerNode {
    CallbackManagerOrv* manager;
    ManagerNode* next;
  };
  template <class Call>
  void fanOut(Call call);
  // Removes the node *p: at once, or inside a walk of this thread by marking it.
  void unlink(HandlerNode** p);
  // Unlinks and frees the marked nodes (outside walks only).
  void sweep();
  void clearOwnList();
  void clearChained();
  bool reaches(const CallbackManagerOrv* target);

  zorvek::MutexReadWrite m_lock;
  HandlerNode* m_handlers;
  ManagerNode* m_chain;
};
