// The 700 filter object of one device: chooses the profile, derives the parameter set,
// runs the Kalman filter on 100 Hz windows of the packets' strapdown increments aided by
// field, pressure and satellite fixes, and writes orientation, position, velocity,
// altitude, free acceleration and status into each packet through the output mixer.
#pragma once

#include <cstdint>
#include <memory>

#include "filterframe.h"
#include "filterinterface.h"
#include "fusa700filter.h"
#include "inruncompasscalibrationoutput.h"
#include "mk4_700samplemixer.h"
#include "sdi.h"

namespace zorvek {

class Fusa700FilterImplementation : public AbstractFilter {
 public:
  // Throws ZvException: "No profiles available for device", "Filter Profile not found",
  // "Unknown product", "Unsupported sample rate" (below 50 Hz), or a profile read's error.
  Fusa700FilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                              const ZvString& profile, const SettingsFile& userSettings,
                              const SettingsFile& savedState);
  ~Fusa700FilterImplementation() override;
  // Never throws: a failed step restarts the engine and clears the mixer's input.
  void oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) override;
  void saveState(SettingsFile& tree) override;
  bool isInitialized() const override;
  void updateStatus(uint32_t& status) const override;
  void setNoRotationDuration(uint16_t seconds) override { pendingNoRotationDuration = seconds; }
  void setRepMo(bool enable) override { repMo = enable; }

  // Applies the reset method to the alignments, then headingAlignment ⊗ q ⊗ objectAlignment.
  Quaternion doOrientationResets(const Quaternion& q, ZvResetMethod method);
  // A 3-D fix (status 0 or with bit 0x4) with usable accuracies and position into aiding.
  void gatherGnssAidingData(const ZvDataPacket& packet, uint32_t status);

  std::unique_ptr<Fusa700Filter> filter;
  Spex* spex;
  SdiWindow sdiWindow;
  Fusa700FilterOutput filterOutput;
  bool repMo = false;
  uint16_t pendingNoRotationDuration = 0;
  int32_t sampleRate;
  Fusa700Aiding aiding;
  Mk4_700SampleMixer mixer;
  Mk4_700SampleMixerInput mixerInput;
  Mk4_700SampleMixerOutput mixerOutput;
  InrunCompassCalibrationOutput iccOutput;
  Quaternion sensorAlignment{1.0, 0.0, 0.0, 0.0};
  Quaternion objectAlignment{1.0, 0.0, 0.0, 0.0};
  Quaternion headingAlignment{1.0, 0.0, 0.0, 0.0};

 private:
  void failedStep(const char* what);
  int64_t sampleTimeMs(const ZvDataPacket& packet) const;
  bool m_failing = false;  // one journal line per episode of failing steps
};

}  // namespace zorvek
