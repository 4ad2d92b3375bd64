// The Kalman feedback the strapdown integration reads, set into a state the way a
// restore sets it: through the tree (the record has one writer, the Kalman sub-filter).
#pragma once

#include "fusa3hmfilterstate.h"
#include "zorvek_settings.h"

namespace fusa3hmtest {

// Zero bias, a field-average time constant of 1 s and a disturbance factor of 1.
inline zorvek::fusa3hm::FilterState::KalmanFeedback plainFeedback() {
  zorvek::fusa3hm::FilterState::KalmanFeedback fb;
  fb.zero();
  fb.tauMagAvg = 1.0;
  fb.fMagGyrBiasStd = 1.0;
  return fb;
}

inline void setFeedback(zorvek::fusa3hm::FilterState& state,
                        const zorvek::fusa3hm::FilterState::KalmanFeedback& fb = plainFeedback()) {
  zorvek::SettingsFile t;
  state.writeToSettingsFile(t);
  fb.writeToSettingsFile(t.subTree("kalmanFeedback"));
  state.readFromSettingsFile(t);
}

}  // namespace fusa3hmtest
