// Reads arbitrary bytes as a binary settings image. A tree that was read must write
// an image that reads back whole, into the same number of settings; a rejected image
// must leave the tree it was read into as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

namespace {

// Reads in into tree; false when the reader refused it.
bool readImage(zorvek::SettingsFile& tree, const ZvByteArray& in, int offset, int* used) {
  try {
    *used = tree.deserialize(in, offset);
    return true;
  } catch (const ZvException&) {
  } catch (const std::out_of_range&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ZvByteArray in;
  ZvArray_assign(&in, size, data);
  zorvek::SettingsFile tree;
  tree.setSetting("kept.before", zorvek::Variant(1));
  int used = 0;
  if (!readImage(tree, in, 0, &used)) {
    if (tree.count() != 1 || !tree.hasSetting("kept.before")) std::abort();
    return 0;
  }
  if (used < 5 || static_cast<size_t>(used) > size) std::abort();
  const size_t n = tree.count();
  // The plain form has no zero-run check, so it must always read back.
  tree.setEncrypted(false);
  ZvByteArray out;
  tree.serialize(out);
  zorvek::SettingsFile again;
  int usedAgain = 0;
  if (!readImage(again, out, 0, &usedAgain)) std::abort();
  if (usedAgain != static_cast<int>(out.size) || again.count() != n) std::abort();
  return 0;
}
