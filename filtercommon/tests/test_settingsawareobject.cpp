// Settings-aware objects: registration, zeroing, assignment between twins and the
// comparison with its messages, through records built as the filters build theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "settingsawareobject.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::SettingsAwareObject;
using zorvek::SettingsFile;
using zorvek::Variant;
using zorvek::Vector3;

namespace {

// The innermost record. x has a default that differs from its initial value, so 1.5, 0 and 9 tell
// apart an untouched, a zeroed and a defaulted member. n and q have no default and are therefore
// required when reading.
struct Inner : SettingsAwareObject {
  double x = 1.5;
  int n = 3;
  Quaternion q{0.5, 0.5, 0.5, 0.5};
  Inner() { saoInit(); }
  // The base is default constructed on purpose: the registrations refer to members, and those of o
  // must not end up in this object. saoInit() has to come before the assignment, because values
  // are copied through the registered names.
  Inner(const Inner& o) : SettingsAwareObject() {
    saoInit();
    SettingsAwareObject::operator=(o);
  }
  void saoInit() {
    addToMap("x", x, Variant(9.0));
    addToMap("n", n);
    addToMap("q", q);
  }
};

struct Middle : SettingsAwareObject {
  bool flag = true;
  Vector3 v{1, 2, 3};
  Inner b;
  Middle() { saoInit(); }
  // The sub-object copies itself with its own constructor, which makes its own registrations. This
  // level then registers its members and copies the values by name.
  Middle(const Middle& o) : SettingsAwareObject(), flag(o.flag), v(o.v), b(o.b) {
    saoInit();
    SettingsAwareObject::operator=(o);
  }
  void saoInit() {
    addToMap("flag", flag, Variant(false));
    addToMap("v", v, Variant(Vector3(0, 0, 1)));
    addSubObject("b", b);
  }
};

// Brings together the member types that can be registered, from plain integers to a 12 by 12
// matrix, with two levels of sub-objects below. The value of big needs more than 32 bits, so any
// narrowing on the way would show.
struct Top : SettingsAwareObject {
  long big = 1L << 40;
  Matrix3x3 m;
  zorvek::VectorF<4> four;
  ZvVector3 raw{7, 8, 9};
  ZvQuaternion rawQ{1, 0, 0, 0};
  zorvek::MatrixF<12, 12> cov;
  zorvek::VectorF<12> twelve;
  Middle a;
  Top() {
    m.setIdentity(2.0);
    for (int i = 0; i < 4; ++i) four[i] = i + 1;
    cov.setIdentity(0.5);
    for (int i = 0; i < 12; ++i) twelve[i] = -i;
    saoInit();
  }
  void saoInit() {
    addToMap("big", big);
    addToMap("m", m);
    addToMap("four", four);
    addToMap("raw", raw);
    addToMap("rawQ", rawQ);
    addToMap("cov", cov);
    addToMap("twelve", twelve);
    addSubObject("a", a);
  }
};

// A sub-object with its own comparison and zeroing, reached through the base.
struct Custom : SettingsAwareObject {
  int calls = 0;
  // The answer is no even for identical objects, so a parent that compared the members itself and
  // skipped this override would be noticed.
  bool isEqual(const SettingsAwareObject&, double, std::string* message) const override {
    if (message) *message = "custom says no";
    return false;
  }
  void zero() override { ++calls; }
};

}  // namespace

// Zeroing works through the registered names and goes down into sub-objects. It ignores the
// defaults: x becomes 0 and not 9. A quaternion of four zeros would not be a rotation, so w
// becomes 1.
TEST(SettingsAwareObject, ZeroReachesEveryMemberAndQuaternionsBecomeIdentity) {
  Top t;
  t.zero();
  EXPECT_EQ(t.big, 0);
  EXPECT_EQ(t.m(0, 0), 0.0);
  EXPECT_EQ(t.four[3], 0.0);
  EXPECT_EQ(t.raw[2], 0.0);
  EXPECT_EQ(t.twelve[11], 0.0);
  EXPECT_EQ(t.cov(5, 5), 0.0);
  EXPECT_FALSE(t.a.flag);
  EXPECT_EQ(t.a.v[0], 0.0);
  EXPECT_EQ(t.a.b.x, 0.0);
  EXPECT_EQ(t.a.b.n, 0);
  EXPECT_EQ(t.a.b.q.w, 1.0);
  EXPECT_EQ(t.a.b.q.x, 0.0);
  EXPECT_EQ(t.a.b.q.y, 0.0);
  EXPECT_EQ(t.a.b.q.z, 0.0);
}

