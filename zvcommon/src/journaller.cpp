/*
 * Builds each log line in a text buffer owned by the calling thread, then writes it to a shared
 * log file and, above a second threshold, to standard error. A statement formats its message in
 * the thread's reusable stream; log() puts time, thread, tag and level in front of it piece by
 * piece. A piece that is empty or ends in a line break hands the line to endLine(), which checks
 * the thresholds, writes and clears. The lock in JournalThreader guards the map of lines, not the
 * text inside them. writeRaw() bypasses all of this and uses the descriptor alone.
 */
#include "journaller.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <locale>

#include "zorvek_text.h"
#include "zvtypes/zvtime.h"

// The order must match the values of JournalLogLevel, since the level is the index.
const char* const gLogLevelString[6] = {"[TRACE] ", "[DEBUG] ", "[ALERT] ",
                                        "[ERROR] ", "[FATAL] ", "[WRITE] "};

Journaller* gJournal = nullptr;
AbstractAdditionalLogger* Journaller::m_additionalLogger = nullptr;

const char* journalLevelText(JournalLogLevel level) {
  // The range test keeps a level cast from some other integer from indexing past the table.
  return (level >= TRACE && level <= WRITE) ? gLogLevelString[level] : "";
}

// Returns a pointer into path, so the result lives only as long as path does. "src/a\b.cpp" gives
// "b.cpp", and a path ending in a separator gives an empty text. path must not be null.
const char* jlBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

namespace {

// The classic locale's number text, with doubles in the default format written
// without going through printf (the same text).
class MessageNumPut : public std::num_put<char> {
 protected:
  iter_type do_put(iter_type out, std::ios_base& io, char fill, double v) const override {
    // With any of these flags or a width set, the text differs from the plain default form, so the
    // library's version handles it.
    const std::ios_base::fmtflags other =
        std::ios_base::floatfield | std::ios_base::showpos | std::ios_base::showpoint | std::ios_base::uppercase;
    if ((io.flags() & other) == 0 && io.width() == 0) {
      char text[32];
      const int n = zorvek::formatGeneral(text, v, static_cast<int>(io.precision()));
      // A negative count means no text was produced; control then falls through to the library's
      // formatting.
      if (n >= 0) {
        for (int i = 0; i < n; ++i) *out++ = text[i];
        return out;
      }
    }
    return std::num_put<char>::do_put(out, io, fill, v);
  }
  // Decimal integers without sign or width: the digits alone.
  iter_type do_put(iter_type out, std::ios_base& io, char fill, long v) const override {
    const std::ios_base::fmtflags base = io.flags() & std::ios_base::basefield;
    // Tests for "not octal, not hex" instead of "decimal", because a stream with no base flag set
    // also prints decimal.
    if (base != std::ios_base::oct && base != std::ios_base::hex && !(io.flags() & std::ios_base::showpos) &&
        io.width() == 0) {
      // Room for the longest 64-bit value, -9223372036854775808, which takes 20 characters;
      // to_chars adds no terminator.
      char text[24];
      const char* end = std::to_chars(text, text + sizeof text, v).ptr;
      for (const char* p = text; p < end; ++p) *out++ = *p;
      return out;
    }
    return std::num_put<char>::do_put(out, io, fill, v);
  }
};

const std::locale& messageLocale() {
  // Never deleted, so the returned reference stays valid for messages built during static
  // destruction. The locale owns the facet and would delete it with its last copy.
  static const std::locale* const numbers = new std::locale(std::locale::classic(), new MessageNumPut);
  return *numbers;
}

// The calling thread's reusable message stream, freed when the thread ends.
struct MessageSlot {
  JournalMessage::Stream* stream = nullptr;
  // True while a JournalMessage is using the stream; a second message on the same thread must then
  // not touch it.
  bool busy = false;
  ~MessageSlot() {
    delete stream;
    stream = nullptr;
  }
};
thread_local MessageSlot tMessageSlot;

}  // namespace

// The stream gets the buffer's address, so buffer has to stay declared before stream in the
// struct.
JournalMessage::Stream::Stream() : stream(&buffer) { stream.imbue(messageLocale()); }

JournalMessage::JournalMessage() {
  MessageSlot& slot = tMessageSlot;
  // Reached when an operand of a message expression logs something itself. Reusing the slot here
  // would clear the outer message's half-built text.
  if (slot.busy) {
    m_own.reset(new Stream);
    m_stream = m_own.get();
    return;
  }
  if (!slot.stream) {
    slot.stream = new Stream;
  } else {
    // Back to an empty text and the default format of a new stream.
    slot.stream->buffer.clear();
    std::ostream& os = slot.stream->stream;
    // Drops error bits left by a failed insertion; otherwise every later message of this thread
    // would come out empty.
    os.clear();
    os.flags(std::ios_base::dec | std::ios_base::skipws);
    os.precision(6);
    os.width(0);
    os.fill(' ');
  }
  slot.busy = true;
  m_stream = slot.stream;
}

