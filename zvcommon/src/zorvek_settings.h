// The settings tree: named zorvek::Variant values addressed by dotted names
// ("gp.filter.gain"), compared without regard to ASCII letter case; a name keeps the
// case in which it was first created. Every node is itself a SettingsFile.
//
// Forms: the text file (.zva, one "name=value text" line per setting), the binary
// image (.zvb / .hovia, plain or scrambled with hashBuffer) and the firmware blob.
// A root may be bound to a binary file (open, create, save, close).
//
// Depth: a setting's full name has at most MaxDepth components, so no tree holds
// more than MaxDepth - 1 levels of subtrees below its root and every walk over a
// tree stays within a small, fixed stack. Creating a deeper setting or subtree
// throws ZvException 322 before anything is created; the text reader skips such a
// line, the image reader and import refuse the whole file.
//
// Saving never truncates the target in place: the new contents go to a temporary
// file in the same folder that replaces the target only when it was written
// completely; on failure the old file stays as it was and the tree stays modified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorvek_lists.h"
#include "zorvek_variant.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvfile.h"
#include "zvtypes/zvresult.h"

namespace zorvek {

// The scrambling table of binary settings images (101 entries, none zero).
enum { HashBufferSize = 101 };
extern const unsigned char hashBuffer[HashBufferSize];

class SettingsFile {
 public:
  struct CaseInsensitiveHash {
    size_t operator()(const std::string& key) const;
  };
  struct CaseInsensitiveEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  typedef std::unordered_map<std::string, SettingsFile, CaseInsensitiveHash, CaseInsensitiveEqual> ChildMap;
  typedef std::unordered_map<std::string, Variant, CaseInsensitiveHash, CaseInsensitiveEqual> ValueMap;
  typedef ValueMap FlatMap;
  typedef std::map<std::string, Variant, CaseInsensitiveLess> SortedMap;
  typedef std::pair<std::string, std::string> SplitLabel;

  // Components of a setting's full name, counted from its root.
  static constexpr int MaxDepth = 256;

  // ---- Construction ---------------------------------------------------------------------
  SettingsFile();
  SettingsFile(SettingsFile* parent, const std::string& name);
  // A root filled from a file: a name ending in ".zva" is read as text, any other is
  // opened as a binary file (and stays bound). Failures leave the tree empty.
  SettingsFile(const ZvString& filename, bool autoSaveOnExit);
  // A deep copy. The copy is a root and is not bound to the source's file.
  SettingsFile(const SettingsFile& other);
  // Takes over children, values, name, flags and the bound file; other is left an
  // empty unbound root.
  SettingsFile(SettingsFile&& other);
  // Closes the bound file first (saving when autoSaveOnExit is set and the tree is
  // modified); exceptions on the way are dropped.
  ~SettingsFile();
  // Replaces the settings by a copy of other's; parent, name, binding and flags stay.
  SettingsFile& operator=(const SettingsFile& other);

  static SplitLabel splitLabel(const std::string& label);

  // ---- Lookups ---------------------------------------------------------------------------
  const Variant* findValue(const std::string& label) const;
  Variant* findValue(const std::string& label, bool create);
  Variant* findValueRef(const std::string& label) { return findValue(label, true); }
  Variant& operator[](const std::string& label) { return *findValue(label, true); }
  const SettingsFile* findSubTree(const std::string& label) const;
  SettingsFile* findSubTree(const std::string& label, bool create);
  SettingsFile* findSubTreeRef(const std::string& label) { return findSubTree(label, true); }
  SettingsFile& subTree(const std::string& label);
  // The shared empty tree for an absent subtree.
  const SettingsFile& subTree(const std::string& label) const;
  bool hasSubTree(const std::string& label, bool allowEmpty) const;
  SettingsFile& root();
  const SettingsFile& root() const;
  SettingsFile* parent() const { return m_parent; }
  const std::string& name() const { return m_name; }
  std::string getFullName(const std::string& name) const;
  const ChildMap& children() const { return *m_children; }
  const ValueMap& values() const { return m_values; }

  // ---- Getters ---------------------------------------------------------------------------
  Variant setting(const std::string& name) const;
  Variant setting(const char* name) const;  // null throws std::logic_error
  Variant setting(const std::string& prefix, const std::string& name, const Variant& defaultValue) const;
  Variant defaultSetting(const std::string& name, const Variant& defaultValue) const;
  // Absent: ZvException 262 "Setting <name> not found".
  Variant settingThrow(const std::string& name) const;
  const Variant& settingRef(const std::string& name) const;
  // 0, or 262 with out unchanged.
  ZvResultValue getSetting(const std::string& name, Variant& out) const;
  ZvResultValue getSetting(const std::string& prefix, const std::string& name, Variant& out) const;
  ZvResultValue getSetting(const char* prefix, const char* name, Variant& out) const;
  // The same, converted to out's type (conversion failures throw).
  template <typename T>
  ZvResultValue getSetting(const std::string& name, T& out) const {
    const Variant* v = findValue(name);
    if (!v) return ZV_RESULT_NOT_FOUND;
    out = static_cast<T>(*v);
    return ZV_RESULT_OK;
  }
  ZvResultValue getSetting(const std::string& name, std::string& out) const;
  bool hasSetting(const std::string& name) const { return findValue(name) != nullptr; }
  bool hasSetting(const std::string& prefix, const std::string& name) const { return hasSetting(prefix + name); }

