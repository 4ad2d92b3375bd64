// The GUI-level state of a device and its display texts.
#pragma once

#include <QMetaType>
#include <QString>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioDeviceState {
 public:
  enum Type {
    Invalid = 0,
    Initializing = 1,
    ConfigMode = 2,
    Measuring = 3,
    StartingRecording = 4,
    Recording = 5,
    Flushing = 6,
    FinalizingRecording = 7,
    Destroyed = 8,
    StartingMeasurement = 9,
    FileMode = 10,
    FileModeOpen = 11,
    FileModeLoading = 12,
    FileModeReady = 13,
    FileModePlaying = 14,
    FileModePaused = 15
  };

  static QString toString(Type state);
  // The GUI-level state of an interface state; Invalid for values it does not know.
  static Type fromDeviceState(ZvDeviceState state);
};

Q_DECLARE_METATYPE(BrioDeviceState::Type)
