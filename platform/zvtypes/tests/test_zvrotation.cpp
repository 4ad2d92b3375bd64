/*
 * Checks the rotation functions against hand-computed cases, against each other and against an
 * independent formula. Quaternions are written w, x, y, z, Euler angles are in degrees and angular
 * velocities in radians per second. Since q and -q describe the same rotation, comparisons either
 * fix the sign first or use the absolute dot product. Random round trips cover the general case,
 * and separate tests take the zero quaternion, half turns, aliasing and vectors with inline
 * storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "zvtypes/zvrotation.h"

namespace {

const double kPi = 3.141592653589793;
const double kH = 0.7071067811865476;  // sqrt(1/2)

// Starts empty, so the library may allocate its data, and releases that data when it leaves scope.
// Copying is deleted because two objects would otherwise destruct the same pointer.
struct Vec : ZvVector {
  Vec() : ZvVector{nullptr, 0, ZV_DATA_BORROWED} {}
  Vec(const Vec&) = delete;
  ~Vec() { ZvVector_destruct(this); }
};

// Four normal samples scaled to length 1 give directions spread evenly over all rotations.
ZvQuaternion randomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n;
  ZvQuaternion q{n(rng), n(rng), n(rng), n(rng)}, u;
  ZvQuaternion_normalized(&q, &u);
  return u;
}

// Rotation by the sandwich product q (0, v) q*, independent of the matrix code.
void sandwich(const ZvQuaternion& q, const double v[3], double out[3]) {
  // The vector becomes a quaternion with w = 0, and the rotated vector is read back from x, y and
  // z.
  const ZvQuaternion p{0, v[0], v[1], v[2]};
  ZvQuaternion c, t, r;
  // The conjugate serves as the inverse here, which requires q to have length 1.
  ZvQuaternion_inverse(&q, &c);
  ZvQuaternion_multiply(&q, &p, &t);
  ZvQuaternion_multiply(&t, &c, &r);
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
}

TEST(ZvRotation, QuarterTurnAboutZ) {
  // A turn by 90 degrees has w = cos 45 and z = sin 45, both equal to kH.
  const ZvQuaternion q{kH, 0, 0, kH};
  ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  ZvMatrix_fromQuaternion(&m, &q);
  const double expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // column i: sensor axis i
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.data[i], expected[i], 1e-15) << i;
  ZvEuler e;
  ZvEuler_fromQuaternion(&e, &q);
  EXPECT_NEAR(e.roll, 0, 1e-12);
  EXPECT_NEAR(e.pitch, 0, 1e-12);
  EXPECT_NEAR(e.yaw, 90, 1e-12);
  ZvQuaternion back;
  ZvQuaternion_fromRotationMatrix(&back, &m);
  EXPECT_NEAR(back.w, kH, 1e-15);
  EXPECT_NEAR(back.z, kH, 1e-15);
  ZvMatrix_destruct(&m);
  // 90 degrees in one second: pi/2 rad/s about z.
  Vec w;
  ZvVector_angularVelocityFromQuaternion(&w, 1.0, &q);
  ASSERT_EQ(w.size, 3u);
  EXPECT_NEAR(w.data[0], 0, 1e-15);
  EXPECT_NEAR(w.data[2], kPi / 2, 1e-15);
  // The same angle in a quarter of the time is four times as fast: 4 * pi/2 = 2 pi.
  ZvVector_angularVelocityFromQuaternion(&w, 0.25, &q);
  EXPECT_NEAR(w.data[2], 2 * kPi, 1e-14);
  // The shortest way: -q is the same turn.
  const ZvQuaternion neg{-kH, 0, 0, -kH};
  // Taken literally, this quaternion is a 270 degree turn about -z. The result must still be the
  // 90 degree turn about +z.
  ZvVector_angularVelocityFromQuaternion(&w, 1.0, &neg);
  EXPECT_NEAR(w.data[2], kPi / 2, 1e-15);
}

TEST(ZvRotation, AngularVelocityEdgeCases) {
  Vec w;
  const ZvQuaternion empty{0, 0, 0, 0}, id = ZvQuaternion_identity();
  // A zero quaternion holds no rotation, and a duration of 0 gives no rate. Both empty the result,
  // which differs from the three zeros reported for a real rotation of no angle.
  ZvVector_angularVelocityFromQuaternion(&w, 1.0, &empty);
  EXPECT_TRUE(ZvVector_empty(&w));
  ZvVector_angularVelocityFromQuaternion(&w, 0.0, &id);
  EXPECT_TRUE(ZvVector_empty(&w));
  ZvVector_angularVelocityFromQuaternion(&w, 0.01, &id);
  ASSERT_EQ(w.size, 3u);
  EXPECT_EQ(w.data[0] + w.data[1] + w.data[2], 0.0);
  // The starting values of 4 make the zeroing visible.
  ZvVector3 fixed(4, 4, 4);
  ZvVector_angularVelocityFromQuaternion(&fixed, -1.0, &id);
  EXPECT_EQ(fixed[0], 0.0);  // fixed storage is zeroed, not emptied
  EXPECT_EQ(fixed.size, 3u);
}

TEST(ZvRotation, ProductsAndIdentity) {
  const ZvQuaternion i{0, 1, 0, 0}, j{0, 0, 1, 0};
  ZvQuaternion k;
  ZvQuaternion_multiply(&i, &j, &k);
  EXPECT_EQ(k.w, 0);
  EXPECT_EQ(k.z, 1);
  // Quaternion multiplication depends on the order: i * j = k, but j * i = -k.
  ZvQuaternion_multiply(&j, &i, &k);
  EXPECT_EQ(k.z, -1);
  ZvQuaternion a = i;
  // The result overwrites the first factor, so its components must all be read before any is
  // written.
  ZvQuaternion_multiply(&a, &j, &a);  // aliasing the result
  EXPECT_EQ(a.z, 1);
  const ZvQuaternion id = ZvQuaternion_identity();
  EXPECT_EQ(id.w, 1);
  EXPECT_FALSE(ZvQuaternion_empty(&id));
  const ZvQuaternion zero{0, 0, 0, 0};
  EXPECT_TRUE(ZvQuaternion_empty(&zero));
  ZvEuler e{1, 2, 3};
  ZvEuler_fromQuaternion(&e, &zero);
  // The earlier 1, 2, 3 must be replaced by zeros, not left in place.
  EXPECT_EQ(e.roll + e.pitch + e.yaw, 0.0);
}

TEST(ZvRotation, RandomRoundTrips) {
  // A fixed seed repeats the same rotations, so the round number in a failure can be reproduced.
  std::mt19937 rng(31);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ZvQuaternion q = randomUnit(rng);
    // The matrix is the same for q and -q, and the conversion back picks w >= 0. Without this flip
    // the comparison by component would fail for about half the samples.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    // Matrix rotation equals the sandwich product.
    const double v[3] = {0.3, -1.2, 2.5};
    double r1[3], r2[3];
    ZvQuaternion_rotateVector(&q, v, r1);
    sandwich(q, v, r2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r1[i], r2[i], 1e-12);
    // Matrix and back.
    double r[9];
    ZvQuaternion_toRotationMatrix(&q, r);
    ZvMatrix m;
    ZvMatrix_construct(&m, 3, 3, 3, r, ZV_DATA_BORROWED);
    ZvQuaternion back;
    ZvQuaternion_fromRotationMatrix(&back, &m);
    EXPECT_NEAR(back.w, q.w, 1e-12);
    EXPECT_NEAR(back.x, q.x, 1e-12);
    EXPECT_NEAR(back.y, q.y, 1e-12);
    EXPECT_NEAR(back.z, q.z, 1e-12);
    // Euler and back (same rotation; the sign of the quaternion is free).
    ZvEuler e;
    ZvEuler_fromQuaternion(&e, &q);
    ZvQuaternion fromEuler;
    ZvQuaternion_fromEuler(&fromEuler, &e);
    // For two unit quaternions the dot product is 1 or -1 exactly when they describe the same
    // rotation.
    const double dot = fromEuler.w * q.w + fromEuler.x * q.x + fromEuler.y * q.y + fromEuler.z * q.z;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
  }
  // Half turns (w = 0) go through the other branches of the matrix conversion.
  for (const ZvQuaternion& q : {ZvQuaternion{0, 1, 0, 0}, ZvQuaternion{0, 0, 1, 0}, ZvQuaternion{0, 0, 0, 1},
                                ZvQuaternion{0, kH, kH, 0}}) {
    double r[9];
    ZvQuaternion_toRotationMatrix(&q, r);
    ZvMatrix m;
    ZvMatrix_construct(&m, 3, 3, 3, r, ZV_DATA_BORROWED);
    ZvQuaternion back;
    ZvQuaternion_fromRotationMatrix(&back, &m);
    // With w = 0 neither sign is preferred, so only the absolute dot product can be compared.
    const double dot = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
  }
  // A matrix of another shape gives the identity.
  ZvMatrix wrong{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  ZvQuaternion q;
  ZvQuaternion_fromRotationMatrix(&q, &wrong);
  EXPECT_EQ(q.w, 1);
}

TEST(ZvRotation, EulerConvention) {
  // Roll 90 turns the sensor y axis onto the reference z axis; pitch 90 turns x onto -z.
  ZvQuaternion q;
  const ZvEuler roll{90, 0, 0}, pitch{0, 90, 0};
  const double y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
  double out[3];
  ZvQuaternion_fromEuler(&q, &roll);
  ZvQuaternion_rotateVector(&q, y, out);
  EXPECT_NEAR(out[2], 1, 1e-15);
  ZvQuaternion_fromEuler(&q, &pitch);
  ZvQuaternion_rotateVector(&q, x, out);
  EXPECT_NEAR(out[2], -1, 1e-15);
  // The pitch stays well away from 90 degrees, where roll and yaw can no longer be told apart and
  // would not come back as given.
  const ZvEuler all{10, -20, 170};
  ZvQuaternion_fromEuler(&q, &all);
  ZvEuler back;
  ZvEuler_fromQuaternion(&back, &q);
  EXPECT_NEAR(back.roll, 10, 1e-12);
  EXPECT_NEAR(back.pitch, -20, 1e-12);
  EXPECT_NEAR(back.yaw, 170, 1e-12);
}

TEST(ZvVector3, CopiesKeepTheirOwnStorage) {
  ZvVector3 a(1, 2, 3);
  ZvVector3 b = a;
  // Copying the pointer as it is would leave b.data aimed at the storage of a, and the write to
  // b[0] would then change a.
  EXPECT_EQ(b.data, b.storage);
  b[0] = 9;
  EXPECT_EQ(a[0], 1);
  a = b;
  // Assignment has to keep the pointer as well, taking over only the three values.
  EXPECT_EQ(a.data, a.storage);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a.flags, ZV_DATA_FIXED);
}

}  // namespace
