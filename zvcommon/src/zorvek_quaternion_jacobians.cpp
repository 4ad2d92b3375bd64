// Derivatives of the quaternion operations. Rows index the output components and
// columns the input components (w, x, y, z for quaternions, x, y, z for vectors).
#include <algorithm>
#include <cmath>

#include "zorvek_math.h"
#include "zorvek_quaternion.h"

namespace zorvek {

// Builds the matrices of partial derivatives for quaternion products, vector rotation,
// normalization, the conversions to and from a rotation vector, and spherical interpolation.
// Products are linear in the quaternion, so their Jacobians are plain multiplication matrices,
// while the other functions evaluate closed formulas at the current point. Where a formula would
// divide by a vanishing length or sine, a second form takes over near that point. Normalization
// and interpolation also deliver the resulting quaternion, so value and derivative come from one
// evaluation.
Matrix Quaternion::selfMulQuat_Jacobian(const Quaternion& q) {
  Matrix m(4, 4);
  m.setRightQuat(q);
  return m;
}

Matrix Quaternion::quatMulSelf_Jacobian(const Quaternion& q) {
  Matrix m(4, 4);
  m.setLeftQuat(q);
  return m;
}

// The product p * self * q is linear in self, so its Jacobian is the left matrix of p times the
// right matrix of q.
Matrix Quaternion::quatMulSelfMulQuat_Jacobian(const Quaternion& p, const Quaternion& q) {
  MatrixF<4, 4> l, r;
  l.setLeftQuat(p);
  r.setRightQuat(q);
  Matrix m(4, 4);
  m.setMatMulMat(l, r);
  return m;
}

// Differentiates the quadratic form of the rotation, without dividing by the squared norm. For the
// identity and v = (1, 0, 0), ax is 2 and d is 0, so the rows are (2, 0, 0, 0), (0, 0, 0, 2) and
// (0, 0, -2, 0).
MatrixF<3, 4> Quaternion::rotate_Jacobian(const ZvVector& v) const noexcept {
  const double ax = 2.0 * v.data[0], ay = 2.0 * v.data[1], az = 2.0 * v.data[2];
  const double d = ax * x + ay * y + az * z;
  const double rows[12] = {ax * w + az * y - ay * z, d, ay * x + az * w - ax * y, az * x - ay * w - ax * z,
                           ay * w + ax * z - az * x, ax * y - ay * x - az * w, d, ax * w - ay * z + az * y,
                           az * w + ay * x - ax * y, ay * w + ax * z - az * x, ay * z - ax * w - az * y, d};
  MatrixF<3, 4> j;
  j.setArray(rows);
  return j;
}

// Computes (I - n n^T) / len: the part along n drops out because scaling the input does not change
// the result. For (2, 0, 0, 0) this gives diag(0, 0.5, 0.5, 0.5).
MatrixF<4, 4> Quaternion::quatNormalize_Jacobian(Quaternion& normalized) const {
  VectorF<4> n;
  toArray(n.data);
  const double len = n.setNormalizeSelf();
  normalized = Quaternion(n.data);
  MatrixF<4, 4> j;
  for (ZvSize r = 0; r < 4; ++r)
    for (ZvSize c = 0; c < 4; ++c) j(r, c) = ((r == c ? 1.0 : 0.0) - n[r] * n[c]) / len;
  return j;
}

Matrix Quaternion::toHelical_Jacobian() const {
  // q and -q are the same rotation, so the Jacobian at q is minus the one at -q. The recursion
  // ends after one step, as -w is then positive.
  if (w < 0.0) {
    Matrix j = Quaternion(-w, -x, -y, -z).toHelical_Jacobian();
    j.setScaMulMat(-1.0, j);
    return j;
  }
  double part[3] = {x, y, z};
  const Vector v(3, part, ZV_DATA_BORROWED);
  Vector3 u;
  const double s = u.setNormalizeVecL2(v);
  Matrix j(3, 4);
  // The limit is sqrt(1/2). Below it a unit quaternion has w of at least that size, so 2 / w stays
  // bounded; above it the division by s is harmless.
  if (s <= 0.7071067811865476) {
    const double a = 2.0 * asinc(s);
    const double b = 2.0 / w - a;
    for (ZvSize r = 0; r < 3; ++r) {
      // This branch derives the angle from x, y, z alone, hence the zero column for w.
      j(r, 0) = 0.0;
      for (ZvSize c = 0; c < 3; ++c) j(r, c + 1) = (r == c ? a : 0.0) + b * u[r] * u[c];
    }
  } else {
    // Clamped: rounding may put w of a unit quaternion just above 1.
    const double a = 2.0 * acosClamped(w) / s;
    for (ZvSize r = 0; r < 3; ++r) {
      j(r, 0) = -(2.0 / s) * u[r];
      for (ZvSize c = 0; c < 3; ++c) j(r, c + 1) = a * ((r == c ? 1.0 : 0.0) - u[r] * u[c]);
    }
  }
  return j;
}

MatrixF<4, 3> Quaternion::setHelical_Jacobian(const ZvVector& r) noexcept {
  const double hv[3] = {0.5 * r.data[0], 0.5 * r.data[1], 0.5 * r.data[2]};
  Vector3 u;
  const double a = u.setNormalizeVec(Vector(3, const_cast<double*>(hv), ZV_DATA_BORROWED));
  double sa, ca;
  ::sincos(a, &sa, &ca);
  const double sc = sinc(a);
  MatrixF<4, 3> j;
  for (ZvSize c = 0; c < 3; ++c) {
    j(0, c) = -0.5 * sa * u[c];
    for (ZvSize i = 0; i < 3; ++i) j(i + 1, c) = (i == c ? 0.5 * sc : 0.0) + 0.5 * (ca - sc) * u[i] * u[c];
  }
  return j;
}

MatrixF<4, 3> Quaternion::setHelical_JacobianAtZero() noexcept {
  MatrixF<4, 3> j;
  ZvMatrix_setZero(&j);
  j(1, 0) = j(2, 1) = j(3, 2) = 0.5;
  return j;
}

void Quaternion::setSlerp_Jacobian(const ZvQuaternion& p, const ZvQuaternion& q, double t, ZvMatrix* jp,
                                   ZvMatrix* jq, bool shorterArc) {
  const double P[4] = {p.w, p.x, p.y, p.z};
  double Q[4] = {q.w, q.x, q.y, q.z};
  double c = P[0] * Q[0] + P[1] * Q[1] + P[2] * Q[2] + P[3] * Q[3];
  double sign = 1.0;
  // Flipping Q takes the shorter arc; sign remembers the flip so that jq still refers to the q
  // passed in.
  if (shorterArc && c < 0.0) {
    c = -c, sign = -1.0;
    for (double& e : Q) e = -e;
  }
  c = std::min(1.0, c);
  const double theta = acosClamped(c);
  double a, b, R[4];
  // jp = A·Q^T + b·I and jq = sign·(A·P^T + a·I), A a 4-vector (D or k1·P + k2·Q).
  double A[4];
  // Dividing by powers of sin(theta) loses all precision as theta goes to 0, so small angles use
  // polynomials in c - 1 instead. At c = 1 the weights are just 1 - t and t.
  if (theta > 4e-4) {
    const double s = std::sin(theta);
    const double u = 1.0 - t;
    const double su = std::sin(u * theta), st = std::sin(t * theta);
    b = su / s;
    a = st / s;
    const double s3 = std::pow(s, -3.0);
    const double k1 = -(u * s * std::cos(u * theta) - su * c) * s3;
    const double k2 = -(t * s * std::cos(t * theta) - st * c) * s3;
    for (int i = 0; i < 4; ++i) A[i] = k1 * P[i] + k2 * Q[i];
  } else {
    const double m = c - 1.0, u = 1.0 - t;
    const double du = (u * u - 1.0) * u / 3.0;
    const double eu = 1.5 * u * (u * u * u * u / 15.0 + 0.26666666666666666 - u * u / 3.0);
    const double dt = (t * t - 1.0) * t / 3.0;
    const double et = 1.5 * t * (t * t * t * t / 15.0 + 0.26666666666666666 - t * t / 3.0);
    b = u + du * m + eu * m * m;
    a = t + dt * m + et * m * m;
    for (int i = 0; i < 4; ++i) A[i] = (dt + 2.0 * et * m) * Q[i] + (du + 2.0 * eu * m) * P[i];
  }
  for (int i = 0; i < 4; ++i) R[i] = b * P[i] + a * Q[i];
  // A non-null jp requires a non-null jq too, since both are filled in the same loop. They
  // describe R before the final normalization.
  if (jp) {
    for (ZvSize r = 0; r < 4; ++r) {
      double* pr = jp->data + r * jp->stride;
      double* qr = jq->data + r * jq->stride;
      for (ZvSize col = 0; col < 4; ++col) {
        const double id = r == col ? 1.0 : 0.0;
        pr[col] = A[r] * Q[col] + b * id;
        qr[col] = sign * (A[r] * P[col] + a * id);
      }
    }
  }
  const double inv = 1.0 / std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2] + R[3] * R[3]);
  *this = Quaternion(R[0] * inv, R[1] * inv, R[2] * inv, R[3] * inv);
}

}  // namespace zorvek
