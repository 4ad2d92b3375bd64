#include "filter_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "apilog.h"
#include "calllog.h"
#include "device.h"
#include "filterinterface.h"
#include "logfile_device.h"
#include "protocol.h"
#include "spexmanager.h"
#include "zorvek_settings.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

namespace {

// One loaded filter library. Every call into its interface object is made under its
// mutex (the libraries promise nothing for concurrent calls); filter objects step
// without it.
struct FilterLibrary {
  std::string path;
  void* handle = nullptr;
  AbstractFilterInterface* api = nullptr;
  std::mutex mutex;
};

struct Libraries {
  std::mutex mutex;  // guards the list and the journal
  std::vector<std::unique_ptr<FilterLibrary>> list;
  bool loaded = false;
  Journaller* journal = nullptr;
};

Libraries& libraries() {
  static Libraries* l = new Libraries();  // used by threads until the process ends
  return *l;
}

const char* const kLibraryNames[] = {"libfusacore_filter.so", "libfusa3i_filter.so", "libfusa700_filter.so",
                                     "libfusa3hm_filter.so", "libfusatest_filter.so"};

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("ZORVEK_FILTER_PATH")) {
    std::string list(env);
    size_t start = 0;
    while (start <= list.size()) {
      const size_t colon = list.find(':', start);
      const std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!part.empty()) out.push_back(part);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    const std::string folder = folderOf(exe);
    out.push_back(folder);
    out.push_back(folder + "/../lib");
  }
  return out;
}

// The libraries in discovery order, referenced while the caller uses them.
std::vector<FilterLibrary*> loadedLibraries() {
  Libraries& l = libraries();
  std::lock_guard<std::mutex> lock(l.mutex);
  std::vector<FilterLibrary*> out;
  for (auto& lib : l.list) out.push_back(lib.get());
  return out;
}

ZvFilterProfileArray profilesOf(FilterLibrary* lib, const ZvDeviceId& id) {
  std::lock_guard<std::mutex> lock(lib->mutex);
  return lib->api->profilesForDevice(id);
}

}  // namespace

void loadFilterLibrariesOnce() {
  Libraries& l = libraries();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.loaded) return;
  l.loaded = true;
  const std::vector<std::string> folders = searchFolders();
  for (const char* name : kLibraryNames) {
    for (const std::string& folder : folders) {
      const std::string path = folder + "/" + name;
      if (::access(path.c_str(), R_OK) != 0) continue;
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = ::dlerror();
        APILOG(ERROR, "cannot load " << path << ": " << (why ? why : "unknown error"));
        continue;
      }
      auto entry = reinterpret_cast<AbstractFilterInterface* (*)()>(::dlsym(handle, "filterInterface"));
      AbstractFilterInterface* api = entry ? entry() : nullptr;
      if (!api) {
        APILOG(ERROR, path << " has no filter interface");
        ::dlclose(handle);
        continue;
      }
      std::unique_ptr<FilterLibrary> lib(new FilterLibrary);
      lib->path = path;
      lib->handle = handle;
      lib->api = api;
      api->setLogger(l.journal);
      APILOG(DEBUG, "loaded " << path << " (" << api->name().c_str() << ")");
      l.list.push_back(std::move(lib));
      break;  // the first folder that has the library wins
    }
  }
}

void unloadFilterLibraries() {
  Libraries& l = libraries();
  std::vector<std::unique_ptr<FilterLibrary>> list;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    list.swap(l.list);
    l.loaded = false;
  }
  for (auto& lib : list) {
    {
      std::lock_guard<std::mutex> lock(lib->mutex);
      lib->api->setLogger(nullptr);
    }
    ::dlclose(lib->handle);
  }
}

void setFilterLibraryLogger(Journaller* j) {
  Libraries& l = libraries();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.journal = j;
  for (auto& lib : l.list) {
    std::lock_guard<std::mutex> ll(lib->mutex);
    lib->api->setLogger(j);
  }
}

void filterProfilesForDevice(const ZvDeviceId& id, ZvFilterProfileArray* out) {
  if (!out) return;
  ZvArray_resize(out, 0);
  for (FilterLibrary* lib : loadedLibraries()) {
    const ZvFilterProfileArray list = profilesOf(lib, id);
    for (const ZvFilterProfile& p : list) ZvArray_append(out, &p);
  }
}

