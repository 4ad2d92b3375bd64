// Taking the journal away waits for writes in flight: a filter's step holds its write
// open while brioSetLogger(null) is called from another thread.
#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "devapi_fixture.h"
#include "journaller.h"

namespace {

const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_TEST_FILTER_DIR, 1), 0);

// The write a filter step holds open: entered, then waiting until released.
struct HeldWrite {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
};
HeldWrite gHeld;

void holdWrite() {
  std::unique_lock<std::mutex> lock(gHeld.mutex);
  gHeld.entered = true;
  gHeld.changed.notify_all();
  gHeld.changed.wait(lock, [] { return gHeld.released; });
}

}  // namespace

TEST_F(SimFixture, NoLoggerIsSetOnlyOnceTheFilterStepsWriteHasEnded) {
  (void)kFilterPath;
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string path = ::testing::TempDir() + "/held_write_" + std::to_string(::getpid()) + ".log";
  auto* journal = new Journaller(ZvString(path.c_str()), true, ALERT);
  brioSetLogger(journal);
  ZvDevice* d = open("sim:2");
  ASSERT_NE(d, nullptr);
  // The filter library the first control loaded.
  void* library = ::dlopen(ZV_TEST_FILTER_DIR "/libfusatest_filter.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto holdNextStepWrite = reinterpret_cast<void (*)(void (*)())>(::dlsym(library, "fusatestHoldNextStepWrite"));
  auto libraryJournal = reinterpret_cast<Journaller* (*)()>(::dlsym(library, "fusatestJournal"));
  ASSERT_TRUE(holdNextStepWrite && libraryJournal);
  ASSERT_EQ(libraryJournal(), journal);
  const ZvString exact("exact");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(d, &exact));
  ZvDevice_setOptions(d, ZV_OPTION_ORIENTATION, 0);
  holdNextStepWrite(holdWrite);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimulator_advance(100);
  {
    // A step on the port's reader thread is inside its write.
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    ASSERT_TRUE(gHeld.changed.wait_for(lock, std::chrono::seconds(10), [] { return gHeld.entered; }));
  }
  std::atomic<bool> returned{false};
  std::thread taker([&] {
    brioSetLogger(nullptr);
    returned = true;
  });
  // The call is under way: the library has been told there is no journal ...
  EXPECT_TRUE(waitFor([&] { return libraryJournal() == nullptr; }, 10000));
  // ... and it does not return while the write is held (the upper bound of a wait for
  // something that must not happen).
  EXPECT_FALSE(waitFor([&] { return returned.load(); }, 300)) << "returned with a write in flight";
  {
    std::lock_guard<std::mutex> lock(gHeld.mutex);
    gHeld.released = true;
    gHeld.changed.notify_all();
  }
  taker.join();
  EXPECT_TRUE(returned.load());
  delete journal;  // no write may be in flight now
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("oneStep step 1"), std::string::npos) << text.str();
  EXPECT_TRUE(ZvDevice_gotoConfig(d));
  ::dlclose(library);
  std::remove(path.c_str());
}
