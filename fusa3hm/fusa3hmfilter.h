// The 3hm filter as one object: a parameter set and a state tree, and the four
// sub-filters run over them in a fixed order for every input sample.
#pragma once

#include "fusa3hmfilterinput.h"
#include "fusa3hmfilteroutput.h"
#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterstate.h"
#include "zorvekfilterinterface.h"

namespace zorvek {

class Fusa3hmFilter : public ZorvekFilterInterface {
 public:
  // An own state and a zeroed parameter set, cold-started.
  Fusa3hmFilter();
  // Works on the caller's state (not owned) with a copy of the parameters; no cold start.
  Fusa3hmFilter(const fusa3hm::FilterParams& params, fusa3hm::FilterState& state);
  ~Fusa3hmFilter() override;

  void loadState(const SettingsFile& tree) override;
  void saveState(SettingsFile& tree) const override;
  void coldStart() override;
  void hotStart() override;
  ZvString name() const override;
  bool isInitialized() const override;
  ZvVersion version() const override;
  char type() const override { return 'H'; }

  void singleStep(const Fusa3hmFilterInput& input, Fusa3hmFilterOutput& output);
  void runOutputGenerators();
  void setInputData(const Fusa3hmFilterInput& input);
  void setFusaSample(const fusa3hm::FusaSample& sample);

  const fusa3hm::FilterParams* myParams() const;
  SettingsFile initialState() const { return m_state->initialState; }
  void setInitialState(const SettingsFile& tree) { m_state->initialState = tree; }

  fusa3hm::FilterState& state() { return *m_state; }
  const fusa3hm::FilterState& state() const { return *m_state; }

 private:
  void paramsChanged() override;

  fusa3hm::FilterState* m_state;
  bool m_ownsState;
  const fusa3hm::FilterParams* m_myParams = nullptr;  // m_params as the 3hm set, or null
};

}  // namespace zorvek
