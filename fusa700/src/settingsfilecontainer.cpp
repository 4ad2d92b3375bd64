/*
 * Stores settings trees under names and moves them to and from files. read and write both let
 * parseFilename decide between the map and a file, and between binary and text. Ownership rests on
 * isManaged, which searches the map for a pointer: code that drops a tree first changes the map,
 * then deletes the tree if no entry still holds it. wildMat selects the entries that rm removes.
 */
#include "settingsfilecontainer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zorvek_settings.h"
#include "zorvek_text.h"
#include "zvtypes/zvarray.h"

namespace zorvek {

namespace {

const char kMarker[] = "zvb://";

bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The whole file, or false when it cannot be opened or read.
bool slurp(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A binary image read into the tree; the file name is taken as it is.
bool readBinary(const std::string& path, SettingsFile& tree) {
  std::string bytes;
  if (!slurp(path, bytes)) return false;
  ZvByteArray image;
  ZvArray_resize(&image, static_cast<ZvSize>(bytes.size()));
  // The guard keeps memcpy away from the pointer of an empty image.
  if (!bytes.empty()) std::memcpy(image.begin(), bytes.data(), bytes.size());
  try {
    // A malformed image is reported by exception; it is turned into false so that read has one way
    // to fail.
    tree.deserialize(image, 0);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Both writers replace the file only once the new contents are complete.
bool writeBinary(const std::string& path, const SettingsFile& tree) {
  SettingsFile::createFolderOf(ZvString(path.c_str()));
  ZvByteArray image;
  tree.serialize(image);
  return SettingsFile::replaceFileContents(path, reinterpret_cast<const char*>(image.begin()), image.size) ==
         ZV_RESULT_OK;
}

bool writeText(const std::string& path, const SettingsFile& tree, const std::string& filter,
               const std::string& creator) {
  SettingsFile::createFolderOf(ZvString(path.c_str()));
  // The filter works on a copy, so the caller's tree keeps its other settings.
  SettingsFile selected;
  SettingsFileContainer::selectByName(tree, filter, selected);
  std::string text;
  if (selected.writeZvaString(std::string(), text, creator) != ZV_RESULT_OK) return false;
  return SettingsFile::replaceFileContents(path, text.data(), text.size()) == ZV_RESULT_OK;
}

// One class from just after its "[" against c; false when the class does not match or is
// not closed. end receives the position after the closing "]".
bool matchClass(const std::string& p, size_t pos, signed char c, size_t& end) {
  const size_t n = p.size();
  bool negated = false;
  if (pos < n && p[pos] == '^') {
    negated = true;
    ++pos;
    if (pos < n && p[pos] == ']') {  // "[^]": any one character
      end = pos + 1;
      return true;
    }
  } else if (pos >= n || p[pos] == ']') {
    return false;  // "[]" never matches
  }
  bool matched = false, havePrevious = false;
  signed char previous = 0;
  // Matching goes on after a hit because the closing bracket still has to be found.
  while (pos < n && p[pos] != ']') {
    if (p[pos] == '-') {
      if (pos + 1 >= n) return false;
      const signed char bound = static_cast<signed char>(p[pos + 1]);
      if (havePrevious && previous <= c && c <= bound) matched = true;
      // The upper bound becomes the next lower bound, so "[a-c-e]" takes a to c and then c to e.
      // Characters compare as signed, which puts bytes above 127 before the ASCII ones.
      previous = bound;
      havePrevious = true;
      pos += 2;
    } else {
      previous = static_cast<signed char>(p[pos]);
      havePrevious = true;
      if (previous == c) matched = true;
      ++pos;
    }
  }
  if (pos >= n) return false;  // not closed
  end = pos + 1;
  return matched != negated;
}

}  // namespace

// The pattern "*" matches every name, even an empty one, so each stored tree is deleted along with
// its last entry.
SettingsFileContainer::~SettingsFileContainer() { rm("*"); }

void SettingsFileContainer::parseFilename(const std::string& name, bool& isContainerName, bool& isBinary,
                                          std::string& resolved) {
  isBinary = false;
  size_t from = name.find_first_not_of(" \t");
  if (from == std::string::npos) from = 0;
  const size_t at = name.find(kMarker, from);
  if (at != std::string::npos) {
    isContainerName = true;
    resolved = name.substr(at + sizeof kMarker - 1);
    return;
  }
  isContainerName = false;
  resolved = name;
  // Only all-lower or all-upper endings count: "a.Zva" becomes "a.Zva.zva".
  if (name.size() > 3 && (endsWith(name, ".zvb") || endsWith(name, ".ZVB")))
    isBinary = true;
  else if (!endsWith(name, ".zva") && !endsWith(name, ".ZVA"))
    resolved += ".zva";
}

bool SettingsFileContainer::read(const std::string& name, SettingsFile*& tree, const std::string& prefix) const {
  bool inContainer = false, binary = false;
  std::string resolved;
  parseFilename(name, inContainer, binary, resolved);
  if (inContainer) {
    const auto it = m_trees.find(resolved);
    if (it == m_trees.end()) return false;
    // The container keeps ownership of this tree, so destroy ignores it.
    tree = it->second;
    return true;
  }
  // Allocated before the file is opened, so the caller has a tree to destroy even when the result
  // is false.
  tree = new SettingsFile();
  if (binary) return readBinary(resolved, *tree);
  std::string text;
  if (!slurp(resolved, text)) return false;
  return tree->readZvaString(text, prefix, std::string()) == ZV_RESULT_OK;
}

bool SettingsFileContainer::write(const std::string& name, SettingsFile* tree, const std::string& filter,
                                  const std::string& creator) {
  if (!tree) return false;
  bool inContainer = false, binary = false;
  std::string resolved;
  parseFilename(name, inContainer, binary, resolved);
  if (!inContainer) return binary ? writeBinary(resolved, *tree) : writeText(resolved, *tree, filter, creator);
  const auto it = m_trees.find(resolved);
  if (it == m_trees.end()) {
    // From here on the container owns the tree and the caller must not delete it.
    m_trees.emplace(resolved, tree);
    return true;
  }
  SettingsFile* old = it->second;
  it->second = tree;
  // The entry already points to the new tree, so isManaged finds old only under other names. Asked
  // before the swap, it would find this entry and old would leak.
  if (old != tree && !isManaged(old)) delete old;
  return true;
}

void SettingsFileContainer::selectByName(const SettingsFile& tree, const std::string& filter, SettingsFile& out) {
  SettingsFile::FlatMap all;
  tree.flattened(all, std::string());
  for (const auto& setting : all)
    if (setting.first.size() >= filter.size() && asciiStrNCaseCmp(setting.first.c_str(), filter.c_str(), filter.size()) == 0)
      out.setSetting(setting.first, setting.second);
}

bool SettingsFileContainer::isManaged(const SettingsFile* tree) const {
  for (const auto& entry : m_trees)
    if (entry.second == tree) return true;
  return false;
}

void SettingsFileContainer::destroy(SettingsFile* tree) const {
  if (tree && !isManaged(tree)) delete tree;
}

void SettingsFileContainer::erase(std::map<std::string, SettingsFile*>::iterator it, const SettingsFile* keep) {
  SettingsFile* tree = it->second;
  // The entry goes before isManaged is asked, otherwise it would count as a holder of its own
  // tree.
  m_trees.erase(it);
  if (tree != keep && !isManaged(tree)) delete tree;
}

// The end of a pattern also matches before a "/", so "run" removes "run/1" as well as "run".
void SettingsFileContainer::rm(const std::string& pattern) {
  for (auto it = m_trees.begin(); it != m_trees.end();) {
    // Erasing invalidates only the erased iterator of a map, so the successor is fetched
    // beforehand.
    auto next = std::next(it);
    if (wildMat(it->first, pattern)) erase(it, nullptr);
    it = next;
  }
}

void SettingsFileContainer::dir(std::string& out) const {
  std::ostringstream text;
  size_t total = 0;
  for (const auto& entry : m_trees) {
    const size_t n = entry.second->count();
    // A tree stored under two names is counted twice in the total.
    total += n;
    char count[32];
    std::snprintf(count, sizeof count, "%5zu ", n);
    text << count << entry.first << '\n';
  }
  text << total << " settings in " << m_trees.size() << " settings files\n";
  out = text.str();
}

// Iterative with one remembered star: the segments between stars match single characters
// each, so placing every segment but the last at its first fit is never worse, and the
// last star tries every remaining position. Equal to the recursive reading of the rules
// (a star's try at the end of the text can only succeed through a following star, which
// the try at an earlier position reaches as well).
bool SettingsFileContainer::wildMat(const std::string& text, const std::string& pattern) {
  const size_t tn = text.size(), pn = pattern.size();
  size_t t = 0, p = 0;
  size_t starP = std::string::npos, starT = 0;
  for (;;) {
    bool ok;
    if (p == pn) {
      if (t == tn || text[t] == '/') return true;
      ok = false;
    } else if (pattern[p] == '*') {
      while (p < pn && pattern[p] == '*') ++p;
      if (p == pn) return true;
      // Only the latest star is remembered. It starts out empty, and starT is where the text after
      // it begins.
      starP = p, starT = t;
      continue;
    } else if (t == tn) {
      ok = false;
    } else {
      size_t next = p + 1;
      switch (pattern[p]) {
        case '?': ok = true; break;
        case '\\':
          // A backslash at the end of the pattern has nothing to quote and matches nothing.
          ok = p + 1 < pn && pattern[p + 1] == text[t];
          next = p + 2;
          break;
        case '[': ok = matchClass(pattern, p + 1, static_cast<signed char>(text[t]), next); break;
        default: ok = pattern[p] == text[t]; break;
      }
      if (ok) {
        p = next;
        ++t;
        continue;
      }
    }
    if (ok) continue;
    if (starP == std::string::npos || starT >= tn) return false;
    p = starP;
    // The star takes one more character and the rest of the pattern is tried again. For "abcbd"
    // against "a*bd" the tries at 1 and 2 fail, and the one at 3 matches "bd", so the star covers
    // "bc".
    t = ++starT;
  }
}

bool SettingsFileContainer::star(const std::string& text, const std::string& pattern) {
  size_t i = 0;
  // The body runs once before the test, so an empty text is still compared with the pattern.
  do {
    if (wildMat(text.substr(i), pattern)) return true;
  } while (++i < text.size());
  return false;
}

}  // namespace zorvek