  // ---- Setters (each marks the tree modified) ---------------------------------------------
  void setSetting(const std::string& name, const Variant& value);
  void setSetting(const std::string& prefix, const std::string& name, const Variant& value);
  void setSetting(const char* prefix, const char* name, const Variant& value);
  void addSetting(const char* prefix, const char* name, const Variant& value) { setSetting(prefix, name, value); }
  // Stores only a non-empty value.
  void setSettingIfValid(const std::string& name, const Variant& value);
  SettingsFile& operator<<(const std::pair<std::string, Variant>& setting);

  // ---- Counting and listing --------------------------------------------------------------
  size_t count() const;
  size_t size() const { return count(); }
  bool empty() const;
  LabelList subTrees(bool skipEmpty) const;
  LabelList settingLabels() const;
  bool isModified() const { return m_modified; }
  void setDirty(bool flag);

  // ---- Selection and copying -------------------------------------------------------------
  // Prefix labels: the last component is a prefix ("gp.filt" selects gp.filter and
  // everything under gp.filtY). Postfix forms compare the end of the full name.
  int clear(const std::string& label);
  int clearExcept(const std::string& label, bool exact);
  int erase(const std::string& label);
  int clearPostfix(const std::string& postfix);
  int clearExceptPostfix(const std::string& postfix);
  // A label beginning with "#" selects by postfix.
  int clear(const char* label, bool except, bool exact);
  void removeEmptySubTrees();
  static bool subTreeMatches(const SplitLabel& split, const std::string& name);
  void copyTo(SettingsFile& target, const std::string& label) const;
  void copyToExcept(SettingsFile& target, const std::string& label) const;
  void copyToPostfix(SettingsFile& target, const std::string& postfix) const;
  void replacePrefix(const std::string& oldPrefix, const std::string& newPrefix);
  int updateValues(const std::string& label, const Variant& value);
  int updateValuesPostfix(const std::string& postfix, const Variant& value);
  void flattened(FlatMap& map, const std::string& prefix) const;
  void getAll(FlatMap& map, const std::string& prefix) const { flattened(map, prefix); }
  void getAll(SortedMap& map, const std::string& prefix) const;

  // ---- Text form (.zva) ------------------------------------------------------------------
  // The complete file text. A setting that would not read back as itself (a key with
  // "=" or a line feed or beginning with ";", a value text with a line feed before its
  // end) refuses the whole text: 322 (out empty), the full name in *refused.
  ZvResultValue writeZvaString(const std::string& filter, std::string& out, const std::string& creator,
                               std::string* refused = nullptr) const;
  ZvResultValue writeZvaStringSubTree(const std::string& filter, std::string& out, const std::string& prefix,
                                      std::string* refused = nullptr) const;
  // 0; 271 when the file cannot be created, 256 when it cannot be written completely
  // (an existing file then stays as it was), 322 for a refused setting.
  ZvResultValue writeZva(const ZvString& filename, const std::string& filter, const std::string& creator);
  // 0, or 271 when the file cannot be opened. A line whose value text cannot be read
  // is journalled (ALERT, with its line number and key) and stores what the value
  // reader left; a line whose key is deeper than MaxDepth is journalled and skipped.
  ZvResultValue readZva(const ZvString& filename, const std::string& filter, const std::string& prefix);
  ZvResultValue readZvaString(const std::string& text, const std::string& filter, const std::string& prefix);

  // ---- Binary image and firmware blob ----------------------------------------------------
  void serialize(ZvByteArray& out) const;
  int serializeSubTree(ZvByteArray& out, const std::string& prefix) const;
  void serializeSetting(const std::pair<std::string, Variant>& setting, ZvByteArray& out,
                        const std::string& prefix) const;
  // Replaces the settings by those of the image at offset and returns its length.
  // Throws ZvException 41 / 278 / 322 (a name deeper than MaxDepth) or
  // std::out_of_range on bad data; the tree is then unchanged.
  int deserialize(const ZvByteArray& in, int offset);
  int deserializeSetting(const ZvByteArray& in, int offset);
  // False when a value or subtree is longer than the 16-bit length fields allow.
  bool writeFwBlobContents(ZvByteArray& out) const;
  // 0; 271 or 256 as writeZva; 322 when writeFwBlobContents fails (no file is written
  // then).
  ZvResultValue writeFwBlob(const ZvString& filename) const;
  static uint32_t fwNameHash(const std::string& name);

