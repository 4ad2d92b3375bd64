// The 3hm filter object the plug-in frame makes for one second-generation unit.
#pragma once

#include <cstdint>
#include <memory>

#include "filterinterface.h"
#include "fusa3hmfilter.h"
#include "fusa3hmfilteroutput.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {

class Spex;
namespace filterframe {
class ProfileRegistry;
struct LibraryTraits;
}
namespace fusa3hm {
// The library's constants for the plug-in frame.
extern const filterframe::LibraryTraits kFusa3hmTraits;
}

class Fusa3hmFilterImplementation : public AbstractFilter {
 public:
  // Throws ZvException 256 with the reason when the filter cannot be made.
  Fusa3hmFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record, int updateRate,
                              const ZvString& profile, const SettingsFile& userSettings,
                              const SettingsFile& savedState);
  ~Fusa3hmFilterImplementation() override;

  void oneStep(ZvDataPacket& packet, ZvResetMethod method) override;
  void saveState(SettingsFile& tree) override;
  bool isInitialized() const override;
  void updateStatus(uint32_t& status) const override;
  void setNoRotationDuration(uint16_t duration) override { m_noRotationDuration = duration; }
  void setRepMo(bool enable) override { m_repMo = enable; }

  // The alignments applied around the filter orientation.
  const Quaternion& headingAlignment() const { return m_qHeading; }
  const Quaternion& objectAlignment() const { return m_qObjectAlign; }
  const Fusa3hmFilter& frame() const { return *m_filter; }

 private:
  Quaternion doOrientationResets(const Quaternion& q, ZvResetMethod method);
  void rotateAndUpdateFreeAccAndCal(ZvDataPacket& packet, const Vector3& freeAcc) const;
  void failedStep(const char* what, ZvDataPacket& packet, uint32_t status);
  // A restored state that does not fit the parameter set starts cold.
  void checkRestoredState();

  std::unique_ptr<Fusa3hmFilter> m_filter;
  Spex* m_spex;
  Fusa3hmFilterOutput m_output;
  Vector3 m_lastMag{0.0, 0.0, 0.0};
  bool m_repMo = false;
  uint16_t m_noRotationDuration = 0;
  int64_t m_lastSampleCounter = -1;
  int32_t m_updateRate = 0;
  uint32_t m_options = 0;
  Quaternion m_qHeading{1.0, 0.0, 0.0, 0.0};
  Quaternion m_qObjectAlign{1.0, 0.0, 0.0, 0.0};
  Fusa3hmFilterInput m_input;
  bool m_failing = false;
  bool m_counterRefused = false;
};

}  // namespace zorvek
