// A whole export run on its own thread through the recording test exporter while the GUI
// thread keeps requesting and releasing the wrappers of the devices being exported and
// reads their packets.
#include <gtest/gtest.h>

#include <QTimer>

#include "export_test_helpers.h"
#include "qtapp_environment.h"

// The main window runs Qt's own threads (the completer's file-system gatherer) and posts
// the run's signals through Qt's event queue; Qt is not built with ThreadSanitizer, so the
// copies its uninstrumented code makes under its own (futex) mutexes would be reported.
// Interceptor calls from uninstrumented modules are left out; every access of our code is
// still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}

namespace {

using ExportThreadsTest = ExportTest;

TEST_F(ExportThreadsTest, RunStaysCleanWhileTheGuiThreadRequestsTheSameWrappers) {
  load(record("sim:3", kSim3, 120));
  loadRecordingExporter();
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  const ZvDeviceIdArray ids = control().ktDeviceIds();
  ASSERT_EQ(ids.size, 3u);
  std::vector<ZvDeviceId> units(ids.begin(), ids.end());
  std::vector<unsigned> lengths;
  for (const ZvDeviceId& u : units) {
    BrioDeviceRequester r(control(), u);
    lengths.push_back(r.device()->queueLength());
  }
  // Every turn of the event loop: a wrapper requested, a packet and the rate read, the
  // wrapper released.
  int rounds = 0, read = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const ZvDeviceId& u = units[size_t(rounds) % units.size()];
    {
      BrioDeviceRequester r(control(), u);
      if (r.isValid() && r.device()->queueLength() > 0) {
        const ZvDataPacket p = r.device()->dataPacketByIndex(unsigned(rounds) % r.device()->queueLength());
        if (ZvDataPacket_containsPacketCounter(&p) && r.device()->updateRate() >= 0) ++read;
      }
    }
    BrioDevice* d = control().requestDevice(u);
    control().releaseDevice(*d);
    ++rounds;
  });
  timer.start(0);
  const ExportPathMap paths = worker->outputPaths();
  QStringList seen;
  runToEnd(worker, &seen);
  timer.stop();
  EXPECT_EQ(seen, (QStringList{"finished"}));
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(read, rounds);
  // Every unit's file holds exactly its packets' indices.
  ASSERT_EQ(paths.size(), 3u);
  size_t k = 0;
  for (const auto& entry : paths) {
    const QStringList lines = readAll(entry.second).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(unsigned(lines.size()), lengths[k++]) << entry.second.toStdString();
    for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].section(' ', 0, 0).toInt(), i);
  }
}

}  // namespace
