// The profile registry: the loaded profile tree, its index by device id and the
// profile records handed to callers.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include "filterframe.h"
#include "journaller.h"
#include "zorvek_lists.h"
#include "zorvek_variant.h"
#include "zvtypes/zvresult.h"

namespace zorvek {
namespace filterframe {

namespace {

// Copies text up to its first blank or limit characters.
void copyWord(char* out, const std::string& text, size_t limit) {
  // The buffer must hold limit + 1 bytes, because the terminator is written after up to limit
  // characters. "Walk fast" gives "Walk".
  size_t n = 0;
  while (n < limit && n < text.size() && text[n] != ' ' && text[n] != '\0') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
}

bool equalIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // The loop stops at the end of the shorter text, so this is true only when both ended together;
  // a mere prefix does not count as equal.
  return *a == *b;
}

// The device ids of a profile: a text list gives product-code ids, any other value an
// integer list of sign-extended numbers; absent, the library's default list.
std::vector<ZvDeviceId> supportedDevices(const SettingsFile& profile, const LibraryTraits& traits,
                                         const std::string& key) {
  std::vector<ZvDeviceId> ids;
  const Variant value = profile.setting("gp.supportedDevices");
  // The library's default list stands in only when the setting is absent or empty. A text list
  // whose codes are all too long returns no ids, and the profile then enters no index entry.
  if (value.empty()) {
    for (size_t i = 0; i < traits.defaultDeviceCount; ++i) ids.push_back(ZvDeviceId_make(traits.defaultDevices[i]));
    return ids;
  }
  if (value.type() == Variant::TypeLabelList) {
    const LabelList texts = value.toLabelList();
    for (const Label& text : texts) {
      const char* code = text.c_str();
      // The length limit leaves room for the terminator in productCode. One overlong code drops
      // only itself, and the rest of the list still counts.
      if (std::strlen(code) > sizeof(ZvDeviceId::productCode) - 1) {
        JLOG(ALERT, "Profile " << key << " names the device " << code << ", longer than a product code; skipped");
        continue;
      }
      ids.push_back(ZvDeviceId_make(ZvDeviceId_legacyBit(), code));
    }
    return ids;
  }
  const ZvIntArray numbers = value.toZvIntArray();
  // A negative number fills the upper 32 bits with ones: -1 becomes 0xFFFFFFFFFFFFFFFF.
  for (const int32_t n : numbers) ids.push_back(ZvDeviceId_make(static_cast<uint64_t>(static_cast<int64_t>(n))));
  return ids;
}

}  // namespace

ZvFilterProfile makeProfileRecord(const LibraryTraits& traits, int32_t type, int32_t version, const std::string& kind,
                                  const std::string& label) {
  ZvFilterProfile p;
  // Only the low eight bits of type and version survive, so 257 is stored as 1.
  p.type = static_cast<uint8_t>(type & 0xFF);
  p.version = static_cast<uint8_t>(version & 0xFF);
  copyWord(p.kind, kind, sizeof p.kind - 1);
  copyWord(p.label, label, sizeof p.label - 1);
  p.filterType = traits.recordType;
  p.filterMajor = traits.recordMajor;
  p.filterMinor = traits.recordMinor;
  return p;
}

void addToIndex(ProfileIndex& index, const ZvDeviceId& id, const ZvFilterProfile& record) {
  // The search for an equal id walks the whole index, since equality and sort order are separate
  // functions and a binary search by the order need not find the equal entry.
  for (ProfileEntry& e : index) {
    if (ZvDeviceId_equal(&e.first, &id)) {
      ZvArray_append(&e.second, &record);
      return;
    }
  }
  const auto at = std::upper_bound(index.begin(), index.end(), id, [](const ZvDeviceId& a, const ProfileEntry& e) {
    return ZvDeviceIdTotalOrder()(a, e.first);
  });
  // The insert keeps the index sorted but may move its entries, so pointers from an earlier
  // findProfiles must not be used afterwards.
  ProfileEntry& e = *index.insert(at, ProfileEntry(id, ZvFilterProfileArray()));
  ZvArray_append(&e.second, &record);
}

SettingsFile mergedUserSettings(const SettingsFile& profiles, const SettingsFile& userSettings) {
  // Works on a copy, so the overrides never reach the loaded profile tree.
  SettingsFile merged(profiles.subTree("FUSA.user"));
  SettingsFile::FlatMap overrides;
  // Flattening turns nested settings into full names, so an override replaces single settings and
  // leaves its neighbours from the profiles in place.
  userSettings.subTree("user").flattened(overrides, "");
  for (const auto& v : overrides) merged.setSetting(v.first, v.second);
  return merged;
}

const ProfileEntry* findProfiles(const ProfileIndex& index, const ZvDeviceId& device) {
  // Entries are not merged: a device contained in two of them gets only the records of the earlier
  // one.
  for (const ProfileEntry& e : index)
    if (ZvDeviceId_contains(&e.first, &device)) return &e;
  return nullptr;
}

void scanProfileRoot(const SettingsFile& tree, const LibraryTraits& traits, const char* root, ProfileIndex& index) {
  // This conversion stands outside the try below. A list that cannot be read throws to buildIndex
  // and fails the whole index, while a bad single profile is only skipped.
  const LabelList keys = tree.setting(std::string(root) + ".scenarios").toLabelList();
  for (const Label& label : keys) {
    const std::string key = label.c_str();
    // The listed key is looked up from the top of the tree, not below root.
    const SettingsFile& profile = tree.subTree(key);
    if (profile.count() == 0) continue;
    try {
      // Profiles of another filter version or type are passed over without a journal line, unlike
      // those whose values throw.
      if (profile.defaultSetting("gp.filterVersion", Variant("")).toStdString() != traits.filterVersion) continue;
      if (profile.defaultSetting("gp.filter", Variant("")).toStdString() != traits.type) continue;
      const int32_t version = profile.defaultSetting("gp.version", Variant(0)).toInt32();
      const int32_t type = profile.defaultSetting("gp.type", Variant(0)).toInt32();
      const std::string name = profile.defaultSetting("gp.scenario", Variant(key)).toStdString();
      const std::string kind = profile.defaultSetting("gp.kind", Variant("")).toStdString();
      const ZvFilterProfile record = makeProfileRecord(traits, type, version, kind, name);
      // The record and all ids are ready before the first addToIndex, so a value that cannot be
      // converted leaves no part of its profile in the index.
      const std::vector<ZvDeviceId> ids = supportedDevices(profile, traits, key);
      for (const ZvDeviceId& id : ids) addToIndex(index, id, record);
    } catch (const std::exception& e) {
      JLOG(ALERT, "Profile " << key << " skipped: " << e.what());
    }
  }
}

int32_t ProfileRegistry::loadFilterProfiles_impl(SettingsFile& tree, const ZvString& path) {
  // Exceptions become result codes here. The tree may already be partly filled by then, which is
  // why loadFilterProfiles hands in a fresh one.
  try {
    if (path.isEmpty()) {
      ZvByteArray image;
      ZvArray_resize(&image, static_cast<ZvSize>(builtInImageSize()));
      std::memcpy(image.data, builtInImage(), builtInImageSize());
      return tree.deserialize(image, 0) ? ZV_RESULT_OK : ZV_RESULT_CANNOT_CREATE;
    }
    return tree.import(path, std::string());
  } catch (const std::exception& e) {
    JLOG(ERROR, "Could not read profiles from " << (path.isEmpty() ? "the built-in image" : path.c_str()) << ": "
                                               << e.what());
    return path.isEmpty() ? ZV_RESULT_CANNOT_CREATE : ZV_RESULT_UNREADABLE;
  }
}

bool ProfileRegistry::buildIndex(const SettingsFile& tree, ProfileIndex& index, bool* hasList) const {
  // The index is emptied first and may be half filled when false is returned, so callers pass a
  // local one and swap it in only on success.
  index.clear();
  bool any = false;
  const ProfileScan scan = m_traits.scanProfiles ? m_traits.scanProfiles : scanProfileRoot;
  for (int r = 0; r < 2; ++r) {
    const char* root = m_traits.roots[r];
    // A second root that differs from the first only in case counts as the same root and is not
    // scanned again.
    if (!root || (r == 1 && m_traits.roots[0] && equalIgnoringCase(root, m_traits.roots[0]))) continue;
    const std::string listKey = std::string(root) + ".scenarios";
    // A missing list is no failure: with no list under either root the result is true, an empty
    // index and hasList false.
    if (!tree.hasSetting(listKey)) continue;
    any = true;
    try {
      scan(tree, m_traits, root, index);
    } catch (const std::exception& e) {
      JLOG(ERROR, "Could not read the profile list " << listKey << ": " << e.what());
      if (hasList) *hasList = any;
      return false;
    }
  }
  if (hasList) *hasList = any;
  return true;
}

int32_t ProfileRegistry::loadFilterProfiles(const ZvString& path) {
  const char* what = path.isEmpty() ? "the built-in image" : path.c_str();
  try {
    std::unique_ptr<SettingsFile> fresh(new SettingsFile);
    const int32_t rc = loadFilterProfiles_impl(*fresh, path);
    if (rc != ZV_RESULT_OK) {
      JLOG(ERROR, "Could not read profiles from " << what << " (" << rc << "); the profiles stay");
      return rc;
    }
    ProfileIndex index;
    bool hasList = false;
    // Unlike setFilterProfiles, loading also refuses a tree that has no profile list at all.
    if (!buildIndex(*fresh, index, &hasList) || !hasList) {
      JLOG(ERROR, what << " holds no readable profile list; the profiles stay");
      return ZV_RESULT_UNREADABLE;
    }
    // Nothing that can fail on reading comes after this point, so tree and index change together.
    // The old tree is deleted when fresh goes out of scope, which ends the life of references
    // obtained from tree().
    m_tree.swap(fresh);
    m_index.swap(index);
    return ZV_RESULT_OK;
  } catch (const std::exception& e) {
    JLOG(ERROR, "Could not load profiles from " << what << ": " << e.what() << "; the profiles stay");
    return ZV_RESULT_UNREADABLE;
  }
}

void ProfileRegistry::setFilterProfiles(const SettingsFile& profiles) {
  // Passing the registry's own tree returns without rebuilding the index; reindex does that.
  if (&profiles == m_tree.get()) return;
  try {
    std::unique_ptr<SettingsFile> fresh(new SettingsFile);
    profiles.copyTo(*fresh, std::string());
    ProfileIndex index;
    // With no hasList asked for, a tree without profile lists is accepted and leaves the index
    // empty.
    if (!buildIndex(*fresh, index, nullptr)) {
      JLOG(ERROR, "The profile tree cannot be indexed; the profiles stay");
      return;
    }
    m_tree.swap(fresh);
    m_index.swap(index);
  } catch (const std::exception& e) {
    JLOG(ERROR, "Could not set the profiles: " << e.what() << "; the profiles stay");
  }
}

bool ProfileRegistry::reindex() {
  ProfileIndex index;
  // Building into a local index keeps the old one intact if a scan fails halfway.
  if (!buildIndex(*m_tree, index, nullptr)) return false;
  m_index.swap(index);
  return true;
}

ZvFilterProfileArray ProfileRegistry::profilesForDevice(const ZvDeviceId& device) const {
  ZvFilterProfileArray out;
  // An unknown device gives an empty array. So does one whose first matching entry holds only
  // types above 200, since later entries are not tried.
  if (const ProfileEntry* e = findProfiles(m_index, device))
    for (const ZvFilterProfile& p : e->second)
      if (p.type <= 200) ZvArray_append(&out, &p);
  return out;
}

}  // namespace filterframe
}  // namespace zorvek
