// Errors of the math and value code.
//
// Thrown as ZvException with code 256; the text is the thrower's signature, a blank
// and the message. The signatures are the documented texts, kept here as literals so
// the messages do not depend on how a compiler spells a signature.
// Each family adds its texts in its own section below.
#pragma once

#include <string>

#include "zvtypes/zvexception.h"

namespace zorvek {

// Throws ZvException(256, signature + " " + message, prefix).
[[noreturn]] void throwError(const char* signature, const char* message);
[[noreturn]] void throwError(const char* signature, const std::string& message);

}  // namespace zorvek

#define ZV_THROW(signature, message) ::zorvek::throwError(signature, message)

// ---- Texts: dense matrix ----------------------------------------------------------

// ---- Texts: vector ----------------------------------------------------------------

// ---- Texts: quaternion ------------------------------------------------------------

// ---- Texts: tensor and matrix array -----------------------------------------------

// ---- Texts: sparse ----------------------------------------------------------------

// ---- Texts: variant and settings --------------------------------------------------
