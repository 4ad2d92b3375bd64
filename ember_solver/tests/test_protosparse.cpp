// Triplet and dense forms, ordering, merging, conversions and validity checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ember_protosparse.h"
#include "ember_test_support.h"

using ember_solver::MatrixElement;
using ember_solver::ProtoSparse;
using ember_solver::SparseXMLMatrix;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Entry {
  uint32_t row, col;
  double value;
};

// Appends in list order without merging, so repeated positions stay separate until compress. The
// callers pass more than one row and column, because a 1 x n or n x 1 matrix starts dense.
ProtoSparse triplets(uint64_t rows, uint64_t cols, const std::vector<Entry>& e) {
  ProtoSparse A(rows, cols);
  for (const Entry& x : e) A.addSparseElement(x.row, x.col, x.value);
  return A;
}

// Reads the triplet form; a matrix in dense form yields an empty list.
std::vector<Entry> listOf(const ProtoSparse& A) {
  std::vector<Entry> out;
  for (const MatrixElement& e : A.elements()) out.push_back({e.row, e.col, e.value});
  return out;
}

// Order matters and values must match exactly. A NaN equals nothing, so lists that contain one
// compare unequal.
bool sameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].row != b[k].row || a[k].col != b[k].col || a[k].value != b[k].value) return false;
  return true;
}

zorvek::Matrix dense(const ProtoSparse& A) {
  zorvek::Matrix M;
  A.toDenseMatrix(M, false);
  return M;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What compress must give: a stable sort by operator< (equivalent triplets in the order
// they were added), then repeated positions summed in that order; a sum below 3.16e-154
// in magnitude is dropped and the next triplet at that position starts afresh.
std::vector<MatrixElement> referenceCompress(std::vector<MatrixElement> v) {
  std::stable_sort(v.begin(), v.end());
  std::vector<MatrixElement> out;
  uint64_t lastKey = 0;
  for (const MatrixElement& e : v) {
    if (!out.empty() && e.key() == lastKey) {
      out.back().value += e.value;
      if (std::fabs(out.back().value) < 3.1622776601683795e-154) {
        out.pop_back();
        // Stepping back to the previous output's key makes the next triplet at the dropped
        // position start afresh: 1, -1, 5 at one position leaves 5. With the old key kept, the 5
        // would be added to the neighbour before it.
        if (!out.empty()) lastKey = out.back().key();
      }
    } else {
      // A lone triplet is not tested against the threshold, so 1e-200 survives here while a sum of
      // that size is dropped.
      out.push_back(e);
      lastKey = e.key();
    }
  }
  return out;
}

// memcmp is stricter than ==: 0.0 and -0.0 differ, while NaNs with the same bits agree. An empty
// vector may give a null data pointer, which memcmp must not get.
bool bitwiseEqual(const std::vector<MatrixElement>& a, const std::vector<MatrixElement>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(MatrixElement)) == 0);
}

// A normal-equations assembly: per sample the 5 x 5 block of three shared and two own
// variables, so the shared positions repeat once per sample. Magnitudes spread over
// several decades, so the summation order shows in the sums.
std::vector<MatrixElement> assembly(uint32_t samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> decade(-4, 4);
  std::vector<MatrixElement> v;
  for (uint32_t s = 0; s < samples; ++s) {
    // Variables 0 to 2 are shared, 3 + 2s and 4 + 2s belong to sample s, so the matrix needs 3 + 2
    // * samples rows and columns. The triplet for vars[i], vars[j] of sample s lies at index 25s +
    // 5i + j; the tests below edit entries by that index.
    const uint32_t vars[5] = {0, 1, 2, 3 + 2 * s, 4 + 2 * s};
    for (uint32_t p : vars)
      for (uint32_t q : vars) v.push_back({p, q, u(rng) * std::pow(10.0, decade(rng))});
  }
  return v;
}

void load(ProtoSparse& A, const std::vector<MatrixElement>& v) {
  A.clear();
  for (const MatrixElement& e : v) A.addSparseElement(e.row, e.col, e.value);
}

}  // namespace

