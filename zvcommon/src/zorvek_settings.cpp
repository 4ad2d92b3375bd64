// The settings tree: nodes, dotted-name walks, getters, setters and the modified flag.
#include "zorvek_settings.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "zorvek_path.h"
#include "zorvek_text.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

// ---- Case-insensitive keys ---------------------------------------------------------------

size_t SettingsFile::CaseInsensitiveHash::operator()(const std::string& key) const {
  // 64-bit FNV-1a over the lower-cased bytes.
  uint64_t h = 0xcbf29ce484222325ull;
  // Equal keys must hash alike, so the bytes are folded with the same asciiToLower that
  // CaseInsensitiveEqual uses: "Gain" and "gain" land in one bucket.
  for (const char c : key) {
    h ^= static_cast<unsigned char>(asciiToLower(static_cast<unsigned char>(c)));
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t>(h);
}

bool SettingsFile::CaseInsensitiveEqual::operator()(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Identical bytes skip the folding; only differing ones are lower-cased and compared again.
    if (x != y && asciiToLower(x) != asciiToLower(y)) return false;
  }
  return true;
}

bool SettingsFile::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return asciiStrCaseCmp(a.c_str(), b.c_str()) < 0;
}

// ---- Construction --------------------------------------------------------------------------

SettingsFile::SettingsFile()
    : m_children(new ChildMap()),
      m_parent(nullptr),
      m_autoSaveOnExit(false),
      m_modified(false),
      m_encrypted(true) {}

// Only links upward. The entry in the parent's map is made by the caller, which constructs the
// node in place inside that map.
SettingsFile::SettingsFile(SettingsFile* parent, const std::string& name) : SettingsFile() {
  m_parent = parent;
  m_name = name;
}

// The file handle is left out of the list, so the copy is unbound although it keeps the file name
// and the modified flag.
SettingsFile::SettingsFile(const SettingsFile& other)
    : m_children(new ChildMap()),
      m_values(other.m_values),
      m_parent(nullptr),
      m_name(other.m_name),
      m_filename(other.m_filename),
      m_autoSaveOnExit(other.m_autoSaveOnExit),
      m_modified(other.m_modified),
      m_encrypted(other.m_encrypted) {
  copyChildrenFrom(other);
}

SettingsFile::SettingsFile(SettingsFile&& other)
    : m_children(nullptr),
      m_parent(other.m_parent),
      m_autoSaveOnExit(other.m_autoSaveOnExit),
      m_modified(other.m_modified),
      m_encrypted(other.m_encrypted) {
  // The source's fresh map first: nothing is taken over when it cannot be made.
  ChildMap* fresh = new ChildMap();
  // From here other owns the fresh map, so its m_children stays non-null and it remains a usable
  // empty tree.
  m_children = other.m_children;
  other.m_children = fresh;
  m_values = std::move(other.m_values);
  m_name = std::move(other.m_name);
  m_filename = std::move(other.m_filename);
  m_file.handle = other.m_file.handle;
  m_file.name = std::move(other.m_file.name);
  // Only one object may hold the open handle, otherwise both would act on the same file.
  other.m_file.handle = nullptr;
  other.m_values.clear();
  other.m_parent = nullptr;
  other.m_name.clear();
  other.m_autoSaveOnExit = false;
  other.m_modified = false;
  // The children came over with their map and still name other as their parent.
  repointChildren();
}

// Node by node with the pending pairs on the heap: a copy takes no stack per level.
void SettingsFile::copyChildrenFrom(const SettingsFile& other) {
  // Raw pointers to nodes can wait here because unordered_map does not move its elements when it
  // grows.
  std::vector<std::pair<SettingsFile*, const SettingsFile*>> pending(1, std::make_pair(this, &other));
  while (!pending.empty()) {
    SettingsFile* const to = pending.back().first;
    const SettingsFile* const from = pending.back().second;
    pending.pop_back();
    for (const auto& child : *from->m_children) {
      const SettingsFile& source = child.second;
      // Constructed in place with to as its parent, so the address its own children will store is
      // already the final one.
      SettingsFile& copy = to->m_children
                               ->emplace(std::piecewise_construct, std::forward_as_tuple(child.first),
                                         std::forward_as_tuple(to, source.m_name))
                               .first->second;
      copy.m_values = source.m_values;
      copy.m_filename = source.m_filename;
      copy.m_autoSaveOnExit = source.m_autoSaveOnExit;
      copy.m_modified = source.m_modified;
      copy.m_encrypted = source.m_encrypted;
      pending.emplace_back(&copy, &source);
    }
  }
}

