// Decompositions given a workspace, the band and triangular routines, and the
// quaternion and interpolation members allocate nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test_alloc_counter.h"
#include "test_decomp_support.h"
#include "test_matrix_support.h"
#include "zorvek_interpolation.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

using decompsupport::randomMatrix;
using alloccount::allocationsOf;
using testsupport::vec;
using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;

// These checks give the zeros expected further down their meaning: building a matrix must show up
// in the count, and the QR without a workspace must count exactly one.
TEST(DecompAllocations, CountingWorks) {
  ASSERT_TRUE(alloccount::seesAllocations());
  // A lower bound, since the point is only that building a matrix is seen, not how many blocks it
  // takes.
  EXPECT_GE(allocationsOf([] { Matrix m(3, 3); }), 1);
  // Without a workspace the QR allocates (and frees) its own.
  Matrix a = testsupport::make(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
  EXPECT_EQ(allocationsOf([&] { a.setQRdecomposition(); }), 1);
}

TEST(DecompAllocations, WorkspaceFormsAllocateNothing) {
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 rng(81);
  const ZvSize m = 30, n = 18, p = 18;
  Matrix a = randomMatrix(m, n, rng), q(m, m), c = randomMatrix(m, 2, rng, 4.0), h(m, p);
  // Sized once for all five calls below: 18 + 31 * 19 + 64 = 671 doubles. It is built outside the
  // lambdas, so its own allocation is not counted.
  std::vector<double> w(n + (m + 1) * (p + 1) + 64);
  // The calls run on the same matrix one after another without refilling it; only the counts are
  // checked here, not the factors.
  EXPECT_EQ(allocationsOf([&] { a.setQRdecomposition(w.data()); }), 0);
  EXPECT_EQ(allocationsOf([&] { a.setQRdecomposition(q, w.data()); }), 0);
  EXPECT_EQ(allocationsOf([&] { a.setQRdecompositionTriSkip(5, w.data()); }), 0);
  EXPECT_EQ(allocationsOf([&] { a.setQtCRdecomposition(c, w.data()); }), 0);
  EXPECT_EQ(allocationsOf([&] { a.setQtCRdecomposition(c, h, w.data()); }), 0);
  Matrix sq = randomMatrix(6, 6, rng), b = randomMatrix(6, 2, rng, 4.0), x(6, 2);
  std::vector<double> ws(3 * 6 * 7 + 1);
  EXPECT_EQ(allocationsOf([&] { x.setSolveQR(b, sq, ws.data()); }), 0);

  // The vector solves with their workspaces.
  Matrix ls = randomMatrix(12, 6, rng, 4.0), hv(12, 7);
  Vector rhs(12), sol(6);
  for (ZvSize i = 0; i < 12; ++i) rhs[i] = 0.5 * i;
  // 12 + 72 + 6 + 6 + 1 = 97 doubles, shared by both vector solves.
  std::vector<double> vw(12 + 12 * 6 + 6 + 6 + 1);
  EXPECT_EQ(allocationsOf([&] { sol.setSolveQR(rhs, ls, vw.data()); }), 0);
  // Refilled between the counted calls, because making a new matrix allocates.
  ls = randomMatrix(12, 6, rng, 4.0);
  EXPECT_EQ(allocationsOf([&] { sol.setSolveQR(rhs, ls, hv, vw.data()); }), 0);

  // Reflections with a work vector, rotations, the dense Cholesky.
  Matrix v(m, p);
  Vector beta(p), work(n);
  a = randomMatrix(m, n, rng, 4.0);
  // The count only grows while f runs, so a total of 0 clears all five calls at once.
  // extractHouseholderVec comes first because it fills v and beta, which both reflections read.
  EXPECT_EQ(allocationsOf([&] {
              a.extractHouseholderVec(v, beta, 0);
              a.setHouseholderReflectionFast(v, beta, 0, false, work);
              a.setHouseholderReflectionTriSkip(v, beta, 0, true, 3, work);
              a.setGivensRotationRows(0.6, 0.8, 1, 2);
              a.setGivensRotationCols(0.6, 0.8, 1, 2);
            }),
            0);
  Matrix s(12, 12);
  // A product of two different random matrices is not symmetric in general, hence setSymmetric and
  // the large diagonal before the Cholesky.
  s.setMatMulTransMat(randomMatrix(12, 12, rng), randomMatrix(12, 12, rng, 4.0));
  s.setSymmetric();
  for (ZvSize i = 0; i < 12; ++i) s(i, i) += 50;
  EXPECT_EQ(allocationsOf([&] { s.setCholesky(false); }), 0);
}

TEST(DecompAllocations, BandRoutinesAndRotations) {
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 rng(82);
  const ZvSize n = 50, k = 2;
  Matrix full = randomMatrix(n, n, rng, 4.0);
  full.setSymmetric();
  // With k = 2 a packed row has 5 columns: element (i, j) sits in column j - i + 2, so the
  // diagonal is column 2.
  Matrix packed(n, 2 * k + 1), t(n, 2 * k + 1), b = randomMatrix(n, 1, rng, 4.0), x(n, 1);
  packed.setPackedBanded(full, k);
  EXPECT_EQ(allocationsOf([&] {
              t.setPackedBanded(full, k);
              t.setTransposePackedBanded(packed, k);
              t.setTransposePackedBandedSelf(k);
              // Factors packed in place, so the transpose that reads the unfactored band has to
              // come before it, and the lower solve that uses the factor after it.
              packed.setCholeskyPackedBanded(k);
              x.setSolveTriLPackedBanded(b, packed, k);
              x.setSolveTriUPackedBanded(b, t, k);
              t.setPackedBanded(full, k);
              x.setSolvePackedBanded(b, t, k);
            }),
            0);
  zorvek::Matrix3x3 r, j1, j2, j3, e;
  const Vector axis = vec({0, 0.6, 0.8}), other = vec({1, 0, 0});
  EXPECT_EQ(allocationsOf([&] {
              r.setEuler(axis);
              r.setOrthonormalXZ(axis, other);
              // All three integral outputs are passed, so none is skipped. The angle 0.3 * 0.2 =
              // 0.06 is above 0.05, where the series gives way to the closed forms.
              e.setExpMatrixInt(0.3, axis, 0.2, &j1, &j2, &j3);
              double a0, a1, a2;
              // The last argument 1 asks for degrees.
              r.toEulerYxz(a0, a1, a2, 1);
              r.setPurified(1e-6);
              (void)r.det3x3();
            }),
            0);
}

TEST(DecompAllocations, QuaternionsAndSquad) {
  ASSERT_TRUE(alloccount::seesAllocations());
  // Both quaternions have unit length: 4 * 0.25 = 1 and 0.64 + 0.36 = 1.
  const Quaternion p(0.5, 0.5, 0.5, 0.5);
  Quaternion q(0.8, 0.6, 0, 0), out;
  Vector r(3), e(3);
  const Vector v = vec({1, 2, 3});
  zorvek::Matrix3x3 m;
  m.setQuat(p);
  Matrix jp(4, 4), jq(4, 4);
  zorvek::Squad squad;
  char text[300];
  // Each setter overwrites out and the conversion after it reads that value, so the order matters;
  // setExp even takes out as its own input. Results returned by value are dropped, but building
  // them is still counted.
  EXPECT_EQ(allocationsOf([&] {
              double s;
              out.setQuatMulQuat(p, q);
              out.setRmat(m);
              out.setEuler(v);
              out.toEuler(e);
              out.setEulerYUp(v);
              out.toEulerYUp(e);
              out.setHelical(v);
              out.toHelical(r, s);
              out.setLn(q);
              out.setExp(out);
              out.setRotationFromVecToVec(v, e);
              out.setSlerp(p, q, 0.3, 1e-16, true);
              out.setExtrapolated(p, q, 1.5);
              out.setSlerp_Jacobian(p, q, 0.4, &jp, &jq, true);
              (void)p.rotate_Jacobian(v);
              (void)Quaternion::setHelical_Jacobian(v);
              (void)p.angleTo_rad(q);
              (void)p.inclination();
              (void)p.leftMat();
              p.writeToString(text);
              out.readFromString(text);
              // Adds q, p, q, p, q, p and interpolates after each one, so the first calls run with
              // few points added and the later ones with more.
              for (int k = 0; k < 6; ++k) {
                squad.add(k % 2 ? p : q);
                squad.interpolate(out, 0.3);
              }
              squad.flush();
            }),
            0);
}
