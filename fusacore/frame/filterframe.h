// The frame of a filter library: the interface object behind filterInterface, the
// profile registry (loaded profile tree and its index by device id) and the library's
// journal. One piece of source in every filter library; a library adds its data and
// three hooks (LibraryTraits) and defines libraryTraits().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filterinterface.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvrecords.h"

namespace zorvek {
namespace filterframe {

// The device-to-profile index: sorted by ZvDeviceIdTotalOrder, entries found by
// ZvDeviceId_equal; each entry's records in the order they were added.
typedef std::pair<ZvDeviceId, ZvFilterProfileArray> ProfileEntry;
typedef std::vector<ProfileEntry> ProfileIndex;

class ProfileRegistry;
struct LibraryTraits;

// Makes the filter object; throws on failure (the frame turns that into null).
typedef AbstractFilter* (*FilterFactory)(const ProfileRegistry& profiles, Spex* record, int sampleRate,
                                         const ZvString& profile, const SettingsFile& userSettings,
                                         const SettingsFile& savedState);
// Adds the profiles listed under one root of the tree to the index.
typedef void (*ProfileScan)(const SettingsFile& tree, const LibraryTraits& traits, const char* root,
                            ProfileIndex& index);
// Writes one binary profile page from the loaded profile tree; 1 when a page was written,
// else 0.
typedef int (*BinaryProfileWriter)(const SettingsFile& profiles, int profileType, void* page);

struct LibraryTraits {
  const char* name;           // library name, also of the journal file
  const char* type;           // gp.filter a profile must carry
  const char* filterVersion;  // gp.filterVersion a profile must carry
  int32_t major, minor, revision;
  char recordType;  // profile record: filter type character and version
  uint8_t recordMajor, recordMinor;
  uint64_t defaultDevices[4];  // supported devices of a profile that names none
  size_t defaultDeviceCount;
  const char* roots[2];  // profile list roots ("<root>.scenarios"); the second may be null
  FilterFactory createFilter;
  ProfileScan scanProfiles;                 // null: scanProfileRoot
  BinaryProfileWriter createBinaryProfile;  // null: no pages, 0
};

// Defined by each filter library.
const LibraryTraits& libraryTraits();

// Build and repository numbers shared by the filter libraries.
enum { kBuildNumber = 4006, kRepositoryRevision = 95750 };

// "1.0.0 / 95750 build 4006".
std::string versionText(const LibraryTraits& traits);

// The standard profile scan of one root.
void scanProfileRoot(const SettingsFile& tree, const LibraryTraits& traits, const char* root, ProfileIndex& index);
// A profile record from its values: kind and label cut at the first blank and at 20
// and 40 characters.
ZvFilterProfile makeProfileRecord(const LibraryTraits& traits, int32_t type, int32_t version, const std::string& kind,
                                  const std::string& label);
// Appends the record to the entry of the id, making the entry when absent.
void addToIndex(ProfileIndex& index, const ZvDeviceId& id, const ZvFilterProfile& record);
// The first entry in index order whose id contains the device; null when none does.
const ProfileEntry* findProfiles(const ProfileIndex& index, const ZvDeviceId& device);
// The user settings a filter reads: the profile tree's "FUSA.user", each setting of the
// caller's subtree "user" replacing the one of the same name.
SettingsFile mergedUserSettings(const SettingsFile& profiles, const SettingsFile& userSettings);

// The loaded profile tree and its index.
class ProfileRegistry {
 public:
  explicit ProfileRegistry(const LibraryTraits& traits) : m_traits(traits), m_tree(new SettingsFile) {}
  ProfileRegistry(const ProfileRegistry&) = delete;
  ProfileRegistry& operator=(const ProfileRegistry&) = delete;

  const LibraryTraits& traits() const { return m_traits; }
  const SettingsFile& tree() const { return *m_tree; }
  const ProfileIndex& index() const { return m_index; }

  // Replaces tree and index by the profiles of the file (the built-in image for an
  // empty path). A file that cannot be read, or holds no profile list of the
  // library's roots, changes nothing: the reader's result code, or 278.
  int32_t loadFilterProfiles(const ZvString& path);
  // Replaces tree and index by a copy of profiles; the tree itself changes nothing,
  // and a tree that cannot be indexed leaves the old one.
  void setFilterProfiles(const SettingsFile& profiles);
  // The records of the first entry containing the device, types above 200 left out.
  ZvFilterProfileArray profilesForDevice(const ZvDeviceId& device) const;
  // Rebuilds the index from the tree; false (index unchanged) when it cannot be built.
  bool reindex();

  // Reads the profiles of a path into tree without emptying it: 0, 271 when the
  // built-in image cannot be read, or the import's result code.
  static int32_t loadFilterProfiles_impl(SettingsFile& tree, const ZvString& path);
  // The index of a tree; false when a profile list cannot be read. hasList tells
  // whether any root has a profile list.
  bool buildIndex(const SettingsFile& tree, ProfileIndex& index, bool* hasList) const;

 private:
  const LibraryTraits& m_traits;
  std::unique_ptr<SettingsFile> m_tree;
  ProfileIndex m_index;
};

// The built-in profile image, linked into every filter library.
const uint8_t* builtInImage();
size_t builtInImageSize();

// The interface object of a library. The registry is reached through the pointer,
// which the library's load routine sets.
class FrameInterface : public AbstractFilterInterface {
 public:
  FrameInterface(const LibraryTraits& traits, ProfileRegistry* const* registry);
  ~FrameInterface() override {}
  const ZvVersion& version() override;
  const ZvString& name() override;
  int32_t loadFilterProfiles(const ZvString& path) override;
  void setFilterProfiles(const SettingsFile& profiles) override;
  ZvFilterProfileArray profilesForDevice(const ZvDeviceId& device) const override;
  void setLogPath(const ZvString& folder) override;
  void setLogger(Journaller* journal) override;
  AbstractFilter* createFilter(Spex* record, int sampleRate, const ZvString& profile,
                               const SettingsFile& userSettings, const SettingsFile& savedState) const override;
  int createBinaryProfile(int profileType, void* page) const override;

 private:
  ProfileRegistry* registry() const { return m_registry ? *m_registry : nullptr; }
  const LibraryTraits& m_traits;
  ProfileRegistry* const* m_registry;
  ZvVersion m_version;  // built with the object, valid until the library is unloaded
  ZvString m_name;
};

// The library's journal: none, own or borrowed (the caller's).
bool journalIsOwn();
// Forgets a borrowed journal, then deletes whatever journal is left.
void cleanupJournaller();
// The folder last given to setLogPath.
const ZvString& logPath();

}  // namespace filterframe
}  // namespace zorvek
