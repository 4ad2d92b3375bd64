/*
 * Turns lists of step names into seven switches and back again. A static table pairs each accepted
 * name with a pointer to its flag, so one loop in enableSteps serves them all. enabledSteps reads
 * the same flags and lists the names of those that are on, in a fixed order.
 */
#include "corefiltersteps.h"

#include <strings.h>

namespace zorvek {
namespace fusacore {

FusaCoreFilterSteps::FusaCoreFilterSteps()
    : init(false), predict(false), correct(false), accUpdate(false), magUpdate(false), decisionLogic(false),
      defaultSteps(true) {}

FusaCoreFilterSteps::~FusaCoreFilterSteps() {}

// The copy comes from new and is not kept here, so the caller has to delete it.
FusaFilterSteps* FusaCoreFilterSteps::duplicate() const { return new FusaCoreFilterSteps(*this); }

bool FusaCoreFilterSteps::enableSteps(const LabelList& names) {
  // Clearing first makes each call replace the earlier selection; defaultSteps goes too, so a list
  // holding just "predict" leaves the default steps off.
  init = predict = correct = accUpdate = magUpdate = decisionLogic = defaultSteps = false;
  if (names.isEmpty()) {
    defaultSteps = true;
    return true;
  }
  struct Name {
    const char* text;
    bool FusaCoreFilterSteps::*flag;
  };
  static const Name kNames[] = {
      {"init", &FusaCoreFilterSteps::init},           {"predict", &FusaCoreFilterSteps::predict},
      {"correct", &FusaCoreFilterSteps::correct},     {"accUpdate", &FusaCoreFilterSteps::accUpdate},
      {"magUpdate", &FusaCoreFilterSteps::magUpdate}, {"decisionLogic", &FusaCoreFilterSteps::decisionLogic},
      {"default", &FusaCoreFilterSteps::defaultSteps}, {"pipeline", &FusaCoreFilterSteps::defaultSteps},
  };
  for (const Label& name : names) {
    bool known = false;
    for (const Name& n : kNames) {
      if (::strcasecmp(name.c_str(), n.text) == 0) {
        this->*n.flag = true;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

void FusaCoreFilterSteps::enabledSteps(LabelList& names) const {
  names.clear();
  if (init) names.append(Label("init"));
  if (predict) names.append(Label("predict"));
  if (correct) names.append(Label("correct"));
  if (accUpdate) names.append(Label("accUpdate"));
  if (magUpdate) names.append(Label("magUpdate"));
  if (decisionLogic) names.append(Label("decisionLogic"));
  // One switch gives two names: enabling "default" alone reads back as "default" and "pipeline".
  // Passing that list to enableSteps sets the same flag twice and ends in the same state.
  if (defaultSteps) {
    names.append(Label("default"));
    names.append(Label("pipeline"));
  }
}

void FusaCoreFilterSteps::availableSteps(LabelList& names) const {
  names.clear();
  for (const char* n : {"init", "predict", "correct", "accUpdate", "magUpdate", "default", "pipeline"})
    names.append(Label(n));
}

}  // namespace fusacore
}  // namespace zorvek