// Direct children are enough: deeper nodes have parents that live inside the maps, and those did
// not move.
void SettingsFile::repointChildren() {
  if (!m_children) return;
  for (auto& child : *m_children) child.second.m_parent = this;
}

// Built on first use, so it is available even to code that runs during static initialization.
const SettingsFile& emptySf() {
  static const SettingsFile empty;
  return empty;
}

// ---- Labels and walks ----------------------------------------------------------------------

namespace {

// The split of label[pos..]: head = label[pos, headEnd); the rest starts at restPos,
// or is empty when restPos is npos. A first dot that ends the label leaves the rest
// "." (restPos at that dot).
struct Split {
  size_t headEnd;
  size_t restPos;
};

// Walks call this repeatedly, feeding restPos back as pos. "gp.gain" gives {2, 3}, then {7, npos}.
// "gp." gives {2, 2}, and the lone dot then gives {2, npos}, which ends the walk with an empty
// head.
Split splitAt(const std::string& label, size_t pos) {
  const size_t n = label.size();
  if (pos >= n || (n - pos == 1 && label[pos] == '.')) return {pos, std::string::npos};
  const size_t dot = label.find('.', pos);
  if (dot == std::string::npos) return {n, std::string::npos};
  if (dot == n - 1) return {dot, dot};
  return {dot, dot + 1};
}

}  // namespace

// "gp.filter.gain" becomes ("gp", "filter.gain"), "gain" becomes ("gain", "") and "gp." becomes
// ("gp", ".").
SettingsFile::SplitLabel SettingsFile::splitLabel(const std::string& label) {
  const Split s = splitAt(label, 0);
  return SplitLabel(label.substr(0, s.headEnd),
                    s.restPos == std::string::npos ? std::string() : label.substr(s.restPos));
}

// A const method can return a mutable child because the map is held by pointer. Nothing is created
// here.
SettingsFile* SettingsFile::childOrNull(const std::string& name) const {
  auto it = m_children->find(name);
  return it == m_children->end() ? nullptr : &it->second;
}

[[noreturn]] static void tooDeep() {
  throw ZvException(ZV_RESULT_SETTING_REFUSED,
                    _xprintf_b("Setting name deeper than %d levels", 64, SettingsFile::MaxDepth), true);
}

int SettingsFile::depth() const {
  int d = 0;
  for (const SettingsFile* n = m_parent; n; n = n->m_parent) ++d;
  return d;
}

// Climbs from each node below back to this one and keeps the longest climb. The climb ends because
// every node visited has this one among its ancestors.
int SettingsFile::height() const {
  int h = 0;
  forEachNode(this, [&h, this](const SettingsFile* node) {
    int d = 0;
    for (const SettingsFile* n = node; n != this; n = n->m_parent) ++d;
    h = std::max(h, d);
    return true;
  });
  return h;
}

void SettingsFile::checkDepth(const std::string& label, size_t pos, bool valueAtEnd) const {
  // Every step down ends at a dot, or at the end of a subtree label.
  const size_t from = std::min(pos, label.size());
  const size_t dots = static_cast<size_t>(std::count(label.begin() + static_cast<std::ptrdiff_t>(from), label.end(), '.'));
  // One of the MaxDepth components belongs to the value itself, so a root has room for 255 levels
  // of subtrees.
  const int room = MaxDepth - 1 - depth();
  // Counting dots can only overestimate the steps, so most labels pass here without being split.
  if (dots + 1 <= static_cast<size_t>(room)) return;
  int steps = 0;
  // The exact count, needed because empty components make no level: "a..b" takes the same steps as
  // "a.b".
  for (;;) {
    const Split s = splitAt(label, pos);
    const bool last = s.restPos == std::string::npos;
    // The last component of a value label names a value, not a subtree, and does not count. For
    // "gp.filter.gain" that leaves two steps.
    if (s.headEnd > pos && !(last && valueAtEnd) && ++steps > room) tooDeep();
    if (last) return;
    pos = s.restPos;
  }
}

SettingsFile* SettingsFile::childCreate(const std::string& name) {
  auto it = m_children->find(name);
  if (it != m_children->end()) return &it->second;
  // The new child would sit one level below this node, and the deepest level allowed is MaxDepth -
  // 1. An existing child was returned above without this check.
  if (depth() >= MaxDepth - 1) tooDeep();
  return &m_children
              ->emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(this, name))
              .first->second;
}

