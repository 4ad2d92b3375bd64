/*
 * Holds an orientation as a quaternion, changes it through a three-number rotation vector and
 * supplies the derivatives that match that change. The increment is scaled by incrementScale,
 * turned into a quaternion and multiplied from the left, so the Jacobian of the value combines the
 * right-multiplication matrix of m_value with the derivative of the rotation-vector map at zero. A
 * change to the side or the scale of the update must therefore be repeated in the derivatives. The
 * rotation Hessian first turns the vector by m_value and then differentiates a small rotation
 * about the identity.
 */
#include "embercore_quaternionvariable.h"

#include <cmath>

#include "zorvek_errors.h"

namespace embercore {

namespace {

using zorvek::Matrix;
using zorvek::MatrixF;
using zorvek::Quaternion;
using zorvek::Vector;

// One non-zero entry per row: (column, value) of d L(q) / d q and d R(q) / d q.
const int kLeftJacobian[16][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, -1}, {0, 1}, {3, 1}, {2, -1},
                                  {2, -1}, {3, -1}, {0, 1}, {1, 1}, {3, -1}, {2, 1}, {1, -1}, {0, 1}};
const int kRightJacobian[16][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, -1}, {0, 1}, {3, -1}, {2, 1},
                                   {2, -1}, {3, 1}, {0, 1}, {1, -1}, {3, -1}, {2, -1}, {1, 1}, {0, 1}};

// Row r stands for entry (r % 4, r / 4) of the 4 x 4 matrix, so row 6 of kRightJacobian, {3, -1},
// says that R(2, 1) is -z. One entry per row is written; the rest rely on the matrix starting at
// zero.
Matrix fromTable(const int (&table)[16][2]) {
  Matrix m(16, 4);
  for (int r = 0; r < 16; ++r) m(r, table[r][0]) = table[r][1];
  return m;
}

// Conjugation as a matrix: it keeps w and negates x, y and z.
Matrix diagN() {
  Matrix n(4, 4);
  n(0, 0) = 1.0, n(1, 1) = -1.0, n(2, 2) = -1.0, n(3, 3) = -1.0;
  return n;
}

Matrix scaled(double s, const Matrix& a) {
  Matrix m(a.rows, a.cols);
  m.setScaMulMat(s, a);
  return m;
}

}  // namespace

const size_t QuaternionVariable::m_shapeOfValue[1] = {4};

QuaternionVariable::QuaternionVariable() : VariableT(Quaternion(1.0, 0.0, 0.0, 0.0)) {
  sizeStandardDeviation();
}

QuaternionVariable::QuaternionVariable(const Quaternion& value) : VariableT(value) {
  sizeStandardDeviation();
}

const std::string& QuaternionVariable::staticTypeName() {
  static const std::string name("QuaternionVariable");
  return name;
}

// The row for w stays zero because w = cos(|h|/2) is flat at h = 0, while the vector part grows as
// h/2.
const Matrix& QuaternionVariable::jacobianAtZero() {
  static const Matrix j0 = [] {
    Matrix m(4, 3);
    m(1, 0) = m(2, 1) = m(3, 2) = 0.5;
    return m;
  }();
  return j0;
}

// Rows run by quaternion component, then by parameter (component * 3 + i), so the first three
// belong to w. Near zero w is about 1 - |h|^2/8, which gives -0.25 on the diagonal; the vector
// part has no second-order term.
const Matrix& QuaternionVariable::hessianAtZero() {
  static const Matrix h0 = [] {
    Matrix m(12, 3);
    m(0, 0) = m(1, 1) = m(2, 2) = -0.25;
    return m;
  }();
  return h0;
}

void QuaternionVariable::applyIncrement(const Vector& inc, size_t offset) {
  zorvek::Vector3 h(incrementScale * inc[offset], incrementScale * inc[offset + 1],
                    incrementScale * inc[offset + 2]);
  Quaternion d;
  d.setHelical(h);
  m_value.setQuatMulQuat(d, m_value);
}

// Undoes applyIncrement when factor is 1: the difference target * inverse(m_value) becomes a
// rotation vector, divided by incrementScale, which must not be zero. With incrementScale 0.5 a
// component of 0.2 is stored as 0.4, and applyIncrement scales it back to 0.2.
void QuaternionVariable::calculateIncrement(Vector& out, const Vector& target, double factor) const {
  Quaternion e;
  e.setQuatMulInvQuat(Quaternion(target[0], target[1], target[2], target[3]), m_value);
  // The rotation vector alone misses a NaN in w when the vector part is zero.
  if (!std::isfinite(e.w) || !std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z))
    zorvek::throwError(ZV_SIG_QUATERNION_TOHELICAL, ZV_MSG_INPUT_NOT_FINITE);
  zorvek::Vector3 h;
  e.toHelical(h);
  const double f = factor / incrementScale;
  for (int i = 0; i < 3; ++i) out[i] = h[i] * f;
}

