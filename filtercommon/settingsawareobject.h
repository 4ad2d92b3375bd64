// The base through which records of filter settings, state and output publish their
// members under settings names, so that generic code reads them from a settings tree,
// writes them into one, zeroes them, copies them from a twin and compares two of them.
//
// A derived class registers its members (and its settings-aware member objects as
// sub-objects) in a routine saoInit, called by every constructor once the members
// exist. Its copy constructor constructs the members, calls saoInit and then the base
// operator= with the source. Names are case-sensitive and visited in byte-wise order;
// the first registration of a name stays.
#pragma once

#include <map>
#include <string>

#include "zorvek_matrix.h"
#include "zorvek_matrixarray.h"
#include "zorvek_quaternion.h"
#include "zorvek_variant.h"
#include "zorvek_vector.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {

class SettingsFile;

class SettingsAwareObject {
 public:
  SettingsAwareObject();
  // Registrations are never copied: they point at the source's members.
  SettingsAwareObject(const SettingsAwareObject& other);
  virtual ~SettingsAwareObject();

  // Every registered value from the tree (its default when the tree lacks the name,
  // else ZvException 262 "Setting <name> not found"), then every sub-object from the
  // subtree of its name. Values read before a failure keep their new contents.
  virtual void readFromSettingsFile(const SettingsFile& tree);
  // Every registered value, then every sub-object into the subtree of its name.
  virtual void writeToSettingsFile(SettingsFile& tree) const;
  // Values and sub-objects of the same names, and the defaults, from other; names
  // other lacks are left as they are.
  virtual SettingsAwareObject& operator=(const SettingsAwareObject& other);
  // Numbers 0, booleans false, vectors and matrices zero, quaternions the identity.
  virtual void zero();
  // True when all values and sub-objects agree within tolerance; otherwise false and,
  // when message is not null, a text naming the first difference.
  virtual bool isEqual(const SettingsAwareObject& other, double tolerance, std::string* message) const;

  // readFromSettingsFile with every exception turned into false.
  bool readFromSettingsFileNoThrow(const SettingsFile& tree);

  // Member types: long, int, double, bool, Vector3, ZvVector3, VectorF<2>, VectorF<4>,
  // VectorF<12>, Vector, Matrix3x3, MatrixF<12, 12>, Matrix, MatrixArray, Quaternion,
  // ZvQuaternion; with a default double, bool and Vector3. An entry refers to the
  // member's storage: a fixed-size member refuses a stored value of another size
  // (ZvException 256) and keeps its contents.
  template <typename T>
  void addToMap(const std::string& name, T& member);
  template <typename T>
  void addToMap(const std::string& name, T& member, const Variant& defaultValue);
  void addSubObject(const std::string& name, SettingsAwareObject& object);
  // Replaces the default of name; an empty value only removes it.
  void setDefault(const std::string& name, const Variant& value);
  void clearMap();

 private:
  void addValue(const std::string& name, const Variant& reference);

  std::map<std::string, Variant> m_values;
  std::map<std::string, Variant> m_defaults;
  std::map<std::string, SettingsAwareObject*> m_subObjects;
};

}  // namespace zorvek
