// The typed value: value model, references, conversions, comparison, zeroing, and
// the text and binary forms.
#include "zorvek_variant.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "zorvek_errors.h"
#include "zorvek_matrix_io.h"
#include "zorvek_text.h"

namespace zorvek {

// Leading white space is skipped and reading stops at the first character that cannot continue the
// number, so "12abc" gives 12 and text without a number gives 0. The classic locale keeps digit
// grouping of the user's locale out of the result.
template <>
long convertString<long>(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long value = 0;
  in >> value;
  return value;
}

namespace {

typedef Variant::Type Type;

// Declared noreturn so that the conversions below can end a switch with it and need no return
// value after it.
[[noreturn]] void fail(const char* text) { throw ZvException(text); }

// S and T are two storage sizes of one kind of value, so code that asks for text has to accept
// both letters.
bool isText(Type t) { return t == Variant::TypeString || t == Variant::TypeText; }

// ---- Typed views of the data pointer -----------------------------------------------------

template <typename T>
T& as(void* p) {
  // Nothing is checked here: the caller must already have matched the type letter to the object
  // behind the pointer.
  return *static_cast<T*>(p);
}
template <typename T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}

// The cell is read as a byte because storeInPlace copies a raw byte into it, and a bool object
// holding anything but 0 or 1 must not be read as bool.
bool cellBool(const void* p) { return as<uint8_t>(p) != 0; }

// A borrowed header over a matrix or vector record, so that the member functions of
// the math classes work on any record (a referenced ZvMatrix among them).
Matrix matrixView(const void* p) {
  const ZvMatrix& m = as<ZvMatrix>(p);
  return Matrix(m.rows, m.cols, m.stride, m.data, ZV_DATA_BORROWED);
}
Vector vectorView(const void* p) {
  const ZvVector& v = as<ZvVector>(p);
  return Vector(v.size, v.data, ZV_DATA_BORROWED);
}

// ---- Doubles to integers --------------------------------------------------------------------

double roundHalfAway(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

// The range test is written as a negated "inside" so that NaN, which fails both comparisons,
// throws too; the cast of a value outside the range would be undefined. The cast drops any
// fraction, so callers round or truncate first.
int32_t checkedInt32(double v) {
  if (!(v >= -2147483648.0 && v < 2147483648.0)) fail(ZV_MSG_VARIANT_INTEGER_RANGE);
  return static_cast<int32_t>(v);
}
// Negative values keep their two's-complement bits.
uint32_t checkedUint32(double v) {
  // The accepted range joins those of int32_t and uint32_t. Negative values go through int32_t
  // because a direct cast of a negative double to unsigned is undefined: -1 becomes 4294967295.
  if (!(v >= -2147483648.0 && v < 4294967296.0)) fail(ZV_MSG_VARIANT_INTEGER_RANGE);
  return v < 0 ? static_cast<uint32_t>(static_cast<int32_t>(v)) : static_cast<uint32_t>(v);
}
// The upper limit is 2^63 and exclusive, because the largest int64_t, 2^63 - 1, has no exact
// double.
int64_t checkedInt64(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) fail(ZV_MSG_VARIANT_INTEGER_RANGE);
  return static_cast<int64_t>(v);
}
// Same scheme as checkedUint32 with 64 bits: -1 becomes 18446744073709551615, and values from 2^63
// up to below 2^64 are taken as they are.
uint64_t checkedUint64(double v) {
  if (!(v >= -9223372036854775808.0 && v < 18446744073709551616.0)) fail(ZV_MSG_VARIANT_INTEGER_RANGE);
  return v < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
}

// strtol base 10, low 32 bits.
int32_t textToInt32(const char* text) {
  // Going through uint32_t wraps instead of range checking: "4294967295" gives -1 and "4294967297"
  // gives 1. Text without a leading number gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

// ---- Matrix-like helpers ------------------------------------------------------------------

// The one element of an A, M, V or Y value.
double onlyElement(Type t, const void* p) {
  // Callers pass just the four matrix-like letters, which is why the default case can take the
  // value for a tensor. Each case that does not find exactly one element breaks out to the common
  // failure at the end.
  switch (t) {
    case Variant::TypeMatrixArray: {
      const MatrixArray& a = as<MatrixArray>(p);
      if (a.matrices.size() == 1 && a.matrices[0].rows == 1 && a.matrices[0].cols == 1)
        return a.matrices[0].data[0];
      break;
    }
    case Variant::TypeMatrix: {
      const ZvMatrix& m = as<ZvMatrix>(p);
      if (m.rows == 1 && m.cols == 1) return m.data[0];
      break;
    }
    case Variant::TypeVector: {
      const ZvVector& v = as<ZvVector>(p);
      if (v.size == 1) return v.data[0];
      break;
    }
    default: {
      const Tensor& y = as<Tensor>(p);
      // The data pointer is tested as well as the count, so a tensor without storage ends in the
      // size error and is not dereferenced.
      if (y.count() == 1 && y.data()) return y.data()[0];
      break;
    }
  }
  fail(ZV_MSG_VARIANT_TO_SCALAR_SIZE);
}

// The one item of a list, and the bytes of a blob of exactly sizeof(T).
unsigned int onlyInt(const void* p) {
  const IntList& l = as<IntList>(p);
  if (l.count() != 1) fail(ZV_MSG_VARIANT_TO_SCALAR_SIZE);
  return l[0];
}
const char* onlyLabel(const void* p) {
  const LabelList& l = as<LabelList>(p);
  if (l.count() != 1) fail(ZV_MSG_VARIANT_TO_SCALAR_SIZE);
  return l[0].c_str();
}
template <typename T>
T blobAs(const void* p) {
  const BinaryObject& b = as<BinaryObject>(p);
  if (b.size() != sizeof(T)) fail(ZV_MSG_VARIANT_TO_SCALAR_SIZE);
  T v;
  std::memcpy(&v, b.data(), sizeof(T));
  return v;
}

// Largest element non-zero (NaN counts), else smallest non-zero; false without elements.
bool matrixTruth(const ZvMatrix& m) {
  // Both extremes are needed: for the elements -3 and 0 the largest is 0 and only the smallest
  // shows that something is non-zero. The dimensions are tested first so that the extremes of no
  // elements are not asked for.
  if (m.rows == 0 || m.cols == 0) return false;
  const Matrix view(m.rows, m.cols, m.stride, m.data, ZV_DATA_BORROWED);
  return view.maxVal() != 0 || view.minVal() != 0;
}

// A 1 x n row; n = 0 gives the empty matrix.
template <typename F>
Matrix rowMatrix(size_t n, F element) {
  Matrix m(1, n);
  for (size_t k = 0; k < n; ++k) m.data[k] = element(k);
  return m;
}

// For n = 0 the default vector is returned without calling ZvVector_construct. Otherwise the
// elements are allocated without initial values and the loop fills every one of them.
template <typename F>
Vector vectorOf(size_t n, F element) {
  Vector v;
  if (n) ZvVector_construct(&v, n, nullptr);
  for (size_t k = 0; k < n; ++k) v.data[k] = element(k);
  return v;
}

// element is called with the flat index over all dimensions, last dimension running fastest in the
// callers here, so a caller with a stride has to turn k back into row and column itself.
template <typename F>
Tensor tensorOf(std::initializer_list<ZvSize> dims, F element) {
  Tensor t(dims);
  for (ZvSize k = 0; k < t.count(); ++k) t.data()[k] = element(k);
  return t;
}

Matrix scalarMatrix(double v) { return Matrix(1, 1, &v); }

// One column gives that column, else one row gives that row.
Vector matrixToVector(const ZvMatrix& m) {
  // A 1 x 1 matrix meets both tests and is taken as a column. Shapes with neither one column nor
  // one row, such as 2 x 2 or 0 x 0, throw.
  const Matrix view(m.rows, m.cols, m.stride, m.data, ZV_DATA_BORROWED);
  if (m.cols == 1) return view.col(0);
  if (m.rows == 1) return view.row(0);
  fail(ZV_MSG_VARIANT_TO_VECTOR_SIZE);
}

// Four elements in a column or a row are taken as the components, and a 3 x 3 matrix as a
// rotation, which is also the shape toMatrix gives for a quaternion. The two directions therefore
// fit together.
Quaternion matrixToQuaternion(const ZvMatrix& m) {
  Quaternion q;
  if (m.rows == 4 && m.cols == 1) {
    q.setMatCol(m, 0);
  } else if (m.rows == 1 && m.cols == 4) {
    q.setMatRow(m, 0);
  } else if (m.rows == 3 && m.cols == 3) {
    q.setRmat(m);
  } else {
    fail(ZV_MSG_VARIANT_TO_QUATERNION_SIZE);
  }
  return q;
}

// Elements of a column lie one stride apart and those of a row lie side by side, so a single step
// covers both shapes in the loop below.
IntList matrixToIntList(const ZvMatrix& m) {
  ZvSize n, step;
  if (m.cols == 1) {
    n = m.rows, step = m.stride;
  } else if (m.rows == 1) {
    n = m.cols, step = 1;
  } else {
    fail(ZV_MSG_VARIANT_TO_INTLIST_SIZE);
  }
  // The argument is room, not a count: the list starts without items and is filled by append. At
  // least one place is asked for even when the matrix is empty.
  IntList list(n ? n : 1);
  // Halves go away from zero and negative results keep their 32-bit pattern, so 2.5 is stored as 3
  // and -1.5 as 4294967294, which reads as -2 when taken as signed.
  for (ZvSize k = 0; k < n; ++k) list.append(checkedUint32(roundHalfAway(m.data[k * step])));
  return list;
}

// ---- Labels ----------------------------------------------------------------------------------

class LabelWriter {
 public:
  // The writer keeps a reference to the list, so the list has to outlive it. Create it just around
  // the formatting, since its lifetime is also the time during which the thread's locale is
  // switched.
  explicit LabelWriter(LabelList& list) : m_list(list) {}
  // "%f" writes six decimals, so 0.1234567 becomes "0.123457". Label text of a number is therefore
  // rounded, unlike the text form made by writeContents.
  void number(double v) { put("%f", v); }
  template <typename T>
  void put(const char* format, T v) {
    // "%f" of a very large double runs to more than 300 characters; snprintf cuts the text at the
    // buffer size, so the length of a number cannot overrun the array.
    char text[Label::Capacity + 64];
    std::snprintf(text, sizeof text, format, v);
    m_list.append(Label(text));
  }

 private:
  // Held for its effect alone: while the writer lives, snprintf in this thread uses "." as the
  // decimal point, and the destructor puts the former locale back, also when an append throws.
  CNumericScope m_numeric;
  LabelList& m_list;
};

// Labels come out row by row, whatever the stride, so element (i, j) becomes item i * cols + j.
LabelList matrixLabels(const ZvMatrix& m) {
  const ZvSize n = m.rows * m.cols;
  LabelList list(n ? n : 1);
  LabelWriter out(list);
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) out.number(m.data[i * m.stride + j]);
  return list;
}

// Words separated by blanks, tabs and line feeds; runs of separators give no words.
LabelList splitWords(const char* text) {
  // Each round skips separators, stops at the terminator, then takes the run up to the next
  // separator. "a  b\n" gives the two words "a" and "b", and a text of blanks gives an empty list.
  // A carriage return is not a separator and stays in the word.
  LabelList list;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (!*p) break;
    // strcspn also stops at the terminator, so the last word needs no separator after it and p
    // never moves beyond the end.
    const size_t n = std::strcspn(p, " \t\n");
    Label label;
    label.assign(p, n);
    list.append(label);
    p += n;
  }
  return list;
}