ZvResultValue loadFilterProfileFile(const char* path) {
  const std::vector<FilterLibrary*> libs = loadedLibraries();
  const ZvString file(path ? path : "");
  if (file.isEmpty()) {
    for (FilterLibrary* lib : libs) {
      std::lock_guard<std::mutex> lock(lib->mutex);
      lib->api->loadFilterProfiles(file);
    }
    return ZV_RESULT_OK;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ZV_RESULT_CANNOT_CREATE;
  ::close(fd);
  // The libraries answer 0 whatever they read, so the file is checked here first;
  // a bad file loads nothing and the libraries keep their profiles.
  try {
    zorvek::SettingsFile tree;
    if (tree.import(file, "") != ZV_RESULT_OK ||
        (!tree.hasSetting("FUSA.scenarios") && !tree.hasSetting("EMBER.FUSA700.scenarios")))
      return ZV_RESULT_UNREADABLE;
  } catch (const std::exception&) {
    return ZV_RESULT_UNREADABLE;
  }
  for (FilterLibrary* lib : libs) {
    std::lock_guard<std::mutex> lock(lib->mutex);
    try {
      lib->api->loadFilterProfiles(file);
    } catch (const std::exception& e) {
      APILOG(ERROR, lib->path << ": " << e.what());
    }
  }
  return ZV_RESULT_OK;
}

// ---- Host profile and processing of a device ----

struct HostFilterState {
  // Held while the live run steps a packet, is replaced or is ended: the reader thread
  // steps it, a close on another thread ends it. Taken before mutex, never inside it.
  std::mutex liveRun;
  std::mutex mutex;  // guards everything below
  FilterLibrary* library = nullptr;
  std::string name;
  ZvFilterProfile record;
  std::unique_ptr<HostRun> live;
  std::vector<ZvOutputConfiguration> liveAdded;
  zorvek::SettingsFile savedState;  // of the device's previous filter
  // Set and cleared under mutex; a run reads it first without (no lock per packet).
  std::atomic<bool> resetPending{false};
  ZvResetMethod resetMethod = ZV_RESET_NONE;
};

namespace {

std::shared_ptr<HostFilterState> hostOf(const ZvDevice* d, bool create) {
  std::lock_guard<std::mutex> l(d->mutex);
  if (!d->host && create) const_cast<ZvDevice*>(d)->host = std::make_shared<HostFilterState>();
  return d->host;
}

// The items a host filter adds to its packets, listed in the processed output
// configuration so that exporters see their rates.
const ZvDataIdentifier kHostKinds[] = {ZV_DID_QUATERNION, ZV_DID_FREE_ACCELERATION, ZV_DID_LAT_LON,
                                       ZV_DID_ALTITUDE_ELLIPSOID, ZV_DID_ALTITUDE_MSL, ZV_DID_VELOCITY};
constexpr size_t kHostKindCount = sizeof kHostKinds / sizeof kHostKinds[0];

int rateOf(const std::vector<ZvOutputConfiguration>& output, ZvDataIdentifier kind) {
  int top = 0;
  for (const ZvOutputConfiguration& e : output)
    if (e.frequency != 0xFFFF) top = std::max(top, static_cast<int>(e.frequency));
  for (const ZvOutputConfiguration& e : output)
    if ((e.dataIdentifier & ZV_DID_KIND_MASK) == (kind & ZV_DID_KIND_MASK))
      return e.frequency == 0xFFFF ? top : e.frequency;
  return 0;
}

class FilterRun : public HostRun {
 public:
  FilterRun(ZvDevice* d, std::shared_ptr<HostFilterState> state, AbstractFilter* filter,
            std::unique_ptr<SpexManager> spex, int rate, bool unlisted)
      : m_device(d),
        m_state(std::move(state)),
        m_filter(filter),
        m_spex(std::move(spex)),
        m_rate(rate),
        m_unlisted(unlisted) {
    m_device->addRef();
    setUnseenFirst();
  }
  ~FilterRun() override {
    if (m_filter) finish();
    m_device->release();
  }
  void step(ZvDataPacket& p) override {
    // Increments that the output does not list: packets without them keep what they hold.
    if (m_unlisted && !ZvDataPacket_containsItem(&p, ZV_DID_DELTA_Q)) return;
    ZvResetMethod method = ZV_RESET_NONE;
    if (m_state->resetPending.load()) {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      if (m_state->resetPending) {
        method = m_state->resetMethod;
        m_state->resetPending = false;
      }
    }
    {
      LibraryCallScope call;  // the filter may write to the journal
      m_filter->oneStep(p, method);
    }
    if (m_unseen) noteHostKinds(p);
  }
  std::vector<ZvOutputConfiguration> finish() override {
    std::vector<ZvOutputConfiguration> added;
    if (!m_filter) return added;
    zorvek::SettingsFile saved;
    {
      LibraryCallScope call;
      m_filter->saveState(saved);
      delete m_filter;
    }
    m_filter = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->savedState = saved;
    }
    for (size_t i = 0; i < kHostKindCount; ++i) {
      if (!m_seen[i]) continue;
      ZvOutputConfiguration e;
      e.dataIdentifier = kHostKinds[i];
      e.frequency = static_cast<uint16_t>(m_rate);
      added.push_back(e);
    }
    return added;
  }

 private:
  ZvDevice* m_device;
  std::shared_ptr<HostFilterState> m_state;
  AbstractFilter* m_filter;
  std::unique_ptr<SpexManager> m_spex;  // the filter's record lives as long as the filter
  int m_rate;
  bool m_unlisted;  // the increments are not in the output configuration
  bool m_seen[kHostKindCount] = {};  // of kHostKinds, items the filter gave
  size_t m_unseen = kHostKindCount;
  // The first identifier bytes of the kinds not seen yet, as a set of 256 bits.
  uint32_t m_unseenFirst[8] = {};

  void setUnseenFirst() {
    std::fill(std::begin(m_unseenFirst), std::end(m_unseenFirst), 0u);
    for (size_t i = 0; i < kHostKindCount; ++i) {
      if (m_seen[i]) continue;
      const unsigned first = (kHostKinds[i] >> 8) & 0xFF;
      m_unseenFirst[first >> 5] |= 1u << (first & 31);
    }
  }

  // Marks the kinds of kHostKinds among p's items in one walk over their bytes (the
  // complete items, as the packet's item lookups see them).
  void noteHostKinds(const ZvDataPacket& p) {
    const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
    const size_t n = p.items.size;
    for (size_t off = 0; off + 3 <= n;) {
      const size_t size = b[off + 2];
      if (off + 3 + size > n) break;
      const unsigned first = b[off];
      if (m_unseenFirst[first >> 5] >> (first & 31) & 1u) {
        const ZvDataIdentifier kind = static_cast<ZvDataIdentifier>(((first << 8) | b[off + 1]) & ZV_DID_KIND_MASK);
        for (size_t i = 0; i < kHostKindCount; ++i)
          if (!m_seen[i] && kind == (kHostKinds[i] & ZV_DID_KIND_MASK)) {
            m_seen[i] = true;
            --m_unseen;
            setUnseenFirst();
          }
      }
      off += 3 + size;
    }
  }
};

}  // namespace