// Without create nothing changes, so the const lookups use this walk too.
Variant* SettingsFile::findValueAt(const std::string& label, size_t pos, bool create) {
  // Checked before the first step, so a label that is too deep throws without leaving part of its
  // path behind.
  if (create) checkDepth(label, pos, true);
  SettingsFile* node = this;
  std::string head;
  for (;;) {
    const Split s = splitAt(label, pos);
    if (s.restPos == std::string::npos) {
      // The key is all that remains, so "gp." addresses the value "." inside gp. The clamp turns a
      // pos past the end into an empty key instead of an out_of_range exception.
      head.assign(label, pos < label.size() ? pos : label.size(), std::string::npos);
      auto it = node->m_values.find(head);
      if (it != node->m_values.end()) return &it->second;
      // Creates an empty Variant without touching the modified flag; setSetting marks the tree
      // itself. The pointer stays valid while the entry exists, even if the map grows.
      return create ? &node->m_values.emplace(head, Variant()).first->second : nullptr;
    }
    // Empty components are skipped, so "a..b" reaches the same value as "a.b".
    if (s.headEnd > pos) {
      head.assign(label, pos, s.headEnd - pos);
      node = create ? node->childCreate(head) : node->childOrNull(head);
      if (!node) return nullptr;
    }
    pos = s.restPos;
  }
}

// Const only in its signature: with create set it adds nodes below this one. The const findSubTree
// therefore passes false.
SettingsFile* SettingsFile::findSubTreeAt(const std::string& label, size_t pos, bool create) const {
  if (create) checkDepth(label, pos, false);
  SettingsFile* node = const_cast<SettingsFile*>(this);
  std::string head;
  for (;;) {
    const Split s = splitAt(label, pos);
    if (s.headEnd > pos) {
      head.assign(label, pos, s.headEnd - pos);
      SettingsFile* next = node->childOrNull(head);
      if (!next) {
        if (!create) return nullptr;
        next = node->childCreate(head);
      }
      node = next;
    }
    // An empty label, or a lone ".", takes no step and yields this node itself.
    if (s.restPos == std::string::npos) return node;
    pos = s.restPos;
  }
}

const Variant* SettingsFile::findValue(const std::string& label) const {
  // The cast is harmless because a walk without create only reads.
  return const_cast<SettingsFile*>(this)->findValueAt(label, 0, false);
}

Variant* SettingsFile::findValue(const std::string& label, bool create) { return findValueAt(label, 0, create); }

const SettingsFile* SettingsFile::findSubTree(const std::string& label) const {
  return findSubTreeAt(label, 0, false);
}

SettingsFile* SettingsFile::findSubTree(const std::string& label, bool create) {
  return findSubTreeAt(label, 0, create);
}

SettingsFile& SettingsFile::subTree(const std::string& label) {
  if (label.empty()) return *this;
  // With create set the walk either returns a node or throws, so the pointer can be dereferenced.
  return *findSubTree(label, true);
}

const SettingsFile& SettingsFile::subTree(const std::string& label) const {
  if (label.empty()) return *this;
  const SettingsFile* t = findSubTree(label);
  // An absent subtree reads as an empty one, so lookups can be chained; use hasSubTree to tell the
  // two apart.
  return t ? *t : emptySf();
}

bool SettingsFile::hasSubTree(const std::string& label, bool allowEmpty) const {
  const SettingsFile* t = findSubTree(label);
  if (!t) return false;
  // Without allowEmpty a value must exist somewhere at or below the subtree; nested subtrees that
  // hold none do not count.
  return allowEmpty || !t->empty();
}

SettingsFile& SettingsFile::root() {
  SettingsFile* n = this;
  while (n->m_parent) n = n->m_parent;
  return *n;
}

const SettingsFile& SettingsFile::root() const {
  const SettingsFile* n = this;
  while (n->m_parent) n = n->m_parent;
  return *n;
}

std::string SettingsFile::getFullName(const std::string& name) const {
  std::vector<const std::string*> parts;
  // Stops before the root, whose own name is not part of a full name. For the node filter under
  // gp, the name "gain" gives "gp.filter.gain".
  for (const SettingsFile* n = this; n->m_parent; n = n->m_parent) parts.push_back(&n->m_name);
  std::string full;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    full += **it;
    full += '.';
  }
  return full + name;
}

// ---- Getters --------------------------------------------------------------------------------

Variant SettingsFile::setting(const std::string& name) const {
  const Variant* v = findValue(name);
  // An absent setting and a stored empty value look the same here; hasSetting or getSetting
  // distinguishes them.
  return v ? *v : Variant();
}

Variant SettingsFile::setting(const char* name) const {
  // Tested first because building a std::string from a null pointer is undefined behavior.
  if (!name) throw std::logic_error("basic_string: construction from null is not valid");
  return setting(std::string(name));
}

