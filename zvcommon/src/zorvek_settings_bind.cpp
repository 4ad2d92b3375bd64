// Settings tree: binding to a settings file, saving, import, and safe file replacement.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journaller.h"
#include "zorvek_path.h"
#include "zorvek_settings.h"

namespace zorvek {

namespace {

bool endsWith(const ZvString& name, const char* suffix) { return ZvString_endsWith(&name, suffix, 0) != 0; }

// Saved as text: the name ends with the letters v and a, in either case.
bool savesAsText(const ZvString& name) {
  const ZvSize n = name.length();
  // The length check comes first so that s[n - 2] stays inside the string. No dot is looked for:
  // the last two letters decide alone.
  if (n < 2) return false;
  const char* s = name.c_str();
  return (s[n - 2] == 'v' || s[n - 2] == 'V') && (s[n - 1] == 'a' || s[n - 1] == 'A');
}

// A single write may take fewer bytes than it was given, so the loop moves on by what was taken
// until nothing is left. An interrupted call is repeated. A result of 0 counts as failure, since
// retrying it could loop forever.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A rename is sure to survive a power loss only once the folder entry is on disk as well. This is
// best effort: the new contents are already in place, so a failure here is not reported.
void syncFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.zvb" gives ".", "/a.zvb" gives "/", and "/x/a.zvb" gives "/x".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The data goes to a new file beside the target, which is then renamed over it, so a reader finds
// either the old contents or the complete new ones. The temporary file must be in the target's
// folder because rename does not work across file systems.
ZvResultValue SettingsFile::replaceFileContents(const std::string& path, const char* data, size_t size) {
  if (path.empty()) return ZV_RESULT_CANNOT_CREATE;
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Write the file the link names; the link itself stays.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
    // Looked up again so that the mode used below is that of the file, not of the link.
    exists = ::stat(target.c_str(), &st) == 0;
  }
  static std::atomic<unsigned> counter(0);
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already in use, and the counter gives the next attempt a different one.
  // Errors other than EEXIST would not go away with a new name, so they end the loop.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ZV_RESULT_CANNOT_CREATE;
  // The new file starts with 0666 less the umask; without this step, saving would change the
  // permissions of an existing file.
  if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  bool ok = writeAll(fd, data, size);
  // The data must be on disk before the rename, or a crash could leave the name on an incomplete
  // file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when an earlier
  // step failed.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return ZV_RESULT_ERROR;
  }
  syncFolder(target);
  return ZV_RESULT_OK;
}

void SettingsFile::createFolderOf(const ZvString& filename) {
  const std::string name = filename.c_str();
  size_t cut = name.rfind('\\');
  if (cut == std::string::npos) cut = name.rfind('/');
  // A bare name, or one whose separator is its first character, has no folder to create.
  if (cut == std::string::npos || cut == 0) return;
  std::string folder = name.substr(0, cut);
  if (folder[0] != '/') {
    int error = 0;
    const ZvString cwd = getCurrentDirectory(&error, true);
    if (error == 0) folder = std::string(cwd.c_str()) + folder;
  }
  createPath(folder.c_str());
}

// "a" becomes "a.zvb" and "a.zva" becomes "a.zva.zvb", while "a.zvb" and "a.hovia" stay as they
// are.
std::string SettingsFile::binaryName(const ZvString& filename) const {
  std::string name = filename.c_str();
  if (!endsWith(filename, ".zvb") && !endsWith(filename, ".hovia")) name += ".zvb";
  return name;
}

// The result of loading is not passed on to the caller. The delegated constructor has finished by
// the time the body runs, so the destructor still cleans up if loading throws.
SettingsFile::SettingsFile(const ZvString& filename, bool autoSaveOnExit) : SettingsFile() {
  m_autoSaveOnExit = autoSaveOnExit;
  if (endsWith(filename, ".zva"))
    readZva(filename, std::string(), std::string());
  else
    open(filename);
}

// Closing may save, and saving walks the children, so they are deleted last. An exception leaving
// a destructor would end the program, hence the catch.
SettingsFile::~SettingsFile() {
  try {
    if (isBound()) close();
  } catch (...) {
  }
  delete m_children;
}