void postError(ZvDevice* d, ZvResultValue result) {
  Event e;
  e.kind = Event::Error;
  e.a = result;
  d->post(std::move(e));
}

bool hostProfileOf(const ZvDevice* d, std::string* name, ZvFilterProfile* record) {
  std::shared_ptr<HostFilterState> h = hostOf(d, false);
  if (!h) return false;
  std::lock_guard<std::mutex> lock(h->mutex);
  if (!h->library) return false;
  if (name) *name = h->name;
  if (record) *record = h->record;
  return true;
}

std::unique_ptr<HostRun> startHostProcessing(ZvDevice* d, const DeviceRecord* fileRecord) {
  std::shared_ptr<HostFilterState> h = hostOf(d, false);
  if (!h) return nullptr;
  FilterLibrary* lib;
  std::string name;
  char filterType;
  zorvek::SettingsFile saved;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    if (!h->library) return nullptr;
    lib = h->library;
    name = h->name;
    filterType = h->record.filterType;
    saved = h->savedState;
  }
  std::vector<ZvOutputConfiguration> output;
  std::vector<uint8_t> spexBytes;
  ZvOption options;
  uint32_t optionFlags;
  double gravity, lla[3];
  bool haveLla;
  int biasUpdate;
  ZvDevice* master = nullptr;
  {
    std::lock_guard<std::mutex> l(d->mutex);
    master = d->master;
    options = d->options;
    if (fileRecord) {
      output = fileRecord->output;
      spexBytes = fileRecord->spex;
      // A file device starts with the recorded flags; the host may have changed them.
      optionFlags = d->optionFlags;
    } else {
      output.assign(d->output.begin(), d->output.end());
      spexBytes = d->spex;
      optionFlags = d->optionFlags;
    }
    gravity = d->gravityMagnitude;
    std::copy(d->initialLLA, d->initialLLA + 3, lla);
    haveLla = d->haveInitialLLA;
    biasUpdate = d->initialBiasUpdate;
  }
  // A wireless unit keeps no output configuration of its own: it sends what its master
  // is configured for (in a file, what the master's record lists).
  if (output.empty() && master) {
    DeviceCall keep(master);
    std::lock_guard<std::mutex> l(master->mutex);
    output.assign(master->output.begin(), master->output.end());
  }
  if (!(options & ZV_OPTION_ORIENTATION)) return nullptr;
  // The filters take increments; the 3hm filter calibrated data instead.
  int rate = rateOf(output, ZV_DID_DELTA_Q);
  if (filterType == 'H' && !rate && rateOf(output, ZV_DID_ACCELERATION) && rateOf(output, ZV_DID_RATE_OF_TURN))
    rate = rateOf(output, ZV_DID_RATE_OF_TURN);
  // Files of the mapping families carry the increments with the orientation unlisted.
  const bool unlisted = !rate && fileRecord;
  if (unlisted)
    for (const ZvDataIdentifier kind : {ZV_DID_QUATERNION, ZV_DID_ROTATION_MATRIX, ZV_DID_EULER_ANGLES})
      if (!rate) rate = rateOf(output, kind);
  if (!rate) return nullptr;
  std::unique_ptr<SpexManager> spex(new SpexManager);
  if (!spexBytes.empty())
    spex->initializeFromBuffer(spexBytes.data(), static_cast<int>(spexBytes.size()), true);
  zorvek::SettingsFile user;
  user.setSetting("zvoptions", zorvek::Variant(static_cast<int>(options)));
  user.setSetting("zvdeviceoptions", zorvek::Variant(static_cast<int>(optionFlags)));
  // Values set through the interface, under the keys of the filters' user parameters.
  if (gravity > 0) user.setSetting("user.gravityMagnitude", zorvek::Variant(gravity));
  if (haveLla) {
    ZvVector v;
    ZvVector_construct(&v, 3, lla);
    user.setSetting("user.storedLatLongAlt", zorvek::Variant(v));
    ZvVector_destruct(&v);
  }
  if (biasUpdate >= 0) user.setSetting("user.enabledInitialGyroBiasUpdate", zorvek::Variant(biasUpdate != 0));
  AbstractFilter* filter = nullptr;
  {
    std::lock_guard<std::mutex> lock(lib->mutex);
    try {
      filter = lib->api->createFilter(spex->spex(), rate, ZvString(name.c_str()), user, saved);
    } catch (...) {
      filter = nullptr;
    }
  }
  if (!filter) {
    APILOG(ALERT, "the filter library refused the profile " << name);
    postError(d, ZV_RESULT_NO_FILTER_LIBRARY);
    return nullptr;
  }
  return std::unique_ptr<HostRun>(new FilterRun(d, h, filter, std::move(spex), rate, unlisted));
}