TEST(ProtoSparse, FormsFollowTheShape) {
  ProtoSparse A(3, 4);
  EXPECT_FALSE(A.isDense());
  // addElement skips zeros but keeps NaN, so an invalid value still shows up in the matrix.
  A.addElement(1, 2, 0.0);
  EXPECT_EQ(A.nz(), 0u);
  A.addElement(1, 2, kNaN);
  EXPECT_EQ(A.nz(), 1u);
  for (auto shape : {std::make_pair(1, 5), std::make_pair(5, 1)}) {
    ProtoSparse v(shape.first, shape.second);
    EXPECT_TRUE(v.isDense());
    v.addElement(0, 0, 2.0);
    v.addElement(0, 0, 0.0);
    EXPECT_EQ((*v.dense())(0, 0), 2.0);
    EXPECT_FALSE(v.makeSparse());
    EXPECT_TRUE(v.isDense());
  }
  zorvek::Matrix m(2, 3);
  m(0, 1) = 5, m(1, 2) = -1;
  ProtoSparse fromM(m, false), fromMt(m, true);
  EXPECT_EQ(listOf(fromM).size(), 2u);
  EXPECT_EQ(fromMt.rows(), 3u);
  EXPECT_EQ(dense(fromMt)(2, 1), -1.0);
  zorvek::Matrix row(1, 3);
  row(0, 2) = 4;
  ProtoSparse column(row, true);
  EXPECT_TRUE(column.isDense());
  EXPECT_EQ((*column.dense())(2, 0), 4.0);
}

