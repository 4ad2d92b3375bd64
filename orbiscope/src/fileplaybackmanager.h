// Opens a recorded log file as a file device, lets the user choose its processing options,
// loads it while the loading dialog shows the progress, works out its frame count and
// interval and closes it again. Every outcome is reported through signals.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "briodevice.h"
#include "fileloadingdialog.h"

class BrioControl;
class QWidget;

class FilePlaybackManager : public QObject {
  Q_OBJECT

 public:
  struct FileError {
    enum Type { FileDoesNotExist = 0, CouldNotLoad = 1, NoFileDevice = 2, LoadRefused = 3, LoadFailed = 4 };
  };

  FilePlaybackManager(BrioControl& control, QWidget* parent = nullptr);
  ~FilePlaybackManager() override;

  void loadFile(const QString& fileName);
  void loadFile(BrioDevice& device);
  void reloadFile();
  bool cancelLoading();
  void closeFile();
  void finalizeFileLoad(bool success, bool reload, bool closeControl);
  void fileLoadError(FileError::Type type, const QString& text);
  void calculateFileInfo();
  bool selectScenarioOk(BrioDevice& device);
  void showFileLoadingDialog(BrioDevice& device);
  void requestChildDevices();
  void releaseChildDevices();
  void initializeFileLoad(const QString& fileName);
  bool setLoading(bool loading);
  bool setPlaying(bool playing);

  bool isLoading() const;
  bool isPlaying() const;
  bool isPaused() const;
  bool isFileLoaded() const { return m_fileDevice != nullptr; }
  uint32_t filePlaybackMode() const { return m_playbackMode; }
  double getPlaybackFrameInterval() const { return m_frameInterval; }
  QString currentDirectory() const { return m_currentDirectory; }
  QString openFileDirectory() const { return m_openFileDirectory; }
  uint64_t frameCount() const { return m_frameCount; }
  double updateRate() const { return m_updateRate; }
  BrioDevice* fileDevice() const { return m_fileDevice; }
  FileLoadingDialog* loadingDialog() const { return m_loadingDialog; }

  // Playback replays the loaded packets through each tracker's packet road. Modes: 0 real
  // time, 1 all data (1000 frames a tick), 2 fast (everything in one tick).
  bool startPlayback();
  bool stopPlayback();
  bool pausePlayback();
  bool resumePlayback();
  bool setPlayBackToStart();
  // Replays every frame not replayed yet up to end.
  void playbackFrame(unsigned long end);
  // Hands the nearest packet with orientation (ahead, else behind the last played frame)
  // of each tracker to its views; the position does not change.
  void loadFirstOriDataFrame();
  uint64_t currentFrame() const { return m_currentFrame; }
  uint64_t lastPlayedFrame() const { return m_lastPlayedFrame; }
  QTimer* playbackTimer() const { return m_playbackTimer; }

 public slots:
  void setCurrentDirectory(const QString& path);
  void setOpenFileDirectory(const QString& path);
  void handleFileLoadingStarted(BrioDevice& device);
  void handleFileLoadCompleted(BrioDevice& device, int result);
  void handleFileLoadCancel();
  void handleFileLoadReload();
  void handleFileLoadStopped();
  void handleDeviceDestroyed();
  void handlePlaybackTimer();

 signals:
  void fileOpened(BrioDevice& device);
  // After playback stopped, when the file device is destroyed.
  void fileClosed(const ZvDeviceId& id);
  void fileLoadingInitiated(const QString& fileName);
  void fileLoadingFinalized(const QString& fileName);
  void fileLoadingStarted(BrioDevice& device);
  // Only after loading without error.
  void fileLoadingCompleted(BrioDevice& device);
  void fileLoadingError(const QString& fileName, int type, const QString& text);
  void fileLoadingProgressChanged(BrioDevice& device, int current, int total);
  void fileLoadingStopped(BrioDevice& device);
  void fileLoadingCancelled(const QString& fileName);
  void fileLoadingStateChanged(bool loading);
  void filePlaybackStarted(BrioDevice& device, int packetCount);
  void filePlaybackPaused(BrioDevice& device);
  void filePlaybackResumed(BrioDevice& device);
  void filePlaybackCompleted(BrioDevice& device);
  void filePlaybackProgressChanged(BrioDevice& device, int current, int total);
  void filePlaybackFrameIndexChanged(BrioDevice& device, int index);
  void filePlaybackStateChanged(bool playing);

 protected:
  // Delivers the replayed runs posted by playbackFrame.
  bool event(QEvent* e) override;

 private:
  void deleteLoadingDialog();
  void abortRunningLoad();
  // Clears the playing flag; false when it was clear. Ends the timer either way.
  bool endPlayback();
  // The trackers whose packets are replayed: the children, then the file device.
  QList<BrioDevice*> playbackDevices() const;

  BrioControl& m_control;
  BrioDevice* m_fileDevice = nullptr;
  QList<BrioDevice*> m_childDevices;
  QWidget* m_parentWidget;
  QPointer<FileLoadingDialog> m_loadingDialog;
  QString m_fileName;
  QString m_currentDirectory;
  QString m_openFileDirectory;
  bool m_loading = false;
  bool m_finalizing = false;
  bool m_playing = false;
  // Completions reported inside the device's own load call are its refusal, not an end.
  bool m_startingLoad = false;
  uint32_t m_playbackMode = 0;
  uint64_t m_frameCount = 0;
  uint64_t m_currentFrame = 0;
  uint64_t m_lastPlayedFrame = 0;
  uint64_t m_resumeFrame = 0;
  // The first frame a replay has not handed on yet in this pass.
  uint64_t m_nextFrame = 0;
  int64_t m_playbackStartTime = 0;
  QPointer<QTimer> m_playbackTimer;
  double m_updateRate = 0;
  double m_frameInterval = 0;
  mutable QMutex m_mutex;
};
