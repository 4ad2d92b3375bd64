// compress on separate matrices from several threads at once (runs under
// ThreadSanitizer): every path of it gives what std::sort and a plain sum per position
// give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ember_protosparse.h"

using ember_solver::MatrixElement;
using ember_solver::ProtoSparse;

namespace {

// Many repeated positions; values are multiples of 1/8, so every summation order gives
// the same sums, and some positions sum to zero.
std::vector<MatrixElement> randomTriplets(size_t count, uint32_t dim, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pos(0, dim - 1);
  std::uniform_int_distribution<int> val(-40, 40);
  std::vector<MatrixElement> v;
  v.reserve(count);
  while (v.size() < count) {
    const MatrixElement e{pos(rng), pos(rng), val(rng) / 8.0};
    if (e.value != 0.0) v.push_back(e);
  }
  return v;
}

// std::sort by position, then one element per position with a non-zero sum.
std::vector<MatrixElement> reference(std::vector<MatrixElement> v) {
  std::sort(v.begin(), v.end(),
            [](const MatrixElement& a, const MatrixElement& b) { return a.key() < b.key(); });
  std::vector<MatrixElement> out;
  for (size_t i = 0; i < v.size();) {
    double sum = 0.0;
    size_t j = i;
    for (; j < v.size() && v[j].key() == v[i].key(); ++j) sum += v[j].value;
    if (sum != 0.0) out.push_back({v[i].row, v[i].col, sum});
    i = j;
  }
  return out;
}

bool bitwiseEqual(const std::vector<MatrixElement>& a, const std::vector<MatrixElement>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MatrixElement)) == 0;
}

struct Case {
  std::string name;
  uint32_t dim;
  std::vector<MatrixElement> input;
  std::vector<MatrixElement> expected;
};

// The inputs of one worker: a list short enough to be sorted directly, long lists of
// short columns, one long column, a few positions in a huge matrix.
std::vector<Case> casesFor(uint32_t seed) {
  std::vector<Case> cases;
  cases.push_back({"short list", 30, randomTriplets(900, 30, seed), {}});
  cases.push_back({"short columns", 300, randomTriplets(20000, 300, seed + 1), {}});
  auto longColumn = randomTriplets(4000, 300, seed + 2);
  for (MatrixElement e : randomTriplets(12000, 300, seed + 3)) longColumn.push_back({e.row * 7 % 300, 7, e.value});
  cases.push_back({"long column", 300, longColumn, {}});
  auto wide = randomTriplets(3000, 2000, seed + 4);
  for (MatrixElement& e : wide) e.col *= 500;
  cases.push_back({"wide", 1000000, wide, {}});
  for (Case& c : cases) c.expected = reference(c.input);
  return cases;
}

// Compresses each case into a matrix of its own; then assembles the same positions
// again with other values (the kept ordering of the matrix is reused) and once with
// the positions shuffled. Returns what differs from the reference.
std::string compressAll(const std::vector<Case>& cases, uint32_t seed) {
  std::string faults;
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    ProtoSparse A(c.dim, c.dim);
    std::vector<MatrixElement> input = c.input;
    for (int round = 0; round < 4; ++round) {
      if (round == 2) {
        for (MatrixElement& e : input) e.value = -e.value;  // same positions, new values
      } else if (round == 3) {
        std::shuffle(input.begin(), input.end(), rng);  // another order: a new plan
      }
      A.clear();
      for (const MatrixElement& e : input) A.addSparseElement(e.row, e.col, e.value);
      A.compress();
      if (!bitwiseEqual(A.elements(), reference(input)))
        faults += c.name + " round " + std::to_string(round) + "; ";
    }
  }
  return faults;
}

}  // namespace

TEST(CompressThreads, SeparateMatricesOnSeveralThreadsMatchTheSortReference) {
  const int workers = 4;
  std::vector<std::vector<Case>> inputs;
  for (int w = 0; w < workers; ++w) inputs.push_back(casesFor(100 * w + 1));
  // The inputs cover every path: a short list and long ones.
  ASSERT_LE(inputs[0][0].input.size(), 1024u);
  ASSERT_GT(inputs[0][1].input.size(), 1024u);
  std::vector<std::string> faults(workers);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([w, &inputs, &faults] { faults[w] = compressAll(inputs[w], 7 + w); });
  for (auto& t : threads) t.join();
  for (int w = 0; w < workers; ++w) EXPECT_EQ(faults[w], "") << "worker " << w;
}