TEST(ProtoSparse, CompressMergesAndOrders) {
  struct Case {
    const char* name;
    std::vector<Entry> in, out;
  };
  const std::vector<Case> cases = {
      {"cancel", {{0, 0, 1}, {0, 0, -1}, {1, 0, 2}}, {{1, 0, 2}}},
      {"tiny single kept", {{0, 0, 1e-200}}, {{0, 0, 1e-200}}},
      {"restart after drop", {{0, 0, 1}, {0, 0, -1}, {0, 0, 5}}, {{0, 0, 5}}},
      {"column-major", {{0, 1, 3}, {1, 0, 2}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}}},
      {"sum", {{2, 1, 0.5}, {0, 0, 1}, {2, 1, 0.25}, {2, 1, 0.25}}, {{0, 0, 1}, {2, 1, 1}}},
      {"all dropped", {{1, 1, 2}, {1, 1, -2}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoSparse A = triplets(3, 3, c.in);
    A.compress();
    EXPECT_TRUE(sameEntries(listOf(A), c.out));
    EXPECT_TRUE(A.isCompressed());
  }
  // The order is by column first, so (0, 1) ahead of (1, 0) counts as unsorted.
  ProtoSparse raw = triplets(3, 3, {{0, 1, 1}, {1, 0, 1}});
  EXPECT_FALSE(raw.isCompressed());
  raw.sortElements();
  EXPECT_TRUE(raw.isCompressed());
  // Compressed means sorted and free of repeats; the second (1, 0) breaks the latter, and sorting
  // does not merge it.
  raw.addElement(1, 0, 1);
  raw.sortElements();
  EXPECT_FALSE(raw.isCompressed()) << "sorting keeps duplicates";
  EXPECT_EQ(raw.nz(), 3u);
}

TEST(ProtoSparse, TieBreakIsAStrictWeakOrder) {
  // Same position: larger magnitude first, NaN last; values far outside the 32-bit range.
  const std::vector<double> values = {2.1, kNaN, 5.9, -1e300, 0.3, kNaN, 1e19, -0.7, kInf};
  std::vector<Entry> in;
  // 70 rotations of the nine values give 630 triplets at three positions, with each value repeated
  // and met in changing order.
  for (int rep = 0; rep < 70; ++rep)
    for (size_t k = 0; k < values.size(); ++k) in.push_back({uint32_t(rep % 3), 0, values[(k + rep) % values.size()]});
  ProtoSparse A = triplets(3, 3, in);
  A.sortElements();
  const auto& e = A.elements();
  for (size_t k = 1; k < e.size(); ++k) {
    ASSERT_LE(e[k - 1].key(), e[k].key());
    if (e[k - 1].key() != e[k].key()) continue;
    const double a = std::fabs(e[k - 1].value), b = std::fabs(e[k].value);
    if (std::isnan(a)) {
      ASSERT_TRUE(std::isnan(b)) << k;
    }
    if (!std::isnan(b)) {
      ASSERT_GE(a, b) << k;
    }
  }
  // Position (0, 0) comes first: its 24 infinities lead, then its 24 copies of -1e300, ranked by
  // magnitude with the sign kept. The very last triplet is a NaN of position (2, 0).
  EXPECT_EQ(std::fabs(e[0].value), kInf);
  size_t k = 0;
  while (std::fabs(e[k].value) == kInf) ++k;
  EXPECT_EQ(e[k].value, -1e300);
  EXPECT_TRUE(std::isnan(e.back().value));
}

TEST(ProtoSparse, RepeatedCompressAgreesWithAFreshOne) {
  // One matrix compresses a base assembly, then each case in turn (twice, so that the
  // kept ordering is used on the second); every result must equal the reference and a
  // fresh matrix's compress, bit for bit.
  const uint32_t samples = 300, dim = 3 + 2 * samples;
  // 300 samples of 25 triplets: each of the nine shared positions repeats 300 times, while a
  // position that involves an own variable occurs once.
  const std::vector<MatrixElement> base = assembly(samples, 1);
  std::mt19937 rng(2);
  struct Case {
    const char* name;
    std::vector<MatrixElement> v;
  };
  std::vector<Case> cases;
  auto edited = [&](const char* name, auto edit) {
    std::vector<MatrixElement> v = base;
    edit(v);
    cases.push_back({name, v});
  };
  edited("same positions, values scaled slightly", [&](std::vector<MatrixElement>& v) {
    std::uniform_real_distribution<double> f(0.999, 1.001);
    for (MatrixElement& e : v) e.value *= f(rng);
  });
  edited("same positions, values shuffled", [&](std::vector<MatrixElement>& v) {
    std::vector<double> values;
    for (const MatrixElement& e : v) values.push_back(e.value);
    std::shuffle(values.begin(), values.end(), rng);
    for (size_t k = 0; k < v.size(); ++k) v[k].value = values[k];
  });
  // Index 777 is sample 31's triplet at (0, 2); it moves to (2, 2) while the number of triplets
  // stays the same.
  edited("one entry moved", [](std::vector<MatrixElement>& v) { v[777].row = 2; });
  edited("two entries swapped", [](std::vector<MatrixElement>& v) { std::swap(v[10], v[4000]); });
  edited("one entry added", [](std::vector<MatrixElement>& v) { v.push_back({5, 0, 0.5}); });
  // Triplet 123 is the only one at (12, 11), so that position vanishes and the later triplets
  // shift by one.
  edited("one entry removed", [](std::vector<MatrixElement>& v) { v.erase(v.begin() + 123); });
  edited("sums that cancel and restart", [](std::vector<MatrixElement>& v) {
    // Shared position (0, 0): 1, -1 (dropped), then the rest starts afresh; own
    // position (3, 3): x and -x, dropped.
    for (MatrixElement& e : v)
      if (e.row == 0 && e.col == 0) e.value = 1e-3;
    // Indices 0 and 25 are (0, 0) of the first two samples. Being largest they are summed first
    // and cancel, and the 298 values of 1e-3 then form the sum. Index 18 is the single triplet at
    // (3, 3).
    v[0].value = 1e6, v[25].value = -1e6;
    v.push_back({3, 3, -v[18].value});
  });
  edited("equal magnitudes, infinities and NaN", [](std::vector<MatrixElement>& v) {
    // Position (1, 2) gets 100 each of 0.25, -0.25 and 1e-3. Equal magnitudes keep their order of
    // entry, so the quarters alternate in sign and cancel pair by pair, dropped each time, before
    // the small values add up to about 0.1.
    for (size_t k = 0; k < v.size(); ++k)
      if (v[k].row == 1 && v[k].col == 2) v[k].value = k % 3 == 0 ? 0.25 : k % 3 == 1 ? -0.25 : 1e-3;
    // These three land at (1, 0), (0, 1) and (6, 2). The first two are shared positions, so there
    // the infinity is summed first and the NaN last.
    v[1 * 5 + 0].value = std::numeric_limits<double>::infinity();
    v[5 * 5 + 1].value = std::numeric_limits<double>::quiet_NaN();
    v[9 * 5 + 2].value = -std::numeric_limits<double>::infinity();
  });
  // The unedited base again: nothing from the edited lists may linger in A.
  edited("back to the base", [](std::vector<MatrixElement>&) {});
  ProtoSparse A(dim, dim);
  load(A, base);
  A.compress();
  ASSERT_TRUE(bitwiseEqual(A.elements(), referenceCompress(base)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MatrixElement> expected = referenceCompress(c.v);
    for (int pass = 0; pass < 2; ++pass) {
      load(A, c.v);
      A.compress();
      EXPECT_TRUE(bitwiseEqual(A.elements(), expected)) << pass;
    }
    ProtoSparse fresh(dim, dim);
    load(fresh, c.v);
    fresh.compress();
    EXPECT_TRUE(bitwiseEqual(fresh.elements(), expected));
    // Sorting alone gives the stable order and keeps every triplet.
    ProtoSparse sorted(dim, dim);
    load(sorted, c.v);
    sorted.sortElements();
    std::vector<MatrixElement> stable = c.v;
    std::stable_sort(stable.begin(), stable.end());
    EXPECT_TRUE(bitwiseEqual(sorted.elements(), stable));
  }
  // Short lists and lists over a huge index range take other sorting paths.
  std::vector<MatrixElement> wide = assembly(60, 3);
  // Scaling keeps repeated positions repeated: the 1,500 triplets now spread over rows up to
  // 12,200 and columns up to 1,220.
  for (MatrixElement& e : wide) e.row *= 100, e.col *= 10;
  ProtoSparse B(100000, 100000);
  for (int pass = 0; pass < 2; ++pass) {
    load(B, wide);
    B.compress();
    EXPECT_TRUE(bitwiseEqual(B.elements(), referenceCompress(wide)));
  }
  const std::vector<MatrixElement> small = assembly(8, 4);
  ProtoSparse S(19, 19);
  load(S, small);
  S.compress();
  EXPECT_TRUE(bitwiseEqual(S.elements(), referenceCompress(small)));
}

TEST(ProtoSparse, SetSizeDropsOutsideAndCarriesIntoDense) {
  ProtoSparse A = triplets(4, 4, {{0, 0, 1}, {3, 0, 2}, {1, 3, 3}, {2, 2, 4}, {2, 2, 5}});
  // (3, 0) and (1, 3) fall outside and go; the two triplets at (2, 2) are not merged.
  A.setSize(3, 3);
  EXPECT_TRUE(sameEntries(listOf(A), {{0, 0, 1}, {2, 2, 4}, {2, 2, 5}}));
  // To a single column: the triplets in range become the dense values.
  ProtoSparse B = triplets(4, 4, {{0, 0, 1}, {2, 0, 2}, {2, 0, 0.5}, {1, 3, 3}});
  B.setSize(4, 1);
  ASSERT_TRUE(B.isDense());
  EXPECT_TRUE(B.elements().empty());
  EXPECT_EQ((*B.dense())(0, 0), 1.0);
  EXPECT_EQ((*B.dense())(2, 0), 2.5);
  // In dense form nz counts the non-zero values, not the four cells.
  EXPECT_EQ(B.nz(), 2u);
  // A dense matrix keeps the overlapping block.
  B.setSize(3, 2);
  // A 3 x 2 matrix could be held as triplets, but setSize does not leave the dense form.
  EXPECT_TRUE(B.isDense());
  EXPECT_EQ((*B.dense())(2, 0), 2.5);
  EXPECT_EQ((*B.dense())(2, 1), 0.0);
}

TEST(ProtoSparse, ReserveDefaults) {
  struct Case {
    uint64_t rows, cols, capacity;
  };
  // The default does not grow steadily with the size: 100 x 100 reserves 400, less than the 7200
  // of 60 x 60. An empty matrix still gets 1024.
  for (const Case c : {Case{10, 10, 1024}, Case{100, 100, 400}, Case{60, 60, 7200}, Case{0, 0, 1024}}) {
    ProtoSparse A(c.rows, c.cols);
    EXPECT_EQ(A.elements().capacity(), c.capacity) << c.rows;
  }
  ProtoSparse A(10, 10);
  A.reserve(5000);
  EXPECT_GE(A.elements().capacity(), 5000u);
  A.reserve(10);
  EXPECT_GE(A.elements().capacity(), 5000u);
  ProtoSparse v(1, 3);
  v.addElement(0, 1, 4);
  // On a dense matrix reserve discards the values: the 4 is gone.
  v.reserve(0);
  EXPECT_EQ(v.nz(), 0u);
}

TEST(ProtoSparse, AddingBlocks) {
  zorvek::Matrix m(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = 1 + i * 3 + j;
  ProtoSparse A(5, 5);
  A.addDenseMatrix(m, 1, 2, false);
  // Appended column by column.
  EXPECT_TRUE(sameEntries(listOf(A), {{1, 2, 1}, {2, 2, 4}, {1, 3, 2}, {2, 3, 5}, {1, 4, 3}, {2, 4, 6}}));
  ProtoSparse D(5, 5);
  D.makeDense();
  D.addDenseMatrix(m, 0, 0, true);
  EXPECT_EQ((*D.dense())(2, 1), 6.0);
  zorvek::Vector v(3);
  v[0] = 1, v[1] = 0, v[2] = 3;
  ProtoSparse R(4, 4), C(4, 4);
  // The zero in the middle is skipped but keeps its place: the 3 lands two steps from the start,
  // at (1, 2) along the row or (3, 0) down the column.
  R.addDenseVector(v, 1, 0, ProtoSparse::Row);
  C.addDenseVector(v, 1, 0, ProtoSparse::Column);
  EXPECT_TRUE(sameEntries(listOf(R), {{1, 0, 1}, {1, 2, 3}}));
  EXPECT_TRUE(sameEntries(listOf(C), {{1, 0, 1}, {3, 0, 3}}));
  // add: offsets and transpose, into triplets and into dense; adding itself.
  ProtoSparse S = triplets(2, 3, {{0, 1, 2}, {1, 2, 3}});
  ProtoSparse T(6, 6), U(6, 6);
  U.makeDense();
  T.add(S, 1, 1, true);
  U.add(S, 1, 1, true);
  EXPECT_TRUE(sameEntries(listOf(T), {{2, 1, 2}, {3, 2, 3}}));
  EXPECT_EQ(dense(U)(3, 2), 3.0);
  // Source and target are one list here; its two triplets must be added exactly once, giving 3 + 3
  // at (3, 2).
  T.add(T, 0, 0, false);
  EXPECT_EQ(dense(T)(3, 2), 6.0);
  T.add(A, 0, 0, false);
  // 2 + 2 + 6: nz counts triplets, repeated positions included.
  EXPECT_EQ(T.nz(), 10u);
  T.scalarMultiplication(0.5);
  EXPECT_EQ(dense(T)(3, 2), 3.0);
  T.transposeSelf();
  // Without the transposition (2, 3) would hold the 5 that came from A, halved to 2.5.
  EXPECT_EQ(dense(T)(2, 3), 3.0);
}

TEST(ProtoSparse, CopiesKeepTheForm) {
  ProtoSparse A = triplets(3, 3, {{0, 0, 1}, {2, 1, 2}});
  ProtoSparse B(A);
  EXPECT_TRUE(sameEntries(listOf(A), listOf(B)));
  ProtoSparse D(3, 3);
  D.makeDense();
  D.addElement(1, 1, 7);
  B = D;
  EXPECT_TRUE(B.isDense());
  EXPECT_TRUE(B.elements().empty());
  EXPECT_EQ((*B.dense())(1, 1), 7.0);
  B = A;
  EXPECT_FALSE(B.isDense());
  ProtoSparse& self = B;
  B = self;
  EXPECT_EQ(B.nz(), 2u);
  // Dense round trip drops values at machine-epsilon level.
  D.addElement(0, 2, 1e-17);
  EXPECT_TRUE(D.makeSparse());
  EXPECT_TRUE(sameEntries(listOf(D), {{1, 1, 7}}));
  D.makeDense();
  EXPECT_EQ(D.nz(), 1u);
}

TEST(ProtoSparse, DenseConversions) {
  ProtoSparse A = triplets(3, 3, {{0, 0, 1}, {1, 2, 2}, {1, 2, 3}});
  zorvek::Matrix M(4, 4);
  M.setIdentity(10.0);
  // Offset (1, 1) puts A(0, 0) on M(1, 1), giving 10 + 1, and the two triplets at (1, 2) sum to 5
  // on M(2, 3). The last argument, false, forbids resizing M.
  A.toDenseMatrix(M, false, 1, 1, false);
  EXPECT_EQ(M(1, 1), 11.0) << "triplets add into the block";
  EXPECT_EQ(M(2, 3), 5.0);
  EXPECT_EQ(M(3, 3), 10.0);
  ProtoSparse D = A;
  D.makeDense();
  M.setIdentity(10.0);
  D.toDenseMatrix(M, false, 1, 1, false);
  EXPECT_EQ(M(1, 1), 1.0) << "dense form overwrites the block";
  EXPECT_EQ(M(2, 2), 0.0);
  EXPECT_EQ(M(0, 0), 10.0);
  EXPECT_THROW(A.toDenseMatrix(M, false, 2, 2, false), ZvException);
  zorvek::Matrix Mt;
  // With resizing allowed, the offset counts into the size: 1 + 3 rows. A(1, 2) is transposed to
  // (2, 1) and shifted to (3, 1).
  A.toDenseMatrix(Mt, true, 1, 0, true);
  EXPECT_EQ(Mt.rows, 4u);
  EXPECT_EQ(Mt(3, 1), 5.0);
  zorvek::Vector v;
  EXPECT_THROW(A.toDenseVector(v), ZvException);
  // The matrix is laid out row by row, so (1, 2) is at 1 * 3 + 2 = 5. The range of two from 4
  // holds it second; a range of two from 8 would need a tenth value and is refused.
  D.toDenseVector(v);
  ASSERT_EQ(v.size, 9u);
  EXPECT_EQ(v[5], 5.0);
  D.toDenseVectorSub(v, 4, 2);
  ASSERT_EQ(v.size, 2u);
  EXPECT_EQ(v[1], 5.0);
  EXPECT_THROW(D.toDenseVectorSub(v, 8, 2), ZvException);
  A.getDenseColumn(2, v, false);
  EXPECT_EQ(v[1], 5.0);
  A.getDenseColumn(1, v, true);
  EXPECT_EQ(v[2], 5.0);
  A.getDiagonal(v);
  EXPECT_EQ(v.size, 3u);
  EXPECT_EQ(v[0], 1.0);
}

TEST(ProtoSparse, ProductsAgreeWithTheDenseProduct) {
  const auto t = ember_test::randomGeneral(20, 3, 1);
  ProtoSparse A = ember_test::toProto(20, t);
  ProtoSparse D = A;
  D.makeDense();
  zorvek::Matrix B(20, 4), ref(20, 4), C(20, 4), Cd(20, 4);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 4; ++j) B(i, j) = std::cos(i + 2.0 * j);
  ref.setMatMulMat(dense(A), B);
  A.multiplyDense(B, C);
  D.multiplyDense(B, Cd);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(C(i, j), ref(i, j), 1e-13);
      EXPECT_NEAR(Cd(i, j), ref(i, j), 1e-13);
    }
  // Leading block: 5 x 7 of A times the first 7 rows of B.
  zorvek::Matrix B7(7, 4, B, 0, 0), S(5, 4), Sd(5, 4);
  // The sizes of S and B7 choose the block of A: 5 rows by 7 columns, starting at the offsets (0,
  // 0).
  A.multiplyDenseSub(B7, S, 0, 0);
  D.multiplyDenseSub(B7, Sd, 0, 0);
  const zorvek::Matrix Ad = dense(A);
  const zorvek::Matrix A57(5, 7, Ad, 0, 0);
  zorvek::Matrix refS(5, 4);
  refS.setMatMulMat(A57, B7);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(S(i, j), refS(i, j), 1e-13);
      EXPECT_NEAR(Sd(i, j), refS(i, j), 1e-13);
    }
  zorvek::Vector x(20), y(20);
  for (int i = 0; i < 20; ++i) x[i] = B(i, 1);
  A.multiplyDenseSub(x, y, 0, 0);
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(y[i], ref(i, 1), 1e-13);
  zorvek::Matrix wrong(3, 4);
  EXPECT_THROW(A.multiplyDense(B, wrong), ZvException);
}

