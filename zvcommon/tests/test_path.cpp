/*
 * Checks the path helpers, the bounded string and wide-character file functions, and the
 * conversion of numbers to text. Directory tests work inside a TempDir. The large number tests
 * take snprintf and strtod as the reference and draw values from generators with fixed seeds, so a
 * failure repeats. The current directory and the locale belong to the whole process, so the tests
 * that change them put them back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorvek_compat.h"
#include "zorvek_path.h"
#include "zorvek_text.h"

namespace {

// Owns a fresh directory under /tmp and removes it with its contents on destruction, also when a
// failed ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // This has to be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zvpathXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool isDir(const std::string& p) {
  struct stat st;
  // A failing stat, as for a missing path, counts as not a directory.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PathHelpers, FileAndDirectoryParts) {
  // Only the last extension is dropped, so run.log.txt becomes run.log. In ".hidden" the leading
  // dot already starts the extension, which leaves nothing, and a drive colon ends the directory
  // part just as a slash does.
  struct Row {
    const char* path;
    bool keep;
    const char* name;
  } names[] = {
      {"C:\\data\\run.log.txt", false, "run.log"}, {"C:\\data\\run.log.txt", true, "run.log.txt"},
      {"data/", false, ""},                      {".hidden", false, ""},
      {"C:run", false, "run"},                   {"", true, ""},
      {"plain", false, "plain"},                 {"a/b/c.tar.gz", true, "c.tar.gz"},
  };
  for (const Row& r : names)
    EXPECT_STREQ(zorvek::getFilenameFromPath(r.path, r.keep).c_str(), r.name) << r.path;

  // The directory part keeps its final separator, and backslashes come back as slashes. A name
  // without a directory gives the empty string.
  struct Dir {
    const char* path;
    const char* dir;
  } dirs[] = {{"a\\b\\c.txt", "a/b/"}, {"c.txt", ""}, {"C:c.txt", "C:"}, {"", ""}, {"/x", "/"}};
  for (const Dir& d : dirs) EXPECT_STREQ(zorvek::getDirectoryFromPath(d.path).c_str(), d.dir) << d.path;

  ZvString s("a\\b\\c");
  zorvek::makeSlashesConsistent(s);
  EXPECT_STREQ(s.c_str(), "a/b/c");
}

TEST(PathHelpers, CreateDirectoryAndPath) {
  TempDir t;
  const std::string abc = t.path() + "/a/b/c";
  // One call creates the missing parents a and a/b as well, unlike createDirectory further down.
  EXPECT_EQ(zorvek::createPath(abc.c_str()), 0);
  EXPECT_TRUE(isDir(t.path() + "/a/b"));
  EXPECT_TRUE(isDir(abc));
  EXPECT_EQ(zorvek::createPath(abc.c_str()), 0);  // again
  // Repeated and trailing slashes add no components, so this creates just x and x/y.
  EXPECT_EQ(zorvek::createPath(ZvString((t.path() + "//x///y/").c_str())), 0);
  EXPECT_TRUE(isDir(t.path() + "/x/y"));
  EXPECT_EQ(zorvek::createPath(""), 0);
  EXPECT_EQ(zorvek::createPath("///"), 0);

  // A plain file in the way fails at the component below it.
  const std::string file = t.path() + "/file";
  std::fclose(std::fopen(file.c_str(), "w"));
  EXPECT_EQ(zorvek::createPath((file + "/sub").c_str()), -1);

  EXPECT_EQ(zorvek::createDirectory((t.path() + "/a").c_str()), 0);  // exists
  // Only the last component is created, so a missing parent is an error.
  EXPECT_EQ(zorvek::createDirectory((t.path() + "/missing/child").c_str()), -1);
  EXPECT_EQ(zorvek::createDirectory(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(zorvek::createDirectory(""), -1);
  // Widening character by character is enough because the temporary path is plain ASCII.
  std::wstring wide(t.path().begin(), t.path().end());
  EXPECT_EQ(zorvek::createDirectory((wide + L"/w").c_str()), 0);
  EXPECT_TRUE(isDir(t.path() + "/w"));

  // The component of 4100 characters exceeds the Linux limits for a name and for a whole path.
  std::string longPath = t.path() + "/" + std::string(4100, 'x');
  EXPECT_EQ(zorvek::createPath(longPath.c_str()), -1);
}

TEST(PathHelpers, CurrentDirectory) {
  TempDir t;
  char saved[4096];
  // An ASSERT, because without the saved directory the test could not go back at its end.
  ASSERT_EQ(zorvek::getCurrentDirectory(saved, sizeof saved), 0);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  char buf[4096];
  EXPECT_EQ(zorvek::getCurrentDirectory(buf, sizeof buf), 0);
  char real[4096];
  // The current directory is reported with symbolic links resolved, so the expected path must be
  // resolved too, in case /tmp is a link.
  ASSERT_TRUE(realpath(t.path().c_str(), real));
  EXPECT_STREQ(buf, real);
  // Too small: terminated empty buffer and ERANGE.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(zorvek::getCurrentDirectory(tiny, sizeof tiny), 34);
  EXPECT_EQ(tiny[0], '\0');
  wchar_t wbuf[4096];
  EXPECT_EQ(zorvek::getCurrentDirectory(wbuf, 4096), 0);
  EXPECT_EQ(std::wstring(wbuf).size(), std::string(real).size());
  int err = -1;
  ZvString withSlash = zorvek::getCurrentDirectory(&err, true);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::string(withSlash.c_str()), std::string(real) + "/");
  // The root already ends in a slash and must not get a second one. The error pointer may be null.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_STREQ(zorvek::getCurrentDirectory(nullptr, true).c_str(), "/");
  // This must happen before t is destroyed, or the process would be left in a removed directory.
  ASSERT_EQ(::chdir(saved), 0);
}

TEST(Formatting, XprintfBounds) {
  // Four digits and the terminator need exactly 5 characters; with 4 the call throws instead of
  // cutting the text.
  EXPECT_EQ(zorvek::_xprintf_b("%d", 5, 1234), "1234");
  try {
    zorvek::_xprintf_b("%d", 4, 1234);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "Unable to fit output into buffer");
  }
  EXPECT_EQ(zorvek::_xprintf_b("Setting %s not found", 64, "a.b"), "Setting a.b not found");
}

TEST(Compat, BoundedStringFunctions) {
  char dest[10] = "keep";
  // On Linux 22 is EINVAL, for null arguments, and 34 is ERANGE, for a destination that is too
  // small. The rejected calls must leave "keep" in place.
  EXPECT_EQ(strcpy_s(nullptr, 10, "a"), 22);
  EXPECT_EQ(strcpy_s(dest, 10, nullptr), 22);
  EXPECT_EQ(strcpy_s(dest, 0, "a"), 34);
  EXPECT_EQ(strcpy_s(dest, 3, "abc"), 34);  // size == strlen
  EXPECT_STREQ(dest, "keep");
  EXPECT_EQ(strcpy_s(dest, 4, "abc"), 0);
  EXPECT_STREQ(dest, "abc");
  // Three characters held, three added and the terminator need 7, so 6 is refused and the old text
  // stays.
  EXPECT_EQ(strcat_s(dest, 6, "def"), 34);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(strcat_s(dest, 7, "def"), 0);
  EXPECT_STREQ(dest, "abcdef");
  // A count beyond the source stops at its terminator. Two lines of checks later, three characters
  // plus a terminator do not fit into 3.
  EXPECT_EQ(strncpy_s(dest, 10, "abc", 100), 0);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(strncpy_s(dest, 10, "abc", 2), 0);
  EXPECT_STREQ(dest, "ab");
  EXPECT_EQ(strncpy_s(dest, 3, "abcdef", 3), 34);
  EXPECT_EQ(strncpy_s(dest, 0, "a", 1), 34);
  char small[5];
  // The return value is the full length of 8, although only four characters and the terminator are
  // stored.
  EXPECT_EQ(sprintf_s(small, sizeof small, "%s", "truncate"), 8);
  EXPECT_STREQ(small, "trun");

  char text[] = "a,b,,c";
  char* ctx = nullptr;
  // With neither a text nor a saved position there is nothing to continue.
  EXPECT_EQ(strtok_s(nullptr, ",", &ctx), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(strtok_s(text, ",", &ctx), "a");
  EXPECT_STREQ(strtok_s(nullptr, ",", &ctx), "b");
  // The empty field between the adjacent commas is skipped, not returned as an empty token.
  EXPECT_STREQ(strtok_s(nullptr, ",", &ctx), "c");

  // A pointer that is not null to begin with shows that a failed open resets it. It is never
  // dereferenced.
  FILE* f = reinterpret_cast<FILE*>(1);
  EXPECT_NE(fopen_s(&f, "/nonexistent/x", "r"), 0);
  EXPECT_EQ(f, nullptr);
}

TEST(Compat, CharactersAndWideFiles) {
  EXPECT_EQ(compat_tolower('A'), 'a');
  EXPECT_EQ(compat_tolower(200), 200);
  EXPECT_EQ(compat_tolower(300), 95);
  EXPECT_EQ(compat_tolower(-3), -3);
  EXPECT_EQ(compat_wcsnicmp(L"ab", L"ABC", 2), 0);
  // The comparison ends at the first difference, so a count beyond both strings does no harm.
  EXPECT_EQ(compat_wcsnicmp(L"ab", L"ac", 5), -1);
  EXPECT_EQ(compat_wcsnicmp(L"ab", L"ac", 0), 0);
  // Null sorts before a string, and two nulls are equal.
  EXPECT_EQ(compat_wcsnicmp(nullptr, L"a", 1), -1);
  EXPECT_EQ(compat_wcsnicmp(nullptr, nullptr, 1), 0);
  EXPECT_EQ(compat_wcsnicmp(L"a", nullptr, 1), 1);
  EXPECT_EQ(compat_finite(std::nan("")), 0);
  EXPECT_EQ(compat_finite(HUGE_VAL), 0);
  // This is the largest finite double, the last value before infinity.
  EXPECT_EQ(compat_finite(1.7976931348623157e308), 1);
  EXPECT_EQ(IsBadWritePtr(nullptr, 4), 0);

  wchar_t* dup = compat_wcsdup(L"copy");
  EXPECT_EQ(std::wstring(dup), L"copy");
  // The caller owns the copy and releases it with free, not delete.
  std::free(dup);

  TempDir t;
  std::wstring wpath(t.path().begin(), t.path().end());
  FILE* f = compat_wfopen((wpath + L"/w.txt").c_str(), L"w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(compat_wfopen(std::wstring(4096, L'x').c_str(), L"r"), nullptr);
  EXPECT_EQ(compat_wfopen(L"x", L"rwwww"), nullptr);
  wchar_t full[4096];
  EXPECT_EQ(compat_wfullpath(full, (wpath + L"/./w.txt").c_str(), 4096), 0);
  // Only the end is compared, since the directory in front may resolve to a different path.
  EXPECT_EQ(std::wstring(full).substr(std::wstring(full).size() - 6), L"/w.txt");
  wchar_t untouched[4] = L"zz";
  EXPECT_NE(compat_wfullpath(untouched, L"/nonexistent/x", 4), 0);
  EXPECT_EQ(untouched[0], L'z');
}

TEST(NumberText, LocaleIndependent) {
  // de_DE uses a decimal comma; the helpers must not.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it returned.
  std::string saved = old ? old : "C";
  // Where the locale is not installed, the checks still run in the current one, and the test
  // reports itself as skipped at the end.
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(zorvek::formatDouble(0.1), "0.1");
  EXPECT_EQ(zorvek::parseDouble("0.25"), 0.25);
  {
    zorvek::CNumericScope scope;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 1.5);
    EXPECT_STREQ(buf, "1.50");
  }
  // %.16g is kept where it reads back, %.17g otherwise.
  EXPECT_EQ(zorvek::formatDouble(1.0), "1");
  // With 16 digits this value prints as "1", which does not read back. It therefore takes 17
  // digits, and with the decimal point 1.0000000000000004 has 18 characters.
  double x = 1.0 + 2 * 2.220446049250313e-16;
  EXPECT_EQ(zorvek::parseDouble(zorvek::formatDouble(x).c_str()), x);
  EXPECT_EQ(zorvek::formatDouble(x).size(), 18u);
  std::setlocale(LC_ALL, saved.c_str());
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 not generated";
}

// printf and strtod of the C library are the truth: "%.16g", or "%.17g" where that
// does not read back. Values of every kind: random bit patterns (subnormals, NaN,
// infinities), powers of two, short decimals, integers, values near powers of ten.
TEST(NumberText, DoubleTextIsPrintfsSixteenOrSeventeenDigits) {
  auto printfText = [](double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.16g", v);
    // NaN never equals itself, so v == v keeps it from being printed a second time.
    if (std::strtod(text, nullptr) != v && v == v) std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-4, 9.9999999999999991e-5, 1e-5, 1e15, 1e16,
                                1e17, 4503599627370496.5, 4503599627370497.0, 9007199254740993.0,
                                std::ldexp(1.0, -1074), std::ldexp(1.0, -1022), 1.7976931348623157e308,
                                0.30000000000000004, 123456789012345.67, 5e-324, 2.5, 1e23, 8.41e21};
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
  for (int i = 0; i < 60000; ++i) {
    const uint64_t bits = rng();
    double v;
    switch (i % 6) {
      case 0: std::memcpy(&v, &bits, sizeof v); break;
      case 1: v = uniform(rng); break;
      // The exponent runs from -1075 to 1024, one step past the doubles at either end, so zero and
      // infinity can occur too. Bit 40 picks the sign.
      case 2: v = std::ldexp(1.0, static_cast<int>(bits % 2100) - 1075) * ((bits >> 40 & 1) ? -1 : 1); break;
      // The shift varies the size of the integer, and the division places its decimal point up to
      // 19 digits to the left.
      case 3: v = static_cast<double>(static_cast<int64_t>(bits >> (bits % 60))) / std::pow(10.0, static_cast<int>(bits % 20)); break;
      // The top 14 bits less 8192 give at most 8192 either way, so the value stays within about
      // 8.2e-13, relatively, of a power of ten.
      case 4: v = std::pow(10.0, static_cast<int>(bits % 40) - 20) * (1 + (static_cast<double>(bits >> 50) - 8192) * 1e-16); break;
      default: {
        // Clearing the low 24 bits leaves 28 of the 52 mantissa bits.
        const uint64_t fewBits = bits & ~0xFFFFFFull;  // short mantissas
        std::memcpy(&v, &fewBits, sizeof v);
      }
    }
    values.push_back(v);
  }
  int wrong = 0;
  for (const double v : values) {
    const std::string expected = printfText(v);
    char buffer[48];
    const int n = zorvek::formatDouble(buffer, sizeof buffer, v);
    if (std::string(buffer) != expected || n != static_cast<int>(expected.size())) {
      // Only the first five mismatches are printed; the total is checked after the loop.
      if (++wrong <= 5) ADD_FAILURE() << expected << " written as " << buffer;
    }
  }
  EXPECT_EQ(wrong, 0);
  // A short buffer gets the start of the text and the full length back.
  char shortBuffer[4];
  // The full text "0.125" has 5 characters, of which three and the terminator fit.
  EXPECT_EQ(zorvek::formatDouble(shortBuffer, sizeof shortBuffer, 0.125), 5);
  EXPECT_STREQ(shortBuffer, "0.1");
}

// "%.<p>g" for p = 1..15 against printf; -1 only where it leaves the text to printf.
TEST(NumberText, GeneralFormatIsPrintfsForEveryPrecision) {
  std::mt19937_64 rng(5);
  int wrong = 0, decided = 0;
  for (int i = 0; i < 90000; ++i) {
    const uint64_t bits = rng();
    double v;
    switch (i % 5) {
      case 0: std::memcpy(&v, &bits, sizeof v); break;
      // Multiples of 0.5 produce exact rounding ties, such as 12.5 at two digits.
      case 1: v = 0.5 * static_cast<double>(bits % 2000000); break;
      case 2: v = static_cast<double>(bits % 100000000) / std::pow(10.0, static_cast<int>(bits % 12)); break;
      case 3: v = std::ldexp(1.0, static_cast<int>(bits % 300) - 150); break;
      default: v = std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
    }
    const int precision = 1 + i % 15;
    char expected[64], text[40];
    std::snprintf(expected, sizeof expected, "%.*g", precision, v);
    const int n = zorvek::formatGeneral(text, v, precision);
    // A negative result leaves the value to printf and is not compared. The lower bound on decided
    // below keeps a formatter that declines too often from passing.
    if (n < 0) continue;
    ++decided;
    if (std::string(text, static_cast<size_t>(n)) != expected && ++wrong <= 5)
      ADD_FAILURE() << "%." << precision << "g: " << expected << " written as " << std::string(text, static_cast<size_t>(n));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(decided, 85000);
  char text[40];
  // Precisions outside 1 to 15 and NaN are declined.
  EXPECT_EQ(zorvek::formatGeneral(text, 1.5, 0), -1);
  EXPECT_EQ(zorvek::formatGeneral(text, 1.5, 16), -1);
  EXPECT_EQ(zorvek::formatGeneral(text, std::nan(""), 6), -1);
}

TEST(NumberText, AsciiCaseFolding) {
  EXPECT_EQ(zorvek::asciiStrCaseCmp("GP.Filter", "gp.filter"), 0);
  // Unfolded, the byte order would put "B" (66) before "a" (97).
  EXPECT_LT(zorvek::asciiStrCaseCmp("a", "B"), 0);
  EXPECT_EQ(zorvek::asciiStrNCaseCmp("ABCx", "abcy", 3), 0);
  EXPECT_NE(zorvek::asciiStrCaseCmp("\xc4", "\xe4"), 0);  // not ASCII: no folding
  // The result must not depend on the locale; Turkish rules would give a dotless letter.
  EXPECT_EQ(zorvek::asciiLower("I"), "i");
}

}  // namespace