Variant SettingsFile::setting(const std::string& prefix, const std::string& name, const Variant& defaultValue) const {
  // No dot is inserted, so a prefix that names a subtree must bring its own: "gp." with "gain".
  return defaultSetting(prefix + name, defaultValue);
}

Variant SettingsFile::defaultSetting(const std::string& name, const Variant& defaultValue) const {
  const Variant* v = findValue(name);
  return v ? *v : defaultValue;
}

// Returns the stored value itself, not a copy, so the reference must not outlive the entry.
const Variant& SettingsFile::settingRef(const std::string& name) const {
  const Variant* v = findValue(name);
  if (!v) {
    // The precision keeps an absurdly long name within the formatting bound.
    throw ZvException(ZV_RESULT_NOT_FOUND, _xprintf_b("Setting %.65000s not found", 65500, name.c_str()), false);
  }
  return *v;
}

Variant SettingsFile::settingThrow(const std::string& name) const { return settingRef(name); }

ZvResultValue SettingsFile::getSetting(const std::string& name, Variant& out) const {
  const Variant* v = findValue(name);
  if (!v) return ZV_RESULT_NOT_FOUND;
  out = *v;
  return ZV_RESULT_OK;
}

// Being a non-template overload, this is chosen over the template for std::string and converts
// with toStdString.
ZvResultValue SettingsFile::getSetting(const std::string& name, std::string& out) const {
  const Variant* v = findValue(name);
  if (!v) return ZV_RESULT_NOT_FOUND;
  out = v->toStdString();
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::getSetting(const std::string& prefix, const std::string& name, Variant& out) const {
  return getSetting(prefix + name, out);
}

ZvResultValue SettingsFile::getSetting(const char* prefix, const char* name, Variant& out) const {
  // A null prefix or name counts as empty text.
  return getSetting(std::string(prefix ? prefix : "") + (name ? name : ""), out);
}

// ---- Setters --------------------------------------------------------------------------------

void SettingsFile::setSetting(const std::string& name, const Variant& value) {
  *findValue(name, true) = value;
  // Runs after the store, so a refused name throws before the flag changes. Storing an equal value
  // marks the tree as well.
  setDirty(true);
}

void SettingsFile::setSetting(const std::string& prefix, const std::string& name, const Variant& value) {
  setSetting(prefix + name, value);
}

void SettingsFile::setSetting(const char* prefix, const char* name, const Variant& value) {
  setSetting(std::string(prefix ? prefix : "") + (name ? name : ""), value);
}

void SettingsFile::setSettingIfValid(const std::string& name, const Variant& value) {
  if (!value.empty()) setSetting(name, value);
}

SettingsFile& SettingsFile::operator<<(const std::pair<std::string, Variant>& setting) {
  setSetting(setting.first, setting.second);
  return *this;
}

// ---- Counting and listing ---------------------------------------------------------------------

size_t SettingsFile::count() const {
  size_t n = 0;
  forEachNode(this, [&n](const SettingsFile* node) {
    n += node->m_values.size();
    return true;
  });
  return n;
}

bool SettingsFile::empty() const {
  // Stops at the first node that holds a value, which is cheaper than count() == 0. Subtrees
  // without values still leave the tree empty.
  return forEachNode(this, [](const SettingsFile* node) { return node->m_values.empty(); });
}

// Lists direct children only, by the name under which they were created. With skipEmpty, children
// with no value at any level are left out.
LabelList SettingsFile::subTrees(bool skipEmpty) const {
  LabelList list;
  for (const auto& child : *m_children)
    if (!skipEmpty || !child.second.empty()) list.append(Label(child.first.c_str()));
  return list;
}

LabelList SettingsFile::settingLabels() const {
  LabelList list;
  for (const auto& value : m_values) list.append(Label(value.first.c_str()));
  return list;
}

void SettingsFile::setDirty(bool flag) {
  if (flag) {
    // Marks the path up to the root. It can stop at a node already marked, because that node's
    // ancestors were marked along with it.
    for (SettingsFile* n = this; n && !n->m_modified; n = n->m_parent) n->m_modified = true;
    return;
  }
  // Clearing works downward only: ancestors keep their flag, since other branches may still hold
  // changes.
  if (!m_modified) return;
  // Only modified nodes can have modified nodes below them.
  std::vector<SettingsFile*> pending(1, this);
  while (!pending.empty()) {
    SettingsFile* node = pending.back();
    pending.pop_back();
    node->m_modified = false;
    for (auto& child : *node->m_children)
      if (child.second.m_modified) pending.push_back(&child.second);
  }
}

}  // namespace zorvek