TEST(ProtoSparse, Validity) {
  EXPECT_TRUE(ProtoSparse(3, 0).isValid());
  EXPECT_TRUE(triplets(2, 2, {{0, 0, 1}, {1, 1, 2}}).isValid());
  // A missing diagonal entry, a NaN there or a value as small as 1e-17 makes the matrix invalid.
  EXPECT_FALSE(triplets(2, 2, {{0, 0, 1}}).isValid());
  EXPECT_EQ(triplets(2, 2, {{0, 0, kNaN}, {1, 1, 2}}).invalidDiagIndex(), 0);
  EXPECT_EQ(triplets(2, 2, {{0, 0, 1}, {1, 1, 1e-17}}).invalidDiagIndex(), 1);
  ProtoSparse D(2, 3);
  D.makeDense();
  D.addElement(0, 0, 1), D.addElement(1, 1, 1), D.addElement(1, 2, kNaN);
  // In dense form the index counts cells row by row, 1 * 3 + 2 = 5; in triplet form, as for T
  // below, it is the place in the list.
  EXPECT_EQ(D.getInvalidIndex(), 5);
  uint64_t r = 99, c = 99;
  EXPECT_FALSE(D.isCompletelyValid(r, c));
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(c, 2u);
  ProtoSparse T = triplets(3, 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {2, 0, kInf}});
  EXPECT_EQ(T.getInvalidIndex(), 3);
  EXPECT_FALSE(T.isCompletelyValid(r, c));
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(c, 0u);
  ProtoSparse Z = triplets(3, 3, {{0, 0, 1}, {1, 1, 0.0}, {2, 2, 1}});
  EXPECT_FALSE(Z.isCompletelyValid(r, c));
  EXPECT_EQ(r, 1u);
  ProtoSparse ok = triplets(2, 2, {{0, 0, 1}, {1, 1, 1}});
  // On success r must keep the value it had before the call.
  r = c = 7;
  EXPECT_TRUE(ok.isCompletelyValid(r, c));
  EXPECT_EQ(r, 7u);
}

