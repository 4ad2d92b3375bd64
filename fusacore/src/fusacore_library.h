// The FUSA-Core filter library's frame data.
#pragma once

#include "filterframe.h"

namespace zorvek {
namespace fusacore {

extern const filterframe::LibraryTraits kTraits;

}  // namespace fusacore
}  // namespace zorvek