TEST(SettingsAwareObject, AssignmentCopiesValuesIntoOwnMembers) {
  Top s, d;
  s.big = 5;
  s.m(1, 2) = -4.0;
  s.raw[0] = 11;
  s.a.flag = false;
  s.a.v[1] = 20;
  s.a.b.x = 0.25;
  s.a.b.q = Quaternion(0, 1, 0, 0);
  // The cast selects the assignment of the base class, which copies values by name. A plain d = s
  // would call the implicit assignment of Top instead.
  static_cast<SettingsAwareObject&>(d) = s;
  EXPECT_EQ(d.big, 5);
  EXPECT_EQ(d.m(1, 2), -4.0);
  EXPECT_EQ(d.raw[0], 11);
  EXPECT_FALSE(d.a.flag);
  EXPECT_EQ(d.a.v[1], 20);
  EXPECT_EQ(d.a.b.x, 0.25);
  EXPECT_EQ(d.a.b.q.x, 1.0);
  // The registrations still point at d's own members.
  s.a.b.x = 3.0;
  EXPECT_EQ(d.a.b.x, 0.25);
  EXPECT_TRUE(d.isEqual(d, 0.0, nullptr));
  std::string message = "kept";
  EXPECT_FALSE(d.isEqual(s, 0.0, &message));
  // The message starts with the path through the sub-objects, then gives the value of the object
  // asked and that of the argument. Searching backwards from position 0 tests for a prefix.
  EXPECT_EQ(message.rfind("a->b->Var x mismatch: 0.25 vs 3", 0), 0u) << message;
  // Self-assignment changes nothing.
  static_cast<SettingsAwareObject&>(d) = d;
  EXPECT_EQ(d.a.b.x, 0.25);

  // The copy-constructor convention gives an independent twin.
  Middle m1;
  m1.b.n = 42;
  Middle m2(m1);
  EXPECT_EQ(m2.b.n, 42);
  // Writing to the copy and finding the original unchanged shows that no member is shared between
  // the two.
  m2.b.n = 1;
  EXPECT_EQ(m1.b.n, 42);
  message = "kept";
  EXPECT_FALSE(m1.isEqual(m2, 0.0, &message));
  EXPECT_EQ(message, "b->Var n mismatch: 42 vs 1");
}

TEST(SettingsAwareObject, FirstRegistrationOfANameWins) {
  struct Twice : SettingsAwareObject {
    double first = 1.0, second = 2.0;
    Twice() {
      addToMap("value", first);
      // The name is already taken, so this call has no effect and its default is dropped with it.
      // From then on second is invisible to assignment, zeroing and comparison.
      addToMap("value", second, Variant(5.0));
    }
  };
  Twice a, b;
  b.first = 10.0;
  b.second = 20.0;
  static_cast<SettingsAwareObject&>(a) = b;
  EXPECT_EQ(a.first, 10.0);
  EXPECT_EQ(a.second, 2.0);
  a.zero();
  EXPECT_EQ(a.first, 0.0);
  EXPECT_EQ(a.second, 2.0);
  // The registered members are now both 0 while the others are 99 and 20, yet the objects count as
  // equal.
  a.second = 99.0;
  b.first = 0.0;
  EXPECT_TRUE(a.isEqual(b, 0.0, nullptr));
}

TEST(SettingsAwareObject, ComparisonMessages) {
  struct Flat : SettingsAwareObject {
    double x = 1.0;
    int i = -7;
    long j = 3;
    Inner sub;
    // The switches change the number of registered values, the number of sub-objects and one name
    // independently, so each kind of mismatch can be produced alone.
    Flat(bool withSub, bool withExtra, const char* name = "x") {
      addToMap(name, x);
      addToMap("i", i);
      if (withExtra) addToMap("j", j);
      if (withSub) addSubObject("sub", sub);
    }
  };
  std::string m;
  {
    // Both counts differ: the values are named first.
    Flat a(true, true), b(false, false);
    EXPECT_FALSE(a.isEqual(b, 0.0, &m));
    EXPECT_EQ(m, "VarMap size mismatch");
  }
  {
    Flat a(true, false), b(false, false);
    EXPECT_FALSE(a.isEqual(b, 0.0, &m));
    EXPECT_EQ(m, "SubMap size mismatch");
  }
  {
    Flat a(false, false), b(false, false, "y");
    // Both maps have two entries, so the size check passes and the comparison gets as far as
    // looking up the name.
    EXPECT_FALSE(a.isEqual(b, 0.0, &m));
    EXPECT_EQ(m, "Var x not found");
  }
  {
    Flat a(false, false), b(false, false);
    b.i = 12;  // integers in decimal
    EXPECT_FALSE(a.isEqual(b, 0.0, &m));
    EXPECT_EQ(m, "Var i mismatch: -7 vs 12");
  }
  {
    Flat a(false, false), b(false, false);
    b.x = 1.0 + 1e-9;
    // The difference of 1e-9 lies within 1e-6 but not within 1e-12. The last call also shows that
    // a null message pointer is allowed when the comparison fails.
    EXPECT_TRUE(a.isEqual(b, 1e-6, &m));
    EXPECT_EQ(m, "Var i mismatch: -7 vs 12");  // unchanged on success
    EXPECT_FALSE(a.isEqual(b, 1e-12, nullptr));
  }
  {
    struct WithSub : SettingsAwareObject {
      Inner inner;
      explicit WithSub(const char* name) { addSubObject(name, inner); }
    };
    WithSub a("s"), b("t");
    EXPECT_FALSE(a.isEqual(b, 0.0, &m));
    EXPECT_EQ(m, "Sub s not found");
  }
}

