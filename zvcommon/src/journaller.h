// The journal: a process-wide logger writing time-stamped lines to a log file and,
// above a second threshold, to the standard error stream.
//
// Each deliverable keeps its own gJournal (the library is built with hidden
// symbols); a Journaller* may still be handed to another deliverable, which then
// writes into the same file through its own copy of this code.
//
// Statements:
//   JLOG(ERROR, "Could not open " << name << ": " << code);
//   JLOG_TO(journaller, WRITE, "Switching to file " << name);
// The message is a stream expression; it is never used as a printf format, and it is
// not evaluated at all when the level is below both thresholds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "zorvek_mutex.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvfile.h"

enum JournalLogLevel : int32_t { TRACE = 0, DEBUG = 1, ALERT = 2, ERROR = 3, FATAL = 4, WRITE = 5 };

// "[TRACE] " .. "[WRITE] ", indexed by level; eight characters each.
extern const char* const gLogLevelString[6];
// The level's text; empty for a value outside the six levels.
const char* journalLevelText(JournalLogLevel level);

// One open log file, shared by the journallers that write to it.
class JournalFile {
 public:
  // Purge: start empty. Otherwise append to an existing file, creating it when absent.
  // A file that can be neither opened nor created leaves this closed.
  JournalFile(const ZvString& fileName, bool purge);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  bool isOpen() const { return ZvFile_isOpen(&m_file) == ZV_RESULT_OK; }
  void flush();
  // One block write of the text's bytes; nothing while closed.
  JournalFile& operator<<(const std::string& text);

  int32_t addRef() { return m_refCount.fetch_add(1) + 1; }
  int32_t removeRef() { return m_refCount.fetch_sub(1) - 1; }
  int32_t refCount() const { return m_refCount.load(); }

  ZvString filename() const { return m_fileName; }
  ZvFile* file() { return &m_file; }

  // write(2) of the buffer straight to the descriptor, bypassing the stream buffer.
  // Async-signal-safe. False when closed or when not every byte was written.
  bool writeRaw(const char* buffer, size_t length) const noexcept;

 private:
  std::atomic<int32_t> m_refCount;
  ZvString m_fileName;
  ZvFile m_file;
  int m_fd;  // descriptor of m_file, -1 while closed
};

// The lines the threads are assembling, one entry per thread.
class JournalThreader {
 public:
  typedef pthread_t Key;
  struct ThreadLine {
    std::string text;
    JournalLogLevel level = WRITE;
  };

  static Key currentKey() { return pthread_self(); }

  // The key's entry, created when missing. The reference stays valid for the
  // threader's lifetime; only the key's own thread may change it.
  ThreadLine& entry(Key key);
  // The calling thread's entry.
  ThreadLine& currentEntry();

  std::string& line(Key key) { return entry(key).text; }
  JournalLogLevel lineLevel(Key key) { return entry(key).level; }
  // Returns the previous level.
  JournalLogLevel setLineLevel(Key key, JournalLogLevel level);
  // Hands a non-empty line to the file, or to the error output when file is null.
  // The line is kept.
  void writeLine(Key key, JournalFile* file);
  // Writes and clears every non-empty line in key order.
  void flushAll(JournalFile* file);

 private:
  std::map<Key, ThreadLine> m_lines;
  zorvek::Mutex m_mutex;
  // Tells threaders apart in the threads' caches of their entries.
  const uint64_t m_serial = nextSerial();
  static uint64_t nextSerial();
};

// An optional second sink that receives every message as well. Not owned.
class AbstractAdditionalLogger {
 public:
  virtual ~AbstractAdditionalLogger();
  virtual bool wantsLevel(JournalLogLevel level) = 0;
  virtual void logLine(JournalLogLevel level, const char* sourceFile, int32_t sourceLine,
                       const char* function, const std::string& message) = 0;
};

class Journaller {
 public:
  Journaller(const ZvString& fileName, bool purge, JournalLogLevel level);
  ~Journaller();
  Journaller(const Journaller&) = delete;
  Journaller& operator=(const Journaller&) = delete;

