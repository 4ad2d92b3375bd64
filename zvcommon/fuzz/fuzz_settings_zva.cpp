// Reads arbitrary text as a text settings file. Whatever was read writes a file that
// reads back into the same settings under the same names (unless the writer refuses a
// name that cannot stand on a line, such as one beginning with ";"). Value texts are
// the values' own affair and are not compared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorvek_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  zorvek::SettingsFile tree;
  if (tree.readZvaString(text, "", "") != 0) std::abort();
  std::string first;
  const ZvResultValue rc = tree.writeZvaString("", first, "fuzz");
  if (rc != 0) {
    if (rc != ZV_RESULT_SETTING_REFUSED || !first.empty()) std::abort();
    return 0;
  }
  zorvek::SettingsFile back;
  back.readZvaString(first, "", "");
  zorvek::SettingsFile::SortedMap a, b;
  tree.getAll(a, "");
  back.getAll(b, "");
  if (a.size() != b.size()) std::abort();
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.type() != j->second.type()) std::abort();
  return 0;
}
