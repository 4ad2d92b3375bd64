// In-use hard-iron estimation: sphere fits to well-spread sets of five magnetometer
// samples, checked for disturbances and folded into a slowly adapting offset.
#pragma once

#include "fusa3hmfilterstate.h"
#include "fusa3hmsubfilter.h"

namespace zorvek {
namespace fusa3hm {

class Ortivo : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override;
  void hotStart() override;
  bool isInitialized() const override { return m_state->inUseOrvState.initialized; }

  void initialize();
  void resetState();
  void inUseBiasEstimation(const Vector3& m);
  void biasEstimateDataSelection(const ZvVector& m, size_t slot, Matrix& samples, bool& stored, bool& complete);
  bool checkPlane(const Vector3& m, const Matrix& samples, double threshold) const;
  bool checkYtoThreshold(size_t row, const Vector3& m, const Matrix& samples, double threshold) const;
  // Centre and radius of the sphere through the rows of samples (least squares).
  static void getBiasEstimate(Vector3& centre, double& radius, const Matrix& samples);
  void prioriDisturbanceCheck(const Vector3& m);
  void posterioriDisturbanceCheck(const Vector3& m);
  void combineEstimations();
  void outputGenerator();
};

}  // namespace fusa3hm
}  // namespace zorvek