Vector QuaternionVariable::vectorValue() const { return Vector(m_value); }

Matrix QuaternionVariable::matrixValue() const {
  // The order w, x, y, z is the one calculateIncrement reads from its target.
  const double a[4] = {m_value.w, m_value.x, m_value.y, m_value.z};
  return Matrix(4, 1, a);
}

zorvek::Tensor QuaternionVariable::tensorValue() const {
  const double a[4] = {m_value.w, m_value.x, m_value.y, m_value.z};
  zorvek::Tensor t({4});
  t.setArray(a);
  return t;
}

void QuaternionVariable::fromVariantValue(const zorvek::Variant& v) {
  if (v.type() == zorvek::Variant::TypeQuaternion)
    setValue(v.toConstQuaternion());
  else
    setValue(v.toQuaternion());
}

// The new object starts at the identity rotation and takes over incrementScale. It comes from new
// and no pointer to it is kept here.
Variable* QuaternionVariable::clone() const {
  QuaternionVariable* c = new QuaternionVariable();
  c->incrementScale = incrementScale;
  return c;
}

// The product d * q is linear in d with matrix R(q), so the chain rule gives R(q) times the
// derivative of d. At the identity, with scale and factor 1, rows 1 to 3 hold 0.5 on their
// diagonal.
void QuaternionVariable::fillApplyIncrementJacobian(Matrix& j, double factor) const {
  j.setScaMulMatMulMat(factor * incrementScale, m_value.rightMat(), jacobianAtZero());
}

void QuaternionVariable::fillApplyIncrementHessian(Matrix& h, double factor) const {
  h.setKronMatMulIdMulMat(m_value.rightMat(), hessianAtZero());
  // Two derivatives bring the scale in twice: at the identity with incrementScale 0.5 and factor
  // 1, -0.25 becomes -0.0625.
  h.setScaMulMat(factor * incrementScale * incrementScale, h);
}

Matrix QuaternionVariable::applyIncrementJacobian() const { return newJacobian(4, 3); }

Matrix QuaternionVariable::applyIncrementHessian() const { return newHessian(12, 3); }

bool QuaternionVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(QuaternionVariable)) || VariableT::haveType(type);
}

// A small left rotation r moves the turned vector u by r x u, which equals -[u]x r. For u = (1, 0,
// 0) and r = (0, 0, 0.1) the change is (0, 0.1, 0).
void QuaternionVariable::fillRotateJacobian(Matrix& j, const Vector& v) const {
  zorvek::Vector3 u;
  u.setRotateVecByQuat(v, m_value);
  u.setScaMulVec(incrementScale, u);
  j.setMcrossNegVec(u);
}

Matrix QuaternionVariable::rotate_Jacobian(const Vector& v) const {
  Matrix j(3, 3);
  fillRotateJacobian(j, v);
  return j;
}

Matrix QuaternionVariable::inverseRotateJacobian(const Vector& v) const {
  zorvek::Matrix3x3 c, x;
  c.setQuat(m_value);
  x.setMcrossVec(v);
  Matrix j(3, 3);
  j.setTransMatMulMat(c, x);
  j.setScaMulMat(incrementScale, j);
  return j;
}

// Inverting d * q puts the inverse of d on the right, hence the left matrix of the inverted value.
// The minus sign comes from conjugation, which flips the vector part; the w row of the derivative
// is zero anyway.
void QuaternionVariable::fillInverseJacobian(Matrix& j, double factor) const {
  Quaternion conj;
  conj.setInverseOf(m_value);
  j.setScaMulMatMulMat(-factor * incrementScale, conj.leftMat(), jacobianAtZero());
}

Matrix QuaternionVariable::inverseJacobian() const {
  Matrix j(4, 3);
  fillInverseJacobian(j, 1.0);
  return j;
}

// Chain rule: the 4 x 4 derivative by the quaternion times the 4 x 3 derivative by the increment,
// which already contains incrementScale.
Matrix QuaternionVariable::selfMulQuat_Jacobian(const Quaternion& p) const {
  Matrix j(4, 3);
  j.setMatMulMat(Quaternion::selfMulQuat_Jacobian(p), applyIncrementJacobian());
  return j;
}

Matrix QuaternionVariable::quatMulSelf_Jacobian(const Quaternion& p) const {
  Matrix j(4, 3);
  j.setMatMulMat(Quaternion::quatMulSelf_Jacobian(p), applyIncrementJacobian());
  return j;
}

