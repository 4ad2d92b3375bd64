// N-dimensional array of doubles in one flat row-major block.
//
// In-place style as for matrices: operations named set... write into this, which the
// caller has sized; nothing checks shapes, operand sizes or indexes. Element
// (i0, ..., i(r-1)) is data[sum strides[k] * ik], strides[r - 1] = 1.
//
// Ownership: bit 0 of the flags says the tensor owns its data block (malloc family)
// and frees it. A tensor over caller memory never frees it; a resize that changes the
// element count gives it an owned block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "zvtypes/zvbase.h"

namespace zorvek {

class Tensor {
 public:
  // The empty tensor: rank 0, no elements, no arrays; owns its (absent) data.
  Tensor();
  // Copies the dimensions; uses data with flags, or allocates an owned block when
  // data is null (the contents are then zero).
  Tensor(ZvSize rank, const ZvSize* dims, double* data = nullptr, ZvDataFlags flags = ZV_DATA_OWNED);
  Tensor(std::initializer_list<ZvSize> dims, double* data = nullptr, ZvDataFlags flags = ZV_DATA_OWNED);
  // Deep copy; the copy owns its block.
  Tensor(const Tensor& other);
  // Takes over every field; other is left as setEmpty leaves it.
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(const Tensor& other);
  Tensor& operator=(Tensor&& other) noexcept;
  virtual ~Tensor();

  // Copies other's shape and elements into new arrays (flags 1); releases nothing.
  void setDeepCopy(const Tensor& other);
  // Frees the arrays and the owned block; the fields keep their values.
  void deepRelease();
  // Rank 0, no elements, null pointers, flags 0; frees nothing.
  void setEmpty();

  // ---- Shape -------------------------------------------------------------------
  // One and the same resize: the block is kept (in flat order) when the element
  // count stays, otherwise replaced by an owned block. Throws std::bad_alloc when the
  // element count does not fit in memory.
  void setSize(ZvSize rank, const ZvSize* dims) { updateSize(rank, dims); }
  void reshape(ZvSize rank, const ZvSize* dims) { updateSize(rank, dims); }
  void updateSize(ZvSize rank, const ZvSize* dims);
  void setSize(std::initializer_list<ZvSize> dims);
  void reshape(std::initializer_list<ZvSize> dims) { setSize(dims); }
  bool isShapeMatch(const Tensor& other) const { return isShapeMatch(other.m_rank, other.m_dims); }
  bool isShapeMatch(ZvSize rank, const ZvSize* dims) const;
  // Product of the dimensions, 1 for rank 0.
  static ZvSize shapeToSize(ZvSize rank, const ZvSize* dims);

  ZvSize rank() const { return m_rank; }
  const ZvSize* dimensions() const { return m_dims; }
  const ZvSize* strides() const { return m_strides; }
  ZvSize dimension(ZvSize axis) const { return m_dims[axis]; }
  ZvSize stride(ZvSize axis) const { return m_strides[axis]; }
  ZvSize count() const { return m_count; }
  ZvDataFlags flags() const { return m_flags; }
  bool ownsData() const { return (m_flags & ZV_DATA_OWNED) != 0; }
  double* data() { return m_data; }
  const double* data() const { return m_data; }

  // ---- Element access (no bounds checks) -----------------------------------------
  // Missing trailing indices of a list count as 0.
  ZvSize offset(const ZvSize* idx) const;
  ZvSize offset(std::initializer_list<ZvSize> idx) const;
  double& operator[](const ZvSize* idx) { return m_data[offset(idx)]; }
  double operator[](const ZvSize* idx) const { return m_data[offset(idx)]; }
  double& at(std::initializer_list<ZvSize> idx) { return m_data[offset(idx)]; }
  double at(std::initializer_list<ZvSize> idx) const { return m_data[offset(idx)]; }

  // ---- Element-wise over this's element count (this may be an operand) ---------------
  void setZero();
  void setArray(const double* src);
  void setScaMulTensor(double s, const Tensor& a);
  void setScaMulTensorAddScaMulTensor(double a, const Tensor& A, double b, const Tensor& B);
  void setTensorAddTensor(const Tensor& a, const Tensor& b);
  void setTensorEMulTensor(const Tensor& a, const Tensor& b);
  // Zero, then value at flat offsets k * (1 + product of the first rank/2 dimensions)
  // while k * k < count: the identity of the tensor viewed as a square matrix.
  void setIdentity(double value);

  // ---- Contractions (this is sized to the result, and is not an operand) -------------
  // Last k axes of a with the first k axes of b; k = 0 gives the outer product.
  void makeTensorDotTensorSimple(const Tensor& a, const Tensor& b, ZvSize k);
  // Axis axesA[p] of a with axis axesB[p] of b, p < k; result axes are a's free axes
  // then b's, in increasing order. Null axesA: makeTensorDotTensorSimple.
  void setTensorDotTensor(const Tensor& a, const Tensor& b, ZvSize k, const ZvSize* axesA,
                          const ZvSize* axesB);
  void setTensorDotTensor(const Tensor& a, const Tensor& b, std::initializer_list<ZvSize> axesA,
                          std::initializer_list<ZvSize> axesB);
  // t traced over the k axis pairs (axes1[p], axes2[p]); this has t's free axes.
  void setTensorContraction(const Tensor& t, ZvSize k, const ZvSize* axes1, const ZvSize* axes2);
  // In place: averages each element with its partner, whose index has the axis
  // groups rank-2k .. rank-k-1 and rank-k .. rank-1 exchanged.
  void setSymmetric(ZvSize k);

  // ---- Comparison and statistics ---------------------------------------------------
  // isEqual with tolerance 1e-16.
  bool operator==(const Tensor& other) const;
  bool operator!=(const Tensor& other) const { return !(*this == other); }
  // Equal element counts and every flat pair within tolerance; shapes are not compared.
  bool isEqual(const Tensor& other, double tolerance) const;
  // NaN for a tensor without elements.
  double minVal() const;
  double maxVal() const;
  // Every element finite, and within [-bound, bound] when bound > 0.
  bool isValid(double bound) const;

  // ---- Forms -----------------------------------------------------------------------
  // rank (u64), dimensions (u64 each), elements (doubles), little-endian; returns the
  // size; a null buffer only sizes. A tensor without elements and of rank 0 is
  // written as a one-axis tensor of length 0, so that it reads back.
  int serialize(char* buffer) const;
  // Reads at most length bytes; returns the bytes used, 0 (tensor unchanged) when the
  // input is shorter than it announces.
  int deserialize(const char* buffer, size_t length);
  // "rank:d0,d1,...:" then each element and a blank; returns the string's length
  // after the append.
  int writeToString(std::string& text) const;
  // The same text with its NUL; returns its length; a null buffer only measures.
  int writeToString(char* buffer) const;
  // Characters consumed, 0 on failure. A failure up to the dimensions' closing ':'
  // leaves the tensor unchanged; a failure among the elements keeps those read.
  int readFromString(const char* text);
  int readFromString(const std::string& text) { return readFromString(text.c_str()); }

 private:
  ZvSize m_rank;
  ZvSize* m_dims;
  ZvSize* m_strides;
  ZvSize m_count;
  ZvDataFlags m_flags;
  double* m_data;
};

}  // namespace zorvek
