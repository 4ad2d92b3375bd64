// Writes ZIP archives with deflate-compressed entries.
//
// Every call accepts a null handle and then returns ZR_NOTINITED without effect, so a
// caller may go on after a failed CreateZip. Entry names are UTF-8 and are stored
// with the UTF-8 flag; a name that is empty, contains ".." or starts with a slash is
// refused with ZR_ARGS, so no entry can unpack outside the archive's folder.
#pragma once

#include "zvtypes/zvarray.h"

struct ZipKitArchive;
typedef ZipKitArchive* HZIP;
typedef unsigned int ZRESULT;

enum : ZRESULT {
  ZR_OK = 0,
  ZR_NOFILE = 1,    // a source file cannot be opened or read
  ZR_WRITE = 2,     // the archive could not be written
  ZR_ARGS = 3,      // a refused name or a null data block
  ZR_NOTINITED = 4  // null handle
};

// Creates (or empties) the archive at path. Null when the file cannot be created or
// when a password is given: encrypted archives are not written.
HZIP CreateZip(const ZvString& path, const char* password);
// Adds len bytes at data as one entry.
ZRESULT ZipAdd(HZIP zip, const ZvString& name, const void* data, unsigned len);
// Adds the contents of the file at sourcePath as one entry.
ZRESULT ZipAdd(HZIP zip, const ZvString& name, const ZvString& sourcePath);
// Writes the central directory, closes the file and frees the handle.
ZRESULT CloseZipZ(HZIP zip);
