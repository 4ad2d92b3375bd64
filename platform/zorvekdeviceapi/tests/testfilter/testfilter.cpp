// A filter library for tests of the filter host: it integrates the orientation
// increments exactly (q_k = q_{k-1} dq_k) and writes the orientation into the packet.
// Profiles: "exact" for X-series devices, and "refuse", for which no filter is made.
// A test may hold the journal write of a step (fusatestHoldNextStepWrite).
#include <atomic>
#include <cstring>
#include <ostream>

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

class ExactFilter : public AbstractFilter {
 public:
  explicit ExactFilter(const zorvek::SettingsFile& saved) {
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
  int32_t loadFilterProfiles(const ZvString&) override {
    ++m_loads;
    return 0;
  }
  void setFilterProfiles(const zorvek::SettingsFile&) override {}
  ZvFilterProfileArray profilesForDevice(const ZvDeviceId& device) const override {
    ZvFilterProfileArray out;
    const ZvDeviceId family = ZvDeviceId_make(0x06780000);
    if (ZvDeviceId_contains(&family, &device)) {
      const ZvFilterProfile exact = makeProfile(1, "exact"), refuse = makeProfile(2, "refuse");
      ZvArray_append(&out, &exact);
      ZvArray_append(&out, &refuse);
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
    return new ExactFilter(savedState);
  }
  int createBinaryProfile(int, void*) const override { return 0; }
  int m_loads = 0;
};

TestFilterInterface gFilterMeta;

}  // namespace

extern "C" ZV_FILTER_EXPORT AbstractFilterInterface* filterInterface() { return &gFilterMeta; }

// The next step with a journal set writes a line "step <n>" and calls hook inside that
// write.
extern "C" ZV_FILTER_EXPORT void fusatestHoldNextStepWrite(void (*hook)()) { gStepWriteHook = hook; }
// The journal the library was last handed.
extern "C" ZV_FILTER_EXPORT Journaller* fusatestJournal() { return gLibraryJournal.load(); }