TEST(ProtoSparse, EmptyRowsAndColumns) {
  ProtoSparse A = triplets(4, 4, {{0, 0, 1}, {1, 1, 1e-17}, {2, 2, kInf}, {3, 1, 2}, {3, 3, 1}, {3, 3, -1}});
  std::vector<int> rows = {42}, cols;
  // Row 1 holds just 1e-17 and row 2 just an infinity, neither of which counts as content. Column
  // 3 is empty because 1 and -1 cancel, which shows once repeats are merged; the call leaves A
  // compressed. The old content of rows is discarded.
  A.getEmptyRowsAndCols(rows, cols);
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  EXPECT_EQ(cols, (std::vector<int>{2, 3}));
  EXPECT_TRUE(A.isCompressed());
}

TEST(ProtoSparse, WritesCsv) {
  const std::string dir = ::testing::TempDir();
  ProtoSparse v(1, 2);
  v.addElement(0, 0, 1.0);
  ASSERT_TRUE(v.writeToCsv(ZvString((dir + "ember_dense.csv").c_str())));
  // The dense form writes each cell, zeros included. The triplet form below comes out merged and
  // sorted, and 0.1 appears with 18 significant digits.
  EXPECT_EQ(readFile(dir + "ember_dense.csv"), "0,0,1\n0,1,0\n");
  ProtoSparse A = triplets(3, 3, {{2, 1, 0.1}, {0, 0, 1}, {0, 0, 1}});
  ASSERT_TRUE(A.writeToCsv(ZvString((dir + "ember_triplets.csv").c_str())));
  EXPECT_EQ(readFile(dir + "ember_triplets.csv"), "0,0,2\n2,1,0.100000000000000006\n");
  EXPECT_FALSE(A.writeToCsv(ZvString((dir + "no_such_folder/x.csv").c_str())));
  EXPECT_FALSE(A.writeToCsv(ZvString("")));
  std::remove((dir + "ember_dense.csv").c_str());
  std::remove((dir + "ember_triplets.csv").c_str());
}

