// The output mixer of the 700 filter object: takes over each Kalman output's orientation,
// position and velocity and carries them forward with every bias-corrected increment in
// between; optionally spreads an orientation correction over 25 Kalman outputs.
#pragma once

#include <cstdint>

#include "mixercore.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {

struct Mk4_700SampleMixerInput {
  double sampleRate = 0.0;
  Quaternion dq{1.0, 0.0, 0.0, 0.0};
  Vector3 dv{0.0, 0.0, 0.0};
  Vector3 filterVelocity{0.0, 0.0, 0.0};
  Vector3 accBias{0.0, 0.0, 0.0};
  Vector3 gyrBias{0.0, 0.0, 0.0};
  Vector3 gravity{0.0, 0.0, 0.0};
  Quaternion filterOrientation{1.0, 0.0, 0.0, 0.0};
  Vector3 filterPosition{0.0, 0.0, 0.0};
  double altitudeMsl = 0.0;
  int32_t filterMode = 0;
  bool sdiValid = false;
  bool filterValid = false;
  bool orientationValid = false;
  bool noAccBias = false;
  uint32_t noRotationStatus = 0;
  Quaternion correction{1.0, 0.0, 0.0, 0.0};
  bool correctionApplied = false;
};

struct Mk4_700SampleMixerOutput {
  Vector3 position{0.0, 0.0, 0.0};
  double altitudeMsl = 0.0;
  Vector3 velocity{0.0, 0.0, 0.0};
  Quaternion orientation{1.0, 0.0, 0.0, 0.0};
  Vector3 freeAcceleration{0.0, 0.0, 0.0};
  int32_t filterMode = 0;
  uint32_t noRotationStatus = 0;
  bool orientationValid = false;
  bool produced = false;
};

class Mk4_700SampleMixer {
 public:
  static constexpr int kSmoothingOutputs = mixercore::kSmoothingOutputs;

  void enableOrientationSmoothing(bool on);
  // False (nothing changed) until the input has seen an increment and a Kalman output.
  bool processSample(const Mk4_700SampleMixerInput& in, Mk4_700SampleMixerOutput& out, bool kalman);
  void handleFusaSample(const Mk4_700SampleMixerInput& in);
  void handleSdiSample(const Mk4_700SampleMixerInput& in);
  void generateOutput(const Mk4_700SampleMixerInput& in, Mk4_700SampleMixerOutput& out) const;

  double dt = 0.0025;
  Vector3 position{0.0, 0.0, 0.0};
  Vector3 anchorPosition{0.0, 0.0, 0.0};
  Vector3 displacement{0.0, 0.0, 0.0};
  Vector3 velocity{0.0, 0.0, 0.0};
  Quaternion orientation{0.0, 0.0, 0.0, 0.0};
  Vector3 freeAcceleration{0.0, 0.0, 0.0};
  mixercore::Smoothing smoothing;
};

}  // namespace zorvek
