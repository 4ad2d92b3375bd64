/*
 * Generates the constructor, destructor, field accessors and matrix fills of Spex5.
 */
#include "spex5.h"

namespace zorvek {

#define ZV_SPEX_CLASS Spex5
ZV_SPEX_DEFINE_RECORD(0x0501, ZV_SPEX5_LAYOUT)
ZV_SPEX5_FILLS(ZV_SPEX_DEFINE_FILL)
#undef ZV_SPEX_CLASS

}  // namespace zorvek
