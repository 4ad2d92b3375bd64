// Compiled at configure time: reading every shared record of the state compiles
// (WRITE_CASE 0); each WRITE_CASE > 0 changes a shared record from outside its writers
// and must not compile.
#include "fusa3hmfilterstate.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

double probe(FilterState& s, const FilterState& other, SettingsFile& tree) {
  double sum = s.fusaSample->magCounter + s.calibrationParams->bMag[0] +
               (s.kalmanFeedback->initialized ? 1.0 : 0.0) + s.smartSensorSample->mag[0] +
               s.userOutput.get().bGyr[0];
  FilterState::KalmanFeedbackConst copy(other.kalmanFeedback);
  sum += copy->tauMagAvg;
  s.kalmanState.tAccum = sum;  // the private sub-states are plain members
#if WRITE_CASE == 1
  s.fusaSample.magCounter = 1;
#elif WRITE_CASE == 2
  s.calibrationParams.zero();
#elif WRITE_CASE == 3
  s.kalmanFeedback = other.kalmanFeedback;
#elif WRITE_CASE == 4
  s.smartSensorSample.readFromSettingsFile(tree);
#elif WRITE_CASE == 5
  static_cast<SettingsAwareObject&>(s.userOutput) = other.userOutput.get();
#endif
  return sum;
}