void processLivePacket(ZvDevice* d, ZvDataPacket& p, bool first) {
  std::shared_ptr<HostFilterState> h = hostOf(d, false);
  if (!h) return;
  std::lock_guard<std::mutex> runLock(h->liveRun);
  std::unique_ptr<HostRun> old;
  if (first) {
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      old.swap(h->live);
    }
    if (old) old->finish();
    std::unique_ptr<HostRun> run = startHostProcessing(d, nullptr);
    std::lock_guard<std::mutex> lock(h->mutex);
    h->live = std::move(run);
    h->liveAdded.clear();
  }
  // Steps on the reader thread only; liveRun keeps it from being ended meanwhile.
  HostRun* run;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    run = h->live.get();
  }
  if (!run) return;
  run->step(p);
  bool given[kHostKindCount];
  for (size_t i = 0; i < kHostKindCount; ++i) given[i] = ZvDataPacket_containsItem(&p, kHostKinds[i]) != 0;
  std::lock_guard<std::mutex> lock(h->mutex);
  for (size_t i = 0; i < kHostKindCount; ++i) {
    if (!given[i]) continue;
    const bool listed = std::any_of(h->liveAdded.begin(), h->liveAdded.end(),
                                    [i](const ZvOutputConfiguration& e) { return e.dataIdentifier == kHostKinds[i]; });
    if (listed) continue;
    ZvOutputConfiguration e;
    e.dataIdentifier = kHostKinds[i];
    e.frequency = 0xFFFF;
    h->liveAdded.push_back(e);
  }
}

