#include "zorvek_tensor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "zorvek_math.h"
#include "zorvek_matrix_io.h"
#include "zorvek_text.h"

namespace zorvek {

namespace {

// The product of the dimensions, or false when it does not fit in 64 bits.
bool checkedProduct(ZvSize rank, const ZvSize* dims, ZvSize* product) {
  for (ZvSize k = 0; k < rank; ++k) {
    if (dims[k] == 0) {
      *product = 0;
      return true;
    }
  }
  ZvSize p = 1;
  for (ZvSize k = 0; k < rank; ++k) {
    if (p > std::numeric_limits<ZvSize>::max() / dims[k]) return false;
    p *= dims[k];
  }
  *product = p;
  return true;
}

ZvSize* newIndexArray(ZvSize n) {
  if (n == 0) return nullptr;
  if (n > std::numeric_limits<size_t>::max() / sizeof(ZvSize)) throw std::bad_alloc();
  return new ZvSize[static_cast<size_t>(n)];
}

double* allocBlock(ZvSize count) {
  if (count == 0) return nullptr;
  if (count > std::numeric_limits<size_t>::max() / sizeof(double)) throw std::bad_alloc();
  void* p = std::calloc(static_cast<size_t>(count), sizeof(double));
  if (!p) throw std::bad_alloc();
  return static_cast<double*>(p);
}

// Row-major strides of dims into strides (rank entries).
void rowMajorStrides(ZvSize rank, const ZvSize* dims, ZvSize* strides) {
  ZvSize p = 1;
  for (ZvSize k = rank; k-- > 0;) {
    strides[k] = p;
    p *= dims[k];
  }
}

// Counters over a list of axes, the first axis fastest, each carrying two running
// offsets (one per operand): stepping adds the axis's strides, a wrap takes back
// dimension * stride.
class Odometer {
 public:
  void addAxis(ZvSize dim, ZvSize stride0, ZvSize stride1) {
    m_dim.push_back(dim);
    m_stride0.push_back(stride0);
    m_stride1.push_back(stride1);
    m_counter.push_back(0);
  }
  bool hasEmptyAxis() const {
    for (ZvSize d : m_dim)
      if (d == 0) return true;
    return false;
  }
  // Steps once; false (and all counters back at 0) when every axis wrapped.
  bool step() {
    for (size_t i = 0; i < m_dim.size(); ++i) {
      ++m_counter[i];
      offset0 += m_stride0[i];
      offset1 += m_stride1[i];
      if (m_counter[i] < m_dim[i]) return true;
      offset0 -= m_dim[i] * m_stride0[i];
      offset1 -= m_dim[i] * m_stride1[i];
      m_counter[i] = 0;
    }
    return false;
  }

  ZvSize offset0 = 0;
  ZvSize offset1 = 0;

