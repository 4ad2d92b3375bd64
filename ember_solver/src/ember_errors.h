// Texts of the exceptions of the sparse solver library (ZvException, code 256).
#pragma once

#include <string>

#include "zvtypes/zvexception.h"

#define EMBER_MSG_CHOLMOD_SOLVE "Failed to do cholmod_solve, cmX = nullptr"
#define EMBER_SIG_PROTOSPARSE "ember_solver::ProtoSparse::"
#define EMBER_MSG_TRIPLET_FORM "is not supported in triplet form"
#define EMBER_MSG_SIZE_MISMATCH "size mismatch"
#define EMBER_MSG_MALFORMED "malformed matrix"

namespace ember_solver {
namespace detail {

// Throws ZvException(256, text) with the text as given.
[[noreturn]] void fail(const std::string& text);
// "Failed to do <step>, status = <status> (<meaning>)" plus the extra text.
[[noreturn]] void failCholmod(const char* step, int status, const std::string& extra = "");
[[noreturn]] void failUmfpack(const char* step, int status);

}  // namespace detail
}  // namespace ember_solver
