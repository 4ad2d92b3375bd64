// Skip list: the level table, a model check against std::map over 1e5 random
// operations with the structural invariants after each one, the edge cases of its
// operations, the random bits, and allocators (counting, non-freeing, default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "test_sparse_support.h"

using sparsetest::contents;
using sparsetest::CountingAllocator;
using sparsetest::List;
using sparsetest::structureFault;

// Checks a skip list from its level arithmetic up to long random runs. Expected contents come from
// a std::map that receives the same operations, while structureFault inspects the links between
// nodes. CountingAllocator tracks blocks, so leaks, needless allocations and failed ones become
// visible. The last two tests rebuild the random draws from rand(); they seed it again and use new
// threads, because leftover bits are cached per thread.
TEST(SkipList, LevelsFromVectorLength) {
  const uint64_t big = uint64_t(1) << 62;
  const struct {
    uint64_t n;
    uint16_t levels;
  } table[] = {{0, 1},      {1, 1},       {2, 2},      {4, 2},       {5, 3},
               {16, 3},     {17, 4},      {64, 4},     {65, 5},      {1000, 6},
               {1024, 6},   {1025, 7},    {10000, 8},  {big, 32},    {big + 1, 33},
               {std::numeric_limits<uint64_t>::max(), 33}};
  for (const auto& row : table) {
    EXPECT_EQ(zorvek::detail::skipListLevels(row.n), row.levels) << row.n;
    if (row.n < 100000) {
      List l(row.n, nullptr);
      EXPECT_EQ(l.maxLevels(), row.levels);
    }
  }
}

// Walks both in step. A list that ends early fails inside the loop, and one with surplus nodes
// fails at the final null check.
bool sameAs(const List& l, const std::map<unsigned long, double>& model) {
  const List::Node* p = l.first();
  for (const auto& kv : model) {
    if (!p || p->key != kv.first || p->value != kv.second) return false;
    p = p->next();
  }
  return p == nullptr;
}

// Random operations on keys below 400 (a list for length 400: 6 levels), compared
// with std::map; contents and structure checked after every operation.
TEST(SkipList, MatchesMapModelOverRandomOperations) {
  // Declared outside the block so that it outlives the list and can be checked after the
  // destructor has run.
  CountingAllocator alloc;
  {
    std::mt19937 rng(12345);
    List l(400, &alloc);
    std::map<unsigned long, double> model;
    std::uniform_int_distribution<unsigned long> key(0, 399);
    std::uniform_int_distribution<int> op(0, 99);
    int maxTop = 0;
    for (int step = 0; step < 100000; ++step) {
      int o = op(rng);
      unsigned long k = key(rng);
      if (o < 45) {  // insert or update
        // Differs at each step, so a value left over from an earlier update is noticed.
        double v = step + 0.5;
        l.findOrInsert(k) = v;
        model[k] = v;
      } else if (o < 60) {  // lookup
        const List::Node* n = l.find(k);
        auto it = model.find(k);
        ASSERT_EQ(n != nullptr, it != model.end()) << step;
        if (n) ASSERT_EQ(n->value, it->second);
        const List::Node* lb = l.lowerBound(k);
        auto mlb = model.lower_bound(k);
        ASSERT_EQ(lb != nullptr, mlb != model.end());
        if (lb) ASSERT_EQ(lb->key, mlb->first);
      } else if (o < 80) {  // append past the largest key
        // append needs a key above the largest one. With 390 as the largest and k = 25, last is
        // 391 and the new key is 391 + 25 % 9 = 398. Once 399 is present there is no room, and the
        // step is skipped.
        unsigned long last = model.empty() ? 0 : model.rbegin()->first + 1;
        if (last < 400) {
          unsigned long kk = last + k % (400 - last);
          l.append(kk, -double(step));
          model[kk] = -double(step);
        }
      } else if (o < 99) {  // erase a short range
        // hi is included in the range, which therefore covers at most 8 keys. The model matches
        // this by erasing up to upper_bound(hi).
        unsigned long hi = std::min<unsigned long>(399, k + key(rng) % 8);
        l.eraseRange(k, hi);
        model.erase(model.lower_bound(k), model.upper_bound(hi));
      } else if (step % 7 == 0) {
        l.removeAll();
        model.clear();
      }
      ASSERT_EQ(structureFault(l), "") << "after step " << step;
      ASSERT_TRUE(sameAs(l, model)) << "after step " << step;
      maxTop = std::max<int>(maxTop, l.topLevel());
      // One block for each node and one for the header, so a leaked or doubly counted node shows
      // at the step that caused it.
      ASSERT_EQ(alloc.live(), long(model.size()) + 1);  // the header block
    }
    EXPECT_GE(maxTop, 3);  // the upper levels were used
  }
  EXPECT_EQ(alloc.live(), 0);
}

