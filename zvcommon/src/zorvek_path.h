// Path and formatting helpers.
#pragma once

#include <cwchar>
#include <string>

#include "zvtypes/zvarray.h"

namespace zorvek {

// strncpy semantics, except that the buffer is always terminated: when the text does
// not fit (size or more characters) the buffer is left empty and 34 (ERANGE) returned.
// 0 on success, or the system error number (buffer then empty).
int getCurrentDirectory(char* buffer, unsigned int size);
int getCurrentDirectory(wchar_t* buffer, unsigned int size);
ZvString getCurrentDirectory(int* error, bool trailingSlash);

// One folder, mode 0755; 0 when created or already there, -1 otherwise.
int createDirectory(char const* path);
int createDirectory(wchar_t const* path);
int createDirectory(ZvString const& path);
// Every folder along path, the last included; 0 or -1. Paths over 4095 characters fail.
int createPath(ZvString const& path);
int createPath(char const* path);
int createPath(wchar_t const* path);

void makeSlashesConsistent(ZvString& path);
ZvString getFilenameFromPath(ZvString path, bool keepExtension);
ZvString getDirectoryFromPath(ZvString path);

// printf-style formatting into a buffer of size bytes; throws std::overflow_error
// "Unable to fit output into buffer" when the text needs size or more bytes.
std::string _xprintf_b(std::string const& format, int size, ...)
    ;

}  // namespace zorvek
