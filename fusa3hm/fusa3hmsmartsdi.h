// Smart strapdown integration: calibrated increments summed into windows that close on
// the magnetometer's pace, a magnetic disturbance measure and zero-rotation statistics.
#pragma once

#include "fusa3hmfilterstate.h"
#include "fusa3hmsubfilter.h"

namespace zorvek {
namespace fusa3hm {

class FilterParams;

// A view over one parameter set and one state; it keeps nothing itself.
class SmartSdi : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override;
  void hotStart() override {}
  bool isInitialized() const override { return m_state->smartSDIState.initialized; }

  void initialize();
  void resetWindow();
  void resetWindowZru();
  void calibrateSensorData();
  void windowImuData();
  void compressMagneticData();
  void updateMagneticIndicators();
  void handleInterpolation();
  void handleClip();
  void determineEndWindow();
  void updateZruIndicator();
  void outputGenerator();

};

}  // namespace fusa3hm
}  // namespace zorvek
