/*
 * Gives a device's GUI-level state its display text and translates the interface's device states
 * into GUI-level ones. The two functions are plain switches that share no data.
 * StartingMeasurement and the detailed file states have texts here but are never produced by the
 * translation, so code that tracks the device has to set them itself.
 */
#include "briodevicestate.h"

QString BrioDeviceState::toString(Type state) {
  switch (state) {
    case Invalid: return QStringLiteral("Invalid");
    case Initializing: return QStringLiteral("Initializing");
    case ConfigMode: return QStringLiteral("Config Mode");
    case Measuring: return QStringLiteral("Measuring");
    case StartingRecording: return QStringLiteral("Starting Recording");
    case Recording: return QStringLiteral("Recording");
    case Flushing: return QStringLiteral("Flushing");
    case FinalizingRecording: return QStringLiteral("Finalizing Recording");
    case Destroyed: return QStringLiteral("Destroyed");
    case StartingMeasurement: return QStringLiteral("Starting Measurement");
    case FileMode: return QStringLiteral("File Mode");
    case FileModeOpen: return QStringLiteral("File Mode (open)");
    case FileModeLoading: return QStringLiteral("File Mode (loading)");
    case FileModeReady: return QStringLiteral("File Mode (ready)");
    case FileModePlaying: return QStringLiteral("File Mode (playing)");
    case FileModePaused: return QStringLiteral("File Mode (paused)");
  }
  // Reached when the value matches no enumerator, for example after a cast from a stray integer;
  // the caller then gets a null string. Without a default label, compilers can warn about a state
  // that lacks a text.
  return QString();
}

BrioDeviceState::Type BrioDeviceState::fromDeviceState(ZvDeviceState state) {
  switch (state) {
    case ZV_DEVICE_STATE_INITIALISING: return Initializing;
    case ZV_DEVICE_STATE_CONFIGURATION: return ConfigMode;
    case ZV_DEVICE_STATE_MEASUREMENT: return Measuring;
    case ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START: return StartingRecording;
    case ZV_DEVICE_STATE_RECORDING: return Recording;
    case ZV_DEVICE_STATE_FLUSHING: return Flushing;
    case ZV_DEVICE_STATE_FINALISING_RECORDING: return FinalizingRecording;
    case ZV_DEVICE_STATE_DESTROYED: return Destroyed;
    case ZV_DEVICE_STATE_FILE: return FileMode;
    default: return Invalid;
  }
}