// ---- Comparison ----------------------------------------------------------------------------

bool labelsEqual(const LabelList& a, const LabelList& b) {
  // Labels are compared without regard to ASCII case, while text values are compared exactly by
  // strcmp: the lists {"On"} and {"ON"} are equal, the texts "On" and "ON" are not.
  if (a.count() != b.count()) return false;
  for (size_t k = 0; k < a.count(); ++k)
    if (asciiStrCaseCmp(a[k].c_str(), b[k].c_str()) != 0) return false;
  return true;
}

// The count is tested for 0 before memcmp so that the data pointer of an empty list is not handed
// to it. Items are four bytes each.
bool intsEqual(const IntList& a, const IntList& b) {
  return a.count() == b.count() && (a.count() == 0 || std::memcmp(a.data(), b.data(), 4 * a.count()) == 0);
}

// Order matters: matrices are compared pairwise by index after the counts have been found equal.
bool arraysEqual(const MatrixArray& a, const MatrixArray& b) {
  if (a.matrices.size() != b.matrices.size()) return false;
  for (size_t k = 0; k < a.matrices.size(); ++k)
    if (!(a.matrices[k] == b.matrices[k])) return false;
  return true;
}

// The full capacity is allocated at once, whatever the text, because the readers write into the
// buffer in place up to textCapacity() - 1 characters. It comes from new[], and freeOwned and
// storeText release it with delete[].
char* newTextBuffer(size_t capacity) {
  char* buffer = new char[capacity];
  buffer[0] = '\0';
  return buffer;
}

// Binary input that ends too early is reported as std::out_of_range, whereas failed conversions
// throw ZvException through fail; callers that tell the two apart rely on this.
[[noreturn]] void variantOutOfRange() { throw std::out_of_range("index out of range"); }

// An available count of SIZE_MAX, used when the length is not known, passes this test for any n.
void need(size_t n, size_t available) {
  if (available < n) variantOutOfRange();
}

// Meant for short integer formats: n is the untruncated length, so the result must stay below 32
// characters. The longest one used here is "%lu:" of a 64-bit count, 20 digits and a colon.
template <typename T>
void appendFormatted(std::string& text, const char* format, T value) {
  char piece[32];
  const int n = std::snprintf(piece, sizeof piece, format, value);
  text.append(piece, static_cast<size_t>(n));
}

// "%d" / "%ld" of value.
void appendDecimal(std::string& text, int64_t value) {
  // to_chars ignores the locale and writes no terminator, so the length is taken from the returned
  // pointer. The longest result, the smallest int64_t, has 20 characters.
  char piece[24];
  text.append(piece, static_cast<size_t>(std::to_chars(piece, piece + sizeof piece, value).ptr - piece));
}

