// Settings tree: the text file (.zva).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "journaller.h"
#include "zorvek_settings.h"
#include "zorvek_text.h"

namespace zorvek {

namespace {

const char kDefaultCreator[] = "the Zorvek settings library";
const char kNotice[] = "Zorvek settings file: one setting per line, name=type:value";

bool keyMatches(const std::string& key, const std::string& filter) {
  return key.size() >= filter.size() && asciiStrNCaseCmp(key.c_str(), filter.c_str(), filter.size()) == 0;
}

// Whether text holds "=" or a line feed: one pass, names being short.
bool hasEqualsOrLineFeed(const std::string& text) {
  for (const char c : text)
    if (c == '=' || c == '\n') return true;
  return false;
}

// Whether a name prefix reads back as written: no "=" or line feed in it, and no ";"
// at its start.
bool prefixReadsBack(const std::string& prefix) { return !hasEqualsOrLineFeed(prefix) && (prefix.empty() || prefix[0] != ';'); }

// A name and value text that read back as written, the prefix being one that does: no
// "=" or line feed in the key, no ";" at the name's start, and no line feed in the
// value text before its end (trailing line feeds are dropped by the reader), no "=" as
// its first character.
bool readsBack(const std::string& prefix, const std::string& key, const std::string& text, size_t textStart) {
  if (hasEqualsOrLineFeed(key)) return false;
  if (prefix.empty() && !key.empty() && key[0] == ';') return false;
  // A value text beginning with "=" would lose it to the "==" rule of the reader.
  if (textStart < text.size() && text[textStart] == '=') return false;
  const size_t lf = text.find('\n', textStart);
  return lf == std::string::npos || text.find_first_not_of('\n', lf) == std::string::npos;
}

// A key or value text for a journal line: long ones end in "...".
std::string shortened(const std::string& text) {
  return text.size() <= 120 ? text : text.substr(0, 117) + "...";
}

bool endsWithZva(const ZvString& name) { return ZvString_endsWith(&name, ".zva", 0) != 0; }

}  // namespace

namespace {

typedef std::vector<const SettingsFile::ChildMap::value_type*> ChildList;

// The first eight bytes of a key lower-cased, first byte highest, zero from its end or
// its first NUL on: keys whose leads differ compare as CaseInsensitiveLess does.
uint64_t keyLead(const std::string& key) {
  uint64_t lead = 0;
  bool ended = false;
  for (size_t i = 0; i < 8; ++i) {
    const unsigned char c = ended || i >= key.size() ? 0 : static_cast<unsigned char>(key[i]);
    ended = ended || c == 0;
    lead = lead << 8 | static_cast<unsigned char>(asciiToLower(c));
  }
  return lead;
}

// Entries of a map in CaseInsensitiveLess order of their keys.
template <typename Entry>
void sortByKey(std::vector<const Entry*>& entries) {
  struct Keyed {
    uint64_t lead;
    const Entry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (const Entry* e : entries) keyed.push_back(Keyed{keyLead(e->first), e});
  const SettingsFile::CaseInsensitiveLess less;
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.lead != b.lead) return a.lead < b.lead;
    // The same lead: a key that ends within it equals the other.
    return (a.lead & 0xFF) != 0 && less(a.entry->first, b.entry->first);
  });
  for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].entry;
}

ChildList sortedChildren(const SettingsFile& node) {
  ChildList children;
  children.reserve(node.children().size());
  for (const auto& child : node.children()) children.push_back(&child);
  sortByKey(children);
  return children;
}

// The lines of one node's own values, sorted by key.
ZvResultValue writeValueLines(const SettingsFile& node, const std::string& filter, std::string& out,
                              const std::string& prefix, std::string* refused) {
  std::vector<const SettingsFile::ValueMap::value_type*> values;
  values.reserve(node.values().size());
  // Bucket by bucket: each bucket's first node is reached from the bucket array, so the
  // loads of the nodes overlap instead of following the list one node after the other.
  // The sort decides the order.
  const SettingsFile::ValueMap& map = node.values();
  for (size_t b = 0, buckets = map.bucket_count(); b < buckets; ++b)
    for (auto it = map.begin(b); it != map.end(b); ++it)
      if (keyMatches(it->first, filter)) values.push_back(&*it);
  sortByKey(values);
  const bool prefixFine = prefixReadsBack(prefix);
  for (const auto* value : values) {
    const size_t lineStart = out.size();
    out += prefix;
    out += value->first;
    out += '=';
    const size_t textStart = out.size();
    value->second.writeToString(out);
    if (!prefixFine || !readsBack(prefix, value->first, out, textStart)) {
      out.resize(lineStart);
      if (refused) *refused = prefix + value->first;
      JLOG(ERROR, "Setting " << prefix << value->first << " cannot be written as a text line");
      return ZV_RESULT_SETTING_REFUSED;
    }
    if (out.size() == textStart || out.back() != '\n') out += '\n';
  }
  return ZV_RESULT_OK;
}

}  // namespace

