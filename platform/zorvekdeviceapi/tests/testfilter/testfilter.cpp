// A filter library for tests of the filter host: it integrates the orientation
// increments exactly (q_k = q_{k-1} dq_k) and writes the orientation into the packet.
// Profiles: "exact" for X-series devices, and "refuse", for which no filter is made;
// for the mapping families (KTa, KTa-N, KTb, KTc2) the labels the mapping library selects,
// whose filters start levelled by the first velocity increment (heading arbitrary).
// A test may hold the journal write of a step (fusatestHoldNextStepWrite). A profile file
// replaces these profiles by its own.
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "filterinterface.h"
#include "journaller.h"
#include "zorvek_settings.h"

namespace {

std::atomic<Journaller*> gLibraryJournal{nullptr};
std::atomic<void (*)()> gStepWriteHook{nullptr};

// Calls the hook while the journal line is formatted, that is inside the write.
struct CallHook {
  void (*hook)();
};
std::ostream& operator<<(std::ostream& os, const CallHook& c) {
  c.hook();
  return os;
}

const char* const kMappingLabels[] = {"vru_general_ORV", "GeneralNoBaro", "VRU", "Responsive"};

// The label part of a profile name ("Responsive/VRU": "Responsive").
bool isMappingProfile(const char* name) {
  const size_t n = std::strcspn(name, "/");
  for (const char* label : kMappingLabels)
    if (std::strlen(label) == n && std::strncmp(label, name, n) == 0) return true;
  return false;
}

// The orientation whose rotation takes the direction of v to the vertical (0, 0, 1).
ZvQuaternion levelled(const ZvVector3& v) {
  const double n = std::sqrt(v.storage[0] * v.storage[0] + v.storage[1] * v.storage[1] + v.storage[2] * v.storage[2]);
  if (!(n > 0) || !std::isfinite(n)) return ZvQuaternion{1, 0, 0, 0};
  const double u[3] = {v.storage[0] / n, v.storage[1] / n, v.storage[2] / n};
  if (u[2] < -1 + 1e-12) return ZvQuaternion{0, 1, 0, 0};  // upside down: half a turn about x
  // q = (1 + u.z, u x z) normalised: the shortest arc from u to z.
  const ZvQuaternion q{1 + u[2], u[1], -u[0], 0};
  ZvQuaternion out;
  ZvQuaternion_normalized(&q, &out);
  return out;
}

class ExactFilter : public AbstractFilter {
 public:
  ExactFilter(const zorvek::SettingsFile& saved, bool levels) : m_levels(levels) {
    if (saved.hasSetting("fusatest.q.w")) {
      m_q.w = saved.setting("fusatest.q.w").toDouble();
      m_q.x = saved.setting("fusatest.q.x").toDouble();
      m_q.y = saved.setting("fusatest.q.y").toDouble();
      m_q.z = saved.setting("fusatest.q.z").toDouble();
    }
  }
  void oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) override {
    if (resetMethod != ZV_RESET_NONE) m_q = ZvQuaternion{1, 0, 0, 0};
    ZvSdiData sdi;
    if (!ZvDataPacket_sdiData(&packet, &sdi)) return;
    // The velocity increment is given in the frame at the interval's start.
    if (m_levels && (m_steps == 0 || resetMethod != ZV_RESET_NONE)) m_q = levelled(sdi.dv);
    ZvQuaternion next;
    ZvQuaternion_multiply(&m_q, &sdi.dq, &next);
    m_q = next;
    ++m_steps;
    if (void (*hook)() = gStepWriteHook.exchange(nullptr)) {
      Journaller* const journal = gLibraryJournal.load();
      JLOG_TO(journal, ALERT, "step " << m_steps << CallHook{hook});
    }
    ZvDataPacket_setOrientationQuaternion(&packet, &m_q, ZV_CS_ENU);
  }
  void saveState(zorvek::SettingsFile& state) override {
    state.setSetting("fusatest.q.w", zorvek::Variant(m_q.w));
    state.setSetting("fusatest.q.x", zorvek::Variant(m_q.x));
    state.setSetting("fusatest.q.y", zorvek::Variant(m_q.y));
    state.setSetting("fusatest.q.z", zorvek::Variant(m_q.z));
  }
  bool isInitialized() const override { return m_steps > 0; }
  void updateStatus(uint32_t&) const override {}
  void setNoRotationDuration(uint16_t) override {}
  void setRepMo(bool) override {}

 private:
  ZvQuaternion m_q{1, 0, 0, 0};
  long m_steps = 0;
  bool m_levels;
};

ZvFilterProfile makeProfile(uint8_t type, const char* label) {
  ZvFilterProfile p;
  p.type = type;
  p.version = 1;
  std::strncpy(p.kind, "base", sizeof p.kind - 1);
  std::strncpy(p.label, label, sizeof p.label - 1);
  p.filterType = 'T';
  p.filterMajor = 1;
  return p;
}

