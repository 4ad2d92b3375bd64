// Errors of the math and value code.
//
// Thrown as ZvException with code 256; the text is the thrower's signature, a blank
// and the message. The signatures are the documented texts, kept here as literals so
// the messages do not depend on how a compiler spells a signature.
// Each family adds its texts in its own section below.
#pragma once

#include <string>

#include "zvtypes/zvexception.h"

namespace zorvek {

// Throws ZvException(256, signature + " " + message, prefix).
[[noreturn]] void throwError(const char* signature, const char* message);
// Passes message.c_str() on to the other overload, so a text with an embedded null character is
// cut at that point.
[[noreturn]] void throwError(const char* signature, const std::string& message);

}  // namespace zorvek

// The leading :: lets the macro work inside any namespace. The argument types select the overload,
// and the signature has to be a const char*, so a signature composed as a std::string is passed
// through c_str().
#define ZV_THROW(signature, message) ::zorvek::throwError(signature, message)

// ---- Texts: dense matrix ----------------------------------------------------------
#define ZV_SIG_MATRIX_CHANGESIZE "void zorvek::Matrix::changeSize(ZvSize, ZvSize)"
// The signature texts are plain literals that nothing ties to the real declarations: renaming a
// method or changing its parameters leaves the text as it is, and the compiler does not notice a
// difference.
#define ZV_SIG_MATRIX_INSERTROWS "void zorvek::Matrix::insertRows(ZvSize, ZvSize, ZvReal)"
#define ZV_SIG_MATRIX_INSERTCOLS "void zorvek::Matrix::insertCols(ZvSize, ZvSize, ZvReal)"
#define ZV_SIG_MATRIX_TRANSPOSESELF "void zorvek::Matrix::setTransposeSelf()"
#define ZV_SIG_MATRIX_INVERSESELF "void zorvek::Matrix::setInverseSelf()"
#define ZV_SIG_MATRIX_INVERSEOF3X3 "void zorvek::Matrix::setInverseOf3x3(const ZvMatrix&)"
#define ZV_SIG_MATRIX_INVERSECHECKED "void zorvek::Matrix::setInverseSelfChecked()"
#define ZV_SIG_MATRIX_INVERSEDIAGONAL "void zorvek::Matrix::setInverseDiagonal(const ZvMatrix&)"
// This text and the next differ only in the first letter. Both spellings are message texts in
// their own right, so merging them would change what one group of throwers reports.
#define ZV_MSG_RESIZE_NOT_ALLOWED "resizing of this object is not allowed"
#define ZV_MSG_RESIZE_NOT_ALLOWED_CAP "Resizing of this object is not allowed"
#define ZV_MSG_MATRIX_SINGULAR "matrix is singular"
// The full stop belongs to the text, unlike in the neighbouring messages.
#define ZV_MSG_DETERMINANT_NEAR_ZERO "determinant near 0."

// ---- Texts: vector ----------------------------------------------------------------
#define ZV_SIG_VECTOR_CHANGESIZE "void zorvek::Vector::changeSize(ZvSize)"
#define ZV_SIG_VECTOR_INSERTITEMS "void zorvek::Vector::insertItems(ZvSize, ZvSize, ZvReal)"
// The instance's N follows the prefix, then ZV_SIG_VECTORF_SUFFIX.
#define ZV_SIG_VECTORF_PREFIX \
  "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = "
// The parts are joined around the number at run time: for N = 3 the text ends in "E = 3ul]". The
// prefix therefore ends with a blank and the suffix starts directly with the letters after the
// number.
#define ZV_SIG_VECTORF_SUFFIX "ul]"
// Too small and too large are separate texts, so the message tells in which direction the sizes
// differ.
#define ZV_MSG_SOURCE_TOO_SMALL "Source vector too small"
#define ZV_MSG_SOURCE_TOO_LARGE "Source vector too large"

// ---- Texts: quaternion ------------------------------------------------------------
#define ZV_SIG_QUATERNION_TOHELICAL "void zorvek::Quaternion::toHelical(ZvVector&, ZvReal&) const"
// The two texts separate a bad argument from a calculation that left the finite range although its
// input was finite.
#define ZV_MSG_INPUT_NOT_FINITE "input not finite"
#define ZV_MSG_RESULT_NOT_FINITE "result not finite"

// ---- Texts: decompositions ----------------------------------------------------------
#define ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER \
  "void zorvek::Matrix::extractHouseholderVec(zorvek::Matrix&, zorvek::Vector&, ZvSize) const"
// The signature names a bool result, but a thrower that uses it leaves by exception, so no return
// value reports that case.
#define ZV_SIG_MATRIX_CHOLESKY "bool zorvek::Matrix::setCholesky(bool)"
#define ZV_MSG_ILLEGAL_VALUE "illegal value in matrix"
#define ZV_MSG_NOT_SPD "matrix not symmetric positive-definite"