void requestHostReset(ZvDevice* d, ZvResetMethod method) {
  bool file;
  {
    std::lock_guard<std::mutex> l(d->mutex);
    file = d->fileState != nullptr;
  }
  // A file device's next load may start a host filter that does not exist yet.
  std::shared_ptr<HostFilterState> h = hostOf(d, file);
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->mutex);
  h->resetPending = true;
  h->resetMethod = method;
}

void endHostOnDestroy(ZvDevice* d) {
  std::shared_ptr<HostFilterState> h = hostOf(d, false);
  if (!h) return;
  // Waits for a packet the reader thread is stepping.
  std::lock_guard<std::mutex> runLock(h->liveRun);
  std::unique_ptr<HostRun> run;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    run.swap(h->live);
  }
  if (run) run->finish();
}

void addHostOutputs(const ZvDevice* d, ZvOutputConfigurationArray* config) {
  std::vector<ZvOutputConfiguration> added;
  std::shared_ptr<FileDeviceState> file;
  {
    std::lock_guard<std::mutex> l(d->mutex);
    file = d->fileState;
  }
  if (file) {
    std::lock_guard<std::mutex> l(file->mutex);
    added = file->added;
  } else if (std::shared_ptr<HostFilterState> h = hostOf(d, false)) {
    std::lock_guard<std::mutex> lock(h->mutex);
    added = h->liveAdded;
  }
  for (const ZvOutputConfiguration& e : added) {
    const bool present = std::any_of(config->begin(), config->end(), [&e](const ZvOutputConfiguration& c) {
      return (c.dataIdentifier & ZV_DID_KIND_MASK) == (e.dataIdentifier & ZV_DID_KIND_MASK);
    });
    if (!present) ZvArray_append(config, &e);
  }
}

}  // namespace zvapi

using namespace zvapi;

ZvResultValue ZvControl_loadFilterProfiles(ZvControl* c, const ZvString* path) {
  ZV_CALL_LOG(__func__, c, path);
  if (!c) return ZV_RESULT_ERROR;
  return loadFilterProfileFile(path ? path->c_str() : nullptr);
}

void ZvDevice_availableBrioFilterProfiles(const ZvDevice* d, ZvFilterProfileArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  ZvArray_resize(out, 0);
  if (!d || !d->isValid()) return;
  filterProfilesForDevice(ZvDevice_deviceId(d), out);
  if (out->count() == 0) {
    ZvDevicePtrArray kids;
    ZvDevice_children(d, &kids);
    if (kids.count()) filterProfilesForDevice(ZvDevice_deviceId(kids[0]), out);
  }
}

ZvFilterProfile ZvDevice_brioFilterProfile(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  ZvFilterProfile p;
  if (d && d->isValid()) hostProfileOf(d, nullptr, &p);
  return p;
}

namespace {

// A wireless unit's record is not read when it connects; the filter it gets needs it.
void readUnitRecord(ZvDevice* d) {
  {
    std::lock_guard<std::mutex> l(d->mutex);
    if (!d->master || !d->spex.empty()) return;
  }
  std::vector<uint8_t> data;
  if (!d->request(zvapi::MID_SPEX_READ, {0x00, 0xFF}, &data)) return;
  std::lock_guard<std::mutex> l(d->mutex);
  d->spex = data;
}

}  // namespace

int ZvDevice_setBrioFilterProfile_1(ZvDevice* d, const ZvString* name) {
  ZV_CALL_LOG(__func__, d, name);
  if (!d || !d->isValid() || !name || name->isEmpty()) return 0;
  const std::string full = name->c_str();
  const std::string main = full.substr(0, full.find('/'));
  std::vector<ZvDeviceId> ids{ZvDevice_deviceId(d)};
  ZvDevicePtrArray kids;
  ZvDevice_children(d, &kids);
  if (kids.count()) ids.push_back(ZvDevice_deviceId(kids[0]));
  for (const ZvDeviceId& id : ids) {
    for (FilterLibrary* lib : loadedLibraries()) {
      const ZvFilterProfileArray list = profilesOf(lib, id);
      for (const ZvFilterProfile& p : list) {
        if (main != p.label) continue;
        readUnitRecord(d);
        std::shared_ptr<HostFilterState> h = hostOf(d, true);
        std::lock_guard<std::mutex> lock(h->mutex);
        h->library = lib;
        h->name = full;
        h->record = p;
        return 1;
      }
    }
  }
  APILOG(ALERT, "no filter library has the profile " << full);
  return 0;
}
