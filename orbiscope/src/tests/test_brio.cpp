// The device access layer on the simulated devices: wrappers and their forwarders,
// the invalid wrapper, request counts, signals on the GUI thread, closing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include "brio_test_helpers.h"

namespace {

TEST(BrioDeviceStateTest, TextsAndInterfaceStates) {
  const std::pair<BrioDeviceState::Type, const char*> texts[] = {
      {BrioDeviceState::Invalid, "Invalid"},
      {BrioDeviceState::Initializing, "Initializing"},
      {BrioDeviceState::ConfigMode, "Config Mode"},
      {BrioDeviceState::Measuring, "Measuring"},
      {BrioDeviceState::StartingRecording, "Starting Recording"},
      {BrioDeviceState::Recording, "Recording"},
      {BrioDeviceState::Flushing, "Flushing"},
      {BrioDeviceState::FinalizingRecording, "Finalizing Recording"},
      {BrioDeviceState::Destroyed, "Destroyed"},
      {BrioDeviceState::StartingMeasurement, "Starting Measurement"},
      {BrioDeviceState::FileMode, "File Mode"},
      {BrioDeviceState::FileModeOpen, "File Mode (open)"},
      {BrioDeviceState::FileModeLoading, "File Mode (loading)"},
      {BrioDeviceState::FileModeReady, "File Mode (ready)"},
      {BrioDeviceState::FileModePlaying, "File Mode (playing)"},
      {BrioDeviceState::FileModePaused, "File Mode (paused)"}};
  for (const auto& t : texts) EXPECT_EQ(BrioDeviceState::toString(t.first), QString::fromLatin1(t.second));
  const std::pair<ZvDeviceState, BrioDeviceState::Type> map[] = {
      {2, BrioDeviceState::ConfigMode},          {3, BrioDeviceState::Measuring},
      {7, BrioDeviceState::StartingRecording},   {4, BrioDeviceState::Recording},
      {5, BrioDeviceState::Flushing},            {8, BrioDeviceState::FinalizingRecording},
      {6, BrioDeviceState::Destroyed},           {9, BrioDeviceState::FileMode},
      {1, BrioDeviceState::Initializing},        {0, BrioDeviceState::Invalid}};
  for (const auto& m : map) EXPECT_EQ(BrioDeviceState::fromDeviceState(m.first), m.second) << m.first;
}

}  // namespace
