/*
 * Holds one sensor sample and converts it to and from a settings tree under seven fixed keys.
 * Because nothing is registered with the base class, copying, clearing, reading, writing and
 * comparing each list the fields by hand. A new field therefore has to be added to all of them,
 * and to both the value switch and the key table in compare.
 */
#include "fusa3hmfilterinput.h"

#include "zorvek_settings.h"

namespace zorvek {

// A virtual call in a constructor runs this class's own zero(), even while a derived object is
// being built.
Fusa3hmFilterInput::Fusa3hmFilterInput() { zero(); }

Fusa3hmFilterInput::Fusa3hmFilterInput(const Fusa3hmFilterInput& other)
    : SettingsAwareObject(),
      sdi(other.sdi),
      mag(other.mag),
      clipFlags(other.clipFlags),
      interpSample(other.interpSample),
      validMag(other.validMag) {}

// Assigns the seven values only; the base class part is not assigned.
Fusa3hmFilterInput& Fusa3hmFilterInput::operator=(const Fusa3hmFilterInput& other) {
  sdi.dq = other.sdi.dq;
  sdi.dv = other.sdi.dv;
  sdi.T = other.sdi.T;
  mag = other.mag;
  clipFlags.flags = other.clipFlags.flags;
  interpSample = other.interpSample;
  validMag = other.validMag;
  return *this;
}

void Fusa3hmFilterInput::zero() {
  sdi.init();
  ZvVector_setZero(&mag);
  clipFlags.flags = 0;
  interpSample = false;
  validMag = false;
}

void Fusa3hmFilterInput::writeToSettingsFile(SettingsFile& tree) const {
  tree.setSetting("dq", Variant(static_cast<const ZvQuaternion&>(sdi.dq)));
  tree.setSetting("dv", Variant(static_cast<const ZvVector&>(sdi.dv)));
  tree.setSetting("dt", Variant(sdi.T));
  tree.setSetting("mag", Variant(static_cast<const ZvVector&>(mag)));
  // The 16-bit flags are widened for storage, and readFromSettingsFile narrows them again.
  tree.setSetting("clipFlags", Variant(static_cast<unsigned int>(clipFlags.flags)));
  tree.setSetting("interpSample", Variant(interpSample));
  tree.setSetting("validMag", Variant(validMag));
}

void Fusa3hmFilterInput::readFromSettingsFile(const SettingsFile& tree) {
  const double dt = tree.setting("dt").toDouble();
  const Vector dv = tree.setting("dv").toVector();
  const Quaternion dq = tree.settingThrow("dq").toQuaternion();
  const Vector3 dv3(dv);  // refuses another size before anything is stored
  // All three conversions have succeeded by now, so a throw before this point leaves the sample
  // unchanged. A throw further down leaves the new motion values beside older magnetic fields or
  // flags.
  sdi.dq = dq;
  sdi.dv = dv3;
  sdi.T = dt;
  mag = Vector3(tree.settingThrow("mag").toVector());
  // Bits above the lower 16 are dropped without an error: 0x12345 is stored as 0x2345.
  clipFlags.flags = static_cast<uint16_t>(tree.settingThrow("clipFlags").toUint32() & 0xFFFFu);
  interpSample = tree.settingThrow("interpSample").toBool();
  validMag = tree.settingThrow("validMag").toBool();
}

bool Fusa3hmFilterInput::compare(const SettingsAwareObject& other, double tolerance,
                                 std::string* message) const {
  // An object of another type compares as different instead of throwing.
  const auto* rhs = dynamic_cast<const Fusa3hmFilterInput*>(&other);
  if (!rhs) {
    if (message) *message = "Right-hand side is not an Fusa3hmFilterInput";
    return false;
  }
  // The case numbers must follow the order of kKeys, since the loop uses one index for both the
  // value and the name in the message. The default case serves index 6, validMag.
  const auto fields = [](const Fusa3hmFilterInput& r, int i) -> Variant {
    switch (i) {
      case 0: return Variant(static_cast<const ZvQuaternion&>(r.sdi.dq));
      case 1: return Variant(static_cast<const ZvVector&>(r.sdi.dv));
      case 2: return Variant(r.sdi.T);
      case 3: return Variant(static_cast<const ZvVector&>(r.mag));
      case 4: return Variant(static_cast<unsigned int>(r.clipFlags.flags));
      case 5: return Variant(r.interpSample);
      default: return Variant(r.validMag);
    }
  };
  static const char* const kKeys[] = {"dq", "dv", "dt", "mag", "clipFlags", "interpSample", "validMag"};
  for (int i = 0; i < 7; ++i) {
    const Variant mine = fields(*this, i);
    const Variant theirs = fields(*rhs, i);
    if (mine.fuzzyIsEqual(theirs, tolerance)) continue;
    // The texts are built only when the caller wants them; on equality the message is left
    // untouched.
    if (message) {
      std::string a, b;
      mine.writeContentsToString(a, false);
      theirs.writeContentsToString(b, false);
      *message = std::string(kKeys[i]) + " mismatch: " + a + " vs " + b;
    }
    return false;
  }
  return true;
}

}  // namespace zorvek
