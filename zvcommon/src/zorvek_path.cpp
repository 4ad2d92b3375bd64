/*
 * Looks up the working directory, creates folders, splits paths and formats text into a bounded
 * buffer. The getCurrentDirectory forms share currentDir and differ in how they hand over its
 * string and errno value. The char and wchar_t forms of createDirectory and createPath convert to
 * ZvString and forward. The two splitters turn backslashes into slashes first, so one search finds
 * the last separator.
 */
#include "zorvek_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zorvek {

namespace {

// Doubles the buffer while getcwd reports ERANGE, from 4096 bytes up to a last try at 2 MiB. On
// failure out is empty and err holds the errno value, which the callers rely on.
bool currentDir(std::string* out, int* err) {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      *out = buf.data();
      *err = 0;
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      *err = errno;
      out->clear();
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

std::wstring toWide(const std::string& s) {
  size_t n = std::mbstowcs(nullptr, s.c_str(), 0);
  if (n == static_cast<size_t>(-1)) return std::wstring();
  std::wstring w(n, L'\0');
  std::mbstowcs(&w[0], s.c_str(), n);
  return w;
}

std::string toStd(const ZvString& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

}  // namespace

int getCurrentDirectory(char* buffer, unsigned int size) {
  std::string dir;
  int err;
  currentDir(&dir, &err);
  if (!buffer || size == 0) return err ? err : (dir.empty() ? 0 : ERANGE);
  // The NUL needs room too: /tmp has four characters, so size 4 gives ERANGE and size 5 fits.
  // After a failed lookup dir is empty, so the copy below just terminates the buffer.
  if (dir.size() >= size) {
    buffer[0] = '\0';
    return err ? err : ERANGE;
  }
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return err;
}

int getCurrentDirectory(wchar_t* buffer, unsigned int size) {
  std::string dir;
  int err;
  currentDir(&dir, &err);
  std::wstring w = toWide(dir);
  if (!buffer || size == 0) return err ? err : (w.empty() ? 0 : ERANGE);
  if (w.size() >= size) {
    buffer[0] = L'\0';
    return err ? err : ERANGE;
  }
  std::wmemcpy(buffer, w.c_str(), w.size() + 1);
  return err;
}

ZvString getCurrentDirectory(int* error, bool trailingSlash) {
  std::string dir;
  int err;
  currentDir(&dir, &err);
  if (error) *error = err;
  if (trailingSlash && !dir.empty() && dir.back() != '/') dir += '/';
  return ZvString(dir.c_str(), dir.size());
}

int createDirectory(ZvString const& path) {
  if (path.isEmpty()) return -1;
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  return -1;
}

int createDirectory(char const* path) {
  ZvString s;
  ZvString_assignCharArray(&s, path);
  return createDirectory(s);
}

int createDirectory(wchar_t const* path) {
  ZvString s;
  ZvString_assignWCharArray(&s, path);
  return createDirectory(s);
}

int createPath(ZvString const& path) {
  size_t len = static_cast<size_t>(path.length());
  if (len > 4095) return -1;
  char work[4096];
  std::memcpy(work, path.c_str(), len);
  work[len] = '\0';
  char* context = nullptr;
  // strtok_r puts a NUL over the separator after each token, so work reads as the path up to
  // there: /a/b gives /a, then /a/b.
  for (char* tok = strtok_r(work, "/", &context); tok; tok = strtok_r(nullptr, "/", &context)) {
    // The folder named by the buffer from its start to the end of this component.
    if (::mkdir(work, 0755) != 0 && errno != EEXIST) return -1;
    // Restore the separator the tokeniser replaced.
    size_t end = std::strlen(work);
    // At a last component without a trailing slash, end equals len and the final NUL must stay.
    if (end < len) work[end] = '/';
  }
  return 0;
}

int createPath(char const* path) {
  ZvString s;
  ZvString_assignCharArray(&s, path);
  return createPath(s);
}

int createPath(wchar_t const* path) {
  ZvString s;
  ZvString_assignWCharArray(&s, path);
  return createPath(s);
}

void makeSlashesConsistent(ZvString& path) {
  char* p = static_cast<char*>(path.data);
  for (ZvSize i = 0; i < path.length(); ++i)
    if (p[i] == '\\') p[i] = '/';
}

ZvString getFilenameFromPath(ZvString path, bool keepExtension) {
  makeSlashesConsistent(path);
  std::string s = toStd(path);
  if (s.empty()) return ZvString();
  size_t cut = s.find_last_of("/:");
  if (cut != std::string::npos) {
    if (cut + 1 == s.size()) return ZvString();
    s.erase(0, cut + 1);
  }
  if (!keepExtension) {
    // The folder part is already gone, so dots in folder names do not count. Just the last
    // extension goes: a.tar.gz becomes a.tar, and .profile becomes empty.
    size_t dot = s.rfind('.');
    if (dot != std::string::npos) s.erase(dot);
  }
  return ZvString(s.c_str(), s.size());
}

ZvString getDirectoryFromPath(ZvString path) {
  makeSlashesConsistent(path);
  std::string s = toStd(path);
  size_t cut = s.find_last_of("/:");
  if (s.empty() || cut == std::string::npos) return ZvString();
  s.erase(cut + 1);
  return ZvString(s.c_str(), s.size());
}

std::string _xprintf_b(std::string const& format, int size, ...) {
  if (size <= 0) throw std::overflow_error("Unable to fit output into buffer");
  std::vector<char> buf(static_cast<size_t>(size));
  va_list ap;
  va_start(ap, size);
  int n = std::vsnprintf(buf.data(), buf.size(), format.c_str(), ap);
  va_end(ap);
  // n leaves out the NUL, so size 4 holds at most three characters; cut-off text is never
  // returned.
  if (n < 0 || n >= size) throw std::overflow_error("Unable to fit output into buffer");
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace zorvek
