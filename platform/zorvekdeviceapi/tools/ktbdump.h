// The printer of ktbdump, also run by the reader's fuzz target.
#pragma once

#include <cstdio>

#include "logfile_format.h"

namespace zvapi {
// 0 for a log with device records; else 320, 321 or 272.
int dumpLog(ByteSource& source, FILE* out);
}  // namespace zvapi
