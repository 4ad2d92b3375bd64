// The ordered clean-up registry: order by priority, ties in registration order,
// re-registration moves an entry, removal, and the registry empty after cleanup.
#include <gtest/gtest.h>

#include <string>

#include "singletoncleaner.h"

using zorvek::SingletonCleaner;

namespace {

std::string gCalls;
void fa() { gCalls += 'a'; }
void fb() { gCalls += 'b'; }
void fc() { gCalls += 'c'; }
void fd() { gCalls += 'd'; }


std::string run(std::initializer_list<const char*> steps) {
  gCalls.clear();
  for (const char* s : steps) {
    SingletonCleaner::Function f = s[1] == 'a' ? fa : s[1] == 'b' ? fb : s[1] == 'c' ? fc : fd;
    if (s[0] == '+')
      SingletonCleaner::add(f, std::stoi(s + 2));
    else
      SingletonCleaner::remove(f);
  }
  SingletonCleaner::cleanup();
  return gCalls;
}

}  // namespace

TEST(SingletonCleaner, CallsByPriorityThenRegistrationOrder) {
  struct Row {
    std::initializer_list<const char*> steps;
    const char* calls;
  };
  const Row rows[] = {
      {{"+a3", "+b1", "+c2"}, "bca"},                       // ascending priority
      {{"+a1", "+b1", "+c1"}, "abc"},                       // ties keep registration order
      {{"+a1", "+b1", "+a1"}, "ba"},                        // re-adding moves behind its equals
      {{"+a1", "+b2", "+a5"}, "ba"},                        // re-adding takes the new priority
      {{"+a1", "+b2", "-a"}, "b"},                          // removed
      {{"+a1", "-c", "-a", "-a"}, ""},                      // absent and repeated removals
      {{"+d2147483647", "+a-2147483647", "+b0"}, "abd"},    // extreme priorities
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run(r.steps), r.calls);
    EXPECT_EQ(SingletonCleaner::count(), 0);
  }
}

TEST(SingletonCleaner, CleanupEmptiesTheRegistryAndStartsAfresh) {
  gCalls.clear();
  SingletonCleaner::cleanup();  // nothing registered: nothing happens
  EXPECT_EQ(gCalls, "");
  SingletonCleaner::add(fa, 1);
  SingletonCleaner::add(nullptr, 1);
  EXPECT_EQ(SingletonCleaner::count(), 1);
  SingletonCleaner::cleanup();
  SingletonCleaner::cleanup();  // a second cleanup calls nothing again
  EXPECT_EQ(gCalls, "a");
  SingletonCleaner::add(fb, 0);
  EXPECT_EQ(SingletonCleaner::count(), 1);
  SingletonCleaner::cleanup();
  EXPECT_EQ(gCalls, "ab");
}
