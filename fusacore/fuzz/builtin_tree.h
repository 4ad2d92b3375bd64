// The built-in profile tree of the library, as the fuzz targets start from it.
#pragma once

#include <cstdlib>
#include <cstring>

#include "filterframe.h"
#include "zorvek_settings.h"

inline void readBuiltInTree(zorvek::SettingsFile& tree) {
  using namespace zorvek;
  ZvByteArray image;
  ZvArray_resize(&image, static_cast<ZvSize>(filterframe::builtInImageSize()));
  std::memcpy(image.data, filterframe::builtInImage(), filterframe::builtInImageSize());
  if (!tree.deserialize(image, 0)) std::abort();
}
