// The 3i library's interface object over the built-in profile tree, for the tests.
#pragma once

#include <gtest/gtest.h>

#include "filterframe.h"

namespace zorvek {
namespace fusa3i {
extern const filterframe::LibraryTraits kTraits;
}
}  // namespace zorvek

namespace fusa3itest {

struct Library {
  zorvek::filterframe::ProfileRegistry registry{zorvek::fusa3i::kTraits};
  zorvek::filterframe::ProfileRegistry* pointer = &registry;
  zorvek::filterframe::FrameInterface api{zorvek::fusa3i::kTraits, &pointer};
  Library() { EXPECT_EQ(registry.loadFilterProfiles(ZvString()), 0); }
};

}  // namespace fusa3itest
