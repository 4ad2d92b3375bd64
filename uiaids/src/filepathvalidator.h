// Checks of file paths chosen for output files.
#pragma once

#include <QString>

#include "uiaids_global.h"

class UIAIDS_EXPORT FilePathValidator {
 public:
  // 1 when the path is valid; 0 when it is 260 characters or longer or holds a
  // reserved character (< > : " | ? * or a code below 0x20); -1 when it is empty,
  // when a part (before its first dot, ignoring case) is a reserved device name, or
  // when a part other than "." and ".." ends in a dot or a blank. The checks run in
  // this order; "/" separates the parts.
  static int validateFilePath(const QString& path);
};
