// The callback manager and its reader/writer lock on one thread: order, duplicates,
// null entries and descriptions, removal from inside a handler, chains and cycles,
// nested claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callbackmanagerorv.h"

namespace {

// A table recording "<name>:<event>" into a shared log.
struct Recorder : ZvOrvCallback {
  Recorder(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
  void onScanDone(const ZvDeviceIdArray*) override { log->push_back(name + ":scan"); }
  void onOrvDone(ZvDeviceId id, ZvOrvResultValue r) override {
    log->push_back(name + ":done " + std::to_string(id.number) + " " + std::to_string(r));
  }
  void onOrvError(ZvDeviceId, ZvResultValue e, const ZvString* d) override {
    log->push_back(name + ":error " + std::to_string(e) + " '" + (d ? d->c_str() : "(null)") + "'");
  }
  void onTransmissionRequest(int channel, const ZvByteArray*) override {
    log->push_back(name + ":transmit " + std::to_string(channel));
  }
  void onAllLiveDataAvailable(ZvDeviceIdArray*, const ZvDataPacketPtrArray*) override {
    log->push_back(name + ":live");
  }
  std::string name;
  std::vector<std::string>* log;
};

ZvDeviceId idOf(uint64_t n) {
  ZvDeviceId id{};
  id.number = n;
  return id;
}

}  // namespace

TEST(CallbackManagerOrv, OrderDuplicatesAndNullEntries) {
  std::vector<std::string> log;
  Recorder a("A", &log), b("B", &log), c("C", &log);
  CallbackManagerOrv m;
  m.addCallbackHandler(&a, false);
  m.addCallbackHandler(&b, true);  // no chained managers: as without chain
  m.addCallbackHandler(&c, false);
  m.addCallbackHandler(&a, false);
  m.addCallbackHandler(nullptr, false);
  m.onOrvDone(idOf(5), ZvOrvResultGood);
  EXPECT_EQ(log, (std::vector<std::string>{"A:done 5 3", "B:done 5 3", "C:done 5 3"}));

  log.clear();
  Recorder never("N", &log);
  m.removeCallbackHandler(&never, false);
  m.removeCallbackHandler(&b, false);
  m.onScanDone(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A:scan", "C:scan"}));

  // A null entry is skipped for its event only; a null description arrives as "".
  log.clear();
  c.ZvOrvCallbackPlainC::onTransmissionRequest = nullptr;
  m.onTransmissionRequest(3, nullptr);
  m.onOrvError(idOf(1), 274, nullptr);
  const ZvString text("lost");
  m.onOrvError(idOf(1), 258, &text);
  m.onAllLiveDataAvailable(nullptr, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A:transmit 3", "A:error 274 ''", "C:error 274 ''", "A:error 258 'lost'",
                                           "C:error 258 'lost'", "A:live", "C:live"}));
  m.clearCallbackHandlers(false);
  log.clear();
  m.onScanDone(nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(CallbackManagerOrv, HandlersThatChangeTheListMidWalk) {
  std::vector<std::string> log;
  CallbackManagerOrv m;
  Recorder tail("T", &log), late("L", &log);
  // Removes itself and the table after it, then adds a new one at the tail.
  struct Remover : Recorder {
    using Recorder::Recorder;
    void onScanDone(const ZvDeviceIdArray* d) override {
      Recorder::onScanDone(d);
      manager->removeCallbackHandler(this, false);
      manager->removeCallbackHandler(next, false);
      manager->addCallbackHandler(added, false);
    }
    CallbackManagerOrv* manager = nullptr;
    ZvOrvCallbackPlainC* next = nullptr;
    ZvOrvCallbackPlainC* added = nullptr;
  } remover("R", &log);
  remover.manager = &m;
  remover.next = &tail;
  remover.added = &late;
  m.addCallbackHandler(&remover, false);
  m.addCallbackHandler(&tail, false);
  m.onScanDone(nullptr);
  // The table added inside the walk is reached in the same fan-out.
  EXPECT_EQ(log, (std::vector<std::string>{"R:scan", "L:scan"}));
  log.clear();
  m.onScanDone(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"L:scan"}));
  EXPECT_EQ(m.lock().readerCount(), 0);
  EXPECT_EQ(m.lock().writer(), pthread_t(0));
}

TEST(CallbackManagerOrv, ChainsAndCycles) {
  std::vector<std::string> log;
  Recorder a("A", &log), b("B", &log);
  CallbackManagerOrv top, middle, bottom;
  top.addChainedManager(&middle);
  top.addChainedManager(&middle);
  top.addChainedManager(nullptr);
  top.addChainedManager(&top);
  middle.addChainedManager(&bottom);
  bottom.addChainedManager(&top);  // would close a cycle: refused
  top.addCallbackHandler(&a, true);
  bottom.addCallbackHandler(&b, false);
  // Chaining spreads registrations, not events.
  top.onScanDone(nullptr);
  middle.onScanDone(nullptr);
  bottom.onScanDone(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A:scan", "A:scan", "A:scan", "B:scan"}));
  log.clear();
  top.removeCallbackHandler(&a, true);
  bottom.onScanDone(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"B:scan"}));
  // Clearing with chain empties the chained managers transitively.
  top.addCallbackHandler(&a, false);
  top.clearCallbackHandlers(true);
  log.clear();
  top.onScanDone(nullptr);
  middle.onScanDone(nullptr);
  bottom.onScanDone(nullptr);
  EXPECT_TRUE(log.empty());
  // Copies keep the order.
  CallbackManagerOrv copy;
  bottom.addCallbackHandler(&b, false);
  bottom.addCallbackHandler(&a, false);
  bottom.copyCallbackHandlersTo(&copy, false);
  copy.onScanDone(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"B:scan", "A:scan"}));
  top.removeChainedManager(&middle);
  top.clearChainedManagers();
}

TEST(MutexReadWrite, NestedClaims) {
  zorvek::MutexReadWrite lock;
  EXPECT_FALSE(lock.releaseMutex(false));
  for (int k = 0; k < 33; ++k) ASSERT_TRUE(lock.claimMutex(false));
  EXPECT_EQ(lock.readerCount(), 33);
  EXPECT_EQ(lock.readerCapacity(), 64);
  for (int k = 0; k < 33; ++k) ASSERT_TRUE(lock.releaseMutex(false));
  EXPECT_EQ(lock.readerCount(), 0);
  EXPECT_FALSE(lock.releaseMutex(false));

  // The writer may read; an upgrade of the caller's own read claims is granted.
  lock.claimMutex(false);
  lock.claimMutex(true);
  lock.claimMutex(false);
  EXPECT_EQ(lock.writer(), pthread_self());
  EXPECT_TRUE(lock.releaseMutex(false));
  EXPECT_TRUE(lock.releaseMutex(true));
  EXPECT_TRUE(lock.releaseMutex(false));
  EXPECT_EQ(lock.writer(), pthread_t(0));
  EXPECT_FALSE(lock.releaseMutex(true));

  zorvek::LockReadWrite guard(&lock);
  EXPECT_FALSE(guard.unlock());
  guard.lockWrite();
  EXPECT_TRUE(guard.unlock());
  EXPECT_FALSE(guard.unlock());
}
