// Texts of the estimation engine's exceptions (ZvException, code 256).
#pragma once

#include "zorvek_errors.h"

// ---- Problem ------------------------------------------------------------------------
#define EMBERCORE_MSG_ALREADY_ADDED "Variable is already added to this problem"
#define EMBERCORE_MSG_NOT_PART "Variable is not part of this problem"
#define EMBERCORE_MSG_STAGE_COUNT "Stage count should be at least 1"
#define EMBERCORE_MSG_INDEX_RANGE "Index out of range"
// The text names both parameters because a coupled assembly passes the first problem's collections
// when it numbers the second problem; a problem numbered alone gets two nulls.
#define EMBERCORE_SIG_UPDATEINDEXCACHES                                                   \
  "void embercore::Problem::updateIndexCaches(const CostFunctionCollection*, const " \
  "EqualityConstraintCollection*)"
// A variable without an offset passes; one that has an offset must match the expected one exactly.
// Assembly writes a variable's terms at kktOffset() + j, so a stale offset would put them in
// another variable's rows.
#define EMBERCORE_MSG_KKT_OFFSET \
  "Assertion '!var->hasKktOffset() || var->kktOffset() == (ZvSize) offset' failed."

// ---- Equality constraints -----------------------------------------------------------
#define EMBERCORE_SIG_CONSTRAINT_EVAL "void embercore::EqualityConstraint::eval()"
#define EMBERCORE_MSG_ASSERT_VALUE "Assertion 'm_value.size()' failed."
// Without this check an empty Jacobian would go unnoticed: assembly would place nothing for it yet
// still advance by sizeOfValue() rows, leaving those constraint rows empty.
#define EMBERCORE_MSG_ASSERT_JACOBIAN "Assertion 'm_jacobian.rows() && m_jacobian.cols()' failed."
// A constraint with no curvature still has to supply a sized Hessian filled with zeros.
#define EMBERCORE_MSG_ASSERT_HESSIAN "Assertion 'm_hessian.rows() && m_hessian.cols()' failed."
#define EMBERCORE_SIG_CONSTRAINT_SETDUAL \
  "void embercore::EqualityConstraint::setDual(const zorvek::Vector&)"
// Assembly reads dual[i] for each Jacobian row i, so a shorter vector would be read past its end.
#define EMBERCORE_MSG_ASSERT_DUAL_SIZE "Assertion 'dual.size() == sizeOfValue()' failed."

// ---- Variables ----------------------------------------------------------------------
#define EMBERCORE_SIG_SYMMETRIC_SETVALUE \
  "void embercore::SymmetricMatrixVariable::setValue(const zorvek::Matrix&)"
#define EMBERCORE_MSG_NOT_SQUARE "Matrix is not square"
#define EMBERCORE_SIG_SPHERE_SETVALUE \
  "void embercore::UnitSphereVariable::setValue(const zorvek::Vector&)"
#define EMBERCORE_MSG_ZERO_DIRECTION "Zero vector has no direction"

// ---- Dense decompositions -------------------------------------------------------------
#define EMBERCORE_MSG_DSYEV_FAILED "LAPACK DSYEV failed"
// LAPACK's info is positive when the iteration did not converge and negative for a bad argument;
// this text does not distinguish them.
#define EMBERCORE_MSG_DGESVD_FAILED "LAPACK DGESVD failed"
#define EMBERCORE_SIG_SYMMETRICEIGEN \
  "void zorvek::lapacke::symmetricEigen(const ZvMatrix*, ZvVector*, ZvMatrix*)"
#define EMBERCORE_SIG_SVD \
  "void zorvek::lapacke::SVDecomposition(const ZvMatrix*, ZvVector*, ZvMatrix*, ZvMatrix*)"
#define EMBERCORE_MSG_NULL_INPUT "input matrix is null"
#define EMBERCORE_MSG_NOT_SQUARE_INPUT "input matrix is not square"

// ---- Solving and marginalisation ------------------------------------------------------
#define EMBERCORE_MSG_DELTAS_NOT_FINITE "Deltas are not finite"
#define EMBERCORE_MSG_LINESEARCH_SQRT "SsNewtonWithLineSearch not implemented for square root KKT's"
// Raised by getKktSystem before it resizes lhs and rhs, and only if constraints were requested and
// at least one exists.
#define EMBERCORE_MSG_SQRT_CONSTRAINTS "Equality constraints not supported with square root KKT's"
#define EMBERCORE_MSG_NOTHING_TO_MARGINALIZE "Nothing to marginalize"
#define EMBERCORE_MSG_MARGINAL_NOT_FINITE "Marginalisation gave values that are not finite"
