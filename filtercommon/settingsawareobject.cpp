// Settings-aware objects: the name-to-member registry and its generic operations.
#include "settingsawareobject.h"

#include <exception>

#include "zorvek_settings.h"

namespace zorvek {

namespace {

// Longest message isEqual writes.
const size_t kMessageLimit = 65500 - 1;

// Renders a Variant for the mismatch texts of isEqual.
std::string contentsText(const Variant& v) {
  std::string text;
  v.writeContentsToString(text, false);
  return text;
}

// Does nothing for a null message, so callers can pass the pointer on untested. Longer texts are
// cut to 65499 bytes.
void setMessage(std::string* message, std::string text) {
  if (!message) return;
  if (text.size() > kMessageLimit) text.resize(kMessageLimit);
  *message = std::move(text);
}

}  // namespace

SettingsAwareObject::SettingsAwareObject() = default;

// The maps start empty here, and operator= fills only names that are already registered. A derived
// copy constructor that skipped saoInit would therefore copy no values at all.
SettingsAwareObject::SettingsAwareObject(const SettingsAwareObject&) {}

SettingsAwareObject::~SettingsAwareObject() = default;

void SettingsAwareObject::addValue(const std::string& name, const Variant& reference) {
  m_values.emplace(name, reference);
}

template <typename T>
void SettingsAwareObject::addToMap(const std::string& name, T& member) {
  // The entry writes through to the member, so the member must outlive the entry's last use.
  addValue(name, Variant::fromReference(member));
}

template <typename T>
void SettingsAwareObject::addToMap(const std::string& name, T& member, const Variant& defaultValue) {
  addValue(name, Variant::fromReference(member));
  // The two insertions are independent: for a name registered earlier without a default, the old
  // member stays but this default is still added.
  m_defaults.emplace(name, defaultValue);
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here. A new member type needs its own line, and a second one below if it is to take
// a default.
template void SettingsAwareObject::addToMap<long>(const std::string&, long&);
template void SettingsAwareObject::addToMap<int>(const std::string&, int&);
template void SettingsAwareObject::addToMap<double>(const std::string&, double&);
template void SettingsAwareObject::addToMap<bool>(const std::string&, bool&);
template void SettingsAwareObject::addToMap<Vector3>(const std::string&, Vector3&);
template void SettingsAwareObject::addToMap<ZvVector3>(const std::string&, ZvVector3&);
template void SettingsAwareObject::addToMap<VectorF<4>>(const std::string&, VectorF<4>&);
template void SettingsAwareObject::addToMap<VectorF<2>>(const std::string&, VectorF<2>&);
template void SettingsAwareObject::addToMap<VectorF<12>>(const std::string&, VectorF<12>&);
template void SettingsAwareObject::addToMap<Vector>(const std::string&, Vector&);
template void SettingsAwareObject::addToMap<Matrix3x3>(const std::string&, Matrix3x3&);
template void SettingsAwareObject::addToMap<MatrixF<12, 12>>(const std::string&, MatrixF<12, 12>&);
template void SettingsAwareObject::addToMap<Matrix>(const std::string&, Matrix&);
template void SettingsAwareObject::addToMap<MatrixArray>(const std::string&, MatrixArray&);
template void SettingsAwareObject::addToMap<Quaternion>(const std::string&, Quaternion&);
template void SettingsAwareObject::addToMap<ZvQuaternion>(const std::string&, ZvQuaternion&);
template void SettingsAwareObject::addToMap<double>(const std::string&, double&, const Variant&);
template void SettingsAwareObject::addToMap<bool>(const std::string&, bool&, const Variant&);
template void SettingsAwareObject::addToMap<Vector3>(const std::string&, Vector3&, const Variant&);

// Keeps a bare pointer and takes no ownership; the object must live as long as the entry is used.
void SettingsAwareObject::addSubObject(const std::string& name, SettingsAwareObject& object) {
  m_subObjects.emplace(name, &object);
}

void SettingsAwareObject::setDefault(const std::string& name, const Variant& value) {
  // emplace does not overwrite, so the old default has to go first.
  m_defaults.erase(name);
  if (!value.empty()) m_defaults.emplace(name, value);
}

void SettingsAwareObject::clearMap() {
  m_values.clear();
  m_defaults.clear();
  m_subObjects.clear();
}

// ==== Settings-tree reading and writing (begin) ====
void SettingsAwareObject::readFromSettingsFile(const SettingsFile& tree) {
  for (auto& value : m_values) {
    Variant stored = tree.setting(value.first);
    // An empty Variant stands for a missing name. The default is tried next; only without one is
    // settingThrow called, to raise the error that names the setting.
    if (stored.empty()) {
      const auto d = m_defaults.find(value.first);
      if (d != m_defaults.end()) {
        value.second = d->second;
        continue;
      }
      stored = tree.settingThrow(value.first);
    }
    value.second = stored;
  }
  for (auto& sub : m_subObjects) sub.second->readFromSettingsFile(tree.subTree(sub.first));
}

void SettingsAwareObject::writeToSettingsFile(SettingsFile& tree) const {
  for (const auto& value : m_values) tree.setSetting(value.first, value.second);
  for (const auto& sub : m_subObjects) sub.second->writeToSettingsFile(tree.subTree(sub.first));
}
// ==== Settings-tree reading and writing (end) ====

bool SettingsAwareObject::readFromSettingsFileNoThrow(const SettingsFile& tree) {
  try {
    readFromSettingsFile(tree);
    return true;
  } catch (...) {
    return false;
  }
}

SettingsAwareObject& SettingsAwareObject::operator=(const SettingsAwareObject& other) {
  if (this == &other) return *this;
  // This object's registrations decide what is copied. Assigning to value.second writes into this
  // object's member and does not redirect the entry to the member of other.
  for (auto& value : m_values) {
    const auto it = other.m_values.find(value.first);
    if (it != other.m_values.end()) value.second = it->second;
  }
  // Replaces the whole default table, so a default that only this object had is gone afterwards.
  m_defaults = other.m_defaults;
  for (auto& sub : m_subObjects) {
    const auto it = other.m_subObjects.find(sub.first);
    // operator= is virtual, so a sub-object's own override runs even through the base pointer.
    if (it != other.m_subObjects.end()) *sub.second = *it->second;
  }
  return *this;
}

void SettingsAwareObject::zero() {
  for (auto& value : m_values) value.second.zeroValue();
  for (auto& sub : m_subObjects) sub.second->zero();
}

bool SettingsAwareObject::isEqual(const SettingsAwareObject& other, double tolerance,
                                  std::string* message) const {
  // Equal sizes plus a match for each name of this object prove that both hold the same names, so
  // the loops need to run in one direction only.
  if (m_values.size() != other.m_values.size()) {
    setMessage(message, "VarMap size mismatch");
    return false;
  }
  if (m_subObjects.size() != other.m_subObjects.size()) {
    setMessage(message, "SubMap size mismatch");
    return false;
  }
  for (const auto& value : m_values) {
    const auto it = other.m_values.find(value.first);
    if (it == other.m_values.end()) {
      // The null test saves building the text when nobody wants it.
      if (message) setMessage(message, "Var " + value.first + " not found");
      return false;
    }
    if (!value.second.fuzzyIsEqual(it->second, tolerance)) {
      if (message)
        setMessage(message, "Var " + value.first + " mismatch: " + contentsText(value.second) + " vs " +
                                contentsText(it->second));
      return false;
    }
  }
  for (const auto& sub : m_subObjects) {
    const auto it = other.m_subObjects.find(sub.first);
    if (it == other.m_subObjects.end()) {
      if (message) setMessage(message, "Sub " + sub.first + " not found");
      return false;
    }
    if (!sub.second->isEqual(*it->second, tolerance, message)) {
      // The nested call has already filled message, so the path grows outward: a value gain
      // missing in inner within outer reads "outer->inner->Var gain not found". The dereference
      // makes the null test necessary here.
      if (message) setMessage(message, sub.first + "->" + *message);
      return false;
    }
  }
  return true;
}

}  // namespace zorvek
