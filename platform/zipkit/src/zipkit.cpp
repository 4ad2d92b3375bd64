/*
 * Streams deflated entries into a ZIP file through minizip. CreateZip opens the archive and hands
 * out a heap handle; a successful ZipAdd opens one entry, writes its bytes and closes it before
 * returning, so entries do not overlap. CloseZipZ finishes the archive and frees the handle, which
 * must not be used after that. Both ZipAdd forms share the name check and the entry setup.
 */
#include "zipkit/zipkit.h"

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

struct ZipKitArchive {
  zipFile file = nullptr;
};

namespace {

constexpr uLong kUtf8NameFlag = 0x800;
constexpr int kLevel = 6;
constexpr size_t kChunk = 64 * 1024;

// The search for ".." looks at the whole text, not at path parts, so "a/..b" is refused just like
// "../x".
bool nameAllowed(const ZvString& name) {
  const char* n = name.c_str();
  if (*n == '\0' || *n == '/' || *n == '\\') return false;
  return std::strstr(n, "..") == nullptr;
}

zip_fileinfo entryInfoNow() {
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local)) {
    info.tmz_date.tm_sec = local.tm_sec;
    info.tmz_date.tm_min = local.tm_min;
    info.tmz_date.tm_hour = local.tm_hour;
    info.tmz_date.tm_mday = local.tm_mday;
    info.tmz_date.tm_mon = local.tm_mon;
    // minizip takes the full year, while tm_mon stays zero-based in both structures.
    info.tmz_date.tm_year = local.tm_year + 1900;
  }
  return info;
}

ZRESULT openEntry(HZIP zip, const ZvString& name, bool zip64) {
  zip_fileinfo info = entryInfoNow();
  // Negative window bits give raw deflate data without a zlib header, which is the form ZIP
  // entries hold.
  int rc = zipOpenNewFileInZip4_64(zip->file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, kLevel, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, 0, kUtf8NameFlag, zip64 ? 1 : 0);
  return rc == ZIP_OK ? ZR_OK : ZR_WRITE;
}

}  // namespace

HZIP CreateZip(const ZvString& path, const char* password) {
  if (password || path.isEmpty()) return nullptr;
  zipFile file = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!file) return nullptr;
  HZIP zip = new ZipKitArchive;
  zip->file = file;
  return zip;
}

ZRESULT ZipAdd(HZIP zip, const ZvString& name, const void* data, unsigned len) {
  if (!zip) return ZR_NOTINITED;
  if (!nameAllowed(name) || (!data && len)) return ZR_ARGS;
  ZRESULT rc = openEntry(zip, name, false);
  if (rc != ZR_OK) return rc;
  if (len && zipWriteInFileInZip(zip->file, data, len) != ZIP_OK) rc = ZR_WRITE;
  if (zipCloseFileInZip(zip->file) != ZIP_OK) rc = ZR_WRITE;
  return rc;
}

ZRESULT ZipAdd(HZIP zip, const ZvString& name, const ZvString& sourcePath) {
  if (!zip) return ZR_NOTINITED;
  if (!nameAllowed(name)) return ZR_ARGS;
  FILE* in = std::fopen(sourcePath.c_str(), "rb");
  if (!in) return ZR_NOFILE;
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(in);
    return ZR_NOFILE;
  }
  // The choice of zip64 is made before the data is written, so it rests on the size fstat gave.
  ZRESULT rc = openEntry(zip, name, uint64_t(st.st_size) >= 0xFFFFFFFFull);
  if (rc != ZR_OK) {
    std::fclose(in);
    return rc;
  }
  std::vector<char> buffer(kChunk);
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got && zipWriteInFileInZip(zip->file, buffer.data(), unsigned(got)) != ZIP_OK) {
      rc = ZR_WRITE;
      break;
    }
    // A short read is either the end or an error, and ferror tells which. A file of exactly 64 KiB
    // takes a second read that returns 0.
    if (got < buffer.size()) {
      if (std::ferror(in)) rc = ZR_NOFILE;
      break;
    }
  }
  std::fclose(in);
  // The entry is closed after a failed read or write too; the first error is the one returned.
  if (zipCloseFileInZip(zip->file) != ZIP_OK && rc == ZR_OK) rc = ZR_WRITE;
  return rc;
}

ZRESULT CloseZipZ(HZIP zip) {
  if (!zip) return ZR_NOTINITED;
  int rc = zipClose(zip->file, nullptr);
  // The handle is freed even when zipClose fails, so a failed close cannot be repeated.
  delete zip;
  return rc == ZIP_OK ? ZR_OK : ZR_WRITE;
}
