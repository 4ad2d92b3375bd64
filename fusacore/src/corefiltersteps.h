// The named, switchable steps of the core filter.
#pragma once

#include "zorvekparams.h"

namespace zorvek {
namespace fusacore {

class FusaCoreFilterSteps : public FusaFilterSteps {
 public:
  FusaCoreFilterSteps();
  FusaCoreFilterSteps(const FusaCoreFilterSteps& other) = default;
  FusaCoreFilterSteps& operator=(const FusaCoreFilterSteps& other) = default;
  ~FusaCoreFilterSteps() override;
  FusaFilterSteps* duplicate() const override;
  // Clears every switch, then switches on the named ones (letter case ignored); an
  // empty list means the default steps. False at the first unknown name, the switches
  // before it staying on.
  bool enableSteps(const LabelList& names) override;
  void enabledSteps(LabelList& names) const override;
  void availableSteps(LabelList& names) const override;

  bool init, predict, correct, accUpdate, magUpdate, decisionLogic, defaultSteps;
};

}  // namespace fusacore
}  // namespace zorvek
