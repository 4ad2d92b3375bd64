/*
 * Generates the constructor, destructor and field accessors of Spex4 from its layout.
 */
#include "spex4.h"

namespace zorvek {

#define ZV_SPEX_CLASS Spex4
ZV_SPEX_DEFINE_RECORD(0x0400, ZV_SPEX4_LAYOUT)
#undef ZV_SPEX_CLASS

}  // namespace zorvek
