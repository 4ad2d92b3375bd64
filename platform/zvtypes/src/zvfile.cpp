/*
 * Wraps a C stdio stream together with the name it was opened under and turns stdio outcomes into
 * result codes. The create and open functions differ only in mode string and failure code and meet
 * in openWith, which replaces any earlier stream. The stored name lets ZvFile_reopen change mode
 * without being told the file again. The other operations check the handle first, so a closed file
 * yields an error value instead of reaching stdio with null.
 */
#include "zvtypes/zvfile.h"

#include <cerrno>
#include <string>

namespace {

// The old stream is closed before the new name is tried, so a failed open leaves f closed, not on
// its previous file. The name is stored even when fopen fails, which lets ZvFile_reopen retry it.
ZvResultValue openWith(ZvFile* f, const char* name, const char* mode, ZvResultValue failure) {
  if (f->handle) {
    std::fclose(f->handle);
    f->handle = nullptr;
  }
  ZvString_assignCharArray(&f->name, name ? name : "");
  if (!name || !*name) return failure;
  f->handle = std::fopen(name, mode);
  return f->handle ? ZV_RESULT_OK : failure;
}

}  // namespace

ZvFile::~ZvFile() { ZvFile_destruct(this); }

// A nonzero flag gives write-only access, zero gives read and write; both modes empty an existing
// file.
ZvResultValue ZvFile_create(ZvFile* f, const char* name, int flag) {
  return openWith(f, name, flag ? "wb" : "w+b", ZV_RESULT_CANNOT_CREATE);
}
ZvResultValue ZvFile_createText(ZvFile* f, const char* name, int flag) {
  return openWith(f, name, flag ? "w" : "w+", ZV_RESULT_CANNOT_CREATE);
}
// Neither mode creates a file. Whatever makes fopen fail, a denied permission included, is
// reported as ZV_RESULT_NOT_FOUND.
ZvResultValue ZvFile_open(ZvFile* f, const char* name, int flag) {
  return openWith(f, name, flag ? "rb" : "r+b", ZV_RESULT_NOT_FOUND);
}
ZvResultValue ZvFile_openText(ZvFile* f, const char* name, int flag) {
  return openWith(f, name, flag ? "r" : "r+", ZV_RESULT_NOT_FOUND);
}
ZvResultValue ZvFile_create(ZvFile* f, const ZvString* name, int flag) {
  return ZvFile_create(f, name->c_str(), flag);
}
ZvResultValue ZvFile_createText(ZvFile* f, const ZvString* name, int flag) {
  return ZvFile_createText(f, name->c_str(), flag);
}
ZvResultValue ZvFile_open(ZvFile* f, const ZvString* name, int flag) {
  return ZvFile_open(f, name->c_str(), flag);
}
ZvResultValue ZvFile_openText(ZvFile* f, const ZvString* name, int flag) {
  return ZvFile_openText(f, name->c_str(), flag);
}

ZvResultValue ZvFile_reopen(ZvFile* f, const char* mode) {
  if (f->name.isEmpty() || !mode) return ZV_RESULT_CANNOT_CREATE;
  if (f->handle) {
    // freopen closes the old stream even when it fails, so the handle must take its result, null
    // included, or it would dangle.
    f->handle = std::freopen(f->name.c_str(), mode, f->handle);
  } else {
    f->handle = std::fopen(f->name.c_str(), mode);
  }
  return f->handle ? ZV_RESULT_OK : ZV_RESULT_CANNOT_CREATE;
}

// The newline is consumed but not stored. "a\nb" gives "a", then "b", then an error; an empty line
// succeeds with empty text.
ZvResultValue ZvFile_getline(ZvFile* f, ZvString* line) {
  ZvString_assignCharArray(line, "");
  if (!f->handle) return ZV_RESULT_ERROR;
  std::string text;
  // An int keeps EOF distinct from a data byte of 0xFF.
  int c;
  bool any = false;
  while ((c = std::fgetc(f->handle)) != EOF) {
    any = true;
    if (c == '\n') break;
    text += static_cast<char>(c);
  }
  if (!any) return ZV_RESULT_ERROR;
  ZvString_assign(line, text.size(), text.data());
  return ZV_RESULT_OK;
}

// The result counts complete elements, not bytes.
ZvSize ZvFile_read(ZvFile* f, void* buffer, ZvSize elementSize, ZvSize count) {
  if (!f->handle || !buffer || elementSize == 0) return 0;
  return std::fread(buffer, static_cast<size_t>(elementSize), static_cast<size_t>(count), f->handle);
}

ZvSize ZvFile_write(ZvFile* f, const void* buffer, ZvSize elementSize, ZvSize count) {
  if (!f->handle || !buffer || elementSize == 0) return 0;
  return std::fwrite(buffer, static_cast<size_t>(elementSize), static_cast<size_t>(count), f->handle);
}

ZvResultValue ZvFile_seek(ZvFile* f, int64_t offset) {
  if (!f->handle) return ZV_RESULT_ERROR;
  return fseeko(f->handle, static_cast<off_t>(offset), SEEK_SET) == 0 ? ZV_RESULT_OK : ZV_RESULT_ERROR;
}

// The offset counts backwards: 10 in a 100-byte file lands at position 90.
ZvResultValue ZvFile_seek_r(ZvFile* f, int64_t offsetFromEnd) {
  if (!f->handle) return ZV_RESULT_ERROR;
  return fseeko(f->handle, static_cast<off_t>(-offsetFromEnd), SEEK_END) == 0 ? ZV_RESULT_OK
                                                                             : ZV_RESULT_ERROR;
}

int64_t ZvFile_tell(ZvFile* f) { return f->handle ? static_cast<int64_t>(ftello(f->handle)) : -1; }

ZvResultValue ZvFile_puts(ZvFile* f, const char* text) {
  if (!f->handle || !text) return ZV_RESULT_ERROR;
  return std::fputs(text, f->handle) >= 0 ? ZV_RESULT_OK : ZV_RESULT_ERROR;
}

ZvResultValue ZvFile_flush(ZvFile* f) {
  if (!f->handle) return ZV_RESULT_ERROR;
  return std::fflush(f->handle) == 0 ? ZV_RESULT_OK : ZV_RESULT_ERROR;
}

ZvResultValue ZvFile_close(ZvFile* f) {
  if (!f->handle) return ZV_RESULT_OK;
  int rc = std::fclose(f->handle);
  // The stream is gone even if fclose reports an error, so the handle is cleared either way and a
  // second close does nothing.
  f->handle = nullptr;
  return rc == 0 ? ZV_RESULT_OK : ZV_RESULT_ERROR;
}

ZvResultValue ZvFile_isOpen(const ZvFile* f) { return f->handle ? ZV_RESULT_OK : ZV_RESULT_NOT_FOUND; }

// A missing stream counts as ended, which stops read loops. On an open one, the end shows only
// after a read has run into it.
int ZvFile_eof(const ZvFile* f) { return f->handle ? std::feof(f->handle) : 1; }

int ZvFile_error(const ZvFile* f) { return f->handle ? std::ferror(f->handle) : 1; }

void ZvFile_destruct(ZvFile* f) {
  ZvFile_close(f);
  ZvArray_destruct(&f->name);
}
