// Settings tree: operations on many settings selected by name prefix or postfix.
#include <vector>

#include "zorvek_settings.h"
#include "zorvek_text.h"

namespace zorvek {

namespace {

bool beginsWith(const std::string& name, const std::string& head) {
  return name.size() >= head.size() && asciiStrNCaseCmp(name.c_str(), head.c_str(), head.size()) == 0;
}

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
      it = values.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

void storeValue(SettingsFile& target, const std::string& key, const Variant& value) {
  *target.findValue(key, true) = value;
}

}  // namespace

bool SettingsFile::subTreeMatches(const SplitLabel& split, const std::string& name) {
  return beginsWith(name, split.first) && (split.second.empty() || name.size() == split.first.size());
}

int SettingsFile::clear(const std::string& label) {
  const SplitLabel sp = splitLabel(label);
  int n = 0;
  for (auto& child : *m_children)
    if (subTreeMatches(sp, child.first)) n += child.second.clear(sp.second);
  if (sp.second.empty()) {
    const int here = removeValues(m_values, [&](const std::string& key) { return beginsWith(key, sp.first); });
    if (here) setDirty(true);
    n += here;
  }
  return n;
}

int SettingsFile::clearExcept(const std::string& label, bool exact) {
  if (exact) {
    const Variant* kept = label.empty() ? nullptr : findValue(label);
    if (!kept) return clear(std::string());
    const Variant copy = *kept;
    const int n = clear(std::string());
    *findValue(label, true) = copy;
    setDirty(true);
    return n - 1;
  }
  const SplitLabel sp = splitLabel(label);
  int n = 0;
  for (auto& child : *m_children) {
    if (beginsWith(child.first, sp.first)) {
      if (sp.second.empty()) continue;
      if (child.first.size() == sp.first.size()) {
        n += child.second.clearExcept(sp.second, false);
        continue;
      }
    }
    n += child.second.clear(std::string());
  }
  const int here = removeValues(m_values, [&](const std::string& key) {
    return !sp.second.empty() || !beginsWith(key, sp.first);
  });
  if (here) setDirty(true);
  return n + here;
}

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

int SettingsFile::clearPostfixImpl(const std::string& postfix, bool except) {
  int n = 0;
  for (auto& child : *m_children) n += child.second.clearPostfixImpl(postfix, except);
  const std::string path = getFullName(std::string());
  const int here = removeValues(m_values, [&](const std::string& key) { return endsWith(path, key, postfix) != except; });
  if (here) setDirty(true);
  return n + here;
}

int SettingsFile::clearPostfix(const std::string& postfix) { return clearPostfixImpl(postfix, false); }

int SettingsFile::clearExceptPostfix(const std::string& postfix) { return clearPostfixImpl(postfix, true); }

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

void SettingsFile::removeEmptySubTrees() {
  for (auto it = m_children->begin(); it != m_children->end();) {
    it->second.removeEmptySubTrees();
    if (it->second.empty())
      it = m_children->erase(it);
    else
      ++it;
  }
}

void SettingsFile::copyTo(SettingsFile& target, const std::string& label) const {
  const SplitLabel sp = splitLabel(label);
  for (const auto& child : *m_children) {
    if (!subTreeMatches(sp, child.first)) continue;
    SettingsFile* t = child.first.empty() ? &target : target.childCreate(child.first);
    child.second.copyTo(*t, sp.second);
  }
  if (!sp.second.empty()) return;
  bool copied = false;
  for (const auto& value : m_values) {
    if (!beginsWith(value.first, sp.first)) continue;
    storeValue(target, value.first, value.second);
    copied = true;
  }
  if (copied) target.setDirty(true);
}

void SettingsFile::copyToExcept(SettingsFile& target, const std::string& label) const {
  const SplitLabel sp = splitLabel(label);
  for (const auto& child : *m_children) {
    SettingsFile* t = child.first.empty() ? &target : target.childCreate(child.first);
    if (beginsWith(child.first, sp.first) && (sp.second.empty() || child.first.size() == sp.first.size()))
      child.second.copyToExcept(*t, sp.second);
    else
      child.second.copyTo(*t, std::string());
  }
  bool copied = false;
  for (const auto& value : m_values) {
    if (sp.second.empty() && beginsWith(value.first, sp.first)) continue;
    storeValue(target, value.first, value.second);
    copied = true;
  }
  if (copied) target.setDirty(true);
}

void SettingsFile::copyToPostfixImpl(SettingsFile& target, const std::string& postfix) const {
  for (const auto& child : *m_children) {
    SettingsFile* t = child.first.empty() ? &target : target.childCreate(child.first);
    child.second.copyToPostfixImpl(*t, postfix);
  }
  const std::string path = getFullName(std::string());
  for (const auto& value : m_values)
    if (endsWith(path, value.first, postfix)) storeValue(target, value.first, value.second);
}

void SettingsFile::copyToPostfix(SettingsFile& target, const std::string& postfix) const {
  copyToPostfixImpl(target, postfix);
}

void SettingsFile::replacePrefix(const std::string& oldPrefix, const std::string& newPrefix) {
  SettingsFile moved;
  copyTo(moved, oldPrefix);
  clear(oldPrefix);
  moved.removeEmptySubTrees();
  FlatMap flat;
  moved.flattened(flat, std::string());
  for (const auto& entry : flat) {
    const size_t cut = oldPrefix.size() < entry.first.size() ? oldPrefix.size() : entry.first.size();
    *findValue(newPrefix + entry.first.substr(cut), true) = entry.second;
  }
  if (!flat.empty()) setDirty(true);
}

int SettingsFile::updateValuesPrefix(const std::string& label, const Variant& value) {
  const SplitLabel sp = splitLabel(label);
  int n = 0;
  for (auto& child : *m_children)
    if (subTreeMatches(sp, child.first)) n += child.second.updateValuesPrefix(sp.second, value);
  if (!sp.second.empty()) return n;
  int here = 0;
  for (auto& v : m_values) {
    if (!beginsWith(v.first, sp.first)) continue;
    v.second = value;
    ++here;
  }
  if (here) setDirty(true);
  return n + here;
}

int SettingsFile::updateValues(const std::string& label, const Variant& value) {
  if (!label.empty() && label[0] == '#') return updateValuesPostfix(label.substr(1), value);
  return updateValuesPrefix(label, value);
}

int SettingsFile::updateValuesPostfixImpl(const std::string& postfix, const Variant& value) {
  int n = 0;
  for (auto& child : *m_children) n += child.second.updateValuesPostfixImpl(postfix, value);
  const std::string path = getFullName(std::string());
  int here = 0;
  for (auto& v : m_values) {
    if (!endsWith(path, v.first, postfix)) continue;
    v.second = value;
    ++here;
  }
  if (here) setDirty(true);
  return n + here;
}

int SettingsFile::updateValuesPostfix(const std::string& postfix, const Variant& value) {
  return updateValuesPostfixImpl(postfix, value);
}

void SettingsFile::flattened(FlatMap& map, const std::string& prefix) const {
  for (const auto& v : m_values) map[prefix + v.first] = v.second;
  for (const auto& child : *m_children) child.second.flattened(map, prefix + child.first + ".");
}

void SettingsFile::getAll(SortedMap& map, const std::string& prefix) const {
  FlatMap flat;
  flattened(flat, prefix);
  for (auto& entry : flat) map[entry.first] = entry.second;
}

SettingsFile& SettingsFile::operator=(const SettingsFile& other) {
  if (&other == this) return *this;
  clear(std::string());
  other.copyTo(*this, std::string());
  return *this;
}

}  // namespace zorvek