 private:
  std::vector<ZvSize> m_dim, m_stride0, m_stride1, m_counter;
};

bool contains(const ZvSize* axes, ZvSize k, ZvSize axis) {
  for (ZvSize p = 0; p < k; ++p)
    if (axes[p] == axis) return true;
  return false;
}

// The sum over the contraction odometer of a0[offset0] * a1[offset1] (a1 null: the
// sum of a0[offset0 + offset1]), starting from the given offsets.
double contract(Odometer& pairs, const double* a0, const double* a1, ZvSize base0, ZvSize base1) {
  double sum = 0.0;
  do {
    ZvSize o0 = base0 + pairs.offset0, o1 = base1 + pairs.offset1;
    sum += a1 ? a0[o0] * a1[o1] : a0[o0 + o1];
  } while (pairs.step());
  return sum;
}

void storeU64(char* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint64_t loadU64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// ---- Construction, assignment and release --------------------------------------------

Tensor::Tensor()
    : m_rank(0), m_dims(nullptr), m_strides(nullptr), m_count(0), m_flags(ZV_DATA_OWNED), m_data(nullptr) {}

Tensor::Tensor(ZvSize rank, const ZvSize* dims, double* data, ZvDataFlags flags) : Tensor() {
  ZvSize count;
  if (!checkedProduct(rank, dims, &count)) throw std::bad_alloc();
  m_dims = newIndexArray(rank);
  try {
    m_strides = newIndexArray(rank);
    if (rank) std::memcpy(m_dims, dims, static_cast<size_t>(rank) * sizeof(ZvSize));
    rowMajorStrides(rank, m_dims, m_strides);
    if (data) {
      m_data = data;
      m_flags = flags;
    } else {
      m_data = allocBlock(count);
      m_flags = ZV_DATA_OWNED;
    }
  } catch (...) {
    delete[] m_dims;
    delete[] m_strides;
    throw;
  }
  m_rank = rank;
  m_count = count;
}

Tensor::Tensor(std::initializer_list<ZvSize> dims, double* data, ZvDataFlags flags)
    : Tensor(dims.size(), dims.begin(), data, flags) {}

Tensor::Tensor(const Tensor& other) : Tensor() {
  try {
    setDeepCopy(other);
  } catch (...) {
    deepRelease();
    throw;
  }
}

Tensor::Tensor(Tensor&& other) noexcept
    : m_rank(other.m_rank),
      m_dims(other.m_dims),
      m_strides(other.m_strides),
      m_count(other.m_count),
      m_flags(other.m_flags),
      m_data(other.m_data) {
  other.setEmpty();
}

Tensor& Tensor::operator=(const Tensor& other) {
  if (this != &other) *this = Tensor(other);  // copy first: a failed copy changes nothing
  return *this;
}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
  if (this != &other) {
    deepRelease();
    m_rank = other.m_rank;
    m_dims = other.m_dims;
    m_strides = other.m_strides;
    m_count = other.m_count;
    m_flags = other.m_flags;
    m_data = other.m_data;
    other.setEmpty();
  }
  return *this;
}

Tensor::~Tensor() { deepRelease(); }

void Tensor::setDeepCopy(const Tensor& other) {
  // Pointers are set as soon as each array exists, so a failure leaves only
  // arrays that deepRelease frees.
  m_dims = nullptr;
  m_strides = nullptr;
  m_data = nullptr;
  m_flags = ZV_DATA_OWNED;
  m_rank = other.m_rank;
  m_count = other.m_count;
  m_dims = newIndexArray(m_rank);
  m_strides = newIndexArray(m_rank);
  if (m_rank) {
    std::memcpy(m_dims, other.m_dims, static_cast<size_t>(m_rank) * sizeof(ZvSize));
    std::memcpy(m_strides, other.m_strides, static_cast<size_t>(m_rank) * sizeof(ZvSize));
  }
  m_data = allocBlock(m_count);
  if (m_count) std::memcpy(m_data, other.m_data, static_cast<size_t>(m_count) * sizeof(double));
}

void Tensor::deepRelease() {
  delete[] m_dims;
  delete[] m_strides;
  if (m_flags & ZV_DATA_OWNED) std::free(m_data);
}

void Tensor::setEmpty() {
  m_rank = 0;
  m_count = 0;
  m_dims = nullptr;
  m_strides = nullptr;
  m_data = nullptr;
  m_flags = 0;
}

// ---- Shape ------------------------------------------------------------------------------

void Tensor::updateSize(ZvSize rank, const ZvSize* dims) {
  ZvSize count;
  if (!checkedProduct(rank, dims, &count)) throw std::bad_alloc();
  // Everything that can fail comes first, so a failure changes nothing.
  std::vector<ZvSize> newDims(dims, dims + rank);
  ZvSize* freshDims = nullptr;
  ZvSize* freshStrides = nullptr;
  double* freshData = nullptr;
  try {
    if (rank != m_rank) {
      freshDims = newIndexArray(rank);
      freshStrides = newIndexArray(rank);
    }
    if (count != m_count) freshData = allocBlock(count);
  } catch (...) {
    delete[] freshDims;
    delete[] freshStrides;
    throw;
  }
  if (rank != m_rank) {
    delete[] m_dims;
    delete[] m_strides;
    m_dims = freshDims;
    m_strides = freshStrides;
    m_rank = rank;
  }
  if (rank) std::memcpy(m_dims, newDims.data(), static_cast<size_t>(rank) * sizeof(ZvSize));
  rowMajorStrides(rank, m_dims, m_strides);
  if (count != m_count) {
    if (m_flags & ZV_DATA_OWNED) std::free(m_data);
    m_data = freshData;
    m_count = count;
    m_flags |= ZV_DATA_OWNED;
  }
}

void Tensor::setSize(std::initializer_list<ZvSize> dims) {
  std::vector<ZvSize> copy(dims);
  updateSize(copy.size(), copy.data());
}

bool Tensor::isShapeMatch(ZvSize rank, const ZvSize* dims) const {
  if (rank != m_rank) return false;
  for (ZvSize k = 0; k < rank; ++k)
    if (dims[k] != m_dims[k]) return false;
  return true;
}

ZvSize Tensor::shapeToSize(ZvSize rank, const ZvSize* dims) {
  ZvSize p = 1;
  for (ZvSize k = 0; k < rank; ++k) p *= dims[k];
  return p;
}

// ---- Element access -------------------------------------------------------------------

ZvSize Tensor::offset(const ZvSize* idx) const {
  ZvSize off = 0;
  for (ZvSize k = 0; k < m_rank; ++k) off += m_strides[k] * idx[k];
  return off;
}

ZvSize Tensor::offset(std::initializer_list<ZvSize> idx) const {
  ZvSize off = 0, k = 0;
  for (ZvSize i : idx) off += m_strides[k++] * i;
  return off;
}

// ---- Element-wise -----------------------------------------------------------------------

void Tensor::setZero() {
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = 0.0;
}

void Tensor::setArray(const double* src) {
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = src[i];
}

void Tensor::setScaMulTensor(double s, const Tensor& a) {
  const double* pa = a.m_data;
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = pa[i] * s;
}

void Tensor::setScaMulTensorAddScaMulTensor(double a, const Tensor& A, double b, const Tensor& B) {
  const double* pa = A.m_data;
  const double* pb = B.m_data;
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = pb[i] * b + pa[i] * a;
}

void Tensor::setTensorAddTensor(const Tensor& a, const Tensor& b) {
  const double* pa = a.m_data;
  const double* pb = b.m_data;
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = pa[i] + pb[i];
}

void Tensor::setTensorEMulTensor(const Tensor& a, const Tensor& b) {
  const double* pa = a.m_data;
  const double* pb = b.m_data;
  for (ZvSize i = 0; i < m_count; ++i) m_data[i] = pa[i] * pb[i];
}

void Tensor::setIdentity(double value) {
  setZero();
  ZvSize step = 1 + shapeToSize(m_rank / 2, m_dims);
  for (ZvSize k = 0; k * k < m_count; ++k) {
    ZvSize off = k * step;
    if (off >= m_count) break;  // offsets only grow
    m_data[off] = value;
  }
}

// ---- Contractions -------------------------------------------------------------------------

void Tensor::makeTensorDotTensorSimple(const Tensor& a, const Tensor& b, ZvSize k) {
  ZvSize m = shapeToSize(a.m_rank - k, a.m_dims);
  ZvSize n = shapeToSize(b.m_rank - k, b.m_dims + k);
  ZvSize c = shapeToSize(k, b.m_dims);
  const double* pa = a.m_data;
  const double* pb = b.m_data;
  for (ZvSize i = 0; i < m; ++i) {
    for (ZvSize j = 0; j < n; ++j) {
      double sum = 0.0;
      for (ZvSize l = 0; l < c; ++l) sum += pa[i * c + l] * pb[l * n + j];
      m_data[i * n + j] = sum;
    }
  }
}

void Tensor::setTensorDotTensor(const Tensor& a, const Tensor& b, ZvSize k, const ZvSize* axesA,
                                const ZvSize* axesB) {
  if (!axesA) {
    makeTensorDotTensorSimple(a, b, k);
    return;
  }
  // Free axes, last free axis of b fastest, then a's.
  Odometer freeAxes;
  for (ZvSize axis = b.m_rank; axis-- > 0;)
    if (!contains(axesB, k, axis)) freeAxes.addAxis(b.m_dims[axis], 0, b.m_strides[axis]);
  for (ZvSize axis = a.m_rank; axis-- > 0;)
    if (!contains(axesA, k, axis)) freeAxes.addAxis(a.m_dims[axis], a.m_strides[axis], 0);
  Odometer pairs;  // pair 0 fastest
  for (ZvSize p = 0; p < k; ++p) pairs.addAxis(a.m_dims[axesA[p]], a.m_strides[axesA[p]], b.m_strides[axesB[p]]);
  bool emptySum = pairs.hasEmptyAxis();
  for (ZvSize f = 0; f < m_count; ++f) {
    m_data[f] = emptySum ? 0.0 : contract(pairs, a.m_data, b.m_data, freeAxes.offset0, freeAxes.offset1);
    freeAxes.step();
  }
}

void Tensor::setTensorDotTensor(const Tensor& a, const Tensor& b, std::initializer_list<ZvSize> axesA,
                                std::initializer_list<ZvSize> axesB) {
  size_t k = axesA.size();
  // One scratch array for both lists; a short second list reads as zeros.
  std::vector<ZvSize> axes(k + (axesB.size() > k ? axesB.size() : k), 0);
  std::copy(axesA.begin(), axesA.end(), axes.begin());
  std::copy(axesB.begin(), axesB.end(), axes.begin() + static_cast<std::ptrdiff_t>(k));
  setTensorDotTensor(a, b, k, axes.data(), axes.data() + k);
}

void Tensor::setTensorContraction(const Tensor& t, ZvSize k, const ZvSize* axes1, const ZvSize* axes2) {
  // The first rank() free axes of t, in increasing order; the odometer wants the
  // last of them first.
  std::vector<ZvSize> freeList;
  for (ZvSize axis = 0; axis < t.m_rank && freeList.size() < m_rank; ++axis)
    if (!contains(axes1, k, axis) && !contains(axes2, k, axis)) freeList.push_back(axis);
  Odometer freeAxes;
  for (size_t i = freeList.size(); i-- > 0;) freeAxes.addAxis(t.m_dims[freeList[i]], t.m_strides[freeList[i]], 0);
  Odometer pairs;
  for (ZvSize p = 0; p < k; ++p) pairs.addAxis(t.m_dims[axes1[p]], t.m_strides[axes1[p]], t.m_strides[axes2[p]]);
  bool emptySum = pairs.hasEmptyAxis();
  for (ZvSize f = 0; f < m_count; ++f) {
    m_data[f] = emptySum ? 0.0 : contract(pairs, t.m_data, nullptr, freeAxes.offset0, 0);
    freeAxes.step();
  }
}

void Tensor::setSymmetric(ZvSize k) {
  if (k == 0 || 2 * k > m_rank) return;
  ZvSize r = m_rank;
  // Channel 0 is the element's offset, channel 1 its partner's; last axis fastest.
  Odometer all;
  for (ZvSize axis = r; axis-- > 0;) {
    ZvSize partner = axis;
    if (axis >= r - 2 * k && axis < r - k) partner = axis + k;
    if (axis >= r - k) partner = axis - k;
    all.addAxis(m_dims[axis], m_strides[axis], m_strides[partner]);
  }
  for (ZvSize f = 0; f < m_count; ++f) {
    ZvSize g = all.offset1;
    double v = (m_data[g] + m_data[f]) * 0.5;
    m_data[f] = v;
    m_data[g] = v;
    all.step();
  }
}

// ---- Comparison and statistics --------------------------------------------------------------

bool Tensor::operator==(const Tensor& other) const { return isEqual(other, 1e-16); }

bool Tensor::isEqual(const Tensor& other, double tolerance) const {
  if (m_count != other.m_count) return false;
  for (ZvSize i = 0; i < m_count; ++i)
    if (!fuzzyIsEqual(m_data[i], other.m_data[i], tolerance)) return false;
  return true;
}

double Tensor::minVal() const {
  if (m_count == 0) return std::numeric_limits<double>::quiet_NaN();
  double v = m_data[0];
  for (ZvSize i = 1; i < m_count; ++i)
    if (m_data[i] < v) v = m_data[i];
  return v;
}

double Tensor::maxVal() const {
  if (m_count == 0) return std::numeric_limits<double>::quiet_NaN();
  double v = m_data[0];
  for (ZvSize i = 1; i < m_count; ++i)
    if (m_data[i] > v) v = m_data[i];
  return v;
}

bool Tensor::isValid(double bound) const { return io::allValid(m_data, m_count, bound); }

// ---- Forms ----------------------------------------------------------------------------------

namespace {

// The shape a form writes: the empty rank-0 tensor goes out as one axis of length 0
// (rank 0 alone would read back as a scalar).
const ZvSize kNoLength = 0;

}  // namespace

int Tensor::serialize(char* buffer) const {
  bool emptyScalar = m_rank == 0 && m_count == 0;
  ZvSize rank = emptyScalar ? 1 : m_rank;
  const ZvSize* dims = emptyScalar ? &kNoLength : m_dims;
  uint64_t size = 8 + 8 * rank + 8 * m_count;
  if (buffer) {
    storeU64(buffer, rank);
    for (ZvSize k = 0; k < rank; ++k) storeU64(buffer + 8 + 8 * k, dims[k]);
    if (m_count) std::memcpy(buffer + 8 + 8 * rank, m_data, static_cast<size_t>(8 * m_count));
  }
  return static_cast<int>(size);
}

int Tensor::deserialize(const char* buffer, size_t length) {
  if (!buffer || length < 8) return 0;
  uint64_t rank = loadU64(buffer);
  size_t rest = length - 8;
  if (rank > rest / 8) return 0;
  std::vector<ZvSize> dims(static_cast<size_t>(rank));
  for (size_t k = 0; k < dims.size(); ++k) dims[k] = loadU64(buffer + 8 + 8 * k);
  rest -= static_cast<size_t>(8 * rank);
  ZvSize count;
  if (!checkedProduct(rank, dims.data(), &count)) return 0;
  if (rank == 0 && rest < 8) {
    // The rank alone: a tensor without elements as older writers stored it.
    deepRelease();
    setEmpty();
    m_flags = ZV_DATA_OWNED;
    return 8;
  }
  if (count > rest / 8) return 0;
  updateSize(rank, dims.data());
  if (count) std::memcpy(m_data, buffer + 8 + 8 * rank, static_cast<size_t>(8 * count));
  return static_cast<int>(8 + 8 * rank + 8 * count);
}

namespace {

// "rank:d0,d1,...:" then each element and a blank.
void writeTensorText(io::TextSink& sink, ZvSize rank, const ZvSize* dims, const double* data, ZvSize count) {
  sink.putPrintf("%llu:", static_cast<unsigned long long>(rank));
  for (ZvSize k = 0; k < rank; ++k) sink.putPrintf(k ? ",%llu" : "%llu", static_cast<unsigned long long>(dims[k]));
  sink.put(":", 1);
  for (ZvSize i = 0; i < count; ++i) sink.putElement(data[i]);
}

}  // namespace

int Tensor::writeToString(std::string& text) const {
  bool emptyScalar = m_rank == 0 && m_count == 0;
  io::TextSink sink(text);
  writeTensorText(sink, emptyScalar ? 1 : m_rank, emptyScalar ? &kNoLength : m_dims, m_data, m_count);
  return static_cast<int>(text.size());
}

int Tensor::writeToString(char* buffer) const {
  bool emptyScalar = m_rank == 0 && m_count == 0;
  io::TextSink sink(buffer);
  writeTensorText(sink, emptyScalar ? 1 : m_rank, emptyScalar ? &kNoLength : m_dims, m_data, m_count);
  return static_cast<int>(sink.finish());
}

int Tensor::readFromString(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int32_t rank = 0;
  if (!io::readInt(p, &rank) || *p != ':' || rank < 0) return 0;
  ++p;
  // Every dimension takes at least one character.
  if (!io::textCanHold(p, static_cast<uint64_t>(rank))) return 0;
  std::vector<ZvSize> dims(static_cast<size_t>(rank));
  for (size_t k = 0; k < dims.size(); ++k) {
    if (k) {
      if (*p != ',') return 0;
      ++p;
    }
    int32_t dim = 0;
    if (!io::readInt(p, &dim) || dim < 0) return 0;
    dims[k] = static_cast<ZvSize>(dim);
  }
  if (*p != ':') return 0;
  ++p;
  ZvSize count;
  if (!checkedProduct(dims.size(), dims.data(), &count)) return 0;
  double first;
  const char* probe = p;
  if (rank == 0 && !io::readDouble(probe, &first)) {
    // "0::" with no number after it: a tensor without elements, as older writers
    // wrote it.
    deepRelease();
    setEmpty();
    m_flags = ZV_DATA_OWNED;
    return static_cast<int>(p - text);
  }
  if (!io::textCanHold(p, count)) return 0;
  updateSize(dims.size(), dims.data());
  if (!io::readElements(p, m_data, count)) return 0;
  return static_cast<int>(p - text);
}

}  // namespace zorvek
