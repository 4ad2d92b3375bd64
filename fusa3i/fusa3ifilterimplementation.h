// The 3i filter object of one device: chooses the profile, derives the parameter set,
// runs the Kalman filter on 100 Hz windows of the packets' strapdown increments and
// writes orientation, free acceleration and status back into each packet.
#pragma once

#include <cstdint>
#include <memory>

#include "filterframe.h"
#include "filterinterface.h"
#include "fusa3ifilter.h"
#include "sdi.h"

namespace zorvek {

class Fusa3iFilterImplementation : public AbstractFilter {
 public:
  // Throws ZvException: "No profiles available for device", "Filter Profile not found",
  // "Unknown product", "Unsupported sample rate" (below 50 Hz), or a profile read's error.
  Fusa3iFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                             const ZvString& profile, const SettingsFile& userSettings,
                             const SettingsFile& savedState);
  ~Fusa3iFilterImplementation() override;

  // Never throws: a failed step restarts the filter and marks the packet uninitialised.
  void oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) override;
  void saveState(SettingsFile& tree) override;
  bool isInitialized() const override;
  void updateStatus(uint32_t& status) const override;
  void setNoRotationDuration(uint16_t seconds) override { noRotationDuration = seconds; }
  void setRepMo(bool enable) override { repMo = enable; }

  // Applies the reset method to the alignments, then headingAlignment ⊗ q ⊗ objectAlignment.
  Quaternion doOrientationResets(const Quaternion& q, ZvResetMethod method);

  std::unique_ptr<Fusa3iFilter> filter;
  Spex* record;
  SdiWindow sdiWindow;
  Fusa3iFilterOutput output;
  Vector3 lastMag{0.0, 0.0, 0.0};
  bool repMo = false;
  uint16_t noRotationDuration = 0;
  Quaternion sensorRotation{1.0, 0.0, 0.0, 0.0};
  Quaternion objectAlignment{1.0, 0.0, 0.0, 0.0};
  Quaternion headingAlignment{1.0, 0.0, 0.0, 0.0};

 private:
  void failedStep(const char* what);
  bool m_failing = false;  // one journal line per episode of failing steps
};

}  // namespace zorvek
