/*
 * Keeps callback tables in a linked list and calls them in order of registration for each event.
 * Each event method wraps its arguments in a small function that fanOut runs on every live node
 * under the read lock, skipping tables that leave that callback null. Adding, removing and
 * clearing take the write lock and can pass down the chain of managers; events do not travel down
 * it. A removal during a walk only marks the node, and a later sweep frees it.
 */
#include "callbackmanagerorv.h"


namespace {

// The depth of fan-out walks on this thread. While it is above 0, removed tables are
// only marked (their node's table set to null) and stay linked, so that a walk that
// stands on them goes on; they are unlinked by the next change made outside a walk.
thread_local int t_walkDepth = 0;

// Lives until the program ends, so the pointer that onOrvError hands out stays valid during the
// whole fan-out.
const ZvString& emptyDescription() {
  static const ZvString empty("");
  return empty;
}

}  // namespace

CallbackManagerOrv::CallbackManagerOrv() : m_handlers(nullptr), m_chain(nullptr) {}

// Frees the list nodes only; the callback tables and the chained managers belong to others.
CallbackManagerOrv::~CallbackManagerOrv() {
  clearChainedManagers();
  HandlerNode* n = m_handlers;
  m_handlers = nullptr;
  while (n) {
    HandlerNode* next = n->next;
    delete n;
    n = next;
  }
}

// The walk depth counts for the whole thread, not for one manager, so a fan-out in one manager
// also postpones the sweeps of others on that thread. When a node is dropped, p stays put because
// *p already names its successor.
void CallbackManagerOrv::sweep() {
  if (t_walkDepth > 0) return;
  for (HandlerNode** p = &m_handlers; *p;) {
    if ((*p)->handler) {
      p = &(*p)->next;
      continue;
    }
    HandlerNode* dead = *p;
    *p = dead->next;
    delete dead;
  }
}

void CallbackManagerOrv::unlink(HandlerNode** p) {
  if (t_walkDepth > 0) {
    (*p)->handler = nullptr;
    return;
  }
  HandlerNode* node = *p;
  *p = node->next;
  delete node;
}

template <class Call>
void CallbackManagerOrv::fanOut(Call call) {
  // The guard is declared before depth, so depth is destroyed first and the count drops before the
  // guard goes. Being a destructor, it also runs when a callback throws.
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockRead();
  struct Depth {
    Depth() { ++t_walkDepth; }
    ~Depth() { --t_walkDepth; }
  } depth;
  // The next pointer is read after the call, so a table added by a callback lands at the tail and
  // still receives the current event.
  for (HandlerNode* n = m_handlers; n; n = n->next)
    if (n->handler) call(n->handler);
}

void CallbackManagerOrv::onScanDone(const ZvDeviceIdArray* devices) {
  fanOut([&](ZvOrvCallbackPlainC* t) {
    if (t->onScanDone) t->onScanDone(t, devices);
  });
}

void CallbackManagerOrv::onOrvDone(ZvDeviceId device, ZvOrvResultValue result) {
  fanOut([&](ZvOrvCallbackPlainC* t) {
    // Each table is handed its own ZvDeviceId object, not one shared by the walk.
    if (t->onOrvDone) t->onOrvDone(t, ZvDeviceId(device), result);
  });
}

void CallbackManagerOrv::onOrvError(ZvDeviceId device, ZvResultValue error, const ZvString* description) {
  // Tables can rely on a description that is not null.
  const ZvString* text = description ? description : &emptyDescription();
  fanOut([&](ZvOrvCallbackPlainC* t) {
    if (t->onOrvError) t->onOrvError(t, ZvDeviceId(device), error, text);
  });
}

void CallbackManagerOrv::onTransmissionRequest(int channel, const ZvByteArray* data) {
  fanOut([&](ZvOrvCallbackPlainC* t) {
    if (t->onTransmissionRequest) t->onTransmissionRequest(t, channel, data);
  });
}

void CallbackManagerOrv::onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) {
  fanOut([&](ZvOrvCallbackPlainC* t) {
    if (t->onAllLiveDataAvailable) t->onAllLiveDataAvailable(t, devices, packets);
  });
}

