// The container's name grammar and wildcard matchers on outside names and patterns. The
// input is pattern, a NUL, then the text (and the name). wildMat must agree with a plain
// recursive reading of the matching rules (for inputs small enough for it), star with
// wildMat tried at every start, and parseFilename with the grammar's invariants.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "settingsfilecontainer.h"

using zorvek::SettingsFileContainer;

namespace {

// One class from just after "[": the members and ranges first, then the verdict.
// 0 no match, 1 match; end is the position after "]". -1: not closed / never matches.
int refClass(const std::string& p, size_t i, signed char c, size_t& end) {
  bool negated = false;
  if (i < p.size() && p[i] == '^') {
    negated = true;
    ++i;
    if (i < p.size() && p[i] == ']') {
      end = i + 1;
      return 1;
    }
  } else if (i >= p.size() || p[i] == ']') {
    return -1;
  }
  std::vector<std::pair<signed char, signed char>> ranges;  // [lo, hi]; lo > hi matches nothing
  bool havePrevious = false;
  signed char previous = 0;
  for (; i < p.size() && p[i] != ']';) {
    if (p[i] == '-') {
      if (i + 1 >= p.size()) return -1;
      const signed char hi = static_cast<signed char>(p[i + 1]);
      ranges.emplace_back(havePrevious ? previous : static_cast<signed char>(1), havePrevious ? hi : static_cast<signed char>(0));
      previous = hi, havePrevious = true;
      i += 2;
    } else {
      previous = static_cast<signed char>(p[i]), havePrevious = true;
      ranges.emplace_back(previous, previous);
      ++i;
    }
  }
  if (i >= p.size()) return -1;
  end = i + 1;
  const bool any = std::any_of(ranges.begin(), ranges.end(),
                               [c](const std::pair<signed char, signed char>& r) { return r.first <= c && c <= r.second; });
  return any != negated ? 1 : 0;
}

// The rules read recursively, memoised on (pattern position, text position) so that
// the check stays polynomial.
struct Reference {
  const std::string& t;
  const std::string& p;
  std::vector<signed char> memo;  // -1 unknown
  Reference(const std::string& text, const std::string& pattern)
      : t(text), p(pattern), memo((text.size() + 1) * (pattern.size() + 1), -1) {}

  bool at(size_t ti, size_t pi) {
    signed char& m = memo[ti * (p.size() + 1) + pi];
    if (m < 0) m = walk(ti, pi) ? 1 : 0;
    return m == 1;
  }

  bool walk(size_t ti, size_t pi) {
    while (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        if (pi + 1 == p.size()) return true;
        if (at(ti, pi + 1)) return true;
        for (size_t i = ti + 1; i < t.size(); ++i)
          if (at(i, pi + 1)) return true;
        return false;
      }
      if (ti >= t.size()) return false;
      if (c == '?') {
        ++pi;
      } else if (c == '\\') {
        if (pi + 1 >= p.size() || p[pi + 1] != t[ti]) return false;
        pi += 2;
      } else if (c == '[') {
        size_t end = 0;
        if (refClass(p, pi + 1, static_cast<signed char>(t[ti]), end) != 1) return false;
        pi = end;
      } else {
        if (c != t[ti]) return false;
        ++pi;
      }
      ++ti;
    }
    return ti == t.size() || t[ti] == '/';
  }
};

bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string pattern = in.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);

  const bool m = SettingsFileContainer::wildMat(text, pattern);
  const bool s = SettingsFileContainer::star(text, pattern);
  if (text.size() <= 96 && pattern.size() <= 96) {
    Reference r(text, pattern);
    if (m != r.at(0, 0)) std::abort();
    bool any = false;
    size_t i = 0;
    do any = any || r.at(i, 0);
    while (++i < text.size());
    if (s != any) std::abort();
  }
  if (m && !s) std::abort();  // star tries position 0 first

  // The grammar, on the whole input as a name.
  bool container = false, binary = false;
  std::string resolved;
  SettingsFileContainer::parseFilename(in, container, binary, resolved);
  const size_t marker = in.find("zvb://");
  if (container != (marker != std::string::npos)) std::abort();
  if (container) {
    if (binary || resolved != in.substr(marker + 6)) std::abort();
  } else {
    if (resolved != in && resolved != in + ".zva") std::abort();
    if (binary != (in.size() > 3 && (endsWith(in, ".zvb") || endsWith(in, ".ZVB")))) std::abort();
    if (!binary && !endsWith(resolved, ".zva") && !endsWith(resolved, ".ZVA")) std::abort();
  }
  return 0;
}
