/*
 * Runs the four sub-filters Ortivo, SmartSdi, UserFuser and KalmanFilter over one parameter set
 * and one shared state tree. Each call builds the sub-filters as temporaries from the same two
 * pointers, so whatever must last between samples lives in the state. A step copies the sample
 * into the state, runs the sub-filters in order and copies userOutput back out. Parameters must be
 * in place, and paramsChanged called, before a start or a step.
 */
#include "fusa3hmfilter.h"

#include "fusa3hmkalmanfilter.h"
#include "fusa3hmortivo.h"
#include "fusa3hmsmartsdi.h"
#include "fusa3hmuserfuser.h"

namespace zorvek {

using fusa3hm::FilterParams;
using fusa3hm::FilterState;

Fusa3hmFilter::Fusa3hmFilter() : m_state(new FilterState), m_ownsState(true) {
  std::unique_ptr<FilterParams> p(new FilterParams);
  p->zero();
  m_params = std::move(p);
  // Must come before coldStart, which hands the cached m_myParams to the sub-filters.
  paramsChanged();
  coldStart();
}

Fusa3hmFilter::Fusa3hmFilter(const FilterParams& params, FilterState& state)
    : m_state(&state), m_ownsState(false) {
  m_params = params.clone();
  paramsChanged();
}

// A state passed in by the caller is left alone, so it must outlive the filter.
Fusa3hmFilter::~Fusa3hmFilter() {
  if (m_ownsState) delete m_state;
}

const FilterParams* Fusa3hmFilter::myParams() const { return m_myParams; }

// Run this after each replacement of m_params, or m_myParams would still point into the old set. A
// set of another type gives null.
void Fusa3hmFilter::paramsChanged() { m_myParams = dynamic_cast<const FilterParams*>(m_params.get()); }

void Fusa3hmFilter::loadState(const SettingsFile& tree) { m_state->readFromSettingsFile(tree); }

void Fusa3hmFilter::saveState(SettingsFile& tree) const { m_state->writeToSettingsFile(tree); }

ZvString Fusa3hmFilter::name() const { return ZvString("fusa3hm"); }

ZvVersion Fusa3hmFilter::version() const {
  ZvVersion v;
  v.major = 0;
  v.minor = 1;
  v.revision = 95750;
  v.build = 4006;
  v.repositoryRevision = 0;
  return v;
}

void Fusa3hmFilter::coldStart() {
  const FilterParams* p = myParams();
  m_state->zero();
  fusa3hm::Ortivo(p, m_state).coldStart();
  fusa3hm::SmartSdi(p, m_state).coldStart();
  fusa3hm::UserFuser(p, m_state).coldStart();
  fusa3hm::KalmanFilter(p, m_state).coldStart();
}

void Fusa3hmFilter::hotStart() {
  const FilterParams* p = myParams();
  fusa3hm::Ortivo(p, m_state).hotStart();
  fusa3hm::SmartSdi(p, m_state).hotStart();
  fusa3hm::UserFuser(p, m_state).hotStart();
  fusa3hm::KalmanFilter(p, m_state).hotStart();
}

// UserFuser has no say in the result.
bool Fusa3hmFilter::isInitialized() const {
  const FilterParams* p = myParams();
  return fusa3hm::Ortivo(p, m_state).isInitialized() && fusa3hm::SmartSdi(p, m_state).isInitialized() &&
         fusa3hm::KalmanFilter(p, m_state).isInitialized();
}

void Fusa3hmFilter::setInputData(const Fusa3hmFilterInput& input) {
  static_cast<Fusa3hmFilterInput&>(m_state->smartSensorSample.writable()) = input;
}

void Fusa3hmFilter::setFusaSample(const fusa3hm::FusaSample& sample) { m_state->fusaSample.writable() = sample; }

void Fusa3hmFilter::singleStep(const Fusa3hmFilterInput& input, Fusa3hmFilterOutput& output) {
  const FilterParams* p = myParams();
  setInputData(input);
  fusa3hm::Ortivo ortivo(p, m_state);
  // With doOrvInUse off, Ortivo never steps. It is only cold-started while it reports itself
  // uninitialized, because isInitialized() also depends on it.
  if (p->doOrvInUse)
    ortivo.singleStep();
  else if (!ortivo.isInitialized())
    ortivo.coldStart();
  fusa3hm::SmartSdi(p, m_state).singleStep();
  fusa3hm::UserFuser(p, m_state).singleStep();
  // The Kalman filter runs only on samples that complete a window, whereas the output is copied on
  // every sample.
  if (m_state->fusaSample->windowComplete) fusa3hm::KalmanFilter(p, m_state).singleStep();
  output = m_state->userOutput.get();
}

void Fusa3hmFilter::runOutputGenerators() {
  const FilterParams* p = myParams();
  fusa3hm::Ortivo(p, m_state).outputGenerator();
  fusa3hm::SmartSdi(p, m_state).outputGenerator();
  fusa3hm::UserFuser(p, m_state).outputGenerator();
  fusa3hm::KalmanFilter(p, m_state).outputGenerator();
}

}  // namespace zorvek