  // ---- Binding -----------------------------------------------------------------------------
  // 0 (bound); 269 already bound; 262 cannot open; 270 empty file (bound, modified when
  // the tree holds settings); 278 unreadable (file closed, tree unchanged).
  ZvResultValue open(const ZvString& filename);
  ZvResultValue create(const ZvString& filename);
  // A name ending in "va" (either case) is saved as text, any other needs a binding
  // (287 otherwise). On failure the file and the modified flag stay as they were.
  ZvResultValue save();
  // Saves when autoSaveOnExit is set and the tree is modified, then unbinds and clears
  // the modified flag; a failed automatic save is journalled and keeps the flag.
  void close();
  ZvResultValue import(const ZvString& filename, const std::string& label);
  ZvResultValue getFilename(ZvString& out) const;
  void setAutoSaveOnExit(bool on) { m_autoSaveOnExit = on; }
  bool autoSaveOnExit() const { return m_autoSaveOnExit; }
  bool isEncrypted() const { return m_encrypted; }
  void setEncrypted(bool on) { m_encrypted = on; }
  bool isBound() const { return ZvFile_isOpen(&m_file) == ZV_RESULT_OK; }

  // Writes size bytes to path through a temporary file in the same folder that then
  // replaces path. 0, 271 when the temporary file cannot be made, 256 when writing,
  // flushing, closing or renaming fails (path is then untouched).
  static ZvResultValue replaceFileContents(const std::string& path, const char* data, size_t size);
  // Creates the folder of a file name (the part before the last backslash, or else
  // the last "/"), made absolute against the current directory, with its parents.
  static void createFolderOf(const ZvString& filename);

 private:
  // Calls visit(node) for root and every node below it, in no particular order, until
  // visit returns false (then false). The nodes waiting are kept on the heap.
  template <typename Node, typename Visit>
  static bool forEachNode(Node* root, Visit visit) {
    std::vector<Node*> pending(1, root);
    while (!pending.empty()) {
      Node* node = pending.back();
      pending.pop_back();
      if (!visit(node)) return false;
      for (auto& child : *node->m_children) pending.push_back(&child.second);
    }
    return true;
  }
  // Calls visit(node, path) for this node and every node below it, depth first in the
  // maps' order (a node before its subtrees), path being prefix followed by the
  // node's names below this one, each with a dot. The path walked is kept on the heap.
  template <typename Visit>
  void forEachNodeDepthFirst(const std::string& prefix, Visit visit) const {
    struct Step {
      const SettingsFile* node;
      std::string path;
      ChildMap::const_iterator next;
    };
    visit(this, prefix);
    std::vector<Step> path(1, Step{this, prefix, m_children->begin()});
    while (!path.empty()) {
      Step& top = path.back();
      if (top.next == top.node->m_children->end()) {
        path.pop_back();
        continue;
      }
      const ChildMap::value_type& child = *top.next++;
      std::string below = top.path + child.first + ".";
      visit(&child.second, below);
      path.push_back(Step{&child.second, std::move(below), child.second.m_children->begin()});
    }
  }
  // The copy walk of copyTo and copyToExcept: choose(split, childName) says whether a
  // child is skipped (0), continued with the rest of the label (1) or copied whole (2);
  // keep(split, key) whether a value of a node is copied.
  template <typename Choose, typename Keep>
  void copyWalk(SettingsFile& target, const std::string& label, Choose choose, Keep keep) const;
  SettingsFile* childOrNull(const std::string& name) const;
  SettingsFile* childCreate(const std::string& name);
  // Subtree levels above this node (0 for a root) and below it (0 without children).
  int depth() const;
  int height() const;
  // Throws 322 when label[pos..], walked from this node, would create a subtree deeper than
  // MaxDepth allows (valueAtEnd: its last component names a value).
  void checkDepth(const std::string& label, size_t pos, bool valueAtEnd) const;
  Variant* findValueAt(const std::string& label, size_t pos, bool create);
  SettingsFile* findSubTreeAt(const std::string& label, size_t pos, bool create) const;
  void repointChildren();
  void copyChildrenFrom(const SettingsFile& other);
  void adoptSettings(SettingsFile& source);
  int clearPostfixImpl(const std::string& postfix, bool except);
  int updateValuesPrefix(const std::string& label, const Variant& value);
  void copyToPostfixImpl(SettingsFile& target, const std::string& postfix) const;
  int updateValuesPostfixImpl(const std::string& postfix, const Variant& value);
  ZvResultValue readZvaText(const char* text, size_t length, const std::string& filter,
                            const std::string& prefix, const char* source);
  std::string binaryName(const ZvString& filename) const;

  ChildMap* m_children;
  ValueMap m_values;
  SettingsFile* m_parent;
  std::string m_name;
  ZvFile m_file;
  ZvString m_filename;
  bool m_autoSaveOnExit;
  bool m_modified;
  bool m_encrypted;
};

// The shared empty tree.
const SettingsFile& emptySf();

}  // namespace zorvek