void CallbackManagerOrv::addCallbackHandler(ZvOrvCallbackPlainC* handler, bool chain) {
  if (!handler) return;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  // The chain is served before the duplicate check below, so chained managers get the table even
  // when this one already holds it.
  if (chain)
    for (ManagerNode* c = m_chain; c; c = c->next) c->manager->addCallbackHandler(handler, true);
  sweep();
  HandlerNode** tail = &m_handlers;
  for (; *tail; tail = &(*tail)->next)
    if ((*tail)->handler == handler) return;
  *tail = new HandlerNode{handler, nullptr};
}

void CallbackManagerOrv::removeCallbackHandler(ZvOrvCallbackPlainC* handler, bool chain) {
  if (!handler) return;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  if (chain)
    for (ManagerNode* c = m_chain; c; c = c->next) c->manager->removeCallbackHandler(handler, true);
  // Stopping at the first match is enough, since addCallbackHandler refuses duplicates.
  for (HandlerNode** p = &m_handlers; *p; p = &(*p)->next) {
    if ((*p)->handler != handler) continue;
    unlink(p);
    break;
  }
  sweep();
}

// Expects the caller to hold this manager's write lock. Marking first and sweeping after makes it
// work inside a walk too.
void CallbackManagerOrv::clearOwnList() {
  for (HandlerNode* n = m_handlers; n; n = n->next) n->handler = nullptr;
  sweep();
}

void CallbackManagerOrv::clearChained() {
  for (ManagerNode* c = m_chain; c; c = c->next) {
    zorvek::LockReadWrite guard(&c->manager->m_lock);
    guard.lockWrite();
    c->manager->clearOwnList();
    c->manager->clearChained();
  }
}

void CallbackManagerOrv::clearCallbackHandlers(bool chain) {
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  clearOwnList();
  if (chain) clearChained();
}

// Depth-first search that counts the manager itself as reached. With A chained to B and B to C,
// C.addChainedManager(A) finds C from A and is refused; without this, chained calls would recurse
// forever.
bool CallbackManagerOrv::reaches(const CallbackManagerOrv* target) {
  if (this == target) return true;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockRead();
  for (ManagerNode* c = m_chain; c; c = c->next)
    if (c->manager->reaches(target)) return true;
  return false;
}

void CallbackManagerOrv::addChainedManager(CallbackManagerOrv* manager) {
  if (!manager || manager == this || manager->reaches(this)) return;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  // Tables registered earlier are not passed to the new manager; copyCallbackHandlersTo does that.
  ManagerNode** tail = &m_chain;
  for (; *tail; tail = &(*tail)->next)
    if ((*tail)->manager == manager) return;
  *tail = new ManagerNode{manager, nullptr};
}

void CallbackManagerOrv::removeChainedManager(CallbackManagerOrv* manager) {
  if (!manager) return;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  for (ManagerNode** p = &m_chain; *p; p = &(*p)->next) {
    if ((*p)->manager != manager) continue;
    ManagerNode* node = *p;
    *p = node->next;
    delete node;
    return;
  }
}

void CallbackManagerOrv::clearChainedManagers() {
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  ManagerNode* n = m_chain;
  m_chain = nullptr;
  while (n) {
    ManagerNode* next = n->next;
    delete n;
    n = next;
  }
}

void CallbackManagerOrv::copyCallbackHandlersFrom(CallbackManagerOrv* other, bool chain) {
  if (!other || other == this) return;
  zorvek::LockReadWrite guard(&m_lock);
  guard.lockWrite();
  zorvek::LockReadWrite otherGuard(&other->m_lock);
  otherGuard.lockRead();
  // Marked nodes hold null, which addCallbackHandler ignores, and tables already present are not
  // added twice.
  for (HandlerNode* n = other->m_handlers; n; n = n->next) addCallbackHandler(n->handler, chain);
}

void CallbackManagerOrv::copyCallbackHandlersTo(CallbackManagerOrv* other, bool chain) {
  if (other) other->copyCallbackHandlersFrom(this, chain);
}