TEST(ProtoSparse, WriteFailureIsReported) {
  if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full";
  ProtoSparse A = triplets(3, 3, {{0, 0, 1}});
  // Opening /dev/full succeeds, but writing to it fails for lack of space. So short a text can sit
  // in a buffer until it is flushed, so success may be reported only after that.
  EXPECT_FALSE(A.writeToCsv(ZvString("/dev/full")));
}

TEST(SparseXMLMatrix, CopiesAndRestores) {
  ProtoSparse A = triplets(3, 4, {{2, 3, 1.5}, {0, 0, -2}, {2, 3, 0.5}});
  SparseXMLMatrix x(A);
  EXPECT_EQ(x.m_size, (std::vector<uint64_t>{3, 4}));
  // Row and column alternate in one flat list, in the order added and with repeats kept.
  EXPECT_EQ(x.m_indices, (std::vector<uint64_t>{2, 3, 0, 0, 2, 3}));
  EXPECT_EQ(x.m_values, (std::vector<double>{1.5, -2, 0.5}));
  ProtoSparse back;
  x.toProtoSparse(back);
  EXPECT_TRUE(sameEntries(listOf(back), listOf(A)));
  // A dense matrix carries its non-zero values.
  ProtoSparse D = A;
  D.makeDense();
  SparseXMLMatrix xd(D);
  EXPECT_EQ(xd.m_values.size(), 2u);
  ProtoSparse backD;
  xd.toProtoSparse(backD);
  EXPECT_EQ(dense(backD)(2, 3), 2.0);
  // One-column result: dense.
  SparseXMLMatrix col;
  col.m_size = {3, 1};
  col.m_indices = {2, 0};
  col.m_values = {4};
  ProtoSparse c;
  col.toProtoSparse(c);
  EXPECT_TRUE(c.isDense());
  EXPECT_EQ((*c.dense())(2, 0), 4.0);
  // Malformed copies are refused before anything is written.
  SparseXMLMatrix bad = col;
  // One rule is broken at a time: row 3 of a matrix with 3 rows, then one index where a value
  // needs two, then one dimension instead of two.
  bad.m_indices = {3, 0};
  EXPECT_THROW(bad.toProtoSparse(c), ZvException);
  bad = col;
  bad.m_indices = {2};
  EXPECT_THROW(bad.toProtoSparse(c), ZvException);
  bad = col;
  bad.m_size = {3};
  EXPECT_THROW(bad.toProtoSparse(c), ZvException);
}
