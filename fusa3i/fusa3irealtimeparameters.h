// Requests that travel with one 3i sample.
#pragma once

#include <cstdint>

#include "zorvekparams.h"

namespace zorvek {

class Fusa3iRealTimeParameters : public FusaRealTimeParameters {
 public:
  ~Fusa3iRealTimeParameters() override = default;
  // Requested zero-rotation period in seconds, 0 for none.
  uint16_t noRotationDuration = 0;
  // Representative-motion request for the in-run compass calibration.
  bool repMo = false;
};

}  // namespace zorvek
