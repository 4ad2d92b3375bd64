// Playback of an opened log file: tells when the file finished loading and when it was
// closed.
#pragma once

#include <QObject>

#include "briodevice.h"

class FilePlaybackManager : public QObject {
  Q_OBJECT

 public:
  explicit FilePlaybackManager(QObject* parent = nullptr);

 signals:
  // Only after loading without error.
  void fileLoadingCompleted(BrioDevice& device);
  // After playback stopped, when the file device is destroyed.
  void fileClosed(const ZvDeviceId& id);
};
