// The ring: pushes up to capacity, then each push overwrites the oldest entry.
#include <gtest/gtest.h>

#include <string>

#include "zorvek_fifoqueue.h"

TEST(FifoQueueBasic, OverwritesTheOldestWhenFull) {
  zorvek::FifoQueueBasic<int> q(3);
  EXPECT_EQ(q.capacity(), 3u);
  EXPECT_EQ(q.count(), 0u);
  struct Row {
    int push;
    const char* contents;  // oldest first
  };
  // The push of 4 meets three stored entries, so 1 is dropped and the count stays at 3; index 0
  // then names 2 and both readings give "234".
  const Row rows[] = {{1, "1"}, {2, "12"}, {3, "123"}, {4, "234"}, {5, "345"}, {6, "456"}, {7, "567"}};
  for (const Row& r : rows) {
    q.push(r.push);
    std::string text;
    for (size_t i = 0; i < q.count(); ++i) text += std::to_string(q.at(i));
    EXPECT_EQ(text, r.contents);
    std::string walked;
    q.forEach([&walked](int e) { walked += std::to_string(e); });
    EXPECT_EQ(walked, r.contents);
  }
  EXPECT_TRUE(q.full());
  q.clear();
  EXPECT_EQ(q.count(), 0u);
  q.push(9);
  EXPECT_EQ(q.at(0), 9);
  // One slot is left after this, so the push of 2 replaces 1 and the count stays at 1.
  q.reset(1);
  q.push(1);
  q.push(2);
  EXPECT_EQ(q.count(), 1u);
  EXPECT_EQ(q.at(0), 2);
  zorvek::FifoQueueBasic<int> none;
  none.push(1);  // no room: nothing happens
  EXPECT_EQ(none.count(), 0u);
}
