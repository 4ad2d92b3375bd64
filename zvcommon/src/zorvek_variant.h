// The typed value of the common library: one value of one of thirteen kinds, named by
// a one-letter type code, owned or referring to a variable of the caller, with
// conversions between the kinds and text and binary forms.
//
// Text form: letter, ':', contents ("F:0.1", "I:17", "S:some text"). Binary form: the
// letter's byte, then the contents, little-endian and packed. An empty value has no
// text form and the binary form 00.
//
// A reference value (fromReference) writes every store into the caller's variable and
// keeps its type for life: a value of another kind is converted into that type, and
// one that does not convert throws "Reference type mismatch, expected <type> got
// <type>" with the variable unchanged.
//
// Conversions of doubles to integers round half away from zero or truncate, as each
// conversion says; a value outside the target's range or not finite throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvek_lists.h"
#include "zorvek_matrix.h"
#include "zorvek_matrixarray.h"
#include "zorvek_quaternion.h"
#include "zorvek_tensor.h"
#include "zorvek_text.h"
#include "zorvek_vector.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {

// ASCII character classes and case mapping; other characters are unchanged.
inline bool isLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline int toUpper(int c) { return asciiToUpper(c); }
inline int toLower(int c) { return asciiToLower(c); }

// Reads a number by stream extraction in the "C" locale: leading white space skipped,
// digits up to the first non-digit; no number gives 0, out of range the nearest limit.
template <typename T>
T convertString(const std::string& text);
template <>
long convertString<long>(const std::string& text);

class Variant {
 public:
  enum Type : int32_t {
    TypeEmpty = 0,
    TypeMatrixArray = 'A',
    TypeBool = 'B',
    TypeDouble = 'F',
    TypeInt32 = 'I',
    TypeInt64 = 'J',
    TypeIntList = 'L',
    TypeMatrix = 'M',
    TypeBinaryObject = 'N',
    TypeQuaternion = 'Q',
    TypeString = 'S',  // at most 255 characters
    TypeText = 'T',    // at most 16383 characters
    TypeLabelList = 'U',
    TypeVector = 'V',
    TypeTensor = 'Y'
  };

  enum { ShortTextCapacity = 256, LongTextCapacity = 16384 };

  // The cell of an owned bool, 32-bit or 64-bit integer or double.
  union VariantValue {
    VariantValue() : i64(0) {}
    void clear() { i64 = 0; }
    bool b;
    int32_t i32;
    int64_t i64;
    double f;
  };

  // ---- Construction ------------------------------------------------------------------
  Variant();
  Variant(bool value);
  Variant(float value);
  Variant(double value);
  Variant(int value);
  Variant(unsigned int value);
  Variant(long value);
  Variant(unsigned long value);
  Variant(const ZvMatrix& value);
  Variant(const Tensor& value);
  Variant(const ZvQuaternion& value);
  Variant(const ZvVector& value);
  // A vector of count values; count 0 gives an empty vector.
  Variant(const double* values, size_t count);
  Variant(const IntList& value);
  Variant(const ZvIntArray& value);
  Variant(const LabelList& value);
  Variant(const ZvStringArray& value);
  Variant(const BinaryObject& value);
  Variant(const MatrixArray& value);
  // S below 256 characters, otherwise T holding at most 16383 characters.
  Variant(const char* text);
  Variant(const ZvString& text);
  Variant(const std::string& text);
  // A copy of a reference value refers to the same variable; anything else is a deep
  // copy.
  Variant(const Variant& other);
  ~Variant();

  // A value that refers to the variable (B, F, I, I, J, J, M, Y, Q, V, L, U, N, A). The
  // variable must outlive the value and every copy of it.
  static Variant fromReference(bool& x);
  static Variant fromReference(double& x);
  static Variant fromReference(int& x);
  static Variant fromReference(unsigned int& x);
  static Variant fromReference(long& x);
  static Variant fromReference(unsigned long& x);
  static Variant fromReference(ZvMatrix& x);
  static Variant fromReference(Tensor& x);
  static Variant fromReference(ZvQuaternion& x);
  static Variant fromReference(ZvVector& x);
  static Variant fromReference(IntList& x);
  static Variant fromReference(LabelList& x);
  static Variant fromReference(BinaryObject& x);
  static Variant fromReference(MatrixArray& x);

  // ---- State -------------------------------------------------------------------------
  // An owned value is freed; a reference detaches and leaves its variable as it is.
  void clear();
  bool empty() const { return m_type == TypeEmpty; }
  Type type() const { return m_type; }
  const char* typeName() const { return nameOfType(m_type); }
  // The name text of a type letter; "" for any other code.
  static const char* nameOfType(Type type);
  // Equal types, or this T and other S (not the other way round).
  bool typeMatches(const Variant& other) const;
  // A reference value, to address when address is not null.
  bool isReference(const void* address = nullptr) const;
  void* getData() { return m_data; }
  const void* getDataConst() const { return m_data; }

  // The central store. source points at a value of the kind type names (bool, int32,
  // int64, double; NUL-terminated text for S and T; four doubles for Q; ZvMatrix,
  // ZvVector, Tensor, MatrixArray, IntList, LabelList or BinaryObject) or, with
  // fromBinary, at the binary form of an object kind (read without a length bound).
  // Type 0 with a source stores into the current type; type 0 without one empties.
  void set(Type type, const void* source, bool fromBinary = false);
  // Copies the value into a caller object of the matching kind, or with toBinary
  // writes an object kind's binary form there. A null destination does nothing.
  void get(void* destination, bool toBinary = false) const;