// The length is changed through the reference because the caller computes its return value from
// it: "ab\r\n" leaves "ab" and 2. Line ends inside the text stay. The terminator is written even
// when nothing was stripped, which ends a text that was copied without one.
void stripLineEnds(char* text, size_t& length) {
  while (length && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  text[length] = '\0';
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

Variant::Variant() : m_data(nullptr), m_type(TypeEmpty), m_isReference(false) {}
// The constructors start from the empty value and let set do the work. As the delegated
// constructor has finished by then, the destructor runs if set throws.
Variant::Variant(bool value) : Variant() { set(TypeBool, &value); }
// There is no letter for float; the value is widened, which is exact, and stored as a double.
Variant::Variant(float value) : Variant(static_cast<double>(value)) {}
Variant::Variant(double value) : Variant() { set(TypeDouble, &value); }
Variant::Variant(int value) : Variant() { set(TypeInt32, &value); }
// Signed and unsigned integers share a letter and the same four bytes. 4294967295 stored here
// comes back whole from toUint32, while toInt32 gives -1.
Variant::Variant(unsigned int value) : Variant() { set(TypeInt32, &value); }
Variant::Variant(long value) : Variant() { set(TypeInt64, &value); }
// As for the 32-bit kinds, the bits are kept and the reader decides about the sign.
Variant::Variant(unsigned long value) : Variant() { set(TypeInt64, &value); }
Variant::Variant(const ZvMatrix& value) : Variant() { set(TypeMatrix, &value); }
Variant::Variant(const Tensor& value) : Variant() { set(TypeTensor, &value); }
Variant::Variant(const ZvQuaternion& value) : Variant() { set(TypeQuaternion, &value); }
Variant::Variant(const ZvVector& value) : Variant() { set(TypeVector, &value); }
// A count of 0 still makes a value of type vector, just one without elements; values is not looked
// at then.
Variant::Variant(const double* values, size_t count) : Variant() {
  Vector v;
  if (count) ZvVector_construct(&v, count, values);
  set(TypeVector, &v);
}
Variant::Variant(const IntList& value) : Variant() { set(TypeIntList, &value); }
// set expects its source to be of the class that belongs to the letter, so the plain array is
// first turned into an IntList that lives until the value has been stored.
Variant::Variant(const ZvIntArray& value) : Variant() {
  const IntList list(value);
  set(TypeIntList, &list);
}
Variant::Variant(const LabelList& value) : Variant() { set(TypeLabelList, &value); }
Variant::Variant(const ZvStringArray& value) : Variant() {
  const LabelList list(value);
  set(TypeLabelList, &list);
}
Variant::Variant(const BinaryObject& value) : Variant() { set(TypeBinaryObject, &value); }
Variant::Variant(const MatrixArray& value) : Variant() { set(TypeMatrixArray, &value); }
// A null pointer is stored as the empty text. The letter passed is only a proposal: createFrom
// picks S or T by the length of the text.
Variant::Variant(const char* text) : Variant() { set(TypeString, text ? text : ""); }
Variant::Variant(const ZvString& text) : Variant() { set(TypeString, text.c_str()); }
Variant::Variant(const std::string& text) : Variant() { set(TypeString, text.c_str()); }

// Copying a reference gives a second reference to the same object, which fromReference needs in
// order to return one by value. Copying any other value copies its contents. Assignment behaves
// differently: it moves the value and leaves both sides' reference state alone.
Variant::Variant(const Variant& other) : Variant() {
  if (other.m_isReference) {
    m_data = other.m_data;
    m_type = other.m_type;
    m_isReference = true;
  } else {
    set(other.m_type, other.m_data);
  }
}

Variant::~Variant() { freeOwned(); }

// The value made here points at the caller's object and does not own it: the object must outlive
// the value and its copies, and storing into the value writes into that object. The letter has to
// be the one whose code paths expect this type behind the pointer.
#define ZV_VARIANT_REFERENCE(ArgType, Letter)        \
  Variant Variant::fromReference(ArgType& x) {       \
    Variant v;                                       \
    v.m_data = &x;                                   \
    v.m_type = Letter;                               \
    v.m_isReference = true;                          \
    return v;                                        \
  }
ZV_VARIANT_REFERENCE(bool, TypeBool)
ZV_VARIANT_REFERENCE(double, TypeDouble)
ZV_VARIANT_REFERENCE(int, TypeInt32)
ZV_VARIANT_REFERENCE(unsigned int, TypeInt32)
ZV_VARIANT_REFERENCE(long, TypeInt64)
ZV_VARIANT_REFERENCE(unsigned long, TypeInt64)
ZV_VARIANT_REFERENCE(ZvMatrix, TypeMatrix)
ZV_VARIANT_REFERENCE(Tensor, TypeTensor)
ZV_VARIANT_REFERENCE(ZvQuaternion, TypeQuaternion)
ZV_VARIANT_REFERENCE(ZvVector, TypeVector)
ZV_VARIANT_REFERENCE(IntList, TypeIntList)
ZV_VARIANT_REFERENCE(LabelList, TypeLabelList)
ZV_VARIANT_REFERENCE(BinaryObject, TypeBinaryObject)
ZV_VARIANT_REFERENCE(MatrixArray, TypeMatrixArray)
#undef ZV_VARIANT_REFERENCE

// ---- State -----------------------------------------------------------------------------------

void Variant::freeOwned() {
  // The object behind a reference belongs to the caller, and a value without data has nothing to
  // release.
  if (m_isReference || !m_data) return;
  // The letter selects the class to delete, so this has to run while m_type still describes
  // m_data. The casts to Matrix, Vector and Quaternion hold because owned objects are created as
  // those classes; a referenced plain record has already returned above.
  switch (m_type) {
    case TypeMatrixArray: delete static_cast<MatrixArray*>(m_data); break;
    case TypeIntList: delete static_cast<IntList*>(m_data); break;
    case TypeMatrix: delete static_cast<Matrix*>(m_data); break;
    case TypeBinaryObject: delete static_cast<BinaryObject*>(m_data); break;
    case TypeQuaternion: delete static_cast<Quaternion*>(m_data); break;
    case TypeString:
    case TypeText: delete[] static_cast<char*>(m_data); break;
    case TypeLabelList: delete static_cast<LabelList*>(m_data); break;
    case TypeVector: delete static_cast<Vector*>(m_data); break;
    case TypeTensor: delete static_cast<Tensor*>(m_data); break;
    default: break;  // scalars live in the value cell
  }
}

// The data are released first, since freeOwned reads the type and the reference flag that are
// reset here. On a reference this only detaches: the caller's object stays as it is.
void Variant::clear() {
  freeOwned();
  m_data = nullptr;
  m_type = TypeEmpty;
  m_isReference = false;
}

// The names go into the text of the mismatch error. Both text letters give the same name, and a
// letter of no kind, which can arrive as the first character of input, gives an empty one.
const char* Variant::nameOfType(Type type) {
  switch (type) {
    case TypeMatrixArray: return "MatrixArray";
    case TypeBool: return "bool";
    case TypeDouble: return "double";
    case TypeInt32: return "int32_t";
    case TypeInt64: return "int64_t";
    case TypeIntList: return "Integer list";
    case TypeMatrix: return "Matrix";
    case TypeBinaryObject: return "Binary object";
    case TypeQuaternion: return "Quaternion";
    case TypeString:
    case TypeText: return "String";
    case TypeLabelList: return "String list";
    case TypeVector: return "Vector";
    case TypeTensor: return "Tensor";
    default: return "";
  }
}

// The test is one-sided: a T value matches an S value offered to it, but an S value does not match
// a T value.
bool Variant::typeMatches(const Variant& other) const {
  return m_type == other.m_type || (m_type == TypeText && other.m_type == TypeString);
}

// A null address asks whether the value is a reference at all; any other address asks whether it
// refers to that very object.
bool Variant::isReference(const void* address) const {
  return m_isReference && (address == nullptr || address == m_data);
}

// The size includes the terminator, so callers subtract one. It follows from the letter alone,
// which is why storeText changes buffer and letter together.
size_t Variant::textCapacity() const { return m_type == TypeText ? LongTextCapacity : ShortTextCapacity; }

void Variant::throwReferenceMismatch(Type offered) const {
  std::string text(ZV_MSG_VARIANT_REFERENCE_MISMATCH);
  text += nameOfType(m_type);
  text += " got ";
  text += nameOfType(offered);
  throw ZvException(text);
}

// ---- Store -------------------------------------------------------------------------------------

void Variant::set(Type type, const void* source, bool fromBinary) {
  // There are three paths. A request for another type, or for the empty type without a source,
  // replaces the value; the same type, or the empty type with a source, which is then read as the
  // current type, stores in place; and an empty value is created new.
  const Type current = m_type;
  if (current != TypeEmpty && ((type == TypeEmpty && !source) || (type != TypeEmpty && type != current))) {
    // A reference cannot change its type, so the offered data become a temporary value that is
    // converted into the caller's object: offering the integer 3 to a referenced double stores
    // 3.0. Offering the empty type ends in the mismatch error, because it converts to nothing.
    if (m_isReference) {
      try {
        Variant offered;
        offered.set(type, source, fromBinary);
        setValueKeepType(offered);
      } catch (...) {
        // Whatever went wrong on the way, a range error or short binary input included, is
        // reported as a mismatch that names both types.
        throwReferenceMismatch(type);
      }
      return;
    }
    clear();
    if (type == TypeEmpty) return;
  } else if (current != TypeEmpty) {
    // Asking for the current type without a source is no reset: the value stays. zeroValue is the
    // call that empties it.
    if (source) storeInPlace(source, fromBinary);
    return;
  }
  if (type == TypeEmpty) return;
  if (source)
    createFrom(type, source, fromBinary);
  else
    createEmpty(type);
}

// Expects a value that owns nothing, because m_data is overwritten. The members are set last, so
// an allocation that throws leaves the value as it was. For a letter of no kind the letter is
// stored with a null pointer, and the other methods test m_data for that case.
void Variant::createEmpty(Type type) {
  void* data = nullptr;
  switch (type) {
    case TypeBool: {
      // The cell keeps its bits, seen as a bool.
      uint8_t first;
      // The byte is forced to 0 or 1 because toConstBool hands out the cell as a real bool, for
      // which other bit patterns are not valid.
      std::memcpy(&first, &m_value, 1);
      first = first ? 1 : 0;
      std::memcpy(&m_value, &first, 1);
      data = &m_value;
      break;
    }
    case TypeInt32:
    case TypeInt64:
    // Numbers live in the value's own cell, so they need no allocation and freeOwned has nothing
    // to delete for them.
    case TypeDouble: data = &m_value; break;
    case TypeMatrixArray: data = new MatrixArray(); break;
    case TypeVector: data = new Vector(); break;
    case TypeIntList: data = new IntList(16); break;
    case TypeLabelList: data = new LabelList(16); break;
    case TypeMatrix: data = new Matrix(); break;
    case TypeBinaryObject: data = new BinaryObject(); break;
    case TypeQuaternion: data = new Quaternion(); break;
    case TypeTensor: data = new Tensor(); break;
    case TypeString: data = newTextBuffer(ShortTextCapacity); break;
    case TypeText: data = newTextBuffer(LongTextCapacity); break;
    default: break;
  }
  m_data = data;
  m_type = type;
}

void Variant::createFrom(Type type, const void* source, bool fromBinary) {
  switch (type) {
    case TypeBool:
    case TypeInt32:
    case TypeInt64:
    case TypeDouble:
      // createEmpty points m_data at the cell and sets the letter; storeInPlace needs both to know
      // where to copy and how many bytes.
      createEmpty(type);
      storeInPlace(source, false);
      return;
    case TypeString:
    case TypeText: {
      const char* text = static_cast<const char*>(source);
      const size_t n = std::strlen(text);
      // The length decides the letter, not the type asked for: 255 characters make an S value and
      // 256 a T value. With the fitting buffer already in place storeText does not allocate a
      // second one.
      createEmpty(n < ShortTextCapacity ? TypeString : TypeText);
      storeText(text);
      return;
    }
    default: break;
  }
  // The source is then the serialized contents rather than an object, so an empty object is made
  // first and its reader fills it.
  if (fromBinary) {
    createEmpty(type);
    storeInPlace(source, true);
    return;
  }
  void* data = nullptr;
  switch (type) {
    case TypeMatrixArray: data = new MatrixArray(as<MatrixArray>(source)); break;
    case TypeIntList: data = new IntList(as<IntList>(source)); break;
    // The source is read as the plain record, since it may come from a reference to one, but the
    // copy is created as the derived class that freeOwned deletes. Vector and quaternion do the
    // same.
    case TypeMatrix: data = new Matrix(as<ZvMatrix>(source)); break;
    case TypeBinaryObject: data = new BinaryObject(as<BinaryObject>(source)); break;
    case TypeQuaternion: data = new Quaternion(as<ZvQuaternion>(source)); break;
    case TypeLabelList: data = new LabelList(as<LabelList>(source)); break;
    case TypeVector: data = new Vector(as<ZvVector>(source)); break;
    case TypeTensor: data = new Tensor(as<Tensor>(source)); break;
    default: break;
  }
  m_data = data;
  m_type = type;
}

// m_data keeps its address here, text aside, and that is what makes a store into a reference reach
// the caller's object. The source must be of the kind of m_type.
void Variant::storeInPlace(const void* source, bool fromBinary) {
  switch (m_type) {
    case TypeBool: std::memcpy(m_data, source, 1); return;
    case TypeInt32: std::memcpy(m_data, source, 4); return;
    case TypeInt64:
    case TypeDouble: std::memcpy(m_data, source, 8); return;
    case TypeString:
    case TypeText: storeText(static_cast<const char*>(source)); return;
    case TypeQuaternion:
      if (source != m_data) std::memcpy(m_data, source, sizeof(ZvQuaternion));
      return;
    default: break;
  }
  if (!m_data) return;  // a letter of no kind
  if (fromBinary) {
    // No length comes with the source, so SIZE_MAX switches the length checks off and the caller
    // has to supply complete contents.
    readContentsBinary(static_cast<const char*>(source), SIZE_MAX);
    return;
  }
  // Storing an object into itself, for example through two references to one matrix, ends here
  // before any resize or copy touches the source.
  if (source == m_data) return;
  switch (m_type) {
    case TypeMatrix: ZvMatrix_copy(&as<ZvMatrix>(m_data), &as<ZvMatrix>(source)); break;
    case TypeVector: ZvVector_copy(&as<ZvVector>(m_data), &as<ZvVector>(source)); break;
    case TypeTensor: {
      const Tensor& src = as<Tensor>(source);
      Tensor& dst = as<Tensor>(m_data);
      // The target is given the rank and dimensions of the source before the elements are
      // assigned, so tensors of another shape can be stored.
      dst.setSize(src.rank(), src.dimensions());
      dst = src;
      break;
    }
    case TypeMatrixArray: as<MatrixArray>(m_data) = as<MatrixArray>(source); break;
    case TypeIntList: as<IntList>(m_data) = as<IntList>(source); break;
    case TypeLabelList: as<LabelList>(m_data) = as<LabelList>(source); break;
    case TypeBinaryObject: as<BinaryObject>(m_data) = as<BinaryObject>(source); break;
    default: break;
  }
}

// Texts of 256 characters and more make the value T (at most 16383 kept), shorter
// ones make it S. text may lie in the value's own buffer.
void Variant::storeText(const char* text) {
  size_t n = std::strlen(text);
  char* target = static_cast<char*>(m_data);
  char* fresh = nullptr;
  Type type = m_type;
  // A new buffer is made only when the text changes sides of the 256 limit: 300 characters stored
  // in an S value allocate the long buffer and turn it into T, a short text in a T value does the
  // reverse. Otherwise the present buffer is reused.
  if (n >= ShortTextCapacity) {
    if (n > LongTextCapacity - 1) n = LongTextCapacity - 1;
    if (m_type == TypeString) fresh = newTextBuffer(LongTextCapacity), type = TypeText;
  } else if (m_type == TypeText) {
    fresh = newTextBuffer(ShortTextCapacity), type = TypeString;
  }
  char* out = fresh ? fresh : target;
  // memmove rather than memcpy, as the text may overlap the buffer it is written to.
  std::memmove(out, text, n);
  out[n] = '\0';
  if (fresh) {
    // The old buffer goes only after the copy, since text may lie in it. Pointers obtained earlier
    // from toConstCString end here.
    delete[] target;
    m_data = fresh;
    m_type = type;
  }
}

// The destination must be an object of the value's kind, or, with toBinary, a buffer large enough
// for the contents. Unlike serialize this writes no type letter. Scalars and text are copied the
// same way in both modes, and nothing is written when the value has no data.
void Variant::get(void* destination, bool toBinary) const {
  if (!destination || !m_data) return;
  switch (m_type) {
    case TypeBool: std::memcpy(destination, m_data, 1); return;
    case TypeInt32: std::memcpy(destination, m_data, 4); return;
    case TypeInt64:
    case TypeDouble: std::memcpy(destination, m_data, 8); return;
    case TypeString:
    // The terminator is copied too, so the destination needs up to 256 characters for an S value
    // and up to 16384 for a T value.
    case TypeText: std::strcpy(static_cast<char*>(destination), static_cast<const char*>(m_data)); return;
    default: break;
  }
  char* bytes = static_cast<char*>(destination);
  switch (m_type) {
    case TypeMatrixArray:
      if (toBinary) as<MatrixArray>(m_data).serialize(bytes);
      else as<MatrixArray>(destination) = as<MatrixArray>(m_data);
      break;
    case TypeIntList:
      if (toBinary) as<IntList>(m_data).serialize(bytes);
      else as<IntList>(destination) = as<IntList>(m_data);
      break;
    case TypeLabelList:
      if (toBinary) as<LabelList>(m_data).serialize(bytes);
      else as<LabelList>(destination) = as<LabelList>(m_data);
      break;
    case TypeMatrix:
      if (toBinary) matrixView(m_data).serialize(bytes);
      else ZvMatrix_copy(&as<ZvMatrix>(destination), &as<ZvMatrix>(m_data));
      break;
    case TypeVector:
      if (toBinary) vectorView(m_data).serialize(bytes);
      else ZvVector_copy(&as<ZvVector>(destination), &as<ZvVector>(m_data));
      break;
    case TypeQuaternion:
      if (toBinary) Quaternion(as<ZvQuaternion>(m_data)).serialize(bytes);
      else as<ZvQuaternion>(destination) = as<ZvQuaternion>(m_data);
      break;
    case TypeTensor:
      if (toBinary) as<Tensor>(m_data).serialize(bytes);
      else as<Tensor>(destination) = as<Tensor>(m_data);
      break;
    case TypeBinaryObject: {
      const BinaryObject& b = as<BinaryObject>(m_data);
      if (toBinary) b.serialize(bytes);
      else as<BinaryObject>(destination).setData(b.size(), b.data());
      break;
    }
    default: break;
  }
}

// Only type and contents are passed on. A reference on the left stays bound and its object
// receives the converted value; a reference on the right is read like any other value. Assigning
// an empty value clears an owned one.
Variant& Variant::operator=(const Variant& other) {
  if (&other != this) set(other.m_type, other.m_data);
  return *this;
}

void Variant::setValueKeepType(const Variant& other) {
  if (&other == this) return;
  // No conversion is needed in these cases, so the contents are stored directly. An empty value
  // has no type to keep and takes over that of the other.
  if (m_type == other.m_type || (other.m_type == TypeString && m_type == TypeText) || m_type == TypeEmpty) {
    set(other.m_type, other.m_data);
    return;
  }
  switch (m_type) {
    // Each case wraps the converted result in a value that has exactly the type of this one, so
    // the assignment takes the in-place path of set. That is why set can call this method for
    // references without the two calling each other endlessly.
    case TypeBool: *this = Variant(other.toBool()); break;
    case TypeDouble: *this = Variant(other.toDouble()); break;
    case TypeInt32: *this = Variant(other.toInt32()); break;
    case TypeInt64: *this = Variant(static_cast<long>(other.toInt64())); break;
    case TypeIntList: *this = Variant(other.toIntList()); break;
    case TypeMatrix: *this = Variant(other.toMatrix()); break;
    case TypeBinaryObject: *this = Variant(other.toBinaryObject()); break;
    case TypeQuaternion: *this = Variant(static_cast<const ZvQuaternion&>(other.toQuaternion())); break;
    case TypeLabelList: *this = Variant(other.toLabelList()); break;
    case TypeVector: *this = Variant(other.toVector()); break;
    case TypeTensor: *this = Variant(other.toTensor()); break;
    case TypeMatrixArray: {
      // The existing array is first offered the matrix through fromMatrix, and only if that throws
      // is it replaced by a converted array. The conversion to a matrix stands outside the try, so
      // its failure goes straight to the caller.
      const Matrix m = other.toMatrix();
      try {
        as<MatrixArray>(m_data).fromMatrix(m);
      } catch (const ZvException&) {
        *this = Variant(other.toMatrixArray());
      }
      break;
    }
    default: break;  // text and letters of no kind are not converted into
  }
}

// ---- Scalar conversions ---------------------------------------------------------------------

bool Variant::toBool() const {
  // The rule depends on the kind: numbers and elements count when non-zero, a blob when it has
  // bytes, a text when it is not empty. The text "0" is therefore true.
  switch (m_type) {
    case TypeMatrixArray: return matrixTruth(as<MatrixArray>(m_data).toMatrix());
    case TypeBool: return cellBool(m_data);
    case TypeDouble: return as<double>(m_data) != 0;
    case TypeInt32: return as<int32_t>(m_data) != 0;
    case TypeInt64: return as<int64_t>(m_data) != 0;
    case TypeIntList:
      for (unsigned int v : as<IntList>(m_data))
        if (v) return true;
      return false;
    case TypeMatrix: return matrixTruth(as<ZvMatrix>(m_data));
    case TypeBinaryObject: return as<BinaryObject>(m_data).size() != 0;
    case TypeQuaternion: return Quaternion(as<ZvQuaternion>(m_data)).isValid(0);
    case TypeString:
    case TypeText: return as<char>(m_data) != '\0';
    case TypeLabelList:
      // One label with text is enough; a list of empty labels counts like a list without items.
      for (const Label& label : as<LabelList>(m_data))
        if (!label.isEmpty()) return true;
      return false;
    case TypeVector: {
      // An empty vector's largest element is NaN, which counts as true.
      const Vector v = vectorView(m_data);
      return v.maxVal() != 0 || v.minVal() != 0;
    }
    case TypeTensor: {
      const Tensor& t = as<Tensor>(m_data);
      // Without elements the tensor is false, which differs from the empty vector above.
      if (t.count() == 0 || !t.data()) return false;
      return t.maxVal() != 0 || t.minVal() != 0;
    }
    default: fail(ZV_MSG_VARIANT_TO_BOOL_TYPE);
  }
}

int32_t Variant::toInt32() const {
  switch (m_type) {
    case TypeMatrixArray:
    case TypeMatrix:
    case TypeVector:
    // A single element is truncated here, while a plain double is rounded below: 2.7 gives 2 from
    // a 1 x 1 matrix and 3 from a double. Both are range checked.
    case TypeTensor: return checkedInt32(std::trunc(onlyElement(m_type, m_data)));
    case TypeBool: return cellBool(m_data) ? 1 : 0;
    case TypeDouble: return checkedInt32(roundHalfAway(as<double>(m_data)));
    case TypeInt32: return as<int32_t>(m_data);
    // Only the low 32 bits are kept, without a range check: 4294967297 gives 1.
    case TypeInt64: return static_cast<int32_t>(static_cast<uint32_t>(as<int64_t>(m_data)));
    case TypeIntList: return static_cast<int32_t>(onlyInt(m_data));
    case TypeBinaryObject: return blobAs<int32_t>(m_data);
    case TypeString:
    case TypeText: return textToInt32(static_cast<const char*>(m_data));
    case TypeLabelList: return textToInt32(onlyLabel(m_data));
    default: fail(ZV_MSG_VARIANT_TO_SCALAR_TYPE);
  }
}

uint32_t Variant::toUint32() const {
  switch (m_type) {
    case TypeMatrixArray:
    case TypeMatrix:
    // Unlike in toInt32 the element is rounded, so a 1 x 1 matrix holding 2.7 gives 3.
    case TypeVector: return checkedUint32(roundHalfAway(onlyElement(m_type, m_data)));
    case TypeTensor:
      // The element is checked against the 64-bit range and then cut to its low 32 bits, so
      // 4294967297 gives 1 and does not throw.
      return static_cast<uint32_t>(checkedInt64(std::trunc(onlyElement(m_type, m_data))));
    case TypeDouble: return checkedUint32(roundHalfAway(as<double>(m_data)));
    // The remaining kinds reuse the signed conversion and keep its bits: the text "4294967295"
    // becomes -1 there and 4294967295 again here.
    default: return static_cast<uint32_t>(toInt32());
  }
}

int64_t Variant::toInt64() const {
  switch (m_type) {
    case TypeMatrixArray:
    case TypeMatrix:
    case TypeVector: return checkedInt64(roundHalfAway(onlyElement(m_type, m_data)));
    case TypeTensor: return checkedInt64(std::trunc(onlyElement(m_type, m_data)));
    case TypeBool: return cellBool(m_data) ? 1 : 0;
    case TypeDouble: return checkedInt64(roundHalfAway(as<double>(m_data)));
    case TypeInt32: return as<int32_t>(m_data);
    case TypeInt64: return as<int64_t>(m_data);
    case TypeIntList: return static_cast<int64_t>(onlyInt(m_data));
    case TypeBinaryObject: return blobAs<int64_t>(m_data);
    case TypeString:
    // The stream-based reader is used here and strtol in toInt32; both skip leading blanks and
    // ignore what follows the number.
    case TypeText: return convertString<long>(static_cast<const char*>(m_data));
    case TypeLabelList: return convertString<long>(onlyLabel(m_data));
    default: fail(ZV_MSG_VARIANT_TO_SCALAR_TYPE);
  }
}

uint64_t Variant::toUint64() const {
  switch (m_type) {
    case TypeMatrixArray:
    case TypeMatrix:
    // Doubles and elements have their own cases because toInt64 would refuse values from 2^63
    // upwards, which are valid here.
    case TypeVector: return checkedUint64(roundHalfAway(onlyElement(m_type, m_data)));
    case TypeTensor: return checkedUint64(std::trunc(onlyElement(m_type, m_data)));
    case TypeDouble: return checkedUint64(roundHalfAway(as<double>(m_data)));
    default: return static_cast<uint64_t>(toInt64());
  }
}

double Variant::toDouble() const {
  switch (m_type) {
    case TypeMatrixArray:
    case TypeMatrix:
    case TypeVector:
    case TypeTensor: return onlyElement(m_type, m_data);
    case TypeBool: return cellBool(m_data) ? 1.0 : 0.0;
    case TypeDouble: return as<double>(m_data);
    case TypeInt32: return as<int32_t>(m_data);
    // Integers beyond 2^53 in magnitude may not have an exact double and are then rounded.
    case TypeInt64: return static_cast<double>(as<int64_t>(m_data));
    case TypeIntList: return onlyInt(m_data);
    case TypeBinaryObject: return blobAs<double>(m_data);
    case TypeString:
    // parseDouble reads in the C locale, so the decimal point is "." whatever the environment
    // says. Text without a number gives 0.
    case TypeText: return parseDouble(static_cast<const char*>(m_data));
    case TypeLabelList: return parseDouble(onlyLabel(m_data));
    default: fail(ZV_MSG_VARIANT_TO_SCALAR_TYPE);
  }
}

float Variant::toFloat() const {
  if (m_type == TypeBinaryObject) return blobAs<float>(m_data);
  return static_cast<float>(toDouble());
}

// ---- Matrix-like conversions ------------------------------------------------------------------

Matrix Variant::toMatrix() const {
  switch (m_type) {
    case TypeMatrixArray: return as<MatrixArray>(m_data).toMatrix();
    case TypeBool:
    case TypeDouble:
    case TypeInt32:
    case TypeInt64: return scalarMatrix(toDouble());
    case TypeIntList: {
      const IntList& l = as<IntList>(m_data);
      // Items are stored unsigned but taken as signed here, so the bits 0xFFFFFFFF give the
      // element -1. The list becomes one row.
      return rowMatrix(l.count(), [&](size_t k) { return static_cast<double>(static_cast<int32_t>(l[k])); });
    }
    case TypeMatrix: return Matrix(as<ZvMatrix>(m_data));
    case TypeQuaternion: {
      Matrix m(3, 3);
      m.setQuat(as<ZvQuaternion>(m_data));
      return m;
    }
    case TypeVector: {
      const ZvVector& v = as<ZvVector>(m_data);
      return rowMatrix(v.size, [&](size_t k) { return v.data[k]; });
    }
    case TypeTensor: {
      const Tensor& t = as<Tensor>(m_data);
      // Tensors of rank 0 or 1 become a row, rank 2 gives rows and columns from its two
      // dimensions, and higher ranks throw; toMatrixArray is the one that takes rank 3.
      if (t.rank() <= 1) return rowMatrix(t.count(), [&](size_t k) { return t.data()[k]; });
      if (t.rank() == 2) return Matrix(t.dimension(0), t.dimension(1), t.data());
      fail(ZV_MSG_VARIANT_TO_MATRIX_ORDER);
    }
    default: fail(ZV_MSG_VARIANT_TO_MATRIX_TYPE);
  }
}

Vector Variant::toVector() const {
  switch (m_type) {
    case TypeMatrixArray: return matrixToVector(as<MatrixArray>(m_data).toMatrix());
    case TypeBool:
    case TypeDouble:
    case TypeInt32:
    case TypeInt64: {
      const double v = toDouble();
      return Vector(1, &v);
    }
    case TypeIntList: {
      const IntList& l = as<IntList>(m_data);
      return vectorOf(l.count(), [&](size_t k) { return static_cast<double>(static_cast<int32_t>(l[k])); });
    }
    case TypeMatrix: return matrixToVector(as<ZvMatrix>(m_data));
    case TypeQuaternion: return Vector(as<ZvQuaternion>(m_data));
    case TypeVector: return Vector(as<ZvVector>(m_data));
    case TypeTensor: {
      const Tensor& t = as<Tensor>(m_data);
      // Only the rank counts, not the shape: a rank 2 tensor of 1 x n throws, although a matrix of
      // that shape would be accepted.
      if (t.rank() != 1) fail(ZV_MSG_VARIANT_TO_VECTOR_ORDER);
      return vectorOf(t.count(), [&](size_t k) { return t.data()[k]; });
    }
    default: fail(ZV_MSG_VARIANT_TO_VECTOR_TYPE);
  }
}

Quaternion Variant::toQuaternion() const {
  switch (m_type) {
    case TypeMatrixArray: return matrixToQuaternion(as<MatrixArray>(m_data).toMatrix());
    case TypeIntList: {
      const IntList& l = as<IntList>(m_data);
      if (l.count() != 4) fail(ZV_MSG_VARIANT_TO_QUATERNION_SIZE);
      Quaternion q(l[0], l[1], l[2], l[3]);
      // Whole numbers seldom form a unit quaternion, so the result is normalised: 1, 1, 1, 1
      // becomes four halves. Vectors and tensors are passed to the constructor without this step.
      q.setNormalizeSelf();
      return q;
    }
    case TypeMatrix: return matrixToQuaternion(as<ZvMatrix>(m_data));
    case TypeQuaternion: return Quaternion(as<ZvQuaternion>(m_data));
    case TypeVector: {
      const ZvVector& v = as<ZvVector>(m_data);
      if (v.size != 4) fail(ZV_MSG_VARIANT_TO_QUATERNION_SIZE);
      return Quaternion(v.data);
    }
    case TypeTensor: {
      const Tensor& t = as<Tensor>(m_data);
      // The number of elements decides, not the rank, so a 2 x 2 tensor is accepted as well.
      if (t.count() != 4 || !t.data()) fail(ZV_MSG_VARIANT_TO_QUATERNION_SIZE);
      return Quaternion(t.data());
    }
    default: fail(ZV_MSG_VARIANT_TO_QUATERNION_TYPE);
  }
}

Tensor Variant::toTensor() const {
  switch (m_type) {
    case TypeMatrixArray: return as<MatrixArray>(m_data).toTensor();
    case TypeBool:
    case TypeDouble:
    case TypeInt32:
    case TypeInt64: {
      const double v = toDouble();
      return tensorOf({1}, [&](ZvSize) { return v; });
    }
    case TypeIntList: {
      const IntList& l = as<IntList>(m_data);
      return tensorOf({l.count()}, [&](ZvSize k) { return static_cast<double>(l[k]); });
    }
    case TypeMatrix: {
      const ZvMatrix& m = as<ZvMatrix>(m_data);
      // The flat index is split into row k / cols and column k % cols, and the stride then leads
      // to the stored element. With 3 columns and stride 4, k = 4 is row 1, column 1, and reads
      // data[5].
      return tensorOf({m.rows, m.cols}, [&](ZvSize k) { return m.data[(k / m.cols) * m.stride + k % m.cols]; });
    }
    case TypeQuaternion: {
      const ZvQuaternion& q = as<ZvQuaternion>(m_data);
      // The components are put in the order w, x, y, z, the same order toIntList and toLabelList
      // use.
      const double v[4] = {q.w, q.x, q.y, q.z};
      return tensorOf({4}, [&](ZvSize k) { return v[k]; });
    }
    case TypeVector: {
      const ZvVector& v = as<ZvVector>(m_data);
      return tensorOf({v.size}, [&](ZvSize k) { return v.data[k]; });
    }
    case TypeTensor: return Tensor(as<Tensor>(m_data));
    default: fail(ZV_MSG_VARIANT_TO_TENSOR_TYPE);
  }
}

MatrixArray Variant::toMatrixArray() const {
  if (m_type == TypeMatrixArray) return as<MatrixArray>(m_data);
  if (m_type == TypeTensor && as<Tensor>(m_data).rank() == 3) {
    const Tensor& t = as<Tensor>(m_data);
    // The first dimension numbers the matrices and the other two give their shape. A 2 x 3 x 4
    // tensor makes two 3 x 4 matrices, the second starting at element 12.
    const ZvSize rows = t.dimension(1), cols = t.dimension(2), n = rows * cols;
    MatrixArray a(rows, cols, t.dimension(0));
    for (ZvSize k = 0; k < a.matrices.size(); ++k)
      if (n) a.matrices[k].setArray(t.data() + k * n);
    return a;
  }
  MatrixArray a;
  // Everything else becomes an array of one matrix, so kinds that toMatrix refuses are refused
  // here with its error.
  a.matrices.push_back(toMatrix());
  return a;
}

// ---- List, text and blob conversions -----------------------------------------------------------

IntList Variant::toIntList() const {
  IntList list(1);
  switch (m_type) {
    case TypeMatrixArray: return matrixToIntList(as<MatrixArray>(m_data).toMatrix());
    case TypeMatrix: return matrixToIntList(as<ZvMatrix>(m_data));
    case TypeBool: list.append(cellBool(m_data) ? 1u : 0u); break;
    // A double is truncated, whereas elements of vectors, quaternions and matrices are rounded:
    // 2.7 gives the item 2 here and 3 from a vector.
    case TypeDouble: list.append(checkedUint32(std::trunc(as<double>(m_data)))); break;
    case TypeInt32: list.append(static_cast<unsigned int>(as<int32_t>(m_data))); break;
    case TypeInt64: list.append(static_cast<unsigned int>(as<int64_t>(m_data))); break;
    case TypeIntList: return as<IntList>(m_data);
    case TypeQuaternion: {
      const ZvQuaternion& q = as<ZvQuaternion>(m_data);
      for (double v : {q.w, q.x, q.y, q.z}) list.append(checkedUint32(roundHalfAway(v)));
      break;
    }
    case TypeVector: {
      const ZvVector& v = as<ZvVector>(m_data);
      for (ZvSize k = 0; k < v.size; ++k) list.append(checkedUint32(roundHalfAway(v.data[k])));
      break;
    }
    // Text, label lists, tensors, blobs and the empty value have no integer list form.
    default: fail(ZV_MSG_VARIANT_TO_INTLIST_TYPE);
  }
  return list;
}

LabelList Variant::toLabelList() const {
  switch (m_type) {
    case TypeMatrixArray: return matrixLabels(as<MatrixArray>(m_data).toMatrix());
    case TypeMatrix: return matrixLabels(as<ZvMatrix>(m_data));
    case TypeString:
    case TypeText: return splitWords(static_cast<const char*>(m_data));
    case TypeLabelList: return as<LabelList>(m_data);
    default: break;
  }
  LabelList list;
  // The writer fills list and holds the C locale until the method returns, so all numbers below
  // are written with ".". The matrix cases above returned earlier because matrixLabels has a
  // writer of its own.
  LabelWriter out(list);
  switch (m_type) {
    case TypeBool: list.append(Label(cellBool(m_data) ? "true" : "false")); break;
    case TypeDouble: out.number(as<double>(m_data)); break;
    case TypeInt32: out.put("%d", as<int32_t>(m_data)); break;
    case TypeInt64: out.put("%ld", static_cast<long>(as<int64_t>(m_data))); break;
    case TypeIntList:
      // Items are written as signed numbers, so the bits 0xFFFFFFFF become "-1".
      for (unsigned int v : as<IntList>(m_data)) out.put("%d", static_cast<int>(v));
      break;
    case TypeQuaternion: {
      const ZvQuaternion& q = as<ZvQuaternion>(m_data);
      for (double v : {q.w, q.x, q.y, q.z}) out.number(v);
      break;
    }
    case TypeVector: {
      const ZvVector& v = as<ZvVector>(m_data);
      for (ZvSize k = 0; k < v.size; ++k) out.number(v.data[k]);
      break;
    }
    case TypeTensor: {
      const Tensor& t = as<Tensor>(m_data);
      for (ZvSize k = 0; k < t.count(); ++k) out.number(t.data()[k]);
      break;
    }
    default: fail(ZV_MSG_VARIANT_TO_LABELLIST_TYPE);
  }
  return list;
}

std::string Variant::toStdString() const {
  // Numbers are not formatted here: anything but text or a list of exactly one label throws.
  // writeToString gives the text form of the other kinds.
  if (isText(m_type)) return static_cast<const char*>(m_data);
  if (m_type == TypeLabelList && as<LabelList>(m_data).count() == 1) return as<LabelList>(m_data)[0].c_str();
  fail(ZV_MSG_VARIANT_TO_STRING_TYPE);
}

ZvString Variant::toZvString() const { return ZvString(toStdString().c_str()); }

BinaryObject Variant::toBinaryObject() const {
  // No other kind is turned into bytes; serialize is the way to get the binary form of a value.
  if (m_type != TypeBinaryObject) fail(ZV_MSG_VARIANT_TO_BINARYOBJECT_TYPE);
  return as<BinaryObject>(m_data);
}

// ---- Access without conversion ----------------------------------------------------------------

#define ZV_VARIANT_CONST_ACCESS(Name, ResultType, Letter, Message) \
  const ResultType& Variant::Name() const {                        \
    if (m_type != Letter) fail(Message);                           \
    return *static_cast<const ResultType*>(m_data);                \
  }
// These accessors check the letter and convert nothing, so asking an integer for a double throws.
// The reference leads into the value's own storage, or into the caller's object for a reference,
// and must not be used after the value is cleared, re-typed or destroyed.
ZV_VARIANT_CONST_ACCESS(toConstBool, bool, TypeBool, ZV_MSG_VARIANT_NOT_BOOL)
ZV_VARIANT_CONST_ACCESS(toConstInt32, int32_t, TypeInt32, ZV_MSG_VARIANT_NOT_INTEGER)
ZV_VARIANT_CONST_ACCESS(toConstUint32, uint32_t, TypeInt32, ZV_MSG_VARIANT_NOT_INTEGER)
ZV_VARIANT_CONST_ACCESS(toConstDouble, double, TypeDouble, ZV_MSG_VARIANT_NOT_DOUBLE)
ZV_VARIANT_CONST_ACCESS(toConstInt64, int64_t, TypeInt64, ZV_MSG_VARIANT_NOT_INT64)
ZV_VARIANT_CONST_ACCESS(toConstUint64, uint64_t, TypeInt64, ZV_MSG_VARIANT_NOT_INT64)
// The math classes add nothing to the records they derive from.
ZV_VARIANT_CONST_ACCESS(toConstVector, Vector, TypeVector, ZV_MSG_VARIANT_NOT_VECTOR)
ZV_VARIANT_CONST_ACCESS(toConstMatrix, Matrix, TypeMatrix, ZV_MSG_VARIANT_NOT_MATRIX)
ZV_VARIANT_CONST_ACCESS(toConstQuaternion, Quaternion, TypeQuaternion, ZV_MSG_VARIANT_NOT_QUATERNION)
ZV_VARIANT_CONST_ACCESS(toConstTensor, Tensor, TypeTensor, ZV_MSG_VARIANT_NOT_TENSOR)
ZV_VARIANT_CONST_ACCESS(toConstMatrixArray, MatrixArray, TypeMatrixArray, ZV_MSG_VARIANT_NOT_MATRIXARRAY)
ZV_VARIANT_CONST_ACCESS(toConstIntList, IntList, TypeIntList, ZV_MSG_VARIANT_NOT_INTLIST)
ZV_VARIANT_CONST_ACCESS(toConstLabelList, LabelList, TypeLabelList, ZV_MSG_VARIANT_NOT_LABELLIST)
ZV_VARIANT_CONST_ACCESS(toConstBinaryObject, BinaryObject, TypeBinaryObject, ZV_MSG_VARIANT_NOT_BINARYOBJECT)
#undef ZV_VARIANT_CONST_ACCESS

const char* Variant::toConstCString() const {
  // The pointer is the value's own buffer and holds only until the value is changed, as storeText
  // may replace the buffer.
  if (!isText(m_type)) fail(ZV_MSG_VARIANT_NOT_STRING);
  return static_cast<const char*>(m_data);
}

// ---- Comparison and zeroing ---------------------------------------------------------------------

namespace {

// tolerance < 0: the exact comparisons of ==.
bool compareValues(Type type, const void* a, const void* b, double tolerance) {
  // Both pointers must be of the kind given by type, which fuzzyIsEqual ensures. The tolerance
  // matters for doubles and for kinds made of doubles; integers, booleans, text, lists and blobs
  // are compared exactly in both modes.
  const bool exact = tolerance < 0;
  switch (type) {
    case Variant::TypeMatrixArray:
      return exact ? arraysEqual(as<MatrixArray>(a), as<MatrixArray>(b))
                   : as<MatrixArray>(a).isEqual(as<MatrixArray>(b), tolerance);
    case Variant::TypeBool: return as<uint8_t>(a) == as<uint8_t>(b);
    case Variant::TypeDouble:
      return exact ? as<double>(a) == as<double>(b) : std::fabs(as<double>(a) - as<double>(b)) <= tolerance;
    case Variant::TypeInt32: return as<int32_t>(a) == as<int32_t>(b);
    case Variant::TypeInt64: return as<int64_t>(a) == as<int64_t>(b);
    case Variant::TypeIntList: return intsEqual(as<IntList>(a), as<IntList>(b));
    case Variant::TypeMatrix: {
      // The view gives a plain record the comparison methods of the math class without copying its
      // elements.
      const Matrix m = matrixView(a);
      return exact ? m == as<ZvMatrix>(b) : m.isEqual(as<ZvMatrix>(b), tolerance);
    }
    case Variant::TypeBinaryObject: return as<BinaryObject>(a) == as<BinaryObject>(b);
    case Variant::TypeQuaternion: {
      const Quaternion q(as<ZvQuaternion>(a));
      return exact ? q == as<ZvQuaternion>(b) : q.isEqual(as<ZvQuaternion>(b), tolerance);
    }
    case Variant::TypeString:
    case Variant::TypeText: return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    case Variant::TypeLabelList: return labelsEqual(as<LabelList>(a), as<LabelList>(b));
    case Variant::TypeVector: {
      const Vector v = vectorView(a);
      return exact ? v == as<ZvVector>(b) : v.isEqual(as<ZvVector>(b), tolerance);
    }
    case Variant::TypeTensor:
      return exact ? as<Tensor>(a) == as<Tensor>(b) : as<Tensor>(a).isEqual(as<Tensor>(b), tolerance);
    default: return false;
  }
}

}  // namespace

bool Variant::operator==(const Variant& other) const { return fuzzyIsEqual(other, -1.0); }

bool Variant::fuzzyIsEqual(const Variant& other, double tolerance) const {
  // An empty value equals nothing, not even another empty value.
  if (m_type == TypeEmpty || other.m_type == TypeEmpty) return false;
  // Kinds are not converted for a comparison, so the integer 1 and the double 1.0 differ. S and T
  // are let through as a pair because only their storage differs.
  if (m_type != other.m_type && !(isText(m_type) && isText(other.m_type))) return false;
  if (!m_data || !other.m_data) return false;
  return compareValues(m_type, m_data, other.m_data, tolerance);
}

// The type stays and only the contents go: lists and blobs lose their items, matrices keep their
// size with zero elements. On a reference the caller's object is changed.
void Variant::zeroValue() {
  if (!m_data) return;
  switch (m_type) {
    case TypeMatrixArray: as<MatrixArray>(m_data).zeroAll(); break;
    case TypeBool: std::memset(m_data, 0, 1); break;
    case TypeInt32: std::memset(m_data, 0, 4); break;
    case TypeDouble: as<double>(m_data) = 0.0; break;
    case TypeInt64: std::memset(m_data, 0, 8); break;
    case TypeIntList: as<IntList>(m_data).clear(); break;
    case TypeLabelList: as<LabelList>(m_data).clear(); break;
    case TypeMatrix: ZvMatrix_setZero(&as<ZvMatrix>(m_data)); break;
    case TypeVector: ZvVector_setZero(&as<ZvVector>(m_data)); break;
    case TypeTensor: as<Tensor>(m_data).setZero(); break;
    case TypeBinaryObject: as<BinaryObject>(m_data).clear(); break;
    // The neutral quaternion is the identity rotation with w = 1; four zeros would not describe a
    // rotation.
    case TypeQuaternion: as<ZvQuaternion>(m_data) = ZvQuaternion{1.0, 0.0, 0.0, 0.0}; break;
    case TypeString:
    // Only the first character is cleared, so a T value keeps its letter and its long buffer.
    case TypeText: as<char>(m_data) = '\0'; break;
    default: break;
  }
}

// ---- Text form -----------------------------------------------------------------------------

int Variant::writeToString(std::string& text) const {
  // An empty value appends nothing and yet counts 2, the same answer the buffer form gives.
  if (m_type == TypeEmpty) return 2;
  text += static_cast<char>(m_type);
  text += ':';
  // The sum counts the letter and the colon: the text "abc" appends "S:abc" and returns 5. No
  // terminator is counted in this form.
  return writeContentsToString(text, false) + 2;
}

int Variant::writeContentsToString(std::string& text, bool hex) const {
  return writeContents(text, hex, false);
}

// The contents text appended to text. The buffer form differs for label lists (a
// blank after every label) and hexadecimal text ("%02X" per character).
int Variant::writeContents(std::string& text, bool hex, bool bufferForm) const {
  if (!m_data) return 0;
  // The string may already hold text from the caller, so the length is taken as a difference at
  // the end.
  const size_t before = text.size();
  switch (m_type) {
    case TypeMatrixArray: as<MatrixArray>(m_data).writeToString(text); break;
    case TypeBool: text += (as<uint8_t>(m_data) ? 'Y' : 'N'); break;
    case TypeDouble: {
      char piece[40];
      // formatDouble chooses 16 or 17 digits so that the number reads back equal. Its result is
      // well below 40 characters, so the returned length is also the number of characters in
      // piece.
      text.append(piece, static_cast<size_t>(formatDouble(piece, sizeof piece, as<double>(m_data))));
      break;
    }
    case TypeInt32:
      // hex affects integers, and text in the buffer form; other kinds ignore it. Negative numbers
      // show their bits, so -1 becomes 0xFFFFFFFF.
      if (hex)
        appendFormatted(text, "0x%X", as<uint32_t>(m_data));
      else
        appendDecimal(text, as<int32_t>(m_data));
      break;
    case TypeInt64:
      if (hex)
        appendFormatted(text, "0x%lX", static_cast<unsigned long>(as<int64_t>(m_data)));
      else
        appendDecimal(text, as<int64_t>(m_data));
      break;
    case TypeIntList: as<IntList>(m_data).writeToString(text, false); break;
    case TypeMatrix: matrixView(m_data).writeToString(text); break;
    case TypeBinaryObject: as<BinaryObject>(m_data).writeToString(text); break;
    case TypeQuaternion: Quaternion(as<ZvQuaternion>(m_data)).writeToString(text); break;
    case TypeString:
    case TypeText:
      if (bufferForm && hex) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (const char* p = static_cast<const char*>(m_data); *p; ++p) {
          // The blank goes before each character except the first, so "AB" is written as "41 42",
          // the form hexToText reads back.
          if (p != m_data) text += ' ';
          const unsigned char c = static_cast<unsigned char>(*p);
          text += kDigits[c >> 4];
          text += kDigits[c & 15];
        }
      } else {
        text += static_cast<const char*>(m_data);
      }
      break;
    case TypeLabelList:
      if (bufferForm) {
        const LabelList& list = as<LabelList>(m_data);
        // The buffer form starts with the item count and puts a blank after each label, the last
        // one included: the labels a and b give "2:a b ".
        appendFormatted(text, "%lu:", static_cast<unsigned long>(list.count()));
        for (const Label& label : list) {
          text += label.c_str();
          text += ' ';
        }
      } else {
        as<LabelList>(m_data).writeToString(text);
      }
      break;
    case TypeVector: vectorView(m_data).writeToString(text); break;
    case TypeTensor: as<Tensor>(m_data).writeToString(text); break;
    default: break;
  }
  return static_cast<int>(text.size() - before);
}

// The text is built in a string first, so a null buffer simply returns the length. The terminator
// is written in all cases but counted for plain text and label lists only: "abc" returns 4, while
// the number 42 returns 2 and still needs 3 bytes.
int Variant::writeContentsToString(char* buffer, bool hex) const {
  std::string text;
  int n = writeContents(text, hex, true);
  if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
  // Plain text and label lists count their terminator.
  if ((m_type == TypeString || m_type == TypeText) && !hex) ++n;
  if (m_type == TypeLabelList) ++n;
  return n;
}

int Variant::writeToString(char* buffer) const {
  if (m_type == TypeEmpty) {
    if (buffer) buffer[0] = '\0';
    return 2;
  }
  if (buffer) {
    buffer[0] = static_cast<char>(m_type);
    buffer[1] = ':';
  }
  // The contents go after the two characters written above, and a null buffer is passed on as null
  // so that the call only measures.
  return writeContentsToString(buffer ? buffer + 2 : nullptr, false) + 2;
}

// Each number becomes one character, so "41 42" gives "AB"; of a larger number only the low byte
// is kept. Reading stops at maxLength characters or at the first thing that is no number. out
// needs maxLength + 1 bytes for the terminator.
int Variant::hexToText(char* out, int maxLength, const char* text) {
  int n = 0;
  const char* p = text;
  while (n < maxLength && p && *p) {
    char* end = nullptr;
    // strtoul sets errno for numbers that are too large; restoring it hides that from the caller.
    const int savedErrno = errno;
    const unsigned long value = std::strtoul(p, &end, 16);
    errno = savedErrno;
    if (end == p) break;
    out[n++] = static_cast<char>(value);
    p = end;
  }
  out[n] = '\0';
  return n;
}

int Variant::readFromString(const char* text, bool hex) {
  if (!text || !text[0]) return 0;
  const Type letter = static_cast<Type>(static_cast<unsigned char>(text[0]));
  // Giving no source makes a default value of the new type for the reader to fill. A reference
  // keeps its own type through this call, and the contents are then read as that type.
  if (letter != m_type) set(letter, nullptr);
  // Nothing follows the letter: the value is re-typed and nothing more is read.
  if (!text[1]) return 0;
  // The character after the letter is skipped without being compared with a colon. It is known not
  // to be the terminator, so contents points at worst to the end of the text.
  const char* contents = text + 2;
  const int used = readContentsText(contents, hex);
  // 0 reports the failure, but the type has already been changed to the new letter by then.
  if (used < 0) return 0;
  const size_t total = 2 + std::strlen(contents);
  const size_t consumed = 2 + static_cast<size_t>(used);
  // The result is capped at the text length because the reader of text counts a terminator: for
  // "S:abc" it answers 4, which makes 6, and 5 is returned.
  return static_cast<int>(consumed < total ? consumed : total);
}

// The characters of p used (text and booleans count one past the end), or -1 when
// the contents do not read.
int Variant::readContentsText(const char* p, bool hex) {
  if (!m_data) return 0;
  switch (m_type) {
    case TypeBool: {
      const char c = p[0];
      // Every other character, the terminator of an empty text included, reads as false.
      as<bool>(m_data) = (c == '1' || c == 'Y' || c == 'y');
      return 1;
    }
    case TypeDouble: {
      const char* end = p;
      double v;
      // end is advanced by the reader, so the difference to p gives the characters used. The value
      // is stored only after a successful read, which leaves the old number in place on failure.
      if (!io::readDouble(end, &v)) return -1;
      as<double>(m_data) = v;
      return static_cast<int>(end - p);
    }
    case TypeInt32: {
      int v = 0, used = 0;
      if (IntList::readValueFromString(p, &v, &used) != 1) return -1;
      as<int32_t>(m_data) = v;
      return used;
    }
    case TypeInt64: {
      long v = 0;
      int used = 0;
      if (IntList::readValueFromString(p, &v, &used) != 1) return -1;
      as<int64_t>(m_data) = v;
      return used;
    }
    case TypeString:
    case TypeText: {
      char* buffer = static_cast<char*>(m_data);
      // Reading stays in the present buffer and does not switch between S and T, so under the
      // letter S at most 255 characters are kept.
      const size_t capacity = textCapacity() - 1;
      size_t n;
      if (hex) {
        hexToText(buffer, static_cast<int>(capacity), p);
        n = std::strlen(buffer);  // a number 0 ends the text
      } else {
        n = strnlen(p, capacity);
        std::memcpy(buffer, p, n);
      }
      stripLineEnds(buffer, n);
      // The count is taken after the line ends have gone, so both "abc" and "abc\r\n" return 4.
      return static_cast<int>(n + 1);
    }
    default: break;
  }
  int used = 0;
  switch (m_type) {
    case TypeMatrixArray: used = as<MatrixArray>(m_data).readFromString(p); break;
    case TypeIntList: used = as<IntList>(m_data).readFromString(p); break;
    // The pointer is first taken as the plain record, which is what a reference may hold, and then
    // as the math class so that its reader can be called.
    case TypeMatrix: used = static_cast<int>(static_cast<Matrix*>(static_cast<ZvMatrix*>(m_data))->readFromString(p)); break;
    case TypeBinaryObject: used = as<BinaryObject>(m_data).readFromString(p); break;
    case TypeQuaternion: {
      Quaternion q;
      used = static_cast<int>(q.readFromString(p));
      // The quaternion is read into a local one, so a failed read leaves the stored components
      // untouched.
      if (used) as<ZvQuaternion>(m_data) = q;
      break;
    }
    case TypeLabelList: used = as<LabelList>(m_data).readFromString(p); break;
    case TypeVector: used = static_cast<int>(static_cast<Vector*>(static_cast<ZvVector*>(m_data))->readFromString(p)); break;
    case TypeTensor: used = as<Tensor>(m_data).readFromString(p); break;
    default: return 0;  // a letter of no kind has no contents
  }
  // The readers of these kinds answer 0 or less when they found nothing they could use; that is
  // turned into the -1 that readFromString treats as failure.
  return used > 0 ? used : -1;
}

// ---- Binary form -----------------------------------------------------------------------------

int Variant::serialize(char* buffer) const {
  // A value without data is written as its letter alone, one byte.
  if (m_type == TypeEmpty || !m_data) {
    if (buffer) buffer[0] = static_cast<char>(m_type);
    return 1;
  }
  // With a null buffer out stays null too, and the same code only counts the bytes. The two-pass
  // overload below depends on both calls giving the same length.
  char* out = buffer ? buffer + 1 : nullptr;
  int n = 0;
  switch (m_type) {
    case TypeBool:
      n = 1;
      // Any non-zero byte is written as 1, so the output does not depend on what the cell happened
      // to hold.
      if (out) out[0] = as<uint8_t>(m_data) ? 1 : 0;
      break;
    case TypeInt32:
      n = 4;
      if (out) std::memcpy(out, m_data, 4);
      break;
    case TypeInt64:
    case TypeDouble:
      n = 8;
      if (out) std::memcpy(out, m_data, 8);
      break;
    case TypeString:
    case TypeText:
      // The terminator is part of the binary form; readContentsBinary finds the end of the text by
      // it.
      n = static_cast<int>(std::strlen(static_cast<const char*>(m_data))) + 1;
      if (out) std::memcpy(out, m_data, static_cast<size_t>(n));
      break;
    case TypeMatrixArray: n = as<MatrixArray>(m_data).serialize(out); break;
    case TypeIntList: n = as<IntList>(m_data).serialize(out); break;
    case TypeLabelList: n = as<LabelList>(m_data).serialize(out); break;
    case TypeBinaryObject: n = as<BinaryObject>(m_data).serialize(out); break;
    case TypeMatrix: n = static_cast<int>(matrixView(m_data).serialize(out)); break;
    case TypeVector: n = static_cast<int>(vectorView(m_data).serialize(out)); break;
    case TypeQuaternion: n = Quaternion(as<ZvQuaternion>(m_data)).serialize(out); break;
    case TypeTensor: n = as<Tensor>(m_data).serialize(out); break;
    default: break;
  }
  if (buffer) buffer[0] = static_cast<char>(m_type);
  return 1 + n;
}

void Variant::serialize(ZvByteArray& out) const {
  ZvArray_reserve(&out, out.size + 10);
  // The old end is remembered because the resize below changes out.size, and the value has to be
  // written behind the bytes already there.
  const ZvSize at = out.size;
  const int n = serialize(static_cast<char*>(nullptr));
  ZvArray_resize(&out, at + static_cast<ZvSize>(n));
  // out.data is read after the resize, as growing the array may have moved its storage.
  serialize(static_cast<char*>(out.data) + at);
}

int Variant::deserialize(const ZvByteArray& in, int offset) {
  if (offset < 0) return 0;
  // Computed in signed 64 bits so that an offset beyond the end gives a negative number instead of
  // wrapping around to a huge one.
  const int64_t remaining = static_cast<int64_t>(in.size) - offset;
  // A letter with nothing behind it is not read: 0 is returned and the value stays as it is.
  if (remaining <= 1) return 0;
  const char* p = static_cast<const char*>(in.data) + offset;
  const Type type = static_cast<Type>(static_cast<unsigned char>(p[0]));
  if (type != m_type) set(type, nullptr);
  // The letter's byte is taken off the remaining length, so that readContentsBinary can check its
  // reads against the end of the array.
  return 1 + readContentsBinary(p + 1, static_cast<size_t>(remaining - 1));
}

// No length is passed here, so data must hold one complete serialized value; texts are read up to
// their terminator.
int Variant::deserialize(const char* data) {
  const Type type = static_cast<Type>(static_cast<unsigned char>(data[0]));
  if (type != m_type) set(type, nullptr);
  return 1 + readContentsBinary(data + 1, SIZE_MAX);
}

// The bytes of p used; available SIZE_MAX means the caller vouches for the length.
int Variant::readContentsBinary(const char* p, size_t available) {
  if (!m_data) return 0;
  switch (m_type) {
    case TypeBool:
      need(1, available);
      as<bool>(m_data) = p[0] != 0;
      return 1;
    case TypeInt32:
      need(4, available);
      std::memcpy(m_data, p, 4);
      return 4;
    case TypeInt64:
    case TypeDouble:
      need(8, available);
      std::memcpy(m_data, p, 8);
      return 8;
    case TypeString:
    case TypeText: {
      size_t length;
      if (available == SIZE_MAX) {
        length = std::strlen(p);
      } else {
        // The terminator has to lie within the available bytes; without it the length would be
        // unknown and the input counts as too short.
        const void* nul = std::memchr(p, 0, available);
        if (!nul) variantOutOfRange();
        length = static_cast<size_t>(static_cast<const char*>(nul) - p);
      }
      const size_t capacity = textCapacity() - 1;
      const size_t kept = length < capacity ? length : capacity;
      char* buffer = static_cast<char*>(m_data);
      std::memmove(buffer, p, kept);
      buffer[kept] = '\0';
      // The whole length is returned even when less was kept, so that the caller finds the next
      // value in the right place: 300 characters under the letter S keep 255 and return 301.
      return static_cast<int>(length + 1);
    }
    default: break;
  }
  int used = 0;
  switch (m_type) {
    case TypeMatrixArray: used = as<MatrixArray>(m_data).deserialize(p, available); break;
    case TypeIntList: used = as<IntList>(m_data).deserialize(p, available); break;
    case TypeLabelList: used = as<LabelList>(m_data).deserialize(p, available); break;
    case TypeBinaryObject: used = as<BinaryObject>(m_data).deserialize(p, available); break;
    case TypeMatrix:
      used = static_cast<int>(static_cast<Matrix*>(static_cast<ZvMatrix*>(m_data))->deserialize(p, available));
      break;
    case TypeVector:
      used = static_cast<int>(static_cast<Vector*>(static_cast<ZvVector*>(m_data))->deserialize(p, available));
      break;
    case TypeQuaternion: {
      // This reader is not given a length, so the four doubles, 32 bytes, are checked for before
      // the call.
      need(32, available);
      Quaternion q;
      used = q.deserialize(p);
      // The components are assigned as a plain record because m_data may refer to a ZvQuaternion
      // of the caller.
      as<ZvQuaternion>(m_data) = q;
      break;
    }
    case TypeTensor: used = as<Tensor>(m_data).deserialize(p, available); break;
    default: return 0;
  }
  // The kinds' readers answer 0 when the input is shorter than it announces.
  if (used <= 0) variantOutOfRange();
  return used;
}

}  // namespace zorvek