TEST(SkipList, ShortListsHaveOneLevel) {
  for (uint64_t n : {0, 1}) {
    List l(n, nullptr);
    for (unsigned long k : {5ul, 1ul, 3ul, 9ul}) l.findOrInsert(k) = double(k);
    // Keys beyond the length are accepted: the length decides the number of levels and is no bound
    // on the keys.
    l.append(20, 2.0);
    EXPECT_EQ(l.maxLevels(), 1);
    EXPECT_EQ(l.topLevel(), 0);
    EXPECT_EQ(structureFault(l), "");
    EXPECT_EQ(contents(l), (std::map<unsigned long, double>{{1, 1}, {3, 3}, {5, 5}, {9, 9}, {20, 2}}));
  }
}

TEST(SkipList, AppendBuildsAFullList) {
  List l(1000, nullptr);
  for (unsigned long k = 0; k < 1000; ++k) l.append(k, k * 0.5);
  // Length 1000 gives six levels, numbered 0 to 5.
  EXPECT_LE(l.topLevel(), 5);
  // A node rises a level with probability 1/4, so about 1000 / 16 = 62 nodes should reach level 2.
  EXPECT_GE(l.topLevel(), 2);
  EXPECT_EQ(structureFault(l), "");
  for (unsigned long k = 0; k < 1000; ++k) {
    ASSERT_NE(l.find(k), nullptr) << k;
    EXPECT_EQ(l.find(k)->value, k * 0.5);
  }
  EXPECT_EQ(l.find(1000), nullptr);
  // An insertion clears the tails; the next append rebuilds them.
  l.findOrInsert(2000);
  // The cached tails serve append; an insertion elsewhere may make them wrong, so they are
  // dropped.
  EXPECT_FALSE(l.tailsValid());
  l.append(2001, 1.0);
  EXPECT_TRUE(l.tailsValid());
  EXPECT_EQ(structureFault(l), "");
  EXPECT_EQ(l.first()->key, 0u);
}

TEST(SkipList, EraseRange) {
  List l(10, nullptr);
  for (unsigned long k : {1, 3, 4, 5, 6}) l.findOrInsert(k) = double(k);
  // Both ends belong to the range: 3, 4 and 5 go.
  l.eraseRange(3, 5);
  EXPECT_EQ(contents(l), (std::map<unsigned long, double>{{1, 1}, {6, 6}}));
  l.eraseRange(7, 9);  // nothing there
  l.eraseRange(0, 0);
  EXPECT_EQ(contents(l).size(), 2u);

  List big(1000, nullptr);
  for (unsigned long k = 0; k < 1000; ++k) big.append(k, 1.0);
  // Makes sure there are upper levels to lose, or the check for level 0 afterwards would mean
  // nothing.
  ASSERT_GT(big.topLevel(), 0);
  big.eraseRange(0, 999);
  EXPECT_EQ(big.topLevel(), 0);
  EXPECT_TRUE(big.empty());
  EXPECT_EQ(structureFault(big), "");
  // The whole key range.
  for (unsigned long k = 0; k < 100; ++k) big.findOrInsert(k * 7);
  // With the largest key as the upper end, a loop bound of hi + 1 would wrap to 0 and erase
  // nothing.
  big.eraseRange(0, std::numeric_limits<unsigned long>::max());
  EXPECT_TRUE(big.empty());
  EXPECT_EQ(big.topLevel(), 0);
}

TEST(SkipList, FindOrInsertAllocatesOnlyForNewKeys) {
  CountingAllocator alloc;
  List l(100, &alloc);
  // The constructor allocates the header block.
  EXPECT_EQ(alloc.mallocs, 1);
  l.findOrInsert(7) = 2.5;
  EXPECT_EQ(alloc.mallocs, 2);
  EXPECT_EQ(l.findOrInsert(7), 2.5);
  EXPECT_EQ(alloc.mallocs, 2);
  // A new key starts with the value 0.
  EXPECT_EQ(l.findOrInsert(8), 0.0);
  EXPECT_EQ(alloc.mallocs, 3);
}

