// The base of the 3hm sub-filters: a stateless view over one parameter set and one
// state tree.
#pragma once

namespace zorvek {
namespace fusa3hm {

class FilterParams;
class FilterState;

class SubFilter {
 public:
  SubFilter(const FilterParams* params, FilterState* state) : m_params(params), m_state(state) {}
  virtual ~SubFilter() = default;

  virtual void singleStep() = 0;
  virtual void coldStart() = 0;
  virtual void hotStart() { coldStart(); }
  virtual bool isInitialized() const { return true; }

 protected:
  const FilterParams* m_params;
  FilterState* m_state;
};

}  // namespace fusa3hm
}  // namespace zorvek
