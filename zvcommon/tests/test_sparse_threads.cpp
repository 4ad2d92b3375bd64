// Sparse structures built on two threads at once: each thread's skip lists draw their
// random levels from that thread's own cache, so the builds do not race and give the
// same contents as a build on one thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "test_sparse_support.h"
#include "zorvek_matrix.h"

using sparsetest::consistencyFault;
using zorvek::Matrix;
using zorvek::SparseMatrix;

namespace {

// Random insertions (every insertion draws levels), a sum and a product; returns the
// result as dense values.
std::vector<double> build(unsigned seed) {
  const ZvSize n = 60;
  SparseMatrix a(n, n, true, true), b(n, n, true, true);
  unsigned x = seed;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 8) % 997u; };
  for (int k = 0; k < 600; ++k) {
    ZvSize r = next() % n, c = next() % n;
    a.setValue(r, c, double(next()) / 100.0);
    b.setValue(c, r, double(next()) / 50.0 - 5.0);
  }
  a.isSelfAddMat(b);
  SparseMatrix p(n, n, true, true);
  p.setMatMulMat(a, b);
  EXPECT_EQ(consistencyFault(p), "");
  Matrix d(n, n);
  p.getDenseSubMatrix(d, 0, 0, n, n, 0, 0);
  return std::vector<double>(d.data, d.data + n * n);
}

}  // namespace

TEST(SparseThreads, TwoThreadsBuildAtOnce) {
  const std::vector<double> want1 = build(1), want2 = build(2);
  for (int round = 0; round < 3; ++round) {
    std::vector<double> got1, got2;
    std::thread t1([&] { got1 = build(1); });
    std::thread t2([&] { got2 = build(2); });
    t1.join();
    t2.join();
    EXPECT_EQ(got1, want1);
    EXPECT_EQ(got2, want2);
  }
}
