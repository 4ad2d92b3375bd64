// Requests that travel with one 700 sample.
#pragma once

#include <cstdint>

#include "zorvekparams.h"

namespace zorvek {

class Fusa700RealTimeParameters : public FusaRealTimeParameters {
 public:
  ~Fusa700RealTimeParameters() override = default;
  // Requested no-rotation period in seconds; a one-shot request the caller clears.
  uint16_t noRotationDuration = 0;
  // Representative-motion switch of the in-run compass calibration.
  bool repMo = false;
};

}  // namespace zorvek
