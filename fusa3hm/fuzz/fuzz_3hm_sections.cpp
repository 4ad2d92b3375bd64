// Text settings read into one 3hm record (first byte modulo 9: hardware section,
// profile, filter parameters, input record, Kalman sub-state, filter sample,
// strapdown-integration state, user-fuser state or field-mapping state). A read either succeeds or throws a ZvException; what
// was read writes a tree that reads back into a record writing the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fusa3hmfilterinput.h"
#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterprofileparams.h"
#include "fusa3hmfilterstate.h"
#include "fusa3hmhardwareparams.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

std::unique_ptr<SettingsAwareObject> makeRecord(int kind, const std::string& code) {
  switch (kind) {
    case 0: {
      auto hw = std::make_unique<fusa3hm::HardwareParams>();
      hw->setHardwareType(code);
      return hw;
    }
    case 1: return std::make_unique<fusa3hm::FilterProfileParams>();
    case 2: return std::make_unique<fusa3hm::FilterParams>();
    case 3: return std::make_unique<Fusa3hmFilterInput>();
    case 4: return std::make_unique<fusa3hm::KalmanFilterState>();
    case 5: return std::make_unique<fusa3hm::FusaSample>();
    case 6: return std::make_unique<fusa3hm::SmartSdiState>();
    case 7: return std::make_unique<fusa3hm::UserFuserState>();
    case 8: return std::make_unique<fusa3hm::OrtivoState>();
    default: return std::make_unique<fusa3hm::FilterState>();
  }
}

std::string textOf(const SettingsAwareObject& record) {
  SettingsFile tree;
  record.writeToSettingsFile(tree);
  std::string text;
  tree.writeZvaString("", text, "fuzz");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const int kind = data[0] % 10;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SettingsFile tree;
  tree.readZvaString(text, "", "");
  // The hardware-type code of a hardware section, when the input names one as text.
  const Variant hwType = tree.setting("hwType");
  const std::string code =
      hwType.type() == Variant::TypeString || hwType.type() == Variant::TypeText ? hwType.toStdString() : "";
  auto record = makeRecord(kind, code);
  try {
    record->readFromSettingsFile(tree);
  } catch (const ZvException&) {
    return 0;
  }
  // The tree stays in memory: the text reader normalises quaternions, so a text round
  // trip is not the identity for every value a record may hold.
  SettingsFile written;
  record->writeToSettingsFile(written);
  const std::string first = textOf(*record);
  auto back = makeRecord(kind, code);
  try {
    back->readFromSettingsFile(written);
  } catch (const ZvException&) {
    std::abort();  // what a record wrote must read back
  }
  if (textOf(*back) != first) std::abort();
  return 0;
}
