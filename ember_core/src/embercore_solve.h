// Propagators that extend a problem before a solve.
#pragma once

#include <string>
#include <vector>

#include "embercore_problem.h"

namespace embercore {

// Gives each of its ids a new newest variable, a clone of the current newest one.
class VariablePropagator : public Propagator {
 public:
  explicit VariablePropagator(std::vector<int> variableIds, bool active = true)
      : m_variableIds(std::move(variableIds)), m_active(active) {}
  void exec() override;
  std::string typeName() const override;
  int priority() const override { return 100; }

  std::vector<int> m_variableIds;
  bool m_active;
};

}  // namespace embercore
