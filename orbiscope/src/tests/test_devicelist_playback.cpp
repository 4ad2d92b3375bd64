/*
 * Exercises the playback of recorded files: simulated devices are recorded to a temporary file,
 * the file is loaded again, and the packets handed on by the replay are compared with the packets
 * stored in it. The tests replace the clock with a number they move by hand and call the timer
 * handler directly, so real-time playback runs without waiting. Packets reach their receivers
 * through posted events, so counts are checked only after the event loop has been run. The order
 * is record, load, connect the counters, choose the mode, start, tick. Tests that record again
 * first drop the manager, clear the test clock and close the control.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <map>

#include "briodevicerequester.h"
#include "filedevice_test_helpers.h"
#include "fileplaybackmanager.h"
#include "userprompt_test_helpers.h"
#include "zvtypes/zvtime.h"

namespace {

// Test clock in milliseconds, moved only by assignments in the tests. With the 10 ms frame
// interval of sim:0, adding 500 makes 50 more frames due.
int64_t g_now = 0;
ZvTimeStamp testClock() { return g_now; }

// Counts the packets each tracker hands to its views, by file index.
struct ReplayCounter {
  // index by (device number, sample counter), from the file itself
  std::map<std::pair<uint64_t, int64_t>, uint64_t> indexOf;
  // Filled only for packets found in indexOf, so the index here is a position in the file and not
  // the order of arrival.
  std::map<std::pair<uint64_t, uint64_t>, int> seen;  // (device, index) -> count
  int total = 0;
  // Packets that match nothing read from the file. They count in total but not in seen, so
  // onceEach does not notice them and the tests check this number separately.
  int unknown = 0;
  // Receiver of the connections made in watch(). Qt drops them when it is destroyed, and as the
  // last member it goes before the maps the slot writes to.
  QObject context;

  // Needs a loaded file and must run before the playback starts, as packets are looked up in the
  // index built here. One counter can watch several devices because the keys hold the device
  // number. Watching the same device twice would count its packets twice.
  void watch(BrioDevice& d) {
    const unsigned n = d.queueLength();
    for (unsigned i = 0; i < n; ++i) {
      const ZvDataPacket p = d.dataPacketByIndex(i);
      if (ZvDataPacket_empty(&p)) break;
      indexOf[{d.deviceId().number, p.sampleCounter}] = i;
    }
    QObject::connect(&d, &BrioCallback::postProcessed, &context, [this](const ZvDataPacket& p) {
      ++total;
      auto it = indexOf.find({p.deviceId.number, p.sampleCounter});
      if (it == indexOf.end()) ++unknown;
      else ++seen[{p.deviceId.number, it->second}];
    });
  }
  // Every index of the device replayed once.
  bool onceEach(uint64_t device, uint64_t count) const {
    // The indices in seen come from indexOf, so they lie in the file's range, and as many distinct
    // ones as there are frames means none is missing. With 3 frames, indices 0, 1, 2 seen once
    // give 3 and pass; a lost frame 2 gives 2 and fails; a second copy of frame 1 fails at once. A
    // count of 0 passes when nothing was seen, so callers check the length first where that
    // matters.
    uint64_t distinct = 0;
    for (const auto& e : seen)
      if (e.first.first == device) {
        if (e.second != 1) return false;
        ++distinct;
      }
    return distinct == count;
  }
  // Keeps indexOf and the connections, so the same counter serves another pass over the same file.
  void clear() {
    seen.clear();
    total = unknown = 0;
  }
};

class PlaybackTest : public FileDeviceFixture {
 protected:
  void SetUp() override {
    FileDeviceFixture::SetUp();
    // The clock is a global and would otherwise carry its value from one test into the next.
    g_now = 1000000;
  }
  void TearDown() override {
    ZvTimeStamp_setClock(nullptr);
    FileDeviceFixture::TearDown();
  }
  // Builds a new manager for each file. The dialog answer must be in place before loadFile, and
  // the test clock is installed only once loading has ended, so the load itself does not run on a
  // clock that stands still.
  void load(const QString& path) {
    manager = std::make_unique<FilePlaybackManager>(*control, nullptr);
    prompt->dialogAnswers = {QDialog::Accepted};
    manager->loadFile(path);
    ASSERT_TRUE(briotestWait([this] { return !manager->isLoading(); }, 30000));
    ASSERT_NE(manager->fileDevice(), nullptr);
    ASSERT_EQ(manager->fileDevice()->brioDeviceState(), BrioDeviceState::FileModeReady);
    ZvTimeStamp_setClock(&testClock);
  }
  // Encodes the mode in two settings: 0 sets only the real-time flag, 2 only the fast flag, and 1
  // clears both. The tests call it before startPlayback, and the manager then reports the same
  // number as its mode.
  void setMode(int mode) {
    QSettings s;
    s.setValue("filePlayRealtime", mode == 0);
    s.setValue("filePlayAllDataFast", mode == 2);
  }
  // Ticks (and delivers the posted packets) until the playback has ended, moving the test
  // clock by stepMs before each tick.
  void tickToEnd(int maxTicks = 100, int64_t stepMs = 0) {
    // Calls the handler itself instead of waiting for the timer. The loop simply ends at maxTicks,
    // so callers check afterwards that the playback has finished. In real-time mode stepMs must be
    // above 0, or no further frame falls due: 2000 ticks of 20 ms cover 40 s, far beyond the 3 s
    // recordings.
    for (int i = 0; i < maxTicks && manager->isPlaying(); ++i) {
      g_now += stepMs;
      manager->handlePlaybackTimer();
      QCoreApplication::processEvents();
    }
    // Delivers what is still queued when the playback had already ended before the loop was
    // entered.
    QCoreApplication::processEvents();
  }
  // The trackers whose packets are replayed.
  std::vector<BrioDevice*> trackers() {
    // A station's file device is no tracker itself, so only its units are returned; a recording of
    // a single tracker yields the file device. Child ids without an existing device are left out.
    std::vector<BrioDevice*> out;
    BrioDevice* file = manager->fileDevice();
    for (const ZvDeviceId& id : file->childDeviceIds()) {
      BrioDevice* d = control->getExistingDevice(id);
      if (d && d->isKinetor()) out.push_back(d);
    }
    if (file->isKinetor()) out.push_back(file);
    return out;
  }
};

TEST_F(PlaybackTest, RealTimeFollowsTheClockAndPausesWithoutSkipping) {
  const QString path = record("sim:0", kSim0, 3000, "sim0.ktb", 290);
  load(path);
  BrioDevice& file = *manager->fileDevice();
  EXPECT_DOUBLE_EQ(manager->getPlaybackFrameInterval(), 10.0);
  const uint64_t frames = manager->frameCount();
  ASSERT_GE(frames, 290u);
  ReplayCounter counter;
  counter.watch(file);
  QList<int> states;
  QObject::connect(&file, &BrioDevice::deviceStateChange, &counter.context,
                   [&](const ZvDeviceId&, BrioDeviceState::Type n, BrioDeviceState::Type) { states << n; });
  QSignalSpy started(manager.get(), &FilePlaybackManager::filePlaybackStarted);
  QSignalSpy completed(manager.get(), &FilePlaybackManager::filePlaybackCompleted);
  setMode(0);
  ASSERT_TRUE(manager->startPlayback());
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][1].toInt(), static_cast<int>(file.queueLength()));
  ASSERT_NE(manager->playbackTimer(), nullptr);
  EXPECT_EQ(manager->playbackTimer()->interval(), 20);
  EXPECT_TRUE(manager->playbackTimer()->isActive());

  // Frame 0 is due at once and handed on once, however often the slow start ticks.
  manager->handlePlaybackTimer();
  manager->handlePlaybackTimer();
  QCoreApplication::processEvents();
  EXPECT_EQ(manager->currentFrame(), 0u);
  EXPECT_EQ(counter.total, 1);

  // 500 ms at 10 ms per frame makes frame 50 due, and the single tick has to hand on frames 1 to
  // 50 together.
  g_now += 500;
  manager->handlePlaybackTimer();
  EXPECT_EQ(manager->currentFrame(), 50u);
  ASSERT_TRUE(manager->pausePlayback());
  EXPECT_TRUE(manager->isPaused());
  // Time spent paused must not count. After the resume, 10 ms more leads to frame 51; had the
  // pause counted, it would be frame 251.
  g_now += 2000;
  ASSERT_TRUE(manager->resumePlayback());
  EXPECT_FALSE(manager->resumePlayback());  // not paused any more
  g_now += 10;
  manager->handlePlaybackTimer();
  EXPECT_EQ(manager->currentFrame(), 51u);
  // Played time is now 500 + 10 + 490 = 1000 ms, hence frame 100.
  g_now += 490;
  manager->handlePlaybackTimer();
  EXPECT_EQ(manager->currentFrame(), 100u);
  // Far beyond the end of the recording: the position stops at the last frame, and this one tick
  // hands on the remaining frames and completes.
  g_now += 1000000;
  manager->handlePlaybackTimer();
  EXPECT_EQ(manager->currentFrame(), frames - 1);
  EXPECT_EQ(completed.count(), 1);
  EXPECT_FALSE(manager->isPlaying());
  EXPECT_EQ(manager->playbackTimer(), nullptr);
  QCoreApplication::processEvents();
  // One change each for start, pause, resume and completion; the resume returns to the state the
  // start had set.
  EXPECT_EQ(states, (QList<int>{14, 15, 14, 13}));
  EXPECT_EQ(counter.unknown, 0);
  EXPECT_TRUE(counter.onceEach(file.deviceId().number, frames));
  EXPECT_EQ(counter.total, static_cast<int>(frames));

  // A rewound, restarted pass hands every frame on once more.
  counter.clear();
  EXPECT_TRUE(manager->setPlayBackToStart());
  setMode(2);
  ASSERT_TRUE(manager->startPlayback());
  // Mode 2 does not follow the clock, so the ticks need no step.
  tickToEnd();
  EXPECT_TRUE(counter.onceEach(file.deviceId().number, frames));
}

TEST_F(PlaybackTest, AllDataAndFastModesReplayInBatchesAndComplete) {
  const QString path = record("sim:0", kSim0, 25000, "sim0long.ktb", 2490);
  load(path);
  BrioDevice& file = *manager->fileDevice();
  const uint64_t frames = manager->frameCount();
  ASSERT_GE(frames, 2490u);
  // Mode 1 advances 1000 frames per tick. Between 2490 and 2999 frames the ticks end at 1000, 2000
  // and the last frame, which is the list expected below; a longer file would need another tick.
  ASSERT_LT(frames, 3000u);
  const uint64_t last = frames - 1;
  // Share of frames done, cut to a whole percent. With 2500 frames, target 1000 gives 1001 / 2500
  // = 40.04, so 40, and the last frame gives exactly 100.
  auto pct = [frames](uint64_t target) { return static_cast<int>(double(target + 1) / double(frames) * 100.0); };
  struct Case {
    int mode;
    int interval;
    QList<int> indices;
    QList<int> progress;
  };
  // The leading 0 in each list is reported by the start itself, before a tick has run. Mode 1 then
  // needs three ticks, mode 2 a single one for the whole file.
  const std::vector<Case> cases = {
      {1, 5000, {0, 1000, 2000, int(last)}, {0, pct(1000), pct(2000), 100}},
      {2, 0, {0, int(last)}, {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ReplayCounter counter;
    counter.watch(file);
    QList<int> indices, progress;
    QObject::connect(manager.get(), &FilePlaybackManager::filePlaybackFrameIndexChanged, &counter.context,
                     [&](BrioDevice&, int i) { indices << i; });
    QObject::connect(manager.get(), &FilePlaybackManager::filePlaybackProgressChanged, &counter.context,
                     [&](BrioDevice&, int p, int total) {
                       EXPECT_EQ(total, 100);
                       progress << p;
                     });
    QSignalSpy completed(manager.get(), &FilePlaybackManager::filePlaybackCompleted);
    setMode(c.mode);
    // The second case starts without a rewind: after a completed playback a new start begins at
    // frame 0 again, as its index list shows.
    ASSERT_TRUE(manager->startPlayback());
    EXPECT_EQ(manager->filePlaybackMode(), uint32_t(c.mode));
    EXPECT_EQ(manager->playbackTimer()->interval(), c.interval);
    // The first batch is queued at once.
    QCoreApplication::processEvents();
    // value(1) yields 0 when there is no second entry, so a first batch that never ran fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(indices.value(1), c.indices[1]);
    tickToEnd();
    EXPECT_EQ(indices, c.indices);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(manager->playbackTimer(), nullptr);
    EXPECT_EQ(file.brioDeviceState(), BrioDeviceState::FileModeReady);
    EXPECT_EQ(counter.unknown, 0);
    EXPECT_TRUE(counter.onceEach(file.deviceId().number, frames));
    EXPECT_EQ(counter.total, static_cast<int>(frames));
  }

  // A stop before the queued first tick: that tick reports frame 0 and does not complete.
  setMode(1);
  QList<int> progress;
  QObject ctx;
  QObject::connect(manager.get(), &FilePlaybackManager::filePlaybackProgressChanged, &ctx,
                   [&](BrioDevice&, int p, int) { progress << p; });
  QSignalSpy completed(manager.get(), &FilePlaybackManager::filePlaybackCompleted);
  QSignalSpy indexSpy(manager.get(), &FilePlaybackManager::filePlaybackFrameIndexChanged);
  ASSERT_TRUE(manager->startPlayback());
  // The start has already queued its first tick, and stopping does not withdraw it; it still
  // arrives in processEvents below.
  ASSERT_TRUE(manager->stopPlayback());
  EXPECT_FALSE(manager->stopPlayback());
  QCoreApplication::processEvents();
  // The first 0 comes from the start, the second from the late tick: one frame of at least 2490 is
  // about 0.04 percent, cut to 0. The index signal fires for the start only.
  EXPECT_EQ(progress, (QList<int>{0, pct(0)}));
  EXPECT_EQ(indexSpy.count(), 1);
  EXPECT_EQ(completed.count(), 0);
  EXPECT_EQ(manager->currentFrame(), 0u);
}

TEST_F(PlaybackTest, RefusedStartsChangeNothing) {
  const QString path = record("sim:0", kSim0, 1000, "sim0.ktb", 95);
  // load() is not used here because the manager has to be seen without a file and again in the
  // middle of loading.
  manager = std::make_unique<FilePlaybackManager>(*control, nullptr);
  QSignalSpy state(manager.get(), &FilePlaybackManager::filePlaybackStateChanged);
  QSignalSpy index(manager.get(), &FilePlaybackManager::filePlaybackFrameIndexChanged);
  QSignalSpy started(manager.get(), &FilePlaybackManager::filePlaybackStarted);
  EXPECT_FALSE(manager->startPlayback());  // no file
  EXPECT_FALSE(manager->pausePlayback());
  EXPECT_FALSE(manager->resumePlayback());
  EXPECT_FALSE(manager->stopPlayback());

  // While a load waits at the hold.
  ZvSimulator_holdLogFileLoads(1);
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  // Waiting until the load is really held makes the refusal below one of a running load and not of
  // a load that has yet to begin or is already over.
  ASSERT_TRUE(briotestWait([] { return ZvSimulator_heldLogFileLoads() > 0; }, 20000));
  EXPECT_TRUE(manager->isLoading());
  EXPECT_FALSE(manager->startPlayback());
  EXPECT_EQ(manager->playbackTimer(), nullptr);
  ZvSimulator_holdLogFileLoads(-1);
  ASSERT_TRUE(briotestWait([this] { return !manager->isLoading(); }, 20000));
  // load() would have installed the test clock; here the test does it itself, again only after
  // loading, and TearDown clears it.
  ZvTimeStamp_setClock(&testClock);

  const int indexBefore = index.count();  // the load's end reports frame 0
  ASSERT_TRUE(manager->startPlayback());
  QTimer* timer = manager->playbackTimer();
  EXPECT_FALSE(manager->startPlayback());  // playing
  ASSERT_TRUE(manager->pausePlayback());
  EXPECT_FALSE(manager->startPlayback());  // paused
  // The same timer object shows that neither refused start set up a new one, and that pausing
  // keeps the timer.
  EXPECT_EQ(manager->playbackTimer(), timer);
  // Only the successful start has changed the playing state: neither the pause nor the refused
  // starts emit it. Closing the file below adds the second change.
  EXPECT_EQ(state.count(), 1);
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(index.count(), indexBefore + 1);

  // Closing while paused ends the playback; nothing is left behind.
  manager->closeFile();
  EXPECT_FALSE(manager->isPlaying());
  EXPECT_EQ(state.count(), 2);
  EXPECT_EQ(manager->playbackTimer(), nullptr);
  EXPECT_EQ(control->getExistingDevice(briotestId(kSim0)), nullptr);
  EXPECT_FALSE(manager->startPlayback());
}

// Recordings of no sample and of a single one, made on the manual clock.
TEST_F(PlaybackTest, RecordingsOfNoOrOneFrameCompleteOnTheFirstTickInEveryMode) {
  for (int samples : {1, 0}) {
    SCOPED_TRACE(samples);
    const QString path = QDir(folder.path()).filePath(QStringLiteral("frames%1.ktb").arg(samples));
    // On the manual clock samples arise only when the test advances it, which makes recordings of
    // exactly one frame or none possible. The real clock is back before the file is loaded.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    ASSERT_TRUE(open("sim:0"));
    {
      // The block ends the requester's life before the control is closed.
      BrioDeviceRequester r(*control, briotestId(kSim0));
      devlistRecord(*r.device(), path, samples, [samples] {
        if (samples) ZvSimulator_advance(10);
      });
    }
    control->close();
    QCoreApplication::processEvents();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
    load(path);
    ASSERT_EQ(manager->frameCount(), uint64_t(samples));
    BrioDevice& file = *manager->fileDevice();
    ReplayCounter counter;
    counter.watch(file);
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      setMode(mode);
      counter.clear();
      QSignalSpy completed(manager.get(), &FilePlaybackManager::filePlaybackCompleted);
      ASSERT_TRUE(manager->startPlayback());
      // Modes 1 and 2 queue their first batch; mode 0 waits for its timer.
      QCoreApplication::processEvents();
      // The handler is called by hand after one timer interval of 20 ms, so the test does not
      // depend on when the real timer fires.
      if (mode == 0) {
        g_now += 20;
        manager->handlePlaybackTimer();
      }
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(completed.count(), 1);
      EXPECT_FALSE(manager->isPlaying());
      EXPECT_EQ(manager->playbackTimer(), nullptr);
      EXPECT_EQ(file.brioDeviceState(), BrioDeviceState::FileModeReady);
      // For the empty recording the total of 0 below says it all.
      if (samples) {
        EXPECT_TRUE(counter.onceEach(kSim0, 1));
      }
      EXPECT_EQ(counter.total, samples);
      manager->setPlayBackToStart();
    }
    // The manager works on the control, so it goes first. The test clock is cleared because the
    // next round records again.
    manager.reset();
    ZvTimeStamp_setClock(nullptr);
    control->close();
    QCoreApplication::processEvents();
  }
}

TEST_F(PlaybackTest, StationReplaysEachUnitOnceAndNothingOfTheMaster) {
  const QString path = record("sim:3", kSim3, 3000, "station.ktb", 120);
  load(path);
  BrioDevice& file = *manager->fileDevice();
  EXPECT_FALSE(file.isKinetor());
  const std::vector<BrioDevice*> units = trackers();
  ASSERT_EQ(units.size(), 3u);
  ReplayCounter counter;
  for (BrioDevice* u : units) counter.watch(*u);
  // The counter watches the units only, so packets of the master would go unseen without a tally
  // of their own.
  int masterPackets = 0;
  QObject::connect(&file, &BrioCallback::postProcessed, &counter.context, [&](const ZvDataPacket&) { ++masterPackets; });
  // Fast first, then each mode again after a rewind.
  for (int mode : {2, 0, 1}) {
    SCOPED_TRACE(mode);
    counter.clear();
    masterPackets = 0;
    manager->setPlayBackToStart();
    setMode(mode);
    ASSERT_TRUE(manager->startPlayback());
    tickToEnd(2000, 20);  // 20 ms of the test clock per tick
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_EQ(masterPackets, 0);
    EXPECT_EQ(counter.unknown, 0);
    int sum = 0;
    for (BrioDevice* u : units) {
      SCOPED_TRACE(u->deviceId().number);
      // Guards the check below, which an empty queue would pass with nothing replayed.
      ASSERT_GT(u->queueLength(), 100u);
      EXPECT_TRUE(counter.onceEach(u->deviceId().number, u->queueLength()));
      sum += static_cast<int>(u->queueLength());
    }
    // Together with the check of each unit this rules out extra packets from elsewhere.
    EXPECT_EQ(counter.total, sum);
  }

  // The first orientation frame of each unit from the last played frame backwards;
  // the position stays.
  counter.clear();
  const uint64_t current = manager->currentFrame(), lastPlayed = manager->lastPlayedFrame();
  manager->loadFirstOriDataFrame();
  QCoreApplication::processEvents();
  // One frame per unit, three units, whatever their distance from the last played frame.
  EXPECT_EQ(counter.total, 3);
  EXPECT_EQ(manager->currentFrame(), current);
  EXPECT_EQ(manager->lastPlayedFrame(), lastPlayed);
}

// The replayed runs of all units wait in one posted event: a file closed before it is
// delivered hands nothing on, also while a real-time playback runs, and one closed by a
// receiver of the first packet hands nothing more, to none of the units.
TEST_F(PlaybackTest, AFileClosedBeforeOrDuringDeliveryHandsNothingMore) {
  const QString path = record("sim:3", kSim3, 1000, "station.ktb", 40);
  enum Close { AfterFastTick, WhilePlaying, InAReceiver };
  for (Close when : {AfterFastTick, WhilePlaying, InAReceiver}) {
    SCOPED_TRACE(when);
    load(path);
    const std::vector<BrioDevice*> units = trackers();
    ASSERT_EQ(units.size(), 3u);
    int handed = 0;
    QObject ctx;
    for (BrioDevice* u : units)
      QObject::connect(u, &BrioCallback::postProcessed, &ctx, [&, when](const ZvDataPacket&) {
        ++handed;
        // Closes the file from inside the delivery of the queued packets. The two other units, and
        // the rest of this one, must then receive nothing, so the count stays at 1.
        if (when == InAReceiver) manager->closeFile();
      });
    // Only real-time mode is still playing after a tick of half a second; the fast mode completes
    // in that one tick, with its packets still undelivered.
    setMode(when == WhilePlaying ? 0 : 2);
    ASSERT_TRUE(manager->startPlayback());
    g_now += 500;
    manager->handlePlaybackTimer();  // fast: every packet queued; real time: half a second's
    EXPECT_EQ(manager->isPlaying(), when == WhilePlaying);
    if (when != InAReceiver) manager->closeFile();
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_EQ(manager->playbackTimer(), nullptr);
    QCoreApplication::processEvents();
    // A second pass also delivers events posted during the first.
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, when == InAReceiver ? 1 : 0);
    EXPECT_EQ(manager->fileDevice(), nullptr);
    EXPECT_EQ(control->getExistingDevice(briotestId(kSim3)), nullptr);
    manager.reset();
    ZvTimeStamp_setClock(nullptr);
    control->close();
    QCoreApplication::processEvents();
  }
}

// One unit rejected half-way through the recording has fewer packets; every unit's
// packets are still replayed once each, in every mode.
TEST_F(PlaybackTest, StationWithAUnitRejectedPartWayReplaysEachPacketOnce) {
  ZvDeviceId rejected{};
  // The last callback runs while the recording is under way, with the ids of the connected units.
  // It takes one unit out so that its queue ends early while the others go on.
  const QString path = record("sim:3", kSim3, 3000, "rejected.ktb", 60, {}, [&](const std::vector<ZvDeviceId>& units) {
    ASSERT_EQ(units.size(), 3u);
    rejected = units[1];
    EXPECT_TRUE(control->setDeviceRejected(briotestId(kSim3), rejected));
    // Gone from the radio before the rest is recorded.
    EXPECT_TRUE(briotestWait([&] {
      const ZvDeviceId station = briotestId(kSim3);
      ZvDevicePtrArray children;
      ZvDevice_children(ZvControl_device(control->zvControl(), &station), &children);
      // The children are looked up afresh on each poll instead of keeping pointers. A unit no
      // longer listed counts as gone, just like one that is listed but no longer wireless.
      for (ZvDevice* u : children)
        if (ZvDevice_deviceId(u).number == rejected.number) return ZvDevice_connectivityState(u) != ZV_CONNECTIVITY_WIRELESS;
      return true;
    }, 10000));
  });
  // Zero until the callback has run, so this proves that a unit was in fact rejected.
  ASSERT_NE(rejected.number, 0u);
  load(path);
  const std::vector<BrioDevice*> units = trackers();
  ASSERT_EQ(units.size(), 3u);
  unsigned rejectedLength = 0, otherLength = 0;
  for (BrioDevice* u : units) {
    if (u->deviceId().number == rejected.number) rejectedLength = u->queueLength();
    else otherLength = std::max(otherLength, u->queueLength());
  }
  ASSERT_GT(rejectedLength, 0u);
  // The gap must exceed 30 frames, so that much of the playback runs past the end of the shorter
  // queue. With 60 and 100 frames, 90 < 100 holds.
  EXPECT_LT(rejectedLength + 30, otherLength);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    setMode(mode);
    manager->setPlayBackToStart();
    // Whatever is still queued is delivered before the new counter connects and so cannot be
    // counted in this pass.
    QCoreApplication::processEvents();
    ReplayCounter counter;
    for (BrioDevice* u : units) counter.watch(*u);
    ASSERT_TRUE(manager->startPlayback());
    tickToEnd(2000, 20);  // 20 ms of the test clock per tick
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_EQ(counter.unknown, 0);
    int sum = 0;
    for (BrioDevice* u : units) {
      SCOPED_TRACE(u->deviceId().number);
      // Each unit is measured against its own queue length, as the lengths differ.
      EXPECT_TRUE(counter.onceEach(u->deviceId().number, u->queueLength()));
      sum += static_cast<int>(u->queueLength());
    }
    EXPECT_EQ(counter.total, sum);
  }
}

// The radio loses samples of the first unit; the master's copies fill the file. Replay
// hands each frame on once, each a one-frame range, and the replayed increments compose
// to the unit's true motion over the recording (its increments are noiseless here).
TEST_F(PlaybackTest, LostUnitSamplesReplayOnceWithTheirOwnIncrements) {
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  std::vector<ZvSimDeviceConfig> devices;
  for (int i = 0; i < base.deviceCount; ++i)
    if (!std::strcmp(base.devices[i].port, "sim:3")) {
      ZvSimDeviceConfig d = base.devices[i];
      // No random losses: the only gaps are those injected below. The outputs are then rebuilt
      // from an empty list, with the increments in double precision to suit the tight tolerances
      // at the end.
      d.dropRate = 0;
      d.outputCount = 0;
      for (auto [id, rate] : {std::pair<ZvDataIdentifier, uint16_t>{ZV_DID_PACKET_COUNTER, 0xFFFF},
                              {ZV_DID_QUATERNION, 60},
                              {ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64, 60},
                              {ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64, 60}})
        d.output[d.outputCount++] = ZvOutputConfiguration{id, rate};
      devices.push_back(d);
    }
  useWorld(devices);
  // Covers single losses and a run of three in a row.
  const std::vector<int> lost = {20, 40, 41, 42, 90};
  const QString path = record("sim:3", kSim3, 2000, "lost.ktb", 110, [&](ZvDevice*) {
    for (int counter : lost) {
      const ZvSimFault f{ZV_SIM_FAULT_LOSE_UNIT_SAMPLE, 1, counter};
      ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &f));
    }
  });
  load(path);
  const std::vector<BrioDevice*> units = trackers();
  ASSERT_EQ(units.size(), 3u);
  BrioDevice* first = nullptr;
  for (BrioDevice* u : units)
    if (u->deviceId().number == 0x00B4000A) first = u;
  ASSERT_NE(first, nullptr);
  const unsigned frames = first->queueLength();
  ASSERT_GE(frames, 115u);
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    setMode(mode);
    manager->setPlayBackToStart();
    ReplayCounter counter;
    for (BrioDevice* u : units) counter.watch(*u);
    std::vector<ZvDataPacket> replayed;
    QObject::connect(first, &BrioCallback::postProcessed, &counter.context,
                     [&](const ZvDataPacket& p) { replayed.push_back(p); });
    ASSERT_TRUE(manager->startPlayback());
    tickToEnd(2000, 20);  // 20 ms of the test clock per tick
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_EQ(counter.unknown, 0);
    for (BrioDevice* u : units) EXPECT_TRUE(counter.onceEach(u->deviceId().number, u->queueLength()));
    ASSERT_EQ(replayed.size(), frames);
    // q ⊗ dq and v + R(q) dv over the frames after the first.
    ZvQuaternion q{1, 0, 0, 0};
    double v[3] = {0, 0, 0};
    for (size_t i = 0; i < replayed.size(); ++i) {
      const ZvDataPacket& p = replayed[i];
      // Consecutive counters show that the lost samples are present in the file.
      ASSERT_EQ(p.sampleCounter, replayed[0].sampleCounter + int64_t(i));
      ZvRange range;
      ASSERT_TRUE(ZvDataPacket_frameRange(&p, &range));
      // A filled gap must not show up as one long step. With 40, 41 and 42 missing, frame 43 would
      // otherwise span 4 frames from 39.
      EXPECT_EQ(ZvRange_interval(&range), 1) << p.sampleCounter;
      // An increment leads up to its own sample, so the first one covers time before the compared
      // span and is left out.
      if (i == 0) continue;
      double dq[4], dv[3], turned[3];
      ASSERT_TRUE(ZvDataPacket_values(&p, ZV_DID_DELTA_Q, dq, 4));
      ASSERT_TRUE(ZvDataPacket_values(&p, ZV_DID_DELTA_V, dv, 3));
      // dv is expressed in the orientation at the start of the step, so it must be turned by q
      // before q takes in dq.
      ZvQuaternion_rotateVector(&q, dv, turned);
      for (int a = 0; a < 3; ++a) v[a] += turned[a];
      const ZvQuaternion before = q, step{dq[0], dq[1], dq[2], dq[3]};
      ZvQuaternion_multiply(&before, &step, &q);
    }
    // The truth: q0^-1 q1, and R(q0)^-1 (v1 - v0 + g dt up).
    ZvSimTruth t0{}, t1{};
    ASSERT_TRUE(ZvSimulator_truth("sim:3/1", replayed.front().sampleCounter, &t0));
    ASSERT_TRUE(ZvSimulator_truth("sim:3/1", replayed.back().sampleCounter, &t1));
    // For a unit quaternion the conjugate is the inverse, so negating x, y and z is enough.
    const ZvQuaternion q0inv{t0.orientation.w, -t0.orientation.x, -t0.orientation.y, -t0.orientation.z};
    ZvQuaternion dqTrue;
    ZvQuaternion_multiply(&q0inv, &t1.orientation, &dqTrue);
    // q and -q describe the same rotation, so the absolute value of the dot product is compared
    // with 1.
    const double dot = q.w * dqTrue.w + q.x * dqTrue.x + q.y * dqTrue.y + q.z * dqTrue.z;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9);
    // The bound asks for a turn of more than about 1.6 degrees; without it, replayed increments of
    // no rotation at all could pass.
    EXPECT_LT(std::fabs(dqTrue.w), 0.9999);  // it did turn
    double s[3], dvTrue[3];
    for (int a = 0; a < 3; ++a) s[a] = t1.velocity[a] - t0.velocity[a];
    // Velocity increments contain the reaction to gravity, so g times the elapsed time is added
    // upwards. A unit at rest for 2 s with g = 9.8 collects 19.6 along z although its velocity
    // never changed.
    s[2] += devices[0].gravity * (t1.timeSeconds - t0.timeSeconds);
    ZvQuaternion_rotateVector(&q0inv, s, dvTrue);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[a], dvTrue[a], 1e-6) << a;
  }
}

TEST_F(PlaybackTest, FirstOrientationFrameAndTruthOfReplayedPackets) {
  const QString path = record("sim:0", kSim0, 2000, "sim0.ktb", 190);
  load(path);
  BrioDevice& file = *manager->fileDevice();
  ReplayCounter counter;
  counter.watch(file);
  std::vector<ZvDataPacket> replayed;
  QObject::connect(&file, &BrioCallback::postProcessed, &counter.context,
                   [&](const ZvDataPacket& p) { replayed.push_back(p); });
  manager->loadFirstOriDataFrame();
  QCoreApplication::processEvents();
  ASSERT_EQ(replayed.size(), 1u);
  // Frame 0 already holds an orientation, so the search ends there and hands on that frame.
  EXPECT_EQ(counter.seen.begin()->first.second, 0u);
  EXPECT_EQ(manager->lastPlayedFrame(), 0u);

  replayed.clear();
  setMode(2);
  ASSERT_TRUE(manager->startPlayback());
  tickToEnd();
  ASSERT_EQ(replayed.size(), manager->frameCount());
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  const double sigma = world.devices[0].oriNoise;
  int checked = 0;
  for (const ZvDataPacket& p : replayed) {
    ZvQuaternion q;
    ZvSimTruth truth;
    // A skipped packet is not lost from the test: the count after the loop demands that every
    // replayed packet was checked.
    if (!ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU)) continue;
    ASSERT_TRUE(ZvSimulator_truth("sim:0", p.sampleCounter, &truth));
    const ZvQuaternion& t = truth.orientation;
    const double dot = std::fabs(q.w * t.w + q.x * t.x + q.y * t.y + q.z * t.z);
    // Rounding can push the dot product slightly above 1, where acos gives no number, hence the
    // limit. The angle is twice the arc cosine: a dot of 0.5 means 120 degrees.
    const double angle = 2.0 * std::acos(std::min(1.0, dot));
    // Six times the simulated noise leaves room for outliers, and the small constant for rounding.
    EXPECT_LT(angle, 6.0 * sigma + 1e-6) << p.sampleCounter;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(replayed.size()));

  // sim:2 holds no orientation: nothing is handed on.
  manager.reset();
  control->close();
  QCoreApplication::processEvents();
  // The next recording must not run on the test clock, which stands still.
  ZvTimeStamp_setClock(nullptr);
  const QString q = record("sim:2", kSim2, 1000, "sim2.ktb", 0);
  load(q);
  int handed = 0;
  QObject ctx;
  QObject::connect(manager->fileDevice(), &BrioCallback::postProcessed, &ctx, [&](const ZvDataPacket&) { ++handed; });
  // From frame 0 the search is one pass of fetches over the file, each frame once.
  const uint64_t current = manager->currentFrame(), lastPlayed = manager->lastPlayedFrame();
  ASSERT_EQ(lastPlayed, 0u);
  // Cleared just before the search and read before events are processed, so the log holds the
  // fetches of the search alone.
  ZvSimulator_clearCallLog();
  manager->loadFirstOriDataFrame();
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QCoreApplication::processEvents();
  EXPECT_EQ(handed, 0);
  std::vector<uint64_t> fetched;
  // Skips the first argument and captures the second, the index: a line ending in "X 17" yields
  // 17. Lines of other calls do not match.
  const QRegularExpression fetch("^ZvDevice_getDataPacketByIndex \\S+ (\\d+)");
  for (const ZvString& line : log)
    if (const QRegularExpressionMatch m = fetch.match(QString::fromUtf8(line.c_str())); m.hasMatch())
      fetched.push_back(m.captured(1).toULongLong());
  const uint64_t frames = manager->frameCount();
  ASSERT_GT(frames, 50u);
  // Exactly as many fetches as frames, in rising order, means that no frame is read again by a
  // backward search.
  ASSERT_EQ(fetched.size(), frames);
  for (uint64_t i = 0; i < frames; ++i) ASSERT_EQ(fetched[i], i);
  EXPECT_EQ(manager->currentFrame(), current);
  EXPECT_EQ(manager->lastPlayedFrame(), lastPlayed);
}

// Orientation once a second among 100 Hz frames: the search goes ahead from the last
// played frame, else back from it, and hands on one packet without moving.
TEST_F(PlaybackTest, FirstOrientationFrameIsSearchedAheadThenBehind) {
  const QString path = record("sim:0", kSim0, 10990, "sparse.ktb", 1000, [](ZvDevice* d) {
    ZvOutputConfigurationArray config;
    for (auto [id, rate] : {std::pair<ZvDataIdentifier, uint16_t>{ZV_DID_PACKET_COUNTER, 0xFFFF},
                            {ZV_DID_SAMPLE_TIME_FINE, 0xFFFF},
                            {ZV_DID_QUATERNION, 1},
                            {ZV_DID_ACCELERATION, 100}}) {
      ZvOutputConfiguration e;
      e.dataIdentifier = id;
      e.frequency = rate;
      ZvArray_append(&config, &e);
    }
    ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  });
  load(path);
  BrioDevice& file = *manager->fileDevice();
  const unsigned frames = file.queueLength();
  ASSERT_GT(frames, 1000u);
  std::vector<unsigned> oriented;
  for (unsigned i = 0; i < frames; ++i) {
    const ZvDataPacket p = file.dataPacketByIndex(i);
    if (ZvDataPacket_containsOrientation(&p)) oriented.push_back(i);
  }
  ASSERT_GE(oriented.size(), 10u);
  ASSERT_LT(oriented.size(), 13u);
  // 100 Hz frames with one orientation a second put 100 frames between two orientations.
  for (size_t k = 1; k < oriented.size(); ++k) EXPECT_EQ(oriented[k] - oriented[k - 1], 100u);
  ReplayCounter counter;
  counter.watch(file);
  struct Case {
    const char* what;
    unsigned from;
    unsigned handed;
  };
  const std::vector<Case> cases = {
      {"ahead", oriented[0] + 50, oriented[1]},
      {"behind", std::min(oriented.back() + 50, frames - 1), oriented.back()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == std::string("behind")) {
      ASSERT_GT(c.from, oriented.back());  // nothing ahead of it
    }
    manager->setPlayBackToStart();
    // Moves to the starting frame. Its packets are delivered and the counter emptied before the
    // search, so the one packet counted afterwards comes from the search.
    manager->playbackFrame(c.from);
    QCoreApplication::processEvents();
    counter.clear();
    const uint64_t current = manager->currentFrame(), last = manager->lastPlayedFrame();
    manager->loadFirstOriDataFrame();
    QCoreApplication::processEvents();
    ASSERT_EQ(counter.total, 1);
    EXPECT_EQ(counter.seen.begin()->first.second, c.handed);
    EXPECT_EQ(manager->currentFrame(), current);
    EXPECT_EQ(manager->lastPlayedFrame(), last);
  }
}

}  // namespace
