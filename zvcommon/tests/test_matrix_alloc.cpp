// The hot members allocate nothing: the plain product, the inverses, the element-wise
// matrix operations and the in-place vector family, counted at the C allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <random>

#include "test_alloc_counter.h"
#include "test_matrix_support.h"

using alloccount::allocationsOf;

using testsupport::StridedMatrix;
using zorvek::Matrix;
using zorvek::Vector;

// A count of zero means something only if the counter really sees allocations, so this first
// checks that building a 3 x 3 matrix is noticed.
TEST(MatrixAllocations, CountingWorks) {
  ASSERT_TRUE(alloccount::seesAllocations());
  EXPECT_GE(allocationsOf([] { Matrix m(3, 3); }), 1);
}

TEST(MatrixAllocations, HotMembersAllocateNothing) {
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 rng(12);
  for (ZvSize n : {2, 3, 4, 12, 18, 24}) {
    SCOPED_TRACE(n);
    // The operands and the target are strided, so the members are exercised on storage with gaps.
    // Everything is built before the counted block, because creating a matrix or vector may itself
    // allocate.
    StridedMatrix a(n, n, rng), b(n, n, rng), c(n, n, rng, 1);
    Matrix inv(n, n), triU(n, n);
    for (ZvSize i = 0; i < n; ++i) a.m(i, i) += 3.0 * n;  // well conditioned
    // The first call takes the upper triangle of a into the lower one, and the square transpose
    // brings it back up. That leaves triU a true upper triangular matrix.
    triU.setTransposeOfTriU(a.m);
    triU.setTransposeSelf();
    Vector v(n), w(n), r(n);
    for (ZvSize i = 0; i < n; ++i) v[i] = 1.0 + i, w[i] = 2.0 - i;
    const long count = allocationsOf([&] {
      c.m.setMatMulMat(a.m, b.m);
      c.m.setMatMulMatTrivial(a.m, b.m);
      c.m.setMatMulTransMat(a.m, b.m);
      c.m.setSelfAddScaMulMatMulMat(0.5, a.m, b.m);
      c.m.setTransMatMulMat(a.m, b.m);
      c.m.setMatMulTransMatSymmetrical(a.m, b.m);
      c.m.setMatAddMat(a.m, b.m);
      c.m.setScaMulMatAddScaMulMat(1.0, a.m, -1.0, b.m);
      // Here the target is also both operands, so the call has to cope with that overlap without a
      // temporary buffer.
      c.m.setMatAddTransMatMulSca(c.m, c.m, 0.5);
      c.m.setMatEMulMat(a.m, b.m);
      c.m.setIdentity(2.0);
      c.m.setDiag(v);
      inv.setInverseOf(a.m);  // same size: copies, then inverts in place
      inv.setInverseSelf();
      inv.setInverseSelfChecked();
      inv.setInverseDiagonal(a.m);
      inv.setInverseOfTriU(triU);
      // The triangle is inverted in place, so the division by triU further down works with the
      // inverse. Its diagonal stays non-zero, as that division needs.
      triU.setInverseOfTriUSelf();
      r.setMatMulVec(a.m, v);
      r.setTransMatMulVec(a.m, v);
      r.setVecAddScaMulVec(v, 0.5, w);
      r.setScaMulVecAddScaMulVec(2.0, r, -1.0, w);
      r.setNormalizeSelf();
      r.setVecEMulVec(r, r);
      r.setLeftDivideTriU(triU, v);
    });
    EXPECT_EQ(count, 0);
  }
  Matrix three(3, 3), src(3, 3);
  src.setIdentity(2.0);
  // The closed form writes into another matrix of the right size, so it is counted separately with
  // storage prepared in advance.
  EXPECT_EQ(allocationsOf([&] { three.setInverseOf3x3(src); }), 0);
}
