/*
 * Expands the version 6 field and fill lists into Spex6's member definitions.
 */
#include "spex6.h"

namespace zorvek {

#define ZV_SPEX_CLASS Spex6
ZV_SPEX_DEFINE_RECORD(0x0600, ZV_SPEX6_LAYOUT)
ZV_SPEX6_FILLS(ZV_SPEX_DEFINE_FILL)
#undef ZV_SPEX_CLASS

}  // namespace zorvek
