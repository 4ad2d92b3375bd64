// Settings tree: operations on many settings selected by name prefix or postfix.
#include <vector>

#include "zorvek_settings.h"
#include "zorvek_text.h"

namespace zorvek {

namespace {

// ASCII letter case is ignored, and an empty head matches every name.
bool beginsWith(const std::string& name, const std::string& head) {
  return name.size() >= head.size() && asciiStrNCaseCmp(name.c_str(), head.c_str(), head.size()) == 0;
}

// Tests the joined name, so the postfix may reach back from the key into the prefix. With prefix
// "ab", key "Cd" and postfix "bcd", total is 4 and the comparison starts at 1: 'b' comes from the
// prefix, 'C' and 'd' from the key.
bool endsWith(const std::string& prefix, const std::string& key, const std::string& postfix) {
  const size_t total = prefix.size() + key.size();
  if (total < postfix.size()) return false;
  // Compare the tail of prefix + key without building it.
  for (size_t i = 0; i < postfix.size(); ++i) {
    const size_t at = total - postfix.size() + i;
    const char c = at < prefix.size() ? prefix[at] : key[at - prefix.size()];
    if (asciiToLower(static_cast<unsigned char>(c)) != asciiToLower(static_cast<unsigned char>(postfix[i])))
      return false;
  }
  return true;
}

// Removes the values for which select(key) holds; returns how many.
template <typename Select>
int removeValues(SettingsFile::ValueMap& values, Select select) {
  int n = 0;
  for (auto it = values.begin(); it != values.end();) {
    if (select(it->first)) {
      // erase returns the next element. Stepping an erased iterator would be invalid, so only the
      // other branch increments.
      it = values.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

// Passing true asks findValue to create the setting if it is missing, so there is a slot to assign
// to.
void storeValue(SettingsFile& target, const std::string& key, const Variant& value) {
  *target.findValue(key, true) = value;
}

}  // namespace

// While more of the label follows, the child's name must equal the first part; on the last part,
// beginning with it is enough. Split into "ab" and "c", the label matches child "AB" but not
// "abc"; "ab" with nothing after it matches both.
bool SettingsFile::subTreeMatches(const SplitLabel& split, const std::string& name) {
  return beginsWith(name, split.first) && (split.second.empty() || name.size() == split.first.size());
}

// The walks below keep the nodes still to visit, with the rest of the label for each,
// on the heap.
typedef std::vector<std::pair<SettingsFile*, std::string>> PendingNodes;

// Removes values but leaves the subtree nodes in place, and returns the number of values removed.
// Once the label is used up, matching children are queued with an empty label, which selects
// everything below them.
int SettingsFile::clear(const std::string& label) {
  int n = 0;
  PendingNodes pending(1, std::make_pair(this, label));
  while (!pending.empty()) {
    SettingsFile* const node = pending.back().first;
    const SplitLabel sp = splitLabel(pending.back().second);
    pending.pop_back();
    for (auto& child : *node->m_children)
      if (subTreeMatches(sp, child.first)) pending.emplace_back(&child.second, sp.second);
    // With label parts still to come, this node's own values lie too high in the tree to match.
    if (sp.second.empty()) {
      const int here = removeValues(node->m_values, [&](const std::string& key) { return beginsWith(key, sp.first); });
      if (here) node->setDirty(true);
      n += here;
    }
  }
  return n;
}

int SettingsFile::clearExcept(const std::string& label, bool exact) {
  if (exact) {
    const Variant* kept = label.empty() ? nullptr : findValue(label);
    // With no setting to keep, everything goes.
    if (!kept) return clear(std::string());
    // clear() destroys the value that kept points to, so it has to be copied first.
    const Variant copy = *kept;
    const int n = clear(std::string());
    *findValue(label, true) = copy;
    setDirty(true);
    // The kept setting was cleared and put back, so it is taken off the count: of 5 settings,
    // clear returns 5 and the result is 4.
    return n - 1;
  }
  int n = 0;
  PendingNodes pending(1, std::make_pair(this, label));
  while (!pending.empty()) {
    SettingsFile* const node = pending.back().first;
    const SplitLabel sp = splitLabel(pending.back().second);
    pending.pop_back();
    for (auto& child : *node->m_children) {
      if (beginsWith(child.first, sp.first)) {
        // The label ends here and the child's name begins with it, so its whole subtree is kept.
        if (sp.second.empty()) continue;
        // Only a child named exactly like this part can hold settings to keep. For "ab" followed
        // by "c", child "ab" is visited in turn, while "abc" falls through and is cleared whole.
        if (child.first.size() == sp.first.size()) {
          pending.emplace_back(&child.second, sp.second);
          continue;
        }
      }
      n += child.second.clear(std::string());
    }
    // Values go when the label continues below this node, since none of them can match it, or when
    // they do not begin with its last part.
    const int here = removeValues(node->m_values, [&](const std::string& key) {
      return !sp.second.empty() || !beginsWith(key, sp.first);
    });
    if (here) node->setDirty(true);
    n += here;
  }
  return n;
}

// Removes at most one setting, following the label down one part at a time. A missing child on the
// way gives 0, and no node is created by the search.
int SettingsFile::erase(const std::string& label) {
  SettingsFile* node = this;
  std::string rest = label;
  for (;;) {
    SplitLabel sp = splitLabel(rest);
    if (sp.second.empty()) break;
    if (sp.first.empty()) return 0;
    node = node->childOrNull(sp.first);
    if (!node) return 0;
    rest = std::move(sp.second);
  }
  if (node->m_values.erase(rest) == 0) return 0;
  node->setDirty(true);
  return 1;
}

// Comparing the match with except turns the selection round: false removes the values that match,
// true removes those that do not. The node's full name is fetched once and serves for all its
// values.
int SettingsFile::clearPostfixImpl(const std::string& postfix, bool except) {
  int n = 0;
  forEachNode(this, [&](SettingsFile* node) {
    const std::string path = node->getFullName(std::string());
    const int here =
        removeValues(node->m_values, [&](const std::string& key) { return endsWith(path, key, postfix) != except; });
    if (here) node->setDirty(true);
    n += here;
    return true;
  });
  return n;
}

int SettingsFile::clearPostfix(const std::string& postfix) { return clearPostfixImpl(postfix, false); }

int SettingsFile::clearExceptPostfix(const std::string& postfix) { return clearPostfixImpl(postfix, true); }

// A leading '#' selects by postfix, but together with exact it is merely dropped: "#ab" clears
// names ending in "ab", while "#ab" with exact erases the setting "ab". A null label clears
// everything if neither flag is set and otherwise does nothing.
int SettingsFile::clear(const char* label, bool except, bool exact) {
  if (!label) return (!except && !exact) ? clear(std::string()) : 0;
  if (label[0] == '#') {
    const std::string text(label + 1);
    if (!except) return exact ? erase(text) : clearPostfix(text);
    return exact ? clearExcept(text, true) : clearExceptPostfix(text);
  }
  const std::string text(label);
  if (!except) return exact ? erase(text) : clear(text);
  return clearExcept(text, exact);
}

// A subtree without settings goes whole; the others are cleaned in turn.
void SettingsFile::removeEmptySubTrees() {
  forEachNode(this, [](SettingsFile* node) {
    for (auto it = node->m_children->begin(); it != node->m_children->end();) {
      if (it->second.empty())
        it = node->m_children->erase(it);
      else
        ++it;
    }
    return true;
  });
}

// Each node's chosen subtrees first, then its own values (which so win over those of
// a subtree with an empty name); the walk keeps its path on the heap.
template <typename Choose, typename Keep>
void SettingsFile::copyWalk(SettingsFile& target, const std::string& label, Choose choose, Keep keep) const {
  // One level of the walk. next remembers which child comes after the one being visited, and split
  // holds the part of the label that applies at this level.
  struct Step {
    const SettingsFile* node;
    SettingsFile* target;
    SplitLabel split;
    ChildMap::const_iterator next;
  };
  std::vector<Step> path;
  path.push_back(Step{this, &target, splitLabel(label), m_children->begin()});
  while (!path.empty()) {
    Step& top = path.back();
    if (top.next != top.node->m_children->end()) {
      const ChildMap::value_type& child = *top.next++;
      // 0 skips the child, 1 enters it with the rest of the label, and 2 copies it whole.
      const int how = choose(top.split, child.first);
      if (how == 0) continue;
      // A child with an empty name shares its parent's target node. Other nodes are created before
      // it is known whether any value will be copied, so the target can gain empty ones.
      SettingsFile* t = child.first.empty() ? top.target : top.target->childCreate(child.first);
      if (how == 2) {
        // This starts a second walk, but the nesting stops there because copyTo's choice does not
        // return 2.
        child.second.copyTo(*t, std::string());
        continue;
      }
      SplitLabel split = splitLabel(top.split.second);
      // push_back may move the steps in memory, so top must not be used after it; the loop fetches
      // it afresh.
      path.push_back(Step{&child.second, t, std::move(split), child.second.m_children->begin()});
      continue;
    }
    bool copied = false;
    for (const auto& value : top.node->m_values) {
      if (!keep(top.split, value.first)) continue;
      storeValue(*top.target, value.first, value.second);
      copied = true;
    }
    if (copied) top.target->setDirty(true);
    path.pop_back();
  }
}

// Existing settings of the target are overwritten where names are equal and otherwise kept. Values
// are taken only from nodes where the label has reached its last part.
void SettingsFile::copyTo(SettingsFile& target, const std::string& label) const {
  copyWalk(
      target, label, [](const SplitLabel& sp, const std::string& name) { return subTreeMatches(sp, name) ? 1 : 0; },
      [](const SplitLabel& sp, const std::string& key) { return sp.second.empty() && beginsWith(key, sp.first); });
}

void SettingsFile::copyToExcept(SettingsFile& target, const std::string& label) const {
  copyWalk(
      target, label,
      [](const SplitLabel& sp, const std::string& name) {
        // A child that may hold excluded settings is entered, and any other is copied whole. For
        // "ab" followed by "c", child "ab" is entered and "abc" is copied.
        return beginsWith(name, sp.first) && (sp.second.empty() || name.size() == sp.first.size()) ? 1 : 2;
      },
      [](const SplitLabel& sp, const std::string& key) { return !(sp.second.empty() && beginsWith(key, sp.first)); });
}

// Subtrees first, then the node's own values, as copyTo.
void SettingsFile::copyToPostfixImpl(SettingsFile& target, const std::string& postfix) const {
  struct Step {
    const SettingsFile* node;
    SettingsFile* target;
    ChildMap::const_iterator next;
  };
  std::vector<Step> path(1, Step{this, &target, m_children->begin()});
  while (!path.empty()) {
    Step& top = path.back();
    if (top.next != top.node->m_children->end()) {
      const ChildMap::value_type& child = *top.next++;
      // Created whether or not a value below it matches, so the target can end up with empty
      // subtrees.
      SettingsFile* t = child.first.empty() ? top.target : top.target->childCreate(child.first);
      path.push_back(Step{&child.second, t, child.second.m_children->begin()});
      continue;
    }
    // The postfix may span several levels, so the source node's full name is needed.
    const std::string full = top.node->getFullName(std::string());
    for (const auto& value : top.node->m_values)
      if (endsWith(full, value.first, postfix)) storeValue(*top.target, value.first, value.second);
    path.pop_back();
  }
}

void SettingsFile::copyToPostfix(SettingsFile& target, const std::string& postfix) const {
  copyToPostfixImpl(target, postfix);
}

// The order matters: the settings are copied out, cleared, and only then stored under their new
// names. Were they stored first, changing "ab" to "abc" would have the clear remove the new names
// as well.
void SettingsFile::replacePrefix(const std::string& oldPrefix, const std::string& newPrefix) {
  SettingsFile moved;
  copyTo(moved, oldPrefix);
  clear(oldPrefix);
  moved.removeEmptySubTrees();
  FlatMap flat;
  moved.flattened(flat, std::string());
  for (const auto& entry : flat) {
    // The old prefix is cut by length because its letter case may differ: with "ab" replaced by
    // "c", "Abx" becomes "cx". The smaller length is taken because substr throws when it starts
    // past the end.
    const size_t cut = oldPrefix.size() < entry.first.size() ? oldPrefix.size() : entry.first.size();
    *findValue(newPrefix + entry.first.substr(cut), true) = entry.second;
  }
  if (!flat.empty()) setDirty(true);
}

// Selects like clear() but changes only settings that exist; none are created. The count includes
// values that were already equal.
int SettingsFile::updateValuesPrefix(const std::string& label, const Variant& value) {
  int n = 0;
  PendingNodes pending(1, std::make_pair(this, label));
  while (!pending.empty()) {
    SettingsFile* const node = pending.back().first;
    const SplitLabel sp = splitLabel(pending.back().second);
    pending.pop_back();
    for (auto& child : *node->m_children)
      if (subTreeMatches(sp, child.first)) pending.emplace_back(&child.second, sp.second);
    if (!sp.second.empty()) continue;
    int here = 0;
    for (auto& v : node->m_values) {
      if (!beginsWith(v.first, sp.first)) continue;
      v.second = value;
      ++here;
    }
    if (here) node->setDirty(true);
    n += here;
  }
  return n;
}

int SettingsFile::updateValues(const std::string& label, const Variant& value) {
  // The '#' only marks a postfix and is cut off: "#cd" updates the names ending in "cd".
  if (!label.empty() && label[0] == '#') return updateValuesPostfix(label.substr(1), value);
  return updateValuesPrefix(label, value);
}

int SettingsFile::updateValuesPostfixImpl(const std::string& postfix, const Variant& value) {
  int n = 0;
  forEachNode(this, [&](SettingsFile* node) {
    const std::string path = node->getFullName(std::string());
    int here = 0;
    for (auto& v : node->m_values) {
      if (!endsWith(path, v.first, postfix)) continue;
      v.second = value;
      ++here;
    }
    if (here) node->setDirty(true);
    n += here;
    return true;
  });
  return n;
}

int SettingsFile::updateValuesPostfix(const std::string& postfix, const Variant& value) {
  return updateValuesPostfixImpl(postfix, value);
}

void SettingsFile::flattened(FlatMap& map, const std::string& prefix) const {
  forEachNodeDepthFirst(prefix, [&map](const SettingsFile* node, const std::string& path) {
    for (const auto& v : node->m_values) map[path + v.first] = v.second;
  });
}

// The prefix is put in front of each name and does not select anything. Entries already in map
// stay unless a setting has the same name.
void SettingsFile::getAll(SortedMap& map, const std::string& prefix) const {
  FlatMap flat;
  flattened(flat, prefix);
  for (auto& entry : flat) map[entry.first] = entry.second;
}

SettingsFile& SettingsFile::operator=(const SettingsFile& other) {
  // Without this check, assigning a tree to itself would clear the source before it is copied.
  if (&other == this) return *this;
  clear(std::string());
  // Only settings are copied. The file binding and file name of this tree stay, as do its subtree
  // nodes, since clear() removes values alone.
  other.copyTo(*this, std::string());
  return *this;
}

}  // namespace zorvek
