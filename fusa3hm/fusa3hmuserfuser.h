// The user fuser: orientation, free acceleration, validity and accuracy of every
// sample in the configured output frame.
#pragma once

#include "fusa3hmfilterstate.h"
#include "fusa3hmsubfilter.h"

namespace zorvek {
namespace fusa3hm {

class UserFuser : public SubFilter {
 public:
  using SubFilter::SubFilter;

  void singleStep() override;
  void coldStart() override;
  void hotStart() override {}

  void initialize();
  void obtainSensorData();
  void integrateOrientation();
  void calculateFreeAcc();
  void fusionLessFilter();
  void setStatusFlags();
  void setCoordinateSystem();
  void determineAccuracyMeasure();
  void outputGenerator();
};

}  // namespace fusa3hm
}  // namespace zorvek
