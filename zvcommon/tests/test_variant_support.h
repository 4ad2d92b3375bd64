// Small builders and a plain rendering of values for the typed-value tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "zorvek_variant.h"

namespace varianttest {

using zorvek::BinaryObject;
using zorvek::IntList;
using zorvek::Label;
using zorvek::LabelList;
using zorvek::Matrix;
using zorvek::MatrixArray;
using zorvek::Quaternion;
using zorvek::Tensor;
using zorvek::Variant;
using zorvek::Vector;

inline std::string num(double v) {
  char text[64];
  // Ten significant digits hide rounding noise, so 0.1 + 0.2 prints as 0.3. The v == 0 test also
  // matches -0.0 and prints it as 0, so a rendered text cannot show the sign of a zero.
  std::snprintf(text, sizeof text, "%.10g", v == 0 ? 0.0 : v);
  return text;
}

// The list must hold rows * cols values, because the constructor receives a bare pointer and no
// length.
inline Matrix matrix(ZvSize rows, ZvSize cols, std::initializer_list<double> values) {
  std::vector<double> v(values);
  return Matrix(rows, cols, v.data());
}

inline Vector vector(std::initializer_list<double> values) {
  std::vector<double> v(values);
  return Vector(v.size(), v.data());
}

inline Tensor tensor(std::initializer_list<ZvSize> dims, std::initializer_list<double> values) {
  Tensor t(dims);
  size_t k = 0;
  // Values go into the storage in linear order, whatever the rank. There must not be more of them
  // than the dimensions allow for, since nothing here stops the index k.
  for (double v : values) t.data()[k++] = v;
  return t;
}

inline IntList intList(std::initializer_list<unsigned> values) {
  IntList list;
  for (unsigned v : values) list.append(v);
  return list;
}

inline LabelList labelList(std::initializer_list<const char*> values) {
  LabelList list;
  for (const char* v : values) list.append(Label(v));
  return list;
}

inline MatrixArray matrixArray(std::initializer_list<Matrix> matrices) {
  MatrixArray a;
  for (const Matrix& m : matrices) a.matrices.push_back(m);
  return a;
}

inline BinaryObject blob(std::initializer_list<unsigned char> bytes) {
  std::vector<unsigned char> v(bytes);
  return BinaryObject(static_cast<unsigned int>(v.size()), v.data());
}

// The static type of the argument picks the overload. A plain string literal would convert to bool
// before std::string, so text has to arrive as a std::string.
inline std::string render(bool v) { return v ? "true" : "false"; }
inline std::string render(int32_t v) { return std::to_string(v); }
inline std::string render(uint32_t v) { return std::to_string(v); }
inline std::string render(int64_t v) { return std::to_string(v); }
inline std::string render(double v) { return num(v); }

inline std::string render(const Matrix& m) {
  // A 2 x 2 matrix of 1, 2, 3, 4 gives "[2x2: 1 2 3 4]", row by row. The shape is part of the
  // text, so equal elements in another shape do not compare equal.
  std::string s = "[" + std::to_string(m.rows) + "x" + std::to_string(m.cols) + ":";
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) s += " " + num(m(i, j));
  return s + "]";
}

inline std::string render(const Vector& v) {
  std::string s = "(";
  for (ZvSize i = 0; i < v.size; ++i) s += (i ? " " : "") + num(v[i]);
  return s + ")";
}

inline std::string render(const Quaternion& q) {
  return "q(" + num(q.w) + " " + num(q.x) + " " + num(q.y) + " " + num(q.z) + ")";
}

inline std::string render(const Tensor& t) {
  // Dimensions 2 and 3 give "t{2,3}(1 2 3 4 5 6)", with the elements in storage order.
  std::string s = "t{";
  for (ZvSize k = 0; k < t.rank(); ++k) s += (k ? "," : "") + std::to_string(t.dimension(k));
  s += "}(";
  for (ZvSize k = 0; k < t.count(); ++k) s += (k ? " " : "") + num(t.data()[k]);
  return s + ")";
}

inline std::string render(const MatrixArray& a) {
  std::string s = "a[";
  for (size_t k = 0; k < a.matrices.size(); ++k) s += (k ? " " : "") + render(a.matrices[k]);
  return s + "]";
}

inline std::string render(const IntList& l) {
  std::string s = "l[";
  for (size_t k = 0; k < l.count(); ++k) s += (k ? " " : "") + std::to_string(l[k]);
  return s + "]";
}

inline std::string render(const LabelList& l) {
  std::string s = "u<";
  // The separator is wrapped in std::string because two C strings cannot be joined with +.
  for (size_t k = 0; k < l.count(); ++k) s += std::string(k ? "|" : "") + l[k].c_str();
  return s + ">";
}

inline std::string render(const std::string& text) { return "\"" + text + "\""; }

inline std::string render(const BinaryObject& b) {
  std::string s = "n";
  char hex[4];
  for (unsigned k = 0; k < b.size(); ++k) {
    std::snprintf(hex, sizeof hex, "%02X", b.data()[k]);
    s += hex;
  }
  return s;
}

// The rendered result, or "!" and the exception text.
template <typename F>
std::string attempt(F f) {
  // The result of f must have a type that render accepts. Exceptions not derived from
  // std::exception pass through to the caller.
  try {
    return render(f());
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
}

inline std::string bytesOf(const Variant& v) {
  // The call with a null target only reports the length. The second call writes, so both must
  // agree on the size.
  std::vector<char> buffer(static_cast<size_t>(v.serialize(static_cast<char*>(nullptr))));
  v.serialize(buffer.data());
  std::string s;
  char hex[4];
  for (char c : buffer) {
    // Without the cast, a negative char would be widened to an int and print as FFFFFFxx. A space,
    // two digits and the terminator fill hex exactly.
    std::snprintf(hex, sizeof hex, "%s%02X", s.empty() ? "" : " ", static_cast<unsigned char>(c));
    s += hex;
  }
  return s;
}

inline ZvByteArray byteArray(const std::string& bytes) {
  ZvByteArray a;
  // The length is passed explicitly, so zero bytes inside the string are kept.
  ZvArray_assign(&a, bytes.size(), bytes.data());
  return a;
}

inline std::string textOf(const Variant& v) {
  std::string s;
  v.writeToString(s);
  return s;
}

}  // namespace varianttest