TEST(SettingsAwareObject, DefaultsAreNotComparedAndOverridesAreHonoured) {
  Inner a, b;
  // Changing one default and removing another leaves the objects equal, since only the current
  // values of the members matter.
  b.setDefault("x", Variant(123.0));
  b.setDefault("n", Variant());
  EXPECT_TRUE(a.isEqual(b, 0.0, nullptr));

  struct Holder : SettingsAwareObject {
    Custom c;
    Holder() { addSubObject("c", c); }
  };
  Holder h1, h2;
  std::string m;
  EXPECT_FALSE(h1.isEqual(h2, 0.0, &m));
  // The parent calls the override through the base type and puts the name of the sub-object in
  // front of whatever text it returned.
  EXPECT_EQ(m, "c->custom says no");
  h1.zero();
  EXPECT_EQ(h1.c.calls, 1);

  // Cleared registrations compare equal to another cleared object.
  Top t1, t2;
  t2.a.b.x = -1;
  t1.clearMap();
  t2.clearMap();
  // Without registrations there is nothing to compare, so the different x inside t2 goes
  // unnoticed.
  EXPECT_TRUE(t1.isEqual(t2, 0.0, nullptr));
}

TEST(SettingsAwareObject, LongMessagesAreCutAtTheLimit) {
  struct Big : SettingsAwareObject {
    zorvek::MatrixF<12, 12> m;
    Big(double v) {
      for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) m(i, j) = v / (i + j + 3.0);
      // The name alone is longer than the limit, so the cut falls inside it and the matrix values
      // never show up. The beginning of the message is kept.
      addToMap(std::string(70000, 'k'), m);
    }
  };
  Big a(1.0), b(2.0);
  std::string m;
  EXPECT_FALSE(a.isEqual(b, 0.0, &m));
  EXPECT_EQ(m.size(), 65499u);
  EXPECT_EQ(m.rfind("Var kkkk", 0), 0u);
}

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The code and text of the exception f throws.
template <typename F>
std::pair<int, std::string> thrown(F&& f) {
  // Code 0 and an empty text mean that f did not throw. Exceptions of other types pass through and
  // fail the test.
  try {
    f();
  } catch (const ZvException& e) {
    return {e.resultValue(), e.text()};
  }
  return {0, ""};
}

}  // namespace

