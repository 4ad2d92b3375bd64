/*
 * Checks how a version is turned into text and that copies do not share their extra text. A table
 * pairs versions with expected strings: zero build and revision numbers are left out, and a
 * version with nothing set gives an empty string.
 */
#include <gtest/gtest.h>

#include "zvtypes/zvversion.h"

namespace {

ZvVersion make(int32_t a, int32_t b, int32_t c, int32_t build, int32_t rev, const char* extra) {
  ZvVersion v;
  v.major = a;
  v.minor = b;
  v.revision = c;
  v.build = build;
  v.repositoryRevision = rev;
  v.extra = extra;
  return v;
}

TEST(ZvVersion, ToStringTable) {
  struct Case {
    ZvVersion v;
    const char* text;
  } cases[] = {
      {make(0, 0, 0, 0, 0, ""), ""},
      {make(2, 0, 0, 0, 0, ""), "2.0.0"},
      {make(1, 0, 0, 4006, 95750, "built on 2019-10-11"), "1.0.0 build 4006 rev 95750 built on 2019-10-11"},
      {make(2019, 3, 2, 4006, 0, ""), "2019.3.2 build 4006"},
      {make(0, 1, 95750, 0, 0, ""), "0.1.95750"},
      {make(4, 2, 1, 0, 77, ""), "4.2.1 rev 77"},
      {make(0, 0, 0, 0, 0, "beta"), "0.0.0 beta"},
      {make(-1, 0, 0, 0, 0, ""), "-1.0.0"},
  };
  for (const Case& c : cases) {
    // The string starts non-empty so that the all-zero row proves old content is replaced, not
    // appended to or left alone.
    ZvString s("stale");
    ZvVersion_toString(&c.v, &s);
    EXPECT_STREQ(s.c_str(), c.text);
  }
}

TEST(ZvVersion, DefaultIsZeroAndCopiesIndependently) {
  ZvVersion v;
  EXPECT_EQ(v.major, 0);
  EXPECT_TRUE(v.extra.isEmpty());
  ZvVersion a = make(1, 2, 3, 0, 0, "x");
  ZvVersion b = a;
  // Changing the copy must leave the source's text as it was.
  b.extra = "y";
  EXPECT_STREQ(a.extra.c_str(), "x");
}

}  // namespace
