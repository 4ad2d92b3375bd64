// Version records of libraries, firmware and hardware.
#pragma once

#include <cstdint>

#include "zvtypes/zvarray.h"

struct ZvVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t revision = 0;
  int32_t build = 0;
  int32_t repositoryRevision = 0;
  ZvString extra;
};

// "major.minor.revision", then " build N" when build is not 0, then " rev N" when
// the repository revision is not 0, then a blank and the extra text when there is
// one. An all-zero version with no extra text gives an empty string.
void ZvVersion_toString(const ZvVersion* v, ZvString* out);
