// The export run over a recording of a million frames, made from a short recording of
// sim:0 (only its counter and time items kept, so it loads quickly).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>

#include "export_test_helpers.h"
#include "qtapp_environment.h"
#include "long_recording_helpers.h"

namespace {

constexpr int64_t kFrames = 1000000;

class LongExportTest : public ExportTest {
 protected:
  // The long recording, loaded; its frame count checked.
  void loadLong() {
    const QString shortPath = record("sim:0", kSim0, 50);
    longPath = QDir(folder.path()).filePath("KT_02680001_002.ktb");
    ASSERT_TRUE(longrecording::write(shortPath.toStdString(), longPath.toStdString(), kFrames, true));
    load(longPath);
    BrioDeviceRequester r(control(), id(kSim0));
    ASSERT_EQ(r.device()->queueLength(), unsigned(kFrames));
    const ZvDataPacket last = r.device()->dataPacketByIndex(unsigned(kFrames - 1));
    EXPECT_EQ(last.sampleCounter, kFrames - 1);
  }
  QString longPath;
};

// The window closes while the thread is past its first percent of a million frames: the
// close aborts the run and returns only once the thread ended; the device's file was
// finalised as aborted after fewer frames than the recording holds and is gone.
TEST_F(LongExportTest, ClosingTheWindowDuringAMillionFrameRunAbortsAndWaitsForTheThread) {
  loadLong();
  loadRecordingExporter();
  qputenv("RECORDING_EXPORTER_MODE", "slow");
  ExportWorker* worker = startExport();
  ASSERT_TRUE(worker && worker->dialog());
  const QString out = worker->outputPaths().begin()->second;
  int percent = 0;
  QObject::connect(worker, &ExportWorker::progressChanged, [&](int p) { percent = p; });
  exportButton(worker->dialog())->click();
  ASSERT_TRUE(briotestWait([&] { return percent >= 1; }, 120000));
  EXPECT_TRUE(worker->isRunning());
  EXPECT_TRUE(QFile::exists(out));
  QPointer<ExportWorker> alive(worker);
  window->close();
  ASSERT_TRUE(alive);
  EXPECT_TRUE(worker->isFinished());
  EXPECT_TRUE(worker->isAborted());
  window.reset();
  EXPECT_TRUE(alive.isNull());
  EXPECT_FALSE(QFile::exists(out));
  const QStringList log = calls();
  ASSERT_GE(log.size(), 4);
  EXPECT_EQ(log.back(), "finalize true");
  const QString frames = log[log.size() - 2];
  ASSERT_TRUE(frames.startsWith("frames "));
  const qint64 written = frames.mid(7).toLongLong();
  EXPECT_GE(written, kFrames / 100);
  EXPECT_LT(written, kFrames);
}

}  // namespace