// ---- Texts: tensor and matrix array -----------------------------------------------
#define ZV_MSG_MATRIXARRAY_TOMATRIX_SIZE "Size mismatch in MatrixArray::toMatrix"
// These texts name their own function. With a null or empty signature, throwError adds no blank in
// front, and the message stands alone.
#define ZV_MSG_MATRIXARRAY_TOTENSOR_SIZE "Size mismatch in MatrixArray::toTensor"
#define ZV_MSG_MATRIXARRAY_FROMMATRIX_SIZE "Size mismatch in MatrixArray::fromMatrix"
// The presize text is distinct from the size mismatch above, so a failure to prepare the target
// can be told from input of the wrong size.
#define ZV_MSG_MATRIXARRAY_FROMMATRIX_PRESIZE "Presize failure in MatrixArray::fromMatrix"
#define ZV_MSG_MATRIXARRAY_NOT_PRESIZED "Smart MatrixArray conversion requires pre-sized array"

// ---- Texts: sparse ----------------------------------------------------------------
#define ZV_SIG_SPARSEMATRIX_GETVALUE "ZvReal zorvek::SparseMatrix::getValue(ZvSize, ZvSize) const"
// In the sparse signatures the project's classes are written with their zorvek:: qualifier while
// ZvSize, ZvReal, ZvVector and ZvMatrix stand without one; a new text should keep that pattern.
#define ZV_SIG_SPARSEMATRIX_GETDENSEROW \
  "void zorvek::SparseMatrix::getDenseRowVector(zorvek::Vector&, ZvSize, ZvSize, ZvSize, ZvSize) const"
#define ZV_SIG_SPARSEMATRIX_GETDENSECOL \
  "void zorvek::SparseMatrix::getDenseColVector(zorvek::Vector&, ZvSize, ZvSize, ZvSize, ZvSize) const"
// Adjacent literals are joined by the compiler with nothing between them, so the blank after the
// comma at the end of the first piece has to be there: the result reads "ZvSize, ZvSize".
#define ZV_SIG_SPARSEMATRIX_GETDENSESUB                                                      \
  "void zorvek::SparseMatrix::getDenseSubMatrix(zorvek::Matrix&, ZvSize, ZvSize, ZvSize, ZvSize, " \
  "ZvSize, ZvSize) const"
#define ZV_SIG_SPARSEMATRIX_SETSUBMAT                                                          \
  "void zorvek::SparseMatrix::setSub_mat(const zorvek::SparseMatrix&, ZvSize, ZvSize, ZvSize, " \
  "ZvSize, ZvSize, ZvSize)"
