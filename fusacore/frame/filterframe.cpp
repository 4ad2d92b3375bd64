// The interface object of a filter library: version and name, the profile operations,
// the library's journal and the guarded creation of filter objects.
#include <cstdio>
#include <exception>

#include "filterframe.h"
#include "journaller.h"
#include "spex.h"

namespace zorvek {
namespace filterframe {

namespace {

// The journal states: none (gJournal null), own, borrowed (gManageJournaller false).
bool gManageJournaller = true;

// A function-local static is built on first use, so the path can be used whatever the order in
// which other static objects are initialised.
ZvString& logPathStore() {
  static ZvString path;
  return path;
}

}  // namespace

// For traits 1.2.3 the text starts "1.2.3 / ", followed by the repository revision and build
// number. snprintf cuts a longer text to the buffer's size.
std::string versionText(const LibraryTraits& traits) {
  char text[96];
  std::snprintf(text, sizeof text, "%d.%d.%d / %d build %d", traits.major, traits.minor, traits.revision,
                static_cast<int>(kRepositoryRevision), static_cast<int>(kBuildNumber));
  return text;
}

bool journalIsOwn() { return gJournal && gManageJournaller; }

const ZvString& logPath() { return logPathStore(); }

// A borrowed journal is let go by clearing the pointer before jlTerminate runs, so its owner's
// object is not ended here. Setting the flag back lets a later setLogPath open an own journal
// again.
void cleanupJournaller() {
  if (!gManageJournaller) {
    gJournal = nullptr;
    gManageJournaller = true;
  }
  jlTerminate(&gJournal);
}

// Takes the address of the registry pointer, not the registry itself; the methods below therefore
// test registry() for null on each call.
FrameInterface::FrameInterface(const LibraryTraits& traits, ProfileRegistry* const* registry)
    : m_traits(traits), m_registry(registry), m_name(traits.name) {
  m_version.major = traits.major;
  m_version.minor = traits.minor;
  m_version.revision = traits.revision;
  m_version.build = kBuildNumber;
  m_version.repositoryRevision = kRepositoryRevision;
  m_version.extra = ZvString("built on 2019-10-11");
}

const ZvVersion& FrameInterface::version() { return m_version; }

const ZvString& FrameInterface::name() { return m_name; }

int32_t FrameInterface::loadFilterProfiles(const ZvString& path) {
  ProfileRegistry* r = registry();
  return r ? r->loadFilterProfiles(path) : ZV_RESULT_ERROR;
}

void FrameInterface::setFilterProfiles(const SettingsFile& profiles) {
  if (ProfileRegistry* r = registry()) r->setFilterProfiles(profiles);
}

// A missing registry and a caught exception both give an empty array; the exception alone leaves a
// line in the journal.
ZvFilterProfileArray FrameInterface::profilesForDevice(const ZvDeviceId& device) const {
  const ProfileRegistry* r = registry();
  if (!r) return ZvFilterProfileArray();
  try {
    return r->profilesForDevice(device);
  } catch (const std::exception& e) {
    JLOG(ERROR, e.what());
    return ZvFilterProfileArray();
  }
}

// The folder is stored even while a borrowed journal is in use, so logPath() reports it although
// no file is opened or moved.
void FrameInterface::setLogPath(const ZvString& folder) {
  logPathStore() = folder;
  if (!gManageJournaller) return;
  // The folder text carries its own separator.
  std::string file = folder.c_str();
  // Folder "logs/" and name "abc" give "logs/abc.log"; "logs" without the separator would give
  // "logsabc.log".
  file += m_traits.name;
  file += ".log";
  const ZvString fileName(file.c_str());
  if (gJournal) {
    gJournal->moveLogFile(fileName, true, true);
    return;
  }
  gJournal = new Journaller(fileName, true, ALERT);
  gJournal->setDebugLevel(FATAL);
  gJournal->writeFileHeader(std::string(m_traits.name) + " " + versionText(m_traits));
  gJournal->setFlushLevel(DEBUG);
}

void FrameInterface::setLogger(Journaller* journal) {
  // Must come first: handing in the library's own journal would otherwise end it below and then
  // keep the dangling pointer.
  if (journal == gJournal) return;
  if (gManageJournaller) {
    if (!journal) return;
    if (gJournal) {
      // The own journal's contents are handed over before it is ended; the other order would leave
      // nothing to move.
      gJournal->moveLogs(journal, true);
      jlTerminate(&gJournal);
    }
  } else if (!journal) {
    // Null gives back a borrowed journal without ending it. No own journal takes its place until
    // setLogPath is called.
    gJournal = nullptr;
    gManageJournaller = true;
    return;
  }
  // From here the journal is borrowed, so the caller keeps ownership. The message follows the
  // switch so that it lands in the new journal.
  gJournal = journal;
  gManageJournaller = false;
  JLOG(WRITE, m_traits.name << " now logging to " << journal->filename().c_str());
}

// Failures of either kind, std::exception or not, are journalled and returned as null, so the
// caller has to check the pointer.
AbstractFilter* FrameInterface::createFilter(Spex* record, int sampleRate, const ZvString& profile,
                                             const SettingsFile& userSettings,
                                             const SettingsFile& savedState) const {
  // The device as the record names it; 00000000 without a record.
  ZvString device("00000000");
  try {
    if (record) {
      const ZvDeviceId id = ZvDeviceId_make(record->deviceId());
      ZvDeviceId_toString(&id, &device);
    }
    // Missing parts are thrown, not returned, so that they reach the same handler and are logged
    // with device and profile.
    const ProfileRegistry* r = registry();
    if (!r) throw std::runtime_error("No profiles available for device");
    if (!m_traits.createFilter) throw std::runtime_error("No filter available");
    return m_traits.createFilter(*r, record, sampleRate, profile, userSettings, savedState);
  } catch (const std::exception& e) {
    JLOG(ERROR, "Could not create filter for device " << device.c_str() << " profile " << profile.c_str()
                                                     << " because: " << e.what());
  } catch (...) {
    JLOG(ERROR, "Could not create filter for device " << device.c_str() << " profile " << profile.c_str());
  }
  return nullptr;
}

// Returns 0 without a journal line when the creator or registry is missing, and 0 with one when
// the creator throws.
int FrameInterface::createBinaryProfile(int profileType, void* page) const {
  const ProfileRegistry* r = registry();
  if (!m_traits.createBinaryProfile || !r) return 0;
  try {
    return m_traits.createBinaryProfile(r->tree(), profileType, page);
  } catch (const std::exception& e) {
    JLOG(ERROR, "Could not write profile page " << profileType << ": " << e.what());
    return 0;
  }
}

}  // namespace filterframe
}  // namespace zorvek