ZvResultValue SettingsFile::open(const ZvString& filename) {
  if (isBound()) return ZV_RESULT_ALREADY_BOUND;
  const std::string name = binaryName(filename);
  // Set before the file is opened, so the name is kept even when opening fails.
  m_filename = ZvString(name.c_str());
  // The flag changes only with the tree's relation to the file: a tree that could not
  // be read keeps it, and settings bound to an empty file are not in that file yet.
  if (ZvFile_open(&m_file, name.c_str(), 1) != ZV_RESULT_OK) return ZV_RESULT_NOT_FOUND;
  ZvFile_seek_r(&m_file, 0);
  const int64_t size = ZvFile_tell(&m_file);
  ZvFile_seek(&m_file, 0);
  if (size < 1) {
    setDirty(false);
    setDirty(!empty());
    // The file stays open here, unlike after a read error, so a later save can fill it.
    return ZV_RESULT_FILE_EMPTY;
  }
  try {
    ZvByteArray data;
    ZvArray_resize(&data, static_cast<ZvSize>(size));
    if (ZvFile_read(&m_file, data.data, 1, data.size) != data.size)
      throw std::runtime_error("short read");
    deserialize(data, 0);
  } catch (const std::exception& e) {
    JLOG(ALERT, "Could not read " << name << ": " << e.what());
    ZvFile_close(&m_file);
    return ZV_RESULT_UNREADABLE;
  } catch (...) {
    JLOG(ALERT, "Could not read " << name);
    ZvFile_close(&m_file);
    return ZV_RESULT_UNREADABLE;
  }
  return ZV_RESULT_OK;
}

// No settings are written here. Marking the tree as modified is what makes close() save it when
// automatic saving is on.
ZvResultValue SettingsFile::create(const ZvString& filename) {
  if (isBound()) return ZV_RESULT_ALREADY_BOUND;
  const std::string name = binaryName(filename);
  m_filename = ZvString(name.c_str());
  if (ZvFile_create(&m_file, name.c_str(), 1) != ZV_RESULT_OK) {
    ZvFile_close(&m_file);
    return ZV_RESULT_CANNOT_CREATE;
  }
  setDirty(true);
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::save() {
  // Tested before the binding, because saving as text does not need an open file.
  if (savesAsText(m_filename)) {
    const ZvResultValue rc = writeZva(m_filename, std::string(), std::string());
    if (rc == ZV_RESULT_OK) setDirty(false);
    return rc;
  }
  if (!isBound()) return ZV_RESULT_NOT_BOUND;
  ZvByteArray image;
  serialize(image);
  const ZvResultValue rc =
      replaceFileContents(m_filename.c_str(), static_cast<const char*>(image.data), image.size);
  if (rc != ZV_RESULT_OK) {
    JLOG(ERROR, "Could not save " << m_filename.c_str() << ": " << rc);
    return rc;
  }
  // Stay bound to the file now under the name.
  if (FILE* f = std::fopen(m_filename.c_str(), "rb")) {
    // The old handle still refers to the file that the rename replaced. It is closed only after
    // the new one is open, so a failed fopen leaves the tree bound.
    std::fclose(m_file.handle);
    m_file.handle = f;
  }
  setDirty(false);
  return ZV_RESULT_OK;
}

void SettingsFile::close() {
  if (!isBound()) return;
  bool keepModified = false;
  if (m_autoSaveOnExit && m_modified) {
    const ZvResultValue rc = save();
    if (rc != ZV_RESULT_OK) {
      JLOG(ERROR, "Automatic save of " << m_filename.c_str() << " failed (" << rc
                                       << "); the changes are not in the file");
      // The file is closed all the same, but the flag goes on showing that there are unsaved
      // changes.
      keepModified = true;
    }
  }
  ZvFile_close(&m_file);
  if (!keepModified) setDirty(false);
}

// Reading into a separate tree leaves this one untouched on failure; an empty binary file also
// ends the import early. On success the settings are merged: equal names are overwritten and the
// others stay.
ZvResultValue SettingsFile::import(const ZvString& filename, const std::string& label) {
  SettingsFile read;
  const ZvResultValue rc =
      endsWith(filename, ".zva") ? read.readZva(filename, label, std::string()) : read.open(filename);
  if (rc != ZV_RESULT_OK) return rc;
  // Refused whole when this tree cannot hold the file's subtrees at this depth.
  if (depth() + read.height() > MaxDepth - 1) {
    JLOG(ERROR, "Settings of " << filename.c_str() << " too deep to import here");
    return ZV_RESULT_SETTING_REFUSED;
  }
  read.copyTo(*this, label);
  return ZV_RESULT_OK;
}

ZvResultValue SettingsFile::getFilename(ZvString& out) const {
  out = m_filename;
  return ZV_RESULT_OK;
}

}  // namespace zorvek
