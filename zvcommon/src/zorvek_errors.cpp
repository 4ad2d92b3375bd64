/*
 * Joins signature and message with a blank, leaving the blank out when either is null or empty,
 * and throws.
 */
#include "zorvek_errors.h"

namespace zorvek {

void throwError(const char* signature, const char* message) {
  std::string text(signature ? signature : "");
  if (message && *message) {
    if (!text.empty()) text += ' ';
    text += message;
  }
  throw ZvException(256, text, true);
}

void throwError(const char* signature, const std::string& message) {
  throwError(signature, message.c_str());
}

}  // namespace zorvek
