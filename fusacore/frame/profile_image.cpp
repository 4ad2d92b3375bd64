// The built-in profile image as the assembler file defines it.
#include "filterframe.h"

extern "C" {
extern const uint8_t _binary_scenarios_zvb_start[];
extern const uint8_t _binary_scenarios_zvb_end[];
}

namespace zorvek {
namespace filterframe {

const uint8_t* builtInImage() { return _binary_scenarios_zvb_start; }

size_t builtInImageSize() { return static_cast<size_t>(_binary_scenarios_zvb_end - _binary_scenarios_zvb_start); }

}  // namespace filterframe
}  // namespace zorvek