JournalMessage::~JournalMessage() {
  // A message with its own stream leaves the flag alone, because the slot still belongs to the
  // outer message.
  if (!m_own) tMessageSlot.busy = false;
}

namespace {

const char kCallstackBegin[] = "************ Dump Begin ************";
const char kCallstackEnd[] = "************* Dump End *************";
const char kNoStackTrace[] = "Stack trace is not available";

// One finished line to the file, or to the error output when there is no file.
void writeText(const std::string& text, JournalFile* file) {
  if (text.empty()) return;
  if (file)
    *file << text;
  else
    std::fprintf(stderr, "%s", text.c_str());
}

// The whole content of an open log file; the file is left positioned at its end.
std::string readAll(JournalFile& journalFile) {
  std::string content;
  ZvFile* f = journalFile.file();
  // The position serves as the size, which holds only while the file stands at its end, as the
  // constructor and the last seek below leave it.
  const int64_t size = ZvFile_tell(f);
  if (size > 0 && ZvFile_seek(f, 0) == ZV_RESULT_OK) {
    content.resize(static_cast<size_t>(size));
    // The second resize cuts the text to what was actually read if the read fell short.
    content.resize(static_cast<size_t>(ZvFile_read(f, &content[0], 1, static_cast<ZvSize>(size))));
    ZvFile_seek_r(f, 0);
  }
  return content;
}

// "%10ld.%03d " of the seconds and milliseconds of t; returns the length.
size_t formatTimeText(char (&buffer)[32], ZvTimeStamp t) {
  if (t < 0) {
    const int n = std::snprintf(buffer, sizeof buffer, "%10ld.%03d ", static_cast<long>(t / 1000),
                                static_cast<int>(t % 1000));
    // snprintf returns the length the full text would need, so the result is capped at what the
    // buffer holds.
    return n > 0 ? std::min(static_cast<size_t>(n), sizeof buffer - 1) : 0;
  }
  char digits[24];
  size_t count = 0;
  uint64_t seconds = static_cast<uint64_t>(t / 1000);
  // Collects the digits last to first; the do loop makes 0 seconds give one digit. For t = 1234567
  // the result is six blanks, "1234", then ".567 ", 15 characters. Even 20 digits with the suffix
  // and terminator need only 26 of the 32 bytes.
  do {
    digits[count++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds);
  size_t n = 0;
  for (size_t pad = count; pad < 10; ++pad) buffer[n++] = ' ';
  while (count) buffer[n++] = digits[--count];
  const int ms = static_cast<int>(t % 1000);
  buffer[n++] = '.';
  buffer[n++] = static_cast<char>('0' + ms / 100);
  buffer[n++] = static_cast<char>('0' + ms / 10 % 10);
  buffer[n++] = static_cast<char>('0' + ms % 10);
  buffer[n++] = ' ';
  buffer[n] = '\0';
  return n;
}

// "<%08X> " of the low 32 bits of the thread key; returns the length.
size_t formatThreadText(char (&buffer)[32], JournalThreader::Key key) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint32_t low = static_cast<uint32_t>((uintptr_t)key);
  buffer[0] = '<';
  // Takes four bits at a time from the top: the shift runs 28, 24, down to 0, so leading zeros are
  // kept. 0x1A2B gives "00001A2B".
  for (int i = 0; i < 8; ++i) buffer[1 + i] = kHex[(low >> (28 - 4 * i)) & 0xF];
  buffer[9] = '>';
  buffer[10] = ' ';
  buffer[11] = '\0';
  return 11;
}

// Compares the names byte for byte; two spellings of one path count as different files.
bool sameName(const ZvString& a, const ZvString& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// ---- JournalFile --------------------------------------------------------------------

JournalFile::JournalFile(const ZvString& fileName, bool purge) : m_refCount(1), m_fileName(fileName), m_fd(-1) {
  if (purge) {
    ZvFile_createText(&m_file, &m_fileName, 0);
  } else if (ZvFile_openText(&m_file, &m_fileName, 0) != ZV_RESULT_OK) {
    ZvFile_createText(&m_file, &m_fileName, 0);
  }
  if (isOpen()) {
    ZvFile_seek_r(&m_file, 0);
    // Kept as a plain int so that writeRaw() can use it without going through the file object.
    m_fd = fileno(m_file.handle);
  }
}

JournalFile::~JournalFile() {
  try {
    // Cleared before closing, so that writeRaw() cannot pick up a descriptor number that is closed
    // or already reused.
    m_fd = -1;
    ZvFile_flush(&m_file);
    ZvFile_close(&m_file);
  } catch (...) {
  }
}

void JournalFile::flush() { ZvFile_flush(&m_file); }

JournalFile& JournalFile::operator<<(const std::string& text) {
  if (isOpen()) ZvFile_write(&m_file, text.data(), 1, text.size());
  return *this;
}

bool JournalFile::writeRaw(const char* buffer, size_t length) const noexcept {
  const int fd = m_fd;
  if (fd < 0 || (!buffer && length)) return false;
  // A signal handler may interrupt code that is about to read errno, so the value is put back
  // before returning.
  const int savedErrno = errno;
  bool complete = true;
  while (length > 0) {
    // write may accept only part of the buffer; the loop goes on with the rest and retries when a
    // signal interrupts it.
    const ssize_t n = ::write(fd, buffer, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      complete = false;
      break;
    }
    buffer += n;
    length -= static_cast<size_t>(n);
  }
  errno = savedErrno;
  return complete;
}

// ---- JournalThreader ----------------------------------------------------------------

JournalThreader::ThreadLine& JournalThreader::entry(Key key) {
  zorvek::MutexClaim claim(m_mutex);
  // Map nodes do not move when other keys are added, which is why the reference can be used after
  // the lock is released.
  return m_lines[key];
}

uint64_t JournalThreader::nextSerial() {
  static std::atomic<uint64_t> serial{0};
  // The first serial is 1, so the 0 in a fresh LineCache matches no threader.
  return ++serial;
}

namespace {

// The entry the calling thread used last, and the threader it belongs to.
struct LineCache {
  uint64_t serial = 0;
  JournalThreader::ThreadLine* line = nullptr;
};
thread_local LineCache tLineCache;

}  // namespace

JournalThreader::ThreadLine& JournalThreader::currentEntry() {
  LineCache& cache = tLineCache;
  // Compares serials, not addresses: a new threader may be allocated where a deleted one stood,
  // and the cached line would then dangle. The cache holds one entry, so a thread alternating
  // between two journals takes the lock at each switch.
  if (cache.serial != m_serial) {
    cache.line = &entry(currentKey());
    cache.serial = m_serial;
  }
  return *cache.line;
}

JournalLogLevel JournalThreader::setLineLevel(Key key, JournalLogLevel level) {
  ThreadLine& line = entry(key);
  const JournalLogLevel previous = line.level;
  line.level = level;
  return previous;
}

void JournalThreader::writeLine(Key key, JournalFile* file) { writeText(entry(key).text, file); }

void JournalThreader::flushAll(JournalFile* file) {
  for (;;) {
    ThreadLine* pending = nullptr;
    {
      zorvek::MutexClaim claim(m_mutex);
      for (auto& item : m_lines) {
        if (!item.second.text.empty()) {
          pending = &item.second;
          break;
        }
      }
    }
    if (!pending) return;
    writeText(pending->text, file);
    // Clearing is what moves the loop on: each search starts again at the first key and would
    // otherwise find this line forever.
    pending->text.clear();
  }
}

// ---- AbstractAdditionalLogger, stack walkers -------------------------------------

AbstractAdditionalLogger::~AbstractAdditionalLogger() = default;

StackWalker::~StackWalker() = default;

void StackWalker::ShowCallstack() { OnOutput(kNoStackTrace); }

void JournalStackWalker::OnOutput(const char* text) {
  m_journaller->writeMessage(text);
  // The separate line feed ends the line. Its level is whatever the thread's line was last given.
  m_journaller->writeMessage("\n");
}

void DumpStackWalker::OnOutput(const char* text) {
  m_text += "\n\t";
  m_text += text;
}

std::string getStackDump(bool flag) {
  DumpStackWalker walker(flag);
  walker.ShowCallstack();
  return walker.text();
}

// ---- Journaller ---------------------------------------------------------------------

Journaller::Journaller(const ZvString& fileName, bool purge, JournalLogLevel level)
    : m_file(std::make_shared<JournalFile>(fileName, purge)),
      m_logLevel(level),
      m_debugLevel(level),
      m_flushLevel(ALERT),
      m_threader(std::make_shared<JournalThreader>()),
      m_useDateTime(false) {}

// Members go in reverse order: the threader (pending text is dropped), the strings,
// then the file.
Journaller::~Journaller() = default;

void Journaller::init(const ZvString& fileName, bool purge) { m_file = std::make_shared<JournalFile>(fileName, purge); }

void Journaller::appendPiece(JournalThreader::ThreadLine& line, const char* text, size_t length) {
  if (length == 0) {
    endLine(line);
    return;
  }
  line.text.append(text, length);
  // Only the last character is examined; line breaks inside a piece stay in the text and do not
  // end the line.
  const char last = text[length - 1];
  if (last == '\n' || last == '\r') endLine(line);
}

void Journaller::endLine(JournalThreader::ThreadLine& line) {
  if (line.text.empty()) return;
  // The file takes lines at its threshold, standard error only those above its own. With both set
  // to ERROR, an ERROR line goes to the file alone and a FATAL line to both.
  if (line.level >= m_logLevel) writeText(line.text, m_file.get());
  if (line.level > m_debugLevel) writeText(line.text, nullptr);
  line.text.clear();
}

void Journaller::appendTime(JournalThreader::ThreadLine& line) {
  const ZvTimeStamp now = ZvTimeStamp_now();
  if (m_useDateTime) {
    ZvTimeStamp local = now;
    ZvTimeStamp_utcToLocalTime(now, &local);
    ZvString text;
    ZvTimeStamp_toString(local, &text);
    // An empty piece would end the line early, so an empty time text is skipped.
    if (!text.isEmpty()) appendPiece(line, text.c_str(), text.length());
    return;
  }
  // The text of the seconds changes once a second: each thread keeps its last one.
  struct SecondsText {
    ZvTimeStamp seconds = -1;
    char text[32];
    size_t length = 0;
  };
  thread_local SecondsText last;
  char buffer[32];
  if (now < 0) {
    appendPiece(line, buffer, formatTimeText(buffer, now));
    return;
  }
  // The initial -1 never equals a non-negative second, so the first call always formats. After
  // 1234567, a call at 1234890 reuses the ten characters of the seconds and writes only ".890 ".
  if (now / 1000 != last.seconds) {
    last.length = formatTimeText(last.text, now) - 5;  // without ".mmm "
    last.seconds = now / 1000;
  }
  std::memcpy(buffer, last.text, last.length);
  const int ms = static_cast<int>(now % 1000);
  char* p = buffer + last.length;
  p[0] = '.';
  p[1] = static_cast<char>('0' + ms / 100);
  p[2] = static_cast<char>('0' + ms / 10 % 10);
  p[3] = static_cast<char>('0' + ms % 10);
  p[4] = ' ';
  appendPiece(line, buffer, last.length + 5);
}

void Journaller::appendThread(JournalThreader::ThreadLine& line) {
  char buffer[32];
  appendPiece(line, buffer, formatThreadText(buffer, JournalThreader::currentKey()));
}

void Journaller::log(JournalLogLevel level, const std::string& text) {
  // Repeats the statement macro's test for callers that use log() directly.
  if (level < m_logLevel && level < m_debugLevel) return;
  JournalThreader::ThreadLine& line = currentLine();
  // Must be set before any piece is added, since endLine() reads it when a piece ends the line.
  line.level = level;
  appendTime(line);
  appendThread(line);
  if (!m_tag.empty()) appendPiece(line, m_tag.data(), m_tag.size());
  const char* levelText = journalLevelText(level);
  if (*levelText) appendPiece(line, levelText, std::strlen(levelText));
  // An empty text ends the line here, and the line feed below is then written as a line of its
  // own; the file receives the same bytes.
  appendPiece(line, text.data(), text.size());
  appendPiece(line, "\n", 1);
  // The line feed has already ended the line, so what this adds is pushing the file's buffered
  // text out.
  if (level >= m_flushLevel) {
    endLine(line);
    m_file->flush();
  }
}

void Journaller::writeMessage(const std::string& text) { appendPiece(currentLine(), text.data(), text.size()); }

void Journaller::writeTime() { appendTime(currentLine()); }

void Journaller::writeThread() { appendThread(currentLine()); }

void Journaller::writeTag() {
  if (!m_tag.empty()) appendPiece(currentLine(), m_tag.data(), m_tag.size());
}

void Journaller::writeLevel(JournalLogLevel level) {
  const char* levelText = journalLevelText(level);
  if (*levelText) appendPiece(currentLine(), levelText, std::strlen(levelText));
}

void Journaller::flushLine() { endLine(currentLine()); }

void Journaller::flush() {
  endLine(currentLine());
  m_file->flush();
}

void Journaller::setLogLevel(JournalLogLevel level, bool report) {
  m_logLevel = level;
  // Logged after the change and at WRITE, the highest level, so the report still passes when the
  // threshold has just been raised. The text starts with the function name: "setLogLevel Log level
  // set to [ERROR] ".
  if (report) JLOG_TO(this, WRITE, "Log level set to " << journalLevelText(level));
}

void Journaller::setDebugLevel(JournalLogLevel level, bool report) {
  m_debugLevel = level;
  if (report) JLOG_TO(this, WRITE, "Debugger output log level set to " << journalLevelText(level));
}

void Journaller::setFlushLevel(JournalLogLevel level, bool report) {
  m_flushLevel = level;
  if (report) JLOG_TO(this, WRITE, "Flush level switched to " << journalLevelText(level));
}

std::string Journaller::tagFromFilename(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find('.');
  // In "/opt/app.d/tool.bin" the first dot lies before the name, and dot - start would wrap
  // around; the name is returned whole. "/opt/tool.tar.gz" gives "tool".
  if (dot == std::string::npos || dot < start) return path.substr(start);
  return path.substr(start, dot - start);
}

void Journaller::writeCallstack(JournalLogLevel level) {
  if (level < m_logLevel) return;
  auto marker = [this, level](const char* text) {
    log(level, std::string("writeCallstack ") + text);
    AbstractAdditionalLogger* const sink = m_additionalLogger;
    if (sink && sink->wantsLevel(level)) sink->logLine(level, jlBaseName(__FILE__), __LINE__, "writeCallstack", text);
  };
  // Goes first because its log() call gives the thread's line the level that the walker's lines
  // then carry. The sink receives the two markers but not the lines between them.
  marker(kCallstackBegin);
  JournalStackWalker walker(this);
  walker.ShowCallstack();
  marker(kCallstackEnd);
}

void Journaller::writeFileHeader(const std::string& applicationName) {
  // Remembered so that moveLogFile() can write the header again into a new file.
  m_applicationName = applicationName;
  ZvString now;
  ZvTimeStamp_toString(ZvTimeStamp_now(), &now);
  JLOG_TO(this, WRITE,
          "Journaller logging to " << m_file->filename().c_str()
                                   << (applicationName.empty() ? std::string() : " for " + applicationName) << " on "
                                   << now.c_str());
}

void Journaller::moveLogFile(const ZvString& fileName, bool purge, bool deleteOld) {
  // Opening the current file a second time with purge would empty it before its content is read.
  if (sameName(m_file->filename(), fileName)) return;
  std::shared_ptr<JournalFile> next = std::make_shared<JournalFile>(fileName, purge);
  ZvString oldName;
  bool hadFile = false;
  std::string content;
  if (m_file->isOpen()) {
    oldName = m_file->filename();
    hadFile = true;
    // Written before the content is read, so the notice is carried into the new file too.
    JLOG_TO(this, WRITE, "Switching to file " << fileName.c_str());
    content = readAll(*m_file);
  }
  // Releases the old file, which closes here unless another journal shares it.
  m_file = std::move(next);
  if (!content.empty())
    *m_file << content;
  else
    writeFileHeader(m_applicationName);
  // An old file whose content could not be carried over is kept.
  if (deleteOld && hadFile && m_file->isOpen()) ::unlink(oldName.c_str());
}

void Journaller::moveLogs(Journaller* target, bool deleteOld) {
  // Equal names also cover a target that is this journal or already shares its file; copying would
  // append the file to itself.
  if (!target || sameName(target->m_file->filename(), m_file->filename())) return;
  ZvString oldName;
  bool hadFile = false;
  if (m_file->isOpen()) {
    oldName = m_file->filename();
    hadFile = true;
    const std::string content = readAll(*m_file);
    if (!content.empty()) *target->m_file << content;
  }
  // Both journals now hold the same JournalFile, which closes when the last of them lets go. Each
  // keeps its own thresholds, tag and pending lines.
  m_file = target->m_file;
  if (deleteOld && hadFile && m_file->isOpen()) ::unlink(oldName.c_str());
}

bool Journaller::writeRaw(const char* buffer, size_t length) const noexcept {
  // Uses the bare pointer, so no reference count is touched.
  const JournalFile* file = m_file.get();
  return file && file->writeRaw(buffer, length);
}

void jlTerminate(Journaller** journaller) {
  if (!journaller || !*journaller) return;
  delete *journaller;
  *journaller = nullptr;
}
