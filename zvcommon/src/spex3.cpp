/*
 * Generates the constructor, destructor and field accessors of Spex3 from its layout.
 */
#include "spex3.h"

namespace zorvek {

#define ZV_SPEX_CLASS Spex3
ZV_SPEX_DEFINE_RECORD(0x0300, ZV_SPEX3_LAYOUT)
#undef ZV_SPEX_CLASS

}  // namespace zorvek