  Variant& operator=(const Variant& other);
  // Stores other's value converted to this value's type; S and T are not converted
  // into, an empty value takes other as it is.
  void setValueKeepType(const Variant& other);

  // ---- Conversions ---------------------------------------------------------------------
  bool toBool() const;
  int32_t toInt32() const;
  uint32_t toUint32() const;
  int64_t toInt64() const;
  uint64_t toUint64() const;
  float toFloat() const;
  double toDouble() const;
  double toZvReal() const { return toDouble(); }
  Matrix toMatrix() const;
  Vector toVector() const;
  Quaternion toQuaternion() const;
  Tensor toTensor() const;
  MatrixArray toMatrixArray() const;
  IntList toIntList() const;
  ZvIntArray toZvIntArray() const { return toIntList().toZvIntArray(); }
  LabelList toLabelList() const;
  ZvStringArray toZvStringArray() const { return toLabelList().toZvStringArray(); }
  std::string toStdString() const;
  ZvString toZvString() const;
  BinaryObject toBinaryObject() const;

  operator bool() const { return toBool(); }
  operator int() const { return toInt32(); }
  operator unsigned int() const { return toUint32(); }
  operator long() const { return toInt64(); }
  operator unsigned long() const { return toUint64(); }
  operator float() const { return toFloat(); }
  operator double() const { return toDouble(); }
  operator Matrix() const { return toMatrix(); }
  operator Vector() const { return toVector(); }
  operator Quaternion() const { return toQuaternion(); }
  operator ZvQuaternion() const { return toQuaternion(); }
  operator Tensor() const { return toTensor(); }
  operator MatrixArray() const { return toMatrixArray(); }
  operator IntList() const { return toIntList(); }
  operator ZvIntArray() const { return toZvIntArray(); }
  operator LabelList() const { return toLabelList(); }
  operator ZvStringArray() const { return toZvStringArray(); }
  operator BinaryObject() const { return toBinaryObject(); }

  // The contained value without conversion (the variable of a reference value);
  // another type throws "Contained data is not ...".
  const bool& toConstBool() const;
  const int32_t& toConstInt32() const;
  const uint32_t& toConstUint32() const;
  const double& toConstDouble() const;
  const double& toConstZvReal() const { return toConstDouble(); }
  const int64_t& toConstInt64() const;
  const uint64_t& toConstUint64() const;
  const Vector& toConstVector() const;
  const Matrix& toConstMatrix() const;
  const Tensor& toConstTensor() const;
  const MatrixArray& toConstMatrixArray() const;
  const Quaternion& toConstQuaternion() const;
  const IntList& toConstIntList() const;
  const LabelList& toConstLabelList() const;
  const BinaryObject& toConstBinaryObject() const;
  const char* toConstCString() const;

  // ---- Comparison and zeroing ------------------------------------------------------------
  // False when either is empty or the types differ (S and T compare with each other).
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }
  // As ==, with doubles, matrices, vectors, quaternions, tensors and matrix arrays
  // compared within tolerance.
  bool fuzzyIsEqual(const Variant& other, double tolerance) const;
  // The kind's zero, keeping type and size (a quaternion becomes the identity).
  void zeroValue();

  // ---- Text form -------------------------------------------------------------------------
  // Appends letter, ':' and the contents (nothing for an empty value); returns the
  // contents length + 2.
  int writeToString(std::string& text) const;
  // Appends the contents; hex writes I and J as "0x%X" (integer lists stay decimal).
  int writeContentsToString(std::string& text, bool hex) const;
  // The same into a buffer, terminated by NUL; a null buffer only measures. Here a
  // label list puts a blank after every label, and hex writes text as "%02X" per
  // character separated by blanks. Callers size the buffer as the returned length + 1.
  int writeToString(char* buffer) const;
  int writeContentsToString(char* buffer, bool hex) const;
  int writeContentsToStringHex(char* buffer) const { return writeContentsToString(buffer, true); }
  // Reads one text form; the letter re-types the value (a reference converts). hex
  // reads text contents as "%x" numbers, one per character. Returns the characters
  // consumed, never past the end of text; 0 when nothing could be read.
  int readFromString(const char* text, bool hex = false);

  // ---- Binary form -----------------------------------------------------------------------
  void serialize(ZvByteArray& out) const;
  // Writes the form into buffer and returns its length; a null buffer only sizes.
  int serialize(char* buffer) const;
  // Reads one form at offset; returns the bytes used, 0 (value unchanged) when fewer
  // than 2 bytes remain. Contents that run past the end of in throw
  // std::out_of_range("index out of range").
  int deserialize(const ZvByteArray& in, int offset);
  // The same from a buffer that the caller vouches holds a complete form.
  int deserialize(const char* data);

  // Reads "%x" numbers from text into out, one character each, until maxLength are
  // stored, the text ends or a number fails; terminates out and returns the count.
  static int hexToText(char* out, int maxLength, const char* text);

 private:
  void createEmpty(Type type);
  void createFrom(Type type, const void* source, bool fromBinary);
  void storeInPlace(const void* source, bool fromBinary);
  void storeText(const char* text);
  void freeOwned();
  [[noreturn]] void throwReferenceMismatch(Type offered) const;
  // Contents readers of this value's kind (see the definitions).
  int readContentsText(const char* p, bool hex);
  int readContentsBinary(const char* p, size_t available);
  size_t textCapacity() const;
  int writeContents(std::string& text, bool hex, bool bufferForm) const;

  VariantValue m_value;
  void* m_data;
  Type m_type;
  bool m_isReference;
};

}  // namespace zorvek
