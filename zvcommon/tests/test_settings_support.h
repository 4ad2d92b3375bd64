// Helpers of the settings tree tests: the fixture tree and name listings.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zorvek_settings.h"

namespace settingstest {

using zorvek::SettingsFile;
using zorvek::Variant;

// Turns settings trees, journal output and byte arrays into plain strings and lists that tests can
// compare directly. Trees are compared through their sorted full names, and fill loads a fixed
// selection of settings for tests that pick or remove some of them. JournalCollector registers
// itself for its lifetime and keeps messages for searching. byteArray and bytesOf convert in both
// directions, and hex makes failures readable.
typedef std::vector<std::string> Names;

// Every full name of the tree, sorted case-insensitively.
inline Names names(const SettingsFile& tree) {
  SettingsFile::SortedMap all;
  tree.getAll(all, std::string());
  Names out;
  for (const auto& entry : all) out.push_back(entry.first);
  return out;
}

inline Names sorted(Names n) {
  SettingsFile::CaseInsensitiveLess less;
  std::sort(n.begin(), n.end(), less);
  return n;
}

// Names of all that are not in part.
inline Names complement(const Names& all, const Names& part) {
  Names out;
  for (const std::string& n : all)
    if (std::find(part.begin(), part.end(), n) == part.end()) out.push_back(n);
  return out;
}

// Works in one direction: names that exist only in after are not reported.
inline Names difference(const SettingsFile& before, const SettingsFile& after) {
  return complement(names(before), names(after));
}

// The selection fixture: gp and gpx are both settings and subtrees.
inline const std::vector<std::pair<const char*, int>>& fixtureSettings() {
  static const std::vector<std::pair<const char*, int>> settings = {
      {"gp", 1},          {"gpx", 2},       {"gp.a", 3},       {"gp.filter", 4}, {"gp.filtX", 5},
      {"gp.filtY.k", 6},  {"gp2.b", 7},     {"gp2.c.d", 8},    {"gpx.f", 9},     {"other", 10},
      {"acc.gain", 11},   {"acc.xgain", 12}, {"gain", 13},     {"gain2", 14}};
  return settings;
}

inline void fill(SettingsFile& tree) {
  for (const auto& s : fixtureSettings()) tree.setSetting(s.first, Variant(s.second));
  // Clears the flag raised by filling, so a later modified state comes from the test itself.
  tree.setDirty(false);
}

}  // namespace settingstest

#include "journaller.h"
#include "test_journal_support.h"

namespace settingstest {

using journaltest::TempDir;
using journaltest::fileExists;
using journaltest::readFile;
using journaltest::writeFile;

// Collects the journal messages of its lifetime.
class JournalCollector : public AbstractAdditionalLogger {
 public:
  JournalCollector() { Journaller::setAdditionalLogger(this); }
  ~JournalCollector() override { Journaller::setAdditionalLogger(nullptr); }
  bool wantsLevel(JournalLogLevel) override { return true; }
  void logLine(JournalLogLevel level, const char*, int32_t, const char*, const std::string& message) override {
    lines.push_back(std::make_pair(level, message));
  }
  bool contains(const std::string& piece) const {
    for (const auto& l : lines)
      if (l.second.find(piece) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<JournalLogLevel, std::string>> lines;
};

// from must not exceed the size, since the length is found by subtraction.
inline std::string bytesOf(const ZvByteArray& a, size_t from = 0) {
  return std::string(static_cast<const char*>(a.data) + from, a.size - from);
}

inline ZvByteArray byteArray(const std::string& s) {
  ZvByteArray a;
  ZvArray_resize(&a, s.size());
  // An empty array may have no data pointer to copy to.
  if (!s.empty()) std::memcpy(a.data, s.data(), s.size());
  return a;
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char piece[4];
  // unsigned char keeps bytes from 0x80 up from being sign-extended to eight digits. A blank, two
  // digits and the NUL just fill piece.
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, out.empty() ? "%02X" : " %02X", c);
    out += piece;
  }
  return out;
}

}  // namespace settingstest