// Each node's subtrees (sorted by name, each completely) before its own values; the
// walk keeps its path on the heap.
ZvResultValue SettingsFile::writeZvaStringSubTree(const std::string& filter, std::string& out,
                                                  const std::string& prefix, std::string* refused) const {
  struct Step {
    const SettingsFile* node;
    std::string prefix;
    ChildList children;
    size_t next;
  };
  std::vector<Step> path;
  path.push_back(Step{this, prefix, sortedChildren(*this), 0});
  while (!path.empty()) {
    Step& top = path.back();
    if (top.next < top.children.size()) {
      const ChildMap::value_type* child = top.children[top.next++];
      Step down{&child->second, top.prefix + child->first + ".", sortedChildren(child->second), 0};
      path.push_back(std::move(down));
      continue;
    }
    const ZvResultValue rc = writeValueLines(*top.node, filter, out, top.prefix, refused);
    if (rc != ZV_RESULT_OK) return rc;
    path.pop_back();
  }
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::writeZvaString(const std::string& filter, std::string& out, const std::string& creator,
                                           std::string* refused) const {
  out.clear();
  out += "; ZVA file created by ";
  out += creator.empty() ? kDefaultCreator : creator;
  out += "\n; ";
  out += kNotice;
  out += '\n';
  const ZvResultValue rc = writeZvaStringSubTree(filter, out, std::string(), refused);
  if (rc != ZV_RESULT_OK) out.clear();
  return rc;
}

ZvResultValue SettingsFile::writeZva(const ZvString& filename, const std::string& filter, const std::string& creator) {
  createFolderOf(filename);
  const bool given = endsWithZva(filename);
  std::string name = filename.c_str();
  if (!given) name += ".zva";
  const bool takesName = !given && !isBound();
  if (takesName) m_filename = ZvString(name.c_str());
  std::string text;
  ZvResultValue rc = writeZvaString(filter, text, creator);
  if (rc != ZV_RESULT_OK) return rc;
  rc = replaceFileContents(name, text.data(), text.size());
  if (rc != ZV_RESULT_OK) {
    JLOG(ERROR, "Could not write " << name << ": " << rc);
    return rc;
  }
  if (takesName) setDirty(false);
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::readZvaText(const char* text, size_t length, const std::string& filter,
                                        const std::string& prefix, const char* source) {
  const char* p = text;
  const char* const end = text + length;
  std::string key, full, valueText;
  size_t lineNumber = 0;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = lf ? lf : end;
    // A line is read as a C string: a NUL ends it.
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(lineEnd - p)));
    const char* stop = nul ? nul : lineEnd;
    const char* line = p;
    p = lf ? lf + 1 : end;
    ++lineNumber;
    if (stop == line || line[0] == ';') continue;
    const char* eq = static_cast<const char*>(std::memchr(line, '=', static_cast<size_t>(stop - line)));
    if (!eq) continue;
    key.assign(line, static_cast<size_t>(eq - line));
    if (!keyMatches(key, filter)) continue;
    const char* value = eq + 1;
    if (value < stop && *value == '=') ++value;
    valueText.assign(value, static_cast<size_t>(stop - value));
    full = prefix;
    full += key;
    try {
      // A fresh value per line: a text that does not read leaves it empty rather
      // than holding the previous line's value.
      Variant v;
      // Nothing read from a letter with contents: the contents do not fit it.
      if (v.readFromString(valueText.c_str(), false) == 0 && valueText.size() > 1)
        JLOG(ALERT, "Unreadable value on line " << lineNumber << " of " << source << " (" << shortened(key)
                                                 << "): " << shortened(valueText));
      setSetting(full, v);
    } catch (const std::exception& e) {
      JLOG(ALERT, "Skipped line " << lineNumber << " of " << source << " (" << shortened(key) << "): " << e.what());
    }
  }
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::readZvaString(const std::string& text, const std::string& filter,
                                          const std::string& prefix) {
  readZvaText(text.data(), text.size(), filter, prefix, "settings text");
  setDirty(true);
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::readZva(const ZvString& filename, const std::string& filter, const std::string& prefix) {
  const bool bound = isBound();
  const bool wasEmpty = !bound && count() == 0;
  std::string name = filename.c_str();
  if (!endsWithZva(filename)) name += ".zva";
  if (!bound) m_filename = ZvString(name.c_str());
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return ZV_RESULT_CANNOT_CREATE;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  if (std::ferror(f)) JLOG(ERROR, "Read error in " << name << " after " << text.size() << " bytes");
  std::fclose(f);
  readZvaText(text.data(), text.size(), filter, prefix, name.c_str());
  setDirty(!wasEmpty);
  return ZV_RESULT_OK;
}

}  // namespace zorvek