#define ZV_SIG_SPARSEMATRIX_ASSIGN \
  "zorvek::SparseMatrix& zorvek::SparseMatrix::operator=(const zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEMATRIX_ADDMAT "void zorvek::SparseMatrix::isSelfAddMat(const zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEMATRIX_ADDSCAMULMAT \
  "void zorvek::SparseMatrix::setSelfAddScaMulMat(ZvReal, const zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEMATRIX_SUBMAT "void zorvek::SparseMatrix::isSelfSubMat(const zorvek::SparseMatrix&)"
// The break falls between two parameters. The first piece ends in a comma and a blank, so the
// joined text continues with "ZvReal, const" as in an unbroken signature.
#define ZV_SIG_SPARSEMATRIX_SCAMULMATADDSCAMULMAT                                      \
  "void zorvek::SparseMatrix::setScaMulMatAddScaMulMat(ZvReal, const zorvek::SparseMatrix&, " \
  "ZvReal, const zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEMATRIX_ADDVECMULMAT \
  "void zorvek::SparseMatrix::isSelfAddVecMulMat(const ZvVector&, const zorvek::SparseMatrix&)"
// This and the next text belong to overloads of one method name. The first parameter tells them
// apart: ZvMatrix for a dense left factor, SparseMatrix for a sparse one.
#define ZV_SIG_SPARSEMATRIX_DENSEMATMULMAT \
  "void zorvek::SparseMatrix::setMatMulMat(const ZvMatrix&, const zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEMATRIX_MATMULMAT \
  "void zorvek::SparseMatrix::setMatMulMat(const zorvek::SparseMatrix&, const zorvek::SparseMatrix&)"
// Here the break falls inside a parameter, after "const ", and that trailing blank keeps the type
// name separate from the keyword.
#define ZV_SIG_SPARSEMATRIX_TRANSMATMULMAT                                                   \
  "void zorvek::SparseMatrix::setTransMatMulMat(const zorvek::SparseMatrix&, const " \
  "zorvek::SparseMatrix&)"
#define ZV_SIG_SPARSEVECTOR_MATMULVEC \
  "void zorvek::SparseVector::setMatMulVec(const zorvek::SparseMatrix&, const zorvek::SparseVector&)"
// Use this text for the object itself and the source text below for an argument, so the message
// shows which of the two operands is empty.
#define ZV_MSG_SPARSE_NO_DATA "no data!"
#define ZV_MSG_SPARSE_INDEX_RANGE "index out of range"
#define ZV_MSG_SPARSE_SOURCE_NO_DATA "source has no data"
#define ZV_SIG_MATRIX_MATMULMAT_SPARSEINFO                                                 \
  "void zorvek::Matrix::setMatMulMat(const ZvMatrix&, const zorvek::SparseInfo&, const ZvMatrix&, " \
  "const zorvek::SparseInfo&)"
#define ZV_SIG_MATRIX_MATMULTRANSMAT_SPARSEINFO                                 \
  "void zorvek::Matrix::setMatMulTransMat(const ZvMatrix&, const zorvek::SparseInfo&, const " \
  "ZvMatrix&, const zorvek::SparseInfo&)"
// Goes with the two SparseInfo signatures above, whose products take index lists along with the
// matrices.
#define ZV_MSG_SPARSEINFO_NO_LISTS "index lists not built"

// ---- Texts: variant and settings --------------------------------------------------
// Variant texts stand alone (no signature).
#define ZV_MSG_VARIANT_TO_SCALAR_TYPE "Type does not allow conversion to scalar"
// Type, size and order are separate reasons for refusing a conversion and have separate texts, so
// a check should throw the one for the property that failed.
#define ZV_MSG_VARIANT_TO_SCALAR_SIZE "Size does not allow conversion to scalar"
#define ZV_MSG_VARIANT_TO_BOOL_TYPE "Type does not allow conversion to bool"
#define ZV_MSG_VARIANT_TO_MATRIX_TYPE "Type does not allow conversion to Matrix"
#define ZV_MSG_VARIANT_TO_MATRIX_ORDER "Order does not allow conversion to Matrix"
#define ZV_MSG_VARIANT_TO_VECTOR_TYPE "Type does not allow conversion to Vector"
#define ZV_MSG_VARIANT_TO_VECTOR_SIZE "Size does not allow conversion to Vector"
#define ZV_MSG_VARIANT_TO_VECTOR_ORDER "Order does not allow conversion to Vector"
#define ZV_MSG_VARIANT_TO_QUATERNION_TYPE "Type does not allow conversion to Quaternion"
#define ZV_MSG_VARIANT_TO_QUATERNION_SIZE "Size does not allow conversion to Quaternion"
#define ZV_MSG_VARIANT_TO_TENSOR_TYPE "Type does not allow conversion to Tensor"
#define ZV_MSG_VARIANT_TO_INTLIST_TYPE "Type does not allow conversion to IntList"
#define ZV_MSG_VARIANT_TO_INTLIST_SIZE "Size does not allow conversion to IntList"
#define ZV_MSG_VARIANT_TO_LABELLIST_TYPE "Type does not allow conversion to LabelList"
#define ZV_MSG_VARIANT_TO_STRING_TYPE "Type does not allow conversion to String"
#define ZV_MSG_VARIANT_TO_BINARYOBJECT_TYPE "Type does not allow conversion to BinaryObject"
// Unlike the type texts, this one concerns the value itself: the type is convertible but the
// number does not fit the integer.
#define ZV_MSG_VARIANT_INTEGER_RANGE "Value out of range for conversion to integer"
// Followed by the variable's type name, " got " and the offered type name.
#define ZV_MSG_VARIANT_REFERENCE_MISMATCH "Reference type mismatch, expected "
// The texts from here on say that the contained data is not of the named type, while the group
// above speaks of a conversion that is not possible.
#define ZV_MSG_VARIANT_NOT_BOOL "Contained data is not a bool"
#define ZV_MSG_VARIANT_NOT_INTEGER "Contained data is not an integer"
#define ZV_MSG_VARIANT_NOT_DOUBLE "Contained data is not a floating point number"
#define ZV_MSG_VARIANT_NOT_INT64 "Contained data is not a 64-bit integer"
#define ZV_MSG_VARIANT_NOT_VECTOR "Contained data is not a Vector"
#define ZV_MSG_VARIANT_NOT_MATRIX "Contained data is not a Matrix"
#define ZV_MSG_VARIANT_NOT_TENSOR "Contained data is not a Tensor"
#define ZV_MSG_VARIANT_NOT_MATRIXARRAY "Contained data is not a MatrixArray"
#define ZV_MSG_VARIANT_NOT_QUATERNION "Contained data is not a Quaternion"
#define ZV_MSG_VARIANT_NOT_INTLIST "Contained data is not an IntList"
// The wording is "String List" here but "LabelList" in the conversion text, and the next line has
// "Binary Object" against "BinaryObject", so neither group can be derived from the other.
#define ZV_MSG_VARIANT_NOT_LABELLIST "Contained data is not a String List"
#define ZV_MSG_VARIANT_NOT_BINARYOBJECT "Contained data is not a Binary Object"
#define ZV_MSG_VARIANT_NOT_STRING "Contained data is not a String"
