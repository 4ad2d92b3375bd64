/*
 * Turns a reply payload into the list of offered versions. The payload is deserialized into a
 * settings tree, the numbered children of "versions" are collected and sorted, and each one with a
 * readable version becomes a list element. The setting readers give an empty or false value when a
 * field is missing or does not convert, so a bad note or link does not cost the entry.
 */
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "updateversion.h"
#include "zorvek_settings.h"

namespace {

// The entry's text setting; empty when absent or not text.
QString textSetting(const zorvek::SettingsFile& entry, const char* key) {
  const zorvek::Variant value = entry.setting(key);
  if (value.empty()) return QString();
  try {
    return QString::fromStdString(value.toStdString());
  } catch (const std::exception&) {
    return QString();
  }
}

bool boolSetting(const zorvek::SettingsFile& entry, const char* key) {
  const zorvek::Variant value = entry.setting(key);
  if (value.empty()) return false;
  try {
    return value.toBool();
  } catch (const std::exception&) {
    return false;
  }
}

// The entry number of a subtree name: decimal digits only.
bool entryIndex(const char* name, long* index) {
  if (!*name) return false;
  long value = 0;
  for (const char* c = name; *c; ++c) {
    // The bound is tested before the multiplication: at most 100000000 * 10 + 9 is reached, which
    // fits a 32-bit long.
    if (*c < '0' || *c > '9' || value > 100000000) return false;
    value = value * 10 + (*c - '0');
  }
  *index = value;
  return true;
}

}  // namespace

bool decodeVersionList(const QByteArray& payload, QList<UpdateVersionInfo>* versions, QString* error) {
  versions->clear();
  zorvek::SettingsFile tree;
  ZvByteArray bytes;
  ZvArray_assign(&bytes, ZvSize(payload.size()), payload.constData());
  try {
    tree.deserialize(bytes, 0);
  } catch (const std::exception& e) {
    *error = QStringLiteral("the version list is no settings image: ") + QString::fromUtf8(e.what());
    return false;
  }
  const zorvek::SettingsFile* list = tree.findSubTree("versions");
  // A settings image without this subtree is a valid reply that offers nothing.
  if (!list) return true;

  std::vector<std::pair<long, std::string>> entries;
  for (const auto& label : list->subTrees(false)) {
    long index;
    if (entryIndex(label.c_str(), &index)) entries.emplace_back(index, label.c_str());
  }
  // Sorts by number, so entry "10" follows "2"; equal numbers such as "1" and "01" fall back to
  // the name.
  std::sort(entries.begin(), entries.end());
  for (const auto& [index, name] : entries) {
    const zorvek::SettingsFile* entry = list->findSubTree(name);
    if (!entry) continue;
    UpdateVersionInfo info;
    info.versionText = textSetting(*entry, "version");
    if (!parseVersionText(info.versionText, &info.version)) continue;
    info.beta = boolSetting(*entry, "beta");
    info.url = textSetting(*entry, "url");
    info.notes = textSetting(*entry, "notes");
    versions->append(info);
  }
  return true;
}