  // Replaces the file; nothing is logged.
  void init(const ZvString& fileName, bool purge);

  // One complete line: time, thread, tag, level text, text, line feed.
  void log(JournalLogLevel level, const std::string& text);

  // Pieces of the calling thread's line. A piece ending in "\n" or "\r" ends the
  // line; an empty piece ends it at once.
  void writeMessage(const std::string& text);
  void writeTime();
  void writeThread();
  void writeTag();  // an empty tag is skipped
  void writeLevel(JournalLogLevel level);
  void flushLine();
  void flush();

  void setLogLevel(JournalLogLevel level, bool report = false);
  void setDebugLevel(JournalLogLevel level, bool report = false);
  void setFlushLevel(JournalLogLevel level, bool report = false);
  JournalLogLevel logLevel() const { return m_logLevel; }
  JournalLogLevel debugLevel() const { return m_debugLevel; }
  JournalLogLevel flushLevel() const { return m_flushLevel; }
  // What a statement at this level would format.
  bool accepts(JournalLogLevel level) const { return m_logLevel <= level || m_debugLevel <= level; }

  void setTag(const std::string& tag) { m_tag = tag; }
  std::string tag() const { return m_tag; }
  static std::string tagFromFilename(const std::string& path);
  void setUseDateTime(bool on) { m_useDateTime = on; }

  static void setAdditionalLogger(AbstractAdditionalLogger* sink) { m_additionalLogger = sink; }
  static AbstractAdditionalLogger* m_additionalLogger;

  void writeCallstack(JournalLogLevel level);
  void writeFileHeader(const std::string& applicationName);
  // Switch to another file, carrying over what the current one holds. With deleteOld
  // the old file is removed, unless its content could not be carried over because the
  // new file is not open.
  void moveLogFile(const ZvString& fileName, bool purge, bool deleteOld);
  // Copy this journal's file into the target's and share the target's file from now on.
  void moveLogs(Journaller* target, bool deleteOld);

  ZvString filename() const { return m_file->filename(); }

  // For signal handlers: writes an already formatted buffer straight to the file's
  // descriptor with write(2). Async-signal-safe; lines still in the stream buffer are
  // not flushed first. False when there is no open file or the write fell short.
  bool writeRaw(const char* buffer, size_t length) const noexcept;

 private:
  void appendPiece(JournalThreader::ThreadLine& line, const char* text, size_t length);
  void endLine(JournalThreader::ThreadLine& line);
  void appendTime(JournalThreader::ThreadLine& line);
  void appendThread(JournalThreader::ThreadLine& line);
  JournalThreader::ThreadLine& currentLine() { return m_threader->currentEntry(); }

  std::shared_ptr<JournalFile> m_file;
  std::string m_tag;
  std::string m_applicationName;
  JournalLogLevel m_logLevel;
  JournalLogLevel m_debugLevel;
  JournalLogLevel m_flushLevel;
  std::shared_ptr<JournalThreader> m_threader;
  bool m_useDateTime;
};

// This deliverable's journal; null means statements write nothing.
extern Journaller* gJournal;

// Deletes *journaller and sets it to null; nothing for a null address or pointer.
void jlTerminate(Journaller** journaller);

// Call-stack text. No stack is walked on this platform; the walkers produce one
// fixed sentence.
class StackWalker {
 public:
  virtual ~StackWalker();
  virtual void OnOutput(const char* text) = 0;
  void ShowCallstack();
};

// Writes each piece of the stack text as a line of its own.
class JournalStackWalker : public StackWalker {
 public:
  explicit JournalStackWalker(Journaller* journaller) : m_journaller(journaller) {}
  void OnOutput(const char* text) override;

 private:
  Journaller* m_journaller;
};

// Collects the stack text, each piece after "\n\t".
class DumpStackWalker : public StackWalker {
 public:
  explicit DumpStackWalker(bool flag) : m_flag(flag) {}
  void OnOutput(const char* text) override;
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  bool m_flag;
};

