// An exception inside the processing task: the n-th allocation that the task's thread
// makes fails, for every n from the task's control through the samples read from the
// file, and in the estimator's set-up (its first allocations after the load). Each run
// reports exactly once: 256 with the exception's text (or 272 where the device
// interface turned the failure into missing data), then done with grade 0 and a record
// not valid, or, where the code recovered, done alone; nothing leaks. The release of the
// control is left out: the interface's close does not survive a failed allocation, so an
// allocation inside it is never made to fail.
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>

#include "orv_session_support.h"
#include "processtask.h"

using namespace orvtest;

namespace {

// The allocation on this thread that fails (counting down to it); negative: none.
thread_local long t_failAt = -1;
thread_local bool t_failed = false;
thread_local bool t_inRelease = false;
thread_local long t_count = 0;

// Whether the calling thread is inside the release of a control: its table removal,
// close or destruction (the exported functions, by their mangled names, found without
// allocating).
bool inControlRelease() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    Dl_info where;
    if (!dladdr(frames[i], &where) || !where.dli_sname) continue;
    for (const char* name : {"_Z15ZvControl_closeP", "_Z18ZvControl_destructP", "_Z31ZvControl_removeCallbackHandlerP"})
      if (std::strncmp(where.dli_sname, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

void* allocate(std::size_t n) {
  ++t_count;
  if (t_failAt == 0) {
    t_failAt = -1;
    if (inControlRelease()) {
      t_inRelease = true;
    } else {
      t_failed = true;
      throw std::bad_alloc();
    }
  }
  if (t_failAt > 0) --t_failAt;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST_F(SessionTest, FailedAllocationInExecIsReportedOnce) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string file = tempFile("failing.ktb");
  ASSERT_TRUE(recordFile("sim:0", file, 300));
  ZvOrv s;
  const ZvDeviceId id = ZvDeviceId_make(0x02680001);
  s.addDevice(ZvString(file.c_str()), id);
  OrvInfo* info = s.getInfo(id);
  ASSERT_NE(nullptr, info);
  // The allocations of this thread while the task loads the file.
  long loadAllocations = 0;
  {
    ProcessTask task(&s, info);
    zorvek::Matrix field, vertical;
    t_count = 0;
    ASSERT_TRUE(task.loadLogFile(field, vertical));
    loadAllocations = t_count;
  }
  ASSERT_GT(loadAllocations, 10);
  // The allocations of the release of a control that has loaded the file as the task
  // does: the load's last.
  long release = 0;
  {
    struct Done : ZvCallback {
      void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
        if (current == total) loaded = true;
      }
      std::atomic<bool> loaded{false};
    } done;
    ZvControl* control = ZvControl_construct();
    ZvControl_setOptions(control, 16, 3);
    ZvControl_addCallbackHandler(control, done.callbackTable(), 1);
    const ZvDeviceId none = ZvDeviceId_make(0);
    ASSERT_TRUE(ZvControl_openLogFile(control, &info->m_logFileName));
    ZvDevice* fileDevice = ZvControl_device(control, &none);
    ProcessTask task(&s, info);
    ZvDevice* chosen = nullptr;
    task.setupDevice(fileDevice, chosen);  // the host profile, as the task sets it
    ASSERT_TRUE(ZvDevice_loadLogFile(fileDevice));
    ASSERT_TRUE(waitUntil([&] { return done.loaded.load(); }, 120));
    // The task's release removes its table, closes and destroys, as here.
    t_count = 0;
    ZvControl_removeCallbackHandler(control, done.callbackTable(), 1);
    ZvControl_close(control);
    ZvControl_destruct(control);
    release = t_count;
  }
  ASSERT_LT(release, loadAllocations);
  // The estimator's set-up copies the samples into its state: its first allocations.
  const long setUp = 3;
  int exceptions = 0, missing = 0, recovered = 0, estimator = 0;
  // The runs go on until the set-up's allocations after the release have failed.
  int inRelease = 0;
  long lastRelease = -1;
  for (long n = 0; n < loadAllocations + setUp + 8 && (lastRelease < 0 || n <= lastRelease + setUp); ++n) {
    SCOPED_TRACE(n);
    ClientEvents events;
    s.addCallbackHandler(&events, false);
    ProcessTask* task = new ProcessTask(&s, info);
    t_failed = false;
    t_inRelease = false;
    t_failAt = n;
    bool finished = false;
    EXPECT_NO_THROW(finished = task->exec());
    t_failAt = -1;
    const bool hit = t_failed;
    delete task;
    s.removeCallbackHandler(&events, false);
    if (t_inRelease) {
      ++inRelease;
      lastRelease = n;
      continue;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(hit);
    ASSERT_EQ(1u, events.done.size());
    const auto errors = events.errorList();
    if (errors.empty()) {
      ++recovered;
      continue;
    }
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ZvOrvResultFailed, events.done[0].second);
    EXPECT_FALSE(info->m_hasResult);
    if (errors[0].code == ORV_RESULT_CONFIGURATION_FAILED) {
      ++exceptions;
      estimator += lastRelease >= 0 && n > lastRelease;
      EXPECT_EQ("std::bad_alloc", errors[0].text);
    } else {
      ++missing;
      EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, errors[0].code);
    }
  }
  // The set-up's failures reach the client as exceptions.
  EXPECT_GT(inRelease, 0);  // the release was reached and spared
  EXPECT_EQ(setUp, estimator);
  std::printf("%ld allocations in the load (%ld of them in the release); 256: %d (%d in the set-up), 272: %d, "
              "recovered: %d\n",
              loadAllocations, release, exceptions, estimator, missing, recovered);
  // Without a failure the same task is processed.
  ClientEvents events;
  s.addCallbackHandler(&events, false);
  std::unique_ptr<ProcessTask> task(new ProcessTask(&s, info));
  EXPECT_TRUE(task->exec());
  s.removeCallbackHandler(&events, false);
  EXPECT_TRUE(events.errorList().empty());
  ASSERT_EQ(1u, events.done.size());
  EXPECT_TRUE(info->m_hasResult);
  std::remove(file.c_str());
}
