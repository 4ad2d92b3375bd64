// The FUSA-Core filter object of one device: chooses the settings the core pipeline
// runs with, brings each packet's increments into the object frame, runs the pipeline
// and frames its orientation by the heading and object alignments.
#pragma once

#include <memory>
#include <string>

#include "filterinterface.h"
#include "orientationresets.h"
#include "zorvek_settings.h"

namespace zorvek {
class Spex;
namespace filterframe {
class ProfileRegistry;
}

namespace fusacore {

class FusaCorePipeline;

// The hardware type used when the product code names none.
extern const char* const kDefaultHardwareType;

class FusaCoreFilterImplementation : public AbstractFilter {
 public:
  // Throws ZvException 256 when the rate is not 400 Hz, the device has no profiles or
  // no hardware parameter set; the pipeline's loaders throw on bad settings.
  FusaCoreFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record, int sampleRate,
                               const ZvString& profile, const SettingsFile& userSettings,
                               const SettingsFile& savedState);
  ~FusaCoreFilterImplementation() override;

  void oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) override;
  void saveState(SettingsFile& state) override;
  bool isInitialized() const override;
  void updateStatus(uint32_t&) const override {}
  void setNoRotationDuration(uint16_t duration) override;
  void setRepMo(bool) override {}

  // Applies the reset to the alignments; returns heading ⊗ q ⊗ object.
  ZvQuaternion doOrientationResets(const ZvQuaternion& q, ZvResetMethod resetMethod);

  FusaCorePipeline* pipeline() const { return m_pipeline.get(); }
  const ZvQuaternion& sensorAlignment() const { return m_sensorAlignment; }
  const ZvQuaternion& localAlignment() const { return m_localAlignment; }
  const filterframe::Alignments& alignments() const { return m_alignments; }

 private:
  // After the pipeline's step on the packet: its free acceleration turned by the local
  // alignment and its orientation reset and framed, as the packet holds them.
  void frameOutputsAsRead(ZvDataPacket& packet, ZvResetMethod resetMethod);

  std::unique_ptr<FusaCorePipeline> m_pipeline;
  Spex* m_record;
  ZvQuaternion m_sensorAlignment{1, 0, 0, 0};
  ZvQuaternion m_localAlignment{1, 0, 0, 0};
  filterframe::Alignments m_alignments;
};

}  // namespace fusacore
}  // namespace zorvek
