/*
 * Ties each step name to its bool member through two parallel tables and leaves setting, enabling
 * and listing to the shared namedswitches helpers. Positions in both tables are the values of enum
 * Step, so all three orders must agree.
 */
#include "fusa700filtersteps.h"

#include "namedswitches.h"

namespace zorvek {

using S = Fusa700FilterSteps;

const char* const S::kNames[StepCount] = {
    LABEL_INIT, LABEL_DECISIONLOGIC, LABEL_UPDATEGNSSSTATE, LABEL_PREDICT,
    LABEL_CORRECT, LABEL_GNSSUPDATE, LABEL_BAROUPDATE, LABEL_MAGUPDATE,
    LABEL_MAGAIDEDVRUUPDATE, LABEL_HOLONOMICCONSTRAINTUPDATE, LABEL_ACCUPDATE, LABEL_NOROTUPDATE,
    LABEL_LOCALCONSTANTUPDATE, LABEL_DEFAULT};

// Index 11, for example, is NoRotUpdate here and in kNames. Moving an entry in one table alone
// would make a name switch a different step.
bool S::* const S::kSwitch[StepCount] = {
    &S::init,       &S::decisionLogic, &S::updateGnssState,   &S::predict,
    &S::correct,    &S::gnssUpdate,    &S::baroUpdate,        &S::magUpdate,
    &S::magAidedVruUpdate, &S::holonomicConstraintUpdate, &S::accUpdate, &S::noRotationUpdate,
    &S::localConstantUpdate, &S::defaultFlow};

S::Fusa700FilterSteps() {
  namedswitches::setAll(*this, kSwitch, false);
  defaultFlow = true;
}

S::~Fusa700FilterSteps() = default;

S* S::duplicate() const { return new S(*this); }

bool S::enableSteps(const LabelList& steps) {
  return namedswitches::enable(*this, kSwitch, kNames, Default, steps);
}

void S::enabledSteps(LabelList& steps) const { namedswitches::enabled(*this, kSwitch, kNames, steps); }

void S::availableSteps(LabelList& steps) const { namedswitches::available(kNames, steps, NoRotUpdate); }

}  // namespace zorvek
