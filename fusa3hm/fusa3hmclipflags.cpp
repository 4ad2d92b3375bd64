/*
 * Moves the clip word between the object and a settings tree, widened to 32 bits on writing and
 * masked on reading.
 */
#include "fusa3hmclipflags.h"

#include "zorvek_settings.h"

namespace zorvek {

void Fusa3hmClipFlags::readFromSettingsFile(const SettingsFile& tree) {
  flags = static_cast<uint16_t>(tree.settingThrow("clipFlags").toUint32() & 0xFFFFu);
}

void Fusa3hmClipFlags::writeToSettingsFile(SettingsFile& tree) const {
  tree.setSetting("clipFlags", Variant(static_cast<unsigned int>(flags)));
}

}  // namespace zorvek
