/*
 * Reads and writes the whole filter as one settings tree, from the generic values to the
 * parameters and then the state; a filter without a parameter set skips that stage.
 */
#include "zorvekfilterinterface.h"

#include "zorvek_settings.h"

namespace zorvek {

void ZorvekFilterInterface::readFromSettingsFile(const SettingsFile& tree) {
  SettingsAwareObject::readFromSettingsFile(tree);
  if (m_params) m_params->readFromSettingsFile(tree.subTree("params"));
  loadState(tree.subTree("state"));
}

void ZorvekFilterInterface::writeToSettingsFile(SettingsFile& tree) const {
  SettingsAwareObject::writeToSettingsFile(tree);
  if (m_params) m_params->writeToSettingsFile(tree.subTree("params"));
  saveState(tree.subTree("state"));
}

}  // namespace zorvek