std::string getStackDump(bool flag);

// Writes a value into a stream as upper-case hexadecimal, leaving the stream's
// format flags as they were.
template <typename T>
struct JlHexLogger {
  explicit JlHexLogger(T v) : value(v) {}
  T value;
};

template <typename T>
std::ostream& operator<<(std::ostream& os, const JlHexLogger<T>& hex) {
  typedef typename std::conditional<(sizeof(T) > sizeof(int)), long long, int>::type Signed;
  const std::ios_base::fmtflags saved = os.flags();
  os.setf(std::ios_base::hex, std::ios_base::basefield);
  os.setf(std::ios_base::uppercase);
  os << static_cast<Signed>(hex.value);
  os.flags(saved);
  return os;
}

// Text of the part of a path after the last "/" or "\".
const char* jlBaseName(const char* path);

// The message text of a statement, built in a stream with locale-independent number
// text and default format flags. Each thread reuses one stream; a statement nested in
// the formatting of another gets a stream of its own.
class JournalMessage {
 public:
  // The text a message stream writes to: a fixed area first, then a string.
  class Buffer : public std::streambuf {
   public:
    Buffer() { setp(m_area, m_area + sizeof m_area); }
    void clear() {
      setp(m_area, m_area + sizeof m_area);
      m_text.clear();
    }
    // Everything written so far.
    const std::string& text() {
      spill();
      return m_text;
    }

   protected:
    int_type overflow(int_type c) override {
      spill();
      if (!traits_type::eq_int_type(c, traits_type::eof())) m_text.push_back(traits_type::to_char_type(c));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      if (n <= epptr() - pptr()) {
        traits_type::copy(pptr(), s, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
      } else {
        spill();
        m_text.append(s, static_cast<size_t>(n));
      }
      return n;
    }

   private:
    void spill() {
      m_text.append(pbase(), static_cast<size_t>(pptr() - pbase()));
      setp(m_area, m_area + sizeof m_area);
    }
    char m_area[256];
    std::string m_text;
  };
  // A stream with its buffer.
  struct Stream {
    Stream();
    Buffer buffer;
    std::ostream stream;
  };

  JournalMessage();
  ~JournalMessage();
  JournalMessage(const JournalMessage&) = delete;
  JournalMessage& operator=(const JournalMessage&) = delete;
  std::ostream& stream() { return m_stream->stream; }
  // The function name and a blank, as "<< name << ' '" writes them.
  void start(const char* name) {
    m_stream->buffer.sputn(name, static_cast<std::streamsize>(std::strlen(name)));
    m_stream->buffer.sputc(' ');
  }
  const std::string& str() { return m_stream->buffer.text(); }

 private:
  Stream* m_stream;
  std::unique_ptr<Stream> m_own;
};

#define JLOG_TO(journaller, level, ...)                                                        \
  do {                                                                                         \
    ::Journaller* const jlTarget_ = (journaller);                                              \
    const ::JournalLogLevel jlLevel_ = (level);                                                \
    if (jlTarget_ && jlTarget_->accepts(jlLevel_)) {                                           \
      ::JournalMessage jlMessage_;                                                             \
      jlMessage_.start(__func__);                                                              \
      jlMessage_.stream() << __VA_ARGS__;                                                      \
      jlTarget_->log(jlLevel_, jlMessage_.str());                                              \
    }                                                                                          \
    ::AbstractAdditionalLogger* const jlSink_ = ::Journaller::m_additionalLogger;              \
    if (jlSink_ && jlSink_->wantsLevel(jlLevel_)) {                                            \
      ::JournalMessage jlMessage_;                                                             \
      jlMessage_.stream() << __VA_ARGS__;                                                      \
      jlSink_->logLine(jlLevel_, ::jlBaseName(__FILE__), __LINE__, __func__, jlMessage_.str());\
    }                                                                                          \
  } while (0)

#define JLOG(level, ...) JLOG_TO(gJournal, level, __VA_ARGS__)
