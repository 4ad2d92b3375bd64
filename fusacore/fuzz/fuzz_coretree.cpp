// Bytes as edits of the built-in profile tree (the settings of the user parameters, the
// X series' hardware set and the "responsive" profile): each edit drops a setting, gives
// it another type, or sets it to NaN, 0 or a huge value. createFilter for sim:2's record
// on the edited tree must give either a working filter (400 packets of a slow turn, no
// non-finite orientation, nothing non-unit) or null with exactly one ERROR line.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_tree.h"
#include "filterframe.h"
#include "fusacore_library.h"
#include "journaller.h"
#include "spexmanager.h"
#include "zorvek_vector.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace {

const char* const kEdited[] = {"FUSA.user", "FUSA.LumoSeries.hw1_0", "FUSA.responsive.fv1_0"};

void collect(const SettingsFile& node, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& v : node.values()) out.push_back(prefix + v.first);
  for (const auto& c : node.children()) collect(c.second, prefix + c.first + ".", out);
}

struct Tree {
  Tree() {
    readBuiltInTree(tree);
    for (const char* root : kEdited) {
      const SettingsFile* sub = tree.findSubTree(root);
      if (!sub) std::abort();
      collect(*sub, std::string(root) + ".", labels);
    }
    std::sort(labels.begin(), labels.end());
    if (labels.empty()) std::abort();
  }
  SettingsFile tree;
  std::vector<std::string> labels;
};

// The ERROR lines of the library's journal so far.
size_t errorLines(const std::string& file) {
  if (gJournal) gJournal->flush();
  std::ifstream in(file);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find("[ERROR]") != std::string::npos;
  return n;
}

Variant edited(const Variant& old, uint8_t how) {
  switch (how % 8) {
    case 0: return Variant(std::nan(""));
    case 1: return Variant(0.0);
    case 2: return Variant(1e300);
    case 3: return Variant(-1e300);
    case 4: return Variant("text");
    case 5: return Variant(true);
    case 6: {
      Vector v(2);
      v[0] = 1.0, v[1] = std::nan("");
      return Variant(v);
    }
    default: {
      // The same type with every number of the value scaled (a vector keeps its size).
      if (old.type() == Variant::TypeVector) {
        Vector v = old.toVector();
        for (ZvSize i = 0; i < v.size; ++i) v[i] = v[i] * 1e6 + 1e-3;
        return Variant(v);
      }
      return Variant(-1.0);
    }
  }
}

bool finiteUnit(const ZvQuaternion& q) {
  const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  return std::isfinite(n) && std::fabs(n - 1.0) < 1e-6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 96) return 0;
  static const Tree base;
  // The process id at a fixed width: the name's length reaches the readers' loops, and a
  // run's coverage must not depend on how many digits the id has.
  static const std::string folder = [] {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/fuzz_coretree_%010ld", static_cast<long>(::getpid()));
    return std::string(name);
  }();
  static const std::string journal = folder + "/fusacore.log";
  static filterframe::ProfileRegistry* registry = new filterframe::ProfileRegistry(fusacore::kTraits);
  static filterframe::ProfileRegistry* pointer = registry;
  static filterframe::FrameInterface* api = [] {
    std::string command = "mkdir -p '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    auto* a = new filterframe::FrameInterface(fusacore::kTraits, &pointer);
    a->setLogPath(ZvString((folder + "/").c_str()));
    return a;
  }();

  SettingsFile tree = base.tree;
  for (size_t i = 0; i + 2 < size; i += 3) {
    const std::string& label = base.labels[(size_t(data[i]) << 8 | data[i + 1]) % base.labels.size()];
    const uint8_t how = data[i + 2];
    if (how >= 0xE0) {
      tree.erase(label);
    } else {
      const Variant* old = tree.findValue(label);
      tree.setSetting(label, edited(old ? *old : Variant(), how));
    }
  }
  registry->setFilterProfiles(tree);

  SpexManager record;
  if (!record.initialize(5)) std::abort();
  record.spex()->setDeviceId(0x06780003);
  const unsigned char code[20] = "KTa-X-A2G4";
  record.spex()->setProductCode(code);
  record.spex()->setHardwareVersion(0x0100);
  record.spex()->setQuatRotSensor(Quaternion(1, 0, 0, 0));
  record.spex()->setQuatRotLocal(Quaternion(1, 0, 0, 0));

  const size_t before = errorLines(journal);
  std::unique_ptr<AbstractFilter> filter(api->createFilter(record.spex(), 400, "responsive", SettingsFile(), SettingsFile()));
  const size_t added = errorLines(journal) - before;
  if (!filter) {
    if (added != 1) std::abort();
    return 0;
  }
  if (added != 0) std::abort();
  // A slow turn about the vertical with the field every fourth sample.
  const double a = 0.001;
  for (uint32_t k = 0; k < 400; ++k) {
    ZvDataPacket p;
    ZvDataPacket_construct(&p);
    ZvSdiData sdi;
    sdi.dq = ZvQuaternion{std::cos(a / 2), 0.0, 0.0, std::sin(a / 2)};
    sdi.dv = ZvVector3(0.0, 0.0, 9.81 * 0.0025);
    ZvDataPacket_setSdiData(&p, &sdi);
    const uint32_t t = 1000 + 25 * k;
    const uint8_t b[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
    ZvDataPacket_setItem(&p, ZV_DID_SAMPLE_TIME_FINE, b, 4);
    if (k % 4 == 0) {
      const double c = std::cos(a * k), s = std::sin(a * k);
      ZvVector3 m(0.34 * s, 0.34 * c, -0.94);
      ZvDataPacket_setCalibratedMagneticField(&p, &m);
    }
    ZvDataPacket_setStatus(&p, 0x3);
    filter->oneStep(p, ZV_RESET_NONE);
    ZvQuaternion q;
    if (ZvDataPacket_orientationQuaternion(&p, &q, 0) && !finiteUnit(q)) std::abort();
    ZvVector3 f;
    if (ZvDataPacket_freeAcceleration(&p, &f))
      for (int i = 0; i < 3; ++i)
        if (!std::isfinite(f.storage[i])) std::abort();
    ZvDataPacket_destruct(&p);
  }
  return 0;
}