Matrix QuaternionVariable::quatMulSelfMulQuat_Jacobian(const Quaternion& a, const Quaternion& b) const {
  Matrix j(4, 3);
  j.setMatMulMat(Quaternion::quatMulSelfMulQuat_Jacobian(a, b), applyIncrementJacobian());
  return j;
}

Matrix QuaternionVariable::leftMat_Jacobian() { return fromTable(kLeftJacobian); }

Matrix QuaternionVariable::rightMat_Jacobian() { return fromTable(kRightJacobian); }

// With p = (0, v), the derivative at the identity is R(p) + L(p) N, where N conjugates. N leaves
// column 0 as a sum and turns the others into differences. Row i + 1 is read because row 0 is the
// scalar part. For v = (1, 0, 0), column 0 is (2, 0, 0).
Matrix QuaternionVariable::rotateJacobianUnitQuaternion(const Vector& v) {
  const Quaternion p(0.0, v[0], v[1], v[2]);
  const MatrixF<4, 4> l = p.leftMat(), r = p.rightMat();
  Matrix j(3, 4);
  for (int i = 0; i < 3; ++i) {
    j(i, 0) = r(i + 1, 0) + l(i + 1, 0);
    for (int c = 1; c < 4; ++c) j(i, c) = r(i + 1, c) - l(i + 1, c);
  }
  return j;
}

void QuaternionVariable::rotateHessianUnitQuaternion(const Vector& v, Matrix& a, Matrix& b, Matrix& c) {
  const ZvQuaternion p{0.0, v[0], v[1], v[2]};
  ZvQuaternion inv;
  ZvQuaternion_inverse(&p, &inv);
  const Quaternion pInv(inv);
  const Matrix n = diagN();

  MatrixF<4, 4> g;
  g.setMatMulMat(n, pInv.leftMat());
  Matrix t(16, 4), k1(16, 4), k2(16, 4);
  t.setKronIdMulMatMulMat(g, leftMat_Jacobian());
  k1.setMatMulMat(t, n);
  const MatrixF<4, 4> r = pInv.rightMat();
  k2.setKronIdMulMatMulMat(r, rightMat_Jacobian());
  // The first four rows belong to the scalar component and are dropped, so row i of A is component
  // * 4 + quaternion parameter.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 4; ++j) a(i, j) = k1(i + 4, j) + k2(i + 4, j);

  // B and C hold the same mixed derivatives in two layouts: B rows are component * 4 + quaternion
  // parameter, C rows are component * 3 + vector component. So b(3, 1) and c(1, 3) are the same
  // -2. Both are cleared first because just nine entries are set.
  ZvMatrix_setZero(&b);
  b(0, 0) = 2, b(2, 2) = 2, b(3, 1) = -2, b(4, 1) = 2, b(5, 2) = -2, b(7, 0) = 2, b(8, 2) = 2,
  b(9, 1) = 2, b(10, 0) = -2;
  ZvMatrix_setZero(&c);
  c(0, 0) = 2, c(1, 3) = -2, c(2, 2) = 2, c(3, 3) = 2, c(4, 0) = 2, c(5, 1) = -2, c(6, 2) = -2,
  c(7, 1) = 2, c(8, 0) = 2;
}

// Works at the turned vector u, since the increment acts after m_value. H adds the curvature of
// the rotation-vector map, weighted by Ju, to the curvature of the rotation itself, with Js
// applied on both sides.
void QuaternionVariable::rotateHessian(const Vector& v, Matrix& h, Matrix& hv) const {
  zorvek::Vector3 u;
  u.setRotateVecByQuat(v, m_value);
  const double s = incrementScale;
  const Matrix js = scaled(s, jacobianAtZero());
  const Matrix hs = scaled(s * s, hessianAtZero());

  Matrix a(12, 4), b(12, 3), c(9, 4);
  rotateHessianUnitQuaternion(u, a, b, c);
  const Matrix ju = rotateJacobianUnitQuaternion(u);

  // T = I_3 (x) Js^T, 9 x 12.
  Matrix t(9, 12);
  for (int blk = 0; blk < 3; ++blk)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) t(blk * 3 + i, blk * 4 + j) = js(j, i);

  // H = (Ju (x) I_3) Hs + (T A) Js.
  h.setKronMatMulIdMulMat(ju, hs);
  Matrix ta(9, 4);
  ta.setMatMulMat(t, a);
  h.setSelfAddScaMulMatMulMat(1.0, ta, js);

  // Hv = (T B) C(q).
  Matrix tb(9, 3);
  // B is a derivative by u = C(q) v, so the chain rule multiplies by C(q) on the right to reach v.
  tb.setMatMulMat(t, b);
  zorvek::Matrix3x3 cq;
  cq.setQuat(m_value);
  hv.setMatMulMat(tb, cq);
}

}  // namespace embercore