TEST(SettingsAwareObjectTree, WrittenTreeSavedAsTextShowsDottedKeys) {
  Top t;
  t.a.b.x = 0.25;
  t.a.b.n = -12;
  SettingsFile tree;
  t.writeToSettingsFile(tree);
  const std::string path = testing::TempDir() + "sao_tree.zva";
  ASSERT_EQ(tree.writeZva(path.c_str(), "", "test"), 0);
  const std::string text = readFile(path);
  // The leading newline ties each key to the start of a line, so "a.b.x" cannot match inside a
  // longer key. The letter before the value gives its type; big is 2 to the power of 40 written in
  // full.
  for (const char* line : {"\na.b.x=F:0.25\n", "\na.b.n=I:-12\n", "\na.b.q=Q:", "\na.flag=B:Y\n",
                           "\na.v=V:", "\nbig=J:1099511627776\n", "\nm=M:", "\nraw=V:", "\ncov=M:"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // No default is written.
  EXPECT_EQ(text.find("=F:9"), std::string::npos);

  // Read back from the file into a twin with other contents.
  SettingsFile back;
  ASSERT_EQ(back.readZva(path.c_str(), "", ""), 0);
  Top u;
  // Clearing the twin first makes sure that equality can only come from the values in the file.
  u.zero();
  u.readFromSettingsFile(back);
  std::string message;
  EXPECT_TRUE(u.isEqual(t, 0.0, &message)) << message;
  std::remove(path.c_str());
}

TEST(SettingsAwareObjectTree, ReadsInNameOrderWithDefaultsAndThrowsForMissingNames) {
  // Inner registers n, q (no defaults) and x (default 9), visited as n, q, x.
  SettingsFile tree;
  tree.setSetting("q", zorvek::Variant(Quaternion(0, 0, 1, 0)));
  Inner in;
  // n comes first in name order and is absent, so the read stops before q, although the tree has a
  // value for it.
  const auto missing = thrown([&] { in.readFromSettingsFile(tree); });
  EXPECT_EQ(missing.first, 262);
  EXPECT_EQ(missing.second, "Setting n not found");
  EXPECT_EQ(in.q.w, 0.5);  // after the failure: untouched
  EXPECT_FALSE(in.readFromSettingsFileNoThrow(tree));

  tree.setSetting("n", zorvek::Variant(4));
  EXPECT_TRUE(in.readFromSettingsFileNoThrow(tree));
  EXPECT_EQ(in.n, 4);
  EXPECT_EQ(in.q.y, 1.0);
  EXPECT_EQ(in.x, 9.0);  // the default

  // Without its default, x is required; members before it in name order are read.
  in.setDefault("x", zorvek::Variant());
  tree.setSetting("n", zorvek::Variant(5));
  const auto noDefault = thrown([&] { in.readFromSettingsFile(tree); });
  EXPECT_EQ(noDefault.first, 262);
  EXPECT_EQ(noDefault.second, "Setting x not found");
  // The new n was stored before x failed. A failed read is not undone, so the object may be left
  // partly updated.
  EXPECT_EQ(in.n, 5);
  in.setDefault("x", zorvek::Variant(-2.0));
  in.readFromSettingsFile(tree);
  EXPECT_EQ(in.x, -2.0);
}

TEST(SettingsAwareObjectTree, MissingSubtreeTakesDefaultsOrThrows) {
  Middle m;
  m.flag = true;
  m.b.n = 8;
  SettingsFile tree;
  // The sub-object "b" has no subtree: n has no default.
  const auto r = thrown([&] { m.readFromSettingsFile(tree); });
  EXPECT_EQ(r.first, 262);
  EXPECT_EQ(r.second, "Setting n not found");
  // An object reads its own values before its sub-objects. The failure inside b therefore comes
  // after flag and v have already taken their defaults.
  EXPECT_FALSE(m.flag);  // defaults of the top level were taken first
  EXPECT_EQ(m.v[2], 1.0);
  // With the required members present, the rest come from the defaults.
  tree.setSetting("b.n", zorvek::Variant(1));
  // The dotted keys create the subtree b. It lacks just x, which has a default, so the read now
  // succeeds.
  tree.setSetting("b.q", zorvek::Variant(Quaternion(1, 0, 0, 0)));
  m.readFromSettingsFile(tree);
  EXPECT_EQ(m.b.n, 1);
  EXPECT_EQ(m.b.x, 9.0);
}

TEST(SettingsAwareObjectTree, UnconvertibleValueThrowsTheConversionFailure) {
  SettingsFile tree;
  tree.setSetting("n", zorvek::Variant(Vector3(1, 2, 3)));  // no vector becomes an int
  tree.setSetting("q", zorvek::Variant(Quaternion(1, 0, 0, 0)));
  Inner in;
  const auto r = thrown([&] { in.readFromSettingsFile(tree); });
  // A value that is present but cannot be converted has to raise the conversion error itself and
  // must not be reported as not found.
  EXPECT_EQ(r.second.rfind("Reference type mismatch, expected ", 0), 0u) << r.second;
}

// Registered names are case sensitive but keys of the tree are not. Both members are written in
// byte order to one entry, the later one wins, and on reading both receive its value 2.
TEST(SettingsAwareObjectTree, NamesDifferingOnlyInCaseShareOneTreeEntry) {
  struct Cased : SettingsAwareObject {
    double upper = 1.0, lower = 2.0;
    Cased() {
      addToMap("Gain", upper);
      addToMap("gain", lower);
    }
  };
  Cased c;
  SettingsFile tree;
  c.writeToSettingsFile(tree);
  // "gain" comes after "Gain" in byte order: its value is the one stored.
  EXPECT_EQ(tree.setting("GAIN").toZvReal(), 2.0);
  Cased d;
  d.upper = d.lower = 0.0;
  d.readFromSettingsFile(tree);
  EXPECT_EQ(d.upper, 2.0);
  EXPECT_EQ(d.lower, 2.0);
}
