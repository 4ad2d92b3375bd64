// The clip word of one 3hm sample: which sensor axes saturated.
#pragma once

#include <cstdint>

#include "settingsawareobject.h"

namespace zorvek {

// Bit 0: the word came from the packet's detailed status; bits 1-3 accelerometer x, y,
// z; bits 4-6 gyroscope; bits 7-9 magnetometer. Nothing is registered, so the generic
// copy, zero and compare leave the word alone; the owning records handle it.
class Fusa3hmClipFlags : public SettingsAwareObject {
 public:
  enum : uint16_t { Known = 0x0001, AccMask = 0x000E, GyrMask = 0x0070, MagMask = 0x0380 };

  Fusa3hmClipFlags() = default;
  Fusa3hmClipFlags(const Fusa3hmClipFlags& other) : SettingsAwareObject(), flags(other.flags) {}
  using SettingsAwareObject::operator=;

  bool accClipped() const { return (flags & AccMask) != 0; }
  bool gyrClipped() const { return (flags & GyrMask) != 0; }
  bool magClipped() const { return (flags & MagMask) != 0; }

  // The word of a device status word (bits 8-16 hold the nine axis flags).
  static uint16_t fromStatus(uint32_t status, bool detailed) {
    return detailed ? static_cast<uint16_t>(((status >> 8) & 0x1FFu) * 2u + 1u) : 0;
  }

  // "clipFlags", an unsigned 32-bit value; the read keeps the low 16 bits.
  void readFromSettingsFile(const SettingsFile& tree) override;
  void writeToSettingsFile(SettingsFile& tree) const override;

  uint16_t flags = 0;
};

class Fusa3hmOutputClipFlags : public Fusa3hmClipFlags {
 public:
  using Fusa3hmClipFlags::Fusa3hmClipFlags;
  using Fusa3hmClipFlags::operator=;
};

}  // namespace zorvek
