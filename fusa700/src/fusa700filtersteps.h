// The switchable steps of the 700 filter, by name.
#pragma once

#include "zorvekparams.h"

namespace zorvek {

class Fusa700FilterSteps : public FusaFilterSteps {
 public:
  enum Step { Init, DecisionLogic, UpdateGnssState, Predict, Correct, GnssUpdate, BaroUpdate, MagUpdate,
              MagAidedVruUpdate, HolonomicConstraintUpdate, AccUpdate, NoRotUpdate, LocalConstantUpdate,
              Default, StepCount };

  static constexpr const char* LABEL_INIT = "init";
  static constexpr const char* LABEL_DECISIONLOGIC = "decisionLogic";
  static constexpr const char* LABEL_UPDATEGNSSSTATE = "updateGnssState";
  static constexpr const char* LABEL_PREDICT = "predict";
  static constexpr const char* LABEL_CORRECT = "correct";
  static constexpr const char* LABEL_GNSSUPDATE = "gnssUpdate";
  static constexpr const char* LABEL_BAROUPDATE = "baroUpdate";
  static constexpr const char* LABEL_MAGUPDATE = "magUpdate";
  static constexpr const char* LABEL_MAGAIDEDVRUUPDATE = "magAidedVruUpdate";
  static constexpr const char* LABEL_HOLONOMICCONSTRAINTUPDATE = "holonomicConstraintUpdate";
  static constexpr const char* LABEL_ACCUPDATE = "accUpdate";
  static constexpr const char* LABEL_NOROTUPDATE = "noRotationUpdate";
  static constexpr const char* LABEL_LOCALCONSTANTUPDATE = "localConstantUpdate";
  static constexpr const char* LABEL_DEFAULT = "default";
  static const char* const kNames[StepCount];

  // Every switch off except "default".
  Fusa700FilterSteps();
  Fusa700FilterSteps(const Fusa700FilterSteps&) = default;
  Fusa700FilterSteps& operator=(const Fusa700FilterSteps&) = default;
  ~Fusa700FilterSteps() override;

  Fusa700FilterSteps* duplicate() const override;
  // All off, then each name on (letter case ignored); an empty list turns on "default".
  // An unknown name stops the walk with false, keeping the switches set before it.
  bool enableSteps(const LabelList& steps) override;
  void enabledSteps(LabelList& steps) const override;
  // Every name but "noRotationUpdate", which enableSteps still accepts.
  void availableSteps(LabelList& steps) const override;

  bool isOn(Step s) const { return this->*kSwitch[s]; }

  bool init;
  bool decisionLogic;
  bool updateGnssState;
  bool predict;
  bool correct;
  bool gnssUpdate;
  bool baroUpdate;
  bool magUpdate;
  bool magAidedVruUpdate;
  bool holonomicConstraintUpdate;
  bool accUpdate;
  bool noRotationUpdate;
  bool localConstantUpdate;
  bool defaultFlow;

 private:
  static bool Fusa700FilterSteps::* const kSwitch[StepCount];
};

}  // namespace zorvek