TEST(SkipList, FailedAllocationLeavesTheListUnchanged) {
  CountingAllocator alloc;
  List l(100, &alloc);
  for (unsigned long k = 0; k < 50; ++k) l.findOrInsert(k * 2) = 1.0;
  auto before = contents(l);
  // The next allocation fails from here on, until -1 switches this off again.
  alloc.failAfter = 0;
  EXPECT_THROW(l.findOrInsert(1), std::bad_alloc);
  EXPECT_THROW(l.append(500, 1.0), std::bad_alloc);
  EXPECT_EQ(contents(l), before);
  EXPECT_EQ(structureFault(l), "");
  long live = alloc.live();
  EXPECT_THROW(List(10, &alloc), std::bad_alloc);
  // A constructor that throws must not leave a block behind, as no destructor will run for that
  // list.
  EXPECT_EQ(alloc.live(), live);
  alloc.failAfter = -1;
}

TEST(SkipList, NonFreeingAllocatorIsNeverFreedThrough) {
  CountingAllocator arena(false);
  {
    List l(1000, &arena);
    // 37 and 1000 have no common factor, so the 300 keys are all different and each needs its own
    // node.
    for (unsigned long k = 0; k < 300; ++k) l.findOrInsert((k * 37) % 1000) = 1.0;
    l.eraseRange(100, 500);
    l.removeAll();
    for (unsigned long k = 0; k < 50; ++k) l.append(k, 1.0);
    EXPECT_EQ(structureFault(l), "");
  }
  // Counted after the block, so the destructor is covered as well as eraseRange and removeAll.
  EXPECT_EQ(arena.frees, 0);
  EXPECT_GT(arena.mallocs, 300);
}

TEST(SkipList, DefaultAllocatorStaysUsable) {
  {
    List l(50, nullptr);
    EXPECT_EQ(l.allocator(), &zorvek::defaultAllocator);
    l.findOrInsert(3) = 1.0;
  }
  // The list above has been destroyed by now, and that must not have shut down the shared
  // allocator.
  void* p = zorvek::defaultAllocator.malloc(64);
  ASSERT_NE(p, nullptr);
  p = zorvek::defaultAllocator.realloc(p, 128);
  zorvek::defaultAllocator.free(p);
  EXPECT_TRUE(zorvek::defaultAllocator.canFree());
}

// Two bits per draw from rand() >> 12: one refill serves nine draws. A fresh thread
// starts with an empty cache.
TEST(SkipList, RandomBitsComeNineDrawsPerRand) {
  std::vector<unsigned> draws, expected;
  std::thread t([&] {
    std::srand(4711);
    for (int i = 0; i < 27; ++i) draws.push_back(List::rand4());
    std::srand(4711);
    for (int r = 0; r < 3; ++r) {
      // Where rand() gives 31 bits, the shift leaves 19, and nine draws of two bits use 18 of
      // them, lowest pair first.
      uint32_t word = uint32_t(std::rand()) >> 12;
      for (int i = 0; i < 9; ++i, word >>= 2) expected.push_back(word & 3u);
    }
  });
  // Both vectors are filled on the other thread and may be read only after the join.
  t.join();
  EXPECT_EQ(draws, expected);

  int counts[4] = {0, 0, 0, 0};
  for (int i = 0; i < 40000; ++i) ++counts[List::rand4()];
  // The standard deviation of each count is about 87, so 600 leaves a margin of nearly seven of
  // them.
  for (int c : counts) EXPECT_NEAR(c, 10000, 600);
}

// A node gets an extra level while rand4() draws 0, capped at maxLevels - 1 and one
// above the top level; the level choice and rand4() share the thread's cache, so
// interleaved draws continue one sequence.
TEST(SkipList, LevelsFollowTheDraws) {
  const int n = 400;
  std::vector<int> expected, got(n, -1);
  std::thread model([&] {
    std::srand(1234);
    int top = 0;
    for (int k = 0; k < n; ++k) {
      // The draw comes first in the loop condition, so a node of level n uses n + 1 draws even
      // when a cap stops it. With top at 0 the first node can reach level 1 at most.
      int level = 0;
      while (List::rand4() == 0 && level < 5 && level <= top) ++level;
      top = std::max(top, level);
      expected.push_back(level);
      if (k % 3 == 0) List::rand4();
    }
  });
  // Joined before the second thread starts, because the state behind rand() is shared by the
  // process and both runs must see the same sequence.
  model.join();
  std::thread built([&] {
    std::srand(1234);
    List l(1000, nullptr);  // six levels
    for (int k = 0; k < n; ++k) {
      l.append(k, k);
      if (k % 3 == 0) List::rand4();
    }
    // Levels are walked from the bottom up, so the last write for a key is its highest level. A
    // key missing from the list would keep its -1.
    for (int j = 0; j < l.maxLevels(); ++j)
      for (const List::Node* p = l.header()->forward()[j]; p; p = p->forward()[j]) got[p->key] = j;
  });
  built.join();
  EXPECT_EQ(got, expected);
}
