// Files. Every open and create call returns 0 on success or a result code:
// ZV_RESULT_NOT_FOUND (262) when a file cannot be opened, ZV_RESULT_CANNOT_CREATE (271)
// when it cannot be created.
#pragma once

#include <cstdio>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvresult.h"

struct ZvFile {
  FILE* handle = nullptr;
  ZvString name;

  ZvFile() = default;
  ZvFile(const ZvFile&) = delete;
  ZvFile& operator=(const ZvFile&) = delete;
  ~ZvFile();
};

// open/openText: flag 1 read only, 0 read and write keeping the contents; both fail
// when the file is absent. create/createText: flag 1 write only, 0 read and write;
// an existing file is emptied.
ZvResultValue ZvFile_create(ZvFile* f, const ZvString* name, int flag);
ZvResultValue ZvFile_createText(ZvFile* f, const ZvString* name, int flag);
ZvResultValue ZvFile_open(ZvFile* f, const ZvString* name, int flag);
ZvResultValue ZvFile_openText(ZvFile* f, const ZvString* name, int flag);
// Reopens the file under its name with an fopen mode ("wb" empties it).
ZvResultValue ZvFile_reopen(ZvFile* f, const char* mode);
// 0 with the next line in line, without its line feed (a CR is kept); nonzero at
// end of file or on a read error.
ZvResultValue ZvFile_getline(ZvFile* f, ZvString* line);
ZvSize ZvFile_read(ZvFile* f, void* buffer, ZvSize elementSize, ZvSize count);
ZvSize ZvFile_write(ZvFile* f, const void* buffer, ZvSize elementSize, ZvSize count);
ZvResultValue ZvFile_seek(ZvFile* f, int64_t offset);
ZvResultValue ZvFile_seek_r(ZvFile* f, int64_t offsetFromEnd);
int64_t ZvFile_tell(ZvFile* f);  // -1 when not open
ZvResultValue ZvFile_puts(ZvFile* f, const char* text);
ZvResultValue ZvFile_flush(ZvFile* f);
ZvResultValue ZvFile_close(ZvFile* f);
// NOTE: returns a result value: 0 (OK) when the file IS open, nonzero otherwise.
ZvResultValue ZvFile_isOpen(const ZvFile* f);
int ZvFile_eof(const ZvFile* f);    // nonzero at end of file
int ZvFile_error(const ZvFile* f);  // nonzero after a read or write error
void ZvFile_destruct(ZvFile* f);

// Convenience forms taking a NUL-terminated UTF-8 name (ours).
ZvResultValue ZvFile_create(ZvFile* f, const char* name, int flag);
ZvResultValue ZvFile_createText(ZvFile* f, const char* name, int flag);
ZvResultValue ZvFile_open(ZvFile* f, const char* name, int flag);
ZvResultValue ZvFile_openText(ZvFile* f, const char* name, int flag);
