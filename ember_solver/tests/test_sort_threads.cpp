// The parallel sort and compress: the same result with one thread and many, and the
// order of std::sort (runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "ember_protosparse.h"
#include "zorvek_mtsort.h"

using ember_solver::MatrixElement;
using ember_solver::ProtoSparse;

namespace {

// Many repeated positions; values are multiples of 1/8 so every summation order gives
// the same sums.
std::vector<MatrixElement> randomTriplets(size_t count, uint32_t dim, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pos(0, dim - 1);
  std::uniform_int_distribution<int> val(-40, 40);
  std::vector<MatrixElement> v(count);
  for (MatrixElement& e : v) e = {pos(rng), pos(rng), val(rng) / 8.0};
  return v;
}

bool bitwiseEqual(const std::vector<MatrixElement>& a, const std::vector<MatrixElement>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MatrixElement)) == 0;
}

}  // namespace

TEST(MtSort, SameOrderForEveryThreadBudget) {
  for (size_t count : {600u, 5000u, 60000u}) {
    SCOPED_TRACE(count);
    const auto input = randomTriplets(count, 40, static_cast<uint32_t>(count));
    auto one = input;
    zorvek::mtSort(one.data(), one.size(), 1);
    ASSERT_TRUE(std::is_sorted(one.begin(), one.end()));
    for (int threads : {2, 8, 32}) {
      auto many = input;
      zorvek::mtSort(many.data(), many.size(), threads);
      EXPECT_TRUE(bitwiseEqual(one, many)) << threads;
    }
    // std::sort agrees up to the order of equivalent elements.
    auto ref = input;
    std::sort(ref.begin(), ref.end());
    for (size_t k = 0; k < ref.size(); ++k) {
      ASSERT_EQ(ref[k].key(), one[k].key());
      ASSERT_EQ(std::fabs(ref[k].value), std::fabs(one[k].value));
    }
  }
}

TEST(MtSort, SmallAndDegenerateInputs) {
  for (size_t count = 0; count < 40; ++count) {
    auto v = randomTriplets(count, 3, 7 + count);
    zorvek::mtSort(v, 32);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << count;
  }
  // All equal, already sorted, reversed.
  std::vector<MatrixElement> same(5000, MatrixElement{1, 1, 2.0});
  zorvek::mtSort(same, 32);
  EXPECT_TRUE(std::is_sorted(same.begin(), same.end()));
  auto sorted = randomTriplets(20000, 100, 3);
  std::sort(sorted.begin(), sorted.end());
  auto reversed = sorted;
  std::reverse(reversed.begin(), reversed.end());
  zorvek::mtSort(reversed, 32);
  for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k].key(), reversed[k].key());
}

// Sums per position by an ordered map; positions summing to zero are dropped.
std::vector<MatrixElement> referenceMerge(const std::vector<MatrixElement>& input) {
  std::map<uint64_t, double> sums;
  for (const MatrixElement& e : input) sums[e.key()] += e.value;
  std::vector<MatrixElement> ref;
  for (const auto& s : sums)
    if (s.second != 0.0) ref.push_back({uint32_t(s.first & 0xffffffffu), uint32_t(s.first >> 32), s.second});
  return ref;
}

TEST(MtSort, CompressMatchesAReferenceMerge) {
  struct Case {
    const char* name;
    uint32_t dim;
    std::vector<MatrixElement> input;
  };
  std::vector<Case> cases;
  // Many columns, each sorted on its own.
  cases.push_back({"short columns", 300, randomTriplets(80000, 300, 11)});
  // One long unsorted column, sorted in parallel.
  auto longColumn = randomTriplets(20000, 300, 12);
  for (MatrixElement e : randomTriplets(40000, 300, 13)) longColumn.push_back({e.row * 7 % 300, 7, e.value});
  cases.push_back({"long column", 300, longColumn});
  // Few triplets in a huge matrix: the whole list in parallel.
  auto wide = randomTriplets(6000, 2000, 14);
  for (MatrixElement& e : wide) e.col *= 500;
  cases.push_back({"wide", 1000000, wide});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoSparse A(c.dim, c.dim);
    for (const MatrixElement& e : c.input) A.addSparseElement(e.row, e.col, e.value);
    A.compress();
    ASSERT_TRUE(A.isCompressed());
    EXPECT_TRUE(bitwiseEqual(A.elements(), referenceMerge(c.input)));
    // A one-thread sort first gives the identical list.
    ProtoSparse B(c.dim, c.dim);
    for (const MatrixElement& e : c.input) B.addSparseElement(e.row, e.col, e.value);
    zorvek::mtSort(B.elements(), 1);
    B.compress();
    EXPECT_TRUE(bitwiseEqual(A.elements(), B.elements()));
    // Sorting without merging keeps every triplet (exact zeros were never stored).
    ProtoSparse C(c.dim, c.dim);
    for (const MatrixElement& e : c.input) C.addSparseElement(e.row, e.col, e.value);
    const size_t stored = C.elements().size();
    C.sortElements();
    EXPECT_EQ(C.elements().size(), stored);
    EXPECT_TRUE(std::is_sorted(C.elements().begin(), C.elements().end()));
  }
}

TEST(MtSort, IndependentMatricesOnSeveralThreads) {
  std::vector<std::vector<MatrixElement>> results(4);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([w, &results] {
      ProtoSparse A(50, 50);
      for (const MatrixElement& e : randomTriplets(20000, 50, 5)) A.addSparseElement(e.row, e.col, e.value);
      A.compress();
      results[w] = A.elements();
    });
  for (auto& t : workers) t.join();
  for (int w = 1; w < 4; ++w) EXPECT_TRUE(bitwiseEqual(results[0], results[w]));
}
