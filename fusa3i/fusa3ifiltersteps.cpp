/*
 * Ties the step names to the boolean members through two parallel tables, so that enabling by name
 * and listing names both run through the shared namedswitches helpers.
 */
#include "fusa3ifiltersteps.h"

#include "namedswitches.h"

namespace zorvek {

const char* const Fusa3iFilterSteps::kNames[StepCount] = {
    "init",      "predict",           "correct",      "zeroRotationUpdate", "caZeroRotationUpdate",
    "accUpdate", "magUpdate",         "magAidedVruUpdate", "userMagModel",  "default"};

// Entry i must be the switch named by kNames[i] and numbered i in Step, since isOn() indexes this
// table by the enum; Default, for instance, selects defaultFlow.
bool Fusa3iFilterSteps::* const Fusa3iFilterSteps::kSwitch[StepCount] = {
    &Fusa3iFilterSteps::init,      &Fusa3iFilterSteps::predict,
    &Fusa3iFilterSteps::correct,   &Fusa3iFilterSteps::zeroRotationUpdate,
    &Fusa3iFilterSteps::caZeroRotationUpdate, &Fusa3iFilterSteps::accUpdate,
    &Fusa3iFilterSteps::magUpdate, &Fusa3iFilterSteps::magAidedVruUpdate,
    &Fusa3iFilterSteps::userMagModel, &Fusa3iFilterSteps::defaultFlow};

// The switches have no initialisers of their own, so a member left out of kSwitch would start
// indeterminate.
Fusa3iFilterSteps::Fusa3iFilterSteps() {
  namedswitches::setAll(*this, kSwitch, false);
  defaultFlow = true;
}

Fusa3iFilterSteps::~Fusa3iFilterSteps() = default;

// The caller receives a separate heap object whose switches can change independently.
Fusa3iFilterSteps* Fusa3iFilterSteps::duplicate() const { return new Fusa3iFilterSteps(*this); }

bool Fusa3iFilterSteps::enableSteps(const LabelList& steps) {
  return namedswitches::enable(*this, kSwitch, kNames, Default, steps);
}

void Fusa3iFilterSteps::enabledSteps(LabelList& steps) const {
  namedswitches::enabled(*this, kSwitch, kNames, steps);
}

void Fusa3iFilterSteps::availableSteps(LabelList& steps) const { namedswitches::available(kNames, steps); }

}  // namespace zorvek
