// The switchable steps of the 3i filter, by name.
#pragma once

#include "zorvekparams.h"

namespace zorvek {

class Fusa3iFilterSteps : public FusaFilterSteps {
 public:
  enum Step { Init, Predict, Correct, ZeroRotationUpdate, CaZeroRotationUpdate, AccUpdate, MagUpdate,
              MagAidedVruUpdate, UserMagModel, Default, StepCount };
  static const char* const kNames[StepCount];

  // Every switch off except "default".
  Fusa3iFilterSteps();
  Fusa3iFilterSteps(const Fusa3iFilterSteps&) = default;
  Fusa3iFilterSteps& operator=(const Fusa3iFilterSteps&) = default;
  ~Fusa3iFilterSteps() override;

  Fusa3iFilterSteps* duplicate() const override;
  // All off, then each name on (letter case ignored); an empty list turns on "default".
  // An unknown name stops the walk with false, keeping the switches set before it.
  bool enableSteps(const LabelList& steps) override;
  void enabledSteps(LabelList& steps) const override;
  void availableSteps(LabelList& steps) const override;

  bool isOn(Step s) const { return this->*kSwitch[s]; }

  bool init;
  bool predict;
  bool correct;
  bool zeroRotationUpdate;
  bool caZeroRotationUpdate;
  bool accUpdate;
  bool magUpdate;
  bool magAidedVruUpdate;
  bool userMagModel;
  bool defaultFlow;

 private:
  static bool Fusa3iFilterSteps::* const kSwitch[StepCount];
};

}  // namespace zorvek