class TestFilterInterface : public AbstractFilterInterface {
 public:
  const ZvVersion& version() override {
    static const ZvVersion v = [] {
      ZvVersion x;
      x.major = 1;
      x.extra = ZvString("test");
      return x;
    }();
    return v;
  }
  const ZvString& name() override {
    static const ZvString n("fusatest");
    return n;
  }
  // A profile file lists its "FUSA.scenarios" entries (gp.type, gp.version, gp.kind,
  // gp.scenario as the label, gp.supportedDevices as family numbers, none: every device)
  // in place of the built-in profiles; an empty path or an unreadable file brings those back.
  int32_t loadFilterProfiles(const ZvString& path) override {
    ++m_loads;
    m_fileProfiles.clear();
    m_fromFile = false;
    if (path.isEmpty()) return 0;
    zorvek::SettingsFile tree;
    try {
      if (tree.import(path, "") != ZV_RESULT_OK || !tree.hasSetting("FUSA.scenarios")) return 0;
      for (const zorvek::Label& key : tree.setting("FUSA.scenarios").toLabelList()) {
        const zorvek::SettingsFile& entry = tree.subTree(key.c_str());
        FileProfile f;
        f.record = makeProfile(static_cast<uint8_t>(entry.defaultSetting("gp.type", zorvek::Variant(0)).toInt32()),
                               entry.defaultSetting("gp.scenario", zorvek::Variant(key.c_str())).toStdString().c_str());
        f.record.version = static_cast<uint8_t>(entry.defaultSetting("gp.version", zorvek::Variant(0)).toInt32());
        std::memset(f.record.kind, 0, sizeof f.record.kind);
        std::strncpy(f.record.kind, entry.defaultSetting("gp.kind", zorvek::Variant("")).toStdString().c_str(),
                     sizeof f.record.kind - 1);
        const zorvek::Variant devices = entry.setting("gp.supportedDevices");
        if (!devices.empty())
          for (const int32_t n : devices.toZvIntArray())
            f.families.push_back(ZvDeviceId_make(static_cast<uint64_t>(static_cast<uint32_t>(n))));
        m_fileProfiles.push_back(f);
      }
    } catch (const std::exception&) {
      m_fileProfiles.clear();
      return 0;
    }
    m_fromFile = true;
    return 0;
  }
  void setFilterProfiles(const zorvek::SettingsFile&) override {}
  ZvFilterProfileArray profilesForDevice(const ZvDeviceId& device) const override {
    ZvFilterProfileArray out;
    if (m_fromFile) {
      for (const FileProfile& f : m_fileProfiles) {
        bool serves = f.families.empty();
        for (const ZvDeviceId& family : f.families) serves = serves || ZvDeviceId_contains(&family, &device);
        if (serves) ZvArray_append(&out, &f.record);
      }
      return out;
    }
    const ZvDeviceId family = ZvDeviceId_make(0x06780000);
    if (ZvDeviceId_contains(&family, &device)) {
      const ZvFilterProfile exact = makeProfile(1, "exact"), refuse = makeProfile(2, "refuse");
      ZvArray_append(&out, &exact);
      ZvArray_append(&out, &refuse);
    } else if (ZvDeviceId_isKta(&device) || ZvDeviceId_isKtan(&device) || ZvDeviceId_isKtb(&device) ||
               ZvDeviceId_isKtc2(&device)) {
      uint8_t type = 3;
      for (const char* label : kMappingLabels) {
        const ZvFilterProfile p = makeProfile(type++, label);
        ZvArray_append(&out, &p);
      }
    }
    return out;
  }
  void setLogPath(const ZvString&) override {}
  void setLogger(Journaller* journal) override { gLibraryJournal = journal; }
  AbstractFilter* createFilter(zorvek::Spex* record, int sampleRate, const ZvString& profile,
                               const zorvek::SettingsFile&, const zorvek::SettingsFile& savedState) const override {
    if (!record || sampleRate <= 0 || std::strncmp(profile.c_str(), "refuse", 6) == 0) {
      JLOG_TO(gLibraryJournal.load(), ERROR, "Could not create filter profile " << profile.c_str());
      return nullptr;
    }
    return new ExactFilter(savedState, isMappingProfile(profile.c_str()));
  }
  int createBinaryProfile(int, void*) const override { return 0; }
  int m_loads = 0;

 private:
  struct FileProfile {
    ZvFilterProfile record;
    std::vector<ZvDeviceId> families;
  };
  std::vector<FileProfile> m_fileProfiles;
  bool m_fromFile = false;
};

TestFilterInterface gFilterMeta;

}  // namespace

extern "C" ZV_FILTER_EXPORT AbstractFilterInterface* filterInterface() { return &gFilterMeta; }

// The next step with a journal set writes a line "step <n>" and calls hook inside that
// write.
extern "C" ZV_FILTER_EXPORT void fusatestHoldNextStepWrite(void (*hook)()) { gStepWriteHook = hook; }
// The journal the library was last handed.
extern "C" ZV_FILTER_EXPORT Journaller* fusatestJournal() { return gLibraryJournal.load(); }
