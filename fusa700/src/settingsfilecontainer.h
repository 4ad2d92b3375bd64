// Named settings trees held in memory beside settings files. A name that carries the
// marker "zvb://" (after any text, such as a folder root) addresses a tree of the
// container; any other name is a binary (".zvb") or text (".zva") settings file.
//
// The container owns every tree stored in it; one tree may be stored under several
// names and goes with the last of them. Trees read from files belong to the caller,
// who hands them back to destroy. One thread at a time.
#pragma once

#include <map>
#include <string>

namespace zorvek {

class SettingsFile;

class SettingsFileContainer {
 public:
  SettingsFileContainer() = default;
  SettingsFileContainer(const SettingsFileContainer&) = delete;
  SettingsFileContainer& operator=(const SettingsFileContainer&) = delete;
  // Removes every entry.
  ~SettingsFileContainer();

  // Container name: the part after the first marker found from the first non-blank
  // character. File: the whole name; ".zvb"/".ZVB" (longer than 3 characters) is binary,
  // ".zva"/".ZVA" text, anything else text with ".zva" appended.
  static void parseFilename(const std::string& name, bool& isContainerName, bool& isBinary,
                            std::string& resolved);

  // Container name: the stored tree (unchanged out when absent). File: a new tree in every
  // case, the caller's; true when the file was read.
  bool read(const std::string& name, SettingsFile*& tree, const std::string& prefix) const;
  bool read(const std::string& name, SettingsFile*& tree) const { return read(name, tree, std::string()); }
  // Container name: the container takes the tree. File: written from the tree, which stays
  // the caller's; the filter (full names, see selectByName) and creator apply to text
  // files only.
  bool write(const std::string& name, SettingsFile* tree, const std::string& filter, const std::string& creator);
  bool write(const std::string& name, SettingsFile* tree) { return write(name, tree, std::string(), std::string()); }
  bool isManaged(const SettingsFile* tree) const;
  // Deletes a tree the container does not hold; null is ignored.
  void destroy(SettingsFile* tree) const;
  // The settings of tree whose full dotted names begin with filter (letter case ignored;
  // an empty filter takes all), copied into out.
  static void selectByName(const SettingsFile& tree, const std::string& filter, SettingsFile& out);
  // Removes the entries whose names match the wildcard pattern.
  void rm(const std::string& pattern);
  // One line per entry (settings count in 5 columns, a blank, the name), then the totals.
  void dir(std::string& out) const;

  // Wildcard match of the whole text: "?" one character, "*" any run, "[...]" a class
  // ("^" negates, "a-z" ranges of signed characters), a backslash quotes the next
  // character. The end of the pattern also matches before a "/". Time is bounded by
  // pattern length x text length.
  static bool wildMat(const std::string& text, const std::string& pattern);
  // wildMat at some position of the text (position 0 always tried).
  static bool star(const std::string& text, const std::string& pattern);

 private:
  // Removes an entry; its tree is deleted when no other entry holds it and it is not keep.
  void erase(std::map<std::string, SettingsFile*>::iterator it, const SettingsFile* keep);

  std::map<std::string, SettingsFile*> m_trees;
};

}  // namespace zorvek
